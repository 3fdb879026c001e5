// The network capacity dialog (template 1005): the most bandwidth the
// program may use for sending and for receiving, and its local UDP port, a
// number or random. The values live in the core's "net_settings" file,
// read once at start-up and written at every closing and at shutdown. The
// caps take effect at once; a new port at the next start, which is why a
// changed port takes a second OK. Main thread only.
#pragma once
#include <cstdint>

#include "app/settings/settings_records.h"

struct UiDialog;
struct T_UiEvent;

extern T_NetworkCapsPrefs gDialog_NetworkCaps_Prefs;

void av_UI_Dialog_NetworkCaps_SavePrefs();
void av_UI_Dialog_NetworkCaps_Open();
void av_UI_Dialog_NetworkCaps_Close();
// The open dialog, or null.
UiDialog* av_UI_Dialog_NetworkCaps();
void av_UI_Dialog_NetworkCaps_GetItem(UiDialog* d, int16_t item);
void av_UI_Dialog_NetworkCaps_SetItem(UiDialog* d, int16_t item);
void av_UI_Dialog_NetworkCaps_GetAllItems();
void av_UI_Dialog_NetworkCaps_SetAllItems();
void av_UI_Dialog_NetworkCaps_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_Dialog_NetworkCaps_HandleUpdateEvent();
void av_UI_Dialog_NetworkCaps_HandleClickContent();
