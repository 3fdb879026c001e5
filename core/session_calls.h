// Calls of the core up into the peer sessions. Main thread; the sessions
// define them.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

struct T_ComTtpTc;

// The peer logon of a connect request whose service header names a peer:
// checks the user-to-user ticket and the caller, writes the reply (at most
// *reply_length bytes) and its length; 0 accept, 1 refuse, 2 abort.
int32_t com_user_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                            uint8_t* reply, uint32_t* reply_length);
