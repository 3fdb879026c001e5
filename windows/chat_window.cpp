// The chat window itself: its stored record, making, showing and hiding it
// (with the parties' chat requests, which follow its visibility), the
// layout around the splitter, drawing, scrolling and scroll-back, the mouse
// (tabs, links, selection, splitter, scroll bar, popup menu) as a state
// machine fed by mouse records, keys, the menus, fonts and drops. Main
// thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/ab_settings.h"
#include "addressbook/chat_calls.h"
#include "app/prefs_file.h"
#include "app/shell_calls.h"
#include "app/window_pos.h"
#include "core/call_window_calls.h"
#include "core/uc_calls.h"
#include "host/gfx_surface.h"
#include "host/ui/ui_cursor.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_scroll_bar.h"
#include "host/ui/ui_window.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "platform/log.h"
#include "session/pending_calls.h"
#include "session/send_message.h"
#include "session/session_actions.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "windows/chat_prefs.h"
#include "windows/chat_res.h"
#include "windows/chat_window.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"
#include "windows/shell_calls.h"

namespace {

constexpr UiRGB kGrey{0xDDDD, 0xDDDD, 0xDDDD};
constexpr UiRGB kBlack{0, 0, 0};
constexpr UiRGB kBlue{0, 0, 0xFFFF};
constexpr UiRGB kOutline{0x8888, 0x8888, 0x8888};
constexpr int16_t kGeneva = 3, kLabelSize = 9;
constexpr size_t kDropTextMax = 1024;
constexpr int32_t kDropLines = 20;

T_ChatPrefs g_prefs;

struct InWindow {
    UiPort* saved;
    bool ok;
    InWindow() : saved(ui_get_port()), ok(gChatData.window != nullptr)
    {
        if (!ok) return;
        ui_set_port(ui_window_port(gChatData.window));
        ui_clip_rect(GfxRect{0, 0, gChatData.height, gChatData.width});
        ui_rgb_fore_color(kBlack);
        ui_rgb_back_color(kGrey);
        ui_pen_normal();
        ui_text_mode(kUiSrcOr);
    }
    ~InWindow()
    {
        if (ok) ui_flush_drawn(gChatData.window);
        if (saved != nullptr) ui_set_port(saved);
    }
};

GfxRect rect(int top, int left, int bottom, int right)
{
    return GfxRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}

GfxRect inset(GfxRect r, int16_t d)
{
    r.top += d;
    r.left += d;
    r.bottom -= d;
    r.right -= d;
    return r;
}

bool in(const GfxRect& r, UiPoint p) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

void text_at(int16_t h, int16_t v, const std::string& s)
{
    ui_move_to(h, v);
    ui_draw_text(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

int16_t width_of(const std::string& s) { return ui_text_width(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

int32_t scroll_max()
{
    UiTE* te = gChatData.shown;
    if (te == nullptr) return 0;
    const GfxRect v = ui_te_view(te);
    const int32_t h = ui_te_height(te, ui_te_n_lines(te), 1);
    return std::max(0, h - (v.bottom - v.top));
}

// Moves the shown text so that it lies value pixels above its view's top.
void scroll_to(int32_t value)
{
    UiTE* te = gChatData.shown;
    if (te == nullptr) return;
    const int32_t dv = ui_te_scroll_offset(te) - value;
    if (dv != 0) ui_te_scroll(te, int16_t(std::clamp(dv, -32768, 32767)));
}

void draw_scroll_indicator()
{
    InWindow port;
    if (!port.ok) return;
    ui_rgb_fore_color(gChatScrollBack ? kBlue : kGrey);
    ui_frame_rect(inset(gChatData.transcript, 2));
}

void set_scroll_back(bool on)
{
    if (gChatScrollBack == on) return;
    gChatScrollBack = on;
    draw_scroll_indicator();
}

void scroll_bar_to(int32_t value)
{
    UiScrollBar* sb = gChatData.sb;
    const int32_t max = ui_sb_max(sb);
    value = std::clamp(value, 0, max);
    ui_sb_set_value(sb, value);
    scroll_to(value);
    set_scroll_back(value < max);
}

void scroll_action(UiScrollBar* sb, int16_t part)
{
    const GfxRect v = gChatData.shown != nullptr ? ui_te_view(gChatData.shown) : GfxRect{};
    const int32_t page = v.bottom - v.top;
    int32_t value = ui_sb_value(sb);
    switch (part) {
    case kUiSbUpArrow: value -= gChatScrollStep; break;
    case kUiSbDownArrow: value += gChatScrollStep; break;
    case kUiSbPageUp: value -= page; break;
    case kUiSbPageDown: value += page; break;
    default: return;
    }
    scroll_bar_to(value);
}

void scroll_thumb(UiScrollBar* sb, UiPoint mouse)
{
    const GfxRect r = ui_sb_rect(sb);
    const int32_t track = (r.bottom - r.top) - 3 * kUiSbArrow;
    if (track <= 0) return;
    const int32_t at = mouse.v - r.top - kUiSbArrow - kUiSbArrow / 2;
    scroll_bar_to(int32_t(int64_t(ui_sb_max(sb)) * std::clamp(at, 0, track) / track));
}

// Every connected party's requested streams derived again (the chat stream
// follows the window's visibility) and the chat indicators redrawn.
void resync_parties()
{
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        VT_RFP_SyncREQ_UI(p);
        VT_RFP_ResetREQ_DT(p);
        if (av_UI_CP_ButtonsShowing(p)) av_OS_CP_DrawIndicator(p, 2, av_UI_CP_GetIndicatorState(p, 2));
    }
    av_UI_PL_DrawIndicatorAll(2);
}

void show()
{
    ui_show_window(gChatData.window);
    av_UI_ChatWindow_DrawAll();
    av_Menus_NotifyWindowOpened();
    resync_parties();
}

void apply_base_style()
{
    gChatData.base = UiTEStyle{gChatData.font, gChatData.size, 0, kBlack};
    UiFontInfo fi{};
    UiPort p;
    UiPort* saved = ui_get_port();
    GfxSurface none{};
    ui_port_init(&p, &none);
    ui_set_port(&p);
    ui_text_font(gChatData.font);
    ui_text_size(gChatData.size);
    ui_text_face(kUiBold);
    ui_get_font_info(&fi);
    if (saved != nullptr) ui_set_port(saved);
    gChatScrollStep = int16_t(std::max(1, fi.ascent + fi.descent + fi.leading));
}

void create()
{
    T_ChatData& d = gChatData;
    av_UI_ChatWindow_AddResources();
    UiWindowDesc desc = av_UI_ChatWindow_Template();
    d.height = std::max<int16_t>(g_prefs.height, 128);
    d.width = std::max<int16_t>(g_prefs.width, 128);
    desc.bounds = rect(desc.bounds.top, desc.bounds.left, desc.bounds.top + d.height, desc.bounds.left + d.width);
    d.window = ui_new_window(desc, av_UI_Dialog_SplashScreen_Window());
    if (d.window == nullptr) return;
    int16_t h = g_prefs.left, v = g_prefs.top;
    av_UI_ValidWindowPosition(&h, &v);
    ui_move_window(d.window, h, v);
    d.font = av_UI_ChatWindow_FontNumber(g_prefs.font_name);
    d.size = g_prefs.font_size;
    d.input_height = g_prefs.input_height;
    apply_base_style();
    av_UI_ChatWindow_Resize();

    d.input = ui_te_new(d.window, inset(d.input_area, 4), d.base);
    av_UI_ChatOutput_MakeText(0);
    T_ChatOutput& pub = gChatOutputs[0];
    gChatCurrent = 0;
    gChatOpenCount = 1;
    pub.position = 0;
    snprintf(pub.title, sizeof pub.title, "Public");
    av_UI_CTB_SetText(&pub.button, pub.title);
    av_UI_CTB_SetState(&pub.button, kCTBSelected);
    d.shown = pub.te;

    // The popup menu with its font and size submenus, kept with the window.
    ui_get_new_menu(kChatMenu);
    ui_get_new_menu(kChatFontMenu);
    ui_get_new_menu(kChatSizeMenu);
    ui_set_item_submenu(kChatMenu, kChatItemFont, kChatFontMenu);
    ui_set_item_submenu(kChatMenu, kChatItemSize, kChatSizeMenu);
    d.sb = ui_sb_new(d.window, d.transcript_sb);
    ui_sb_set_procs(d.sb, scroll_action, scroll_thumb);
    ui_sb_show(d.sb, true);
    d.isb = ui_sb_new(d.window, d.input_sb);
    ui_sb_show(d.isb, true);
    d.cursors[0] = ui_get_cursor(kChatCursorSplitter);
    d.cursors[1] = ui_get_cursor(kChatCursorIBeam);
    d.cursors[2] = ui_get_cursor(kChatCursorHand);
    gChatScrollBack = false;
    av_UI_ChatWindow_Resize();
    ui_te_activate(d.input);
    d.focus = d.input;
    d.status_code = -1;
    VT_Chat_SetStatus(0);
    ui_set_drop_proc(d.window, [](UiWindow*, const std::vector<UiDropItem>& items, UiPoint) {
        return av_UI_ChatWindow_DragReceive(items) == 0;
    });
}

void draw_outline(int16_t v)
{
    // The outline is a gray frame of the splitter zone moved to the mouse;
    // the pixels under it are kept and put back when it moves on.
    T_ChatData& d = gChatData;
    GfxSurface* s = ui_window_surface(d.window);
    const int16_t dv = int16_t(v - d.track_start_v);
    const GfxRect r = rect(d.splitter.top + dv, 0, d.splitter.bottom + dv, d.width);
    d.under_outline.clear();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) d.under_outline.push_back(gfx_get_pixel(s, x, y));
    d.track_v = v;
    InWindow port;
    ui_rgb_fore_color(kOutline);
    ui_frame_rect(r);
}

void erase_outline()
{
    T_ChatData& d = gChatData;
    if (d.under_outline.empty()) return;
    GfxSurface* s = ui_window_surface(d.window);
    const int16_t dv = int16_t(d.track_v - d.track_start_v);
    const GfxRect r = rect(d.splitter.top + dv, 0, d.splitter.bottom + dv, d.width);
    size_t k = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right && k < d.under_outline.size(); ++x) gfx_set_pixel(s, x, y, d.under_outline[k++]);
    d.under_outline.clear();
    ui_present_surface(d.window, r);
    ui_flush_window(d.window);
}

int16_t splitter_v(int16_t v) { return std::clamp<int16_t>(v, kChatMinInput, int16_t(gChatData.height - kChatMinInput)); }

void focus_on(UiTE* te)
{
    T_ChatData& d = gChatData;
    if (d.focus == te) return;
    if (d.focus != nullptr) ui_te_deactivate(d.focus);
    d.focus = te;
    ui_te_activate(te);
}

bool underlined_at(UiTE* te, int32_t offset)
{
    return offset > 0 && offset < ui_te_length(te) && ui_te_get_style(te, offset).face == kUiUnderline;
}

}  // namespace

bool av_UI_ChatWindow_Visible() { return gChatData.window != nullptr && ui_window_visible(gChatData.window); }

// ---- Life cycle ----

void av_UI_ChatWindow_Initialize()
{
    if (gChatData.window != nullptr) return;
    gChatData = T_ChatData{};
    av_UI_ChatOutputs_Reset();
    std::vector<uint8_t> bytes;
    av_Preferences_CopyResource(&bytes, kChatPrefsType, kChatPrefsId);
    chat_prefs_unpack(bytes.data(), bytes.size(), &g_prefs);
    av_UI_ChatWindow_Open();
}

void av_UI_ChatWindow_Open()
{
    T_ChatData& d = gChatData;
    if (d.window != nullptr) {
        if (ui_window_visible(d.window)) ui_select_window(d.window);
        else show();
        return;
    }
    create();
    if (d.window != nullptr && g_prefs.open_at_quit) show();
}

void av_UI_ChatWindow_Close()
{
    T_ChatData& d = gChatData;
    if (d.window == nullptr) return;
    const GfxRect b = ui_window_bounds(d.window);
    g_prefs.top = b.top;
    g_prefs.left = b.left;
    g_prefs.height = d.height;
    g_prefs.width = d.width;
    const char* name = av_UI_ChatWindow_FontName(d.font);
    g_prefs.font_name[0] = uint8_t(strlen(name));
    memcpy(g_prefs.font_name + 1, name, strlen(name));
    g_prefs.font_size = d.size;
    g_prefs.input_height = d.input_height;
    if (!ui_window_visible(d.window)) return;
    ui_hide_window(d.window);
    av_Menus_NotifyWindowClosed();
    VT_WriteChat(nullptr, 0);
    resync_parties();
}

void av_UI_ChatWindow_Shutdown()
{
    T_ChatData& d = gChatData;
    if (d.window == nullptr) return;
    g_prefs.open_at_quit = av_UI_IsChatWindowOpen() ? 1 : 0;
    av_UI_ChatWindow_Close();
    av_UI_ChatWindow_PlayStop();
    av_UI_ChatOutputDelete(-1);
    av_UI_ChatWindow_LogClose(0);
    av_UI_ChatOutputs_Reset();
    if (d.input != nullptr) ui_te_dispose(d.input);
    if (d.sb != nullptr) ui_sb_dispose(d.sb);
    if (d.isb != nullptr) ui_sb_dispose(d.isb);
    ui_dispose_menu(kChatSizeMenu);
    ui_dispose_menu(kChatFontMenu);
    ui_dispose_menu(kChatMenu);
    ui_dispose_window(d.window);
    d = T_ChatData{};
    uint8_t bytes[kChatPrefsSize];
    chat_prefs_pack(g_prefs, bytes);
    av_Preferences_SaveResource(bytes, sizeof bytes, kChatPrefsType, kChatPrefsId, "Chat");
}

bool av_UI_IsChatWindowOpen() { return av_UI_ChatWindow_Visible(); }
UiWindow* av_UI_ChatWindow_GetWindowPtr() { return gChatData.window; }

// ---- Layout ----

void av_UI_ChatWindow_Resize()
{
    T_ChatData& d = gChatData;
    const int16_t h = d.height, w = d.width;
    d.input_height = std::clamp<int16_t>(d.input_height, kChatMinInput, std::max<int16_t>(kChatMinInput, int16_t(h - 64)));
    const int16_t e = d.input_height;
    d.scrollback_line = rect(0, 0, 15, w - 15);
    d.popup = rect(-1, w - 15, 15, w + 1);
    d.transcript = rect(15, 0, h - e - 22, w - 15);
    d.transcript_sb = rect(14, w - 15, h - e - 21, w + 1);
    d.tab_row = rect(h - e - 21, 0, h - e - 1, w - 15);
    d.splitter = rect(h - e - 5, 0, h - e - 1, w + 1);
    d.input_area = rect(h - e - 1, 0, h - 15, w - 15);
    d.input_sb = rect(h - e - 2, w - 15, h - 14, w + 1);
    d.status = rect(h - 15, 0, h, w - 15);
    for (int32_t i = 0; i < kChatOutputs; ++i) {
        T_ChatOutput& o = gChatOutputs[i];
        const int16_t p = o.position;
        av_UI_CTB_SetRect(&o.button, rect(h - e - 19, 2 + 62 * p, h - e - 3, 62 + 62 * p));
        if (o.te != nullptr) {
            GfxRect r = inset(d.transcript, 4);
            if (o.te != d.shown) r.bottom = r.top;
            ui_te_set_view(o.te, r);
        }
    }
    if (d.input != nullptr) ui_te_set_view(d.input, inset(d.input_area, 4));
    if (d.window != nullptr) ui_size_window(d.window, w, h);
    if (d.sb != nullptr) ui_sb_set_rect(d.sb, d.transcript_sb);
    if (d.isb != nullptr) ui_sb_set_rect(d.isb, d.input_sb);
    av_UI_ChatWindow_RecalcTE();
}

void av_UI_ChatWindow_RecalcTE()
{
    T_ChatData& d = gChatData;
    if (d.shown == nullptr || d.sb == nullptr) return;
    const int32_t max = scroll_max();
    ui_sb_set_min(d.sb, 0);
    if (max == 0) {
        ui_sb_set_max(d.sb, 0);
        ui_sb_set_value(d.sb, 0);
        set_scroll_back(false);
        scroll_to(0);
    } else {
        ui_sb_set_max(d.sb, max);
        const int32_t value = gChatScrollBack ? std::min(max, ui_sb_value(d.sb)) : max;
        ui_sb_set_value(d.sb, value);
        scroll_to(value);
    }
    if (d.input != nullptr) ui_te_sel_view(d.input);
}

void av_UI_ChatWindow_AdjustControls()
{
    T_ChatData& d = gChatData;
    if (d.shown == nullptr || d.sb == nullptr) return;
    ui_sb_set_max(d.sb, scroll_max());
    ui_sb_set_value(d.sb, std::max(0, ui_te_scroll_offset(d.shown)));
}

void av_UI_ChatWindow_ScrollToEnd() { scroll_to(scroll_max()); }

// ---- Drawing ----

void av_UI_ChatWindow_DrawScrollbackLine()
{
    if (!av_UI_ChatWindow_Visible()) return;
    InWindow port;
    const T_ChatData& d = gChatData;
    av_UI_Draw3DRect(d.scrollback_line, 1, 0);
    ui_text_font(kGeneva);
    ui_text_size(kLabelSize);
    ui_text_face(kUiBold);
    text_at(8, 11, "Scrollback: ");
    ui_text_face(0);
    char count[32];
    snprintf(count, sizeof count, "%d characters  ", d.shown != nullptr ? ui_te_length(d.shown) : 0);
    ui_draw_text(reinterpret_cast<const uint8_t*>(count), strlen(count));
}

void av_UI_ChatWindow_DrawStatusString()
{
    if (!av_UI_ChatWindow_Visible()) return;
    T_ChatData& d = gChatData;
    InWindow port;
    av_UI_Draw3DRect(d.status, 1, 0);
    ui_text_font(kGeneva);
    ui_text_size(kLabelSize);
    if (!d.ft_status.empty()) {
        // A file transfer's note stands in for the status until the line
        // is next drawn.
        ui_text_face(0);
        text_at(8, int16_t(d.status.top + 11), d.ft_status);
        d.ft_status.clear();
        return;
    }
    ui_text_face(kUiBold);
    char text[512] = "";
    const T_ChatOutput& o = gChatOutputs[gChatCurrent];
    if (gChatCurrent != 0) com_get_chat_status(0, o.node_id, text, sizeof text);
    else if (d.status_code != 0) snprintf(text, sizeof text, "%s", d.status_text);
    else VT_Chat_GetPublicStatus(text, sizeof text);
    text_at(8, int16_t(d.status.top + 11), text);
    const int16_t text_end = int16_t(8 + width_of(text));
    if (o.logging) {
        const std::string note = ("Logging to " + o.log_name).substr(0, 245);
        int16_t left = int16_t(d.status.right - 5 - width_of(note));
        if (left < text_end) left = int16_t(text_end + 5);
        text_at(left, int16_t(d.status.top + 11), note);
    }
}

void av_UI_ChatWindow_AdjustStatusString() { av_UI_ChatWindow_DrawStatusString(); }

void av_UI_ChatWindow_DrawButton(int32_t index)
{
    if (!av_UI_ChatWindow_Visible() || index < 0 || index >= kChatOutputs) return;
    InWindow port;
    av_UI_CTB_Draw(&gChatOutputs[index].button);
}

void av_UI_ChatWindow_DrawAll()
{
    if (!av_UI_ChatWindow_Visible()) return;
    T_ChatData& d = gChatData;
    {
        InWindow port;
        ui_erase_rect(rect(0, 0, d.height, d.width));
        {
            const UiIconArt* art = ui_get_cicon(d.popup_open ? kChatIconPopupOpen : kChatIconPopup);
            if (art != nullptr) ui_plot_icon(rect(0, d.width - 15, 15, d.width), art);
        }
        ui_rgb_fore_color(kBlack);
        ui_move_to(0, int16_t(d.transcript.bottom));
        ui_line_to(int16_t(d.transcript.right - 1), int16_t(d.transcript.bottom));
        av_UI_Draw3DRect(d.tab_row, 1, 0);
        ui_erase_rect(rect(d.tab_row.top, d.tab_row.right, d.tab_row.bottom, d.width));
        for (const T_ChatOutput& o : gChatOutputs) av_UI_CTB_Draw(&o.button);
        ui_rgb_fore_color(d.active ? kBlue : kGrey);
        ui_frame_rect(d.input_area);
        ui_rgb_fore_color(kBlack);
        if (d.sb != nullptr) ui_sb_draw(d.sb);
        if (d.isb != nullptr) ui_sb_draw(d.isb);
        av_UI_DrawGrowBox(d.window);
    }
    av_UI_ChatWindow_DrawScrollbackLine();
    av_UI_ChatWindow_DrawStatusString();
    draw_scroll_indicator();
}

void av_UI_ChatWindow_HandleUpdateEvent()
{
    if (gChatData.window == nullptr) return;
    ui_begin_update(gChatData.window);
    av_UI_ChatWindow_DrawAll();
    ui_end_update(gChatData.window);
}

void av_UI_ChatWindow_HandleActivate(bool active)
{
    gChatData.active = active;
    if (!av_UI_ChatWindow_Visible()) return;
    InWindow port;
    ui_rgb_fore_color(active ? kBlue : kGrey);
    ui_frame_rect(gChatData.input_area);
}

void av_UI_ChatWindow_HandleSuspendResume() {}

// ---- Mouse ----

void av_UI_ChatWindow_HandleClickContent(const T_UiEvent& ev)
{
    T_ChatData& d = gChatData;
    if (d.window == nullptr) return;
    ui_select_window(d.window);
    const UiPoint p = ui_global_to_local(d.window, ev.where);
    if (in(d.transcript_sb, p)) {
        if (ui_sb_press(d.sb, p, ev.when) != kUiSbNone) d.tracking = kChatTrackScroll;
        return;
    }
    if (in(d.input_sb, p)) return;
    if (in(d.input_area, p)) {
        focus_on(d.input);
        ui_te_press(d.input, p, (ev.modifiers & kUiShiftKey) != 0);
        d.tracking = kChatTrackText;
        av_Menus_AdjustEditMenu();
        return;
    }
    if (in(d.transcript, p) && d.shown != nullptr) {
        focus_on(d.shown);
        const int32_t offset = ui_te_get_offset(d.shown, p);
        if (underlined_at(d.shown, offset) && (process_file_id(offset) || process_url(offset))) return;
        ui_te_press(d.shown, p, (ev.modifiers & kUiShiftKey) != 0);
        d.tracking = kChatTrackText;
        av_Menus_AdjustEditMenu();
        return;
    }
    if (in(d.tab_row, p)) {
        for (int32_t i = 0; i < kChatOutputs; ++i) {
            const T_ChatOutput& o = gChatOutputs[i];
            if (o.button.state == kCTBHidden || o.button.state == kCTBPressed) continue;
            if (av_UI_CTB_HitTest(&o.button, p)) {
                com_chat_click_button(i);
                return;
            }
        }
    }
    if (in(d.splitter, p)) {
        ui_set_cursor(d.cursors[0]);
        d.tracking = kChatTrackSplitter;
        d.track_start_v = p.v;
        draw_outline(splitter_v(p.v));
        return;
    }
    if (in(d.popup, p)) {
        d.popup_open = true;
        av_UI_ChatWindow_DrawAll();
        av_UI_ChatWindow_AdjustMenu();
        const GfxRect b = ui_window_bounds(d.window);
        const int32_t choice =
            ui_popup_menu_select(kChatMenu, UiPoint{int16_t(b.top + d.popup.bottom), int16_t(b.left + d.popup.left)}, 1);
        d.popup_open = false;
        av_UI_ChatWindow_DrawAll();
        if (choice != 0) av_UI_ChatWindow_DoMenu(int16_t(choice >> 16), int16_t(choice & 0xFFFF));
    }
}

void av_UI_ChatWindow_HandleMouseMove(const T_UiEvent& ev)
{
    T_ChatData& d = gChatData;
    if (d.window == nullptr || d.tracking == kChatTrackNone) return;
    const UiPoint p = ui_global_to_local(d.window, ev.where);
    switch (d.tracking) {
    case kChatTrackSplitter: {
        const int16_t v = splitter_v(p.v);
        if (v == d.track_v) return;
        erase_outline();
        draw_outline(v);
        return;
    }
    case kChatTrackScroll: ui_sb_track(d.sb, p, ev.when); return;
    case kChatTrackText: {
        UiTE* te = d.focus;
        if (te == nullptr) return;
        if (te == d.shown) {
            // Past the top or bottom the text scrolls by a quarter of the
            // distance.
            const GfxRect v = ui_te_view(te);
            if (p.v < v.top) ui_te_pin_scroll(te, int16_t((v.top - p.v) / 4));
            else if (p.v > v.bottom) ui_te_pin_scroll(te, int16_t(-((p.v - v.bottom) / 4)));
            av_UI_ChatWindow_AdjustControls();
        }
        ui_te_drag(te, p);
        return;
    }
    default: return;
    }
}

void av_UI_ChatWindow_HandleMouseUp(const T_UiEvent& ev)
{
    T_ChatData& d = gChatData;
    if (d.window == nullptr || d.tracking == kChatTrackNone) return;
    const UiPoint p = ui_global_to_local(d.window, ev.where);
    const uint8_t was = d.tracking;
    d.tracking = kChatTrackNone;
    if (was == kChatTrackSplitter) {
        erase_outline();
        const int16_t moved = int16_t(splitter_v(p.v) - d.track_start_v);
        if (moved == 0) return;
        d.input_height = int16_t(d.input_height - moved);
        av_UI_ChatWindow_Resize();
        av_UI_ChatWindow_DrawAll();
    } else if (was == kChatTrackScroll) {
        ui_sb_release(d.sb, p);
    } else if (was == kChatTrackText && d.focus != nullptr) {
        ui_te_release(d.focus, p);
    }
}

void av_UI_ChatWindow_HandleClickClose() { av_UI_ChatWindow_Close(); }

void av_UI_ChatWindow_HandleClickGrow(const T_UiEvent& ev)
{
    T_ChatData& d = gChatData;
    if (d.window == nullptr) return;
    const int32_t size = ui_grow_window(d.window, ev);
    if (size == 0) return;
    const GfxRect screen = ui_main_screen_bounds();
    d.height = std::clamp<int16_t>(int16_t(size >> 16), 128, int16_t(screen.bottom - screen.top));
    d.width = std::clamp<int16_t>(int16_t(size & 0xFFFF), 128, int16_t(screen.right - screen.left));
    av_UI_ChatWindow_Resize();
    av_UI_ChatWindow_DrawAll();
}

void av_UI_ChatWindow_AdjustCursor(UiPoint global)
{
    T_ChatData& d = gChatData;
    if (d.window == nullptr) return;
    const UiPoint p = ui_global_to_local(d.window, global);
    if (in(d.splitter, p)) ui_set_cursor(d.cursors[0]);
    else if (in(d.input_area, p)) ui_set_cursor(d.cursors[1]);
    else if (in(d.transcript, p) && d.shown != nullptr)
        ui_set_cursor(underlined_at(d.shown, ui_te_get_offset(d.shown, p)) ? d.cursors[2] : d.cursors[1]);
    else ui_set_cursor(nullptr);
}

// ---- Keys, idle ----

void av_UI_ChatWindow_HandleKeyDownEvent(const T_UiEvent& ev)
{
    T_ChatData& d = gChatData;
    if (d.input == nullptr) return;
    focus_on(d.input);
    const uint8_t ch = uint8_t(ev.message & kUiCharCodeMask);
    if (ch == 13 && (ev.modifiers & kUiOptionKey)) ui_te_key(d.input, 13);
    else if (ch == 13 || ch == 3) av_UI_ChatWindow_SendLine();
    else ui_te_key(d.input, ch);
    av_Menus_AdjustEditMenu();
}

void av_UI_ChatWindow_Idle()
{
    if (!av_UI_ChatWindow_Visible()) return;
    if (ui_front_window() == gChatData.window && gChatData.focus == gChatData.input) ui_te_idle(gChatData.input);
    av_UI_ChatWindow_PlayIdle();
}

// ---- Menus, fonts, drops ----

void av_UI_ChatWindow_AdjustMenu()
{
    char title[64];
    av_UI_ChatWindow_LogMenuTitle(title, sizeof title);
    ui_set_menu_item_text(kChatMenu, kChatItemLog, title);
    av_UI_ChatWindow_PlayMenuTitle(title, sizeof title);
    ui_set_menu_item_text(kChatMenu, kChatItemLoad, title);
    ui_check_menu_item(kChatMenu, kChatItemJoinAlert, com_ab_settings_join_alert_get() != 0);
    for (int16_t i = 0; i < 2; ++i) ui_check_menu_item(kChatFontMenu, int16_t(i + 1), kChatFonts[i].number == gChatData.font);
    for (int16_t i = 0; i < 6; ++i) ui_check_menu_item(kChatSizeMenu, int16_t(i + 1), kChatSizes[i] == gChatData.size);
}

void av_UI_ChatWindow_DoMenu(int16_t menu, int16_t item)
{
    if (menu == kChatFontMenu && item >= 1 && item <= 2) {
        av_UI_ChatWindow_NewFontSize(kChatFonts[item - 1].number, gChatData.size);
        return;
    }
    if (menu == kChatSizeMenu && item >= 1 && item <= 6) {
        av_UI_ChatWindow_NewFontSize(gChatData.font, kChatSizes[item - 1]);
        return;
    }
    if (menu != kChatMenu) return;
    switch (item) {
    case kChatItemSave: av_UI_ChatWindow_Save(); break;
    case kChatItemSendFile: com_select_file_message(com_message_target()); break;
    case kChatItemLog: av_UI_ChatWindow_Log(); break;
    case kChatItemLoad: av_UI_ChatWindow_DoPlayMenu(); break;
    case kChatItemJoinAlert:
        if (g_com_client_init) com_ab_settings_join_alert_set(com_ab_settings_join_alert_get() ? 0 : 1);
        break;
    case kChatItemClear: av_UI_ChatWindow_ClearTranscript(); break;
    default: break;
    }
}

void av_UI_ChatWindow_NewFontSize(int16_t font, int16_t size)
{
    T_ChatData& d = gChatData;
    d.font = font;
    d.size = size;
    apply_base_style();
    // Font and size change on all of the shown text and the input; each
    // run keeps its face and colour.
    for (UiTE* te : {d.shown, d.input}) {
        if (te == nullptr) continue;
        const int32_t n = ui_te_length(te);
        int32_t a = 0;
        while (a < n) {
            UiTEStyle s = ui_te_get_style(te, a);
            int32_t b = a + 1;
            while (b < n) {
                const UiTEStyle t = ui_te_get_style(te, b);
                if (t.face != s.face || t.color.red != s.color.red || t.color.green != s.color.green ||
                    t.color.blue != s.color.blue || t.font != s.font || t.size != s.size)
                    break;
                ++b;
            }
            s.font = font;
            s.size = size;
            ui_te_set_style(te, a, b, s);
            a = b;
        }
    }
    av_UI_ChatWindow_RecalcTE();
    av_UI_ChatWindow_DrawAll();
}

int32_t av_UI_ChatWindow_DragReceive(const std::vector<UiDropItem>& items)
{
    bool used = false;
    for (const UiDropItem& item : items) {
        if (item.is_file) {
            std::string path = item.colon.substr(0, 256);
            if (!path.empty() && path.back() == ':') path.pop_back();
            if (path.empty()) continue;
            com_send_file_message(com_message_target(), path.c_str());
            used = true;
        } else {
            const size_t n = std::min(item.data.size(), kDropTextMax);
            ttp_os_log("Drop size %d\n", int32_t(n));
            av_UI_ChatWindow_InsertLines(reinterpret_cast<const uint8_t*>(item.data.data()), int32_t(n), kDropLines);
            used = true;
        }
    }
    return used ? 0 : -1857;
}
