// The shared content window ("Sharing"): a peer's shared screen picture in
// a 16-bit bitmap it lends the screen decoder, the history of everything
// shared in either direction on menu 200, and a toolbar of ten buttons that
// switch sending and receiving on and off, hold incoming items, stop
// transfers, load local files, open the launch-permission folder, share the
// screen and open help. Its calls from the sessions (ui_browser_*,
// av_OS_BR_*) are declared in their headers; this header adds what the
// shell and this folder's other sharing modules use. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

struct UiWindow;
struct UiScrollBar;

// Toolbar buttons and modes.
enum : int16_t {
    kBrBack = 0, kBrForward = 1, kBrStop = 2, kBrReceive = 3, kBrHold = 4,
    kBrSend = 5, kBrLoad = 6, kBrApps = 7, kBrScreen = 8, kBrHelp = 9, kBrButtons = 10
};
enum : int16_t {
    kBrModeDisabled = 0, kBrModePush = 1, kBrModeOff = 2, kBrModeOn = 3, kBrModeLatch = 4, kBrModeLatched = 5
};
constexpr int16_t kBrHistoryMax = 24;
constexpr int16_t kBrMenu = 200;
constexpr int16_t kBrWindowId = 132;
constexpr uint32_t kBrLatchTicks = 44;   // a press held longer latches send
// The widest picture lent: its row of 16-bit pixels stays within 14 bits
// of row bytes.
constexpr int32_t kBrBitsWidthMax = 8184;
constexpr int32_t kBrBitsHeightMax = 8184;
constexpr int16_t kBrMinWidth = 262, kBrMinHeight = 100;

struct T_BrHistoryEntry {
    int32_t rank;          // 1 newest, 0 free slot
    char title[256];
    char path[256];
};

struct T_BrWindow {
    UiWindow* window;
    int16_t height, width;
    GfxRect status_rect;
    uint8_t status[256];   // length-prefixed
    GfxRect content_rect;
    GfxRect source_rect;   // of the picture shown
    int32_t scroll_v, scroll_h;
    GfxRect button_rect[kBrButtons];
    int16_t mode[kBrButtons];
    GfxRect popup_rect;
    T_BrHistoryEntry history[kBrHistoryMax];
    int16_t used;         // used in use
    int16_t current;       // index of the current entry, -1 none
    int16_t items;         // menu items
    UiScrollBar* vbar;
    UiScrollBar* hbar;
    uint8_t send, receive, hold, screen;
    char path[256];        // the item last opened or shared
    GfxSurface bits;       // 16-bit content bitmap
    int32_t pic_width, pic_height;   // the picture's true size
    // A pressed toolbar button being tracked (-1 none) and the tick of the
    // press.
    int16_t pressed;
    uint32_t press_ticks;
};

// The window state, or null before the first opening.
extern T_BrWindow* gBR_OS;

// 'brsr' 1000: 24 bytes, big-endian.
constexpr uint32_t kBrsrVersion = 0x00010001;
constexpr size_t kBrsrSize = 24;
struct T_BrPrefs {
    uint32_t version = kBrsrVersion;
    uint8_t open_at_quit = 0;
    int16_t top = 46, left = 490, height = 325, width = 325;
    GfxRect frame{50, 300, 250, 500};
};
// Unpacks a stored record; another size or version gives the defaults.
T_BrPrefs br_prefs_unpack(const uint8_t* bytes, size_t size);
void br_prefs_pack(const T_BrPrefs& p, uint8_t out[kBrsrSize]);

// The window made if needed and shown; 1, or 0 when it cannot be made.
int32_t ui_browser_open();
bool ui_browser_is_open();
void ui_browser_display_photo(const char* title, const char* path);
void ui_browser_open_file(const char* file);
int32_t ui_browser_stop_send();

// Shell.
void av_OS_BR_Init();
void av_OS_BR_Shutdown();
int32_t av_OS_BR_Open();
void av_OS_BR_Idle();
void av_OS_BR_HandleUpdateEvent();
void av_OS_BR_HandleActivate(bool active);
void av_OS_BR_HandleSuspendResume();
// A press in the content: starts tracking a toolbar button, picks from the
// history popup or scrolls. Mouse records move a tracked press on; the
// mouse-up ends it (by its own tick, so a held press latches send).
void av_OS_BR_HandleClickContent(const T_UiEvent& ev);
void av_OS_BR_HandleMouseMove(const T_UiEvent& ev);
void av_OS_BR_HandleMouseUp(const T_UiEvent& ev);
void av_OS_BR_HandleKeyDownEvent(const T_UiEvent& ev);
void av_OS_BR_HandleClickClose();
void av_OS_BR_HandleClickGrow(const T_UiEvent& ev);
void av_OS_BR_SetSize(int16_t width, int16_t height);
bool av_OS_BR_AdjustCursor(UiPoint global);
UiWindow* av_OS_BR_GetWindowPtr();
int32_t av_OS_BR_GetEditMenuFunctionEnable();
void av_OS_BR_HandleEditMenuFunction(int16_t item);
// A button's action as a click of that mode gives it (state 0, 1 or 2).
void av_OS_BR_ButtonAction(int16_t button, int16_t state);
// History.
void av_OS_BR_Menu_Delete(int16_t slot);
int16_t av_OS_BR_Menu_Find(const char* title);
void av_OS_BR_Menu_Select(int16_t rank);
void av_OS_BR_Open_Path(const char* path);
void av_OS_BR_DrawContent();
int32_t av_OS_BR_GetContentOrigin(UiPoint* out);
// Scrolling: part as the scroll bar reports it; thumb moves give the
// mouse distance along the bar.
void av_OS_BR_Scroll(bool vertical, int16_t part);
void av_OS_BR_ScrollThumb(bool vertical, int32_t distance);
// Drops: a file's path (colon form) or a text.
constexpr uint32_t kBrFlavorFile = 0x68667320;   // 'hfs '
constexpr uint32_t kBrFlavorText = 0x54455854;   // 'TEXT'
constexpr int32_t kBrDragNotAccepted = -1857;
struct T_BrDragItem {
    uint32_t flavor;
    const uint8_t* data;
    size_t size;
};
int32_t av_OS_BR_DragReceive(const T_BrDragItem* items, size_t count);
// The files chosen in the load dialog, shared and opened in turn (at most
// 16).
void av_OS_BR_LoadFiles(const char* const* paths, size_t count);
// Resources.
void av_OS_BR_AddResources();
