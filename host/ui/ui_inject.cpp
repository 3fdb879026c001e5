// Synthetic clicks and keys (see ui_inject.h). A click goes to the deepest
// widget under the point, as Qt would route a real one; a key to the focused
// widget inside the window, else to the window itself.
#include "host/ui/ui_inject.h"

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include "host/ui/ui_window.h"

namespace {

Qt::KeyboardModifiers qt_mods(uint8_t mods)
{
    Qt::KeyboardModifiers m = Qt::NoModifier;
    if (mods & kUiInjectShift) m |= Qt::ShiftModifier;
    if (mods & kUiInjectCtrl) m |= Qt::ControlModifier;
    if (mods & kUiInjectAlt) m |= Qt::AltModifier;
    return m;
}

// The widget under a window-local point (a dialog's control, else the
// window) and the point in its coordinates; false outside the window.
bool target_at(UiWindow* w, UiPoint local, QWidget** target, QPoint* in)
{
    auto* top = w ? static_cast<QWidget*>(ui_window_widget(w)) : nullptr;
    if (!top) return false;
    const QPoint at(local.h, local.v);
    if (!top->rect().contains(at)) return false;
    *target = top->childAt(at);
    if (!*target) *target = top;
    *in = (*target)->mapFrom(top, at);
    return true;
}

}  // namespace

bool ui_inject_click(UiWindow* w, UiPoint local, uint8_t mods)
{
    QWidget* target = nullptr;
    QPoint in;
    if (!target_at(w, local, &target, &in)) return false;
    const QPoint global = target->mapToGlobal(in);
    QMouseEvent press(QEvent::MouseButtonPress, in, global, Qt::LeftButton, Qt::LeftButton, qt_mods(mods));
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, in, global, Qt::LeftButton, Qt::NoButton, qt_mods(mods));
    QApplication::sendEvent(target, &release);
    return true;
}

// A key press and release sent to target.
static void send_key(QWidget* target, UiInjectKey key, char ch, uint8_t mods)
{
    int qt_key = 0;
    QString text;
    switch (key) {
    case UiInjectKey::kChar:
        text = QString(QChar::fromLatin1(ch));
        if (ch >= 'a' && ch <= 'z') qt_key = Qt::Key_A + (ch - 'a');
        else if (ch >= 'A' && ch <= 'Z') qt_key = Qt::Key_A + (ch - 'A');
        break;
    case UiInjectKey::kReturn: qt_key = Qt::Key_Return, text = "\r"; break;
    case UiInjectKey::kEnter: qt_key = Qt::Key_Enter, text = "\x03"; break;
    case UiInjectKey::kEscape: qt_key = Qt::Key_Escape, text = "\x1b"; break;
    case UiInjectKey::kTab: qt_key = Qt::Key_Tab, text = "\t"; break;
    case UiInjectKey::kBackspace: qt_key = Qt::Key_Backspace, text = "\b"; break;
    }
    QKeyEvent down(QEvent::KeyPress, qt_key, qt_mods(mods), text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, qt_key, qt_mods(mods), text);
    QApplication::sendEvent(target, &up);
}

void ui_inject_key(UiWindow* w, UiInjectKey key, char ch, uint8_t mods)
{
    auto* top = w ? static_cast<QWidget*>(ui_window_widget(w)) : nullptr;
    if (!top) return;
    send_key(top->focusWidget() ? top->focusWidget() : top, key, ch, mods);
}

// The file dialogs are Qt's own widgets, not windows of ours: the feed
// reaches them through the application's active modal widget.
bool ui_modal_dialog(std::string* title, std::string* field)
{
    QWidget* d = QApplication::activeModalWidget();
    if (!d) return false;
    *title = d->windowTitle().toStdString();
    auto* edit = qobject_cast<QLineEdit*>(d->focusWidget());
    *field = edit ? edit->text().toStdString() : std::string();
    return true;
}

bool ui_inject_modal_key(UiInjectKey key, char ch, uint8_t mods)
{
    QWidget* d = QApplication::activeModalWidget();
    if (!d) return false;
    send_key(d->focusWidget() ? d->focusWidget() : d, key, ch, mods);
    return true;
}

bool ui_inject_drop(UiWindow* w, UiPoint local, const std::vector<std::string>& paths)
{
    auto* top = w ? static_cast<QWidget*>(ui_window_widget(w)) : nullptr;
    if (!top || paths.empty()) return false;
    const QPoint at(local.h, local.v);
    if (!top->rect().contains(at)) return false;
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(top, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(top, &drop);
    return drop.isAccepted();
}

bool ui_inject_button(UiWindow* w, UiPoint local, uint8_t mods, bool down)
{
    QWidget* target = nullptr;
    QPoint in;
    if (!target_at(w, local, &target, &in)) return false;
    QMouseEvent e(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, in, target->mapToGlobal(in),
                  Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, qt_mods(mods));
    QApplication::sendEvent(target, &e);
    return true;
}
