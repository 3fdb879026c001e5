// Mode copies between surfaces (see ui_copy.h).
#include "host/ui/ui_copy.h"

#include <QImage>
#include <QPainter>
#include <QtMath>

#include "host/ui/ui_internal.h"
#include "host/ui/ui_window.h"

void ui_copy_bits_mode(const GfxSurface* src, GfxSurface* dst, const GfxRect& src_r, const GfxRect& dst_r,
                       int16_t mode)
{
    // Modes other than OR are handed on as a plain copy, so the size check below applies to OR
    // alone.
    if (mode != kUiSrcOr) {
        gfx_copy_bits(src, dst, src_r, dst_r);
        return;
    }
    const int w = src_r.right - src_r.left, h = src_r.bottom - src_r.top;
    if (w <= 0 || h <= 0 || dst_r.right - dst_r.left != w || dst_r.bottom - dst_r.top != h) return;
    for (int y = 0; y < h; ++y) {
        // Clipping pixel by pixel keeps both sides in step: with dst_r.left at -3 the first three
        // columns are dropped and source column 3 lands at 0.
        const int sv = src_r.top + y, dv = dst_r.top + y;
        if (sv < 0 || sv >= src->height || dv < 0 || dv >= dst->height) continue;
        for (int x = 0; x < w; ++x) {
            const int sh = src_r.left + x, dh = dst_r.left + x;
            if (sh < 0 || sh >= src->width || dh < 0 || dh >= dst->width) continue;
            uint32_t v = gfx_get_pixel(src, sh, sv);
            if (src->depth != dst->depth) v = src->depth == 16 ? gfx_16_to_32(uint16_t(v)) : gfx_32_to_16(v);
            // The value has already been converted, so white is that of the destination's depth.
            const uint32_t white = dst->depth == 16 ? 0x7FFFu : 0xFFFFFFFFu;
            if (v != white) gfx_set_pixel(dst, dh, dv, v);
        }
    }
}

void ui_copy_bits_to_window(const GfxSurface* src, UiWindow* w, const GfxRect& src_r, const GfxRect& dst_r,
                            int16_t mode)
{
    if (w == nullptr) return;
    ui_copy_bits_mode(src, ui_window_surface(w), src_r, dst_r, mode);
    // The part that lies on the window's surface; when nothing does, there is nothing to repaint.
    const QRect area = QRect(dst_r.left, dst_r.top, dst_r.right - dst_r.left, dst_r.bottom - dst_r.top)
                           .intersected(QRect(0, 0, w->surface.width, w->surface.height));
    if (area.isEmpty()) return;
    ui_mark_dirty(w, area);
    if (w->device.isNull()) return;
    // Above a pixel ratio of 1 the window shows its device image: what the
    // copy left in the surface goes there enlarged; in OR mode only where
    // the source was not white, so what the ports drew under it at device
    // resolution stays.
    QImage shown = ui_image_of(&w->surface).copy(area).convertToFormat(QImage::Format_ARGB32);
    // Pixels set to 0 are fully transparent, so drawing the image leaves the device image alone
    // there.
    if (mode == kUiSrcOr) {
        const uint32_t white = src->depth == 16 ? 0x7FFFu : 0xFFFFFFu;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x) {
                // The area may start further in than dst_r: with dst_r.left at -5 it starts at 0,
                // and x = 0 belongs to source column src_r.left + 5.
                const int sh = src_r.left + area.left() - dst_r.left + x, sv = src_r.top + area.top() - dst_r.top + y;
                const bool inside = sh >= 0 && sh < src->width && sv >= 0 && sv < src->height;
                // The mask ignores the bits that carry no colour, the top one at depth 16 and the
                // top byte at 32.
                if (!inside || (gfx_get_pixel(src, sh, sv) & white) == white) shown.setPixel(x, y, 0);
            }
    }
    QPainter qp(&w->device);
    const qreal k = w->device.devicePixelRatio();
    // At a whole ratio such as 2 each pixel becomes an even square and stays sharp; at 1.5 the
    // squares would come out uneven, so they are smoothed.
    if (k != qRound(k)) qp.setRenderHint(QPainter::SmoothPixmapTransform);
    qp.drawImage(QRectF(area), shown);
}
