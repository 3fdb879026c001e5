// The invite record and its URL: the record's texts, the guest password
// and home room the core reports, and the query "d=domain;u=nick@name;
// c=code;p=password" put into the call-me or join-my-room page. The guest
// password travels in the URL by design (the guest types nothing); it is
// never logged, and stack copies of the record are wiped.
#include "app/account/invite.h"

#include <cstring>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/uc_calls.h"
#include "core/uds/uds_pass.h"
#include "crypto/sec_wipe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/url_launch.h"

namespace {

// uss texts.
enum : uint32_t { kMsgInviteHelp = 202, kMsgCallMePage = 208, kMsgJoinPage = 209, kMsgCallMeLink = 210,
                  kMsgJoinLink = 211 };
// ess texts.
enum : uint32_t {
    kMsgTitle = 38, kMsgNickname = 39, kMsgCallMe = 40, kMsgJoinRoom = 41, kMsgGuestPass = 42, kMsgChangePass = 43,
    kMsgUrl = 44, kMsgCopy = 45, kMsgEmail = 46, kMsgClose = 47, kMsgHelp = 48, kMsgGuest = 49,
    kMsgInstructions = 50, kMsgNote = 51, kMsgWait = 52, kMsgSetPass = 53, kMsgPressChange = 54,
};

constexpr int32_t kNameSplit = 21;   // the "." of a calling code is looked for this far

char g_invite_pass[kInvitePassMax + 1];   // never logged
bool g_invite_pass_known = false;
char g_invite_room[16];
bool g_invite_room_known = false;

void put(char* out, uint32_t msg) { strncpyn(out, ess(msg), 64); }

// A fresh record into the open dialog, with text in place of the instructions.
void refresh_open_dialog(const char* text)
{
    if (av_UI_Dialog_Invite() == nullptr) return;
    T_InviteFields fields;
    SecWipe wipe(fields);
    com_ui_invite_get_fields(&fields);
    if (text != nullptr && text[0] != '\0') strncpyn(fields.instructions, text, sizeof fields.instructions);
    ui_com_invite_update(&fields);
}

}  // namespace

void com_ui_invite_get_fields(T_InviteFields* f)
{
    memset(f, 0, sizeof *f);
    put(f->title, kMsgTitle);
    put(f->nickname_label, kMsgNickname);
    put(f->password_label, kMsgGuestPass);
    put(f->url_label, kMsgUrl);
    put(f->change_button, kMsgChangePass);
    put(f->buttons[0], kMsgCopy);
    put(f->buttons[1], kMsgEmail);
    put(f->buttons[2], kMsgClose);
    put(f->buttons[3], kMsgHelp);
    put(f->call_me_title, kMsgCallMe);
    put(f->join_room_title, kMsgJoinRoom);
    put(f->nickname, kMsgGuest);
    strncpyn(f->guest_password, g_invite_pass, kInvitePassMax + 1);
    if (g_invite_room_known && g_invite_room[0] != '\0') strncpyn(f->home_room, g_invite_room, sizeof g_invite_room);
    else if (com_pl_get_home_node() != 0) strncpyn(f->home_room, "default", sizeof f->home_room);
    strncpyn(f->instructions, ess(kMsgInstructions), sizeof f->instructions);
    strncpyn(f->note, ess(kMsgNote), sizeof f->note);
    f->call_me = 1;
    f->password_known = g_invite_pass_known;
    f->room_known = 1;
    f->spare = 1;
    if (!g_invite_pass_known) {
        strncpyn(f->instructions, ess(kMsgWait), sizeof f->instructions);
        uds_get_gpass_begin(0);
    } else if (g_invite_pass[0] == '\0') {
        strncpyn(f->instructions, ess(kMsgSetPass), sizeof f->instructions);
        strncpyn(f->note, ess(kMsgPressChange), sizeof f->note);
    }
    com_ui_invite_url_update(f);
}

void com_ui_invite_url_update(T_InviteFields* f)
{
    f->url[0] = '\0';
    if (f->guest_password[0] == '\0') return;
    char nick[kInviteNickEncoded], pass[kInvitePassEncoded];
    SecWipe wipe_pass(pass);
    com_url_string_encode(nick, f->nickname, sizeof nick);
    com_url_string_encode(pass, f->guest_password, sizeof pass);

    // "name.code": the name, and the calling code after the first "."
    // within the first 21 characters.
    char name[32] = {0};
    com_string_from_uname(name, &g_myID.logon_name);
    const char* code = "";
    for (int32_t i = 0; i < kNameSplit && name[i] != '\0'; ++i)
        if (name[i] == '.') {
            name[i] = '\0';
            code = name + i + 1;
            break;
        }

    char query[256];
    SecWipe wipe_query(query);
    int32_t n = 0;
    if (com_strcasecmp(g_myID.domain, g_com_domain_default) != 0)
        n += snprintfn(query + n, int32_t(sizeof query) - n, "d=%s;", g_myID.domain);
    n += snprintfn(query + n, int32_t(sizeof query) - n, "u=%s@%s", nick, name);
    if (code[0] != '\0') n += snprintfn(query + n, int32_t(sizeof query) - n, ";c=%s", code);
    snprintfn(query + n, int32_t(sizeof query) - n, ";p=%s", pass);

    const uint32_t page = f->call_me ? kMsgCallMePage : kMsgJoinPage;
    if (!f->html) {
        snprintfn(f->url, sizeof f->url, uss(page), query);
        return;
    }
    char plain[256];
    SecWipe wipe_plain(plain);
    snprintfn(plain, sizeof plain, uss(page), query);
    snprintfn(f->url, sizeof f->url, uss(f->call_me ? kMsgCallMeLink : kMsgJoinLink), '"', plain, '"');
}

void com_ui_invite_help() { com_open_url(uss(kMsgInviteHelp)); }

void com_set_invite_pass(const char* password, const char* text)
{
    sec_wipe(g_invite_pass, sizeof g_invite_pass);
    g_invite_pass_known = password != nullptr;
    if (password != nullptr) strncpyn(g_invite_pass, password, sizeof g_invite_pass);
    refresh_open_dialog(text);
}

void com_set_home_room(const char* name)
{
    memset(g_invite_room, 0, sizeof g_invite_room);
    g_invite_room_known = name != nullptr;
    if (name != nullptr) strncpyn(g_invite_room, name, sizeof g_invite_room);
    refresh_open_dialog(nullptr);
}
