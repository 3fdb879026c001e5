// Administrator requests (see uds_admin.h). The prepared inner statement
// sits in the transaction's payload area as a 32-bit length and the bytes,
// and the user data points at it, so no two administrator requests are ever
// twins; a retry copies the bytes from the transaction it replaces, since
// that one is freed once its hold ends. Completions read the reply's code,
// apply the rows every UDS operation shares where their tables say so, and
// show the outcome; the administrator session's logon, when one is under
// way, is finished by a query's completion.
#include "core/uds/uds_admin.h"

#include <cstring>

#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/core_settings.h"
#include "core/tkt_sections.h"
#include "core/uc_calls.h"
#include "core/uds/uds_accounts.h"
#include "core/uds/uds_batch.h"
#include "core/uds/uds_client.h"
#include "core/uds/uds_reply.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Logon state of the administrator session. In this file only uds_admin_query_complete changes it,
// from logon in progress to either logged on or waiting to retry.
T_ServiceState g_uds_admin_state;

namespace {

// One size for the server's text and the shown text, so copying one into the other cuts nothing.
constexpr int32_t kText = 512;

const char* or_empty(const char* text) { return text ? text : ""; }
// Null and "" both count as not given, here and wherever a default or an optional statement is
// chosen.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }
const char* domain_or_default(const char* domain) { return given(domain) ? domain : g_com_domain_default; }

uint8_t* pack_string_st(uint8_t* p, uint8_t* lim, uint8_t type, const char* text)
{
    // Returns the end of the statement, which the next one starts from. An end past lim means it
    // did not fit, and uds_init_admin_dq tests for that after the last statement.
    return uds_statement(p, lim, type, 0, [&](uint8_t* b, uint8_t* l) { return com_pack_string(b, l, text); });
}

uint8_t* pack_create_st(uint8_t* p, uint8_t* lim, const char* domain, const char* name, const char* password,
                        uint8_t reset, uint8_t kind, bool zero_keys)
{
    T_UdsCreateUser u;
    // Clears the keys too, so with zero_keys they go out as zeros and no password is looked at.
    memset(&u, 0, sizeof u);
    strncpyn(u.domain, domain, sizeof u.domain);
    strncpyn(u.name, or_empty(name), sizeof u.name);
    // The keys depend on the domain as well as the password, so the domain must already be
    // resolved to the default when this runs. Without a password the default one is used.
    if (!zero_keys)
        tkt_set_keys(given(password) ? password : core_admin_default_password(), domain, u.key, u.pkey);
    u.reset = reset;
    u.kind = kind;
    uint8_t* end = uds_statement(p, lim, kUdsA_CreateUser, 0,
                                 [&](uint8_t* b, uint8_t* l) { return uds_pack_create_user(b, l, &u); });
    // The struct holds keys derived from a password, so it is wiped once the statement has been
    // packed from it.
    sec_wipe(&u, sizeof u);
    return end;
}

// The prepared statement of a transaction.
uint32_t prepared_length(const T_Transaction* tr)
{
    // Gives the length only when the stored word and payload_length agree, else 0. With
    // payload_length 24, a stored 20 gives 20 and a stored 16 gives 0. The bound is tested before
    // the sum so that n + 4 cannot wrap.
    if (tr->payload_length < 4) return 0;
    uint32_t n = be_get32(tr->payload);
    return n <= kTrPayload - 4u && n + 4u == tr->payload_length ? n : 0;
}

int32_t compose_admin(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    uint32_t n = prepared_length(tr);
    // Zero means there is no usable statement, and nothing is composed from the payload.
    if (n == 0) return 0;
    return uds_complete_admin_dq(tr->service, tr->payload + 4, n, buf, lim);
}

int32_t compose_fetch(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    // Nothing is prepared ahead for a fetch: the start index and field mask are read from the
    // globals when the request is composed, so it asks for whatever page is due at that moment.
    return uds_compose_admin_fetch(tr->service, g_uds_admin_ff_next, g_uds_admin_ff_fields, buf, lim);
}

// A request with its prepared statement (copied from previous, or made by
// prepare), queued with 6 tries.
template <class Prepare>
int32_t admin_queue(T_TrCont cont, T_TrComplete complete, T_Transaction* previous, int32_t reset, Prepare prepare)
{
    // Until uds_op_queue is called this function owns tr, so both early exits below must delete
    // it.
    T_Transaction* tr = uds_op_new(kTr_Request, reset, cont, complete);
    if (tr == nullptr) return 0;
    uint32_t n = 0;
    if (previous != nullptr) {
        // Never a twin of the transaction it replaces (each points to its
        // own statement), so the try count is carried here.
        if (previous->tries >= kUdsMaxTries) {
            ttp_os_log("Abort transaction try =  %d\n", previous->tries + 1);
            tr_delete_tr(tr);
            return 0;
        }
        tr->tries = previous->tries;
        // A length of 0 copies nothing and ends in the refusal below. Otherwise n + 4 bytes are
        // copied, so the length word travels with the statement.
        n = prepared_length(previous);
        if (n != 0) memcpy(tr->payload, previous->payload, n + 4u);
    } else {
        // The first 4 bytes are left free for the length, which is known only once the statement
        // has been written behind them.
        n = prepare(tr->payload + 4, kTrPayload - 4u);
        be_put32(tr->payload, n);
    }
    // Covers both paths: an unusable statement to copy, and one that did not fit or has an unknown
    // type.
    if (n == 0) {
        ttp_os_log("uds_admin request not prepared\n");
        tr_delete_tr(tr);
        return 0;
    }
    // Must count the length word, or prepared_length rejects the payload: a 20-byte statement
    // gives 24.
    tr->payload_length = static_cast<uint16_t>(n + 4u);
    tr->user_data = tr->payload;
    return uds_op_queue(tr, kUdsMaxTries);
}

// The codes whose rows every UDS operation shares (a retry: 6, 8, 10, 11 to
// 14, 17; a status text: 33, 35); the others are each completion's own.
bool shared_row(int32_t code)
{
    // Code 18 is not in the list, so each completion deals with a refusal itself.
    return code == 6 || code == 8 || code == 10 || (code >= 11 && code <= 14) || code == 17 ||
           code == kCom_NoAnswer || code == kCom_Cancelled;
}

// What every administrator completion reads first.
struct AdminReply {
    int32_t code;
    const uint8_t* next;   // after the error statement
    const uint8_t* end;
    bool had_error_st;     // the reply had one (server stays "" otherwise)
    char server[kText];    // the error statement's text
};

AdminReply read_reply(T_Transaction* tr, const uint8_t* data, int32_t length, const char* what)
{
    // Zeroed first, so server is an empty string even when nothing is written to it.
    AdminReply r{};
    r.code = uds_op_code(tr, data, length, &r.next, r.server, sizeof r.server);
    r.end = uds_reply_end(data, length);
    // True needs a service on the transaction and a reply that com_tr_error finds no error in. It
    // does not promise that server holds any words, so users of it still test for an empty text.
    r.had_error_st = tr->service != nullptr && com_tr_error(data, length) == 0;
    ttp_os_log("uds_admin_%s_complete return = %d\n", what, r.code);
    return r;
}

// Shows an outcome, hands it to a running batch and ends the transaction.
void admin_show(T_Transaction* tr, int32_t code, const char* text)
{
    // Only the display depends on com_admin_result; the batch is told either way.
    if (com_admin_result() == 0) com_ab_load_text(0, 0, text, ass(kAdmMsg_Result));
    // Called for delete and query outcomes as well as for create.
    uds_admin_create_file_next(code, text);
    tr->state = kTrs_Dead;
}

int32_t retry_delete(T_Transaction* prev)
{
    // With prev given, admin_queue copies its statement and does not call prepare, so the type and
    // names passed here are not used to build anything. The create and query retries work the same
    // way.
    return uds_admin_delete_begin(0, nullptr, nullptr, nullptr, prev, 0, nullptr, 0);
}
int32_t retry_create(T_Transaction* prev)
{
    return uds_admin_create_begin(0, nullptr, nullptr, nullptr, nullptr, nullptr, prev, 0, nullptr, 0);
}
int32_t retry_query(T_Transaction* prev)
{
    return uds_admin_query_begin(0, nullptr, nullptr, nullptr, prev, 0, nullptr, 0);
}
// The old transaction is not needed: g_uds_admin_ff_next moves on only when a page is read, so the
// new request asks for the same page again.
int32_t retry_fetch(T_Transaction*) { return uds_admin_fetch_begin(0); }

}  // namespace

// The constant 0 lets the completions display their outcome text.
int32_t com_admin_result() { return 0; }

uint32_t uds_init_admin_dq(uint8_t type, const char* email, const char* domain, const char* name,
                           const char* password, const char* join, uint8_t* out, uint32_t size)
{
    uint8_t* lim = out + size;
    // Starts as "did not fit", so an unknown type that reaches the default case yields 0 at the
    // return.
    uint8_t* p = lim + 1;
    // Resolved once before the switch, so the cases that name an account or derive keys see the
    // default domain for null and "" alike.
    domain = domain_or_default(domain);
    switch (type) {
    case kUdsAdm_Enable:
    case kUdsAdm_Disable: {
        // Enabling and disabling share their statements and differ only in this byte.
        uint8_t mode = type == kUdsAdm_Enable ? 1 : 0;
        // An e-mail address takes precedence; domain and name are then left out. The query case
        // follows the same rule.
        if (given(email))
            p = uds_statement(out, lim, kUdsA_DisableByEmail, 0, [&](uint8_t* b, uint8_t* l) {
                return uds_pack_admin_disable_email(b, l, email, mode);
            });
        else
            p = uds_statement(out, lim, kUdsA_DisableByName, 0, [&](uint8_t* b, uint8_t* l) {
                return uds_pack_admin_disable(b, l, domain, or_empty(name), mode);
            });
        break;
    }
    case kUdsAdm_Query:
        if (given(email)) p = pack_string_st(out, lim, kUdsA_QueryByEmail, email);
        else
            p = uds_statement(out, lim, kUdsA_QueryByName, 0, [&](uint8_t* b, uint8_t* l) {
                return uds_pack_admin_name(b, l, domain, or_empty(name));
            });
        break;
    case kUdsAdm_CreateFull:
    case kUdsAdm_Create:
        // The account statement comes first, then the optional join path, then the optional
        // address. With an address but no join path, two statements are sent.
        p = pack_create_st(out, lim, domain, name, password, 0, type == kUdsAdm_CreateFull ? 1 : 0, false);
        if (given(join)) p = pack_string_st(p, lim, kUdsA_JoinPath, join);
        if (given(email)) p = pack_string_st(p, lim, kUdsA_Email, email);
        break;
    // Uses the create statement with reset set to 1. A join path or address passed along is
    // ignored.
    case kUdsAdm_ResetPass: p = pack_create_st(out, lim, domain, name, password, 1, 0, false); break;
    case kUdsAdm_ResetEmail:
        // Names the account with a create statement that carries no password keys. Its address
        // statement follows even when email is empty, whereas creating an account omits an empty
        // one.
        p = pack_create_st(out, lim, domain, name, nullptr, 0, 0, true);
        p = pack_string_st(p, lim, kUdsA_Email, or_empty(email));
        break;
    case kUdsAdm_Time:
        // The body is empty: the packer returns its start, so the statement is a header alone.
        p = uds_statement(out, lim, kUdsA_Time, 0, [](uint8_t* b, uint8_t*) { return b; });
        break;
    case kUdsAdm_Logon:
        p = uds_statement(out, lim, kUdsA_Logon, 0, [](uint8_t* b, uint8_t*) { return b; });
        break;
    default: break;
    }
    // The one overflow test for the whole chain. Callers treat 0 as not prepared, so a partly
    // written buffer is not sent.
    return p > lim ? 0 : static_cast<uint32_t>(p - out);
}

int32_t uds_admin_delete_begin(uint8_t type, const char* email, const char* domain, const char* name,
                               T_Transaction* previous, int32_t reset, const void*, int32_t)
{
    // On a retry the names are null and type is 0, and this line logs them so; the real values are
    // in the copied statement.
    if (given(email)) ttp_os_log("uds_admin_delete_begin email %s %d\n", fs8(email), type);
    else ttp_os_log("uds_admin_delete_begin %s %s %d\n", fs8(or_empty(domain)), fs8(or_empty(name)), type);
    // type goes on unchanged, so it decides what the request does to the account, not this
    // function's name.
    return admin_queue(uds_admin_delete_cont, uds_admin_delete_complete, previous, reset,
                       [&](uint8_t* out, uint32_t size) {
                           return uds_init_admin_dq(type, email, domain, name, nullptr, nullptr, out, size);
                       });
}

int32_t uds_admin_create_begin(uint8_t type, const char* domain, const char* name, const char* password,
                               const char* join, const char* email, T_Transaction* previous, int32_t reset,
                               const void*, int32_t)
{
    // A retry passes nulls and logs nothing here. The password is left out of the line.
    if (domain && name && join)
        ttp_os_log("uds_admin_create_begin %s %s %d join %s\n", fs8(domain), fs8(name), type, fs8(join));
    return admin_queue(uds_admin_create_cont, uds_admin_create_complete, previous, reset,
                       [&](uint8_t* out, uint32_t size) {
                           return uds_init_admin_dq(type, email, domain, name, password, join, out, size);
                       });
}

int32_t uds_admin_query_begin(uint8_t type, const char* email, const char* domain, const char* name,
                              T_Transaction* previous, int32_t reset, const void*, int32_t)
{
    if (given(email)) ttp_os_log("uds_admin_query_begin type %d atype email %s\n", type, fs8(email));
    else ttp_os_log("uds_admin_query_begin type %d %s %s\n", type, fs8(or_empty(domain)), fs8(or_empty(name)));
    return admin_queue(uds_admin_query_cont, uds_admin_query_complete, previous, reset,
                       [&](uint8_t* out, uint32_t size) {
                           return uds_init_admin_dq(type, email, domain, name, nullptr, nullptr, out, size);
                       });
}

int32_t uds_admin_fetch_begin(int32_t reset)
{
    // No payload and no user data are set; compose_fetch builds the request from the fetch
    // globals.
    T_Transaction* tr = uds_op_new(kTr_Request, reset, uds_admin_fetch_cont, uds_admin_fetch_complete);
    if (tr == nullptr) return 0;
    return uds_op_queue(tr, kUdsMaxTries);
}

// These three share one composer because they differ only in the prepared bytes and in their
// completion.
int32_t uds_admin_delete_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_admin); }
int32_t uds_admin_create_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_admin); }
int32_t uds_admin_query_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_admin); }
int32_t uds_admin_fetch_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_fetch); }

void uds_admin_delete_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    AdminReply r = read_reply(tr, data, length, "delete");
    char text[kText];
    // The default stands for code 18, and for a shared code whose handling leaves the text alone.
    strncpyn(text, ass(kAdmMsg_NotAuthorized), sizeof text);
    if (r.code == 0) {
        ttp_os_log("uds_admin_delete success\n");
        strncpyn(text, ass(kAdmMsg_Disabled), sizeof text);
    } else if (shared_row(r.code)) {
        // A nonzero return means the outcome has been taken over, for instance by a retry, so
        // nothing is shown and the batch is not told yet. Otherwise the text is shown below.
        if (uds_op_common(tr, r.code, r.next, r.end, "", retry_delete, text, sizeof text)) return;
    } else if (r.code == 18) {
        // The default text already fits, so this branch only logs.
        ttp_os_log("uds_admin_delete not authorized\n");
    } else if (r.code == 40 || r.code == 45) {
        ttp_os_log("uds_admin_delete user not found\n");
        strncpyn(text, ass(kAdmMsg_NotFound), sizeof text);
    } else {
        ttp_os_log("admin_delete error = %d, get new TGT\n", r.code);
        // Code 21, for example, shows "admin_delete error = 21"; the server's own words are not
        // used in this completion.
        snprintfn(text, sizeof text, "admin_delete error = %d", static_cast<int>(r.code));
    }
    admin_show(tr, r.code, text);
}

void uds_admin_create_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    AdminReply r = read_reply(tr, data, length, "create");
    char text[kText] = "";
    if (r.code == 0) {
        ttp_os_log("uds_admin_create success\n");
        // The server's words win over the fixed text on success, and again for codes without a
        // branch of their own. Code 18 shows the fixed text.
        strncpyn(text, r.server[0] ? r.server : ass(kAdmMsg_Success), sizeof text);
    } else if (shared_row(r.code)) {
        if (uds_op_common(tr, r.code, r.next, r.end, "", retry_create, text, sizeof text)) return;
    } else if (r.code == 18) {
        ttp_os_log("uds_admin_create not authorized\n");
        strncpyn(text, ass(kAdmMsg_NotAuthorized), sizeof text);
    } else {
        strncpyn(text, r.server[0] ? r.server : ass(kAdmMsg_NotAuthorized), sizeof text);
    }
    admin_show(tr, r.code, text);
}

void uds_admin_query_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    AdminReply r = read_reply(tr, data, length, "query");
    char text[kText];
    // The server's words may be an empty string here, which is why later branches test text[0]
    // before falling back.
    strncpyn(text, r.had_error_st ? r.server : ass(kAdmMsg_NotAuthorized), sizeof text);
    if (r.code == 0) {
        ttp_os_log("uds_admin_query success\n");
        // An ordinary query made outside a logon leaves the session state and key as they are.
        if (g_uds_admin_state.state == kSs_LogonInProgress) {
            g_uds_admin_state.state = kSs_LoggedOn;
            g_uds_admin_state.logon_time = com_local_time();
            g_uds_admin_state.failure_count = 0;
            com_client_adjust_retry(&g_uds_admin_state, 1);
            // The session key of the service that carried the query becomes the administrator key.
            // Without a service the old key stays.
            if (tr->service) memcpy(g_uds_clt_admin_key, tr->service->session_key, 16);
        }
    } else if (shared_row(r.code)) {
        // Returning here skips the failure block below, so a logon stays in progress while its
        // query is retried and is counted as failed only on a final outcome.
        if (uds_op_common(tr, r.code, r.next, r.end, "", retry_query, text, sizeof text)) return;
    } else if (r.code == 18) {
        ttp_os_log("uds_admin_query not authorized\n");
        // A refusal without the server's words still says what happened.
        if (text[0] == '\0') strncpyn(text, ass(kAdmMsg_NotAuthorized), sizeof text);
    } else if (r.code == 40 || r.code == 45) {
        ttp_os_log("uds_admin_query user not found\n");
        strncpyn(text, ass(kAdmMsg_NotFound), sizeof text);
    } else {
        ttp_os_log("admin_query error = %d\n", r.code);
        if (text[0] == '\0') snprintfn(text, sizeof text, ass(kAdmMsg_QueryError), static_cast<int>(r.code));
    }
    // Any final code other than 0 fails the logon, even "not found". It cannot follow the success
    // branch, which needs code 0.
    if (r.code != 0 && g_uds_admin_state.state == kSs_LogonInProgress) {
        g_uds_admin_state.state = kSs_WaitRetry;
        g_uds_admin_state.failure_time = com_local_time();
        g_uds_admin_state.failure_count++;
    }
    admin_show(tr, r.code, text);
}

void uds_admin_fetch_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    AdminReply r = read_reply(tr, data, length, "fetch");
    if (r.code == 0) {
        ttp_os_log("uds_admin_fetch success\n");
        // Set before the page is handed on, because uds_admin_fetch_file_next may queue the
        // request for the next page before it returns.
        tr->state = kTrs_Dead;
        // r.next stands just behind the error statement, where the account list statement is
        // expected.
        uds_admin_fetch_file_next(r.next, r.end, 1);
        return;
    }
    char text[kText];
    strncpyn(text, ass(kAdmMsg_NotAuthorized), sizeof text);
    if (shared_row(r.code)) {
        // During a retry the list file stays open and the fetch goes on from the same index.
        if (uds_op_common(tr, r.code, r.next, r.end, "", retry_fetch, text, sizeof text)) return;
    } else if (r.code == 18) {
        ttp_os_log("uds_admin_fetch not authorized\n");
    } else {
        ttp_os_log("admin_fetch error = %d, get new TGT\n", r.code);
        snprintfn(text, sizeof text, ass(kAdmMsg_QueryError), static_cast<int>(r.code));
    }
    // Shown here and not through admin_show, so a running batch does not hear of fetch outcomes.
    if (com_admin_result() == 0) com_ab_load_text(0, 0, text, ass(kAdmMsg_Result));
    // With go_on 0 this closes the file and clears its name, so another fetch can start. Pages
    // already written stay in the file, and no "Fetch complete" is shown.
    uds_admin_fetch_file_next(nullptr, nullptr, 0);
    tr->state = kTrs_Dead;
}
