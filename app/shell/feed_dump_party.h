// Read-outs of the party windows of calls for the input feed (input_feed.h):
// a party window's party, status, buttons, popup and received banner, with
// the picture it shows as a grid of cells of mean colour (feed_dump_media.h),
// so a test can compare what one program sends with what the other shows.
// The self-view and playback parties are read out by feed_dump_media.h.
#pragma once
#include <string>

struct UiWindow;

// Appends the lines of w when it is a party window and answers true; false
// (nothing appended) for any other window.
//   party<TAB>name<TAB>button mode<TAB>status code<TAB>connected<TAB>status text
//   button<TAB>id<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>state   (present buttons)
//   popup<TAB>top<TAB>left<TAB>bottom<TAB>right
//   recv<TAB>pictures received<TAB>bytes received
//   banner<TAB>shown<TAB>text                                      (the banner received)
//   picture line (feed_dump_media.h)
bool feed_dump_party(UiWindow* w, std::string* out);
