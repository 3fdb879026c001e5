// The input feed: a test hands the program one end of a local socket pair
// by number in DORNAK_INPUT_FD, and drives it through that descriptor as a
// user would through the desktop: clicks at window points and keys, which
// become the same Qt events and records as a user's, choices in a popup
// menu, and read-outs of what a window shows (a dialog's items, the address
// book's rows and buttons, the chat window's tabs, lines and file offers, a
// party window as feed_dump_party.h gives it) and files dropped on it.
// Nothing else reaches it: only an inherited AF_UNIX stream socket is
// taken (no path, no listening socket, no network), the variable is
// removed at once so no child inherits it, and without it nothing is
// watched. Main thread only; the loop's wait serves the descriptor.
//
// One request a line, fields separated by tabs; each answer ends with a
// line "ok" or "error <why>". A window is named by its exact title; an
// empty title names the front window, "title#n" the nth of several of one
// title.
//   windows                         window<TAB>visible<TAB>title, front first
//   click<TAB>title<TAB>h<TAB>v<TAB>mods   mods: s shift, c ctrl, a alt, - none
//   press<TAB>title<TAB>h<TAB>v<TAB>mods   the press alone (held until a release)
//   release<TAB>title<TAB>h<TAB>v<TAB>mods
//   key<TAB>title<TAB>name<TAB>mods        name: return enter escape tab backspace
//   type<TAB>title<TAB>text                each character a key
//   drop<TAB>title<TAB>h<TAB>v<TAB>path    a file or folder dragged there
//   dump<TAB>title                         item/row/button lines of the window
//                                          (the chat window's: feed_dump_chat.h)
// Popup menus, the desktop's file dialogs and the read-outs of the windows
// that show pictures: see feed_dump_media.h; the sharing window's:
// feed_dump_sharing.h.
#pragma once

// Starts the feed when DORNAK_INPUT_FD names a usable descriptor (after the
// desktop has started). Returns false, with the reason logged, when the
// variable is set but refused.
bool av_InputFeed_Start();
void av_InputFeed_Stop();
