// The home-name index over the record database.
#include "servers/cds/cds_hn.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/uname.h"

// Maps a domain and user name to a home id and a member id on top of the record database.
// Creating, finding, changing and deleting an entry all build their key with cds_db_hn_dbkey, so
// differently written forms of one name meet in one key. The calls share the handle g_cds_hn,
// which cds_db_hn_open must set first; while it is null they answer 0.
T_Dbh* g_cds_hn = nullptr;

namespace {

constexpr uint32_t kHnVersion = 1;
constexpr uint32_t kRecName = 0, kRecDomain = 16, kRecHome = 20, kRecMember = 24;

// Derives the key from a stored record with the same function the lookups use, so the record's
// layout and the key's must change together.
int32_t key_of_record(const uint8_t* data, uint32_t* key, int32_t)
{
    char name[17];
    memcpy(name, data + kRecName, 16);
    name[16] = '\0';
    cds_db_hn_dbkey(key, be_get32(data + kRecDomain), name);
    return 0;
}

bool visit_current(uint32_t version, uint8_t*) { return version == kHnVersion; }

// The record under (domain, name) and its entry; null when absent.
uint8_t* find(uint32_t domain, const char* name, T_Dbl** dbl)
{
    if (g_cds_hn == nullptr || name == nullptr) return nullptr;
    uint32_t key[kCdsHnKeyWords];
    cds_db_hn_dbkey(key, domain, name);
    return db_search(g_cds_hn, key, dbl);
}

int32_t put_ids(uint32_t domain, const char* name, const uint32_t* home_id, const uint32_t* member_id,
                uint32_t* old_home)
{
    // Changes a copy of the record and writes that back. An id passed as null keeps its stored
    // value, and the data is given back whether or not the update worked.
    T_Dbl* dbl = nullptr;
    uint8_t* data = find(domain, name, &dbl);
    if (data == nullptr) return 0;
    uint8_t rec[kCdsHnSize];
    memcpy(rec, data, kCdsHnSize);
    if (old_home) *old_home = be_get32(rec + kRecHome);
    if (home_id) be_put32(rec + kRecHome, *home_id);
    if (member_id) be_put32(rec + kRecMember, *member_id);
    int32_t ok = db_update_record(g_cds_hn, dbl, rec) != 0 ? 1 : 0;
    db_return_data(g_cds_hn, dbl, true);
    return ok;
}

}  // namespace

bool cds_db_hn_open(const char* folder)
{
    // Closing first lets a second open replace the handle without leaking the earlier one.
    cds_db_hn_close();
    g_cds_hn = db_init_dbh(folder, "cds_hn", kHnVersion, key_of_record, visit_current, kCdsHnKeyWords, kCdsHnSize,
                           0, 4, 64, 64);
    return g_cds_hn != nullptr;
}

void cds_db_hn_close()
{
    if (g_cds_hn) db_delete_dbh(g_cds_hn);
    g_cds_hn = nullptr;
}

void cds_db_hn_dbkey(uint32_t key[kCdsHnKeyWords], uint32_t domain, const char* name)
{
    char norm[21] = {};
    strncpy(norm, name, 20);
    com_normalize_name(norm, 0);
    uint8_t bytes[24] = {};
    // At most 15 name bytes go to offsets 4 to 18, so byte 19 stays zero. For "alice", word 1 is
    // 0x616C6963, word 2 is 0x65000000 and words 3 and 4 are 0.
    memcpy(bytes + 4, norm, strnlen(norm, 15));
    be_put32(bytes, domain ^ db_uhash_string(norm));
    be_put32(bytes + 20, domain);
    for (int32_t i = 0; i < kCdsHnKeyWords; i++) key[i] = be_get32(bytes + 4 * i);
}

int32_t cds_db_hn_create(uint32_t domain, const char* name, uint32_t home_id, uint32_t member_id)
{
    if (g_cds_hn == nullptr || name == nullptr) return 0;
    uint8_t rec[kCdsHnSize] = {};
    memcpy(rec + kRecName, name, strnlen(name, 15));
    be_put32(rec + kRecDomain, domain);
    be_put32(rec + kRecHome, home_id);
    be_put32(rec + kRecMember, member_id);
    uint32_t key[kCdsHnKeyWords];
    cds_db_hn_dbkey(key, domain, name);
    // The record goes in first because the key entry needs its offset; offset 0 means the insert
    // failed.
    uint32_t off = db_insert_record(g_cds_hn, rec);
    if (off == 0) return 0;
    return db_insert_key(g_cds_hn, key, off) != nullptr ? 1 : 0;
}

int32_t cds_db_hn_select(uint32_t domain, const char* name, uint32_t* home_id, uint32_t* member_id)
{
    T_Dbl* dbl = nullptr;
    uint8_t* data = find(domain, name, &dbl);
    if (data == nullptr) return 0;
    if (home_id) *home_id = be_get32(data + kRecHome);
    if (member_id) *member_id = be_get32(data + kRecMember);
    db_return_data(g_cds_hn, dbl, true);
    return 1;
}

uint32_t cds_db_hn_select_home(uint32_t domain, const char* path)
{
    if (path == nullptr) return 0;
    // Both "home.alice" and "alice" look up "alice".
    if (strncmp(path, "home.", 5) == 0) path += 5;
    uint32_t home = 0;
    return cds_db_hn_select(domain, path, &home, nullptr) ? home : 0;
}

int32_t cds_db_hn_update(uint32_t domain, const char* name, uint32_t home_id, uint32_t member_id)
{
    return put_ids(domain, name, &home_id, &member_id, nullptr);
}

uint32_t cds_db_hn_update_home(uint32_t domain, const char* name, uint32_t home_id)
{
    // A result of 0 covers a missing name, a failed update and a stored home id of 0 alike.
    uint32_t old = 0;
    return put_ids(domain, name, &home_id, nullptr, &old) ? old : 0;
}

int32_t cds_db_hn_delete_key(uint32_t domain, const char* name)
{
    if (g_cds_hn == nullptr || name == nullptr) return 0;
    uint32_t key[kCdsHnKeyWords];
    cds_db_hn_dbkey(key, domain, name);
    return db_delete_key_record(g_cds_hn, key) != 0 ? 1 : 0;
}
