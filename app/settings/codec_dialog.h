// The codec settings dialog (template 1004): the sender's video quality,
// the high-resolution send option and the two audio profiles (0: sound
// from the input device, 1: sound from a file), each with a rate, a
// channel count and a quality whose data rate is read out live while its
// slider moves. Only the video quality is kept in the dialog's record
// 'cdec'; the profiles live in the audio codec module and the option in
// the video pipeline. Main thread only.
#pragma once
#include <cstdint>

#include "app/settings/settings_records.h"

struct UiDialog;
struct T_UiEvent;

extern T_CodecSettingsPrefs gDialog_CodecSettings_Prefs;

void av_UI_Dialog_CodecSettings_InitPrefs(T_CodecSettingsPrefs* r);
void av_UI_Dialog_CodecSettings_LoadPrefs();
void av_UI_Dialog_CodecSettings_SavePrefs();
void av_UI_Dialog_CodecSettings_Open();
void av_UI_Dialog_CodecSettings_Close();
// The open dialog, or null.
UiDialog* av_UI_Dialog_CodecSettings();
// Hands both audio profiles to the audio codec module.
void av_UI_Dialog_CodecSettings_Audio_Update();
void av_UI_Dialog_CodecSettings_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_Dialog_CodecSettings_HandleUpdateEvent();
void av_UI_Dialog_CodecSettings_HandleClickContent();
