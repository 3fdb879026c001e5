// Copies of the screen into 16-bit pictures and the pointer's place. On
// X11 the root window is read through MIT-SHM (one shared segment kept
// between captures, regrown when a larger area is asked for) and reduced
// to x1r5g5b5; the pointer comes from the server. On a Wayland desktop
// (where an X server, if any, is XWayland and sees only its own windows)
// the screen comes from the desktop's screen-cast portal: the user picks a
// monitor in the desktop's chooser once per run, and its PipeWire stream's
// newest frame is cut and reduced; the pointer is the stream's cursor
// metadata where the desktop sends it. Headless (tests, or a desktop set
// with ui_screen_fake_set) the screen is a picture in memory and the
// pointer a point the test places. On Qt's offscreen desktop the screen is
// what the program's own windows show (ui_screen_desktop.h), without a
// pointer. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

// Copies the global rectangle r of the main screen into dst (16-bit) at its
// top-left; the part of r outside the screen is left as it was. 1, or 0
// when no screen can be read.
int ui_screen_capture(const GfxRect& r, GfxSurface* dst);
// The pointer's global position; false when unknown.
bool ui_screen_pointer(UiPoint* out);

// Whether the screen can be read. On X11 and headless it can at once; on
// a Wayland desktop ui_screen_prepare asks the portal (the desktop shows
// its chooser) unless a cast runs or is being asked for, and the answer
// arrives later: every change wakes the main loop (host_wake_signal).
// Until the state is kUiScreenReady captures answer 0.
enum : int {
    kUiScreenReady = 0,
    kUiScreenNotAsked = 1,
    kUiScreenAsking = 2,
    kUiScreenRefused = 3,   // the user closed the desktop's chooser
    kUiScreenFailed = 4,    // no portal or no stream
    kUiScreenEnded = 5,     // the desktop stopped the cast
};
int ui_screen_prepare();
int ui_screen_state();
// Ends a running cast and lets go of the X server; the next use chooses
// the screen's source again.
void ui_screen_shutdown();

// Headless screen: a copy of desktop (16 or 32 bits) becomes the screen,
// and the pointer is placed; null returns to the real screen.
void ui_screen_fake_set(const GfxSurface* desktop);
void ui_screen_fake_pointer(UiPoint p);
// Headless: the chooser's answer, which ui_screen_prepare and
// ui_screen_state give from now on; -1 returns to the real screen's.
void ui_screen_fake_answer(int state);

// Reduces rows of 32-bit pixels into x1r5g5b5 (host order), width pixels
// per row: the byte order of the source is given by the place of red.
enum : int { kUiPixBGRX = 0, kUiPixRGBX = 1 };
void ui_screen_reduce(const uint8_t* src, uint32_t src_stride, int order, int width, int height, uint8_t* dst,
                      uint32_t dst_stride);
