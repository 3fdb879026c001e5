// The peer request slot: an application component exchanges free-form
// request and reply payloads with a peer over the established peer
// connection (statements 47 plain, 54 and 55 enciphered with the data
// keys). One incoming request is outstanding at a time, for all contacts
// together; it is answered before com_user_trans_proc_request returns.
// Nothing installs handlers yet, so every request is answered empty. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/session_calls.h"
#include "transport/com_ttp.h"

struct T_Uc;

constexpr uint8_t kUserSt_Trans = 47;
constexpr uint8_t kUserSt_TransLong = 54;    // more than 16 bytes, enciphered
constexpr uint8_t kUserSt_TransShort = 55;   // 1 to 16 bytes in one enciphered block

constexpr int32_t kTransMaxPayload = 2048;
constexpr int32_t kTransWork = 32768;

// Results of com_user_trans_return_rep besides the transport's.
enum : int32_t {
    kTrans_TooLarge = 2,
    kTrans_NoRequest = 5,
};

// Notify codes.
enum : int32_t {
    kTransNotify_Unanswered = 6,
    kTransNotify_NoReplyProc = 7,
    kTransNotify_NoRequestProc = 8,
};

typedef int32_t (*T_TransRequestProc)(T_Uc* uc, const uint8_t* payload, int32_t length);
typedef void (*T_TransReplyProc)(T_Uc* uc, const uint8_t* payload, int32_t length);
typedef void (*T_TransNotifyProc)(T_Uc* uc, int32_t code);

// Makes the slot once and clears it; false when it cannot be made.
bool com_user_trans_new();
void com_user_trans_set_procs(T_TransRequestProc request, T_TransReplyProc reply, T_TransNotifyProc notify);
void com_user_trans_set_log(bool on);

// Answers the outstanding request with the payload (null: empty).
int32_t com_user_trans_return_rep(const uint8_t* payload, int32_t length);
void com_user_trans_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const T_ComSt* st,
                                 const uint8_t* body, const uint8_t* end);
void com_user_trans_proc_reply(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end);
