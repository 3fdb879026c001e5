// The presence server's configuration reread: whenever the configuration
// file's modification time has changed (checked at every accepted logon),
// its peer-proxy entries (PPX_SERVER) replace the list that logon replies
// hand to clients in statement 31. Proxy passwords are never logged. Main
// thread.
#pragma once
#include <cstdint>

#include "platform/uname.h"

constexpr int32_t kCimPpxMax = 3;
constexpr uint8_t kSt_PeerProxy = 31;

struct T_CimPpxId {
    T_UName name;
    char pass[16];
    uint8_t cls;       // P, S, T or X
};

extern char g_cim_config_file[256];
extern int64_t g_cim_config_date;   // modification time of the last reread, ns
extern T_CimPpxId g_cim_ppx_id[kCimPpxMax];
extern int32_t g_cim_ppx_id_n;

// Rereads the file when its modification time changed; 1 when it was read.
int32_t cim_server_update_config();
void cim_set_ppx_id_reset();
// Adds one entry (ignored when three are held).
void cim_set_ppx_id(const char* user_text, const char* pass, uint8_t cls);
// Appends statement 31 for a user whose session key is given: the first
// proxy's name and password, padded to 4 and at least 16 bytes, enciphered
// under the key. Nothing when the list is empty or the statement does not
// fit before end. Returns the new end of the reply.
uint8_t* cim_write_ppx_id(uint8_t* out, uint8_t* end, const uint8_t session_key[16]);
