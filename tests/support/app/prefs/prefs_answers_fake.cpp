// The preferences dialog's two answers to the toolkit and the UI sounds,
// taken from the shell fake's settings. A library of its own, so that the
// settings dialogs' tests, which bring the real answers, can leave it out.
#include "app/shell_calls.h"
#include "tests/support/app/shell_fake.h"

UiWindow* av_UI_PrefsDialog_GetWindowPtr() { return g_shell.prefs_window; }
bool av_UI_PrefsDialog_MuteSounds() { return g_shell.mute_sounds; }
