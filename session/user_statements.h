// The peer statements two clients exchange over their direct connection:
// the catalogue of types, the two dispatchers (requests are routed by their
// first statement, replies are walked statement by statement), the service
// statement that opens every logon and its accept reply, and the small
// remote-control exchange (statement 57). The logon itself is dispatched by
// the core (user_logon.h). Main thread only.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/session_calls.h"
#include "transport/com_ttp.h"

struct T_Uc;

enum : uint8_t {
    kUserSt_Error = 1,
    kUserSt_Service = 2,
    kUserSt_Logon = 16,
    kUserSt_LogonAccepted = 17,
    kUserSt_RfpData = 18,
    kUserSt_Connect = 19,
    kUserSt_Disconnect = 20,
    kUserSt_FileNew = 21,
    kUserSt_FileCont = 22,
    kUserSt_FileReply = 24,
    kUserSt_FileUrl = 25,
    kUserSt_FileUrl2 = 26,
    kUserSt_FileReply2 = 27,
    kUserSt_FileLogon = 28,
    kUserSt_FileLogonAccepted = 29,
    kUserSt_UrlReq = 38,
    kUserSt_FileCancel = 39,
    kUserSt_FileReply3 = 40,
    kUserSt_FileReply4 = 41,
    kUserSt_ScreenHeader = 44,
    kUserSt_ScreenCont = 45,
    kUserSt_ScreenReq = 46,
    kUserSt_UrlInit = 48,
    kUserSt_FileSent = 49,
    kUserSt_RemoteCtrl = 57,
    kUserSt_ClientSelect = 58,
    kUserSt_PpxRequest = 59,
    kUserSt_PpxLogon = 60,
    kUserSt_PpxAccept = 61,
    kUserSt_PpxConnect = 62,
};

// Service statement 2.
constexpr uint8_t kUserService = 5;
constexpr uint8_t kUserPlatform = 32;     // top three bits 1: Macintosh
constexpr uint8_t kUserPlatformMac = 1;   // platform byte >> 5

// Remote-control kinds and their pending bits (T_Uc::remote_requests).
enum : uint8_t {
    kRemote_OpenChat = 1,
    kRemote_SnapPreview = 2,
    kRemote_Snap = 3,
};
constexpr uint8_t kRemotePendingPpx = 8;

// The largest message this side composes.
constexpr uint32_t kUserMessageMax = 4096;

void com_user_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end);
void com_user_proc_reply(T_ComTtpTc* tc, T_Uc* uc, const uint8_t* data, const uint8_t* end);

// Statement 2 addressed to uc's user (service, platform, build, the user
// address, padding, 1 0 0 0); returns the new end, or lim + 1.
uint8_t* com_user_write_service(uint8_t* p, uint8_t* lim, const T_Uc* uc);
// Reads statement 2's body into the contact's platform and build.
void com_user_proc_reply_service(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end);
// The peer's platform code, Macintosh flag and build from statement 2;
// who names the caller in the log line.
void com_user_take_service(T_Uc* uc, uint8_t platform, uint8_t build, const char* who);
// The body of statement 2: platform byte and build byte; false when short.
bool com_user_read_service(const uint8_t* body, const uint8_t* end, const T_ComSt* st, uint8_t* platform,
                           uint8_t* build);

bool com_user_request_remote_ctrl(T_Uc* uc, uint8_t kind);
void com_user_do_req_pending(T_Uc* uc);
// With a contact: sends it "chat opened" while connected; without one: to
// every connected contact.
void com_user_remote_open_chat(T_Uc* uc);

// The end of the statement whose body starts at body, or null when its
// declared length runs past end.
const uint8_t* com_user_statement_end(const uint8_t* body, const uint8_t* end, const T_ComSt* st);
