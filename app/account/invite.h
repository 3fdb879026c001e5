// The invite dialog (dialog 130) and the invitation URL: a page of the
// service's web site that lets a guest call the user, or join the user's
// home room, as a guest of the user with the user's guest password. The
// core half (com_ui_invite_*, com_set_invite_pass, com_set_home_room)
// builds the record and its URL; the window half (ui_com_invite_*,
// av_UI_Dialog_Invite_*) shows it and copies the URL to the clipboard.
// Main thread only.
#pragma once
#include <cstdint>

#include "host/ui/ui_events.h"

struct UiDialog;

constexpr int16_t kInviteDialogId = 130;
constexpr int32_t kInvitePassMax = 15;
// Encoded forms: the nickname keeps the historical 31 characters; the
// guest password gets room for all 15 characters escaped (an escape is
// only written while 6 bytes remain, so 15 x 3 needs 48).
constexpr int32_t kInviteNickEncoded = 32, kInvitePassEncoded = 48;

struct T_InviteFields {
    char title[64];
    char nickname_label[64];
    char password_label[64];
    char url_label[64];
    char change_button[64];
    char buttons[4][64];   // clipboard, e-mail (unused), close, help
    char call_me_title[64];
    char join_room_title[64];
    char nickname[64];
    char guest_password[64];   // never logged
    char home_room[64];
    char instructions[256];
    char note[256];
    char url[256];
    uint8_t call_me;           // 1 call me, 0 join my room
    uint8_t password_known;
    uint8_t room_known;
    uint8_t spare;
    uint8_t html;              // the URL inside an HTML link (not offered)
};
static_assert(sizeof(T_InviteFields) == 1669, "the invite record is 1669 bytes");

// Core half.
void com_ui_invite_get_fields(T_InviteFields* fields);
void com_ui_invite_url_update(T_InviteFields* fields);
void com_ui_invite_help();
// The guest password (null forgets it) and a text for the instructions.
void com_set_invite_pass(const char* password, const char* text);
void com_set_home_room(const char* name);

// Window half.
int32_t ui_com_invite_open_dialog();
void ui_com_invite_close_dialog();
int32_t ui_com_invite_update(const T_InviteFields* fields);
UiDialog* av_UI_Dialog_Invite();   // null while closed
void av_UI_Dialog_Set_Fields(const T_InviteFields* fields);
void av_UI_Dialog_Invite_Open();
void av_UI_Dialog_Invite_Close();
void av_UI_Dialog_Invite_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_Dialog_Invite_HandleUpdateEvent();
void av_UI_Dialog_Invite_HandleClickContent();
