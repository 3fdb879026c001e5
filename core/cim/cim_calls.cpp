// Call set-up through the presence server: the caller's connect request
// (statement 32), the callee's accept or refusal (statement 34), the
// pushed request (33) the callee decides on, and the pushed response (35)
// whose user address and user-to-user ticket start the peer logon. File
// transfers and peer proxies take the same road with their own kinds and
// states. Each request holds a lend of its contact while it is queued.
// Main thread.
#include <cstdio>
#include <cstring>

#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/cim/cim_statement.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/call_window_calls.h"
#include "core/session_calls.h"
#include "core/tkt_kinds.h"
#include "core/uc_calls.h"
#include "crypto/sec_wipe.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/timebase.h"

namespace {

// Prerequisite steps of a connect request.
enum : uint8_t {
    // Each number is handed to the call that starts that prerequisite, and the continuation tests
    // the conditions themselves in this order: logged on, account known, PIN usable.
    kStepLogon = 1,
    kStepLookup = 2,
    kStepPin = 3,
    kStepReady = 4,
};
// Step of a response once composed.
constexpr uint8_t kStepComposed = 2;

// Status codes of a contact (com_stst).
enum : int32_t {
    kStstConnecting = 2,
    kStstRequest = 7,
    kStstOffline = 12,
    kStstUnreachable = 13,
    kStstGone = 14,
    // Where this code is used, the return value of com_stst is dropped and the shown text comes
    // from elsewhere: the server's refusal text, the pushed refusal, or an "Error n" string.
    kStstText = 18,
};

constexpr int32_t kTextMax = 64;
// Clients from this build on know the file-transfer refusal kind.
constexpr uint8_t kBuildFileRefusal = 48;
// The answer code a pushed file or proxy refusal is taken with: the push
// carries none, and 2 (busy) keeps the contact's queued file requests.
constexpr int32_t kPushedRefusalCode = 2;
constexpr uint8_t kPlayout = kUcst_Playout;

// An index outside the name table falls back to 0, so the result can index g_myID.names without a
// further check.
uint8_t current_index() { return g_myID.name_index < kIdNames ? g_myID.name_index : 0; }

// The private endpoint (no loopback address) and the home peer proxy.
T_UAddr own_address()
{
    // The public endpoint stays 0 here. A loopback private address is cleared but its port is
    // kept, and the proxy fields stay 0 unless a home proxy is known; store_proxy reads a zero
    // proxy address as no proxy.
    T_UAddr ua{};
    RFP_GetEP(&ua.private_address, &ua.private_port);
    if (PIO_addr_is_loopback(ua.private_address)) ua.private_address = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    if (ppx_get_home_ppx(&address, &port)) {
        ua.proxy_address = address;
        ua.proxy_port = port;
        ua.proxy_key = ppx_local_key();
    }
    return ua;
}

// Decides which PIN goes with a call request: uc->cds_pin when the flag is set, otherwise the one
// in the contact's name. Composing, patching and the bad-PIN retry must agree on this choice.
bool pin_from_places(const T_Uc* uc) { return (uc->pin_flags & kUcPin_FromPlaces) != 0; }

// A request on the presence service with a lend of its contact; null when
// none can be made.
T_Transaction* new_request(T_Uc* uc, T_TrCont cont, T_TrComplete complete, uint32_t value2, int32_t reset)
{
    // value2 carries the request's own facts to its continuation and completion: the message kind
    // in the low byte and, for responses, the answer code in the next byte.
    if (uc == nullptr) return nullptr;
    T_Transaction* tr = cim_request_new(uc, cont, complete);
    if (tr == nullptr) return nullptr;
    tr->reset = static_cast<uint8_t>(reset ? 1 : 0);
    tr->value2 = value2;
    return tr;
}

// The status text of code (the message table's) into out.
void set_status(T_Uc* uc, int32_t code, char* out, int32_t size)
{
    // A null text becomes an empty string, so out is terminated whichever code is passed.
    const char* text = com_stst(uc, code);
    strncpyn(out, text ? text : "", size);
}

// The translation works in place, so text must be a writable buffer of kTextMax bytes and not a
// literal.
void show_status(T_Uc* uc, char text[kTextMax])
{
    com_user_translate_status(text);
    CC_com_set_status(uc->cc, text);
}

void store_proxy(T_Uc* uc, const T_UAddr& ua, const char* line)
{
    // A message without a proxy leaves the proxy learned earlier in place.
    if (ua.proxy_address == 0) return;
    uc->ppx_address = ua.proxy_address;
    uc->ppx_port = ua.proxy_port;
    // The wire key is 4 bytes, so the whole field is cleared first and no bytes of an earlier key
    // remain behind it. A key of 0xCAFEBABE is stored as CA FE BA BE.
    sec_wipe(uc->ppx_key, sizeof uc->ppx_key);
    be_put32(uc->ppx_key, ua.proxy_key);
    ttp_os_log(line);
}

// The end of the user-to-user statements that follow at p.
const uint8_t* uu_statements_end(const uint8_t* p, const uint8_t* lim, bool* ticket)
{
    *ticket = false;
    // Walks over statements 38 and 39 and stops at the first of another type, which is left for
    // the caller's reader. With 39, 38, 24 the result is the start of 24 and *ticket is true; with
    // nothing at p the result is p.
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The header must be known to fit before lim - body is compared with the length. Returning
        // lim keeps the broken statement inside the range given to the unpacker, which then
        // reports the overrun.
        if (body > lim || st.length > lim - body) return lim;   // the reader reports it
        if (st.type != kCim_UuTicket && st.type != kCim_UAddr) break;
        if (st.type == kCim_UuTicket) *ticket = true;
        p = body + st.length;
    }
    return p;
}

// A response's continuation: compose once logged on.
int32_t response_cont(T_Transaction* tr, const char* ready_line)
{
    // The contact may have been deleted while the request was queued, so it is checked before each
    // use. Returning 0 tells the queue that the request cannot go on.
    T_Uc* uc = static_cast<T_Uc*>(tr->user_data);
    if (uc == nullptr || uc->st == kUcst_Deleted) return 0;
    if (g_cim_state.state != kSs_LoggedOn) return cim_home_logon_begin(tr, kStepLogon);
    tr->step = kStepComposed;
    // The message is built here and not when the request is made, so the endpoint and the sender
    // time are those of the moment it is ready to go, after any wait for a logon.
    int32_t n = cim_compose_connect_response(uc, static_cast<int32_t>(tr->value2 & 0xFF),
                                             static_cast<int32_t>((tr->value2 >> 8) & 0xFF), tr->message,
                                             tr->message + kTrMessage);
    if (n == 0) return 0;
    tr->message_length = static_cast<uint16_t>(n);
    tr->state = kTrs_Ready;
    ttp_os_log(ready_line);
    return 1;
}

// Common start of acceptances and refusals; the two differ in their completions.
int32_t response_begin(T_Uc* uc, int32_t kind, int32_t code, T_TrCont cont, T_TrComplete complete)
{
    // Kind and answer code share one word. A busy refusal, kind 2 with code 3, gives 2 + 256 * 3 =
    // 770; response_cont gets 2 back from the low byte and 3 from the next.
    uint32_t value2 = static_cast<uint32_t>(kind & 0xFF) + 256u * static_cast<uint32_t>(code & 0xFF);
    T_Transaction* tr = new_request(uc, cont, complete, value2, 1);
    if (tr == nullptr) return 0;
    return com_queue_tr(&g_com_transQ, tr, kCimRequestTries, 1);
}

// The result code and text of a reply, the position after them in *next.
int32_t reply_code(const uint8_t* data, int32_t length, char* text, int32_t size, const uint8_t** next)
{
    // Text and position are set before the first return, so after a transport error the caller
    // finds an empty text and a null position. The position may be used only when the result is
    // kCom_Ok.
    text[0] = 0;
    *next = nullptr;
    // Two layers can fail: the transaction itself, checked first, and then the result code that
    // the server put in the reply. The second is read only when the first is good.
    int32_t code = com_tr_error(data, length);
    if (code != kCom_Ok) return code;
    const uint8_t* end = data + length;
    const uint8_t* p = com_unpack_error_text(data, end, &code, text, size);
    *next = p > end ? end : p;
    return code;
}

// Handles a call request pushed by the server, once the caller has ruled out contacts that are
// already ringing, connected or deleted.
void proc_call_request(T_Uc* uc, const T_Cmh& c)
{
    // If our own request to this contact is still waiting for its answer, the two calls have
    // crossed and the contact is not marked as incoming.
    if (uc->st != kUcst_RemoteResponsePending) uc->incoming = 1;
    int32_t answer = com_user_connect_request(uc);
    // The log entry and the request times and ids below are written before the answer is acted on,
    // so busy and blocked calls are recorded too.
    com_ab_log_connect(uc, answer);
    const uint32_t now = com_local_time();
    uc->name_index_called = c.to_index;
    uc->last_request_time = now;
    uc->request_times[0] = now;
    uc->last_request_place = c.place_id;
    uc->request_ids[0] = c.place_id;
    uc->request_ids[1] = c.room_id;
    // Kept because the switch overwrites uc->st, while the playout test after it needs the state
    // from before the call.
    const uint8_t before = uc->st;
    char status[kTextMax] = "";
    bool accepting = false;
    switch (answer) {
    case kAcl_Accept:
        uc->buttons[0] = 2;
        // The state must be set before the response goes out: its reply brings the ticket, and
        // cim_clt_proc_uu_connect starts the peer logon for a call in kUcst_ConnectAccepted or
        // kUcst_RemoteResponsePending and in no other state.
        uc->st = kUcst_ConnectAccepted;
        uc->st_time = ttp_os_time();
        set_status(uc, kStstConnecting, status, sizeof status);
        accepting = true;
        break;
    case kAcl_Ring:
        // No response is sent from here when ringing; the contact waits in
        // kUcst_LocalResponsePending with button state 1.
        set_status(uc, kStstRequest, status, sizeof status);
        uc->buttons[0] = 1;
        uc->st = kUcst_LocalResponsePending;
        uc->st_time = uc->ring_time = ttp_os_time();
        CC_com_sound_connect_request();
        break;
    case kAcl_Busy:
        // A busy answer is sent at once and the contact's state is left as it was; no window is
        // opened.
        com_user_connect_response(uc, kCmh_CallRefused, kAcl_Busy, "Busy now");
        CC_com_sound_connect_log();
        return;
    default:
        // Remaining answers, such as blocked, go back to idle without telling the caller.
        uc->st = kUcst_Idle;
        uc->st_time = ttp_os_time();
        CC_com_sound_connect_log();
        return;
    }
    // Reached for accepted and ringing calls alone, since the other answers have returned, so a
    // call that is turned away does not interrupt a playout.
    if (before == kPlayout) {
        ttp_os_log("Incoming call during av playout\n");
        com_user_avm_play_stop(uc);
    }
    com_enable_buttons(uc, 1);
    uc->cc = CC_com_remote_open(uc, uc->cc, uc->uid.name.name, accepting ? 1 : 0, status);
    // Without a window the call cannot be shown or answered, so the buttons and the state are put
    // back and no response is sent.
    if (uc->cc == nullptr) {
        com_enable_buttons(uc, 0);
        uc->st = kUcst_Idle;
        return;
    }
    if (!accepting) return;
    if (av_UI_ChatReady()) com_message_button_create(uc, 1, 0, 0);
    // Sent last, when the state and the window that the peer logon will work with are in place.
    com_user_connect_response(uc, kCmh_CallAccepted, 1, "Accepted");
}

void proc_file_request(T_Uc* uc)
{
    int32_t answer;
    // A transfer is considered only while the contact is idle; in any other state the answer is 2,
    // busy, without asking further.
    if (uc->st != kUcst_Idle) {
        ttp_os_log("uc_st = %d refuse file connect request\n", uc->st);
        answer = 2;
    } else {
        answer = com_user_file_request(uc, 0);
    }
    if (answer == 1) {
        // fst becomes 2 before the acceptance is sent, because its reply starts the peer logon
        // only if fst is 1 or 2. Answers other than 1, 2 and 3 send nothing.
        uc->fst = 2;
        uc->fst_time = ttp_os_time();
        com_user_connect_response(uc, kCmh_FileAccepted, 1, nullptr);
    } else if (answer == 2 || answer == 3) {
        // A peer with build 47 is sent the accepted kind with answer code 2 or 3 in the sequence
        // field, while one with build 48 gets the refusal kind with the same code.
        uint8_t kind = uc->peer_build >= kBuildFileRefusal ? kCmh_FileRefused : kCmh_FileAccepted;
        com_user_connect_response(uc, kind, answer, nullptr);
        ttp_os_log("file refused\n");
    }
}

void proc_ppx_request(T_Uc* uc, const T_Cmh& c, const uint8_t key[kCmhKeyLen])
{
    // The key is the access code that the requester derived in cim_compose_connect from its own
    // name and the proxy key it holds; it is checked here against the sender's name.
    bool ok = com_user_ppx_accept_ppx_client(uc, c.sender.name.name, key);
    ttp_os_log(ok ? "cim_clt_proc_conreq ppx connect accepted %s\n" : "cim_clt_proc_conreq ppx connect rejected %s\n",
               fs8(c.sender.name.name));
    uc->pst = ok ? 2 : 0;
    uc->pst_time = ttp_os_time();
    com_user_connect_response(uc, ok ? kCmh_PpxAccepted : kCmh_PpxRefused, 0, nullptr);
}

// Releases a contact that no connection uses any more.
void release_if_unused(T_Uc* uc, uint8_t other)
{
    // other is the state of the transfer that did not just end: the proxy state after a file
    // refusal, the file state after a proxy refusal. The caller clears its own state first. The
    // contact may be gone afterwards and must not be touched.
    if (uc->st == kUcst_Idle && other == 0 && uc->cc == nullptr) com_user_delete_uc(uc);
}

}  // namespace

// ---- Connect request ----

int32_t cim_connect_user_begin(T_Uc* uc, int32_t kind, int32_t reset)
{
    ttp_os_log("cim_connect_user_begin type = %d\n", kind);
    if (uc == nullptr || g_hcim == nullptr) return 0;
    // The name in use and the presence server's host and port are copied into the contact, so they
    // are those of the moment the call was started.
    uc->sender = g_myID.names[current_index()];
    strncpyn(uc->cim_host, g_hcim->host, sizeof uc->cim_host);
    uc->cim_port = g_hcim->ep.port;
    T_Transaction* tr = new_request(uc, cim_connect_user_cont, cim_connect_user_complete,
                                    static_cast<uint32_t>(kind & 0xFF), reset);
    if (tr == nullptr) return 0;
    // Composed at once, even if account and PIN are not known yet; cim_connect_user_cont writes
    // them into the finished message later. That keeps the sequence number and sender time from
    // the start of the call.
    int32_t n = cim_compose_connect(uc, kind, tr->message, tr->message + kTrMessage);
    if (n == 0) {
        // The request is not queued yet, so nothing else would release it.
        tr_delete_tr(tr);
        return 0;
    }
    tr->message_length = static_cast<uint16_t>(n);
    return com_queue_tr(&g_com_transQ, tr, kCimRequestTries, reset);
}

int32_t cim_compose_connect(T_Uc* uc, int32_t kind, uint8_t* message, uint8_t* lim)
{
    uint8_t key[kCmhKeyLen] = {};
    SecWipe wipe_key(key);
    T_UAddr ua{};
    // A proxy request sends an access code in the key field and leaves the address at zero; the
    // other kinds send our own endpoints.
    if (kind == kCmh_Ppx) {
        // One byte longer than the key and zeroed, so the copied bytes form a terminated string
        // even when the key fills its field.
        char access[sizeof uc->ppx_key + 1] = {};
        SecWipe wipe_access(access);
        memcpy(access, uc->ppx_key, sizeof uc->ppx_key);
        com_user_ppx_access_code(key, g_myID.names[current_index()].name, access);
    } else {
        ua = own_address();
    }
    T_Cmh c{};
    // Each composed request takes a new number, so a retry after a bad PIN goes out under a
    // different one.
    c.seq = g_cim.connect_seq++;
    c.sender_time = com_local_time();
    c.to_domain_id = uc->did.domain_id;
    c.to_account_id = uc->uid.account_id;
    c.to_index = uc->uid.name_index;
    // Place and room are sent only along with a PIN that came from the place; otherwise both stay
    // 0.
    if (pin_from_places(uc)) {
        memcpy(c.to_pin, uc->cds_pin, sizeof c.to_pin);
        c.place_id = uc->place_id;
        c.room_id = uc->room_id;
    } else {
        memcpy(c.to_pin, uc->uid.name.pin, sizeof c.to_pin);
    }
    c.kind = static_cast<uint8_t>(kind);
    c.sender.name_index = current_index();
    uint8_t* p = cim_statement(message, lim, kCim_ConReq, 0, [&](uint8_t* b, uint8_t* l) {
        return cim_clt_pack_cmh_to(b, l, &c, &ua, key, nullptr, nullptr);
    });
    // The packers return a position beyond the limit on overflow. Since a composed message is not
    // empty, 0 can stand for failure.
    return p > lim ? 0 : static_cast<int32_t>(p - message);
}

// Writes account and PIN into a message already composed. The message must begin with the connect
// request statement: the setters work on its body, which starts kStHeader bytes in.
void cim_compose_cmh_to_set_account_pin(uint8_t* message, uint8_t* lim, const T_Uc* uc)
{
    if (uc == nullptr || message == nullptr || lim - message < kStHeader) return;
    uint8_t* header = message + kStHeader;
    cim_clt_set_cmh_to_account(header, lim, uc->did.domain_id, uc->uid.account_id);
    cim_clt_set_cmh_to_pin(header, lim, pin_from_places(uc) ? uc->cds_pin : uc->uid.name.pin);
}

// Each pass starts the first prerequisite that is still missing and returns; run again when that
// is done, it moves to the next. The tests look at the present state and not at tr->step, so a
// logon lost in between is noticed.
int32_t cim_connect_user_cont(T_Transaction* tr)
{
    T_Uc* uc = static_cast<T_Uc*>(tr->user_data);
    if (uc == nullptr || uc->st == kUcst_Deleted) return 0;
    if (g_cim_state.state != kSs_LoggedOn) return cim_home_logon_begin(tr, kStepLogon);
    // Either id being 0 means the user has not been looked up.
    if (uc->did.domain_id == 0 || uc->uid.account_id == 0) return cim_uls_begin(uc, tr, kStepLookup);
    // A PIN from the contact's name is used as it is. One that comes from a place must carry the
    // valid flag, and is fetched again otherwise.
    if (!pin_from_places(uc) || (uc->pin_flags & kUcPin_Valid)) {
        tr->step = kStepReady;
        // Ids or PIN may have arrived since the message was composed, so they are written in just
        // before it is marked ready.
        cim_compose_cmh_to_set_account_pin(tr->message, tr->message + tr->message_length, uc);
        ttp_os_log("cim_connect_user_cont ready\n");
        tr->state = kTrs_Ready;
        return 1;
    }
    if (cds_get_pin_begin(uc, tr, kStepPin)) {
        ttp_os_log("cim_connect_user_cont cds_get_pin_begin restarted\n");
        return 1;
    }
    ttp_os_log("cim_connect_user_cont cds_get_pin_begin fails\n");
    return 0;
}

void cim_connect_user_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Uc* uc = static_cast<T_Uc*>(tr->user_data);
    char server_text[kTextMax];
    const uint8_t* next = nullptr;
    int32_t code = reply_code(data, length, server_text, sizeof server_text, &next);
    ttp_os_log("cim_connect_user_complete return = %d\n", code);
    // Success needs no action: it means that the server took the request, and the other user's
    // answer arrives later as statement 35.
    if (uc == nullptr || uc->st == kUcst_Deleted || code == kCom_Ok) return;
    const int32_t kind = static_cast<int32_t>(tr->value2 & 0xFF);
    const bool call = kind == kCmh_Call;
    char status[kTextMax] = "";
    bool error_sound = true;
    switch (code) {
    case kCimR_NoUser:
    case kCimR_NoUser2:
        // The result is remembered on the contact with its time. The status stays empty, so for a
        // call the error sound is played but no status text is set here.
        uc->connect_result = uc->message_result = kAcl_NoUser;
        uc->result_time = com_local_time();
        com_uc_acl_update(uc);
        break;
    case kCimR_Refused:
        // The server's own words are shown, and the refusal sound replaces the general error
        // sound.
        com_stst(uc, kStstText);
        strncpyn(status, server_text, sizeof status);
        ttp_os_log("Connection refused by CIM status %s\n", fs8(server_text));
        if (call) CC_com_sound_connect_response_refuse();
        error_sound = false;
        break;
    case kCimR_Offline:
        set_status(uc, kStstOffline, status, sizeof status);
        if (call) CC_com_sound_connect_response_none();
        error_sound = false;
        break;
    case kCimR_BadPin:
        // A rejected place PIN may be out of date. Clearing its valid flag makes the new request
        // fetch a fresh one, and returning here leaves the call state pending for that request. A
        // PIN from the contact's name has no such source, so its rejection is final.
        if (pin_from_places(uc)) {
            uc->pin_flags &= static_cast<uint8_t>(~kUcPin_Valid);
            if (cim_connect_user_begin(uc, kind, 0)) {
                ttp_os_log("COM_ERR_BAD_PIN:  cim_connect_user restarted\n");
                return;
            }
            ttp_os_log("COM_ERR_BAD_PIN:  cim_connect_user restart fails\n");
        }
        uc->connect_result = uc->message_result = kAcl_BadPin;
        uc->result_time = com_local_time();
        com_uc_acl_update(uc);
        break;
    case kCom_NoAnswer: set_status(uc, kStstUnreachable, status, sizeof status); break;
    case kCom_Unavailable:
        ttp_os_log("COM_ERR_PENDING\n");
        // A place PIN that is still not valid at this point gives the status "gone"; in all other
        // cases the service counts as unreachable.
        set_status(uc, pin_from_places(uc) && !(uc->pin_flags & kUcPin_Valid) ? kStstGone : kStstUnreachable, status,
                   sizeof status);
        break;
    default:
        com_stst(uc, kStstText);
        // Codes without a case of their own are shown by number: 22 gives "Error 22".
        snprintf(status, sizeof status, "Error %d", code);
        break;
    }
    if (call && error_sound) CC_com_sound_connect_response_error();
    // Calls, file transfers and proxy connections keep separate states on the same contact, so a
    // failed transfer must not reset a call in progress.
    if (kind == kCmh_File) {
        uc->fst = 0;
    } else if (kind == kCmh_Ppx) {
        uc->pst = 0;
        uc->pst_time = ttp_os_time();
    } else if (call) {
        com_connect_button_complete(uc);
        uc->st = kUcst_Idle;
        uc->st_time = ttp_os_time();
        if (status[0]) show_status(uc, status);
    }
}

// ---- Accept and refusal ----

int32_t cim_connect_accept_begin(T_Uc* uc, int32_t kind, int32_t code)
{
    ttp_os_log("cim_connect_accept_begin cmh_type %d code %d\n", kind, code);
    // The reply to an acceptance carries the caller's address and a ticket, which is why it has a
    // completion of its own.
    return response_begin(uc, kind, code, cim_connect_accept_cont, cim_connect_accept_complete);
}

int32_t cim_connect_refuse_begin(T_Uc* uc, int32_t kind, int32_t code)
{
    ttp_os_log("cim_connect_refuse_begin\n");
    return response_begin(uc, kind, code, cim_connect_refuse_cont, cim_connect_refuse_complete);
}

int32_t cim_connect_accept_cont(T_Transaction* tr) { return response_cont(tr, "cim_connect_accept ready\n"); }

int32_t cim_connect_refuse_cont(T_Transaction* tr) { return response_cont(tr, "cim_connect_refuse ready\n"); }

int32_t cim_compose_connect_response(T_Uc* uc, int32_t kind, int32_t code, uint8_t* message, uint8_t* lim)
{
    ttp_os_log("cim_compose_connect_response type %d uc_st %d\n", kind, uc->st);
    T_Cmh c{};
    // In a response the sequence field holds the answer code.
    c.seq = static_cast<uint32_t>(code);
    c.sender_time = com_local_time();
    c.to_domain_id = uc->did.domain_id;
    c.to_account_id = uc->uid.account_id;
    // A response carries the PIN from the contact's name, even where a request to the same contact
    // would use the one from a place.
    memcpy(c.to_pin, uc->uid.name.pin, sizeof c.to_pin);
    c.to_index = uc->uid.name_index;
    c.place_id = uc->place_id;
    c.room_id = uc->room_id;
    c.kind = static_cast<uint8_t>(kind);
    c.sender.name_index = current_index();
    T_UAddr ua{};
    const char* text = nullptr;
    // Endpoints go out with acceptances alone; for the other kinds the address stays zero. A
    // refused call carries the text stored in uc->response, terminated first because it is packed
    // as a string.
    switch (kind) {
    case kCmh_CallAccepted:
    case kCmh_FileAccepted:
    case kCmh_PpxAccepted: ua = own_address(); break;
    case kCmh_CallRefused:
        uc->response[sizeof uc->response - 1] = 0;
        text = uc->response;
        break;
    default: text = ""; break;
    }
    uint8_t* p = cim_statement(message, lim, kCim_ConRep, 1, [&](uint8_t* b, uint8_t* l) {
        return cim_clt_pack_cmh_to(b, l, &c, &ua, text, nullptr, nullptr);
    });
    return p > lim ? 0 : static_cast<int32_t>(p - message);
}

void cim_connect_accept_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Uc* uc = static_cast<T_Uc*>(tr->user_data);
    if (uc == nullptr) {
        ttp_os_log("cim_connect_accept_complete user data NULL!\n");
        return;
    }
    if (uc->st == kUcst_Deleted) return;
    char text[kTextMax];
    const uint8_t* next = nullptr;
    int32_t code = reply_code(data, length, text, sizeof text, &next);
    char status[kTextMax] = "";
    if (code == kCom_Ok) {
        // The callee starts its peer logon from this reply, the caller from the pushed response;
        // both pass through cim_clt_proc_uu_connect. An error there is logged and goes no further
        // than this local.
        int32_t uu_code = 0;
        cim_clt_proc_uu_connect(next, data + length, uc, static_cast<int32_t>(tr->value2 & 0xFF), &uu_code);
        return;
    }
    if (code == kCom_NoAnswer || code == kCom_Unavailable) {
        set_status(uc, kStstUnreachable, status, sizeof status);
    } else {
        com_stst(uc, kStstText);
        snprintf(status, sizeof status, "Error %d", code);
    }
    CC_com_set_status(uc->cc, status);
}

void cim_connect_refuse_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Uc* uc = static_cast<T_Uc*>(tr->user_data);
    char text[kTextMax];
    const uint8_t* next = nullptr;
    ttp_os_log("cim_connect_refuse_complete return = %d\n", reply_code(data, length, text, sizeof text, &next));
    // The rollover is finished whatever the reply said; its code is used for the log line alone.
    if (uc != nullptr && uc->st != kUcst_Deleted) com_user_rollover_complete(uc);
}

// ---- Pushes ----

const uint8_t* cim_clt_proc_conreq(const T_ComSt* st, const uint8_t* body, const uint8_t* end, const uint8_t*,
                                   int32_t* code)
{
    T_Cmh c{};
    T_UAddr ua{};
    uint8_t key[kCmhKeyLen] = {};
    SecWipe wipe_key(key);
    int32_t size = sizeof key;
    // The unpacker returns a position past end when the body is cut short, and nothing from a
    // partly read header is used.
    if (cim_clt_unpack_cmh_from(body, end, &c, &ua, key, &size, nullptr) > end) {
        *code = kCom_Malformed;
        return end;
    }
    ttp_os_log("cim_clt_proc_conreq %s cmh_type %d length %d\n", fs8(c.sender.name.name), c.kind, st->length);
    // Such a request was already settled on the server: it is entered in the log and gets no
    // answer. Taking the flag off leaves the result, so kind 0x23 is logged as 3, busy.
    if (c.kind & kCmh_Logged) {
        T_Uc* uc = uc_db_name_get(c.sender_domain.name, &c.sender.name);
        if (uc == nullptr) return end;
        cim_clt_uc_update_from_cmh(uc, &c);
        uc->last_contact = com_local_time();
        com_ab_log_connect(uc, c.kind - kCmh_Logged);
        uc_db_update_uc(uc);
        // Gives back the contact taken by uc_db_name_get, after its last use.
        uc_db_return_uc(uc);
        return end;
    }
    T_Uc* uc = uc_db_active_get(c.sender_domain.name, &c.sender.name);
    if (uc == nullptr) return end;
    // Proxy, identity and results are refreshed before the state test, so even a request that is
    // then ignored brings the contact up to date.
    store_proxy(uc, ua, "com_clt_proc_conreq got uc_ppx_r_addr\n");
    cim_clt_uc_update_from_cmh(uc, &c);
    uc->connect_result = 1;
    uc->message_result = 0;
    ttp_os_log("cim_clt_proc_conreq status = %d %d %d\n", uc->st, uc->fst, uc->pst);
    // A repeated request must not ring again or disturb a connection that already stands.
    if (uc->st == kUcst_LocalResponsePending || uc->st == kUcst_Connected || uc->st == kUcst_Deleted) {
        ttp_os_log("cim_clt_proc_conreq ignored status ucst = %d\n", uc->st);
        return end;
    }
    uc->last_contact = com_local_time();
    switch (c.kind) {
    case kCmh_File: proc_file_request(uc); break;
    case kCmh_Ppx: proc_ppx_request(uc, c, key); break;
    default: proc_call_request(uc, c); break;
    }
    return end;
}

const uint8_t* cim_clt_proc_conrep(const T_ComSt*, const uint8_t* body, const uint8_t* end, const uint8_t* lim,
                                   int32_t* code)
{
    T_Cmh c{};
    T_UAddr ua{};
    char text[kTextMax] = "";
    int32_t size = sizeof text;
    if (cim_clt_unpack_cmh_from(body, end, &c, &ua, text, &size, nullptr) > end) {
        *code = kCom_Malformed;
        return end;
    }
    ttp_os_log("cim_clt_proc_conrep %s\n", fs8(c.sender.name.name));
    // A response is taken only for a contact that is already active; for anyone else it is dropped
    // without an error.
    T_Uc* uc = uc_db_active_select(c.sender_domain.name, &c.sender.name);
    if (uc == nullptr) {
        ttp_os_log("cim_clt_proc_conrep ignore not active %s\n", fs8(c.sender.name.name));
        return end;
    }
    // Refusals return from inside the switch because no address or ticket is taken from them;
    // acceptances fall through to the peer logon.
    switch (c.kind) {
    case kCmh_CallRefused:
        ttp_os_log("cim_clt_proc_conrep got refuse\n");
        uc->st = kUcst_Idle;
        uc->st_time = ttp_os_time();
        com_connect_button_complete(uc);
        CC_com_sound_connect_response_refuse();
        com_stst(uc, kStstText);
        show_status(uc, text);
        com_user_rollover(uc);
        return end;
    case kCmh_FileRefused:
        ttp_os_log("cim_clt_proc_conrep got refuse file connect %d\n", kPushedRefusalCode);
        com_user_ft_connect_refused(uc, kPushedRefusalCode);
        // Cleared before release_if_unused, which is told only about the proxy state and relies on
        // this one being finished.
        uc->fst = 0;
        uc->fst_time = ttp_os_time();
        release_if_unused(uc, uc->pst);
        return end;
    case kCmh_PpxRefused:
        ttp_os_log("cim_clt_proc_conrep got refuse ppx connect %d\n", kPushedRefusalCode);
        uc->pst = 0;
        uc->pst_time = ttp_os_time();
        release_if_unused(uc, uc->fst);
        return end;
    default: break;
    }
    cim_clt_uc_update_from_cmh(uc, &c);
    store_proxy(uc, ua, "com_clt_proc_conrep got uc_ppx_r_addr\n");
    // Reading goes on from end, behind this statement, up to lim: address and ticket are separate
    // statements that follow it. The returned position makes the outer reader skip them.
    return cim_clt_proc_uu_connect(end, lim, uc, c.kind, code);
}

const uint8_t* cim_clt_proc_uu_connect(const uint8_t* p, const uint8_t* lim, T_Uc* uc, int32_t kind, int32_t* code)
{
    bool has_ticket = false;
    // Limits the unpacker to the statements that belong to this connection, so that a following
    // push is not taken for part of it.
    const uint8_t* stop = uu_statements_end(p, lim, &has_ticket);
    T_Ticket t{};
    SecWipe wipe_t(t);
    // The session key shared with the presence server goes in through the ticket structure, as the
    // unpacker has no other argument for it. The ticket is wiped on every way out.
    if (g_hcim != nullptr) memcpy(t.session.key, g_hcim->session_key, sizeof t.session.key);
    T_UAddr ua{};
    int32_t error = 0;
    const uint8_t* next = cim_clt_unpack_uu_connect(p, stop, &error, &ua, &t);
    // The unpacker may be content with an address alone or with nothing at all, but a peer logon
    // needs a ticket, so its absence counts as malformed.
    if (error == kCom_Ok && !has_ticket) error = kCom_Malformed;
    if (error != kCom_Ok) {
        // A ticket that does not open starts no peer logon.
        ttp_os_log("cim_clt_proc_uu_connect error = %d\n", error);
        // An error that the caller already holds is kept, and the position is held within stop.
        if (*code == kCom_Ok) *code = error;
        return next > stop ? stop : next;
    }
    // The contact is changed only after everything has been read without error, so a bad ticket
    // leaves its earlier endpoints and ticket as they were.
    uc->public_ep.address = ua.public_address;
    uc->public_ep.port = ua.public_port;
    uc->private_ep.address = ua.private_address;
    uc->private_ep.port = ua.private_port;
    tkt_ut1_from_ut(&uc->ut1, &t);
    ttp_os_log("cim_clt_proc_uu_connect uc_st %d cmh_type %d\n", uc->st, kind);
    switch (kind) {
    case kCmh_CallAccepted:
        // The caller comes here while waiting for the answer, the callee after accepting. In other
        // states, for example when the call was given up meanwhile, no logon is started.
        if (uc->st == kUcst_RemoteResponsePending || uc->st == kUcst_ConnectAccepted) {
            uc->st = kUcst_ConnectAccepted;
            uc->st_time = ttp_os_time();
            com_user_logon(uc);
        } else if (uc->st <= kUcst_Deleted) {
            ttp_os_log("cim_clt_proc_conreq ignored status ucst = %d\n", uc->st);
        }
        break;
    case kCmh_FileAccepted:
        // As for calls, both sides pass: 2 is what an accepting side has set, and a state of 0
        // means that the transfer has ended and a late answer is ignored.
        if (uc->fst == 1 || uc->fst == 2) {
            uc->fst = 2;
            uc->fst_time = ttp_os_time();
            com_user_logon(uc);
        }
        break;
    case kCmh_PpxAccepted:
        if (uc->pst == 1 || uc->pst == 2) {
            uc->pst = 2;
            uc->pst_time = ttp_os_time();
            com_user_logon(uc);
        }
        break;
    default: break;
    }
    return stop;
}

void cim_clt_uc_update_from_cmh(T_Uc* uc, T_Cmh* cmh)
{
    static const uint8_t kNoPin[kPinLen] = {};
    // A header without a PIN must not erase the one already known. It is copied into cmh first
    // because the assignment of the whole sender below replaces the contact's name and PIN
    // together; the caller's header is therefore changed.
    if (memcmp(cmh->sender.name.pin, kNoPin, kPinLen) == 0)
        memcpy(cmh->sender.name.pin, uc->uid.name.pin, kPinLen);
    const uint32_t old_account = uc->uid.account_id;
    const uint32_t old_index = uc->uid.name_index;
    uc->did = cmh->sender_domain;
    // The names came from the wire and are used as strings from here on, so both are terminated.
    uc->did.name[sizeof uc->did.name - 1] = 0;
    uc->uid = cmh->sender;
    uc->uid.name.name[sizeof uc->uid.name.name - 1] = 0;
    ttp_os_log("cim_clt_uc_update_from_cmh name %s account %d iname %d\n", fs8(uc->uid.name.name),
               uc->uid.account_id, uc->uid.name_index);
    ttp_os_log("cim_clt_uc_update_from_cmh old %d %d new %d %d\n", old_account, old_index, uc->uid.account_id,
               uc->uid.name_index);
    const uint32_t joined = com_pl_place_joined();
    // While the user is joined to the place that this contact is recorded in, that place is kept.
    // Joined to 7 with the contact at 7, a header with place 9 changes nothing; joined to 5, the
    // contact moves to 9.
    if (joined == 0 || joined != uc->place_id) {
        uc->place_id = cmh->place_id;
        uc->room_id = cmh->room_id;
        ttp_os_log("set_place_id %d cim_clt_uc_update\n", uc->place_id);
    }
}
