// The contact menu of a party window or list row, the contact's access word
// (how its calls and messages are treated) with the settings dialog and the
// block command that change it, the buttons that follow the peer's last
// access results, and a few plain queries for the windows. Main thread.
#pragma once
#include <cstdint>

#include "addressbook/session_calls.h"
#include "core/session_calls.h"
#include "session/pending_calls.h"

struct T_Uc;

// Access words: a call part (bits 0-11) and a message part (bits 16-21).
constexpr uint32_t kAccessBlocked = 0x2A0924;
constexpr uint32_t kAccessCallMask = 0xFFF;
constexpr uint32_t kAccessMessageMask = 0x3F0000;

// The word of a settings-dialog choice pair (call choice 4 blocks).
uint32_t com_access_word(int32_t call_choice, int32_t message_choice);

// Menu titles (at most size - 1 characters, size 64 in the windows); each
// returns whether its item is enabled.
int32_t com_uc_get_block_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_ban_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_ban_long_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_remove_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_archive_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_settings_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_files_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_avm_title(T_Uc* uc, char* title, int32_t size);
int32_t com_uc_get_send_title(T_Uc* uc, char* title, int32_t size);

// Menu actions.
void com_uc_block_menu_hit(T_Uc* uc);
void com_uc_ban_menu_hit(T_Uc* uc);
void com_uc_ban_long_menu_hit(T_Uc* uc);
void com_uc_remove_menu_hit(T_Uc* uc);
void com_uc_archive_menu_hit(T_Uc* uc);
void com_uc_profile_menu_hit(T_Uc* uc);
void com_uc_settings_menu_hit(T_Uc* uc);
void com_uc_avm_menu_hit(T_Uc* uc);

// Bans the contact from the place where it was met: kind 0 removes it for
// 900 s, 1 bans it for five days, 2 for sixty.
void com_cds_ban_uc(T_Uc* uc, int32_t kind);

// The peer's last access results to the connect and message buttons:
// com_uc_get_acl asks the presence service again when they are stale.
void com_uc_get_acl(T_Uc* uc);

// The contact-settings dialog: opening it with the contact's choices, and
// its result.
void com_ui_user_settings_open(T_Uc* uc);
void com_ui_user_settings_close(const char* domain, const char* user_name, int32_t call_choice,
                                int32_t message_choice, int32_t transfer, int32_t file_offer, int32_t avm,
                                int32_t option);

bool com_uc_is_mobile(const T_Uc* uc);
// Whether the presence service's connection is up; *guest 1 for a guest
// logon.
bool com_connected(int32_t* guest);
void com_set_comment(const char* text);
void com_room_leave();
