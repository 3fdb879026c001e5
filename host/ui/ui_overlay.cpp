// The overlay window (see ui_overlay.h): a Qt widget without frame or
// shadow, kept on top, with a transparent background and an input mask of
// the band.
#include "host/ui/ui_overlay.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include "host/ui/ui_window.h"

namespace {

// Keeps a single Overlay widget in g_overlay, which ui_overlay_make creates and ui_overlay_dispose
// deletes. Drawing calls take global coordinates, subtract the screen's top left and write into
// the picture in memory; the paint event copies it to the window after ui_overlay_flush. The band
// is held apart from the picture, so drawing never changes which points ui_overlay_takes_click
// accepts. Without an overlay the drawing calls do nothing and the queries answer false or 0.
QRect qrect(const GfxRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

class Overlay : public QWidget {
public:
    explicit Overlay(UiOverlayHandler h) : handler(h)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                       Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        // Showing the overlay must not take the focus from the window in use.
        setAttribute(Qt::WA_ShowWithoutActivating);
        GfxRect s = ui_main_screen_bounds();
        screen_rect = qrect(s);
        setGeometry(screen_rect);
        picture = QImage(screen_rect.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; zero makes them all transparent.
        picture.fill(0);
    }
    UiOverlayHandler handler;
    QRect screen_rect;
    QImage picture;
    QRegion band;
    bool showing = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Source mode replaces alpha too. Blending would let transparent pixels leave the old
        // contents in place.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, picture);
    }
    void send(int16_t what, QMouseEvent* e)
    {
        QPoint g = e->globalPosition().toPoint();
        // UiPoint takes the vertical coordinate first.
        if (handler) handler(what, UiPoint{int16_t(g.y()), int16_t(g.x())});
    }
    void mousePressEvent(QMouseEvent* e) override { send(kUiOverlayDown, e); }
    // Mouse tracking is off by default in Qt, so moves arrive only while a button is held.
    void mouseMoveEvent(QMouseEvent* e) override { send(kUiOverlayMove, e); }
    void mouseReleaseEvent(QMouseEvent* e) override { send(kUiOverlayUp, e); }
};

Overlay* g_overlay = nullptr;

}  // namespace

bool ui_overlay_make(UiOverlayHandler handler)
{
    // A second call keeps the first handler and ignores the new one.
    if (g_overlay) return true;
    if (!QGuiApplication::instance()) return false;
    g_overlay = new Overlay(handler);
    if (g_overlay->picture.isNull()) {
        delete g_overlay;
        g_overlay = nullptr;
        return false;
    }
    return true;
}

bool ui_overlay_exists() { return g_overlay != nullptr; }

void ui_overlay_show(bool show)
{
    if (!g_overlay) return;
    g_overlay->showing = show;
    g_overlay->setVisible(show);
    if (show) g_overlay->raise();
}

bool ui_overlay_showing() { return g_overlay && g_overlay->showing; }

void ui_overlay_set_band(const GfxRect& outer, const GfxRect& inner)
{
    if (!g_overlay) return;
    QPoint o = g_overlay->screen_rect.topLeft();
    // An outer 10 by 10 square less an inner 6 by 6 one leaves 64 pixels. Qt takes an empty mask
    // as no mask at all, which would make the whole window take input, so an empty band becomes
    // one corner pixel in the mask.
    g_overlay->band = QRegion(qrect(outer).translated(-o)).subtracted(QRegion(qrect(inner).translated(-o)));
    // The input region: presses elsewhere go to the windows below.
    g_overlay->setMask(g_overlay->band.isEmpty() ? QRegion(0, 0, 1, 1) : g_overlay->band);
}

bool ui_overlay_takes_click(UiPoint global)
{
    // The band survives hiding, so the showing flag must be tested as well.
    if (!g_overlay || !g_overlay->showing) return false;
    QPoint o = g_overlay->screen_rect.topLeft();
    return g_overlay->band.contains(QPoint(global.h, global.v) - o);
}

void ui_overlay_clear()
{
    if (g_overlay) g_overlay->picture.fill(0);
}

void ui_overlay_fill(const GfxRect& r, uint32_t argb)
{
    if (!g_overlay) return;
    QPainter p(&g_overlay->picture);
    // Replacing instead of blending lets argb 0 erase what was drawn.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(qrect(r).translated(-g_overlay->screen_rect.topLeft()), QColor::fromRgba(argb));
}

void ui_overlay_frame(const GfxRect& r, int16_t width, uint32_t argb)
{
    if (!g_overlay || width <= 0) return;
    const int16_t w = width;
    // The edges lie inside r: with rows 0 to 10 and width 2 they cover rows 0-1 and 8-9. Corners
    // are filled twice, which leaves a translucent colour unchanged because fills replace.
    ui_overlay_fill(GfxRect{r.top, r.left, int16_t(r.top + w), r.right}, argb);
    ui_overlay_fill(GfxRect{int16_t(r.bottom - w), r.left, r.bottom, r.right}, argb);
    ui_overlay_fill(GfxRect{r.top, r.left, r.bottom, int16_t(r.left + w)}, argb);
    ui_overlay_fill(GfxRect{r.top, int16_t(r.right - w), r.bottom, r.right}, argb);
}

void ui_overlay_flush()
{
    if (g_overlay) g_overlay->update();
}

uint32_t ui_overlay_pixel(int h, int v)
{
    if (!g_overlay) return 0;
    QPoint p = QPoint(h, v) - g_overlay->screen_rect.topLeft();
    // A point off the screen reads as 0, the same as a transparent pixel.
    if (!g_overlay->picture.rect().contains(p)) return 0;
    return g_overlay->picture.pixel(p);
}

void ui_overlay_dispose()
{
    delete g_overlay;
    g_overlay = nullptr;
}
