#include "app/shell/debug_windows.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/debug_ring.h"
#include "app/shell/events.h"
#include "app/shell/network.h"
#include "app/shell/shell_test_env.h"
#include "app/ui_strings.h"
#include "core/cim/cim_client.h"
#include "core/com_settings_files.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_sound.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_reports.h"
#include "platform/bytes.h"
#include "session/cc_records.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"
#include "transport/ttp_os.h"

namespace {

constexpr uint32_t kGrey = 0xFFDDDDDD, kPink = 0xFFFFAAAA, kRed = 0xFFFF0000;

struct DebugLog : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        av_Debug_Initialize();
        log_set_sink(av_Debug_MessageWindow_NewMessage);
    }
    void TearDown() override
    {
        av_Debug_Shutdown();
        log_set_sink(nullptr);
        ShellTest::TearDown();
    }
    static void flush() { DEBUG_DrawStatusMessage(1, nullptr); }
    // The log file's lines (each ended by a line feed).
    std::vector<std::string> file_lines() const
    {
        std::vector<std::string> out;
        std::string f = data_file("dornak_log");
        for (size_t at = 0; at < f.size();) {
            size_t lf = f.find('\n', at);
            if (lf == std::string::npos) {
                out.push_back("<unended>" + f.substr(at));
                break;
            }
            out.push_back(f.substr(at, lf - at));
            at = lf + 1;
        }
        return out;
    }
    // Pixels of rows [top, bottom) that are neither background (grey, or
    // pink while frozen) nor the white of a surface nobody drew on.
    static int ink(UiWindow* w, int top, int bottom)
    {
        GfxSurface* s = ui_window_surface(w);
        int n = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, int(s->height)); ++y)
            for (int x = 0; x < s->width; ++x) {
                const uint32_t p = pixel(w, x, y);
                n += p != kGrey && p != kPink && p != 0xFFFFFFFFu;
            }
        return n;
    }
    // The debug windows' text style on the current port, and its metrics.
    static void debug_text_style()
    {
        ui_text_font(4);
        ui_text_size(9);
        ui_text_face(0);
    }
    static UiFontInfo debug_font_info(UiWindow* w)
    {
        UiPort* saved = ui_get_port();
        ui_set_port(ui_window_port(w));
        debug_text_style();
        UiFontInfo fi;
        ui_get_font_info(&fi);
        ui_set_port(saved);
        return fi;
    }
    // The rows of the message window's text, counted from the bottom (0):
    // where row k's letters lie.
    static std::pair<int, int> row_band(UiWindow* w, int k)
    {
        const UiFontInfo fi = debug_font_info(w);
        const int h = fi.ascent + fi.descent + fi.leading;
        const int baseline = ui_window_surface(w)->height - h - k * h;
        return {baseline - fi.ascent, baseline + fi.descent};
    }
    static int row_ink(UiWindow* w, int k)
    {
        auto [top, bottom] = row_band(w, k);
        return ink(w, top, bottom);
    }
    // Runs what the desktop queued (a resize, a state change) and the records
    // it makes, as the event loop would.
    static void dispatch_pending()
    {
        T_UiEvent ev;
        for (int turn = 0; turn < 20; ++turn)
            if (ui_wait_next_event(kUiEveryEvent, &ev, 0)) av_HandleEvent(&ev);
    }
};

// Lines logged while the window was never open: opening it writes what the
// ring still holds, in order, to a new log file, and shows the newest.
TEST_F(DebugLog, LinesBeforeTheWindowOpensReachTheNewFile)
{
    for (int logged : {300, 600}) {
        SCOPED_TRACE(logged);
        av_Debug_Initialize();
        for (int i = 0; i < logged; ++i) ttp_os_log("line %d\n", i);
        ASSERT_EQ(av_Debug_MessageWindow(), nullptr);
        av_Debug_MessageWindow_Open();
        ASSERT_NE(av_Debug_MessageWindow(), nullptr);
        std::vector<std::string> lines = file_lines();
        const int kept = std::min(logged, kDebugRingLines);
        ASSERT_EQ(int(lines.size()), kept);
        for (int i = 0; i < kept; ++i) ASSERT_EQ(lines[size_t(i)], "line " + std::to_string(logged - kept + i));
        // The newest line sits at the bottom: its text darkens the last row band.
        UiWindow* w = av_Debug_MessageWindow();
        const int h = ui_window_surface(w)->height;
        int dark = 0;
        for (int y = h - 30; y < h - 10; ++y)
            for (int x = 3; x < 60; ++x) dark += pixel(w, x, y) != kGrey;
        EXPECT_GT(dark, 10);
        av_Debug_MessageWindow_Close();
    }
}

TEST_F(DebugLog, MarkedLinesOpenBeepAndShowRed)
{
    const uint32_t beeps = ui_beep_count();
    ttp_os_log("$open me\n");
    EXPECT_EQ(av_Debug_MessageWindow(), nullptr);
    av_Debug_Idle();
    ASSERT_NE(av_Debug_MessageWindow(), nullptr) << "a $ line opens the window at the next idle step";
    EXPECT_EQ(ui_beep_count(), beeps + 1);

    ttp_os_log("*ring\n");
    EXPECT_EQ(ui_beep_count(), beeps + 1) << "the beep waits for the drawing";
    av_Debug_Idle();
    EXPECT_EQ(ui_beep_count(), beeps + 2);

    EXPECT_EQ(count_pixels(av_Debug_MessageWindow(), kRed), 0);
    ttp_os_log("!failed\n");
    flush();
    EXPECT_GT(count_pixels(av_Debug_MessageWindow(), kRed), 10);
}

TEST_F(DebugLog, FrozenLinesAreLostAlsoForTheFile)
{
    av_Debug_MessageWindow_Open();
    UiWindow* w = av_Debug_MessageWindow();
    ttp_os_log("before\n");
    flush();
    av_Debug_HandleMenuItem(kDebugItemFreeze);
    EXPECT_EQ(pixel(w, 1, 1), kPink);
    ttp_os_log("while frozen\n");
    flush();
    av_Debug_HandleMenuItem(kDebugItemFreeze);
    EXPECT_EQ(pixel(w, 1, 1), kGrey);
    ttp_os_log("after\n");
    flush();
    std::vector<std::string> lines = file_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "before");
    EXPECT_EQ(lines.back(), "after");
}

TEST_F(DebugLog, TheFileRestartsPastEightMebibytes)
{
    av_Debug_MessageWindow_Open();
    std::string text(250, 'x');
    uint64_t written = 0;
    uint32_t last_size = 0;
    bool restarted = false;
    while (!restarted && written < 2ull * kDebugLogRestartBytes) {
        for (int i = 0; i < 500; ++i) DEBUG_DrawStatusMessage(0, text.c_str());
        written += 500 * 251;
        flush();
        restarted = av_Debug_FileBytes() < last_size;
        last_size = av_Debug_FileBytes();
        if (!restarted) {
            ASSERT_EQ(data_file("dornak_log").size(), last_size);
        }
    }
    ASSERT_TRUE(restarted);
    EXPECT_GT(written, uint64_t(kDebugLogRestartBytes));
    EXPECT_LE(written, uint64_t(kDebugLogRestartBytes) + 500 * 251);
    ttp_os_log("after the restart\n");
    flush();
    EXPECT_EQ(data_file("dornak_log"), "after the restart\n");
}

TEST_F(DebugLog, LevelOneOffTheMainThreadOnlyMarksAndWakes)
{
    av_Debug_MessageWindow_Open();
    UiWindow* w = av_Debug_MessageWindow();
    const int red_before = count_pixels(w, kRed);
    std::thread t([] { DEBUG_DrawStatusMessage(1, "!from another thread"); });
    t.join();
    EXPECT_EQ(count_pixels(w, kRed), red_before) << "drawn off the main thread";
    av_Debug_Idle();
    EXPECT_GT(count_pixels(w, kRed), red_before);
}

// The full idle pass flushes the ring some thirty times a second: a flush
// with no line new since the last one neither redraws the window nor
// touches the file; a line from another thread reaches both at the next.
TEST_F(DebugLog, AFlushWithNothingNewLeavesTheWindowAlone)
{
    av_Debug_MessageWindow_Open();
    UiWindow* w = av_Debug_MessageWindow();
    DEBUG_DrawStatusMessage(0, "one");
    flush();
    // A mark of our own in the top-left corner, which a redraw erases.
    GfxSurface* s = ui_window_surface(w);
    reinterpret_cast<uint32_t*>(s->base)[0] = kRed;
    flush();
    EXPECT_EQ(pixel(w, 0, 0), kRed) << "redrawn with nothing new";
    std::thread t([] { DEBUG_DrawStatusMessage(1, "two"); });
    t.join();
    flush();
    EXPECT_EQ(pixel(w, 0, 0), kGrey) << "the new line did not redraw the window";
    ASSERT_FALSE(file_lines().empty());
    EXPECT_EQ(file_lines().back(), "two");
}

// "$", "*" and "!" tell the window what to do with a line; the window shows
// the text after them, in the same place as a line without one.
TEST_F(DebugLog, ControlMarksAreNotShown)
{
    auto shape = [](const std::string& line) {
        av_Debug_Initialize();
        DEBUG_DrawStatusMessage(0, line.c_str());
        av_Debug_MessageWindow_Open();
        UiWindow* w = av_Debug_MessageWindow();
        GfxSurface* s = ui_window_surface(w);
        std::vector<bool> drawn;
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) drawn.push_back(pixel(w, x, y) != kGrey);
        av_Debug_MessageWindow_Close();
        return drawn;
    };
    const std::string text = "Network not started";
    const std::vector<bool> plain = shape(text);
    ASSERT_GT(std::count(plain.begin(), plain.end(), true), 10);
    for (char mark : {'$', '*', '!'}) {
        SCOPED_TRACE(mark);
        EXPECT_TRUE(shape(mark + text) == plain);
    }
}

// A line wider than the window goes on in the rows below its start rather
// than being cut at the right edge; in a window wide enough it takes one row
// and the same ink.
TEST_F(DebugLog, ALineWiderThanTheWindowWrapsWhole)
{
    ttp_os_log("older line\n");
    ttp_os_log("$Network not started: UDP port 9940 cannot be opened (Address already in use); is another "
               "program using it?\n");
    av_Debug_MessageWindow_Open();
    UiWindow* w = av_Debug_MessageWindow();
    ASSERT_EQ(ui_window_surface(w)->width, 300);
    int wrapped = 0;
    for (int k = 0; k < 2; ++k) {
        EXPECT_GT(row_ink(w, k), 10) << "row " << k << " of the long line";
        wrapped += row_ink(w, k);
    }
    const int older = row_ink(w, 2);
    EXPECT_GT(older, 10) << "the older line, above the long one";
    EXPECT_EQ(row_ink(w, 3), 0);

    ui_size_window(w, 1000, 300);
    av_Debug_MessageWindow_Update();
    EXPECT_NEAR(row_ink(w, 0), wrapped, wrapped / 50);
    EXPECT_EQ(row_ink(w, 1), older) << "the older line is right above it";
    EXPECT_EQ(row_ink(w, 2), 0);
}

// Maximized and restored by the window manager, the window is drawn whole
// at its new size, the newest line at the bottom, with no undrawn area;
// the log keeps running (freezing is the Debug menu's item).
TEST_F(DebugLog, TheMessageWindowIsDrawnWholeAtEverySize)
{
    av_Debug_MessageWindow_Open();
    UiWindow* w = av_Debug_MessageWindow();
    ttp_os_log("newest line\n");
    flush();
    auto* widget = static_cast<QWidget*>(ui_window_widget(w));
    struct Step {
        const char* what;
        void (QWidget::*act)();
    } steps[] = {{"maximized", &QWidget::showMaximized}, {"restored", &QWidget::showNormal},
                 {"maximized again", &QWidget::showMaximized}, {"restored again", &QWidget::showNormal}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        (widget->*step.act)();
        dispatch_pending();
        GfxSurface* s = ui_window_surface(w);
        ASSERT_EQ(s->width, widget->width());
        ASSERT_EQ(s->height, widget->height());
        EXPECT_EQ(s->width > 300, widget->isMaximized()) << "the window manager did not size it";
        EXPECT_EQ(count_pixels(w, 0xFFFFFFFFu), 0) << "an area nobody drew";
        EXPECT_GT(row_ink(w, 0), 10) << "the newest line is not at the bottom";
        EXPECT_EQ(pixel(w, 1, 1), kGrey) << "maximizing froze the log";
    }
    EXPECT_EQ(ui_window_surface(w)->width, 300);
    ttp_os_log("logged after\n");
    flush();
    EXPECT_EQ(file_lines().back(), "logged after");
}

// Lines logged by shutdown after the last idle pass still reach the file.
TEST_F(DebugLog, ShutdownWritesWhatIsPending)
{
    av_Debug_MessageWindow_Open();
    ttp_os_log("logged at shutdown\n");
    av_Debug_Shutdown();
    std::vector<std::string> lines = file_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "logged at shutdown");
}

// The statistics window while the network runs, on a port of the loopback
// that a socket of the test holds until the network starts.
struct NetStats : DebugLog {
    int sink = -1;   // where the test sends datagrams: a socket nobody reads
    uint16_t sink_port = 0;

    void SetUp() override
    {
        DebugLog::SetUp();
        sink = bound_udp(&sink_port);
        ASSERT_GE(sink, 0);
        OT_Init();
        ttp_os_init();
    }
    void TearDown() override
    {
        av_Debug_NetStatsWindow_Close();
        stop_network();
        ttp_os_shutdown();
        close(sink);
        DebugLog::TearDown();
    }
    static int bound_udp(uint16_t* port)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return -1;
        *port = ntohs(a.sin_port);
        return fd;
    }
    // Starts the network on a port the system had free.
    uint16_t start_network()
    {
        uint16_t port = 0;
        int holder = bound_udp(&port);
        close(holder);
        std::ofstream(root.data() + "/config.dkm") << "local_port=" << port << "\n";
        // The transport first, as the core starts it before the media side.
        EXPECT_EQ(ttp_init(), 0);
        transport_up = true;
        EXPECT_TRUE(av_Network_Initialize());
        return port;
    }
    void stop_network()
    {
        av_Network_ShutdownBegin();
        if (transport_up) ttp_shutdown();
        transport_up = false;
        av_Network_Shutdown();
    }
    bool transport_up = false;
    // Whether the window shows text at (x, baseline): its pixels from x to
    // limit in the rows of the text match the text drawn alone there.
    static bool shows(UiWindow* w, int16_t x, int16_t baseline, const std::string& text, int16_t limit)
    {
        GfxSurface* s = ui_window_surface(w);
        GfxSurface alone;
        if (!gfx_surface_new(&alone, 32, s->width, s->height)) return false;
        UiPort port;
        ui_port_init(&port, &alone);
        UiPort* saved = ui_get_port();
        ui_set_port(&port);
        debug_text_style();
        ui_text_mode(kUiSrcOr);
        ui_rgb_back_color(UiRGB{0xDDDD, 0xDDDD, 0xDDDD});
        ui_erase_rect(GfxRect{0, 0, s->height, s->width});
        ui_rgb_fore_color(UiRGB{0, 0, 0});
        ui_move_to(x, baseline);
        ui_draw_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        UiFontInfo fi;
        ui_get_font_info(&fi);
        ui_set_port(saved);
        bool same = true;
        for (int y = baseline - fi.ascent; y < baseline + fi.descent; ++y)
            for (int px = x; px < limit; ++px)
                same &= pixel(w, px, y) == (reinterpret_cast<const uint32_t*>(alone.base + size_t(y) * alone.row_bytes)[px] | 0xFF000000u);
        gfx_surface_dispose(&alone);
        return same;
    }
    // The baselines of the summary's three lines and where its right column
    // starts.
    struct Layout {
        int16_t line[3];
        int16_t right_x;
    };
    static Layout layout(UiWindow* w)
    {
        const UiFontInfo fi = debug_font_info(w);
        const auto right =
            static_cast<int16_t>(275 - ui_text_width_in(4, 9, 0, reinterpret_cast<const uint8_t*>("Rate"), 4));
        const auto h = static_cast<int16_t>(fi.ascent + fi.descent + fi.leading);
        const auto first = static_cast<int16_t>(h + h / 2);
        return Layout{{first, int16_t(first + h), int16_t(first + 2 * h)}, right};
    }
    // Sends count transport datagrams of 512 bytes to the sink.
    static void send_datagrams(int count, uint16_t to_port)
    {
        ttp_os_api_enter();
        for (int i = 0; i < count; ++i) {
            uint8_t* area = nullptr;
            T_TtpSendBuf* b = ttp_os_get_send_pkt(&area);
            ASSERT_NE(b, nullptr);
            memset(area, 0, 512);
            ttp_os_send_pkt(b, 512, 0, 0x7F000001, to_port);
            ttp_os_return_send_pkt(b);
        }
        ttp_os_api_exit();
    }
};

// The summary shows the engine's own address and port, the totals of the
// last second and the capacities: the network settings' where they are set,
// else 1500. While the window is open the engine collects statistics.
TEST_F(NetStats, TheSummaryShowsTheNetworksFigures)
{
    struct Case {
        const char* what;
        bool settings;
        const char* recv_cap;
        const char* send_cap;
    } cases[] = {{"no network settings", false, "1500", "1500"}, {"settings 800 out, 2000 in", true, "2000", "800"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.settings) com_ns_write(800, 2000, 0);
        const uint16_t port = start_network();
        av_Debug_NetStatsWindow_Open();
        UiWindow* w = av_Debug_NetStatsWindow();
        ASSERT_NE(w, nullptr);
        int32_t entries = -1;
        EXPECT_NE(RFP_BW_Get_NetStats(&entries), nullptr) << "statistics are not collected";

        // 25 datagrams of 516 bytes with their prefix within one second:
        // 12900 * 8 / 1024 = 100.8 kbit/s.
        send_datagrams(25, sink_port);
        host_clock_fake_advance(1000);
        av_Debug_UserNetStatsWindow_Update();

        uint32_t address = 0;
        uint16_t bound = 0;
        ASSERT_TRUE(RFP_GetEP(&address, &bound));
        // The port set, or, when another process took it after it was
        // found free, one of the next the network tries.
        EXPECT_TRUE(bound >= port && bound < port + 32) << bound << " for " << port;
        char ip[16];
        av_UI_IPToDotNotation(address, ip);
        const Layout at = layout(w);
        const int16_t width = ui_window_surface(w)->width;
        EXPECT_TRUE(shows(w, 5, at.line[0], std::string("Local IP:  ") + ip + ":" + std::to_string(bound), width));
        // Once the presence service has told the public address, it leads.
        g_cim.public_ep = T_TtpEp{};
        g_cim.public_ep.address = 0x0A010203;
        g_cim.public_ep.port = 7000;
        av_Debug_UserNetStatsWindow_Update();
        EXPECT_TRUE(shows(w, 5, at.line[0],
                          std::string("Local IP:  10.1.2.3:7000 (") + ip + ":" + std::to_string(bound) + ")", width));
        g_cim.public_ep = T_TtpEp{};
        EXPECT_TRUE(shows(w, 5, at.line[1], "Total Incoming kbps:      0", at.right_x));
        EXPECT_TRUE(shows(w, 5, at.line[2], "Total Outgoing kbps:    100", at.right_x));
        EXPECT_TRUE(shows(w, at.right_x, at.line[1], std::string("Per source kbps cap:    ") + c.recv_cap, width));
        EXPECT_TRUE(shows(w, at.right_x, at.line[2], std::string("Per receiver kbps cap:  ") + c.send_cap, width));

        av_Debug_NetStatsWindow_Close();
        EXPECT_EQ(RFP_BW_Get_NetStats(&entries), nullptr) << "statistics outlived the window";
        stop_network();
    }
}

// A destination's row: the party's name cut to 20 characters, "*" before
// a relayed address, the cap no more than the send limit, loss in percent
// with one decimal and the round-trip time in milliseconds.
TEST(NetStatsRows, EachDestinationsFiguresAsTheWindowShowsThem)
{
    struct Case {
        T_BW_NS entry;
        const char* party;
        uint16_t send_cap;
        NetStatsRow want;
    } cases[] = {
        {{0x0A000002, 0, 9940, 0, 120, 2000, 25, 3, 1234, 0}, "bob", 1500,
         {"bob", "10.0.0.2:9940", "120", "1500", "2.5%", "0.3%", "123"}},
        {{0xC0A80107, 0x0A000001, 5000, 0, 0, 0, 0, 1000, 95, 1}, "", 1500,
         {"", "*192.168.1.7:5000", "0", "0", "0.0%", "100.0%", "<10"}},
        {{0x7F000001, 0, 1, 0, 65535, 800, 7, 0, 100, 0}, "a name of thirty characters..", 1500,
         {"a name of thirty cha", "127.0.0.1:1", "65535", "800", "0.7%", "0.0%", "10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.address);
        const NetStatsRow r = av_Debug_NetStatsRow(c.entry, c.party, c.send_cap);
        EXPECT_EQ(r.name, c.want.name);
        EXPECT_EQ(r.address, c.want.address);
        EXPECT_EQ(r.rate, c.want.rate);
        EXPECT_EQ(r.cap, c.want.cap);
        EXPECT_EQ(r.recent, c.want.recent);
        EXPECT_EQ(r.average, c.want.average);
        EXPECT_EQ(r.rtt, c.want.rtt);
    }
}

// In a call the engine's local source has a destination per party: the
// window lists it under the party's name from call control.
TEST_F(NetStats, EachDestinationOfTheLocalSourceHasARowWithItsPartysName)
{
    start_network();
    av_Debug_NetStatsWindow_Open();
    UiWindow* w = av_Debug_NetStatsWindow();
    ASSERT_NE(w, nullptr);
    constexpr uint32_t kBob = 0x0A000002;
    constexpr uint16_t kBobPort = 9940;
    ttp_os_api_enter();
    T_dbS* s = RFP_Find_LocalS();
    if (!s) {
        s = RFP_Create_dbS(0x0A000001, 9941);
        if (s) s->local = 1;
    }
    T_dbAC* ac = s ? (s->active ? s->active : RFP_Create_dbAC(s, 0x1234)) : nullptr;
    T_dbD* d = nullptr;
    if (ac) {
        s->active = ac;
        ac->active = 1;
        uint8_t req[kREQ_AckArea] = {};
        T_RFP_Head head{RFP_Word(kRFP_REQ, kREQ_AckArea), s->s_port, s->s_addr, 0x1234, 0xF0000000u, kBob, kBobPort};
        RFP_PutHead(req, &head);
        be_put16(req + kREQ_Kbps, 300);
        d = RFP_Create_dbD(ac, req, kBob, kBobPort, nullptr);
    }
    if (d) {
        d->rd_addr = kBob;
        d->rd_port = kBobPort;
        RFP_Set_dbND(d, true);
        RFP_BW_Update_NetStats();
    }
    ttp_os_api_exit();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->d_nd, nullptr);
    CC_Init(nullptr);
    T_CC* cc = CC_CreateCC(kBob, kBobPort);
    ASSERT_NE(cc, nullptr);
    strcpy(cc->name, "bob");
    cc->remote_laddr = kBob;
    cc->remote_lport = kBobPort;
    av_Debug_UserNetStatsWindow_Update();

    const UiFontInfo fi = debug_font_info(w);
    const auto h = static_cast<int16_t>(fi.ascent + fi.descent + fi.leading);
    const int16_t rule = static_cast<int16_t>(layout(w).line[2] + h / 2);
    const auto row = static_cast<int16_t>(rule + h + 2 + h + h + 2);
    EXPECT_TRUE(shows(w, 5, row, "bob", 110)) << "the party's name";
    EXPECT_TRUE(shows(w, 115, row, "10.0.0.2:9940", 200)) << "the destination's address";
    EXPECT_TRUE(shows(w, 450, row, "<10", ui_window_surface(w)->width)) << "the round-trip time";
    CC_Shutdown();
    av_Debug_NetStatsWindow_Close();
}

// Three writers append while the main thread reads: every line read is
// whole, and each writer's lines come in its order.
TEST(DebugRing, ConcurrentWritersKeepLinesWholeAndOrdered)
{
    debug_ring_reset();
    constexpr int kPerThread = 20000;
    std::atomic<int> running{3};
    auto writer = [&](int id) {
        unsigned char line[256];
        for (int i = 0; i < kPerThread; ++i) {
            int n = snprintf(reinterpret_cast<char*>(line + 1), 200, "T%d %06d ", id, i);
            int pad = 20 + i % 150;
            memset(line + 1 + n, 'a' + (i % 26), size_t(pad));
            line[0] = static_cast<unsigned char>(n + pad);
            debug_ring_append(line);
        }
        running.fetch_sub(1);
    };
    auto check = [](const unsigned char* line, int last[3]) {
        int id = -1, seq = -1, n = 0;
        ASSERT_EQ(sscanf(reinterpret_cast<const char*>(line + 1), "T%d %06d %n", &id, &seq, &n), 2);
        ASSERT_TRUE(id >= 0 && id < 3);
        ASSERT_EQ(line[0], n + 20 + seq % 150) << "length of a torn line";
        for (int k = n; k < line[0]; ++k) ASSERT_EQ(line[1 + k], 'a' + seq % 26);
        ASSERT_EQ(line[1 + line[0]], '\n');
        ASSERT_GT(seq, last[id]) << "out of order for writer " << id;
        last[id] = seq;
    };
    std::vector<std::thread> ts;
    for (int id = 0; id < 3; ++id) ts.emplace_back(writer, id);
    uint64_t next = 0;
    int last[3] = {-1, -1, -1}, seen = 0;
    unsigned char line[kDebugSlotBytes];
    while (running.load() > 0 || next < debug_ring_head()) {
        next = std::max(next, debug_ring_tail());
        if (next >= debug_ring_head()) continue;
        int r = debug_ring_read(next, line);
        if (r == 0 && running.load() > 0) continue;   // its writer is still copying
        if (r == 1) {
            check(line, last);
            ++seen;
        }
        ++next;
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(debug_ring_head(), uint64_t(3 * kPerThread));
    EXPECT_GT(seen, 0);
}

}  // namespace
