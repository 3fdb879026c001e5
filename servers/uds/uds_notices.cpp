// The notices to the presence and place-directory servers and this
// server's service logon to them (see uds_notices.h). A notice is a
// request transaction on g_uds_transQ for the server's service record;
// working the queue logs on first when the record has no connection (not
// within 60 seconds of its last failure), and sends when it is connected
// and idle. The logon carries a service ticket issued here under the
// domain record of the target's service class.
#include "servers/uds/uds_notices.h"

#include <cstring>
#include <initializer_list>

#include "core/tkt_kinds.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/uds/uds_db.h"
#include "transport/com_ttp.h"

// Packs account changes into messages as they happen and carries them to two other servers over
// connections opened from here. queue_notice fills a transaction, uds_tr_ready queues it, and a
// pass over the queue opens a logon, sends, or leaves it waiting. A logon is a transaction on the
// same queue, so uds_svc_connect_handler can match replies and failures of both kinds and pass
// them to uds_tr_complete, which runs the callback and starts another pass. The service record
// links these steps: tc holds the connection, state whether it may carry requests,
// unavailable_time the last failure, clock_offset the server's clock difference.
T_Service* g_uds_hcim = nullptr;
T_Service* g_uds_hcds = nullptr;
T_Dbh* g_uds_svc_dbh = nullptr;
uint8_t g_uds_svc_key[16] = {};
T_TransQ g_uds_transQ;

namespace {

constexpr uint8_t kTrNew = 1;
// The account number this server gives itself in the tickets it issues for its own logons.
constexpr uint32_t kSelfAccount = 0xFFFFFFF0u;
constexpr uint8_t kStAuthenticator = 16;
constexpr uint8_t kAppServer = 2;

// The result code of a reply or transport status, and its time statement.
struct LogonReply {
    int32_t code = 0;
    // Tells a reply without a time statement from one whose time is 0; time has meaning only when
    // this is set.
    bool has_time = false;
    uint32_t time = 0;
};

LogonReply read_logon_reply(const uint8_t* reply, int32_t length)
{
    LogonReply r;
    r.code = com_tr_error(reply, length);
    // A transport status comes without a body, so there are no statements to walk and the code
    // alone is the result.
    if (r.code != 0 || reply == nullptr) return r;
    const uint8_t* p = reply;
    const uint8_t* lim = reply + length;
    while (lim - p >= kStHeader) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The unpackers report overrun by returning a pointer past lim, so that is tested before
        // the stated length is compared with the bytes left. A statement claiming more than
        // remains makes the whole reply malformed, which uds_svc_logon_complete does not retry.
        if (body > lim || lim - body < st.length) {
            r.code = kCom_Malformed;
            break;
        }
        if (st.type == kSt_Error) {
            int32_t code = 0;
            if (com_unpack_error(p, lim, &code) <= lim) r.code = code;
        } else if (st.type == kSt_Time) {
            r.has_time = com_unpack_time(p, lim, &r.time) <= lim;
        }
        p = com_unpad_4(body + st.length, lim, body);
        if (p > lim) break;
    }
    return r;
}

// One whole statement: header, the body the encoder writes, zeros to 4.
// (The client's statement writer lives beside a field set whose name the
// store's provisional-user record shares.)
template <class Encode>
uint8_t* statement(uint8_t* p, uint8_t* lim, uint8_t type, Encode encode)
{
    // lim + 1 is the overrun mark the packers share: once a pointer is past lim, later steps keep
    // it there, so callers need just one check at the end.
    if (p > lim || lim - p < kStHeader) return lim + 1;
    uint8_t* body = p + kStHeader;
    uint8_t* end = encode(body, lim);
    // Padding comes before the length is taken, so the header counts the zeros too: a 5-byte body
    // is padded to 8 and recorded as 8. The header is packed last because its length is known only
    // then.
    if (end <= lim) end = com_pad_4(end, lim, body);
    if (end > lim || end - body > 0xFFFF) return lim + 1;
    com_pack_com_sta(p, lim, type, 0, static_cast<uint16_t>(end - body));
    return end;
}

bool held_ticket_valid(const T_Service* sv)
{
    // The signed difference keeps the test right when the 32-bit clock wraps: expiry 0x10 against
    // now 0xFFFFFFF0 gives 32, still valid. The service's own clock is used, so a newly learned
    // clock_offset can change the answer.
    return sv->ticket.held != 0 && static_cast<int32_t>(sv->ticket.user.expiry - com_service_time(sv)) > 0;
}

// A notice: a request transaction for sv with statement type and the body
// the encoder writes; logged and dropped when none can be made.
template <class Encode>
bool queue_notice(T_Service* sv, uint8_t type, const char* fail_log, Encode encode)
{
    T_Transaction* tr = uds_tr_new_creq(sv);
    if (tr == nullptr) {
        ttp_os_log("%s", fail_log);
        return false;
    }
    uint8_t* lim = tr->message + sizeof tr->message;
    // The encoder runs here, before anything is queued. Its captured locals therefore need to live
    // only for this call, and the values sent are those of this moment, however long the notice
    // waits.
    uint8_t* end = statement(tr->message, lim, type, encode);
    if (end > lim) {
        ttp_os_log("%s", fail_log);
        tr_delete_tr(tr);
        return false;
    }
    tr->message_length = static_cast<uint16_t>(end - tr->message);
    // The length must be set by now, since this call may send at once. It may also fail and delete
    // the transaction, so tr must not be touched afterwards.
    uds_tr_ready(tr);
    return true;
}

// The account's first name, logged with the notice's name, domain id and
// account number.
void log_notice(char name[32], const char* what, const T_UdsAccount* acc)
{
    // The name stays in the caller's buffer, and two of the place-directory notices pack it from
    // there, so they must call this before queueing.
    com_string_from_uname(name, &acc->head.names[0]);
    ttp_os_log("%s %d %d %s\n", what, acc->domain_id, acc->head.account_id, fs8(name));
}

// Without a service record there is no offset to apply, so local time stands in; the notice itself
// is then dropped by queue_notice.
uint32_t clock_of(const T_Service* sv) { return sv != nullptr ? com_service_time(sv) : com_local_time(); }

}  // namespace

bool uds_tr_on_queue(const T_TransQ* q, const T_Transaction* tr)
{
    // Compares addresses without reading through tr, so it can be asked about a pointer whose
    // transaction may already be deleted or that is no transaction at all.
    for (const T_Transaction* x = q->head; x != nullptr; x = x->next)
        if (x == tr) return true;
    return false;
}

T_Transaction* uds_tr_new_request(T_Service* sv, T_TrComplete complete)
{
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) return nullptr;
    tr->kind = kTr_Request;
    tr->state = kTrNew;
    tr->service = sv;
    tr->complete = complete;
    return tr;
}

int32_t uds_tr_send(T_ComTtpTc* tc, T_Transaction* tr)
{
    // 0 means sent and 1 means not now; the latter becomes Waiting, which a later pass picks up
    // again. On any other result the state is left alone and the caller has to end the
    // transaction.
    int32_t r = com_ttp_connected_request(tc, 0, tr, tr->message, tr->message_length);
    if (r == 0) tr->state = kTrs_Sent;
    else if (r == 1) tr->state = kTrs_Waiting;
    return r;
}

int32_t uds_tr_reply_code(const uint8_t* reply, int32_t length)
{
    int32_t code = com_tr_error(reply, length);
    if (code == 0) com_unpack_error(reply, reply + length, &code);
    return code;
}

void uds_notices_reset()
{
    // Queued transactions point at the service records, so the queues are emptied before the
    // records are freed.
    tr_init_transQ(&g_uds_transQ);
    tr_init_transQ(&g_uds_udsd_transQ);
    com_delete_service(g_uds_hcim);
    com_delete_service(g_uds_hcds);
    g_uds_hcim = nullptr;
    g_uds_hcds = nullptr;
}

// ---- The queue ----

T_Transaction* uds_tr_new_creq(T_Service* sv)
{
    // A null service gives a null transaction, which is how a notice to a server that was not set
    // up ends as a log line.
    return sv != nullptr ? uds_tr_new_request(sv, uds_tr_creq_complete) : nullptr;
}

void uds_tr_ready(T_Transaction* tr)
{
    tr->state = kTrs_Ready;
    tr_enqueue_tr(&g_uds_transQ, tr);
    uds_tr_submit_transq();
}

void uds_tr_submit_transq()
{
    const uint32_t now = com_local_time();
    T_Transaction* tr = g_uds_transQ.head;
    while (tr != nullptr) {
        // Read first, because submitting tr can fail and delete it.
        T_Transaction* next = tr->next;
        if (tr->kind == kTr_Request && (tr->state == kTrs_Waiting || tr->state == kTrs_Ready)) {
            T_Service* sv = tr->service;
            // Starting a logon sets tc, so further notices for the same service in this pass fall
            // to the other branch, find the state Connecting, and stay queued. That keeps it to
            // one logon however many notices wait.
            if (sv->tc == nullptr) {
                // 0 means no failure is recorded. The comparison is strict: 60 seconds after a
                // failure is still held, 61 is not. A failure during this pass gives a difference
                // of 0 or less, so it holds back the notices behind it.
                if (sv->unavailable_time == 0 ||
                    static_cast<int32_t>(now - sv->unavailable_time) > static_cast<int32_t>(kUdsSvcRetrySeconds))
                    uds_svc_logon_begin(sv, 0);
            } else if (sv->state == kSv_Idle) {
                uds_tr_submit_request(tr);
            }
        }
        // A completion inside the pass may have taken the next one off.
        if (next != nullptr && !uds_tr_on_queue(&g_uds_transQ, next)) break;
        tr = next;
    }
}

bool uds_tr_submit_request(T_Transaction* tr)
{
    if (tr->state == kTrs_Free) {
        tr_dequeue_tr(&g_uds_transQ, tr);
        return false;
    }
    // True means the transaction is still queued, whether sent or put back to waiting. On failure
    // it is completed and deleted here, without asking for a new pass because the caller may be in
    // the middle of one.
    if (uds_tr_send(tr->service->tc, tr) != 2) return true;
    uds_tr_complete(tr, nullptr, kTrStatus_NoAnswer, true, false);
    return false;
}

void uds_tr_complete(T_Transaction* tr, const uint8_t* reply, int32_t length, bool down, bool resubmit)
{
    const bool was_free = tr->state == kTrs_Free;
    tr->state = kTrs_Completed;
    // The connection is cleared before the callback runs: uds_svc_logon_complete may begin the
    // next logon from there, and uds_svc_logon_begin refuses while tc is set.
    if (down && tr->service != nullptr) {
        tr->service->tc = nullptr;
        tr->service->unavailable_time = com_local_time();
    }
    tr_dequeue_tr(&g_uds_transQ, tr);
    // The callback still reads the transaction's service and tries, so deletion has to wait until
    // it returns.
    if (tr->complete != nullptr) tr->complete(tr, reply, length);
    if (!was_free) {
        tr->state = kTrs_Free;
        tr_delete_tr(tr);
    }
    if (resubmit) uds_tr_submit_transq();
}

void uds_tr_creq_complete(T_Transaction* tr, const uint8_t* reply, int32_t length)
{
    ttp_os_log("uds_tr_creq_complete type %d error = %d\n", tr->service ? tr->service->type : 0,
               uds_tr_reply_code(reply, length));
}

// ---- The service logon ----

bool uds_sv_set_ticket(T_Service* sv)
{
    ttp_os_log("uds_sv_set_ticket select type %d name %s\n", sv->type, fs8(sv->host));
    T_Svcl target{};
    target.type = sv->type;
    target.address = sv->ep.address;
    target.port = sv->ep.port;
    strncpyn(target.host, sv->host, sizeof target.host);
    T_UdsDbtkd* rec = uds_db_select_dbtkd(sv->ticket.domain.name, &target);
    if (rec == nullptr) {
        ttp_os_log("uds_sv_set_ticket uds_db_select_dbtkd returned NULL\n");
        return false;
    }
    const uint32_t now = com_local_time();
    // Works on a copy so that the fresh key can be wiped from the stack after encoding; the
    // account number and creation time are written back to the held ticket only on success.
    T_TkUser user = sv->ticket.user;
    user.account_id = kSelfAccount;
    user.creation_time = now;
    sec_random_16(user.key);
    user.issue = com_service_time(sv);
    const uint32_t domain_expiry = rec->info.rec.expiry;
    // A domain expiry still ahead becomes the ticket's expiry, as with now + 86400. One already
    // past gives now + 0x7FFFFFFF, the farthest stamp a signed 32-bit comparison still reads as
    // later.
    user.expiry = static_cast<int32_t>(now - domain_expiry) > 0 ? now + 0x7FFFFFFFu : domain_expiry;
    if (user.name_count == 0) user.name_count = 1;
    int32_t ok = tkt_encode_svt_ut(&sv->ticket, &rec->authority, &rec->info, &user, &target);
    uds_db_return_dbtkd(rec);
    sec_wipe(&user, sizeof user);
    if (!ok) return false;
    sv->ticket.user.account_id = kSelfAccount;
    sv->ticket.user.creation_time = now;
    sv->ticket.held = 1;
    // The session key is made along with the ticket, so a retry that keeps the held ticket also
    // keeps this key.
    sec_random_16(sv->session_key);
    return true;
}

int32_t uds_svc_compose_logon(T_Service* sv, uint8_t* buf, int32_t room)
{
    uint8_t* lim = buf + room;
    uint8_t* p = com_pack_service_header(buf, lim, sv->type & 0x0F, sv->host, kAppServer);
    T_TkSession session{};
    // Uses the service's clock, so a retry after a clock refusal carries the corrected time.
    session.time = com_service_time(sv);
    memcpy(session.key, sv->session_key, 16);
    p = statement(p, lim, kStAuthenticator, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_user_ticket(b, l, &sv->ticket, &session, nullptr);
    });
    sec_wipe(&session, sizeof session);
    p = com_pack_time_st(p, lim);
    if (p > lim) return 0;
    // packet_key is a pointer into the record, not a copy. It must be set before
    // uds_svc_logon_begin passes it to com_ttp_connect, so composing comes first.
    sv->packet_key = sv->session_key;
    return static_cast<int32_t>(p - buf);
}

bool uds_svc_logon_begin(T_Service* sv, uint32_t try_number)
{
    // Tries count from 0, so with a limit of 4 the numbers 0 to 3 go ahead and 4 ends the round. A
    // record with a connection, or with no host or address, is refused as well.
    if (sv == nullptr || try_number >= kUdsSvcMaxTries || sv->tc != nullptr || sv->host[0] == '\0' ||
        sv->ep.address == 0)
        return false;
    if (!held_ticket_valid(sv) && !uds_sv_set_ticket(sv)) return false;
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) return false;
    tr->kind = kTr_Connect;
    tr->state = kTrs_Waiting;
    tr->service = sv;
    tr->tries = try_number;
    tr->complete = uds_svc_logon_complete;
    int32_t n = uds_svc_compose_logon(sv, tr->message, static_cast<int32_t>(sizeof tr->message));
    if (n <= 0) {
        tr_delete_tr(tr);
        return false;
    }
    tr->message_length = static_cast<uint16_t>(n);
    ttp_os_log("uds_svc_logon_begin type %d %s try %d\n", sv->type, fs8(sv->host), try_number);
    sv->handler = uds_svc_connect_handler;
    // Queued before connecting, because the handler acts on an event only if its transaction is
    // found on the queue.
    tr_enqueue_tr(&g_uds_transQ, tr);
    sv->tc = com_ttp_connect(0, 0, 1, &sv->ep, sv->packet_key, uds_svc_connect_handler, sv, tr, tr->message,
                             tr->message_length);
    if (sv->tc == nullptr) {
        // Neither down nor resubmit is set: a new pass from here could find the service still
        // without a connection and call straight back into this function.
        uds_tr_complete(tr, nullptr, kTrStatus_NoAnswer, false, false);
        return false;
    }
    tr->state = kTrs_Sent;
    sv->state = kSv_Connecting;
    return true;
}

void uds_svc_proc_logon_reply(T_Service* sv, const uint8_t* reply, int32_t length)
{
    LogonReply r = read_logon_reply(reply, length);
    // For example, server time 1007 against local 1000 gives 7, and 993 gives -7 through the
    // unsigned wrap. Without a time statement the earlier offset stands.
    if (r.has_time) sv->clock_offset = static_cast<int32_t>(r.time - com_local_time());
}

void uds_svc_logon_complete(T_Transaction* tr, const uint8_t* reply, int32_t length)
{
    T_Service* sv = tr->service;
    LogonReply r = read_logon_reply(reply, length);
    sv->state = kSv_Idle;
    ttp_os_log("uds_svc_logon_complete type %d %s error = %d try %d\n", sv->type, fs8(sv->host), r.code,
               tr->tries);
    switch (r.code) {
    case 0:
        if (sv->tc != nullptr) {
            // Keeps the endpoint the connection actually reached, so the next logon starts from
            // it.
            sv->last_good = sv->tc->ep;
            sv->ep = sv->tc->ep;
        }
        // Taken before the save, so that the stored record includes the new offset.
        uds_svc_proc_logon_reply(sv, reply, length);
        com_save_service(g_uds_svc_dbh, sv, g_uds_svc_key);
        return;
    default: break;
    }
    // A connection that was accepted with a refusal is closed here; a
    // refused or aborted one is already gone.
    if (sv->tc != nullptr) {
        com_ttp_disconnect_tc(sv->tc);
        sv->tc = nullptr;
        sv->unavailable_time = com_local_time();
    }
    switch (r.code) {
    case 10:
        // Code 10 is a clock refusal: the offset is taken from the reply and the held ticket is
        // tried again.
        uds_svc_proc_logon_reply(sv, reply, length);
        break;
    case 11: case 12: case 13: case 14: case 16: case 17: case 29:
        // These codes drop the held ticket, which makes uds_svc_logon_begin issue a new one with a
        // new session key.
        sv->ticket.held = 0;
        break;
    default: return;
    }
    // Called directly, so the 60-second hold does not apply; only the limit on tries ends the
    // round.
    uds_svc_logon_begin(sv, tr->tries + 1);
}

void uds_svc_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg) { com_ttp_reply_send(tc, msg, nullptr, 0); }

int32_t uds_svc_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t*,
                                uint32_t, uint8_t* reply, uint32_t reply_length)
{
    T_Transaction* tr = static_cast<T_Transaction*>(context);
    // The context may be a service or a transaction depending on the event, so it is looked up by
    // address before anything is read through it. A late event for a finished transaction is
    // ignored, though its message is still returned.
    const bool ours = tr != nullptr && uds_tr_on_queue(&g_uds_transQ, tr);
    const int32_t length = static_cast<int32_t>(reply_length);
    switch (type) {
    case kMsg_Request:
        uds_svc_proc_request(tc, msg);
        return 0;
    case kMsg_Reply:
    case kMsg_Accepted:
        if (ours) uds_tr_complete(tr, reply, reply != nullptr ? length : kTrStatus_NoAnswer, false, true);
        break;
    case kMsg_Refused:
        if (ours) uds_tr_complete(tr, reply, reply != nullptr ? length : kTrStatus_Refused, true, true);
        break;
    case kMsg_Aborted:
        if (ours) uds_tr_complete(tr, nullptr, kTrStatus_NoAnswer, true, true);
        break;
    case kMsg_ConnectAborted:
        if (ours) uds_tr_complete(tr, nullptr, kTrStatus_Refused, true, true);
        break;
    case kMsg_Timeout:
    case kMsg_Disconnected: {
        T_Service* sv = static_cast<T_Service*>(context);
        // Here the context is the service. Matching tc as well keeps a late event for an old
        // connection from clearing a newer one.
        for (T_Service* s : {g_uds_hcim, g_uds_hcds})
            if (s != nullptr && s == sv && s->tc == tc) s->tc = nullptr;
        return 0;
    }
    default: return 0;
    }
    if (msg != nullptr) com_ttp_reply_return(msg);
    return 0;
}

// ---- The notices ----

void uds_expire_ticket_cim(const T_UdsAccount* acc)
{
    char name[32];
    log_notice(name, "uds_expire_ticket_cim", acc);
    const uint32_t time = clock_of(g_uds_hcim);
    queue_notice(g_uds_hcim, kUdsN_ExpireCim, "tr_error uds_account_disable_cim uds_tr_new_creq fails\n",
                 [&](uint8_t* b, uint8_t* l) {
                     b = com_pack_long(b, l, acc->domain_id);
                     b = com_pack_long(b, l, acc->head.account_id);
                     return com_pack_long(b, l, time);
                 });
}

void uds_account_disable_cim(const T_UdsAccount* acc)
{
    char name[32];
    log_notice(name, "uds_account_disable_cim", acc);
    queue_notice(g_uds_hcim, kUdsN_DisableCim, "tr_error uds_account_disable_cim uds_tr_new_creq fails\n",
                 [&](uint8_t* b, uint8_t* l) {
                     b = com_pack_long(b, l, acc->domain_id);
                     return com_pack_long(b, l, acc->head.account_id);
                 });
}

void uds_create_on_cim(const T_UdsAccount* acc)
{
    T_UdsDbtkd* rec = uds_db_select_dbtkd(acc->domain, &acc->cim_svcl);
    if (rec == nullptr) {
        ttp_os_log("uds_create_on_cim no domain record for %s\n", fs8(acc->domain));
        return;
    }
    // Copied out because the record goes back to the database before the encoder needs the key.
    T_TkDomain domain = rec->info.rec;   // with its key
    uds_db_return_dbtkd(rec);
    T_TkUser user = acc->head;
    const uint32_t now = com_local_time();
    user.issue = now;
    // 432000 seconds is five days, counted from the local clock.
    user.expiry = now + kUdsCreateTicketSeconds;
    queue_notice(g_uds_hcim, kUdsN_CreateCim, "tr_error uds_create_on_cim uds_tr_new_creq fails\n",
                 [&](uint8_t* b, uint8_t* l) { return tkt_encode_user_create(b, l, &domain, &user); });
    // The message is already encoded when queue_notice returns, so both key-bearing copies can be
    // wiped even if the notice is still waiting.
    sec_wipe(&user, sizeof user);
    sec_wipe(&domain, sizeof domain);
}

void uds_expire_ticket_cds(const T_UdsAccount* acc)
{
    char name[32];
    log_notice(name, "uds_expire_ticket_cds", acc);
    const uint32_t time = clock_of(g_uds_hcds);
    queue_notice(g_uds_hcds, kUdsN_ExpireCds, "tr_error uds_account_disable_cds uds_tr_new_creq fails\n",
                 [&](uint8_t* b, uint8_t* l) {
                     // Padding is measured from the start of the body, so the flags after the
                     // variable-length name begin on a multiple of 4: a name ending at offset 18
                     // gets two zeros, and the flags start at 20.
                     uint8_t* body = b;
                     b = com_pack_long(b, l, time);
                     b = com_pack_long(b, l, acc->domain_id);
                     b = com_pack_long(b, l, acc->head.account_id);
                     b = com_pack_string(b, l, name);
                     b = com_pad_4(b, l, body);
                     return com_pack_long(b, l, acc->head.flags);
                 });
}

void uds_account_disable_cds(const T_UdsAccount* acc)
{
    char name[32];
    log_notice(name, "uds_account_disable_cds", acc);
    queue_notice(g_uds_hcds, kUdsN_DisableCds, "tr_error uds_account_disable_cds uds_tr_new_creq fails\n",
                 [&](uint8_t* b, uint8_t* l) {
                     // This notice identifies the account by domain and first name, where the
                     // presence server's counterpart sends the two numbers.
                     b = com_pack_string(b, l, acc->domain);
                     return com_pack_string(b, l, name);
                 });
}

void uds_create_on_cds(const T_UdsAccount* acc, const char* join_path)
{
    queue_notice(g_uds_hcds, kUdsN_CreateCds, "tr_error uds_create_on_cds uds_tr_new_creq fails\n",
                 [&](uint8_t* b, uint8_t* l) {
                     b = com_pack_long(b, l, acc->domain_id);
                     b = com_pack_long(b, l, acc->head.account_id);
                     b = com_pack_long(b, l, acc->head.flags);
                     b = com_pack_uname(b, l, &acc->head.names[0]);
                     b = com_pack_byte(b, l, 0);
                     // A null path is sent as an empty string, so the field is present either way.
                     return com_pack_string(b, l, join_path ? join_path : "");
                 });
}
