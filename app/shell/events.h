// Event and window dispatch: each record the loop takes goes to the window
// or dialog it belongs to, through one fixed chain of comparisons per kind
// (the first match takes it). Windows of modules that are not part of the
// program yet match nothing, so their records fall through as for any
// unclaimed window. Also the suspend/resume state and the hover-tip timing.
// Main thread only.
#pragma once
#include <cstdint>

struct T_UiEvent;
struct UiWindow;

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
void av_AdjustCursor();
