// The authority-key table: which key opens the domain section of a ticket
// that another party presents, by the authority's id and name. One table
// per signed-on user, with its database "ak_lu" in the user's folder and
// the last record used kept deciphered. Keys are stored enciphered under
// the table's master key and never logged. Main thread.
#pragma once
#include <cstdint>

#include "db/record_db.h"

struct T_AkLu {
    T_Dbh* dbh;               // "ak_lu", or null
    uint32_t last_id;         // the last record used; name "" when none
    char last_name[32];
    uint8_t last_key[16];
    uint32_t last_cutoff;
    uint8_t master[16];
};

constexpr uint32_t kAkLuVersion = 4;
constexpr uint32_t kAkLuRecord = 56;

// A table with the master key; with folder and name, its database opened.
T_AkLu* tkt_ak_lu_new(const char* folder, const char* name, const uint8_t master[16]);
void tkt_ak_lu_delete(T_AkLu* table);
// 1 with the authority's key and cut-off, 0 when the table is missing or
// the authority unknown.
int32_t tkt_ak_lu_select(T_AkLu* table, const char* name, uint32_t id, uint8_t key_out[16],
                         uint32_t* cutoff_out);
// Makes the authority the last record used (cut-off 0) and stores it.
void tkt_ak_lu_new_ak(T_AkLu* table, const char* name, uint32_t id, const uint8_t key[16]);

// The database underneath.
T_Dbh* tkt_ak_db_new(const char* folder, const char* name);
void tkt_ak_db_delete(T_Dbh* dbh);
int32_t tkt_ak_db_select(T_AkLu* table, const char* name, uint32_t id);
void tkt_ak_db_new_ak(T_AkLu* table, const char* name, uint32_t id, const uint8_t key[16]);
int32_t tkt_dbkeyf_authority(const uint8_t* data, uint32_t* key, int32_t n);
bool tkt_visitf_authority(uint32_t version, uint8_t* data);
