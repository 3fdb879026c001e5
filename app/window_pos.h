// Saved window positions brought back onto the screens, and the overlap
// test the party windows use when they look for a free place. Main thread.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"

// Checks a saved top-left content corner: valid when it and the title bar
// above it (19 pixels up, 40 pixels wide) lie on the desktop. Otherwise
// clamps it onto the main screen below the menu bar, with h a multiple of
// 4. 1 when it was valid, 0 when corrected.
int av_UI_ValidWindowPosition(int16_t* h, int16_t* v);
// False when the rectangles overlap by more than 80 pixels in height and
// more than 8 in width.
bool OverlapOkay(const GfxRect& a, const GfxRect& b);
