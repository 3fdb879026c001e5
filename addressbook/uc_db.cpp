// The contacts database. Each record of "addresses" is loaded once by the
// record database and shared by every holder; the T_Uc that callers work
// on lives in the loaded record's extra bytes, behind its 228 stored bytes
// and a one-byte "unpacked" mark. The record database zeroes the extra
// bytes whenever it loads a record, so the first lend after a load unpacks
// the stored bytes into a zeroed live part, and a record that stays in the
// cache keeps its live part between lends. uc_db_update_uc packs the stored
// fields back and writes them.
//
// The active list (64 slots, gaps allowed) holds one lend of each record on
// it; the cleanup gives that lend back once the session code has released
// the record (uc_st 6). Main thread only.
#include "addressbook/uc_db.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/com_life.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "db/record_db.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/uname.h"

static T_Dbh* g_uc_dbh;                // "addresses"
static T_Dbh* g_uc_blocked_dbh;        // "blocked"
static T_Uc** g_uc_active;             // kUcActiveMax slots, empty ones null
static int32_t g_uc_active_end;        // one past the highest used slot
static bool g_uc_active_dirty;
static T_UcMissed* g_uc_missed_head;   // in insertion order
static T_UcMissed* g_uc_missed_tail;
static uint32_t g_uc_own_account;
static char g_uc_images_path[256];
static int32_t g_uc_unread_total;

// Behind the stored bytes: the mark, then the live record at its alignment.
static constexpr uint32_t kUcMarkOffset = kUcStored;
static constexpr uint32_t kUcExtra = 1 + alignof(T_Uc) + sizeof(T_Uc);
// An old record's fields at 444..471 must lie inside the loader's buffer of
// max(old, new) + extra + 4 bytes, whatever record size a file claims.
static_assert(kUcStored + kUcExtra >= kUcOldSize, "the upgrade reads old offsets");

static T_Uc* uc_live(uint8_t* data)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(data + kUcMarkOffset + 1);
    at = (at + alignof(T_Uc) - 1) & ~static_cast<uintptr_t>(alignof(T_Uc) - 1);
    T_Uc* uc = reinterpret_cast<T_Uc*>(at);
    if (data[kUcMarkOffset] == 0) {
        uc = new (uc) T_Uc{};
        uc_unpack(data, uc);
        data[kUcMarkOffset] = 1;
    }
    return uc;
}

static T_Dbl* uc_dbl(const T_Uc* uc) { return reinterpret_cast<T_Dbl*>(uc->lend); }

// ---- Keys ----

// Name key, 52 bytes read as 13 big-endian words:
//   0  4  guest calling code (else 0) + hash(domain) + hash(normalised name)
//   4  .  normalised name (at most 15 characters) and a NUL
//   .  .  domain (at most 31 characters), no NUL; zeros up to 52
void uc_db_key(const char* domain, const T_UName* user, uint32_t key[kUcKeyWords])
{
    char name[sizeof user->name];
    memcpy(name, user->name, sizeof name);
    name[kUNameMax] = 0;
    com_normalize_name(name, 1);
    name[kUNameMax] = 0;
    char dom[kDomainMax + 1];
    strncpyn(dom, domain ? domain : "", sizeof dom);
    uint32_t word0 = db_uhash_string(dom) + db_uhash_string(name);
    if (uc_is_guest(user)) word0 += be_get32(user->pin);
    uint8_t bytes[kUcKeyWords * 4] = {};
    be_put32(bytes, word0);
    size_t n = strlen(name);
    memcpy(bytes + 4, name, n);
    memcpy(bytes + 4 + n + 1, dom, strlen(dom));
    for (int32_t i = 0; i < kUcKeyWords; i++) key[i] = be_get32(bytes + 4 * i);
}

static int32_t uc_key_fn(const uint8_t* data, uint32_t* key, int32_t)
{
    T_UName user;
    memcpy(&user, data + kUcOffUser, sizeof user);
    char domain[32];
    memcpy(domain, data + kUcOffDomainName, sizeof domain);
    domain[31] = 0;
    uc_db_key(domain, &user, key);
    return 0;
}

static void mid_key(const uint8_t id[8], uint32_t key[2])
{
    key[0] = be_get32(id);
    key[1] = be_get32(id + 4);
}

static int32_t mid_key_fn(const uint8_t* data, uint32_t* key, int32_t)
{
    mid_key(data, key);
    return 0;
}

// ---- Opening and closing ----

static bool uc_visit(uint32_t version, uint8_t* data)
{
    if (!uc_upgrade(version, data, g_uc_own_account)) return false;
    if ((be_get16(data + kUcOffUnread) != 0 || data[kUcOffAvmUnplayed] != 0) && data[kUcOffHeldQuietly] == 0) {
        g_uc_unread_total++;
        T_UName user;
        memcpy(&user, data + kUcOffUser, sizeof user);
        uc_db_missed_insert(reinterpret_cast<const char*>(data + kUcOffDomainName), &user);
    }
    return true;
}

static void missed_clear()
{
    while (g_uc_missed_head != nullptr) {
        T_UcMissed* next = g_uc_missed_head->next;
        delete g_uc_missed_head;
        g_uc_missed_head = next;
    }
    g_uc_missed_tail = nullptr;
}

bool uc_db_new(const char* user_folder, const char* images_path, uint32_t own_account)
{
    if (g_uc_dbh != nullptr) uc_db_delete();
    g_uc_own_account = own_account;
    missed_clear();
    g_uc_unread_total = 0;
    g_uc_dbh = db_init_dbh(user_folder, "addresses", kUcVersion, uc_key_fn, uc_visit, kUcKeyWords, kUcStored,
                           kUcExtra, 8, 64, 16);
    if (g_uc_dbh == nullptr) return false;
    g_uc_active = static_cast<T_Uc**>(calloc(kUcActiveMax, sizeof *g_uc_active));
    if (g_uc_active == nullptr) {
        uc_db_delete();
        return false;
    }
    g_uc_active_end = 0;
    g_uc_active_dirty = false;
    strncpyn(g_uc_images_path, images_path ? images_path : "", sizeof g_uc_images_path);
    g_uc_blocked_dbh = db_init_dbh(user_folder, "blocked", kUcBlockedVersion, mid_key_fn, nullptr, 2,
                                   kUcBlockedSize, 0, 8, 32, 16);
    if (g_uc_blocked_dbh == nullptr) ttp_os_log("uc_db_new: no blocked database\n");
    return true;
}

void uc_db_delete()
{
    g_uc_images_path[0] = 0;
    if (g_uc_active != nullptr) {
        for (int32_t i = 0; i < g_uc_active_end; i++) {
            T_Uc* uc = g_uc_active[i];
            if (uc == nullptr) continue;
            com_user_delete_uc(uc);
            g_uc_active[i] = nullptr;
            uc->on_active_list = 0;
            uc_db_return_uc(uc);
        }
        free(g_uc_active);
        g_uc_active = nullptr;
    }
    g_uc_active_end = 0;
    if (g_uc_dbh != nullptr) db_delete_dbh(g_uc_dbh);
    if (g_uc_blocked_dbh != nullptr) db_delete_dbh(g_uc_blocked_dbh);
    g_uc_dbh = g_uc_blocked_dbh = nullptr;
    missed_clear();
}

int32_t uc_db_unread_total() { return g_uc_unread_total; }
const char* uc_db_images_path() { return g_uc_images_path; }

// ---- Lending ----

T_Uc* uc_db_name_select(const char* domain, const T_UName* user)
{
    if (g_uc_dbh == nullptr || user == nullptr) return nullptr;
    uint32_t key[kUcKeyWords];
    uc_db_key(domain, user, key);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uc_dbh, key, &dbl);
    if (data == nullptr) return nullptr;
    T_Uc* uc = uc_live(data);
    uc->lend = reinterpret_cast<uintptr_t>(dbl);
    return uc;
}

// The default domain when none is given, cut to 31 characters and
// normalised, into out (32 bytes).
static void uc_domain(const char* domain, char out[32])
{
    strncpyn(out, domain && domain[0] ? domain : g_com_domain_default, 32);
    com_normalize_domain(out);
}

bool uc_db_name_insert(const char* domain, const T_UName* user)
{
    if (g_uc_dbh == nullptr || user == nullptr) return false;
    ttp_os_log("uc_db_name_insert %s %s pin %d\n", domain, user->name, static_cast<int32_t>(be_get32(user->pin)));
    T_Uc* uc = new (std::nothrow) T_Uc{};
    if (uc == nullptr) return false;
    strncpyn(uc->did.name, domain ? domain : "", sizeof uc->did.name);
    uc->uid.name = *user;
    uc->uid.name.name[kUNameMax] = 0;
    uc->last_contact = com_local_time();
    uc->file_offer = 1;
    uint8_t rec[kUcStored];
    uc_pack(uc, rec);
    delete uc;
    uint32_t key[kUcKeyWords];
    uc_key_fn(rec, key, 0);
    uint32_t offset = db_insert_record(g_uc_dbh, rec);
    return offset != 0 && db_insert_key(g_uc_dbh, key, offset) != nullptr;
}

T_Uc* uc_db_name_get(const char* domain, const T_UName* user)
{
    if (user == nullptr) return nullptr;
    char dom[32];
    uc_domain(domain, dom);
    T_Uc* uc = uc_db_name_select(dom, user);
    if (uc == nullptr && uc_db_name_insert(dom, user)) uc = uc_db_name_select(dom, user);
    return uc;
}

void uc_db_return_uc(T_Uc* uc)
{
    if (uc == nullptr || uc->lend == 0 || g_uc_dbh == nullptr) return;
    T_Dbl* dbl = uc_dbl(uc);
    // The last holder's return leaves the record unlent in the cache, where
    // it may be freed at any later load: nothing touches it after this.
    if (db_refcount(dbl) <= 1) uc->lend = 0;
    db_return_data(g_uc_dbh, dbl, true);
}

void uc_db_update_uc(T_Uc* uc)
{
    if (uc == nullptr || uc->lend == 0 || g_uc_dbh == nullptr) {
        ttp_os_log("uc_db_update_uc: record not lent\n");
        return;
    }
    // Packed aside: a failed write leaves the loaded bytes as the file has them.
    uint8_t rec[kUcStored];
    uc_pack(uc, rec);
    if (db_update_record(g_uc_dbh, uc_dbl(uc), rec) == 0) ttp_os_log("uc_db_update_uc: write failed\n");
}

// ---- Active list ----

static bool active_match(const T_Uc* uc, const char* domain, const T_UName* user)
{
    return com_strcasecmp(uc->uid.name.name, user->name) == 0 && com_strcasecmp(uc->did.name, domain) == 0 &&
           (!uc_is_guest(user) || memcmp(uc->uid.name.pin, user->pin, sizeof user->pin) == 0) &&
           uc->st != kUcst_Deleted;
}

T_Uc* uc_db_active_select(const char* domain, const T_UName* user)
{
    if (g_uc_active == nullptr || user == nullptr) return nullptr;
    if (domain == nullptr) domain = "";
    ttp_os_log("uc_db_active_select %s %s\n", domain, user->name);
    for (int32_t i = 0; i < g_uc_active_end; i++) {
        T_Uc* uc = g_uc_active[i];
        if (uc == nullptr) continue;
        ttp_os_log("uc %X in list %s %s status %d\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(uc)),
                   uc->did.name, uc->uid.name.name, static_cast<int32_t>(uc->st));
        if (active_match(uc, domain, user)) return uc;
    }
    return nullptr;
}

T_Uc* uc_db_active_get(const char* domain, const T_UName* user)
{
    if (g_uc_active == nullptr || user == nullptr) return nullptr;
    char dom[32];
    uc_domain(domain, dom);
    ttp_os_log("uc_db_active_get %s %s pin %d\n", dom, user->name, static_cast<int32_t>(be_get32(user->pin)));
    T_Uc* uc = uc_db_active_select(dom, user);
    if (uc != nullptr) {
        ttp_os_log("uc_db_active_get uc = %x\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(uc)));
        return uc;
    }
    uc = uc_db_name_get(dom, user);
    if (uc == nullptr) return nullptr;
    if (uc->on_active_list) {
        // Released but not yet cleaned up: the list already holds a lend,
        // which the cleanup gives back.
        uc_db_return_uc(uc);
        return uc;
    }
    // A full list lends the record without keeping it; callers use it alike.
    if (uc_db_active_insert(uc))
        ttp_os_log("uc_db_active_get insert uc = %x\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(uc)));
    return uc;
}

T_Uc* uc_db_active_next(int32_t* index)
{
    if (g_uc_active == nullptr) return nullptr;
    for (int32_t i = *index < 0 ? 0 : *index; i < g_uc_active_end; i++) {
        if (g_uc_active[i] != nullptr) {
            *index = i + 1;
            return g_uc_active[i];
        }
    }
    *index = g_uc_active_end;
    return nullptr;
}

bool uc_db_active_insert(T_Uc* uc)
{
    if (g_uc_active == nullptr || uc == nullptr) return false;
    if (uc->on_active_list) return true;
    for (int32_t i = 0; i < kUcActiveMax; i++) {
        if (g_uc_active[i] != nullptr) continue;
        g_uc_active[i] = uc;
        uc->on_active_list = 1;
        if (i >= g_uc_active_end) g_uc_active_end = i + 1;
        return true;
    }
    return false;
}

void uc_db_active_remove(T_Uc* uc)
{
    if (g_uc_active == nullptr || uc == nullptr) return;
    uc->on_active_list = 0;
    for (int32_t i = 0; i < g_uc_active_end; i++) {
        if (g_uc_active[i] != uc) continue;
        g_uc_active[i] = nullptr;
        if (i == g_uc_active_end - 1) {
            while (i > 0 && g_uc_active[i - 1] == nullptr) i--;
            g_uc_active_end = i;
        }
        return;
    }
}

int32_t uc_db_active_end() { return g_uc_active_end; }

void uc_db_active_dirty() { g_uc_active_dirty = true; }

void uc_db_active_cleanup()
{
    if (!g_uc_active_dirty || g_uc_active == nullptr) return;
    g_uc_active_dirty = false;
    for (int32_t i = 0; i < g_uc_active_end; i++) {
        T_Uc* uc = g_uc_active[i];
        if (uc == nullptr || uc->st != kUcst_Deleted) continue;
        ttp_os_log("uc_db_active_cleanup remove uc\n");
        com_tr_null_data(&g_com_transQ, uc);
        uc->st = kUcst_Idle;
        uc_db_active_remove(uc);
        uc_db_return_uc(uc);
    }
}

// ---- Missed list ----

void uc_db_missed_insert(const char* domain, const T_UName* user)
{
    if (user == nullptr) return;
    if (domain == nullptr) domain = "";
    ttp_os_log("uc_db_missed_insert %s\n", user->name);
    for (T_UcMissed* m = g_uc_missed_head; m != nullptr; m = m->next)
        if (strncmp(m->user.name, user->name, sizeof m->user.name) == 0 &&
            strncmp(m->domain, domain, sizeof m->domain - 1) == 0 &&
            (!uc_is_guest(user) || memcmp(m->user.pin, user->pin, sizeof user->pin) == 0))
            return;
    auto* m = new (std::nothrow) T_UcMissed{};
    if (m == nullptr) return;
    ttp_os_log("add to list\n");
    m->user = *user;
    m->user.name[kUNameMax] = 0;
    strncpyn(m->domain, domain, sizeof m->domain);
    m->prev = g_uc_missed_tail;
    if (g_uc_missed_tail != nullptr) g_uc_missed_tail->next = m;
    else g_uc_missed_head = m;
    g_uc_missed_tail = m;
}

T_UcMissed* uc_db_missed_next(T_UcMissed* entry, bool remove)
{
    T_UcMissed* next = entry == nullptr ? g_uc_missed_head : entry->next;
    if (entry != nullptr && remove) {
        if (entry->prev != nullptr) entry->prev->next = entry->next;
        else g_uc_missed_head = entry->next;
        if (entry->next != nullptr) entry->next->prev = entry->prev;
        else g_uc_missed_tail = entry->prev;
        delete entry;
    }
    if (next != nullptr) ttp_os_log("uc_db_missed_next %s\n", next->user.name);
    return next;
}

// ---- Blocked machine ids ----

// Blocked record (20 bytes): machine id (8), domain id, account id, time of
// the last match or insertion (local seconds).
static void blocked_record(const T_Uc* uc, uint8_t rec[kUcBlockedSize])
{
    memcpy(rec, uc->uid.id, 8);
    be_put32(rec + 8, uc->did.domain_id);
    be_put32(rec + 12, uc->uid.account_id);
    be_put32(rec + 16, com_local_time());
}

bool uc_db_mid_is_blocked(bool insert, const T_Uc* uc)
{
    if (g_uc_blocked_dbh == nullptr || uc == nullptr) return false;
    uint32_t key[2];
    mid_key(uc->uid.id, key);
    uint8_t rec[kUcBlockedSize];
    blocked_record(uc, rec);
    T_Dbl* dbl = nullptr;
    if (db_search(g_uc_blocked_dbh, key, &dbl) != nullptr) {
        db_update_record(g_uc_blocked_dbh, dbl, rec);
        db_return_data(g_uc_blocked_dbh, dbl, true);
        return true;
    }
    if (!insert) return false;
    ttp_os_log("uc_db_mid_block %d %d\n", static_cast<int32_t>(uc->did.domain_id),
               static_cast<int32_t>(uc->uid.account_id));
    uint32_t offset = db_insert_record(g_uc_blocked_dbh, rec);
    return offset != 0 && db_insert_key(g_uc_blocked_dbh, key, offset) != nullptr;
}

void uc_db_mid_remove_block(const T_Uc* uc)
{
    if (g_uc_blocked_dbh == nullptr || uc == nullptr) return;
    uint32_t key[2];
    mid_key(uc->uid.id, key);
    db_delete_key_record(g_uc_blocked_dbh, key);
}
