// The screen of the offscreen desktop (Qt's offscreen platform, as the
// tests run the program): nothing shows on any real screen, so the screen
// is what the program's own windows show, composited at their places from
// back to front over a black desktop. Main thread only.
#pragma once
#include "host/gfx_surface.h"

// Whether the desktop is the offscreen one.
bool ui_screen_offscreen();
// Copies the global rectangle r of the offscreen desktop into dst (16-bit)
// at its top-left; 1.
int ui_screen_desktop_capture(const GfxRect& r, GfxSurface* dst);
