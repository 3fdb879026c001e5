// Copies of the screen into 16-bit pictures and the pointer's place. On
// X11 the root window is read through MIT-SHM (one shared segment kept
// between captures, regrown when a larger area is asked for) and reduced
// to x1r5g5b5; the pointer comes from the server. Headless (tests, or a
// desktop set with ui_screen_fake_set) the screen is a picture in memory
// and the pointer a point the test places. The Wayland portal path is not
// built: there no capture is made. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

// Copies the global rectangle r of the main screen into dst (16-bit) at its
// top-left; the part of r outside the screen is left as it was. 1, or 0
// when no screen can be read.
int ui_screen_capture(const GfxRect& r, GfxSurface* dst);
// The pointer's global position; false when unknown.
bool ui_screen_pointer(UiPoint* out);

// Headless screen: a copy of desktop (16 or 32 bits) becomes the screen,
// and the pointer is placed; null returns to the real screen.
void ui_screen_fake_set(const GfxSurface* desktop);
void ui_screen_fake_pointer(UiPoint p);

// Reduces rows of 32-bit pixels into x1r5g5b5 (host order), width pixels
// per row: the byte order of the source is given by the place of red.
enum : int { kUiPixBGRX = 0, kUiPixRGBX = 1 };
void ui_screen_reduce(const uint8_t* src, uint32_t src_stride, int order, int width, int height, uint8_t* dst,
                      uint32_t dst_stride);
