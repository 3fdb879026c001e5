// The address-book window's resource tables (see ab_window_res.h): its
// colour icons (ab_window_icons.cpp), the window template and the dialog
// templates of the contact settings and place dialogs. The I-beam cursor
// is the application's (CURS 1).
#include "addressbook/window/ab_window_res.h"

#include <iterator>
#include <vector>

#include "app/app_resources.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_resources.h"

namespace {

// 144: the contact settings, one group of choices under each label.
const UiDialogItem kUserSettingsItems[] = {
    /* 1 */ {kUiItemButton, {392, 290, 414, 370}, "OK", true},
    /* 2 */ {kUiItemButton, {392, 200, 414, 280}, "Cancel", true},
    /* 3 */ {kUiItemRadio, {30, 20, 48, 190}, "Use my general setting", true},
    /* 4 */ {kUiItemRadio, {50, 20, 68, 190}, "Always accept", true},
    /* 5 */ {kUiItemRadio, {70, 20, 88, 190}, "Ask me first", true},
    /* 6 */ {kUiItemRadio, {90, 20, 108, 190}, "Only with calling code", true},
    /* 7 */ {kUiItemRadio, {110, 20, 128, 190}, "Block this contact", true},
    /* 8 */ {kUiItemStatic, {8, 14, 26, 190}, "Calls", false},
    /* 9 */ {kUiItemRadio, {30, 200, 48, 370}, "Use my general setting", true},
    /* 10 */ {kUiItemRadio, {50, 200, 68, 370}, "Always accept", true},
    /* 11 */ {kUiItemRadio, {70, 200, 88, 370}, "Ask me first", true},
    /* 12 */ {kUiItemRadio, {90, 200, 108, 370}, "Refuse messages", true},
    /* 13 */ {kUiItemStatic, {8, 194, 26, 370}, "Messages", false},
    /* 14 */ {kUiItemRadio, {170, 20, 188, 190}, "Ask me", true},
    /* 15 */ {kUiItemRadio, {190, 20, 208, 190}, "Always accept", true},
    /* 16 */ {kUiItemRadio, {210, 20, 228, 190}, "Always refuse", true},
    /* 17 */ {kUiItemStatic, {148, 14, 166, 190}, "Files and URLs it sends", false},
    /* 18 */ {kUiItemRadio, {170, 200, 188, 370}, "Ask me", true},
    /* 19 */ {kUiItemRadio, {190, 200, 208, 370}, "Always accept", true},
    /* 20 */ {kUiItemRadio, {210, 200, 228, 370}, "Always refuse", true},
    /* 21 */ {kUiItemStatic, {148, 194, 166, 370}, "File offers", false},
    /* 22 */ {kUiItemCheck, {290, 20, 308, 370}, "Accept audio/video messages", true},
    /* 23 */ {kUiItemCheck, {312, 20, 330, 370}, "Refuse audio/video messages", true},
    /* 24 */ {kUiItemStatic, {268, 14, 286, 370}, "Audio/video messages", false},
};

// 139: the place text, a name and a comment under a prompt.
const UiDialogItem kPlaceTextItems[] = {
    /* 1 */ {kUiItemButton, {150, 250, 172, 330}, "OK", true},
    /* 2 */ {kUiItemButton, {150, 160, 172, 240}, "Cancel", true},
    /* 3 */ {kUiItemEdit, {62, 100, 84, 330}, "", true},
    /* 4 */ {kUiItemEdit, {96, 100, 118, 330}, "", true},
    /* 5 */ {kUiItemStatic, {12, 14, 52, 330}, "", false},
    /* 6 */ {kUiItemStatic, {64, 14, 82, 94}, "Name:", false},
    /* 7 */ {kUiItemStatic, {98, 14, 116, 94}, "Comment:", false},
};

// 142: the place settings of the operators' form.
const UiDialogItem kPlaceSettingsItems[] = {
    /* 1 */ {kUiItemButton, {372, 300, 394, 380}, "OK", true},
    /* 2 */ {kUiItemButton, {372, 210, 394, 290}, "Cancel", true},
    /* 3 */ {kUiItemStatic, {10, 14, 46, 380}, "", false},
    /* 4 */ {kUiItemStatic, {56, 14, 74, 94}, "Name:", false},
    /* 5 */ {kUiItemEdit, {54, 100, 76, 380}, "", true},
    /* 6 */ {kUiItemStatic, {88, 14, 106, 94}, "Comment:", false},
    /* 7 */ {kUiItemEdit, {86, 100, 108, 380}, "", true},
    /* 8 */ {kUiItemRadio, {142, 20, 160, 120}, "Place", true},
    /* 9 */ {kUiItemRadio, {162, 20, 180, 120}, "Home", true},
    /* 10 */ {kUiItemRadio, {182, 20, 200, 120}, "Room", true},
    /* 11 */ {kUiItemRadio, {202, 20, 220, 120}, "List", true},
    /* 12 */ {kUiItemCheck, {142, 140, 160, 380}, "Users may add homes", true},
    /* 13 */ {kUiItemCheck, {162, 140, 180, 380}, "May be added to home links", true},
    /* 14 */ {kUiItemCheck, {182, 140, 200, 380}, "Empty homes shown apart", true},
    /* 15 */ {kUiItemRadio, {222, 20, 240, 130}, "Persistent list", true},
    /* 16 */ {kUiItemCheck, {202, 140, 220, 380}, "Members called without joining", true},
    /* 17 */ {kUiItemCheck, {222, 140, 240, 380}, "No join control", true},
    /* 18 */ {kUiItemCheck, {242, 140, 260, 380}, "Hidden link", true},
    /* 19 */ {kUiItemStatic, {120, 14, 138, 120}, "Kind", false},
    /* 20 */ {kUiItemEdit, {280, 100, 302, 160}, "", true},
    /* 21 */ {kUiItemStatic, {282, 14, 300, 94}, "Number:", false},
};

// Each row ties a dialog ID to its frame, title and item array. Items are addressed by their place
// in the array, counted from 1, so the numbers noted beside them are part of the contract:
// place_dialogs.cpp uses 15 for the persistent list and 20 for the number field. Inserting an item
// in the middle would shift every later number, so a new one belongs at the end. std::size takes
// the count from the array itself, so it follows such an addition.
const UiDialogTemplate kDialogs[] = {
    {kDlogUserSettings, {80, 120, 504, 510}, "Settings", kUserSettingsItems,
     static_cast<int16_t>(std::size(kUserSettingsItems)), false},
    {kDlogPlaceText, {100, 140, 284, 484}, "Place", kPlaceTextItems, static_cast<int16_t>(std::size(kPlaceTextItems)),
     false},
    {kDlogPlaceSettings, {90, 130, 494, 524}, "Place settings", kPlaceSettingsItems,
     static_cast<int16_t>(std::size(kPlaceSettingsItems)), false},
};

// Turns true on the first call to av_OS_AB_AddResources and is not reset here, so the tables are
// handed over once per run however many dialogs are opened.
bool g_added = false;

}  // namespace

// Builds a fresh description on each call, so a caller can alter the one it gets without changing
// what the next caller receives.
UiWindowDesc av_OS_AB_WindowTemplate()
{
    UiWindowDesc d;
    d.bounds = GfxRect{300, 500, 600, 760};
    d.title = "Address Book";
    // The window starts hidden, so whoever creates it has to show it explicitly.
    d.visible = false;
    d.go_away = true;
    d.growable = true;
    return d;
}

// Gathers the icons and the dialog templates into one table and passes it to the host in a single
// call. It has to run before a dialog is created by ID; open_dialog in place_dialogs.cpp calls it
// each time for that reason, so repeat calls must cost nothing and change nothing.
void av_OS_AB_AddResources()
{
    // Without this return, a second call would append all the rows again to the static table and
    // register every ID twice.
    if (g_added) return;
    // Set before the work starts, so a call that came back in here while the installation runs
    // would return at once.
    g_added = true;
    app_resources_install();
    // Static, so the rows keep a valid address after this function returns, whether or not the
    // host holds on to the pointer it is given.
    static std::vector<UiResource> table;
    // The two icon arrays run in parallel: entry i of the IDs names entry i of the art, and both
    // need kAbIconCount entries.
    for (size_t i = 0; i < kAbIconCount; ++i) table.push_back(UiResource{kUiResIcon, kAbIconIds[i], &kAbIconArt[i]});
    // The loop variable must stay a reference. The row stores its address, which has to be that of
    // the element in kDialogs; a copy would leave a pointer to a variable that is gone after the
    // loop.
    for (const UiDialogTemplate& t : kDialogs) table.push_back(UiResource{kUiResDialog, t.id, &t});
    // Handed over only when the table is complete, since a later push_back could move the rows and
    // leave data() pointing at freed memory.
    ui_add_resources(table.data(), table.size());
}
