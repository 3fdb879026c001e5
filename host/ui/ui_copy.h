// Copying a rectangle between pixel surfaces in a transfer mode: copy, or
// OR, the classic transfer mode of a picture drawn on white: the source's
// white pixels leave the destination as it is and the others are laid over
// it, so a drag image shows the window through it. The rectangles are the
// same size; only what lies inside both surfaces moves. The window form
// also has the desktop show the change. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_draw.h"

// mode: kUiSrcCopy or kUiSrcOr (ui_draw.h). Surfaces of different depths
// are converted first (OR then works on the destination's values).
void ui_copy_bits_mode(const GfxSurface* src, GfxSurface* dst, const GfxRect& src_r, const GfxRect& dst_r,
                       int16_t mode);
void ui_copy_bits_to_window(const GfxSurface* src, UiWindow* w, const GfxRect& src_r, const GfxRect& dst_r,
                            int16_t mode);
