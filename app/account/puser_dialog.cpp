// The new-account and recovery dialog (dialog 135). A new account takes an
// e-mail address twice, a user name and agreement to the terms; recovery
// takes a registered address or an existing user name. The fields go to
// the account form, whose status and completion come back here; the
// status keeps the text before the last one, so a warning that clears
// brings it back.
#include "app/account/account_form.h"

#include <cstring>
#include <string>

#include "app/account/account_resources.h"
#include "app/account/logon.h"
#include "app/dialogs.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_sound.h"
#include "platform/messages.h"
#include "platform/url_launch.h"

namespace {

// Runs one window that serves both account creation and password recovery through the account
// form. Opening it fixes the mode in g_recover, starts the form and hides the items that recovery
// does not use. Edits and ticks go through the select handler to the form, whose answer enables or
// disables the submit button. Status and completion calls update the window only while
// gDialog_PUser is set, and after a success the submit button closes the dialog.
enum : int16_t {
    kItemSubmit = 1, kItemCancel = 2, kItemHelp = 3, kLabelEmail = 4, kItemEmail = 5, kLabelEmail2 = 6,
    kItemEmail2 = 7, kLabelName = 8, kItemName = 9, kItemTerms = 11, kItemTermsPage = 12, kItemNotify = 13,
    kItemStatus = 14,
};
constexpr int16_t kSeparators[] = {15};
constexpr int32_t kStatusMax = 255;
constexpr int32_t kFieldRead = 255;

enum : uint32_t { kMsgOkay = 108, kMsgTermsPage = 119, kMsgHelpPage = 122 };

constexpr char kNewStatus[] = "Complete all fields and a logon password will be e-mailed to you";
constexpr char kRecoverStatus[] =
    "Enter a registered email OR a username and a new logon password will be sent to the registered e-mail "
    "address";

UiDialog* gDialog_PUser = nullptr;
bool g_recover = false;
bool g_completed = false;
uint8_t g_terms = 0, g_notify = 0;   // kept between openings
std::string g_status, g_previous;

void enable(int16_t item, bool on) { account_dialog_enable(gDialog_PUser, item, on); }

void read_field(int16_t item)
{
    char text[kFieldRead + 1];
    account_dialog_field(gDialog_PUser, item, text, sizeof text);
    int32_t r = 1;
    if (item == kItemEmail) {
        r = com_ui_reg_set_email(text);
    } else if (item == kItemEmail2) {
        r = com_ui_reg_set_email2(text);
    } else {
        char fixed[kUNameMax + 2];
        r = com_ui_reg_set_name(text, fixed, sizeof fixed);
        // With answers 2 and 3 the form's version of the name, left in fixed, replaces what was
        // typed, and a beep tells the user. Both also leave the submit button disabled, since only
        // 0 enables it below.
        if (r == 2 || r == 3) {
            ui_sys_beep();
            ui_set_item_text(gDialog_PUser, kItemName, fixed);
        }
    }
    enable(kItemSubmit, r == 0);
}

}  // namespace

UiDialog* av_UI_Dialog_PUser() { return gDialog_PUser; }

int32_t ui_com_reg_open_dialog(int32_t kind)
{
    av_UI_Dialog_PUser_Open(kind == kRegOpenRecover);
    return 1;
}

void av_UI_Dialog_PUser_Open(int32_t recover)
{
    // An open dialog is only brought to the front. It keeps its mode and texts even when the other
    // mode was asked for.
    if (gDialog_PUser != nullptr) {
        ui_select_window(ui_dialog_window(gDialog_PUser));
        return;
    }
    gDialog_PUser = account_dialog_new(kPUserDialogId, kSeparators, 1);
    if (gDialog_PUser == nullptr) return;
    UiDialog* d = gDialog_PUser;
    g_recover = recover != 0;
    g_completed = false;
    // Cleared before the form starts, so that no text from an earlier opening can come back as the
    // previous status.
    g_status.clear();
    g_previous.clear();
    av_UI_Dialogs_SetDICntlValue(d, kItemTerms, g_terms);
    av_UI_Dialogs_SetDICntlValue(d, kItemNotify, g_notify);
    com_ui_reg_init(g_recover ? kRegRecover : kRegNewAccount);
    // The tick survives from the last opening, so the newly started form has to be told of it;
    // otherwise the box could show an agreement the form does not know about.
    com_ui_reg_set_terms(g_terms);
    if (g_recover) {
        // Recovery keeps one e-mail field and the name field, and relabels them as alternatives.
        // The new-account branch sets no labels and relies on the texts the dialog is created
        // with.
        for (int16_t i : {kLabelEmail2, kItemEmail2, kItemTerms, kItemTermsPage, kItemNotify})
            av_UI_Dialogs_ShowItem(d, i, false);
        ui_set_item_text(d, kLabelEmail, "Enter registered e-mail address:");
        ui_set_item_text(d, kLabelName, "OR, enter existing username:");
        ui_set_wtitle(ui_dialog_window(d), "Recover Password");
        ui_set_control_title(d, kItemSubmit, "Recover");
        av_UI_Dialog_PUser_SetStatus(kRecoverStatus);
    } else {
        av_UI_Dialog_PUser_SetStatus(kNewStatus);
    }
    // SetStatus has just moved the older text, empty if the form sent none, into g_previous.
    // Without this copy, a null status arriving next could blank the line.
    g_previous = g_status;   // a warning that clears brings the opening text back
    enable(kItemSubmit, false);
    ui_select_dialog_item_text(d, kItemEmail, 0, 32767);
    account_dialog_show(d);
}

void av_UI_Dialog_PUser_Close(int32_t cancel)
{
    if (gDialog_PUser == nullptr) return;
    UiDialog* d = gDialog_PUser;
    // Cleared first, so that status, completion or a second close arriving during the shutdown
    // returns at once.
    gDialog_PUser = nullptr;
    account_dialog_dispose(d, true);
    ui_com_logon_enable(1);
    com_ui_reg_close(cancel);
}

void av_UI_Dialog_PUser_HandleDialogSelect(const T_UiEvent*, UiDialog* d, int16_t item)
{
    if (d == nullptr || d != gDialog_PUser) return;
    switch (item) {
    case kItemSubmit:
        // After a success this button only closes the dialog, with cancel 0, and must not submit
        // the form again.
        if (g_completed) {
            av_UI_Dialog_PUser_Close(0);
            return;
        }
        // The notify box is hidden in recovery, so its kept value is passed on for new accounts
        // only.
        if (!g_recover) {
            com_ui_reg_set_notify(g_notify);
            com_ui_logon_set_remember(1, 1, 1, 0, 0);
        }
        // Disabled before the submit call, so that a completion arriving within it can enable the
        // button again and have the last word.
        enable(kItemSubmit, false);
        com_ui_reg_submit();
        break;
    case kItemCancel: av_UI_Dialog_PUser_Close(1); break;
    case kItemHelp: com_open_url(uss(kMsgHelpPage)); break;
    case kItemTermsPage: com_open_url(uss(kMsgTermsPage)); break;
    case kItemEmail:
    case kItemEmail2:
    case kItemName: read_field(item); break;
    // The box does not tick itself: the value flips between 0 and 1 here and is then written to
    // the control. The form judges the change at once, so withdrawing agreement can disable the
    // submit button.
    case kItemTerms:
        g_terms = !g_terms;
        av_UI_Dialogs_SetDICntlValue(d, kItemTerms, g_terms);
        enable(kItemSubmit, com_ui_reg_set_terms(g_terms) == 0);
        break;
    // Only remembered here; the form receives the value at submit.
    case kItemNotify:
        g_notify = !g_notify;
        av_UI_Dialogs_SetDICntlValue(d, kItemNotify, g_notify);
        break;
    default: break;
    }
}

// Treats a paste as an edit of the focused item, so the pasted text reaches the form as typed text
// does. A focus item of 0 does nothing.
void av_UI_Dialog_PUser_Paste(UiDialog* d)
{
    if (d != gDialog_PUser) return;
    if (int16_t item = ui_dialog_focus_item(d)) av_UI_Dialog_PUser_HandleDialogSelect(nullptr, d, item);
}

void av_UI_Dialog_PUser_HandleUpdateEvent()
{
    if (gDialog_PUser != nullptr) ui_draw_dialog(gDialog_PUser);
}

void av_UI_Dialog_PUser_HandleClickContent()
{
    if (gDialog_PUser != nullptr) ui_select_window(ui_dialog_window(gDialog_PUser));
}

// Shows a text, or with null the one before it, and returns 0 without storing anything while the
// dialog is closed. Texts are cut to 255 bytes, so one of 300 keeps its first 255. A null leaves
// g_previous unchanged, so a second null shows the same text again.
int32_t av_UI_Dialog_PUser_SetStatus(const char* text)
{
    if (gDialog_PUser == nullptr) return 0;
    if (text != nullptr) {
        g_previous = g_status;
        g_status.assign(text, strnlen(text, kStatusMax));
    } else {
        g_status = g_previous;
    }
    account_dialog_status(gDialog_PUser, kItemStatus, g_status.c_str(), kStatusMax);
    return 1;
}

int32_t av_UI_Dialog_PUser_SetComplete(int32_t success, int32_t, const char* text)
{
    if (gDialog_PUser == nullptr) return 0;
    if (text != nullptr) av_UI_Dialog_PUser_SetStatus(text);
    // Enabled for both outcomes: after a failure the button submits again under its old title, and
    // after a success it becomes the closing button. The fields need no unlocking, because
    // submitting disables only this button.
    enable(kItemSubmit, true);
    g_completed = success != 0;
    if (success) ui_set_control_title(gDialog_PUser, kItemSubmit, uss(kMsgOkay));
    return 1;
}

int32_t ui_com_reg_set_status(const char* text) { return av_UI_Dialog_PUser_SetStatus(text); }

int32_t ui_com_reg_set_complete(int32_t success, int32_t code, const char* text)
{
    return av_UI_Dialog_PUser_SetComplete(success, code, text);
}
