// What the dialog toolkit, the preferences file, the shared UI helpers and
// the account dialogs need from the rest of the shell: the idle pass and
// key time of the event loop, the preferences dialog's window and its
// mute-sounds setting, the settings dialogs' start and stop, and the menus'
// notes of windows opened and closed. The shell and the settings dialogs
// (app/settings/) define them; until the program links them, and in this
// folder's own tests, recording fakes do (tests/support/app/). Main thread
// only.
#pragma once

struct UiWindow;

// Runs the full idle pass from inside a modal dialog's filter.
void av_IdleFromDialog();
// Notes the time of the last key press (video capture pauses after it).
void av_InformKeyDownEvent();
// The preferences dialog's window, or null when it is not open.
UiWindow* av_UI_PrefsDialog_GetWindowPtr();
// The general preference that mutes the user-interface sounds.
bool av_UI_PrefsDialog_MuteSounds();
// A window of ours opened or closed: the menus adjust to the front window.
void av_Menus_NotifyWindowOpened();
void av_Menus_NotifyWindowClosed();
// The Edit menu follows the front window's focused field.
void av_Menus_AdjustEditMenu();
// The four settings dialogs, started by the toolkit in this order (each
// loads its record) and shut down in the same order (each saves it).
void av_UI_PrefsDialog_Initialize();
void av_UI_PrefsDialog_Shutdown();
void av_UI_Dialog_CodecSettings_Initialize();
void av_UI_Dialog_CodecSettings_Shutdown();
void av_UI_Dialog_RecordSettings_Initialize();
void av_UI_Dialog_RecordSettings_Shutdown();
void av_UI_Dialog_NetworkCaps_Initialize();
void av_UI_Dialog_NetworkCaps_Shutdown();
