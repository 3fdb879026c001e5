// Small services the application shell needs from the desktop beyond the
// toolbox's own: the program's identity on the desktop (icon and desktop
// entry), a descriptor watched by the main loop (the single-instance
// socket), the menu bar's window whose closing quits the program, a report
// of the first paint of any window (launch benchmarks), Qt's diagnostics
// turned into log lines, and what a launch needs of the desktop: whether
// the X display opens, and the focus for the main window with the token a
// launcher gave. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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

// Qt's own diagnostics (its warnings and notes) become lines for the
// program's log instead of text on standard error. Once
// ui_capture_diagnostics has run (before ui_init, to see what starting Qt
// says), each message goes to the sink as one line; those that come while
// no sink is set wait until one is (the first 32, from the main thread).
// Fatal messages still go to standard error: Qt ends the program then.
void ui_capture_diagnostics();
void ui_set_diagnostic_sink(void (*sink)(const char* line));

// Before Qt starts: whether the X display Qt would use opens. False, with
// why, when Qt would start its X platform (no other platform chosen, no
// Wayland session) on a display that cannot be opened, which would end the
// program inside Qt; true otherwise (offscreen and Wayland decide alone).
bool ui_display_opens(std::string* why);
// A later launch asked for the program: the main window (the menu bar's)
// comes to the front and takes the focus, with the launcher's X startup id
// (whose time lets the window manager allow it, and whose launch feedback
// then ends) or Wayland activation token; either may be empty.
void ui_activate_main_window(const char* startup_id, const char* activation_token);
// Ends the launch feedback of an X startup id without a window coming
// forward (a later launch that handed over documents).
void ui_end_launch_feedback(const char* startup_id);
// Test seam: whether the main window is the active window.
bool ui_main_window_active();
