// The menu bar: a real Qt menu bar in a window of its own. Menu 128 is the
// application menu; the host adds its Quit item there (a choice of it
// queues the high-level 'aevt'/'quit' record), and a Help menu at the end
// whose items the program appends. Qt tracks the menus; a choice comes back
// as a mouse-down record in the menu bar, which ui_menu_select answers with
// menu << 16 | item. Key equivalents are shown in the items but work only
// through ui_menu_key, with Alt as the Command key. Item texts are Mac
// Roman; "-" is a separator line. Main thread only.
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

struct UiMenuSpec {
    int16_t id;
    const char* title;
    const UiMenuItemDesc* items;
    int16_t count;
};

// Builds (or rebuilds) the bar from the menus, in order.
void ui_menu_bar_set(const UiMenuSpec* menus, int16_t count);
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
// Inserts after `after` (0: at the top).
void ui_insert_menu_item(int16_t menu, int16_t after, const UiMenuItemDesc& desc);
void ui_delete_menu_item(int16_t menu, int16_t item);
// Appends to the help menu; answers the item's number there.
int16_t ui_append_help_item(const char* text);

// Test seam: chooses the item as the user would in Qt's menu.
void ui_menu_trigger(int16_t menu, int16_t item);
// The host's Quit item's number in menu 128 (0 before the bar exists).
int16_t ui_menu_quit_item();
