// Calls of file transfer into the windows and modules above it: the
// content window (status bar, buttons, navigation, the permission dialog),
// the chat window's file lines and status, the file-transfer options
// dialog, and the audio/video messages. Each is defined by its window or
// module; the session tests link recording fakes (tests/support/session/).
// Main thread.
#pragma once
#include <cstdint>

struct T_Uc;
struct T_Ft;
struct T_Fto;

// Content window.
void ui_browser_set_status_bar(const char* text);
void ui_browser_update_buttons();
int32_t ui_browser_refresh_folder(const char* path);
void ui_browser_navigate_file(const char* title, const char* path, int32_t a, int32_t b);
void ui_browser_init_user(const char* user_folder, const char* files);
// The permission dialog; false when it cannot be shown. The answer comes
// back through com_user_recv_dialog_complete.
bool ui_browser_permit_dialog(const char* title, const char* text, const char buttons[4][64], uint8_t not_logged_on,
                              T_Ft* ft, const char* domain, const char* user);

// Chat window.
void av_UI_ChatSetFTStatus(const char* text);
// Rewrites the contact's chat line of the item id with text and the chat
// file item (cfi, its first two bytes its length).
void av_UI_ChatOutput_AdjustFileMsg(T_Uc* uc, uint32_t id, const char* text, const uint8_t* cfi);

// The file-transfer options dialog over g_fto.
void ui_com_fto_open_dialog(T_Fto* fto);

// Audio/video messages: the peer's receive folder (false when none).
bool com_user_avm_recv_path(T_Uc* uc, char* out);
void com_user_avm_send_ft_complete(T_Uc* uc, T_Ft* ft);
void com_user_avm_recv_complete(T_Uc* uc, uint32_t id);
// The contact's audio/video-message index: whether its window is loaded,
// the first unplayed message of the loaded window (-1: none), loading it
// (position -1: the first unplayed becomes current), moving to the first
// unplayed message, and freeing the window.
// The folder of uc's audio/video messages this user sent (false: none).
bool com_user_avm_send_path(T_Uc* uc, char* out);
bool com_user_avm_idx_loaded(const T_Uc* uc);
int32_t com_user_avm_idx_first_unplayed(T_Uc* uc);
bool com_user_avm_idx_load(T_Uc* uc, int32_t position);
void com_user_avm_goto_unplayed(T_Uc* uc, int32_t first_unplayed);
void com_user_avm_idx_dispose(T_Uc* uc);

// Recording playback: pause (1) or go on (0).
void AVF_com_playout_pause(int32_t pause);

// The party window's rate field.
void av_OS_CP_DisplayRateString(const char* text);

// Opens a URL in the content window (also called by the media glue).
void ui_browser_navigate(const char* url, int32_t value);
