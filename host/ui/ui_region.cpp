// Regions on QRegion (see ui_region.h).
#include "host/ui/ui_region.h"

#include <QGuiApplication>
#include <QScreen>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_internal.h"

namespace {
// Wraps QRegion, one in each UiRegion, and converts between its rectangles and GfxRect, whose
// bottom and right are exclusive. Callers own what ui_new_rgn returns, and the pointers passed in
// must not be null.
QRect qrect(const GfxRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
}  // namespace

UiRegion* ui_new_rgn() { return new UiRegion; }
void ui_dispose_rgn(UiRegion* r) { delete r; }
void ui_set_empty_rgn(UiRegion* r) { r->r = QRegion(); }
// An empty or reversed rectangle gives an empty region.
void ui_rect_rgn(UiRegion* r, const GfxRect& rect) { r->r = rect.bottom > rect.top && rect.right > rect.left ? QRegion(qrect(rect)) : QRegion(); }
void ui_copy_rgn(const UiRegion* src, UiRegion* dst) { dst->r = src->r; }
// united builds a new region before the assignment, which is why out may be an operand.
void ui_union_rgn(const UiRegion* a, const UiRegion* b, UiRegion* out) { out->r = a->r.united(b->r); }
void ui_sect_rgn(const UiRegion* a, const UiRegion* b, UiRegion* out) { out->r = a->r.intersected(b->r); }
void ui_diff_rgn(const UiRegion* a, const UiRegion* b, UiRegion* out) { out->r = a->r.subtracted(b->r); }
void ui_offset_rgn(UiRegion* r, int16_t dh, int16_t dv) { r->r.translate(dh, dv); }
bool ui_empty_rgn(const UiRegion* r) { return r->r.isEmpty(); }
bool ui_equal_rgn(const UiRegion* a, const UiRegion* b) { return a->r == b->r; }
bool ui_pt_in_rgn(UiPoint p, const UiRegion* r) { return r->r.contains(QPoint(p.h, p.v)); }

GfxRect ui_rgn_bbox(const UiRegion* r)
{
    QRect b = r->r.boundingRect();
    if (b.isEmpty()) return GfxRect{0, 0, 0, 0};
    // QRect::bottom() is the last row inside, so top plus height is used: rows 0 to 3 give 4.
    return GfxRect{int16_t(b.top()), int16_t(b.left()), int16_t(b.top() + b.height()), int16_t(b.left() + b.width())};
}

void ui_inval_rgn(UiWindow* w, const UiRegion* r)
{
    // Adds to what is already pending, cut to the surface so nothing outside it waits for an
    // update.
    w->update += r->r.intersected(QRect(0, 0, w->surface.width, w->surface.height));
}

void ui_get_update_rgn(UiWindow* w, UiRegion* r) { r->r = w->in_update ? w->updating : w->update; }

void ui_get_gray_rgn(UiRegion* r)
{
    r->r = QRegion();
    if (!ui_init()) return;
    // A union keeps gaps between unequal screens out, which a bounding rectangle would not.
    for (QScreen* s : QGuiApplication::screens()) r->r += s->geometry();
}
