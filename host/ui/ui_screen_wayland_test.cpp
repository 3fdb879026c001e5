// Screen capture on a real Wayland desktop: a headless sway showing a
// known picture as its background, PipeWire with its session manager, and
// the desktop portal with its wlroots backend (set to cast the one output
// without asking), all on a private session bus in a private runtime
// folder. An area captured through the portal must equal grim's picture of
// the same area reduced to 5 bits a channel. Every wait is for an event (a
// line from sway, a file appearing, a process ending, a state change) or a
// condition with a deadline. Skipped where the programs are missing.
//
// Off by default (run it with --gtest_also_run_disabled_tests): without a
// GPU sway draws with pixman and offers screen copies in shared memory
// only, and the wlroots portal backend of Debian 12 (0.7.0) then refuses
// every cast ("unable to receive a valid format from wlr_screencopy").
// It needs sway, swaybg, grim, pipewire, wireplumber, xdg-desktop-portal
// and xdg-desktop-portal-wlr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/ui/ui_screen_capture.h"
#include "host/wake.h"
#include "tests/support/ui_env/dbus_bus.h"
#include "tests/support/ui_env/test_procs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs argv to its end; its standard output, or "" when it failed.
std::string run(const std::vector<std::string>& argv)
{
    int status = 0;
    std::string out = run_for_output(argv, &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// The grim picture of an area as 16-bit x1r5g5b5 values, or empty.
std::vector<uint16_t> grim_area(int x, int y, int w, int h)
{
    const std::string ppm =
        run({"grim", "-g", std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                               std::to_string(h),
             "-t", "ppm", "-"});
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    if (ppm.size() != head.size() + size_t(w * h * 3) || ppm.compare(0, head.size(), head) != 0) return {};
    std::vector<uint16_t> out(size_t(w * h));
    const auto* s = reinterpret_cast<const uint8_t*>(ppm.data() + head.size());
    for (size_t i = 0; i < out.size(); i++, s += 3) out[i] = uint16_t((s[0] >> 3) << 10 | (s[1] >> 3) << 5 | (s[2] >> 3));
    return out;
}

int differing(const GfxSurface& pic, const std::vector<uint16_t>& want)
{
    int n = 0;
    for (int v = 0; v < pic.height; v++)
        for (int u = 0; u < pic.width; u++)
            n += reinterpret_cast<const uint16_t*>(pic.base + size_t(v) * pic.row_bytes)[u] !=
                 want[size_t(v * pic.width + u)];
    return n;
}

TEST(ScreenCaptureWayland, DISABLED_PortalAreaMatchesGrim)
{
    const bool root = getuid() == 0;
    for (const char* t : {"sway", "swaybg", "grim", "pipewire", "wireplumber", "dbus-daemon", root ? "setpriv" : "sway"})
        if (!on_path(t)) GTEST_SKIP() << t << " is missing";
    for (const char* f : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr"})
        if (access(f, X_OK) != 0) GTEST_SKIP() << f << " is missing";

    char tmp[] = "/tmp/dk-wayland-XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    const std::string dir = tmp, run_dir = dir + "/run", conf = dir + "/config";
    ASSERT_EQ(mkdir(run_dir.c_str(), 0700), 0);
    // sway will not run as root: there it runs as nobody, in a runtime
    // folder of its own that the test (root) still reaches.
    const uid_t nobody = 65534;
    if (root) {
        ASSERT_EQ(chmod(tmp, 0755), 0);
        ASSERT_EQ(chown(run_dir.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((conf + "/xdg-desktop-portal-wlr").c_str(), 0700), 0);
    // The portal casts the one output without a chooser.
    std::ofstream(conf + "/xdg-desktop-portal-wlr/config")
        << "[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\nmax_fps=30\n";
    // The background: a pattern whose neighbouring pixels differ in 5 bits.
    const int sw = 320, sh = 240;
    QImage pattern(sw, sh, QImage::Format_RGB32);
    for (int y = 0; y < sh; y++)
        for (int x = 0; x < sw; x++) pattern.setPixel(x, y, qRgb((x * 8 + y) & 0xFF, (y * 8 + 4) & 0xFF, (x * 24) & 0xFF));
    ASSERT_TRUE(pattern.save(QString::fromStdString(dir + "/pattern.png")));
    const std::string ready = run_dir + "/ready";
    std::ofstream(dir + "/sway.conf") << "xwayland disable\n"
                                      << "output HEADLESS-1 mode " << sw << "x" << sh << " bg " << dir
                                      << "/pattern.png center\n"
                                      << "exec sh -c 'echo \"$WAYLAND_DISPLAY\" > " << ready << ".tmp && mv "
                                      << ready << ".tmp " << ready << "'\n";

    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", conf.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "sway", 1);
    setenv("WLR_BACKENDS", "headless", 1);
    setenv("WLR_RENDERER", "pixman", 1);
    setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    Children kids;
    if (root)
        kids.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", dir + "/sway.conf"});
    else
        kids.start({"sway", "-c", dir + "/sway.conf"});
    ASSERT_TRUE(wait_for_file(run_dir, "ready")) << "sway did not start";
    std::string display;
    std::ifstream(ready) >> display;
    ASSERT_FALSE(display.empty());
    setenv("WAYLAND_DISPLAY", display.c_str(), 1);
    kids.start({"pipewire"});
    ASSERT_TRUE(wait_for_file(run_dir, "pipewire-0")) << "pipewire did not start";
    kids.start({"wireplumber"});
    // The bus activates the portal and its backend with this environment.
    DbusBus bus;
    ASSERT_TRUE(bus.start("/usr/share/dbus-1/session.conf"));
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);

    // The desktop shows the pattern (swaybg draws it after sway is up).
    const int ax = 37, ay = 21, aw = 200, ah = 150;
    std::vector<uint16_t> want;
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
        want = grim_area(ax, ay, aw, ah);
        if (!want.empty() && want[0] != want[size_t(aw * ah - 1)]) break;
    }
    ASSERT_FALSE(want.empty()) << "grim could not read the desktop";

    ASSERT_EQ(host_wake_init(), 1);
    int state = ui_screen_prepare();
    for (auto end = Clock::now() + std::chrono::seconds(20); state == kUiScreenAsking && Clock::now() < end;) {
        host_wake_wait(1000);
        state = ui_screen_state();
    }
    ASSERT_EQ(state, kUiScreenReady);

    GfxSurface pic{};
    ASSERT_EQ(gfx_surface_new(&pic, 16, aw, ah), 1);
    int differ = aw * ah;
    const GfxRect area{int16_t(ay), int16_t(ax), int16_t(ay + ah), int16_t(ax + aw)};
    // The first frames may come before the background is drawn.
    for (auto end = Clock::now() + std::chrono::seconds(20); differ != 0 && Clock::now() < end;)
        if (ui_screen_capture(area, &pic)) differ = differing(pic, want);
    EXPECT_EQ(differ, 0);
    gfx_surface_dispose(&pic);
    ui_screen_shutdown();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    std::string cleanup = "rm -rf " + dir;
    (void)!system(cleanup.c_str());
}

}  // namespace
