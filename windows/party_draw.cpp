// Drawing the party window: the status bar with the video collapsor and
// the popup icon, the picture and the text over it, the banner, the call
// bar's buttons, indicators, meter and statistics collapsor, the connect
// and answer bars, the statistics panel and the hover tip, each into its
// own rect of the window's port; and the task-bar alert for a party that
// calls while the program is in the background. Texts that come from the
// peer (its name, banner and version) or from the call are clipped to
// their own rects. Each state change redraws one item, not the window.
// Main thread only.
#include <cstdio>
#include <cstring>

#include "app/ui_draw3d.h"
#include "app/ui_strings.h"
#include "audio/au_receive.h"
#include "host/ui/ui_copy.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_taskbar.h"
#include "host/ui/ui_window.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "session/cc_records.h"
#include "video/vp_image.h"
#include "video/vp_records.h"
#include "windows/party_window.h"
#include "windows/shell_calls.h"

namespace {

// Font ids for ui_text_font: kGeneva sets the status, statistics, tip and video texts, kMonaco the
// banner.
constexpr int16_t kGeneva = 3, kMonaco = 4;
// UiRGB channels have 16 bits, so 0xFFFF is full strength; on an 8-bit surface this reads back as
// 00FFFF.
constexpr UiRGB kCyan{0, 0xFFFF, 0xFFFF};
constexpr UiRGB kMeterPrivate{0, 0x9999, 0xFFFF};
constexpr UiRGB kDockBlue{0x3838, 0xE0E0, 0xF8F8};
constexpr int kDockSize = 128;

// True from av_OS_CP_ToDock until av_OS_CP_RestoreDock, so that a restore without a changed
// picture does nothing.
bool g_dock_changed = false;
// Holds back further attention requests while one is pending; Bounce_Icon(false) or NotifyResponse
// clears it.
bool g_bounce_installed = false;
// The calling party's window, not owned here. av_OS_CP_Alert sets it, null included, right before
// Bounce_Icon reads it.
UiWindow* g_bounce_window = nullptr;

// Draws into the party's normal window: sets its port for the life of the
// object and puts the caller's back. Invalid (ok() false) without a window.
class PortScope {
public:
    // Takes the current port before setting a new one. With a null window the port stays as it is,
    // and drawing inside the scope would go to the caller's port; callers therefore test the
    // window first.
    explicit PortScope(UiWindow* w) : saved_(ui_get_port())
    {
        if (w != nullptr) {
            port_ = ui_window_port(w);
            ui_set_port(port_);
        }
    }
    ~PortScope()
    {
        // The clip has to be opened while this window's port is still current; after the next line
        // it would change the caller's port. This is why drawing code may set a clip and return
        // without undoing it. It also means that a nested scope on the same window widens the
        // outer one's clip, so callers close their scope before calling another drawing method.
        if (port_ != nullptr) ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
        ui_set_port(saved_);
    }
    bool ok() const { return port_ != nullptr; }

private:
    UiPort* saved_;
    UiPort* port_ = nullptr;
};

T_OsCP* part(T_cP* cP) { return cP != nullptr ? cP->os_cp : nullptr; }

// The common test for items of the normal window. A collapsed party shows nothing but its video,
// so bars, texts and tips are skipped for it; av_OS_CP_DrawActiveVideo does not use this test.
bool drawable(T_cP* cP) { return part(cP) != nullptr && part(cP)->normal != nullptr && !cP->collapsed; }

// Copy mode paints the background of the characters along with them, so new text covers old text
// at the same place without an erase. back must therefore match the surface below, or the text
// stands in a box of another colour, as the tip means to.
void text_style(int16_t font, int16_t size, uint8_t face, const UiRGB& back)
{
    ui_text_font(font);
    ui_text_size(size);
    ui_text_face(face);
    ui_text_mode(kUiSrcCopy);
    ui_rgb_fore_color(RGBblack);
    ui_rgb_back_color(back);
}

// Text of at most max bytes at (h, v), kept inside clip.
void draw_clipped(const char* text, size_t max, int16_t h, int16_t v, const GfxRect& clip)
{
    // Replaces the clip the caller had, and the last line opens it completely instead of putting
    // the old one back. v is the baseline, and strnlen stops at max, so text without a final zero
    // is not read past its field.
    ui_clip_rect(clip);
    ui_move_to(h, v);
    ui_draw_text(reinterpret_cast<const uint8_t*>(text), strnlen(text, max));
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
}

void plot(const GfxRect& r, int16_t icon_id)
{
    // An id without an icon draws nothing and leaves the place as it was.
    if (const UiIconArt* icon = ui_get_cicon(icon_id)) ui_plot_icon(r, icon);
}

// A negative d makes the rect larger: the meter uses -1 to get the bevel around its bar.
GfxRect inset(const GfxRect& r, int16_t d)
{
    return GfxRect{int16_t(r.top + d), int16_t(r.left + d), int16_t(r.bottom - d), int16_t(r.right - d)};
}

// "Fri, " and "1:05:09 PM" from local seconds since 1904.
void weekday_and_time(uint32_t t, char* out, size_t size)
{
    static const char* const kDays[] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, "};
    // For t = 133509, days is 1 and secs is 47109. That gives hour 13, minute 5 and second 9, and
    // (1 + 5) % 7 picks "Sat, ", so the result is "Sat, 1:05:09 PM".
    const uint32_t days = t / 86400, secs = t % 86400;
    const uint32_t hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;
    // Hours 0 and 12 both read 12, as a 12-hour clock has no 0; the AM or PM comes from the
    // 24-hour value.
    const uint32_t h12 = hour % 12 == 0 ? 12 : hour % 12;
    // 1 January 1904 was a Friday.
    snprintf(out, size, "%s%u:%02u:%02u %s", kDays[(days + 5) % 7], h12, minute, second, hour < 12 ? "AM" : "PM");
}

void draw_button_state(T_cP* cP, int32_t id) { av_OS_CP_DrawButton(cP, id, av_UI_CP_GetButtonState(cP, id)); }

}  // namespace

// Redraws the whole window: the erase comes first because it covers everything, then each part
// draws itself. The scope closes before those calls, since each opens its own.
void av_OS_CP_Draw(T_cP* cP)
{
    T_OsCP* os = part(cP);
    if (os == nullptr) return;
    if (cP->collapsed) {
        av_OS_CP_DrawActiveVideo(cP);
        return;
    }
    if (os->normal == nullptr) return;
    {
        PortScope scope(os->normal);
        ui_rgb_back_color(RGBbgColor);
        ui_erase_rect(GfxRect{0, 0, os->height, os->width});
    }
    av_OS_CP_DrawStatusBar(cP);
    av_OS_CP_DrawPopupIcon(cP, false);
    av_OS_CP_DrawActiveVideo(cP);
    av_OS_CP_DrawBottom(cP);
}

// Draws what lies below the picture. The connect and answer modes have just a bar; in a call the
// banner, the bar and the open statistics panel follow, each under its own switch.
void av_OS_CP_DrawBottom(T_cP* cP)
{
    T_OsCP* os = part(cP);
    if (os == nullptr || os->normal == nullptr || cP->video_panel_open == kCPHidden) return;
    if (os->button_mode != kCPModeCall) {
        av_OS_CP_DrawButtonBar(cP);
        return;
    }
    if (cP->banner_switch) {
        {
            PortScope scope(os->normal);
            // The bevel is drawn here and not in av_OS_CP_DrawBanner, which clears and writes
            // inside it; a new banner text then leaves the edge alone. The statistics panel below
            // is split the same way.
            av_UI_Draw3DRect(os->banner_rect, -1, 0);
        }
        av_OS_CP_DrawBanner(cP);
    }
    if (!cP->buttons_hidden) {
        av_OS_CP_DrawButtonBar(cP);
        if (cP->stats_open) {
            {
                PortScope scope(os->normal);
                av_UI_Draw3DRect(os->stats_rect, 1, 0);
            }
            av_OS_CP_DrawAuxStats(cP);
        }
    }
}

// Draws the bar for the current mode. In a call that is two bevelled strips with fixed items; in
// the other modes it is one strip with whichever of its buttons are present.
void av_OS_CP_DrawButtonBar(T_cP* cP)
{
    if (!drawable(cP)) return;
    T_OsCP* os = part(cP);
    const GfxRect bar = os->bar_rect;
    if (os->button_mode == kCPModeCall) {
        if (cP->buttons_hidden) return;
        {
            PortScope scope(os->normal);
            // The upper strip takes the first 18 pixels of the bar and the lower one the rest.
            av_UI_Draw3DRect(GfxRect{bar.top, bar.left, int16_t(bar.top + 18), bar.right}, 1, 0);
            av_UI_Draw3DRect(GfxRect{int16_t(bar.top + 18), bar.left, bar.bottom, bar.right}, 1, 0);
        }
        // Set beforehand, because the meter may return without a tip and would then leave an old
        // one in place.
        os->indicator_tip[3] = gCP_Tip_Text[kCPTipLevel];
        for (int32_t id : {0, 2, 1, 5, 3, 11}) draw_button_state(cP, id);
        av_OS_CP_DrawAudioMeter(cP);
        {
            PortScope scope(os->normal);
            av_OS_CP_DrawCollapsor(os->scollapsor_rect, cP->stats_open, false, true);
        }
        // Indicator 3 is missing from the list since it is the meter, which
        // av_OS_CP_DrawAudioMeter has drawn already.
        for (int32_t id : {0, 2, 1, 5, 4}) av_OS_CP_DrawIndicator(cP, id, av_UI_CP_GetIndicatorState(cP, id));
        draw_button_state(cP, 4);
        // Comes last, so that a tip showing over the bar ends up on top of the items just drawn.
        av_OS_CP_DrawTip(cP);
        return;
    }
    {
        PortScope scope(os->normal);
        av_UI_Draw3DRect(bar, 1, 0);
    }
    for (int32_t id : {7, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17})
        if (os->button_present[id]) draw_button_state(cP, id);
}

// Draws one button in one state and keeps its tip in step. The checks on id and state come before
// the tables are read with them. Buttons 0 to 5 belong to the call bar and go away with
// buttons_hidden; the rest depend on button_present alone.
void av_OS_CP_DrawButton(T_cP* cP, int32_t id, int32_t state)
{
    if (!drawable(cP) || id < 0 || id >= kCPButtonCount || state < 0 || state > 4) return;
    T_OsCP* os = part(cP);
    if (!os->button_present[id] || (id <= 5 && cP->buttons_hidden)) return;
    // An id of 0 marks a state without a picture. The method then returns early, and both the old
    // picture and the old tip stay.
    const int16_t icon_id = gCPL_OS_button[id][state];
    const UiIconArt* icon = icon_id != 0 ? ui_get_cicon(icon_id) : nullptr;
    if (icon == nullptr) return;
    {
        PortScope scope(os->normal);
        ui_rgb_back_color(RGBbgColor);
        // Erased first, so that the previous state cannot show wherever the new icon leaves pixels
        // out.
        ui_erase_rect(os->button_rect[id]);
        ui_plot_icon(os->button_rect[id], icon);
    }
    // Keeps a pointer into the shared table and copies nothing; a later hover reads the text for
    // the state last drawn.
    os->button_tip[id] = gCP_Tip_Text[gCPL_OS_button_tip[id][state]];
    av_OS_CP_DrawTip(cP);
}

// Works like av_OS_CP_DrawButton, but for call mode alone and with states 0 to 3. The erase stays
// 2 pixels inside the rect, while the icon is plotted over all of it.
void av_OS_CP_DrawIndicator(T_cP* cP, int32_t id, int32_t state)
{
    if (!drawable(cP) || cP->buttons_hidden || id < 0 || id >= kCPIndicatorCount || state < 0 || state > 3) return;
    T_OsCP* os = part(cP);
    if (os->button_mode != kCPModeCall) return;
    const int16_t icon_id = gCPL_OS_indicator[id][state];
    const UiIconArt* icon = icon_id != 0 ? ui_get_cicon(icon_id) : nullptr;
    if (icon == nullptr) return;
    {
        PortScope scope(os->normal);
        ui_rgb_back_color(RGBbgColor);
        ui_erase_rect(inset(os->indicator_rect[id], 2));
        ui_plot_icon(os->indicator_rect[id], icon);
    }
    os->indicator_tip[id] = gCP_Tip_Text[gCPL_OS_indicator_tip[id][state]];
    av_OS_CP_DrawTip(cP);
}

void av_OS_CP_DrawIndicator(T_cP* cP, int32_t id) { av_OS_CP_DrawIndicator(cP, id, av_UI_CP_GetIndicatorState(cP, id)); }

// Draws the meter in the party window. A null tip means that nothing was drawn, so the old tip
// stays and no tip is repainted.
void av_OS_CP_DrawAudioMeter(T_cP* cP)
{
    if (!drawable(cP) || !av_UI_CP_ButtonsShowing(cP) || part(cP)->button_mode != kCPModeCall) return;
    T_OsCP* os = part(cP);
    const uint8_t* tip = nullptr;
    {
        PortScope scope(os->normal);
        tip = av_OS_CP_DrawMeterIn(cP, os->meter_rect);
    }
    if (tip == nullptr) return;
    os->indicator_tip[3] = tip;
    av_OS_CP_DrawTip(cP);
}

// Draws the meter into whichever port the caller has set and returns the tip instead of storing
// it, so it is not tied to the party window's layout. State 0 is an empty frame, 1 draws the frame
// and the bar, and 2 repaints the inside and the bar.
const uint8_t* av_OS_CP_DrawMeterIn(T_cP* cP, const GfxRect& meter_rect)
{
    const GfxRect frame = inset(meter_rect, -1);
    bool is_private = false;
    int32_t level = av_AU_Receive_GetOutputLevel_cP(cP->au, &is_private);
    level = level < 0 ? 0 : level > 255 ? 255 : level;
    switch (cP->meter_state) {
    case 0: av_UI_Draw3DRect(frame, -1, 0); return gCP_Tip_Text[kCPTipLevel];
    case 1:
    case 2: {
        if (cP->meter_state == 1) av_UI_Draw3DRect(frame, -1, -3);
        // The inside is repainted before the bar on each pass; otherwise a falling level would
        // leave the end of the longer bar behind.
        if (is_private) {
            ui_rgb_fore_color(kMeterPrivate);
            ui_paint_rect(inset(frame, 1));
            // The foreground colour belongs to the port and outlives this call, so it goes back to
            // black.
            ui_rgb_fore_color(RGBblack);
        } else {
            av_UI_Draw3DRect(frame, -1, -6);
        }
        GfxRect lr = meter_rect;
        // The bar's length is level / 255 of the width, rounded down. In a meter 32 wide, level
        // 128 gives 4096 / 255 = 16 pixels and 255 gives all 32; level 7 gives 0, and the next
        // line then plots nothing.
        lr.right = static_cast<int16_t>(lr.left + level * (meter_rect.right - meter_rect.left) / 255);
        if (lr.right > lr.left) plot(lr, gCPL_OS_indicator[3][is_private ? 2 : 1]);
        return gCP_Tip_Text[is_private ? kCPTipPrivateLevel : kCPTipLevel];
    }
    default: return nullptr;
    }
}

// Draws into the current port, so the caller has to set it. The disabled picture wins over open
// and pressed.
void av_OS_CP_DrawCollapsor(const GfxRect& r, bool open, bool pressed, bool enabled)
{
    int16_t id = kCPCollapsorDisabled;
    if (enabled) id = open ? (pressed ? kCPCollapsorOpenPressed : kCPCollapsorOpen)
                           : (pressed ? kCPCollapsorClosedPressed : kCPCollapsorClosed);
    ui_rgb_back_color(RGBbgColor);
    ui_erase_rect(r);
    plot(r, id);
}

void av_OS_CP_DrawStatusBar(T_cP* cP)
{
    if (!drawable(cP)) return;
    T_OsCP* os = part(cP);
    {
        PortScope scope(os->normal);
        av_UI_Draw3DRect(os->status_rect, 1, 0);
        // Without a video receiver there is no picture to unfold, so the collapsor is drawn
        // disabled.
        av_OS_CP_DrawCollapsor(os->vcollapsor_rect, cP->video_shown != 0, false, cP->vr != nullptr);
    }
    av_OS_CP_DrawStatusText(cP);
}

void av_OS_CP_DrawStatusText(T_cP* cP)
{
    if (!drawable(cP)) return;
    T_OsCP* os = part(cP);
    PortScope scope(os->normal);
    // Rates and messages are set in plain type and the other modes in bold.
    const bool plain = cP->status_mode == kCPStatusRates || cP->status_mode == kCPStatusMessage;
    text_style(kGeneva, 9, plain ? 0 : kUiBold, RGBbgColor);
    // One pixel in from the bar's edge, so that a long text cannot run over the bevel.
    const GfxRect clip = inset(os->status_rect, 1);
    draw_clipped(cP->status_text, sizeof cP->status_text, static_cast<int16_t>(os->vcollapsor_rect.right + 3),
                 static_cast<int16_t>(os->status_rect.bottom - 3), clip);
}

void av_OS_CP_DrawPopupIcon(T_cP* cP, bool pressed)
{
    if (!drawable(cP)) return;
    T_OsCP* os = part(cP);
    PortScope scope(os->normal);
    if (pressed) av_UI_Draw3DRect(os->popup_rect, 0, -4);
    else av_UI_Draw3DRect(os->popup_rect, 1, 0);
    plot(os->popup_rect, kCPPopupIcon);
}

// Draws the picture and the text over it, also for a collapsed party, whose own small window is
// used if it has one. Without a picture the rect is cleared, so no old frame stays behind.
void av_OS_CP_DrawActiveVideo(T_cP* cP)
{
    T_OsCP* os = part(cP);
    if (os == nullptr || !cP->video_shown) return;
    UiWindow* w = cP->collapsed && os->collapsed != nullptr ? os->collapsed : os->normal;
    if (w == nullptr) return;
    const GfxRect vr = cP->video_rect;
    PortScope scope(w);
    if (cP->vr != nullptr && cP->vr->shown != nullptr) {
        VP_OS_DrawImage(cP->vr->shown, ui_window_surface(w), vr);
        ui_present_surface(w, vr);   // written to the surface, not through the port
    } else {
        ui_rgb_back_color(RGBbgColor);
        ui_erase_rect(vr);
    }
    // The new picture has just covered the text, so it is written again with each frame.
    // video_text starts with its length, and 0 means no text.
    if (os->video_text[0] != 0) {
        text_style(kGeneva, 9, kUiBold, RGBwhite);
        ui_clip_rect(vr);
        ui_move_to(vr.left, static_cast<int16_t>(vr.bottom - 2));
        ui_draw_string(os->video_text);
    }
    // Pushes the frame out now instead of leaving it to a later update.
    ui_flush_window(w);
}

void av_OS_CP_DrawBanner(T_cP* cP)
{
    if (!drawable(cP) || !cP->banner_switch) return;
    T_OsCP* os = part(cP);
    if (os->button_mode != kCPModeCall) return;
    PortScope scope(os->normal);
    // Clear what a longer banner before left inside the bevel.
    ui_rgb_back_color(RGBbgColor);
    ui_erase_rect(inset(os->banner_rect, 1));
    text_style(kMonaco, os->banner_font_size, 0, RGBbgColor);
    // The first byte is the length and comes from the peer, so it may exceed the array. It is then
    // cut to sizeof - 1, the number of bytes after the length byte.
    const size_t len = cP->banner[0] < sizeof cP->banner ? cP->banner[0] : sizeof cP->banner - 1;
    ui_clip_rect(inset(os->banner_rect, 1));
    ui_move_to(os->banner_left, os->banner_baseline);
    ui_draw_text(cP->banner + 1, len);
}

// Writes up to five lines with baselines 13 pixels apart, from S + 16 to S + 68. Nothing is
// erased, as the panel is redrawn in place while open; copy mode covers the old characters.
void av_OS_CP_DrawAuxStats(T_cP* cP)
{
    if (!drawable(cP) || !cP->stats_open || cP->buttons_hidden) return;
    T_OsCP* os = part(cP);
    PortScope scope(os->normal);
    text_style(kGeneva, 9, 0, RGBbgColor);
    const GfxRect clip = inset(os->stats_rect, 1);
    const int16_t S = os->stats_rect.top;
    const T_CC* cc = cP->cc;
    char line[96];
    // The blanks at the end make the shorter text 21 characters against 20, so that it also covers
    // the tail of "Recording prohibited".
    draw_clipped(cP->permits_recording ? "Recording allowed    " : "Recording prohibited", 64, 8, S + 16, clip);
    snprintf(line, sizeof line, "IP: ");
    if (cc != nullptr && cc->remote_addr != 0) {
        unsigned char ip[16];
        av_UI_IPToPString(cc->remote_addr, ip);
        snprintf(line, sizeof line, "IP: %.*s", int(ip[0]), reinterpret_cast<const char*>(ip + 1));
    }
    draw_clipped(line, sizeof line, 8, S + 29, clip);
    // The precision limits the copy to the version field, which may lack a final zero.
    snprintf(line, sizeof line, "Version:  %.*s", cc != nullptr ? int(strnlen(cc->vers.text, sizeof cc->vers.text)) : 0,
             cc != nullptr ? cc->vers.text : "");
    draw_clipped(line, sizeof line, 8, S + 42, clip);
    if (cP->connect_time != 0) {
        char when[32];
        weekday_and_time(cP->connect_time, when, sizeof when);
        snprintf(line, sizeof line, "Connected: %s", when);
        draw_clipped(line, sizeof line, 8, S + 55, clip);
    }
    // Once the call has ended, the time of its end takes the place of the running duration on the
    // same line.
    if (cP->disconnect_time != 0) {
        char when[32];
        weekday_and_time(cP->disconnect_time, when, sizeof when);
        snprintf(line, sizeof line, "Disconnected:  %s", when);
    } else {
        const uint32_t now = os_native_date();
        // If the clock was set back, now lies before connect_time and the unsigned difference
        // would be huge; the duration is then 0.
        const uint32_t d = cP->connect_time != 0 && now >= cP->connect_time ? now - cP->connect_time : 0;
        // 3725 seconds read 1:02:05, and 125 seconds read 2:05.
        if (d >= 3600) snprintf(line, sizeof line, "Duration: %u:%.2u:%.2u", d / 3600, d / 60 % 60, d % 60);
        else snprintf(line, sizeof line, "Duration: %u:%.2u", d / 60, d % 60);
    }
    draw_clipped(line, sizeof line, 8, S + 68, clip);
}

void av_OS_CP_DrawStats(T_cP* cP) { av_OS_CP_DrawAuxStats(cP); }

// Called again after items of the call bar are redrawn, because the tip can lie over them. With no
// tip set it draws nothing and erases nothing.
void av_OS_CP_DrawTip(T_cP* cP)
{
    if (!drawable(cP) || cP->buttons_hidden) return;
    T_OsCP* os = part(cP);
    if (os->tip == nullptr) return;
    PortScope scope(os->normal);
    text_style(kGeneva, 9, 0, kCyan);
    ui_clip_rect(GfxRect{0, 0, os->height, os->width});
    ui_move_to(os->tip_rect.left, static_cast<int16_t>(os->tip_rect.bottom - 2));
    ui_draw_string(os->tip);
}

// The output is cut to len and ends in a zero. A 16-bit value has at most five digits, which fits
// the 16-byte buffers.
void av_OS_CP_RatesToString(uint16_t kbps, uint16_t fps, char* out, int32_t len)
{
    if (out == nullptr || len <= 0) return;
    char k[16], f[16];
    av_UI_FormatUShort(kbps, 5, 0, k);
    av_UI_FormatUShort(fps, 5, 0, f);
    snprintf(out, size_t(len), "%s kbps   %s fps", k, f);
}

void av_OS_CP_DrawTextOnVideo(T_cP* cP, const char* text)
{
    T_OsCP* os = part(cP);
    if (os == nullptr) return;
    const size_t n = text != nullptr ? strnlen(text, kCPVideoTextMax) : 0;
    // The length is kept in one byte, so kCPVideoTextMax must not exceed 255. An empty or null
    // text just sets it to 0; the old characters stay on the screen until the picture is drawn
    // again.
    os->video_text[0] = static_cast<uint8_t>(n);
    if (n != 0) memcpy(os->video_text + 1, text, n);
    ttp_os_log(n != 0 ? "Draw text on video\n" : "Clear text on video\n");
    if (n != 0 && cP->video_shown) av_OS_CP_DrawVideoText(cP);
}

void av_OS_CP_DrawVideoText(T_cP* cP)
{
    T_OsCP* os = part(cP);
    if (os == nullptr || os->normal == nullptr || os->video_text[0] == 0) return;
    PortScope scope(os->normal);
    text_style(kGeneva, 9, kUiBold, RGBwhite);
    ui_clip_rect(cP->video_rect);
    ui_move_to(cP->video_rect.left, static_cast<int16_t>(cP->video_rect.bottom - 2));
    ui_draw_string(os->video_text);
}

void av_OS_CP_AdjustWindowTitle(T_cP* cP)
{
    T_OsCP* os = part(cP);
    if (os == nullptr || os->normal == nullptr) return;
    char name[sizeof cP->name];
    memcpy(name, cP->name, sizeof name);
    // A name that fills its array has no final zero, so the copy gets one before it is used as a
    // string.
    name[sizeof name - 1] = 0;
    ui_set_wtitle(os->normal, name);
}

// Chooses the window as av_OS_CP_DrawActiveVideo does, and the two must stay in step. Null means
// that there is nowhere to draw, and video_rect is then left untouched.
GfxSurface* av_OS_CP_Surface(T_cP* cP, GfxRect* video_rect)
{
    T_OsCP* os = part(cP);
    if (os == nullptr || !cP->video_shown) return nullptr;
    UiWindow* w = cP->collapsed && os->collapsed != nullptr ? os->collapsed : os->normal;
    if (w == nullptr) return nullptr;
    if (video_rect != nullptr) *video_rect = cP->video_rect;
    return ui_window_surface(w);
}

// ---- The task-bar alert ----

void av_OS_CP_Alert(T_cP* cP)
{
    // Needs a picture to show: a call without one, or while the program is in front, raises no
    // alert.
    if (cP == nullptr || !av_InBackground() || cP->vr == nullptr || cP->vr->shown == nullptr) return;
    const T_VP_Image* img = cP->vr->shown;
    GfxSurface picture{};
    // If the surface cannot be made, the tile is skipped but attention is still requested below.
    if (gfx_surface_new(&picture, 32, img->width, img->height)) {
        VP_OS_DrawImage(img, &picture, GfxRect{0, 0, int16_t(img->height), int16_t(img->width)});
        av_OS_CP_ToDock(cP->name, &picture);
        gfx_surface_dispose(&picture);
    }
    g_bounce_window = part(cP) != nullptr ? part(cP)->normal : nullptr;
    Bounce_Icon(true);
}

// Builds a 128 by 128 tile with the name in a blue strip of 16 rows and the picture under it. The
// tile has a port of its own, and the caller's port is put back before that one goes out of scope.
// picture may be null; name may not.
void av_OS_CP_ToDock(const char* name, const GfxSurface* picture)
{
    GfxSurface tile{};
    if (!gfx_surface_new(&tile, 32, kDockSize, kDockSize)) return;
    UiPort port;
    ui_port_init(&port, &tile);
    UiPort* saved = ui_get_port();
    ui_set_port(&port);
    ui_rgb_back_color(RGBwhite);
    ui_erase_rect(GfxRect{0, 0, kDockSize, kDockSize});
    ui_rgb_back_color(kDockBlue);
    ui_erase_rect(GfxRect{0, 0, 16, kDockSize});
    if (picture != nullptr)
        gfx_copy_bits(picture, &tile, GfxRect{8, 16, 120, 144}, GfxRect{16, 0, kDockSize, kDockSize});
    ui_text_font(kGeneva);
    ui_text_size(14);
    ui_text_face(0);
    // Draws the letters alone, so the blue strip shows between them.
    ui_text_mode(kUiSrcOr);
    ui_rgb_fore_color(RGBblack);
    ui_clip_rect(GfxRect{0, 0, 16, kDockSize});
    ui_move_to(10, 15);
    ui_draw_text(reinterpret_cast<const uint8_t*>(name), strnlen(name, 64));
    ui_set_port(saved);
    ui_set_taskbar_picture(&tile);
    // The tile is freed here, so ui_set_taskbar_picture must be done with its pixels by the time
    // it returns.
    gfx_surface_dispose(&tile);
    g_dock_changed = true;
}

void av_OS_CP_RestoreDock()
{
    if (!g_dock_changed) return;
    ui_restore_taskbar_picture();
    g_dock_changed = false;
}

// Switching on a second time does nothing until the flag is cleared. Without a window the flag is
// still set, though no request goes out. Switching off clears the flag and does not withdraw a
// request already made.
void Bounce_Icon(bool on)
{
    if (on) {
        if (g_bounce_installed) return;
        g_bounce_installed = true;
        if (g_bounce_window != nullptr) ui_request_attention(g_bounce_window);
        return;
    }
    g_bounce_installed = false;
}

void NotifyResponse() { g_bounce_installed = false; }

bool av_OS_CP_DockChanged() { return g_dock_changed; }
bool av_OS_CP_BounceInstalled() { return g_bounce_installed; }

// ---- Hooks kept for their callers ----

void av_OS_CP_UpdateRateString(T_cP*) {}
void av_OS_CP_AVMAdjust(T_cP*) {}
void av_OS_CP_OpenMessagesPanel(T_cP*) {}
void av_OS_CP_DisplayRateString(const char*) {}
void av_OS_CP_CompositeActivate(T_cP*) {}
void av_OS_CP_NotifyDisconnection(T_cP*) {}
void av_OS_CP_ToggleStampMode(T_cP*) {}
// Reports false for any party, as nothing is changed here.
bool av_OS_CP_CompositeSetResolution(T_cP*) { return false; }
bool av_OS_CP_Closeable() { return true; }
