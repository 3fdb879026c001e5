// The ticket-granting request. Order matters and follows the account's
// life: an unknown name may be a provisional user confirming its address
// (its account is made here); a known one is checked against its main pair,
// then a provisional user of the same name (a password recovery), then a
// pending provisional pair; guests use the guest pair on a private copy of
// the record, so nothing of a guest logon is stored. The record is stored
// only when a ticket was issued or its keys were reset, and waits for the
// disk only when more than the ticket's own fields changed. Main thread.
#include "servers/uds/uds_tgt.h"

#include <cstring>

#include "core/tkt_kinds.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_machine_id.h"
#include "servers/uds/uds_notices.h"
#include "servers/uds/uds_register.h"

namespace {

bool all_zero(const uint8_t* p, int n)
{
    for (int i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// The request as decoded: names, the sealed session and the machine section.
struct Request {
    T_Ticket t;
    T_TkMachine machine;
    const char* domain() const { return t.domain.name; }
    const char* name() const { return t.user.names[0].name; }
};

// Opens the session section under the partial key made from password.
int32_t open_with_password(const Request& rq, const char* password, uint8_t k[16], uint8_t p[16],
                           T_TkSession* s)
{
    int32_t code = kTk_Ok;
    tkt_set_keys(password, rq.domain(), k, p);
    tkt_decode_session(rq.t.s6_body, rq.t.s6_hdr.length, &code, s, p);
    return code;
}

int32_t open_with_key(const Request& rq, const uint8_t p[16], T_TkSession* s)
{
    int32_t code = kTk_Ok;
    tkt_decode_session(rq.t.s6_body, rq.t.s6_hdr.length, &code, s, p);
    return code;
}

// An account's own pair. A zero pair (an older server stored some) opens
// nothing, as a wrong password does: an empty password would open it.
int32_t open_with_pair(const Request& rq, const uint8_t k[16], const uint8_t p[16], T_TkSession* s)
{
    return uds_keys_zero(k, p) ? kTk_BadSession : open_with_key(rq, p, s);
}

uint32_t error_reply(uint8_t* reply, uint32_t room, int32_t code) { return uds_reply_error(reply, room, code); }

// Makes the account of a provisional user that confirms its
// address with one of the passwords mailed to it. The account's number, or
// 0 with the code to answer.
uint32_t confirm_puser(T_ComTtpTc* tc, const Request& rq, T_UdsPuser* pu, int32_t* code)
{
    const uint32_t version = uds_user_word(tc).version;
    char email[65];
    strncpyn(email, pu->email, sizeof email);
    uint8_t k[16], p[16];
    T_TkSession s{};
    SecWipe wipe_k(k), wipe_p(p), wipe_s(s);
    pu->state = kUdsPu_MadeConfirmed;
    // An empty password is never one that was mailed: its keys are all zero.
    int32_t err = pu->email_pass[0] ? open_with_password(rq, pu->email_pass, k, p, &s) : kTk_BadSession;
    if (err) {
        ttp_os_log("uds_puser get_tgt tkt_decode_session epass error = %d version = %d\n", err, version);
        pu->state = kUdsPu_MadeUserPass;
        err = pu->user_pass[0] ? open_with_password(rq, pu->user_pass, k, p, &s) : kTk_BadSession;
        if (err) {
            ttp_os_log("uds_puser get_tgt tkt_decode_session upass error = %d version = %d\n", err, version);
            *code = kUdsR_UnknownAccount;
            return 0;
        }
        ttp_os_log("uds_puser get_tgt unconfirmed email %s for user %s\n", fs8(email), fs8(rq.name()));
        snprintfn(email, kUdsEmailMax + 1, "*%s@%s", rq.name(), rq.domain());
    }
    err = tkt_validate_session(&s);
    if (err) {
        ttp_os_log("uds_puser get_tgt tkt_validate_session error = %d\n", err);
        *code = err;
        return 0;
    }
    int32_t dead = 0;
    T_UdsAccount* user = uds_db_select_email(email, &dead, nullptr, nullptr, nullptr);
    if (user != nullptr || dead) {
        ttp_os_log(user ? "uds_puser get_tgt email in use %s %s %s\n" : "uds_puser get_tgt dead_email %s %s %s\n",
                   fs8(email), fs8(rq.name()), fs8(rq.domain()));
        uds_db_return_uu(user);
        *code = kUdsR_UnknownAccount;
        return 0;
    }
    char guest_pass[9];
    SecWipe wipe_guest_pass(guest_pass);
    uds_make_digit_pass(guest_pass, 8);
    ttp_os_log("uds_puser get_tgt create_account\n");
    T_UName name = rq.t.user.names[0];
    uint8_t reserved[13] = {};
    int32_t error = 0;
    uint32_t number = uds_db_create_account(rq.domain(), &name, k, p, email, reserved, pu->kind, nullptr, guest_pass,
                                            0, 0, &error);
    if (number == 0) {
        ttp_os_log("uds_puser uds_db_create_account error = %d\n", error);
        *code = kUdsR_UnknownAccount;
        return 0;
    }
    sec_wipe(pu->email_pass, sizeof pu->email_pass);
    strncpyn(pu->user_pass, guest_pass, sizeof pu->user_pass);
    T_TtpEp ep{};
    com_ttp_get_tc_ep(tc, &ep);
    if (uds_udsd_puser_notify(pu, rq.domain(), ep.address, uds_user_word_value(tc), 0)) {
        uds_db_return_puser(pu, true);
    } else {
        uds_db_update_puser(pu);
        uds_db_return_puser(pu, false);
    }
    return number;
}

// A provisional user of the same name whose live e-mail password
// opens the session resets the account's main pair. One whose e-mail
// password is empty (its account was made) or that has expired is passed
// over, so all-zero keys never reset an account.
bool reset_from_puser(const Request& rq, T_UdsAccount* acc, T_TkSession* s)
{
    T_UdsPuser* pu = uds_db_select_puser(rq.name());
    if (pu == nullptr) return false;
    bool reset = false;
    if (pu->email_pass[0] && !uds_puser_is_expired(pu)) {
        uint8_t k[16], p[16];
        if (open_with_password(rq, pu->email_pass, k, p, s) == kTk_Ok) {
            memcpy(acc->k, k, 16);
            memcpy(acc->p, p, 16);
            ttp_os_log("usd get_tgt reset key from provisional user\n");
            reset = true;
        }
        sec_wipe(k, sizeof k);
        sec_wipe(p, sizeof p);
    }
    uds_db_return_puser(pu, false);
    return reset;
}

// The key the client opens E_K(S) with: the guest key, the provisional key
// once it was accepted (promoted to the main pair when old enough), else the
// two pairs in turn while their partial keys are equal, else the main key.
const uint8_t* choose_key(T_UdsAccount* acc, bool guest, bool prov_accepted)
{
    acc->tgt_issued = 1;
    if (guest) return acc->guest_k;
    if (prov_accepted) {
        ttp_os_log("uds get_tgt accept provisional pass for user %s %s\n", fs8(acc->head.names[0].name),
                   fs8(acc->domain));
        if (com_local_time() - acc->prov_time > kUdsProvPromoteAge) {
            memcpy(acc->k, acc->prov_k, 16);
            memcpy(acc->p, acc->prov_p, 16);
            acc->prov_time = 0;
            acc->partials_equal = 0;
            ttp_os_log("Promote provisional pass to main\n");
        }
        acc->alternation = 1;
        return acc->prov_k;
    }
    if (acc->partials_equal) {
        const bool prov = acc->alternation == 1;
        ttp_os_log(prov ? "parts equal issue ticket for provisional key\n" : "parts equal issue ticket for main key\n");
        acc->alternation = prov ? 0 : 1;
        return prov ? acc->prov_k : acc->k;
    }
    acc->alternation = 0;
    acc->prov_time = 0;
    return acc->k;
}

// Records the machine identifiers from the request's machine section.
void record_machine(T_ComTtpTc* tc, const Request& rq, const T_TkSession& s, T_UdsAccount* acc, bool guest)
{
    uint8_t section[16] = {};
    if (rq.machine.hdr.length > 0) {
        int32_t code = kTk_Ok;
        tkt_decode_machineID(rq.machine.body, rq.machine.hdr.length, &code, section, section + 8, s.key);
        if (code) {
            ttp_os_log("tkt_decode_machineID_error = %d\n", code);
            memset(section, 0, sizeof section);
        }
    } else {
        ttp_os_log("tkt_decode_machineID not found\n");
    }
    const uint8_t old_kind = acc->id_kind;
    uds_make_machineID(tc, section, acc->head.id, &acc->id_kind);
    if (!guest && memcmp(acc->private_id, section, 8) != 0 && !all_zero(acc->private_id, 8) && old_kind > 2) {
        acc->id_changes++;
        ttp_os_log("get_tgt machineID type %d change %d %s\n", acc->id_kind, acc->id_changes,
                   fs8(acc->head.names[0].name));
    }
    memcpy(acc->private_id, section, 8);
    sec_wipe(section, sizeof section);
    ttp_os_log("get_tgt public machineID kind %d\n", acc->id_kind);
    uds_log_bytes(acc->head.id, 8);
}

// The account a request works on, given back to the store on every return.
struct HeldAccount {
    T_UdsAccount* acc = nullptr;
    HeldAccount() = default;
    HeldAccount(const HeldAccount&) = delete;
    HeldAccount& operator=(const HeldAccount&) = delete;
    ~HeldAccount() { uds_db_return_uu(acc); }
};

// The account of the request's name; for an unknown name, the account made
// for a provisional user confirming its address. Null with the code to answer.
T_UdsAccount* select_or_confirm(T_ComTtpTc* tc, const Request& rq, bool guest, bool* created, int32_t* code)
{
    T_UdsAccount* acc = uds_db_select_name(rq.domain(), rq.name());
    if (acc != nullptr) return acc;
    T_UdsPuser* pu = nullptr;
    if (!guest && com_strcasecmp(rq.domain(), g_uds_svcl.host) == 0) pu = uds_db_select_puser(rq.name());
    if (pu == nullptr) {
        ttp_os_log("uds get_tgt unknown user %s %s\n", fs8(rq.name()), fs8(rq.domain()));
        *code = kUdsR_UnknownAccount;
        return nullptr;
    }
    uint32_t number = confirm_puser(tc, rq, pu, code);
    if (number == 0) {
        uds_db_return_puser(pu, false);
        return nullptr;
    }
    acc = uds_db_select_account(g_uds_tkd_account, number);
    if (acc == nullptr) {
        ttp_os_log("uds_puser uds_db_select_account error %u not found\n", number);
        *code = kUdsR_UnknownAccount;
        return nullptr;
    }
    *created = true;
    return acc;
}

// Answers the decoded request with a ticket: 0 with the reply written, else
// the code to answer. Every copy of a key is wiped and the account given
// back whichever way it returns.
int32_t get_tgt(T_ComTtpTc* tc, const Request& rq, bool guest, uint8_t* reply, uint32_t* reply_length)
{
    int32_t code = kTk_Ok;
    bool created = false;
    HeldAccount held;
    held.acc = select_or_confirm(tc, rq, guest, &created, &code);
    T_UdsAccount* acc = held.acc;
    if (acc == nullptr) return code;
    T_UdsAccount fetched = *acc;   // what the store holds, to tell what the ticket changed
    SecWipe wipe_fetched(fetched);
    if (acc->disabled) {
        ttp_os_log("uds get_tgt account disabled %s %d %s\n", fs8(rq.name()), acc->head.account_id, fs8(rq.domain()));
        return kUdsR_UnknownAccount;
    }

    T_UdsAccount copy;   // a guest's private record, keys and all
    T_UdsAccount* use = acc;
    T_TkSession s{};
    uint8_t session_key[16];
    SecWipe wipe_copy(copy), wipe_s(s), wipe_session_key(session_key);
    bool prov_accepted = false, reset = false;
    if (guest) {
        if (g_uds_guest_limit <= 0 || all_zero(acc->guest_k, 16)) return kUdsR_GuestRefused;
        copy = *acc;
        copy.dbl = nullptr;
        use = &copy;
        code = open_with_key(rq, use->guest_p, &s);
    } else if ((code = open_with_pair(rq, acc->k, acc->p, &s)) != kTk_Ok) {
        if (reset_from_puser(rq, acc, &s)) {
            reset = created = true;
            code = kTk_Ok;
        } else if (acc->prov_time == 0) {
            ttp_os_log("no provisional key set return error\n");
        } else if ((code = open_with_pair(rq, acc->prov_k, acc->prov_p, &s)) == kTk_Ok) {
            prov_accepted = true;
        } else {
            ttp_os_log("provisional key fails return error\n");
        }
    }
    if (code == kTk_Ok) {
        code = tkt_validate_session(&s);
        if (code) ttp_os_log("uds get_tgt tkt_validate_session error = %d\n", code);
    }
    if (code == kTk_Ok) {
        const uint8_t* key = choose_key(use, guest, prov_accepted);
        record_machine(tc, rq, s, use, guest);
        memcpy(session_key, s.key, 16);
        sec_decrypt(session_key, 16, key);
        code = uds_return_tgt(uds_user_word_value(tc), use, rq.domain(), guest, created, session_key, reply,
                              reply_length);
    }
    // Reset keys are kept even when no ticket comes of them.
    if (code == kTk_Ok || reset) uds_db_update_after_ticket(acc, &fetched);
    return code;
}

}  // namespace

void uds_proc_get_tgt(T_ComTtpTc* tc, T_TtpMsg*, const T_ComSt* st, const uint8_t* body, const uint8_t* end,
                      uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    const bool guest = st->type == kUdsSt_GetGuestTgt;
    static Request rq;   // 2 KB; main thread, one request at a time; wiped on every return
    memset(&rq, 0, sizeof rq);
    SecWipe wipe_rq(rq);
    int32_t code = kTk_Ok;
    tkt_decode_ticket(body, end, &code, &rq.t, &rq.machine, nullptr);
    if (code == kTk_Ok) code = get_tgt(tc, rq, guest, reply, reply_length);
    if (code != kTk_Ok) *reply_length = error_reply(reply, room, code);
}

int32_t uds_return_tgt(uint32_t user_word, T_UdsAccount* acc, const char* domain, bool guest, bool created,
                       const uint8_t s[16], uint8_t* reply, uint32_t* reply_length)
{
    T_UdsDbtkd* rec = uds_db_select_dbtkd(domain, &g_uds_svcl);
    if (rec == nullptr) {
        ttp_os_log("uds_db_select_dbtkd returned NULL\n");
        return kUdsR_NoFit;
    }
    ttp_os_log("uds_return_tgt client %d build %d app %d\n", (user_word >> 24) & 255, (user_word >> 16) & 255,
               (user_word >> 8) & 255);
    sec_random_16(acc->head.key);
    const uint32_t now = com_local_time();
    uint32_t expiry = now + kUdsTgtLifetime;
    if (!guest && g_uds_profiles_active) acc->head.flags |= kUdsFlagProfiles;
    if (static_cast<int32_t>(rec->info.rec.expiry - expiry) < 0) expiry = rec->info.rec.expiry;
    acc->head.issue = now;

    T_TkUser server_user = acc->head;
    server_user.expiry = expiry;
    if (guest) server_user.flags = kUdsFlagGuest;
    if (created) server_user.flags |= kUdsFlagCreated;
    T_TkUser client_user = server_user;
    memcpy(client_user.id, acc->private_id, 8);

    ttp_os_log("TGT ticket machine id = \n");
    uds_log_bytes(server_user.id, 8);
    char text[24];
    com_string_from_uname(text, &acc->head.names[0]);
    ttp_os_log("UDS issue tgt %s\n", fs8(text));

    uint8_t* lim = reply + *reply_length;
    uint8_t* end = *reply_length > kStHeader
                       ? tkt_encode_tgt(reply + kStHeader, lim, &rec->authority, &rec->info, acc->email, &server_user,
                                        &client_user, s)
                       : lim + 1;
    uds_db_return_dbtkd(rec);
    sec_wipe(&client_user, sizeof client_user);
    sec_wipe(&server_user, sizeof server_user);
    if (end > lim || end - reply - kStHeader > 0xFFFF) return kUdsR_NoFit;
    com_pack_com_sta(reply, lim, kUdsSt_Tgt, 0, static_cast<uint16_t>(end - reply - kStHeader));
    *reply_length = static_cast<uint32_t>(end - reply);
    return kUdsR_Ok;
}

void uds_expire_tickets(T_UdsAccount* acc)
{
    ttp_os_log("uds_expire_tickets %s %d\n", fs8(acc->head.names[0].name), acc->head.account_id);
    acc->head.expiry = com_local_time();
    uds_db_update_user(acc);
    uds_expire_ticket_cim(acc);
    uds_expire_ticket_cds(acc);
}
