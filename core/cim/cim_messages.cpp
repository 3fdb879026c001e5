// Text messages to contacts, the request for the call log and stored
// messages, and the messages and call-log records the presence server
// pushes (see cim_requests.h). Main thread.
#include <cstring>

#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/cim/cim_statement.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace {

enum : int32_t {
    kStatusUnreachable = 13,
    kStatusGone = 14,
};

bool pin_from_places(const T_Uc* uc) { return (uc->pin_flags & kUcPin_FromPlaces) != 0; }
bool pin_valid(const T_Uc* uc) { return (uc->pin_flags & kUcPin_Valid) != 0; }
// A pin is gone only when it came from the places and has since lost its valid flag; a contact
// without a places pin never counts as gone.
bool pin_gone(const T_Uc* uc) { return pin_from_places(uc) && !pin_valid(uc); }

T_Uc* user_of(T_Transaction* tr) { return static_cast<T_Uc*>(tr->user_data); }

// For refusals that hold for connecting as well as for messages; a plain kCimR_Refused sets
// message_result alone and bypasses this.
void mark_results(T_Uc* uc, uint8_t result)
{
    uc->connect_result = result;
    uc->message_result = result;
    uc->result_time = com_local_time();
    com_uc_acl_update(uc);
}

// Delivers one pushed header to its sender's contact (added when new).
void deliver(T_Cmh* cmh, const char* text, int32_t size, bool log_record)
{
    // The contact is on loan from here and must go back through uc_db_return_uc; a null one drops
    // the header without an error code.
    T_Uc* uc = uc_db_name_get(cmh->sender_domain.name, &cmh->sender.name);
    if (uc == nullptr) return;
    uint32_t now = com_local_time();
    // Converted in place before the hold check and the contact update, since both work on local
    // time.
    cmh->server_time = g_hcim ? com_service_to_local_time(g_hcim, cmh->server_time) : cmh->server_time;
    bool hold = com_user_hold_missed(uc, cmh->server_time, now);
    // A log record tells of an earlier call, so it does not count as fresh contact.
    if (!log_record) uc->last_contact = now;
    cim_clt_uc_update_from_cmh(uc, cmh);
    com_user_recv_cmh(uc, cmh, text, size, 0, hold ? 1 : 0);
    uc_db_return_uc(uc);
}

const uint8_t* session_key() { return g_hcim ? g_hcim->session_key : nullptr; }

}  // namespace

// ---- Messages ----

int32_t cim_message_user_cont(T_Transaction* tr);
void cim_message_user_complete(T_Transaction* tr, const uint8_t* data, int32_t length);

// Queues a new message, or a resend when stored is given; a resend takes its bytes and number from
// stored and ignores text and archive. Returns 0 when nothing was queued.
int32_t cim_message_user_begin(T_Uc* uc, int32_t kind, const char* text, T_Transaction* stored, uint32_t* archive)
{
    ttp_os_log("cim_message_user_begin\n");
    if (uc == nullptr || g_hcim == nullptr) return 0;
    uc->last_contact = com_local_time();
    strncpyn(uc->cim_host, g_hcim->host, sizeof uc->cim_host);
    uc->cim_port = g_hcim->ep.port;
    T_Transaction* tr = cim_request_new(uc, cim_message_user_cont, cim_message_user_complete);
    if (tr == nullptr) return 0;
    // Kept so that a resend after kCimR_BadPin can pass the same kind again.
    tr->value2 = static_cast<uint32_t>(kind);
    if (stored != nullptr) {
        tr->argument = stored->argument;
        memcpy(tr->message, stored->message, stored->message_length);
        tr->message_length = stored->message_length;
        tr->reset = 0;
    } else {
        // The count rises before cim_compose_message reads it: from 0, argument becomes 0 and the
        // header's seq 1.
        tr->argument = g_cim.message_seq++;
        int32_t n = cim_compose_message(uc, archive, kind, text, tr->message, tr->message + kTrMessage,
                                        g_hcim->session_key);
        if (n == 0) {
            // The request is not queued yet, so it has to be deleted here.
            tr_delete_tr(tr);
            return 0;
        }
        tr->message_length = static_cast<uint16_t>(n);
        tr->reset = 1;
    }
    return com_queue_tr(&g_com_transQ, tr, kCimRequestTries, tr->reset);
}

int32_t cim_compose_message(T_Uc* uc, uint32_t* archive, int32_t kind, const char* text, uint8_t* message,
                            uint8_t* lim, const uint8_t* key)
{
    T_Cmh cmh{};
    cmh.seq = g_cim.message_seq;
    cmh.sender_time = com_local_time();
    cmh.to_domain_id = uc->did.domain_id;
    cmh.to_account_id = uc->uid.account_id;
    cmh.to_index = uc->uid.name_index;
    // A places pin travels with its place and room; otherwise both stay zero from the initializer.
    if (pin_from_places(uc)) {
        memcpy(cmh.to_pin, uc->cds_pin, sizeof cmh.to_pin);
        cmh.place_id = uc->place_id;
        cmh.room_id = uc->room_id;
    } else {
        memcpy(cmh.to_pin, uc->uid.name.pin, sizeof cmh.to_pin);
    }
    cmh.sender.name_index = g_myID.name_index;
    cmh.kind = static_cast<uint8_t>(kind);
    // Logged before the kind can turn into kCmh_Secret, so the entry keeps the readable text and
    // its first kind. A file offer is logged only if the caller wants the entry's number.
    if (kind != kCmh_FileText || archive != nullptr) {
        uint32_t entry = com_ab_log_message(uc, &cmh, text, -1);
        if (archive != nullptr) *archive = entry;
    }
    const uint8_t* data_key = nullptr;
    // Only plain text messages are enciphered; for other kinds data_key stays null and the text
    // goes out as it is.
    if (kind == kCmh_Text && com_user_encrypt_get()) {
        cmh.kind = kCmh_Secret;
        // The key lives while the contact stays loaded, never stored.
        if (!uc->msg_key_made) {
            sec_random_16(uc->msg_key);
            uc->msg_key_made = 1;
        }
        data_key = uc->msg_key;
    }
    uint8_t* end = cim_statement(message, lim, kCim_Message, 0, [&](uint8_t* b, uint8_t* l) {
        // The data key is packed ahead of the text under the session key, which lets the server
        // recover it.
        return cim_clt_pack_cmh_to(b, l, &cmh, nullptr, text, data_key, key);
    });
    return cim_length(message, end, lim);
}

// Runs again after each step it had to wait for, repeating its checks from the top. A contact with
// domain 0 first starts the location query; once the reply has set 9 and 77, the next run falls
// through to ready.
int32_t cim_message_user_cont(T_Transaction* tr)
{
    T_Uc* uc = user_of(tr);
    if (uc == nullptr || uc->st == kUcst_Deleted) return 0;
    if (g_cim_state.state != kSs_LoggedOn) return cim_home_logon_begin(tr, kCimReq_Logon);
    if (uc->did.domain_id == 0 || uc->uid.account_id == 0) return cim_uls_begin(uc, tr, kCimReq_Located);
    if (pin_gone(uc)) return cds_get_pin_begin(uc, tr, kCimReq_Pin);
    tr->step = kCimReq_Ready;
    ttp_os_log("cim_message_user_cont ready\n");
    // The message was packed when it was queued, perhaps with ids still zero, so the contact's
    // present ids are written in just before sending.
    cim_compose_cmh_to_set_account_pin(tr->message, tr->message + kTrMessage, uc);
    tr->state = kTrs_Ready;
    return 1;
}

// Puts the reply's code on the contact. Codes 6 and 8 set both results to 15, while 25 sets only
// message_result, to 2, and leaves connect_result alone.
void cim_message_user_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    int32_t code = cim_reply_code(data, length);
    ttp_os_log("cim_message_user_complete return = %d\n", code);
    T_Uc* uc = user_of(tr);
    if (uc == nullptr || uc->st == kUcst_Deleted || code == kCom_Ok) return;
    switch (code) {
    case kCimR_NoUser:
    case kCimR_NoUser2: mark_results(uc, kAcl_NoUser); break;
    case kCimR_Refused:
        uc->message_result = 2;
        com_uc_acl_update(uc);
        break;
    case kCimR_BadPin:
        if (pin_from_places(uc)) {
            // Cleared before the resend is queued: pin_gone then holds, and cim_message_user_cont
            // fetches a new pin instead of sending the refused one again. If no resend can be
            // queued, the contact is marked below.
            uc->pin_flags = static_cast<uint8_t>(uc->pin_flags & ~kUcPin_Valid);
            if (cim_message_user_begin(uc, static_cast<int32_t>(tr->value2), nullptr, tr, nullptr)) return;
        }
        mark_results(uc, kAcl_BadPin);
        break;
    case kCom_NoAnswer: cim_request_failed(uc, code); break;
    case kCom_Unavailable:
        ttp_os_log("COM_ERR_PENDING\n");
        com_message_button_up(uc, 1);
        CC_com_set_status(uc->cc, com_stst(uc, pin_gone(uc) ? kStatusGone : kStatusUnreachable));
        break;
    default: cim_request_failed(uc, code); break;
    }
}

// ---- The call log ----

namespace {

// Needs the logon but no contact, so there is no location or pin step.
int32_t get_log_cont(T_Transaction* tr)
{
    if (g_cim_state.state != kSs_LoggedOn) return cim_home_logon_begin(tr, kCimReq_Logon);
    tr->step = kCimReq_Located;
    uint8_t* lim = tr->message + kTrMessage;
    // The statement has no body; its header alone is the request.
    uint8_t* end = cim_statement(tr->message, lim, kCim_GetLog, 0, [](uint8_t* b, uint8_t*) { return b; });
    tr->message_length = static_cast<uint16_t>(cim_length(tr->message, end, lim));
    tr->state = kTrs_Ready;
    return 1;
}

// Only the code is logged here; call-log records are taken in by cim_clt_proc_cmh_log.
void get_log_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    ttp_os_log("cim_get_log_complete return = %d\n", cim_reply_code(data, length));
}

}  // namespace

int32_t cim_get_log_begin()
{
    T_Transaction* tr = cim_request_new(nullptr, get_log_cont, get_log_complete);
    if (tr == nullptr) return 0;
    tr->reset = 1;
    return com_queue_tr(&g_com_transQ, tr, kCimRequestTries, 1);
}

// ---- Pushed messages and call-log records ----

void cim_clt_proc_user_message(const T_ComSt*, const uint8_t* body, const uint8_t* end, int32_t* code)
{
    // Deferring keeps the whole statement, so step back over the header, which must lie directly
    // before body in the same buffer.
    const uint8_t* st = body - kStHeader;
    if (cim_clt_defer_collecting() && cim_clt_defer_cmh(1, st, static_cast<int32_t>(end - st))) return;
    T_Cmh cmh{};
    char text[kCimTextMax];
    int32_t size = sizeof text;
    // A result past end marks a cut statement: the code is set and nothing is delivered. size goes
    // in as the room in text.
    if (cim_clt_unpack_cmh_from(body, end, &cmh, nullptr, text, &size, session_key()) > end) {
        *code = kCom_Malformed;
        return;
    }
    // The size handed on is the buffer's 1024 bytes, not the text's length; "hey" also arrives
    // with 1024.
    deliver(&cmh, text, kCimTextMax, false);
}

void cim_clt_proc_cmh_log(const T_ComSt*, const uint8_t* body, const uint8_t* end, int32_t* code)
{
    const uint8_t* st = body - kStHeader;
    if (cim_clt_defer_collecting() && cim_clt_defer_cmh(0, st, static_cast<int32_t>(end - st))) return;
    const uint8_t* p = body;
    // An empty body delivers nothing and leaves the code untouched.
    while (p < end) {
        T_Cmh cmh{};
        p = cim_clt_unpack_cmh_log(p, end, &cmh);
        if (p > end) {
            *code = kCom_Malformed;
            return;
        }
        // Each record is delivered as soon as it is read, so those ahead of a malformed one have
        // already reached their contacts.
        deliver(&cmh, nullptr, 0, true);
    }
}
