// The sharing window's read-out for the input feed (see input_feed.h):
//   button<TAB>i<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>mode   the toolbar
//   switches<TAB>send<TAB>receive<TAB>hold<TAB>screen
//   status<TAB>text                  the status bar
//   ticks<TAB>n                      the program's clock now (a held press
//                                    is timed by it)
//   frame<TAB>showing<TAB>live<TAB>top<TAB>left<TAB>bottom<TAB>right
//                                    the screen selection frame: whether it
//                                    shows, whether live sharing runs, and
//                                    the selection it captures (global)
//   shared<TAB>...                   the last live capture, as a picture line
//                                    (feed_dump_media.h) over the
//                                    selection's true size
//   picture<TAB>...                  the peer's picture the content area
//                                    shows, read from the window
// The two picture lines come only while there is such a picture.
#pragma once
#include <string>

struct UiWindow;

// Appends the read-out when w is the sharing window; false otherwise.
bool feed_dump_sharing(UiWindow* w, std::string* out);
