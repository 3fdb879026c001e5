// The peer-proxy client: when two clients cannot reach each other, one asks
// a third client both reach to relay their datagrams. This side chooses a
// proxy (the default one, else the connected peer with the smallest
// round-trip time), asks it with statement 59 to accept the local user and
// the users it wants to reach, logs on to a target through the relay, gives
// up on a proxy that failed for 180 s, and, as a proxy, accepts clients
// that know its access password and answers their 59s. The relaying itself
// is the engine's (net/relay.h). Main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/session_calls.h"
#include "session/later_calls.h"

// Provider states of a connection (its role as a proxy).
enum : uint8_t {
    kPpxProv_None = 0,
    kPpxProv_NewUser = 1,   // a request for targets is due
    kPpxProv_Register = 2,  // a request registering the local user alone
    kPpxProv_Home = 5,      // a request for the home proxy
    kPpxProv_Failed = 7,
    kPpxProv_Client = 16,   // the other user is our proxy client
};
// Request states of a target.
enum : uint8_t {
    kPpxReq_None = 0,
    kPpxReq_Wanted = 1,
    kPpxReq_InProgress = 0x20,
    kPpxReq_LogOn = 6,
    kPpxReq_Failed = 7,
};
// Statement 59 types.
enum : uint8_t { kPpx_NewUser = 1, kPpx_Register = 2, kPpx_Delete = 3, kPpx_Home = 5 };
constexpr uint32_t kPpxAvoidSeconds = 180;
constexpr uint32_t kPpxDirectTimeoutMs = 4000;

bool com_user_ppx_available();
void com_user_ppx_access_password_set(const char* password);
// The default proxy's user and password as set.
constexpr int32_t kPpxDefaultNameSize = 25, kPpxDefaultPassSize = 17;
void com_user_ppx_get_default(char name[kPpxDefaultNameSize], char pass[kPpxDefaultPassSize]);
const char* com_user_ppx_access_password_get();
T_Uc* com_user_ppx_connect(const char* name, const char* password);
T_Uc* com_user_ppx_connect_default();
// 1 when a request went to a proxy for target (null: register the local user).
int32_t com_user_ppx_find(T_Uc* target);
// 1 when statement 59 went to proxy.
int32_t com_user_ppx_send_request(T_Uc* proxy);
uint8_t* com_user_ppx_write_request(T_Uc* proxy, uint8_t* buf, uint8_t* end);
// The proxy's answer to a client's 59 (body to end) as a statement-59
// reply in [reply, reply_end); the end of what was written.
uint8_t* com_user_ppx_proc_request(T_Uc* client, const T_ComSt* st, const uint8_t* body, const uint8_t* end,
                                   uint8_t* reply, uint8_t* reply_end);
bool com_user_ppx_connected(uint32_t address, uint16_t port);
T_Uc* com_user_ppx_from_uc(T_Uc* relayed);
// A relay client connected here moves in the relay with its connection:
// the transport follows a peer to a new address only on authenticated
// packets, and the relay never learns an address from relayed traffic.
void com_user_ppx_follow(T_Uc* uc);
