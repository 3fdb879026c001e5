// Call set-up brokering: the common entry of statements 32, 34 and 36, the
// connect request (32), which is pushed to a logged-on callee or kept as a
// missed call, and the connect reply (34), which gives both sides each
// other's user address and a user-to-user ticket. The server keeps no
// state per call: a request lives as a push on the callee's queue and a
// reply as a push on the caller's, each holding its target's reference
// until it completes. Main thread.
#include <cstring>

#include "core/cim/cim_bodies.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/cim/cim_srv.h"
#include "servers/common/srv_uu_ticket.h"

namespace {

constexpr int32_t kCmhBody = 1040;
constexpr uint8_t kCmmShowPin = 0x80;
constexpr int32_t kCrmRepliesDelivered = 15;   // "tne" of the replies
// The call bits a caller's own request 32 leaves in its follower record.
constexpr uint32_t kCallerBits = 0x249, kCallerMask = 0xFFF;

bool refusing(uint8_t kind) { return kind == kCmh_CallRefused || kind == kCmh_FileRefused; }

// Whether the body of a header of this kind is a text: every kind but the
// requests (a key), the accepting answers (an address) and kind 8.
bool carries_text(uint8_t kind)
{
    switch (kind) {
    case kCmh_Call:
    case kCmh_File:
    case kCmh_Ppx:
    case kCmh_CallAccepted:
    case kCmh_FileAccepted:
    case kCmh_PpxAccepted:
    case kCmh_Secret: return false;
    default: return true;
    }
}

bool reachable(const T_CimCu* u) { return u->logged_on && u->tc != nullptr; }

// Whether the caller asked the one who answers it: a live follower record
// about the answerer that the caller's own connect request made.
bool caller_asked(T_CimCu* caller, int32_t index, const T_CimCu* answerer)
{
    uint32_t word = 0;
    return cim_aclf_get_control(caller, index, answerer, &word) && (word & kCallerMask) == kCallerBits;
}

// The target a header addresses, selected (a reference the caller gives
// back), or null with the code to answer.
T_CimCu* select_target(const T_Cmh& c, int32_t* code)
{
    T_CimCu* y = cim_db_select_user(c.to_domain_id, c.to_account_id);
    if (y == nullptr) {
        *code = kCimR_NoUser2;
        return nullptr;
    }
    if (c.to_index >= kGuestFirstIname) {
        T_CimCu* g = y->guests;
        while (g != nullptr && g->iname != c.to_index) g = g->guests;
        cim_db_return_user(y);
        if (g == nullptr) {
            *code = kCimR_NoUser2;
            return nullptr;
        }
        y = g;
    }
    if (y->disabled) *code = kCimR_NoUser2;
    else if (!y->is_guest && c.to_index >= y->tku.name_count) *code = kCimR_BadIndex;
    else return y;
    cim_db_return_user(y);
    return nullptr;
}

void reply_with_text(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t code, const char* text)
{
    if (text != nullptr) com_send_error_text(tc, msg, code, text);
    else com_send_error(tc, msg, code);
}

// Statement 32, caller x, callee y (selected).
void proc_conreq(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* x, T_CimCu* y, T_Cmh* c, const T_UAddr* ua,
                 const uint8_t* key, int32_t key_length)
{
    cim_write_uu_stats(x, y, nullptr, kCimStat_Connect);
    const int32_t from_i = c->sender.name_index;
    const int32_t result = cim_pin_valid(x, y, c->to_index, c->to_pin) ? cim_acl_connect(x, from_i, y, c->to_index)
                                                                        : kAcl_BadPin;
    cim_fill_sender(c, x, from_i);
    c->count = 1;
    if (result >= kAcl_Busy) c->kind = static_cast<uint8_t>(result | kCmh_Logged);
    bool pushed = false;
    if (reachable(y)) pushed = cim_srv_request_cmh_from(y, c, ua, key, key_length);
    if (result == kAcl_Blocked) reply_with_text(tc, msg, kCimR_Refused, "Blocked");
    else if (result == kAcl_Busy && pushed) reply_with_text(tc, msg, kCimR_Refused, "Busy");
    else if (result == kAcl_BadPin) com_send_error(tc, msg, kCimR_BadPin);
    else com_send_error(tc, msg, kCimS_Ok);
    if (pushed) return;
    if (!y->is_guest) cim_cmh_log_cmh(y, c);
    cim_db_return_user(y);
}

// The header of a reply as the caller y gets it from x.
void fill_reply_header(T_Cmh* c, const T_CimCu* x, int32_t from_i)
{
    if (refusing(c->kind)) {
        c->sender.account_id = x->tku.account_id;
        if (from_i >= kGuestFirstIname) c->sender.name = x->gname;
        else c->sender.name = x->tku.names[com_inamea(from_i)];
        c->sender_domain.domain_id = x->tkd.domain_id;
        memcpy(c->sender_domain.name, x->tkd.name, sizeof c->sender_domain.name);
        return;
    }
    cim_fill_sender(c, x, from_i);
    if (from_i < kGuestFirstIname && !(x->cmm[com_inamea(from_i)] & kCmmShowPin))
        sec_wipe(c->sender.name.pin, sizeof c->sender.name.pin);
    c->count = 1;
}

// Statement 34, x answering y (selected).
void proc_conrep(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* x, T_CimCu* y, T_Cmh* c, const uint8_t* text,
                 int32_t text_length)
{
    const int32_t from_i = c->sender.name_index;
    if (!refusing(c->kind)) {
        // Only the one who was asked answers with an accept: anyone else
        // would get the caller's endpoints and a ticket for it.
        if (!caller_asked(y, c->to_index, x)) {
            ttp_os_log("cim_srv_proc_cmh_conrep %u answers %u, who never asked\n", x->tku.account_id,
                       y->tku.account_id);
            com_send_error(tc, msg, kCimR_Refused);
            cim_db_return_user(y);
            return;
        }
        static uint8_t out[kCimReplyBuffer];
        uint8_t* lim = out + sizeof out;
        int32_t n = com_return_error(out, sizeof out, kCimS_Ok);
        uint8_t* p = cim_srv_compose_uu_connect(out + n, lim, y, x, from_i, false);
        if (p > lim) {
            sec_wipe(out, sizeof out);
            com_send_error(tc, msg, kCimR_StoreFailed);
            cim_db_return_user(y);
            return;
        }
        com_ttp_reply_send(tc, msg, out, static_cast<uint32_t>(p - out));
        sec_wipe(out, sizeof out);
    } else {
        com_send_error(tc, msg, kCimS_Ok);
    }
    bool pushed = false;
    if (reachable(y)) {
        fill_reply_header(c, x, from_i);
        pushed = cim_srv_request_conrep(x, y, c, nullptr, text, text_length);
    }
    if (!pushed) cim_db_return_user(y);
}

}  // namespace

void cim_fill_sender(T_Cmh* c, const T_CimCu* x, int32_t from_i)
{
    tkt_tkuid_from_tku(&c->sender, &x->tku, from_i);
    tkt_tkdid_from_tkd(&c->sender_domain, &x->tkd);
    c->sender_address = x->ep.address;
    c->server_time = com_local_time();
}

T_UAddr cim_srv_user_address(const T_CimCu* u)
{
    T_UAddr ua{};
    const T_TtpEp& first = u->ep_public.address != 0 ? u->ep_public : u->ep;
    ua.public_address = first.address;
    ua.public_port = first.port;
    ua.private_address = u->ep_private.address;
    ua.private_port = u->ep_private.port;
    return ua;
}

uint8_t* cim_srv_compose_uu_connect(uint8_t* out, uint8_t* lim, const T_CimCu* peer, const T_CimCu* receiver,
                                    int32_t index, bool keep_pin)
{
    T_SrvUuParts x;
    srv_uu_parts(&x, g_cim_my_name, &receiver->tkd, &receiver->tku, peer->clock_offset);
    uint8_t* pin = x.user.names[com_inamea(index)].pin;
    if (index >= kGuestFirstIname) com_set_guest_pin(pin, receiver->tku.account_id);
    else if (!keep_pin) sec_wipe(pin, 4);
    const T_UAddr ua = cim_srv_user_address(peer);
    T_CimUuTicket tk{&x.authority, &x.domain, peer->uu_key, receiver->session.key};
    uint8_t* end = cim_srv_pack_uu_connect(out, lim, &tk, &ua, &x.user, index);
    srv_uu_parts_wipe(&x);
    return end;
}

bool cim_srv_request_conrep(T_CimCu* x, T_CimCu* y, const T_Cmh* c, const T_UAddr*, const uint8_t* text,
                            int32_t length)
{
    T_Transaction* tr = cim_tr_new(y, cim_complete_conrep);
    if (tr == nullptr) return false;
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* st = tr->message;
    uint8_t* body = st + kStHeader;
    const T_UAddr ua = cim_srv_user_address(x);
    uint8_t* p = cim_srv_cu_does_new_cmh(y) ? cim_srv_pack_cmh_from(body, lim, c, &ua, text, length, nullptr)
                                            : cim_srv_pack_cmh_from_old(body, lim, c, text, length);
    if (p <= lim && p - body <= 0xFFFF) {
        com_pack_com_sta(st, lim, kCim_ConRepPush, 0, static_cast<uint16_t>(p - body));
        // A refusal carries neither the answerer's address nor a ticket.
        if (!refusing(c->kind)) p = cim_srv_compose_uu_connect(p, lim, x, y, c->to_index, true);
    }
    if (p > lim) {
        ttp_os_log("cim_srv_request_conrep push too large\n");
        cim_tr_free(tr);
        return false;
    }
    tr->message_length = static_cast<uint16_t>(p - tr->message);
    tr->argument = c->kind;
    cim_tr_queue(y, tr);
    return true;
}

void cim_complete_conrep(T_Transaction* tr, const uint8_t* reply, int32_t length)
{
    T_CimCu* y = static_cast<T_CimCu*>(tr->user_data);
    sec_wipe(tr->message, kTrMessage);
    if (y == nullptr) return;
    if (cim_push_reply_code(reply, length) == 0) y->crm[kCrmRepliesDelivered]++;
    cim_db_return_user(y);
}

void cim_srv_proc_cmh(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* x, const T_ComSt* st, const uint8_t* body,
                      const uint8_t* end)
{
    T_Cmh c{};
    T_UAddr ua{};
    uint8_t data[kCmhBody] = {};
    SecWipe wipe_data(data);   // a deciphered data key, or a request's key
    int32_t size = sizeof data;
    int32_t code = 0;
    const uint8_t* p = cim_srv_unpack_cmh_to(body, end, &c, &ua, data, &size, x->session.key, &code);
    if (code != 0 || p > end) {
        com_send_error(tc, msg, kCimS_Unknown);
        return;
    }
    const int32_t from_i = c.sender.name_index;
    if (from_i < kGuestFirstIname && from_i >= x->tku.name_count) {
        ttp_os_log("cim_srv_proc_cmh from_i %d not found\n", from_i);
        com_send_error(tc, msg, kCimR_BadIndex);
        return;
    }
    T_CimCu* y = select_target(c, &code);
    if (y == nullptr) {
        com_send_error(tc, msg, code);
        return;
    }
    // A text is handed on with its NUL; a key or a deciphered block as read.
    const bool text = carries_text(c.kind);
    if (text) data[sizeof data - 1] = 0;
    const int32_t length = text ? static_cast<int32_t>(strlen(reinterpret_cast<char*>(data))) + 1 : size;
    switch (st->type) {
    case kCim_ConReq: proc_conreq(tc, msg, x, y, &c, &ua, data, length); break;
    case kCim_ConRep: proc_conrep(tc, msg, x, y, &c, data, length); break;
    default: cim_srv_proc_cmh_message(tc, msg, x, y, &c, data, length); break;
    }
}
