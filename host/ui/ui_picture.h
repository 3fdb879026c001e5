// Pictures: what the program draws into a port between ui_open_picture and
// ui_close_picture, kept as the pixels of the picture's frame at the close
// (the program's pictures are snapshots of images), drawn again stretched
// into any rectangle, and carried on the clipboard as a picture flavour
// (an image on the desktop's clipboard). Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"

struct UiPicture;

// Begins a picture of the frame (port coordinates) in the current port;
// null without a port, with an empty frame, or while another is open.
UiPicture* ui_open_picture(const GfxRect& frame);
// Ends the open picture: takes the frame's pixels.
void ui_close_picture();
void ui_kill_picture(UiPicture* p);
// The picture's frame, moved to (0, 0).
GfxRect ui_picture_frame(const UiPicture* p);
// The picture's pixels (32-bit), null before the close.
const GfxSurface* ui_picture_pixels(const UiPicture* p);
// Draws the picture stretched into dst of the current port, by nearest
// pixel, inside the port's clip.
void ui_draw_picture(const UiPicture* p, const GfxRect& dst);

// The clipboard: emptied; a picture put on it (replacing what it held); the
// size in bytes of the picture it holds (0 none); a new picture of it, or
// null.
void ui_scrap_clear();
void ui_scrap_put_picture(const UiPicture* p);
int32_t ui_scrap_picture_size();
UiPicture* ui_scrap_get_picture();
