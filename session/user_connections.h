// The life of every user connection from the transport's point of view:
// the event handler of the peer connections, the four connection fields of
// a contact (client, server, in use, to drop), the disconnect statement 20,
// disconnecting and releasing a contact, and the open/close bookkeeping.
// The transport delivers its events from its maintenance on the main
// thread; everything here runs there.
#pragma once
#include <cstdint>

#include "core/session_calls.h"
#include "transport/com_ttp.h"

struct T_Uc;
struct T_UName;

int32_t com_user_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                 uint32_t request_length, uint8_t* reply, uint32_t reply_length);

// Statement 20: call result 4 when this side blocks the peer's calls, else
// 1; message result 2 when it blocks its messages, else 0; the reason.
int32_t com_user_compose_disconnect(uint8_t* buf, uint8_t* end, const T_Uc* uc, const char* reason);
void com_user_send_disconnect(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const char* reason);
void com_user_proc_disconnect(const uint8_t* body, const uint8_t* end, T_Uc* uc, char* reason, int32_t size);
// The peer ends the call (request 20).
void com_user_proc_request_disconnect(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* body,
                                      const uint8_t* end);

void com_user_disconnect_uc(T_Uc* uc, const char* reason);
void com_user_delete_tc(T_Uc* uc, T_ComTtpTc* tc, bool disconnect);
void com_user_close_all();
void com_user_room_leave(uint32_t id);

void com_user_connect_opened(T_Uc* uc);
void com_user_connect_closed(T_Uc* uc);
// Busy is set when a contact other than uc is calling, accepted or connected.
void com_user_update_one_connect(T_Uc* uc, bool* busy);
void com_user_connect_list(char* buf, int32_t size);

// Stamps a state change of the main call, the file or the proxy connection.
void com_user_set_st(T_Uc* uc, uint8_t st);
void com_user_set_fst(T_Uc* uc, uint8_t fst);
void com_user_set_pst(T_Uc* uc, uint8_t pst);

// The user address of the open session (set when it opens).
void com_user_set_current_name(const T_UName* name);
const T_UName* com_user_current_name();

// The public endpoint of uc_tc, passed to the contact's CC.
void com_user_refresh_remote_addr(T_Uc* uc);
