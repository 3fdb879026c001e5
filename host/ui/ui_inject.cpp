// Synthetic clicks and keys (see ui_inject.h). A click goes to the deepest
// widget under the point, as Qt would route a real one; a key to the focused
// widget inside the window, else to the window itself.
#include "host/ui/ui_inject.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDropEvent>
#include <QFileDialog>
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

}  // namespace

bool ui_inject_click(UiWindow* w, UiPoint local, uint8_t mods)
{
    auto* top = w ? static_cast<QWidget*>(ui_window_widget(w)) : nullptr;
    if (!top) return false;
    const QPoint at(local.h, local.v);
    if (!top->rect().contains(at)) return false;
    QWidget* target = top->childAt(at);
    if (!target) target = top;
    const QPoint in = target->mapFrom(top, at);
    const QPoint global = target->mapToGlobal(in);
    QMouseEvent press(QEvent::MouseButtonPress, in, global, Qt::LeftButton, Qt::LeftButton, qt_mods(mods));
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, in, global, Qt::LeftButton, Qt::NoButton, qt_mods(mods));
    QApplication::sendEvent(target, &release);
    return true;
}

void ui_inject_key(UiWindow* w, UiInjectKey key, char ch, uint8_t mods)
{
    auto* top = w ? static_cast<QWidget*>(ui_window_widget(w)) : nullptr;
    if (!top) return;
    QWidget* target = top->focusWidget() ? top->focusWidget() : top;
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

namespace {

QFileDialog* file_dialog() { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }

}  // namespace

bool ui_inject_file_dialog_up() { return file_dialog() != nullptr; }

bool ui_inject_file_pick(const std::string& path)
{
    QFileDialog* d = file_dialog();
    QLineEdit* field = d ? d->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!field) return false;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    for (const QChar c : QString::fromStdString(path)) {
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &down);
        QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &up);
    }
    // The list of completions the typing opened would take the Return.
    if (QCompleter* c = field->completer(); c && c->popup() && c->popup()->isVisible()) c->popup()->hide();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(field, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(field, &up);
    return true;
}
