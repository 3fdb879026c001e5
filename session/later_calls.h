// Calls of the peer connections into the other session modules: file
// transfer (its statements, connect and disconnect news, upkeep), screen
// sharing, the peer proxy, and the places' busy flag. Each module defines
// its own; the session tests link recording fakes (tests/support/session/).
// Main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "transport/com_ttp.h"

struct T_Cmh;
struct T_Uc;

// File transfer.
void com_user_proc_request_ft(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end);
void com_user_proc_reply_ft(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end);
void com_user_ft_connected(T_Uc* uc);
void com_user_ft_disconnected(T_Uc* uc, bool timeout);
void com_user_ft_delete_uc(T_Uc* uc);
bool com_user_ft_is_idle(T_Uc* uc);
void com_user_ft_request_url(T_Uc* uc, int32_t value);
void com_user_request_recvfile(T_Uc* uc, int32_t count);
void com_user_request_sendfile(T_Uc* uc, int32_t count);
void com_user_ft_idle();
void com_user_ft_dump();
// Started when a session opens (with the call mode) and shut down when it
// closes.
void com_user_ft_init(int32_t call_mode);
void com_user_ft_shutdown();
// A received message's file or audio/video offer. The extension channel
// and the audio/video offers return 1 when they took the text. The file
// message handling (mode 1 shows it in the chat tab, 0 keeps the books
// only; flags kFtMsg_*) returns the text's length when the text is no file
// message or was shown, else 0, and sets *ft_id (optional) to the transfer
// the text names.
int32_t com_user_ft_xchannel_message_recv(T_Uc* uc, const char* text, int32_t length, int32_t check_only);
int32_t com_user_ft_message_recv_av(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t length);
int32_t com_user_ft_message_recv(int32_t mode, int32_t flags, T_Uc* uc, uint32_t archive_id, const char* text,
                                 int32_t length, uint32_t time, uint32_t* ft_id);
enum : int32_t {
    kFtMsg_FromPeer = 0x04,
    kFtMsg_Live = 0x80,
};

// Screen sharing.
void com_user_screen_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                  const uint8_t* end);
void com_user_screen_proc_reply(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end);
void com_user_screen_unstop_uc(T_Uc* uc);
void com_user_screen_delete_uc(T_Uc* uc);

// Peer proxy.
void com_user_ppx_proc_request_ppx(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                   const uint8_t* end);
void com_user_ppx_proc_connect_ppx(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                   const uint8_t* end);
void com_user_ppx_proc_reply(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end);
void com_user_ppx_proc_accept(T_Uc* uc);
void com_user_ppx_request_ppx(T_Uc* uc);
void com_user_ppx_disconnect_idle(T_Uc* uc);
void com_user_ppx_disconnected(T_Uc* uc);
void com_user_ppx_connect_opened(T_Uc* uc);
void com_user_ppx_timeout(T_Uc* uc);
// The endpoint the proxy offers for a logon to uc; false when none.
bool com_user_ppx_connect_uc(T_Uc* uc, T_TtpEp* ep);
uint32_t com_user_ppx_connect_timeout();
// The proxy logon's reply; its length.
int32_t com_user_ppx_proc_logon(T_Uc* uc, const uint8_t* data, const uint8_t* end, uint8_t* reply,
                                uint32_t size);

