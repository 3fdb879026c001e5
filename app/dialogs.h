// The dialog toolkit every dialog of the program is built on: the bracket
// around modal loops, placing new windows under modal dialogs, the modal
// filters that keep the idle pass running while a modal dialog is up,
// automatic dismissal after some seconds, the Return/Enter/Escape
// pre-filter of modeless dialogs, drawn user items, item accessors, and the
// core's alert hooks (which show nothing). Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/ui_strings.h"
#include "host/ui/ui_dialog.h"

void av_UI_Dialogs_ModalPrepare();
void av_UI_Dialogs_ModalCleanup();

// Dismiss after seconds (0: never). A modal dialog's reference constant
// holds its state: 0 not prepared, a due tick, or never.
void av_UI_Dialogs_PrepareModalAutoDismiss(UiDialog* d, int32_t seconds);
bool av_UI_Dialogs_ModalFilter(UiDialog* d, T_UiEvent* ev, int16_t* item);
bool av_UI_Dialogs_FileModalFilter(UiDialog* d, T_UiEvent* ev, int16_t* item);
bool av_UI_Dialogs_SGModalFilter(UiDialog* d, T_UiEvent* ev, int16_t* item);
// Return/Enter -> item 1, Escape -> item 2 of the front dialog; true when
// the key was taken (item 0 when that item is disabled: swallowed).
bool av_UI_Dialogs_EventPreFilter(const T_UiEvent* ev, UiDialog** d, int16_t* item);
bool av_UI_Dialogs_TestMModal(UiWindow* w);

UiWindow* av_UI_Dialogs_GetWindowBehindModals();
void av_UI_Dialogs_PlaceUnderModals(UiWindow* w);
void av_UI_Dialogs_SetDialogFontSize(UiDialog* d, int16_t font, int16_t size);

void av_UI_Dialogs_SetUserItem_OutlineOK(UiDialog* d, int16_t item);
void av_UI_Dialogs_UserItemProc_OutlineOK(UiDialog* d, int16_t item);
void av_UI_Dialogs_UserItemProc_Outline(UiDialog* d, int16_t item);
void av_UI_Dialogs_SetDefaultItem(UiDialog* d, int16_t default_item, int16_t outline_item);
void av_UI_Dialogs_SetUserItem_BevelRect(UiDialog* d, int16_t item);
void av_UI_Dialogs_UserItemProc_BevelRect(UiDialog* d, int16_t item);

void av_UI_Dialogs_EnableItem(UiDialog* d, int16_t item, bool enable);
void av_UI_Dialogs_ShowItem(UiDialog* d, int16_t item, bool show);
void av_UI_Dialogs_SetDICntlHilite(UiDialog* d, int16_t item, uint8_t hilite);
void av_UI_Dialogs_GetDIString(UiDialog* d, int16_t item, unsigned char* text);
void av_UI_Dialogs_SetDIString(UiDialog* d, int16_t item, const unsigned char* text, bool select_all);
void av_UI_Dialogs_SetDIText(UiDialog* d, int16_t item, const char* bytes, int32_t length, bool select_all);
int16_t av_UI_Dialogs_GetDICntlValue(UiDialog* d, int16_t item);
void av_UI_Dialogs_SetDICntlValue(UiDialog* d, int16_t item, int16_t value);
void av_UI_Dialogs_SetDICntlTitle(UiDialog* d, int16_t item, const unsigned char* text);
void av_UI_Dialogs_SetDICntlTitleC(UiDialog* d, int16_t item, const char* text);
// Clear text of a password control, at most size - 1 characters and a NUL;
// -1 when the item has no control.
int32_t av_UI_Dialogs_GetCntrlPass(UiDialog* d, int16_t item, char* buffer, int32_t size);
int32_t av_UI_Dialogs_SetCntrlPass(UiDialog* d, int16_t item, const char* text);

// Alerts of the core: nothing is shown and every question answers no.
void av_UI_Dialogs_AlertNote();
int32_t ui_com_confirm_dlg(const char* title, const char* text);
int32_t ui_com_yes_no_dlg(const char* text);
void ui_com_alert_text(const char* text);
void ui_com_alert_dlg(const char* text);
