// The party window's popup menu (230, with the display-size submenu 233 and
// the frame-rate submenu 234): opened from the popup icon, its items filled
// from the party's commands, its choice handed to them. While the contact's
// profile can be opened, "View profile" is inserted as item 3 and the
// items after it move down by one; cp_mi maps the fixed numbers. Main
// thread only.
#include <cstring>

#include "host/ui/ui_menu.h"
#include "host/ui/ui_window.h"
#include "session/cfg_actions.h"
#include "windows/party_res.h"
#include "windows/party_window.h"

// Set once per opening, before the menu is filled, and read again when the choice is handled. It
// must not change in between, or the chosen number would be mapped to the wrong command.
uint8_t g_cp_profile = 0;

namespace {

constexpr int32_t kTitleSize = 64;

using EnableFn = bool (*)(T_cP*, char*, int32_t);
struct FilledItem {
    int16_t item;
    EnableFn enable;
};
// Numbers here are the fixed ones, without the inserted item. Separators, submenu parents and the
// checked items 18 to 20 are left out because no command supplies their text.
const FilledItem kFilled[] = {
    {1, av_UI_CP_Menu_EnableDisconnect}, {2, av_UI_CP_Menu_EnableSend},      {3, av_UI_CP_Menu_EnableFiles},
    {5, av_UI_CP_Menu_EnableBookmark},   {6, av_UI_CP_Menu_EnableSettings},  {7, av_UI_CP_Menu_EnableArchive},
    {8, av_UI_CP_Menu_EnableAVM},        {10, av_UI_CP_Menu_EnableBlacklist}, {11, av_UI_CP_Menu_EnableRemove},
    {12, av_UI_CP_Menu_EnableBan},       {13, av_UI_CP_Menu_EnableBan_Long},
};

}  // namespace

// With the profile item present, 5 becomes 6 while 2 stays 2.
// av_UI_CPWindow_Popup_HandlePopupMenuItem does the reverse.
int16_t cp_mi(int16_t item) { return g_cp_profile && item > 2 ? static_cast<int16_t>(item + 1) : item; }

void av_UI_CPWindow_Popup_HandleClick(T_cP* cP)
{
    if (cP == nullptr || cP->os_cp == nullptr || cP->os_cp->normal == nullptr) return;
    T_OsCP* os = cP->os_cp;
    av_OS_CP_DrawPopupIcon(cP, true);
    const GfxRect b = ui_window_bounds(os->normal);
    // popup_rect is relative to the window, so the window's bounds are added to get a screen
    // point, one pixel inside the icon's top right corner.
    const UiPoint where{int16_t(b.top + os->popup_rect.top + 1), int16_t(b.left + os->popup_rect.right - 1)};
    g_cp_profile = com_profile_access_active() ? 1 : 0;
    ui_get_new_menu(kCPMenuPopup);
    // Has to come before the submenus are attached, since cp_mi already counts the inserted row.
    av_UI_CPWindow_Popup_AdjustPopupMenu(cP, kCPMenuPopup);
    ui_get_new_menu(kCPMenuSize);
    ui_get_new_menu(kCPMenuFrameRate);
    ui_set_item_submenu(kCPMenuPopup, cp_mi(kCPItemSizeMenu), kCPMenuSize);
    ui_set_item_submenu(kCPMenuPopup, cp_mi(kCPItemFrameRateMenu), kCPMenuFrameRate);
    av_UI_CPWindow_Popup_AdjustSizeMenu(cP);
    av_UI_CPWindow_Popup_AdjustFrameRateMenu(cP);
    const int32_t choice = ui_popup_menu_select(kCPMenuPopup, where, 1);
    ui_dispose_menu(kCPMenuSize);
    ui_dispose_menu(kCPMenuFrameRate);
    ui_dispose_menu(kCPMenuPopup);
    // The choice may have closed the window; draw only what is still there.
    const int16_t menu = static_cast<int16_t>(choice >> 16), item = static_cast<int16_t>(choice & 0xFFFF);
    if (cP->os_cp != nullptr && cP->os_cp->normal != nullptr) av_OS_CP_DrawPopupIcon(cP, false);
    if (menu == kCPMenuSize) av_UI_CP_Menu_DisplaySize(cP, item);
    else if (menu == kCPMenuFrameRate) av_UI_CP_Menu_FrameRate(cP, item);
    else if (menu == kCPMenuPopup) av_UI_CPWindow_Popup_HandlePopupMenuItem(cP, item);
}

void av_UI_CPWindow_Popup_AdjustPopupMenu(T_cP* cP, int16_t menu)
{
    if (g_cp_profile) {
        UiMenuItemDesc d{"View profile"};
        // Inserting after item 2 makes the new row item 3.
        ui_insert_menu_item(menu, 2, d);
        ui_enable_menu_item(menu, 3, true);
    }
    for (const FilledItem& f : kFilled) {
        // Cleared for each item, so a command that writes no text leaves the menu's own wording in
        // place. The last byte is forced to zero afterwards in case a command fills the whole
        // buffer.
        char text[kTitleSize] = {};
        const bool enabled = f.enable(cP, text, kTitleSize);
        text[kTitleSize - 1] = 0;
        if (text[0] != 0) ui_set_menu_item_text(menu, cp_mi(f.item), text);
        ui_enable_menu_item(menu, cp_mi(f.item), enabled);
    }
    ui_check_menu_item(menu, cp_mi(18), av_UI_CP_Menu_CheckBanner(cP));
    ui_check_menu_item(menu, cp_mi(19), av_UI_CP_Menu_CheckButtons(cP));
    ui_check_menu_item(menu, cp_mi(20), av_UI_CP_Menu_CheckReflect(cP));
}

// Items 2 to 4 equal the size codes, so display_mode 3 checks "320 x 240". Item 1 stays disabled,
// and a collapsed party gets no check mark at all.
void av_UI_CPWindow_Popup_AdjustSizeMenu(T_cP* cP)
{
    ui_enable_menu_item(kCPMenuSize, 1, false);
    for (int16_t item = 2; item <= 4; ++item)
        ui_check_menu_item(kCPMenuSize, item, !cP->collapsed && cP->display_mode == item);
}

void av_UI_CPWindow_Popup_AdjustFrameRateMenu(T_cP* cP)
{
    for (int16_t item = 1; item <= 3; ++item) ui_check_menu_item(kCPMenuFrameRate, item, cP->frame_rate == item);
}

void av_UI_CPWindow_Popup_HandlePopupMenuItem(T_cP* cP, int16_t item)
{
    // Undoes the shift before the switch: item 3 is the profile, and a chosen 6 becomes 5, the
    // bookmark command. Items 1 and 2 lie above the inserted row and need no change.
    if (g_cp_profile) {
        if (item == 3) {
            av_UI_CP_Menu_ProfileView(cP);
            return;
        }
        if (item > 3) --item;
    }
    switch (item) {
    case 1: av_UI_CP_Menu_Disconnect(cP); break;
    case 2: av_UI_CP_Menu_Send(cP); break;
    case 3: av_UI_CP_Menu_Files(cP); break;
    case 5: av_UI_CP_Menu_Bookmark(cP); break;
    case 6: av_UI_CP_Menu_Settings(cP); break;
    case 7: av_UI_CP_Menu_Archive(cP); break;
    case 8: av_UI_CP_Menu_AVM(cP); break;
    case 10: av_UI_CP_Menu_Blacklist(cP); break;
    case 11: av_UI_CP_Menu_Remove(cP); break;
    case 12: av_UI_CP_Menu_Ban(cP); break;
    case 13: av_UI_CP_Menu_Ban_Long(cP); break;
    case 18: av_UI_CP_Menu_Banner(cP); break;
    case 19: av_UI_CP_Menu_Buttons(cP); break;
    case 20: av_UI_CP_Menu_Reflect(cP); break;
    default: break;
    }
}
