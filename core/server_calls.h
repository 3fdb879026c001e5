// Calls of the core up into the directory servers: the logon handlers that
// com_proc_connect_request hands a connect request to by its service byte.
// Each writes its reply into reply (at most *reply_length bytes), sets the
// reply length and returns 0 accept, 1 refuse, 2 abort. Main thread. The
// servers define them; a program without servers refuses every logon.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

struct T_ComTtpTc;

int32_t uds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length);
int32_t cim_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length);
int32_t cds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length);
