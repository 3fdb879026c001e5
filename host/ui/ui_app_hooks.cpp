// Shell services on Qt (see ui_app_hooks.h). The menu bar's window is found
// among the top-level widgets as the one holding a QMenuBar; a filter on it
// turns a close into the quit record and refuses the close. The first-paint
// report is an application-wide filter that watches for the first paint
// event of a window of ours.
#include "host/ui/ui_app_hooks.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QPixmap>
#include <QWidget>
#include <cstring>
#include <map>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_internal.h"
#include "host/ui/ui_menu.h"

namespace {

std::map<int, QSocketNotifier*> g_watches;

class CloseQuits : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::Close) return false;
        e->ignore();
        T_UiEvent ev;
        ev.what = kUiHighLevelEvent;
        ev.message = kUiAEClassCore;
        ev.where = UiPoint{int16_t(kUiAEQuit >> 16), int16_t(kUiAEQuit & 0xFFFF)};
        ui_queue_event(ev);
        return true;
    }
};

class FirstPaint : public QObject {
public:
    explicit FirstPaint(int fd) : fd_(fd) {}
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (fd_ < 0 || e->type() != QEvent::Paint) return false;
        auto* w = qobject_cast<QWidget*>(obj);
        if (!w || !ui_window_of(w)) return false;
        char b = 'p';
        ssize_t n = write(fd_, &b, 1);
        (void)n;
        fd_ = -1;
        return false;
    }

private:
    int fd_;
};

}  // namespace

int ui_set_app_identity(const char* desktop_entry, const uint8_t* svg, size_t svg_len)
{
    if (!ui_init()) return 0;
    QGuiApplication::setDesktopFileName(QString::fromUtf8(desktop_entry));
    QSvgRenderer r(QByteArray(reinterpret_cast<const char*>(svg), static_cast<qsizetype>(svg_len)));
    if (!r.isValid()) return 0;
    // Rendered once at the sizes task bars and title bars ask for, so the
    // icon needs no image plugin at run time.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap p(size, size);
        p.fill(Qt::transparent);
        QPainter painter(&p);
        r.render(&painter);
        painter.end();
        icon.addPixmap(p);
    }
    QApplication::setWindowIcon(icon);
    return 1;
}

void ui_watch_fd(int fd, void (*cb)(void*), void* arg)
{
    if (!ui_init() || fd < 0) return;
    ui_unwatch_fd(fd);
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(n, &QSocketNotifier::activated, [cb, arg] { cb(arg); });
    g_watches[fd] = n;
}

void ui_unwatch_fd(int fd)
{
    auto it = g_watches.find(fd);
    if (it == g_watches.end()) return;
    delete it->second;
    g_watches.erase(it);
}

void ui_menu_bar_close_quits()
{
    static CloseQuits filter;
    if (QWidget* w = ui_main_widget()) w->installEventFilter(&filter);
}

void ui_menu_bar_close_window()
{
    if (QWidget* w = ui_main_widget()) w->close();
}

int ui_menu_bar_snapshot(GfxSurface* out)
{
    QWidget* w = ui_main_widget();
    if (!w) return 0;
    QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!gfx_surface_new(out, 32, img.width(), img.height())) return 0;
    for (int y = 0; y < img.height(); ++y)
        memcpy(out->base + size_t(y) * out->row_bytes, img.constScanLine(y), size_t(img.width()) * 4);
    return 1;
}

void ui_report_first_paint(int fd)
{
    if (!ui_init()) return;
    qApp->installEventFilter(new FirstPaint(fd));
}
