// Dialogs on Qt (see ui_dialog.h). Each item is a Qt control placed at its
// template rectangle over the dialog window's surface; static texts let
// the mouse through to the window, so a press there becomes an ordinary
// record that ui_dialog_select resolves by rectangle. Buttons and boxes let
// Qt track the press and turn the finished click into a record carrying the
// item; their own check state never changes on a click.
#include "host/ui/ui_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "host/mac_roman.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_internal.h"
#include "host/ui/ui_resources.h"
#include "host/ui/ui_sound.h"

namespace {

// A check box whose state moves only through setChecked. Qt calls nextCheckState for a finished
// click before it emits clicked, so the empty override keeps the old state while the click is
// still reported.
class FixedCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}   // the program sets the value
};

// The same for radio buttons; make_control also turns off their automatic grouping, so a whole
// group is set by the program.
class FixedRadio : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void nextCheckState() override {}
};

// One dialog item. desc is a copy of the template entry and changes at run time: the setters below
// write its rect, kind and value.
struct Item {
    UiDialogItem desc;
    // Null for user items and icons. Otherwise a child of the dialog window's widget, so Item
    // needs no destructor for it.
    QWidget* w = nullptr;
    UiUserItemProc proc = nullptr;
    UiControlActionProc action = nullptr;
    // 255 disables the item; any other nonzero value gives a button the pressed look.
    uint8_t hilite = 0;
    bool visible = true;
    std::string text;        // static and user items, Mac Roman
};

// When set, ui_delay calls this and returns without running Qt's event loop.
void (*g_delay_hook)(uint32_t) = nullptr;

QString qs(const std::string& mac)
{
    std::string u = mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(mac.data()), mac.size());
    return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
}

std::string mac(const QString& s) { return mac_roman_from_utf8(s.toStdString()); }

// Button and box titles show "&" as it is (Qt would make it a mnemonic).
QString title_text(const std::string& mac) { return qs(mac).replace('&', "&&"); }

// GfxRect holds edges, with right and bottom exclusive, while QRect takes a width and height: left
// 20, top 10, right 100, bottom 30 becomes 80 by 20 at (20, 10).
QRect qrect(const GfxRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

// A dialog's state, created by ui_get_new_dialog and freed by ui_dispose_dialog; the window points
// back to it through its dialog member. Item numbers start at 1, and 0 stands for no item
// throughout.
struct UiDialog {
    int16_t id = 0;
    UiWindow* window = nullptr;
    std::vector<Item> items;    // items[0] is item 1
    int16_t default_item = 1;
    // 0 matches no item, so ui_std_filter lets Escape through until a cancel item is set.
    int16_t cancel_item = 0;
    // The last focus item recorded here; focus_of uses it only when Qt's focus widget belongs to
    // no item.
    int16_t focus = 0;
    // 0 outside a drag. The slider's action runs only while this holds its number, so a value set
    // by the program does not call it.
    int16_t tracking = 0;       // slider being dragged
    bool in_modal = false;

    // Gives null for 0, negative numbers and numbers past the end. The item functions below rely
    // on this check instead of testing the range themselves.
    Item* at(int16_t i) { return i >= 1 && i <= int16_t(items.size()) ? &items[size_t(i - 1)] : nullptr; }
};

namespace {

std::vector<UiDialog*> g_dialogs;

// Turns a finished click into a mouse-down record with its item filled in, so ui_dialog_select
// takes the item from the record and does no hit test. The position is the pointer's at the time
// of queueing.
void queue_hit(UiDialog* d, int16_t item)
{
    T_UiEvent ev;
    ev.what = kUiMouseDown;
    ev.where = ui_get_mouse_global();
    ev.modifiers = ui_modifiers();
    ev.window = d->window;
    ev.part = kUiInContent;
    ev.item = item;
    ui_queue_event(ev);
}

// Finds the item whose control is the object or contains it. Items without a control must be
// skipped first, or a null object (no focus widget, in focus_of) would match them.
int16_t item_of_widget(UiDialog* d, QObject* o)
{
    for (size_t i = 0; i < d->items.size(); ++i)
        if (d->items[i].w && (d->items[i].w == o || d->items[i].w->isAncestorOf(qobject_cast<QWidget*>(o))))
            return static_cast<int16_t>(i + 1);
    return 0;
}

// Null gives false, so the result of at() can be passed straight in. A true result also means the
// item's widget is a QLineEdit, which the static casts below depend on.
bool is_field(const Item* it) { return it && (it->desc.kind == kUiItemEdit || it->desc.kind == kUiItemPassword); }

bool is_pressable(const Item* it)
{
    return it && (it->desc.kind == kUiItemButton || it->desc.kind == kUiItemCheck || it->desc.kind == kUiItemRadio);
}

// A press or release on a dialog window: buttons and boxes track it
// themselves (their click becomes the record); a press in a field or on a
// slider is queued at once with its item, and Qt still gets it.
bool dialog_mouse(UiWindow* w, QObject* target, int what, UiPoint where, uint16_t mods)
{
    UiDialog* d = w->dialog;
    int16_t i = item_of_widget(d, target);
    Item* it = d->at(i);
    // Static texts are transparent to the mouse, and user items and icons have no widget, so a
    // press on them ends here and is resolved by rectangle later.
    if (!it) return false;
    switch (it->desc.kind) {
    case kUiItemButton:
    case kUiItemCheck:
    case kUiItemRadio:
        // No record is queued here: the clicked signal does that through queue_hit, so a press
        // released off the button gives no hit.
        return true;
    case kUiItemEdit:
    case kUiItemPassword:
    case kUiItemSlider:
        if (what == kUiMouseDown) {
            T_UiEvent ev;
            ev.what = kUiMouseDown;
            ev.where = where;
            ev.modifiers = mods;
            ev.window = w;
            ev.part = kUiInContent;
            ev.item = i;
            // Set before Qt handles the press, because the slider may move on the press itself,
            // before ui_dialog_select has read the record, and its action must run then too.
            if (it->desc.kind == kUiItemSlider) d->tracking = i;
            else d->focus = i;
            ui_queue_event(ev);
        }
        return true;
    default:
        return false;
    }
}

// Creates the Qt control for an item as a child of the window's widget. The signal handlers
// capture the dialog pointer and the item number, so the controls must be gone before the dialog
// is freed.
void make_control(UiDialog* d, int16_t i, Item& it, QWidget* parent)
{
    const UiDialogItem& s = it.desc;
    QString text = is_pressable(&it) ? title_text(it.text) : qs(it.text);
    switch (s.kind) {
    case kUiItemButton: {
        auto* b = new QPushButton(text, parent);
        // Keeps Qt from giving the default look to whichever button has the focus; show_default
        // alone decides it.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, [d, i] { queue_hit(d, i); });
        it.w = b;
        break;
    }
    case kUiItemCheck:
    case kUiItemRadio: {
        QAbstractButton* b = s.kind == kUiItemCheck ? static_cast<QAbstractButton*>(new FixedCheck(text, parent))
                                                   : new FixedRadio(text, parent);
        // Radio buttons with one parent exclude each other by default, so setting one would clear
        // the others behind the program's back.
        b->setAutoExclusive(false);
        b->setChecked(s.value != 0);
        QObject::connect(b, &QAbstractButton::clicked, [d, i] { queue_hit(d, i); });
        it.w = b;
        break;
    }
    case kUiItemStatic: {
        auto* l = new QLabel(text, parent);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        it.w = l;
        break;
    }
    case kUiItemEdit:
    case kUiItemPassword: {
        auto* e = new QLineEdit(text, parent);
        if (s.kind == kUiItemPassword) e->setEchoMode(QLineEdit::Password);
        it.w = e;
        break;
    }
    case kUiItemSlider: {
        auto* sl = new QSlider(Qt::Horizontal, parent);
        // The range must come before the value, since QSlider clamps to the range it has. With its
        // initial range of 0 to 99, a value of 150 meant for 0 to 255 would become 99.
        sl->setRange(s.min, s.max);
        sl->setValue(s.value);
        // Connected after the first setValue, so creation calls nothing. The item is looked up at
        // each change because ui_set_control_action sets the action later.
        QObject::connect(sl, &QSlider::valueChanged, [d, i](int v) {
            Item* x = d->at(i);
            if (d->tracking == i && x && x->action) x->action(d, i, static_cast<int16_t>(v));
        });
        it.w = sl;
        break;
    }
    default:
        break;   // user items and icons are drawn on the surface
    }
    if (it.w) it.w->setGeometry(qrect(s.rect));
}

// Builds the Qt key press for a Mac Roman character code; the caller deletes it. Editing and arrow
// codes map to Qt keys (28 gives Key_Left), other codes below 0x20 give null, and the rest travel
// as text: 65 becomes Key_unknown with the text "A", which a line edit inserts.
QKeyEvent* key_event_for(uint8_t ch)
{
    struct { uint8_t ch; int key; } keys[] = {
        {8, Qt::Key_Backspace}, {127, Qt::Key_Delete}, {28, Qt::Key_Left}, {29, Qt::Key_Right},
        {30, Qt::Key_Up}, {31, Qt::Key_Down}, {1, Qt::Key_Home}, {4, Qt::Key_End},
    };
    for (auto k : keys)
        if (k.ch == ch) return new QKeyEvent(QEvent::KeyPress, k.key, Qt::NoModifier);
    if (ch < 0x20) return nullptr;
    uint32_t cp = mac_roman_to_unicode(ch);
    return new QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1));
}

// Controls Tab stops at: visible and enabled buttons, boxes, fields, sliders.
bool takes_focus(const Item* it)
{
    return it && it->w && it->visible && it->hilite != 255 &&
           (is_pressable(it) || is_field(it) || it->desc.kind == kUiItemSlider);
}

// The item with the focus: Qt's focus widget in the dialog (a click moves
// it too), else the last one set.
int16_t focus_of(UiDialog* d)
{
    if (int16_t i = item_of_widget(d, d->window->widget->focusWidget())) return i;
    return d->focus;
}

// Moves the focus to an item that can take it; for a hidden, disabled or missing one nothing
// changes, d->focus included. A field gets its whole text selected, so the next typed character
// replaces it.
void set_focus(UiDialog* d, int16_t i)
{
    Item* it = d->at(i);
    if (!takes_focus(it)) return;
    d->focus = i;
    it->w->setFocus(Qt::TabFocusReason);
    if (is_field(it)) static_cast<QLineEdit*>(it->w)->selectAll();
}

// Tab and Shift-Tab move to the next or previous control, in item order.
void move_focus(UiDialog* d, bool back)
{
    int n = static_cast<int>(d->items.size());
    if (n == 0) return;
    int16_t now = focus_of(d);
    // With no focus the search starts just outside the list, so that the first step lands on item
    // 1 going forward or on item n going back.
    int cur = now ? now : (back ? 1 : n);
    for (int k = 1; k <= n; ++k) {
        // Works from zero and wraps both ways; adding n corrects C++'s negative remainder. With n
        // = 5, back from item 1: (0 - 1) % 5 is -1, plus 5 is 4, so item 5. At k = n the search
        // returns to its start, so a lone control keeps the focus.
        int i = ((cur - 1 + (back ? -k : k)) % n + n) % n + 1;
        if (takes_focus(d->at(static_cast<int16_t>(i)))) {
            set_focus(d, static_cast<int16_t>(i));
            return;
        }
    }
}

// Space on a focused button or box presses it, with the flash of a click.
bool press_focused(UiDialog* d, int16_t i, int16_t* item)
{
    ui_hilite_control(d, i, 1);
    // 8 ticks at 60 a second are about 133 ms.
    ui_delay(8);
    ui_hilite_control(d, i, 0);
    *item = i;
    return true;
}

// Gives a key to the focused item and returns whether that is a hit. A button or box is hit only
// by Space; a field is hit by every key that gets this far, typed or not.
bool key_select(UiDialog* d, const T_UiEvent& ev, int16_t* item)
{
    if (ev.modifiers & kUiCmdKey) return false;   // the menus' keys, never typed
    uint8_t ch = static_cast<uint8_t>(ev.message & kUiCharCodeMask);
    // The focus moves before the item is looked up, so a Tab that lands on a field reports the new
    // field, and one that lands on a button reports nothing.
    if (ch == 9) move_focus(d, ev.modifiers & kUiShiftKey);
    const int16_t i = focus_of(d);
    Item* f = d->at(i);
    // takes_focus is asked again because the item may have been hidden or disabled since it got
    // the focus.
    if (is_pressable(f)) return ch == ' ' && takes_focus(f) && press_focused(d, i, item);
    if (!is_field(f)) return false;
    d->focus = i;
    // Tab, Return, Enter and Escape are not typed into the field, but the field is still reported
    // below.
    if (ch != 9 && ch != 13 && ch != 3 && ch != 27) {
        if (QKeyEvent* ke = key_event_for(ch)) {
            // sendEvent delivers before it returns, so the flag covers exactly the key events sent
            // from here. It also leaves the event to its sender, hence the delete.
            g_ui_forwarding_keys = true;
            QApplication::sendEvent(f->w, ke);
            g_ui_forwarding_keys = false;
            delete ke;
        }
    }
    *item = i;
    return true;
}

// A field's or slider's label: the nearest static text ending left of it
// on its row, else the nearest one above it that overlaps it across.
const Item* label_of(UiDialog* d, const Item& c)
{
    const GfxRect& r = c.desc.rect;
    const Item* beside = nullptr;
    const Item* above = nullptr;
    for (const Item& s : d->items) {
        if (s.desc.kind != kUiItemStatic || s.text.empty()) continue;
        const GfxRect& l = s.desc.rect;
        // The 2 allows a slight overlap: a label ending at 102 still counts as left of a field
        // starting at 100. Of two labels on the row ending at 60 and 95, the one at 95 wins.
        if (l.top < r.bottom && l.bottom > r.top && l.right <= r.left + 2 &&
            (!beside || l.right > beside->desc.rect.right))
            beside = &s;
        if (l.left < r.right && l.right > r.left && l.bottom <= r.top + 2 &&
            (!above || l.bottom > above->desc.rect.bottom))
            above = &s;
    }
    return beside ? beside : above;
}

// Sets the accessible names of all controls except static texts. It runs again when a text
// changes, since a static text may name another item. A field or slider with no label keeps the
// name it had.
void name_controls(UiDialog* d)
{
    for (Item& it : d->items) {
        if (!it.w || it.desc.kind == kUiItemStatic) continue;
        if (is_pressable(&it)) {
            it.w->setAccessibleName(qs(it.text));
        } else if (const Item* l = label_of(d, it)) {
            QString name = qs(l->text).trimmed();
            // A label "Name: " gives the name "Name": the blanks go first, so the colon is at the
            // end.
            if (name.endsWith(':')) name.chop(1);
            it.w->setAccessibleName(name);
        }
    }
}

// Clears the default look on every other push button as well. If the default item is not a push
// button, none shows it.
void show_default(UiDialog* d)
{
    for (size_t i = 0; i < d->items.size(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(d->items[i].w)) b->setDefault(int16_t(i + 1) == d->default_item);
}

int16_t item_at(UiDialog* d, UiPoint global)
{
    return ui_find_dialog_item(d, ui_global_to_local(d->window, global));
}

}  // namespace

// Items are tried in order, so where rectangles overlap the lowest number wins. Right and bottom
// edges are outside. Disabled items are found too; ui_dialog_select turns those down itself.
int16_t ui_find_dialog_item(UiDialog* d, UiPoint local)
{
    int h = local.h, v = local.v;
    for (size_t i = 0; i < d->items.size(); ++i) {
        const Item& it = d->items[i];
        const GfxRect& r = it.desc.rect;
        if (it.visible && v >= r.top && v < r.bottom && h >= r.left && h < r.right) return static_cast<int16_t>(i + 1);
    }
    return 0;
}

namespace {

// Draws into the dialog window's port and then restores the caller's, so item procedures need not
// set it. A procedure goes before the icon drawing, and hidden items are skipped.
void draw_user_items(UiDialog* d)
{
    UiPort* saved = ui_get_port();
    ui_set_port(ui_window_port(d->window));
    for (size_t i = 0; i < d->items.size(); ++i) {
        const Item& it = d->items[i];
        if (!it.visible) continue;
        if (it.proc) it.proc(d, static_cast<int16_t>(i + 1));
        else if (it.desc.kind == kUiItemIcon) ui_plot_icon(it.desc.rect, ui_get_cicon(it.desc.value));
    }
    ui_set_port(saved);
}

}  // namespace

// Builds the window hidden, then its background, controls, focus, names and default look, and
// shows it last. Returns null when the window cannot be made; otherwise the caller frees the
// dialog with ui_dispose_dialog.
UiDialog* ui_get_new_dialog(const UiDialogTemplate& t, UiWindow* behind)
{
    UiWindowDesc desc;
    desc.bounds = t.bounds;
    desc.title = t.title ? t.title : "";
    desc.visible = false;
    desc.splash = t.splash;
    desc.kind = kUiWindowKindDialog;
    UiWindow* w = ui_new_window(desc, behind);
    if (!w) return nullptr;
    g_ui_dialog_mouse_hook = dialog_mouse;
    auto* d = new UiDialog;
    d->id = t.id;
    d->window = w;
    w->dialog = d;
    QColor bg = QApplication::palette().color(QPalette::Window);
    // Multiplying by 0x101 spreads an 8-bit channel over 16 bits: 0xEC becomes 0xECEC and 0xFF
    // becomes 0xFFFF.
    ui_fill_window(w, gfx_native(w->surface.depth, uint16_t(bg.red() * 0x101), uint16_t(bg.green() * 0x101),
                                 uint16_t(bg.blue() * 0x101)));
    // Sized once, before any control exists, so Item references stay valid while the dialog is
    // built. A negative count gives no items.
    d->items.resize(static_cast<size_t>(std::max<int16_t>(t.count, 0)));
    for (int16_t i = 1; i <= t.count; ++i) {
        Item& it = d->items[size_t(i - 1)];
        it.desc = t.items[i - 1];
        it.text = it.desc.text ? it.desc.text : "";
        if (!it.desc.enabled && it.desc.kind != kUiItemStatic) it.hilite = 0;
        make_control(d, i, it, w->widget);
    }
    // The first field in item order starts with the focus; without a field, d->focus stays 0.
    for (int16_t i = 1; i <= t.count; ++i)
        if (is_field(d->at(i))) {
            set_focus(d, i);
            break;
        }
    // Needs the complete item list, because a label may come after its field.
    name_controls(d);
    show_default(d);
    g_dialogs.push_back(d);
    if (t.visible) ui_show_window(w);
    return d;
}

UiDialog* ui_get_new_dialog_id(int16_t id, UiWindow* behind)
{
    auto* t = static_cast<const UiDialogTemplate*>(ui_get_resource(kUiResDialog, id));
    if (!t) return nullptr;
    // Copied so that the dialog carries the number it was asked for, whatever the resource's own
    // id field says.
    UiDialogTemplate copy = *t;
    copy.id = id;
    return ui_get_new_dialog(copy, behind);
}

// Null is accepted. The window goes before the dialog is freed, since the window and the handlers
// of its controls hold pointers to the dialog.
void ui_dispose_dialog(UiDialog* d)
{
    if (!d) return;
    g_dialogs.erase(std::remove(g_dialogs.begin(), g_dialogs.end(), d), g_dialogs.end());
    ui_dispose_window(d->window);
    delete d;
}

UiWindow* ui_dialog_window(UiDialog* d) { return d->window; }
// The window is checked for existence before it is read, so a pointer to a window already disposed
// gives null.
UiDialog* ui_get_dialog_from_window(UiWindow* w) { return w && ui_window_exists(w) ? w->dialog : nullptr; }
int16_t ui_dialog_id(UiDialog* d) { return d->id; }
int16_t ui_count_ditl(UiDialog* d) { return static_cast<int16_t>(d->items.size()); }

bool ui_is_dialog_event(const T_UiEvent& ev)
{
    switch (ev.what) {
    case kUiMouseDown:
    case kUiMouseUp: {
        UiWindow* w = nullptr;
        ui_find_window(ev, &w);
        // A press in a dialog behind the front window (not on a control Qt
        // already finished) is the window's: its click handler brings the
        // dialog forward, so that keys reach it next.
        if (w && w->dialog && ev.what == kUiMouseDown && ev.item == 0 && w != ui_front_nonfloating_window())
            return false;
        return w && w->dialog;
    }
    case kUiUpdateEvt:
    case kUiActivateEvt: {
        // Update and activate records carry the window pointer in message. The window may be gone
        // by the time the record is read, so it is checked before use.
        auto* w = reinterpret_cast<UiWindow*>(ev.message);
        return ui_window_exists(w) && w->dialog;
    }
    case kUiKeyDown:
    case kUiAutoKey:
    case kUiNullEvent: {
        UiWindow* w = ui_front_nonfloating_window();
        return w && w->dialog;
    }
    default:
        return false;
    }
}

// Routes one record. False means no item was hit, yet the dialog may still be set, as after an
// update or a press on a disabled item, so callers must look at the result and not only at the
// dialog.
bool ui_dialog_select(const T_UiEvent& ev, UiDialog** out, int16_t* item)
{
    *out = nullptr;
    *item = 0;
    switch (ev.what) {
    case kUiKeyDown:
    case kUiAutoKey: {
        UiWindow* w = ui_front_nonfloating_window();
        if (!w || !w->dialog) return false;
        *out = w->dialog;
        return key_select(w->dialog, ev, item);
    }
    case kUiMouseDown: {
        UiWindow* w = nullptr;
        if (ui_find_window(ev, &w) != kUiInContent || !w || !w->dialog) return false;
        UiDialog* d = w->dialog;
        *out = d;
        // A record made by a Qt control already names its item; any other press is resolved by its
        // position.
        int16_t i = ev.item ? ev.item : item_at(d, ev.where);
        Item* it = d->at(i);
        if (!it || !it->visible) return false;
        if (it->desc.kind == kUiItemSlider) {
            // Track until the mouse goes up; the action runs on every move.
            auto* sl = static_cast<QSlider*>(it->w);
            d->tracking = i;
            while (sl->isSliderDown()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // From here on, a change of the slider's value no longer calls its action.
            d->tracking = 0;
        }
        // Done before the enabled test, so a field that reports no hits still gets the focus.
        if (is_field(it)) set_focus(d, i);
        if (!it->desc.enabled || it->hilite == 255) return false;
        *item = i;
        return true;
    }
    case kUiUpdateEvt: {
        auto* w = reinterpret_cast<UiWindow*>(ev.message);
        if (!ui_window_exists(w) || !w->dialog) return false;
        *out = w->dialog;
        // The begin and end calls must bracket the drawing. An update is handled here but is never
        // a hit.
        ui_begin_update(w);
        draw_user_items(w->dialog);
        ui_end_update(w);
        return false;
    }
    default:
        return false;
    }
}

void ui_draw_dialog(UiDialog* d) { draw_user_items(d); }

// True with item 0 means the key was used up without a hit; ui_modal_dialog then reads the next
// record. False passes the record on, as for a key that matches neither the default nor the cancel
// item.
bool ui_std_filter(UiDialog* d, T_UiEvent* ev, int16_t* item)
{
    if (ev->what != kUiKeyDown && ev->what != kUiAutoKey) return false;
    uint8_t ch = static_cast<uint8_t>(ev->message & kUiCharCodeMask);
    int16_t target = 0;
    // 13 is Return, 3 is Enter and 27 is Escape; Command-period also cancels.
    if (ch == 13 || ch == 3) target = d->default_item;
    else if (ch == 27 || (ch == '.' && (ev->modifiers & kUiCmdKey))) target = d->cancel_item;
    Item* it = d->at(target);
    if (!it) return false;
    if (it->hilite == 255 || !it->visible) {
        *item = 0;
        return true;   // swallowed
    }
    ui_hilite_control(d, target, 1);
    ui_delay(8);
    ui_hilite_control(d, target, 0);
    *item = target;
    return true;
}

void ui_modal_dialog(UiDialog* d, UiModalFilter filter, int16_t* item)
{
    *item = 0;
    if (!ui_window_visible(d->window)) ui_show_window(d->window);
    ui_select_window(d->window);
    d->in_modal = true;
    for (;;) {
        T_UiEvent ev;
        // Two idle ticks without a record give the filter a null record.
        // High-level records (quit, documents) wait in the queue for the
        // main loop: the modal loop has no handler for them.
        ui_wait_next_event(kUiEveryEvent & ~kUiHighLevelEventMask, &ev, 2);
        int16_t hit = 0;
        // A caller's filter replaces the standard one, so it must call ui_std_filter itself if
        // Return and Escape are to keep working.
        if (filter ? filter(d, &ev, &hit) : ui_std_filter(d, &ev, &hit)) {
            if (hit) {
                *item = hit;
                break;
            }
            continue;
        }
        if (ev.what == kUiUpdateEvt) {
            auto* w = reinterpret_cast<UiWindow*>(ev.message);
            if (w && w->dialog == d) {
                UiDialog* dd;
                ui_dialog_select(ev, &dd, &hit);
            } else if (ui_window_exists(w) && ui_update_pending(w)) {
                // Nobody drew it: clear it so the loop does not spin on it.
                ui_begin_update(w);
                ui_end_update(w);
            }
            continue;
        }
        if (ev.what == kUiMouseDown) {
            UiWindow* w = nullptr;
            ui_find_window(ev, &w);
            // A press outside the dialog only beeps and is dropped.
            if (w != d->window) {
                ui_sys_beep();
                continue;
            }
        }
        if (ev.what == kUiKeyDown || ev.what == kUiAutoKey || ev.what == kUiMouseDown) {
            UiDialog* dd = nullptr;
            // Keys go to the front window's dialog, which need not be this one, so only a hit in
            // this dialog ends the loop.
            if (ui_dialog_select(ev, &dd, &hit) && dd == d && hit) {
                *item = hit;
                break;
            }
        }
    }
    d->in_modal = false;
}

void ui_set_dialog_default_item(UiDialog* d, int16_t item)
{
    d->default_item = item;
    show_default(d);
}
void ui_set_dialog_cancel_item(UiDialog* d, int16_t item) { d->cancel_item = item; }
int16_t ui_dialog_default_item(UiDialog* d) { return d->default_item; }
int16_t ui_dialog_cancel_item(UiDialog* d) { return d->cancel_item; }
int16_t ui_dialog_focus_item(UiDialog* d)
{
    const int16_t i = focus_of(d);
    return is_field(d->at(i)) ? i : 0;
}

void ui_select_dialog_item_text(UiDialog* d, int16_t item, int16_t start, int16_t end)
{
    Item* it = d->at(item);
    if (!is_field(it)) return;
    auto* e = static_cast<QLineEdit*>(it->w);
    int len = static_cast<int>(e->text().size());
    // Limits the selection to the text: in a text of 5 characters, 2 to 100 selects 3 characters
    // from position 2. An end before the start gives an empty selection at the start.
    int s = std::clamp<int>(start, 0, len), t = std::clamp<int>(end, s, len);
    d->focus = item;
    e->setSelection(s, t - s);
}

uint8_t ui_item_kind(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    // A number with no item reads as a user item.
    return it ? it->desc.kind : uint8_t(kUiItemUser);
}

GfxRect ui_item_rect(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    return it ? it->desc.rect : GfxRect{0, 0, 0, 0};
}

void ui_set_item_rect(UiDialog* d, int16_t item, const GfxRect& r)
{
    Item* it = d->at(item);
    if (!it) return;
    // Both the old and the new rectangle are redrawn; without the first, a drawn item would leave
    // its image behind.
    ui_inval_rect(d->window, it->desc.rect);
    it->desc.rect = r;
    if (it->w) it->w->setGeometry(qrect(r));
    ui_inval_rect(d->window, r);
}

void ui_set_dialog_font(UiDialog* d, int16_t font, int16_t size)
{
    // Set on the window's widget, from which its child controls inherit the font.
    d->window->widget->setFont(ui_qfont(font, size, 0));
}

// Removes any Qt control and leaves the drawing to the procedure, which draw_user_items calls at
// each update while the item is visible.
void ui_set_item_kind_user(UiDialog* d, int16_t item, UiUserItemProc proc)
{
    Item* it = d->at(item);
    if (!it) return;
    if (it->w) {
        delete it->w;
        it->w = nullptr;
    }
    it->desc.kind = kUiItemUser;
    it->proc = proc;
    ui_inval_rect(d->window, it->desc.rect);
}

std::string ui_get_item_text(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    if (!it) return {};
    // A field is read from its control, because typing does not change it->text.
    if (auto* e = qobject_cast<QLineEdit*>(it->w)) return mac(e->text());
    return it->text;
}

void ui_set_item_text(UiDialog* d, int16_t item, const std::string& text)
{
    Item* it = d->at(item);
    if (!it) return;
    it->text = text;
    if (auto* e = qobject_cast<QLineEdit*>(it->w)) e->setText(qs(text));
    else if (auto* l = qobject_cast<QLabel*>(it->w)) l->setText(qs(text));
    else if (auto* b = qobject_cast<QAbstractButton*>(it->w)) b->setText(title_text(text));
    // The changed text may also label a field or slider, so all names are worked out again.
    if (it->desc.kind == kUiItemStatic || is_pressable(it)) name_controls(d);
    ui_inval_rect(d->window, it->desc.rect);
}

// Boxes give 0 or 1 and sliders their position, both read from the control; a push button gives 0.
// Items without such a control give the stored value, which for an icon is its resource number.
int16_t ui_get_control_value(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    if (!it) return 0;
    if (auto* b = qobject_cast<QAbstractButton*>(it->w)) return b->isCheckable() && b->isChecked() ? 1 : 0;
    if (auto* s = qobject_cast<QSlider*>(it->w)) return static_cast<int16_t>(s->value());
    return it->desc.value;
}

void ui_set_control_value(UiDialog* d, int16_t item, int16_t value)
{
    Item* it = d->at(item);
    if (!it) return;
    it->desc.value = value;
    if (auto* b = qobject_cast<QAbstractButton*>(it->w); b && b->isCheckable()) b->setChecked(value != 0);
    // Qt clamps the value to the slider's range. The change also emits valueChanged, but the
    // action runs only during a drag.
    if (auto* s = qobject_cast<QSlider*>(it->w)) s->setValue(value);
}

void ui_set_control_title(UiDialog* d, int16_t item, const std::string& title)
{
    Item* it = d->at(item);
    // Items other than buttons and boxes are left as they are.
    if (it && qobject_cast<QAbstractButton*>(it->w)) ui_set_item_text(d, item, title);
}

void ui_hilite_control(UiDialog* d, int16_t item, uint8_t hilite)
{
    Item* it = d->at(item);
    if (!it) return;
    it->hilite = hilite;
    if (!it->w) return;
    it->w->setEnabled(hilite != 255);
    if (auto* b = qobject_cast<QAbstractButton*>(it->w)) b->setDown(hilite != 0 && hilite != 255);
    // Painted at once and not at the next pass of the event loop, so that both halves of a flash
    // reach the screen.
    it->w->repaint();
}

uint8_t ui_control_hilite(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    return it ? it->hilite : 0;
}

// A hidden item is also skipped by Tab, hit testing and drawing. The rectangle is redrawn because
// user items and icons have no widget to hide.
void ui_show_item(UiDialog* d, int16_t item, bool show)
{
    Item* it = d->at(item);
    if (!it) return;
    it->visible = show;
    if (it->w) it->w->setVisible(show);
    ui_inval_rect(d->window, it->desc.rect);
}

bool ui_item_visible(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    return it && it->visible;
}

void ui_set_control_action(UiDialog* d, int16_t item, UiControlActionProc proc)
{
    if (Item* it = d->at(item)) it->action = proc;
}

bool ui_item_has_control(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    return it && it->w && it->desc.kind != kUiItemStatic;
}

// Waits while Qt's events keep running, so records may be queued meanwhile. The timer is there to
// wake the event loop, which would otherwise sleep until some other event came.
void ui_delay(uint32_t ticks)
{
    if (g_delay_hook) {
        g_delay_hook(ticks);
        return;
    }
    uint32_t start = ui_tick_count();
    QTimer timer;
    timer.setSingleShot(true);
    bool done = false;
    QObject::connect(&timer, &QTimer::timeout, [&] { done = true; });
    timer.start(static_cast<int>(ticks * 1000 / 60));
    // The signed difference holds when the tick counter wraps: from 0xFFFFFFFE to 3 is 5 ticks.
    while (!done && static_cast<int32_t>(ui_tick_count() - start) < static_cast<int32_t>(ticks))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ui_set_delay_hook(void (*hook)(uint32_t)) { g_delay_hook = hook; }

// The pointer is stored as a QWidget*, so callers must cast it back to that type before any
// narrower one.
void* ui_item_widget(UiDialog* d, int16_t item)
{
    Item* it = d->at(item);
    return it ? it->w : nullptr;
}
