// The program on a real X server: the built `dornak` under Xvfb with an
// EWMH window manager (openbox), driven and read from outside as a user's
// desktop would: keys typed through XTEST (xdotool), windows and their
// properties read with xprop, closed through the window manager (wmctrl),
// pictures taken with xwd. Every wait is for an event: a line from an xev
// watching the root window (windows mapped, unmapped, properties changed),
// a write to the data folder (the program's log among them), the
// program's output pipe closing when it exits, or the previous capture
// finishing; each is bounded by a number of tries and a total time that
// fails the test. Skipped where the X tools are missing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitSeconds = 20;   // for any one thing to happen
constexpr int kMaxTries = 400;

const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xev", "wmctrl", "xwd"};

bool on_path(const std::string& tool)
{
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

struct Child {
    pid_t pid = -1;
    int out = -1;   // read end of its stdout and stderr, -1 when not kept
};

// Starts argv with the extra environment; its output comes back through a
// pipe when asked, else goes nowhere. keep_fd stays open in the child.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipe_out,
            int keep_fd = -1)
{
    int p[2] = {-1, -1};
    if (pipe_out && pipe2(p, O_CLOEXEC) != 0) return {};
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const std::string& e : env) {
        const std::string key = e.substr(0, e.find('=') + 1);
        std::erase_if(envs, [&](const std::string& x) { return x.rfind(key, 0) == 0; });
        envs.push_back(e);
    }
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        const int sink = pipe_out ? p[1] : open("/dev/null", O_WRONLY);
        dup2(sink, 1);
        dup2(sink, 2);
        if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
        std::vector<char*> a, e;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        for (std::string& s : envs) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        execvpe(a[0], a.data(), e.data());
        _exit(127);
    }
    if (pipe_out) {
        close(p[1]);
        c.out = p[0];
    }
    return c;
}

void stop(Child& c)
{
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    if (c.out >= 0) close(c.out);
    c = Child{};
}

// Reads what is there without waiting; false at the end of the stream.
bool drain(int fd, std::string* into)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            if (into) into->append(buf, size_t(n));
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EINTR;
    }
}

// A free UDP port for the program's network, so it never meets another copy.
uint16_t free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// An X picture from xwd: packed pixels and the masks that read them.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;   // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

int shift_of(uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

// The XWD header is 25 big-endian words, then the name, then the colour
// map, then the rows.
std::optional<Picture> parse_xwd(const std::string& f)
{
    if (f.size() < 100) return std::nullopt;
    const uint32_t header = be32(f, 0), format = be32(f, 8), width = be32(f, 16), height = be32(f, 20);
    const uint32_t byte_order = be32(f, 28), bpp = be32(f, 44), bpl = be32(f, 48);
    const uint32_t rmask = be32(f, 56), gmask = be32(f, 60), bmask = be32(f, 64), ncolors = be32(f, 76);
    if (format != 2 || (bpp != 24 && bpp != 32) || width == 0 || height == 0 || width > 8192 || height > 8192)
        return std::nullopt;
    const size_t data = size_t(header) + size_t(ncolors) * 12;
    if (f.size() < data + size_t(bpl) * height || bpl < width * (bpp / 8)) return std::nullopt;
    Picture p;
    p.width = int(width);
    p.height = int(height);
    p.rgb.resize(size_t(width) * height);
    const int k = int(bpp / 8);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = data + size_t(y) * bpl + size_t(x) * size_t(k);
            uint32_t v = 0;
            for (int i = 0; i < k; ++i) {
                const uint32_t b = uint8_t(f[at + size_t(i)]);
                v |= byte_order == 0 ? b << (8 * i) : b << (8 * (k - 1 - i));
            }
            const uint32_t r = (v & rmask) >> shift_of(rmask), g = (v & gmask) >> shift_of(gmask),
                           b = (v & bmask) >> shift_of(bmask);
            p.rgb[size_t(y) * width + x] = r << 16 | g << 8 | b;
        }
    return p;
}

bool dark(uint32_t rgb) { return std::max({rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255}) < 200; }

// Aligned 2 by 2 blocks of the picture that are not all one colour: none
// when a window is only enlarged pixel for pixel at a scale factor of 2.
int mixed_blocks(const Picture& p)
{
    int n = 0;
    for (int y = 0; y + 1 < p.height; y += 2)
        for (int x = 0; x + 1 < p.width; x += 2) {
            const uint32_t a = p.at(x, y);
            n += p.at(x + 1, y) != a || p.at(x, y + 1) != a || p.at(x + 1, y + 1) != a;
        }
    return n;
}

// One X server with a window manager, an xev reporting the root window's
// events, and the program under test.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        for (const char* t : kTools)
            if (!on_path(t)) missing += std::string(" ") + t;
        if (!missing.empty()) GTEST_SKIP() << "needs the X tools" << missing << " (tools/install-deps installs them)";
        char tmpl[] = "/tmp/dk_xvfb_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "sound");
        writes_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(writes_, 0);
        ASSERT_GE(inotify_add_watch(writes_, (dir_ / "home").c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE), 0);
        chmod((dir_ / "run").c_str(), 0700);
        std::ofstream(dir_ / "home" / "config.dkm") << "local_port=" << free_udp_port() << "\n";

        // Xvfb picks a free display itself and names it on the pipe.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", "1024x768x24", "-nolisten",
                       "tcp", "-noreset"},
                      {}, false, p[1]);
        close(p[1]);
        std::string number;
        pollfd pf{p[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&pf, 1, kWaitSeconds * 1000) == 1) {
            char c;
            if (read(p[0], &c, 1) != 1) break;
            number += c;
        }
        close(p[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb named no display";
        display_ = ":" + number.substr(0, number.find('\n'));

        spy_ = spawn({"xev", "-root", "-event", "substructure", "-event", "property"}, env(), true);
        ASSERT_GE(spy_.out, 0);
        fcntl(spy_.out, F_SETFL, O_NONBLOCK);
        wm_ = spawn({"openbox", "--sm-disable"}, env(), false);
        wait_for("the window manager", [&] {
            return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
        });
    }

    void TearDown() override
    {
        stop(program_);
        stop(wm_);
        stop(spy_);
        stop(xvfb_);
        if (writes_ >= 0) close(writes_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::vector<std::string> env() const
    {
        std::vector<std::string> e{"DISPLAY=" + display_, "HOME=" + (dir_ / "home").string(),
                                   "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                   "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                   "DORNAK_HOME=" + (dir_ / "home").string(), "QT_QPA_PLATFORM=xcb"};
        e.insert(e.end(), extra_env_.begin(), extra_env_.end());
        return e;
    }

    // Runs a tool to its end; its standard output.
    std::string run(const std::vector<std::string>& argv, int* status = nullptr) const
    {
        Child c = spawn(argv, env(), true);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0) out.append(buf, size_t(n));
        close(c.out);
        int ws = 0;
        waitpid(c.pid, &ws, 0);
        if (status) *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        return out;
    }

    void start_program(const std::vector<std::string>& documents = {})
    {
        std::vector<std::string> argv{DORNAK_PROGRAM};
        argv.insert(argv.end(), documents.begin(), documents.end());
        program_ = spawn(argv, env(), true);
        ASSERT_GE(program_.out, 0);
        fcntl(program_.out, F_SETFL, O_NONBLOCK);
    }

    // Checks the condition, then again after each event from the root
    // window or the program, until it holds; fails past the bounds.
    void wait_for(const std::string& what, const std::function<bool()>& holds)
    {
        const auto until = Clock::now() + std::chrono::seconds(kWaitSeconds);
        for (int tries = 0; tries < kMaxTries; ++tries) {
            if (holds()) return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd pf[3] = {{spy_.out, POLLIN, 0}, {writes_, POLLIN, 0}, {program_.out, POLLIN, 0}};
            if (left <= 0 || poll(pf, program_.out >= 0 ? 3 : 2, int(left)) <= 0) break;
            drain(spy_.out, nullptr);
            drain(writes_, nullptr);
            if (program_.out >= 0 && !drain(program_.out, &program_output_)) {
                close(program_.out);
                program_.out = -1;
            }
        }
        FAIL() << "waited in vain for " << what << "; the program said:\n" << program_output_;
    }

    // Our visible windows, X ids.
    std::vector<unsigned long> windows() const
    {
        std::vector<unsigned long> ids;
        std::stringstream s(run({"xdotool", "search", "--onlyvisible", "--class", "dornak"}));
        for (unsigned long id; s >> id;) ids.push_back(id);
        return ids;
    }

    std::string prop(unsigned long w, const char* name) const
    {
        return run({"xprop", "-id", std::to_string(w), "-notype", name});
    }

    // The first visible window of ours whose property text holds the text.
    unsigned long find(const char* property, const std::string& text) const
    {
        for (unsigned long w : windows())
            if (prop(w, property).find(text) != std::string::npos) return w;
        return 0;
    }

    unsigned long wait_window(const char* property, const std::string& text)
    {
        unsigned long w = 0;
        wait_for(std::string("a window with ") + property + " " + text, [&] { return (w = find(property, text)); });
        return w;
    }

    void wait_gone(unsigned long w, const std::string& what)
    {
        wait_for(what + " to go", [&] {
            const auto ids = windows();
            return std::find(ids.begin(), ids.end(), w) == ids.end();
        });
    }

    unsigned long transient_for(unsigned long w) const
    {
        const std::string t = prop(w, "WM_TRANSIENT_FOR");
        const size_t at = t.find("0x");
        return at == std::string::npos ? 0 : std::stoul(t.substr(at), nullptr, 16);
    }

    int left_of(unsigned long w) const
    {
        const std::string g = run({"xdotool", "getwindowgeometry", std::to_string(w)});
        const size_t at = g.find("Position: ");
        return at == std::string::npos ? -1 : std::stoi(g.substr(at + 10));
    }

    // Focuses only that window (the window manager's active window).
    void focus(unsigned long w)
    {
        run({"xdotool", "windowactivate", "--sync", std::to_string(w)});
        wait_for("the window to be active", [&] {
            const std::string a = run({"xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"});
            const size_t at = a.find("0x");
            return at != std::string::npos && std::stoul(a.substr(at), nullptr, 16) == w;
        });
    }

    void key(const char* keys) { run({"xdotool", "key", "--clearmodifiers", keys}); }

    // A first run offers a new account over the logon dialog: Escape
    // declines each.
    void decline_first_run()
    {
        for (const char* title : {"\"New Account\"", "\"Logon\""}) {
            const unsigned long dialog = wait_window("WM_NAME", title);
            ASSERT_FALSE(HasFatalFailure()) << title;
            focus(dialog);
            key("Escape");
            wait_gone(dialog, title);
            ASSERT_FALSE(HasFatalFailure()) << "Escape left " << title << " open";
        }
    }

    // How often the program's log (written while its message window is
    // open) holds the text.
    int log_count(const std::string& text) const
    {
        std::ifstream f(dir_ / "home" / "dornak_log", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        const std::string log = s.str();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
        return n;
    }

    // A menu shown: a window of ours the window manager leaves alone
    // (override-redirect), transient for the main window.
    unsigned long dropdown(unsigned long bar) const
    {
        for (unsigned long w : windows())
            if (run({"xwininfo", "-id", std::to_string(w)}).find("Override Redirect State: yes") != std::string::npos &&
                transient_for(w) == bar)
                return w;
        return 0;
    }

    // A window's frame on the root window: its content's place and size
    // widened by the window manager's frame extents; empty when unknown.
    std::optional<std::array<int, 4>> frame_of(unsigned long w) const   // left, top, right, bottom
    {
        const std::string info = run({"xwininfo", "-id", std::to_string(w)});
        auto field = [&](const char* name) {
            const size_t at = info.find(name);
            return at == std::string::npos ? -1 : std::stoi(info.substr(at + std::strlen(name)));
        };
        const int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:"),
                  width = field("Width:"), height = field("Height:");
        std::string ext = prop(w, "_NET_FRAME_EXTENTS");
        if (x < 0 || y < 0 || width <= 0 || height <= 0 || ext.find('=') == std::string::npos) return std::nullopt;
        std::replace(ext.begin(), ext.end(), ',', ' ');
        std::stringstream e(ext.substr(ext.find('=') + 1));
        int left = 0, right = 0, top = 0, bottom = 0;
        if (!(e >> left >> right >> top >> bottom)) return std::nullopt;
        return std::array<int, 4>{x - left, y - top, x + width + right, y + height + bottom};
    }

    fs::path dir_;
    std::vector<std::string> extra_env_;   // for the program and the tools
    std::string display_;
    Child xvfb_, wm_, spy_, program_;
    std::string program_output_;
    int writes_ = -1;   // inotify on the data folder
};

// Opaque pixels of the largest icon in _NET_WM_ICON ("w, h, argb..."), and
// how many of them lean blue.
struct IconLook {
    int size = 0, opaque = 0, bluish = 0;
};

IconLook largest_icon(const std::string& text)
{
    std::vector<unsigned long> v;
    std::string nums = text.substr(text.find('=') + 1);
    std::replace(nums.begin(), nums.end(), ',', ' ');
    std::stringstream s(nums);
    for (unsigned long x; s >> x;) v.push_back(x);
    IconLook best;
    for (size_t at = 0; at + 2 <= v.size();) {
        const size_t w = v[at], h = v[at + 1], n = w * h;
        if (w == 0 || h == 0 || at + 2 + n > v.size()) break;
        if (int(w) > best.size) {
            best = IconLook{int(w), 0, 0};
            for (size_t i = 0; i < n; ++i) {
                const unsigned long p = v[at + 2 + i];
                if ((p >> 24) < 200) continue;
                ++best.opaque;
                best.bluish += (p & 255) > (p >> 16 & 255);
            }
        }
        at += 2 + n;
    }
    return best;
}

TEST_F(Desktop, KeysMenusAndDialogsBehaveOnARealDesktop)
{
    // A logon document in the data folder is opened only after the user
    // confirms it: the program asks in a dialog right after start-up.
    const fs::path doc = dir_ / "home" / "invite.dka";
    std::ofstream(doc) << "s=1\nlogon=y\ndomain=corp\nuser=ann\n";
    ASSERT_NO_FATAL_FAILURE(start_program({doc.string()}));

    // The splash: a splash window, no frame.
    const unsigned long splash = wait_window("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_SPLASH");
    ASSERT_FALSE(HasFatalFailure());
    wait_for("the splash's frame extents", [&] { return prop(splash, "_NET_FRAME_EXTENTS").find("=") != std::string::npos; });
    EXPECT_NE(prop(splash, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos) << "the splash has a frame";
    wait_gone(splash, "the splash");

    // The main window (the menu bar's) carries the program's icon.
    const unsigned long bar = find("WM_NAME", "\"Dornak\"");
    ASSERT_NE(bar, 0u);
    const IconLook icon = largest_icon(run({"xprop", "-id", std::to_string(bar), "-notype", "-f", "_NET_WM_ICON",
                                            "32c", "_NET_WM_ICON"}));
    EXPECT_GE(icon.size, 32);
    EXPECT_GT(icon.opaque, icon.size * icon.size / 2) << "no icon of ours";
    EXPECT_GT(icon.bluish, icon.opaque * 3 / 4);

    // The confirmation is a dialog of the main window; its close button
    // (through the window manager) answers it.
    const unsigned long ask = wait_window("WM_NAME", "Open document?");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(transient_for(ask), bar);
    EXPECT_NE(prop(ask, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
    run({"wmctrl", "-i", "-c", std::to_string(ask)});
    wait_gone(ask, "the confirmation");

    // With only the menu bar's window focused: Alt+F opens File, right of
    // the first menu that F10 opens.
    focus(bar);
    key("F10");
    unsigned long menu = 0;
    wait_for("F10's menu", [&] { return (menu = dropdown(bar)); });
    const int first_left = left_of(menu);
    key("Escape");
    wait_gone(menu, "the first menu");
    key("alt+f");
    wait_for("File", [&] { return (menu = dropdown(bar)); });
    ASSERT_FALSE(HasFatalFailure()) << "Alt+F";
    EXPECT_GT(left_of(menu), first_left) << "Alt+F opened the first menu, not File";
    key("Escape");
    wait_gone(menu, "File");

    // The about box from the keyboard (Alt+D, Return): a dialog of the main
    // window that its close button closes.
    focus(bar);
    key("alt+d");
    wait_for("the Dornak menu", [&] { return (menu = dropdown(bar)); });
    key("Return");
    const unsigned long about = wait_window("WM_NAME", "About Dornak");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(transient_for(about), bar);
    run({"wmctrl", "-i", "-c", std::to_string(about)});
    wait_gone(about, "the about box");

    // Ctrl+F8 opens the message window in front; the window manager then
    // activates the address book (as a task bar does), and Ctrl+W closes
    // that one.
    focus(bar);
    key("ctrl+F8");
    const unsigned long messages = wait_window("WM_NAME", "\"Messages\"");
    ASSERT_FALSE(HasFatalFailure()) << "Ctrl+F8";
    const unsigned long book = wait_window("WM_NAME", "\"Address Book\"");
    ASSERT_FALSE(HasFatalFailure());
    focus(book);
    key("ctrl+w");
    wait_gone(book, "the address book Ctrl+W was typed in");
    ASSERT_FALSE(HasFatalFailure());
    const auto shown = windows();
    EXPECT_NE(std::find(shown.begin(), shown.end(), messages), shown.end()) << "Ctrl+W closed another window";

    // Ctrl+Q typed while the about box is in front quits, status 0.
    focus(bar);
    key("alt+d");
    wait_for("the Dornak menu", [&] { return (menu = dropdown(bar)); });
    key("Return");
    const unsigned long about_again = wait_window("WM_NAME", "About Dornak");
    ASSERT_FALSE(HasFatalFailure());
    focus(about_again);
    key("ctrl+q");
    wait_for("the program to end", [&] { return program_.out < 0; });
    ASSERT_FALSE(HasFatalFailure()) << "Ctrl+Q";
    int ws = 0;
    ASSERT_EQ(waitpid(program_.pid, &ws, 0), program_.pid);
    program_.pid = -1;
    ASSERT_TRUE(WIFEXITED(ws)) << "signal " << WTERMSIG(ws) << "; the program said:\n" << program_output_;
    EXPECT_EQ(WEXITSTATUS(ws), 0) << program_output_;
}

// The splash's status line is drawn over the last one: after all of them
// (captured until the splash goes), nothing shows in the white strip above
// the line but the line's own tall letters, which reach down into it.
TEST_F(Desktop, SplashShowsNoResidueOfEarlierStatusLines)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    const unsigned long splash = wait_window("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_SPLASH");
    ASSERT_FALSE(HasFatalFailure());
    std::optional<Picture> last;
    int captures = 0;
    // Each capture starts when the one before has finished; the splash
    // stays 4 s, so the last one shows every status line of start-up.
    for (const auto until = Clock::now() + std::chrono::seconds(kWaitSeconds); Clock::now() < until;) {
        int status = 0;
        const std::string f = run({"xwd", "-silent", "-id", std::to_string(splash)}, &status);
        if (status != 0) break;   // the splash is gone
        if (auto p = parse_xwd(f)) {
            last = std::move(p);
            ++captures;
        }
    }
    ASSERT_TRUE(last.has_value()) << "no picture of the splash";
    const Picture& p = *last;
    ASSERT_GE(p.height, 40);
    // The white footer's rows above the status band: from 20 to 16 above
    // the bottom; the band (erased for each line) starts 15 above it.
    const int band_top = p.height - 15;
    std::vector<std::vector<bool>> owned(size_t(p.height), std::vector<bool>(size_t(p.width)));
    for (int x = 0; x < p.width; ++x) owned[size_t(band_top)][size_t(x)] = dark(p.at(x, band_top));
    int residue = 0;
    for (int y = band_top - 1; y >= p.height - 20; --y)
        for (int x = 5; x < p.width - 5; ++x) {
            if (!dark(p.at(x, y))) continue;
            const bool below = owned[size_t(y + 1)][size_t(x - 1)] || owned[size_t(y + 1)][size_t(x)] ||
                               owned[size_t(y + 1)][size_t(x + 1)];
            owned[size_t(y)][size_t(x)] = below;
            residue += !below;
        }
    EXPECT_EQ(residue, 0) << "pixels of earlier status lines above the band (" << captures << " captures)";
}

// The windows that open during start-up (the self-view, the chat, the
// main window) open below the splash, which stays the top one of ours
// until it goes: each time the window manager's stacking changes while it
// shows, it is above every other window of ours.
TEST_F(Desktop, TheSplashStaysInFrontUntilItEnds)
{
    extra_env_ = {"DORNAK_OPEN_MESSAGE_WINDOW=1"};   // one more window during start-up
    ASSERT_NO_FATAL_FAILURE(start_program());
    const unsigned long splash = wait_window("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_SPLASH");
    ASSERT_FALSE(HasFatalFailure());
    int seen_with_others = 0;
    std::string covered_by;
    wait_for("the splash to go", [&] {
        const auto ours = windows();
        if (std::find(ours.begin(), ours.end(), splash) == ours.end()) return true;
        // The root's stacking list, bottom to top: the last of ours in it.
        std::string list = run({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"});
        std::replace(list.begin(), list.end(), ',', ' ');
        std::stringstream ids(list);   // "...: window id # 0x..., 0x..."
        unsigned long top = 0;
        int others = 0;
        for (std::string id; ids >> id;) {
            if (id.rfind("0x", 0) != 0) continue;
            const unsigned long w = std::stoul(id, nullptr, 16);
            if (std::find(ours.begin(), ours.end(), w) == ours.end()) continue;
            top = w;
            others += w != splash;
        }
        if (others > 0) {
            ++seen_with_others;
            if (top != splash && covered_by.empty()) covered_by = prop(top, "WM_NAME");
        }
        return false;
    });
    EXPECT_GT(seen_with_others, 0) << "no window of ours opened while the splash showed";
    EXPECT_EQ(covered_by, "") << "a window came above the splash";
}

// The main window holds the menu bar, at the top of the screen: the
// program's own windows open clear of it, so that every menu stays in reach
// (its dialogs may stand over it).
TEST_F(Desktop, WindowsOpenClearOfTheMenuBar)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    const unsigned long splash = wait_window("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_SPLASH");
    ASSERT_FALSE(HasFatalFailure());
    wait_gone(splash, "the splash");
    const unsigned long bar = find("WM_NAME", "\"Dornak\"");
    ASSERT_NE(bar, 0u);
    // Self-view, chat and address book at least; each framed and, after any
    // move the program makes once it is framed, off the menu bar.
    std::string crossing;
    wait_for("the windows clear of the menu bar", [&] {
        const auto b = frame_of(bar);
        if (!b) return false;
        int clear = 0;
        crossing.clear();
        for (unsigned long w : windows()) {
            if (w == bar || transient_for(w) != 0) continue;
            if (run({"xwininfo", "-id", std::to_string(w)}).find("Override Redirect State: yes") != std::string::npos)
                continue;
            const auto f = frame_of(w);
            if (!f) return false;
            if ((*f)[0] < (*b)[2] && (*b)[0] < (*f)[2] && (*f)[1] < (*b)[3] && (*b)[1] < (*f)[3])
                crossing += prop(w, "WM_NAME") + " at " + std::to_string((*f)[0]) + "," + std::to_string((*f)[1]) + "; ";
            else
                ++clear;
        }
        return crossing.empty() && clear >= 3;
    });
    EXPECT_EQ(crossing, "") << "the menu bar's window lies at the top of the screen";
}

// Push-to-talk on Ctrl, as a user holds it: Ctrl alone talks, also after
// the window manager has moved the focus to another of our windows while
// it is held; Shift with it is a command and stops the talk until Shift
// goes; Ctrl let go in the other window stops it.
TEST_F(Desktop, CtrlHeldAloneTalksAcrossOurWindows)
{
    extra_env_ = {"DORNAK_SOUND_DIR=" + (dir_ / "sound").string()};
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(decline_first_run());
    // The message window writes the log the test reads.
    focus(find("WM_NAME", "\"Dornak\""));
    key("ctrl+F8");
    const unsigned long messages = wait_window("WM_NAME", "\"Messages\"");
    const unsigned long book = wait_window("WM_NAME", "\"Address Book\"");
    ASSERT_FALSE(HasFatalFailure());
    // Alone, with nobody to send to, talking captures the microphone.
    const char* const kStart = "AU_Transmit: Start Recording";
    const char* const kStop = "AU_Transmit: Stop Recording";
    // Ctrl+F8's own Ctrl may have talked a moment: counted from when that
    // has ended.
    wait_for("no talk", [&] { return log_count(kStart) == log_count(kStop); });
    const int starts = log_count(kStart), stops = log_count(kStop);

    focus(messages);
    run({"xdotool", "keydown", "ctrl"});
    wait_for("Ctrl to talk", [&] { return log_count(kStart) == starts + 1; });
    ASSERT_FALSE(HasFatalFailure()) << "Ctrl held alone does not talk";
    focus(book);
    run({"xdotool", "keydown", "shift"});
    wait_for("Ctrl+Shift to stop the talk", [&] { return log_count(kStop) == stops + 1; });
    run({"xdotool", "keyup", "shift"});
    wait_for("Ctrl, still held in the other window, to talk again", [&] { return log_count(kStart) == starts + 2; });
    ASSERT_FALSE(HasFatalFailure()) << "the focus moving to another of our windows let Ctrl go";
    run({"xdotool", "keyup", "ctrl"});
    wait_for("Ctrl let go to stop the talk", [&] { return log_count(kStop) == stops + 2; });
}

// At a scale factor of 2 the drawn windows show at the screen's density
// (their letters have edges finer than 2 by 2 blocks) and lie on the
// screen, frames included.
TEST_F(Desktop, AtScaleFactorTwoDrawnWindowsAreCrispAndOnTheScreen)
{
    extra_env_ = {"QT_SCALE_FACTOR=2"};
    ASSERT_NO_FATAL_FAILURE(start_program());
    const std::string root = run({"xwininfo", "-root"});
    const int screen_w = std::stoi(root.substr(root.find("Width:") + 6)),
              screen_h = std::stoi(root.substr(root.find("Height:") + 7));
    // The frame is known once the window manager has framed the window,
    // and the program may move the window after that.
    auto on_screen = [&](unsigned long w, const char* what) {
        std::optional<std::array<int, 4>> f;
        bool inside = false;
        wait_for(std::string("the frame of ") + what + " inside the screen", [&] {
            f = frame_of(w);
            return inside = f && (*f)[0] >= 0 && (*f)[1] >= 0 && (*f)[2] <= screen_w && (*f)[3] <= screen_h;
        });
        if (!inside && f)
            ADD_FAILURE() << what << " lies at " << (*f)[0] << "," << (*f)[1] << " to " << (*f)[2] << ","
                          << (*f)[3] << " on a screen of " << screen_w << "x" << screen_h;
    };
    // Captures the window until its picture shows drawing at the screen's
    // density, each capture after the one before; the most mixed blocks seen.
    auto crisp = [&](unsigned long w) {
        int best = 0;
        for (const auto until = Clock::now() + std::chrono::seconds(kWaitSeconds); Clock::now() < until;) {
            int status = 0;
            const std::string f = run({"xwd", "-silent", "-id", std::to_string(w)}, &status);
            if (status != 0) break;   // the window is gone
            if (auto p = parse_xwd(f)) best = std::max(best, mixed_blocks(*p));
            if (best >= 200) break;
        }
        return best;
    };

    const unsigned long splash = wait_window("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_SPLASH");
    ASSERT_FALSE(HasFatalFailure());
    on_screen(splash, "the splash");
    EXPECT_GE(crisp(splash), 200) << "the splash is enlarged pixel for pixel";
    wait_gone(splash, "the splash");

    const unsigned long bar = find("WM_NAME", "\"Dornak\"");
    ASSERT_NE(bar, 0u);
    on_screen(bar, "the main window");
    // A first run offers a new account over the logon dialog; the user
    // declines both with Escape before reaching for the keyboard shortcut.
    ASSERT_NO_FATAL_FAILURE(decline_first_run());
    focus(bar);
    key("ctrl+F8");
    const unsigned long messages = wait_window("WM_NAME", "\"Messages\"");
    ASSERT_FALSE(HasFatalFailure()) << "Ctrl+F8";
    on_screen(messages, "the message window");
    EXPECT_GE(crisp(messages), 200) << "the message window is enlarged pixel for pixel";
}

}  // namespace
