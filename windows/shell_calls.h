// Calls of the call windows up into the shell: whether the program is in
// the background, and the splash window the call windows stay behind. The menus' notes of
// windows opened and closed and the Edit menu come from app/shell_calls.h.
// The shell defines them; the windows' tests link recording fakes
// (tests/support/windows/). Main thread only.
#pragma once
#include <cstdint>

struct UiWindow;

// --- self-view ---------------------------------------------------------
uint8_t av_InBackground();
// The splash window while it is shown, else null.
UiWindow* av_UI_Dialog_SplashScreen_Window();
// --- end self-view -----------------------------------------------------
