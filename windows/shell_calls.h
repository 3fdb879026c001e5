// Calls of the call windows up into the application shell: the menus'
// notes of windows opened and closed and the Edit menu (app/shell_calls.h
// declares those for the whole toolkit), whether the program is in the
// background, and the splash screen a new window opens behind. The shell
// defines them; the tests' call world plays them (tests/support/windows/).
// Main thread.
#pragma once
#include <cstdint>

#include "app/shell_calls.h"

struct UiDialog;
struct UiWindow;

// ---- Party windows ----

// Non-zero while the program is in the background (since the last suspend).
uint8_t av_InBackground();
// The splash screen's dialog while it is open, else null.
UiDialog* av_UI_Dialog_SplashScreen();

// ---- Self-view ----
// The splash window while it is shown, else null.
UiWindow* av_UI_Dialog_SplashScreen_Window();
