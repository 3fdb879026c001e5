// The party window's layout: the window part's allocation, the picture
// size of each size code, and the places of the status bar, picture,
// banner, bars, meter and statistics panel for the current bar. Every
// layout rebuilds the rects and present flags; a bar that is not current
// keeps its old rects and only the present flags make them inert. The call
// bar is built for widths of 160 and more; at 80 its right-hand items lie
// partly outside the window. Main thread only.
#include <cstdlib>
#include <cstring>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_window.h"
#include "session/cc_records.h"
#include "session/pending_calls.h"
#include "windows/party_res.h"
#include "windows/party_window.h"

namespace {

// Heights add up from the top. At size code 2 with the banner on, the call bar's window is 15 +
// 120 + 16 + 36 = 187 high, and open statistics add another 73.
constexpr int16_t kStatusHeight = 15;
constexpr int16_t kBannerHeight = 16;
constexpr int16_t kCallBarHeight = 36;
constexpr int16_t kStatsHeight = 73;
constexpr int16_t kRowBarHeight = 18;
constexpr int16_t kCollapsedWidth = 80, kCollapsedHeight = 60;
// The banner is centred as if it held this many characters of Monaco 9.
const uint8_t kBannerMeasure[] = "012345678901234567890123";

bool g_inited = false;

// Takes ints because int16_t arithmetic promotes to int, which the braces would refuse to narrow
// without the casts. The order is top, left, bottom, right.
GfxRect rc(int t, int l, int b, int r)
{
    return GfxRect{int16_t(t), int16_t(l), int16_t(b), int16_t(r)};
}
UiPoint pt(int v, int h) { return UiPoint{int16_t(v), int16_t(h)}; }

// T is the bar's top edge, W the window's width. Apart from button 11 and the scollapsor, items
// are measured back from W and so keep their distance to the right edge: button 5 spans 38 to 54
// at W = 160 and 198 to 214 at 320. Both rows must fit in kCallBarHeight, the second ending at T +
// 35.
void lay_out_call_bar(T_OsCP* os, int16_t T, int16_t W)
{
    os->button_rect[11] = rc(T + 1, 2, T + 17, 18);
    os->button_rect[5] = rc(T + 1, W - 122, T + 17, W - 106);
    os->button_tip_at[5] = pt(T + 29, W - 142);
    os->button_rect[0] = rc(T + 1, W - 106, T + 17, W - 90);
    os->button_tip_at[0] = pt(T + 29, W - 126);
    os->button_rect[2] = rc(T + 1, W - 90, T + 17, W - 74);
    os->button_tip_at[2] = pt(T + 29, W - 110);
    os->button_rect[1] = rc(T + 1, W - 74, T + 17, W - 58);
    os->button_tip_at[1] = pt(T + 29, W - 94);
    os->button_rect[3] = rc(T + 1, W - 58, T + 17, W - 42);
    os->button_tip_at[3] = pt(T + 29, W - 103);
    os->meter_rect = rc(T + 4, W - 36, T + 13, W - 4);
    // Indicator 3 covers the meter's own area, so this copy has to follow the line that sets
    // meter_rect.
    os->indicator_rect[3] = os->meter_rect;
    os->indicator_tip_at[3] = pt(T + 29, W - 86);
    os->scollapsor_rect = rc(T + 19, 2, T + 35, 18);
    os->indicator_rect[4] = rc(T + 19, W - 140, T + 35, W - 124);
    os->indicator_rect[5] = rc(T + 19, W - 122, T + 35, W - 106);
    os->indicator_rect[0] = rc(T + 19, W - 106, T + 35, W - 90);
    os->indicator_tip_at[0] = pt(T + 17, W - 126);
    os->indicator_rect[2] = rc(T + 19, W - 90, T + 35, W - 74);
    os->indicator_tip_at[2] = pt(T + 17, W - 110);
    os->indicator_rect[1] = rc(T + 19, W - 74, T + 35, W - 58);
    os->indicator_tip_at[1] = pt(T + 17, W - 94);
    os->button_rect[4] = rc(T + 19, W - 58, T + 35, W - 2);
    os->button_tip_at[4] = pt(T + 17, W - 118);
}

// Places the connect and the answer buttons in one pass, whichever bar is current. Their rects
// overlap: at W = 160 button 10 spans 3 to 55, across buttons 12 to 15, so button_present has to
// tell which ones count.
void lay_out_row_bar(T_OsCP* os, int16_t T, int16_t W)
{
    static const int16_t kLeft[][3] = {
        {12, 0, 17}, {13, 17, 33}, {14, 33, 50}, {15, 53, 70}, {16, 70, 86}, {17, 86, 102}, {6, 102, 130}, {7, 133, 159},
    };
    for (const auto& b : kLeft) os->button_rect[b[0]] = rc(T + 1, b[1], T + 17, b[2]);
    os->button_rect[10] = rc(T + 1, W - 157, T + 17, W - 105);
    os->button_rect[9] = rc(T + 1, W - 105, T + 17, W - 53);
    os->button_rect[8] = rc(T + 1, W - 53, T + 17, W - 1);
}

// Stores button_mode only for a known bar, so the flags and the mode change together or not at
// all.
void set_present(T_OsCP* os, int32_t mode)
{
    static const int8_t kCall[] = {0, 1, 2, 3, 4, 5, 11};
    static const int8_t kConnect[] = {6, 7, 12, 13, 14, 15, 16, 17};
    static const int8_t kAnswer[] = {8, 9, 10};
    // sizeof can serve as the count n because an int8_t id takes one byte; with a wider id type
    // the loop would run past the array.
    auto mark = [os](const int8_t* ids, size_t n) {
        memset(os->button_present, 0, sizeof os->button_present);
        for (size_t i = 0; i < n; ++i) os->button_present[ids[i]] = 1;
    };
    switch (mode) {
    case kCPModeCall: mark(kCall, sizeof kCall); break;
    case kCPModeConnect: mark(kConnect, sizeof kConnect); break;
    case kCPModeAnswer: mark(kAnswer, sizeof kAnswer); break;
    default: return;   // an unknown bar leaves the flags as they were
    }
    os->button_mode = mode;
}

int32_t core_button_mode(T_cP* cP)
{
    if (cP->cc == nullptr || cP->cc->uc == nullptr) return kCPModeCall;
    return com_uc_button_mode(cP->cc->uc);
}

}  // namespace

void av_OS_CP_Init()
{
    if (g_inited) return;
    g_inited = true;
    av_OS_CP_AddResources();
}

// Zeroed memory gives a new part null window pointers and clear present flags; av_OS_CP_Resize
// tests those pointers before it sizes a window.
T_OsCP* av_OS_CP_New() { return static_cast<T_OsCP*>(calloc(1, sizeof(T_OsCP))); }

void av_OS_CP_Delete(T_OsCP* part) { free(part); }

void av_OS_CP_PictureSize(int16_t size, int16_t* width, int16_t* height)
{
    static const int16_t kW[] = {0, 80, 160, 320, 640}, kH[] = {0, 60, 120, 240, 480};
    const bool known = size >= 0 && size <= 4;
    *width = known ? kW[size] : 0;
    *height = known ? kH[size] : 0;
}

void av_OS_CP_SetSize(T_cP* cP, int16_t size)
{
    if (cP == nullptr) return;
    cP->display_mode = static_cast<uint8_t>(size);
    av_OS_CP_Resize(cP);
}

// Works from the top down, with T as the top of the next strip. The bar is taken from the stored
// button_mode, so set_present has to run first when the bar changes.
void av_OS_CP_Resize(T_cP* cP)
{
    T_OsCP* os = cP != nullptr ? cP->os_cp : nullptr;
    if (os == nullptr) return;
    // A collapsed party has no status bar, so its picture starts at 0, 0. The early return leaves
    // the other rects, width and height as the last full layout set them.
    if (cP->collapsed) {
        if (os->collapsed != nullptr) ui_size_window(os->collapsed, kCollapsedWidth, kCollapsedHeight);
        cP->video_rect = rc(0, 0, kCollapsedHeight, kCollapsedWidth);
        return;
    }
    int16_t W, H;
    av_OS_CP_PictureSize(cP->display_mode, &W, &H);
    // Closing the picture takes away its height but not the window's width.
    if (!cP->video_shown) H = 0;
    os->status_rect = rc(0, 0, kStatusHeight, W - 15);
    os->popup_rect = rc(0, W - 15, kStatusHeight, W);
    os->vcollapsor_rect = rc(0, 2, 16, 18);
    cP->video_rect = rc(kStatusHeight, 0, kStatusHeight + H, W);
    int16_t T = cP->video_rect.bottom;
    const int32_t mode = os->button_mode;
    if (mode == kCPModeCall && cP->banner_switch) {
        os->banner_rect = rc(T, 0, T + kBannerHeight, W);
        os->banner_font_size = 9;
        const int16_t measure = ui_text_width_in(4, 9, 0, kBannerMeasure, sizeof kBannerMeasure - 1);
        os->banner_left = static_cast<int16_t>((W - measure) / 2);
        UiFontInfo fi{};
        // Font metrics come from the current port, so a scratch port with an empty surface is set
        // to Monaco 9 and measured. The saved port must be back before this block ends, since the
        // scratch one lives on the stack.
        UiPort port;
        UiPort* saved = ui_get_port();
        GfxSurface none{};
        ui_port_init(&port, &none);
        ui_set_port(&port);
        ui_text_font(4);
        ui_text_size(9);
        ui_get_font_info(&fi);
        ui_set_port(saved);
        // Centres the ascent in the banner: an ascent of 10 would put the baseline at T + 10 + 3.
        os->banner_baseline = static_cast<int16_t>(T + fi.ascent + (kBannerHeight - fi.ascent) / 2);
        T = os->banner_rect.bottom;
    }
    int16_t height;
    if (mode == kCPModeCall) {
        if (!cP->buttons_hidden) {
            os->bar_rect = rc(T, 0, T + kCallBarHeight, W);
            // The statistics get their place even while closed; stats_open affects only the window
            // height.
            os->stats_rect = rc(T + kCallBarHeight, 0, T + kCallBarHeight + kStatsHeight, W);
            lay_out_call_bar(os, T, W);
            height = cP->stats_open ? os->stats_rect.bottom : os->bar_rect.bottom;
        } else {
            height = T;
        }
    } else {
        os->bar_rect = rc(T, 0, T + kRowBarHeight, W);
        lay_out_row_bar(os, T, W);
        height = T + kRowBarHeight;
    }
    os->width = W;
    os->height = height;
    if (os->normal != nullptr) {
        ui_size_window(os->normal, W, height);
        ui_inval_rect(os->normal, rc(0, 0, height, W));
    }
}

// Opening sets the bar the first time: the flags always, the layout again
// when the bar is not the one the window part was laid out for.
void av_OS_CP_SetButtonMode(T_cP* cP)
{
    if (cP == nullptr || cP->os_cp == nullptr) return;
    // Must be read before set_present overwrites it. An unknown bar also compares equal below,
    // since set_present then changes nothing.
    const int32_t before = cP->os_cp->button_mode;
    set_present(cP->os_cp, core_button_mode(cP));
    if (cP->os_cp->button_mode == before) return;
    av_OS_CP_Resize(cP);
    av_OS_CP_DrawBottom(cP);
}

void av_OS_CP_ButtonMode(T_cP* cP)
{
    if (cP == nullptr || cP->os_cp == nullptr) return;
    const int32_t mode = core_button_mode(cP);
    if (mode == cP->os_cp->button_mode) return;
    set_present(cP->os_cp, mode);
    av_OS_CP_Resize(cP);
    av_OS_CP_DrawBottom(cP);
}
