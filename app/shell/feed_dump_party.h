// Read-outs of the call windows for the input feed (input_feed.h): a party
// window's party, status, buttons and popup, and the picture a party window
// or the self-view shows, reduced to a small grid of mean luma values so a
// test can compare what one program sends with what the other shows.
#pragma once
#include <string>

#include "host/gfx_surface.h"

struct UiWindow;

// Cells of the picture grid, across and down.
constexpr int kFeedGridColumns = 16, kFeedGridRows = 12;

// Appends the lines of w when it is a party window or the self-view and
// answers true; false (nothing appended) for any other window.
//   party<TAB>name<TAB>button mode<TAB>status code<TAB>connected<TAB>status text
//   button<TAB>id<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>state   (party windows, present buttons)
//   popup<TAB>top<TAB>left<TAB>bottom<TAB>right                     (party windows)
//   banner<TAB>shown<TAB>text                                      (party windows: the banner received)
//   selfview<TAB>size code
//   panel<TAB>number<TAB>open<TAB>top<TAB>left<TAB>bottom<TAB>right        (the self-view's panels and their popups)
//   banner<TAB>shown<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>text  (the self-view's own banner)
//   picture<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>cells         (space-separated, row by row)
bool feed_dump_party(UiWindow* w, std::string* out);

// The picture in r of the surface as mean luma (0-255) per grid cell, row
// by row, separated by blanks; a cell with no pixel on the surface reads 0.
std::string feed_picture_cells(const GfxSurface* s, const GfxRect& r);
