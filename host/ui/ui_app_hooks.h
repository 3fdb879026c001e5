// Small services the application shell needs from the desktop beyond the
// toolbox's own: the program's identity on the desktop (icon and desktop
// entry), a descriptor watched by the main loop (the single-instance
// socket), the menu bar's window whose closing quits the program, and a
// report of the first paint of any window (launch benchmarks). Main thread
// only.
#pragma once
#include <cstddef>
#include <cstdint>

// Names the desktop entry (its file name without ".desktop") that task
// bars and startup notification match the program's windows with, and
// makes the SVG picture every window's icon. 1 done, 0 when the picture
// cannot be read (the desktop's default icon stays).
int ui_set_app_identity(const char* desktop_entry, const uint8_t* svg, size_t svg_len);

// Calls cb(arg) on the main thread, from inside the event wait, whenever fd
// is readable. One watch per descriptor; ui_unwatch_fd removes it.
void ui_watch_fd(int fd, void (*cb)(void* arg), void* arg);
void ui_unwatch_fd(int fd);

// Closing the menu bar's window (from the window manager) queues the
// high-level 'aevt'/'quit' record, as the Quit item does; the window stays.
// Call after the bar is built (again after each rebuild).
void ui_menu_bar_close_quits();
// Test seam: closes the menu bar's window as the window manager would.
void ui_menu_bar_close_window();

// The menu bar's window as the desktop would show it, into a new 32-bit
// surface (tests compare it with a reviewed picture); 0 when there is none.
struct GfxSurface;
int ui_menu_bar_snapshot(GfxSurface* out);

// Writes one byte to fd when the first paint of any of our windows is about
// to happen, then forgets fd.
void ui_report_first_paint(int fd);
