// The password change dialog (dialog 140) in its two modes: the logon
// password and the guest password. Its three password fields go to the
// account form; the form's status and completion come back here. The
// fields' texts are wiped from our buffers after each read.
#include "app/account/password_dialog.h"

#include <cstring>
#include <string>

#include "app/account/account_form.h"
#include "app/account/account_resources.h"
#include "app/dialogs.h"
#include "app/shell_calls.h"
#include "crypto/sec_wipe.h"
#include "host/ui/ui_dialog.h"
#include "platform/messages.h"
#include "platform/strings.h"

namespace {

// Runs one password change window on top of the account form. Opening it builds the controls for
// the chosen mode and then starts the form. Each edit passes through the select handler to
// read_field, which gives the text to the form and sets the submit button from its answer. The
// form reports back through the three ui_com_pass_set functions. gDialog_PWchange is both the
// window handle and the open flag, and g_completed turns the submit button into the button that
// closes the window.
enum : int16_t {
    kItemSubmit = 1, kItemCancel = 2, kItemOld = 3, kItemNew = 4, kItemAgain = 5, kItemStatus = 6,
    kLabelOld = 7, kLabelNew = 8, kLabelAgain = 9,
};
constexpr int16_t kSeparators[] = {10, 11, 12};
constexpr int32_t kStatusMax = 255;
constexpr int32_t kFieldRead = 255;

// ess texts.
enum : uint32_t {
    kMsgOkay = 10, kMsgGuestTitle = 30, kMsgLogonTitle = 31, kMsgEnterLogon = 32, kMsgEnterGuest = 33,
    kMsgAgainGuest = 34, kMsgNewLogon = 35, kMsgAgainLogon = 36, kMsgChange = 37,
};

UiDialog* gDialog_PWchange = nullptr;
bool g_completed = false;
std::string g_status, g_previous;   // the status shown and the one before it

void enable(int16_t item, bool on) { account_dialog_enable(gDialog_PWchange, item, on); }

void show_status(const std::string& text)
{
    if (gDialog_PWchange != nullptr) account_dialog_status(gDialog_PWchange, kItemStatus, text.c_str(), kStatusMax);
}

void read_field(int16_t item)
{
    char text[kFieldRead + 1];
    SecWipe wipe(text);
    av_UI_Dialogs_GetCntrlPass(gDialog_PWchange, item, text, sizeof text);
    int32_t r = 1;
    if (item == kItemOld) r = com_ui_reg_set_oldpass(text);
    else if (item == kItemNew) r = com_ui_reg_set_pass(text);
    else r = com_ui_reg_set_pass2(text);
    // The form's answer for the field just read decides the button alone: 0 and 2 enable it, and
    // any other result disables it.
    enable(kItemSubmit, r == 0 || r == 2);
}

}  // namespace

UiDialog* av_UI_Dialog_PWchange() { return gDialog_PWchange; }

// Returns 1 without touching anything when the dialog is already open, so a request for the other
// mode leaves the current mode and typed text alone.
int32_t ui_com_pass_open_dialog(int32_t guest)
{
    if (gDialog_PWchange != nullptr) return 1;
    // Reset before opening, because com_ui_reg_init runs inside the open call and already delivers
    // the first status; clearing afterwards would lose it.
    g_completed = false;
    g_status.clear();
    g_previous.clear();
    av_UI_Dialog_PWchange_Open(guest);
    return 1;
}

void av_UI_Dialog_PWchange_Open(int32_t guest)
{
    if (gDialog_PWchange != nullptr) return;
    gDialog_PWchange = account_dialog_new(kPassDialogId, kSeparators, 3);
    if (gDialog_PWchange == nullptr) return;
    UiDialog* d = gDialog_PWchange;
    for (int16_t i = kItemOld; i <= kItemAgain; ++i) av_UI_Dialogs_SetCntrlPass(d, i, "");
    ui_set_wtitle(ui_dialog_window(d), ess(guest ? kMsgGuestTitle : kMsgLogonTitle));
    // The first field has the same label in both modes; only the title and the two labels below it
    // depend on guest.
    ui_set_item_text(d, kLabelOld, ess(kMsgEnterLogon));
    ui_set_item_text(d, kLabelNew, ess(guest ? kMsgEnterGuest : kMsgNewLogon));
    ui_set_item_text(d, kLabelAgain, ess(guest ? kMsgAgainGuest : kMsgAgainLogon));
    ui_set_control_title(d, kItemSubmit, ess(kMsgChange));
    enable(kItemSubmit, false);
    ui_select_dialog_item_text(d, kItemOld, 0, 0);
    // The form's opening status arrives through ui_com_pass_set_status.
    com_ui_reg_init(guest ? kRegGuestPass : kRegLogonPass);
    account_dialog_show(d);
    av_Menus_AdjustEditMenu();
}

void av_UI_Dialog_PWchange_Close(int32_t cancel)
{
    if (gDialog_PWchange == nullptr) return;
    UiDialog* d = gDialog_PWchange;
    // Cleared before the window and form are shut, so a call that comes back in during either step
    // finds the dialog closed and does nothing.
    gDialog_PWchange = nullptr;
    account_dialog_dispose(d, true);
    com_ui_reg_close(cancel);
}

void av_UI_Dialog_PWchange_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item)
{
    if (d == nullptr || d != gDialog_PWchange) return;
    switch (item) {
    case kItemSubmit:
        if (g_completed) {
            av_UI_Dialog_PWchange_Close(0);
            return;
        }
        // Locked before submitting because the form can complete inside com_ui_reg_submit; locking
        // afterwards would undo the controls that ui_com_pass_set_complete has just enabled.
        for (int16_t i : {kItemSubmit, kItemOld, kItemNew, kItemAgain}) enable(i, false);
        enable(kItemCancel, true);
        com_ui_reg_submit();
        break;
    case kItemCancel: av_UI_Dialog_PWchange_Close(1); return;
    case kItemOld:
    case kItemNew:
    case kItemAgain:
        // A click into another field selects its whole text, while a click in the focused field
        // keeps the selection. Anything else, including the null event from Paste, counts as an
        // edit and is read.
        if (ev != nullptr && ev->what == kUiMouseDown) {
            if (ui_dialog_focus_item(d) != item) ui_select_dialog_item_text(d, item, 0, 32767);
        } else {
            read_field(item);
        }
        break;
    default: break;
    }
    av_Menus_AdjustEditMenu();
}

void av_UI_Dialog_PWchange_Paste(UiDialog* d)
{
    if (d != gDialog_PWchange) return;
    if (int16_t item = ui_dialog_focus_item(d)) av_UI_Dialog_PWchange_HandleDialogSelect(nullptr, d, item);
}

void av_UI_Dialog_PWchange_HandleUpdateEvent()
{
    if (gDialog_PWchange != nullptr) ui_draw_dialog(gDialog_PWchange);
}

void av_UI_Dialog_PWchange_HandleClickContent()
{
    if (gDialog_PWchange != nullptr) ui_select_window(ui_dialog_window(gDialog_PWchange));
}

int32_t ui_com_pass_set_status(const char* text)
{
    if (text != nullptr) {
        // Only one step back is kept. After "A" then "B", a null text shows "A" again and leaves
        // g_previous as it is.
        g_previous = g_status;
        g_status.assign(text, strnlen(text, kStatusMax));
    } else {
        g_status = g_previous;
    }
    show_status(g_status);
    return gDialog_PWchange != nullptr;
}

int32_t ui_com_pass_set_complete(int32_t success)
{
    if (gDialog_PWchange == nullptr) return 0;
    g_completed = success != 0;
    enable(kItemSubmit, true);
    if (success) {
        ui_set_control_title(gDialog_PWchange, kItemSubmit, ess(kMsgOkay));
    } else {
        // Failure unlocks the fields for another try, and also Cancel, which
        // ui_com_pass_set_nocancel may have disabled. After success the fields stay locked.
        for (int16_t i : {kItemOld, kItemNew, kItemAgain, kItemCancel}) enable(i, true);
        ui_set_control_title(gDialog_PWchange, kItemSubmit, ess(kMsgChange));
    }
    return 1;
}

void ui_com_pass_set_nocancel()
{
    if (gDialog_PWchange != nullptr) enable(kItemCancel, false);
}
