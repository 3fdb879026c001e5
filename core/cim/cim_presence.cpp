// The presence client's lookups and settings: user location, the presence
// query and its merge into the contacts, the online status, contact modes,
// a contact's access word and the server's access answers, the calling
// code and call statistics (see cim_requests.h). Main thread.
#include <algorithm>
#include <cstring>

#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/cim/cim_statement.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/uname.h"

namespace {

// Queues the presence client's requests and applies their replies. Each begin function takes a
// transaction from cim_request_new with a continuation and a completion, then puts it on
// g_com_transQ. The continuation starts the logon while g_cim_state is not logged on, and
// otherwise marks the message ready, composing it first where it depends on current state. The
// completion reads the result code and, for user location, presence and access queries, unpacks
// one statement into the contacts; the others just log the code. User data is the contact, the
// presence list, or a number that tells similar requests apart.
constexpr uint32_t kPresenceEnd = 0xFFFFFFFF;
constexpr uint8_t kQueryIndexBit = 0x80;

T_Uc* user_of(T_Transaction* tr) { return static_cast<T_Uc*>(tr->user_data); }
// A transaction keeps its contact pointer while it waits, so the contact may have reached
// kUcst_Deleted by the time a continuation or completion runs; those that use the contact test
// this first.
bool gone(const T_Uc* uc) { return uc == nullptr || uc->st == kUcst_Deleted; }
// Guest names are recognised by a leading double quote.
bool guest_name(const T_Uc* uc) { return uc->uid.name.name[0] == '"'; }
// One zero id is enough to count as not located; acl_cont then runs a user location before it
// composes.
bool lacks_ids(const T_Uc* uc) { return uc->did.domain_id == 0 || uc->uid.account_id == 0; }

int32_t queue(T_Transaction* tr, int32_t reset)
{
    // The transaction stores reset as 0 or 1, while com_queue_tr receives the value as passed.
    tr->reset = static_cast<uint8_t>(reset ? 1 : 0);
    return com_queue_tr(&g_com_transQ, tr, kCimRequestTries, reset);
}

// The common continuation: the logon first, then the request as composed.
int32_t ready(T_Transaction* tr, uint8_t step, const char* log)
{
    // When the logon has to go first, step and state stay untouched, so the request is not marked
    // ready by this call.
    if (g_cim_state.state != kSs_LoggedOn) return cim_home_logon_begin(tr, kCimReq_Logon);
    tr->step = step;
    ttp_os_log(log);
    tr->state = kTrs_Ready;
    return 1;
}

// Encode gets the write position and the limit and returns the new position. The statement is
// built in the transaction's own buffer, and a length of 0 means it could not be composed, which
// the callers turn into a return of 0.
template <class Encode>
bool compose(T_Transaction* tr, uint8_t type, uint8_t flag, Encode encode)
{
    uint8_t* lim = tr->message + kTrMessage;
    int32_t n = cim_length(tr->message, cim_statement(tr->message, lim, type, flag, encode), lim);
    tr->message_length = static_cast<uint16_t>(n);
    return n != 0;
}

// The reply's first statement after the result, when it is of type.
const uint8_t* reply_body(const uint8_t* data, int32_t length, uint8_t type, const uint8_t** end, const char* who)
{
    const uint8_t* lim = data + length;
    int32_t code = 0;
    const uint8_t* p = com_unpack_error_text(data, lim, &code, nullptr, 0);
    // The unpackers report an overrun by returning a pointer past the limit. Pulling p back to lim
    // keeps the next read within the reply, where com_unpack_com_st then finds no room for a
    // header.
    if (p > lim) p = lim;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, lim, &st);
    if (body > lim || st.type != type) {
        ttp_os_log("%s failed st_type!\n", who);
        return nullptr;
    }
    // The stated length is compared with the bytes left before any end pointer is formed: with 10
    // bytes left, a length of 12 is rejected. A shorter statement passes, and whatever follows it
    // is not read.
    if (st.length > lim - body) {
        ttp_os_log("%s failed!\n", who);
        return nullptr;
    }
    *end = body + st.length;
    return body;
}

void log_code(const char* text, const uint8_t* data, int32_t length) { ttp_os_log(text, cim_reply_code(data, length)); }

// ---- User location ----

int32_t uls_cont(T_Transaction* tr)
{
    if (gone(user_of(tr))) return 0;
    return ready(tr, kCimReq_Located, "cim_uls_cont ready\n");
}

void uls_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    // The contact is checked again here because it can be deleted between sending and reply;
    // nothing is written to it in that case.
    T_Uc* uc = user_of(tr);
    if (gone(uc)) return;
    int32_t code = cim_reply_code(data, length);
    if (code != kCom_Ok) {
        cim_request_failed(uc, code);
        return;
    }
    const uint8_t* end = nullptr;
    const uint8_t* body = reply_body(data, length, kCim_UlsReply, &end, "cim_clt_unpack_uls_reply");
    if (body == nullptr) return;
    uint32_t domain_id = 0, account_id = 0;
    uint8_t index = 0;
    if (cim_clt_unpack_uls_reply(body, end, &domain_id, &account_id, &index) > end) {
        ttp_os_log("cim_clt_unpack_uls_reply failed!\n");
        return;
    }
    // A zero in either id is the server's answer for a user that does not exist. Both results
    // become kAcl_NoUser with the time of the answer, and the contact's ids are left as they were.
    if (domain_id == 0 || account_id == 0) {
        com_tr_unavailable(tr);
        uc->connect_result = uc->message_result = kAcl_NoUser;
        uc->result_time = com_local_time();
    } else {
        uc->did.domain_id = domain_id;
        uc->uid.account_id = account_id;
        uc->uid.name_index = index;
        // notify_update is spent once, after the ids are in place. A no-user answer or a failed
        // reply leaves it set.
        if (uc->notify_update) {
            com_ab_set_notify_update();
            uc->notify_update = 0;
        }
    }
    // Reached for a located user and for a missing one alike, but not after an error code or a
    // malformed reply.
    com_uc_acl_update(uc);
}

// ---- Presence ----

int32_t query_cont(T_Transaction* tr) { return ready(tr, kCimReq_Located, "cim_query_notify_cont ready\n"); }

void query_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    int32_t code = cim_reply_code(data, length);
    ttp_os_log("cim_query_notify_complete return = %d length = %d \n", code, length);
    // The user data of this request is the presence list, not a contact, so user_of and gone do
    // not apply.
    auto* list = static_cast<T_CimPresenceItem*>(tr->user_data);
    if (list == nullptr || code != kCom_Ok) return;
    const uint8_t* end = nullptr;
    const uint8_t* p = reply_body(data, length, kCim_QueryReply, &end, "cim_clt_unpack_query_notify_reply");
    if (p == nullptr) return;
    // This position is kept across reply entries, which makes the loop a single merge pass. With
    // the list (5,1), (5,2), (7,1) as account and domain, a reply entry (5,2) moves it to 1 and
    // (7,1) to 2; a later (5,2) would then find no match.
    int32_t at = 0;
    while (p < end) {
        T_CimQueryReply r{};
        p = cim_unpack_query_reply(p, end, &r);
        // A cut-off entry ends the merge, while entries applied before it stay applied.
        if (p > end) break;
        // Both are in list order: the list position only moves forward.
        while (at < kCimPresenceMax && list[at].account_id != kPresenceEnd &&
               (list[at].account_id < r.account_id ||
                (list[at].account_id == r.account_id && list[at].domain_id < r.domain_id)))
            at++;
        if (at >= kCimPresenceMax) break;
        const T_CimPresenceItem& item = list[at];
        // An entry without a match is skipped without moving further. The position is not advanced
        // after a match either, so a repeated entry finds the same item again.
        if (item.account_id != r.account_id || item.domain_id != r.domain_id) continue;
        T_UName name{};
        strncpyn(name.name, item.user, sizeof name.name);
        // For a guest the name alone is not the whole key: the pin is filled from the listed
        // account id before the contact is looked up.
        if (name.name[0] == '"') com_set_guest_pin(name.pin, item.account_id);
        char domain[sizeof item.domain];
        strncpyn(domain, item.domain, sizeof domain);
        // A contact obtained here must be given back with uc_db_return_uc once the update is done;
        // the null case has nothing to give back.
        T_Uc* uc = uc_db_name_select(domain, &name);
        if (uc == nullptr) continue;
        uc->online = r.status;
        uc_db_update_uc(uc);
        com_ab_uc_update_online(uc);
        uc_db_return_uc(uc);
    }
}

int32_t online_status_cont(T_Transaction* tr)
{
    // The status is read when the request can go out, not when it was queued, so a change made
    // during the logon is the one sent. While logged off, composing is skipped and ready starts
    // the logon.
    if (g_cim_state.state == kSs_LoggedOn) {
        uint8_t status = static_cast<uint8_t>(com_ab_get_online_status());
        if (!compose(tr, kCim_OnlineStatus, 0, [&](uint8_t* b, uint8_t* l) { return com_pack_byte(b, l, status); }))
            return 0;
    }
    return ready(tr, kCimReq_Located, "cim_set_online_status ready\n");
}

void online_status_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    log_code("cim_set_online_status_complete return = %d\n", data, length);
}

// ---- Contact modes and access words ----

int32_t cmm_cont(T_Transaction* tr)
{
    if (g_cim_state.state == kSs_LoggedOn) {
        uint8_t mask = com_ab_cm_temp() ? kCmmTemp : 0;
        // The count is capped at kIdNames before cim_pack_cmm is given the mode array.
        int32_t count = std::min<int32_t>(g_myID.name_count, kIdNames);
        if (!compose(tr, kCim_Cmm, 1,
                     [&](uint8_t* b, uint8_t* l) { return cim_pack_cmm(b, l, g_myID.cmm, count, mask); }))
            return 0;
    }
    return ready(tr, kCimReq_Located, "cim_acl_set_cmm ready\n");
}

void cmm_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    log_code("cim_acl_set_cmm_complete return = %d\n", data, length);
}

// Access-word requests: the user's ids first, then the statement.
int32_t acl_cont(T_Transaction* tr, bool set)
{
    T_Uc* uc = user_of(tr);
    if (gone(uc)) return 0;
    // The order matters: the logon comes before the location, and both before composing, because
    // the statement copies the contact's ids and would otherwise carry zeros.
    if (g_cim_state.state != kSs_LoggedOn) return cim_home_logon_begin(tr, kCimReq_Logon);
    // The location is a request of its own, with this transaction passed along as the one waiting.
    if (lacks_ids(uc)) return cim_uls_begin(uc, tr, kCimReq_Located);
    tr->step = kCimReq_Pin;
    uint8_t* lim = tr->message + kTrMessage;
    int32_t n = set ? cim_compose_acl_set(uc, tr->message, lim) : cim_compose_acl_query(uc, tr->message, lim);
    tr->message_length = static_cast<uint16_t>(n);
    if (n == 0) return 0;
    ttp_os_log(set ? "cim_acl_set_user_cont ready\n" : "cim_acl_cont ready\n");
    tr->state = kTrs_Ready;
    return 1;
}

int32_t acl_set_cont(T_Transaction* tr) { return acl_cont(tr, true); }
int32_t acl_get_cont(T_Transaction* tr) { return acl_cont(tr, false); }

void acl_set_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    log_code("cim_acl_set_user_complete return = %d\n", data, length);
}

void acl_get_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    int32_t code = cim_reply_code(data, length);
    ttp_os_log("cim_acl_complete return = %d\n", code);
    // The code is logged even when the contact is gone; only the update is dropped.
    T_Uc* uc = user_of(tr);
    if (gone(uc)) return;
    if (code != kCom_Ok) {
        cim_request_failed(uc, code);
        return;
    }
    const uint8_t* end = nullptr;
    const uint8_t* body = reply_body(data, length, kCim_AclAnswer, &end, "cim_clt_unpack_acl_reply");
    if (body == nullptr) return;
    uint32_t domain_id = 0, account_id = 0;
    uint8_t index = 0, call = 0, message = 0;
    if (cim_clt_unpack_acl_response(body, end, &domain_id, &account_id, &index, &call, &message) > end) {
        ttp_os_log("cim_clt_unpack_acl_reply failed!\n");
        return;
    }
    // An answer about another user is not this contact's.
    if (domain_id != uc->did.domain_id || account_id != uc->uid.account_id || index != uc->uid.name_index) return;
    // Written only once domain, account and name index all agree, so a rejected answer leaves the
    // earlier results and their time in place.
    uc->result_time = com_local_time();
    uc->connect_result = call;
    uc->message_result = message;
    com_uc_acl_update(uc);
}

// ---- Calling code and call statistics ----

int32_t pin_cont(T_Transaction* tr) { return ready(tr, kCimReq_Located, "cim_set_cds_pin ready\n"); }

void pin_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    log_code("cim_set_cds_pin_complete return = %d\n", data, length);
}

int32_t stats_cont(T_Transaction* tr) { return ready(tr, kCimReq_Located, "cim_submit_uu_stats ready\n"); }

void stats_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    log_code("cim_submit_uu_stats_complete return = %d\n", data, length);
}

}  // namespace

// Orders by account, then domain, then name index. query_complete steps through the list by the
// first two keys, so their order here must stay the same as there. Comparing instead of
// subtracting keeps the unsigned end mark 0xFFFFFFFF last.
int cuai_compare(const T_CimPresenceItem* a, const T_CimPresenceItem* b)
{
    if (a->account_id != b->account_id) return a->account_id < b->account_id ? -1 : 1;
    if (a->domain_id != b->domain_id) return a->domain_id < b->domain_id ? -1 : 1;
    if (a->name_index != b->name_index) return a->name_index < b->name_index ? -1 : 1;
    return 0;
}

int32_t cim_uls_begin(T_Uc* uc, T_Transaction* waiting, int32_t step)
{
    // The server's host and port are copied from g_hcim below, so a location cannot begin without
    // it.
    if (uc == nullptr || g_hcim == nullptr) return 0;
    if (guest_name(uc)) {
        ttp_os_log("cim_uls_begin on guest nickname %s\n", uc->uid.name.name);
        return 0;
    }
    strncpyn(uc->cim_host, g_hcim->host, sizeof uc->cim_host);
    uc->cim_port = g_hcim->ep.port;
    T_Transaction* tr = cim_request_new(uc, uls_cont, uls_complete);
    if (tr == nullptr) return 0;
    int32_t n = cim_compose_uls_query(uc, tr->message, tr->message + kTrMessage);
    tr->message_length = static_cast<uint16_t>(n);
    if (n == 0) {
        // The transaction is not on the queue yet, so it has to be deleted here when nothing could
        // be composed.
        tr_delete_tr(tr);
        return 0;
    }
    // The reset value comes from com_tr_caller_reset, which is given the waiting transaction and
    // the step; waiting may be null when no request depends on this one.
    return queue(tr, com_tr_caller_reset(waiting, step));
}

int32_t cim_query_notify_begin(int32_t query, uint8_t status, T_CimPresenceItem* list, int32_t count,
                               T_Transaction* waiting, int32_t step)
{
    if (list == nullptr) return 0;
    T_Transaction* tr = cim_request_new(nullptr, query_cont, query_complete);
    if (tr == nullptr) return 0;
    // The address book's list, which outlives every query.
    tr->user_data = list;
    // This sorts the caller's array in place. The same array is the user data, so the completion
    // sees it in the order that was sent; reordering it before the reply would break the merge.
    int32_t n = cim_compose_query_notify(query, status, list, count, tr->message, tr->message + kTrMessage);
    tr->message_length = static_cast<uint16_t>(n);
    if (n == 0) {
        tr_delete_tr(tr);
        return 0;
    }
    return queue(tr, com_tr_caller_reset(waiting, step));
}

int32_t cim_set_online_status_begin()
{
    ttp_os_log("cim_set_online_status_begin\n");
    T_Transaction* tr = cim_request_new(nullptr, online_status_cont, online_status_complete);
    return tr ? queue(tr, 1) : 0;
}

int32_t cim_acl_set_cmm_begin(int32_t, int32_t)
{
    ttp_os_log("cim_set_cmm_begin\n");
    T_Transaction* tr = cim_request_new(nullptr, cmm_cont, cmm_complete);
    return tr ? queue(tr, 1) : 0;
}

int32_t cim_acl_set_user_begin(T_Uc* uc)
{
    // Guests are refused before a transaction is made.
    if (uc == nullptr || guest_name(uc)) return 0;
    T_Transaction* tr = cim_request_new(uc, acl_set_cont, acl_set_complete);
    return tr ? queue(tr, 1) : 0;
}

int32_t cim_get_acl_begin(T_Uc* uc, int32_t reset)
{
    // Guests are not refused at this point. One that has both ids can be queried, and one that
    // lacks them is turned down by cim_uls_begin when the continuation tries to locate it.
    if (uc == nullptr) return 0;
    T_Transaction* tr = cim_request_new(uc, acl_get_cont, acl_get_complete);
    return tr ? queue(tr, reset) : 0;
}

int32_t cim_set_cds_pin_begin(const uint8_t pin[4])
{
    if (pin == nullptr) return 0;
    T_Transaction* tr = cim_request_new(nullptr, pin_cont, pin_complete);
    if (tr == nullptr) return 0;
    // The code itself is the user data: two codes are two requests.
    tr->user_data = reinterpret_cast<void*>(static_cast<uintptr_t>(be_get32(pin)));
    // The four bytes are packed now because the caller's pin pointer is needed only during this
    // call; pin_cont just sends what is already in the message.
    if (!compose(tr, kCim_SetPin, 0, [&](uint8_t* b, uint8_t* l) { return com_pack_mem(b, l, pin, 4); })) {
        tr_delete_tr(tr);
        return 0;
    }
    return queue(tr, 1);
}

int32_t cim_submit_uu_stats_begin(const uint8_t stats[kCimStatsLen], int32_t)
{
    // Reports are dropped until stats_wanted is set, before a transaction is taken.
    if (!g_cim.stats_wanted || stats == nullptr) return 0;
    ttp_os_log("cim_submit_uu_stats_begin\n");
    T_Transaction* tr = cim_request_new(nullptr, stats_cont, stats_complete);
    if (tr == nullptr) return 0;
    uint8_t* lim = tr->message + kTrMessage;
    int32_t n = cim_length(tr->message, cim_pack_uu_stats(tr->message, lim, stats), lim);
    tr->message_length = static_cast<uint16_t>(n);
    if (n == 0) {
        tr_delete_tr(tr);
        return 0;
    }
    // The sum of four big-endian words serves as user data, so reports with different sums are
    // different requests. If only the word at offset 0 is 1 the sum is 1; raising the word at
    // offset 8 to 1 makes it 2.
    uint32_t sum = be_get32(stats) + be_get32(stats + 8) + be_get32(stats + 16) + be_get32(stats + 20);
    tr->user_data = reinterpret_cast<void*>(static_cast<uintptr_t>(sum));
    return queue(tr, 1);
}

int32_t cim_compose_uls_query(const T_Uc* uc, uint8_t* message, uint8_t* lim)
{
    uint8_t* end = cim_statement(message, lim, kCim_UlsQuery, 0, [&](uint8_t* b, uint8_t* l) {
        return cim_clt_pack_uls_query(b, l, uc->did.name, &uc->uid.name);
    });
    return cim_length(message, end, lim);
}

int32_t cim_compose_acl_set(const T_Uc* uc, uint8_t* message, uint8_t* lim)
{
    uint8_t* end = cim_statement(message, lim, kCim_AclSet, 0, [&](uint8_t* b, uint8_t* l) {
        // The name index sent with the access word is the user's own, from g_myID, unlike in the
        // query, which sends the contact's.
        return cim_clt_pack_acl_set(b, l, uc->did.domain_id, uc->uid.account_id, uc->access, g_myID.name_index);
    });
    return cim_length(message, end, lim);
}

int32_t cim_compose_acl_query(const T_Uc* uc, uint8_t* message, uint8_t* lim)
{
    uint8_t* end = cim_statement(message, lim, kCim_AclQuery, 0, [&](uint8_t* b, uint8_t* l) {
        // The contact's name index goes out here and must come back in the answer, since
        // acl_get_complete compares it.
        return cim_clt_pack_acl_query(b, l, uc->did.domain_id, uc->uid.account_id, uc->uid.name.pin,
                                      uc->uid.name_index);
    });
    return cim_length(message, end, lim);
}

int32_t cim_compose_query_notify(int32_t query, uint8_t status, T_CimPresenceItem* list, int32_t count,
                                 uint8_t* message, uint8_t* lim)
{
    // One more than kCimPresenceMax leaves room for the end mark after a full list. A negative
    // count becomes 0, and items past the cap are neither sorted nor sent.
    count = std::clamp(count, 0, kCimPresenceMax + 1);
    std::sort(list, list + count,
              [](const T_CimPresenceItem& a, const T_CimPresenceItem& b) { return cuai_compare(&a, &b) < 0; });
    for (int32_t i = 0; i < count; i++) ttp_os_log("query %d %s\n", list[i].account_id, list[i].user);
    uint8_t* end = cim_statement(message, lim, kCim_Query, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_byte(b, l, static_cast<uint8_t>(query));
        b = com_pack_byte(b, l, status);
        // Each name index is sent with its top bit set, so index 0 goes out as 0x80.
        for (int32_t i = 0; i < count; i++)
            b = cim_pack_query_notify(b, l, list[i].domain_id, list[i].account_id,
                                      static_cast<uint8_t>(list[i].name_index | kQueryIndexBit));
        return b;
    });
    return cim_length(message, end, lim);
}

void cim_uu_stats_init()
{
    g_cim.stats_wanted = 0;
    g_cim.log_string[0] = 0;
}

// Non-zero when cim_submit_uu_stats_begin would accept a report.
int32_t cim_uu_stats_tracked() { return g_cim.stats_wanted; }
