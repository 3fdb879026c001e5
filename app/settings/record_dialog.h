// The recording settings dialog (template 128): the recorder's rate and
// size limits, whether addresses are hidden in recordings and whether video
// messages go without confirmation; and the recording notices (template
// 134), one modeless notice per party that records the user, from which the
// user may withdraw the consent to be recorded. The media glue opens and
// closes the notices (media/media_upper_calls.h declares those two calls).
// Main thread only.
#pragma once
#include <cstdint>

#include "app/settings/settings_records.h"

struct UiDialog;
struct UiWindow;
struct T_UiEvent;
struct T_cP;

extern T_RecordSettingsPrefs gDialog_RecordSettings_Prefs;

// The largest rate the recorder takes (16 bits reach it), kbps.
constexpr int64_t kRecordRateMax = 65535;

void av_UI_Dialog_RecordSettings_InitPrefs();
void av_UI_Dialog_RecordSettings_LoadPrefs();
void av_UI_Dialog_RecordSettings_SavePrefs();
void av_UI_Dialog_RecordSettings_Open();
void av_UI_Dialog_RecordSettings_Close();
// The open dialog, or null.
UiDialog* av_UI_Dialog_RecordSettings();
void av_UI_Dialog_RecordSettings_GetItem(UiDialog* d, int16_t item);
void av_UI_Dialog_RecordSettings_SetItem(UiDialog* d, int16_t item);
void av_UI_Dialog_RecordSettings_GetAllItems();
void av_UI_Dialog_RecordSettings_SetAllItems();
// A rate of 0 to 65535, a size of 0 to 2^31 - 1, written as an optional
// sign and digits only; true with the value.
bool av_UI_Dialog_RecordSettings_ValidateRate(const SettingsStr text, uint32_t* kbps);
bool av_UI_Dialog_RecordSettings_ValidateSize(const SettingsStr text, uint32_t* kbytes);
void av_UI_Dialog_RecordSettings_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_Dialog_RecordSettings_HandleUpdateEvent();
void av_UI_Dialog_RecordSettings_HandleClickContent();

// A notice of the list.
struct T_RecordNotify {
    T_RecordNotify* next;
    T_RecordNotify* prev;
    UiDialog* dialog;
    T_cP* party;
};
extern T_RecordNotify* gDialog_RecordNotify_ListHead;

void av_OS_Dialog_RecordNotify_Open(T_cP* party);
void av_OS_Dialog_RecordNotify_cP_Close(T_cP* party);
void av_OS_Dialog_RecordNotify_Close(UiDialog* d);
bool av_OS_Dialog_RecordNotify_isWindow(UiWindow* w);
T_RecordNotify* av_OS_Dialog_RecordNotify_Search(UiDialog* d);
T_RecordNotify* av_OS_Dialog_RecordNotify_cPSearch(T_cP* party);
// A node off the list, or null without memory; Delete unlinks and frees it.
T_RecordNotify* av_OS_Dialog_RecordNotify_New();
void av_OS_Dialog_RecordNotify_Delete(T_RecordNotify* node);
void av_OS_Dialog_RecordNotify_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_OS_Dialog_RecordNotify_HandleUpdateEvent(UiWindow* w);
void av_OS_Dialog_RecordNotify_HandleClickContent(UiWindow* w);
