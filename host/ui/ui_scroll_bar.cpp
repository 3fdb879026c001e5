// The live scroll bar (see ui_scroll_bar.h): drawn with the port's own
// operations in the greys of the desktop's classic bars, tracked by the
// window's events rather than by a loop of its own.
#include "host/ui/ui_scroll_bar.h"

#include <algorithm>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_window.h"

// Keeps one bar's range, value and tracking state, and turns mouse points into part codes and
// procedure calls. Drawing, hit testing and the thumb's place all work from the same rectangle and
// can_scroll, so what is drawn agrees with what answers a press. A press stores the part, track
// passes go on with it and the release clears it. Tracking itself does not change the value: that
// is left to the two procedures, through setters that clamp and redraw.
struct UiScrollBar {
    // Not owned: disposing the bar leaves the window alone. While it is null, the setters store
    // values without drawing.
    UiWindow* window = nullptr;
    GfxRect rect{};
    // The setters keep min <= value <= max. All start at 0, so a new bar cannot scroll until its
    // range is widened.
    int32_t min = 0, max = 0, value = 0;
    bool shown = false;
    UiScrollAction action = nullptr;
    UiScrollThumbProc thumb = nullptr;
    uintptr_t refcon = 0;
    int16_t tracking = kUiSbNone;
    bool inside = false;          // the mouse is in the part being tracked
    uint32_t last_tick = 0;       // of the last action call
};

namespace {

constexpr UiRGB kTrack{0xEEEE, 0xEEEE, 0xEEEE};
constexpr UiRGB kFace{0xCCCC, 0xCCCC, 0xCCCC};
constexpr UiRGB kEdge{0x4444, 0x4444, 0x4444};
constexpr UiRGB kMark{0x0000, 0x0000, 0x0000};
constexpr UiRGB kMarkOff{0x9999, 0x9999, 0x9999};

bool in(const GfxRect& r, UiPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

// Two arrow boxes and the thumb take 3 * 16 = 48 pixels, so a bar needs at least 49 to leave the
// thumb a pixel of travel.
bool can_scroll(const UiScrollBar* sb) { return sb->max > sb->min && sb->rect.bottom - sb->rect.top > 3 * kUiSbArrow; }

GfxRect up_box(const UiScrollBar* sb)
{
    return GfxRect{sb->rect.top, sb->rect.left, static_cast<int16_t>(sb->rect.top + kUiSbArrow), sb->rect.right};
}

GfxRect down_box(const UiScrollBar* sb)
{
    return GfxRect{static_cast<int16_t>(sb->rect.bottom - kUiSbArrow), sb->rect.left, sb->rect.bottom, sb->rect.right};
}

void fill(const GfxRect& r, const UiRGB& c)
{
    ui_rgb_fore_color(c);
    ui_paint_rect(r);
}

// A triangle pointing up or down, centred in the box.
void arrow(const GfxRect& box, bool up, bool enabled)
{
    ui_rgb_fore_color(enabled ? kMark : kMarkOff);
    const int16_t cx = static_cast<int16_t>((box.left + box.right) / 2);
    const int16_t cy = static_cast<int16_t>((box.top + box.bottom) / 2);
    // Rows of 1, 3, 5 and 7 pixels from the tip; pointing up or down, they fill rows cy - 2 to cy
    // + 1.
    for (int16_t k = 0; k < 4; ++k) {
        const int16_t y = static_cast<int16_t>(up ? cy - 2 + k : cy + 1 - k);
        ui_paint_rect(GfxRect{y, static_cast<int16_t>(cx - k - 1), static_cast<int16_t>(y + 1),
                              static_cast<int16_t>(cx + k)});
    }
}

void redraw(UiScrollBar* sb)
{
    if (!sb->shown || sb->window == nullptr) return;
    // A setter can be called while another port is current, so that port is put back after
    // drawing.
    UiPort* saved = ui_get_port();
    ui_set_port(ui_window_port(sb->window));
    ui_sb_draw(sb);
    ui_set_port(saved);
}

void act(UiScrollBar* sb, uint32_t ticks)
{
    sb->last_tick = ticks;
    if (sb->action) sb->action(sb, sb->tracking);
}

}  // namespace

UiScrollBar* ui_sb_new(UiWindow* w, const GfxRect& r)
{
    auto* sb = new UiScrollBar;
    sb->window = w;
    sb->rect = r;
    return sb;
}

void ui_sb_dispose(UiScrollBar* sb) { delete sb; }

// Only stores the rectangle; nothing is redrawn, here or at the old place.
void ui_sb_set_rect(UiScrollBar* sb, const GfxRect& r) { sb->rect = r; }
GfxRect ui_sb_rect(const UiScrollBar* sb) { return sb->rect; }

void ui_sb_set_procs(UiScrollBar* sb, UiScrollAction action, UiScrollThumbProc thumb)
{
    sb->action = action;
    sb->thumb = thumb;
}

void ui_sb_set_refcon(UiScrollBar* sb, uintptr_t refcon) { sb->refcon = refcon; }
uintptr_t ui_sb_refcon(const UiScrollBar* sb) { return sb->refcon; }

void ui_sb_set_min(UiScrollBar* sb, int32_t min)
{
    sb->min = min;
    // Raising min above max pulls max up first, since std::clamp needs its low bound no higher
    // than its high one: from 0..100 with value 30, a min of 150 makes all three 150.
    sb->max = std::max(sb->max, min);
    sb->value = std::clamp(sb->value, sb->min, sb->max);
    redraw(sb);
}

void ui_sb_set_max(UiScrollBar* sb, int32_t max)
{
    sb->max = std::max(max, sb->min);
    sb->value = std::clamp(sb->value, sb->min, sb->max);
    redraw(sb);
}

void ui_sb_set_value(UiScrollBar* sb, int32_t value)
{
    sb->value = std::clamp(value, sb->min, sb->max);
    redraw(sb);
}

int32_t ui_sb_min(const UiScrollBar* sb) { return sb->min; }
int32_t ui_sb_max(const UiScrollBar* sb) { return sb->max; }
int32_t ui_sb_value(const UiScrollBar* sb) { return sb->value; }

void ui_sb_show(UiScrollBar* sb, bool show)
{
    sb->shown = show;
    // For a hidden bar redraw returns at once, so hiding paints nothing and the old pixels stay
    // until something else covers them.
    redraw(sb);
}

bool ui_sb_visible(const UiScrollBar* sb) { return sb->shown; }

GfxRect ui_sb_thumb_rect(const UiScrollBar* sb)
{
    const int span = sb->rect.bottom - sb->rect.top - 3 * kUiSbArrow;
    if (!can_scroll(sb) || span <= 0) return GfxRect{0, 0, 0, 0};
    // For a bar 160 high with range 0..100, span is 160 - 48 = 112. Value 50 gives 56, so the
    // thumb starts 72 below the bar's top; value 100 gives 112, so the thumb ends at 144, where
    // the down arrow begins.
    const int64_t off = int64_t(span) * (sb->value - sb->min) / (int64_t(sb->max) - sb->min);
    const int16_t top = static_cast<int16_t>(sb->rect.top + kUiSbArrow + off);
    return GfxRect{top, sb->rect.left, static_cast<int16_t>(top + kUiSbArrow), sb->rect.right};
}

void ui_sb_draw(UiScrollBar* sb)
{
    if (!sb->shown) return;
    UiRGB fore, back;
    ui_get_fore_color(&fore);
    ui_get_back_color(&back);
    const GfxRect r = sb->rect;
    const bool live = can_scroll(sb);
    fill(r, live ? kTrack : kFace);
    ui_rgb_fore_color(kEdge);
    ui_frame_rect(r);
    for (const GfxRect& box : {up_box(sb), down_box(sb)}) {
        fill(GfxRect{static_cast<int16_t>(box.top + 1), static_cast<int16_t>(box.left + 1),
                     static_cast<int16_t>(box.bottom - 1), static_cast<int16_t>(box.right - 1)},
             kFace);
        ui_rgb_fore_color(kEdge);
        ui_frame_rect(box);
    }
    arrow(up_box(sb), true, live);
    arrow(down_box(sb), false, live);
    if (live) {
        const GfxRect t = ui_sb_thumb_rect(sb);
        fill(t, kFace);
        ui_rgb_fore_color(kEdge);
        ui_frame_rect(t);
    }
    ui_rgb_fore_color(fore);
    ui_rgb_back_color(back);
}

int16_t ui_sb_part(const UiScrollBar* sb, UiPoint p)
{
    if (!sb->shown || !in(sb->rect, p) || !can_scroll(sb)) return kUiSbNone;
    if (in(up_box(sb), p)) return kUiSbUpArrow;
    if (in(down_box(sb), p)) return kUiSbDownArrow;
    const GfxRect t = ui_sb_thumb_rect(sb);
    if (in(t, p)) return kUiSbThumb;
    return p.v < t.top ? kUiSbPageUp : kUiSbPageDown;
}

int16_t ui_sb_press(UiScrollBar* sb, UiPoint local, uint32_t ticks)
{
    sb->tracking = ui_sb_part(sb, local);
    sb->inside = sb->tracking != kUiSbNone;
    if (sb->tracking != kUiSbNone && sb->tracking != kUiSbThumb) act(sb, ticks);
    return sb->tracking;
}

void ui_sb_track(UiScrollBar* sb, UiPoint local, uint32_t ticks)
{
    if (sb->tracking == kUiSbNone) return;
    if (sb->tracking == kUiSbThumb) {
        if (sb->thumb) sb->thumb(sb, local);
        return;
    }
    // A page area ends where the thumb now stands: the part is read again.
    sb->inside = ui_sb_part(sb, local) == sb->tracking;
    // Several mouse moves within one tick act once; a pass off the part leaves last_tick as it
    // was.
    if (sb->inside && ticks != sb->last_tick) act(sb, ticks);
}

int16_t ui_sb_release(UiScrollBar* sb, UiPoint local)
{
    const int16_t part = sb->tracking;
    // The thumb procedure gets the final point while tracking still says kUiSbThumb; an arrow or
    // page area gets no call at the release.
    if (part == kUiSbThumb && sb->thumb) sb->thumb(sb, local);
    sb->tracking = kUiSbNone;
    sb->inside = false;
    return part;
}

int16_t ui_sb_tracking(const UiScrollBar* sb) { return sb->tracking; }
