// The popup-menu requests of the input feed.
#include "app/shell/feed_popup.h"

#include <cstdint>
#include <cstdlib>

#include "host/ui/ui_menu.h"

namespace {

// Answers the feed's two popup-menu requests, listing a menu's items or choosing one. Numbers are
// parsed and range-checked before any menu call, and the answer replaces the caller's string.
bool menu_number(const std::string& s, int16_t* out)
{
    // Six characters fit "-32768", and so short a text cannot overflow strtol's long.
    if (s.empty() || s.size() > 6) return false;
    char* end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    // Text such as "12x" leaves end on the x and is refused.
    if (*end != '\0' || v < -32768 || v > 32767) return false;
    *out = static_cast<int16_t>(v);
    return true;
}

std::string item_text(int16_t menu, int16_t item)
{
    std::string t = ui_get_menu_item_text(menu, item);
    for (char& c : t)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return t;
}

}  // namespace

bool feed_answer_popup(const std::vector<std::string>& f, std::string* out)
{
    int16_t menu = 0, item = 0;
    // f must hold at least one field, as f[0] is read before the size is checked.
    if (f[0] == "menu" && f.size() == 2) {
        if (!menu_number(f[1], &menu)) {
            *out = "error bad menu\n";
            return true;
        }
        out->clear();
        // Items count from 1; a menu with none answers just "ok".
        const int16_t n = ui_count_menu_items(menu);
        for (int16_t i = 1; i <= n; ++i)
            *out += "menuitem\t" + std::to_string(i) + "\t" + (ui_menu_item_enabled(menu, i) ? "1" : "0") + "\t" +
                    (ui_menu_item_checked(menu, i) ? "1" : "0") + "\t" + item_text(menu, i) + "\n";
        *out += "ok\n";
        return true;
    }
    if (f[0] == "choose" && f.size() == 3) {
        // A separator line (it reads as no text) is no item one can choose:
        // Qt would take the choice and do nothing.
        if (!menu_number(f[1], &menu) || !menu_number(f[2], &item) || item < 1 || item > ui_count_menu_items(menu) ||
            ui_get_menu_item_text(menu, item).empty())
            *out = "error no such item\n";
        else if (!ui_menu_item_enabled(menu, item))
            *out = "error the item is disabled\n";
        else
            ui_menu_trigger(menu, item), *out = "ok\n";
        // True means the request was recognised, even when the answer is an error.
        return true;
    }
    // The caller's string is untouched here.
    return false;
}
