// The UDS client (see uds_client.h). Every operation is a transaction on
// g_uds. Its continuation walks the prerequisites backwards (TGT, then the
// UDS logon, then the name lookup), starting the first one missing and
// waiting in state 2 until the queue runs it again; the reset flag of a
// user's fresh request reaches each prerequisite once. Completions share
// the result rows of uds_op_common; a failure that ends an operation
// without a retry is reported once. Main thread.
#include "core/uds/uds_client.h"

#include <cstring>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_machine_id.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/ui_calls.h"
#include "core/uds/uds_admin.h"
#include "core/uds/uds_reply.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Becomes 1 when a TGT arrives whose user flags contain kTicketCreated. A later TGT without the
// flag leaves it as it is.
uint8_t g_uds_change_pass;

namespace {

// Size of the status buffers that the completions keep on the stack; set_text passes it on as the
// copy limit.
constexpr int32_t kStatusMax = 256;

// Message numbers, turned into the text for the user by uss().
enum : uint32_t {
    kMsgRegistering = 41,
    kMsgCredentials = 42,
    kMsgFailure = 43,
    kMsgUnknownUser = 56,
    kMsgLogonFailed = 64,
};
constexpr uint32_t kTicketCreated = 0x20;   // user flags: the account was just made

// A null text gives an empty string, and a null buffer or a size of 0 does nothing. uds_op_code
// relies on the latter when its caller wants no error text.
void set_text(char* out, int32_t size, const char* text)
{
    if (out != nullptr && size > 0) strncpyn(out, text ? text : "", size);
}

// Clears just the held mark and leaves the rest of the ticket in place. That is enough for
// uds_op_cont to fetch a new TGT before the next request that needs one.
void drop_tgt(T_Service* sv)
{
    if (sv != nullptr) sv->ticket.held = 0;
}

// Hands a message back once its bytes have been used. The connect handler therefore calls it after
// the completion, and a failure is logged but changes nothing for the transaction.
void return_msg(T_TtpMsg* msg)
{
    int32_t err = com_ttp_reply_return(msg);
    if (err) ttp_os_log("uds client ttp_reply_return err = %d\n", err);
}

int32_t compose_tgt(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    // Comes before composing so that g_enet_hash is up to date. Once an address has been found the
    // call costs little, because the hash is kept.
    uds_get_enet_hash();
    int32_t n = uds_compose_get_TGT(tr->service, &g_myID, g_machineID, g_client_key, g_client_key_part, buf, lim);
    if (n) ttp_os_log("uds_get_TGT_ticket ready\n");
    return n;
}

// Needs a held TGT and the session key in the service record, which uds_op_cont ensures by its
// needs_tgt argument. Like the other composers it returns 0 when the message does not fit.
int32_t compose_cim(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    return uds_compose_get_svt(tr->service, kUds_GetCimTicket, buf, lim);
}

int32_t compose_cds(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    return uds_compose_get_svt(tr->service, kUds_GetCdsTicket, buf, lim);
}

// The retries in the form uds_op_common expects. Each one queues a new transaction and leaves the
// finished one alone, with reset 0 because this is not a fresh request of the user.
int32_t retry_tgt(T_Transaction*) { return uds_get_TGT_ticket_begin(0); }
int32_t retry_cim(T_Transaction*) { return uds_get_CIM_ticket_begin(0); }
int32_t retry_cds(T_Transaction*) { return uds_get_CDS_ticket_begin(0); }

// A service ticket (statement 30 or 34) into the record sv: the UDS
// ticket's domain, user and e-mail first, then the reply's sections opened
// under the UDS session key; the service's port and host from its class.
// 0, a decoding code, or kCom_Unknown for another statement.
int32_t take_service_ticket(T_Service* uds, T_Service* sv, uint8_t type, const uint8_t* p, const uint8_t* end,
                            bool clear_keys)
{
    T_ComSt st{};
    const uint8_t* body = uds_reply_st(p, end, &st);
    // sv is null when the record for this service does not exist yet. A missing body or another
    // statement type ends here as well, before anything is copied.
    if (body == nullptr || st.type != type || sv == nullptr) return kCom_Unknown;
    // Works on a copy, so a reply that fails to decode leaves the stored ticket as it was. The
    // guard wipes the copy on every way out, since it holds keys.
    T_Ticket t = sv->ticket;
    SecWipe wipe_t(t);
    t.domain = uds->ticket.domain;
    t.user = uds->ticket.user;
    memcpy(t.email, uds->ticket.email, sizeof t.email);
    // The copy brought the old key list along. Without this, old entries could remain behind a
    // reply that does not replace them.
    if (clear_keys) sec_wipe(&t.tkl, sizeof t.tkl);
    int32_t code = kTk_Ok;
    tkt_unpack_ticket(body, body + st.length, &code, &t, uds->session_key);
    if (code != kTk_Ok) return code;
    // Marked as held just before the copy is stored, and after decoding has succeeded, so a
    // half-read ticket never counts as held.
    t.held = 1;
    sv->ticket = t;
    sv->ep.port = t.svcl.port;
    strncpyn(sv->host, t.svcl.host, sizeof sv->host);
    // Saved last, when ticket, port and host belong together. An earlier save could store the new
    // ticket with the old host.
    com_save_service(g_client_svc_dbh, sv, g_client_key);
    return kTk_Ok;
}

}  // namespace

// ---- The pattern ----

T_Transaction* uds_op_new(uint8_t kind, int32_t reset, T_TrCont cont, T_TrComplete complete)
{
    // Null means that the operation cannot start, and the begin functions turn it into 0. With the
    // service marked unavailable this also ends the retries, because they come through here too.
    if (g_uds == nullptr || g_uds->state == kSv_Unavailable) return nullptr;
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) {
        // No transaction was free, so the queue is asked to run again.
        g_com_transQ.submit = 1;
        return nullptr;
    }
    tr->service = g_uds;
    tr->state = kTrs_Waiting;
    tr->kind = kind;
    // Reduced to 0 or 1 before the cast, since a plain cast to 8 bits would turn a value like 256
    // into 0.
    tr->reset = static_cast<uint8_t>(reset ? 1 : 0);
    tr->cont = cont;
    tr->complete = complete;
    return tr;
}

int32_t uds_op_queue(T_Transaction* tr, uint32_t max_tries)
{
    return com_queue_tr(&g_com_transQ, tr, max_tries, tr->reset);
}

// Returns 0 when the operation cannot go on and nonzero when it is ready or waiting. From a cold
// start the first run queues a TGT request, whose own run queues the logon, whose run queues the
// name lookup. As each one finishes, a later run gets one step further, until the ticket is held,
// tc is set and the message can be composed.
int32_t uds_op_cont(T_Transaction* tr, bool needs_tgt, T_UdsCompose compose)
{
    T_Service* sv = tr->service;
    if (needs_tgt && !sv->ticket.held) {
        // The user's reset goes along on the first pass and not again. If the ticket is lost while
        // this request still waits, the step is already past kUdsStep_None and the next TGT
        // request gets 0.
        int32_t reset = tr->step == kUdsStep_None ? tr->reset : 0;
        tr->step = kUdsStep_First;
        return uds_get_TGT_ticket_begin(reset);
    }
    // The old connection is still closing. Waiting here keeps the message from being composed for
    // a connection that is about to go.
    if (sv->state == kSv_Disconnecting) return 1;
    if (sv->tc != nullptr) {
        tr->step = kUdsStep_Composed;
        int32_t n = compose(tr, tr->message, tr->message + kTrMessage);
        // The length field has 16 bits, so kTrMessage must stay below 65536.
        tr->message_length = static_cast<uint16_t>(n);
        // The message did not fit. The transaction fails instead of going out with length 0.
        if (n == 0) return 0;
        tr->state = kTrs_Ready;
        return 1;
    }
    // The logon is a separate prerequisite, so it still gets the reset after the TGT step has had
    // it. Once the step is kUdsStep_Logon or later, a lost connection is restored with 0. This
    // counts on kUdsStep_None and kUdsStep_First being the lowest values.
    int32_t reset = tr->step <= kUdsStep_First ? tr->reset : 0;
    tr->step = kUdsStep_Logon;
    return uds_logon_begin(sv, reset);
}

// Turns a completion's data into one result code. *next points at what follows the code in the
// reply, or is null when there was no reply to read, so callers must expect null for every code
// that comes from the transport.
int32_t uds_op_code(T_Transaction* tr, const uint8_t* data, int32_t length, const uint8_t** next, char* text,
                    int32_t size)
{
    set_text(text, size, "");
    *next = nullptr;
    if (tr->service == nullptr) return kCom_NoData;
    // length can be a status instead of a size: the handler passes kTrStatus_NoAnswer with null
    // data. This has to be sorted out before data + length is formed.
    int32_t code = com_tr_error(data, length);
    if (code != 0) return code;
    const uint8_t* end = data + length;
    // The reader reports a cut reply by a pointer beyond end. It is brought back to end below, so
    // that the next parser sees an empty rest and not a negative one.
    const uint8_t* p = text ? com_unpack_error_text(data, end, &code, text, size) : com_unpack_error(data, end, &code);
    *next = p > end ? end : p;
    return code;
}

// Returns 1 when a retry was queued, and the caller must then stop without telling the user
// anything. Returns 0 when the caller has to finish: on success, on a final error, or when the
// retry could not be started. In that last case status keeps the text the caller put there.
int32_t uds_op_common(T_Transaction* tr, int32_t code, const uint8_t* next, const uint8_t* end,
                      const char* error_line, T_UdsRetry retry, char* status, int32_t size)
{
    T_Service* sv = tr->service;
    switch (code) {
    case kCom_Ok: return 0;
    case kTk_UnknownDomain:
    case kTk_UnknownUser:
        ttp_os_log("Unknown user or domain, get new TGT\n");
        // Dropped before the retry, so that the new request finds no TGT held and fetches one
        // first. With the old one still held it would be sent again and fail the same way.
        drop_tgt(sv);
        return retry(tr) ? 1 : 0;
    case kCom_ClockSkew:
        // The ticket is still good here and is kept. The server's time stands in the reply behind
        // the code and has to be taken over first, so that the retry is composed with the
        // corrected time.
        if (sv != nullptr) com_sv_adopt_time(sv, next, end);
        return retry(tr) ? 1 : 0;
    case kTk_DomainExpired:
    case kTk_UserExpired:
    case kTk_BadDomain:
    case kTk_BadUser:
    case kTk_BadSession:
        ttp_os_log("Authentication error, get new TGT\n");
        // These codes speak of the ticket and not of the request, so the same request goes out
        // again under a new TGT.
        drop_tgt(sv);
        return retry(tr) ? 1 : 0;
    // Not retried here. The text names the network problem and replaces the caller's general one.
    case kCom_NoAnswer: set_text(status, size, com_network_error(sv)); return 0;
    case kCom_Cancelled: set_text(status, size, ""); return 0;
    default:
        // error_line is used as the format and must contain exactly one %d. A caller that passes
        // an empty one, as the TGT completion does, has to make sure that its codes end in the
        // cases above.
        ttp_os_log(error_line, code);
        drop_tgt(sv);
        return retry(tr) ? 1 : 0;
    }
}

// ---- The logon ----

int32_t uds_logon_begin(T_Service* sv, int32_t reset)
{
    if (sv == nullptr) return 0;
    // Set before the connection is queued, because the accept, refuse and abort events of that
    // connection come through this handler.
    sv->handler = uds_client_connect_handler;
    return com_queue_connect_tr(sv, uds_logon_cont, uds_logon_complete, kUdsMaxTries, reset);
}

int32_t uds_logon_cont(T_Transaction* tr)
{
    T_Service* sv = tr->service;
    // An address of 0 means that the name has not been looked up. The lookup is then queued, and
    // this function runs again once it is done.
    if (sv->ep.address != 0) {
        tr->step = kUdsStep_Logon;
        int32_t n = uds_compose_logon(sv, tr->message, tr->message + kTrMessage);
        tr->message_length = static_cast<uint16_t>(n);
        if (n == 0) return 0;
        ttp_os_log("uds_logon ready\n");
        tr->state = kTrs_Ready;
        return 1;
    }
    // Only the first lookup carries the user's reset; a second pass through here asks with 0.
    int32_t reset = tr->step == kUdsStep_None ? tr->reset : 0;
    tr->step = kUdsStep_First;
    return com_get_addr_begin(sv, reset);
}

namespace {

// A redirect reply: the raw port when it is not 0, else the first port
// with its bytes swapped; address 0 keeps the present address. True when
// the logon was queued toward the named server.
bool follow_redirect(T_Service* sv, const uint8_t* p, const uint8_t* end)
{
    uint32_t address = 0;
    uint16_t port = 0, raw = 0;
    // With an empty rest all three values stay 0, which makes the port test below reject the
    // redirect.
    if (p != nullptr && p < end) com_unpack_redirect(p, end, &address, &port, &raw);
    ttp_os_log("redirect addr %d port %d port2 %d\n", address, port, raw);
    // With raw 0 and port 0x5000, the swap gives 0x0050, port 80.
    uint16_t use = raw != 0 ? raw : static_cast<uint16_t>((port >> 8) | (port << 8));
    if (use == 0) return false;
    // The record is changed before the logon is queued, because uds_logon_cont composes for
    // whatever address the record holds. An address of 0 would send it back to the name lookup.
    if (address != 0) sv->ep.address = address;
    sv->ep.port = use;
    return uds_logon_begin(sv, 0) != 0;
}

}  // namespace

// Ends a logon attempt in one of three ways: it records the server's version and time, follows a
// redirect without telling the user, or reports the failure to both the registration and the logon
// dialog. Requests waiting for the logon are not touched here; they find the connection when their
// own continuation runs.
void uds_logon_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Service* sv = tr->service;
    const uint8_t* p = nullptr;
    int32_t code = uds_op_code(tr, data, length, &p, nullptr, 0);
    const uint8_t* end = data ? data + length : nullptr;
    // Done before the code is looked at, so a redirect's new logon starts from an idle record.
    if (sv != nullptr) sv->state = kSv_Idle;
    ttp_os_log("uds_logon_complete return = %d\n", code);
    switch (code) {
    case kCom_Ok: {
        uint32_t version = 0;
        // Moves p past the version, so the time that follows can be read from p further down.
        // These two reads have to stay in this order.
        p = com_clt_unpack_vers(p, end, &version);
        // A version of 0 keeps the one already stored; any other is written with the highest byte
        // first.
        if (version != 0) be_put32(sv->version, version);
        com_reg_set_status(uss(kMsgRegistering));
        com_reg_set_nocancel();
        ui_com_logon_set_status(uss(kMsgCredentials));
        com_sv_adopt_time(sv, p, end);
        return;
    }
    case kCom_Redirect:
        // Once the new logon is queued, that attempt reports the outcome. A redirect without a
        // usable port falls through to the general failure below.
        if (follow_redirect(sv, p, end)) return;
        break;
    case kCom_NoAnswer:
    case kCom_Unavailable: {   // 34: its address could not be looked up
        const char* text = sv ? com_network_error(sv) : "";
        com_ui_reg_complete(0, code, text);
        ui_com_logon_set_status(text);
        com_ui_logon_complete(0, code);
        return;
    }
    case kCom_Cancelled:
        // The user stopped it, so neither dialog gets a failure text.
        com_ui_reg_complete(0, code, nullptr);
        com_ui_logon_complete(0, code);
        return;
    default: break;
    }
    // Reached by every other error and by a redirect that could not be followed.
    com_ui_reg_complete(0, code, uss(kMsgFailure));
    ui_com_logon_set_status(uss(kMsgLogonFailed));
    com_ui_logon_complete(0, code);
    ttp_os_log("uds_logon unavailable\n");
}

// ---- The ticket-granting ticket ----

int32_t uds_get_TGT_ticket_begin(int32_t reset)
{
    T_Transaction* tr = uds_op_new(kTr_Request, reset, uds_get_TGT_ticket_cont, uds_get_TGT_ticket_complete);
    return tr ? uds_op_queue(tr, kUdsMaxTries) : 0;
}

// needs_tgt is false because this is the request that fetches the ticket. With true it would find
// none held and wait for another request like itself.
int32_t uds_get_TGT_ticket_cont(T_Transaction* tr) { return uds_op_cont(tr, false, compose_tgt); }

// Differs from the service tickets in what is retried. An unknown user or a refused session goes
// straight to the user, since there is no older ticket to blame. Clock skew is tried again with
// the server's time. A good reply still has to decode before the ticket is stored.
void uds_get_TGT_ticket_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Service* sv = tr->service;
    char status[kStatusMax];
    // The text for every case that sets no better one, including a reply that was received but
    // does not decode.
    set_text(status, sizeof status, uss(kMsgLogonFailed));
    const uint8_t* p = nullptr;
    int32_t code = uds_op_code(tr, data, length, &p, nullptr, 0);
    const uint8_t* end = data ? data + length : nullptr;
    ttp_os_log("uds_get_TGT_ticket_complete = %d\n", code);
    switch (code) {
    case kTk_UnknownDomain:
    case kTk_UnknownUser: set_text(status, sizeof status, uss(kMsgUnknownUser)); break;
    case kCom_ClockSkew:
    case kCom_NoAnswer:
    case kCom_Cancelled:
        if (uds_op_common(tr, code, p, end, "", retry_tgt, status, sizeof status)) return;
        break;
    case kCom_Ok:
    case kTk_BadSession: break;   // a wrong password: the request did not open
    default: ttp_os_log("Unexpected result on get_TGT_ticket = %d\n", code); break;
    }
    if (code == kCom_Ok) {
        T_ComSt st{};
        const uint8_t* body = uds_reply_st(p, end, &st);
        if (body != nullptr && st.type == kUds_Tgt) {
            // A copy again, so the present ticket survives a reply that cannot be opened, and the
            // guard wipes the keys in it.
            T_Ticket t = sv->ticket;
            SecWipe wipe_t(t);
            tkt_unpack_ticket(body, body + st.length, &code, &t, sv->session_key);
            if (code == kTk_Ok) {
                t.held = 1;
                sv->ticket = t;
                // The endpoint is noted as good after it has delivered a ticket that decoded, and
                // before the save, so that it is stored with the ticket.
                sv->last_good = sv->ep;
                com_save_service(g_client_svc_dbh, sv, g_client_key);
                ttp_os_log("Got TGT uname = %s\n", fs8(sv->ticket.user.names[0].name));
                com_client_update_id(&sv->ticket, sv);
                // A new account makes the change-password mark go up; see kTicketCreated.
                if (sv->ticket.user.flags & kTicketCreated) g_uds_change_pass = 1;
                return;
            }
            ttp_os_log("uds get_tgt_complete tkt_decode_ticket error = %d\n", code);
            // The reply could not be opened, so the request is made afresh. If that cannot be
            // queued, the decoding code goes on to the report below.
            if (uds_get_TGT_ticket_begin(0)) {
                ttp_os_log("restart get_TGT\n");
                return;
            }
        } else {
            code = kCom_Unknown;
        }
    }
    // 34: the logon it waited on failed and has told the user already.
    if (code != kCom_Unavailable) {
        ui_com_logon_set_status(status);
        com_ui_logon_complete(0, code);
    }
    if (sv != nullptr) com_sv_unavailable(sv);
    ttp_os_log("uds get tgt unavailable\n");
    com_tr_unavailable(tr);
}

// ---- The service tickets ----

namespace {

// What the CIM and CDS ticket requests do differently.
struct T_UdsTicketKind {
    // The address of the global pointer and not its value, so the record is looked up when the
    // reply arrives. These tables are set up before the records need to exist.
    T_Service** record;
    uint8_t reply;           // statement of the ticket
    bool cim;                // clears the key list, logs more, reports to the logon dialog
    const char* complete_line;
    // Passed to uds_op_common as a format, so it needs its single %d, as do complete_line and
    // decode_line.
    const char* error_line;
    const char* decode_line;
    const char* unavailable_line;
    T_UdsRetry retry;        // the same request again, reset 0
};

const T_UdsTicketKind kCimTicket = {&g_hcim,
                                    kUds_CimTicket,
                                    true,
                                    "uds_get_CIM_ticket_complete return = %d\n",
                                    "get_CIM_ticket error = %d, get new TGT\n",
                                    "uds get_cimt_complete tkt_decode_ticket error = %d, get new TGT\n",
                                    "uds get cim ticket unavailable\n",
                                    retry_cim};
// With cim false a failure stays out of the logon dialog and shows in the log alone.
const T_UdsTicketKind kCdsTicket = {&g_hcds,
                                    kUds_CdsTicket,
                                    false,
                                    "uds_get_CDS_ticket_complete return = %d\n",
                                    "get_CDS_ticket error = %d, get new TGT\n",
                                    "uds get_cdst_complete tkt_decode_ticket error = %d, get new TGT\n",
                                    "uds get cds ticket unavailable\n",
                                    retry_cds};

// Shared end of both ticket requests. A transport or server error goes through uds_op_common; a
// good reply is decoded into the target record. If decoding fails, both tickets are dropped and
// the request is repeated. What remains is reported, for CIM to the user as well.
void ticket_complete(const T_UdsTicketKind& k, T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Service* sv = tr->service;
    char status[kStatusMax];
    set_text(status, sizeof status, uss(kMsgLogonFailed));
    const uint8_t* p = nullptr;
    int32_t code = uds_op_code(tr, data, length, &p, nullptr, 0);
    const uint8_t* end = data ? data + length : nullptr;
    ttp_os_log(k.complete_line, code);
    if (code != kCom_Ok) {
        if (uds_op_common(tr, code, p, end, k.error_line, k.retry, status, sizeof status)) return;
    } else {
        T_Service* target = *k.record;
        if (k.cim) ttp_os_log("UDS sv_ut uname = %s\n", fs8(sv->ticket.user.names[0].name));
        // Replaces the transport's 0 with the decoding result, so the report further down shows
        // why the ticket was refused.
        code = take_service_ticket(sv, target, k.reply, p, end, k.cim);
        if (code == kTk_Ok) {
            if (k.cim) {
                ttp_os_log("Got cim ticket uname = %s\n", fs8(target->ticket.user.names[0].name));
                ttp_os_log("com_save_service cim ticket valid\n");
            }
            return;
        }
        if (code != kCom_Unknown) ttp_os_log(k.decode_line, code);
        // The target's earlier ticket is no longer to be used either. Both marks are cleared
        // before the retry, which then begins with a new TGT and so with a new session key.
        if (target != nullptr) target->ticket.held = 0;
        drop_tgt(sv);
        if (k.retry(tr)) return;
    }
    // 34: what it waited on failed and has told the user already.
    if (k.cim && code != kCom_Unavailable) {
        ui_com_logon_set_status(status);
        com_ui_logon_complete(0, code);
    }
    ttp_os_log(k.unavailable_line);
    com_tr_unavailable(tr);
}

}  // namespace

// Returns 0 when the request could not be queued, which ticket_complete takes as the end of its
// retries.
int32_t uds_get_CIM_ticket_begin(int32_t reset)
{
    T_Transaction* tr =
        uds_op_new(kTr_RequestDisconnect, reset, uds_get_CIM_ticket_cont, uds_get_CIM_ticket_complete);
    return tr ? uds_op_queue(tr, kUdsMaxTries) : 0;
}

// needs_tgt is true: the request is sealed and answered under the UDS session, so the TGT comes
// first and the connection second.
int32_t uds_get_CIM_ticket_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_cim); }

void uds_get_CIM_ticket_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    ticket_complete(kCimTicket, tr, data, length);
}

int32_t uds_get_CDS_ticket_begin(int32_t reset)
{
    T_Transaction* tr =
        uds_op_new(kTr_RequestDisconnect, reset, uds_get_CDS_ticket_cont, uds_get_CDS_ticket_complete);
    return tr ? uds_op_queue(tr, kUdsMaxTries) : 0;
}

int32_t uds_get_CDS_ticket_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_cds); }

void uds_get_CDS_ticket_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    ticket_complete(kCdsTicket, tr, data, length);
}

// ---- The connection ----

int32_t uds_client_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                   uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    T_Service* sv = g_uds;
    // An event of a connection that is no longer the current one must not touch the service
    // record. Its message still has to be settled: a request gets an empty reply, a reply is
    // handed back, and a lost connection ends the administrator state.
    if (sv == nullptr || tc == nullptr || tc != sv->tc) {
        ttp_os_log("uds client got connect handler with different tc sv_status %d\n", sv ? sv->state : 0);
        if (type == kMsg_Request) com_ttp_reply_send(tc, msg, nullptr, 0);
        else if (type == kMsg_Reply || (type >= kMsg_Accepted && type <= kMsg_ConnectAborted))
            return_msg(msg);
        else if (type == kMsg_Timeout || type == kMsg_Disconnected) g_uds_admin_state.state = 0;
        g_com_transQ.submit = 1;
        return 0;
    }
    // Holds for the reply and connect events. For kMsg_Timeout and kMsg_Disconnected the context
    // is the T_Service, which is why that case casts it anew and does not use tr.
    T_Transaction* tr = static_cast<T_Transaction*>(context);
    switch (type) {
    case kMsg_Request:
        // An empty request has no statement to work on, but the sender still gets its reply.
        if (request_length == 0) {
            com_ttp_reply_send(tc, msg, nullptr, 0);
            break;
        }
        ttp_os_log("uds client got request length = %d\n", request_length);
        uds_clt_proc_request(tc, msg, request, request_length);
        break;
    case kMsg_Reply:
        ttp_os_log("uds client got reply length = %d\n", reply_length);
        // The order counts: the completion reads the reply, then the message goes back, then the
        // service is looked at. tr is used again after its completion, so a completion must leave
        // the transaction readable.
        if (tr != nullptr) com_tr_complete(tr, reply, static_cast<int32_t>(reply_length), 0);
        return_msg(msg);
        if (tr != nullptr) com_sv_unavailable_disc(tr->service);
        break;
    case kMsg_ConnectRequest: ttp_os_log("uds client connect handler got request_connect!\n"); break;
    case kMsg_Accepted:
        ttp_os_log("uds client got connect reply_accept length = %d\n", reply_length);
        if (tr != nullptr) com_tr_complete(tr, reply, static_cast<int32_t>(reply_length), 0);
        return_msg(msg);
        // The user cancelled while the connection was being made. It came up all the same, so it
        // is closed here.
        if (tr != nullptr && tr->cancelled) com_sv_disconnect(tr->service);
        break;
    case kMsg_Refused:
        ttp_os_log("uds client got connect reply_refuse length = %d\n", reply_length);
        if (tr != nullptr) com_tr_complete(tr, reply, static_cast<int32_t>(reply_length), 1);
        return_msg(msg);
        break;
    case kMsg_Aborted:
    case kMsg_ConnectAborted:
        ttp_os_log("uds client got reply_aborted\n");
        if (tr != nullptr) {
            // There is no reply, so the status takes the place of the length and data is null;
            // uds_op_code turns the pair into a result code.
            com_tr_complete(tr, nullptr, kTrStatus_NoAnswer, 1);
            if (tr->service != nullptr) com_sv_unavailable(tr->service);
        }
        return_msg(msg);
        break;
    case kMsg_Timeout:
    case kMsg_Disconnected: {
        ttp_os_log("uds client got timeout/disconnect\n");
        g_uds_admin_state.state = 0;
        T_Service* owner = static_cast<T_Service*>(context);
        if (owner != nullptr) {
            // A service marked unavailable stays that way. Any other state becomes idle, so that
            // the next request can log on again.
            if (owner->state != kSv_Unavailable) owner->state = kSv_Idle;
            // Cleared only when it is still this connection, so that a newer one is not lost. With
            // tc null, uds_op_cont starts a logon before it sends anything more.
            if (owner->tc == tc) owner->tc = nullptr;
        }
        // Requests may be waiting for the old connection to close, so the queue has to run again.
        g_com_transQ.submit = 1;
        break;
    }
    default: break;
    }
    return 0;
}

namespace {

// Called for a statement the server pushes. Returning end leaves nothing of the request to go on
// with, so the code set here stands for the whole message.
const uint8_t* push_st(const T_ComSt* st, const uint8_t* body, const uint8_t* end, const uint8_t*, int32_t* c)
{
    if (st->type == kUds_ConfirmPuser) {
        uds_clt_proc_confirm_puser(st, body, end, c);
    } else {
        *c = kCom_Unknown;
        ttp_os_log("uds client got unknown request type = %d\n", st->type);
    }
    return end;
}

}  // namespace

void uds_clt_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length)
{
    // The result goes back to the server in every case, so a body that could not be opened is
    // answered with its decoding code.
    com_send_error(tc, msg, com_proc_push(data, length, push_st));
}

void uds_clt_proc_confirm_puser(const T_ComSt*, const uint8_t* body, const uint8_t* end, int32_t* code)
{
    // Checked here as well as in the handler, because this function is reachable without going
    // through it.
    if (g_uds == nullptr) {
        *code = kCom_Redirect;
        return;
    }
    // Without an administrator session there is no key to open it with.
    static const uint8_t kZero[16] = {};
    if (memcmp(g_uds_clt_admin_key, kZero, sizeof kZero) == 0) {
        *code = kCom_Unknown;
        return;
    }
    T_UdsConfirmPuser c{};
    // Stores its result in *code, which becomes the answer to the server through push_st.
    uds_clt_unpack_confirm_puser(body, end, &c, g_uds_clt_admin_key, code);
    if (*code == 0) {
        // The address is a plain number by now, highest byte first when printed: 0x0A000001 gives
        // 10.0.0.1.
        const uint32_t a = c.address;
        // The two passwords in c are left out of this line on purpose of the log's readers; keep
        // them out when adding fields.
        ttp_os_log("uds confirm puser kind %d email %s user %s domain %s addr %d.%d.%d.%d value %u notify %d\n", c.kind,
                   fs8(c.email), fs8(c.name), fs8(c.domain), a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                   c.value2, c.notify);
    }
    // Stands outside the condition, so the passwords are also wiped when the body was refused.
    sec_wipe(&c, sizeof c);
}
