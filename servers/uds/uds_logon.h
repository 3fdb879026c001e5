// The user-directory server's front door: the service logon a client sends
// when it opens a connection (uds_server_proc_logon, declared with the other
// servers' logons in core/server_calls.h), the handler of every accepted
// connection, and the dispatch of each request to its handler. Everything runs
// on the main thread inside the core's maintenance, one request at a time,
// so nothing here takes a lock.
#pragma once
#include <cstdint>

#include "core/uds/uds_bodies.h"   // the result codes (kUdsR_*)
#include "transport/com_ttp.h"

// Request statements of this server.
enum : uint8_t {
    kUdsSt_GetTgt = 17,
    kUdsSt_Auth = 18,
    kUdsSt_Nothing = 19,
    kUdsSt_Tgt = 31,
    kUdsSt_GetGuestTgt = 44,
    kUdsSt_CreatePuser = 48,
};

constexpr uint32_t kUdsReplyBuffer = 4096;
constexpr uint8_t kUdsMinBuild = 15;   // builds 14 and older are refused

// The registration server's connection, or none; set by its administrator
// logon, forgotten here when it times out or disconnects.
extern T_ComTtpTc* g_uds_udsd_tc;

// The four bytes every accepted connection carries from its logon.
struct T_UdsUserWord {
    uint8_t version;
    uint8_t build;
    uint8_t app;
};
T_UdsUserWord uds_user_word(T_ComTtpTc* tc);
uint32_t uds_user_word_value(T_ComTtpTc* tc);   // version, build, app, 0 as one big-endian word

int32_t uds_server_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type,
                                   uint8_t* request, uint32_t request_length, uint8_t* reply,
                                   uint32_t reply_length);
// Reads the request's first statement and calls its handler; the reply is
// written into reply (room *reply_length on entry, the reply's length on
// return; 0 for an empty reply).
void uds_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end, uint8_t* reply,
                      uint32_t* reply_length);
// An error statement with code into reply; its length.
uint32_t uds_reply_error(uint8_t* reply, uint32_t room, int32_t code);
