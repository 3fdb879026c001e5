// The debug windows, the Debug menu and the log file (see debug_windows.h).
// The ring is read by tickets: g_next_write is the first line not yet in the
// log file; lines older than the ring's tail are gone. Flags that other
// threads set are atomic; everything else is the main thread's.
#include "app/shell/debug_windows.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/shell/app_main.h"
#include "app/shell/debug_ring.h"
#include "app/shell/menus.h"
#include "app/settings/netcaps_dialog.h"
#include "app/shell/network.h"
#include "app/ui_draw3d.h"
#include "app/ui_strings.h"
#include "core/cim/cim_client.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_sound.h"
#include "host/ui/ui_window.h"
#include "net/rfp_engine.h"
#include "net/rfp_reports.h"
#include "platform/file_record.h"
#include "session/cc_records.h"

namespace {

constexpr char kLogName[] = "dornak_log";
constexpr UiRGB kGrey{0xDDDD, 0xDDDD, 0xDDDD};
constexpr UiRGB kPink{0xFFFF, 0xAAAA, 0xAAAA};
constexpr UiRGB kRed{0xFFFF, 0, 0};
constexpr UiRGB kBlack{0, 0, 0};
constexpr UiRGB kWhite{0xFFFF, 0xFFFF, 0xFFFF};
// Five seconds at 60 ticks a second. Each call of draw_stats restarts the count, so a redraw for
// an update or activation also puts off the next timed one.
constexpr uint32_t kStatsRedrawTicks = 300;
constexpr int16_t kMessageLeft = 3, kMessageRight = 3;   // margins of the message rows

// Set once in av_Debug_Initialize from the calling thread, so that call must come from the main
// thread and before on_main_thread is relied on.
pthread_t g_main_thread;
// Set after a line is appended and cleared by the update before it draws. While the window is
// closed it stays set, and the update then draws nothing.
std::atomic<bool> gDebug_MessageWindow_Dirty{false};
std::atomic<bool> gDebug_MessageWindow_BeepDirty{false};
std::atomic<bool> gDebug_MessageWindow_OpenDirty{false};
std::atomic<bool> g_message_window_open{false};   // mirror for other threads

UiWindow* gDebug_MessageWindow = nullptr;
UiWindow* gDebug_NetStatsWindow = nullptr;
UiWindow* gDebug_DigitizerWindow = nullptr;
UiWindow* gDebug_4bppWindow = nullptr;
UiWindow* gDebug_AudioReceiveWindow = nullptr;
bool gDebug_AudioFrozen = false;
bool gDebug_Dither8to4 = false;
uint32_t gDebug_StatsDrawn = 0;             // ticks of the statistics window's last drawing

// Outlives the window and the file: it goes back to 0 only with the ring's own tickets in
// av_Debug_Initialize, so a closed and reopened log neither repeats a written line nor skips one
// the ring still holds.
uint64_t gDebug_next_write = 0;             // ticket
// Counts what went into the current file only. Opening a file sets it to 0, and write_pending
// compares it with the restart limit.
uint32_t gDebug_file_bytes = 0;
T_AvFile g_debug_file;
bool g_debug_file_open = false;
bool g_updating = false;                    // an update logging at level 1 must not re-enter

bool on_main_thread() { return pthread_equal(pthread_self(), g_main_thread); }

// What each debug window shows, in words, for assistive tools.
const char* description_of(const char* title)
{
    // The titles must match those given to open_window exactly. A window whose title is not listed
    // gets an empty description.
    static const struct { const char* title; const char* text; } kTexts[] = {
        {"Messages", "The program's log, newest line at the bottom; red lines are errors"},
        {"Network Statistics", "Send and receive rates, caps, loss and round-trip times per destination"},
        {"Audio", "Audio receive diagnostics"},
        {"Digitizer", "Video digitizer diagnostics"},
        {"4 bit", "Video digitizer diagnostics at 4 bits per pixel"},
    };
    for (const auto& t : kTexts)
        if (strcmp(t.title, title) == 0) return t.text;
    return "";
}

UiWindow* new_window(GfxRect bounds, const char* title, bool grow, bool zoom)
{
    UiWindowDesc d;
    d.bounds = bounds;
    d.title = title;
    d.growable = grow;
    d.zoomable = zoom;
    UiWindow* w = ui_new_window(d);
    if (w) ui_set_window_description(w, description_of(title));
    return w;
}

GfxRect local_rect(UiWindow* w)
{
    // Moves the window's bounds to a zero origin, since drawing uses the port's own coordinates.
    // The statistics window's {60, 320, 180, 825} becomes {0, 0, 120, 505}.
    GfxRect b = ui_window_bounds(w);
    return GfxRect{0, 0, int16_t(b.bottom - b.top), int16_t(b.right - b.left)};
}

void begin_drawing(UiWindow* w, const UiRGB& back)
{
    // Changes the current port and does not put it back, so every caller saves the port first and
    // restores it when done. The font set here is also the one line_height and ui_text_width
    // measure afterwards.
    ui_set_port(ui_window_port(w));
    ui_text_font(4);
    ui_text_size(9);
    ui_text_face(0);
    ui_text_mode(kUiSrcOr);
    ui_rgb_back_color(back);
    ui_rgb_fore_color(kBlack);
    ui_erase_rect(local_rect(w));
}

int16_t line_height()
{
    // Measures the current font, so the value is right only after begin_drawing.
    UiFontInfo fi;
    ui_get_font_info(&fi);
    return static_cast<int16_t>(fi.ascent + fi.descent + fi.leading);
}

void draw_c(int16_t h, int16_t v, const char* text)
{
    ui_move_to(h, v);
    ui_draw_text(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

// A first "$", "*" or "!" only tells the window what to do with the line
// (open, beep, red); it is not shown.
bool is_marker(unsigned char c) { return c == '$' || c == '*' || c == '!'; }

// Splits text into rows no wider than width, breaking at the last blank
// that fits, else inside the word (every row holds at least one character).
// Widths add up character by character: the fonts have no kerning. Returns
// the number of rows; starts[r] is where row r begins.
int wrap_rows(const unsigned char* text, int n, int16_t width, int16_t char_width[256], uint8_t starts[kDebugSlotBytes])
{
    // With room for three equal characters, "ab cd" stops at "c", goes back to the blank and gives
    // starts 0 and 3. With room for two it stops on the blank itself, skips it and gives the same
    // starts. An empty text still makes one row, because the loop tests its condition last.
    int rows = 0, at = 0;
    do {
        starts[rows++] = static_cast<uint8_t>(at);
        int end = at, blank = -1, used = 0;
        for (; end < n; ++end) {
            // A negative entry means not measured yet. The table belongs to one drawing, in which
            // the font does not change, so each character is measured once however often it
            // occurs.
            int16_t& cw = char_width[text[end]];
            if (cw < 0) cw = ui_text_width(text + end, 1);
            // The test end > at lets the first character through even when it is wider than the
            // row. Without it a very narrow window would never advance and the loop would not end.
            if (used + cw > width && end > at) break;
            used += cw;
            if (text[end] == ' ') blank = end;
        }
        if (end < n && text[end] == ' ') at = end + 1;   // the blank at the edge goes
        else if (end < n && blank > at) at = blank + 1;
        else at = end;
    } while (at < n);
    return rows;
}

// Newest line at the bottom, older ones above it until the top; a line
// wider than the window continues on the rows below its start.
void draw_messages()
{
    UiWindow* w = gDebug_MessageWindow;
    UiPort* saved = ui_get_port();
    // The background is the sign that the ring is frozen: pink then, grey otherwise.
    begin_drawing(w, debug_ring_frozen() ? kPink : kGrey);
    const int16_t h = line_height();
    const GfxRect r = local_rect(w);
    const auto width = static_cast<int16_t>(r.right - kMessageLeft - kMessageRight);
    int16_t char_width[256];
    std::fill(std::begin(char_width), std::end(char_width), int16_t(-1));
    int16_t y = static_cast<int16_t>(r.bottom - h);
    unsigned char line[kDebugSlotBytes];
    uint8_t starts[kDebugSlotBytes];
    // Other threads may append during the walk. The tail and head are taken once, and a line
    // overwritten meanwhile is caught by the read below.
    uint64_t tail = debug_ring_tail();
    for (uint64_t t = debug_ring_head(); t > tail && y > 0;) {
        --t;
        // Skips a line still being copied in as well as one already overwritten. The drawing shows
        // the rest and does not wait.
        if (debug_ring_read(t, line) != 1) continue;
        const unsigned char* text = line + 1;
        int n = line[0];
        ui_rgb_fore_color(n > 0 && text[0] == '!' ? kRed : kBlack);
        // Only the drawing drops the marker. The ring keeps it, and write_pending puts it in the
        // file.
        if (n > 0 && is_marker(text[0])) ++text, --n;
        const int rows = wrap_rows(text, n, width, char_width, starts);
        // The rows of one line are drawn last first, because y climbs from the bottom. The start
        // of a long line is therefore what falls off at the top.
        for (int row = rows - 1; row >= 0 && y > 0; --row) {
            // A row ends where the next one starts, so the blank it was broken at is drawn with
            // it, invisibly, at the right edge.
            const int end = row + 1 < rows ? starts[row + 1] : n;
            ui_move_to(kMessageLeft, y);
            ui_draw_text(text + starts[row], size_t(end - starts[row]));
            y = static_cast<int16_t>(y - h);
        }
    }
    ui_rgb_fore_color(kBlack);
    ui_set_port(saved);
}

// Pending lines (from the first one not yet written, or the oldest the ring
// still holds) go to the file, each ended by its line feed. A line
// whose writer is still copying stops the walk until the next update.
void write_pending()
{
    uint64_t head = debug_ring_head();
    uint64_t t = std::max(gDebug_next_write, debug_ring_tail());
    unsigned char line[kDebugSlotBytes];
    for (; t < head; ++t) {
        int r = debug_ring_read(t, line);
        // Stopping here, and not skipping, keeps the file in ticket order. The unfinished line is
        // tried again at the next update.
        if (r == 0) break;
        if (r < 0) continue;
        // Starts after the length byte and takes one byte more than the text, the line feed: "abc"
        // writes four bytes. When the write fails, t stays on this line, so the next update tries
        // it again.
        if (av_File_WriteBytes(&g_debug_file, line[0] + 1, line + 1) != 0) break;
        gDebug_file_bytes += line[0] + 1u;
    }
    gDebug_next_write = t;
    // Keeps the file from growing without end. Opening deletes the old log and starts an empty
    // one, and the tickets go on, so no line is written twice. If the new file can't be made,
    // logging to disk stops until the file is opened again.
    if (gDebug_file_bytes > kDebugLogRestartBytes) {
        gDebug_file_bytes = 0;
        av_Debug_file_close();
        av_Debug_file_open();
    }
}

}  // namespace

NetStatsRow av_Debug_NetStatsRow(const T_BW_NS& e, const char* party, uint16_t send_cap)
{
    NetStatsRow r;
    // The name is cut at kNetStatsNameMax and need not be terminated within that length.
    // draw_stats relies on the cut when it copies the name into its fixed buffer.
    r.name.assign(party, strnlen(party, kNetStatsNameMax));
    unsigned char address[32];
    av_UI_IPPortToPString(e.d_addr, e.d_port, e.relay != 0, address);
    r.address.assign(reinterpret_cast<const char*>(address + 1), address[0]);
    r.rate = std::to_string(e.send_kbps);
    // The smaller of what this destination is allowed and the user-wide send cap, as that is the
    // one that binds.
    r.cap = std::to_string(std::min(e.allowed_kbps, send_cap));
    const auto percent = [](int16_t per_mille) {
        char t[16];
        snprintf(t, sizeof t, "%d.%d%%", per_mille / 10, std::abs(per_mille % 10));
        // Integer division loses the sign between -9 and -1, so it is put back by hand: -5 gives
        // "-0.5%", while -15 already prints as "-1.5%" and 123 as "12.3%".
        return std::string(per_mille < 0 && per_mille > -10 ? "-" : "") + t;
    };
    r.recent = percent(e.loss);
    r.average = percent(e.sloss);
    const uint32_t ms = e.srtt / 10;   // tenths of a millisecond
    // 95 is 9 ms and shows as "<10"; 1234 shows as "123".
    r.rtt = ms < 10 ? "<10" : std::to_string(ms);
    return r;
}

namespace {

void draw_stats()
{
    UiWindow* w = gDebug_NetStatsWindow;
    UiPort* saved = ui_get_port();
    begin_drawing(w, kGrey);
    const int16_t h = line_height();
    int16_t y = static_cast<int16_t>(h + h / 2);
    unsigned char ip[256];
    av_Get_LocalIP_PString(ip);
    char text[300];
    // The label is 11 characters and the address a length-prefixed string of at most 255, so with
    // the terminator at most 267 of the 300 bytes are used.
    memcpy(text, "Local IP:  ", 11);
    memcpy(text + 11, ip + 1, ip[0]);
    text[11 + ip[0]] = 0;
    draw_c(5, y, text);
    uint16_t sent = 0, received = 0, recv_cap = 0, send_cap = 0;
    RFP_BW_GetTotalKbpsSentRecv(&sent, &received);
    av_Network_GetCaps(&recv_cap, &send_cap);
    snprintf(text, sizeof text, "Total Incoming kbps:  %5u", unsigned(received));
    draw_c(5, int16_t(y + h), text);
    snprintf(text, sizeof text, "Total Outgoing kbps:  %5u", unsigned(sent));
    draw_c(5, int16_t(y + 2 * h), text);
    // The x where a "Rate" heading that ends at 275 begins. The two cap lines and the "Kbps"
    // heading start there too, so they line up with that column.
    const int16_t rate_x = static_cast<int16_t>(275 - ui_text_width(reinterpret_cast<const uint8_t*>("Rate"), 4));
    snprintf(text, sizeof text, "Per source kbps cap:    %u", unsigned(recv_cap));
    draw_c(rate_x, int16_t(y + h), text);
    snprintf(text, sizeof text, "Per receiver kbps cap:  %u", unsigned(send_cap));
    draw_c(rate_x, int16_t(y + 2 * h), text);
    int16_t rule = static_cast<int16_t>(y + 2 * h + h / 2);
    ui_move_to(0, rule);
    ui_line_to(local_rect(w).right, rule);
    int16_t row1 = static_cast<int16_t>(rule + h + 2), row2 = static_cast<int16_t>(row1 + h);
    draw_c(rate_x, row1, "Kbps");
    draw_c(360, row1, "Loss %");
    draw_c(450, row1, "RTT");
    struct Col { int16_t x; const char* t; bool right; } cols[] = {
        {5, "Destination", false}, {115, "IP address:port", false}, {275, "Rate", true},
        {305, "Cap", true}, {360, "Recent", false}, {410, "Average", false}, {450, "msec", false}};
    for (const Col& c : cols) {
        int16_t wd = ui_text_width(reinterpret_cast<const uint8_t*>(c.t), strlen(c.t));
        int16_t x = c.right ? static_cast<int16_t>(c.x - wd) : c.x;
        draw_c(x, row2, c.t);
        ui_move_to(x, int16_t(row2 + 2));
        ui_line_to(int16_t(x + wd - 1), int16_t(row2 + 2));
    }
    int32_t n = 0;
    const T_BW_NS* entries = RFP_BW_Get_NetStats(&n);
    for (int32_t i = 0; i < n && entries; ++i) {
        // A destination with no matching record is still listed, with an empty name beside its
        // address.
        const T_CC* cc = CC_FindLogicalD(entries[i].d_addr, entries[i].d_port);
        const NetStatsRow r = av_Debug_NetStatsRow(entries[i], cc ? cc->name : "", send_cap);
        const auto v = static_cast<int16_t>(row2 + (i + 1) * h + 2);
        // Length-prefixed, as av_UI_FitString takes it. A width of 107 from x 5 ends at 112, just
        // short of the address column at 115.
        unsigned char name[kNetStatsNameMax + 1];
        name[0] = static_cast<unsigned char>(r.name.size());
        memcpy(name + 1, r.name.data(), r.name.size());
        av_UI_FitString(name, 107);
        ui_move_to(5, v);
        ui_draw_text(name + 1, name[0]);
        draw_c(115, v, r.address.c_str());
        const auto right = [&](int16_t edge, const std::string& t) {
            draw_c(static_cast<int16_t>(edge - ui_text_width(reinterpret_cast<const uint8_t*>(t.data()), t.size())), v,
                   t.c_str());
        };
        right(275, r.rate);
        right(305, r.cap);
        draw_c(360, v, r.recent.c_str());
        draw_c(410, v, r.average.c_str());
        draw_c(450, v, r.rtt.c_str());
    }
    ui_set_port(saved);
    gDebug_StatsDrawn = ui_tick_count();
}

void draw_empty(UiWindow* w, const UiRGB& back)
{
    UiPort* saved = ui_get_port();
    begin_drawing(w, back);
    ui_set_port(saved);
}

void redraw(UiWindow* w)
{
    if (!w) return;
    if (w == gDebug_MessageWindow) draw_messages();
    else if (w == gDebug_NetStatsWindow) draw_stats();
    else if (w == gDebug_AudioReceiveWindow) draw_empty(w, gDebug_AudioFrozen ? kPink : kGrey);
    else draw_empty(w, kWhite);
}

void close_window(UiWindow*& w)
{
    if (!w) return;
    ui_dispose_window(w);
    // The caller's global must be null before the menu is adjusted, because the menu's marks are
    // read from these pointers.
    w = nullptr;
    av_Debug_AdjustMenu();
    av_Menus_NotifyWindowClosed();
}

bool open_window(UiWindow*& w, GfxRect bounds, const char* title, bool grow, bool zoom)
{
    // True only when a window was newly made, so callers do their one-time work just then. An open
    // window is selected and gives false, and so does a failed creation.
    if (w) {
        ui_select_window(w);
        return false;
    }
    w = new_window(bounds, title, grow, zoom);
    if (!w) return false;
    av_Debug_AdjustMenu();
    av_Menus_NotifyWindowOpened();
    return true;
}

// Resizes to what the window manager gave, kept between the minimum and the
// main screen.
void grow(UiWindow* w, const T_UiEvent* ev, int16_t min)
{
    // The width is in the low 16 bits and the height in the high 16; zero means no new size. With
    // a minimum of 100, a result of 320 wide and 80 high becomes 320 by 100, and only such a
    // corrected size is set on the window.
    int32_t g = ui_grow_window(w, *ev);
    if (!g) return;
    GfxRect screen = ui_main_screen_bounds();
    int16_t wd = std::clamp<int16_t>(int16_t(g & 0xFFFF), min, int16_t(screen.right - screen.left));
    int16_t ht = std::clamp<int16_t>(int16_t(g >> 16), min, int16_t(screen.bottom - screen.top));
    if (wd != int16_t(g & 0xFFFF) || ht != int16_t(g >> 16)) ui_size_window(w, wd, ht);
    redraw(w);
}

}  // namespace

void av_Debug_Initialize()
{
    g_main_thread = pthread_self();
    // Nobody may append during this reset, so start-up must call it before other threads log. It
    // also lifts a freeze, and tickets restart at 0, which is why gDebug_next_write goes back to 0
    // with it.
    debug_ring_reset();
    gDebug_MessageWindow_Dirty = false;
    gDebug_MessageWindow_BeepDirty = false;
    gDebug_MessageWindow_OpenDirty = false;
    gDebug_next_write = 0;
    gDebug_file_bytes = 0;
    gDebug_MessageWindow = nullptr;
    g_message_window_open = false;
    gDebug_Dither8to4 = true;
    av_File_InitFile(&g_debug_file);
    // The Debug menu exists by now: its marks start out right.
    av_Debug_AdjustMenu();
}

void av_Debug_Shutdown()
{
    // What shutdown logged since the last idle pass still goes to the file.
    if (g_debug_file_open && gDebug_MessageWindow) write_pending();
    // Closing the window also closes the file, so the pending lines have to be written before
    // this.
    av_Debug_MessageWindow_Close();
    av_Debug_file_close();
}

void av_Debug_MessageWindow_NewMessage(int32_t level, const unsigned char* line)
{
    // Any thread may come through here, so this part touches only the ring and atomic flags, never
    // a window.
    if (line && !debug_ring_frozen()) {
        debug_ring_append(line);
        gDebug_MessageWindow_Dirty.store(true, std::memory_order_release);
        if (line[0] > 0 && line[1] == '*') gDebug_MessageWindow_BeepDirty = true;
        // Asks the mirror flag and not the window pointer, which belongs to the main thread. The
        // window itself is opened later by av_Debug_MessageWindow_Idle.
        if (line[0] > 0 && line[1] == '$' && !g_message_window_open) gDebug_MessageWindow_OpenDirty = true;
    } else if (line) {
        return;   // frozen: the line is lost
    }
    // At level 0 the line just waits in the ring, and the dirty flag lets a later idle pass show
    // it.
    if (level == 0) return;
    // A flush (no line) updates only when lines came since the last update:
    // the full idle pass flushes every 2 ticks, and redrawing an unchanged
    // window each time cost the idle program most of its main thread's time.
    if (!line && !gDebug_MessageWindow_Dirty.load(std::memory_order_acquire)) return;
    if (on_main_thread()) av_Debug_MessageWindow_Update();
    else av_wake_up_wne();
}

void av_Debug_MessageWindow_Update()
{
    if (g_updating) return;
    g_updating = true;
    if (g_debug_file_open && gDebug_MessageWindow) write_pending();
    if (gDebug_MessageWindow) {
        // Cleared before the drawing, so a line that arrives while the window is being drawn sets
        // it again and gets an update of its own.
        gDebug_MessageWindow_Dirty = false;
        draw_messages();
        // However many "*" lines came since the last update, they give one beep.
        if (gDebug_MessageWindow_BeepDirty.exchange(false)) ui_sys_beep();
    }
    g_updating = false;
}

void av_Debug_MessageWindow_Idle()
{
    // The request is taken back even when the window has been opened meanwhile, so it can't reopen
    // a window the user closes afterwards.
    if (gDebug_MessageWindow_OpenDirty.exchange(false) && !gDebug_MessageWindow) {
        av_Debug_MessageWindow_Open();
        ui_sys_beep();
    }
    if (gDebug_MessageWindow_Dirty.load(std::memory_order_acquire)) av_Debug_MessageWindow_Update();
}

void av_Debug_MessageWindow_Open()
{
    if (!open_window(gDebug_MessageWindow, GfxRect{240, 0, 540, 300}, "Messages", true, true)) return;
    g_message_window_open = true;
    // Opened before the update, so that the update also writes the lines already waiting in the
    // ring. The first opening thus puts up to 511 earlier lines in the log.
    av_Debug_file_open();
    av_Debug_MessageWindow_Update();
}

void av_Debug_MessageWindow_Close()
{
    if (!gDebug_MessageWindow) return;
    // From here on a new "$" line may ask for the window again. Lines not yet written keep their
    // tickets, and a later opening writes those the ring still holds.
    g_message_window_open = false;
    close_window(gDebug_MessageWindow);
    av_Debug_file_close();
}

// The desktop's maximize button maximizes (the window already has its new
// size): the lines fill it. Freezing is the Debug menu's own item.
void av_Debug_MessageWindow_HandleClickZoom(const T_UiEvent*) { draw_messages(); }

void av_Debug_MessageWindow_ToggleFreeze()
{
    // While frozen the ring drops new lines and does not queue them, so lifting the freeze doesn't
    // bring them back.
    debug_ring_set_frozen(!debug_ring_frozen());
    if (gDebug_MessageWindow) draw_messages();
}

void av_Debug_MessageWindow_HandleClickGrow(const T_UiEvent* ev) { grow(gDebug_MessageWindow, ev, 100); }

int32_t av_Debug_file_open()
{
    // Returns 0 when a log is open, whether new or already there, and 1 when it can't be made.
    // Each new log replaces the previous one of the same name.
    if (g_debug_file_open) return 0;
    T_AvFile dir, old;
    if (av_File_GetAppDir(&dir) != 0) return 1;
    if (av_File_FindFile(&dir, kLogName, &old) == 0) av_File_DeleteFile(&old);
    if (av_File_CreateFileText(&dir, kLogName, &g_debug_file) != 0) return 1;
    g_debug_file_open = true;
    gDebug_file_bytes = 0;
    return 0;
}

void av_Debug_file_close()
{
    if (!g_debug_file_open) return;
    av_File_CloseFile(&g_debug_file);
    g_debug_file_open = false;
}

void av_Debug_Idle()
{
    av_Debug_MessageWindow_Idle();
    av_Debug_NetStatsWindow_Idle();
    av_Debug_AudioReceiveWindow_Idle();
}

bool av_Debug_WindowSearch(UiWindow* w)
{
    return w && (w == gDebug_MessageWindow || w == gDebug_NetStatsWindow || w == gDebug_DigitizerWindow ||
                 w == gDebug_4bppWindow || w == gDebug_AudioReceiveWindow);
}

void av_Debug_HandleUpdateEvent(UiWindow* w)
{
    ui_begin_update(w);
    redraw(w);
    ui_end_update(w);
}

void av_Debug_HandleClickClose(UiWindow* w)
{
    // Goes through each window's own close function, since the message window also closes the log
    // and the statistics window also stops the collecting.
    if (w == gDebug_MessageWindow) av_Debug_MessageWindow_Close();
    else if (w == gDebug_NetStatsWindow) av_Debug_NetStatsWindow_Close();
    else if (w == gDebug_AudioReceiveWindow) av_Debug_AudioReceiveWindow_Close();
    else if (w == gDebug_DigitizerWindow) av_Debug_DigitizerWindow_Close();
    else if (w == gDebug_4bppWindow) av_Debug_4bppWindow_Close();
}

void av_Debug_HandleClickGrow(UiWindow* w, const T_UiEvent* ev)
{
    // The digitizer and 4-bit windows are missing here because they are created without a grow
    // option.
    if (w == gDebug_MessageWindow) av_Debug_MessageWindow_HandleClickGrow(ev);
    else if (w == gDebug_NetStatsWindow) av_Debug_NetStatsWindow_HandleClickGrow(ev);
    else if (w == gDebug_AudioReceiveWindow) av_Debug_AudioReceiveWindow_HandleClickGrow(ev);
}

void av_Debug_HandleClickZoom(UiWindow* w, const T_UiEvent* ev)
{
    if (w == gDebug_MessageWindow) av_Debug_MessageWindow_HandleClickZoom(ev);
    else if (w == gDebug_AudioReceiveWindow) av_Debug_AudioReceiveWindow_HandleClickZoom(ev);
}

void av_Debug_HandleClickContent(UiWindow* w, const T_UiEvent*) { ui_select_window(w); }

bool av_Debug_PrefilterCommandKey(const T_UiEvent* ev)
{
    // True means the key is used up. The key code is read from the bits above the character in the
    // event's message.
    if (!(ev->modifiers & kUiCmdKey)) return false;
    uint8_t code = static_cast<uint8_t>((ev->message & kUiKeyCodeMask) >> 8);
    if (code == kUiKeyF8) {
        av_Debug_MessageWindow_Open();
        ui_sys_beep();
        return true;
    }
    if (code == kUiKeyF9) {
        ui_sys_beep();
        return true;
    }
    return false;
}

void av_Debug_HandleMenuItem(int16_t item)
{
    switch (item) {
    case kDebugItemDigitizer: av_Debug_DigitizerWindow_Open(); break;
    case kDebugItem4bpp: av_Debug_4bppWindow_Open(); break;
    case kDebugItemNetStats: av_Debug_NetStatsWindow_Open(); break;
    case kDebugItemMessages: av_Debug_MessageWindow_Open(); break;
    case kDebugItemFreeze: av_Debug_MessageWindow_ToggleFreeze(); break;
    case kDebugItemDither: gDebug_Dither8to4 = !gDebug_Dither8to4; break;
    case kDebugItemAudioReceive: av_Debug_AudioReceiveWindow_Open(); break;
    case kDebugItemNetSettings: av_UI_Dialog_NetworkCaps_Open(); break;
    default: break;
    }
    // Freeze and the dither flag change without a window opening or closing, so their marks are
    // brought up to date here.
    av_Debug_AdjustMenu();
}

void av_Debug_AdjustMenu()
{
    // Windows can open or close while the Debug menu has no items; there is then nothing to mark.
    if (ui_count_menu_items(kMenuDebug) == 0) return;
    ui_check_menu_item(kMenuDebug, kDebugItemDigitizer, gDebug_DigitizerWindow != nullptr);
    ui_check_menu_item(kMenuDebug, kDebugItem4bpp, gDebug_4bppWindow != nullptr);
    ui_check_menu_item(kMenuDebug, kDebugItemNetStats, gDebug_NetStatsWindow != nullptr);
    ui_check_menu_item(kMenuDebug, kDebugItemMessages, gDebug_MessageWindow != nullptr);
    ui_check_menu_item(kMenuDebug, kDebugItemFreeze, debug_ring_frozen());
    ui_check_menu_item(kMenuDebug, kDebugItemDither, gDebug_Dither8to4);
    ui_check_menu_item(kMenuDebug, kDebugItemAudioReceive, gDebug_AudioReceiveWindow != nullptr);
}

void av_Debug_NetStatsWindow_Open()
{
    if (!open_window(gDebug_NetStatsWindow, GfxRect{60, 320, 180, 825}, "Network Statistics", true, false)) return;
    // The engine gathers these figures only while the window is open, so this call and the one in
    // the close function must stay paired.
    av_Network_CollectStats(true);
    draw_stats();
}

void av_Debug_NetStatsWindow_Close()
{
    if (!gDebug_NetStatsWindow) return;
    av_Network_CollectStats(false);
    close_window(gDebug_NetStatsWindow);
}

void av_Debug_NetStatsWindow_Idle()
{
    // The unsigned difference stays right when the tick count wraps round to zero.
    if (gDebug_NetStatsWindow && ui_tick_count() - gDebug_StatsDrawn >= kStatsRedrawTicks) draw_stats();
}

void av_Debug_NetStatsWindow_HandleActivate()
{
    if (gDebug_NetStatsWindow) draw_stats();
}

void av_Debug_NetStatsWindow_HandleClickGrow(const T_UiEvent* ev) { grow(gDebug_NetStatsWindow, ev, 100); }

void av_Debug_UserNetStatsWindow_Update()
{
    if (gDebug_NetStatsWindow) draw_stats();
}

void av_Get_LocalIP_PString(unsigned char* out)
{
    // The public address the presence service sees comes with its logon;
    // until it is known, the engine's own endpoint is the only one. When
    // they differ, the local one follows in parentheses.
    uint32_t address = 0;
    uint16_t port = 0;
    const bool local = RFP_GetEP(&address, &port);
    T_TtpEp pub = cim_get_my_ep();
    // A public address without a port takes the engine's port. It then compares equal to the local
    // endpoint when the addresses match, and the same address isn't shown twice.
    if (pub.address != 0 && pub.port == 0) pub.port = port;
    if (pub.address == 0 || (local && pub.address == address && pub.port == port)) {
        // With neither endpoint known the result is an empty string, not an error.
        if (local) av_UI_IPPortToPString(address, port, false, out);
        else out[0] = 0;
        return;
    }
    av_UI_IPPortToPString(pub.address, pub.port, false, out);
    if (!local) return;
    unsigned char own[256];
    av_UI_IPPortToPString(address, port, false, own);
    // The 3 stands for the blank and the two parentheses, which must fit with both addresses in
    // the 255 characters a length byte can count. out therefore needs room for 256 bytes.
    const size_t n = std::min<size_t>(own[0], size_t(255 - 3 - out[0]));
    out[out[0] + 1] = ' ';
    out[out[0] + 2] = '(';
    memcpy(out + out[0] + 3, own + 1, n);
    out[out[0] + 3 + n] = ')';
    // Written last, because the positions above are all counted from the old length. A public text
    // of 18 and a local one of 17 give 18 + 3 + 17 = 38.
    out[0] = static_cast<unsigned char>(out[0] + 3 + n);
}

void av_Debug_AudioReceiveWindow_Open()
{
    if (open_window(gDebug_AudioReceiveWindow, GfxRect{200, 360, 440, 680}, "Audio", true, true))
        redraw(gDebug_AudioReceiveWindow);
}

void av_Debug_AudioReceiveWindow_Close() { close_window(gDebug_AudioReceiveWindow); }
void av_Debug_AudioReceiveWindow_Idle() {}

void av_Debug_AudioReceiveWindow_HandleClickGrow(const T_UiEvent* ev)
{
    grow(gDebug_AudioReceiveWindow, ev, 128);
}

void av_Debug_AudioReceiveWindow_HandleClickZoom(const T_UiEvent*)
{
    // Here the zoom button switches a frozen state, which shows as a pink background. It is
    // separate from the message ring's freeze.
    gDebug_AudioFrozen = !gDebug_AudioFrozen;
    redraw(gDebug_AudioReceiveWindow);
}

void av_Debug_DigitizerWindow_Open()
{
    if (open_window(gDebug_DigitizerWindow, GfxRect{60, 20, 300, 340}, "Digitizer", false, false))
        redraw(gDebug_DigitizerWindow);
}

void av_Debug_DigitizerWindow_Close() { close_window(gDebug_DigitizerWindow); }

void av_Debug_4bppWindow_Open()
{
    if (open_window(gDebug_4bppWindow, GfxRect{80, 40, 320, 360}, "4 bit", false, false))
        redraw(gDebug_4bppWindow);
}

void av_Debug_4bppWindow_Close() { close_window(gDebug_4bppWindow); }

void av_Debug_DebugStringNum(const char*, int32_t, int32_t) {}

UiWindow* av_Debug_MessageWindow() { return gDebug_MessageWindow; }
UiWindow* av_Debug_NetStatsWindow() { return gDebug_NetStatsWindow; }
UiWindow* av_Debug_AudioReceiveWindow() { return gDebug_AudioReceiveWindow; }
UiWindow* av_Debug_DigitizerWindow() { return gDebug_DigitizerWindow; }
UiWindow* av_Debug_4bppWindow() { return gDebug_4bppWindow; }
uint32_t av_Debug_FileBytes() { return gDebug_file_bytes; }
bool av_Debug_Dither() { return gDebug_Dither8to4; }
