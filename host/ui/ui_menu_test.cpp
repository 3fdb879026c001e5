#include "host/ui/ui_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "host/ui/ui_window.h"

namespace {

const UiMenuItemDesc kApple[] = {{"About Dornak\xC9"}};
const UiMenuItemDesc kFile[] = {{"New Call", 'n'}, {"-"}, {"Close", 'w', false}, {"Save", 's'}};
const UiMenuSpec kBar[] = {{128, "Dornak", kApple, 1}, {129, "File", kFile, 4}};

int32_t next_menu_choice(T_UiEvent* ev)
{
    if (!ui_wait_next_event(1 << kUiMouseDown, ev, 0)) return -1;
    UiWindow* w;
    if (ev->what != kUiMouseDown || ui_find_window(*ev, &w) != kUiInMenuBar) return -2;
    return ui_menu_select(*ev);
}

}  // namespace

TEST(UiMenu, ChoicesComeBackAsMenuBarClicksAndAltKeysThroughMenuKey)
{
    ASSERT_EQ(ui_init(), 1);
    ui_menu_bar_set(kBar, 2);
    T_UiEvent ev;
    ui_flush_events(kUiEveryEvent);
    EXPECT_EQ(ui_get_menu_item_text(128, 1), "About Dornak\xC9");
    ui_menu_trigger(129, 4);
    EXPECT_EQ(next_menu_choice(&ev), (129 << 16) | 4);

    // Alt+S typed in a window is a key record with the Command bit; the
    // program turns it into the choice. Disabled items and plain keys give 0.
    UiWindowDesc desc;
    desc.bounds = GfxRect{100, 100, 150, 200};
    UiWindow* w = ui_new_window(desc);
    ui_flush_events(kUiEveryEvent);
    QKeyEvent k(QEvent::KeyPress, Qt::Key_S, Qt::AltModifier, "s");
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
    EXPECT_EQ(ui_menu_key('q'), 0);   // Alt+Q queues the same record
    ASSERT_TRUE(ui_wait_next_event(kUiHighLevelEventMask, &ev, 0));
    EXPECT_EQ(ev.what, kUiHighLevelEvent);
    ui_menu_bar_dispose();
}
