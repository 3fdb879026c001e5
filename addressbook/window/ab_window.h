// The address-book window: one window that shows one tab of the address
// book at a time (tab buttons, the title row with the up button, a list of
// entries or a scrolling text, the input line, the status buttons). This
// header holds its record and the drawing and layout calls; the model
// reaches it only through addressbook/window_calls.h and it reaches the
// model through the controller. Main thread only.
#pragma once
#include <cstdint>

#include "app/ui_draw3d.h"
#include "host/gfx_surface.h"
#include "host/ui/ui_cursor.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_scroll_bar.h"
#include "host/ui/ui_text.h"
#include "host/ui/ui_window.h"

struct T_TreeNd;

constexpr int16_t kAbMinHeight = 240, kAbMinWidth = 262;
constexpr int16_t kAbRowHeight = 16;
constexpr int16_t kAbIconW = 20, kAbIconH = 15;
constexpr int32_t kAbTextMax = 4096;
constexpr int32_t kAbEntryIcons = 28;
constexpr int32_t kAbButtons = 5;
constexpr int32_t kAbButtonImages = 8;
constexpr int16_t kAbOnlineSlot = 21;
// Icon indexes that are no slot.
constexpr int16_t kAbIconPicture = -1, kAbIconButton = -2, kAbIconNone = -3;
// Icon buttons: the controller's number is index + 4.
enum : int32_t { kAbBtnUp = 0, kAbBtnHelp = 1, kAbBtnCall = 2, kAbBtnMessage = 3, kAbBtnOnline = 4 };
// The drag target row meaning the title row.
constexpr int32_t kAbTargetUp = -2;

struct T_ABEntry {
    T_TreeNd* nd;
    int16_t icon;
};

struct T_AB_OS {
    UiWindow* window;
    int16_t height, width;
    int16_t min_height, min_width;
    GfxRect title_frame, title_rect;
    unsigned char title[256];          // length-prefixed
    GfxRect call_rect;
    unsigned char call_title[256];
    GfxRect msg_rect;
    unsigned char msg_title[256];
    GfxRect online_rect;
    unsigned char online_title[256];
    GfxRect list_frame, status_frame, input_frame, logo_rect, scroll_rect;
    const UiIconArt* logo;
    UiTE* input;
    GfxRect input_view;
    UiTE* panel;
    GfxRect panel_rect;
    UiTE* active;                      // the input line or the text panel
    UiScrollBar* scroll;
    T_CTB tabs[3];
    const UiCursorArt* ibeam;
    GfxRect button_rect[kAbButtons];
    int16_t button_state[kAbButtons];
    const UiIconArt* button_image[kAbButtons][kAbButtonImages];
    // The list.
    int32_t top;
    int32_t pressed, drag_source, drag_target;
    T_TreeNd* drag_source_nd;
    T_TreeNd* drag_target_nd;
    int32_t count, visible;
    int16_t col_x[4], col_w[4];        // icon column and three text columns
    int16_t row_height;
    GfxRect list;
    UiPoint down_point;
    uint32_t down_ticks;
    uint8_t display_type;
    int32_t capacity;
    T_ABEntry* entries;
    const UiIconArt* icons[kAbEntryIcons];
    GfxSurface strip;                  // 20 x 15 per entry, stacked
    GfxSurface convert;                // 20 x 15 at 16 bits
    // The entry icons and the online mark drawn once on each row ground
    // (0 white, 1 unread), slot by slot, so a row copies them.
    GfxSurface icon_cache[2];          // 20 x 15 per slot, stacked
    int32_t thumb_range;
    // The text panel.
    int32_t text_length;
    uint8_t input_hidden, editable, modified;
    char text[kAbTextMax];
};

extern T_AB_OS* gAB_OS;

int32_t av_OS_AB_Initialize();
void av_OS_AB_Shutdown();
void av_OS_AB_LoadPrefs();
void av_OS_AB_SavePrefs();
void av_OS_AB_InitPrefs();
void av_OS_AB_LoadButtons();
void av_OS_AB_LoadIcons();
void av_OS_AB_Resize();
void av_OS_AB_SizeColumns();
void av_OS_AB_ListInit();
int16_t av_OS_AB_icon_idx(int32_t type);
int32_t av_OS_AB_NewIconGWorld(int32_t count);
void av_OS_AB_SetIcon(int32_t row, const uint8_t* picture);
void av_OS_AB_DrawIcon(const GfxRect& r, int32_t row);
// Draws entry icon slot 0-27 (the online mark too) on a row ground.
void av_OS_AB_DrawSlot(const GfxRect& r, int16_t slot, bool unread);
void av_OS_AB_DrawWindow();
void av_OS_AB_DrawList();
void av_OS_AB_UpdateEntry(int32_t row);
void av_OS_AB_DrawEntry(int32_t entry, int32_t row);
void av_OS_AB_DrawListButton(int32_t entry, int32_t row);
void av_OS_AB_DisplayText(const char* text, int32_t length);
void av_OS_AB_DrawDisplayText();
void av_OS_AB_ClearText();
void av_OS_AB_DrawTEntry();
void av_OS_AB_DrawUpTitle(const char* text);
void av_OS_AB_DrawCallTitle(const char* text);
void av_OS_AB_DrawMsgTitle(const char* text);
void av_OS_AB_DrawOnlineTitle(const char* text);
void av_OS_AB_DrawTabs();
void av_OS_AB_SetButton(int32_t index, int16_t state);
void av_OS_AB_SetButtonDown(int32_t index);
// Shorten a length-prefixed text to a width in the window's font.
void av_OS_AB_Trunc_Leading(unsigned char* text, int16_t width);
void av_OS_AB_Trunc_Trailing(unsigned char* text, int16_t width);
void av_OS_AB_SetScrollBarList(bool from_top);
void av_OS_AB_Show();
void av_OS_AB_Hide();
UiWindow* av_OS_AB_GetWindowPtr();

// Selects the window's port with the list font and the window background;
// restores the caller's port on leaving scope.
struct AbPort {
    AbPort();
    ~AbPort();
    AbPort(const AbPort&) = delete;
    AbPort& operator=(const AbPort&) = delete;
    bool ok;
    UiPort* saved;
};
