// The screen selection frame on a real X server: a private Xvfb with a
// window manager (openbox), and another client's window (xev) lying under
// the whole frame. Clicks put there by xdotool inside the selection reach
// xev; presses on the band reach the frame, which moves when pressed on its
// top edge and resizes when pressed on its right edge, and xev sees none of
// them. Every wait is for an event (the window manager's property, a line
// from xev, Qt's input) bounded by a deadline. Skipped where the tools are
// missing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ui/ui_events.h"
#include "host/ui/ui_overlay.h"
#include "tests/support/ui_env/test_procs.h"
#include "tests/support/ui_env/xvfb_server.h"
#include "tests/support/ui_env/xvfb_wm.h"
#include "windows/sharing_frame.h"

namespace {

constexpr int kWaitMs = 20000;

// A child whose standard output the test reads.
struct Reader {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    bool start(const std::vector<std::string>& argv)
    {
        pid = spawn_for_output(argv, &out);
        return pid > 0;
    }
    void drain()
    {
        char buf[4096];
        pollfd pf{out, POLLIN, 0};
        while (poll(&pf, 1, 0) == 1) {
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, size_t(n));
        }
    }
    int count(const char* what) const
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    ~Reader()
    {
        if (out >= 0) close(out);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Runs Qt's loop until holds(), waking for Qt's own events and for those
// on the descriptors given; false past the deadline.
bool wait_until(const std::function<bool()>& holds, const std::vector<std::pair<int, std::function<void()>>>& on = {})
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (const auto& [fd, read] : on) {
        notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read));
        QObject::connect(notifiers.back().get(), &QSocketNotifier::activated, read);
    }
    while (!holds()) {
        if (!deadline.isActive()) return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Before Qt runs: waits on one descriptor until holds(); false past the
// deadline.
bool poll_until(const std::function<bool()>& holds, int fd, const std::function<void()>& read)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!holds()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd pf{fd, POLLIN, 0};
        if (left <= 0 || poll(&pf, 1, int(left)) != 1) return holds();
        read();
    }
    return true;
}

// Lets Qt send what it holds (the band's new shape after a drag) and waits
// until the X server has it, before another client acts.
void settle()
{
    ui_pump();
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* c = x11->connection();
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::string tool(const std::vector<std::string>& argv)
{
    int status = -1;
    std::string out = run_for_output(argv, &status);
    return status == 0 ? out : std::string();
}

// "Absolute upper-left X:  12" and the like, from xwininfo.
int field(const std::string& info, const char* name)
{
    const size_t at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name));
}

void click(int h, int v)
{
    int status = -1;
    run_for_output({"xdotool", "mousemove", std::to_string(h), std::to_string(v), "click", "1"}, &status);
    ASSERT_EQ(status, 0);
}

// Presses at (h, v), moves by (dh, dv) with the button held, releases.
void drag(int h, int v, int dh, int dv)
{
    int status = -1;
    run_for_output({"xdotool", "mousemove", std::to_string(h), std::to_string(v), "mousedown", "1", "mousemove",
                    std::to_string(h + dh), std::to_string(v + dv), "mouseup", "1"},
                   &status);
    ASSERT_EQ(status, 0);
}

class FrameOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* t : {"Xvfb", "openbox", "xev", "xdotool", "xwininfo"})
            if (!on_path(t)) GTEST_SKIP() << t << " is missing (tools/install-deps installs it)";
        ASSERT_TRUE(x.start("640x480x24"));
        setenv("DISPLAY", x.display.c_str(), 1);

        conn = xcb_connect(x.display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(conn));
        ASSERT_TRUE(xvfb_start_window_manager(conn, &wm, kWaitMs)) << "the window manager";

        // Another client's window, placed by the window manager.
        ASSERT_TRUE(xev.start({"xev", "-geometry", "400x300+100+80", "-event", "button", "-event", "structure"}));
        ASSERT_TRUE(poll_until([&] { return xev.count("MapNotify") > 0; }, xev.out, [&] { xev.drain(); }))
            << "xev's window";
        const std::string info = tool({"xwininfo", "-name", "Event Tester"});
        under = GfxRect{int16_t(field(info, "Absolute upper-left Y:")), int16_t(field(info, "Absolute upper-left X:")),
                        0, 0};
        under.bottom = int16_t(under.top + field(info, "Height:"));
        under.right = int16_t(under.left + field(info, "Width:"));
        ASSERT_GE(under.top, 0) << info;
        ASSERT_EQ(under.right - under.left, 400) << info;

        // Our side starts last, its children already running.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        ASSERT_EQ(ui_init(), 1);
    }
    void TearDown() override
    {
        overlay_forget();
        if (conn) xcb_disconnect(conn);
    }

    // Waits until xev has seen n presses in all.
    bool xev_presses(int n)
    {
        return wait_until([&] { return xev.count("ButtonPress") >= n; }, {{xev.out, [&] { xev.drain(); }}});
    }
    // The frame's window (or the window manager's frame around it), the
    // size of the screen, mapped and above every other window that shows.
    bool frame_on_top()
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
        if (!t) return false;
        const xcb_window_t* kids = xcb_query_tree_children(t);
        bool on_top = false;
        for (int i = xcb_query_tree_children_length(t) - 1; i >= 0; --i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, kids[i]), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (!viewable) continue;
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, kids[i]), nullptr);
            const bool helper = g && g->width <= 1 && g->height <= 1;   // the window manager's own markers
            on_top = g && g->x == 0 && g->y == 0 && g->width == 640 && g->height == 480;
            free(g);
            if (!helper) break;
        }
        free(t);
        return on_top;
    }

    XvfbServer x;
    Children wm;
    Reader xev;
    xcb_connection_t* conn = nullptr;
    GfxRect under{};   // xev's window on the screen
};

TEST_F(FrameOnX, InsideReachesTheWindowBelowTheBandMovesAndResizes)
{
    // The frame well inside xev's window: the band and the selection lie on it.
    const int left = under.left + 60, top = under.top + 50;
    InitScreenCap(GfxRect{int16_t(top), int16_t(left), int16_t(top + 150), int16_t(left + 200)});
    OpenScreenSelectionWindow();
    ASSERT_TRUE(wait_until([&] { return frame_on_top(); })) << "the frame's window is shown above the others";
    GfxRect f;

    // Inside the selection: xev has it, the frame stays.
    click(left + 100, top + 75);
    ASSERT_TRUE(xev_presses(1)) << "a click inside the frame reaches the window below";
    GetOverlaySelect(&f);
    EXPECT_EQ(f.left, left);
    EXPECT_EQ(f.top, top);

    // The top edge moves the frame by what the mouse moved.
    const T_OverlayBox before = overlay_box();
    drag(left + 100, top, 10, 20);
    ASSERT_TRUE(wait_until([&] { return overlay_selection().top != int16_t(before.y + 3); }))
        << "the band takes the press on the top edge";
    settle();
    GetOverlaySelect(&f);
    EXPECT_EQ(f.left, left + 10);
    EXPECT_EQ(f.top, top + 20);
    EXPECT_EQ(f.right - f.left, 200);
    EXPECT_EQ(f.bottom - f.top, 150);

    // The right edge resizes it.
    drag(left + 10 + 200, top + 20 + 75, 30, 40);
    ASSERT_TRUE(wait_until([&] { return overlay_selection().right != int16_t(left + 10 + 200 - 3); }))
        << "the band takes the press on the right edge";
    settle();
    GetOverlaySelect(&f);
    EXPECT_EQ(f.left, left + 10);
    EXPECT_EQ(f.top, top + 20);
    EXPECT_EQ(f.right - f.left, 230);
    EXPECT_EQ(f.bottom - f.top, 190);
    EXPECT_EQ(xev.count("ButtonPress"), 1) << "the band's presses never reach the window below";

    // Where the band lay before the move is now inside: it passes clicks.
    click(left + 100, top + 150);
    EXPECT_TRUE(xev_presses(2)) << "the region that takes clicks follows the frame";
    EXPECT_TRUE(frame_on_top()) << "the frame stays above the window that was clicked";

    // Hidden, the frame takes nothing.
    CloseScreenSelectionWindow();
    settle();
    click(left + 10, top + 20);
    EXPECT_TRUE(xev_presses(3));
}

}  // namespace
