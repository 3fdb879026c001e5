// The account form and the new-account and recovery dialog (dialog 135).
// The form (com_ui_reg_*, com_reg_*) collects and checks what the user
// types for a new account, a recovery, or a change of the logon or guest
// password, submits it to the communications core and routes the core's
// status and completion to whichever dialog is open; the dialog's window
// half is ui_com_reg_* and av_UI_Dialog_PUser_*. Main thread only.
#pragma once
#include <cstdint>

#include "core/com_identity.h"
#include "host/ui/ui_events.h"

struct UiDialog;

constexpr int16_t kPUserDialogId = 135;

enum : uint8_t {
    kRegNewAccount = 2,
    kRegLogonPass = 3,
    kRegGuestPass = 6,
    kRegRecover = 7,
};
// The kinds the logon dialog asks ui_com_reg_open_dialog for.
constexpr int32_t kRegOpenNew = 4, kRegOpenRecover = 5;
constexpr int32_t kRegTextMax = 64;

struct T_ComRegForm {
    uint8_t done;        // a completion succeeded: later statuses are not shown
    uint8_t kind;
    T_Identity id;       // domain, name, new password and e-mail
    char password2[kRegTextMax + 1];
    char old_password[kRegTextMax + 1];
    char guest_password[kRegTextMax + 1];
    char email2[kRegTextMax + 1];
    uint8_t pass_mismatch;
    uint8_t submitted;
    uint8_t terms;
    uint8_t email_mismatch;
    uint8_t notify;
};
extern T_ComRegForm* g_com_reg;

// Core half.
int32_t com_ui_reg_init(int32_t kind);
int32_t com_ui_reg_set_email(const char* text);
int32_t com_ui_reg_set_email2(const char* text);
// fixed (size bytes) gets the name as fixed when the answer is 2 or 3.
int32_t com_ui_reg_set_name(const char* text, char* fixed, int32_t size);
int32_t com_ui_reg_set_pass(const char* text);
int32_t com_ui_reg_set_pass2(const char* text);
int32_t com_ui_reg_set_oldpass(const char* text);
int32_t com_ui_reg_set_domain(const char* text);
int32_t com_ui_reg_set_terms(int32_t agreed);
int32_t com_ui_reg_set_notify(int32_t notify);
int32_t com_ui_reg_valid(T_ComRegForm* form);
int32_t com_ui_reg_submit();
void com_ui_reg_complete(int32_t success, int32_t code, const char* text);
void com_reg_set_status(const char* text);
void com_reg_set_nocancel();
void com_ui_reg_close(int32_t cancel);
void com_reg_pass_menu_do();
void com_reg_guest_pass_menu_do();

// Window half.
int32_t ui_com_reg_open_dialog(int32_t kind);
int32_t ui_com_reg_set_status(const char* text);
int32_t ui_com_reg_set_complete(int32_t success, int32_t code, const char* text);
UiDialog* av_UI_Dialog_PUser();   // null while closed
void av_UI_Dialog_PUser_Open(int32_t recover);
void av_UI_Dialog_PUser_Close(int32_t cancel);
void av_UI_Dialog_PUser_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_Dialog_PUser_Paste(UiDialog* d);
void av_UI_Dialog_PUser_HandleUpdateEvent();
void av_UI_Dialog_PUser_HandleClickContent();
int32_t av_UI_Dialog_PUser_SetStatus(const char* text);
int32_t av_UI_Dialog_PUser_SetComplete(int32_t success, int32_t code, const char* text);
