// Pictures (see ui_picture.h).
#include "host/ui/ui_picture.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <climits>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_internal.h"

// Takes snapshots of a port's pixels and moves them between ports and Qt's clipboard.
// ui_open_picture only notes the frame and port in g_open; no drawing is recorded, and
// ui_close_picture copies what the port's surface holds at that moment. A null pixels.base means
// there are no pixels yet, and drawing or putting such a picture does nothing. The caller frees
// pictures with ui_kill_picture.
struct UiPicture {
    GfxRect frame;
    GfxSurface pixels;
    UiPort* port = nullptr;   // while open
};

namespace {

// Does not own the picture: the caller of ui_open_picture holds the same pointer.
UiPicture* g_open = nullptr;

// Whether a picture of that size can be held (the surfaces' bounds).
bool fits(const QImage& img)
{
    // The height limit protects the 16-bit frame fields. The size_t casts matter because 30000 by
    // 30000 by 4 bytes would overflow an int.
    return !img.isNull() && gfx_row_bytes_for(32, img.width()) != 0 && img.height() <= INT16_MAX &&
           size_t(img.width()) * size_t(img.height()) * 4 <= kGfxBytesMax;
}

QImage image_of(const UiPicture* p)
{
    // Borrows the picture's memory without copying, so the QImage must not outlive p. The stride
    // is passed because rows may be wider than their pixels.
    return QImage(p->pixels.base, p->pixels.width, p->pixels.height, static_cast<qsizetype>(p->pixels.row_bytes),
                  QImage::Format_RGB32);
}

}  // namespace

UiPicture* ui_open_picture(const GfxRect& frame)
{
    UiPort* port = ui_get_port();
    // The port is kept until the close, so it and its surface must live that long.
    if (!port || !port->surface || g_open || frame.bottom <= frame.top || frame.right <= frame.left) return nullptr;
    g_open = new UiPicture;
    g_open->frame = frame;
    g_open->port = port;
    return g_open;
}

void ui_close_picture()
{
    UiPicture* p = g_open;
    if (!p) return;
    // Cleared before the copy, so another picture can be opened even if the surface cannot be
    // made.
    g_open = nullptr;
    int w = p->frame.right - p->frame.left, h = p->frame.bottom - p->frame.top;
    if (gfx_surface_new(&p->pixels, 32, w, h))
        gfx_copy_bits(p->port->surface, &p->pixels, p->frame, GfxRect{0, 0, int16_t(h), int16_t(w)});
    p->port = nullptr;
}

void ui_kill_picture(UiPicture* p)
{
    if (!p) return;
    // Killing the open picture also cancels it; otherwise a later close would use freed memory.
    if (p == g_open) g_open = nullptr;
    gfx_surface_dispose(&p->pixels);
    delete p;
}

GfxRect ui_picture_frame(const UiPicture* p)
{
    // p must not be null here. A frame from (10, 20) to (50, 100) comes back as bottom 40, right
    // 80.
    return GfxRect{0, 0, int16_t(p->frame.bottom - p->frame.top), int16_t(p->frame.right - p->frame.left)};
}

const GfxSurface* ui_picture_pixels(const UiPicture* p) { return p && p->pixels.base ? &p->pixels : nullptr; }

void ui_draw_picture(const UiPicture* p, const GfxRect& dst)
{
    UiPort* port = ui_get_port();
    if (!p || !p->pixels.base || !port || !port->surface || dst.bottom <= dst.top || dst.right <= dst.left) return;
    // A picture is pixels: smoothed where a window shows it at device
    // resolution, pixel for pixel on the surface.
    ui_paint_port(port, [&](QPainter& qp, bool at_device) {
        qp.setClipRegion(ui_port_clip_region(port));
        qp.setRenderHint(QPainter::SmoothPixmapTransform, at_device);
        qp.drawImage(QRect(dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top), image_of(p));
    });
}

void ui_scrap_clear()
{
    if (ui_init()) QApplication::clipboard()->clear();
}

void ui_scrap_put_picture(const UiPicture* p)
{
    if (!ui_init() || !p || !p->pixels.base) return;
    // The clipboard keeps the image after p may be gone, hence the deep copy.
    QApplication::clipboard()->setImage(image_of(p).copy());
}

int32_t ui_scrap_picture_size()
{
    if (!ui_init()) return 0;
    const QMimeData* m = QApplication::clipboard()->mimeData();
    if (!m || !m->hasImage()) return 0;
    QImage img = qvariant_cast<QImage>(m->imageData());
    if (!fits(img)) return 0;
    return static_cast<int32_t>(img.width()) * img.height() * 4;
}

UiPicture* ui_scrap_get_picture()
{
    // Also applies the limits in fits, which the 16-bit casts below rely on.
    if (ui_scrap_picture_size() <= 0) return nullptr;
    QImage img = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    auto* p = new UiPicture;
    p->frame = GfxRect{0, 0, int16_t(img.height()), int16_t(img.width())};
    if (!gfx_surface_new(&p->pixels, 32, img.width(), img.height())) {
        delete p;
        return nullptr;
    }
    for (int y = 0; y < img.height(); ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        auto* dst = reinterpret_cast<uint32_t*>(p->pixels.base + size_t(y) * p->pixels.row_bytes);
        // The top byte of an RGB32 pixel carries no meaning in Qt, so it is forced to FF:
        // 0x00FFFFFF becomes 0xFFFFFFFF and compares equal to opaque white.
        for (int x = 0; x < img.width(); ++x) dst[x] = src[x] | 0xFF000000u;
    }
    return p;
}
