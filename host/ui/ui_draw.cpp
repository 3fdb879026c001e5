// Ports and drawing (see ui_draw.h). Rectangles and lines write native
// values into the surface directly, so their pixels are exact; round frames
// and text use a QPainter over the same memory. A window shown at a pixel
// ratio above 1 gets every operation a second time on its device image,
// through a QPainter in the same logical coordinates: fills and frames
// cover whole device pixels, a slanted line is its pen's swept shape at
// device resolution, and text comes from the font at the device's size.
#include "host/ui/ui_draw.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "host/mac_roman.h"
#include "host/ui/ui_internal.h"
#include "host/ui/ui_region.h"

namespace {

UiPort* g_port = nullptr;
std::unordered_map<UiWindow*, UiPort> g_window_ports;
// Ports whose clip is a region rather than their clip rectangle alone.
std::unordered_map<const UiPort*, QRegion> g_clip_rgns;

QRect qrect(const GfxRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// True when drawing is clipped by more than the clip rectangle.
bool shaped(const UiPort* p)
{
    return g_clip_rgns.count(p) || (p->window && p->window->in_update);
}

uint32_t native(const UiPort* p, const UiRGB& c) { return gfx_native(p->surface->depth, c.red, c.green, c.blue); }

QImage* device_of(UiPort* p) { return p->window && !p->window->device.isNull() ? &p->window->device : nullptr; }

// Fills r clipped to the port's clip rectangle and surface; on the device
// image too unless the caller draws its own shape there.
void fill(UiPort* p, GfxRect r, const UiRGB& c, bool on_device = true)
{
    if (!p || !p->surface) return;
    r.top = std::max(r.top, p->clip.top);
    r.left = std::max(r.left, p->clip.left);
    r.bottom = std::min(r.bottom, p->clip.bottom);
    r.right = std::min(r.right, p->clip.right);
    if (r.top >= r.bottom || r.left >= r.right) return;
    const QRegion area = shaped(p) ? ui_port_clip_region(p).intersected(qrect(r)) : QRegion(qrect(r));
    for (const QRect& q : area)
        gfx_fill_rect(p->surface, GfxRect{int16_t(q.top()), int16_t(q.left()), int16_t(q.top() + q.height()),
                                          int16_t(q.left() + q.width())}, native(p, c));
    if (QImage* d = on_device ? device_of(p) : nullptr) {
        QPainter qp(d);
        const QColor shown = ui_shown_color(p, c);
        for (const QRect& q : area) qp.fillRect(q, shown);
    }
    ui_mark_dirty(p->window, area.boundingRect());
}


QString qstring(const uint8_t* text, size_t len)
{
    std::string u = mac_roman_to_utf8(text, len);
    return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
}

QColor qcolor(const UiRGB& c) { return QColor(c.red >> 8, c.green >> 8, c.blue >> 8); }

// Where text of a given advance drawn from a pen point may land: its line's
// box, and a line height more on each side for glyphs that lean or reach
// past their advance.
QRect text_bound(const QFontMetrics& fm, UiPoint pen, int advance)
{
    const int h = fm.height();
    return QRect(pen.h - h, pen.v - fm.ascent() - h, std::max(0, advance) + 2 * h, fm.ascent() + fm.descent() + 2 * h);
}

// A port colour as drawn on the surface, or on the device image.
QColor color_on(const UiPort* p, const UiRGB& c, bool at_device) { return at_device ? ui_shown_color(p, c) : qcolor(c); }

void clip_painter(QPainter& qp, const UiPort* p)
{
    if (shaped(p)) qp.setClipRegion(ui_port_clip_region(p));
    else qp.setClipRect(qrect(p->clip));
}

// The shape a pen sweeps from (h0, v0) to (h1, v1) on a slanted line: the
// hull of its rectangles at both ends, drawn on the device image.
void slanted_line_on_device(UiPort* p, int h0, int v0, int h1, int v1)
{
    QImage* d = device_of(p);
    if (!d) return;
    if (v1 < v0) {
        std::swap(h0, h1);
        std::swap(v0, v1);
    }
    const int pw = p->pen_h, ph = p->pen_v;
    QPolygon hull;
    if (h1 >= h0)   // down and right
        hull << QPoint(h0, v0) << QPoint(h0 + pw, v0) << QPoint(h1 + pw, v1) << QPoint(h1 + pw, v1 + ph)
             << QPoint(h1, v1 + ph) << QPoint(h0, v0 + ph);
    else   // down and left
        hull << QPoint(h0, v0) << QPoint(h0 + pw, v0) << QPoint(h0 + pw, v0 + ph) << QPoint(h1 + pw, v1 + ph)
             << QPoint(h1, v1 + ph) << QPoint(h1, v1);
    QPainter qp(d);
    clip_painter(qp, p);
    qp.setPen(Qt::NoPen);
    qp.setBrush(ui_shown_color(p, p->fore));
    qp.drawPolygon(hull);
}

}  // namespace

QFont ui_qfont(int16_t font, int16_t size, uint8_t face)
{
    QFont f(font == 4 ? "DejaVu Sans Mono" : "DejaVu Sans");
    f.setPixelSize(size > 0 ? size : 12);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setKerning(false);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoSubpixelAntialias | QFont::NoFontMerging));
    f.setBold(face & kUiBold);
    f.setItalic(face & kUiItalic);
    f.setUnderline(face & kUiUnderline);
    if (face & kUiCondense) f.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    if (face & kUiExtend) f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return f;
}

QColor ui_shown_color(const UiPort* p, const UiRGB& c)
{
    uint32_t v = gfx_native(p->surface->depth, c.red, c.green, c.blue);
    if (p->surface->depth == 16) v = gfx_16_to_32(uint16_t(v));
    return QColor::fromRgb(v);
}

void ui_paint_port(UiPort* p, const std::function<void(QPainter& qp, bool at_device)>& op)
{
    ui_paint_port(p, QRect(0, 0, p->surface->width, p->surface->height), op);
}

void ui_paint_port(UiPort* p, const QRect& bound, const std::function<void(QPainter& qp, bool at_device)>& op)
{
    {
        QImage img = ui_image_of(p->surface);
        QPainter qp(&img);
        op(qp, false);
    }
    if (QImage* d = device_of(p)) {
        QPainter qp(d);
        op(qp, true);
    }
    ui_mark_dirty(p->window, bound);
}

QRegion ui_port_clip_region(const UiPort* p)
{
    QRegion r(qrect(p->clip));
    auto it = g_clip_rgns.find(p);
    if (it != g_clip_rgns.end()) r &= it->second;
    if (p->window && p->window->in_update) r &= p->window->updating;
    return r;
}

void ui_set_clip(const UiRegion* r)
{
    if (!g_port) return;
    QRect b = r->r.boundingRect();
    g_port->clip = b.isEmpty() ? GfxRect{0, 0, 0, 0}
                               : GfxRect{int16_t(b.top()), int16_t(b.left()), int16_t(b.top() + b.height()),
                                         int16_t(b.left() + b.width())};
    if (r->r.rectCount() > 1) g_clip_rgns[g_port] = r->r;
    else g_clip_rgns.erase(g_port);
}

void ui_get_clip(UiRegion* r)
{
    if (!g_port) {
        r->r = QRegion();
        return;
    }
    auto it = g_clip_rgns.find(g_port);
    r->r = it != g_clip_rgns.end() ? it->second : QRegion(qrect(g_port->clip));
}

void ui_port_init(UiPort* p, GfxSurface* s)
{
    g_clip_rgns.erase(p);
    *p = UiPort{};
    p->surface = s;
}

UiPort* ui_window_port(UiWindow* w)
{
    UiPort& p = g_window_ports[w];
    if (!p.surface || p.window != w) {
        ui_port_init(&p, &w->surface);
        p.window = w;
    }
    p.surface = &w->surface;   // the surface may have been replaced by a resize
    return &p;
}

void ui_draw_forget_window(UiWindow* w)
{
    auto it = g_window_ports.find(w);
    if (it == g_window_ports.end()) return;
    if (g_port == &it->second) g_port = nullptr;
    g_clip_rgns.erase(&it->second);
    g_window_ports.erase(it);
}

void ui_set_port(UiPort* p) { g_port = p; }
UiPort* ui_get_port() { return g_port; }
void ui_rgb_fore_color(const UiRGB& c) { if (g_port) g_port->fore = c; }
void ui_rgb_back_color(const UiRGB& c) { if (g_port) g_port->back = c; }
void ui_get_fore_color(UiRGB* c) { *c = g_port ? g_port->fore : UiRGB{0, 0, 0}; }
void ui_get_back_color(UiRGB* c) { *c = g_port ? g_port->back : UiRGB{0xFFFF, 0xFFFF, 0xFFFF}; }

void ui_pen_size(int16_t h, int16_t v)
{
    if (!g_port) return;
    g_port->pen_h = h;
    g_port->pen_v = v;
}

void ui_pen_normal() { ui_pen_size(1, 1); }
void ui_move_to(int16_t h, int16_t v) { if (g_port) g_port->pen = UiPoint{v, h}; }
void ui_move(int16_t dh, int16_t dv) { if (g_port) g_port->pen = UiPoint{int16_t(g_port->pen.v + dv), int16_t(g_port->pen.h + dh)}; }
void ui_clip_rect(const GfxRect& r)
{
    if (!g_port) return;
    g_port->clip = r;
    g_clip_rgns.erase(g_port);
}

void ui_line_to(int16_t h, int16_t v)
{
    UiPort* p = g_port;
    if (!p) return;
    int h0 = p->pen.h, v0 = p->pen.v;
    int dh = std::abs(h - h0), dv = std::abs(v - v0), sh = h0 < h ? 1 : -1, sv = v0 < v ? 1 : -1;
    int err = dh - dv;
    p->pen = UiPoint{v, h};
    if (p->pen_h <= 0 || p->pen_v <= 0) return;   // a pen of no size draws nothing
    if (dh == 0 || dv == 0) {   // straight across or down: the pen sweeps one rectangle
        fill(p, GfxRect{int16_t(std::min<int>(v0, v)), int16_t(std::min<int>(h0, h)),
                        int16_t(std::max<int>(v0, v) + p->pen_v), int16_t(std::max<int>(h0, h) + p->pen_h)},
             p->fore);
        return;
    }
    if (p->surface) slanted_line_on_device(p, h0, v0, h, v);
    // On the surface the pen's rectangle is set at every point of the line.
    for (;;) {
        fill(p, GfxRect{int16_t(v0), int16_t(h0), int16_t(v0 + p->pen_v), int16_t(h0 + p->pen_h)}, p->fore,
             false);
        if (h0 == h && v0 == v) break;
        int e2 = 2 * err;
        if (e2 > -dv) { err -= dv; h0 += sh; }
        if (e2 < dh) { err += dh; v0 += sv; }
    }
}

void ui_frame_rect(const GfxRect& r)
{
    UiPort* p = g_port;
    if (!p || r.bottom <= r.top || r.right <= r.left) return;
    int16_t ph = std::min<int16_t>(p->pen_h, int16_t((r.right - r.left + 1) / 2));
    int16_t pv = std::min<int16_t>(p->pen_v, int16_t((r.bottom - r.top + 1) / 2));
    fill(p, GfxRect{r.top, r.left, int16_t(r.top + pv), r.right}, p->fore);
    fill(p, GfxRect{int16_t(r.bottom - pv), r.left, r.bottom, r.right}, p->fore);
    fill(p, GfxRect{r.top, r.left, r.bottom, int16_t(r.left + ph)}, p->fore);
    fill(p, GfxRect{r.top, int16_t(r.right - ph), r.bottom, r.right}, p->fore);
}

void ui_paint_rect(const GfxRect& r) { fill(g_port, r, g_port ? g_port->fore : UiRGB{}); }
void ui_erase_rect(const GfxRect& r) { fill(g_port, r, g_port ? g_port->back : UiRGB{}); }

void ui_frame_round_rect(const GfxRect& r, int16_t ow, int16_t oh)
{
    UiPort* p = g_port;
    if (!p || !p->surface || r.bottom <= r.top || r.right <= r.left) return;
    ui_paint_port(p, qrect(r), [&](QPainter& qp, bool at_device) {
        clip_painter(qp, p);
        qp.setRenderHint(QPainter::Antialiasing, false);
        // The pen lies inside the rectangle: stroke a path inset by half a pen.
        double pw = p->pen_h;
        QRectF inner(r.left + pw / 2, r.top + pw / 2, r.right - r.left - pw, r.bottom - r.top - pw);
        QPen pen(color_on(p, p->fore, at_device), pw);
        pen.setJoinStyle(Qt::MiterJoin);
        qp.setPen(pen);
        qp.setBrush(Qt::NoBrush);
        qp.drawRoundedRect(inner, ow / 2.0, oh / 2.0);
    });
}

void ui_text_font(int16_t f) { if (g_port) g_port->font = f; }
void ui_text_size(int16_t s) { if (g_port) g_port->size = s; }
void ui_text_face(uint8_t f) { if (g_port) g_port->face = f; }
void ui_text_mode(int16_t m) { if (g_port) g_port->mode = m; }

int16_t ui_text_width_in(int16_t font, int16_t size, uint8_t face, const uint8_t* text, size_t len)
{
    if (!ui_init() || len == 0) return 0;
    QFontMetrics fm(ui_qfont(font, size, face));
    return static_cast<int16_t>(fm.horizontalAdvance(qstring(text, len)));
}

int16_t ui_text_width(const uint8_t* text, size_t len)
{
    UiPort* p = g_port;
    return p ? ui_text_width_in(p->font, p->size, p->face, text, len) : 0;
}

int16_t ui_string_width(const uint8_t* pstr) { return ui_text_width(pstr + 1, pstr[0]); }

void ui_get_font_info(UiFontInfo* info)
{
    ui_init();
    UiPort* p = g_port;
    QFontMetrics fm(p ? ui_qfont(p->font, p->size, p->face) : ui_qfont(0, 12, 0));
    info->ascent = static_cast<int16_t>(fm.ascent());
    info->descent = static_cast<int16_t>(fm.descent());
    info->wid_max = static_cast<int16_t>(fm.maxWidth());
    info->leading = static_cast<int16_t>(std::max(0, fm.leading()));
}

void ui_draw_text(const uint8_t* text, size_t len)
{
    UiPort* p = g_port;
    if (!p || !p->surface || len == 0) return;
    QFont f = ui_qfont(p->font, p->size, p->face);
    QFontMetrics fm(f);
    QString s = qstring(text, len);
    int w = fm.horizontalAdvance(s);
    ui_paint_port(p, text_bound(fm, p->pen, w), [&](QPainter& qp, bool at_device) {
        clip_painter(qp, p);
        if (p->mode == kUiSrcCopy)
            qp.fillRect(QRect(p->pen.h, p->pen.v - fm.ascent(), w, fm.ascent() + fm.descent()),
                        color_on(p, p->back, at_device));
        qp.setFont(f);
        qp.setPen(color_on(p, p->fore, at_device));
        qp.drawText(QPoint(p->pen.h, p->pen.v), s);
    });
    p->pen.h = static_cast<int16_t>(p->pen.h + w);
}

void ui_draw_string(const uint8_t* pstr) { ui_draw_text(pstr + 1, pstr[0]); }

void ui_draw_text_runs(const UiTextRun* runs, size_t count)
{
    UiPort* p = g_port;
    if (!p || !p->surface || count == 0) return;
    QFont f = ui_qfont(p->font, p->size, p->face);
    QFontMetrics fm(f);
    std::vector<QString> texts(count);
    std::vector<int> widths(count);
    for (size_t i = 0; i < count; ++i) {
        texts[i] = qstring(runs[i].text, runs[i].len);
        // Measuring shapes the text again: only a filled ground needs it.
        if (runs[i].fill_back) widths[i] = fm.horizontalAdvance(texts[i]);
    }
    // Unmeasured runs may reach as far as the port's clip to the right.
    QRect bound;
    for (size_t i = 0; i < count; ++i)
        bound |= text_bound(fm, runs[i].pen, runs[i].fill_back ? widths[i] : p->clip.right - runs[i].pen.h);
    ui_paint_port(p, bound, [&](QPainter& qp, bool at_device) {
        clip_painter(qp, p);
        qp.setFont(f);
        for (size_t i = 0; i < count; ++i) {
            const UiTextRun& r = runs[i];
            if (r.len == 0) continue;
            if (r.fill_back)
                qp.fillRect(QRect(r.pen.h, r.pen.v - fm.ascent(), widths[i], fm.ascent() + fm.descent()),
                            color_on(p, r.back, at_device));
            qp.setPen(color_on(p, r.fore, at_device));
            qp.drawText(QPoint(r.pen.h, r.pen.v), texts[i]);
        }
    });
}
