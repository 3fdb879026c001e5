// Recording fake of the shell calls (app/shell_calls.h). The preferences
// dialog's two answers (prefs_window, mute_sounds) are a library of their
// own, dk_support_app_prefs (prefs/).
#pragma once
#include <cstdint>

struct UiWindow;

struct ShellFake {
    int idle_passes = 0;
    int key_notes = 0;
    UiWindow* prefs_window = nullptr;
    bool mute_sounds = false;
    void (*on_idle)() = nullptr;   // runs inside each idle pass
    int windows_opened = 0, windows_closed = 0, edit_menu_adjusts = 0;
};

extern ShellFake g_shell;
void shell_fake_reset();
