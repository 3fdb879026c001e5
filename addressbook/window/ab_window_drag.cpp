// Dragging an entry (see ab_window_drag.h). The drag record keeps one
// offscreen world three rows high: row 0 the drag image, row 1 the window
// pixels under the image, row 2 the window pixels under the highlighted
// target; every step puts back what it covered before drawing anew, so the
// window never needs a full redraw while the drag runs. Main thread only.
#include "addressbook/window/ab_window_drag.h"

#include <algorithm>
#include <cstdlib>

#include "addressbook/ab_control.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_input.h"
#include "host/ui/ui_copy.h"
#include "host/ui/ui_draw.h"

namespace {

// Carries one list entry with the mouse and asks the model to move it on release.
// av_OS_AB_Drag_MouseMove starts the drag once the mouse has moved far enough from the press, then
// on each move scrolls if needed, finds the target and repaints through av_OS_AB_Drag_Continue.
// g_drag holds the pixels and rectangles, while gAB_OS holds the pressed row, the source and the
// target. The image lies over the highlighted target, so it comes off first and goes on last.
struct AbDrag {
    GfxSurface world{};
    GfxRect image{0, 0, 0, 0};       // where the image lies in the window
    GfxRect target{0, 0, 0, 0};      // the target the mouse points at
    GfxRect shown{0, 0, 0, 0};       // the target shown highlighted
    UiPoint last{0, 0};
    // True while the matching row of the world holds window pixels that still have to go back.
    bool image_saved = false, target_saved = false;
    uint32_t last_scroll_up = 0, last_scroll_down = 0;
};
AbDrag g_drag;

// 0x6666 of 0xFFFF is 40 percent of full brightness in each channel.
constexpr UiRGB kDragGrey{0x6666, 0x6666, 0x6666};

int16_t height(const GfxRect& r) { return static_cast<int16_t>(r.bottom - r.top); }
int16_t width(const GfxRect& r) { return static_cast<int16_t>(r.right - r.left); }

// Gives the place in the world for row k, cut to 16 pixels high: k = 2 with a 120 wide row gives
// top 32, bottom 48, left 0, right 120.
GfxRect part(int k, const GfxRect& r)
{
    const int16_t top = static_cast<int16_t>(k * kAbRowHeight);
    return GfxRect{top, 0, static_cast<int16_t>(top + std::min<int16_t>(height(r), kAbRowHeight)), width(r)};
}

bool in(const GfxRect& r, UiPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

GfxSurface* window_surface() { return ui_window_surface(gAB_OS->window); }

// The window must be free of the drag image at this place, or the image would be saved as if it
// were background.
void save_under(int k, const GfxRect& r) { gfx_copy_bits(window_surface(), &g_drag.world, r, part(k, r)); }
void put_back(int k, const GfxRect& r) { ui_copy_bits_to_window(&g_drag.world, gAB_OS->window, part(k, r), r, kUiSrcCopy); }

bool empty(const GfxRect& r) { return r.bottom <= r.top || r.right <= r.left; }

// Covers the first text column only. With the list at 100 and top 5, row 7 lies at 132 to 148. The
// row is not checked against the visible range.
GfxRect row_name_rect(int32_t row)
{
    const T_AB_OS* ab = gAB_OS;
    const int16_t top = static_cast<int16_t>(ab->list.top + kAbRowHeight * (row - ab->top));
    return GfxRect{top, ab->col_x[1], static_cast<int16_t>(top + kAbRowHeight), ab->col_x[2]};
}

void show_target()
{
    T_AB_OS* ab = gAB_OS;
    // drag_target must already be set by find_target, as the row is redrawn from the record and
    // not from the saved rectangle.
    if (ab->drag_target >= 0) {
        av_OS_AB_UpdateEntry(ab->drag_target);
        return;
    }
    if (ab->drag_target != kAbTargetUp) return;
    // The title row is shown inverted.
    GfxSurface* s = window_surface();
    const GfxRect r = g_drag.target;
    for (int v = r.top; v < r.bottom; ++v)
        for (int h = r.left; h < r.right; ++h) {
            const uint32_t px = gfx_get_pixel(s, h, v);
            // At 16 bits only the 15 colour bits are flipped, so 0x7FFF becomes 0; at 32 bits the
            // top byte is forced to 0xFF, so white becomes 0xFF000000.
            gfx_set_pixel(s, h, v, s->depth == 16 ? (~px & 0x7FFF) : (0xFF000000u | ~px));
        }
    ui_copy_bits_to_window(s, ab->window, r, r, kUiSrcCopy);
}

// Where the mouse points: a list row, the title row (up) or nothing.
void find_target(UiPoint p)
{
    T_AB_OS* ab = gAB_OS;
    int32_t row = -1;
    T_TreeNd* nd = nullptr;
    GfxRect r{0, 0, 0, 0};
    if (in(ab->list, p)) {
        const int32_t under = ab->top + (p.v - ab->list.top) / kAbRowHeight;
        // The list may end above the bottom of its frame, so the row is checked against count
        // before its entry is read. A row that the model does not accept for this source counts as
        // no target.
        if (under < ab->count && com_ab_user_moveable(ab->drag_source_nd, ab->entries[under].nd)) {
            row = under;
            nd = ab->entries[under].nd;
            r = row_name_rect(under);
        }
    } else if (in(ab->title_frame, p)) {
        row = kAbTargetUp;
        r = ab->title_rect;
    }
    ab->drag_target = row;
    ab->drag_target_nd = nd;
    g_drag.target = r;
}

bool auto_scroll(UiPoint p, uint32_t ticks)
{
    T_AB_OS* ab = gAB_OS;
    if (!in(ab->list, p)) return false;
    const int32_t under = ab->top + (p.v - ab->list.top) / kAbRowHeight;
    int16_t part = kUiSbNone;
    if (p.v >= ab->list.bottom - kAbRowHeight && under < ab->count) {
        // The unsigned difference stays right when the tick counter wraps: 5 - 0xFFFFFFFB is 10.
        if (ticks - g_drag.last_scroll_down <= kAbAutoScrollTicks) return false;
        g_drag.last_scroll_down = ticks;
        // The upward case looks at drag_target from the move before, because find_target runs only
        // after this.
        part = kUiSbDownArrow;
    } else if (p.v < ab->list.top + kAbRowHeight && ab->drag_target >= 0) {
        if (ticks - g_drag.last_scroll_up <= kAbAutoScrollTicks) return false;
        g_drag.last_scroll_up = ticks;
        part = kUiSbUpArrow;
    } else {
        return false;
    }
    const int32_t top = ab->top;
    // The image is taken off before the list scrolls, so its pixels are not carried along.
    // Afterwards the saved target pixels no longer match the window and are forgotten, not put
    // back.
    av_OS_AB_Drag_Restore();
    av_OS_AB_ScrollProc(ab->scroll, part);
    av_OS_AB_Drag_Reset();
    return ab->top != top;
}

}  // namespace

void av_OS_AB_Drag_MouseMove(UiPoint p, uint32_t ticks)
{
    T_AB_OS* ab = gAB_OS;
    if (ab->drag_source < 0) {
        if (ab->pressed < 0) return;
        // Movement on one axis is enough to start a drag; below the slop on both it stays a click.
        if (std::abs(p.v - ab->down_point.v) < kAbDragSlop && std::abs(p.h - ab->down_point.h) < kAbDragSlop) return;
        ab->drag_source = ab->pressed;
        ab->drag_source_nd = ab->entries[ab->pressed].nd;
        // Counting from the press point makes the first step move the image by the whole distance
        // since then. The scroll times start at now, so the first scroll waits a full interval.
        g_drag.last = ab->down_point;
        g_drag.last_scroll_up = g_drag.last_scroll_down = ticks;
        const GfxRect row = row_name_rect(ab->pressed);
        av_OS_AB_Drag_Begin(GfxRect{row.top, ab->list.left, row.bottom, ab->col_x[2]});
    }
    const bool scrolled = auto_scroll(p, ticks);
    // Read after the scroll and before the new search, since scrolling changes which row lies
    // under a mouse that stands still.
    const int32_t before = ab->drag_target;
    find_target(p);
    av_OS_AB_Drag_Continue(p, scrolled || before != ab->drag_target);
}

void av_OS_AB_Drag_Begin(const GfxRect& source)
{
    T_AB_OS* ab = gAB_OS;
    gfx_surface_dispose(&g_drag.world);
    // The world must also hold the title row, which can be wider than the entry.
    const int w = std::max<int>({width(source), width(ab->title_rect), 1});
    // Without a world the other steps see depth 0 and draw nothing, but the target is still
    // tracked and the move can still happen.
    if (!gfx_surface_new(&g_drag.world, 32, w, 3 * kAbRowHeight)) return;
    // The image: the row's pixels in grey on white.
    GfxSurface* s = window_surface();
    const uint32_t white = gfx_native(32, 0xFFFF, 0xFFFF, 0xFFFF);
    const uint32_t grey = gfx_native(32, kDragGrey.red, kDragGrey.green, kDragGrey.blue);
    // The window may have another depth than the world, so white is made once for comparing and
    // once for writing.
    const uint32_t win_white = gfx_native(s->depth, 0xFFFF, 0xFFFF, 0xFFFF);
    for (int v = 0; v < height(source) && v < kAbRowHeight; ++v)
        for (int h = 0; h < width(source); ++h)
            gfx_set_pixel(&g_drag.world, h, v,
                          gfx_get_pixel(s, source.left + h, source.top + v) == win_white ? white : grey);
    g_drag.image = source;
    g_drag.target = GfxRect{0, 0, 0, 0};
    // The image is not on the window yet, so these pixels are the plain background that the first
    // step puts back.
    save_under(1, g_drag.image);
    g_drag.image_saved = true;
    g_drag.target_saved = false;
}

void av_OS_AB_Drag_Restore()
{
    if (g_drag.world.depth == 0) return;
    if (g_drag.image_saved) put_back(1, g_drag.image);
    g_drag.image_saved = false;
}

void av_OS_AB_Drag_Reset()
{
    if (g_drag.world.depth == 0) return;
    g_drag.target_saved = false;
}

void av_OS_AB_Drag_Continue(UiPoint p, bool force)
{
    T_AB_OS* ab = gAB_OS;
    if (g_drag.world.depth == 0) return;
    if (!force && p.v == g_drag.last.v && p.h == g_drag.last.h) return;
    if (g_drag.image_saved) put_back(1, g_drag.image);
    g_drag.image_saved = false;
    GfxRect& shown = g_drag.shown;
    // The force flag covers a scroll under a resting mouse: another entry then lies in the same
    // rectangle, which the comparison of top and left cannot tell.
    if (force || shown.top != g_drag.target.top || shown.left != g_drag.target.left) {
        if (g_drag.target_saved) put_back(2, shown);
        g_drag.target_saved = false;
        shown = g_drag.target;
        if (!empty(shown)) {
            // Saved before the highlight is drawn, so putting it back removes the highlight.
            save_under(2, shown);
            g_drag.target_saved = true;
            show_target();
        }
    }
    // All four edges move by the same step, so the size stays. last may change only after the
    // fourth line.
    g_drag.image.top = static_cast<int16_t>(g_drag.image.top + (p.v - g_drag.last.v));
    g_drag.image.bottom = static_cast<int16_t>(g_drag.image.bottom + (p.v - g_drag.last.v));
    g_drag.image.left = static_cast<int16_t>(g_drag.image.left + (p.h - g_drag.last.h));
    g_drag.image.right = static_cast<int16_t>(g_drag.image.right + (p.h - g_drag.last.h));
    g_drag.last = p;
    // This comes after the highlight, so the saved pixels include it and lifting the image leaves
    // the target highlighted.
    save_under(1, g_drag.image);
    g_drag.image_saved = true;
    ui_copy_bits_to_window(&g_drag.world, ab->window, part(0, g_drag.image), g_drag.image, kUiSrcOr);
}

void av_OS_AB_Drag_Drop()
{
    // The surface is disposed before the record is overwritten, as the assignment clears what
    // refers to it.
    gfx_surface_dispose(&g_drag.world);
    g_drag = AbDrag{};
}

void av_OS_AB_Drag_MouseUp(UiPoint p)
{
    T_AB_OS* ab = gAB_OS;
    av_OS_AB_Drag_Drop();
    T_TreeNd* source = ab->drag_source_nd;
    const int32_t target = ab->drag_target;
    T_TreeNd* target_nd = ab->drag_target_nd;
    // The drag state is copied out and cleared before the model is called, so a redraw during the
    // move finds no drag running.
    ab->pressed = ab->drag_source = ab->drag_target = -1;
    ab->drag_source_nd = ab->drag_target_nd = nullptr;
    int32_t moved = 0;
    // The release must still lie on the row found by the last move; a release elsewhere moves
    // nothing.
    if (target >= 0 && in(ab->list, p) && ab->top + (p.v - ab->list.top) / kAbRowHeight == target)
        moved = com_ab_move_nd_to_nd(source, target_nd);
    else if (target == kAbTargetUp && in(ab->title_frame, p))
        moved = com_ab_move_nd_up(source);
    // Dropping the record puts no pixels back, so when nothing moved the full redraw wipes the
    // image and the highlight.
    if (!moved) av_OS_AB_DrawWindow();
}
