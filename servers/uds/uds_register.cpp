// The registration request (statement 48). Refusals come first and store
// nothing: registration off, no registration server, too many tries, a body
// that does not open, a domain not served, then the address and name
// checks that decide the provisional user's state. Only then are the
// provisional users of the address's slots made or refreshed and announced
// to the registration server; the first slot's user gives the answer. The
// passwords are drawn here and never logged. Main thread.
#include <cstring>

#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_notices.h"
#include "servers/uds/uds_reg_request.h"
#include "servers/uds/uds_register.h"

namespace {

// Turns a registration request into provisional users and one error-statement reply.
// uds_proc_create_puser runs the refusals in order, make_plan reduces name and address to a Plan
// (state, account name, mail address, slot range), and serve_slot carries the plan out slot by
// slot with live_puser and make_puser. *reply_length holds the reply's room on entry and its
// length on return, so the room is read before a reply is written. Records selected from the store
// are borrowed: what is needed later is copied out before they are given back.
constexpr int32_t kTextMax = 256;   // an error text of at most 255 characters
constexpr int32_t kMaxSlot = 2;     // slots 0 to 2 of an address are served

// Server texts (the server part of the message table).
enum : uint32_t {
    kTx_TotalLimit = 34,
    kTx_ActiveLimit = 35,
    kTx_Unexpected = 36,
    kTx_BadName = 40,
    kTx_BadDomain = 41,
    kTx_Disabled = 42,
    kTx_InUse = 43,
    kTx_SentNew = 84,
    kTx_SentAssistant = 85,
    kTx_RecoverSent = 86,
    kTx_RecoverNameSent = 87,
    kTx_RecoverOtherName = 88,
    kTx_RecoverByName = 89,
    kTx_AddressHasName = 90,
    kTx_CreationOff = 91,
    kTx_NoRegServer = 92,
    kTx_TooMany = 93,
    kTx_NoEmail = 94,
    kTx_NoUser = 95,
    kTx_NoRegisteredEmail = 96,
    kTx_BadEmail = 97,
};

// One of the table's texts with its "%s" and "%d" filled in order; the
// table's texts take at most one of each.
uint32_t reply_text(uint8_t* reply, uint32_t room, int32_t code, uint32_t text, const char* s = nullptr,
                    int32_t d = 0)
{
    char out[kTextMax];
    const char* fmt = sss(text);
    int32_t n = 0;
    // Only the table's text is scanned for conversions; inserted text is copied as it stands, so a
    // '%' in a client's name stays a plain character. Both copy loops stop at 255 characters,
    // leaving the last byte for the terminator.
    for (const char* f = fmt; *f && n < kTextMax - 1; f++) {
        if (f[0] == '%' && (f[1] == 's' || f[1] == 'd' || f[1] == 'u')) {
            char part[24];
            const char* ins = part;
            if (f[1] == 's') ins = s ? s : "";
            else snprintfn(part, sizeof part, f[1] == 'u' ? "%u" : "%d", d);
            while (*ins && n < kTextMax - 1) out[n++] = *ins++;
            f++;
        } else {
            out[n++] = *f;
        }
    }
    out[n] = '\0';
    return static_cast<uint32_t>(com_return_error_text(reply, static_cast<int32_t>(room), code, out));
}

// When a user confirms with user_pass instead of email_pass, the ticket code stores the account's
// address as "*name@domain". The star therefore marks an address that was not confirmed by mail.
bool starts_unconfirmed(const char* email) { return email[0] == '*'; }

// What the checks found: the state for the address's users, the name and
// the address to mail, and the slots to serve.
struct Plan {
    // Stays kUdsPu_New only when neither the address nor the name belongs to an account.
    uint8_t state = kUdsPu_New;
    char name[16] = {};
    char email[65] = {};
    // Both slots 0 still mean one pass of the serving loop, which includes last_slot.
    int32_t first_slot = 0;
    int32_t last_slot = 0;
};

// Steps 5 to 7: the checks of name and address. 0 with the plan made, else
// the reply was written.
bool make_plan(const T_UdsRegRequest& rq, const char* domain, Plan* pl, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    strncpyn(pl->email, rq.email, sizeof pl->email);
    // Without an address only a recovery can go on, and then only by name.
    if (pl->email[0] == '\0') {
        if (rq.request_type != kUdsReg_Recover) {
            *reply_length = reply_text(reply, room, kUdsR_UnknownEmail, kTx_NoEmail, pl->email);
            return false;
        }
        T_UdsAccount* acc = pl->name[0] ? uds_db_select_name(domain, pl->name) : nullptr;
        if (acc == nullptr) {
            *reply_length = reply_text(reply, room, kUdsR_UnknownAccount, kTx_NoUser, pl->name);
            return false;
        }
        // The mail goes to the address stored with the account; the request supplied none.
        strncpyn(pl->email, acc->email, sizeof pl->email);
        uds_db_return_uu(acc);
        pl->state = kUdsPu_RecoverByName;
        if (starts_unconfirmed(pl->email)) {
            *reply_length = reply_text(reply, room, kUdsR_UnknownEmail, kTx_NoRegisteredEmail, pl->name);
            return false;
        }
        return true;
    }
    int32_t dead = 0, count = 0, slot = 0;
    // acc is null both for an unknown address and for one held by a disabled account; dead tells
    // the two apart.
    T_UdsAccount* acc = uds_db_select_email(pl->email, &dead, &count, &slot, nullptr);
    if (acc == nullptr) {
        char name[16];
        // The validity check gets a copy, so pl->name reaches the reply and the later lookups as
        // it was parsed.
        strncpyn(name, pl->name, sizeof name);
        // The order of these tests decides the answer. A recovery of an unknown address is refused
        // before the name is looked at, so a recovery with an empty name is told about the address
        // and not about a bad name.
        if (dead) {
            ttp_os_log("uds_proc_create_puser email exists error %s in use by disabled\n", fs8(pl->email));
            *reply_length = reply_text(reply, room, kUdsR_EmailRefused, kTx_Disabled, pl->email);
        } else if (rq.request_type == kUdsReg_Recover) {
            *reply_length = reply_text(reply, room, kUdsR_UnknownEmail, kTx_NoEmail, pl->email);
        } else if (starts_unconfirmed(pl->email)) {
            *reply_length = reply_text(reply, room, kUdsR_EmailRefused, kTx_BadEmail, pl->email);
        } else if (com_name_invalid(name, 0) != 0) {
            ttp_os_log("uds_proc_create_puser bad name\n");
            *reply_length = com_return_ERR_BAD_NAME(reply, room, pl->name);
        } else if (com_db_rname_is_reserved(pl->name)) {
            ttp_os_log("uds_proc_create_puser reserved name %s\n", fs8(pl->name));
            *reply_length = com_return_ERR_USER_EXISTS(reply, room, pl->name);
        } else {
            T_UdsAccount* named = uds_db_select_name(domain, pl->name);
            // A name already taken is acceptable only if its account has this same address,
            // compared without case. The result is kept in a flag because the account is given
            // back before it is used.
            bool other = named != nullptr && com_strcasecmp(named->email, pl->email) != 0;
            if (named != nullptr && !other) {
                ttp_os_log("uds_proc_create_puser error email exists not found %s uname %s\n", fs8(pl->email),
                           fs8(pl->name));
                pl->state = kUdsPu_AddressUnderName;
            }
            uds_db_return_uu(named);
            if (!other) return true;
            ttp_os_log("uds_proc_create_puser exists %s\n", fs8(pl->name));
            *reply_length = com_return_ERR_USER_EXISTS(reply, room, pl->name);
        }
        // Every branch that refuses has written its reply and ends here; the one success returned
        // above.
        return false;
    }
    // Points into the account record, so the copy into pl->name has to come before
    // uds_db_return_uu.
    const char* first = acc->head.names[0].name;
    // The state records how the requested name relates to the account's first name: none given,
    // the same, or another. It later selects the text of the answer.
    if (pl->name[0] == '\0') pl->state = kUdsPu_AddressNoName;
    else if (strcmp(pl->name, first) == 0) pl->state = kUdsPu_AddressUnderName;
    else {
        ttp_os_log("uds_proc_create_puser email exists %s different uname %s\n", fs8(pl->email), fs8(pl->name));
        pl->state = kUdsPu_AddressOtherName;
    }
    // From here the account's own name replaces the requested one. A logon looks the provisional
    // user up by the name it logs on with, so a record under a mistyped name would not reset this
    // account.
    strncpyn(pl->name, first, sizeof pl->name);
    uds_db_return_uu(acc);
    if (starts_unconfirmed(pl->email)) {
        *reply_length = reply_text(reply, room, kUdsR_UnknownEmail, kTx_NoRegisteredEmail, pl->name);
        return false;
    }
    pl->first_slot = slot;
    // Slots above kMaxSlot are not served: a count of 5 becomes 2. A slot in the range that has no
    // account is skipped by the loop in uds_proc_create_puser.
    pl->last_slot = count > kMaxSlot ? kMaxSlot : count;
    return true;
}

// The answer of the first slot, by request type and state.
uint32_t answer(uint8_t* reply, uint32_t room, uint8_t type, uint8_t state, const char* email, const char* name)
{
    // Whole hours, rounded down: 7200 seconds give 2, 7199 give 1.
    const int32_t hours = static_cast<int32_t>(g_uds_puser_expire_secs / 3600);
    if (type == kUdsReg_Recover) {
        switch (state) {
        case kUdsPu_AddressNoName: return reply_text(reply, room, kUdsR_Ok, kTx_RecoverNameSent, email, hours);
        case kUdsPu_AddressOtherName: return reply_text(reply, room, kUdsR_Ok, kTx_RecoverOtherName, email, hours);
        case kUdsPu_RecoverByName: return reply_text(reply, room, kUdsR_Ok, kTx_RecoverByName, name, hours);
        // For a recovery this is the plain case, kUdsPu_AddressUnderName: the name given is the
        // account's.
        default: return reply_text(reply, room, kUdsR_Ok, kTx_RecoverSent, email, hours);
        }
    }
    // Assistants have their own lifetime, told in days and not in hours.
    if (state == kUdsPu_Assistant)
        return reply_text(reply, room, kUdsR_Ok, kTx_SentAssistant, email,
                          static_cast<int32_t>(g_uds_puser_expire_secs_scan / 86400));
    if (state == kUdsPu_New) return reply_text(reply, room, kUdsR_Ok, kTx_SentNew, email, hours);
    // The address already has an account. The code says so, although serve_slot still keeps a
    // provisional user for it, as for a recovery.
    return reply_text(reply, room, kUdsR_EmailHasAccount, kTx_AddressHasName, email, hours);
}

// Step 8a: the live provisional user of name, or null (an expired one is
// announced and removed).
T_UdsPuser* live_puser(const char* name)
{
    T_UdsPuser* pu = uds_db_select_puser(name);
    // A record returned here is still borrowed; the caller gives it back.
    if (pu == nullptr || !uds_puser_is_expired(pu)) return pu;
    // Set before the notice, which is built from this record. If the notice fails, the record
    // stays in the store marked expired instead of being removed; the caller gets null in both
    // cases.
    pu->state = kUdsPu_Expired;
    if (uds_udsd_puser_notify(pu, "", 0, 0, 0)) {
        uds_db_return_puser(pu, true);
    } else {
        uds_db_update_puser(pu);
        uds_db_return_puser(pu, false);
    }
    return nullptr;
}

// Step 8b: a fresh provisional user with its two passwords.
bool make_puser(const T_UdsRegRequest& rq, uint32_t address, const char* name, const char* email, uint8_t state)
{
    // Zero-filled, so the six digits written below end in a terminator and a password that is not
    // drawn stays empty.
    T_UdsPuser pu{};
    pu.time = com_local_time();
    pu.address = address;
    memcpy(pu.machine_id, rq.machine_id, 8);
    strncpyn(pu.name, name, sizeof pu.name);
    strncpyn(pu.email, email, sizeof pu.email);
    pu.state = state;
    uint8_t r[16];
    sec_random_16(r);
    // The e-mail password uses bytes 0 to 5 and the user password bytes 7 to 12, so neither can be
    // worked out from the other. A byte of 137 gives the digit 7.
    for (int i = 0; i < 6; i++) pu.email_pass[i] = static_cast<char>('0' + r[i] % 10);
    // Only users without an account get this second password. For the others it stays empty, which
    // the ticket code treats as matching nothing; a recovery works through email_pass alone.
    if (state == kUdsPu_New || state == kUdsPu_Assistant)
        for (int i = 0; i < 6; i++) pu.user_pass[i] = static_cast<char>('0' + r[i + 7] % 10);
    sec_wipe(r, sizeof r);
    bool ok = uds_db_create_puser(&pu);
    if (ok) uds_puser_expire_write_check(&pu, pu.time);
    // The local copy holds both passwords in clear, so it is wiped whether or not the store took
    // it.
    sec_wipe(&pu, sizeof pu);
    return ok;
}

// Step 8 for one slot; false ends the request. On the first pass the
// answer is written.
bool serve_slot(T_ComTtpTc* tc, const T_UdsRegRequest& rq, const char* domain, const Plan& pl, const char* name,
                bool first, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    T_TtpEp ep{};
    com_ttp_get_tc_ep(tc, &ep);
    bool skip_mail = false;
    T_UdsPuser* pu = live_puser(name);
    if (pu != nullptr) {
        // A live provisional user reserves its name for its address until it expires. Only the
        // first slot reports this; on a later slot the reply already written stands.
        if (com_strcasecmp(pu->email, pl.email) != 0) {
            uds_db_return_puser(pu, false);
            if (first) *reply_length = com_return_ERR_USER_EXISTS(reply, room, name);
            return false;
        }
        const uint32_t now = com_local_time();
        // A skipped mail leaves time alone, so repeated requests do not postpone the next one.
        // Mailed at 0, a request at 100 s is skipped and one at 180 s is mailed.
        if (now - pu->time < kUdsPuserRemailAfter) {
            ttp_os_log("uds_proc_create_puser skip udsd notification\n");
            skip_mail = true;
        } else {
            // Restarts both the lifetime and the 180 seconds, hence the new expiry record. The
            // passwords are not drawn again.
            pu->time = now;
            uds_db_update_puser(pu);
            uds_puser_expire_write_check(pu, now);
        }
        // Done even when the mail is skipped, because the answer below is chosen from pu->state.
        if (pu->state != pl.state) {
            pu->state = pl.state;
            uds_db_update_puser(pu);
        }
    } else {
        // make_puser works on a local copy it wipes, so the stored record has to be selected
        // afterwards; failing either step answers kUdsR_WriteFailed.
        if (!make_puser(rq, ep.address, name, pl.email, pl.state) || (pu = uds_db_select_puser(name)) == nullptr) {
            if (first) *reply_length = com_return_create_ERR(reply, room, kUdsR_WriteFailed);
            return false;
        }
    }
    if (first) *reply_length = answer(reply, room, rq.request_type, pu->state, pu->email, name);
    ttp_os_log("uds_proc_create_puser type %d name %s email %s\n", rq.request_type, fs8(name), fs8(pu->email));
    // Holding back the mail leaves out only this notice; the client gets the usual answer.
    if (!skip_mail) uds_udsd_puser_notify(pu, domain, ep.address, uds_user_word_value(tc), rq.notify);
    uds_db_return_puser(pu, false);
    return true;
}

}  // namespace

void uds_proc_create_puser(T_ComTtpTc* tc, const T_ComSt*, const uint8_t* body, const uint8_t* end, uint8_t* reply,
                           uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    // A lifetime of 0 switches registration off. This and the next refusal come before the rate
    // limit, so they do not lower the address's score.
    if (g_uds_puser_expire_secs == 0) {
        *reply_length = reply_text(reply, room, kUdsR_TotalLimit, kTx_CreationOff);
        return;
    }
    if (g_uds_udsd_tc == nullptr) {
        ttp_os_log("uds_proc_create_puser error no reg_server_tc\n");
        *reply_length = reply_text(reply, room, kUdsR_NoRegServer, kTx_NoRegServer);
        return;
    }
    T_TtpEp ep{};
    com_ttp_get_tc_ep(tc, &ep);
    // Each call updates the score, so it is made once per request, and before the body is opened
    // so that bodies that fail to open count too.
    if (uds_puser_ipr_reject_ip(ep.address)) {
        char peer[32];
        com_ttp_get_tc_ep_string(tc, peer, sizeof peer);
        ttp_os_log("uds_proc_create_puser ipr_reject %s\n", peer);
        *reply_length = reply_text(reply, room, kUdsR_TooManyTries, kTx_TooMany);
        return;
    }
    // Static storage shared by all requests, which works because they run one at a time on the
    // main thread. A successful opening clears it before filling it.
    static T_UdsRegRequest rq;
    int32_t code = uds_open_reg_request(body, static_cast<uint32_t>(end - body), &rq);
    if (code) {
        ttp_os_log("uds_proc_create_puser error = %d vers = %d\n", code, uds_user_word(tc).version);
        *reply_length = com_return_create_ERR(reply, room, code);
        return;
    }
    char domain[32];
    strncpyn(domain, rq.domain, sizeof domain);
    com_normalize_domain(domain);
    // Selected only to learn whether the domain is served, and given back at once.
    T_UdsDbtkd* rec = uds_db_select_dbtkd(domain, &g_uds_svcl);
    if (rec == nullptr) {
        *reply_length = com_return_ERR_INVALID_DOMAIN(reply, room, domain);
        return;
    }
    uds_db_return_dbtkd(rec);
    Plan pl;
    T_UName uname{};
    com_uname_from_string(&uname, rq.name);
    strncpyn(pl.name, uname.name, sizeof pl.name);
    // Changes rq.email in place, so it must run before make_plan copies the address from there.
    com_code_normalize_email(rq.email, sizeof rq.email);
    if (!make_plan(rq, domain, &pl, reply, reply_length)) return;
    // Only a wholly new user becomes an assistant. An assistant request for an address with an
    // account keeps its address state and is answered with kUdsR_EmailHasAccount.
    if (pl.state == kUdsPu_New && rq.request_type == kUdsReg_Assistant) pl.state = kUdsPu_Assistant;
    for (int32_t slot = pl.first_slot; slot <= pl.last_slot; slot++) {
        char name[16];
        strncpyn(name, pl.name, sizeof name);
        const bool first = slot == pl.first_slot;
        // The first slot's name is already in the plan; later slots take the first name of the
        // account in that slot.
        if (!first) {
            int32_t dead = 0;
            T_UdsAccount* acc = uds_db_select_email_i(pl.email, slot, &dead, nullptr);
            if (acc == nullptr) continue;
            strncpyn(name, acc->head.names[0].name, sizeof name);
            uds_db_return_uu(acc);
        }
        // A failure on the first slot has written the refusal; on a later one it ends the loop and
        // leaves the first slot's answer in place.
        if (!serve_slot(tc, rq, domain, pl, name, first, reply, reply_length)) break;
    }
}

uint32_t com_return_ERR_BAD_NAME(uint8_t* reply, uint32_t room, const char* name)
{
    return reply_text(reply, room, kUdsR_BadName, kTx_BadName, name);
}

uint32_t com_return_ERR_INVALID_DOMAIN(uint8_t* reply, uint32_t room, const char* domain)
{
    return reply_text(reply, room, kUdsR_DomainNotServed, kTx_BadDomain, domain);
}

// Reserved names and names held by an account or a live provisional user get this same reply, so
// the client cannot tell them apart.
uint32_t com_return_ERR_USER_EXISTS(uint8_t* reply, uint32_t room, const char* name)
{
    return reply_text(reply, room, kUdsR_UserExists, kTx_InUse, name);
}

uint32_t com_return_create_ERR(uint8_t* reply, uint32_t room, int32_t code)
{
    // The two limit codes show the configured limit; any other code appears as a number in the
    // general text, such as "unexpected error 15" for kUdsR_BadSeal.
    if (code == kUdsR_TotalLimit)
        return reply_text(reply, room, code, kTx_TotalLimit, nullptr, static_cast<int32_t>(g_uds_tkd_user_limit));
    if (code == kUdsR_ActiveLimit)
        return reply_text(reply, room, code, kTx_ActiveLimit, nullptr, static_cast<int32_t>(g_uds_active_limit));
    return reply_text(reply, room, code, kTx_Unexpected, nullptr, code);
}
