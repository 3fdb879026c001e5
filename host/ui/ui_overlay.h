// The overlay: one frameless window over the whole main screen, above the
// other windows, transparent except what is drawn on it. Only the band (an
// outer rectangle less an inner one) takes clicks; everything else reaches
// the windows below. Drawing goes into the overlay's own ARGB picture and
// shows at ui_overlay_flush. Presses, moves and releases inside the band
// arrive at the handler in global coordinates. On the offscreen platform
// the window is never mapped, and the picture and band are read back by
// tests. On Wayland the desktop decides the stacking: a window the user
// raises can cover the overlay. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

enum : int16_t { kUiOverlayDown = 1, kUiOverlayMove = 2, kUiOverlayUp = 3 };
using UiOverlayHandler = void (*)(int16_t what, UiPoint global);

// Makes the overlay (hidden) over the main screen; false when it cannot be
// made. Making it again does nothing.
bool ui_overlay_make(UiOverlayHandler handler);
bool ui_overlay_exists();
void ui_overlay_show(bool show);
bool ui_overlay_showing();
// The band that takes clicks: inside outer, outside inner.
void ui_overlay_set_band(const GfxRect& outer, const GfxRect& inner);
// Whether a global point falls in the band (what takes clicks).
bool ui_overlay_takes_click(UiPoint global);
// Drawing, in global coordinates; argb 0 is transparent.
void ui_overlay_clear();
void ui_overlay_fill(const GfxRect& r, uint32_t argb);
void ui_overlay_frame(const GfxRect& r, int16_t width, uint32_t argb);
void ui_overlay_flush();
uint32_t ui_overlay_pixel(int h, int v);
void ui_overlay_dispose();
