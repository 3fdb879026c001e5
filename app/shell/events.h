// Event and window dispatch: each record the loop takes goes to the window
// or dialog it belongs to, through one fixed chain of comparisons per kind
// (the first match takes it); a window no module claims gets nothing but a
// cleared update. Also the suspend/resume state and the hover-tip timing.
// Main thread only.
#pragma once
#include <cstdint>

struct T_UiEvent;
struct UiWindow;
struct UiPoint;

void av_HandleEvent(const T_UiEvent* ev);          // by kind, for records no dialog claims
void av_HandleDialogEvent(const T_UiEvent* ev);    // records ui_is_dialog_event claims
void av_HandleNullEvent(const T_UiEvent* ev);
void av_HandleMouseDownEvent(const T_UiEvent* ev);
void av_HandleMouseUpEvent(const T_UiEvent* ev);
void av_HandleKeyDownEvent(const T_UiEvent* ev);
void av_HandleUpdateEvent(const T_UiEvent* ev);
void av_HandleActivateEvent(const T_UiEvent* ev);
void av_HandleOsEvtEvent(const T_UiEvent* ev);
void av_HandleHighLevelEvent(const T_UiEvent* ev);
void av_HandleMouseMove(const T_UiEvent* ev);
// The cursor by the front window, for the mouse at a global point.
void av_AdjustCursor(UiPoint where);
// A window's close handler, as its close box or File > Close runs it;
// nothing for a window no module owns.
void av_CloseWindow(UiWindow* w);
