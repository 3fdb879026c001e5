#include "app/shell/input_feed.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QTimer>

#include "host/ui/ui_events.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_text.h"
#include "host/ui/ui_window.h"

namespace {

std::vector<T_UiEvent> g_taken;   // the records the loop took, updates aside

// One pass of the program's loop: Qt's pending work (the feed among it),
// then every queued record taken, as the program takes them (an update is
// answered by drawing nothing).
void loop_pass()
{
    ui_pump();
    T_UiEvent ev;
    while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) {
        if (ev.what == kUiUpdateEvt) {
            auto* w = reinterpret_cast<UiWindow*>(ev.message);
            ui_begin_update(w);
            ui_end_update(w);
        } else {
            g_taken.push_back(ev);
        }
    }
}

// The answer to one request: its lines up to and with "ok" or "error ...",
// the program's loop run (as its waits run it) until it came, bounded.
std::string ask(int peer, const std::string& request)
{
    const std::string line = request + "\n";
    if (send(peer, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "(closed)";
    std::string got;
    for (int round = 0; round < 500; ++round) {
        loop_pass();
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            char buf[4096];
            const ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0) return got + "(closed)";
            got.append(buf, static_cast<size_t>(n));
        }
        const size_t last = got.rfind('\n', got.size() >= 2 ? got.size() - 2 : 0);
        const std::string tail = got.substr(last == std::string::npos ? 0 : last + 1);
        if (!got.empty() && got.back() == '\n' && (tail == "ok\n" || tail.rfind("error", 0) == 0)) return got;
    }
    return got + "(no answer)";
}

bool start_with(const std::string& value)
{
    setenv("DORNAK_INPUT_FD", value.c_str(), 1);
    const bool ok = av_InputFeed_Start();
    EXPECT_EQ(getenv("DORNAK_INPUT_FD"), nullptr) << "the variable goes at once";
    return ok;
}

// The feed started on one end of a new socket pair (the test keeps sv[0])
// and a window of that title at (100, 100) to (200, 300).
void feed_with_window(const char* title, int sv[2], UiWindow** w)
{
    ASSERT_EQ(ui_init(), 1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(start_with(std::to_string(sv[1])));
    UiWindowDesc desc;
    desc.bounds = GfxRect{100, 100, 200, 300};
    desc.title = title;
    *w = ui_new_window(desc);
    ASSERT_NE(*w, nullptr);
    ui_flush_events(kUiEveryEvent);
}

// Only an inherited, connected local stream socket is taken: no pipe, file,
// listening socket or network socket, and nothing that is no descriptor.
TEST(InputFeed, TakesOnlyAConnectedLocalStreamSocket)
{
    ASSERT_EQ(ui_init(), 1);
    unsetenv("DORNAK_INPUT_FD");
    EXPECT_TRUE(av_InputFeed_Start()) << "no variable: nothing to do";
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;   // an abstract name of its own
    snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "dk-feed-test-%d", getpid());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    int dgram[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
    for (const std::string& bad : {std::string(""), std::string("x"), std::string("-1"), std::string("1"),
                                   std::to_string(pipe_fds[0]), std::to_string(pipe_fds[0]) + "x",
                                   std::to_string(listening), std::to_string(udp), std::to_string(tcp),
                                   std::to_string(dgram[0]), std::string("99999")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(start_with(bad));
    }
    for (int fd : {pipe_fds[0], pipe_fds[1], listening, udp, tcp, dgram[0], dgram[1]}) close(fd);
}

// Requests are answered in order; a wrong one is refused with a reason and
// the feed goes on; an overlong line is refused whole; a dump shows the
// named window; the peer's close ends the feed.
TEST(InputFeed, AnswersRefusesAndEndsWithItsPeer)
{
    int sv[2];
    UiWindow* w = nullptr;
    ASSERT_NO_FATAL_FAILURE(feed_with_window("Feed test", sv, &w));
    const UiMenuItemDesc items[] = {{"Off", 0, false}, {"On"}};
    ui_new_menu(UiMenuDesc{300, "Popup", items, 2});

    struct Case {
        std::string request, answer;
    } cases[] = {
        {"bogus", "error unknown request\n"},
        {"dump\tNo such window", "error no such window\n"},
        {"dump\tFeed test\textra", "error unknown request\n"},
        {"click\tFeed test\t10\tten\t-", "error bad point\n"},
        {"click\tFeed test\t500\t10\t-", "error point outside the window\n"},
        {"press\tFeed test\t10\tten\t-", "error bad point\n"},
        {"release\tFeed test\t500\t10\t-", "error point outside the window\n"},
        {"press\tFeed test\t10\t10", "error unknown request\n"},
        {"key\tFeed test\tnosuchkey\t-", "error unknown key\n"},
        {std::string(5000, 'a'), "error request too long\n"},
        {"dump\tFeed test", "window\tFeed test\t100\t100\t200\t300\nok\n"},
        // The nth window of a title; a window's own title keeps its "#".
        {"dump\tFeed test#1", "window\tFeed test\t100\t100\t200\t300\nok\n"},
        {"dump\tFeed test#2", "error no such window\n"},
        {"dump\tFeed test#0", "error no such window\n"},
        {"dump\tFeed test#-1", "error no such window\n"},
        // Menus outside the bar: items read out, a disabled one not chosen.
        {"menu\t300", "menuitem\t1\t0\t0\tOff\nmenuitem\t2\t1\t0\tOn\nok\n"},
        {"menu\tx", "error bad menu\n"},
        {"choose\t300\t1", "error the item is disabled\n"},
        {"choose\t300\t3", "error no such item\n"},
        {"choose\t99999\t1", "error no such item\n"},
        // No file dialog is up.
        {"filedialog", "error no file dialog\n"},
        {"filetype\tabc", "error no file dialog\n"},
        {"filekey\treturn", "error no file dialog\n"},
        {"drop\tFeed test\tx\t10\t/tmp", "error bad point\n"},
        {"drop\tFeed test\t10\t10", "error unknown request\n"},
        {"drop\tFeed test\t10\t10\t/tmp", "error the window took nothing\n"},   // it takes no drops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        EXPECT_EQ(ask(sv[0], c.request), c.answer);
    }
    // A click inside becomes a press and a release in the window.
    g_taken.clear();
    EXPECT_EQ(ask(sv[0], "click\tFeed test\t20\t10\ts"), "ok\n");
    loop_pass();
    ASSERT_EQ(g_taken.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const T_UiEvent& ev = g_taken[i];
        EXPECT_EQ(ev.what, i == 0 ? kUiMouseDown : kUiMouseUp);
        EXPECT_EQ(ev.window, w);
        EXPECT_EQ(ev.where.h, 120);
        EXPECT_EQ(ev.where.v, 110);
        EXPECT_TRUE(ev.modifiers & kUiShiftKey);
    }
    // A press alone is a mouse-down, held until the release's mouse-up.
    g_taken.clear();
    EXPECT_EQ(ask(sv[0], "press\tFeed test\t30\t15\t-"), "ok\n");
    loop_pass();
    ASSERT_EQ(g_taken.size(), 1u);
    EXPECT_EQ(g_taken[0].what, kUiMouseDown);
    EXPECT_EQ(ask(sv[0], "release\tFeed test\t30\t15\t-"), "ok\n");
    loop_pass();
    ASSERT_EQ(g_taken.size(), 2u);
    EXPECT_EQ(g_taken[1].what, kUiMouseUp);
    EXPECT_EQ(g_taken[1].window, w);
    EXPECT_EQ(g_taken[1].where.h, 130);
    EXPECT_EQ(g_taken[1].where.v, 115);

    // A dropped file reaches the window's drop procedure with its canonical
    // path; a point outside the window or a missing file is refused.
    static std::vector<UiDropItem> dropped;
    ui_set_drop_proc(w, [](UiWindow*, const std::vector<UiDropItem>& items, UiPoint) {
        dropped = items;
        return true;
    });
    char dir[] = "/tmp/dk_feed_drop_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/a b.txt";
    close(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(ask(sv[0], "drop\tFeed test\t10\t10\t" + std::string(dir) + "/../" + (dir + 5) + "/a b.txt"), "ok\n");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(dropped[0].is_file);
    EXPECT_EQ(dropped[0].data, file);
    EXPECT_NE(dropped[0].colon.find("a b.txt"), std::string::npos) << dropped[0].colon;
    dropped.clear();
    EXPECT_EQ(ask(sv[0], "drop\tFeed test\t500\t10\t" + file), "error the window took nothing\n");
    EXPECT_EQ(ask(sv[0], "drop\tFeed test\t10\t10\t" + std::string(dir) + "/missing"),
              "error the window took nothing\n");
    EXPECT_TRUE(dropped.empty());
    ui_set_drop_proc(w, nullptr);
    unlink(file.c_str());
    rmdir(dir);

    close(sv[0]);
    for (int round = 0; round < 500 && fcntl(sv[1], F_GETFD) != -1; ++round) {
        loop_pass();
        pollfd p{sv[1], POLLIN, 0};
        poll(&p, 1, 10);
    }
    EXPECT_EQ(fcntl(sv[1], F_GETFD), -1) << "the feed closed its end";
    av_InputFeed_Stop();
    ui_dispose_window(w);
}

// A click that opens a popup menu: the program sits in the popup's own
// loop with the click's mouse-up still queued, and the feed serves requests
// there, so a choice can end it. The menu's items read out with their
// states; an unknown or disabled item, or a separator line, is refused and
// the popup stays.
TEST(InputFeed, ChoosesAnItemOfThePopupAClickOpened)
{
    int sv[2];
    UiWindow* w = nullptr;
    ASSERT_NO_FATAL_FAILURE(feed_with_window("Popup test", sv, &w));
    constexpr int16_t kMenu = 250;
    const UiMenuItemDesc items[] = {{"First"}, {"Second"}, {"Third", 0, false}, {"-"}};
    ui_new_menu(UiMenuDesc{kMenu, "", items, 4});
    ui_check_menu_item(kMenu, 1, true);
    EXPECT_EQ(ask(sv[0], "menu\t250"), "menuitem\t1\t1\t1\tFirst\nmenuitem\t2\t1\t0\tSecond\n"
                                      "menuitem\t3\t0\t0\tThird\nmenuitem\t4\t1\t0\t\nok\n");
    EXPECT_EQ(ask(sv[0], "menu\tx"), "error bad menu\n");

    // The click is served, its records left queued for the program.
    const std::string click = "click\tPopup test\t20\t10\t-\n";
    ASSERT_EQ(send(sv[0], click.data(), click.size(), MSG_NOSIGNAL), static_cast<ssize_t>(click.size()));
    std::string got;
    for (int round = 0; round < 500 && got != "ok\n"; ++round) {
        ui_pump();
        pollfd p{sv[0], POLLIN, 0};
        char buf[64];
        const ssize_t n = poll(&p, 1, 10) == 1 ? read(sv[0], buf, sizeof buf) : 0;
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(got, "ok\n");
    got.clear();
    const std::string requests = "choose\t250\t9\nchoose\t250\t4\nchoose\t250\t3\nchoose\t250\t2\n";
    ASSERT_EQ(send(sv[0], requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
    // The program's handler of the press opens the popup; should the feed
    // not be served there, the popup is dismissed after a bound and the
    // choice is none.
    int32_t chosen = -1;
    T_UiEvent ev;
    for (int round = 0; round < 500 && chosen < 0; ++round) {
        ui_pump();
        if (ui_wait_next_event(1 << kUiMouseDown, &ev, 0)) {
            QTimer::singleShot(5000, [] { ui_popup_menu_cancel(); });
            chosen = ui_popup_menu_select(kMenu, UiPoint{120, 110}, 1);
        }
    }
    EXPECT_EQ(chosen, kMenu << 16 | 2);
    for (int round = 0; round < 500 && got.find("ok\n") == std::string::npos; ++round) {
        pollfd p{sv[0], POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        char buf[1024];
        const ssize_t n = read(sv[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "error no such item\nerror no such item\nerror the item is disabled\nok\n");
    av_InputFeed_Stop();
    close(sv[0]);
    ui_dispose_menu(kMenu);
    ui_dispose_window(w);
}

}  // namespace
