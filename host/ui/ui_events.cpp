// Event records from Qt's input (see ui_events.h). One application-wide
// filter sees every key and mouse event of our windows: keys become records
// and never reach Qt's widgets directly (the dialog and text layers feed
// them on purpose), mouse presses become records unless a dialog's control
// tracks them itself. The wait runs Qt's loop with a notifier on the wake
// descriptor, so a wake given before the wait is still seen.
#include "host/ui/ui_events.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <deque>

#include "host/clock.h"
#include "host/mac_roman.h"
#include "host/ui/ui_internal.h"
#include "host/wake.h"

bool g_ui_forwarding_keys = false;
bool (*g_ui_dialog_mouse_hook)(UiWindow*, QObject*, int, UiPoint, uint16_t) = nullptr;
bool (*g_ui_drop_hook)(UiWindow*, QEvent*) = nullptr;

namespace {

std::deque<T_UiEvent> g_queue;
uint32_t g_tick_offset = 0;
bool g_woken = false;
bool g_button = false;
UiPoint g_mouse{0, 0};
uint8_t g_keys[16];           // one bit per virtual key code
uint16_t g_mods = 0;          // modifier keys held
QApplication* g_app = nullptr;
QSocketNotifier* g_wake_notifier = nullptr;
// The mouse over our windows: a move, and a rest of kUiMouseRestTicks after
// the last move, each end a wait with a null record (once), so cursor
// shapes and hover tips follow the mouse while the program sleeps.
bool g_moved = false;
bool g_rested = false;
QTimer* g_rest_timer = nullptr;

void set_key(uint8_t code, bool down)
{
    if (code >= 128) return;
    if (down) g_keys[code >> 3] |= uint8_t(1u << (code & 7));
    else g_keys[code >> 3] &= uint8_t(~(1u << (code & 7)));
}

// Also the button: a release elsewhere must not leave a tracking loop
// waiting for it.
void clear_key_state()
{
    for (auto& k : g_keys) k = 0;
    g_mods = 0;
    g_button = false;
}

constexpr uint8_t kKeyShift = 0x38, kKeyAlt = 0x37;

// Focus moving from one of our windows to another: a modifier still held
// (Ctrl held for talking while the user clicks another of our windows) is
// released in the new window, so it stays down when the desktop says it
// is; every other key and the button are let go.
void keep_held_modifiers()
{
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    const bool ctrl = held.testFlag(Qt::ControlModifier) && ui_key_down(kUiKeyControl);
    const bool shift = held.testFlag(Qt::ShiftModifier) && ui_key_down(kKeyShift);
    const bool alt = held.testFlag(Qt::AltModifier) && ui_key_down(kKeyAlt);
    clear_key_state();
    set_key(kUiKeyControl, ctrl);
    set_key(kKeyShift, shift);
    set_key(kKeyAlt, alt);
    g_mods = uint16_t((ctrl ? kUiCmdKey | kUiControlKey : 0) | (shift ? kUiShiftKey : 0) | (alt ? kUiOptionKey : 0));
}

// Ctrl is the Command key and, held alone, still the Control key that
// push-to-talk polls; Alt is the Option key. The desktop keeps Meta.
uint16_t mods_from_qt(Qt::KeyboardModifiers m)
{
    uint16_t r = 0;
    if (m & Qt::ControlModifier) r |= kUiCmdKey | kUiControlKey;
    if (m & Qt::ShiftModifier) r |= kUiShiftKey;
    if (m & Qt::AltModifier) r |= kUiOptionKey;
    return r;
}

// Virtual key codes of the keys the program names, and of the letter and
// digit keys (US layout).
struct KeyMap { int qt; uint8_t code; uint8_t ch; };
const KeyMap kSpecial[] = {
    {Qt::Key_Return, kUiKeyReturn, 13}, {Qt::Key_Enter, kUiKeyEnter, 3}, {Qt::Key_Escape, kUiKeyEscape, 27},
    {Qt::Key_Tab, kUiKeyTab, 9}, {Qt::Key_Backtab, kUiKeyTab, 9}, {Qt::Key_Backspace, kUiKeyDelete, 8},
    {Qt::Key_Delete, 0x75, 127}, {Qt::Key_Left, kUiKeyLeft, 28}, {Qt::Key_Right, kUiKeyRight, 29},
    {Qt::Key_Up, kUiKeyArrowUp, 30}, {Qt::Key_Down, kUiKeyArrowDown, 31}, {Qt::Key_Home, 0x73, 1},
    {Qt::Key_End, 0x77, 4}, {Qt::Key_PageUp, 0x74, 11}, {Qt::Key_PageDown, 0x79, 12},
    {Qt::Key_F8, kUiKeyF8, 16}, {Qt::Key_F9, kUiKeyF9, 16}, {Qt::Key_Space, 0x31, ' '},
};
const char kLetterKeys[] = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.";

uint8_t key_code_of(int qt_key)
{
    for (auto& k : kSpecial)
        if (k.qt == qt_key) return k.code;
    switch (qt_key) {
    case Qt::Key_Control: return kUiKeyControl;
    case Qt::Key_Shift: return kKeyShift;
    case Qt::Key_Alt: return kKeyAlt;
    default: break;
    }
    int c = qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z ? qt_key - Qt::Key_A + 'a' : qt_key;
    for (size_t i = 0; i < sizeof kLetterKeys - 1; ++i)
        if (kLetterKeys[i] && kLetterKeys[i] == c) return static_cast<uint8_t>(i);
    return 0x7F;
}

// Character code of a key: the special keys' codes, else the Mac Roman form
// of the typed text; -1 when the key types nothing the program can hold.
int char_code_of(QKeyEvent* e)
{
    for (auto& k : kSpecial)
        if (k.qt == e->key()) return k.ch;
    QString t = e->text();
    if (t.isEmpty() || t.size() > 2) return -1;
    uint32_t cp = t.toUcs4().value(0);
    if (cp < 0x20 && (e->modifiers() & Qt::ControlModifier)) {
        // Control-letter: the letter, with the Control bit in the modifiers.
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) return e->key() - Qt::Key_A + 'a';
    }
    return mac_roman_from_unicode(cp);
}

class InputFilter : public QObject {
public:
    bool eventFilter(QObject* obj, QEvent* e) override;
};

InputFilter* g_filter = nullptr;

// Our windows are the program's windows and the menu bar's; Qt's own
// top-levels (open popup menus, the file dialogs) keep their keys.
bool ours(QWidget* wid, UiWindow** w)
{
    *w = wid ? ui_window_of(wid) : nullptr;
    return *w || (wid && ui_menu_bar_qwidget() && wid->window() == ui_menu_bar_qwidget());
}

bool handle_key(QObject* obj, QKeyEvent* e, bool down)
{
    UiWindow* w = nullptr;
    if (!ours(qobject_cast<QWidget*>(obj), &w)) return false;
    // A key the desktop repeats stays held: the releases between its
    // repeats change nothing and make no record.
    if (!down && e->isAutoRepeat()) return true;
    uint8_t code = key_code_of(e->key());
    set_key(code, down);
    g_mods = mods_from_qt(e->modifiers());
    // A modifier key's own press or release may not yet show in the flags.
    uint16_t own = e->key() == Qt::Key_Control ? kUiCmdKey | kUiControlKey : e->key() == Qt::Key_Shift ? kUiShiftKey
                 : e->key() == Qt::Key_Alt ? kUiOptionKey : 0;
    g_mods = down ? (g_mods | own) : (g_mods & ~own);
    if (e->key() == Qt::Key_Control || e->key() == Qt::Key_Shift || e->key() == Qt::Key_Alt ||
        e->key() == Qt::Key_Meta)
        return true;
    // Alt with a menu's access letter, and F10, open the menu instead.
    if (down && ui_menu_bar_key(e->key(), e->modifiers())) return true;
    int ch = char_code_of(e);
    if (ch < 0) return true;   // nothing to type: swallowed
    T_UiEvent ev;
    ev.what = !down ? kUiKeyUp : (e->isAutoRepeat() ? kUiAutoKey : kUiKeyDown);
    ev.message = static_cast<uint32_t>(ch) | (uint32_t(code) << 8);
    ev.where = g_mouse;
    ev.modifiers = mods_from_qt(e->modifiers()) | (g_button ? kUiBtnState : 0);
    if (e->key() == Qt::Key_Backtab) ev.modifiers |= kUiShiftKey;
    ev.window = w;
    ui_queue_event(ev);
    return true;
}

bool handle_mouse(QObject* obj, QMouseEvent* e, bool down)
{
    QWidget* wid = qobject_cast<QWidget*>(obj);
    UiWindow* w = wid ? ui_window_of(wid) : nullptr;
    if (!w) return false;
    if (e->button() != Qt::LeftButton) return true;
    g_button = down;
    g_mouse = ui_point_from_qt(e->globalPosition().toPoint());
    uint16_t mods = mods_from_qt(e->modifiers());
    int what = down ? kUiMouseDown : kUiMouseUp;
    if (w->dialog && g_ui_dialog_mouse_hook && g_ui_dialog_mouse_hook(w, obj, what, g_mouse, mods))
        return false;   // the control tracks it; the dialog layer queues what it means
    T_UiEvent ev;
    ev.what = static_cast<uint16_t>(what);
    ev.where = g_mouse;
    ev.modifiers = mods | (down ? 0 : kUiBtnState);
    ev.window = w;
    ev.part = kUiInContent;
    ui_queue_event(ev);
    return obj != w->widget ? false : true;
}

bool InputFilter::eventFilter(QObject* obj, QEvent* e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride: {
        // Every key in our windows comes to the program as a record: no Qt
        // shortcut (the menu bar's own mnemonics among them) takes it first.
        UiWindow* w = nullptr;
        if (g_ui_forwarding_keys || !ours(qobject_cast<QWidget*>(obj), &w)) return false;
        e->accept();
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (g_ui_forwarding_keys) return false;
        return handle_key(obj, static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        return handle_mouse(obj, static_cast<QMouseEvent*>(e), e->type() == QEvent::MouseButtonPress);
    case QEvent::MouseMove: {
        auto* wid = qobject_cast<QWidget*>(obj);
        UiPoint p = ui_point_from_qt(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
        if (!ui_window_of(wid) || (p.v == g_mouse.v && p.h == g_mouse.h)) return false;
        g_mouse = p;
        g_moved = true;
        g_rested = false;
        if (g_rest_timer) g_rest_timer->start();
        return false;
    }
    case QEvent::ChildAdded: {
        // Every widget in our windows reports moves, not only while a
        // button is held.
        auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child());
        if (child && ui_window_of(qobject_cast<QWidget*>(obj))) child->setMouseTracking(true);
        return false;
    }
    case QEvent::ApplicationStateChange: {
        bool active = qApp->applicationState() == Qt::ApplicationActive;
        if (!active) clear_key_state();   // a key released elsewhere must not stick
        T_UiEvent ev;
        ev.what = kUiOsEvt;
        ev.message = kUiSuspendResumeMessage | (active ? kUiResumeFlag : 0);
        ui_queue_event(ev);
        return false;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: {
        auto* wid = qobject_cast<QWidget*>(obj);
        if (!wid || !wid->isWindow()) return false;
        UiWindow* w = ui_window_of(wid);
        if (!w) return false;
        if (e->type() == QEvent::WindowDeactivate) keep_held_modifiers();
        else ui_window_activated_by_desktop(w);
        T_UiEvent ev;
        ev.what = kUiActivateEvt;
        ev.message = reinterpret_cast<uintptr_t>(w);
        ev.modifiers = e->type() == QEvent::WindowActivate ? kUiActiveFlag : 0;
        ev.window = w;
        ui_queue_event(ev);
        return false;
    }
    default:
        return false;
    }
}

bool mask_has(uint16_t mask, uint16_t what)
{
    if (what == kUiHighLevelEvent) return mask & kUiHighLevelEventMask;
    return what < 16 && ((mask >> what) & 1);
}

bool find(uint16_t mask, T_UiEvent* ev, bool remove)
{
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (!mask_has(mask, it->what)) continue;
        *ev = *it;
        if (remove) g_queue.erase(it);
        return true;
    }
    if (mask_has(mask, kUiUpdateEvt)) {
        if (UiWindow* w = ui_window_needing_update()) {
            *ev = T_UiEvent{};
            ev->what = kUiUpdateEvt;
            ev->message = reinterpret_cast<uintptr_t>(w);
            ev->when = ui_tick_count();
            ev->where = g_mouse;
            ev->window = w;
            return true;
        }
    }
    return false;
}

}  // namespace

int ui_init()
{
    if (g_app) return 1;
    static int argc = 1;
    static char arg0[] = "dornak";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) g_app = new QApplication(argc, argv);
    else g_app = qobject_cast<QApplication*>(QApplication::instance());
    if (!g_app) return 0;
    // Menus and dialogs take the desktop's style and fonts; drawn windows
    // use the DejaVu faces below at fixed pixel sizes (see ui_draw.h).
    QApplication::setQuitOnLastWindowClosed(false);
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                          "DejaVuSans-BoldOblique.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"})
        QFontDatabase::addApplicationFont(QString("/usr/share/fonts/truetype/dejavu/") + f);
    g_filter = new InputFilter;
    g_app->installEventFilter(g_filter);
    if (host_wake_init() && host_wake_fd() >= 0) {
        g_wake_notifier = new QSocketNotifier(host_wake_fd(), QSocketNotifier::Read);
        QObject::connect(g_wake_notifier, &QSocketNotifier::activated, [] {
            host_wake_wait(0);
            g_woken = true;
        });
    }
    ui_install_file_dialogs();
    g_rest_timer = new QTimer;
    g_rest_timer->setSingleShot(true);
    g_rest_timer->setTimerType(Qt::PreciseTimer);
    g_rest_timer->setInterval(kUiMouseRestTicks * 1000 / 60);
    QObject::connect(g_rest_timer, &QTimer::timeout, [] { g_rested = true; });
    clear_key_state();
    return 1;
}

bool ui_started() { return g_app != nullptr; }

uint32_t ui_tick_count()
{
    return static_cast<uint32_t>(host_clock_us() * 60 / 1000000) + g_tick_offset;
}

void ui_ticks_set_offset(uint32_t offset) { g_tick_offset = offset; }

uint32_t ui_double_click_ticks()
{
    const int ms = QApplication::doubleClickInterval();
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::max(ms, 0)) * 60 / 1000);
}

void ui_queue_event(const T_UiEvent& ev)
{
    T_UiEvent e = ev;
    if (e.when == 0) e.when = ui_tick_count();
    g_queue.push_back(e);
}

void ui_post_event(const T_UiEvent& ev) { ui_queue_event(ev); }

void ui_forget_window_events(UiWindow* w)
{
    auto names = [w](const T_UiEvent& e) {
        return e.window == w || ((e.what == kUiUpdateEvt || e.what == kUiActivateEvt) &&
                                 e.message == reinterpret_cast<uintptr_t>(w));
    };
    for (auto it = g_queue.begin(); it != g_queue.end();) it = names(*it) ? g_queue.erase(it) : it + 1;
}

void ui_pump()
{
    if (!g_app) return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool ui_wait_next_event(uint16_t mask, T_UiEvent* ev, uint32_t sleep_ticks)
{
    g_woken = false;
    ui_flush_all();
    ui_pump();
    if (find(mask, ev, true)) return true;
    if (sleep_ticks > 0 && g_app && !g_woken) {
        bool timed_out = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] { timed_out = true; });
        // Long sleeps wait for input or a wake only.
        if (sleep_ticks < 0x7FFFFFFF / 1000) timer.start(static_cast<int>(sleep_ticks * 1000 / 60));
        T_UiEvent probe;
        while (!g_woken && !timed_out && !g_moved && !g_rested && !find(mask, &probe, false))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (find(mask, ev, true)) return true;
    }
    g_moved = g_rested = false;
    *ev = T_UiEvent{};
    ev->what = kUiNullEvent;
    ev->when = ui_tick_count();
    ev->where = g_mouse;
    ev->modifiers = g_mods | (g_button ? kUiBtnState : 0);
    return false;
}

bool ui_event_avail(uint16_t mask, T_UiEvent* ev) { return find(mask, ev, false); }

void ui_flush_events(uint16_t mask)
{
    for (auto it = g_queue.begin(); it != g_queue.end();)
        it = mask_has(mask, it->what) ? g_queue.erase(it) : it + 1;
}

bool ui_high_level_event_queued(uint32_t event_class, uint32_t event_id)
{
    for (const T_UiEvent& ev : g_queue) {
        const uint32_t id = (uint32_t(uint16_t(ev.where.v)) << 16) | uint16_t(ev.where.h);
        if (ev.what == kUiHighLevelEvent && ev.message == event_class && id == event_id) return true;
    }
    return false;
}

bool ui_button() { return g_button; }
void ui_note_button_up() { g_button = false; }
UiPoint ui_get_mouse_global() { return g_mouse; }
bool ui_key_down(uint8_t code) { return code < 128 && (g_keys[code >> 3] >> (code & 7)) & 1; }

bool ui_key_alone(uint8_t code)
{
    if (!ui_key_down(code)) return false;
    for (size_t i = 0; i < sizeof g_keys; ++i) {
        const uint8_t own = i == size_t(code >> 3) ? uint8_t(1u << (code & 7)) : 0;
        if (g_keys[i] != own) return false;
    }
    return true;
}
uint16_t ui_modifiers() { return g_mods | (g_button ? kUiBtnState : 0); }

UiPoint ui_point_from_qt(const QPoint& p)
{
    return UiPoint{static_cast<int16_t>(p.y()), static_cast<int16_t>(p.x())};
}
