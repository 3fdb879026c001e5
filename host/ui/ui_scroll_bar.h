// A live vertical scroll bar drawn in a window's port: an arrow at each
// end, the page areas between them and the thumb. Tracking is a state
// machine the window feeds: a press starts it, every mouse move and every
// idle pass while the button is held goes on with it, and the release ends
// it, so the event loop (network, idle work) never stops while the user
// holds an arrow. The arrows and page areas call the action procedure at
// the press and on each later pass while the mouse stays in the part
// pressed (at most once a tick); the thumb calls the thumb procedure on
// each move with the mouse's local point. Values are 32-bit; the thumb's
// place shows value within min..max. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

struct UiWindow;
struct UiScrollBar;

enum : int16_t {
    kUiSbNone = 0,
    kUiSbUpArrow = 20,
    kUiSbDownArrow = 21,
    kUiSbPageUp = 22,
    kUiSbPageDown = 23,
    kUiSbThumb = 129,
};

using UiScrollAction = void (*)(UiScrollBar* sb, int16_t part);
using UiScrollThumbProc = void (*)(UiScrollBar* sb, UiPoint mouse_local);

constexpr int16_t kUiSbArrow = 16;   // arrow box and thumb height, pixels

UiScrollBar* ui_sb_new(UiWindow* w, const GfxRect& r);
void ui_sb_dispose(UiScrollBar* sb);
void ui_sb_set_rect(UiScrollBar* sb, const GfxRect& r);
GfxRect ui_sb_rect(const UiScrollBar* sb);
void ui_sb_set_procs(UiScrollBar* sb, UiScrollAction action, UiScrollThumbProc thumb);
void ui_sb_set_refcon(UiScrollBar* sb, uintptr_t refcon);
uintptr_t ui_sb_refcon(const UiScrollBar* sb);

// Setting a value clamps it into min..max and redraws the bar when shown.
void ui_sb_set_min(UiScrollBar* sb, int32_t min);
void ui_sb_set_max(UiScrollBar* sb, int32_t max);
void ui_sb_set_value(UiScrollBar* sb, int32_t value);
int32_t ui_sb_min(const UiScrollBar* sb);
int32_t ui_sb_max(const UiScrollBar* sb);
int32_t ui_sb_value(const UiScrollBar* sb);

void ui_sb_show(UiScrollBar* sb, bool show);
bool ui_sb_visible(const UiScrollBar* sb);
// Draws the bar into its window's current port (no thumb while max <= min).
void ui_sb_draw(UiScrollBar* sb);
// The part under a local point (kUiSbNone outside the bar or while it
// cannot scroll).
int16_t ui_sb_part(const UiScrollBar* sb, UiPoint local);
// The thumb's rectangle for the current value.
GfxRect ui_sb_thumb_rect(const UiScrollBar* sb);

// Tracking. press answers the part pressed (kUiSbNone: nothing to track).
int16_t ui_sb_press(UiScrollBar* sb, UiPoint local, uint32_t ticks);
// A move or an idle pass while the button is held.
void ui_sb_track(UiScrollBar* sb, UiPoint local, uint32_t ticks);
// The release: tracking ends; answers the part that was tracked.
int16_t ui_sb_release(UiScrollBar* sb, UiPoint local);
// The part being tracked, kUiSbNone when idle.
int16_t ui_sb_tracking(const UiScrollBar* sb);
