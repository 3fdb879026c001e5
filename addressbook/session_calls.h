// Calls of the address book down into the peer sessions and call control.
// Main thread; the sessions define them. Contacts are lent by the contacts
// database (core/uc_calls.h).
#pragma once
#include <cstdint>

struct T_CC;
struct T_Uc;

// Opens the contact's party window (message: activate its chat tab) and,
// with connect, starts a call; false when no window could be made.
bool com_open_user(T_Uc* uc, int32_t message, int32_t connect);
// 0 no contact, 1 the logged-on user's own account, 2 another user.
int32_t com_uc_owner(const T_Uc* uc);
// Blocks or unblocks the contact for good (access word, presence service);
// into_folder also files it in the Blocked folder.
void com_block_user(T_Uc* uc, int32_t block, int32_t into_folder);
// True when the contact can be reached without asking for its calling code.
bool com_user_pin_valid(const T_Uc* uc);
// The own contact's picture from the local video.
void com_save_local_icon(T_Uc* uc);
// The contact menu's items.
void com_uc_send_menu_hit(T_Uc* uc);
void com_uc_files_menu_hit(T_Uc* uc);
void com_uc_save_menu_hit(T_Uc* uc);
// 1 when the contact menu offers saving the contact; its title in text.
int32_t com_uc_get_save_title(T_Uc* uc, char* text, int32_t size);
// Rooms.
int32_t com_uc_home_accessible(T_Uc* uc);
void com_join_uname_home(T_Uc* uc);
void CC_com_room_join(const char* room_name);
void CC_com_room_leave();
// Disconnects, as room members, the contacts of the room or place id.
void com_user_room_leave(uint32_t room_id);
// Raises the contact's video in the room; false without a connection record.
bool com_open_user_room(T_Uc* uc);
// 1: the chat input's lines go to an armed place broadcast; 0: back to chat.
void com_set_broadcast_chat_mode(int32_t mode);
// Opens the party window's messages panel.
void CC_com_open_message_mode(T_CC* cc);
// File and audio/video-message texts: the transfer id of an audio, photo
// or video message's text, else 0.
uint32_t com_user_ft_avp_ft_id(const char* text, int32_t length);
// The display line of a file message's text, into out.
void com_user_ft_format_mae(const char* text, int32_t outgoing, char* out, int32_t size);
// The transfer id a file message's text names, or 0.
uint32_t com_user_ft_ft_id(const char* text);
// Hands an archived message to the file-message handling; 1 when it is an
// offer with a transfer id (*gone set when that transfer no longer exists).
int32_t com_user_ft_message_recv(T_Uc* uc, const char* text, uint32_t tree_id, uint32_t time,
                                 uint32_t* ft_id, int32_t* gone);
bool com_user_avm_load_id(T_Uc* uc, uint32_t ft_id, uint32_t tree_id);
