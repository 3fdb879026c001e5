// Calls of the core up into the peer sessions and call control. Main
// thread; the sessions define them. Contacts (T_Uc) are the address book's
// records, lent to the sessions (core/uc_calls.h).
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

struct T_ComTtpTc;
struct T_CC;
struct T_Cmh;
struct T_Identity;
struct T_Service;
struct T_Uc;

// The peer logon of a connect request whose service header names a peer:
// checks the user-to-user ticket and the caller, writes the reply (at most
// *reply_length bytes) and its length; 0 accept, 1 refuse, 2 abort.
int32_t com_user_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                            uint8_t* reply, uint32_t* reply_length);

// Call control.
T_CC* CC_com_remote_open(T_Uc* uc, T_CC* cc, const char* name, int32_t kind, const char* status);
void CC_com_set_status(T_CC* cc, const char* text);
void CC_com_sound_connect_log();
void CC_com_sound_connect_request();
void CC_com_sound_connect_response_refuse();
void CC_com_sound_connect_response_none();
void CC_com_sound_connect_response_error();
void CC_com_sound_message();
void CC_com_sound_new_join();

// The configuration document's requests.
void com_cfg_get_open_path(char path[256], int32_t* join);
int32_t com_cfg_proc_call_path();
void com_cfg_proc_insert_user();
int32_t com_cfg_set_insert_user(const char* text);
void com_cfg_set_open_path(const char* path, int32_t join);

// Sessions.
bool com_clt_get_public_ip(T_TtpEp* ep);
void com_connect_button_complete(T_Uc* uc);
int32_t com_delayed_logon(int32_t value);
void com_enable_buttons(T_Uc* uc, int32_t on);
int32_t com_get_in_background();
int32_t com_logged_in();
// The contact's chat tab (show: activate it, press: make it the message
// target, force: evict the least recently used tab when none is free);
// false when it has none.
bool com_message_button_create(T_Uc* uc, int32_t show, int32_t press, int32_t force);
void com_message_button_up(T_Uc* uc, int32_t release);
void com_message_node_button_down(int32_t tab);
void com_open_missed();
void com_profile_access_activate(int32_t on);
const char* com_stst(T_Uc* uc, int32_t status);
void com_uc_acl_update(T_Uc* uc);
void com_user_ak_lu_save_key(const T_Service* sv);
void com_user_avm_play_stop(T_Uc* uc);
int32_t com_user_connect_request(T_Uc* uc);
void com_user_connect_response(T_Uc* uc, int32_t kind, int32_t code, const char* text);
void com_user_delete();
void com_user_delete_uc(T_Uc* uc);
bool com_user_encrypt_get();
int32_t com_user_file_request(T_Uc* uc, uint32_t id);
void com_user_ft_connect_refused(T_Uc* uc, int32_t code);
bool com_user_hold_missed(T_Uc* uc, uint32_t message_time, uint32_t now);
bool com_user_logon(T_Uc* uc);
int32_t com_user_maint();
uint32_t com_user_make_ep_id(const T_TtpEp* ep);
void com_user_mbr_disconnect(T_Uc* uc);
int32_t com_user_message_request(T_Uc* uc);
bool com_user_new(const T_Identity* id);
int32_t com_user_open_missed_get();
int32_t com_user_unread_total();
bool com_user_ppx_accept_ppx_client(T_Uc* uc, const char* name, const uint8_t code[16]);
void com_user_ppx_access_code(uint8_t code[16], const char* name, const char* password);
int32_t com_user_ppx_get_home_addr(int32_t value);
void com_user_ppx_set_default(const char* user_name, const char* text);
void com_user_recv_cmh(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t size, int32_t flag, int32_t hold);
void com_user_rollover(T_Uc* uc);
void com_user_rollover_complete(T_Uc* uc);
void com_user_server_reachable();
void com_user_trans_delete();
void com_user_translate_status(char text[64]);
// The 48-byte statistics record of one peer connection.
void com_user_uu_stats(uint8_t out[48]);

// Chat.
void VT_com_display_message(int32_t tab, int32_t value, int32_t kind, const char* sender, uint32_t time,
                            const char* text);
void VT_com_display_text(int32_t tab, const char* text, int32_t length);
