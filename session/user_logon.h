// The peer logon and the media configuration exchange: the caller opens a
// direct transport connection to the callee at up to three candidate
// endpoints, proves itself with its user-to-user ticket and a fresh session
// key, and the callee checks the ticket, the MAC and the state of its user
// connection before answering with its configuration record (T_RfpCfg).
// Both sides then exchange their records, set up the two media routes and
// declare the call connected; when both connect at once, both drop the
// same connection. Main thread only.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/session_calls.h"
#include "transport/com_ttp.h"

struct T_CC;
struct T_Ticket;
struct T_Uc;

// T_RfpCfg, 60 bytes, big-endian, sent inverted:
//    0 32  the sender's version record (T_NwXVers)
//   32  4  the sender's chat cipher key
//   36  4  the sender's session access code
//   40  4  0
//   44  4  address at which the sender sees the receiver
//   48  2  port at which the sender sees the receiver
//   50  2  the sender's media-flow port
//   52  4  the sender's media-flow address; 0: use the transport endpoint
//   56  4  0
constexpr uint32_t kRfpCfgBytes = 60;
constexpr uint32_t kRfpCfgMin = 56;
constexpr uint32_t kRfpCfgMax = 64;

// Logon results for the transport.
enum : int32_t {
    kLogon_Accept = 0,
    kLogon_RefuseContact = 1,
    kLogon_Refuse = 2,
};

// Refusal codes of a logon.
enum : int32_t {
    kLogonErr_Type = 2,
    kLogonErr_Truncated = 3,
    kLogonErr_NoContact = 8,
    kLogonErr_BadMac = 16,
    kLogonErr_State = 25,
};

int32_t com_user_compose_logon(T_Uc* uc, uint8_t kind, uint8_t* buf, uint8_t* end);
bool acc_accept_user_logon(T_Uc* uc, uint8_t kind);
int32_t com_user_reply_accept(T_Uc* uc, uint8_t kind, uint8_t* buf, uint8_t* end);
// The in-connection logon (request 16).
void com_user_proc_request_logon(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc);
void com_user_uc_update_from_ut(T_Uc* uc, const T_Ticket* t);
T_Uc* com_user_room_connect(const T_Ticket* t);
void com_user_resolve_double_connect(T_Uc* uc, T_ComTtpTc* tc);

bool com_user_request_data_cfg(T_Uc* uc, bool with_cfg);
int32_t com_user_compose_rfp_cfg(const uint8_t* record, uint32_t length, uint8_t* buf, uint8_t* end);
void com_user_proc_request_data_cfg(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                    const uint8_t* end);
void com_user_proc_reply_rfp_cfg(T_Uc* uc, const T_ComSt* st, const uint8_t* body);
// The caller's connect step on reply 19.
void com_user_proc_reply_connect(T_Uc* uc);

// The own record for the peer: the CC's state becomes 14 unless it is 8.
void CC_com_get_rfp_cfg(T_CC* cc, uint8_t* out, uint32_t* length);
// Applies the peer's record: its version, chat key, access code and the
// endpoints, then the two media routes.
bool CC_com_set_rfp_cfg(T_CC* cc, const uint8_t* record, uint32_t length);
