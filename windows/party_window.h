// The party window: one per connected party (T_cP, video/party.h), a
// picture under a status bar with a bar of buttons and indicators below.
// party_state.cpp decides what each button and indicator shows and what a
// click does; party_layout.cpp places everything for a picture size and
// bar; party_draw.cpp draws it; party_events.cpp opens, places and closes
// the window and answers the event loop; party_popup.cpp runs its popup
// menu. The participant list shows buttons 0-4, the meter and indicators
// 0-2 of the same set through the same state functions. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_text.h"
#include "video/party.h"

struct UiWindow;

constexpr int kCPButtonCount = 18;     // ids 0-17 have a place; 20 has none
constexpr int kCPIndicatorCount = 6;
constexpr int16_t kCPButtonDelete = 20;
constexpr int kCPTipCount = 36;
constexpr int kCPTipSlot = 32;         // a length byte and up to 31 characters
constexpr int kCPVideoTextMax = 31;

// Button modes (com_uc_button_mode): the bar under the picture.
enum : int32_t { kCPModeCall = 0, kCPModeConnect = 1, kCPModeAnswer = 2 };
// Status codes with a text of the window's own.
enum : int16_t {
    kCPStatusNone = 0, kCPStatusRates = 1, kCPStatusLooking = 2, kCPStatusWaiting = 3, kCPStatusNotFound = 4,
    kCPStatusNoAnswer = 5, kCPStatusBusy = 6, kCPStatusConnected = 7, kCPStatusTimedOut = 8,
    kCPStatusDisconnected = 9, kCPStatusRemoteError = 10, kCPStatusMessage = 12,
};
// Shown state of the party record.
enum : int16_t { kCPHidden = 0, kCPShownNormal = 1, kCPShownCollapsed = 2 };

struct T_OsCP {
    UiWindow* normal;
    UiWindow* collapsed;
    UiWindow* current;              // the one of the two that is shown
    uint8_t collapsed_at_open;
    GfxRect status_rect;
    GfxRect bar_rect;
    GfxRect stats_rect;
    GfxRect banner_rect;
    int16_t banner_font_size, banner_baseline, banner_left;
    GfxRect popup_rect;
    GfxRect meter_rect;
    GfxRect vcollapsor_rect, scollapsor_rect;
    GfxRect button_rect[kCPButtonCount];
    uint8_t button_present[kCPButtonCount];
    GfxRect indicator_rect[kCPIndicatorCount];
    int32_t button_mode;
    UiPoint button_tip_at[kCPButtonCount];
    const uint8_t* button_tip[kCPButtonCount];
    UiPoint indicator_tip_at[kCPIndicatorCount];
    const uint8_t* indicator_tip[kCPIndicatorCount];
    const uint8_t* tip;             // the tip shown, or null
    GfxRect tip_rect;
    uint8_t video_text[kCPVideoTextMax + 1];   // length-prefixed
    int16_t width, height;          // the normal window's content size from the last layout
};

// ---- Tables (party_tables.cpp) ----
extern const int16_t gCPL_OS_button[kCPButtonCount][5];       // icon per state, 0 = none
extern const int16_t gCPL_OS_indicator[kCPIndicatorCount][4];
extern const uint8_t gCPL_OS_button_tip[kCPButtonCount][5];
extern const uint8_t gCPL_OS_indicator_tip[kCPIndicatorCount][4];
extern const uint8_t (*const gCP_Tip_Text)[kCPTipSlot];   // kCPTipCount slots
enum : int16_t {
    kCPCollapsorDisabled = 1008, kCPCollapsorOpen = 1002, kCPCollapsorOpenPressed = 1003,
    kCPCollapsorClosed = 1004, kCPCollapsorClosedPressed = 1005, kCPPopupIcon = 1010,
};
constexpr int kCPTipLevel = 21, kCPTipPrivateLevel = 22;

// ---- State and logic (party_state.cpp) ----
int32_t av_UI_CP_GetButtonState(T_cP* cP, int32_t id);
int32_t av_UI_CP_GetIndicatorState(T_cP* cP, int32_t id);
bool av_UI_CP_ButtonsShowing(T_cP* cP);
int32_t av_UI_CP_DoButtonClick(T_cP* cP, int32_t id);
int32_t av_UI_CP_DoButtonUpDown(T_cP* cP, int32_t id, bool down);
void av_UI_CP_SetSize(T_cP* cP, int16_t size);
void av_UI_CP_Resize(T_cP* cP);
void av_UI_CP_Open_Video(T_cP* cP);
void av_UI_CP_DoVCollapsor(T_cP* cP);
void av_UI_CP_DoCloseBox(T_cP* cP);
void av_UI_CPWindow_NotifyConnection(T_cP* cP);
void av_UI_CPWindow_NotifyDisconnection(T_cP* cP);
void av_UI_CPWindow_AdjustStatusText(T_cP* cP);
void av_UI_CPWindow_AdjustAllIndicators(T_cP* cP);
void av_UI_CPWindow_AdjustAllButtons(T_cP* cP);
void av_UI_CP_Update_HiRes(T_cP* cP);
void av_UI_CP_RefreshGlobalPrivacyUI();
void av_UI_CP_Do_Audio_Meters(bool on);
void av_UI_CP_Do_Data_Rates(bool on);
void av_UI_CP_Idle();
// The status text for the party's code (without drawing it).
void av_UI_SetStatusTextString(T_cP* cP);
extern uint8_t g_ui_cp_do_audio_meters;
extern uint8_t g_ui_cp_do_data_rates;

// Party commands of the popup menu. The Enable functions fill text (a C
// string of size bytes) and answer whether the item is enabled.
bool av_UI_CP_Menu_EnableDisconnect(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Disconnect(T_cP* cP);
bool av_UI_CP_Menu_EnableSend(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Send(T_cP* cP);
bool av_UI_CP_Menu_EnableFiles(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Files(T_cP* cP);
bool av_UI_CP_Menu_EnableBookmark(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Bookmark(T_cP* cP);
bool av_UI_CP_Menu_EnableSettings(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Settings(T_cP* cP);
bool av_UI_CP_Menu_EnableArchive(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Archive(T_cP* cP);
bool av_UI_CP_Menu_EnableAVM(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_AVM(T_cP* cP);
bool av_UI_CP_Menu_EnableBlacklist(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Blacklist(T_cP* cP);
bool av_UI_CP_Menu_EnableRemove(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Remove(T_cP* cP);
bool av_UI_CP_Menu_EnableBan(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Ban(T_cP* cP);
bool av_UI_CP_Menu_EnableBan_Long(T_cP* cP, char* text, int32_t size);
void av_UI_CP_Menu_Ban_Long(T_cP* cP);
void av_UI_CP_Menu_ProfileView(T_cP* cP);
void av_UI_CP_Menu_Banner(T_cP* cP);
bool av_UI_CP_Menu_CheckBanner(T_cP* cP);
void av_UI_CP_Menu_Buttons(T_cP* cP);
bool av_UI_CP_Menu_CheckButtons(T_cP* cP);
void av_UI_CP_Menu_Reflect(T_cP* cP);
bool av_UI_CP_Menu_CheckReflect(T_cP* cP);
void av_UI_CP_Menu_DisplaySize(T_cP* cP, int16_t item);
void av_UI_CP_Menu_FrameRate(T_cP* cP, int16_t item);

// ---- Layout (party_layout.cpp) ----
void av_OS_CP_Init();
T_OsCP* av_OS_CP_New();
void av_OS_CP_Delete(T_OsCP* part);
void av_OS_CP_SetSize(T_cP* cP, int16_t size);
void av_OS_CP_Resize(T_cP* cP);
void av_OS_CP_SetButtonMode(T_cP* cP);
void av_OS_CP_ButtonMode(T_cP* cP);
// Picture size of a size code (0 by 0 for an unknown code).
void av_OS_CP_PictureSize(int16_t size, int16_t* width, int16_t* height);

// ---- Drawing (party_draw.cpp) ----
void av_OS_CP_Draw(T_cP* cP);
void av_OS_CP_DrawBottom(T_cP* cP);
void av_OS_CP_DrawButtonBar(T_cP* cP);
void av_OS_CP_DrawButton(T_cP* cP, int32_t id, int32_t state);
void av_OS_CP_DrawIndicator(T_cP* cP, int32_t id, int32_t state);
// The media glue's form: draws the indicator in its present state.
void av_OS_CP_DrawIndicator(T_cP* cP, int32_t id);
void av_OS_CP_DrawAudioMeter(T_cP* cP);
// Draws the party's level meter in its meter state into meter_rect of the
// current port (the window's bar or a list row); answers the meter's tip,
// null for an unknown state (nothing drawn).
const uint8_t* av_OS_CP_DrawMeterIn(T_cP* cP, const GfxRect& meter_rect);
void av_OS_CP_DrawCollapsor(const GfxRect& r, bool open, bool pressed, bool enabled);
void av_OS_CP_DrawStatusBar(T_cP* cP);
void av_OS_CP_DrawStatusText(T_cP* cP);
void av_OS_CP_DrawPopupIcon(T_cP* cP, bool pressed);
void av_OS_CP_DrawActiveVideo(T_cP* cP);
void av_OS_CP_DrawBanner(T_cP* cP);
void av_OS_CP_DrawAuxStats(T_cP* cP);
void av_OS_CP_DrawStats(T_cP* cP);
void av_OS_CP_DrawTip(T_cP* cP);
void av_OS_CP_RatesToString(uint16_t kbps, uint16_t fps, char* out, int32_t len);
void av_OS_CP_DrawTextOnVideo(T_cP* cP, const char* text);
void av_OS_CP_DrawVideoText(T_cP* cP);
void av_OS_CP_AdjustWindowTitle(T_cP* cP);
void av_OS_CP_Alert(T_cP* cP);
void av_OS_CP_ToDock(const char* name, const GfxSurface* picture);
void av_OS_CP_RestoreDock();
void Bounce_Icon(bool on);
void NotifyResponse();
// Whether the task-bar picture is ours now, and whether an attention
// request is installed (tests).
bool av_OS_CP_DockChanged();
bool av_OS_CP_BounceInstalled();
// The window's surface with the video rect inside it (video pipeline).
GfxSurface* av_OS_CP_Surface(T_cP* cP, GfxRect* video_rect);
// Hooks the sessions and video call; they do nothing.
void av_OS_CP_UpdateRateString(T_cP* cP);
void av_OS_CP_AVMAdjust(T_cP* cP);
void av_OS_CP_OpenMessagesPanel(T_cP* cP);
void av_OS_CP_DisplayRateString(const char* text);
void av_OS_CP_CompositeActivate(T_cP* cP);
void av_OS_CP_NotifyDisconnection(T_cP* cP);
void av_OS_CP_ToggleStampMode(T_cP* cP);
bool av_OS_CP_CompositeSetResolution(T_cP* cP);
bool av_OS_CP_Closeable();

// ---- Opening, events and placement (party_events.cpp) ----
void av_UI_CPWindow_Open(T_cP* cP);
void av_OS_CPWindow_Remote_Open(T_cP* cP, int32_t mode);
void av_OS_CP_CloseWindow(T_cP* cP, int32_t dispose);
void av_UI_cP_onClose(T_cP* cP);
T_cP* av_UI_CPWindow_Window2cP(UiWindow* w);
void av_UI_CPWindow_HandleUpdateEvent(const T_UiEvent& ev);
void av_UI_CPWindow_HandleClickClose(UiWindow* w);
void av_UI_CPWindow_HandleClickZoom(UiWindow* w);
void av_UI_CPWindow_HandleClickContent(const T_UiEvent& ev, UiWindow* w);
// Mouse records while a collapsor is tracked, and the idle pass with the
// last mouse point; the mouse-up ends tracking (or releases a held button).
void av_UI_CPWindow_HandleMouseMove(const T_UiEvent& ev);
void av_UI_CPWindow_HandleMouseUp(const T_UiEvent& ev);
void av_UI_CPWindow_TrackIdle();
bool av_UI_CPWindow_Tracking();
int32_t av_UI_CPWindow_HandleStopEvent(const T_UiEvent& ev, GfxRect* rect, UiWindow* w);
void av_UI_CPWindow_HandleMoveEvent(const T_UiEvent& ev, GfxRect* rect, UiWindow* w);
void av_UI_CPWindow_AdjustEditMenu(UiWindow* w, int16_t menu);
void av_UI_CPWindow_HandleEditMenu(UiWindow* w, int16_t item);
void av_UI_CPWindow_CopyVideo(T_cP* cP);
// 0 when a file was offered, else -1857 (the drop is refused).
int16_t av_UI_CPWindow_DragReceive(UiWindow* w, uintptr_t refcon, const std::vector<UiDropItem>& items);
void av_UI_WindowPlacement_PlaceCPWindow(T_cP* cP, int16_t step_v, int16_t step_h);
extern T_cP* g_OS_CP_Down_cP;
extern int32_t g_OS_CP_Down_button;
constexpr int16_t kDragNotAcceptedErr = -1857;

// ---- Popup menu (party_popup.cpp) ----
void av_UI_CPWindow_Popup_HandleClick(T_cP* cP);
void av_UI_CPWindow_Popup_AdjustPopupMenu(T_cP* cP, int16_t menu);
void av_UI_CPWindow_Popup_HandlePopupMenuItem(T_cP* cP, int16_t item);
void av_UI_CPWindow_Popup_AdjustSizeMenu(T_cP* cP);
void av_UI_CPWindow_Popup_AdjustFrameRateMenu(T_cP* cP);
int16_t cp_mi(int16_t item);
extern uint8_t g_cp_profile;
