// Menu bar on Qt (see ui_menu.h). Each program item is a QAction without a
// shortcut (the key text is only shown), so a key typed in any window comes
// to the program as a record first and only ui_menu_key turns it into a
// choice.
#include "host/ui/ui_menu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "host/mac_roman.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_internal.h"
#include "host/ui/ui_resources.h"

namespace {

// Builds Qt menus from item descriptions and turns a triggered QAction into a number, menu << 16 |
// item. g_menus holds both the bar's menus and the popups, and item calls look them up there by
// number. A triggered action runs chosen, which queues a record for a bar choice, or stores the
// answer that the waiting loop in ui_popup_menu_select returns while a popup shows. For a bar
// choice the number waits in g_choice until ui_menu_select collects it. Rebuilding the bar drops
// its menus and keeps those made with ui_new_menu.
struct MenuItem {
    QAction* action;
    char key;
    bool host_quit;
    // Kept here because Qt's check holds just on or off, while ui_item_mark must answer the
    // character that was set.
    uint8_t mark = 0;
    int16_t submenu = 0;
};

// The items follow the order of the QMenu's actions, so code that adds or removes an action must
// change both lists alike. A bar menu's QMenu belongs to g_bar and goes with it; one outside the
// bar has no parent and is deleted in ui_dispose_menu.
struct Menu {
    int16_t id;
    QMenu* menu;
    std::vector<MenuItem> items;   // items[0] is item 1
    bool in_bar = true;
    char access = 0;               // lower-case letter Alt opens it with, 0 none
};

QWidget* g_bar_window = nullptr;
QMenuBar* g_bar = nullptr;
// Adding or erasing a menu can move the others, so a Menu* or Menu& must not be kept across such a
// change.
std::vector<Menu> g_menus;
// The latest bar choice, 0 once ui_menu_select has taken it.
int32_t g_choice = 0;
int16_t g_popup = 0;           // the menu ui_popup_menu_select shows
int32_t g_popup_choice = 0;

// The text must not be null, since strlen reads it; callers that accept null pass "" instead.
QString qs(const char* mac)
{
    std::string u = mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(mac), strlen(mac));
    return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
}

Menu* find_menu(int16_t id)
{
    for (auto& m : g_menus)
        if (m.id == id) return &m;
    return nullptr;
}

// Items count from 1, so 0 and numbers past the end give null. The pointer goes into the menu's
// vector and is stale after an insertion or deletion there.
MenuItem* find_item(int16_t menu, int16_t item)
{
    Menu* m = find_menu(menu);
    if (!m || item < 1 || item > int16_t(m->items.size())) return nullptr;
    return &m->items[size_t(item - 1)];
}

// Looks the number up when it is needed, because insertions and deletions renumber the items while
// the QAction stays the same. 0 means not found.
int16_t index_of(const Menu& m, QAction* a)
{
    for (size_t i = 0; i < m.items.size(); ++i)
        if (m.items[i].action == a) return static_cast<int16_t>(i + 1);
    return 0;
}

void chosen(int16_t menu_id, QAction* a)
{
    Menu* m = find_menu(menu_id);
    if (!m) return;
    int16_t i = index_of(*m, a);
    if (i == 0) return;
    // While a popup shows, the choice is an answer to its caller, so no record is queued. A choice
    // in a submenu arrives with the submenu's own number, because its actions were connected with
    // that id.
    if (g_popup) {
        g_popup_choice = (int32_t(menu_id) << 16) | i;
        return;
    }
    if (m->items[size_t(i - 1)].host_quit) {
        T_UiEvent ev;
        ev.what = kUiHighLevelEvent;
        ev.message = kUiAEClassCore;
        // The event code travels in the point, high half first: 0x71756974 gives 0x7175 and
        // 0x6974.
        ev.where = UiPoint{int16_t(kUiAEQuit >> 16), int16_t(kUiAEQuit & 0xFFFF)};
        ui_queue_event(ev);
        return;
    }
    g_choice = (int32_t(menu_id) << 16) | i;
    T_UiEvent ev;
    ev.what = kUiMouseDown;
    ev.where = ui_get_mouse_global();
    ev.part = kUiInMenuBar;
    ui_queue_event(ev);
}

// The item's text with its key equivalent after a tab (Qt shows it as the
// shortcut column; the key itself reaches the program as a record).
QString item_text(const char* mac, char key)
{
    QString t = qs(mac);
    // Qt takes a single & as the mark of an access letter, so it is doubled to show as itself:
    // "Save & Quit" with key 's' becomes "Save && Quit", a tab and "Ctrl+S".
    t.replace('&', "&&");
    if (key) t += QString("\tCtrl+") + QChar(std::toupper(static_cast<unsigned char>(key)));
    return t;
}

// Makes the action but does not place it: the caller adds it to the QMenu and to items at the same
// position. The text must be exactly "-" to give a separator, and null text gives an empty item.
QAction* make_action(Menu& m, const UiMenuItemDesc& s)
{
    QAction* a = new QAction(m.menu);
    if (s.text && s.text[0] == '-' && s.text[1] == 0) {
        a->setSeparator(true);
    } else {
        a->setText(item_text(s.text ? s.text : "", s.key));
        a->setEnabled(s.enabled);
    }
    // The handler keeps the menu's number, not its address, since m may move when g_menus grows.
    int16_t id = m.id;
    QObject::connect(a, &QAction::triggered, [id, a] { chosen(id, a); });
    return a;
}

// The title's first letter no menu before it took becomes its access
// letter, shown underlined.
Menu& add_menu(int16_t id, const char* title)
{
    QString t = qs(title), shown;
    char access = 0;
    for (QChar c : t) {
        const char l = c.isLetter() && c.unicode() < 128 ? char(c.toLower().unicode()) : 0;
        // Menus outside the bar have no title on show and do not compete for letters. After
        // "Dornak" and "Edit", "Debug" finds d and e taken and becomes "De&bug" with access letter
        // b.
        const bool taken = std::any_of(g_menus.begin(), g_menus.end(),
                                       [l](const Menu& m) { return m.in_bar && m.access == l; });
        if (l && !access && !taken) {
            access = l;
            shown += '&';
        }
        shown += c == '&' ? QString("&&") : QString(c);
    }
    g_menus.push_back(Menu{id, g_bar->addMenu(shown), {}, true, access});
    return g_menus.back();
}

// Dialogs are windows of the bar's window; before it goes they become
// top-levels of their own, where they were.
void release_dialogs()
{
    for (QObject* o : g_bar_window->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || !w->isWindow() || !ui_window_of(w)) continue;
        // Changing the parent hides a widget, so its visibility and place are read first and
        // restored afterwards.
        const bool shown = w->isVisible();
        const QRect at = w->geometry();
        w->setParent(nullptr, w->windowFlags());
        w->setGeometry(at);
        if (shown) w->show();
    }
}

}  // namespace

void ui_menu_bar_set(const UiMenuDesc* menus, int16_t count)
{
    if (!ui_init()) return;
    ui_menu_bar_dispose();
    g_bar_window = new QWidget(nullptr, Qt::Window);
    g_bar_window->setWindowTitle("Dornak");
    auto* layout = new QVBoxLayout(g_bar_window);
    layout->setContentsMargins(0, 0, 0, 0);
    g_bar = new QMenuBar(g_bar_window);
    // Keeps the bar inside this window, even where the platform has a menu bar of its own.
    g_bar->setNativeMenuBar(false);
    layout->addWidget(g_bar);
    for (int16_t k = 0; k < count; ++k) {
        Menu& m = add_menu(menus[k].id, menus[k].title);
        for (int16_t i = 0; i < menus[k].count; ++i) {
            QAction* a = make_action(m, menus[k].items[i]);
            m.menu->addAction(a);
            m.items.push_back(MenuItem{a, menus[k].items[i].key, false});
        }
        // Quit follows the program's items and a separator: with one program item the separator is
        // 2 and Quit is 3.
        if (m.id == kUiAppleMenu) {
            UiMenuItemDesc sep{"-"}, quit{"Quit", 'q'};
            for (auto* s : {&sep, &quit}) {
                QAction* a = make_action(m, *s);
                m.menu->addAction(a);
                m.items.push_back(MenuItem{a, s->key, s == &quit});
            }
        }
    }
    // Added last, so the program's titles have first pick of the access letters.
    add_menu(kUiHelpMenu, "Help");
    g_bar_window->resize(640, g_bar->sizeHint().height());
    g_bar_window->move(0, 0);
    ui_keep_frame_on_screen(g_bar_window);
    g_bar_window->show();
}

void ui_menu_bar_dispose()
{
    for (auto& m : g_menus)
        if (m.in_bar)
            for (auto& o : g_menus)
                for (auto& it : o.items)
                    if (it.submenu == m.id) it.submenu = 0;
    // Must come before the delete, which destroys the window's remaining children.
    if (g_bar_window) release_dialogs();
    delete g_bar_window;
    g_bar_window = nullptr;
    g_bar = nullptr;
    // The QMenus went with the bar's window; this drops their entries, including any items
    // appended to the help menu.
    g_menus.erase(std::remove_if(g_menus.begin(), g_menus.end(), [](const Menu& m) { return m.in_bar; }),
                  g_menus.end());
    g_choice = 0;
}

int32_t ui_menu_select(const T_UiEvent& ev)
{
    if (ev.part != kUiInMenuBar) return 0;
    int32_t c = g_choice;
    // A choice is handed out once; asking again with the same record gives 0.
    g_choice = 0;
    return c;
}

// Ignores case, passes over disabled items and menus, and takes the first match in bar order. For
// 's' on item 4 of menu 129 it answers 129 << 16 | 4, which is 8454148. The result is 0 both when
// nothing matches and when Quit matched, since Quit queues its own record.
int32_t ui_menu_key(uint8_t ch)
{
    int lc = std::tolower(ch);
    for (auto& m : g_menus) {
        if (!m.in_bar || !m.menu->isEnabled()) continue;
        for (size_t i = 0; i < m.items.size(); ++i) {
            const MenuItem& it = m.items[i];
            if (!it.key || std::tolower(static_cast<unsigned char>(it.key)) != lc || !it.action->isEnabled()) continue;
            if (it.host_quit) {
                chosen(m.id, it.action);
                return 0;
            }
            return (int32_t(m.id) << 16) | int32_t(i + 1);
        }
    }
    return 0;
}

QWidget* ui_menu_bar_qwidget() { return g_bar_window; }
void* ui_menu_bar_widget() { return g_bar_window; }

// True means the key is used up here; false leaves it to become a record for the program.
bool ui_menu_bar_key(int qt_key, Qt::KeyboardModifiers mods)
{
    if (!g_bar || g_popup) return false;
    // The modifiers are compared for equality below, so a keypad flag would spoil the match.
    mods &= ~Qt::KeypadModifier;
    Menu* open = nullptr;
    if (qt_key == Qt::Key_F10 && mods == Qt::NoModifier) {
        for (Menu& m : g_menus)
            if (m.in_bar && m.menu->isEnabled()) {
                open = &m;
                break;
            }
    } else if (mods == Qt::AltModifier && qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
        const char l = char('a' + (qt_key - Qt::Key_A));
        auto it = std::find_if(g_menus.begin(), g_menus.end(), [l](const Menu& m) { return m.in_bar && m.access == l; });
        if (it == g_menus.end()) return false;   // an Option key of the program's
        // The letter still belongs to the disabled menu, so the key is swallowed and not passed on
        // as an Option key.
        if (!it->menu->isEnabled()) return true;
        open = &*it;
    } else {
        return false;
    }
    // F10 with all the bar's menus disabled opens nothing but is still used up.
    if (!open) return true;
    g_bar->setActiveAction(open->menu->menuAction());
    // Opened from the keyboard, the menu highlights its first item, so
    // Return chooses it and the arrows move from it.
    for (const MenuItem& it : open->items)
        if (!it.action->isSeparator() && it.action->isEnabled()) {
            open->menu->setActiveAction(it.action);
            break;
        }
    return true;
}

int16_t ui_count_menu_items(int16_t menu)
{
    Menu* m = find_menu(menu);
    return m ? static_cast<int16_t>(m->items.size()) : 0;
}

void ui_enable_menu_item(int16_t menu, int16_t item, bool enable)
{
    if (item == 0) {
        if (Menu* m = find_menu(menu)) m->menu->setEnabled(enable);
        return;
    }
    if (MenuItem* it = find_item(menu, item)) it->action->setEnabled(enable);
}

bool ui_menu_item_enabled(int16_t menu, int16_t item)
{
    if (item == 0) {
        Menu* m = find_menu(menu);
        return m && m->menu->isEnabled();
    }
    MenuItem* it = find_item(menu, item);
    return it && it->action->isEnabled();
}

// Changes Qt's check alone; the character ui_item_mark answers stays as it was.
void ui_check_menu_item(int16_t menu, int16_t item, bool checked)
{
    if (MenuItem* it = find_item(menu, item)) {
        it->action->setCheckable(true);
        it->action->setChecked(checked);
    }
}

bool ui_menu_item_checked(int16_t menu, int16_t item)
{
    MenuItem* it = find_item(menu, item);
    return it && it->action->isChecked();
}

void ui_set_menu_item_text(int16_t menu, int16_t item, const std::string& text)
{
    MenuItem* it = find_item(menu, item);
    if (!it) return;
    // The key column is part of Qt's text, so it is put back with the new words.
    it->action->setText(item_text(text.c_str(), it->key));
}

std::string ui_get_menu_item_text(int16_t menu, int16_t item)
{
    MenuItem* it = find_item(menu, item);
    if (!it) return {};
    // Undoes item_text: cuts the key column off at the tab and halves the doubled ampersands.
    return mac_roman_from_utf8(it->action->text().section('\t', 0, 0).replace("&&", "&").toStdString());
}

void ui_set_menu_item_tip(int16_t menu, int16_t item, const std::string& text)
{
    MenuItem* it = find_item(menu, item);
    if (!it) return;
    find_menu(menu)->menu->setToolTipsVisible(true);
    // Qt shows the item's text where the tip is empty; the status tip keeps
    // what was set.
    it->action->setToolTip(qs(text.c_str()));
    it->action->setStatusTip(qs(text.c_str()));
}

std::string ui_menu_item_tip(int16_t menu, int16_t item)
{
    MenuItem* it = find_item(menu, item);
    return it ? mac_roman_from_utf8(it->action->statusTip().toStdString()) : std::string();
}

void ui_insert_menu_item(int16_t menu, int16_t after, const UiMenuItemDesc& desc)
{
    Menu* m = find_menu(menu);
    if (!m) return;
    // A negative number inserts at the top and one past the end appends. With four items and after
    // = 1, the new item becomes 2 and the old item 4 becomes 5.
    size_t at = static_cast<size_t>(std::clamp<int>(after, 0, int(m->items.size())));
    QAction* a = make_action(*m, desc);
    // With no item to stand before, null makes insertAction append.
    QAction* before = at < m->items.size() ? m->items[at].action : nullptr;
    m->menu->insertAction(before, a);
    m->items.insert(m->items.begin() + static_cast<ptrdiff_t>(at), MenuItem{a, desc.key, false});
}

// Later items move down by one number. The entry is erased along with the action, so no later
// lookup meets the deleted pointer.
void ui_delete_menu_item(int16_t menu, int16_t item)
{
    Menu* m = find_menu(menu);
    if (!m || item < 1 || item > int16_t(m->items.size())) return;
    QAction* a = m->items[size_t(item - 1)].action;
    m->menu->removeAction(a);
    delete a;
    m->items.erase(m->items.begin() + (item - 1));
}

// Answers 0 before the bar exists. A rebuilt bar starts with an empty help menu, so the items must
// be appended again.
int16_t ui_append_help_item(const char* text)
{
    Menu* m = find_menu(kUiHelpMenu);
    if (!m) return 0;
    UiMenuItemDesc s{text};
    QAction* a = make_action(*m, s);
    m->menu->addAction(a);
    m->items.push_back(MenuItem{a, 0, false});
    return static_cast<int16_t>(m->items.size());
}

void ui_new_menu(const UiMenuDesc& desc)
{
    if (!ui_init()) return;
    ui_dispose_menu(desc.id);
    g_menus.push_back(Menu{desc.id, new QMenu, {}, false});
    Menu& m = g_menus.back();
    m.menu->setTitle(qs(desc.title ? desc.title : ""));
    for (int16_t i = 0; i < desc.count; ++i) {
        QAction* a = make_action(m, desc.items[i]);
        m.menu->addAction(a);
        m.items.push_back(MenuItem{a, desc.items[i].key, false});
    }
}

bool ui_get_new_menu(int16_t id)
{
    auto* desc = static_cast<const UiMenuDesc*>(ui_get_resource(kUiResMenu, id));
    if (!desc) return false;
    // Works on a copy, so the menu gets the number asked for, whatever id the resource carries,
    // and the resource stays unchanged.
    UiMenuDesc s = *desc;
    s.id = id;
    ui_new_menu(s);
    return true;
}

// Passes over bar menus, even one with this number. Items that open the menu are detached while it
// still exists; deleting it then deletes its own actions too.
void ui_dispose_menu(int16_t id)
{
    auto it = std::find_if(g_menus.begin(), g_menus.end(), [id](const Menu& m) { return m.id == id && !m.in_bar; });
    if (it == g_menus.end()) return;
    for (auto& o : g_menus)
        for (auto& item : o.items)
            if (item.submenu == id) {
                item.submenu = 0;
                item.action->setMenu(static_cast<QMenu*>(nullptr));
            }
    delete it->menu;
    g_menus.erase(it);
}

void ui_set_item_submenu(int16_t menu, int16_t item, int16_t submenu)
{
    MenuItem* it = find_item(menu, item);
    if (!it) return;
    Menu* sub = submenu ? find_menu(submenu) : nullptr;
    // A submenu that is unknown, in the bar or the menu itself is refused, and the item keeps what
    // it had.
    if (submenu && (!sub || sub->in_bar || submenu == menu)) return;
    it->submenu = submenu;
    it->action->setMenu(sub ? sub->menu : static_cast<QMenu*>(nullptr));
}

int16_t ui_item_submenu(int16_t menu, int16_t item)
{
    MenuItem* it = find_item(menu, item);
    return it ? it->submenu : 0;
}

void ui_set_item_mark(int16_t menu, int16_t item, uint8_t mark)
{
    MenuItem* it = find_item(menu, item);
    if (!it) return;
    it->mark = mark;
    it->action->setCheckable(mark != 0);
    it->action->setChecked(mark != 0);
}

uint8_t ui_item_mark(int16_t menu, int16_t item)
{
    MenuItem* it = find_item(menu, item);
    return it ? it->mark : 0;
}

// Starts from the item's present font, so family and size stay; a bit missing from face turns that
// style off, and 0 gives plain text.
void ui_set_item_style(int16_t menu, int16_t item, uint8_t face)
{
    MenuItem* it = find_item(menu, item);
    if (!it) return;
    QFont f = it->action->font();
    f.setBold(face & kUiBold);
    f.setItalic(face & kUiItalic);
    f.setUnderline(face & kUiUnderline);
    it->action->setFont(f);
}

// Runs its own event loop until the menu closes or a choice arrives, so other events are handled
// before it returns. A second popup asked for meanwhile answers 0.
int32_t ui_popup_menu_select(int16_t menu, UiPoint top_left, int16_t pop_item)
{
    Menu* m = find_menu(menu);
    if (!m || g_popup || m->items.empty()) return 0;   // an empty menu would never close
    QMenu* q = m->menu;
    MenuItem* at = find_item(menu, pop_item);
    // Set before the menu shows, so that chosen already routes choices to g_popup_choice.
    g_popup = menu;
    g_popup_choice = 0;
    bool closed = false;
    auto conn = QObject::connect(q, &QMenu::aboutToHide, [&closed] { closed = true; });
    // Qt places the menu so that this item lies at the point; a pop_item out of range gives null,
    // and the menu's corner goes there instead.
    q->popup(QPoint(top_left.h, top_left.v), at ? at->action : nullptr);
    while (!closed && !g_popup_choice) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The handler refers to the local closed, so it must be gone before this function returns.
    QObject::disconnect(conn);
    // An action triggered from code does not close the menu, so a choice may end the loop with it
    // still open.
    q->hide();
    g_popup = 0;
    ui_note_button_up();   // the popup took the mouse-up
    int32_t c = g_popup_choice;
    g_popup_choice = 0;
    return c;
}

int16_t ui_popup_menu_showing() { return g_popup; }

void ui_popup_menu_cancel()
{
    // Hiding emits aboutToHide, which ends the loop in ui_popup_menu_select with no choice, so it
    // answers 0.
    if (Menu* m = g_popup ? find_menu(g_popup) : nullptr) m->menu->hide();
}

// Takes the same path through chosen as a real choice; Qt ignores the call for a disabled action.
void ui_menu_trigger(int16_t menu, int16_t item)
{
    if (MenuItem* it = find_item(menu, item)) it->action->trigger();
}

// Searches by the flag because the number shifts as items are inserted or deleted before Quit.
int16_t ui_menu_quit_item()
{
    Menu* m = find_menu(kUiAppleMenu);
    if (!m) return 0;
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].host_quit) return static_cast<int16_t>(i + 1);
    return 0;
}
