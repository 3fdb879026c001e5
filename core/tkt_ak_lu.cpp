// Authority-key table over the record database "ak_lu" (see tkt_ak_lu.h).
// Record (56 bytes):
//    0  4  authority id
//    4 32  authority name (a host name), NUL-filled
//   36 16  the authority's key, sealed under the master key
//   52  4  cut-off: tickets whose user record was issued before it are refused
// Key (9 words): the id, then the 32 name bytes.
#include "core/tkt_ak_lu.h"

#include <cstdlib>
#include <cstring>

#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"

namespace {

// Finds an authority's key by id and name, with a one-entry memory in front of the database.
// tkt_ak_lu_select answers from that entry when it matches; otherwise tkt_ak_db_select reads the
// record, unseals the key and replaces the entry. tkt_ak_lu_new_ak fills the entry first, then
// updates or inserts the record with the key sealed.
constexpr int32_t kKeyWords = 9;

// Only the first 31 name bytes count, so names that differ later share a key. The zero fill pads
// short names: "ab" gives 0x61620000 and then seven zero words.
void make_key(uint32_t id, const char* name, uint32_t key[kKeyWords])
{
    uint8_t raw[32] = {};
    strncpy(reinterpret_cast<char*>(raw), name, 31);
    key[0] = id;
    for (int i = 0; i < 8; i++) key[1 + i] = be_get32(raw + 4 * i);
}

void remember(T_AkLu* t, const char* name, uint32_t id, const uint8_t key[16], uint32_t cutoff)
{
    t->last_id = id;
    strncpyn(t->last_name, name, sizeof t->last_name);
    memcpy(t->last_key, key, 16);
    t->last_cutoff = cutoff;
}

}  // namespace

// Must give the same words for a stored record as make_key gives a search, or the record would not
// be found.
int32_t tkt_dbkeyf_authority(const uint8_t* data, uint32_t* key, int32_t)
{
    char name[32];
    memcpy(name, data + 4, 32);
    name[31] = '\0';
    make_key(be_get32(data), name, key);
    return 0;
}

bool tkt_visitf_authority(uint32_t version, uint8_t*) { return version == kAkLuVersion; }

T_Dbh* tkt_ak_db_new(const char* folder, const char* name)
{
    return db_init_dbh(folder, name, kAkLuVersion, tkt_dbkeyf_authority, tkt_visitf_authority, kKeyWords,
                       kAkLuRecord, 0, 4, 4, 4);
}

void tkt_ak_db_delete(T_Dbh* dbh)
{
    if (dbh) db_delete_dbh(dbh);
}

T_AkLu* tkt_ak_lu_new(const char* folder, const char* name, const uint8_t master[16])
{
    T_AkLu* t = static_cast<T_AkLu*>(calloc(1, sizeof(T_AkLu)));
    if (t == nullptr) return nullptr;
    memcpy(t->master, master, 16);
    // Without a folder or name dbh stays null, and the table knows only the entry remembered last.
    if (folder && name) t->dbh = tkt_ak_db_new(folder, name);
    return t;
}

void tkt_ak_lu_delete(T_AkLu* table)
{
    if (table == nullptr) return;
    tkt_ak_db_delete(table->dbh);
    // The table holds the master key and the last key in the clear. The database is closed first
    // because the wipe also clears dbh.
    sec_wipe(table, sizeof *table);
    free(table);
}

int32_t tkt_ak_db_select(T_AkLu* t, const char* name, uint32_t id)
{
    ttp_os_log("tkt_ak_select_ak %x %s %d\n", id, fs8(name), id);
    if (t->dbh == nullptr) return 0;
    uint32_t key[kKeyWords];
    make_key(id, name, key);
    T_Dbl* dbl = nullptr;
    uint8_t* rec = db_search(t->dbh, key, &dbl);
    if (rec == nullptr) return 0;
    uint8_t k[16];
    // Unsealing a copy leaves the database's buffer sealed.
    memcpy(k, rec + 36, 16);
    sec_decrypt(k, 16, t->master);
    remember(t, name, id, k, be_get32(rec + 52));
    sec_wipe(k, sizeof k);
    db_return_data(t->dbh, dbl, false);
    return 1;
}

int32_t tkt_ak_lu_select(T_AkLu* t, const char* name, uint32_t id, uint8_t key_out[16], uint32_t* cutoff_out)
{
    if (t == nullptr || name == nullptr) return 0;
    // An empty last_name means nothing is remembered yet; the limit of 31 matches make_key.
    bool same = t->last_name[0] != '\0' && t->last_id == id && strncmp(t->last_name, name, 31) == 0;
    if (!same && !tkt_ak_db_select(t, name, id)) return 0;
    memcpy(key_out, t->last_key, 16);
    if (cutoff_out) *cutoff_out = t->last_cutoff;
    return 1;
}

void tkt_ak_db_new_ak(T_AkLu* t, const char* name, uint32_t id, const uint8_t key[16])
{
    ttp_os_log("tkt_ak_new_ak %s %d\n", fs8(name), id);
    if (t->dbh == nullptr) return;
    // The zero fill leaves the cut-off at 0, so adding a known authority again also resets its
    // cut-off.
    uint8_t rec[kAkLuRecord] = {};
    be_put32(rec, id);
    strncpy(reinterpret_cast<char*>(rec + 4), name, 31);
    memcpy(rec + 36, key, 16);
    sec_encrypt(rec + 36, 16, t->master);
    uint32_t k[kKeyWords];
    make_key(id, name, k);
    T_Dbl* dbl = nullptr;
    if (db_search(t->dbh, k, &dbl) != nullptr) {
        db_update_record(t->dbh, dbl, rec);
        db_return_data(t->dbh, dbl, false);
    } else {
        uint32_t off = db_insert_record(t->dbh, rec);
        // The key is indexed only when the insert gave a nonzero record offset.
        if (off) db_insert_key(t->dbh, k, off);
    }
}

void tkt_ak_lu_new_ak(T_AkLu* t, const char* name, uint32_t id, const uint8_t key[16])
{
    if (t == nullptr || name == nullptr) return;
    remember(t, name, id, key, 0);
    tkt_ak_db_new_ak(t, name, id, key);
}
