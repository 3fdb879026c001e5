/*
 * Drives the shell's dispatch with hand-built event records and with real Qt key events, then
 * reads the effect back from windows, menu marks, the cursor, beep counts and shell flags. The
 * fixture sets up the debug windows and the menus on top of the base shell before a test and takes
 * them down in reverse afterwards. Records mostly go straight to a handler, so the window part or
 * key is the test's choice and not the result of real input. Several tests change globals that
 * outlive the fixture, and put them back themselves at their end.
 */
#include "app/shell/events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

#include "app/shell/app_main.h"
#include "app/shell/debug_windows.h"
#include "app/shell/menus.h"
#include "app/shell/shell_test_env.h"
#include "app/app_resources.h"
#include "audio/upper_calls.h"
#include "host/ui/ui_cursor.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_sound.h"
#include "session/session_actions.h"

namespace {

// What the message window's pixel at (1, 1) reads while its display is frozen (pink) and while it
// is not (grey).
constexpr uint32_t kPink = 0xFFFFAAAA, kGrey = 0xFFDDDDDD;

struct Dispatch : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        av_Debug_Initialize();
        av_Menus_Initialize();
        // Drops whatever the setup queued, so a test that drains the queue sees only the records
        // it caused itself.
        ui_flush_events(kUiEveryEvent);
    }
    void TearDown() override
    {
        // The getters give null for a window that is not open, so a test may leave these windows
        // open or closed.
        for (UiWindow* w : {av_Debug_MessageWindow(), av_Debug_NetStatsWindow(), av_Debug_AudioReceiveWindow()})
            if (w) av_Debug_HandleClickClose(w);
        // Disposed here and not in the tests, so a failed ASSERT, which leaves the test body
        // early, does not leak the window.
        if (stray) ui_dispose_window(stray);
        av_Debug_Shutdown();
        // Must stand being called twice: the Command-F8 test has already disposed the menu bar
        // when it gets here.
        ui_menu_bar_dispose();
        ShellTest::TearDown();
    }
    // The part is stored as given, with no hit test: the point is 5 in from the window's top left
    // even when the part is the close box. UiPoint takes the vertical coordinate first.
    static T_UiEvent click(UiWindow* w, int16_t part)
    {
        T_UiEvent ev;
        ev.what = kUiMouseDown;
        GfxRect b = ui_window_bounds(w);
        ev.where = UiPoint{int16_t(b.top + 5), int16_t(b.left + 5)};
        ev.window = w;
        ev.part = part;
        return ev;
    }
    // The character fills the low byte of the message and the key code the next one: 'm' (0x6D)
    // with code 0x2E gives 0x2E6D.
    static T_UiEvent key(uint8_t ch, uint8_t code, uint16_t mods)
    {
        T_UiEvent ev;
        ev.what = kUiKeyDown;
        ev.message = ch | (uint32_t(code) << 8);
        ev.modifiers = mods;
        return ev;
    }
    UiWindow* stray = nullptr;
};

// The debug windows through the dispatch tables: clicks by window part.
TEST_F(Dispatch, DebugWindowsAnswerClicksByPart)
{
    av_Debug_HandleMenuItem(kDebugItemMessages);
    // Opened second, so it lies in front and the message window behind it has something to gain
    // from the content click below.
    av_Debug_HandleMenuItem(kDebugItemNetStats);
    UiWindow* msg = av_Debug_MessageWindow();
    UiWindow* stats = av_Debug_NetStatsWindow();
    ASSERT_TRUE(msg && stats);
    EXPECT_TRUE(ui_menu_item_checked(kMenuDebug, kDebugItemMessages));
    EXPECT_TRUE(ui_menu_item_checked(kMenuDebug, kDebugItemNetStats));
    ASSERT_EQ(ui_front_nonfloating_window(), stats);

    T_UiEvent ev = click(msg, kUiInContent);
    av_HandleEvent(&ev);
    EXPECT_EQ(ui_front_nonfloating_window(), msg) << "a content click brings it to the front";

    // By now the message window is in front, so this also shows that the close goes to the window
    // named in the record, not to the front one. The stats pointer is not used after it.
    ev = click(stats, kUiInGoAway);
    av_HandleEvent(&ev);
    EXPECT_EQ(av_Debug_NetStatsWindow(), nullptr);
    EXPECT_FALSE(ui_menu_item_checked(kMenuDebug, kDebugItemNetStats)) << "closing unchecks its item";
    EXPECT_TRUE(ui_menu_item_checked(kMenuDebug, kDebugItemMessages));

    ev = click(msg, kUiInZoomIn);
    av_HandleEvent(&ev);
    EXPECT_EQ(pixel(msg, 1, 1), kGrey) << "zoom only draws the window at its size";
    // A menu choice packs the menu's id in the high 16 bits and the item's number in the low 16.
    av_Menus_HandleMenuChoice((int32_t(kMenuDebug) << 16) | kDebugItemFreeze);
    EXPECT_EQ(pixel(msg, 1, 1), kPink) << "the Debug menu's item freezes";
    EXPECT_TRUE(ui_menu_item_checked(kMenuDebug, kDebugItemFreeze));
    av_Menus_HandleMenuChoice((int32_t(kMenuDebug) << 16) | kDebugItemFreeze);
    EXPECT_EQ(pixel(msg, 1, 1), kGrey) << "and back";
    EXPECT_FALSE(ui_menu_item_checked(kMenuDebug, kDebugItemFreeze));
}

TEST_F(Dispatch, KeysUpdatesAndSuspendResume)
{
    // A key with no window in front, or with a window that takes no keys,
    // is dropped: nothing opens, nothing beeps.
    const uint32_t beeps = ui_beep_count();
    T_UiEvent k = key('m', 0x2E, 0);
    av_HandleEvent(&k);
    av_Debug_MessageWindow_Open();
    av_HandleEvent(&k);
    EXPECT_EQ(ui_beep_count(), beeps);
    EXPECT_EQ(av_Debug_NetStatsWindow(), nullptr);

    // An update nobody draws is cleared.
    UiWindowDesc d;
    d.bounds = GfxRect{50, 50, 150, 150};
    stray = ui_new_window(d);
    ui_inval_rect(stray, GfxRect{0, 0, 10, 10});
    // Without this check the test would pass even if the invalidation had never registered.
    ASSERT_TRUE(ui_update_pending(stray));
    T_UiEvent u;
    u.what = kUiUpdateEvt;
    // An update record carries its window as a pointer in the message, where a click has it in the
    // window field.
    u.message = reinterpret_cast<uintptr_t>(stray);
    av_HandleEvent(&u);
    EXPECT_FALSE(ui_update_pending(stray));

    // The rows run in order and the state carries over: the third suspends again so that the last
    // one has a background state to keep.
    struct Case { uint32_t message; uint8_t background; } cases[] = {
        {kUiSuspendResumeMessage, 1},
        {kUiSuspendResumeMessage | kUiResumeFlag, 0},
        {kUiSuspendResumeMessage, 1},
        {0xFA000000, 1},   // a mouse-moved message changes nothing
    };
    for (const Case& c : cases) {
        T_UiEvent os;
        os.what = kUiOsEvt;
        os.message = c.message;
        av_HandleEvent(&os);
        EXPECT_EQ(av_InBackground(), c.background) << std::hex << c.message;
        EXPECT_EQ(com_get_in_background(), c.background) << "the sessions follow: " << std::hex << c.message;
    }
    // The table ends in the background, and the flag is kept twice, in the shell and in the
    // sessions, so both are put back.
    gInBackground = 0;
    com_set_in_background(0);
}

// Push-to-talk is Ctrl held with no other key, as the desktop delivers the
// keys: a repeating Ctrl's releases between repeats keep it held, Ctrl with
// a letter or Shift is a command, and letting the other key go talks again.
TEST_F(Dispatch, CtrlHeldAloneTalksThroughRepeatsAndNotWithAnotherKey)
{
    UiWindowDesc d;
    d.bounds = GfxRect{50, 50, 150, 150};
    stray = ui_new_window(d);
    auto* widget = static_cast<QWidget*>(ui_window_widget(stray));
    // One key event and whether talking is expected right after it. The steps form one sequence:
    // Ctrl goes down once, Q and then Shift each interrupt it, and only the final release without
    // the repeat flag ends it.
    struct Step {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        bool repeat;
        bool talks;
    } steps[] = {
        {QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, "", false, true},
        {QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, "", true, true},
        {QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, "", true, true},
        {QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, "\x11", false, false},
        {QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, "\x11", false, true},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, "", false, false},
        {QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier, "", false, true},
        {QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, "", false, false},
    };
    for (const Step& s : steps) {
        QKeyEvent e(s.type, s.key, s.mods, QString::fromUtf8(s.text), s.repeat);
        // sendEvent delivers before it returns, so the talk state can be read at once.
        QApplication::sendEvent(widget, &e);
        EXPECT_EQ(av_Shell_PTTKeyDown(), s.talks)
            << (s.type == QEvent::KeyPress ? "press " : "release ") << s.key << (s.repeat ? " (repeat)" : "");
    }
}

TEST_F(Dispatch, CommandF8OpensTheMessageWindowWithABeepMenuOrNot)
{
    // The round with a menu bar has to come first, since the other disposes it and nothing builds
    // it again.
    for (bool with_menu : {true, false}) {
        SCOPED_TRACE(with_menu);
        if (!with_menu) ui_menu_bar_dispose();
        // The first round leaves the window open; closed here, it can only be there later because
        // the key opened it.
        if (av_Debug_MessageWindow()) av_Debug_MessageWindow_Close();
        const uint32_t beeps = ui_beep_count();
        T_UiEvent k = key(16, kUiKeyF8, kUiCmdKey);
        av_HandleEvent(&k);
        EXPECT_NE(av_Debug_MessageWindow(), nullptr);
        EXPECT_EQ(ui_beep_count(), beeps + 1);
        // Differs from the F8 record in the key code alone, as both carry the character 16, so the
        // dispatch has to look at the code.
        k = key(16, kUiKeyF9, kUiCmdKey);
        av_HandleEvent(&k);
        EXPECT_EQ(ui_beep_count(), beeps + 2);
    }
}

// Keys typed with only the menu bar's window focused go through the same
// dispatch as in any window: Ctrl is the Command key of the menus and the
// debug keys; Alt opens a menu by its access letter.
TEST_F(Dispatch, KeysInTheMenuBarsWindowReachTheMenus)
{
    auto* bar = static_cast<QWidget*>(ui_menu_bar_widget());
    ASSERT_NE(bar, nullptr);
    // Sends a press to the bar's widget, then handles queued records until none is left, offering
    // each to the dialogs first. The wait of 0 lets the loop end as soon as the queue is empty.
    auto type = [bar](int key, Qt::KeyboardModifiers mods, const char* text) {
        QKeyEvent e(QEvent::KeyPress, key, mods, QString::fromLatin1(text));
        QApplication::sendEvent(bar, &e);
        T_UiEvent ev;
        while (ui_wait_next_event(kUiEveryEvent, &ev, 0))
            if (ui_is_dialog_event(ev)) av_HandleDialogEvent(&ev);
            else av_HandleEvent(&ev);
    };
    const uint32_t beeps = ui_beep_count();
    type(Qt::Key_F8, Qt::ControlModifier, "");
    EXPECT_NE(av_Debug_MessageWindow(), nullptr) << "Ctrl+F8";
    EXPECT_EQ(ui_beep_count(), beeps + 1);
    // The text is the control character Ctrl makes of the letter: W is the 23rd letter, hence
    // 0x17.
    type(Qt::Key_W, Qt::ControlModifier, "\x17");
    EXPECT_EQ(av_Debug_MessageWindow(), nullptr) << "Ctrl+W closes the front window";

    type(Qt::Key_F, Qt::AltModifier, "f");
    // The cast gives null both when no popup is open and when the popup is not a menu, so the
    // assertion covers both.
    auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(open, nullptr) << "Alt+F";
    EXPECT_EQ(open->title(), QString("&File"));
    open->close();

    // Cleared first so that a 1 can only come from this key, and again at the end so that later
    // tests do not start out quitting.
    gDone = 0;
    av_AEvents_Initialize();
    type(Qt::Key_Q, Qt::ControlModifier, "\x11");
    EXPECT_EQ(gDone, 1) << "Ctrl+Q quits";
    gDone = 0;
}

TEST_F(Dispatch, MenusFollowTheFrontWindow)
{
    ASSERT_EQ(ui_front_nonfloating_window(), nullptr);
    av_Menus_AdjustMenuBar();
    av_Menus_AdjustMenus();
    // Item 8 is Close; item 0 stands for the menu as a whole, so File itself stays enabled while
    // its Close is off.
    EXPECT_FALSE(ui_menu_item_enabled(kMenuFile, 8)) << "Close with no window";
    EXPECT_FALSE(ui_menu_item_enabled(kMenuEdit, 0));
    EXPECT_TRUE(ui_menu_item_enabled(kMenuFile, 0));

    av_Debug_MessageWindow_Open();
    av_Menus_AdjustMenuBar();
    EXPECT_TRUE(ui_menu_item_enabled(kMenuFile, 8));
    EXPECT_TRUE(ui_menu_item_enabled(kMenuEdit, 0));
    EXPECT_FALSE(ui_menu_item_enabled(kMenuSettings, 6)) << "change password needs a logon";
    EXPECT_FALSE(ui_menu_item_enabled(kMenuTools, 1)) << "invite needs a logon";

    // Close through the menu, by key equivalent.
    if (int32_t choice = ui_menu_key('w')) av_Menus_HandleMenuChoice(choice);
    // Also fails when the key matches no item: the choice is then 0, nothing is handled and the
    // window stays open.
    EXPECT_EQ(av_Debug_MessageWindow(), nullptr);
}

TEST_F(Dispatch, AfterEditProfileTheFileItemsMoveDownByOne)
{
    ui_com_activate_profile_access(true);
    ui_com_activate_profile_access(true);   // inserted once
    // The new item takes place 6, so what stood at 6 or below moves down by one and Close goes
    // from 8 to 9.
    EXPECT_EQ(ui_get_menu_item_text(kMenuFile, 6), "Edit profile");
    EXPECT_EQ(ui_count_menu_items(kMenuFile), 11);
    av_Debug_MessageWindow_Open();
    av_Menus_HandleMenuChoice((int32_t(kMenuFile) << 16) | 8);
    EXPECT_NE(av_Debug_MessageWindow(), nullptr) << "item 8 no longer closes";
    EXPECT_TRUE(ui_menu_item_enabled(kMenuFile, 9));
    av_Menus_HandleMenuChoice((int32_t(kMenuFile) << 16) | 9);
    EXPECT_EQ(av_Debug_MessageWindow(), nullptr) << "item 9 closes the front window";
    // This flag is a global, so left set it would carry over into the tests that follow.
    g_menu_file_profile = false;
}

TEST_F(Dispatch, TheCursorIsAnIBeamOverAnEditFieldOfTheFrontDialog)
{
    // Rectangles are top, left, bottom, right within the dialog. The point at (15, 50) falls in
    // the field, which spans 10 to 30 down and 10 to 270 across; (80, 50) is below it and left of
    // the button, which starts at 200.
    const UiDialogItem items[] = {{kUiItemButton, {70, 200, 90, 270}, "OK", true},
                                  {kUiItemEdit, {10, 10, 30, 270}, "", true}};
    const UiDialogTemplate t{950, {100, 100, 200, 400}, "Fields", items, 2};
    UiDialog* d = ui_get_new_dialog(t);
    ASSERT_NE(d, nullptr);
    ui_select_window(ui_dialog_window(d));
    // The dialog is centred on the main window: points from where it is.
    const GfxRect b = ui_window_bounds(ui_dialog_window(d));
    const UiPoint in_field{int16_t(b.top + 15), int16_t(b.left + 50)};
    // The kind is left unset because the null handler is called directly, not through the dispatch
    // by kind.
    T_UiEvent null_ev;
    null_ev.where = in_field;
    av_HandleNullEvent(&null_ev);
    // Null stands for the arrow. Ruling it out first keeps the next comparison from passing on two
    // nulls.
    EXPECT_NE(ui_current_cursor(), nullptr);
    EXPECT_EQ(ui_current_cursor(), ui_get_cursor(kCursorIBeam));
    null_ev.where = UiPoint{int16_t(b.top + 80), int16_t(b.left + 50)};   // below it
    av_HandleNullEvent(&null_ev);
    EXPECT_EQ(ui_current_cursor(), nullptr);

    // Brings the I-beam back, so that the suspend has a cursor to change.
    null_ev.where = in_field;
    av_HandleNullEvent(&null_ev);
    T_UiEvent os;
    os.what = kUiOsEvt;
    os.message = kUiSuspendResumeMessage;
    av_HandleEvent(&os);
    EXPECT_EQ(ui_current_cursor(), nullptr) << "suspend shows the arrow";
    gInBackground = 0;
    com_set_in_background(0);
    ui_dispose_dialog(d);
}

}  // namespace
