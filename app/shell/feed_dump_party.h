// Read-outs of the call windows for the input feed (input_feed.h): a party
// window's party, status, buttons, popup and banner, and the self-view's
// panels and banner, each with the picture it shows as a grid of cells of
// mean colour, so a test can compare what one program sends with what the
// other shows.
#pragma once
#include <string>

#include "host/gfx_surface.h"

struct UiWindow;

// Pixels a side of a grid cell.
constexpr int kFeedGridCell = 8;

// Appends the lines of w when it is a party window or the self-view and
// answers true; false (nothing appended) for any other window.
//   party<TAB>name<TAB>button mode<TAB>status code<TAB>connected<TAB>status text
//   button<TAB>id<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>state   (present buttons)
//   popup<TAB>top<TAB>left<TAB>bottom<TAB>right
//   banner<TAB>shown<TAB>text                                      (the banner received)
// and for the self-view
//   panel<TAB>n<TAB>collapsor (4 fields)<TAB>popup (4 fields)<TAB>open
//   banner<TAB>shown<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>text (its own banner)
// and for both the picture line below.
bool feed_dump_party(UiWindow* w, std::string* out);

// The picture line of the surface's pixels in r cut into cells of cell x
// cell pixels: the rectangle, the grid's columns and rows, and each cell's
// mean red, green and blue (0..255) as "r,g,b", row by row; pixels off the
// surface count as black.
std::string feed_picture_grid(const GfxSurface* s, const GfxRect& r, int cell);
