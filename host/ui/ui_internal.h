// Shared inside the desktop layer only: the window record, its Qt widget,
// and the hooks between events, windows and dialogs.
#pragma once
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_window.h"

class UiWidget;

struct UiRegion {
    QRegion r;
};

struct UiWindow {
    UiWidget* widget = nullptr;
    GfxSurface surface;
    // What the window shows on a screen whose pixel ratio is above 1: the
    // same drawing at device resolution (null at a ratio of 1).
    QImage device;
    UiWindowDesc desc;
    QRegion update;             // invalid, window-local
    QRegion updating;           // the region of the update in progress
    bool in_update = false;
    bool dirty = false;         // drawn since the screen last showed it
    QRegion drawn;              // where, window-local
    bool resizing_by_host = false;
    uintptr_t refcon = 0;
    int32_t pending_grow = 0;   // height << 16 | width the window manager gave
    UiDialog* dialog = nullptr; // set for dialog windows
    std::vector<UiNamedArea> areas;   // ui_set_named_areas
    std::vector<unsigned> area_ids;   // their accessible interfaces, registered
};

class UiWidget : public QWidget {
public:
    explicit UiWidget(UiWindow* w);
    UiWindow* owner;

protected:
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;
};

// The menu bar's window (the program's main window), or null.
inline QWidget* ui_main_widget() { return static_cast<QWidget*>(ui_menu_bar_widget()); }
// The UiWindow of a widget's top-level window, or null.
UiWindow* ui_window_of(QWidget* w);
// The desktop activated the window (a click, a task bar, the window
// manager's keys): it becomes the front of the program's order too, unless
// a dialog is in front.
void ui_window_activated_by_desktop(UiWindow* w);
// Appends a record to the queue (when filled in, where and modifiers taken
// as given).
void ui_queue_event(const T_UiEvent& ev);
// The button went up where our filter could not see it (inside a popup).
void ui_note_button_up();
// Makes the program's open and save dialogs Qt's (host/dialog.h).
void ui_install_file_dialogs();
// Where the save dialog opens for a file of this proposed name: the
// user's videos folder (XDG) for recordings and movies, the data folder
// when there is none; "" for other files (the dialog's own choice).
std::string ui_save_dialog_folder(const char* default_name);
// Drops queued records that name a window going away.
void ui_forget_window_events(UiWindow* w);
// The menu bar's window, the program's main window (null before the bar
// is built): dialogs are transient for it.
QWidget* ui_menu_bar_qwidget();
// Opens the menu whose access letter goes with Alt, or the first menu for
// F10; true when the key was the menu bar's.
bool ui_menu_bar_key(int qt_key, Qt::KeyboardModifiers mods);
// Flushes every window drawn since its last flush.
void ui_flush_all();
// Gives the window's surface a new size, keeping what fits; the new area
// becomes invalid. False (nothing changed) when the surface is refused.
bool ui_resize_surface(UiWindow* w, int16_t width, int16_t height);
// Once the window manager has framed the top-level window, moves it so its
// frame lies inside its screen's available area (a resizable one made small
// enough first).
void ui_keep_frame_on_screen(QWidget* w);
// Fills the whole window (surface and device image) with a native value of
// its depth.
void ui_fill_window(UiWindow* w, uint32_t value);
// Finds the first window with a pending update record.
UiWindow* ui_window_needing_update();
// While set, the input filter lets key events through to Qt's widgets
// (dialogs and text fields feed them on purpose).
extern bool g_ui_forwarding_keys;
// Dialog hooks, set by the dialog layer: a mouse press or release on a
// dialog window; true when the dialog layer queued what it means.
extern bool (*g_ui_dialog_mouse_hook)(UiWindow* w, QObject* target, int what, UiPoint where, uint16_t mods);
// Drops to a window: hook of the drag layer; true when taken.
extern bool (*g_ui_drop_hook)(UiWindow* w, QEvent* e);
// Marks the window drawn within an area (ports call it), or all over.
inline void ui_mark_dirty(UiWindow* w, const QRect& area)
{
    if (!w) return;
    w->dirty = true;
    w->drawn += area;
}
inline void ui_mark_dirty(UiWindow* w)
{
    if (w) ui_mark_dirty(w, QRect(0, 0, w->surface.width, w->surface.height));
}
// Global coordinates of a Qt global position.
UiPoint ui_point_from_qt(const QPoint& p);
// The region the current drawing of a port is clipped to (clip rectangle,
// clip region, the area being updated).
QRegion ui_port_clip_region(const UiPort* p);
// Forgets the port of a window that goes away.
void ui_draw_forget_window(UiWindow* w);
// A QImage over a surface's own memory (no copy).
inline QImage ui_image_of(GfxSurface* s)
{
    return QImage(s->base, s->width, s->height, static_cast<qsizetype>(s->row_bytes),
                  s->depth == 16 ? QImage::Format_RGB555 : QImage::Format_RGB32);
}
// Runs a drawing operation on a painter over the port's surface, then, for
// a window with a device image, on one over that image in the same logical
// coordinates (at_device true), so lines, shapes and text land at device
// resolution there. The operation sets its own clip and draws inside
// `bound` (the whole window when not given).
void ui_paint_port(UiPort* p, const std::function<void(QPainter& qp, bool at_device)>& op);
void ui_paint_port(UiPort* p, const QRect& bound, const std::function<void(QPainter& qp, bool at_device)>& op);
// The colour a port's colour has on its surface (a 16-bit surface drops the
// low bits), for drawing on the device image.
QColor ui_shown_color(const UiPort* p, const UiRGB& c);
// The window's accessible interface with its named areas as children
// (installed as Qt's factory for our windows), and what goes with a window
// that goes away.
void ui_install_window_accessibility();
void ui_forget_named_areas(UiWindow* w);
// A tooltip event on the window: true when it was one of its named areas'.
bool ui_named_area_tooltip(UiWindow* w, QEvent* e);
// Forgets the drop procedure of a window that goes away.
void ui_text_forget_window(UiWindow* w);
// The Qt font of a font number, pixel size and face (see ui_draw.h).
QFont ui_qfont(int16_t font, int16_t size, uint8_t face);
