// The invite dialog's window half (dialog 130): shows the invite record,
// takes the guest's nickname and the kind of invitation, and puts the URL
// on the clipboard. The guest password shows as bullets and the URL's
// password part as bullets too; the clipboard gets the whole URL.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/account/account_resources.h"
#include "app/account/invite.h"
#include "app/account/password_dialog.h"
#include "app/dialogs.h"
#include "crypto/sec_wipe.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_picture.h"
#include "host/ui/ui_text.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace {

// These are positions in kInviteItems, so the two must change together; 13, for instance, is the
// thirteenth row, the static text that shows the URL.
enum : int16_t {
    kItemCopy = 1, kItemClose = 2, kItemHelp = 3, kItemInstructions = 4, kItemNickLabel = 5, kItemNick = 6,
    kItemCallMe = 7, kItemJoin = 8, kItemPassLabel = 9, kItemPass = 10, kItemChange = 11, kItemNote = 12,
    kItemUrl = 13,
};
constexpr int16_t kSeparators[] = {14, 15, 16};
constexpr char kBullet = '\xA5';     // Mac Roman bullet
// With its terminator this fills the 64 bytes of T_InviteFields::nickname exactly.
constexpr int32_t kNickRead = 63;

// The record behind the open dialog. Open allocates it before the dialog and Close frees it after,
// so whenever gDialog_Invite is set this is set too, and the handlers rely on that.
T_InviteFields* g_invite_gi = nullptr;
UiDialog* gDialog_Invite = nullptr;

// One bullet for each byte, so "gp" shows as two.
std::string bullets(const char* secret) { return std::string(strlen(secret), kBullet); }

// The URL as shown: its password value masked.
std::string shown_url(const char* url)
{
    std::string s = url;
    // The password is the last part put into the query, so the search runs from the end. In
    // "u=guest@ann;p=gp" the value starts 3 past the semicolon, and its 2 bytes become 2 bullets.
    // An escaped character counts as three.
    const size_t p = s.rfind(";p=");
    if (p == std::string::npos) return s;
    size_t end = p + 3;
    while (end < s.size() && s[end] != '"') ++end;
    s.replace(p + 3, end - p - 3, std::string(end - p - 3, kBullet));
    return s;
}

// Masks a copy, as the record must keep the whole URL for the clipboard. It sets this one item
// rather than calling av_UI_Dialog_Set_Fields, which would also rewrite the nickname field while
// the user types in it.
void show_url()
{
    std::string s = shown_url(g_invite_gi->url);
    ui_set_item_text(gDialog_Invite, kItemUrl, s);
}

void set_call_me(bool on)
{
    // Must be stored before the URL is rebuilt, because com_ui_invite_url_update picks the page by
    // it.
    g_invite_gi->call_me = on;
    av_UI_Dialogs_SetDICntlValue(gDialog_Invite, kItemCallMe, on);
    av_UI_Dialogs_SetDICntlValue(gDialog_Invite, kItemJoin, !on);
    com_ui_invite_url_update(g_invite_gi);
    show_url();
}

void free_record()
{
    if (g_invite_gi == nullptr) return;
    // The record holds the guest password both as such and inside the URL, so it is wiped before
    // the memory is given back.
    sec_wipe(g_invite_gi, sizeof *g_invite_gi);
    free(g_invite_gi);
    g_invite_gi = nullptr;
}

}  // namespace

UiDialog* av_UI_Dialog_Invite() { return gDialog_Invite; }

// Returns 1 when the dialog is open afterwards, 0 when the record or the dialog could not be made.
// A dialog already open is brought forward with its record unchanged.
int32_t ui_com_invite_open_dialog()
{
    if (gDialog_Invite != nullptr) {
        ui_show_window(ui_dialog_window(gDialog_Invite));
        ui_select_window(ui_dialog_window(gDialog_Invite));
        return 1;
    }
    av_UI_Dialog_Invite_Open();
    return gDialog_Invite != nullptr;
}

void ui_com_invite_close_dialog() { av_UI_Dialog_Invite_Close(); }

// Replaces the whole record, including the nickname and the kind of invitation, then redraws from
// it. Returns 0 and does nothing while the dialog is closed.
int32_t ui_com_invite_update(const T_InviteFields* fields)
{
    if (gDialog_Invite == nullptr || g_invite_gi == nullptr) return 0;
    *g_invite_gi = *fields;
    av_UI_Dialog_Set_Fields(g_invite_gi);
    return 1;
}

// Writes to the controls only; the handlers read g_invite_gi, so the record shown should be that
// one. buttons[1] has no control here.
void av_UI_Dialog_Set_Fields(const T_InviteFields* f)
{
    UiDialog* d = gDialog_Invite;
    if (d == nullptr) return;
    ui_set_wtitle(ui_dialog_window(d), f->title);
    ui_set_item_text(d, kItemInstructions, f->instructions);
    ui_set_item_text(d, kItemNickLabel, f->nickname_label);
    ui_set_item_text(d, kItemPassLabel, f->password_label);
    ui_set_item_text(d, kItemNote, f->note);
    ui_set_item_text(d, kItemUrl, shown_url(f->url));
    ui_set_item_text(d, kItemNick, f->nickname);
    ui_set_item_text(d, kItemPass, bullets(f->guest_password));
    ui_set_control_title(d, kItemCallMe, f->call_me_title);
    ui_set_control_title(d, kItemJoin, f->join_room_title);
    ui_set_control_title(d, kItemChange, f->change_button);
    ui_set_control_title(d, kItemCopy, f->buttons[0]);
    ui_set_control_title(d, kItemClose, f->buttons[2]);
    ui_set_control_title(d, kItemHelp, f->buttons[3]);
    av_UI_Dialogs_SetDICntlValue(d, kItemCallMe, f->call_me != 0);
    av_UI_Dialogs_SetDICntlValue(d, kItemJoin, f->call_me == 0);
    // An empty password that is known still counts as unusable. With "gp" and no home room, Copy
    // and Call me are enabled but Join my room is not.
    const bool usable = f->password_known && f->guest_password[0] != '\0';
    account_dialog_enable(d, kItemCallMe, usable);
    account_dialog_enable(d, kItemCopy, usable);
    account_dialog_enable(d, kItemJoin, usable && f->home_room[0] != '\0');
}

void av_UI_Dialog_Invite_Open()
{
    if (gDialog_Invite != nullptr) return;
    g_invite_gi = static_cast<T_InviteFields*>(calloc(1, sizeof(T_InviteFields)));
    if (g_invite_gi == nullptr) return;
    gDialog_Invite = account_dialog_new(kInviteDialogId, kSeparators, 3);
    if (gDialog_Invite == nullptr) {
        free_record();
        return;
    }
    // gDialog_Invite is already set here. When the password is not known yet this call asks the
    // service for it, and a later com_set_invite_pass refreshes the dialog it finds open.
    com_ui_invite_get_fields(g_invite_gi);
    av_UI_Dialog_Set_Fields(g_invite_gi);
    // Selects the whole default nickname, so the first key typed replaces it.
    ui_select_dialog_item_text(gDialog_Invite, kItemNick, 0, 32767);
    account_dialog_show(gDialog_Invite);
}

void av_UI_Dialog_Invite_Close()
{
    if (gDialog_Invite == nullptr) return;
    UiDialog* d = gDialog_Invite;
    // Cleared before the disposal, so that code reached from there sees the dialog as closed.
    gDialog_Invite = nullptr;
    account_dialog_dispose(d, true);
    free_record();
}

void av_UI_Dialog_Invite_HandleDialogSelect(const T_UiEvent*, UiDialog* d, int16_t item)
{
    if (d == nullptr || d != gDialog_Invite) return;
    ttp_os_log("Item hit %d\n", item);
    switch (item) {
    case kItemCopy: {
        // The unmasked URL from the record, not the item's text with its bullets.
        const char* url = g_invite_gi->url;
        ui_scrap_clear();
        ui_scrap_put_text(reinterpret_cast<const uint8_t*>(url), strlen(url));
        break;
    }
    // The dialog and the record are gone after this, so nothing below may use either.
    case kItemClose: av_UI_Dialog_Invite_Close(); break;
    case kItemHelp: com_ui_invite_help(); break;
    // Reads the field afresh each time the item is reported and rebuilds the URL from it, so no
    // separate step is needed to accept the nickname.
    case kItemNick: {
        std::string s = ui_get_item_text(d, kItemNick);
        strncpyn(g_invite_gi->nickname, s.c_str(), kNickRead + 1);
        com_ui_invite_url_update(g_invite_gi);
        show_url();
        break;
    }
    case kItemCallMe: set_call_me(true); break;
    case kItemJoin: set_call_me(false); break;
    // The invite dialog stays open; once the new password reaches com_set_invite_pass, its fields
    // and URL are refreshed.
    case kItemChange: ui_com_pass_open_dialog(1); break;
    default: break;
    }
}

void av_UI_Dialog_Invite_HandleUpdateEvent()
{
    if (gDialog_Invite != nullptr) ui_draw_dialog(gDialog_Invite);
}

void av_UI_Dialog_Invite_HandleClickContent()
{
    if (gDialog_Invite != nullptr) ui_select_window(ui_dialog_window(gDialog_Invite));
}
