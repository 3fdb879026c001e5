// Windows on Qt (see ui_window.h). The widget paints straight from the
// window's surface, or on a screen whose pixel ratio is above 1 from its
// device image, which the ports draw into beside the surface (ui_draw.cpp);
// the host's list keeps the program's front-to-back order, which it also
// asks the desktop to follow.
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QtMath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/mac_roman.h"
#include "host/ui/ui_internal.h"

namespace {

std::vector<UiWindow*> g_windows;   // front first

QRect qrect(const GfxRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

void post_click(UiWindow* w, int16_t part)
{
    T_UiEvent ev;
    ev.what = kUiMouseDown;
    GfxRect b = ui_window_bounds(w);
    ev.where = UiPoint{b.top, b.left};
    ev.window = w;
    ev.part = part;
    ui_queue_event(ev);
}

Qt::WindowFlags window_flags(const UiWindowDesc& desc)
{
    // The splash stays above the windows that open while it shows.
    if (desc.splash) return Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    Qt::WindowFlags f = (desc.kind == kUiWindowKindDialog ? Qt::Dialog : Qt::Window) | Qt::WindowTitleHint |
                        Qt::CustomizeWindowHint;
    if (desc.go_away || desc.kind == kUiWindowKindDialog) f |= Qt::WindowCloseButtonHint;
    if (desc.zoomable) f |= Qt::WindowMaximizeButtonHint;
    if (desc.floating) f |= Qt::Tool;
    return f;
}

// The main window a dialog belongs to, null for other windows.
QWidget* dialog_owner(const UiWindowDesc& desc)
{
    return desc.kind == kUiWindowKindDialog && !desc.splash ? ui_menu_bar_qwidget() : nullptr;
}

// r moved inside the area as far as it fits (its top left kept inside).
QRect kept_in(QRect r, const QRect& area)
{
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    return r;
}

// Centred on the owner's frame, kept inside the owner's screen.
QRect centred_on(QWidget* owner, int width, int height)
{
    QRect r(0, 0, width, height);
    r.moveCenter(owner->frameGeometry().center());
    QScreen* s = owner->screen();
    return s ? kept_in(r, s->availableGeometry()) : r;
}

// A window that would lie off every screen (saved for a larger or another
// screen, or at a scale factor that makes the screen smaller) is moved
// onto the screen it is nearest, as far as it fits.
QRect on_screen(const QRect& r)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().contains(r)) return r;
    QScreen* s = QGuiApplication::screenAt(r.center());
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? kept_in(r, s->availableGeometry()) : r;
}

// The menu bar's window stands for the desktop's menu bar, which no window
// lies under: for a window of its own (not a dialog) whose frame would
// cross it, the area starts below it, when the window fits there. Until the
// bar itself is framed, its frame is taken to be as tall as the window's.
QRect clear_of_menu_bar(const QWidget* w, const QRect& frame, QRect area)
{
    const QWidget* bar = ui_menu_bar_qwidget();
    if (!bar || bar == w || w->parentWidget() || !bar->isVisible()) return area;
    QRect band = bar->frameGeometry();
    if (band == bar->geometry()) band.setBottom(band.bottom() + w->geometry().top() - frame.top());
    const int below = band.bottom() + 1;
    if (band.intersects(frame) && below > area.top() && below + frame.height() <= area.bottom() + 1)
        area.setTop(below);
    return area;
}

// Waits for the window manager to frame a window (the frame is known only
// then), then moves the window so its frame lies inside its screen's
// available area as far as it fits; a window the user may resize is first
// made small enough. Once per window.
class FrameOnScreen : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = static_cast<QWidget*>(o);
        // A window framed where it stands may get no move: its first paint
        // after the framing serves then.
        const QEvent::Type t = e->type();
        if ((t != QEvent::Move && t != QEvent::Resize && t != QEvent::Show && t != QEvent::Paint) ||
            w->frameGeometry() == w->geometry())
            return false;
        w->removeEventFilter(this);
        deleteLater();
        QScreen* s = w->screen();
        if (!s) return false;
        QRect frame = w->frameGeometry();
        const QRect avail = clear_of_menu_bar(w, frame, s->availableGeometry());
        if (w->minimumSize() != w->maximumSize()) {
            const int over_w = std::max(0, frame.width() - avail.width()),
                      over_h = std::max(0, frame.height() - avail.height());
            if (over_w || over_h) {
                w->resize(std::max(w->minimumWidth(), w->width() - over_w),
                          std::max(w->minimumHeight(), w->height() - over_h));
                frame.setSize(QSize(frame.width() - over_w, frame.height() - over_h));
            }
        }
        const QRect kept = kept_in(frame, avail);
        if (kept.topLeft() != frame.topLeft()) w->move(kept.topLeft());
        return false;
    }
};

QImage white_device_image(const GfxSurface& s, qreal ratio)
{
    QImage d(qCeil(s.width * ratio), qCeil(s.height * ratio), QImage::Format_RGB32);
    d.setDevicePixelRatio(ratio);
    d.fill(Qt::white);
    return d;
}

// Gives the window a device image when its screen's pixel ratio is above
// 1, starting from the surface enlarged, and drops it at a ratio of 1.
// True when the ratio changed for a window that had been drawn at the old
// one: it is then to be drawn anew.
bool follow_pixel_ratio(UiWindow* w)
{
    const qreal ratio = w->widget->devicePixelRatioF();
    const qreal had = w->device.isNull() ? 1.0 : w->device.devicePixelRatio();
    if (ratio == had) return false;
    if (ratio <= 1.0) {
        w->device = QImage();
    } else {
        w->device = white_device_image(w->surface, ratio);
        QPainter qp(&w->device);
        qp.drawImage(QRect(0, 0, w->surface.width, w->surface.height), ui_image_of(&w->surface));
    }
    return true;
}

}  // namespace

UiWidget::UiWidget(UiWindow* w) : owner(w)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

bool UiWidget::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        if (!ui_named_area_tooltip(owner, e)) e->ignore();
        return true;
    }
    // On a screen of another pixel ratio the window is drawn anew at it.
    if (e->type() == QEvent::ScreenChangeInternal && follow_pixel_ratio(owner))
        owner->update = QRegion(0, 0, owner->surface.width, owner->surface.height);
    return QWidget::event(e);
}

void UiWidget::paintEvent(QPaintEvent* e)
{
    // Exposure only shows the surface again; it never makes an update record.
    QPainter p(this);
    const QImage& device = owner->device;
    if (!device.isNull() && device.devicePixelRatio() == devicePixelRatioF()) {
        const QRect r = e->rect().intersected(QRect(0, 0, owner->surface.width, owner->surface.height));
        const qreal k = device.devicePixelRatio();
        p.drawImage(QRectF(r), device, QRectF(r.left() * k, r.top() * k, r.width() * k, r.height() * k));
    } else if (owner->surface.base) {
        QImage img = ui_image_of(&owner->surface);
        p.drawImage(e->rect().topLeft(), img, e->rect());
    }
    QRegion beyond = QRegion(rect()).subtracted(QRegion(0, 0, owner->surface.width, owner->surface.height));
    for (const QRect& r : beyond) p.fillRect(r, Qt::white);
}

void UiWidget::closeEvent(QCloseEvent* e)
{
    e->ignore();
    if (!owner->dialog) {
        post_click(owner, kUiInGoAway);
        return;
    }
    // A dialog's close button is its Escape key: the cancel item of a modal
    // dialog, what the program's key filter gives in a modeless one.
    ui_select_window(owner);
    T_UiEvent ev;
    ev.what = kUiKeyDown;
    ev.message = 27u | (uint32_t(kUiKeyEscape) << 8);
    ev.where = ui_get_mouse_global();
    ev.window = owner;
    ui_queue_event(ev);
}

void UiWidget::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (owner->resizing_by_host) return;
    if (width() == owner->surface.width && height() == owner->surface.height) return;
    if (windowState() & Qt::WindowMaximized) {
        // Maximizing (or the resize that restores, which may come before the
        // state says so) arrives as a zoom click, not a grow: the surface
        // takes the size here, and all of it is to be drawn anew.
        ui_resize_surface(owner, int16_t(width()), int16_t(height()));
        owner->update = QRegion(0, 0, owner->surface.width, owner->surface.height);
        return;
    }
    owner->pending_grow = (height() << 16) | (width() & 0xFFFF);
    post_click(owner, kUiInGrow);
}

void UiWidget::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    auto* sc = static_cast<QWindowStateChangeEvent*>(e);
    bool was = sc->oldState() & Qt::WindowMaximized, now = windowState() & Qt::WindowMaximized;
    if (was != now) post_click(owner, now ? kUiInZoomOut : kUiInZoomIn);
}

void UiWidget::dragEnterEvent(QDragEnterEvent* e)
{
    if (!g_ui_drop_hook || !g_ui_drop_hook(owner, e)) e->ignore();
}

void UiWidget::dragMoveEvent(QDragMoveEvent* e)
{
    if (!g_ui_drop_hook || !g_ui_drop_hook(owner, e)) e->ignore();
}

void UiWidget::dropEvent(QDropEvent* e)
{
    if (!g_ui_drop_hook || !g_ui_drop_hook(owner, e)) e->ignore();
}

void ui_keep_frame_on_screen(QWidget* w) { w->installEventFilter(new FrameOnScreen(w)); }

UiWindow* ui_window_of(QWidget* w)
{
    if (!w) return nullptr;
    auto* top = dynamic_cast<UiWidget*>(w->window());
    return top ? top->owner : nullptr;
}

UiWindow* ui_new_window(const UiWindowDesc& desc, UiWindow* behind)
{
    if (!ui_init()) return nullptr;
    ui_install_window_accessibility();
    auto* w = new UiWindow;
    w->desc = desc;
    int width = desc.bounds.right - desc.bounds.left, height = desc.bounds.bottom - desc.bounds.top;
    if (!gfx_surface_new(&w->surface, desc.depth, width, height)) {
        delete w;
        return nullptr;
    }
    gfx_fill_rect(&w->surface, GfxRect{0, 0, w->surface.height, w->surface.width},
                  gfx_native(desc.depth, 0xFFFF, 0xFFFF, 0xFFFF));
    w->widget = new UiWidget(w);
    QWidget* owner = dialog_owner(desc);
    w->widget->setParent(owner, window_flags(desc));
    w->resizing_by_host = true;
    w->widget->setGeometry(owner ? centred_on(owner, width, height) : on_screen(qrect(desc.bounds)));
    if (!desc.growable) w->widget->setFixedSize(width, height);
    w->resizing_by_host = false;
    follow_pixel_ratio(w);
    if (!desc.splash) ui_keep_frame_on_screen(w->widget);
    ui_set_wtitle(w, desc.title.c_str());
    auto at = std::find(g_windows.begin(), g_windows.end(), behind);
    g_windows.insert(behind && at != g_windows.end() ? at + 1 : g_windows.begin(), w);
    if (desc.visible) {
        w->widget->show();
        if (!behind) w->widget->raise();
        w->update = QRegion(0, 0, width, height);   // the program draws it first
    }
    return w;
}

void ui_dispose_window(UiWindow* w)
{
    if (!w) return;
    g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), w), g_windows.end());
    ui_draw_forget_window(w);
    ui_text_forget_window(w);
    ui_forget_named_areas(w);
    w->widget->hide();
    delete w->widget;
    ui_forget_window_events(w);   // hiding may have queued some
    gfx_surface_dispose(&w->surface);
    delete w;
}

bool ui_window_exists(UiWindow* w) { return std::find(g_windows.begin(), g_windows.end(), w) != g_windows.end(); }
GfxSurface* ui_window_surface(UiWindow* w) { return &w->surface; }

UiWindow* ui_window_of_surface(const GfxSurface* s)
{
    for (UiWindow* w : g_windows)
        if (&w->surface == s) return w;
    return nullptr;
}
int16_t ui_window_kind(UiWindow* w) { return w->desc.kind; }
void ui_set_window_kind(UiWindow* w, int16_t kind) { w->desc.kind = kind; }

void ui_set_wtitle(UiWindow* w, const char* t)
{
    w->desc.title = t ? t : "";
    std::string u = mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(w->desc.title.data()), w->desc.title.size());
    const QString title = QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
    w->widget->setWindowTitle(title);
    w->widget->setAccessibleName(title);
}

void ui_set_window_description(UiWindow* w, const char* t)
{
    std::string u = mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(t), t ? strlen(t) : 0);
    w->widget->setAccessibleDescription(QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size())));
}

std::string ui_get_wtitle(UiWindow* w) { return w->desc.title; }
uintptr_t ui_get_wrefcon(UiWindow* w) { return w->refcon; }
void ui_set_wrefcon(UiWindow* w, uintptr_t r) { w->refcon = r; }
bool ui_window_visible(UiWindow* w) { return w->desc.visible; }

void ui_show_window(UiWindow* w)
{
    if (!w->desc.visible) w->update = QRegion(0, 0, w->surface.width, w->surface.height);
    w->desc.visible = true;
    w->widget->show();
}

void ui_hide_window(UiWindow* w)
{
    w->desc.visible = false;
    w->widget->hide();
}

GfxRect ui_window_bounds(UiWindow* w)
{
    QRect g = w->widget->geometry();
    return GfxRect{int16_t(g.top()), int16_t(g.left()), int16_t(g.top() + g.height()), int16_t(g.left() + g.width())};
}

GfxRect ui_window_structure(UiWindow* w)
{
    QRect g = w->widget->frameGeometry();
    return GfxRect{int16_t(g.top()), int16_t(g.left()), int16_t(g.top() + g.height()), int16_t(g.left() + g.width())};
}

// The content's top-left goes to (h, v): QWidget::move would place the
// frame there, and a window put back at its own bounds would creep by the
// frame each time.
void ui_move_window(UiWindow* w, int16_t h, int16_t v)
{
    QRect g = w->widget->geometry();
    g.moveTo(h, v);
    w->widget->setGeometry(g);
}

void ui_fill_window(UiWindow* w, uint32_t value)
{
    gfx_fill_rect(&w->surface, GfxRect{0, 0, w->surface.height, w->surface.width}, value);
    if (w->device.isNull()) return;
    if (w->surface.depth == 16) value = gfx_16_to_32(uint16_t(value));
    w->device.fill(QColor::fromRgb(value));
}

bool ui_resize_surface(UiWindow* w, int16_t width, int16_t height)
{
    GfxSurface fresh;
    if (!gfx_surface_new(&fresh, w->surface.depth, width, height)) return false;
    // New area of a dialog takes the dialog's background (as when it was
    // made); other windows start white and draw themselves.
    QColor bg = w->dialog ? QApplication::palette().color(QPalette::Window) : QColor(Qt::white);
    gfx_fill_rect(&fresh, GfxRect{0, 0, height, width},
                  gfx_native(fresh.depth, uint16_t(bg.red() * 0x101), uint16_t(bg.green() * 0x101),
                             uint16_t(bg.blue() * 0x101)));
    GfxRect keep{0, 0, std::min(height, w->surface.height), std::min(width, w->surface.width)};
    gfx_copy_bits(&w->surface, &fresh, keep, keep);
    gfx_surface_dispose(&w->surface);
    w->surface = fresh;
    if (!w->device.isNull()) {
        QImage kept = white_device_image(fresh, w->device.devicePixelRatio());
        QPainter qp(&kept);
        qp.drawImage(QPointF(0, 0), w->device);
        w->device = kept;
    }
    // The new area becomes invalid.
    w->update += QRegion(0, 0, width, height).subtracted(QRegion(0, 0, keep.right, keep.bottom));
    ui_mark_dirty(w);
    return true;
}

void ui_size_window(UiWindow* w, int16_t width, int16_t height)
{
    if (!ui_resize_surface(w, width, height)) return;
    w->resizing_by_host = true;
    if (w->desc.growable) w->widget->resize(width, height);
    else w->widget->setFixedSize(width, height);
    w->resizing_by_host = false;
}

UiWindow* ui_front_window()
{
    for (UiWindow* w : g_windows)
        if (w->desc.visible) return w;
    return nullptr;
}

UiWindow* ui_front_nonfloating_window()
{
    for (UiWindow* w : g_windows)
        if (w->desc.visible && !w->desc.floating) return w;
    return nullptr;
}

UiWindow* ui_next_window(UiWindow* w)
{
    auto it = std::find(g_windows.begin(), g_windows.end(), w);
    if (it == g_windows.end() || it + 1 == g_windows.end()) return nullptr;
    return *(it + 1);
}

void ui_select_window(UiWindow* w)
{
    auto it = std::find(g_windows.begin(), g_windows.end(), w);
    if (it == g_windows.end()) return;
    g_windows.erase(it);
    g_windows.insert(g_windows.begin(), w);
    w->widget->raise();
    w->widget->activateWindow();
}

// A dialog in front keeps its place: the program decides what a click
// elsewhere does while it is up.
void ui_window_activated_by_desktop(UiWindow* w)
{
    auto it = std::find(g_windows.begin(), g_windows.end(), w);
    if (it == g_windows.end() || it == g_windows.begin() || !w->desc.visible || w->desc.floating) return;
    UiWindow* front = ui_front_nonfloating_window();
    if (front && ui_window_kind(front) == kUiWindowKindDialog) return;
    g_windows.erase(it);
    g_windows.insert(g_windows.begin(), w);
}

void ui_send_behind(UiWindow* w, UiWindow* behind)
{
    auto it = std::find(g_windows.begin(), g_windows.end(), w);
    if (it == g_windows.end() || w == behind) return;
    g_windows.erase(it);
    auto at = std::find(g_windows.begin(), g_windows.end(), behind);
    if (behind && at != g_windows.end()) {
        g_windows.insert(at + 1, w);
        w->widget->stackUnder(behind->widget);
    } else {
        g_windows.push_back(w);
        w->widget->lower();
    }
}

int16_t ui_find_window(const T_UiEvent& ev, UiWindow** out)
{
    *out = nullptr;
    if (ev.part == kUiInMenuBar) return kUiInMenuBar;
    if (ev.window && ui_window_exists(ev.window)) {
        *out = ev.window;
        return ev.part ? ev.part : int16_t(kUiInContent);
    }
    for (UiWindow* w : g_windows) {
        if (!w->desc.visible) continue;
        GfxRect b = ui_window_bounds(w);
        if (ev.where.v >= b.top && ev.where.v < b.bottom && ev.where.h >= b.left && ev.where.h < b.right) {
            *out = w;
            return kUiInContent;
        }
    }
    return kUiInDesk;
}

bool ui_track_go_away(UiWindow*, UiPoint) { return true; }

int32_t ui_grow_window(UiWindow* w, const T_UiEvent&)
{
    int32_t g = w->pending_grow;
    w->pending_grow = 0;
    if (g) ui_size_window(w, int16_t(g & 0xFFFF), int16_t(g >> 16));
    return g;
}

void ui_inval_rect(UiWindow* w, const GfxRect& r)
{
    w->update += qrect(r).intersected(QRect(0, 0, w->surface.width, w->surface.height));
}

void ui_valid_rect(UiWindow* w, const GfxRect& r) { w->update -= qrect(r); }

GfxRect ui_begin_update(UiWindow* w)
{
    w->updating = w->update;
    w->update = QRegion();
    w->in_update = true;
    QRect b = w->updating.boundingRect();
    return GfxRect{int16_t(b.top()), int16_t(b.left()), int16_t(b.top() + b.height()), int16_t(b.left() + b.width())};
}

void ui_end_update(UiWindow* w)
{
    w->in_update = false;
    w->updating = QRegion();
    ui_flush_window(w);
}

bool ui_update_pending(UiWindow* w) { return !w->update.isEmpty(); }

UiWindow* ui_window_needing_update()
{
    for (UiWindow* w : g_windows)
        if (w->desc.visible && !w->in_update && !w->update.isEmpty()) return w;
    return nullptr;
}

void ui_flush_window(UiWindow* w)
{
    w->dirty = false;
    w->drawn = QRegion();
    w->widget->update();
}

void ui_present_surface(UiWindow* w, const GfxRect& r)
{
    const QRect area = QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)
                           .intersected(QRect(0, 0, w->surface.width, w->surface.height));
    if (area.isEmpty()) return;
    if (!w->device.isNull()) {
        QPainter qp(&w->device);
        qp.setRenderHint(QPainter::SmoothPixmapTransform);
        qp.drawImage(QRectF(area), ui_image_of(&w->surface), QRectF(area));
    }
    w->widget->update(area);
}

void ui_flush_drawn(UiWindow* w)
{
    if (!w->dirty) return;
    w->dirty = false;
    // Many small areas cost more to show one by one than their box.
    const QRegion drawn = w->drawn.rectCount() > 8 ? QRegion(w->drawn.boundingRect()) : w->drawn;
    w->drawn = QRegion();
    w->widget->update(drawn);
}

void ui_flush_all()
{
    for (UiWindow* w : g_windows) ui_flush_drawn(w);
}

GfxRect ui_main_screen_bounds()
{
    QScreen* s = QGuiApplication::primaryScreen();
    QRect g = s ? s->geometry() : QRect(0, 0, 800, 600);
    return GfxRect{int16_t(g.top()), int16_t(g.left()), int16_t(g.top() + g.height()), int16_t(g.left() + g.width())};
}

UiPoint ui_global_to_local(UiWindow* w, UiPoint p)
{
    GfxRect b = ui_window_bounds(w);
    return UiPoint{int16_t(p.v - b.top), int16_t(p.h - b.left)};
}

bool ui_point_on_desktop(UiPoint p)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().contains(p.h, p.v)) return true;
    return false;
}

void ui_request_attention(UiWindow* w) { QApplication::alert(w->widget); }

void* ui_window_widget(UiWindow* w) { return w->widget; }
