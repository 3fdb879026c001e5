// The chat window's resource tables (see chat_res.h). Menu 240's item
// numbers carry their meaning (chat_window.cpp acts on them); the texts
// and separators are ours.
#include "windows/chat_res.h"

#include <strings.h>

#include <iterator>
#include <string>
#include <vector>

#include "app/app_resources.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_resources.h"

// Supplies the chat window's menus, icons and window template, and translates between font names
// and numbers. Registration wraps pointers to the static menus and icons in resource entries and
// hands them to the UI layer once, guarded by a flag. Both font lookups search this table and fall
// back to font 3, its first entry.
const T_ChatFont kChatFonts[2] = {{3, "DejaVu Sans"}, {4, "DejaVu Sans Mono"}};
const int16_t kChatSizes[6] = {9, 10, 12, 14, 18, 24};

namespace {

// An item's number is its position counting from 1, and separators count too: Clear is 8 because 3
// and 7 are taken by separators. Inserting or removing a line shifts the later items away from the
// kChatItem constants.
const UiMenuItemDesc kChatItems[] = {
    /* 1 */ {"Save Chat..."},
    /* 2 */ {"Send File..."},
    /* 3 */ {"-"},
    /* 4 */ {"Log to file..."},
    /* 5 */ {"Load from file..."},
    /* 6 */ {"Room Join Alerts"},
    /* 7 */ {"-"},
    /* 8 */ {"Clear"},
    /* 9 */ {"-"},
    /* 10 */ {"Font"},
    /* 11 */ {"Size"},
};
const UiMenuItemDesc kFontItems[] = {{"DejaVu Sans"}, {"DejaVu Sans Mono"}};
const UiMenuItemDesc kSizeItems[] = {{"9"}, {"10"}, {"12"}, {"14"}, {"18"}, {"24"}};

const UiMenuDesc kMenus[] = {
    {kChatMenu, "Chat", kChatItems, int16_t(std::size(kChatItems))},
    {kChatFontMenu, "Font", kFontItems, int16_t(std::size(kFontItems))},
    {kChatSizeMenu, "Size", kSizeItems, int16_t(std::size(kSizeItems))},
};

const UiIconColor kPalette[] = {
    {'k', {0x0000, 0x0000, 0x0000}}, {'w', {0xFFFF, 0xFFFF, 0xFFFF}}, {'g', {0x8888, 0x8888, 0x8888}},
    {'l', {0xDDDD, 0xDDDD, 0xDDDD}}, {'b', {0x3333, 0x5555, 0xAAAA}}, {0, {0, 0, 0}},
};
const char* const k_popup[] = {
    "lllllllllllllll", "lwwwwwwwwwwwwwg", "lwllllllllllllg", "lwllllllllllllg", "lwllllllllllllg",
    "lwlkkkkkkkkkllg", "lwllkkkkkkklllg", "lwlllkkkkkllllg", "lwllllkkkllllll", "lwlllllkllllllg",
    "lwllllllllllllg", "lwllllllllllllg", "lwllllllllllllg", "lgggggggggggggg", "lllllllllllllll",
};
const char* const k_popup_open[] = {
    "lllllllllllllll", "lgggggggggggggw", "lgbbbbbbbbbbbbw", "lgbbbbbbbbbbbbw", "lgbbbbbbbbbbbbw",
    "lgbwwwwwwwwwbbw", "lgbbwwwwwwwbbbw", "lgbbbwwwwwbbbbw", "lgbbbbwwwbbbbbw", "lgbbbbbwbbbbbbw",
    "lgbbbbbbbbbbbbw", "lgbbbbbbbbbbbbw", "lgbbbbbbbbbbbbw", "lwwwwwwwwwwwwww", "lllllllllllllll",
};
const UiIconArt kIcons[] = {
    {15, 15, k_popup, kPalette, nullptr, 0},
    {15, 15, k_popup_open, kPalette, nullptr, 0},
};

bool g_added = false;

}  // namespace

int16_t av_UI_ChatWindow_FontNumber(const uint8_t* pascal_name)
{
    if (pascal_name == nullptr) return 3;
    // The length byte comes first and a 255-byte name leaves no room for a terminator, so
    // strcasecmp needs this terminated copy.
    const std::string name(reinterpret_cast<const char*>(pascal_name) + 1, pascal_name[0]);
    for (const T_ChatFont& f : kChatFonts)
        if (strcasecmp(f.name, name.c_str()) == 0) return f.number;
    // The default saved name, geneva, is not in the table and so ends up here as font 3.
    return 3;
}

const char* av_UI_ChatWindow_FontName(int16_t number)
{
    for (const T_ChatFont& f : kChatFonts)
        if (f.number == number) return f.name;
    return kChatFonts[0].name;
}

UiWindowDesc av_UI_ChatWindow_Template()
{
    UiWindowDesc d;
    // Works out to 340, 2, 580, 486, the same place and size as the default preferences.
    d.bounds = GfxRect{340, 2, 340 + 240, 2 + 484};
    d.title = "Chat";
    d.visible = false;
    d.go_away = true;
    d.growable = true;
    return d;
}

void av_UI_ChatWindow_AddResources()
{
    if (g_added) return;
    g_added = true;
    app_resources_install();
    // Static, so the entries outlive this call; the flag above keeps the vector from growing again
    // later and moving them.
    static std::vector<UiResource> table;
    table.push_back(UiResource{kUiResIcon, kChatIconPopup, &kIcons[0]});
    table.push_back(UiResource{kUiResIcon, kChatIconPopupOpen, &kIcons[1]});
    // Taken by reference, so the stored address is that of the kMenus element and not of a loop
    // copy.
    for (const UiMenuDesc& m : kMenus) table.push_back(UiResource{kUiResMenu, m.id, &m});
    ui_add_resources(table.data(), table.size());
}
