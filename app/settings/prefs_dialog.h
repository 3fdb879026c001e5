// The preferences dialog (template 1002) and the general preferences
// record. The dialog is modeless, counted as modal while open (the one
// movable-modal dialog) and edits a working copy that replaces the record
// only on OK. The record is read by start-up, the self-view, the hover tips
// and the UI sounds. av_UI_PrefsDialog_Initialize, _Shutdown,
// _GetWindowPtr and _MuteSounds are declared in app/shell_calls.h. Main
// thread only.
#pragma once
#include <cstdint>

#include "app/settings/settings_records.h"

struct UiDialog;
struct T_UiEvent;

extern T_PrefsDialogPrefs gPrefsDialog_Prefs;
// Switches kept outside the record, read from their modules at each opening.
extern bool gPref_require_pin, gPref_show_pin, gPref_encrypt;

// The comment the place directory gets: at most this many characters.
constexpr int32_t kPrefsCommentSent = 64;

void av_UI_PrefsDialog_InitPrefs(T_PrefsDialogPrefs* r);
void av_UI_PrefsDialog_LoadPrefs();
void av_UI_PrefsDialog_SavePrefs();
void av_UI_PrefsDialog_Open();
void av_UI_PrefsDialog_Close();
// The open dialog, or null.
UiDialog* av_UI_PrefsDialog();
void av_UI_PrefsDialog_SetItem(UiDialog* d, int16_t item);
void av_UI_PrefsDialog_GetItem(UiDialog* d, int16_t item);
void av_UI_PrefsDialog_SetAllItems();
void av_UI_PrefsDialog_GetAllItems();
void av_UI_PrefsDialog_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item);
void av_UI_PrefsDialog_ForceConfigureCheck();

// The two steps that reach the peer sessions and the media layer (their
// headers declare the address book's accept-without-code getter with
// another return type than the address book's own, so they live apart):
// the relay node of the record to the media layer, and the comment, cut to
// 64 characters, to the place directory.
void prefs_apply_relay_node(const T_PrefsDialogPrefs& r);
void prefs_apply_comment(const T_PrefsDialogPrefs& r);
