// Dragging a list entry onto a folder row or the title row: the drag
// image (the row drawn in grey, laid over the window in OR mode), the
// window pixels saved under it and under the highlighted target, the
// automatic scroll at the list's top and bottom, and the drop. Main thread
// only.
#pragma once
#include <cstdint>

#include "host/ui/ui_events.h"
#include "host/gfx_surface.h"

// A move while the list press is held: starts the drag after kAbDragSlop
// pixels, then follows the mouse.
void av_OS_AB_Drag_MouseMove(UiPoint local, uint32_t ticks);
void av_OS_AB_Drag_MouseUp(UiPoint local);
void av_OS_AB_Drag_Begin(const GfxRect& source);
void av_OS_AB_Drag_Continue(UiPoint local, bool force);
void av_OS_AB_Drag_Reset();
void av_OS_AB_Drag_Restore();
void av_OS_AB_Drag_Drop();
