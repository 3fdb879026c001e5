// The administrator envelope and its statements. The envelope is opened
// only for an enabled super user whose ticket names its own account; a
// query-only super user may only query. Main thread.
#include "servers/uds/uds_admin_srv.h"

#include <cstdio>
#include <cstring>

#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/uds/uds_admin_wire.h"
#include "servers/uds/uds_auth.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_notices.h"
#include "servers/uds/uds_register.h"
#include "servers/uds/uds_tgt.h"

// Runs administrator requests against the user accounts: uds_proc_admin authorizes the caller,
// opens the sealed envelope with the ticket's session key and dispatches on the type of its first
// statement. Handlers take *reply_length as the room of the reply buffer on entry and leave the
// length of the answer in it. Accounts come from the database by name or address and must be given
// back once, either by the handler or through uds_account_disable. Creation also reads the
// statements that follow the first one, then updates an existing account or makes a new one.
// Static buffers, the list walk's globals and the saved registration connection and key make this
// code non-reentrant.
uint8_t g_uds_reg_server_key[16] = {};

namespace {

// Types of the statements inside the envelope. kA_Flags, kA_Email and kA_JoinPath have no case in
// uds_proc_admin: they are read as additions behind kA_Create, and as the first statement they are
// answered with kUdsR_NotHandled.
enum : uint8_t {
    kA_DisableName = 28,
    kA_DisableEmail = 29,
    kA_QueryName = 36,
    kA_QueryEmail = 37,
    kA_Flags = 38,
    kA_Create = 39,
    kA_Email = 40,
    kA_Fetch = 42,
    kA_Time = 43,
    kA_JoinPath = 46,
    kA_Logon = 50,
};

constexpr int32_t kTextMax = 512;
// Both are indexes into the sss text table, chosen between in com_return_create.
constexpr uint32_t kTxPasswordReset = 61;
constexpr uint32_t kTxActiveAccount = 62;

// Success takes this path too, as code kUdsR_Ok. The result is the length of the answer, which
// callers store in *reply_length.
uint32_t answer(uint8_t* reply, uint32_t room, int32_t code) { return uds_reply_error(reply, room, code); }

uint32_t answer_text(uint8_t* reply, uint32_t room, int32_t code, const char* text)
{
    return static_cast<uint32_t>(com_return_error_text(reply, static_cast<int32_t>(room), code, text));
}

// Changes ASCII letters in place and leaves other bytes alone, so the result does not depend on
// the locale.
void lower(char* s)
{
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}

// The account an address names: by its "(d)" slot, else slot 0 (and its
// slot count). address is lower-cased and loses its suffix.
T_UdsAccount* select_by_address(char* address, int32_t* dead, int32_t* slot_count, int32_t* slot_index)
{
    // Lower-casing comes before the lookup; create_user does the same to an address before
    // searching for it or storing it, so the spellings match.
    lower(address);
    int32_t d = 0;
    const int32_t at = uds_email_ema_i(address, &d);
    *slot_count = 0;
    *slot_index = 0;
    if (at >= 0) {
        address[at] = '\0';
        *slot_index = d;
        // slot_count stays 0 on this path, which is how disable_by_email knows that the request
        // named its slot.
        return uds_db_select_email_i(address, d, dead, nullptr);
    }
    return uds_db_select_email(address, dead, slot_count, slot_index, nullptr);
}

// The account a domain and a name in text form name; null with the
// answer written (3 when the body was short, else 40).
T_UdsAccount* select_named(bool read, char domain[32], const char* text, T_UName* name, uint8_t* reply,
                           uint32_t* reply_length)
{
    // A failed read may have left domain and text unfilled, so neither is touched before this
    // test.
    if (!read) {
        *reply_length = answer(reply, *reply_length, kUdsR_BadFormat);
        return nullptr;
    }
    com_normalize_domain(domain);
    com_uname_from_string(name, text);
    // On success the caller owns acc and must give it back. The normalized domain and the parsed
    // name stay in the caller's buffers, where the log lines use them.
    T_UdsAccount* acc = uds_db_select_name(domain, name->name);
    if (acc == nullptr) *reply_length = answer(reply, *reply_length, kUdsR_AdminNoUser);
    return acc;
}

void disable_by_name(const uint8_t* b, const uint8_t* e, uint8_t* reply, uint32_t* reply_length)
{
    // Saved first, because select_named overwrites *reply_length with the length of an answer when
    // it fails.
    const uint32_t room = *reply_length;
    char domain[32], text[21];
    uint8_t remove = 0;
    T_UName name{};
    const bool read = uds_admin_read_disable(b, e, domain, text, &remove);
    T_UdsAccount* acc = select_named(read, domain, text, &name, reply, reply_length);
    // select_named has already written the reply, so nothing may be added here.
    if (acc == nullptr) return;
    // Logged before the disable, while acc may still be read and still shows its earlier disabled
    // state.
    ttp_os_log("uds_proc_admin_delete_acc destroy %d %d %d %s %s\n", acc->head.account_id, acc->disabled, remove,
               fs8(name.name), fs8(domain));
    // This ends the handler's hold on acc: it must not be read or returned again afterwards.
    uds_account_disable(acc, remove != 0);
    *reply_length = answer(reply, room, kUdsR_Ok);
}

void disable_by_email(const uint8_t* b, const uint8_t* e, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    char address[65];
    uint8_t remove = 0;
    if (!uds_admin_read_disable_email(b, e, address, &remove)) {
        *reply_length = answer(reply, room, kUdsR_BadFormat);
        return;
    }
    int32_t dead = 0, count = 0, index = 0;
    T_UdsAccount* acc = select_by_address(address, &dead, &count, &index);
    if (acc == nullptr) {
        *reply_length = answer(reply, room, kUdsR_UnknownEmail);
        return;
    }
    if (count != 0) {
        uds_db_return_uu(acc);
        *reply_length = answer(reply, room, kUdsR_AdminNoEmail);
        return;
    }
    ttp_os_log("uds_proc_admin_delete_em destroy %d %d %d %s %s (%u/%u)\n", acc->head.account_id, acc->disabled,
               remove, fs8(acc->head.names[0].name), fs8(address), acc->email_slot, acc->email_slots);
    uds_account_disable(acc, remove != 0);
    *reply_length = answer(reply, room, kUdsR_Ok);
}

uint32_t account_text(const T_UdsAccount* acc, uint8_t* reply, uint32_t room)
{
    char name[24], text[kTextMax];
    com_string_from_uname(name, &acc->head.names[0]);
    snprintfn(text, sizeof text, "%s@%s %s d=%d (%u/%u)", name, acc->domain, acc->email, acc->disabled,
              acc->email_slot, acc->email_slots);
    return answer_text(reply, room, kUdsR_Ok, text);
}

void query_by_name(const uint8_t* b, const uint8_t* e, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    char domain[32], text[21];
    T_UName name{};
    const bool read = uds_admin_read_name(b, e, domain, text);
    T_UdsAccount* acc = select_named(read, domain, text, &name, reply, reply_length);
    if (acc == nullptr) return;
    ttp_os_log("uds_proc_admin_query_uname %d %d %s %s\n", acc->head.account_id, acc->disabled, fs8(name.name),
               fs8(domain));
    *reply_length = account_text(acc, reply, room);
    uds_db_return_uu(acc);
}

void query_by_email(const uint8_t* b, const uint8_t* e, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    char address[65];
    // The unpackers report failure by returning a position past the end they were given. Here that
    // covers an address that does not fit its 65 bytes whole.
    if (com_unpack_string_whole(b, e, address, sizeof address) > e) {
        *reply_length = answer(reply, room, kUdsR_BadFormat);
        return;
    }
    int32_t dead = 0, count = 0, index = 0;
    T_UdsAccount* acc = select_by_address(address, &dead, &count, &index);
    if (acc == nullptr) {
        // A disabled address is a successful answer to a query, whereas disable_by_email reports
        // the same case as unknown. The address printed has already been lower-cased and lost its
        // slot suffix.
        if (dead) {
            char text[kTextMax];
            snprintfn(text, sizeof text, "%s has been disabled", address);
            *reply_length = answer_text(reply, room, kUdsR_Ok, text);
        } else {
            *reply_length = answer(reply, room, kUdsR_UnknownEmail);
        }
        return;
    }
    ttp_os_log("uds_proc_admin_query_em %d %d %s %s (%u/%u)\n", acc->head.account_id, acc->disabled,
               fs8(acc->head.names[0].name), fs8(address), acc->email_slot, acc->email_slots);
    *reply_length = account_text(acc, reply, room);
    // Given back only after account_text has read its fields.
    uds_db_return_uu(acc);
}

// Statement 39's request as read.
struct Create {
    T_UdsAdminCreate u;
    T_UName name;
    char email[65];
    char join[256];
    uint32_t flags;
};

// Does nothing without a join path. Otherwise the account must already exist, as its record is
// what both calls are given.
void push_join(const Create& c, const T_UdsAccount* acc)
{
    if (c.join[0] == '\0') return;
    uds_create_on_cds(acc, c.join);
    uds_create_on_cim(acc);
}

// An existing account: re-enabled when disabled, then updated.
void update_account(const Create& c, T_UdsAccount* acc, const char* domain, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    ttp_os_log("uds admin_create_user user exists %s %s\n", fs8(c.name.name), fs8(domain));
    // An account an older server stored without keys can be stored again
    // only with keys: anything else would change its indexes and not it.
    if (!c.u.keys_given && uds_keys_zero(acc->k, acc->p)) {
        ttp_os_log("uds admin_create_user no keys %d\n", acc->head.account_id);
        *reply_length = com_return_create_ERR(reply, room, kUdsR_WriteFailed);
        return;
    }
    // A disabled account that gets enabled here skips the "user exists" answer below, so a request
    // with neither keys nor address still re-enables it and gets the normal success reply.
    if (acc->disabled) {
        if (!uds_account_enable(acc)) {
            *reply_length = com_return_create_ERR(reply, room, kUdsR_ActiveLimit);
            return;
        }
    } else if (!c.u.keys_given && c.email[0] == '\0') {
        *reply_length = com_return_ERR_USER_EXISTS(reply, room, c.name.name);
        // Nothing in the record changes, yet a join path is still carried out. An administrator
        // can therefore add a place for an existing user by repeating the create request.
        push_join(c, acc);
        return;
    }
    if (c.email[0]) {
        // A failed change leaves the old address live and stores nothing.
        if (!uds_db_update_email(acc, c.email)) {
            ttp_os_log("uds admin_create_user update email failed %d\n", acc->head.account_id);
            *reply_length = answer(reply, room, kUdsR_WriteFailed);
            return;
        }
        // Written only once the change of address has succeeded.
        uds_acc_log_write(acc, kUdsLog_Email);
    }
    // New keys also clear the prov_ pair and its time, so neither outlives the keys it was held
    // beside. These are changes in memory until the uds_expire_tickets call below stores the
    // record, so they must come before it.
    if (c.u.keys_given) {
        memcpy(acc->k, c.u.key, 16);
        memcpy(acc->p, c.u.pkey, 16);
        sec_wipe(acc->prov_k, 16);
        sec_wipe(acc->prov_p, 16);
        acc->prov_time = 0;
    }
    uds_expire_tickets(acc);   // stores the record
    *reply_length = com_return_create(reply, room, c.name.name, domain, c.u.keys_given != 0, acc->head.account_id);
    push_join(c, acc);
}

void make_account(Create& c, const char* domain, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    // An unexpired puser record reserves the name for its own address. The comparison runs before
    // the placeholder address is made, so a request without an address, or whose address was
    // dropped as in use, is refused when that record has one. An expired record, or one with the
    // same address, is reused below.
    T_UdsPuser* pu = uds_db_select_puser(c.name.name);
    if (pu != nullptr && !uds_puser_is_expired(pu) && com_strcasecmp(pu->email, c.email) != 0) {
        uds_db_return_puser(pu, false);
        *reply_length = com_return_ERR_USER_EXISTS(reply, room, c.name.name);
        return;
    }
    if (c.email[0] == '\0') snprintfn(c.email, kUdsEmailMax + 1, "*%s@%s", c.name.name, domain);
    // A request that only sets an address carries no keys. The account is
    // made with keys no password gives, until a password is set (by an
    // operator's password reset or a recovery through e-mail).
    if (uds_keys_zero(c.u.key, c.u.pkey)) {
        // keys_given stays 0 although keys now exist, so the reply uses the text for a request
        // that brought none.
        sec_random_16(c.u.key);
        sec_random_16(c.u.pkey);
    }
    // Eight digits and the terminator. The same value goes into the account and into the notice
    // below, so it must be made once, before both.
    char guest_pass[9];
    SecWipe wipe_guest_pass(guest_pass);
    uds_make_digit_pass(guest_pass, 8);
    uint8_t reserved[13] = {};
    int32_t error = 0;
    const uint32_t number = uds_db_create_account(domain, &c.name, c.u.key, c.u.pkey, c.email, reserved, 0, nullptr,
                                                  guest_pass, 0, 0, &error);
    // Account number 0 means failure, with the reason in error. pu may be null here and is passed
    // on as it is.
    if (number == 0) {
        ttp_os_log("uds_db_create_account_error = %d\n", error);
        uds_db_return_puser(pu, false);
        *reply_length = com_return_create_ERR(reply, room, error);
        return;
    }
    *reply_length = com_return_create(reply, room, c.name.name, domain, c.u.keys_given != 0, number);
    if (pu != nullptr) {
        // The existing record is turned into one for a made account: its e-mail pass is wiped and
        // the guest pass put in its place before the notice is attempted.
        pu->state = kUdsPu_MadeUserPass;
        sec_wipe(pu->email_pass, sizeof pu->email_pass);
        strncpyn(pu->user_pass, guest_pass, sizeof pu->user_pass);
        if (uds_udsd_puser_notify(pu, domain, 0, 0, 0)) {
            uds_db_return_puser(pu, true);
        } else {
            // When the notice is not accepted, the changed record is handed to the database before
            // it is given back, so the new state and pass are not left only in this copy.
            uds_db_update_puser(pu);
            uds_db_return_puser(pu, false);
        }
    } else {
        // With no puser record, a temporary one on the stack carries the notice. Its result is not
        // used, and it is wiped because it holds the guest pass.
        T_UdsPuser announce{};
        announce.state = kUdsPu_AdminAnnounce;
        strncpyn(announce.name, c.name.name, sizeof announce.name);
        strncpyn(announce.email, c.email, sizeof announce.email);
        strncpyn(announce.user_pass, guest_pass, sizeof announce.user_pass);
        uds_udsd_puser_notify(&announce, domain, 0, 0, 0);
        sec_wipe(&announce, sizeof announce);
    }
    if (c.join[0]) {
        // Creation returned only a number, while push_join needs the record, so the new account is
        // selected again. If that finds nothing, the account stays made and the join is skipped.
        T_UdsAccount* made = uds_db_select_account(g_uds_tkd_account, number);
        if (made) push_join(c, made);
        uds_db_return_uu(made);
    }
}

void create_user(const uint8_t* b, const uint8_t* e, const uint8_t* envelope_end, uint8_t* reply,
                 uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    static Create c;   // main thread; its keys are wiped on every return
    // The object is static, so fields from an earlier request must be cleared: an empty email or
    // join is what marks the statement as absent.
    memset(&c, 0, sizeof c);
    SecWipe wipe_c(c);
    if (uds_admin_read_create(b, e, &c.u) > e) {
        *reply_length = com_return_create_ERR(reply, room, kUdsR_BadFormat);
        return;
    }
    // Zero keys are an empty password's: never given to an account.
    if (uds_keys_zero(c.u.key, c.u.pkey)) c.u.keys_given = 0;
    // An address or join path that does not fit its field whole refuses the
    // request: cut, it would name another address or place.
    for (const uint8_t* p = e; p < envelope_end;) {
        T_ComSt st{};
        const uint8_t* sb = com_unpack_com_st(p, envelope_end, &st);
        // A trailing statement whose header or body runs past the envelope ends the scan without
        // refusing the request; what was read before it still counts. Comparing the length with
        // the bytes left avoids forming a pointer beyond the buffer.
        if (sb > envelope_end || st.length > envelope_end - sb) break;
        const uint8_t* se = sb + st.length;
        if ((st.type == kA_Email && com_unpack_string_whole(sb, se, c.email, sizeof c.email) > se) ||
            (st.type == kA_JoinPath && com_unpack_string_whole(sb, se, c.join, sizeof c.join) > se)) {
            *reply_length = com_return_create_ERR(reply, room, kUdsR_BadFormat);
            return;
        }
        if (st.type == kA_Flags) com_unpack_long(sb, se, &c.flags);
        p = se;
    }
    // The name is forced to end inside its array before it is parsed as a string; the domain copy
    // below gets the same treatment.
    c.u.name[sizeof c.u.name - 1] = '\0';
    com_uname_from_string(&c.name, c.u.name);
    char domain[32];
    // Normalizing works in place, so it is done on a copy and c.u.domain keeps the bytes of the
    // request.
    memcpy(domain, c.u.domain, sizeof domain);
    domain[sizeof domain - 1] = '\0';
    com_normalize_domain(domain);
    T_UdsDbtkd* rec = uds_db_select_dbtkd(domain, &g_uds_svcl);
    if (rec == nullptr) {
        *reply_length = com_return_ERR_INVALID_DOMAIN(reply, room, domain);
        return;
    }
    // The record only proves that the domain is known, so it is given back at once.
    uds_db_return_dbtkd(rec);
    // The check runs on a copy, so whatever it does to its argument, c.name keeps the parsed name
    // for the lookup and the replies.
    char check[sizeof c.name.name];
    memcpy(check, c.name.name, sizeof check);
    if (c.name.name[0] == '\0' || com_name_invalid(check, 0) != 0) {
        ttp_os_log("uds admin_create_user bad name\n");
        *reply_length = com_return_ERR_BAD_NAME(reply, room, c.name.name);
        return;
    }
    // Dropping an address in use changes what follows. A new account gets the placeholder address,
    // and an enabled existing account with no new keys is answered as "user exists". That holds
    // even when the address is the account's own.
    if (c.email[0]) {
        lower(c.email);
        T_UdsAccount* user = uds_db_select_email(c.email, nullptr, nullptr, nullptr, nullptr);
        if (user != nullptr) c.email[0] = '\0';   // in use: ignored
        uds_db_return_uu(user);
    }
    T_UdsAccount* acc = uds_db_select_name(domain, c.name.name);
    if (acc != nullptr) {
        update_account(c, acc, domain, reply, reply_length);
        // Unlike uds_account_disable, update_account leaves acc held on all its paths, so it is
        // given back here once.
        uds_db_return_uu(acc);
    } else {
        make_account(c, domain, reply, reply_length);
    }
}

// The account list: module state of one walk.
uint8_t* g_uds_walk_ptr;
// fetch_users sets these four before the walk, and uds_db_fetch_fun moves the pointer and the last
// record forward, since the callback receives only a record number and its data.
uint8_t* g_uds_walk_end;
uint8_t g_uds_fetch_fields;
int32_t g_uds_walk_last;

// Packs one stored account into the reply; false stops the walk because the record did not fit.
// The pointer and last record move only after a full fit, so a record that was cut is neither
// counted nor included in the length.
bool uds_db_fetch_fun(int32_t record, uint8_t* data)
{
    T_UdsAccount a;
    uds_account_unpack(&a, data);
    T_UdsAdminFetchRec r{a.head.account_id, a.head.names[0], a.disabled, a.email, a.head.creation_time, a.head.issue};
    uint8_t* end = uds_admin_pack_fetch(g_uds_walk_ptr, g_uds_walk_end, g_uds_fetch_fields, &r);
    // The unpacked copy holds the account's keys. It is wiped after packing, because r refers to
    // fields inside it.
    sec_wipe(&a, sizeof a);
    if (end > g_uds_walk_end) return false;
    g_uds_walk_ptr = end;
    g_uds_walk_last = record;
    return true;
}

void fetch_users(const uint8_t* b, const uint8_t* e, uint8_t* reply, uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    uint32_t start = 0;
    uint8_t fields = 0;
    constexpr uint32_t kHead = kStHeader + 8;
    // The room must hold both headers and at least four bytes more. start must fit a signed 32-bit
    // record number, hence the upper bound.
    if (!uds_admin_read_fetch(b, e, &start, &fields) || room < kHead + 4 || start > 0x7FFFFFFF) {
        *reply_length = answer(reply, room, kUdsR_BadFormat);
        return;
    }
    ttp_os_log("uds_proc_admin_fetch_users start = %d fields = %x\n", start, fields);
    // Records go behind the statement header and the 8-byte fetch header. Both are filled in after
    // the walk, when the length, the last record and the done flag are known.
    g_uds_walk_ptr = reply + kHead;
    // The room is rounded down to a multiple of four: with 1023 bytes the records may reach 1020.
    g_uds_walk_end = reply + (room & ~3u) ;
    g_uds_fetch_fields = fields;
    // If not one record fits or is found, the header reports the requested start back.
    g_uds_walk_last = static_cast<int32_t>(start);
    // Without an open account database the list is reported as empty and done.
    const int32_t done = g_uds_accounts ? db_walk_datafile(g_uds_accounts, static_cast<int32_t>(start),
                                                           uds_db_fetch_fun)
                                        : 1;
    uint8_t* end = com_pad_4(g_uds_walk_ptr, reply + room, reply + kStHeader);
    ttp_os_log("uds_proc_admin_fetch_users walked length = %d done = %d\n", static_cast<int32_t>(end - reply), done);
    com_pack_com_sta(reply, reply + room, kA_Fetch, 0, static_cast<uint16_t>(end - reply - kStHeader));
    uds_admin_pack_fetch_header(reply + kStHeader, reply + kHead, static_cast<uint32_t>(g_uds_walk_last), fields,
                                done ? 1 : 0);
    *reply_length = static_cast<uint32_t>(end - reply);
    // Cleared so that no pointer into the caller's reply buffer remains after the request.
    g_uds_walk_ptr = g_uds_walk_end = nullptr;
}

void admin_logon(T_ComTtpTc* tc, const T_Ticket* t, uint8_t* reply, uint32_t* reply_length)
{
    ttp_os_log("uds_proc_admin_logon %s\n", fs8(t->user.names[0].name));
    // Both the account and the domain must match, since an account number alone could also occur
    // in another domain. For this one client the connection and its session key are kept for later
    // use; other administrators just get the acknowledgement. A new logon replaces the previous
    // pair.
    if (t->user.account_id == g_uds_reg_server_tku_account && t->domain.domain_id == g_uds_tkd_account) {
        ttp_os_log("uds_proc_admin_logon reg_server logon\n");
        g_uds_udsd_tc = tc;
        memcpy(g_uds_reg_server_key, t->session.key, 16);
    }
    *reply_length = answer_text(reply, *reply_length, kUdsR_Ok, "admin logon");
}

}  // namespace

void uds_proc_admin(T_ComTtpTc* tc, const uint8_t* body, const uint8_t* end, uint8_t* reply, uint32_t* reply_length,
                    T_UdsAccount* acc, const T_Ticket* t)
{
    const uint32_t room = *reply_length;
    // Ownership and the super-user list are both checked before any of the envelope is decoded.
    if (!uds_ticket_owns(acc, t, "uds_proc_admin")) {
        *reply_length = answer(reply, room, kUdsR_UnknownAccount);
        return;
    }
    uint8_t reg = 0, query_only = 0;
    if (!uds_is_super_user(acc, &reg, &query_only)) {
        ttp_os_log("uds_proc_admin not a super user %s\n", fs8(acc->head.names[0].name));
        *reply_length = answer(reply, room, kUdsR_AdminRefused);
        return;
    }
    const uint32_t length = static_cast<uint32_t>(end - body);
    // Rejects a body larger than the static buffer before decoding starts.
    if (length > kUdsAdminMax) {
        ttp_os_log("uds_proc_admin req too long\n");
        *reply_length = answer(reply, room, kUdsR_BadFormat);
        return;
    }
    static uint8_t inner[kUdsAdminMax];   // the opened envelope: keys of a new account; wiped on every return
    SecWipe wipe_inner(inner);
    uint32_t inner_length = 0;
    const int32_t code = tkt_decode_admin(body, length, inner, sizeof inner, &inner_length, t->session.key);
    if (code) {
        ttp_os_log("uds_proc_admin error = %d\n", code);
        *reply_length = answer(reply, room, code);
        return;
    }
    const uint8_t* ilim = inner + inner_length;
    T_ComSt st{};
    const uint8_t* b = com_unpack_com_st(inner, ilim, &st);
    // The first test catches a header that does not fit, and only then is ilim - b meaningful for
    // the body length.
    if (b > ilim || st.length > ilim - b) {
        ttp_os_log("uds_proc_admin bad format\n");
        *reply_length = answer(reply, room, kUdsR_BadFormat);
        return;
    }
    const uint8_t* e = b + st.length;
    // This can only be tested now, because the statement type is inside the envelope. It also
    // keeps a query-only user from the account list, the time and the logon.
    if (query_only && st.type != kA_QueryName && st.type != kA_QueryEmail) {
        *reply_length = answer(reply, room, kUdsR_AdminRefused);
        return;
    }
    switch (st.type) {
    case kA_DisableName: disable_by_name(b, e, reply, reply_length); break;
    case kA_DisableEmail: disable_by_email(b, e, reply, reply_length); break;
    case kA_QueryName: query_by_name(b, e, reply, reply_length); break;
    case kA_QueryEmail: query_by_email(b, e, reply, reply_length); break;
    // Creation alone receives ilim as well, because its address, join path and flags are separate
    // statements after e.
    case kA_Create: create_user(b, e, ilim, reply, reply_length); break;
    case kA_Fetch: fetch_users(b, e, reply, reply_length); break;
    case kA_Time: {
        char text[24];
        snprintfn(text, sizeof text, "time=%u", com_local_time());
        *reply_length = answer_text(reply, room, kUdsR_Ok, text);
        break;
    }
    case kA_Logon: admin_logon(tc, t, reply, reply_length); break;
    default: *reply_length = answer(reply, room, kUdsR_NotHandled); break;
    }
}

// Each entry is a name and a domain, both terminated, in one fixed block, as in "op", zero byte,
// "example.org", zero byte. Comparison ignores case and the first match decides. On false, reg and
// query_only are left untouched.
bool uds_is_super_user(const T_UdsAccount* acc, uint8_t* reg, uint8_t* query_only)
{
    for (int32_t i = 0; i < g_uds_super_n && i < kUdsSuperMax; i++) {
        const char* entry = g_uds_super[i];
        const void* nul = memchr(entry, 0, kUdsSuperEntry);
        // An entry missing either terminator is skipped, so the string comparisons cannot run past
        // its block. If the name's terminator is the last byte, the domain search has length 0 and
        // fails as well.
        if (nul == nullptr) continue;
        const char* domain = static_cast<const char*>(nul) + 1;
        if (memchr(domain, 0, static_cast<size_t>(entry + kUdsSuperEntry - domain)) == nullptr) continue;
        if (com_strcasecmp(entry, acc->head.names[0].name) == 0 && com_strcasecmp(domain, acc->domain) == 0) {
            if (reg) *reg = g_uds_super_reg[i];
            if (query_only) *query_only = g_uds_super_query[i];
            return true;
        }
    }
    return false;
}

int32_t uds_email_ema_i(const char* address, int32_t* slot)
{
    const int32_t n = static_cast<int32_t>(strlen(address));
    // At least one character must precede the suffix: "(3)" alone gives -1, while "a(3)" gives 1
    // with slot 3. Only a single digit is recognized, so "a(12)" is treated as a plain address.
    // slot is written only on a match.
    if (n <= 3 || address[n - 1] != ')' || address[n - 3] != '(' || address[n - 2] < '0' || address[n - 2] > '9')
        return -1;
    *slot = address[n - 2] - '0';
    return n - 3;
}

// Takes over the caller's hold on acc, whether the account is removed or only disabled.
void uds_account_disable(T_UdsAccount* acc, bool remove)
{
    // Only an account that was still enabled lowers the count, so disabling twice does not count
    // twice, and the count cannot drop below zero.
    if (!acc->disabled && g_uds_active_accounts > 0) g_uds_active_accounts--;
    acc->disabled = 1;
    // Both other servers are told while the record is still held, before it is deleted or given
    // back.
    uds_account_disable_cim(acc);
    uds_account_disable_cds(acc);
    if (remove) {
        uds_db_delete_account(acc);
        return;
    }
    uds_acc_log_write(acc, kUdsLog_Disabled);
    uds_db_update_user(acc);
    uds_db_return_uu(acc);
}

bool uds_account_enable(T_UdsAccount* acc)
{
    if (!acc->disabled) return true;
    // Only the result 2 blocks enabling; then the account is left as it was and nothing is stored.
    // The caller keeps its hold on acc in either case.
    if (uds_account_limit_exceeded() == 2) return false;
    acc->disabled = 0;
    uds_db_update_user(acc);
    return true;
}

// Builds the success reply shared by new and updated accounts; keys_given selects the text and the
// code is kUdsR_Ok either way.
uint32_t com_return_create(uint8_t* reply, uint32_t room, const char* name, const char* domain, bool keys_given,
                           uint32_t account)
{
    char text[kTextMax];
    // Both table texts take the name, the domain and the account number.
    snprintf(text, sizeof text, sss(keys_given ? kTxPasswordReset : kTxActiveAccount), name, domain,
             static_cast<int32_t>(account));
    return answer_text(reply, room, kUdsR_Ok, text);
}
