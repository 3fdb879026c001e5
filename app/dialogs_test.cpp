/*
 * Drives the dialog toolkit against a real dialog, with a fake clock and a fake shell. Before each
 * test the fixture builds, shows and selects a five-item dialog whose cancel item is 2, and
 * afterwards it undoes the global hooks and clock settings. The modal tests move time on from the
 * shell's idle callback, so loops that would last a minute or even years end quickly. The delay
 * hook looks at the buttons while one is lit, which can no longer be seen once the pre-filter
 * returns.
 */
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/ui/ui_sound.h"
#include "tests/support/app/shell_fake.h"

namespace {

// Dialog items count from 1 in this order, so the tests' 1 is OK, 2 Cancel, 3 the text field, 4
// the password and 5 a user item without a control.
const UiDialogItem kItems[] = {
    {kUiItemButton, {100, 200, 120, 270}, "OK", true},
    {kUiItemButton, {100, 110, 120, 180}, "Cancel", true},
    {kUiItemEdit, {10, 100, 30, 270}, "", true},
    {kUiItemPassword, {40, 100, 60, 270}, "", true},
    {kUiItemUser, {70, 10, 72, 270}, nullptr, false},
};
const UiDialogTemplate kTemplate{901, {100, 100, 230, 380}, "About", kItems, 5};

struct DialogKit : ::testing::Test {
    UiDialog* d = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(ui_init(), 1);
        shell_fake_reset();
        host_clock_fake_on(5000);
        d = ui_get_new_dialog(kTemplate);
        ASSERT_NE(d, nullptr);
        ui_set_dialog_cancel_item(d, 2);
        ui_show_window(ui_dialog_window(d));
        ui_select_window(ui_dialog_window(d));
        // Drops what showing and selecting the dialog may have queued, so that a test meets only
        // its own events.
        ui_flush_events(kUiEveryEvent);
    }
    void TearDown() override
    {
        ui_dispose_dialog(d);
        // The hook, the tick offset and the fake clock are global and would otherwise reach into
        // the next test.
        ui_set_delay_hook(nullptr);
        ui_ticks_set_offset(0);
        host_clock_fake_off();
    }
};

std::vector<std::pair<uint8_t, uint8_t>> g_flash;   // (item 1, item 2) highlights seen during each wait
uint32_t g_waited = 0;
UiDialog* g_dlg = nullptr;

void record_flash(uint32_t ticks)
{
    g_waited += ticks;
    g_flash.emplace_back(ui_control_hilite(g_dlg, 1), ui_control_hilite(g_dlg, 2));
}

T_UiEvent key(uint8_t ch, uint16_t mods = 0)
{
    T_UiEvent ev;
    ev.what = kUiKeyDown;
    ev.message = ch;
    ev.modifiers = mods;
    return ev;
}

}  // namespace

TEST_F(DialogKit, PreFilterGivesItemOneAfterAnEightTickFlashAndEscapeTwo)
{
    g_flash.clear();
    g_waited = 0;
    g_dlg = d;
    ui_set_delay_hook(record_flash);
    UiDialog* out = nullptr;
    int16_t item = -1;
    T_UiEvent ev = key(13);
    ASSERT_TRUE(av_UI_Dialogs_EventPreFilter(&ev, &out, &item));
    EXPECT_EQ(out, d);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(g_waited, 8u);
    ASSERT_EQ(g_flash.size(), 1u);
    // Item 1 was lit during the wait and is plain again afterwards.
    EXPECT_EQ(g_flash[0].first, 1);
    EXPECT_EQ(ui_control_hilite(d, 1), 0);
    EXPECT_EQ(g_shell.key_notes, 1);
    ev = key(3);   // Enter
    ASSERT_TRUE(av_UI_Dialogs_EventPreFilter(&ev, &out, &item));
    EXPECT_EQ(item, 1);
    ev = key(27);
    ASSERT_TRUE(av_UI_Dialogs_EventPreFilter(&ev, &out, &item));
    EXPECT_EQ(item, 2);
    EXPECT_EQ(g_flash.back().second, 1);
    // A disabled item 1 swallows Return: no flash, no sound, item 0.
    av_UI_Dialogs_EnableItem(d, 1, false);
    g_waited = 0;
    uint32_t beeps = ui_beep_count();
    ev = key(13);
    ASSERT_TRUE(av_UI_Dialogs_EventPreFilter(&ev, &out, &item));
    EXPECT_EQ(item, 0);
    EXPECT_EQ(g_waited, 0u);
    EXPECT_EQ(ui_beep_count(), beeps);
    // Other keys, Command keys and other records are not taken.
    ev = key('a');
    EXPECT_FALSE(av_UI_Dialogs_EventPreFilter(&ev, &out, &item));
    ev = key(13, kUiCmdKey);
    EXPECT_FALSE(av_UI_Dialogs_EventPreFilter(&ev, &out, &item));
    ev.what = kUiMouseDown;
    EXPECT_FALSE(av_UI_Dialogs_EventPreFilter(&ev, &out, &item));
}

TEST_F(DialogKit, AutoDismissedAfterSixtySecondsOnFakeTicks)
{
    av_UI_Dialogs_PrepareModalAutoDismiss(d, 60);
    // Each idle pass adds 7 seconds, or 420 ticks. Eight passes make 3360 ticks and nine make
    // 3780, so the ninth is the first past the 3600 due; the upper bound below allows two steps
    // over.
    g_shell.on_idle = [] { host_clock_fake_advance(7000); };
    uint32_t t0 = ui_tick_count();
    int16_t item = 0;
    ui_modal_dialog(d, av_UI_Dialogs_ModalFilter, &item);
    EXPECT_EQ(item, 2);   // as if cancelled
    uint32_t elapsed = ui_tick_count() - t0;
    EXPECT_GT(elapsed, 60u * 60u);
    EXPECT_LE(elapsed, 60u * 60u + 2 * 7 * 60u);
    EXPECT_GE(g_shell.idle_passes, 9);   // the idle pass ran on each null record
}

int g_passes = 0;
uint32_t g_offset = 0;

TEST_F(DialogKit, NeverDismissedOneOutlivesTicksCrossingTwoToThe31And32)
{
    av_UI_Dialogs_PrepareModalAutoDismiss(d, 0);
    g_passes = 0;
    // Each idle pass moves the ticks on by 2^30; after six (past 2^31 and
    // 2^32) the user presses Return.
    g_offset = 0x7FFFFF00u - ui_tick_count();
    ui_ticks_set_offset(g_offset);
    g_shell.on_idle = [] {
        ++g_passes;
        g_offset += 0x40000000u;
        ui_ticks_set_offset(g_offset);
        if (g_passes == 6) {
            T_UiEvent ev;
            ev.what = kUiKeyDown;
            ev.message = 13;
            ui_post_event(ev);
        }
    };
    ui_set_delay_hook([](uint32_t) {});
    int16_t item = 0;
    ui_modal_dialog(d, av_UI_Dialogs_ModalFilter, &item);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(g_passes, 6);
    // An unprepared dialog becomes "never" with item 1 as its default.
    ui_set_wrefcon(ui_dialog_window(d), 0);
    // Item 3 comes first, so the filter's own change to 1 can be told apart.
    ui_set_dialog_default_item(d, 3);
    T_UiEvent ev;
    ev.what = kUiNullEvent;
    ev.when = 0xFFFFFFF0u;
    int16_t it = 0;
    EXPECT_FALSE(av_UI_Dialogs_ModalFilter(d, &ev, &it));
    EXPECT_EQ(ui_dialog_default_item(d), 1);
}

TEST_F(DialogKit, PasswordReadsAreBoundedAndItemsWithoutControlsAnswerMinusOne)
{
    // With a buffer of 256 bytes, 255 characters fit before the NUL: X at index 254 is the last
    // one kept, Y at 255 the first one lost.
    std::string long_pass(300, 'p');
    long_pass[254] = 'X';
    long_pass[255] = 'Y';
    ASSERT_EQ(av_UI_Dialogs_SetCntrlPass(d, 4, long_pass.c_str()), 0);
    char buf[256];
    ASSERT_EQ(av_UI_Dialogs_GetCntrlPass(d, 4, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), long_pass.substr(0, 255));
    EXPECT_EQ(av_UI_Dialogs_GetCntrlPass(d, 5, buf, sizeof buf), -1);   // a user item
    EXPECT_EQ(av_UI_Dialogs_SetCntrlPass(d, 9, "x"), -1);               // no such item
    // Setting a field's text puts the caret at its end, or selects it all.
    Str255 t;
    // The byte 0x8E lies outside ASCII and has to come back unchanged.
    av_UI_CtoPString("caf\x8E", t, 255);
    av_UI_Dialogs_SetDIString(d, 3, t, false);
    Str255 back;
    av_UI_Dialogs_GetDIString(d, 3, back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), back[0]), "caf\x8E");
    // The test never focuses the field itself; setting its text also selects in it, which moves
    // the focus there.
    EXPECT_EQ(ui_dialog_focus_item(d), 3);
    av_UI_Dialogs_SetDICntlTitleC(d, 1, "Done");
    EXPECT_EQ(ui_get_item_text(d, 1), "Done");
    EXPECT_EQ(ui_com_confirm_dlg("Delete?", "All of it"), 0);
    EXPECT_EQ(ui_com_yes_no_dlg("Really?"), 0);
}

TEST_F(DialogKit, NewWindowsGoBehindTheModalDialogs)
{
    UiWindowDesc s;
    s.bounds = GfxRect{300, 300, 350, 400};
    UiWindow* w = ui_new_window(s);
    ASSERT_EQ(ui_front_window(), w);
    av_UI_Dialogs_PlaceUnderModals(w);
    EXPECT_EQ(ui_front_window(), ui_dialog_window(d));
    EXPECT_EQ(ui_next_window(ui_dialog_window(d)), w);
    // The answer for a new window: the window after the last dialog.
    EXPECT_EQ(av_UI_Dialogs_GetWindowBehindModals(), w);
    ui_dispose_window(w);
    // No window after the dialog: the front window.
    EXPECT_EQ(av_UI_Dialogs_GetWindowBehindModals(), ui_front_nonfloating_window());
    // The preferences window comes from the fake shell, so the same dialog passes or fails by that
    // pointer alone.
    g_shell.prefs_window = ui_dialog_window(d);
    EXPECT_TRUE(av_UI_Dialogs_TestMModal(ui_dialog_window(d)));
    g_shell.prefs_window = nullptr;
    EXPECT_FALSE(av_UI_Dialogs_TestMModal(ui_dialog_window(d)));
}
