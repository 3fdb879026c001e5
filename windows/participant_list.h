// The participant list: one small window (WIND 133, 160 pixels wide) that
// shows, while the user is in a room, a row per other member: a name bar
// with a collapsor and, when expanded, the member's 40 x 30 picture,
// buttons 0-4 of the party window, its audio meter and indicators 0-2.
// The title is the room's name, the footer counts the guests. Rows use
// the party window's state functions, click actions, icons and tips
// (party_window.h). participant_list.cpp keeps the state, builds the list
// and answers the event loop; participant_list_draw.cpp lays out and
// draws. A collapsor press and a row drag are tracked as state machines
// fed by mouse records and the idle pass, so the call keeps running while
// the button is down. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"
#include "session/window_calls.h"
#include "video/party.h"
#include "windows/party_window.h"

struct UiWindow;

constexpr int kPLIndicatorTips = 4;

// The row part of one party (allocated with the party, zero-filled).
struct T_OsPL {
    GfxRect collapsor_rect;
    GfxRect name_rect;
    GfxRect picture_rect;
    GfxRect body_rect;
    GfxRect button_rect[kCPButtonCount];         // 0-4 laid out
    GfxRect indicator_rect[kCPIndicatorCount];   // 0-3 laid out; 3 is the meter
    GfxRect meter_rect;
    UiPoint button_tip_at[kCPButtonCount];       // 0-4 set
    UiPoint indicator_tip_at[kPLIndicatorTips];
};

// The window record.
struct T_OsPLWindow {
    UiWindow* window;
    GfxRect title_rect;
    GfxRect popup_rect;
    GfxRect footer_rect;
    GfxRect tip_rect;
    const uint8_t* picture_tip;   // "Open video window"
    const uint8_t* tip;           // the tip shown, or null
    uint8_t title[32];            // length-prefixed
    int16_t height;               // content height from the last layout
};
extern T_OsPLWindow gOS_PL;

// The list state.
struct T_UiPL {
    int16_t count;       // members listed; -1 when not in a room
    uint8_t showing;
    uint8_t rebuild;
    uint8_t in_room;
};
extern T_UiPL gUI_PL;

// Title colours.
enum : int16_t { kPLTitleGrey = 0, kPLTitleRed = 1, kPLTitleBlack = 2 };
// Items of the list's popup menu (134).
enum : int16_t { kPLItemLeave = 1, kPLItemCollapseAll = 2, kPLItemExpandAll = 3 };

// ---- Start-up, shutdown, the shell (participant_list.cpp) ----
void av_UI_PL_Init();
void av_OS_PL_Init();
void av_OS_PL_Shutdown();
void av_OS_PL_OpenWindow();
void av_OS_PL_CloseWindow();
void av_OS_PL_HandleClickClose();
UiWindow* av_OS_PL_GetWindow();
bool av_UI_PL_GetShowing();
void av_UI_PL_SetShowing(bool on);
int16_t av_UI_PL_GetCount();
void av_UI_PL_Idle();
void av_OS_PL_HandleUpdateEvent(const T_UiEvent& ev);
void av_OS_PL_HandleClickContent(const T_UiEvent& ev, UiWindow* w);
int32_t av_OS_PL_HandleStopEvent(const T_UiEvent& ev, GfxRect* rect, UiWindow* w);
void av_OS_PL_HandleMoveEvent(const T_UiEvent& ev, GfxRect* rect, UiWindow* w);
// Mouse records while a collapsor or a row drag is tracked, the idle pass
// with the last mouse point, and the mouse-up that ends tracking.
void av_OS_PL_HandleMouseMove(const T_UiEvent& ev);
void av_OS_PL_HandleMouseUp(const T_UiEvent& ev);
void av_OS_PL_TrackIdle();
bool av_OS_PL_Tracking();
// Whether a row drag shows its frame, and the frame (tests, drawing).
bool av_OS_PL_DragFrameShown(GfxRect* frame);

// ---- Call control (declared in session/window_calls.h) ----
// av_UI_PL_JoinConf, av_UI_PL_LeaveConf, av_UI_PL_UpdateList (its value
// is ignored), av_UI_PL_InitCP, av_UI_PL_CloseCP.
T_OsPL* av_OS_PL_New();

// ---- The party windows and others ----
void av_UI_PL_RefreshGlobalPrivacyUI();
void av_UI_PL_DrawIndicatorAll(int32_t id);
// True when the list changed (a member came or went, or the count moved).
bool av_UI_PL_BuildList();
void av_UI_PL_DoCollapsorClick(T_cP* cP);
void av_UI_PL_DoVideoClick(T_cP* cP);
void av_OS_PL_Popup_HandleClick();
// Sets every listed row expanded (or collapsed), lays out and redraws.
void av_UI_PL_ExpandAll(bool expanded);
// Hooks kept for their callers; they do nothing.
void av_OS_PL_Expand(T_cP* cP);
void av_OS_PL_CloseCP(T_cP* cP);
void av_OS_PL_ReportConfEvent(T_cP* cP);

// ---- Layout and drawing (participant_list_draw.cpp) ----
void av_OS_PL_Resize();
void av_OS_PL_DrawAll();
void av_OS_PL_DrawTitle(const char* text, int16_t colour);
void av_OS_PL_DrawPopupIcon(bool pressed);
void av_OS_PL_DrawBot(int16_t n);
// The footer's text for n (a negative n stands for the count + 1, the
// guests with the user): empty for 0 or less, "No other guests" for 1.
void av_OS_PL_BotText(int16_t n, char* out, size_t size);
void av_OS_PL_DrawCP(T_cP* cP);
void av_OS_PL_DrawVideo(T_cP* cP);
void av_OS_PL_DrawButtonBar(T_cP* cP);
void av_OS_PL_DrawButton(T_cP* cP, int32_t id, int32_t state);
void av_OS_PL_DrawIndicator(T_cP* cP, int32_t id, int32_t state);
void av_OS_PL_DrawAudioMeter(T_cP* cP);
void av_OS_PL_DrawCollapsor(T_cP* cP, bool pressed);
void av_OS_PL_DrawTip();
