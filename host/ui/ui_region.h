// Regions: areas of any shape made of rectangles, for clipping, update
// areas and the desktop's shape. A port clips to its clip rectangle, its
// clip region when one is set, and, while its window is being updated, the
// area being updated, so drawing during an update touches only what was
// invalid. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

struct UiRegion;
struct UiWindow;

UiRegion* ui_new_rgn();                  // empty
void ui_dispose_rgn(UiRegion* r);
void ui_set_empty_rgn(UiRegion* r);
void ui_rect_rgn(UiRegion* r, const GfxRect& rect);
void ui_copy_rgn(const UiRegion* src, UiRegion* dst);
// out = a op b (out may be a or b).
void ui_union_rgn(const UiRegion* a, const UiRegion* b, UiRegion* out);
void ui_sect_rgn(const UiRegion* a, const UiRegion* b, UiRegion* out);
void ui_diff_rgn(const UiRegion* a, const UiRegion* b, UiRegion* out);
void ui_offset_rgn(UiRegion* r, int16_t dh, int16_t dv);
bool ui_empty_rgn(const UiRegion* r);
bool ui_equal_rgn(const UiRegion* a, const UiRegion* b);
bool ui_pt_in_rgn(UiPoint p, const UiRegion* r);
GfxRect ui_rgn_bbox(const UiRegion* r);

// The current port's clip: set from a region (copied), read as a region.
void ui_set_clip(const UiRegion* r);
void ui_get_clip(UiRegion* r);

// A window's update area: invalidating a region, and the area of the
// update in progress (the pending one outside an update).
void ui_inval_rgn(UiWindow* w, const UiRegion* r);
void ui_get_update_rgn(UiWindow* w, UiRegion* r);
// The desktop: every screen's rectangle.
void ui_get_gray_rgn(UiRegion* r);
