// The windows that are no dialog, reached through the shell's dispatch and
// menus with the program started: each row of a chain is seen by what the
// window does with the record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <string>

#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_input.h"
#include "app/account/logon.h"
#include "app/settings/prefs_dialog.h"
#include "app/shell/app_main.h"
#include "app/shell/events.h"
#include "app/shell/menus.h"
#include "app/shell/shell_test_env.h"
#include "host/ui/ui_cursor.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_sound.h"
#include "host/ui/ui_text.h"
#include "windows/chat_window.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"
#include "session/cp_pool.h"
#include "windows/self_view.h"
#include "windows/self_view_input.h"
#include "windows/sharing.h"

namespace {

constexpr int32_t choice(int16_t menu, int16_t item) { return (int32_t(menu) << 16) | item; }

// A window the Tools menu opens, and how to find it.
struct Row {
    const char* name;
    int16_t tools_item;
    std::function<UiWindow*()> window;
};

const Row kRows[] = {
    {"address book", 2, [] { return av_OS_AB_GetWindowPtr(); }},
    {"content window", 3, [] { return av_OS_BR_GetWindowPtr(); }},
    {"participant list", 5, [] { return av_OS_PL_GetWindow(); }},
    {"chat", 6, [] { return av_UI_ChatWindow_GetWindowPtr(); }},
    {"self-view", 7, [] { return av_UI_LocalAV_GetWindowPtr(); }},
};

bool shown(UiWindow* w) { return w && ui_window_exists(w) && ui_window_visible(w); }

struct WindowDispatch : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        av_InitializeApp();
        dispatch();
    }
    void TearDown() override
    {
        shell_test_stop_program();
        ui_flush_events(kUiEveryEvent);
        ShellTest::TearDown();
    }
    static void dispatch()
    {
        T_UiEvent ev;
        while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) {
            if (ui_is_dialog_event(ev)) av_HandleDialogEvent(&ev);
            else av_HandleEvent(&ev);
        }
    }
    // Opens a window through its Tools item; it comes to the front.
    static UiWindow* open(const Row& r)
    {
        av_Menus_HandleMenuChoice(choice(kMenuTools, r.tools_item));
        dispatch();
        UiWindow* w = r.window();
        if (w) ui_select_window(w);
        return w;
    }
    static UiPoint global(UiWindow* w, UiPoint local)
    {
        const UiPoint o = ui_global_to_local(w, UiPoint{0, 0});
        return UiPoint{int16_t(local.v - o.v), int16_t(local.h - o.h)};
    }
    static UiPoint centre(const GfxRect& r)
    {
        return UiPoint{int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)};
    }
    static T_UiEvent mouse(uint16_t what, UiWindow* w, UiPoint local, int16_t part = kUiInContent)
    {
        T_UiEvent ev;
        ev.what = what;
        ev.where = global(w, local);
        ev.when = ui_tick_count();
        ev.window = w;
        ev.part = part;
        return ev;
    }
    static void send(T_UiEvent ev)
    {
        if (ui_is_dialog_event(ev)) av_HandleDialogEvent(&ev);
        else av_HandleEvent(&ev);
    }
    static void type(const char* text, uint16_t mods = 0)
    {
        for (const char* c = text; *c; ++c) {
            T_UiEvent ev;
            ev.what = kUiKeyDown;
            ev.message = uint8_t(*c);
            ev.modifiers = mods;
            send(ev);
        }
    }
    static void menu(int16_t m, int16_t item) { av_Menus_HandleMenuChoice(choice(m, item)); }
    // The keyboard focus in a dialog's field, with a part of its text selected.
    static void select_text(UiDialog* d, int16_t item, int16_t start, int16_t end)
    {
        static_cast<QWidget*>(ui_item_widget(d, item))->setFocus();
        ui_select_dialog_item_text(d, item, start, end);
        ASSERT_EQ(ui_dialog_focus_item(d), item);
    }
};

// Each window closes by its close box and by File > Close while in front.
TEST_F(WindowDispatch, EachWindowClosesByItsCloseBoxAndByFileClose)
{
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        UiWindow* w = open(r);
        ASSERT_TRUE(shown(w));
        ASSERT_EQ(ui_front_nonfloating_window(), w);
        av_Menus_AdjustMenus();
        EXPECT_TRUE(ui_menu_item_enabled(kMenuFile, 8));
        menu(kMenuFile, 8);
        EXPECT_FALSE(shown(r.window())) << "File > Close";

        w = open(r);
        ASSERT_TRUE(shown(w));
        send(mouse(kUiMouseDown, w, UiPoint{2, 2}, kUiInGoAway));
        EXPECT_FALSE(shown(r.window())) << "the close box";
    }
}

// An update is drawn by the window it names: a window painted over is
// drawn again, where an update nobody claims would only be cleared.
TEST_F(WindowDispatch, UpdatesAreDrawnByTheirWindows)
{
    constexpr uint32_t kMark = 0xFFFF00FF;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        UiWindow* w = open(r);
        ASSERT_TRUE(shown(w));
        GfxSurface* s = ui_window_surface(w);
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
                reinterpret_cast<uint32_t*>(s->base + size_t(y) * s->row_bytes)[x] = kMark;
        ui_inval_rect(w, GfxRect{0, 0, int16_t(s->height), int16_t(s->width)});
        ASSERT_TRUE(ui_update_pending(w));
        T_UiEvent u;
        u.what = kUiUpdateEvt;
        u.message = reinterpret_cast<uintptr_t>(w);
        av_HandleEvent(&u);
        EXPECT_FALSE(ui_update_pending(w));
        EXPECT_LT(count_pixels(w, kMark), s->width * s->height / 2) << "the window drew itself";
    }
}

// Keys go to the front window when it takes them; the Edit menu's
// commands act on the chat window's input and the dialogs' focused field,
// through the desktop's clipboard.
TEST_F(WindowDispatch, KeysAndEditCommandsReachTheFrontWindowsText)
{
    UiWindow* book = open(kRows[0]);
    ASSERT_TRUE(shown(book));
    ASSERT_EQ(gAB_OS->active, gAB_OS->input);
    type("ann");
    EXPECT_EQ(ui_te_text(gAB_OS->input), "ann") << "the address book's input line";

    UiWindow* self = open(kRows[4]);
    ASSERT_TRUE(shown(self));
    gLAVData.panel_open[kLavVideo] = 1;
    gLAVData.banner_shown = 1;
    type("hi");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gLAVData.banner + kLavBannerChars - 1), 2), "hi")
        << "the self-view's banner";

    UiWindow* chat = open(kRows[3]);
    ASSERT_TRUE(shown(chat));
    type("hello");
    EXPECT_EQ(ui_te_text(gChatData.input), "hello") << "the chat input";
    EXPECT_EQ(ui_te_text(gAB_OS->input), "ann") << "only the front window gets keys";

    QApplication::clipboard()->setText("old");
    av_Menus_AdjustEditMenu();
    EXPECT_FALSE(ui_menu_item_enabled(kMenuEdit, 4)) << "copy without a selection";
    EXPECT_TRUE(ui_menu_item_enabled(kMenuEdit, 5)) << "paste with text on the clipboard";
    type("a", kUiCmdKey);   // Select All by its key
    EXPECT_EQ(ui_te_sel_start(gChatData.input), 0);
    EXPECT_EQ(ui_te_sel_end(gChatData.input), 5);
    type("c", kUiCmdKey);
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");
    menu(kMenuEdit, 6);   // Clear
    EXPECT_EQ(ui_te_text(gChatData.input), "");
    menu(kMenuEdit, 5);
    menu(kMenuEdit, 5);
    EXPECT_EQ(ui_te_text(gChatData.input), "hellohello");
    av_Menus_AdjustEditMenu();
    EXPECT_FALSE(ui_menu_item_enabled(kMenuEdit, 1)) << "no undo";
}

TEST_F(WindowDispatch, EditCommandsInADialogSpareItsPassword)
{
    UiDialog* logon = av_UI_Dialog_Logon();
    ASSERT_NE(logon, nullptr);
    ui_select_window(ui_dialog_window(logon));
    constexpr int16_t kSubmit = 1, kUser = 5, kPassword = 7;
    ui_set_item_text(logon, kUser, "");
    ui_set_item_text(logon, kPassword, "");
    QApplication::clipboard()->setText("pw");
    ASSERT_NO_FATAL_FAILURE(select_text(logon, kPassword, 0, 0));
    type("v", kUiCmdKey);
    EXPECT_EQ(ui_get_item_text(logon, kPassword), "pw");

    ASSERT_NO_FATAL_FAILURE(select_text(logon, kPassword, 0, 2));
    av_Menus_AdjustEditMenu();
    EXPECT_FALSE(ui_menu_item_enabled(kMenuEdit, 3)) << "a password is not cut";
    EXPECT_FALSE(ui_menu_item_enabled(kMenuEdit, 4)) << "nor copied";
    EXPECT_TRUE(ui_menu_item_enabled(kMenuEdit, 6)) << "but may be cleared";
    QApplication::clipboard()->setText("keep");
    menu(kMenuEdit, 4);
    menu(kMenuEdit, 3);
    EXPECT_EQ(QApplication::clipboard()->text(), "keep");
    EXPECT_EQ(ui_get_item_text(logon, kPassword), "pw");

    QApplication::clipboard()->setText("alice");
    ASSERT_NO_FATAL_FAILURE(select_text(logon, kUser, 0, 0));
    EXPECT_EQ(ui_control_hilite(logon, kSubmit), 255) << "no user name yet";
    type("v", kUiCmdKey);
    EXPECT_EQ(ui_get_item_text(logon, kUser), "alice");
    EXPECT_NE(ui_control_hilite(logon, kSubmit), 255) << "the dialog re-read the pasted fields";

    type("a", kUiCmdKey);
    type("x", kUiCmdKey);
    EXPECT_EQ(ui_get_item_text(logon, kUser), "");
    ui_set_item_text(logon, kUser, "bob");
    ASSERT_NO_FATAL_FAILURE(select_text(logon, kUser, 0, 3));
    type("c", kUiCmdKey);
    EXPECT_EQ(QApplication::clipboard()->text(), "bob");
}

// A press that starts tracking in a window is ended by the release, which
// every window that tracks is handed; the null records between move it.
TEST_F(WindowDispatch, AReleaseEndsWhatThePressStarted)
{
    UiWindow* book = open(kRows[0]);
    ASSERT_TRUE(shown(book));
    send(mouse(kUiMouseDown, book, centre(gAB_OS->list)));
    EXPECT_TRUE(av_OS_AB_Tracking()) << "the content click reached the address book";
    send(mouse(kUiMouseUp, book, centre(gAB_OS->list)));
    EXPECT_FALSE(av_OS_AB_Tracking());

    UiWindow* chat = open(kRows[3]);
    ASSERT_TRUE(shown(chat));
    const GfxRect split = gChatData.splitter;
    send(mouse(kUiMouseDown, chat, centre(split)));
    ASSERT_EQ(gChatData.tracking, kChatTrackSplitter);
    const int16_t before = gChatData.track_v;
    T_UiEvent moved = mouse(kUiNullEvent, chat, UiPoint{int16_t(centre(split).v - 20), centre(split).h});
    av_HandleNullEvent(&moved);
    EXPECT_NE(gChatData.track_v, before) << "a null record moves the splitter";
    send(mouse(kUiMouseUp, chat, UiPoint{int16_t(centre(split).v - 20), centre(split).h}));
    EXPECT_EQ(gChatData.tracking, kChatTrackNone);
    UiWindow* self = open(kRows[4]);
    ASSERT_TRUE(shown(self));
    const uint8_t was_open = gLAVData.panel_open[1];
    const UiPoint collapsor = centre(gLAVData.collapsor[1]);
    send(mouse(kUiMouseDown, self, collapsor));
    EXPECT_TRUE(av_UI_LocalAV_Tracking());
    send(mouse(kUiMouseUp, self, collapsor));
    EXPECT_FALSE(av_UI_LocalAV_Tracking());
    EXPECT_NE(gLAVData.panel_open[1], was_open) << "released on it: the panel turns";
}

// The cursor follows the front window: the chat window's and the address
// book's own shapes over their text, the arrow over other windows.
TEST_F(WindowDispatch, TheCursorIsTheFrontWindows)
{
    UiWindow* chat = open(kRows[3]);
    ASSERT_TRUE(shown(chat));
    T_UiEvent n = mouse(kUiNullEvent, chat, centre(gChatData.input_area));
    av_HandleNullEvent(&n);
    EXPECT_EQ(ui_current_cursor(), gChatData.cursors[1]);
    n = mouse(kUiNullEvent, chat, centre(gChatData.splitter));
    av_HandleNullEvent(&n);
    EXPECT_EQ(ui_current_cursor(), gChatData.cursors[0]);

    UiWindow* book = open(kRows[0]);
    n = mouse(kUiNullEvent, book, centre(gAB_OS->input_view));
    av_HandleNullEvent(&n);
    EXPECT_EQ(ui_current_cursor(), gAB_OS->ibeam);

    UiWindow* self = open(kRows[4]);
    n = mouse(kUiNullEvent, self, UiPoint{5, 5});
    av_HandleNullEvent(&n);
    EXPECT_EQ(ui_current_cursor(), nullptr);
}

// Activation reaches the window: the chat window knows whether it is the
// active one. A resume gives the task bar its own picture back.
TEST_F(WindowDispatch, ActivationAndResumeReachTheWindows)
{
    UiWindow* chat = open(kRows[3]);
    ASSERT_TRUE(shown(chat));
    for (uint16_t flag : {uint16_t(0), uint16_t(kUiActiveFlag)}) {
        T_UiEvent a;
        a.what = kUiActivateEvt;
        a.message = reinterpret_cast<uintptr_t>(chat);
        a.modifiers = flag;
        av_HandleEvent(&a);
        EXPECT_EQ(gChatData.active, flag != 0);
    }

    av_OS_CP_ToDock("Ann", ui_window_surface(chat));
    ASSERT_TRUE(av_OS_CP_DockChanged());
    for (uint32_t message : {kUiSuspendResumeMessage, kUiSuspendResumeMessage | kUiResumeFlag}) {
        T_UiEvent os;
        os.what = kUiOsEvt;
        os.message = message;
        av_HandleEvent(&os);
        EXPECT_EQ(av_OS_CP_DockChanged(), !(message & kUiResumeFlag)) << std::hex << message;
    }
    EXPECT_EQ(av_InBackground(), 0);
}

// A click elsewhere while the preferences dialog is in front beeps, is
// dropped, and leaves the dialog the desktop's active window even when the
// desktop had raised the clicked one.
TEST_F(WindowDispatch, ThePreferencesDialogStaysInFrontOfAClickElsewhere)
{
    UiWindow* chat = open(kRows[3]);
    ASSERT_TRUE(shown(chat));
    menu(kMenuSettings, 5);
    dispatch();
    UiDialog* prefs = av_UI_PrefsDialog();
    ASSERT_NE(prefs, nullptr);
    ui_select_window(ui_dialog_window(prefs));   // above the first run's dialogs
    ASSERT_EQ(ui_front_nonfloating_window(), ui_dialog_window(prefs));
    auto* chat_widget = static_cast<QWidget*>(ui_window_widget(chat));
    auto* prefs_widget = static_cast<QWidget*>(ui_window_widget(ui_dialog_window(prefs)));
    chat_widget->activateWindow();
    for (int i = 0; i < 200 && QApplication::activeWindow() != chat_widget; ++i) QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), chat_widget);

    const uint32_t beeps = ui_beep_count();
    send(mouse(kUiMouseDown, chat, centre(gChatData.input_area)));
    EXPECT_EQ(ui_beep_count(), beeps + 1);
    EXPECT_EQ(gChatData.tracking, kChatTrackNone) << "the click was dropped";
    for (int i = 0; i < 200 && QApplication::activeWindow() != prefs_widget; ++i) QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), prefs_widget);
    EXPECT_EQ(ui_front_nonfloating_window(), ui_dialog_window(prefs));
    av_UI_PrefsDialog_Close();
}

// A party window: its clicks, releases and updates come through its rows,
// its Edit items are its own, and a mouse kept still over one of its
// indicators shows its tip, which goes when the mouse leaves.
TEST_F(WindowDispatch, APartyWindowTakesItsRowsAndShowsItsTips)
{
    T_cP* party = av_CM_cP_OpenCP();
    ASSERT_NE(party, nullptr);
    party->video_shown = 1;
    av_UI_CPWindow_Open(party);
    ASSERT_NE(party->os_cp, nullptr);
    UiWindow* w = party->os_cp->normal;
    ASSERT_TRUE(shown(w));
    ui_select_window(w);
    dispatch();

    av_Menus_AdjustMenus();
    EXPECT_TRUE(ui_menu_item_enabled(kMenuEdit, 4)) << "Copy the picture";
    for (int16_t item : {1, 3, 5, 6, 8}) EXPECT_FALSE(ui_menu_item_enabled(kMenuEdit, item)) << item;

    const UiPoint collapsor = centre(party->os_cp->vcollapsor_rect);
    send(mouse(kUiMouseDown, w, collapsor));
    EXPECT_TRUE(av_UI_CPWindow_Tracking()) << "the content click";
    send(mouse(kUiMouseUp, w, collapsor));
    EXPECT_FALSE(av_UI_CPWindow_Tracking()) << "the release";

    // The sound level's indicator, whose tip the call bar always has.
    const GfxRect button = party->os_cp->indicator_rect[3];
    ASSERT_GT(button.right, button.left) << "the call bar is shown";
    ASSERT_NE(party->os_cp->indicator_tip[3], nullptr);
    for (uint8_t no_tips : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(no_tips ? "tips off" : "tips on");
        gPrefsDialog_Prefs.no_hover_tips = no_tips;
        T_UiEvent still = mouse(kUiNullEvent, w, centre(button));
        av_HandleNullEvent(&still);
        still.when += kUiMouseRestTicks;
        av_HandleNullEvent(&still);
        EXPECT_EQ(party->os_cp->tip != nullptr, !no_tips);
        T_UiEvent away = mouse(kUiNullEvent, w, UiPoint{int16_t(button.top - 30), centre(button).h});
        away.when = still.when + 1;
        av_HandleNullEvent(&away);
        EXPECT_EQ(party->os_cp->tip, nullptr);
    }

    send(mouse(kUiMouseDown, w, UiPoint{2, 2}, kUiInGoAway));
    EXPECT_EQ(av_UI_CPWindow_Window2cP(w), nullptr) << "the close box ends the party's window";
}

}  // namespace
