#include "app/shell/app_main.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "app/account/account_form.h"
#include "app/account/logon.h"
#include "app/shell/debug_windows.h"
#include "app/shell/documents.h"
#include "app/shell/events.h"
#include "app/shell/menus.h"
#include "app/shell/shell_test_env.h"
#include "app/shell/splash.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_menu.h"
#include "host/url_open.h"
#include "host/wake.h"
#include "record/avf_play.h"
#include "windows/sharing.h"

namespace {

std::vector<std::function<void()>> g_script;   // one step per wait of the loop
size_t g_step = 0;
std::vector<std::pair<std::string, uint32_t>> g_status;   // line, ticks since the splash opened
std::function<void(const char*)> g_on_status;

void run_step()
{
    if (g_step < g_script.size()) g_script[g_step++]();
    else gDone = 1, host_wake_signal();
}

void on_status(const char* text)
{
    g_status.emplace_back(text, ui_tick_count() - av_UI_Dialog_SplashScreen_TimeOpened());
    if (g_on_status) g_on_status(text);
}

struct Shell : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        g_script.clear();
        g_step = 0;
        g_status.clear();
        g_on_status = nullptr;
        av_SetStatusHook(on_status);
        av_SetBeforeWaitHook(run_step);
    }
    void TearDown() override
    {
        shell_test_stop_program();
        av_SetStatusHook(nullptr);
        av_SetBeforeWaitHook(nullptr);
        av_SetIdleHook(nullptr);
        ui_flush_events(kUiEveryEvent);
        ShellTest::TearDown();
    }
    static bool ring_has(const std::string& s)
    {
        for (const std::string& l : ring_lines())
            if (l == s) return true;
        return false;
    }
};

TEST_F(Shell, StartUpDrawsEveryStatusLineInOrderBehindAFourSecondSplash)
{
    // Each step of start-up takes 100 ms: about 1 s in all.
    g_on_status = [](const char*) { host_clock_fake_advance(100); };
    av_InitializeApp();
    const char* expected[] = {
        "Initializing video digitizer subsystem", "Initializing audio subsystem",
        "Initializing network subsystem", "Initializing directory server communications",
        "Initializing local video window", "Initializing chat window", "Loading bookmarks",
        "Initializing directory server interface", "Initializing video codec",
        "Initializing file record/playback subsystem", "Beginning periodic task"};
    ASSERT_EQ(g_status.size(), std::size(expected));
    for (size_t i = 0; i < g_status.size(); ++i) EXPECT_EQ(g_status[i].first, expected[i]);
    EXPECT_LT(g_status.back().second, 80u) << "start-up took longer than meant";
    EXPECT_EQ(av_UI_Dialog_SplashScreen(), nullptr);
    // The splash stayed 240 ticks in all, then start-up logged its end.
    const uint32_t shown = ui_tick_count() - av_UI_Dialog_SplashScreen_TimeOpened();
    EXPECT_GE(shown, kSplashMinTicks);
    EXPECT_LE(shown, kSplashMinTicks + 1);
    std::vector<std::string> lines = ring_lines();
    auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) - lines.begin(); };
    EXPECT_LT(at("Beginning periodic task"), at("  complete"));
    EXPECT_LT(at("  complete"), ptrdiff_t(lines.size()));
}

// The Debug menu's marks say from the start which debug windows are open
// and whether the dither flag is set, before any Debug item was chosen.
TEST_F(Shell, TheDebugMenuMarksAreRightFromTheStart)
{
    av_InitializeApp();
    EXPECT_TRUE(ui_menu_item_checked(kMenuDebug, kDebugItemDither));
    for (int16_t item : {kDebugItemDigitizer, kDebugItem4bpp, kDebugItemNetStats, kDebugItemMessages,
                         kDebugItemAudioReceive})
        EXPECT_FALSE(ui_menu_item_checked(kMenuDebug, item)) << item;
}

// Records handled as the loop hands them out, without its idle passes.
void dispatch_queued()
{
    T_UiEvent ev;
    while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) {
        if (ui_is_dialog_event(ev)) av_HandleDialogEvent(&ev);
        else av_HandleEvent(&ev);
    }
}

T_UiEvent key_record(char ch, uint8_t code, uint16_t mods)
{
    T_UiEvent ev;
    ev.what = kUiKeyDown;
    ev.message = uint8_t(ch) | (uint32_t(code) << 8);
    ev.modifiers = mods;
    return ev;
}

// A click into an item's field, then keys typed there, as the desktop
// delivers them.
void type_into(UiDialog* d, int16_t item, const char* text)
{
    auto* field = static_cast<QWidget*>(ui_item_widget(d, item));
    ASSERT_NE(field, nullptr);
    const QPoint at(5, field->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, field->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, field->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(field, &release);
    dispatch_queued();
    ASSERT_EQ(ui_dialog_focus_item(d), item);
    auto* w = static_cast<QWidget*>(ui_window_widget(ui_dialog_window(d)));
    for (const char* c = text; *c; ++c) {
        QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(*c)));
        QApplication::sendEvent(w, &e);
    }
    dispatch_queued();
}

// A first run offers a new account over the logon dialog. Both answer the
// keyboard through the dispatch: Escape cancels each, the File menu's
// shortcut brings the logon dialog back, and what is typed into its fields
// reaches it (its Logon button waits for a user name and a password).
TEST_F(Shell, AFirstRunsDialogsAnswerTheKeyboardAndTheMenu)
{
    av_InitializeApp();
    dispatch_queued();
    UiDialog* account = av_UI_Dialog_PUser();
    ASSERT_NE(account, nullptr) << "a first run offers a new account";
    ASSERT_EQ(ui_front_nonfloating_window(), ui_dialog_window(account));
    ASSERT_NE(av_UI_Dialog_Logon(), nullptr);

    for (int n = 0; n < 2; ++n) {
        const T_UiEvent esc = key_record(27, kUiKeyEscape, 0);
        ui_post_event(esc);
        dispatch_queued();
    }
    EXPECT_EQ(av_UI_Dialog_PUser(), nullptr) << "Escape cancels the new account";
    EXPECT_EQ(av_UI_Dialog_Logon(), nullptr) << "Escape cancels the logon";
    EXPECT_EQ(ui_get_menu_item_text(kMenuFile, 1), "Logon");
    EXPECT_TRUE(ui_menu_item_enabled(kMenuFile, 1)) << "no logon form is left behind";

    ui_post_event(key_record('l', 0, kUiCmdKey));
    dispatch_queued();
    UiDialog* logon = av_UI_Dialog_Logon();
    ASSERT_NE(logon, nullptr) << "the File menu's Logon opens the dialog";
    EXPECT_FALSE(ui_menu_item_enabled(kMenuFile, 1)) << "one logon form at a time";
    constexpr int16_t kSubmit = 1, kUser = 5, kPassword = 7;
    ASSERT_NO_FATAL_FAILURE(type_into(logon, kUser, "alice"));
    EXPECT_EQ(ui_control_hilite(logon, kSubmit), 255) << "no password yet";
    ASSERT_NO_FATAL_FAILURE(type_into(logon, kPassword, "pw"));
    EXPECT_NE(ui_control_hilite(logon, kSubmit), 255) << "the typed fields reached the dialog";

    ui_post_event(key_record(27, kUiKeyEscape, 0));
    dispatch_queued();
    EXPECT_EQ(av_UI_Dialog_Logon(), nullptr);
    EXPECT_TRUE(ui_menu_item_enabled(kMenuFile, 1));
}

// The launch's high-level record is queued before start-up and survives its
// flush of the event queue, so start-up sees a document.
TEST_F(Shell, ADocumentQueuedAtLaunchIsSeenByStartUp)
{
    for (uint32_t id : {kAEOpenDocuments, kAEOpenApplication}) {
        SCOPED_TRACE(id == kAEOpenDocuments ? "odoc" : "oapp");
        ui_flush_events(kUiEveryEvent);
        av_AEvents_Post(id, id == kAEOpenDocuments ? std::vector<std::string>{root.base() + "/x.dka"}
                                                    : std::vector<std::string>{});
        av_InitializeApp();
        EXPECT_EQ(av_DocumentPendingAtLaunch(), id == kAEOpenDocuments);
        T_UiEvent ev;
        EXPECT_TRUE(ui_event_avail(kUiHighLevelEventMask, &ev)) << "start-up took the record";
        av_ShutdownApp();
    }
}

// Recordings opened from the desktop play through the player, known by
// their first byte (".dkm") or by their extension (".dkf"), from any folder;
// one cut short plays nothing; a screen picture opens the content window
// instead.
TEST_F(Shell, RecordingDocumentsPlayThroughThePlayer)
{
    std::ifstream in(DK_TESTDATA_DIR "/session_recording.dkm", std::ios::binary);
    const std::string recording((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(recording.size(), 100u);
    av_InitializeApp();
    struct Case {
        const char* name;
        bool outside;   // in a folder of the user's rather than the data folder
        std::string bytes;
        bool plays, content_window;
    } cases[] = {
        {"rec.dkm", true, recording, true, false},
        {"rec.dkf", false, recording, true, false},
        {"cut.dkm", true, recording.substr(0, 20), false, false},
        {"picture.dkm", false, "\xC0" + recording.substr(1), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (c.outside ? root.base() : root.data()) + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        av_OpenDocumentPath(path.c_str());
        EXPECT_EQ(AVF_Playing(), c.plays);
        EXPECT_EQ(ui_browser_is_open(), c.content_window);
        if (c.plays) {
            char played[256];
            ASSERT_TRUE(av_File_ToPath(&gAVF_read_file, played));
            EXPECT_TRUE(std::string(played).ends_with(std::string(":") + c.name)) << played;
        }
        AVF_Stop_Playout(0);
    }
}

// Help's own items: "Play welcome" plays the welcome recording; the help
// page's item waits, disabled and saying why, until the configuration
// gives an address, which it then opens. A refused address changes nothing.
TEST_F(Shell, TheHelpMenuPlaysTheWelcomeAndOpensTheConfiguredHelpPage)
{
    std::ifstream in(DK_TESTDATA_DIR "/session_recording.dkm", std::ios::binary);
    std::ofstream(root.data() + "/Welcome.DKM", std::ios::binary) << in.rdbuf();
    av_Menu_SetHelpPage(nullptr);
    av_InitializeApp();
    auto choose = [](int16_t item) {
        ASSERT_TRUE(ui_menu_item_enabled(kUiHelpMenu, item)) << item;
        ui_menu_trigger(kUiHelpMenu, item);
        T_UiEvent ev;
        while (ui_wait_next_event(kUiEveryEvent, &ev, 0))
            if (ui_is_dialog_event(ev)) av_HandleDialogEvent(&ev);
            else av_HandleEvent(&ev);
    };
    const int16_t help = g_dornak_help_item, welcome = int16_t(help + 1);
    ASSERT_GT(help, 0);
    EXPECT_EQ(ui_get_menu_item_text(kUiHelpMenu, welcome), "Play welcome");
    choose(welcome);
    EXPECT_TRUE(AVF_Playing());
    char played[256];
    ASSERT_TRUE(av_File_ToPath(&gAVF_read_file, played));
    EXPECT_TRUE(std::string(played).ends_with(":Welcome.DKM")) << played;
    AVF_Stop_Playout(0);

    EXPECT_FALSE(ui_menu_item_enabled(kUiHelpMenu, help));
    EXPECT_NE(ui_menu_item_tip(kUiHelpMenu, help).find("help_url"), std::string::npos);
    T_BMConfig cfg;
    const std::string page = "help_url=https://help.example.org/dornak\n";
    av_BM_Parse_cfg(page.data(), int32_t(page.size()), &cfg);
    EXPECT_EQ(ui_menu_item_tip(kUiHelpMenu, help), "");
    const std::vector<std::string> refused = {"help_url=file:///etc/passwd\n",
                                              "help_url=https://x/" + std::string(300, 'a') + "\n",
                                              "help_url=mailto:x@example.org\n"};
    for (const std::string& bad : refused)
        av_BM_Parse_cfg(bad.data(), int32_t(bad.size()), &cfg);
    host_url_recorder_on();
    choose(help);
    EXPECT_EQ(host_url_recorded(), std::vector<std::string>{"https://help.example.org/dornak"});
    host_url_recorder_off();
    av_Menu_SetHelpPage(nullptr);
    EXPECT_FALSE(ui_menu_item_enabled(kUiHelpMenu, help));
}

TEST_F(Shell, FullPassesComeEveryTwoTicksAndWakesBetweenRunOnlyTheNetwork)
{
    av_InitializeApp();
    AppLoopStats s0{}, s1{}, s2{}, s3{};
    g_script = {
        [&] {
            s0 = av_LoopStats();
            av_wake_up_wne();   // wakes at once: the clock has not moved
        },
        [&] {
            s1 = av_LoopStats();
            shell_test_advance_ticks(1);
            av_wake_up_wne();   // still within 2 ticks of the full pass
        },
        [&] {
            s2 = av_LoopStats();
            shell_test_advance_ticks(1);
            av_wake_up_wne();
        },
        [&] { s3 = av_LoopStats(), gDone = 1, av_wake_up_wne(); },
    };
    const AppLoopStats before = av_LoopStats();
    av_EventLoop();
    EXPECT_EQ(s0.full_passes, before.full_passes + 1) << "the first pass is full";
    EXPECT_EQ(s1.full_passes, s0.full_passes);
    EXPECT_EQ(s1.network_passes, s0.network_passes + 1);
    EXPECT_EQ(s2.full_passes, s1.full_passes) << "one tick after the full pass";
    EXPECT_EQ(s3.full_passes, s2.full_passes + 1) << "two ticks after it";
}

TEST_F(Shell, OnlyTheFirstAndEveryFourthWakeOfOneWaitSignal)
{
    av_InitializeApp();
    uint32_t signalled = 0, idle = 0;
    g_script = {
        [&] {
            const uint32_t before = av_LoopStats().wake_signals;
            for (int i = 0; i < 6; ++i) av_wake_up_wne();
            signalled = av_LoopStats().wake_signals - before;
        },
        [&] { gDone = 1, av_wake_up_wne(); },
    };
    av_EventLoop();
    const uint32_t before = av_LoopStats().wake_signals;
    for (int i = 0; i < 6; ++i) av_wake_up_wne();   // nobody waits
    idle = av_LoopStats().wake_signals - before;
    EXPECT_EQ(signalled, 2u);
    EXPECT_EQ(idle, 0u);
}

// A wake given by another thread after the main thread announced its wait
// but before the wait began ends that wait (else this test never ends).
TEST_F(Shell, AWakeJustBeforeTheWaitIsKept)
{
    av_InitializeApp();
    int waits = 0;
    g_script = {
        [&] { ++waits, std::thread([] { av_wake_up_wne(); }).join(); },
        [&] { ++waits, gDone = 1, std::thread([] { av_wake_up_wne(); }).join(); },
    };
    av_EventLoop();
    EXPECT_EQ(waits, 2);
}

TEST_F(Shell, EveryWayToQuitShowsTheQuitBoxAndEndsCleanly)
{
    av_InstallQuitSignals();
    struct Case {
        const char* what;
        std::function<void()> act;
        bool during_splash;
    } cases[] = {
        {"Quit item", [] { ui_menu_trigger(kUiAppleMenu, ui_menu_quit_item()); }, false},
        {"menu bar window closed", [] { ui_menu_bar_close_window(); }, false},
        {"SIGTERM", [] { raise(SIGTERM); }, false},
        {"SIGINT", [] { raise(SIGINT); }, false},
        {"SIGHUP", [] { raise(SIGHUP); }, false},
        {"SIGTERM during the splash", [] { raise(SIGTERM); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_script.clear();
        g_step = 0;
        bool sent = false;
        if (c.during_splash) g_on_status = [&](const char*) { if (!sent) sent = true, c.act(); };
        else g_script.push_back([&] { c.act(); });
        // A guard: should the quit not arrive, the loop ends anyway.
        for (int i = 0; i < 40; ++i) g_script.push_back([] { host_wake_signal(); });
        av_InitializeApp();
        av_EventLoop();
        EXPECT_LT(g_step, g_script.size()) << "the loop did not end by quitting";
        ASSERT_NE(av_UI_Dialog_SplashScreen_QuitBox(), nullptr);
        EXPECT_STREQ(av_UI_Dialog_SplashScreen_Message(), "Please wait while Dornak exits...");
        EXPECT_TRUE(ring_has("cleanup complete"));
        av_ShutdownApp();
        EXPECT_EQ(av_UI_Dialog_SplashScreen_QuitBox(), nullptr);
        gShuttingDown = 0;
        g_on_status = nullptr;
    }
}

// The network's last lines at shutdown (its buffers all back) reach the
// ring, and so the message window and the log file, not standard error.
TEST_F(Shell, TheNetworksLastLinesReachTheLog)
{
    // A port the system had free, so that the network starts.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(fd);
    std::ofstream(root.data() + "/config.dkm") << "local_port=" << ntohs(a.sin_port) << "\n";
    av_InitializeApp();
    av_Debug_MessageWindow_Open();
    av_ShutdownApp();
    auto reported = [](const std::string& text) {
        for (const std::string& l : ring_lines())
            if (l.rfind(text, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(reported("Network stopped, every buffer back")) << "the network did not start or stop cleanly";
    EXPECT_NE(data_file("dornak_log").find("Network stopped, every buffer back"), std::string::npos);
}

uint32_t g_about_opened = 0, g_about_idles = 0;

TEST_F(Shell, TheAboutBoxIdlesAndClosesItselfAfterAMinute)
{
    av_InitializeApp();
    g_about_idles = 0;
    av_UI_Dialog_SplashScreen_SetAboutHook([](UiDialog*) { g_about_opened = ui_tick_count(); });
    av_SetIdleHook([] {
        ++g_about_idles;
        shell_test_advance_ticks(300);   // five seconds per idle pass
    });
    av_Menus_HandleMenuChoice((int32_t(kMenuApple) << 16) | 1);
    av_SetIdleHook(nullptr);
    av_UI_Dialog_SplashScreen_SetAboutHook(nullptr);
    const uint32_t open_for = ui_tick_count() - g_about_opened;
    EXPECT_GE(open_for, 60u * 60u);
    EXPECT_LE(open_for, 60u * 60u + 2 * 300u);
    EXPECT_GE(g_about_idles, 12u) << "network and media stopped while the about box was up";
}

// A quit asked for while the about box is up (the Quit item or a signal)
// ends the box at once, not after its minute, and the event loop then
// quits. Each idle pass moves the clock ten seconds, so a box that waited
// for its own dismissal would see six of them.
uint32_t g_about_passes = 0;

TEST_F(Shell, AQuitDuringTheAboutBoxEndsItAndTheProgram)
{
    av_InstallQuitSignals();
    struct Case {
        const char* what;
        void (*act)(UiDialog*);
    } cases[] = {
        {"Quit item", [](UiDialog*) { ui_menu_trigger(kUiAppleMenu, ui_menu_quit_item()); }},
        {"SIGTERM", [](UiDialog*) { raise(SIGTERM); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        av_InitializeApp();
        g_script.clear();
        g_step = 0;
        g_about_passes = 0;
        av_UI_Dialog_SplashScreen_SetAboutHook(c.act);
        av_SetIdleHook([] {
            ++g_about_passes;
            shell_test_advance_ticks(600);
        });
        av_Menus_HandleMenuChoice((int32_t(kMenuApple) << 16) | 1);
        av_SetIdleHook(nullptr);
        av_UI_Dialog_SplashScreen_SetAboutHook(nullptr);
        EXPECT_LE(g_about_passes, 1u) << "the about box waited for its own end";
        T_UiEvent ev;
        ASSERT_TRUE(ui_event_avail(kUiHighLevelEventMask, &ev)) << "the quit was lost in the modal loop";
        // A guard: should the quit not arrive, the loop ends anyway.
        for (int i = 0; i < 40; ++i) g_script.push_back([] { host_wake_signal(); });
        av_EventLoop();
        EXPECT_LT(g_step, g_script.size()) << "the loop did not end by quitting";
        EXPECT_TRUE(ring_has("cleanup complete"));
        av_ShutdownApp();
        gShuttingDown = 0;
    }
}

}  // namespace
