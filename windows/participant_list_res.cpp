// The participant list's window template and popup menu (see
// participant_list_res.h). Items 1-3 of menu 134 leave the room, collapse
// every row and expand every row; the list enables them as they apply.
#include "windows/participant_list_res.h"

#include "host/ui/ui_menu.h"
#include "host/ui/ui_resources.h"
#include "windows/party_res.h"

namespace {

bool g_added = false;

const UiMenuItemDesc kPopupItems[] = {
    /* 1 */ {"Leave Room"},
    /* 2 */ {"Collapse All"},
    /* 3 */ {"Expand All"},
};
const UiMenuDesc kMenu = {kPLMenuPopup, "Participants", kPopupItems,
                          int16_t(sizeof kPopupItems / sizeof kPopupItems[0])};
const UiResource kTable[] = {{kUiResMenu, kPLMenuPopup, &kMenu}};

}  // namespace

UiWindowDesc av_OS_PL_WindowTemplate()
{
    UiWindowDesc d;
    d.bounds = GfxRect{100, 480, 153, 640};
    d.title = "Participants";
    d.visible = false;
    d.go_away = true;
    return d;
}

void av_OS_PL_AddResources()
{
    if (g_added) return;
    g_added = true;
    av_OS_CP_AddResources();
    ui_add_resources(kTable, sizeof kTable / sizeof kTable[0]);
}
