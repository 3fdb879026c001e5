// Colour icons (see ui_icon.h): each decoded once into an image with an
// alpha of 0 or 255, then drawn with a QPainter over the port's surface
// without smoothing (smoothed on a window's device image).
#include "host/ui/ui_icon.h"

#include <QImage>
#include <QPainter>
#include <cstring>
#include <unordered_map>

#include "host/ui/ui_internal.h"
#include "host/ui/ui_resources.h"

namespace {

std::unordered_map<const UiIconArt*, QImage>& cache()
{
    static std::unordered_map<const UiIconArt*, QImage> c;
    return c;
}

QImage decode(const UiIconArt* a)
{
    if (!a->rows) {
        QImage img;
        if (!a->png || a->png_size == 0 || a->png_size > size_t(1) << 24 ||
            !img.loadFromData(a->png, static_cast<int>(a->png_size), "PNG"))
            return QImage();
        // Alpha is all or nothing, like the icon masks the program expects.
        img = img.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* px = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) px[x] = qAlpha(px[x]) >= 128 ? (px[x] | 0xFF000000u) : 0;
        }
        return img;
    }
    if (a->width <= 0 || a->height <= 0 || a->width > 1024 || a->height > 1024) return QImage();
    QImage img(a->width, a->height, QImage::Format_ARGB32);
    img.fill(0);
    for (int y = 0; y < a->height; ++y) {
        const char* row = a->rows[y];
        if (!row) continue;
        size_t n = std::strlen(row);
        for (int x = 0; x < a->width && size_t(x) < n; ++x) {
            for (const UiIconColor* c = a->palette; c && c->key; ++c)
                if (c->key == row[x] && row[x] != ' ' && row[x] != '.') {
                    img.setPixel(x, y, qRgb(c->color.red >> 8, c->color.green >> 8, c->color.blue >> 8));
                    break;
                }
        }
    }
    return img;
}

const QImage& image_of(const UiIconArt* a)
{
    auto it = cache().find(a);
    if (it == cache().end()) it = cache().emplace(a, decode(a)).first;
    return it->second;
}

}  // namespace

const UiIconArt* ui_get_cicon(int16_t id) { return static_cast<const UiIconArt*>(ui_get_resource(kUiResIcon, id)); }

void ui_icon_size(const UiIconArt* icon, int16_t* width, int16_t* height)
{
    const QImage& img = icon ? image_of(icon) : QImage();
    *width = static_cast<int16_t>(img.width());
    *height = static_cast<int16_t>(img.height());
}

void ui_plot_icon(const GfxRect& r, const UiIconArt* icon)
{
    UiPort* p = ui_get_port();
    if (!p || !p->surface || !icon || r.bottom <= r.top || r.right <= r.left || !ui_init()) return;
    const QImage& img = image_of(icon);
    if (img.isNull()) return;
    const QRect clip(p->clip.left, p->clip.top, p->clip.right - p->clip.left, p->clip.bottom - p->clip.top);
    const QRect target(r.left, r.top, r.right - r.left, r.bottom - r.top);
    // Only the icon's rectangle is shown again, not the whole window.
    ui_paint_port(p, target.intersected(clip), [&](QPainter& qp, bool at_device) {
        qp.setClipRect(clip);
        qp.setRenderHint(QPainter::SmoothPixmapTransform, at_device);
        qp.drawImage(target, img);
    });
}
