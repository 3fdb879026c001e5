// The password change dialog (dialog 140): the logon password, or the
// guest password that guests of the user log on with (empty removes guest
// logons). It works through the account form (account_form.h, kinds 3 and
// 6). Main thread only.
#pragma once
#include <cstdint>

#include "host/ui/ui_events.h"

struct UiDialog;

constexpr int16_t kPassDialogId = 140;

int32_t ui_com_pass_open_dialog(int32_t guest);
UiDialog* av_UI_Dialog_PWchange();   // null while closed
void av_UI_Dialog_PWchange_Open(int32_t guest);
void av_UI_Dialog_PWchange_Close(int32_t cancel);
void av_UI_Dialog_PWchange_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_Dialog_PWchange_Paste(UiDialog* d);
void av_UI_Dialog_PWchange_HandleUpdateEvent();
void av_UI_Dialog_PWchange_HandleClickContent();
int32_t ui_com_pass_set_status(const char* text);
int32_t ui_com_pass_set_complete(int32_t success);
void ui_com_pass_set_nocancel();
