#include "host/ui/ui_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include "host/ui/ui_internal.h"
#include "host/ui/ui_window.h"

namespace {

const UiMenuItemDesc kApple[] = {{"About Dornak\xC9"}};
const UiMenuItemDesc kFile[] = {{"New Call", 'n'}, {"-"}, {"Close", 'w', false}, {"Save", 's'}};
const UiMenuDesc kBar[] = {{128, "Dornak", kApple, 1}, {129, "File", kFile, 4}};

int32_t next_menu_choice(T_UiEvent* ev)
{
    if (!ui_wait_next_event(1 << kUiMouseDown, ev, 0)) return -1;
    UiWindow* w;
    if (ev->what != kUiMouseDown || ui_find_window(*ev, &w) != kUiInMenuBar) return -2;
    return ui_menu_select(*ev);
}

}  // namespace

TEST(UiMenu, ChoicesComeBackAsMenuBarClicksAndCtrlKeysThroughMenuKey)
{
    ASSERT_EQ(ui_init(), 1);
    ui_menu_bar_set(kBar, 2);
    T_UiEvent ev;
    ui_flush_events(kUiEveryEvent);
    EXPECT_EQ(ui_get_menu_item_text(128, 1), "About Dornak\xC9");
    ui_menu_trigger(129, 4);
    EXPECT_EQ(next_menu_choice(&ev), (129 << 16) | 4);

    // Ctrl+S typed in a window is a key record with the Command bit; the
    // program turns it into the choice. Disabled items and plain keys give 0.
    UiWindowDesc desc;
    desc.bounds = GfxRect{100, 100, 150, 200};
    UiWindow* w = ui_new_window(desc);
    ui_flush_events(kUiEveryEvent);
    QKeyEvent k(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "\x13");
    QApplication::sendEvent(static_cast<QWidget*>(ui_window_widget(w)), &k);
    ASSERT_TRUE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    ASSERT_NE(ev.modifiers & kUiCmdKey, 0);
    EXPECT_EQ(ui_menu_key(uint8_t(ev.message & kUiCharCodeMask)), (129 << 16) | 4);
    EXPECT_EQ(ui_menu_key('W'), 0);     // Close is disabled
    ui_enable_menu_item(129, 3, true);
    EXPECT_EQ(ui_menu_key('W'), (129 << 16) | 3);
    ui_enable_menu_item(129, 0, false);
    EXPECT_EQ(ui_menu_key('n'), 0);     // the whole menu is off
    EXPECT_EQ(ui_menu_key('z'), 0);
    ui_dispose_window(w);

    // Inserting shifts the numbers after it; help items are the host's menu.
    ui_enable_menu_item(129, 0, true);
    ui_insert_menu_item(129, 1, UiMenuItemDesc{"Edit Profile"});
    EXPECT_EQ(ui_count_menu_items(129), 5);
    EXPECT_EQ(ui_get_menu_item_text(129, 5), "Save");
    EXPECT_EQ(ui_menu_key('s'), (129 << 16) | 5);
    EXPECT_EQ(ui_append_help_item("Dornak Help"), 1);
    ui_menu_trigger(kUiHelpMenu, 1);
    EXPECT_EQ(next_menu_choice(&ev), (int32_t(kUiHelpMenu) << 16) | 1);
    ui_menu_bar_dispose();
}

TEST(UiMenu, TheHostsQuitItemQueuesTheQuitRecord)
{
    ASSERT_EQ(ui_init(), 1);
    ui_menu_bar_set(kBar, 2);
    ui_flush_events(kUiEveryEvent);
    int16_t q = ui_menu_quit_item();
    ASSERT_EQ(q, 3);   // after the program's item and a separator
    ui_menu_trigger(128, q);
    T_UiEvent ev;
    ASSERT_TRUE(ui_wait_next_event(kUiHighLevelEventMask, &ev, 0));
    EXPECT_EQ(ev.what, kUiHighLevelEvent);
    EXPECT_EQ(ev.message, kUiAEClassCore);
    EXPECT_EQ((uint32_t(uint16_t(ev.where.v)) << 16) | uint16_t(ev.where.h), kUiAEQuit);
    EXPECT_EQ(ui_menu_key('q'), 0);   // Ctrl+Q queues the same record
    ASSERT_TRUE(ui_wait_next_event(kUiHighLevelEventMask, &ev, 0));
    EXPECT_EQ(ev.what, kUiHighLevelEvent);
    ui_menu_bar_dispose();
}

QWidget* bar_window() { return static_cast<QWidget*>(ui_menu_bar_widget()); }

void press(QWidget* to, int key, Qt::KeyboardModifiers mods, const QString& text)
{
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(to, &e);
}

TEST(UiMenu, KeysInTheMenuBarsWindowReachTheProgram)
{
    ASSERT_EQ(ui_init(), 1);
    ui_menu_bar_set(kBar, 2);
    ui_flush_events(kUiEveryEvent);
    ASSERT_NE(bar_window(), nullptr);
    // Ctrl+Q there is the Quit item's key: the quit record comes.
    press(bar_window(), Qt::Key_Q, Qt::ControlModifier, "\x11");
    T_UiEvent ev;
    ASSERT_TRUE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    EXPECT_EQ(ev.window, nullptr);   // no window of the program's
    EXPECT_NE(ev.modifiers & kUiCmdKey, 0);
    EXPECT_EQ(ui_menu_key(uint8_t(ev.message & kUiCharCodeMask)), 0);
    ASSERT_TRUE(ui_wait_next_event(kUiHighLevelEventMask, &ev, 0));
    EXPECT_EQ((uint32_t(uint16_t(ev.where.v)) << 16) | uint16_t(ev.where.h), kUiAEQuit);
    // Keys reach the bar's own widgets only as records, never as Qt keys.
    press(bar_window()->findChild<QMenuBar*>(), Qt::Key_F8, Qt::ControlModifier, "");
    ASSERT_TRUE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    EXPECT_EQ((ev.message & kUiKeyCodeMask) >> 8, kUiKeyF8);
    ui_menu_bar_dispose();
}

// Alt with a title's access letter opens that menu from any window of
// ours; F10 opens the first. Letters no menu has stay the program's.
TEST(UiMenu, AccessLettersAndF10OpenMenus)
{
    ASSERT_EQ(ui_init(), 1);
    const UiMenuItemDesc one[] = {{"Item"}};
    const UiMenuDesc bar[] = {{128, "Dornak", kApple, 1}, {129, "File", kFile, 4}, {130, "Edit", one, 1},
                              {132, "Tools", one, 1}, {140, "Debug", one, 1}};
    ui_menu_bar_set(bar, 5);
    UiWindowDesc desc;
    desc.bounds = GfxRect{100, 100, 150, 200};
    UiWindow* w = ui_new_window(desc);
    ui_flush_events(kUiEveryEvent);
    QWidget* drawn = static_cast<QWidget*>(ui_window_widget(w));
    struct Case {
        QWidget* to;
        int key;
        Qt::KeyboardModifiers mods;
        const char* opens;    // the menu's title as shown, null: none
    } cases[] = {
        {bar_window(), Qt::Key_F, Qt::AltModifier, "&File"},
        {drawn, Qt::Key_T, Qt::AltModifier, "&Tools"},
        {drawn, Qt::Key_D, Qt::AltModifier, "&Dornak"},
        {bar_window(), Qt::Key_B, Qt::AltModifier, "De&bug"},   // D and E were taken
        {drawn, Qt::Key_E, Qt::AltModifier, "&Edit"},
        {drawn, Qt::Key_F10, Qt::NoModifier, "&Dornak"},
        {drawn, Qt::Key_H, Qt::AltModifier, "&Help"},
        {drawn, Qt::Key_Z, Qt::AltModifier, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opens ? c.opens : "none");
        const bool letter = c.key >= Qt::Key_A && c.key <= Qt::Key_Z;
        press(c.to, c.key, c.mods, letter ? QString(QChar('a' + (c.key - Qt::Key_A))) : QString());
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!c.opens) {
            EXPECT_EQ(open, nullptr);
            continue;
        }
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->title(), QString(c.opens));
        if (!open->actions().isEmpty()) {
            ASSERT_NE(open->activeAction(), nullptr) << "the first item is highlighted";
            EXPECT_TRUE(open->activeAction()->isEnabled());
        }
        open->close();
    }
    // Alt+Z is the program's: an Option-key record. An opened menu is none.
    T_UiEvent ev;
    ASSERT_TRUE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    EXPECT_EQ(ev.message & kUiCharCodeMask, uint32_t('z'));
    EXPECT_NE(ev.modifiers & kUiOptionKey, 0);
    EXPECT_FALSE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    // A disabled menu's letter opens nothing and is no record either.
    ui_enable_menu_item(129, 0, false);
    press(drawn, Qt::Key_F, Qt::AltModifier, "f");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    ui_dispose_window(w);
    ui_menu_bar_dispose();
}

TEST(UiMenu, ItemsShowCtrlKeysAndKeepAmpersands)
{
    ASSERT_EQ(ui_init(), 1);
    ui_menu_bar_set(kBar, 2);
    ui_set_menu_item_text(129, 4, "Save & Quit");
    EXPECT_EQ(ui_get_menu_item_text(129, 4), "Save & Quit");
    QMenu* file = nullptr;
    for (QMenu* m : bar_window()->findChildren<QMenu*>())
        if (m->title() == "&File") file = m;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->actions().at(3)->text(), QString("Save && Quit\tCtrl+S"));
    ui_menu_bar_dispose();
}

TEST(UiMenu, PopupsAnswerTheChoiceOfTheMenuOrSubmenuItWasMadeIn)
{
    ASSERT_EQ(ui_init(), 1);
    const UiMenuItemDesc party[] = {{"Send Message"}, {"Display Size"}, {"Frame Rate"}, {"Hang Up"}};
    const UiMenuItemDesc sizes[] = {{"Small"}, {"Normal"}, {"Large"}};
    ui_new_menu(UiMenuDesc{230, "", party, 4});
    ui_new_menu(UiMenuDesc{233, "", sizes, 3});
    ui_set_item_submenu(230, 2, 233);
    ui_set_item_submenu(230, 3, 230);     // a menu is never its own submenu
    EXPECT_EQ(ui_item_submenu(230, 2), 233);
    EXPECT_EQ(ui_item_submenu(230, 3), 0);
    ui_set_item_mark(233, 2, 0xD7);
    EXPECT_EQ(ui_item_mark(233, 2), 0xD7);
    EXPECT_TRUE(ui_menu_item_checked(233, 2));
    UiPoint at{200, 300};

    struct Case {
        int16_t menu, item;   // what the user chooses; 0: clicks outside
        int32_t answer;
    } cases[] = {
        {233, 3, (233 << 16) | 3},   // in the submenu: the submenu's number
        {230, 4, (230 << 16) | 4},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        static const Case* current;
        current = &c;
        static QPoint item_top_left;
        QTimer::singleShot(0, [] {
            // Item 4 is shown under the point the popup was asked for.
            auto* q = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (q) item_top_left = q->mapToGlobal(q->actionGeometry(q->actions().at(3)).topLeft());
            EXPECT_EQ(ui_popup_menu_showing(), 230);
            if (current->menu) ui_menu_trigger(current->menu, current->item);
            else ui_popup_menu_cancel();
        });
        EXPECT_EQ(ui_popup_menu_select(230, at, 4), c.answer);
        EXPECT_EQ(item_top_left, QPoint(at.h, at.v));
        EXPECT_EQ(ui_popup_menu_showing(), 0);
        EXPECT_FALSE(ui_button());
    }
    // No record is left behind: popup choices are answers, not menu-bar clicks.
    T_UiEvent ev;
    EXPECT_FALSE(ui_wait_next_event(1 << kUiMouseDown, &ev, 0));
    // A disabled item cannot be chosen; the popup then closes without one.
    ui_enable_menu_item(230, 1, false);
    QTimer::singleShot(0, [] {
        ui_menu_trigger(230, 1);
        ui_popup_menu_cancel();
    });
    EXPECT_EQ(ui_popup_menu_select(230, at, 1), 0);
    // Disposing the submenu detaches it; an unknown menu answers 0 at once.
    ui_dispose_menu(233);
    EXPECT_EQ(ui_item_submenu(230, 2), 0);
    EXPECT_EQ(ui_count_menu_items(233), 0);
    EXPECT_EQ(ui_popup_menu_select(233, at, 1), 0);
    ui_new_menu(UiMenuDesc{234, "", nullptr, 0});
    EXPECT_EQ(ui_popup_menu_select(234, at, 1), 0);   // nothing to show: answers at once
    ui_dispose_menu(234);
    ui_dispose_menu(230);
}
