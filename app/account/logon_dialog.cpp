// The window half of the logon dialog (dialog 137): the fields and their
// remember boxes, the status line the core writes its progress into, the
// account panel, and the first button that reads "Logon" until a logon
// succeeds and "Okay" after. The core reaches it through ui_com_logon_*;
// every report does nothing once the dialog is gone.
#include "app/account/logon.h"

#include <cstring>

#include "app/account/account_form.h"
#include "app/account/account_resources.h"
#include "app/account/password_dialog.h"
#include "app/dialogs.h"
#include "app/shell_calls.h"
#include "core/com_identity.h"
#include "crypto/sec_wipe.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_sound.h"
#include "platform/messages.h"
#include "session/contact_menu.h"

namespace {

// The panel items 17 to 20 must stay consecutive: set_panel and ui_com_logon_open_dialog walk them
// from kItemNewAccount to kItemRegister.
enum : int16_t {
    kItemSubmit = 1, kItemCancel = 2, kItemDomain = 3, kItemRememberDomain = 4, kItemUser = 5,
    kItemRememberUser = 6, kItemPassword = 7, kItemRememberPassword = 8, kItemStatus = 9, kItemPanel = 10,
    kItemHelp = 11, kItemNewAccount = 17, kItemRecover = 18, kItemChangePass = 19, kItemRegister = 20,
};
constexpr int16_t kSeparators[] = {15, 16};
constexpr int16_t kWidth = 388, kHeight = 265, kPanelHeight = 400;
constexpr int32_t kStatusMax = 511;
// Longer than the form's fields, so a "domain#address" text reaches com_ui_logon_set_domain whole
// and is split there before the domain is cut to 31 characters.
constexpr int32_t kFieldRead = 255;   // characters read from a field

enum : uint32_t { kMsgLogon = 29, kMsgOkay = 108, kMsgLogonFirst = 128 };

UiDialog* gDialog_Logon = nullptr;
bool g_shown = false;                 // the window has been shown (and reported)
uint8_t g_remember[3];                // domain, user, password, as the boxes show
bool gDialog_Logon_dismiss = false;   // the last logon succeeded: item 1 closes
bool g_ui_logon_in_progress = false;
// Gates only ui_com_logon_set_status_init; the progress lines of a running logon depend on
// g_ui_logon_in_progress instead.
bool g_ui_logon_enabled = true;       // status lines may be shown
bool g_panel_open = false;

void enable(int16_t item, bool on) { account_dialog_enable(gDialog_Logon, item, on); }

// The core's setters answer 0 for a complete form and 1 for an incomplete one, or 2 and 3 for the
// same two when the user name was corrected. So 0 and 2 enable item 1, unless a logon is running.
void enable_submit(int32_t answer) { enable(kItemSubmit, !g_ui_logon_in_progress && (answer == 0 || answer == 2)); }

void show_status(const char* text) { account_dialog_status(gDialog_Logon, kItemStatus, text, kStatusMax); }

void set_panel(bool open)
{
    g_panel_open = open;
    ui_size_window(ui_dialog_window(gDialog_Logon), kWidth, open ? kPanelHeight : kHeight);
    for (int16_t i = kItemNewAccount; i <= kItemRegister; ++i) av_UI_Dialogs_ShowItem(gDialog_Logon, i, open);
}

void show_dialog()
{
    if (!g_shown) {
        g_shown = true;
        account_dialog_show(gDialog_Logon);
        return;
    }
    ui_show_window(ui_dialog_window(gDialog_Logon));
    ui_select_window(ui_dialog_window(gDialog_Logon));
}

void toggle(int16_t item, uint8_t* flag)
{
    *flag = !*flag;
    av_UI_Dialogs_SetDICntlValue(gDialog_Logon, item, *flag);
}

void read_domain()
{
    char text[kFieldRead + 1];
    account_dialog_field(gDialog_Logon, kItemDomain, text, sizeof text);
    enable_submit(com_ui_logon_set_domain(text));
}

void read_user()
{
    char text[kFieldRead + 1], fixed[kLogonUserMax + 1];
    account_dialog_field(gDialog_Logon, kItemUser, text, sizeof text);
    const int32_t r = com_ui_logon_set_name(text, fixed, sizeof fixed);
    // fixed is filled only for answers 2 and 3. Typing "an!n" stores "an_n", so the field is
    // rewritten to match the form.
    if (r == 2 || r == 3) {
        ui_sys_beep();
        ui_set_item_text(gDialog_Logon, kItemUser, fixed);
    }
    enable_submit(r);
}

void read_password()
{
    char text[kFieldRead + 1];
    SecWipe wipe(text);
    av_UI_Dialogs_GetCntrlPass(gDialog_Logon, kItemPassword, text, sizeof text);
    enable_submit(com_ui_logon_set_pass(text));
}

}  // namespace

UiDialog* av_UI_Dialog_Logon() { return gDialog_Logon; }

// Builds the dialog hidden, fills it from the form and shows it only if asked, so a logon document
// can run behind it. Without a form item 1 stays disabled, since the answer is then 1.
void av_UI_Dialog_Logon_Open(int32_t show)
{
    if (gDialog_Logon != nullptr) return;
    // The global is set before the rest because ui_com_logon_set_lg, show_status and enable work
    // on it and not on an argument.
    gDialog_Logon = account_dialog_new(kLogonDialogId, kSeparators, 2);
    if (gDialog_Logon == nullptr) return;
    g_shown = false;
    g_panel_open = false;
    T_ComLogonForm* form = com_ui_logon_init();
    if (form != nullptr) ui_com_logon_set_lg(form);
    char status[256];
    com_ui_logon_get_status(status, sizeof status);
    show_status(status);
    // Storing the password again answers whether the form is complete.
    const int32_t answer = form != nullptr ? com_ui_logon_set_pass(form->password) : 1;
    enable(kItemSubmit, !(form != nullptr && form->in_progress) && answer == 0);
    int32_t guest = 0;
    // A session connected at this point locks the account panel; the completion of a logon does
    // not revisit this button.
    enable(kItemPanel, !com_connected(&guest));
    set_panel(false);
    if (show) show_dialog();
    ui_select_dialog_item_text(gDialog_Logon, kItemUser, 0, 32767);
}

void av_UI_Dialog_Logon_Close(int32_t cancel)
{
    if (gDialog_Logon == nullptr) return;
    UiDialog* d = gDialog_Logon;
    // Cleared before com_ui_logon_close, whose cancel can complete a running logon from inside the
    // call. com_ui_logon_complete and ui_com_logon_set_complete then find no dialog and neither
    // update it nor show it again.
    gDialog_Logon = nullptr;
    g_panel_open = false;
    g_ui_logon_in_progress = false;
    const bool shown = g_shown;
    g_shown = false;
    // The menus hear of the close once the form is gone: the File menu's
    // Logon item is enabled only without one.
    account_dialog_dispose(d, false);
    com_ui_logon_close(cancel);
    if (shown) av_Menus_NotifyWindowClosed();
}

void av_UI_Dialog_Logon_HandleDialogSelect(const T_UiEvent* ev, UiDialog* d, int16_t item)
{
    if (d == nullptr || d != gDialog_Logon) return;
    switch (item) {
    case kItemSubmit: ui_com_logon_submit(); break;
    case kItemCancel: av_UI_Dialog_Logon_Close(1); break;
    case kItemDomain: read_domain(); break;
    case kItemUser: read_user(); break;
    case kItemPassword:
        // A mouse hit changes no text, so it only moves the focus and selects all; other records,
        // a null event included, read the field again. That is how text pasted without a key
        // reaches the form.
        if (ev != nullptr && ev->what == kUiMouseDown) {
            if (ui_dialog_focus_item(d) != kItemPassword) ui_select_dialog_item_text(d, kItemPassword, 0, 32767);
        } else {
            read_password();
        }
        break;
    case kItemRememberDomain: toggle(item, &g_remember[0]); break;
    case kItemRememberUser: toggle(item, &g_remember[1]); break;
    case kItemRememberPassword: toggle(item, &g_remember[2]); break;
    case kItemPanel: set_panel(!g_panel_open); break;
    case kItemHelp: com_ui_logon_help(); break;
    case kItemNewAccount:
    case kItemRecover:
        set_panel(false);
        ui_com_reg_open_dialog(item == kItemNewAccount ? kRegOpenNew : kRegOpenRecover);
        break;
    case kItemChangePass: {
        int32_t guest = 0;
        if (com_connected(&guest)) {
            set_panel(false);
            ui_com_pass_open_dialog(0);
        } else {
            ui_sys_beep();
            show_status(uss(kMsgLogonFirst));
        }
        break;
    }
    case kItemRegister:
        set_panel(false);
        com_ui_logon_register();
        break;
    default: break;
    }
}

void av_UI_Dialog_Logon_Paste(UiDialog* d)
{
    if (d != gDialog_Logon) return;
    // The null event makes the password case read the field instead of treating the paste as a
    // click.
    if (int16_t item = ui_dialog_focus_item(d)) av_UI_Dialog_Logon_HandleDialogSelect(nullptr, d, item);
}

void av_UI_Dialog_Logon_HandleUpdateEvent()
{
    if (gDialog_Logon != nullptr) ui_draw_dialog(gDialog_Logon);
}

void av_UI_Dialog_Logon_HandleClickContent()
{
    if (gDialog_Logon != nullptr) ui_select_window(ui_dialog_window(gDialog_Logon));
}

// Kind 0 opens the logon dialog alone; another kind also opens the account dialog and silences the
// opening status lines. Answers 0 only when the logon dialog can't be created.
int32_t ui_com_logon_open_dialog(int32_t kind, int32_t show)
{
    if (gDialog_Logon == nullptr) {
        av_UI_Dialog_Logon_Open(show);
        if (gDialog_Logon == nullptr) return 0;
    } else if (show) {
        // An open dialog is only brought forward, with its flags untouched: a failed document
        // logon is shown this way, with its status line and button as the completion left them.
        show_dialog();
        return 1;
    }
    g_ui_logon_in_progress = false;
    gDialog_Logon_dismiss = false;
    g_ui_logon_enabled = true;
    for (int16_t i = kItemNewAccount; i <= kItemRegister; ++i) enable(i, true);
    if (kind != 0) {
        ui_com_reg_open_dialog(kind);
        ui_com_logon_enable(0);
    }
    return 1;
}

void ui_com_logon_submit()
{
    if (gDialog_Logon == nullptr) return;
    // After a successful logon the same button means "Okay". The core also calls here for a hidden
    // document dialog, which then closes without a click.
    if (gDialog_Logon_dismiss) {
        av_UI_Dialog_Logon_Close(0);
        return;
    }
    // The flags must reach the form first, because com_ui_logon_submit copies the form into g_myID
    // and saves it.
    com_ui_logon_set_remember(g_remember[0], g_remember[1], g_remember[2], 0, 0);
    // Set before the core is called: it reports its first status line from inside
    // com_ui_logon_submit, and a refused logon completes there too. Set afterwards, the flag would
    // lose that line and stay on after the refusal.
    g_ui_logon_in_progress = true;
    enable(kItemSubmit, false);
    com_ui_logon_submit();
}

int32_t ui_com_logon_set_status(const char* text)
{
    if (gDialog_Logon == nullptr || !g_ui_logon_in_progress || text == nullptr) return 0;
    show_status(text);
    return 1;
}

int32_t ui_com_logon_set_status_welcome(const char* text) { return ui_com_logon_set_status(text); }

int32_t ui_com_logon_set_status_init(const char* text)
{
    if (gDialog_Logon == nullptr || !g_ui_logon_enabled || text == nullptr) return 0;
    show_status(text);
    return 1;
}

void ui_com_logon_set_complete(int32_t success, int32_t, const char* text)
{
    if (gDialog_Logon == nullptr) return;
    int32_t guest = 0;
    com_connected(&guest);
    guest = guest || (g_myID.flags & kIdFlagGuest) || g_myID.guest_logon;
    gDialog_Logon_dismiss = success != 0;
    g_ui_logon_in_progress = false;
    ui_set_control_title(gDialog_Logon, kItemSubmit, uss(success ? kMsgOkay : kMsgLogon));
    enable(kItemNewAccount, !success);
    enable(kItemRecover, !success);
    enable(kItemRegister, !success);
    enable(kItemChangePass, !guest);
    enable(kItemSubmit, true);
    // The core passes null here, so the last progress line or the refusal's reason stays on show.
    if (text != nullptr && text[0] != '\0') show_status(text);
}

void ui_com_logon_enable(int32_t flag) { g_ui_logon_enabled = flag != 0; }

// Writes the form into the controls and g_remember together, so that a later submit sends back
// what the boxes show. Item 1 is not re-evaluated here.
void ui_com_logon_set_lg(const T_ComLogonForm* form)
{
    if (gDialog_Logon == nullptr || form == nullptr) return;
    ui_set_item_text(gDialog_Logon, kItemDomain, form->domain);
    ui_set_item_text(gDialog_Logon, kItemUser, form->user);
    av_UI_Dialogs_SetCntrlPass(gDialog_Logon, kItemPassword, form->password);
    g_remember[0] = form->remember_domain;
    g_remember[1] = form->remember_user;
    g_remember[2] = form->remember_password;
    av_UI_Dialogs_SetDICntlValue(gDialog_Logon, kItemRememberDomain, g_remember[0]);
    av_UI_Dialogs_SetDICntlValue(gDialog_Logon, kItemRememberUser, g_remember[1]);
    av_UI_Dialogs_SetDICntlValue(gDialog_Logon, kItemRememberPassword, g_remember[2]);
}

int32_t ui_com_logon_suggest_pass_change(int32_t value) { return value; }
