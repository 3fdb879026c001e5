// An application opened from the sharing window on a real X server: a
// private Xvfb with a window manager (openbox); the user lets a stand-in
// application (a small X client of the tests that carries its process id
// on its window) open a document, and once its window shows, the window
// manager lays it, frame and all, at the top-left of the sharing window's
// content area. Every wait is for an event (the window manager's property,
// Qt's loop) bounded by a deadline. Skipped where the tools are missing.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/ui/ui_desktop_apps.h"
#include "host/ui/ui_foreign_window.h"
#include "host/ui/ui_x11_props.h"
#include "tests/support/ui_env/test_procs.h"
#include "tests/support/ui_env/xvfb_server.h"
#include "tests/support/ui_env/xvfb_wm.h"
#include "windows/sharing.h"
#include "windows/sharing_launch.h"
#include "windows/sharing_test_env.h"

namespace {

constexpr int kWaitMs = 20000;

struct LaunchOnX : SharingTest {
    XvfbServer x;
    Children wm;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;

    void SetUp() override
    {
        for (const char* t : {"Xvfb", "openbox"})
            if (!on_path(t)) GTEST_SKIP() << t << " is missing (tools/install-deps installs it)";
        ASSERT_TRUE(x.start("800x600x24"));
        setenv("DISPLAY", x.display.c_str(), 1);
        conn = xcb_connect(x.display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(conn));
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        ASSERT_TRUE(xvfb_start_window_manager(conn, &wm, kWaitMs)) << "the window manager";
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        SharingTest::SetUp();
        ui_desktop_recorder_off();   // the stand-in really starts
        entry("standin.desktop", "Stand-in", FOREIGN_X_CLIENT " %f", "text/x-standin;");
    }
    void TearDown() override
    {
        if (conn) xcb_disconnect(conn);
        if (!IsSkipped()) SharingTest::TearDown();
    }

    // The stand-in's window: its frame's top-left on the screen, once it
    // shows (false before).
    bool stand_in_at(int pid, int* h, int* v)
    {
        const xcb_atom_t wm_pid = ui_x_atom(conn, "_NET_WM_PID");
        for (uint32_t w : ui_x_list(conn, root, ui_x_atom(conn, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
            const std::vector<uint32_t> p = ui_x_list(conn, w, wm_pid, XCB_ATOM_CARDINAL);
            if (p.size() != 1 || p[0] != uint32_t(pid)) continue;
            xcb_translate_coordinates_reply_t* t =
                xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, w, root, 0, 0), nullptr);
            if (!t) return false;
            const std::vector<uint32_t> e = ui_x_list(conn, w, ui_x_atom(conn, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
            *h = t->dst_x - (e.size() == 4 ? int(e[0]) : 0);
            *v = t->dst_y - (e.size() == 4 ? int(e[2]) : 0);
            free(t);
            return true;
        }
        return false;
    }
};

// Runs Qt's loop until holds(); false past the deadline.
bool wait_until(const std::function<bool()>& holds)
{
    QEventLoop loop;
    QTimer deadline, tick;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    // The X server's changes reach this test's own connection, not Qt's:
    // look again whenever Qt's loop wakes, at least every 50 ms.
    tick.start(50);
    while (!holds()) {
        if (!deadline.isActive()) return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TEST_F(LaunchOnX, TheOpenedApplicationsWindowMovesOntoTheContentArea)
{
    ASSERT_EQ(ui_browser_open(), 1);
    UiPoint origin{};
    ASSERT_EQ(av_OS_BR_GetContentOrigin(&origin), 1);
    const std::string doc = outside("notes.standin");
    write(posix(doc), "words\n");
    // The user lets the stand-in open the document this time.
    av_OS_BR_Permit_Complete("standin.desktop", posix(doc).c_str(), 2);
    const int pid = ui_desktop_last_pid();
    ASSERT_GT(pid, 0) << "the stand-in did not start";
    int h = -1, v = -1;
    EXPECT_TRUE(wait_until([&] { return stand_in_at(pid, &h, &v) && h == origin.h && v == origin.v; }))
        << "the stand-in's frame at " << h << "," << v << ", the content area at " << origin.h << "," << origin.v;
    EXPECT_EQ(ui_foreign_window_pending(), 0);
    kill(pid, SIGTERM);
}

}  // namespace
