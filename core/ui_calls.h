// Calls of the core up into the application shell and its windows and
// dialogs. Main thread; the shell defines them (the preferences file is the
// shell's, app/prefs_file.h, with the same two signatures).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The session state of a service changed: redraw the server status.
void ui_com_server_status_update();

// The preferences file: copies a record out (true when present) and
// stores one (0, or an error).
bool av_Preferences_CopyResource(std::vector<uint8_t>* out, uint32_t type, int16_t id);
int32_t av_Preferences_SaveResource(const uint8_t* data, size_t len, uint32_t type, int16_t id, const char* name);

// Dialogs: non-zero while the logon or registration dialog is open.
int32_t com_logon_is_open();
void com_reg_set_nocancel();
void com_reg_set_status(const char* text);
// A known guest password (at most 15 characters) and a status, or null to forget it.
void com_set_invite_pass(const char* password, const char* status);
// Ends a logon attempt in the windows.
void com_ui_logon_complete(int32_t success, int32_t code);
// Ends the account or password dialog's pending operation.
void com_ui_reg_complete(int32_t success, int32_t code, const char* text);
void ui_com_alert_text(const char* text);
// Non-zero when the user confirmed.
int32_t ui_com_confirm_dlg(const char* title, const char* text);
// 1 when shown as the status line of a logon the dialog started.
int32_t ui_com_logon_set_status(const char* text);
int32_t ui_com_logon_set_status_welcome(const char* text);
