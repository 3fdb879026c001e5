// Windows: each a top-level Qt window of the content size showing a pixel
// surface the program draws into at any time (see gfx_surface.h and
// ui_draw.h). The host keeps the window list (front first) and the screens.
// Invalidated rectangles collect in the window's update region and become
// one update record (a window shown is wholly invalid, so it is drawn
// first); a repaint by the desktop (exposure) only copies the
// surface to the screen and makes no record. Window-manager close, resize
// and maximize arrive as clicks in the go-away box, the grow box and the
// zoom box; on maximize and restore the surface takes the new size by
// itself and the whole window becomes invalid. A dialog window is a dialog
// of the main window (the menu bar's, ui_menu.h): transient for it, centred
// on it when made, with a close button that acts as Escape does. A splash
// window is frameless. A window that would lie off the screen is moved onto
// it. At a desktop scale factor (QT_SCALE_FACTOR, a high-density screen)
// coordinates and the surface stay logical, and the window shows what its
// port drew at the screen's density: the port draws each operation a second
// time at device resolution (ui_draw.h), text from the font at the device's
// size, pictures and icons smoothed. Pixels written into a window's surface
// other than through its port show only at a ratio of 1. Each window's title
// is also its accessible name. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

struct UiWindow;

enum : int16_t {
    kUiInDesk = 0, kUiInMenuBar = 1, kUiInSysWindow = 2, kUiInContent = 3, kUiInDrag = 4,
    kUiInGrow = 5, kUiInGoAway = 6, kUiInZoomIn = 7, kUiInZoomOut = 8,
};

enum : int16_t {
    kUiWindowKindDialog = 2,
    kUiWindowKindApp = 8,
};

struct UiWindowDesc {
    GfxRect bounds;          // content rectangle in global coordinates
    std::string title;       // Mac Roman
    bool visible = true;
    bool go_away = true;     // has a close box
    bool growable = false;
    bool zoomable = false;
    bool floating = false;
    int16_t kind = kUiWindowKindApp;
    int depth = 32;          // the surface's depth: 16 or 32
    bool splash = false;     // a frameless splash window (start-up)
};

// A new window in front of the others (or behind `behind` when given).
// Null when the surface is refused.
UiWindow* ui_new_window(const UiWindowDesc& desc, UiWindow* behind = nullptr);
void ui_dispose_window(UiWindow* w);

GfxSurface* ui_window_surface(UiWindow* w);
// The existing window whose surface that is, or null.
UiWindow* ui_window_of_surface(const GfxSurface* s);
int16_t ui_window_kind(UiWindow* w);
void ui_set_window_kind(UiWindow* w, int16_t kind);
void ui_set_wtitle(UiWindow* w, const char* mac_roman_title);
std::string ui_get_wtitle(UiWindow* w);
// What a drawn window shows, in words, for assistive tools.
void ui_set_window_description(UiWindow* w, const char* mac_roman_text);
uintptr_t ui_get_wrefcon(UiWindow* w);
void ui_set_wrefcon(UiWindow* w, uintptr_t refcon);
bool ui_window_visible(UiWindow* w);
void ui_show_window(UiWindow* w);
void ui_hide_window(UiWindow* w);
// Content rectangle, global.
GfxRect ui_window_bounds(UiWindow* w);
// Structure rectangle, global: the content with the window manager's frame
// around it (the content alone while the window has no frame yet, and on
// the offscreen desktop). ui_move_window places its top-left corner.
GfxRect ui_window_structure(UiWindow* w);
void ui_move_window(UiWindow* w, int16_t h, int16_t v);
// New content size; the surface keeps what fits and the new area becomes
// invalid.
void ui_size_window(UiWindow* w, int16_t width, int16_t height);

// Window list.
UiWindow* ui_front_window();                 // front visible window
UiWindow* ui_front_nonfloating_window();
UiWindow* ui_next_window(UiWindow* w);       // next in the list (visible or not)
void ui_select_window(UiWindow* w);          // to the front and active
void ui_send_behind(UiWindow* w, UiWindow* behind);   // behind == nullptr: to the back
bool ui_window_exists(UiWindow* w);

// Part of the desktop a mouse-down record landed in, and its window.
int16_t ui_find_window(const T_UiEvent& ev, UiWindow** w);
// Window-manager clicks: the close box is already confirmed; the grow click
// answers the size the window manager gave (height << 16 | width) and
// resizes the window; the zoom answers true.
bool ui_track_go_away(UiWindow* w, UiPoint where);
int32_t ui_grow_window(UiWindow* w, const T_UiEvent& ev);

// Update region (window-local coordinates).
void ui_inval_rect(UiWindow* w, const GfxRect& r);
void ui_valid_rect(UiWindow* w, const GfxRect& r);
// The bounding box of the region while updating (empty otherwise).
GfxRect ui_begin_update(UiWindow* w);
void ui_end_update(UiWindow* w);
bool ui_update_pending(UiWindow* w);
// Asks the desktop to show the whole window again (after writing to its
// surface directly).
void ui_flush_window(UiWindow* w);
// Asks the desktop to show what the window's port drew since the window was
// last shown, and only that (also done before every wait).
void ui_flush_drawn(UiWindow* w);
// Shows the area r of the window's surface, written there directly (a
// video picture) rather than through its port: on a screen whose pixel
// ratio is above 1 the window's device image takes it too, else the screen
// would keep what the port drew there last.
void ui_present_surface(UiWindow* w, const GfxRect& r);

// A global point in the window's own coordinates.
UiPoint ui_global_to_local(UiWindow* w, UiPoint p);

// Screens: the main screen's rectangle and the desktop's rectangles.
GfxRect ui_main_screen_bounds();
bool ui_point_on_desktop(UiPoint p);

// Attention request (the window's task bar entry flashes).
void ui_request_attention(UiWindow* w);

// Named areas of a drawn window (its icon buttons): the pointer resting on
// one shows its name as a tooltip, and assistive tools see each as a push
// button of that name, in the order given. Window-local rectangles; the
// list replaces the window's last one.
struct UiNamedArea {
    GfxRect rect;
    std::string name;   // UTF-8
};
void ui_set_named_areas(UiWindow* w, const std::vector<UiNamedArea>& areas);

// Test seam: the window's Qt widget (a QWidget*), for injecting input.
void* ui_window_widget(UiWindow* w);
