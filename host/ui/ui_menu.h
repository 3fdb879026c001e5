// The menu bar: a real Qt menu bar in a window of its own. Menu 128 is the
// application menu; the host adds its Quit item there (a choice of it
// queues the high-level 'aevt'/'quit' record), and a Help menu at the end
// whose items the program appends. The bar's window is the program's main
// window: dialogs are transient for it. Qt tracks the menus; a choice comes
// back as a mouse-down record in the menu bar, which ui_menu_select answers
// with menu << 16 | item. Key equivalents are shown in the items but work
// only through ui_menu_key, with Ctrl as the Command key: keys typed in
// the bar's window are records like those of any window of ours. Each menu
// title gets an access letter (its first letter no earlier title took):
// Alt with it, typed in any of our windows, opens that menu, and F10 the
// first one. Item texts are Mac Roman; "-" is a separator line. Main
// thread only.
#pragma once
#include <cstdint>
#include <string>

#include "host/ui/ui_events.h"

constexpr int16_t kUiAppleMenu = 128;
constexpr int16_t kUiHelpMenu = -1;     // the host's help menu
constexpr uint32_t kUiAEClassCore = 0x61657674;    // 'aevt'
constexpr uint32_t kUiAEQuit = 0x71756974;         // 'quit'

struct UiMenuItemDesc {
    const char* text;
    char key = 0;          // Command-key equivalent, 0 none
    bool enabled = true;
};

struct UiMenuDesc {
    int16_t id;
    const char* title;
    const UiMenuItemDesc* items;
    int16_t count;
};

// Builds (or rebuilds) the bar from the menus, in order.
void ui_menu_bar_set(const UiMenuDesc* menus, int16_t count);
void ui_menu_bar_dispose();

int32_t ui_menu_select(const T_UiEvent& ev);
int32_t ui_menu_key(uint8_t ch);

int16_t ui_count_menu_items(int16_t menu);
void ui_enable_menu_item(int16_t menu, int16_t item, bool enable);   // item 0: the whole menu
bool ui_menu_item_enabled(int16_t menu, int16_t item);
void ui_check_menu_item(int16_t menu, int16_t item, bool checked);
bool ui_menu_item_checked(int16_t menu, int16_t item);
void ui_set_menu_item_text(int16_t menu, int16_t item, const std::string& text);
std::string ui_get_menu_item_text(int16_t menu, int16_t item);
// The tip the menu shows over an item ("" none).
void ui_set_menu_item_tip(int16_t menu, int16_t item, const std::string& text);
std::string ui_menu_item_tip(int16_t menu, int16_t item);
// Inserts after `after` (0: at the top).
void ui_insert_menu_item(int16_t menu, int16_t after, const UiMenuItemDesc& desc);
void ui_delete_menu_item(int16_t menu, int16_t item);
// Appends to the help menu; answers the item's number there.
int16_t ui_append_help_item(const char* text);

// Menus outside the bar, known by number like the bar's (every item call
// above works on them): popup menus and the submenus of hierarchical
// items. A new menu replaces one of the same number outside the bar.
void ui_new_menu(const UiMenuDesc& desc);
// The same from the menu resource of that number (see ui_resources.h);
// false when there is none.
bool ui_get_new_menu(int16_t id);
// Forgets a menu outside the bar (items that opened it lose their submenu).
void ui_dispose_menu(int16_t id);
// Makes the item open the submenu (a menu made with ui_new_menu); 0 none.
// A choice in the submenu answers the submenu's number and item.
void ui_set_item_submenu(int16_t menu, int16_t item, int16_t submenu);
int16_t ui_item_submenu(int16_t menu, int16_t item);
// A mark before the item (0 none; any other character shows as a check).
void ui_set_item_mark(int16_t menu, int16_t item, uint8_t mark);
uint8_t ui_item_mark(int16_t menu, int16_t item);
// The item's text style (bold, italic, underline as in ui_draw.h).
void ui_set_item_style(int16_t menu, int16_t item, uint8_t face);
// Shows the menu with item pop_item at the global point and tracks it
// until the user chooses or dismisses it: menu << 16 | item of the menu
// chosen in (the popup or one of its submenus), or 0.
int32_t ui_popup_menu_select(int16_t menu, UiPoint top_left, int16_t pop_item);
// The menu being shown by ui_popup_menu_select, 0 when none (tests).
int16_t ui_popup_menu_showing();
// Dismisses the popup being shown, as a click outside it would.
void ui_popup_menu_cancel();

// Test seam: chooses the item as the user would in Qt's menu.
void ui_menu_trigger(int16_t menu, int16_t item);
// The host's Quit item's number in menu 128 (0 before the bar exists).
int16_t ui_menu_quit_item();
// Test seam: the menu bar's window (a QWidget*), null before the bar exists.
void* ui_menu_bar_widget();
