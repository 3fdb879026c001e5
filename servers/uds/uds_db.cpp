// The user-directory server's databases and the operations over them:
// accounts fetched and written back, the name and e-mail indexes (with
// e-mail slots and dead entries), domain and virtual-domain records,
// provisional users, reserved names, the server's settings and counters,
// and the account log. Every database is a record database opened by the
// host at start-up; a fetched record is a decoded copy that remembers its
// entry and is given back with its return call. Main thread only.
#include "servers/uds/uds_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/tkt_ak_lu.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"

// uds_db_open sets these seven handles together and uds_db_close makes them null again. The
// lookups and writes below take a null handle as a failed operation.
T_Dbh* g_uds_accounts = nullptr;
T_Dbh* g_uds_names = nullptr;
T_Dbh* g_uds_email = nullptr;
T_Dbh* g_uds_dbtkd = nullptr;
T_Dbh* g_uds_virtd = nullptr;
T_Dbh* g_uds_puser = nullptr;
T_Dbh* g_uds_rname = nullptr;

// The values from here to the account log are repeated in uds_settings_reset; a changed default
// has to be changed in both places.
uint32_t g_uds_tkd_account = 2;
uint32_t g_uds_tkd_user_limit = 2147483647u;
uint32_t g_uds_active_limit = 2147483647u;
int32_t g_uds_guest_limit = 8;
T_Svcl g_uds_svcl = {};
T_Svcl g_cim_svcl = {};
T_Svcl g_cds_svcl = {};
T_AkLu* g_uds_ak_lu = nullptr;
bool g_uds_profiles_active = false;
uint32_t g_uds_puser_expire_secs = 0;
uint32_t g_uds_puser_expire_secs_scan = 0;
char g_uds_puser_expire_write_fname[256] = "";
uint8_t* g_uds_ipra = nullptr;
char g_uds_super[kUdsSuperMax][kUdsSuperEntry] = {};
int32_t g_uds_super_n = 0;
// Sized like g_uds_super, so the index of an entry there also selects its flag here.
uint8_t g_uds_super_query[kUdsSuperMax] = {};
uint8_t g_uds_super_reg[kUdsSuperMax] = {};
uint32_t g_uds_reg_server_tku_account = 0;
// Null means that no log is kept, and uds_acc_log_write then does nothing.
FILE* g_uds_acc_log = nullptr;

// Neither counter is stored; uds_db_scan_counters rebuilds both from the account records.
uint32_t g_uds_max_account = 0;
uint32_t g_uds_active_accounts = 0;

namespace {

constexpr uint32_t kUdsDbVersion = 1;
// 4 + 4 + 1 + 16 + 32 = 57 bytes, with 3 of padding to reach 60. The name therefore starts at byte
// 9 and the domain at 25.
constexpr uint32_t kNameRecord = 60;     // domain id, account, 0, name (16), domain (32), padding
constexpr uint32_t kDbtkdRecord = 256;
constexpr uint32_t kVirtdRecord = 40;    // name (32), address, port, padding
// Each key word takes 4 bytes, so the record has room for 5; key_rname and com_db_rname_add both
// run over kUdsPuserKeyWords words and rely on that.
constexpr uint32_t kRnameRecord = 20;    // the name's key bytes

// Copies at most max characters of text into a zeroed field; the rest of
// the field stays zero, so a text of max characters or fewer is ended.
void put_text(uint8_t* field, const char* text, size_t max)
{
    // strnlen stops at the end of a short text, so nothing behind it is read. Callers pass one
    // less than the field's size, 15 for a 16-byte name, which leaves the last byte zero.
    memcpy(field, text, strnlen(text, max));
}

// Given to every database as its version check: a record of another version is not accepted, so a
// new kUdsDbVersion also needs a rule here for records of the old one.
bool visit_current(uint32_t version, uint8_t*) { return version == kUdsDbVersion; }

// The key functions rebuild a record's key from its stored bytes. They must give the same words as
// the function a lookup uses, here uds_virtd_dbkey, or a stored record could not be found by name.
int32_t key_virtd(const uint8_t* data, uint32_t* key, int32_t)
{
    char name[32];
    memcpy(name, data, 31);
    name[31] = '\0';
    uds_virtd_dbkey(key, name);
    return 0;
}

// The record is nothing but its key, stored as big-endian words, so reading them back is enough.
int32_t key_rname(const uint8_t* data, uint32_t* key, int32_t)
{
    for (int32_t i = 0; i < kUdsPuserKeyWords; i++) key[i] = be_get32(data + 4 * i);
    return 0;
}

// Declared ahead because uds_db_open needs it, while its body depends on the domain record layout
// further down.
int32_t key_dbtkd(const uint8_t* data, uint32_t* key, int32_t);

// A failure is only logged here; uds_db_open looks at all the handles afterwards and decides.
T_Dbh* open_one(const char* folder, const char* name, T_DbKeyFn key_fn, int32_t key_words, uint32_t size)
{
    T_Dbh* dbh = db_init_dbh(folder, name, kUdsDbVersion, key_fn, visit_current, key_words, size, 0, 4, 64, 64);
    if (dbh == nullptr) ttp_os_log("uds_db_open %s fails\n", name);
    return dbh;
}

// The handle is made null as well, so closing twice does no harm.
void close_one(T_Dbh** dbh)
{
    if (*dbh) db_delete_dbh(*dbh);
    *dbh = nullptr;
}

// Inserts a record and its one key; false (and nothing left in the index)
// when either fails.
bool insert_keyed(T_Dbh* dbh, const uint8_t* rec, const uint32_t* key)
{
    if (dbh == nullptr) return false;
    uint32_t off = db_insert_record(dbh, rec);
    // Offset 0 means that the record was not stored, and no key may then be entered for it.
    if (off == 0) return false;
    if (db_insert_key(dbh, key, off) == nullptr) {
        // Only memory can fail here; the slot stays on disk and comes back
        // with its key at the next open.
        return false;
    }
    return true;
}

// Replaces the record under key, or inserts it.
bool put_keyed(T_Dbh* dbh, const uint8_t* rec, const uint32_t* key)
{
    if (dbh == nullptr) return false;
    T_Dbl* dbl = nullptr;
    // A successful search holds the entry, so the hold is given back whether or not the write
    // worked.
    if (db_search(dbh, key, &dbl) != nullptr) {
        bool ok = db_update_record(dbh, dbl, rec) != 0;
        db_return_data(dbh, dbl, false);
        return ok;
    }
    return insert_keyed(dbh, rec, key);
}

// Deletes the record under key after giving back our hold on it; a
// record someone else still holds is not deleted.
bool delete_held(T_Dbh* dbh, T_Dbl* dbl, const uint32_t* key)
{
    // Giving back our hold first makes the count below show only other holders. With us alone it
    // goes 1, 0, then 1 for the new search and 0 after its return, and the record is deleted. With
    // one more holder the last return leaves 1, and the call fails. The caller's dbl must not be
    // used afterwards in either case.
    if (dbl != nullptr) db_return_data(dbh, dbl, false);
    T_Dbl* again = nullptr;
    if (db_search(dbh, key, &again) == nullptr) return false;
    int32_t holders = db_return_data(dbh, again, false);
    if (holders > 0) return false;
    return db_delete_key_record(dbh, key) != 0;
}

// On success the database entry stays held through acc->dbl until uds_db_return_uu. The updates
// need that hold, as they write through dbl instead of searching again.
T_UdsAccount* fetch_account(const uint32_t key[kUdsAccountKeyWords])
{
    if (g_uds_accounts == nullptr) return nullptr;
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uds_accounts, key, &dbl);
    if (data == nullptr) return nullptr;
    T_UdsAccount* acc = static_cast<T_UdsAccount*>(malloc(sizeof(T_UdsAccount)));
    if (acc == nullptr) {
        // Without a copy there is nobody to give the hold back later, so it is done here.
        db_return_data(g_uds_accounts, dbl, true);
        return nullptr;
    }
    uds_account_unpack(acc, data);
    acc->dbl = dbl;
    return acc;
}

// The e-mail entry under (address, slot), decoded; false when none.
bool find_email(const char* address, uint8_t slot, T_UdsEmail* out, T_Dbl** dbl_out)
{
    if (g_uds_email == nullptr) return false;
    uint32_t key[kUdsEmailKeyWords];
    uds_email_dbkey(key, address, slot);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uds_email, key, &dbl);
    if (data == nullptr) return false;
    uds_email_unpack(out, data);
    // With dbl_out the hold passes to the caller, who must return it; without it the entry is
    // released at once and only the decoded copy remains.
    if (dbl_out) *dbl_out = dbl;
    else db_return_data(g_uds_email, dbl, true);
    return true;
}

// The caller must still hold dbl, and g_uds_email must be open; neither is checked here.
bool write_email(T_Dbl* dbl, const T_UdsEmail* e)
{
    uint8_t rec[kUdsEmailSize];
    uds_email_pack(rec, e);
    return db_update_record(g_uds_email, dbl, rec) != 0;
}

void email_of(T_UdsEmail* e, const T_UdsAccount* acc)
{
    // The account has no counterpart for the entry's last field, so it stays zero from this
    // memset.
    memset(e, 0, sizeof *e);
    e->domain_id = acc->domain_id;
    e->account = acc->head.account_id;
    strncpyn(e->address, acc->email, sizeof e->address);
    e->slot = acc->email_slot;
    e->slot_count = acc->email_slots;
}

// Walk of the stored accounts at start-up.
bool count_account(int32_t, uint8_t* data)
{
    // The walk reads the packed bytes directly: domain id at 276, account number at 28, disabled
    // flag at 448. These offsets must follow uds_account_pack. Accounts of other domains are
    // skipped, and returning true goes on with the walk.
    if (be_get32(data + 276) != g_uds_tkd_account) return true;
    uint32_t number = be_get32(data + 28);
    // Disabled accounts count towards the highest number but not as active: with 5 enabled and 9
    // disabled the results are 9 and 1.
    if (number > g_uds_max_account) g_uds_max_account = number;
    if (data[448] == 0) g_uds_active_accounts++;
    return true;
}

// A log field: commas, line ends and other control bytes would break the
// line format, so they become "_".
void log_field(char* out, int32_t size, const char* text)
{
    int32_t i = 0;
    // One byte is kept for the terminator, so a longer text is cut to size - 1 characters. "a,b"
    // comes out as "a_b".
    for (; i < size - 1 && text[i] != '\0'; i++) {
        // Unsigned, so that bytes from 0x80 up are not taken for control bytes where char is
        // signed.
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = (c < 0x20 || c == ',' || c == 0x7F) ? '_' : static_cast<char>(c);
    }
    out[i] = '\0';
}

}  // namespace

// ---- Opening ----

bool uds_db_open(const char* folder)
{
    // Handles from an earlier open are closed first, so the function can be called again for
    // another folder.
    uds_db_close();
    g_uds_accounts = open_one(folder, "accounts", uds_dbkeyf_account, kUdsAccountKeyWords, kUdsAccountSize);
    g_uds_names = open_one(folder, "names", uds_dbkeyf_name, kUdsNameKeyWords, kNameRecord);
    g_uds_email = open_one(folder, "email", uds_dbkeyf_email, kUdsEmailKeyWords, kUdsEmailSize);
    g_uds_dbtkd = open_one(folder, "dbtkd", key_dbtkd, kUdsDbtkdKeyWords, kDbtkdRecord);
    g_uds_virtd = open_one(folder, "virtd", key_virtd, kUdsVirtdKeyWords, kVirtdRecord);
    g_uds_puser = open_one(folder, "puser", uds_dbkeyf_puser, kUdsPuserKeyWords, kUdsPuserSize);
    g_uds_rname = open_one(folder, "rname", key_rname, kUdsPuserKeyWords, kRnameRecord);
    // All seven or none: a single failure closes those that did open, so no operation runs with
    // only some of the indexes.
    if (g_uds_accounts && g_uds_names && g_uds_email && g_uds_dbtkd && g_uds_virtd && g_uds_puser && g_uds_rname)
        return true;
    uds_db_close();
    return false;
}

// Fetched copies should be given back before this, as their dbl belongs to the databases being
// deleted.
void uds_db_close()
{
    close_one(&g_uds_accounts);
    close_one(&g_uds_names);
    close_one(&g_uds_email);
    close_one(&g_uds_dbtkd);
    close_one(&g_uds_virtd);
    close_one(&g_uds_puser);
    close_one(&g_uds_rname);
}

void uds_db_scan_counters()
{
    // Zeroed first because the walk only adds; a second scan would otherwise count the active
    // accounts twice. g_uds_tkd_account must already be set, since count_account filters by it.
    g_uds_max_account = 0;
    g_uds_active_accounts = 0;
    if (g_uds_accounts) db_walk_datafile(g_uds_accounts, 0, count_account);
    ttp_os_log("uds_db_scan_counters max_account = %u active = %u\n", g_uds_max_account, g_uds_active_accounts);
}

// Puts the settings, counters and log back to their start values; the open databases are not
// touched.
void uds_settings_reset()
{
    g_uds_tkd_account = 2;
    g_uds_tkd_user_limit = 2147483647u;
    g_uds_active_limit = 2147483647u;
    g_uds_guest_limit = 8;
    g_uds_svcl = T_Svcl{};
    g_cim_svcl = T_Svcl{};
    g_cds_svcl = T_Svcl{};
    // Only the pointer is dropped here, as with g_uds_ipra below; whatever they point to is not
    // freed.
    g_uds_ak_lu = nullptr;
    g_uds_profiles_active = false;
    g_uds_puser_expire_secs = 0;
    g_uds_puser_expire_secs_scan = 0;
    g_uds_puser_expire_write_fname[0] = '\0';
    g_uds_ipra = nullptr;
    memset(g_uds_super, 0, sizeof g_uds_super);
    g_uds_super_n = 0;
    memset(g_uds_super_query, 0, sizeof g_uds_super_query);
    memset(g_uds_super_reg, 0, sizeof g_uds_super_reg);
    g_uds_reg_server_tku_account = 0;
    if (g_uds_acc_log) fclose(g_uds_acc_log);
    g_uds_acc_log = nullptr;
    g_uds_max_account = 0;
    g_uds_active_accounts = 0;
}

// ---- Accounts ----

T_UdsAccount* uds_db_select_account(uint32_t domain_id, uint32_t account)
{
    uint32_t key[kUdsAccountKeyWords];
    // The key function takes the account first and the domain second, the reverse of this
    // function's own parameters.
    uds_account_dbkey(key, account, domain_id);
    return fetch_account(key);
}

// Two steps: the name index gives the domain id and account number, and these select the account
// record. Null is returned when either is missing; any result goes back through uds_db_return_uu.
T_UdsAccount* uds_db_select_name(const char* domain, const char* name)
{
    if (g_uds_names == nullptr || domain == nullptr || name == nullptr) return nullptr;
    uint32_t key[kUdsNameKeyWords];
    uds_name_dbkey(key, name, domain);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uds_names, key, &dbl);
    if (data == nullptr) return nullptr;
    // Both numbers are read before the index entry is given back, because data points into that
    // entry.
    uint32_t domain_id = be_get32(data), account = be_get32(data + 4);
    db_return_data(g_uds_names, dbl, true);
    return uds_db_select_account(domain_id, account);
}

// Looks at the one slot asked for and tries no other. A null result with *dead set means that the
// entry exists but belongs to no account; with *dead zero there is no such entry, or its account
// could not be fetched.
T_UdsAccount* uds_db_select_email_i(const char* address, int32_t slot, int32_t* dead, uint8_t* last)
{
    if (dead) *dead = 0;
    if (last) *last = 0;
    T_UdsEmail e;
    if (address == nullptr || slot < 0 || slot > 255 || !find_email(address, static_cast<uint8_t>(slot), &e, nullptr))
        return nullptr;
    if (last) *last = e.last;
    if (e.account == 0) {
        if (dead) *dead = 1;
        return nullptr;
    }
    return uds_db_select_account(e.domain_id, e.account);
}

T_UdsAccount* uds_db_select_email(const char* address, int32_t* dead, int32_t* slot_count, int32_t* slot_index,
                                  uint8_t* last)
{
    // The outputs are cleared before the arguments are checked, so they are defined on every
    // return.
    if (dead) *dead = 0;
    if (slot_count) *slot_count = 0;
    if (slot_index) *slot_index = 0;
    if (last) *last = 0;
    T_UdsEmail e;
    // Slot 0 carries the slot count for the whole address, so without it the higher slots are not
    // searched.
    if (address == nullptr || !find_email(address, 0, &e, nullptr)) return nullptr;
    if (slot_count) *slot_count = e.slot_count;
    if (last) *last = e.last;
    if (e.account != 0) return uds_db_select_account(e.domain_id, e.account);
    // slot_count does not include slot 0, hence the <=. With a count of 2, slot 0 dead, slot 1
    // missing and slot 2 naming account 7, the loop passes over 1, sets *slot_index to 2 and
    // fetches account 7.
    for (int32_t s = 1; s <= e.slot_count; s++) {
        T_UdsEmail other;
        if (!find_email(address, static_cast<uint8_t>(s), &other, nullptr) || other.account == 0) continue;
        if (slot_index) *slot_index = s;
        if (last) *last = other.last;
        return uds_db_select_account(other.domain_id, other.account);
    }
    // Reached only when slot 0 exists and no slot names an account, which tells a dead address
    // from an unknown one.
    if (dead) *dead = 1;
    return nullptr;
}

// Ends the life of a copy from any of the account selects. Null is accepted, and so is a null dbl,
// which uds_db_delete_account leaves once the record's hold is gone.
void uds_db_return_uu(T_UdsAccount* acc)
{
    if (acc == nullptr) return;
    if (acc->dbl != nullptr && g_uds_accounts != nullptr) {
        // The entry is loaded while its fetched copy lives: given back once.
        const int32_t holders = db_return_data(g_uds_accounts, acc->dbl, true);
        DK_ASSERT(holders >= 0);
    }
    // The copy holds the account's keys, so it is wiped before the memory is freed.
    sec_wipe(acc, sizeof *acc);
    free(acc);
}

bool uds_db_update_user(T_UdsAccount* acc)
{
    if (acc == nullptr || acc->dbl == nullptr || g_uds_accounts == nullptr) return false;
    ttp_os_log("uds_db_update_user dbl = %x offset = %d\n", acc->dbl, db_offset(acc->dbl));
    uint8_t rec[kUdsAccountSize];
    // When packing refuses the account the && stops here, so the zeroed record is never written
    // over the stored one.
    bool ok = uds_db_pack_account(rec, acc) && db_update_record(g_uds_accounts, acc->dbl, rec) != 0;
    sec_wipe(rec, sizeof rec);
    return ok;
}

bool uds_db_update_count(T_UdsAccount* acc)
{
    if (acc == nullptr || acc->dbl == nullptr || g_uds_accounts == nullptr) return false;
    uint8_t rec[kUdsAccountSize];
    SecWipe wipe(rec);
    // The lazy write does not wait for the disk, which suits a change such as the presence ticket
    // count. The same check for missing keys applies as in uds_db_update_user.
    return uds_db_pack_account(rec, acc) && db_update_record_lazy(g_uds_accounts, acc->dbl, rec) != 0;
}

namespace {

// Copies the fields a ticket-granting ticket sets (see
// uds_db_update_after_ticket) from one account to another.
void copy_ticket_fields(T_UdsAccount* to, const T_UdsAccount* from)
{
    // This list decides how uds_db_update_after_ticket writes. A ticket field left out would make
    // each ticket take the full write; a field added wrongly would let its change go out lazily.
    memcpy(to->head.key, from->head.key, sizeof to->head.key);
    to->head.issue = from->head.issue;
    memcpy(to->head.id, from->head.id, sizeof to->head.id);
    memcpy(to->private_id, from->private_id, sizeof to->private_id);
    to->id_kind = from->id_kind;
    to->alternation = from->alternation;
}

}  // namespace

// Chooses between a full write, a lazy one and none by comparing packed records. before must be a
// copy of the account from before the ticket was made, and acc must still be held.
bool uds_db_update_after_ticket(T_UdsAccount* acc, const T_UdsAccount* before)
{
    if (acc == nullptr || before == nullptr || acc->dbl == nullptr || g_uds_accounts == nullptr) return false;
    uint8_t now_rec[kUdsAccountSize], was_rec[kUdsAccountSize];
    T_UdsAccount account_part = *acc;   // acc with the ticket's fields as they were
    SecWipe wipe_now(now_rec), wipe_was(was_rec), wipe_part(account_part);
    // With the ticket's fields set back, any difference left between account_part and before is a
    // change to the account itself.
    copy_ticket_fields(&account_part, before);
    uds_account_pack(was_rec, before);
    if (!uds_db_pack_account(now_rec, &account_part)) return false;
    // If only head.key and head.issue changed, the records are equal here and the lazy write below
    // is used. If the e-mail changed too, they differ and the whole of acc, ticket fields
    // included, takes the full write.
    if (memcmp(now_rec, was_rec, sizeof now_rec) != 0) return uds_db_update_user(acc);
    // Packed again from acc itself, because now_rec so far holds the old ticket fields.
    if (!uds_db_pack_account(now_rec, acc)) return false;
    if (memcmp(now_rec, was_rec, sizeof now_rec) == 0) return true;   // nothing to write
    return db_update_record_lazy(g_uds_accounts, acc->dbl, now_rec) != 0;
}

bool uds_db_pack_account(uint8_t out[kUdsAccountSize], const T_UdsAccount* acc)
{
    // An enabled account with zero keys could be opened with the empty password, so it is not
    // packed. A disabled one is let through, which is how an account stored without keys can still
    // be disabled.
    if (!acc->disabled && uds_keys_zero(acc->k, acc->p)) {
        ttp_os_log("uds_db refuses account %d %s %s: no keys\n", acc->head.account_id,
                   fs8(acc->head.names[0].name), fs8(acc->domain));
        // The caller's buffer is cleared so that a refusal leaves no earlier record in it.
        memset(out, 0, kUdsAccountSize);
        return false;
    }
    uds_account_pack(out, acc);
    return true;
}

// ---- Name index ----

bool uds_db_create_name(const T_UdsAccount* acc)
{
    if (acc == nullptr || g_uds_names == nullptr) return false;
    uint8_t rec[kNameRecord] = {};
    be_put32(rec, acc->domain_id);
    be_put32(rec + 4, acc->head.account_id);
    // Byte 8 stays zero between the account number and the name, and the name and domain keep
    // their last byte zero.
    put_text(rec + 9, acc->head.names[0].name, 15);
    put_text(rec + 25, acc->domain, 31);
    uint32_t key[kUdsNameKeyWords];
    // The key comes from the packed record through the function the database was opened with, so
    // both agree even where put_text cut a text.
    uds_dbkeyf_name(rec, key, 0);
    T_Dbl* dbl = nullptr;
    if (db_search(g_uds_names, key, &dbl) != nullptr) {   // a name names one account
        db_return_data(g_uds_names, dbl, true);
        return false;
    }
    return insert_keyed(g_uds_names, rec, key);
}

bool uds_db_delete_name(const T_UdsAccount* acc)
{
    if (acc == nullptr || g_uds_names == nullptr) return false;
    uint32_t key[kUdsNameKeyWords];
    // The key is rebuilt from the copy's first name and domain, so these must still be as they
    // were when the name was entered.
    uds_name_dbkey(key, acc->head.names[0].name, acc->domain);
    return db_delete_key_record(g_uds_names, key) != 0;
}

// ---- E-mail index ----

bool uds_db_create_email(const T_UdsAccount* acc)
{
    if (acc == nullptr) return false;
    T_UdsEmail e;
    email_of(&e, acc);
    return uds_db_create_email_ema(&e);
}

// Four outcomes for the address and slot: no entry, insert one; an entry of the same account,
// bring its count and last up to date; an entry of another account, refuse; a dead entry, give it
// to the new account.
bool uds_db_create_email_ema(const T_UdsEmail* ema)
{
    if (ema == nullptr || g_uds_email == nullptr) return false;
    T_UdsEmail cur;
    T_Dbl* dbl = nullptr;
    if (!find_email(ema->address, ema->slot, &cur, &dbl)) {
        uint8_t rec[kUdsEmailSize];
        uds_email_pack(rec, ema);
        uint32_t key[kUdsEmailKeyWords];
        uds_email_dbkey(key, ema->address, ema->slot);
        return insert_keyed(g_uds_email, rec, key);
    }
    bool ok = true;
    if (cur.account == ema->account && cur.domain_id == ema->domain_id) {
        ttp_os_log("uds_db_create_email %s already done for %d\n", fs8(ema->address), ema->account);
        // Written only when something differs, so repeating a request costs no write.
        if (cur.slot_count != ema->slot_count || cur.last != ema->last) {
            cur.slot_count = ema->slot_count;
            cur.last = ema->last;
            ok = write_email(dbl, &cur);
        }
    } else if (cur.account != 0) {
        ttp_os_log("uds_db_create_email_err email %s already assigned to %d\n", fs8(ema->address), cur.account);
        ok = false;
    } else {
        ttp_os_log("uds_db_create_email email %s re-activated for %d\n", fs8(ema->address), ema->account);
        // Only the owner changes. The stored slot_count and last are kept, so the higher slots of
        // a revived slot 0 can still be found.
        cur.account = ema->account;
        cur.domain_id = ema->domain_id;
        ok = write_email(dbl, &cur);
    }
    db_return_data(g_uds_email, dbl, true);
    return ok;
}

// With remove false the entry is only marked dead, and uds_db_create_email_ema can revive it
// later.
bool uds_db_delete_email(const T_UdsAccount* acc, bool remove)
{
    if (acc == nullptr) return false;
    T_UdsEmail e;
    email_of(&e, acc);
    return uds_db_delete_email_ema(&e, remove, false);
}

bool uds_db_delete_email_ema(const T_UdsEmail* ema, bool remove, bool force)
{
    if (ema == nullptr || g_uds_email == nullptr) return false;
    T_UdsEmail cur;
    T_Dbl* dbl = nullptr;
    if (!find_email(ema->address, ema->slot, &cur, &dbl)) return false;
    // An entry with a slot count stays even when removal is asked for, as uds_db_select_email
    // reads the count from slot 0. With a count of 2 it is only marked dead, and slots 1 and 2
    // remain reachable; force overrides this.
    if (remove && (force || cur.slot_count == 0)) {
        uint32_t key[kUdsEmailKeyWords];
        uds_email_dbkey(key, ema->address, ema->slot);
        // delete_held gives back the hold from find_email itself, so this path must not return dbl
        // again.
        return delete_held(g_uds_email, dbl, key);
    }
    cur.account = 0;
    cur.last = 0;
    bool ok = write_email(dbl, &cur);
    db_return_data(g_uds_email, dbl, true);
    return ok;
}

// The new entry is made first and the old one marked dead second, so that
// a failure at either step can be undone and the old address stays live.
bool uds_db_update_email(T_UdsAccount* acc, const char* new_address)
{
    if (acc == nullptr || new_address == nullptr) return false;
    // Without this early return the create step would find the entry already there, and the delete
    // step would then mark that same live entry dead.
    if (strcmp(acc->email, new_address) == 0) return true;
    ttp_os_log("uds_db_update_email old %s new %s\n", fs8(acc->email), fs8(new_address));
    T_UdsEmail fresh;
    email_of(&fresh, acc);
    strncpyn(fresh.address, new_address, kUdsEmailMax + 1);
    // The new address takes slot 0 with no further slots, whatever slot the old address used.
    fresh.slot = 0;
    fresh.slot_count = 0;
    T_UdsEmail before;
    // Remembered for the undo: an address that did not exist is removed again, and a dead one is
    // marked dead again. One that was already live for this account is left alone.
    bool existed = find_email(fresh.address, 0, &before, nullptr);
    if (!uds_db_create_email_ema(&fresh)) {
        ttp_os_log("uds_db_error create_email update fails %d %s %s %s\n", acc->head.account_id,
                   fs8(acc->head.names[0].name), fs8(acc->domain), fs8(new_address));
        return false;
    }
    if (!uds_db_delete_email(acc, false)) {
        ttp_os_log("uds_db_delete_email returns false %d %s %s %s\n", acc->head.account_id,
                   fs8(acc->head.names[0].name), fs8(acc->domain), fs8(acc->email));
        // Undo: the new address goes back to how it was (absent or dead).
        if (!existed) uds_db_delete_email_ema(&fresh, true, true);
        else if (before.account == 0) uds_db_delete_email_ema(&fresh, false, false);
        return false;
    }
    // Only the copy in memory changes here, and only after both index steps worked; the caller
    // still has to store the account.
    strncpyn(acc->email, fresh.address, sizeof acc->email);
    acc->email_slot = 0;
    acc->email_slots = 0;
    return true;
}

// Takes over acc, which must not be used after the call. A step that fails is logged and the next
// ones still run, so one missing index entry does not keep the account record alive.
void uds_db_delete_account(T_UdsAccount* acc)
{
    if (acc == nullptr) return;
    // Written first, while the account's name and address are still at hand.
    uds_acc_log_write(acc, kUdsLog_Deleted);
    const char* name = acc->head.names[0].name;
    if (!uds_db_delete_name(acc))
        ttp_os_log("uds_db_delete_name fails %d %s %s %s\n", acc->head.account_id, fs8(name), fs8(acc->domain),
                   fs8(acc->email));
    if (!uds_db_delete_email(acc, true))
        ttp_os_log("uds_db_delete_email returns false %d %s %s %s\n", acc->head.account_id, fs8(name),
                   fs8(acc->domain), fs8(acc->email));
    uint32_t key[kUdsAccountKeyWords];
    uds_account_dbkey(key, acc->head.account_id, acc->domain_id);
    bool ok = g_uds_accounts != nullptr && delete_held(g_uds_accounts, acc->dbl, key);
    // delete_held has already given back the hold, so dbl is cleared to keep uds_db_return_uu from
    // returning it a second time.
    acc->dbl = nullptr;
    if (!ok)
        ttp_os_log("uds_db_delete_account fails %d %s %s %s\n", acc->head.account_id, fs8(name), fs8(acc->domain),
                   fs8(acc->email));
    uds_db_return_uu(acc);
}

// ---- Domain records ----
//   0   1  service type       1   3  zero             4  32  service host
//  36   4  authority id      40  32  authority name
//  72  76  the domain record (tkt_store_domain), its name at 116
// 148   1  section type     149   1  section flag   150   2  section length
// 152  80  the domain section as the authority sealed it
// 232  24  zero
namespace {

void pack_dbtkd(uint8_t out[kDbtkdRecord], const T_UdsDbtkd* r)
{
    // Clearing the whole record zeroes the padding and the last byte of each text, and lets equal
    // contents give equal bytes.
    memset(out, 0, kDbtkdRecord);
    out[0] = r->svc_type;
    put_text(out + 4, r->svc_host, 31);
    be_put32(out + 36, r->authority.id);
    put_text(out + 40, r->authority.name, 31);
    tkt_store_domain(out + 72, &r->info.rec);
    out[148] = r->info.hdr.type;
    out[149] = r->info.hdr.flag;
    // A body longer than the field is cut so that the copy stays inside it: with room for 80
    // bytes, a length of 100 is stored as 80.
    uint16_t len = r->info.hdr.length <= kTkDomainBody ? r->info.hdr.length : kTkDomainBody;
    be_put16(out + 150, len);
    memcpy(out + 152, r->info.body, len);
}

// Reads 31 bytes whatever the text's length, and ends the result itself, so a field without a zero
// byte still gives a proper string.
void text_at(char* out, const uint8_t* in)
{
    memcpy(out, in, 31);
    out[31] = '\0';
}

void unpack_dbtkd(T_UdsDbtkd* r, const uint8_t in[kDbtkdRecord])
{
    memset(r, 0, sizeof *r);
    r->svc_type = in[0];
    text_at(r->svc_host, in + 4);
    r->authority.id = be_get32(in + 36);
    text_at(r->authority.name, in + 40);
    tkt_load_domain(&r->info.rec, in + 72);
    r->info.hdr.type = in[148];
    r->info.hdr.flag = in[149];
    uint16_t len = be_get16(in + 150);
    r->info.hdr.length = len <= kTkDomainBody ? len : 0;   // a longer one is damage
    // A damaged length has become 0 by now, so nothing is copied and the body stays zero from the
    // memset.
    memcpy(r->info.body, in + 152, r->info.hdr.length);
}

int32_t key_dbtkd(const uint8_t* data, uint32_t* key, int32_t)
{
    char host[32], domain[32];
    text_at(host, data + 4);
    // 116 is 72, where the domain record starts, plus 44 for the name inside it; it must follow
    // tkt_store_domain.
    text_at(domain, data + 116);
    uds_dbtkd_dbkey(key, data[0], host, domain);
    return 0;
}

}  // namespace

T_UdsDbtkd* uds_db_select_dbtkd(const char* domain, const T_Svcl* svcl)
{
    if (g_uds_dbtkd == nullptr || domain == nullptr || svcl == nullptr) return nullptr;
    uint32_t key[kUdsDbtkdKeyWords];
    // Service type, host and domain form the key together, so one domain has a separate record for
    // each service it is used with.
    uds_dbtkd_dbkey(key, svcl->type, svcl->host, domain);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uds_dbtkd, key, &dbl);
    if (data == nullptr) return nullptr;
    T_UdsDbtkd* r = static_cast<T_UdsDbtkd*>(malloc(sizeof(T_UdsDbtkd)));
    if (r == nullptr) {
        db_return_data(g_uds_dbtkd, dbl, true);
        return nullptr;
    }
    unpack_dbtkd(r, data);
    r->dbl = dbl;
    return r;
}

// Frees a record from uds_db_select_dbtkd. One whose dbl is null has no entry to give back and is
// only wiped and freed.
void uds_db_return_dbtkd(T_UdsDbtkd* rec)
{
    if (rec == nullptr) return;
    if (rec->dbl != nullptr && g_uds_dbtkd != nullptr) db_return_data(g_uds_dbtkd, rec->dbl, true);
    sec_wipe(rec, sizeof *rec);
    free(rec);
}

bool uds_db_put_dbtkd(const T_UdsDbtkd* rec)
{
    if (rec == nullptr || g_uds_dbtkd == nullptr) return false;
    uint8_t out[kDbtkdRecord];
    pack_dbtkd(out, rec);
    uint32_t key[kUdsDbtkdKeyWords];
    // Keyed from the packed bytes, so the record is stored under the same key that is rebuilt from
    // it later.
    key_dbtkd(out, key, 0);
    bool ok = put_keyed(g_uds_dbtkd, out, key);
    sec_wipe(out, sizeof out);
    return ok;
}

// ---- Virtual domains ----

bool uds_db_select_virtd(const char* name, uint32_t* address, uint16_t* port)
{
    if (g_uds_virtd == nullptr || name == nullptr) return false;
    uint32_t key[kUdsVirtdKeyWords];
    uds_virtd_dbkey(key, name);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uds_virtd, key, &dbl);
    if (data == nullptr) return false;
    // Either output may be null when the caller does not need it. Both are read before the entry
    // is given back.
    if (address) *address = be_get32(data + 32);
    if (port) *port = be_get16(data + 36);
    db_return_data(g_uds_virtd, dbl, true);
    return true;
}

bool uds_db_put_virtd(const char* name, uint32_t address, uint16_t port)
{
    if (g_uds_virtd == nullptr || name == nullptr) return false;
    uint8_t rec[kVirtdRecord] = {};
    put_text(rec, name, 31);
    be_put32(rec + 32, address);
    be_put16(rec + 36, port);
    uint32_t key[kUdsVirtdKeyWords];
    // Taken from the record and not from name: a longer name is stored as its first 31 characters,
    // and the key has to match those.
    key_virtd(rec, key, 0);
    return put_keyed(g_uds_virtd, rec, key);
}

// ---- Provisional users ----

bool uds_db_create_puser(const T_UdsPuser* pu)
{
    if (pu == nullptr || g_uds_puser == nullptr) return false;
    uint8_t rec[kUdsPuserSize];
    uds_puser_pack(rec, pu);
    uint32_t key[kUdsPuserKeyWords];
    uds_puser_dbkey(key, pu->name);
    bool ok = insert_keyed(g_uds_puser, rec, key);
    // Wiped whether or not the insert worked, as the packed record is a second copy of the user's
    // data.
    sec_wipe(rec, sizeof rec);
    return ok;
}

// The copy keeps its entry held for uds_db_update_puser, and ends with uds_db_return_puser.
T_UdsPuser* uds_db_select_puser(const char* name)
{
    if (g_uds_puser == nullptr || name == nullptr) return nullptr;
    uint32_t key[kUdsPuserKeyWords];
    uds_puser_dbkey(key, name);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uds_puser, key, &dbl);
    if (data == nullptr) return nullptr;
    T_UdsPuser* pu = static_cast<T_UdsPuser*>(malloc(sizeof(T_UdsPuser)));
    if (pu == nullptr) {
        db_return_data(g_uds_puser, dbl, true);
        return nullptr;
    }
    uds_puser_unpack(pu, data);
    pu->dbl = dbl;
    return pu;
}

bool uds_db_update_puser(T_UdsPuser* pu)
{
    if (pu == nullptr || pu->dbl == nullptr || g_uds_puser == nullptr) return false;
    uint8_t rec[kUdsPuserSize];
    uds_puser_pack(rec, pu);
    bool ok = db_update_record(g_uds_puser, pu->dbl, rec) != 0;
    sec_wipe(rec, sizeof rec);
    return ok;
}

// Frees pu in both modes, even when the deletion fails; a failed deletion is only logged.
void uds_db_return_puser(T_UdsPuser* pu, bool del)
{
    if (pu == nullptr) return;
    if (g_uds_puser != nullptr) {
        if (del) {
            uint32_t key[kUdsPuserKeyWords];
            // The key comes from pu->name, so the name must not have been changed since the record
            // was fetched.
            uds_puser_dbkey(key, pu->name);
            if (!delete_held(g_uds_puser, pu->dbl, key))
                ttp_os_log("uds_db_return_puser delete fails %s\n", fs8(pu->name));
        } else if (pu->dbl != nullptr) {
            db_return_data(g_uds_puser, pu->dbl, true);
        }
    }
    sec_wipe(pu, sizeof *pu);
    free(pu);
}

// ---- Reserved names ----

bool com_db_rname_is_reserved(const char* name)
{
    if (name == nullptr) return false;
    // Names containing this word are reserved without any entry, even while the database is
    // closed.
    if (com_string_contains(name, "dornak")) return true;
    if (g_uds_rname == nullptr) return false;
    uint32_t key[kUdsPuserKeyWords];
    com_rname_dbkey(key, name);
    T_Dbl* dbl = nullptr;
    if (db_search(g_uds_rname, key, &dbl) == nullptr) return false;
    db_return_data(g_uds_rname, dbl, true);
    return true;
}

bool com_db_rname_add(const char* name)
{
    if (name == nullptr || g_uds_rname == nullptr) return false;
    uint32_t key[kUdsPuserKeyWords];
    com_rname_dbkey(key, name);
    uint8_t rec[kRnameRecord];
    // Only the key words are stored, not the name itself. Adding a name twice replaces the record
    // with the same bytes.
    for (int32_t i = 0; i < kUdsPuserKeyWords; i++) be_put32(rec + 4 * i, key[i]);
    return put_keyed(g_uds_rname, rec, key);
}

// ---- Account log ----

bool uds_acc_log_open(const char* path)
{
    // The old log is closed before the new path is looked at, so every failure below leaves no log
    // open.
    if (g_uds_acc_log) fclose(g_uds_acc_log);
    g_uds_acc_log = nullptr;
    if (path == nullptr || path[0] == '\0') return false;
    // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link. The mode 0600
    // counts only for a file created here, which is why an existing one is checked next.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // The log names accounts and addresses: an older one of a wider mode is
    // narrowed, or not used.
    struct stat st{};
    // The check uses the descriptor, so it concerns the very file that was opened. For mode 0644
    // the mask gives 044 and fchmod must succeed; 0600 gives 0 and needs no change.
    if (fstat(fd, &st) != 0 || ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
        close(fd);
        return false;
    }
    // On success the stream owns fd and fclose closes it; on failure fd still belongs to this
    // function.
    g_uds_acc_log = fdopen(fd, "a");
    if (g_uds_acc_log == nullptr) {
        close(fd);
        return false;
    }
    return true;
}

void uds_acc_log_write(const T_UdsAccount* acc, int32_t kind)
{
    if (g_uds_acc_log == nullptr || acc == nullptr) return;
    char name[24], name_field[24], email[65];
    com_string_from_uname(name, &acc->head.names[0]);
    // The name and the address are text that could hold a comma or a line end, so both are cleaned
    // before they enter the line.
    log_field(name_field, sizeof name_field, name);
    log_field(email, sizeof email, acc->email);
    // Each line has eleven fields; the four empty ones keep the address in the last column.
    fprintf(g_uds_acc_log, "%d,%d,%d,%d,%d,%s,%s,%s,%s,%s,%s\n", kind, static_cast<int32_t>(com_local_time()),
            static_cast<int32_t>(acc->domain_id), static_cast<int32_t>(acc->head.account_id),
            static_cast<int32_t>(acc->head.creation_time), name_field, "", "", "", "", email);
    // Flushed after each line, so entries already written are not lost in the stream's buffer if
    // the process ends abruptly.
    fflush(g_uds_acc_log);
}
