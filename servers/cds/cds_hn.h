// The home-name index: a record database that maps a user name within a
// domain to the user's home place and member node. Names are compared in
// their normalised form (lower case, at most 15 characters). Each call
// answers 1, or 0 when the key is missing or the database fails. Main
// thread only.
#pragma once
#include <cstdint>

#include "db/record_db.h"

constexpr uint32_t kCdsHnSize = 28;     // stored record
constexpr int32_t kCdsHnKeyWords = 6;

// Stored record (big-endian): 0 user name (16, NUL-terminated) 16 domain id
// 20 home place id 24 member node id.
extern T_Dbh* g_cds_hn;

// Opens "cds_hn" in folder (a colon path ending in ":"); false on failure.
bool cds_db_hn_open(const char* folder);
void cds_db_hn_close();

// The key of (domain, name): word 0 the domain XOR the hash of the
// normalised name, words 1-4 the normalised name, word 5 the domain.
void cds_db_hn_dbkey(uint32_t key[kCdsHnKeyWords], uint32_t domain, const char* name);

int32_t cds_db_hn_create(uint32_t domain, const char* name, uint32_t home_id, uint32_t member_id);
int32_t cds_db_hn_select(uint32_t domain, const char* name, uint32_t* home_id, uint32_t* member_id);
// The home id for a name, after a leading "home."; 0 when absent.
uint32_t cds_db_hn_select_home(uint32_t domain, const char* path);
int32_t cds_db_hn_update(uint32_t domain, const char* name, uint32_t home_id, uint32_t member_id);
// Sets the home id; the old one (0 when absent).
uint32_t cds_db_hn_update_home(uint32_t domain, const char* name, uint32_t home_id);
int32_t cds_db_hn_delete_key(uint32_t domain, const char* name);
