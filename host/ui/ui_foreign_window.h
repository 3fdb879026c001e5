// Placing a window of an application the program started. On X11 the
// process's front top-level window (the last mapped one that carries its
// _NET_WM_PID) is moved so that its top-left lands on a global point, its
// bottom and right cut to the screen: through the window manager's
// _NET_MOVERESIZE_WINDOW request where it offers one, else by configuring
// the window directly (no window manager). The window is looked for as it
// appears, every tenth of a second for ten seconds, on the desktop's event
// loop. Wayland lets no client move another's window. Main thread only.
#pragma once
#include "host/ui/ui_events.h"

enum UiForeignMove {
    kUiForeignMoveStarted,   // X11: the window is moved once it shows
    kUiForeignMoveWayland,   // the desktop does not let us
    kUiForeignMoveNone,      // no desktop whose windows we could move
};

UiForeignMove ui_foreign_window_move(int pid, UiPoint global_top_left);
// Moves still waiting for their window (tests).
int ui_foreign_window_pending();
