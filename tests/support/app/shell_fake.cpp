/*
 * Counts the shell's calls in one global record that tests read, set and reset; an idle pass also
 * runs the test's hook.
 */
#include "tests/support/app/shell_fake.h"

#include "app/shell_calls.h"

ShellFake g_shell;

void shell_fake_reset() { g_shell = ShellFake{}; }

void av_IdleFromDialog()
{
    ++g_shell.idle_passes;
    if (g_shell.on_idle) g_shell.on_idle();
}

void av_InformKeyDownEvent() { ++g_shell.key_notes; }
void av_Menus_NotifyWindowOpened() { ++g_shell.windows_opened; }
void av_Menus_NotifyWindowClosed() { ++g_shell.windows_closed; }
void av_Menus_AdjustEditMenu() { ++g_shell.edit_menu_adjusts; }
