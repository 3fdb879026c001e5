// The administrator statements' bodies as the server reads and writes them,
// through the readers and packers the client shares. The shared header
// names a client record the server's stores also name, so only this file
// includes it. Main thread.
#pragma once
#include <cstdint>

#include "platform/uname.h"

// Statement 39's fixed body.
struct T_UdsAdminCreate {
    char domain[32];
    char name[21];          // text form
    uint8_t key[16];
    uint8_t pkey[16];
    uint8_t keys_given;
    uint8_t kind;
};

// Each reader answers false when the body runs short.
bool uds_admin_read_name(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21]);
bool uds_admin_read_disable(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21], uint8_t* remove);
bool uds_admin_read_disable_email(const uint8_t* p, const uint8_t* lim, char email[65], uint8_t* remove);
bool uds_admin_read_fetch(const uint8_t* p, const uint8_t* lim, uint32_t* start, uint8_t* fields);
// The end of the fixed body, or past lim when short.
const uint8_t* uds_admin_read_create(const uint8_t* p, const uint8_t* lim, T_UdsAdminCreate* u);

// One fetched account for statement 42's reply.
struct T_UdsAdminFetchRec {
    uint32_t account;
    T_UName name;
    uint8_t disabled;
    const char* email;
    uint32_t created;
    uint32_t last_ticket;
};
uint8_t* uds_admin_pack_fetch_header(uint8_t* p, uint8_t* lim, uint32_t last_index, uint8_t fields, uint8_t done);
uint8_t* uds_admin_pack_fetch(uint8_t* p, uint8_t* lim, uint8_t fields, const T_UdsAdminFetchRec* rec);

// Statement 47's body: the guest password in one block under key.
uint8_t* uds_admin_pack_gpass(uint8_t* p, uint8_t* lim, const char* password, const uint8_t key[16]);
