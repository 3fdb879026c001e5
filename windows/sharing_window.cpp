// The shared content window (see sharing.h): its state, stored record,
// layout, drawing, toolbar, history, lent bitmap, scrolling and drops.
#include <strings.h>

#include <algorithm>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/prefs_file.h"
#include "app/shell_calls.h"
#include "app/window_pos.h"
#include "host/dialog.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_screen_capture.h"
#include "host/ui/ui_scroll_bar.h"
#include "host/ui/ui_copy.h"
#include "host/ui/ui_window.h"
#include "media/media_state.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/url_launch.h"
#include "record/window_calls.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/screen_calls.h"
#include "session/screen_file.h"
#include "session/screen_share.h"
#include "session/shell_calls.h"
#include "windows/sharing.h"
#include "windows/sharing_dialogs.h"
#include "windows/sharing_frame.h"
#include "windows/sharing_launch.h"
#include "windows/shell_calls.h"

// Runs the sharing window from one heap object, null until the window is first created and again
// after shutdown. A press marks a toolbar button; its release changes the mode and hands a state
// to av_OS_BR_ButtonAction, which drives transfers and screen sharing. Paths go through share,
// which offers them to the session, then are opened locally and ranked in the history. Decoders
// draw into a lent bitmap, whose visible part av_OS_BR_DrawContent copies to the window.
// av_OS_BR_Init must run before the window is created, since position, size and frame come from
// the stored record.
T_BrWindow* gBR_OS = nullptr;

namespace {

constexpr uint32_t kBrsrType = 0x62727372;   // 'brsr'
constexpr int16_t kBrsrId = 1000;
constexpr UiRGB kGrey{0xDDDD, 0xDDDD, 0xDDDD};
constexpr UiRGB kBlack{0, 0, 0};
constexpr UiRGB kWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr UiRGB kDark{0x8888, 0x8888, 0x8888};
// Indexed by button number, in the same order as kNames in lay_out: Back is 282, Receive is 280.
// Reordering one without the other gives a button the wrong picture or name.
constexpr int16_t kIcons[kBrButtons] = {282, 283, 285, 280, 284, 281, 286, 290, 293, 292};
constexpr int16_t kContentTop = 45;
constexpr int16_t kGeneva = 3;
constexpr int32_t kArrowStep = 8;
// The most files taken from one choice or one av_OS_BR_LoadFiles call; those after the sixteenth
// are skipped.
constexpr size_t kLoadMax = 16;
constexpr int16_t kHelpMessage = 15;

// The record as last loaded or saved. Moving or resizing the window doesn't touch it;
// av_OS_BR_Shutdown gathers the current values.
T_BrPrefs g_prefs;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Stores the high byte first, whatever the host's order. Going through uint16_t keeps negative
// coordinates intact: -2 becomes FF FE, and be16 with a cast to int16_t gives -2 again.
void put16(uint8_t* p, int16_t v)
{
    p[0] = uint8_t(uint16_t(v) >> 8);
    p[1] = uint8_t(v);
}

GfxRect rect(int top, int left, int bottom, int right)
{
    return GfxRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}

// Right and bottom edges are outside: the first button spans columns 10 to 25, and a click at 26
// misses it.
bool in(const GfxRect& r, UiPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

// Turns the event's screen point into window coordinates; with no window the point comes back
// unchanged.
UiPoint local(const T_UiEvent& ev)
{
    return gBR_OS && gBR_OS->window ? ui_global_to_local(gBR_OS->window, ev.where) : ev.where;
}

bool showing() { return gBR_OS && gBR_OS->window && ui_window_visible(gBR_OS->window); }

void set_port() { ui_set_port(ui_window_port(gBR_OS->window)); }

// Derives each area from the window's width and height, so both must be set first. It moves the
// bars but draws nothing; callers redraw when the window is visible.
void lay_out()
{
    T_BrWindow& b = *gBR_OS;
    const int h = b.height, w = b.width;
    // Each icon button's name: its tooltip and what assistive tools read.
    static const char* const kNames[kBrButtons] = {"Back", "Forward", "Stop", "Receive", "Hold",
                                                   "Send", "Load", "Applications", "Screen", "Help"};
    std::vector<UiNamedArea> named;
    for (int i = 0; i < kBrButtons; ++i) {
        // Sixteen pixels wide with a gap of twelve: button 3 runs from 94 to 110.
        b.button_rect[i] = rect(5, 10 + 28 * i, 21, 26 + 28 * i);
        named.push_back({b.button_rect[i], kNames[i]});
    }
    if (b.window) ui_set_named_areas(b.window, named);
    b.popup_rect = rect(25, 5, 45, w - 5);
    // Leaves room for the scroll bars and the status line. A window of 325 by 325 gets rows 45 to
    // 293 and columns 0 to 308, so 248 by 308 pixels of picture.
    b.content_rect = rect(kContentTop, 0, h - 32, w - 17);
    b.status_rect = rect(h - 15, 0, h, w - 15);
    if (b.vbar) ui_sb_set_rect(b.vbar, rect(kContentTop, w - 17, h - 32, w - 1));
    if (b.hbar) ui_sb_set_rect(b.hbar, rect(h - 32, 0, h - 16, w - 17));
}

// Draws the look that the caller asks for, which during a press differs from the button's mode.
void draw_button(int16_t i, bool pressed)
{
    if (!showing()) return;
    T_BrWindow& b = *gBR_OS;
    set_port();
    const GfxRect r = b.button_rect[i];
    // One pixel larger than the icon on each side, which leaves room for the frame.
    const GfxRect box = rect(r.top - 1, r.left - 1, r.bottom + 1, r.right + 1);
    ui_rgb_back_color(pressed ? kDark : kGrey);
    ui_erase_rect(box);
    ui_plot_icon(r, ui_get_cicon(kIcons[i]));
    if (b.mode[i] == kBrModeDisabled) {
        // Greyed: every other pixel of the icon takes the background.
        GfxSurface* s = ui_window_surface(b.window);
        // The start column shifts by one on odd rows, which gives a checkerboard and not stripes.
        for (int v = r.top; v < r.bottom; ++v)
            for (int hh = r.left + (v & 1); hh < r.right; hh += 2)
                gfx_set_pixel(s, hh, v, gfx_native(s->depth, kGrey.red, kGrey.green, kGrey.blue));
        // The pixels were written straight into the surface, so this part has to be brought to the
        // screen explicitly.
        ui_present_surface(b.window, r);
    }
    // An unpressed button gets a grey frame on grey, which wipes out the black one from the press.
    ui_rgb_fore_color(pressed ? kBlack : kGrey);
    ui_frame_rect(box);
    ui_rgb_back_color(kGrey);
}

// The look at rest: switches that are on and a latched Send stay down, and it serves to undo a
// press that was dragged off.
bool drawn_pressed(int16_t i)
{
    const int16_t m = gBR_OS->mode[i];
    return m == kBrModeOn || m == kBrModeLatched;
}

void draw_popup()
{
    if (!showing()) return;
    T_BrWindow& b = *gBR_OS;
    set_port();
    ui_rgb_back_color(kWhite);
    ui_erase_rect(b.popup_rect);
    ui_rgb_fore_color(kBlack);
    ui_frame_rect(b.popup_rect);
    ui_text_font(kGeneva);
    ui_text_size(10);
    std::string title = b.current >= 0 ? b.history[b.current].title : "";
    // Stops a long title 16 pixels short of the right edge, where the mark is drawn.
    ui_clip_rect(rect(b.popup_rect.top, b.popup_rect.left + 1, b.popup_rect.bottom, b.popup_rect.right - 16));
    ui_move_to(int16_t(b.popup_rect.left + 6), int16_t(b.popup_rect.bottom - 6));
    ui_draw_text(reinterpret_cast<const uint8_t*>(title.data()), title.size());
    // Opens the clip to the full coordinate range again; otherwise later drawing in this port
    // would stay confined to the popup.
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
    // The popup's mark.
    const int16_t mx = int16_t(b.popup_rect.right - 13), my = int16_t(b.popup_rect.top + 8);
    // Four lines, each shorter by a pixel at both ends: the first spans mx to mx + 7, the last mx
    // + 3 to mx + 4, which makes a triangle pointing down.
    for (int k = 0; k < 4; ++k) {
        ui_move_to(int16_t(mx + k), int16_t(my + k));
        ui_line_to(int16_t(mx + 7 - k), int16_t(my + k));
    }
    ui_rgb_back_color(kGrey);
}

void draw_status()
{
    if (!showing()) return;
    T_BrWindow& b = *gBR_OS;
    set_port();
    ui_rgb_back_color(kGrey);
    ui_erase_rect(b.status_rect);
    ui_rgb_fore_color(kBlack);
    ui_move_to(0, b.status_rect.top);
    ui_line_to(b.status_rect.right, b.status_rect.top);
    ui_text_font(kGeneva);
    ui_text_size(10);
    ui_clip_rect(b.status_rect);
    ui_move_to(4, int16_t(b.status_rect.bottom - 3));
    // status is a length byte followed by the text, as set_status builds it, not a C string.
    ui_draw_string(b.status);
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
}

void draw_all()
{
    if (!showing()) return;
    T_BrWindow& b = *gBR_OS;
    set_port();
    ui_rgb_back_color(kGrey);
    ui_erase_rect(rect(0, 0, b.height, b.width));
    for (int16_t i = 0; i < kBrButtons; ++i) draw_button(i, drawn_pressed(i));
    draw_popup();
    av_OS_BR_DrawContent();
    if (b.vbar && ui_sb_visible(b.vbar)) ui_sb_draw(b.vbar);
    if (b.hbar && ui_sb_visible(b.hbar)) ui_sb_draw(b.hbar);
    draw_status();
}

// Back and forward by the history: forward when the current rank is at
// least 2, back when it is below the item count.
void enable_history_buttons()
{
    T_BrWindow& b = *gBR_OS;
    // With no current entry the rank is 0, which disables both buttons.
    const int32_t rank = b.current >= 0 ? b.history[b.current].rank : 0;
    b.mode[kBrForward] = rank >= 2 ? kBrModePush : kBrModeDisabled;
    // With three items, rank 1 allows Back alone, rank 2 both, and rank 3 Forward alone.
    b.mode[kBrBack] = rank > 0 && rank < b.items ? kBrModePush : kBrModeDisabled;
    draw_button(kBrBack, false);
    draw_button(kBrForward, false);
}

// Rank 1 is the newest entry and also the first menu item; a slot is the place in the array, which
// doesn't move. Free slots have rank 0, so callers must ask for 1 or more.
int16_t slot_of_rank(int32_t rank)
{
    for (int16_t i = 0; i < gBR_OS->used; ++i)
        if (gBR_OS->history[i].rank == rank) return i;
    return -1;
}

// Shares a path or address with the parties and opens it; true when the
// core took it as a screen source. title_out gets the core's title.
bool share(const char* path, char* title_out, bool* local_file)
{
    // Remembered so that the Send button can share the same item again later.
    if (gBR_OS) strncpyn(gBR_OS->path, path, sizeof gBR_OS->path);
    // On this way out title_out and local_file stay as the caller set them, so callers initialize
    // both.
    if (com_user_screen_path_load(path)) return true;
    char title[256] = "";
    *local_file = com_user_ft_url(path, title, 0, 0) != 0 && title[0] != 0;
    com_user_ft_url_complete(nullptr);
    // The path stands in when the core gave no title. title_out must have room for 256 bytes.
    if (title_out) strncpyn(title_out, title[0] ? title : path, 256);
    return false;
}

void open_item(const char* path, bool local_file)
{
    if (local_file) av_OS_BR_OpenFile(path);
    else av_OS_BR_OpenURL(path);
}

// Stores the text behind a length byte, which is why it is cut at 255. A hidden window still keeps
// the text, and the next full drawing shows it.
void set_status(const char* text)
{
    if (!gBR_OS) return;
    const size_t n = std::min<size_t>(strlen(text), 255);
    gBR_OS->status[0] = uint8_t(n);
    memcpy(gBR_OS->status + 1, text, n);
    draw_status();
}

// The desktop may refuse its screen (the user closed its chooser), have no
// way to give it, or stop a running cast: the screen switch then goes off
// and the status line says why. True when it went off.
bool screen_source_lost()
{
    // Once the switch is off this returns early, so the idle loop reports a loss one time and
    // doesn't repeat it.
    if (!gBR_OS || !gBR_OS->screen) return false;
    const char* why = nullptr;
    switch (ui_screen_state()) {
    case kUiScreenRefused: why = "Screen sharing was not allowed"; break;
    case kUiScreenFailed: why = "Screen sharing is not available on this desktop"; break;
    case kUiScreenEnded: why = "Screen sharing was stopped by the desktop"; break;
    default: return false;
    }
    gBR_OS->mode[kBrScreen] = kBrModeOff;
    draw_button(kBrScreen, false);
    // State 0 clears the screen flag and closes the frame. That branch doesn't call back here, so
    // the two functions can't loop even when av_OS_BR_ButtonAction itself called this one.
    av_OS_BR_ButtonAction(kBrScreen, 0);
    set_status(why);
    return true;
}

// The bar's step callback; whether it is the vertical bar decides the axis.
void sb_action(UiScrollBar* sb, int16_t part) { av_OS_BR_Scroll(gBR_OS && sb == gBR_OS->vbar, part); }
// Turns mouse positions into distances for av_OS_BR_ScrollThumb, so it has to remember the last
// position between calls.
void sb_thumb(UiScrollBar* sb, UiPoint mouse)
{
    if (!gBR_OS) return;
    const bool vertical = sb == gBR_OS->vbar;
    static UiPoint last{0, 0};
    static UiScrollBar* last_bar = nullptr;
    // A different bar, or one that isn't being tracked, starts from the present position. The
    // first distance is then 0 and the picture doesn't jump by the gap to the previous drag.
    if (last_bar != sb || ui_sb_tracking(sb) == kUiSbNone) last = mouse;
    last_bar = sb;
    const int32_t distance = vertical ? mouse.v - last.v : mouse.h - last.h;
    last = mouse;
    av_OS_BR_ScrollThumb(vertical, distance);
}

// Brings offsets, bars and source rectangle in line. It has to run after a change of the picture's
// size, the window's size or an offset; callers may add any step and leave the limits to this
// function.
void adjust_scroll()
{
    T_BrWindow& b = *gBR_OS;
    const int32_t ch = b.content_rect.bottom - b.content_rect.top, cw = b.content_rect.right - b.content_rect.left;
    // A picture 480 high in 248 visible rows can scroll by 232. One that fits gives 0, which also
    // hides the bar below.
    const int32_t vmax = std::max(0, b.pic_height - ch), hmax = std::max(0, b.pic_width - cw);
    b.scroll_v = std::clamp(b.scroll_v, 0, vmax);
    b.scroll_h = std::clamp(b.scroll_h, 0, hmax);
    if (b.vbar) {
        ui_sb_set_max(b.vbar, vmax);
        ui_sb_set_value(b.vbar, b.scroll_v);
        ui_sb_show(b.vbar, vmax > 0);
    }
    if (b.hbar) {
        ui_sb_set_max(b.hbar, hmax);
        ui_sb_set_value(b.hbar, b.scroll_h);
        ui_sb_show(b.hbar, hmax > 0);
    }
    b.source_rect = rect(b.scroll_v, b.scroll_h, b.scroll_v + b.pic_height, b.scroll_h + b.pic_width);
    ttp_os_log("AdjustScroll top %d left %d\n", int(b.source_rect.top), int(b.source_rect.left));
}

// The window is shown first because draw_all returns without drawing while it is hidden.
void show_window()
{
    T_BrWindow& b = *gBR_OS;
    ui_show_window(b.window);
    ui_select_window(b.window);
    draw_all();
    ui_flush_window(b.window);
    av_Menus_NotifyWindowOpened();
}

// Creates the window hidden and once; a later call finds gBR_OS set and returns true. When it
// fails, gBR_OS stays null and nothing is left allocated for it.
bool av_OS_BR_Initialize()
{
    if (gBR_OS) return true;
    av_OS_BR_AddResources();
    auto* b = new (std::nothrow) T_BrWindow{};
    if (!b) return false;
    UiWindowDesc desc;
    desc.bounds = rect(46, 490, 46 + 325, 490 + 325);
    desc.title = "Sharing";
    desc.visible = false;
    desc.go_away = true;
    desc.growable = true;
    UiWindow* splash = av_UI_Dialog_SplashScreen_Window();
    b->window = ui_new_window(desc, splash);
    if (!b->window) {
        delete b;
        return false;
    }
    // Published before the rest of the setup, because enable_history_buttons, set_status and
    // lay_out work through gBR_OS.
    gBR_OS = b;
    // Push is the default; the four switches below get their own modes. Receive starts on, and
    // b->receive is set to match because the mode alone doesn't reach the session.
    for (auto& m : b->mode) m = kBrModePush;
    b->mode[kBrReceive] = kBrModeOn;
    b->mode[kBrHold] = kBrModeOff;
    b->mode[kBrSend] = kBrModeLatch;
    b->mode[kBrScreen] = kBrModeOff;
    b->receive = 1;
    // -1 means none, both for the current history slot and for the pressed button, since 0 is a
    // valid index.
    b->current = -1;
    b->pressed = -1;
    ui_new_menu(UiMenuDesc{kBrMenu, "History", nullptr, 0});
    // The bars start with empty rectangles; lay_out gives them their place once the size is known.
    b->vbar = ui_sb_new(b->window, GfxRect{0, 0, 0, 0});
    b->hbar = ui_sb_new(b->window, GfxRect{0, 0, 0, 0});
    for (UiScrollBar* sb : {b->vbar, b->hbar}) {
        ui_sb_set_procs(sb, sb_action, sb_thumb);
        ui_sb_show(sb, false);
    }
    enable_history_buttons();
    int16_t h = g_prefs.left, v = g_prefs.top;
    av_UI_ValidWindowPosition(&h, &v);
    ui_move_window(b->window, h, v);
    // A stored size keeps within what the grow box allows.
    const GfxRect screen = ui_main_screen_bounds();
    // The upper limit is raised to the minimum when the screen is smaller than that, because
    // std::clamp requires its low bound not to exceed the high one.
    b->width = std::clamp<int16_t>(g_prefs.width, kBrMinWidth, std::max<int16_t>(kBrMinWidth, int16_t(screen.right - screen.left)));
    b->height = std::clamp<int16_t>(g_prefs.height, kBrMinHeight, std::max<int16_t>(kBrMinHeight, int16_t(screen.bottom - screen.top)));
    ui_size_window(b->window, b->width, b->height);
    set_status("Ready");
    // Comes after the size and the bars exist, as it positions the bars from the size.
    lay_out();
    // The frame keeps its size; a corner off the desktop moves it back.
    GfxRect f = g_prefs.frame;
    int16_t fh = f.left, fv = f.top;
    if (!av_UI_ValidWindowPosition(&fh, &fv)) {
        ttp_os_log("Adjust overlay rect\n");
        // Moves the corner and keeps the extent: a frame 100 high and 200 wide is still that size
        // at its new place.
        f = rect(fv, fh, fv + (f.bottom - f.top), fh + (f.right - f.left));
    }
    InitScreenCap(f);
    return true;
}

}  // namespace

// ---- Stored record ----

T_BrPrefs br_prefs_unpack(const uint8_t* p, size_t size)
{
    T_BrPrefs r;
    // r holds the defaults at this point, so a missing record, another length or another version
    // gives the defaults as a whole, not a mixture.
    if (!p || size != kBrsrSize) return r;
    const uint32_t version = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (version != kBrsrVersion) return r;
    r.open_at_quit = p[4];
    // Byte 5 is unused; the 16-bit fields start at 6 and the last one ends at byte 21.
    r.top = int16_t(be16(p + 6));
    r.left = int16_t(be16(p + 8));
    r.height = int16_t(be16(p + 10));
    r.width = int16_t(be16(p + 12));
    r.frame = GfxRect{int16_t(be16(p + 14)), int16_t(be16(p + 16)), int16_t(be16(p + 18)), int16_t(be16(p + 20))};
    return r;
}

// Counterpart of br_prefs_unpack: the offsets and the byte order must match there.
void br_prefs_pack(const T_BrPrefs& r, uint8_t out[kBrsrSize])
{
    // Clears the unused byte as well, so equal settings give equal records.
    memset(out, 0, kBrsrSize);
    out[0] = uint8_t(r.version >> 24);
    out[1] = uint8_t(r.version >> 16);
    out[2] = uint8_t(r.version >> 8);
    out[3] = uint8_t(r.version);
    out[4] = r.open_at_quit;
    put16(out + 6, r.top);
    put16(out + 8, r.left);
    put16(out + 10, r.height);
    put16(out + 12, r.width);
    put16(out + 14, r.frame.top);
    put16(out + 16, r.frame.left);
    put16(out + 18, r.frame.bottom);
    put16(out + 20, r.frame.right);
}

// ---- Opening and closing ----

void av_OS_BR_Init()
{
    std::vector<uint8_t> bytes;
    // When no record is stored, the empty vector makes br_prefs_unpack return the defaults.
    av_Preferences_CopyResource(&bytes, kBrsrType, kBrsrId);
    g_prefs = br_prefs_unpack(bytes.data(), bytes.size());
    // g_prefs has to be filled by now, since opening reads the window's place and size from it.
    if (g_prefs.open_at_quit) av_OS_BR_Open();
}

int32_t ui_browser_open()
{
    if (!av_OS_BR_Initialize()) return 0;
    show_window();
    // Closing turned both off in the session but left the switches alone, so each opening passes
    // their positions on again.
    VT_Set_URL_recv(gBR_OS->receive != 0);
    VT_Set_URL_send(gBR_OS->send != 0);
    return 1;
}

int32_t av_OS_BR_Open() { return ui_browser_open(); }

void ui_browser_open_if_closed()
{
    if (!showing()) ui_browser_open();
}

bool ui_browser_is_open() { return showing(); }

// Hides the window without freeing it: the history, the lent bitmap and the Receive and Send
// switches survive until the next opening. Screen sharing does end, and its switch goes off.
void av_OS_BR_HandleClickClose()
{
    if (!gBR_OS) return;
    VT_Set_URL_recv(false);
    VT_Set_URL_send(false);
    ui_hide_window(gBR_OS->window);
    gBR_OS->screen = 0;
    gBR_OS->mode[kBrScreen] = kBrModeOff;
    CloseScreenSelectionWindow();
    StopScreenSelection();
    av_Menus_NotifyWindowClosed();
}

void av_OS_BR_Shutdown()
{
    // Read first, while the window still exists; after the disposal below it would come out as
    // closed.
    g_prefs.open_at_quit = showing() ? 1 : 0;
    if (gBR_OS) {
        GfxRect b = ui_window_bounds(gBR_OS->window);
        g_prefs.top = b.top;
        g_prefs.left = b.left;
        g_prefs.height = gBR_OS->height;
        g_prefs.width = gBR_OS->width;
        GetOverlaySelect(&g_prefs.frame);
        uint8_t bytes[kBrsrSize];
        br_prefs_pack(g_prefs, bytes);
        // Reached when a window was created in this run; otherwise nothing is written and the
        // stored record keeps its values.
        av_Preferences_SaveResource(bytes, sizeof bytes, kBrsrType, kBrsrId, "Sharing");
        // The bars belong to the window, so they go before it.
        ui_sb_dispose(gBR_OS->vbar);
        ui_sb_dispose(gBR_OS->hbar);
        ui_dispose_window(gBR_OS->window);
        ui_dispose_menu(kBrMenu);
        gfx_surface_dispose(&gBR_OS->bits);
        delete gBR_OS;
        gBR_OS = nullptr;
    }
    // Runs with or without a window, because opening a received file can raise a question while
    // the sharing window was never created.
    av_OS_Permit_CloseAll();
    ui_com_fto_close_dialog();
    overlay_forget();
    ui_screen_shutdown();
}

UiWindow* av_OS_BR_GetWindowPtr() { return gBR_OS ? gBR_OS->window : nullptr; }

// ---- Calls from the sessions ----

void ui_browser_navigate(const char* address, int32_t)
{
    // An empty address is dropped before it can reach the log or the history.
    if (!address || !address[0]) return;
    ttp_os_log("navigate %s\n", address);
    // A peer's web address opens at once; anything else ("file:", paths,
    // other schemes) waits in the history for the user to choose it.
    const bool web = strncasecmp(address, "http://", 7) == 0 || strncasecmp(address, "https://", 8) == 0 ||
                     strncasecmp(address, "www.", 4) == 0;
    const bool hold = gBR_OS && gBR_OS->hold;
    // Held and non-web addresses are inserted without becoming current. With no window the insert
    // does nothing, so such an address leaves no entry.
    if (hold || !web) {
        av_OS_BR_Menu_Insert(address, address, 0);
        return;
    }
    av_OS_BR_OpenURL(address);
    av_OS_BR_Menu_Insert(address, address, 1);
}

void ui_browser_navigate_file(const char* title, const char* path, int32_t browse, int32_t default_app)
{
    if (!path || !path[0]) return;
    // Without browse, or with the default application asked for, the file is opened directly: Hold
    // doesn't apply and the history gets no entry.
    if (!browse || default_app) {
        if (default_app) av_OS_BR_OpenFileDefault(path);
        else av_OS_BR_OpenFile(path);
        return;
    }
    if (gBR_OS && gBR_OS->hold) {
        av_OS_BR_Menu_Insert(title ? title : path, path, 0);
        return;
    }
    av_OS_BR_OpenFile(path);
    av_OS_BR_Menu_Insert(title ? title : path, path, 1);
}

void ui_browser_display_photo(const char*, const char* path) { av_OS_BR_OpenPhoto(path); }

void ui_browser_open_file(const char* file)
{
    // The window comes first because av_OS_BR_GetBits has no bitmap to lend before gBR_OS exists.
    ui_browser_open_if_closed();
    if (file) com_user_screen_file_to_pix(file);
}

int32_t ui_browser_refresh_folder(const char*) { return 1; }

void ui_browser_set_status_bar(const char* text) { set_status(text ? text : ""); }
void av_OS_BR_SetStatus(const char* text) { set_status(text ? text : ""); }

void ui_browser_update_buttons() {}
int32_t ui_browser_stop_send() { return 0; }

// Lends the decoders a 16-bit bitmap that the window keeps and frees at shutdown. A later call may
// replace it, so the pointer is good until the next request for a larger size.
bool av_OS_BR_GetBits(int32_t width, int32_t height, uint8_t** base, int32_t* row_bytes)
{
    if (!gBR_OS || width <= 0 || height <= 0) return false;
    // Rounds up to a multiple of 8: 321 becomes 328, and 240 stays. The limits below apply to the
    // rounded size.
    const int32_t w8 = (width + 7) & ~7, h8 = (height + 7) & ~7;
    if (w8 > kBrBitsWidthMax || h8 > kBrBitsHeightMax) return false;
    T_BrWindow& b = *gBR_OS;
    // Replaced when either side is too small, which drops the old pixels; a larger bitmap is kept
    // and reused.
    if (b.bits.base && (b.bits.width < w8 || b.bits.height < h8)) gfx_surface_dispose(&b.bits);
    if (!b.bits.base && !gfx_surface_new(&b.bits, 16, w8, h8)) return false;
    *base = b.bits.base;
    *row_bytes = int32_t(b.bits.row_bytes & 0x3FFF);
    // A new picture size changes the scroll limits; the same size leaves the user's position
    // alone.
    if (width != b.pic_width || height != b.pic_height) {
        b.pic_width = width;
        b.pic_height = height;
        adjust_scroll();
    }
    return true;
}

void av_OS_BR_UpdateBits(int32_t clear)
{
    if (!showing()) return;
    // Erases the whole content area, which matters when the new picture is smaller than the one
    // before and wouldn't cover it.
    if (clear) {
        set_port();
        ui_rgb_back_color(kGrey);
        ui_erase_rect(gBR_OS->content_rect);
    }
    av_OS_BR_DrawContent();
    ui_flush_window(gBR_OS->window);
}

void av_OS_BR_DrawContent()
{
    if (!showing() || !gBR_OS->bits.base) return;
    T_BrWindow& b = *gBR_OS;
    // The smaller of what is left of the picture and what the window can show: a width of 640
    // scrolled by 400 leaves 240, even if 308 would fit.
    const int w = std::min<int>(b.pic_width - b.scroll_h, b.content_rect.right - b.content_rect.left);
    const int h = std::min<int>(b.pic_height - b.scroll_v, b.content_rect.bottom - b.content_rect.top);
    if (w <= 0 || h <= 0) return;
    // The bitmap holds the decoders' pixels, big-endian: brought to this
    // host's order for the copy.
    GfxSurface shown{};
    if (!gfx_surface_new(&shown, 16, w, h)) return;
    for (int v = 0; v < h; ++v) {
        // Two bytes a pixel: skips scroll_v rows and then scroll_h pixels to the first visible
        // one.
        const uint8_t* from = b.bits.base + size_t(b.scroll_v + v) * b.bits.row_bytes + size_t(b.scroll_h) * 2;
        uint8_t* to = shown.base + size_t(v) * shown.row_bytes;
        for (int c = 0; c < w; ++c) {
            // The bytes 12 34 give the value 0x1234, which memcpy then stores in the host's own
            // order.
            const uint16_t px = uint16_t(from[c * 2] << 8 | from[c * 2 + 1]);
            memcpy(to + size_t(c) * 2, &px, 2);
        }
    }
    GfxRect dst = rect(b.content_rect.top, b.content_rect.left, b.content_rect.top + h, b.content_rect.left + w);
    ui_copy_bits_to_window(&shown, b.window, rect(0, 0, h, w), dst, kUiSrcCopy);
    gfx_surface_dispose(&shown);
    // Shown as it is: invalidating it would ask for another update, whose
    // drawing would ask for the next, without end.
    ui_flush_window(b.window);
}

void av_OS_BR_LoadFPath(const char* path)
{
    if (!path || !path[0]) return;
    char p[256];
    strncpyn(p, path, sizeof p);
    size_t n = strlen(p);
    // A folder's colon path may end in a colon; "Disk:docs:" is shared as "Disk:docs".
    if (n > 0 && p[n - 1] == ':') p[n - 1] = 0;
    char title[256] = "";
    bool local_file = false;
    // A path taken as a screen source is neither opened here nor put into the history.
    if (share(p, title, &local_file)) return;
    av_OS_BR_OpenFile(p);
    av_OS_BR_Menu_Insert(title, p, 1);
}

int32_t av_OS_BR_GetContentOrigin(UiPoint* out)
{
    // Without a window the caller still gets a usable point, and the return value 0 tells it that
    // this is the fallback.
    if (!gBR_OS) {
        *out = UiPoint{40, 0};
        return 0;
    }
    // The vertical part comes first in UiPoint: a window whose top is at 100 puts the content at
    // 145.
    GfxRect b = ui_window_bounds(gBR_OS->window);
    *out = UiPoint{int16_t(b.top + kContentTop), b.left};
    ttp_os_log("origin_v %d content_rect %d\n", int(out->v), int(kContentTop));
    return 1;
}

// ---- History ----

void av_OS_BR_Menu_Insert(const char* title, const char* path, int32_t make_current)
{
    if (!gBR_OS || !title) return;
    T_BrWindow& b = *gBR_OS;
    // Copied first, because the arguments may point into an entry or into b.path, which are
    // rewritten further down.
    char t[256], p[256];
    strncpyn(t, title, sizeof t);
    strncpyn(p, path ? path : "", sizeof p);
    // Duplicates are judged by title, not by path. The old entry is removed and the new one goes
    // on top, so a title appears once.
    int16_t same = av_OS_BR_Menu_Find(t);
    if (same >= 0) av_OS_BR_Menu_Delete(same);
    if (b.items >= kBrHistoryMax) {
        // All in use: the oldest goes, with its menu item.
        for (int16_t i = 0; i < b.used; ++i)
            if (b.history[i].rank == b.items) {
                av_OS_BR_Menu_Delete(i);
                break;
            }
    }
    // Makes room for rank 1: ranks 1 and 2 become 2 and 3. Free slots keep rank 0.
    for (int16_t i = 0; i < b.used; ++i)
        if (b.history[i].rank > 0) b.history[i].rank++;
    // A slot freed earlier is used before the array grows.
    int16_t slot = -1;
    for (int16_t i = 0; i < b.used && slot < 0; ++i)
        if (b.history[i].rank == 0) slot = i;
    if (slot < 0 && b.used < kBrHistoryMax) slot = b.used++;
    if (slot < 0) return;
    T_BrHistoryEntry& e = b.history[slot];
    e.rank = 1;
    strncpyn(e.title, t, sizeof e.title);
    strncpyn(e.path, p, sizeof e.path);
    // Inserted at the top, which keeps the menu's item number equal to the rank;
    // av_OS_BR_Menu_Select relies on that.
    ui_insert_menu_item(kBrMenu, 0, UiMenuItemDesc{e.title});
    ui_enable_menu_item(kBrMenu, 1, true);
    b.items++;
    // Without make_current the current entry stays, but its rank has gone up by one. At rank 2
    // Forward becomes available and leads to the new entry.
    if (make_current) {
        b.current = slot;
        strncpyn(b.path, e.path, sizeof b.path);
    }
    draw_popup();
    enable_history_buttons();
}

// Takes a slot, not a rank, and closes the gap: when rank 2 of three goes, rank 3 becomes 2. It
// doesn't redraw; av_OS_BR_Menu_Insert does so at its end.
void av_OS_BR_Menu_Delete(int16_t slot)
{
    if (!gBR_OS || slot < 0 || slot >= gBR_OS->used) return;
    T_BrWindow& b = *gBR_OS;
    const int32_t rank = b.history[slot].rank;
    if (rank <= 0) return;
    b.history[slot].rank = 0;
    // Gives back the last slot alone; free slots further down wait for the next insert.
    if (slot == b.used - 1) b.used--;
    for (int16_t i = 0; i < b.used; ++i)
        if (b.history[i].rank > rank) b.history[i].rank--;
    // The rank saved above, before it was cleared, is the menu item's number.
    ui_delete_menu_item(kBrMenu, int16_t(rank));
    b.items--;
    if (b.current == slot) b.current = -1;
}

// Returns the slot of the live entry with exactly this title, or -1; freed slots still hold their
// old text and are skipped by rank.
int16_t av_OS_BR_Menu_Find(const char* title)
{
    if (!gBR_OS) return -1;
    for (int16_t i = 0; i < gBR_OS->used; ++i)
        if (gBR_OS->history[i].rank > 0 && strcmp(gBR_OS->history[i].title, title) == 0) return i;
    return -1;
}

// Offers the path to the session first and opens it on this machine when it wasn't taken as a
// screen source.
void av_OS_BR_Open_Path(const char* path)
{
    if (!gBR_OS || !path) return;
    char title[256] = "";
    bool local_file = false;
    if (share(path, title, &local_file)) return;
    open_item(path, local_file);
}

void av_OS_BR_Menu_Select(int16_t rank)
{
    if (!gBR_OS) return;
    int16_t slot = slot_of_rank(rank);
    if (slot < 0) return;
    // A copy, since the insert below deletes this entry and may write its slot again.
    T_BrHistoryEntry e = gBR_OS->history[slot];
    av_OS_BR_Open_Path(e.path);
    // Choosing from the menu moves the entry to rank 1, unlike Back and Forward, which leave the
    // order alone.
    av_OS_BR_Menu_Insert(e.title, e.path, 1);
}

namespace {

// Walks the ranks: +1 goes to an older entry, -1 to a newer one. Past either end nothing happens.
void history_step(int32_t delta)
{
    T_BrWindow& b = *gBR_OS;
    if (b.current < 0) return;
    const int32_t rank = b.history[b.current].rank + delta;
    // Also keeps rank 0 from slot_of_rank, where it would match a free slot.
    if (rank <= 0) return;
    int16_t slot = slot_of_rank(rank);
    if (slot < 0) return;
    b.current = slot;
    av_OS_BR_Open_Path(b.history[slot].path);
    draw_popup();
    enable_history_buttons();
}

}  // namespace

// ---- Toolbar ----

void av_OS_BR_ButtonAction(int16_t button, int16_t state)
{
    // state is 0 for a plain push or for off, 1 for on or for a short press of Send, and 2 for a
    // latched Send.
    if (!gBR_OS) return;
    T_BrWindow& b = *gBR_OS;
    switch (button) {
    case kBrBack: history_step(+1); return;
    case kBrForward: history_step(-1); return;
    case kBrStop:
        com_user_ft_cancel_recv_all();
        com_user_ft_cancel_send_all();
        return;
    case kBrReceive:
        b.receive = state ? 1 : 0;
        VT_Set_URL_recv(b.receive != 0);
        // Switching Receive off also cancels the transfers that are already running.
        if (!state) com_user_ft_cancel_recv_all();
        return;
    case kBrHold: b.hold = state ? 1 : 0; return;
    case kBrSend:
        if (state == 1 || state == 2) {
            b.send = 1;
            VT_Set_URL_send(true);
            // With the screen switch on, Send shares the frame; otherwise it shares the remembered
            // path, if there is one.
            if (b.screen) {
                SendScreenSelection(state == 2 ? 1 : 0);
                if (state == 2) com_user_screen_update();
            } else if (b.path[0]) {
                char path[256];
                strncpyn(path, b.path, sizeof path);
                if (!com_user_screen_path_load(path)) {
                    char title[256];
                    com_user_ft_url(path, title, 0, 0);
                    com_user_ft_url_complete(nullptr);
                }
            }
            // A latched Send stays on. A short press falls through to the lines below, so it sends
            // once and switches off again in the same call.
            if (state == 2) return;
        }
        StopScreenSelection();
        b.send = 0;
        VT_Set_URL_send(false);
        return;
    case kBrLoad: {
        std::vector<std::string> paths;
        av_UI_Dialogs_ModalPrepare();
        const int ok = host_dialog_open("Share", "Choose files or folders to share", 0, &paths);
        // Runs before the result is looked at, so the cleanup also happens when the user cancels.
        av_UI_Dialogs_ModalCleanup();
        if (!ok) return;
        for (size_t i = 0; i < paths.size() && i < kLoadMax; ++i) av_OS_BR_LoadFPath(paths[i].c_str());
        return;
    }
    case kBrApps: av_OS_BR_Open_Approved(); return;
    case kBrScreen:
        // Set before the check below, because screen_source_lost does nothing while this flag is
        // 0.
        b.screen = state ? 1 : 0;
        if (state) {
            ui_screen_prepare();
            // By now the switch, the frame and the status line have been dealt with, so there is
            // nothing left to open.
            if (screen_source_lost()) return;
            OpenScreenSelectionWindow();
            // Send was latched before the screen was switched on, so the new frame is shared at
            // once.
            if (b.send) {
                SendScreenSelection(1);
                com_user_screen_update();
            }
        } else {
            CloseScreenSelectionWindow();
            StopScreenSelection();
        }
        return;
    case kBrHelp: com_open_url(ess(kHelpMessage)); return;
    default: return;
    }
}

void av_OS_BR_HandleClickContent(const T_UiEvent& ev)
{
    if (!gBR_OS) return;
    T_BrWindow& b = *gBR_OS;
    const UiPoint p = local(ev);
    for (int16_t i = 0; i < kBrButtons; ++i) {
        if (!in(b.button_rect[i], p)) continue;
        // A click on a disabled button is used up here and starts no press.
        if (b.mode[i] == kBrModeDisabled) return;
        b.pressed = i;
        // The release compares this time with its own to tell a short press of Send from a
        // latching one.
        b.press_ticks = ev.when;
        draw_button(i, true);
        return;
    }
    if (in(b.popup_rect, p)) {
        if (b.items <= 0) return;
        GfxRect wb = ui_window_bounds(b.window);
        // The menu opens at the current entry, or at the newest one when there is none.
        const int16_t pop = b.current >= 0 ? int16_t(b.history[b.current].rank) : 1;
        const int32_t choice =
            ui_popup_menu_select(kBrMenu, UiPoint{int16_t(wb.top + b.popup_rect.top), int16_t(wb.left + b.popup_rect.left)}, pop);
        // The menu's id is in the upper 16 bits and the item in the lower; item 0 means that
        // nothing was chosen.
        if ((choice >> 16) == kBrMenu && (choice & 0xFFFF) > 0) av_OS_BR_Menu_Select(int16_t(choice & 0xFFFF));
        return;
    }
    for (UiScrollBar* sb : {b.vbar, b.hbar}) {
        if (sb && ui_sb_visible(sb) && in(ui_sb_rect(sb), p)) {
            ui_sb_press(sb, p, ev.when);
            return;
        }
    }
}

void av_OS_BR_HandleMouseMove(const T_UiEvent& ev)
{
    if (!gBR_OS) return;
    for (UiScrollBar* sb : {gBR_OS->vbar, gBR_OS->hbar})
        if (sb && ui_sb_tracking(sb) != kUiSbNone) ui_sb_track(sb, local(ev), ev.when);
}

void av_OS_BR_HandleMouseUp(const T_UiEvent& ev)
{
    if (!gBR_OS) return;
    T_BrWindow& b = *gBR_OS;
    for (UiScrollBar* sb : {b.vbar, b.hbar})
        if (sb && ui_sb_tracking(sb) != kUiSbNone) ui_sb_release(sb, local(ev));
    const int16_t i = b.pressed;
    if (i < 0) return;
    // Cleared before the action runs, since the Load action opens a modal dialog and the press
    // must be over by then.
    b.pressed = -1;
    // Releasing outside the button cancels the press: it gets its resting look back and no action
    // runs.
    if (!in(b.button_rect[i], local(ev))) {
        draw_button(i, drawn_pressed(i));
        return;
    }
    switch (b.mode[i]) {
    case kBrModePush:
        draw_button(i, false);
        av_OS_BR_ButtonAction(i, 0);
        break;
    case kBrModeOff:
        // The mode changes before the action, so an action that switches itself off again, as a
        // refused screen does, has the last word.
        b.mode[i] = kBrModeOn;
        draw_button(i, true);
        av_OS_BR_ButtonAction(i, 1);
        break;
    case kBrModeOn:
        b.mode[i] = kBrModeOff;
        draw_button(i, false);
        av_OS_BR_ButtonAction(i, 0);
        break;
    case kBrModeLatch:
        // Holding Send for longer than kBrLatchTicks latches it; a shorter press sends once.
        if (ev.when - b.press_ticks > kBrLatchTicks) {
            b.mode[i] = kBrModeLatched;
            draw_button(i, true);
            av_OS_BR_ButtonAction(i, 2);
        } else {
            av_OS_BR_ButtonAction(i, 1);
            // Drawn up after the action, so the button looks pressed while the single send runs.
            draw_button(i, false);
        }
        break;
    case kBrModeLatched:
        b.mode[i] = kBrModeLatch;
        draw_button(i, false);
        av_OS_BR_ButtonAction(i, 0);
        break;
    default: break;
    }
    // Tested again because an action has run since the check at the top.
    if (gBR_OS && gBR_OS->window) ui_flush_window(gBR_OS->window);
}

// ---- Scrolling ----

void av_OS_BR_Scroll(bool vertical, int16_t part)
{
    if (!gBR_OS) return;
    T_BrWindow& b = *gBR_OS;
    // A page is the visible height or width, so paging leaves no rows or columns out.
    const int32_t page = vertical ? b.content_rect.bottom - b.content_rect.top : b.content_rect.right - b.content_rect.left;
    int32_t delta = 0;
    switch (part) {
    case kUiSbUpArrow: delta = -kArrowStep; break;
    case kUiSbDownArrow: delta = kArrowStep; break;
    case kUiSbPageUp: delta = -page; break;
    case kUiSbPageDown: delta = page; break;
    default: return;
    }
    (vertical ? b.scroll_v : b.scroll_h) += delta;
    // Pulls an offset that went past either end back into range, so the step above needs no check.
    adjust_scroll();
    av_OS_BR_DrawContent();
}

void av_OS_BR_ScrollThumb(bool vertical, int32_t distance)
{
    if (!gBR_OS) return;
    T_BrWindow& b = *gBR_OS;
    UiScrollBar* sb = vertical ? b.vbar : b.hbar;
    const GfxRect r = sb ? ui_sb_rect(sb) : GfxRect{0, 0, 0, 0};
    const int32_t length = vertical ? r.bottom - r.top : r.right - r.left;
    const int32_t max = sb ? ui_sb_max(sb) : 0;
    // Scales the mouse distance to the scroll range: with a maximum of 232 and a bar 248 long, 10
    // pixels give 2320 / 188 = 12. The product is taken in 64 bits so that it can't overflow, and
    // the divisor stays at least 1 on a short bar.
    const int32_t change = int32_t(int64_t(max) * distance / std::max(1, length - 60));
    (vertical ? b.scroll_v : b.scroll_h) += change;
    adjust_scroll();
    av_OS_BR_DrawContent();
}

// ---- Drops ----

int32_t av_OS_BR_DragReceive(const T_BrDragItem* items, size_t count)
{
    // With no file transfer active the drop is turned down before any item is looked at.
    if (!com_user_ft_active()) return kBrDragNotAccepted;
    bool used = false;
    for (size_t i = 0; i < count; ++i) {
        const T_BrDragItem& it = items[i];
        if (!it.data || it.size == 0) continue;
        char text[256];
        // The data carries a size and no terminator, so it is copied and closed with a NUL here;
        // text is cut at 255 bytes.
        const size_t n = std::min<size_t>(it.size, 255);
        memcpy(text, it.data, n);
        text[n] = 0;
        if (strlen(text) != n) continue;   // a NUL inside: not one path
        if (it.flavor == kBrFlavorFile) {
            // A file path that is too long is skipped, not cut, because a shortened path would
            // name something else.
            if (it.size > 255) continue;
            av_OS_BR_LoadFPath(text);
            used = true;
        } else if (it.flavor == kBrFlavorText) {
            char title[256] = "";
            bool local_file = false;
            if (!share(text, title, &local_file)) open_item(text, local_file);
            // The text itself is the title when share took it as a screen source and left title
            // empty.
            av_OS_BR_Menu_Insert(title[0] ? title : text, text, 1);
            used = true;
        }
    }
    // One usable item is enough for success, even if others were skipped.
    return used ? 0 : kBrDragNotAccepted;
}

void av_OS_BR_LoadFiles(const char* const* paths, size_t count)
{
    for (size_t i = 0; i < count && i < kLoadMax; ++i) av_OS_BR_LoadFPath(paths[i]);
}

// ---- The rest of the shell's calls ----

void av_OS_BR_Idle()
{
    // Checked first: when the desktop has ended the cast this clears the screen flag, and the
    // update below is skipped.
    screen_source_lost();
    if (gBR_OS && gBR_OS->send && gBR_OS->screen) com_user_screen_update_idle();
}

void av_OS_BR_HandleUpdateEvent()
{
    if (!showing()) return;
    // The drawing stays between begin and end, which belong together, so the early return for a
    // hidden window comes before both.
    ui_begin_update(gBR_OS->window);
    draw_all();
    ui_end_update(gBR_OS->window);
}

void av_OS_BR_HandleActivate(bool active)
{
    if (active) draw_all();
}

void av_OS_BR_HandleSuspendResume()
{
    if (showing() && !av_InBackground()) draw_status();
}

void av_OS_BR_HandleKeyDownEvent(const T_UiEvent&) {}

void av_OS_BR_SetSize(int16_t width, int16_t height)
{
    if (!gBR_OS) return;
    GfxRect screen = ui_main_screen_bounds();
    // The requested size is held to the limits here, so callers can pass on what the grow box
    // reports.
    gBR_OS->width = std::clamp<int16_t>(width, kBrMinWidth, int16_t(screen.right - screen.left));
    gBR_OS->height = std::clamp<int16_t>(height, kBrMinHeight, int16_t(screen.bottom - screen.top));
    ui_size_window(gBR_OS->window, gBR_OS->width, gBR_OS->height);
    // The order matters: adjust_scroll works out its limits from the content area that lay_out has
    // just set, and draw_all needs both.
    lay_out();
    adjust_scroll();
    draw_all();
}

void av_OS_BR_HandleClickGrow(const T_UiEvent& ev)
{
    if (!gBR_OS) return;
    const int32_t r = ui_grow_window(gBR_OS->window, ev);
    if (r == 0) return;
    // The width is in the lower 16 bits and the height in the upper; a result of 0, handled above,
    // leaves the size as it was.
    av_OS_BR_SetSize(int16_t(r & 0xFFFF), int16_t(r >> 16));
}

// Reports whether the point lies on the screen frame, not on this window.
bool av_OS_BR_AdjustCursor(UiPoint global) { return IsPointOnOverlay(global, nullptr); }

int32_t av_OS_BR_GetEditMenuFunctionEnable() { return 0; }
void av_OS_BR_HandleEditMenuFunction(int16_t) {}
