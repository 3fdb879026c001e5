// The program's picture in the task bar (and the window manager's switcher):
// a call that comes in while the program is in the background shows the
// caller's name and picture there until the program comes to the front,
// when the normal picture comes back. Headless, the set picture is kept and
// can be read back. Main thread only.
#pragma once
#include "host/gfx_surface.h"

constexpr int kUiTaskbarPictureSize = 128;

// Shows the surface (kUiTaskbarPictureSize square, 16 or 32 bits) as the
// program's picture; another size is scaled to it. 1 done, 0 for an empty
// surface.
int ui_set_taskbar_picture(const GfxSurface* picture);
// Puts back the picture the program had before the first set.
void ui_restore_taskbar_picture();
// Whether a set picture shows now; with out given, a copy of it (a new
// 32-bit surface the caller disposes).
bool ui_taskbar_picture(GfxSurface* out);
