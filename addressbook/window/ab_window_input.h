// The address-book window's event side: the handlers the shell's event
// loop calls for this window, the Edit menu, typing, clicks on the list,
// tabs, buttons, scroll bar and text fields, dragging an entry onto a
// folder or the title row, and scrolling. A press on the list, a drag, an
// icon or tab button held down, the scroll bar and a selection dragged in
// the text panel or the input line are tracked as state machines: the
// mouse-down starts one, mouse moves and the idle pass go on with it at the
// last mouse point seen, and the mouse-up ends it, so the event loop keeps
// running meanwhile. Main thread only.
#pragma once
#include <cstdint>

#include "host/ui/ui_events.h"
#include "host/ui/ui_scroll_bar.h"

struct UiWindow;

// Edit menu items.
enum : int16_t { kAbEditCut = 3, kAbEditCopy = 4, kAbEditPaste = 5, kAbEditClear = 6, kAbEditSelectAll = 8 };
// Ticks a drag waits between automatic scrolls (it scrolls once more than
// this many have passed).
constexpr uint32_t kAbAutoScrollTicks = 10;
// Pixels the mouse moves from the press before a drag begins.
constexpr int16_t kAbDragSlop = 3;

UiWindow* av_OS_AB_AdjustCursor(UiPoint global);
bool av_OS_AB_GetEditMenuFunctionEnable(int16_t item);
void av_OS_AB_HandleEditMenuFunction(int16_t item);
void av_OS_AB_HandleKeyDownEvent(const T_UiEvent& ev);
void av_OS_AB_HandleActivate(const T_UiEvent& ev);
void av_OS_AB_HandleSuspendResume(const T_UiEvent& ev);
void av_OS_AB_HandleUpdateEvent(const T_UiEvent& ev);
void av_OS_AB_HandleClickClose();
void av_OS_AB_HandleClickGrow(const T_UiEvent& ev);
void av_OS_AB_Idle();
void av_OS_AB_HandleClickContent(const T_UiEvent& ev);
void av_OS_AB_HandleMouseMove(const T_UiEvent& ev);
void av_OS_AB_HandleMouseUp(const T_UiEvent& ev);
void av_OS_AB_DoMouseUp(UiPoint local, uint32_t ticks, uint16_t modifiers);
// Whether a press, drag, button or scroll bar is being tracked.
bool av_OS_AB_Tracking();
// Forgets every tracking state and the drag image (the window goes).
void av_OS_AB_InputReset();

void av_OS_AB_ScrollList(int32_t rows, bool redraw);
void av_OS_AB_ScrollProc(UiScrollBar* sb, int16_t part);
void av_OS_AB_ScrollBarRange(int32_t range);
void av_OS_AB_TrackThumbBegin(UiPoint local);
void av_OS_AB_ThumbProc(UiScrollBar* sb, UiPoint local);
void av_OS_AB_TE_SetScroll();
void av_OS_AB_TE_Scroll(int32_t delta);
void av_OS_AB_TE_ScrollProc(UiScrollBar* sb, int16_t part);
