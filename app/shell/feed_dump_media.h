// Read-outs and requests of the input feed (input_feed.h) for the windows
// that show pictures and for what runs in a loop of its own inside the
// program's handling of a record (a popup menu, a file dialog):
//   dump of the self-view         panel, record, banner, recording, sent
//                                 (pictures handed to the coder, bytes sent) and picture lines
//   dump of a playback party      party<TAB>playback<TAB>name<TAB>video shown<TAB>
//                                 playing, and the picture line
//   menu<TAB>id                   menuitem<TAB>n<TAB>enabled<TAB>checked<TAB>text
//   choose<TAB>id<TAB>item        the item chosen as in Qt's menu (enabled only)
//   filedialog                    filedialog<TAB>title<TAB>focused field's text
//   filekey<TAB>name              return, escape or backspace in the file dialog
//   filetype<TAB>text             each character a key in the file dialog
// A picture line gives the rectangle, the grid's columns and rows, and each
// cell's mean red, green and blue (0..255) as "r,g,b", row by row.
// Main thread only.
#pragma once
#include <string>
#include <vector>

#include "host/gfx_surface.h"

struct UiWindow;

// Whether the program is inside a popup menu or a file dialog: records
// queued before it cannot be taken until that ends, so requests are
// answered at once.
bool feed_in_nested_loop();
// Appends the read-out of the self-view or of a playback party's window;
// false when w is neither.
bool feed_dump_media(UiWindow* w, std::string* out);
// Pixels a side of a picture line's cell.
constexpr int kFeedGridCell = 8;
// The picture line of the surface's pixels in r, cut into cells of cell x
// cell pixels; pixels off the surface (or no surface) count as black.
std::string feed_picture_grid(const GfxSurface* s, const GfxRect& r, int cell);
// Answers the requests above; false for any other request.
bool feed_answer_media(const std::vector<std::string>& f, std::string* out);
