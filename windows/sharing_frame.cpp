// The screen selection frame and screen capture (see sharing_frame.h).
#include "windows/sharing_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_overlay.h"
#include "host/ui/ui_screen_capture.h"
#include "platform/log.h"
#include "session/screen_calls.h"
#include "session/screen_file.h"
#include "session/screen_share.h"

namespace {

// The pixels of a 16-bit surface's top-left width x height, big-endian as
// the screen coder and the picture files take them, width * 2 bytes a row.
int32_t big_endian_pixels(const GfxSurface& s, int w, int h, std::vector<uint8_t>* out)
{
    // Output rows are packed with no padding, while the surface steps by its own row_bytes, which
    // may be longer.
    const size_t row = size_t(w) * 2;
    out->resize(row * size_t(h));
    for (int v = 0; v < h; ++v) {
        const uint8_t* src = s.base + size_t(v) * s.row_bytes;
        uint8_t* dst = out->data() + size_t(v) * row;
        for (int c = 0; c < w; ++c) {
            uint16_t px;
            // Copied out as a native 16-bit value and split by shifts, so the high byte comes
            // first on any host: 0x7C1F becomes 7C, 1F.
            memcpy(&px, src + size_t(c) * 2, 2);
            dst[c * 2] = uint8_t(px >> 8);
            dst[c * 2 + 1] = uint8_t(px);
        }
    }
    return int32_t(row);
}

constexpr int16_t kInset = 3;      // the selection inside the box
constexpr int16_t kBand = 6;       // the band around the selection
constexpr int16_t kStroke = 6;
constexpr float kEdge = 3.0f;      // a press this near the top or left moves

// The outer box as x, y, width, height. It follows a drag at once; the two rectangles below are
// derived from it and change only in ResetOverlayRects.
T_OverlayBox g_box{300, 50, 200, 200};
GfxRect g_sel{}, g_band{};
bool g_showing = false;
bool g_made = false;
// Kept between continuous frames; a null base means there is none yet.
GfxSurface g_bits{};
const UiIconArt* g_pointer = nullptr;
// The last capture in the coder's order (big-endian pixels), kept between
// frames like the bitmap.
std::vector<uint8_t> g_wire;

// Drag in progress.
enum : int { kDragNone = 0, kDragMove = 1, kDragSize = 2 };
int g_drag = kDragNone;
UiPoint g_last{0, 0};

// Pins values outside the 16-bit range to its ends, as a plain conversion of such a float is
// undefined; fractions are cut toward zero.
int16_t clamp16(float v) { return int16_t(std::clamp(v, -32768.0f, 32767.0f)); }

// Must run after the box changes for captures and hit tests to follow it. The default box gives a
// selection of top 53, left 303, bottom 247, right 497, and a band from 47, 297 to 253, 503.
void ResetOverlayRects()
{
    GfxRect r{clamp16(g_box.y), clamp16(g_box.x), clamp16(g_box.y + g_box.height), clamp16(g_box.x + g_box.width)};
    g_sel = GfxRect{int16_t(r.top + kInset), int16_t(r.left + kInset), int16_t(r.bottom - kInset),
                    int16_t(r.right - kInset)};
    g_band = GfxRect{int16_t(g_sel.top - kBand), int16_t(g_sel.left - kBand), int16_t(g_sel.bottom + kBand),
                     int16_t(g_sel.right + kBand)};
    ui_overlay_set_band(g_band, g_sel);
}

bool CreateOverlayWindow()
{
    if (g_made) return true;
    if (!ui_overlay_make(OverlayWindowEventHandlerProc)) return false;
    g_pointer = ui_get_cicon(kOverlayPointerIcon);
    // Set only after the overlay exists, so a failed attempt is tried again at the next opening.
    g_made = true;
    ResetOverlayRects();
    return true;
}

// Right and bottom edges are outside, so a rectangle of no width or height contains no point.
bool in(const GfxRect& r, int h, int v) { return h >= r.left && h < r.right && v >= r.top && v < r.bottom; }

}  // namespace

void InitScreenCap(const GfxRect& r)
{
    g_box = T_OverlayBox{float(r.left), float(r.top), float(r.right - r.left), float(r.bottom - r.top)};
    ResetOverlayRects();
    // The old bitmap was sized for the old selection; the next continuous capture makes a new one.
    gfx_surface_dispose(&g_bits);
}

void OpenScreenSelectionWindow()
{
    if (!CreateOverlayWindow()) return;
    g_showing = true;
    ui_overlay_show(true);
    DrawOverlay();
}

void CloseScreenSelectionWindow()
{
    // Only hides the frame: the box and the continuous flag stay, so opening again shows it as it
    // was.
    g_showing = false;
    ui_overlay_show(false);
}

// Zero saves one picture to a file. Otherwise each call sends a single frame, so the caller must
// repeat it to keep the picture moving; the first such call sets the flag and redraws the frame in
// red.
void SendScreenSelection(int32_t continuous)
{
    if (!continuous) {
        CapScreenToFile(g_sel);
        return;
    }
    if (!com_user_screen_continuous_get()) {
        com_user_screen_continuous_set(true);
        if (g_showing) DrawOverlay();
    }
    CapScreenContinuous(g_sel);
}

void StopScreenSelection()
{
    if (!com_user_screen_continuous_get()) return;
    com_user_screen_continuous_set(false);
    if (g_showing) DrawOverlay();
}

bool IsPointOnOverlay(UiPoint p, bool* near_top_left)
{
    // Only the ring between band and selection counts, so points inside the selection are not on
    // the overlay. near_top_left is written only when the answer is true. With the default box, h
    // 300, v 100 gives true for it, and h 500, v 100 gives false.
    if (!g_showing || !in(g_band, p.h, p.v) || in(g_sel, p.h, p.v)) return false;
    if (near_top_left) *near_top_left = (p.h < g_sel.left && p.h >= g_sel.left - kBand) ||
                                        (p.v < g_sel.top && p.v >= g_sel.top - kBand);
    return true;
}

// Gives the outer box, not the inset selection, in the form InitScreenCap takes, so the value can
// be stored and handed back without shrinking.
void GetOverlaySelect(GfxRect* out)
{
    *out = GfxRect{clamp16(g_box.y), clamp16(g_box.x), clamp16(g_box.y + g_box.height), clamp16(g_box.x + g_box.width)};
}

void OverlayWindowEventHandlerProc(int16_t what, UiPoint p)
{
    switch (what) {
    case kUiOverlayDown:
        // Within 3 pixels of the top or left edge line the press moves the box; elsewhere it sizes
        // it. With the default box, h 498, v 100 is 198 and 50 away, so it sizes.
        g_drag = (std::fabs(float(p.v) - g_box.y) <= kEdge || std::fabs(float(p.h) - g_box.x) <= kEdge) ? kDragMove
                                                                                                       : kDragSize;
        g_last = p;
        return;
    case kUiOverlayMove: {
        if (g_drag == kDragNone) return;
        const float dh = float(p.h - g_last.h), dv = float(p.v - g_last.v);
        // Each move is measured from the previous one, so the steps add up to the whole drag.
        g_last = p;
        if (g_drag == kDragMove) {
            g_box.x += dh;
            g_box.y += dv;
        } else {
            // Width and height stop at 0, so the box cannot turn inside out.
            g_box.width = std::max(0.0f, g_box.width + dh);
            g_box.height = std::max(0.0f, g_box.height + dv);
        }
        // Only the drawing follows during the drag; g_sel stays, so a frame sent meanwhile still
        // shows the old area until the release settles the rectangles.
        DrawOverlay();
        return;
    }
    case kUiOverlayUp:
        if (g_drag == kDragNone) return;
        g_drag = kDragNone;
        ResetOverlayRects();
        DrawOverlay();
        return;
    default: return;
    }
}

void DrawOverlay()
{
    if (!g_made) return;
    // The frame is painted from scratch each time, since the box may have moved or the colour
    // changed.
    ui_overlay_clear();
    const int16_t x = clamp16(g_box.x), y = clamp16(g_box.y);
    const int16_t r = clamp16(g_box.x + g_box.width), b = clamp16(g_box.y + g_box.height);
    const uint32_t colour = com_user_screen_continuous_get() ? kOverlayRed : kOverlayBlue;
    // A 6-pixel line centred on the box.
    ui_overlay_frame(GfxRect{int16_t(y - kStroke / 2), int16_t(x - kStroke / 2), int16_t(b + kStroke / 2),
                             int16_t(r + kStroke / 2)},
                     kStroke, colour);
    const UiPoint corners[4] = {{int16_t(y - 2), int16_t(x - 3)},
                                {int16_t(y - 2), int16_t(r - 4)},
                                {int16_t(b - 3), int16_t(r - 4)},
                                {int16_t(b - 3), int16_t(x - 3)}};
    for (const UiPoint& c : corners) {
        GfxRect h{c.v, c.h, int16_t(c.v + 6), int16_t(c.h + 6)};
        ui_overlay_fill(h, 0xFFFFFFFFu);
        ui_overlay_frame(h, 1, 0xFF000000u);
        ui_overlay_fill(GfxRect{int16_t(c.v + 5), int16_t(c.h + 6), int16_t(c.v + 6), int16_t(c.h + 7)}, 0);
    }
    ui_overlay_flush();
}

void CapScreenToFile(const GfxRect& sel)
{
    const int w = sel.right - sel.left, h = sel.bottom - sel.top;
    GfxSurface pic{};
    // The size is tested first, so an empty selection never asks for a surface. A capture that
    // fails writes no file, and the surface is disposed either way.
    if (w <= 0 || h <= 0 || !gfx_surface_new(&pic, 16, w, h)) return;
    if (ui_screen_capture(sel, &pic)) {
        std::vector<uint8_t> be;
        const int32_t row = big_endian_pixels(pic, w, h, &be);
        com_user_screen_pix_to_file(be.data(), w, h, row);
    }
    gfx_surface_dispose(&pic);
}

void CapScreenContinuous(const GfxRect& sel)
{
    const int w = sel.right - sel.left, h = sel.bottom - sel.top;
    if (w <= 0 || h <= 0) return;
    // Rounded up to a multiple of 8: a selection 194 wide gets a bitmap 200 wide.
    const int w8 = (w + 7) & ~7, h8 = (h + 7) & ~7;
    // Compared by rounded size, so going from 194 to 198 keeps the same bitmap.
    if (g_bits.base && (g_bits.width != w8 || g_bits.height != h8)) gfx_surface_dispose(&g_bits);
    if (!g_bits.base && !gfx_surface_new(&g_bits, 16, w8, h8)) return;
    if (!ui_screen_capture(sel, &g_bits)) return;
    UiPoint p;
    if (g_pointer && ui_screen_pointer(&p)) {
        // A 16 x 16 square with the pointer's position 1 pixel in and 2 down. It is drawn only
        // where it overlaps the selection: for a pointer at h 310, v 60 and the default selection,
        // it lands at left 6, top 5 of the bitmap.
        GfxRect sq{int16_t(p.v - 2), int16_t(p.h - 1), int16_t(p.v + 14), int16_t(p.h + 15)};
        if (sq.left < sel.right && sq.right > sel.left && sq.top < sel.bottom && sq.bottom > sel.top) {
            UiPort port;
            // The current port is shared by all drawing, so it is put back before this local one
            // goes out of scope.
            UiPort* saved = ui_get_port();
            ui_port_init(&port, &g_bits);
            ui_set_port(&port);
            ui_plot_icon(GfxRect{int16_t(sq.top - sel.top), int16_t(sq.left - sel.left), int16_t(sq.bottom - sel.top),
                                 int16_t(sq.right - sel.left)},
                         g_pointer);
            ui_set_port(saved);
        }
    }
    // The whole rounded bitmap: the coder reads whole blocks of 8 x 8.
    const int32_t row = big_endian_pixels(g_bits, g_bits.width, g_bits.height, &g_wire);
    // Width and height are the true selection, but row comes from the rounded width: 194 pixels
    // with 400 bytes a row. The receiver must step by row.
    com_user_screen_newframe(g_wire.data(), w, h, row);
}

T_OverlayBox overlay_box() { return g_box; }
GfxRect overlay_selection() { return g_sel; }
GfxRect overlay_band() { return g_band; }
bool overlay_showing() { return g_showing; }
// Refers to the live bitmap, so its contents change with the next continuous capture and its base
// is null after overlay_forget.
const GfxSurface& overlay_capture_bits() { return g_bits; }

void overlay_forget()
{
    gfx_surface_dispose(&g_bits);
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(g_wire);
    ui_overlay_dispose();
    // Lets the next opening make the overlay again; the box keeps its place and size.
    g_made = false;
    g_showing = false;
    g_drag = kDragNone;
}
