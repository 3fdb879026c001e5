// The logon dialog (dialog 137) and the logon start. The core half
// (com_ui_logon_*, com_register_logon, com_logon_id_from_config) keeps the
// logon form and talks to the communications core; the window half
// (ui_com_logon_*, av_UI_Dialog_Logon_*) owns the dialog and is what the
// core calls to show progress. Main thread only.
#pragma once
#include <cstdint>

#include "host/ui/ui_events.h"

struct T_Identity;
struct T_RegConfig;
struct UiDialog;

constexpr int16_t kLogonDialogId = 137;
constexpr int32_t kLogonDomainMax = 31, kLogonUserMax = 42, kLogonPassMax = 64;
// The code a logon the core refused at once completes with.
constexpr int32_t kLogonRefusedCode = 27;

// The logon form: one, from the first com_ui_logon_init (or a logon
// document) until the dialog closes.
struct T_ComLogonForm {
    char domain[kLogonDomainMax + 1];
    char user[kLogonUserMax + 1];
    char password[kLogonPassMax + 1];   // never logged
    uint8_t remember_domain, remember_user, remember_password;
    uint8_t delete_request;   // always passed clear by the dialogs
    uint8_t spare;            // stored with the flags, never read
    uint8_t pending;          // a logon document filled it, not yet shown
    uint8_t in_progress;
};
extern T_ComLogonForm* g_com_lg;

// Core half.
int32_t com_register_logon(int32_t open);
T_ComLogonForm* com_ui_logon_init();
void com_ui_logon_update(const T_Identity* id);
void com_ui_logon_get_status(char* buf, int32_t size);
int32_t com_ui_logon_set_domain(const char* text);
int32_t com_ui_logon_set_name(const char* text, char* fixed, int32_t size);
int32_t com_ui_logon_set_pass(const char* text);
int32_t com_ui_logon_valid();
void com_ui_logon_set_remember(int32_t domain, int32_t user, int32_t password, int32_t del, int32_t spare);
int32_t com_ui_logon_submit();
void com_ui_logon_complete(int32_t success, int32_t code);
void com_ui_logon_close(int32_t cancel);
void com_ui_logon_menu_do();
// The File menu item's title into buf; answers whether it is enabled.
int32_t com_ui_logon_menu_get(char* buf, int32_t size);
void com_ui_logon_register();
void com_ui_logon_help();
int32_t com_logon_id_from_config(T_Identity* id, const T_RegConfig* config);
int32_t com_logon_is_open();
void com_ui_lg_from_id(T_ComLogonForm* form, const T_Identity* id, int32_t full);
void com_ui_id_from_lg(T_Identity* id, const T_ComLogonForm* form);

// Window half.
int32_t ui_com_logon_open_dialog(int32_t kind, int32_t show);
void ui_com_logon_submit();
int32_t ui_com_logon_set_status(const char* text);
int32_t ui_com_logon_set_status_welcome(const char* text);
int32_t ui_com_logon_set_status_init(const char* text);
void ui_com_logon_set_complete(int32_t success, int32_t code, const char* text);
void ui_com_logon_enable(int32_t flag);
void ui_com_logon_set_lg(const T_ComLogonForm* form);
int32_t ui_com_logon_suggest_pass_change(int32_t value);

UiDialog* av_UI_Dialog_Logon();   // null while closed
void av_UI_Dialog_Logon_Open(int32_t show);
void av_UI_Dialog_Logon_Close(int32_t cancel);
// item: the hit, or on any other record the keyboard-focus field (0 none).
void av_UI_Dialog_Logon_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_Dialog_Logon_Paste(UiDialog* d);
void av_UI_Dialog_Logon_HandleUpdateEvent();
void av_UI_Dialog_Logon_HandleClickContent();
