// The account dialogs' templates and the small steps their window halves
// share. Item numbers are what the handlers switch on; the rectangles are
// dialog-local (top, left, bottom, right). Items no handler answers are
// labels.
#include "app/account/account_resources.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "app/dialogs.h"
#include "app/shell_calls.h"
#include "crypto/sec_wipe.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_resources.h"
#include "platform/strings.h"

namespace {

// Given to each dialog in account_dialog_new. The item rectangles below are fixed and do not grow
// with the text, so a larger size has to fit labels that are only 18 high.
constexpr int16_t kFont = 3, kFontSize = 12;

// 137: the logon dialog; 388 by 265, 388 by 400 with the account panel.
const UiDialogItem kLogonItems[] = {
    /* 1 */ {kUiItemButton, {222, 288, 244, 378}, "Logon", true},
    /* 2 */ {kUiItemButton, {222, 196, 244, 278}, "Cancel", true},
    /* 3 */ {kUiItemEdit, {18, 112, 40, 268}, "", true},
    /* 4 */ {kUiItemCheck, {20, 280, 38, 380}, "Remember", true},
    /* 5 */ {kUiItemEdit, {50, 112, 72, 268}, "", true},
    /* 6 */ {kUiItemCheck, {52, 280, 70, 380}, "Remember", true},
    /* 7 */ {kUiItemPassword, {82, 112, 104, 268}, "", true},
    /* 8 */ {kUiItemCheck, {84, 280, 102, 380}, "Remember", true},
    /* 9 */ {kUiItemStatic, {128, 16, 204, 372}, "", false},
    /* 10 */ {kUiItemButton, {222, 10, 244, 104}, "Account...", true},
    /* 11 */ {kUiItemButton, {222, 112, 244, 186}, "Help", true},
    /* 12 */ {kUiItemStatic, {21, 12, 39, 108}, "Domain:", false},
    /* 13 */ {kUiItemStatic, {53, 12, 71, 108}, "User name:", false},
    /* 14 */ {kUiItemStatic, {85, 12, 103, 108}, "Password:", false},
    /* 15 */ {kUiItemUser, {116, 10, 118, 378}, nullptr, false},
    /* 16 */ {kUiItemUser, {210, 10, 212, 378}, nullptr, false},
    /* 17 */ {kUiItemButton, {270, 20, 294, 186}, "New account...", true},
    /* 18 */ {kUiItemButton, {270, 202, 294, 368}, "Recover password...", true},
    /* 19 */ {kUiItemButton, {310, 20, 334, 186}, "Change password...", true},
    /* 20 */ {kUiItemButton, {310, 202, 334, 368}, "Register...", true},
};

// 135: new account and recovery, 388 by 405.
const UiDialogItem kPUserItems[] = {
    /* 1 */ {kUiItemButton, {362, 288, 384, 378}, "Submit", true},
    /* 2 */ {kUiItemButton, {362, 196, 384, 278}, "Cancel", true},
    /* 3 */ {kUiItemButton, {362, 10, 384, 84}, "Help", true},
    /* 4 */ {kUiItemStatic, {14, 20, 32, 368}, "Enter your e-mail address:", false},
    /* 5 */ {kUiItemEdit, {34, 20, 56, 368}, "", true},
    /* 6 */ {kUiItemStatic, {66, 20, 84, 368}, "Enter your e-mail address again:", false},
    /* 7 */ {kUiItemEdit, {86, 20, 108, 368}, "", true},
    /* 8 */ {kUiItemStatic, {118, 20, 136, 368}, "Choose a user name:", false},
    /* 9 */ {kUiItemEdit, {138, 20, 160, 220}, "", true},
    /* 10 */ {kUiItemStatic, {140, 228, 160, 380}, "letters, digits, - and _", false},
    /* 11 */ {kUiItemCheck, {176, 20, 196, 280}, "I agree to the terms and conditions", true},
    /* 12 */ {kUiItemButton, {174, 288, 196, 378}, "Terms...", true},
    /* 13 */ {kUiItemCheck, {204, 20, 224, 368}, "Tell me about news of the service", true},
    /* 14 */ {kUiItemStatic, {238, 20, 340, 368}, "", false},
    /* 15 */ {kUiItemUser, {348, 10, 350, 378}, nullptr, false},
};

// 140: password change.
const UiDialogItem kPassItems[] = {
    /* 1 */ {kUiItemButton, {208, 288, 230, 378}, "Change", true},
    /* 2 */ {kUiItemButton, {208, 196, 230, 278}, "Cancel", true},
    /* 3 */ {kUiItemPassword, {18, 200, 40, 378}, "", true},
    /* 4 */ {kUiItemPassword, {50, 200, 72, 378}, "", true},
    /* 5 */ {kUiItemPassword, {82, 200, 104, 378}, "", true},
    /* 6 */ {kUiItemStatic, {122, 16, 190, 372}, "", false},
    /* 7 */ {kUiItemStatic, {21, 12, 39, 196}, "Enter logon password:", false},
    /* 8 */ {kUiItemStatic, {53, 12, 71, 196}, "New logon password:", false},
    /* 9 */ {kUiItemStatic, {85, 12, 103, 196}, "Re-enter new password:", false},
    /* 10 */ {kUiItemUser, {114, 10, 116, 378}, nullptr, false},
    /* 11 */ {kUiItemUser, {196, 10, 198, 378}, nullptr, false},
    /* 12 */ {kUiItemUser, {6, 10, 8, 378}, nullptr, false},
};

// 130: invite.
const UiDialogItem kInviteItems[] = {
    /* 1 */ {kUiItemButton, {286, 250, 308, 430}, "Copy URL to clipboard", true},
    /* 2 */ {kUiItemButton, {286, 150, 308, 240}, "Close", true},
    /* 3 */ {kUiItemButton, {286, 10, 308, 90}, "Help", true},
    /* 4 */ {kUiItemStatic, {10, 16, 44, 424}, "", false},
    /* 5 */ {kUiItemStatic, {61, 16, 79, 132}, "Nickname:", false},
    /* 6 */ {kUiItemEdit, {58, 136, 80, 300}, "", true},
    /* 7 */ {kUiItemRadio, {56, 312, 76, 430}, "Call me", true},
    /* 8 */ {kUiItemRadio, {80, 312, 100, 430}, "Join my room", true},
    /* 9 */ {kUiItemStatic, {111, 16, 129, 132}, "Guest password:", false},
    /* 10 */ {kUiItemStatic, {111, 136, 129, 300}, "", false},
    /* 11 */ {kUiItemButton, {107, 312, 129, 430}, "Change password", true},
    /* 12 */ {kUiItemStatic, {138, 16, 156, 424}, "", false},
    /* 13 */ {kUiItemStatic, {174, 16, 264, 424}, "", false},
    /* 14 */ {kUiItemUser, {50, 10, 52, 430}, nullptr, false},
    /* 15 */ {kUiItemUser, {164, 10, 166, 430}, nullptr, false},
    /* 16 */ {kUiItemUser, {274, 10, 276, 430}, nullptr, false},
};

// An item's number is its position in its table, counted from 1, so a new item goes at the end;
// one put in the middle would shift the numbers the handlers switch on. The item count follows
// from the table by std::size. The logon template starts 265 high, which leaves out items 17 to
// 20, whose tops are at 270 and 310, until the window is made taller.
const UiDialogTemplate kTemplates[] = {
    ui_hidden_dialog_template(137, 388, 265, "Logon", kLogonItems, int16_t(std::size(kLogonItems))),
    ui_hidden_dialog_template(135, 388, 405, "New Account", kPUserItems, int16_t(std::size(kPUserItems))),
    ui_hidden_dialog_template(140, 388, 245, "Change Logon Password", kPassItems, int16_t(std::size(kPassItems))),
    ui_hidden_dialog_template(130, 440, 320, "Create an invite URL", kInviteItems, int16_t(std::size(kInviteItems))),
};

// Pairs each dialog id with its template by index, so the order here and in kTemplates must change
// together. The entries point into kTemplates, which lives as long as the program.
const UiResource kResources[] = {
    {kUiResDialog, 137, &kTemplates[0]},
    {kUiResDialog, 135, &kTemplates[1]},
    {kUiResDialog, 140, &kTemplates[2]},
    {kUiResDialog, 130, &kTemplates[3]},
};

// Set once and never cleared, so the templates are added a single time however often dialogs are
// opened and closed. It has no lock, as the dialogs are used from one thread.
bool g_installed = false;

}  // namespace

// May be called again at no cost; account_dialog_new calls it itself, so opening a dialog needs no
// earlier setup step.
void account_resources_install()
{
    if (g_installed) return;
    g_installed = true;
    ui_add_resources(kResources, std::size(kResources));
}

// Builds the dialog but leaves it hidden, so the caller can fill in its texts before
// account_dialog_show. Returns null when the toolkit makes no dialog, and the caller must check
// for that.
UiDialog* account_dialog_new(int16_t id, const int16_t* separators, int count)
{
    account_resources_install();
    UiDialog* d = ui_get_new_dialog_id(id);
    if (d == nullptr) return nullptr;
    av_UI_Dialogs_SetDialogFontSize(d, kFont, kFontSize);
    // The separators are item numbers of kUiItemUser rows in the template; the invite dialog, for
    // example, passes 14, 15 and 16.
    for (int i = 0; i < count; ++i) av_UI_Dialogs_SetUserItem_BevelRect(d, separators[i]);
    // Every template above keeps to this order: item 1 is the main action and item 2 is Cancel or
    // Close. A new template has to do the same.
    ui_set_dialog_default_item(d, 1);
    ui_set_dialog_cancel_item(d, 2);
    return d;
}

// Call it once for a dialog, after its items are filled. The opened notice at the end is matched
// by the closed notice in account_dialog_dispose.
void account_dialog_show(UiDialog* d)
{
    UiWindow* w = ui_dialog_window(d);
    ui_show_window(w);
    ui_select_window(w);
    ui_draw_dialog(d);
    av_Menus_NotifyWindowOpened();
}

// Pass shown as false for a dialog that was made but never went through account_dialog_show;
// otherwise the menus would hear of a closing without an opening. The pointer is dead afterwards,
// so the caller drops its own copy.
void account_dialog_dispose(UiDialog* d, bool shown)
{
    ui_dispose_dialog(d);
    if (shown) av_Menus_NotifyWindowClosed();
}

void account_dialog_status(UiDialog* d, int16_t item, const char* text, int32_t max)
{
    // strnlen stops at max, so text needs no terminator within the first max bytes. max must not
    // be negative, since the cast would turn it into a huge bound.
    std::string s(text, strnlen(text, size_t(max)));
    // The texts may carry carriage returns as line ends: "a\rb" is shown as "a" above "b".
    std::replace(s.begin(), s.end(), '\r', '\n');
    ui_set_item_text(d, item, s);
}

void account_dialog_enable(UiDialog* d, int16_t item, bool on)
{
    // A hilite of 255 means disabled. With hilite 255 and on false both sides are false and
    // nothing happens; with hilite 0 and on false they differ, and the item is disabled.
    if ((ui_control_hilite(d, item) != 255) != on) av_UI_Dialogs_EnableItem(d, item, on);
}

// size is the whole size of out, as handed to strncpyn; longer text is cut to fit.
void account_dialog_field(UiDialog* d, int16_t item, char* out, int32_t size)
{
    std::string s = ui_get_item_text(d, item);
    strncpyn(out, s.c_str(), size);
    // Clears just this local copy. The field itself and out still hold the text, so a caller that
    // reads a password wipes out when done with it.
    sec_wipe(s.data(), s.size());   // it may hold a password
}
