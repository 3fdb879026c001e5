// The popup choice of the input feed.
#include "app/shell/feed_popup.h"

#include <cstdint>

#include "host/ui/ui_menu.h"

std::string feed_choose(const std::string& text)
{
    const int16_t menu = ui_popup_menu_showing();
    if (menu == 0) return "error no popup menu\n";
    const int16_t n = ui_count_menu_items(menu);
    for (int16_t i = 1; i <= n; ++i) {
        // A separator line ("-") is no item one can choose.
        if (text == "-" || ui_get_menu_item_text(menu, i) != text) continue;
        if (!ui_menu_item_enabled(menu, i)) return "error the item is disabled\n";
        ui_menu_trigger(menu, i);
        return "ok\n";
    }
    return "error no such item\n";
}
