// The party window's resource tables (see party_res.h): the colour icons
// (party_icons.cpp), the two window templates and the three menus. Menu
// 230's filled items (1-3, 5-8, 10-13) get their texts from the party's
// commands each time it opens; the texts here are what shows before that.
#include "windows/party_res.h"

#include <vector>

#include "app/app_resources.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_resources.h"
#include "windows/self_view_res.h"

namespace {

bool g_added = false;

const UiMenuItemDesc kPopupItems[] = {
    /* 1 */ {"Disconnect"},
    /* 2 */ {"Send Message"},
    /* 3 */ {"Send Files"},
    /* 4 */ {"-", 0, false},
    /* 5 */ {"Add to Address Book"},
    /* 6 */ {"Contact Settings..."},
    /* 7 */ {"Message Archive"},
    /* 8 */ {"Audio/Video Messages"},
    /* 9 */ {"-", 0, false},
    /* 10 */ {"Block"},
    /* 11 */ {"Remove from Room"},
    /* 12 */ {"Ban"},
    /* 13 */ {"Ban for a Long Time"},
    /* 14 */ {"-", 0, false},
    /* 15 */ {"Display Size"},
    /* 16 */ {"Frame Rate"},
    /* 17 */ {"-", 0, false},
    /* 18 */ {"Show Banner"},
    /* 19 */ {"Show Buttons"},
    /* 20 */ {"Reflect"},
};
const UiMenuItemDesc kSizeItems[] = {
    {"Stamp"}, {"160 x 120"}, {"320 x 240"}, {"640 x 480"},
};
const UiMenuItemDesc kFrameRateItems[] = {
    {"Key Frames Only"}, {"Half Rate"}, {"Full Rate"},
};
const UiMenuDesc kMenus[] = {
    {kCPMenuPopup, "Party", kPopupItems, int16_t(sizeof kPopupItems / sizeof kPopupItems[0])},
    {kCPMenuSize, "Display Size", kSizeItems, int16_t(sizeof kSizeItems / sizeof kSizeItems[0])},
    {kCPMenuFrameRate, "Frame Rate", kFrameRateItems, int16_t(sizeof kFrameRateItems / sizeof kFrameRateItems[0])},
};

}  // namespace

UiWindowDesc av_OS_CP_WindowTemplate(int16_t id)
{
    UiWindowDesc d;
    d.visible = false;
    if (id == kCPWindCollapsed) {
        d.bounds = GfxRect{60, 10, 120, 90};
        d.title = "";
        d.go_away = false;
        return d;
    }
    d.bounds = GfxRect{60, 10, 270, 170};
    d.title = "Party";
    d.go_away = true;
    d.zoomable = true;
    return d;
}

void av_OS_CP_AddResources()
{
    if (g_added) return;
    g_added = true;
    app_resources_install();
    // The collapsors, popup mark, level bar and the speaker-muted and paused
    // icons are the self-view's pictures under the same numbers.
    av_UI_LocalAV_AddResources();
    static std::vector<UiResource> table;
    for (size_t i = 0; i < kCPIconCount; ++i) table.push_back(UiResource{kUiResIcon, kCPIconIds[i], &kCPIconArt[i]});
    for (const UiMenuDesc& m : kMenus) table.push_back(UiResource{kUiResMenu, m.id, &m});
    ui_add_resources(table.data(), table.size());
}
