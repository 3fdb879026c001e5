// Calls the session actions and the contact menu make that no other header
// declares yet (the places model's come from its own header): the user
// connections of the peer sessions, the chat window's tab selection, the
// file-transfer and audio/video-message folders, and two calls up into the
// account and contact-settings dialogs. Main thread. Each owner defines
// its calls; the session tests link recording fakes
// (tests/support/session/action_fakes.h).
#pragma once
#include <cstdint>

#include "addressbook/pl_model.h"
#include "session/call_decisions.h"
#include "session/user_connections.h"

struct T_Uc;

// Chat window: makes a tab current (0 the public tab), or drops the
// selection of one.
void av_UI_ChatOutputSet(int32_t tab);
void av_UI_ChatOutputUnset(int32_t tab);

// File transfer and audio/video messages.
void com_user_ft_open_received(T_Uc* uc);
bool com_user_ft_avm_folder_exists(T_Uc* uc);
void com_user_ft_avm_folder_open(T_Uc* uc);
bool com_user_avm_playing(T_Uc* uc);

// Dialogs above: the logon dialog, and the contact-settings dialog with
// the choices it opens with.
void com_ui_logon_menu_do();
void ui_com_user_settings(const char* domain, const char* user_name, const char* title, int32_t call,
                          int32_t message, int32_t transfer, int32_t file_offer, int32_t avm, int32_t option);
