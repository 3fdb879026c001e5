// The authenticated block and the sub-requests a ticket holder may send.
// The block's account is fetched once; each handler stores it only where
// it changes something, and the block gives it back. Main thread.
#include "servers/uds/uds_auth.h"

#include <cstring>

#include "core/com_service.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/common/srv_ticket_service.h"
#include "servers/uds/uds_admin_srv.h"
#include "servers/uds/uds_admin_wire.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_machine_id.h"
#include "servers/uds/uds_notices.h"
#include "servers/uds/uds_tgt.h"

// Serves the statements a ticket holder sends behind the ticket. uds_proc_auth_user has
// ticket_account open the ticket and fetch the account, then walks the statements and passes that
// one record and ticket to the handlers, which issue service tickets, change passwords and PINs,
// find an account's location or return the guest password. In the handlers *reply_length runs both
// ways, room on entry and bytes written on return, which is why they save it as room first.
// Replies built here keep kStHeader bytes free at the front and fill the header last, once the
// body length is known.
uint32_t g_tgt_suc = 0;

namespace {

uint32_t answer(uint8_t* reply, uint32_t room, int32_t code) { return uds_reply_error(reply, room, code); }

// The service ticket of one kind: the account's class, its domain record,
// a fresh user key, issued now for 5 days or up to the domain's expiry.
struct SvtKind {
    // Completes the log texts: "cim" turns "get_%st" into "get_cimt".
    const char* what;
    const T_Svcl* svcl;
    const T_Service* server;  // the ticket's server, once its record is set up
};

// Builds the ticket from a copy of the account's head, so the expiry, issue time and guest flag
// set here stay out of the record. Only the new key is written to acc itself, and nothing here
// stores the account. The domain record is borrowed and given back before the result is looked at.
void issue_svt(const SvtKind& k, uint8_t* reply, uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t)
{
    const uint32_t room = *reply_length;
    T_UdsDbtkd* rec = uds_db_select_dbtkd(t->domain.name, k.svcl);
    if (rec == nullptr) {
        ttp_os_log("uds get_%st uds_db_select_dbtkd returned NULL\n", k.what);
        *reply_length = answer(reply, room, kUdsR_NoFit);
        return;
    }
    sec_random_16(acc->head.key);
    // Issued in the target server's clock: this host's clock plus the offset
    // its last logon reported (none without a record).
    const uint32_t now = k.server != nullptr ? com_service_time(k.server) : com_local_time();
    uint32_t expiry = now + kUdsSvtLifetime;
    // Keeps the earlier of the two times. The signed difference also orders times that straddle
    // the 32-bit wrap. With a record expiry of 1000 and a computed 1500 the difference is -500, so
    // 1000 is used.
    if (static_cast<int32_t>(rec->info.rec.expiry - expiry) < 0) expiry = rec->info.rec.expiry;
    T_TkUser user = acc->head;
    user.expiry = expiry;
    user.issue = now;
    // A guest's ticket carries the guest flag alone: the assignment replaces whatever flags the
    // account's head brought along.
    if (t->user.flags & kUdsFlagGuest) {
        user.flags = kUdsFlagGuest;
        ttp_os_log("uds_proc_get_%st for guest of %s\n", k.what, fs8(acc->head.names[0].name));
    }
    ttp_os_log("issue new %s ticket expire date = %d issue = %d\n", k.what, expiry, now);
    ttp_os_log("%s ticket machine id = \n", k.what);
    uds_log_bytes(user.id, 8);
    const int32_t code = uds_return_svt(rec, &user, k.svcl, nullptr, t->session.key, reply, reply_length);
    uds_db_return_dbtkd(rec);
    // The copy includes the fresh user key.
    sec_wipe(&user, sizeof user);
    // uds_return_svt leaves *reply_length alone when it fails, so the error answer is written over
    // the start of the reply with the full saved room.
    if (code) *reply_length = answer(reply, room, code);
}

}  // namespace

// Tests that the ticket and the fetched record still describe the same enabled account. The number
// is compared first, then the first name; what only labels the log line for a disabled account.
bool uds_ticket_owns(const T_UdsAccount* acc, const T_Ticket* t, const char* what)
{
    const char* name = acc->head.names[0].name;
    if (t->user.account_id != acc->head.account_id) {
        ttp_os_log("uds_lookup_error bad account %d %d %s %s\n", t->user.account_id, acc->head.account_id,
                   fs8(t->user.names[0].name), fs8(name));
        return false;
    }
    // Compares the whole name field, so bytes behind the terminator must match as well.
    if (memcmp(t->user.names[0].name, name, sizeof acc->head.names[0].name) != 0) {
        ttp_os_log("uds_lookup_error bad name %d %d %s %s\n", t->user.account_id, acc->head.account_id,
                   fs8(t->user.names[0].name), fs8(name));
        return false;
    }
    if (acc->disabled) {
        ttp_os_log("%s account disabled %s %d %s\n", what, fs8(name), acc->head.account_id, fs8(acc->domain));
        return false;
    }
    return true;
}

namespace {

// The account of a ticket that opens, is valid and was issued after the
// account's cut-off; null with the code to answer.
T_UdsAccount* ticket_account(const T_ComSt* st, const uint8_t* body, const uint8_t* body_end, T_Ticket* t,
                             int32_t* code)
{
    tkt_decode_ticket(body, body_end, code, t, nullptr, g_uds_ak_lu);
    if (*code) {
        ttp_os_log("uds auth_user tkt_decode_ticket error = %d version = %d\n", *code, st->flag);
        // This lookup serves the log only; the request fails whether or not the account is found.
        T_UdsAccount* named = uds_db_select_account(t->domain.domain_id, t->user.account_id);
        if (named) ttp_os_log("tkt_error account %d\n", named->head.account_id);
        uds_db_return_uu(named);
        return nullptr;
    }
    *code = tkt_validate_ticket(t);
    if (*code) {
        ttp_os_log("uds auth_user tkt_validate_ticket error = %d\n", *code);
        return nullptr;
    }
    if (!srv_ticket_for(t, kSvc_Uds, "uds")) {
        *code = kTk_BadDomain;
        return nullptr;
    }
    T_UdsAccount* acc = uds_db_select_account(t->domain.domain_id, t->user.account_id);
    if (acc == nullptr) {
        ttp_os_log("uds_auth_user valid TGT for unknown user %d %d\n", t->domain.domain_id, t->user.account_id);
        *code = kUdsR_UnknownAccount;
        return nullptr;
    }
    // An expiry of 0 means no cut-off. Otherwise a ticket issued before it is refused: cut-off 500
    // and issue 400 give 100, which is refused, while issue 500 gives 0 and passes. The signed
    // difference keeps this right across the 32-bit wrap.
    if (acc->head.expiry != 0 && static_cast<int32_t>(acc->head.expiry - t->user.issue) > 0) {
        ttp_os_log("uds tgt expired %s expire %d issue %d\n", fs8(acc->head.names[0].name), acc->head.expiry,
                   t->user.issue);
        uds_db_return_uu(acc);
        *code = kUdsR_TicketCutOff;
        return nullptr;
    }
    return acc;
}

}  // namespace

void uds_proc_auth_user(T_ComTtpTc* tc, const T_ComSt* st, const uint8_t* body, const uint8_t* body_end,
                        const uint8_t* end, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    *reply_length = 0;
    ttp_os_log("uds_proc_auth_user type = %d vers = %d length = %d\n", st->type, st->flag, st->length);
    static T_Ticket t;   // main thread, one request at a time; its keys are wiped on every return
    memset(&t, 0, sizeof t);
    SecWipe wipe_t(t);
    int32_t code = kTk_Ok;
    T_UdsAccount* acc = ticket_account(st, body, body_end, &t, &code);
    if (acc == nullptr) {
        *reply_length = answer(reply, room, code);
        return;
    }
    const bool guest = (t.user.flags & kUdsFlagGuest) != 0;
    const uint8_t* p = body_end;
    // Each statement writes from the front of reply with the full room again, so the caller
    // receives the answer of the last one run. A block with no statements leaves the length at 0.
    while (p < end && acc != nullptr) {
        T_ComSt sub{};
        const uint8_t* sb = com_unpack_com_st(p, end, &sub);
        ttp_os_log("uds_proc_auth_user type = %d length = %d\n", sub.type, sub.length);
        // sb > end has to be tested first: it means the header itself ran short, and end - sb
        // would be negative. A length that exactly reaches end is accepted.
        if (sb > end || sub.length > end - sb) {
            ttp_os_log("uds auth_user bad format on statement type = %d\n", sub.type);
            *reply_length = answer(reply, room, kUdsR_BadFormat);
            break;
        }
        const uint8_t* se = sb + sub.length;
        p = se;
        // A guest ticket may only fetch the two service tickets. Another statement type ends the
        // walk, so those behind it are not run either.
        if (guest && sub.type != kUdsSt_GetCimt && sub.type != kUdsSt_GetCdst) {
            ttp_os_log("uds_proc_auth_user guest_error type %d\n", sub.type);
            *reply_length = answer(reply, room, kUdsR_GuestNotAllowed);
            break;
        }
        *reply_length = room;
        switch (sub.type) {
        // Without this reset the length would still be room, and the caller would take the whole
        // buffer for an answer.
        case kUdsSt_Skip: *reply_length = 0; break;
        case kUdsSt_GetCimt: uds_proc_get_cimt(reply, reply_length, acc, &t); break;
        case kUdsSt_GetCdst: uds_proc_get_cdst(reply, reply_length, acc, &t); break;
        case kUdsSt_ChangePass:
        case kUdsSt_ChangeGuestPass: uds_proc_change_pass(sub.type, sb, se, reply, reply_length, acc, &t); break;
        case kUdsSt_ChangePin: uds_proc_change_pin(sb, se, reply, reply_length, acc, &t); break;
        case kUdsSt_Locate: uds_proc_uls(sb, se, reply, reply_length); break;
        case kUdsSt_Admin: uds_proc_admin(tc, sb, se, reply, reply_length, acc, &t); break;
        case kUdsSt_GuestPass: uds_proc_get_gpass(reply, reply_length, acc, &t); break;
        default: *reply_length = answer(reply, room, kUdsR_NotHandled); break;
        }
    }
    // Both breaks above also arrive here, so the account is given back once on each path that
    // fetched it. Handlers must not return it themselves.
    uds_db_return_uu(acc);
}

void uds_proc_get_cimt(uint8_t* reply, uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t)
{
    const uint32_t room = *reply_length;
    // g_tgt_suc grows only on an account's first request, while its own counter still reads 0.
    // Both counts move before the ownership test, so they count requests, including refused ones.
    if (acc->cim_tickets == 0) g_tgt_suc++;
    acc->cim_tickets++;
    uds_db_update_count(acc);
    if (!uds_ticket_owns(acc, t, "uds get_cimt")) {
        *reply_length = answer(reply, room, kUdsR_UnknownAccount);
        return;
    }
    ttp_os_log("uds get_cimt select type %d host %s name %s flags %x\n", acc->cim_svcl.type, fs8(acc->cim_svcl.host),
               fs8(t->domain.name), t->user.flags);
    issue_svt(SvtKind{"cim", &acc->cim_svcl, g_uds_hcim}, reply, reply_length, acc, t);
}

void uds_proc_get_cdst(uint8_t* reply, uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t)
{
    const uint32_t room = *reply_length;
    if (acc->disabled) {
        ttp_os_log("uds get_cdst account disabled %s %d %s\n", fs8(acc->head.names[0].name), acc->head.account_id,
                   fs8(acc->domain));
        *reply_length = answer(reply, room, kUdsR_UnknownAccount);
        return;
    }
    ttp_os_log("uds get_cdst select type %d name %s\n", acc->cds_svcl.type, fs8(t->domain.name));
    issue_svt(SvtKind{"cds", &acc->cds_svcl, g_uds_hcds}, reply, reply_length, acc, t);
}

// Writes nothing to *reply_length unless it succeeds; on kUdsR_NoFit the caller still has to
// produce an answer.
int32_t uds_return_svt(const T_UdsDbtkd* rec, const T_TkUser* user, const T_Svcl* svcl, const T_TkKeyList* keys,
                       const uint8_t s[16], uint8_t* reply, uint32_t* reply_length)
{
    uint8_t* lim = reply + *reply_length;
    if (*reply_length <= kStHeader) return kUdsR_NoFit;
    uint8_t* end = tkt_encode_svt(reply + kStHeader, lim, &rec->authority, &rec->info, user, svcl, keys, s);
    // The encoder signals lack of room by returning an end past lim. The second test is needed
    // because the header stores the body length in 16 bits, so 65535 is the largest that fits.
    if (end > lim || end - reply - kStHeader > 0xFFFF) return kUdsR_NoFit;
    const uint8_t type = svcl->type == kSvc_Cim ? kUdsSt_CimTicket : kUdsSt_CdsTicket;
    com_pack_com_sta(reply, lim, type, 0, static_cast<uint16_t>(end - reply - kStHeader));
    *reply_length = static_cast<uint32_t>(end - reply);
    return kUdsR_Ok;
}

// The name and domain in the body choose the account, not the ticket: neither the ticket nor the
// block's account is passed in. The record fetched here is therefore separate and is given back
// here.
void uds_proc_uls(const uint8_t* body, const uint8_t* end, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    T_UName name{};
    char domain[32];
    const uint8_t* p = com_unpack_uname(body, end, &name);
    p = com_unpack_string(p, end, domain, sizeof domain);
    // One test covers both reads, relying on a short first read keeping p past end through the
    // second.
    if (p > end) {
        *reply_length = answer(reply, room, kUdsR_BadFormat);
        return;
    }
    name.name[sizeof name.name - 1] = '\0';
    // The check gets a copy, so the lookup uses the name exactly as received.
    char check[sizeof name.name];
    memcpy(check, name.name, sizeof check);
    T_UdsAccount* acc = com_name_invalid(check, 0) < 0 ? nullptr : uds_db_select_name(domain, name.name);
    if (acc == nullptr) {
        *reply_length = answer(reply, room, kUdsR_UnknownAccount);
        return;
    }
    *reply_length = uds_return_svcl(&acc->cim_svcl, reply, room);
    uds_db_return_uu(acc);
}

uint32_t uds_return_svcl(const T_Svcl* svcl, uint8_t* reply, uint32_t room)
{
    uint8_t* lim = reply + room;
    // With no room for a body, lim + 1 stands in for the packer's overflow result, so one test
    // below handles both cases.
    uint8_t* end = room > kStHeader ? com_pack_svcl(reply + kStHeader, lim, svcl) : lim + 1;
    if (end > lim) return answer(reply, room, kUdsR_NoFit);
    com_pack_com_sta(reply, lim, kUdsSt_Location, 0, static_cast<uint16_t>(end - reply - kStHeader));
    return static_cast<uint32_t>(end - reply);
}

void uds_proc_get_gpass(uint8_t* reply, uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t)
{
    const uint32_t room = *reply_length;
    if (acc->disabled) {
        *reply_length = answer(reply, room, kUdsR_UnknownAccount);
        return;
    }
    // A limit of 0 or less means guests are turned off, and the password is then not given out.
    if (g_uds_guest_limit <= 0) {
        *reply_length = answer(reply, room, kUdsR_GuestNotAllowed);
        return;
    }
    uint8_t* lim = reply + room;
    uint8_t* end = room > kStHeader ? uds_admin_pack_gpass(reply + kStHeader, lim, acc->guest_pass, t->session.key)
                                    : lim + 1;
    if (end > lim) {
        *reply_length = answer(reply, room, kUdsR_NoFit);
        return;
    }
    com_pack_com_sta(reply, lim, kUdsSt_GuestPass, 0, static_cast<uint16_t>(end - reply - kStHeader));
    *reply_length = static_cast<uint32_t>(end - reply);
}

// Serves two statements with the same body: type decides whether the decoded keys become the
// account's own or its guest keys. Once the ownership test has passed, every outcome runs on to
// the wipes at the end, so do not add an early return after the decode.
void uds_proc_change_pass(uint8_t type, const uint8_t* body, const uint8_t* end, uint8_t* reply,
                          uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t)
{
    const uint32_t room = *reply_length;
    if (!uds_ticket_owns(acc, t, "uds_proc_change_pass")) {
        *reply_length = answer(reply, room, kUdsR_UnknownAccount);
        return;
    }
    uint8_t k[16], p[16];
    char text[16] = {};
    const int32_t code =
        tkt_decode_change_pass(body, static_cast<uint32_t>(end - body), k, p, text, t->session.key);
    if (code) {
        ttp_os_log("uds_proc_change_pass error = %d\n", code);
        *reply_length = answer(reply, room, code);
    } else if (type == kUdsSt_ChangePass && uds_keys_zero(k, p)) {
        // An empty password's keys: the store would refuse them.
        ttp_os_log("uds_proc_change_pass no keys %s\n", fs8(acc->head.names[0].name));
        *reply_length = answer(reply, room, kUdsR_BadFormat);
    } else if (type == kUdsSt_ChangePass) {
        // The new keys and prov_time must be set before uds_expire_tickets, since that call stores
        // the record.
        memcpy(acc->k, k, 16);
        memcpy(acc->p, p, 16);
        acc->prov_time = 0;
        uds_acc_log_write(acc, kUdsLog_Password);
        uds_expire_tickets(acc);   // stores the record
        *reply_length = answer(reply, room, kUdsR_Ok);
    } else {
        ttp_os_log("uds_proc_change_pass set guest pass %s\n", fs8(acc->head.names[0].name));
        if (g_uds_guest_limit <= 0) {
            *reply_length = answer(reply, room, kUdsR_GuestNotAllowed);
        } else {
            memcpy(acc->guest_k, k, 16);
            memcpy(acc->guest_p, p, 16);
            text[sizeof text - 1] = '\0';
            // The copy length comes from guest_pass, so that field must not grow beyond the 16
            // bytes of text. The terminator forced above limits the password to 15 characters.
            memcpy(acc->guest_pass, text, sizeof acc->guest_pass);
            uds_expire_tickets(acc);
            *reply_length = answer(reply, room, kUdsR_Ok);
        }
    }
    sec_wipe(k, sizeof k);
    sec_wipe(p, sizeof p);
    sec_wipe(text, sizeof text);
}

void uds_proc_change_pin(const uint8_t* body, const uint8_t* end, uint8_t* reply, uint32_t* reply_length,
                         T_UdsAccount* acc, const T_Ticket* t)
{
    const uint32_t room = *reply_length;
    if (!uds_ticket_owns(acc, t, "uds_proc_change_pin")) {
        *reply_length = answer(reply, room, kUdsR_UnknownAccount);
        return;
    }
    // The extra zero byte keeps the PIN terminated for com_pin_invalid, although the body and the
    // record carry just kPinLen bytes.
    char pin[kPinLen + 1] = {};
    SecWipe wipe_pin(pin);
    uint8_t index = 0;
    const uint8_t* p = com_unpack_mem(body, end, pin, kPinLen);
    p = com_unpack_byte(p, end, &index);
    // index comes from the body and selects one of the account's names, so it must stay below
    // kUdsMaxNames before it is used on the array.
    if (p > end || index >= kUdsMaxNames || com_pin_invalid(pin, 0) != 0) {
        *reply_length = answer(reply, room, kUdsR_BadFormat);
        return;
    }
    memcpy(acc->head.names[index].pin, pin, kPinLen);
    uds_acc_log_write(acc, kUdsLog_Password);
    // Stores the record directly; unlike a password change, this does not go through
    // uds_expire_tickets.
    uds_db_update_user(acc);
    *reply_length = answer(reply, room, kUdsR_Ok);
}
