// The client driver's audio/video-message, chat and configuration-document
// commands, over the real sessions. The recorder and player are the
// sessions' recording fakes (tests/support/session/avm_fakes.cpp): every
// call they record is printed as "call <line>" ("call AVF_com_play_path
// <file> preview 0 status 6 direction 0"), before the result line of the
// command that made it, else after the pass. The two message dialogs are
// the real ones on Qt's offscreen platform; each opening shows as
// "event avm-dialog send <user> <text>" or "event avm-dialog recv <user>
// <text> accept <0|1>" (a new line in the text as "|"), each closing as
// "event avm-dialog <send|recv> closed", and the commands press their
// buttons through the dialogs' own item handling.
//   record <user> <A|V> <seconds>  records a message for the contact and
//                                  stops: the recorder writes 4,000 bytes a
//                                  second; "1 <file name>"
//   avm-send [always]              Send in the send confirmation (ticking
//                                  its box first)
//   avm-discard                    Discard in the send confirmation
//   avm-accept [block]             Okay in the receive permission (Block
//                                  chosen first)
//   avm-play|avm-next|avm-prev|avm-delete <user>
//                                  the player's buttons: "<what the button
//                                  returned> <colon path the player was
//                                  last handed, or ->"
//   avm-index <user>               the loaded window, one "event avm <index>
//                                  <transfer id> <kind> <status> <name>
//                                  <archive id>" per record, then "<count>
//                                  <current> <unplayed> <play button>"
//                                  ("0 -1 0 0" with no window)
//   avm-file <user> <sent|recv> <name>  the message file's POSIX path ("-"
//                                  when it does not exist)
//   avms <0|1>                     the send-without-confirmation setting
//   target <user>                  the contact's message button, whose
//                                  tab becomes the message target:
//                                  "<target or ->"
//   say <text...>                  a typed line (com_send_message):
//                                  "<1|0> <sender>|<text shown>"
//   say-in <node> <text...>        the same typed in the tab of that place
//   broadcast <0|1>                the broadcast chat mode
//   cfg insert <address|->         stores a user to add at logon (- clears)
//   cfg call <address> <connect>   stores a user to call at logon
//   cfg open <path> <join>         stores a place path to open
//   cfg state                      "<users stored> <call address or -> <connect>"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "addressbook/ab_settings.h"
#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "core/session_calls.h"
#include "host/file_path.h"
#include "host/ui/ui_dialog.h"
#include "platform/file_path.h"
#include "platform/uname.h"
#include "session/avm_controls.h"
#include "session/avm_dialogs.h"
#include "session/avm_index.h"
#include "session/cfg_actions.h"
#include "session/send_message.h"
#include "session/session_actions.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/session/avm_fakes.h"

namespace {

// What the fake recorder writes for each second it is told it recorded.
constexpr int32_t kRecordBytesPerSecond = 4000;
constexpr long kRecordSecondsMax = 600;

size_t g_printed_calls = 0;
UiDialog* g_shown_send = nullptr;
UiDialog* g_shown_recv = nullptr;

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

T_Uc* contact_of(const std::string& user)
{
    if (user.empty() || user.size() > kUNameMax) return nullptr;
    T_UName name{};
    com_uname_from_string(&name, user.c_str());
    return uc_db_active_get(g_myID.domain, &name);
}

std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = '|';
    return text;
}

// The recorder's and player's calls not printed yet, and the dialogs that
// opened or closed since the last look.
void print_pending()
{
    const std::vector<std::string>& calls = avm_fake::state().calls;
    for (; g_printed_calls < calls.size(); g_printed_calls++) printf("call %s\n", calls[g_printed_calls].c_str());
    if (UiDialog* d = av_OS_AVMS_Dialog(); d != g_shown_send) {
        if (d) printf("event avm-dialog send %s %s\n", g_avms.user.name, one_line(ui_get_item_text(d, kAvmsText)).c_str());
        else printf("event avm-dialog send closed\n");
        g_shown_send = d;
    }
    if (UiDialog* d = av_OS_AVMR_Dialog(); d != g_shown_recv) {
        if (d)
            printf("event avm-dialog recv %s %s accept %d\n", g_avmr.user.name,
                   one_line(ui_get_item_text(d, kAvmrText)).c_str(), ui_get_control_value(d, kAvmrAccept));
        else printf("event avm-dialog recv closed\n");
        g_shown_recv = d;
    }
}

std::string record(T_Uc* uc, const std::string& kind, const std::string& seconds)
{
    char* end = nullptr;
    const long s = strtol(seconds.c_str(), &end, 10);
    if ((kind != "A" && kind != "V") || seconds.empty() || *end != '\0' || s < 0 || s > kRecordSecondsMax) return "0";
    const int32_t video = kind == "V";
    if (com_user_avm_av_button_hit(uc, video, 1) != 1) return "0";
    avm_fake::State& rec = avm_fake::state();
    const std::string path = rec.recording;
    rec.record_seconds = static_cast<int32_t>(s);
    rec.record_bytes = static_cast<int32_t>(s) * kRecordBytesPerSecond;
    if (com_user_avm_av_button_hit(uc, video, 0) != 1) return "0";
    return "1 " + path.substr(path.rfind(':') + 1);
}

std::string index_of(T_Uc* uc)
{
    const T_AvmIdx* w = uc->avm_idx;
    if (!w) return "0 -1 0 0";
    for (int32_t i = 0; i < w->count; i++) {
        const T_AvmRec& r = w->recs[static_cast<size_t>(i)];
        printf("event avm %d %u %c %u %s %u\n", i, r.ft_id, r.kind ? r.kind : '-', r.status, r.name[0] ? r.name : "-",
               r.archive_id);
    }
    return std::to_string(w->count) + " " + std::to_string(w->current) + " " + std::to_string(uc->avm_unplayed) + " " +
           std::to_string(uc->avm_play);
}

std::string file_of(T_Uc* uc, const std::string& where, const std::string& name)
{
    char folder[kAvmPath];
    const bool ok = where == "sent" ? com_user_avm_send_path(uc, folder)
                    : where == "recv" ? com_user_avm_recv_path(uc, folder)
                                      : false;
    const std::string path = std::string(folder) + name;
    HostPath hp{};
    if (!ok || name.empty() || !db_os_file_exists(path.c_str()) || host_file_path_from_colon(path.c_str(), &hp) != 0)
        return "-";
    return hp.posix;
}

std::string button(T_Uc* uc, const std::string& which)
{
    int32_t r = 0;
    if (which == "avm-play") r = com_user_avm_button_play_hit(uc);
    else if (which == "avm-next") r = com_user_avm_button_fstop_hit(uc);
    else if (which == "avm-prev") r = com_user_avm_button_bstop_hit(uc);
    else r = com_user_avm_button_delete_hit(uc);
    const std::string& shown = avm_fake::state().shown;
    return std::to_string(r) + " " + (shown.empty() ? "-" : shown);
}

std::string send_dialog(const std::vector<std::string>& w)
{
    UiDialog* d = av_OS_AVMS_Dialog();
    if (!d) return "0";
    if (w[0] == "avm-discard") {
        av_OS_AVMS_HandleDialogSelect(nullptr, d, kAvmsDiscard);
        return "1";
    }
    if (w.size() == 2 && w[1] == "always") av_OS_AVMS_HandleDialogSelect(nullptr, d, kAvmsAlways);
    else if (w.size() != 1) return "0";
    av_OS_AVMS_HandleDialogSelect(nullptr, d, kAvmsSend);
    return "1";
}

std::string recv_dialog(const std::vector<std::string>& w)
{
    UiDialog* d = av_OS_AVMR_Dialog();
    if (!d) return "0";
    if (w.size() == 2 && w[1] == "block") av_OS_AVMR_HandleDialogSelect(nullptr, d, kAvmrBlock);
    else if (w.size() != 1) return "0";
    av_OS_AVMR_HandleDialogSelect(nullptr, d, kAvmrOkay);
    return "1";
}

std::string say(uint32_t place, const std::string& line)
{
    char text[256], sender[64] = "";
    snprintf(text, sizeof text, "%s", line.c_str());
    const int32_t handled = com_send_message(place, text, sizeof text, sender, sizeof sender, nullptr);
    return std::to_string(handled) + " " + sender + "|" + text;
}

std::string target(T_Uc* uc)
{
    if (com_message_target() != uc) com_message_button_hit(uc);
    const T_Uc* t = com_message_target();
    return t ? t->uid.name.name : "-";
}

std::string cfg(const std::vector<std::string>& w)
{
    const std::string& what = w.size() > 1 ? w[1] : "";
    if (what == "insert" && w.size() == 3)
        return std::to_string(com_cfg_set_insert_user(w[2] == "-" ? nullptr : w[2].c_str()));
    if (what == "call" && w.size() == 4) {
        com_cfg_set_call_path(w[2].c_str(), atoi(w[3].c_str()));
        return "1";
    }
    if (what == "open" && w.size() == 4) {
        com_cfg_set_open_path(w[2].c_str(), atoi(w[3].c_str()));
        return "1";
    }
    if (what == "state" && w.size() == 2) {
        char call[kCfgCallPathMax + 1];
        int32_t connect = 0;
        com_cfg_get_call_path(call, &connect);
        return std::to_string(com_cfg_insert_user_count()) + " " + (call[0] ? call : "-") + " " +
               std::to_string(connect);
    }
    return "0";
}

}  // namespace

bool driver_avm_command(const std::string& line, std::string* out)
{
    const std::vector<std::string> w = words(line);
    const std::string& c = w[0];
    const size_t n = w.size();
    if (c == "say" && n >= 2) {
        const size_t at = line.find("say") + 3;
        *out = say(0, line.substr(line.find_first_not_of(' ', at)));
    } else if (c == "say-in" && n >= 3) {
        const size_t at = line.find(w[1], line.find("say-in") + 6) + w[1].size();
        *out = say(static_cast<uint32_t>(strtoul(w[1].c_str(), nullptr, 10)), line.substr(line.find_first_not_of(' ', at)));
    } else if (c == "cfg") {
        *out = cfg(w);
    } else if (c == "avm-send" || c == "avm-discard") {
        *out = send_dialog(w);
    } else if (c == "avm-accept") {
        *out = recv_dialog(w);
    } else if ((c == "avms" || c == "broadcast") && n == 2 && (w[1] == "0" || w[1] == "1")) {
        if (c == "avms") com_ab_settings_avms_set(w[1] == "1");
        else com_set_broadcast_chat_mode(w[1] == "1");
        *out = "1";
    } else if ((c == "record" && n == 4) || (c == "avm-file" && n == 4) ||
               ((c == "avm-play" || c == "avm-next" || c == "avm-prev" || c == "avm-delete" || c == "avm-index" ||
                 c == "target") &&
                n == 2)) {
        T_Uc* uc = contact_of(w[1]);
        if (!uc) *out = "0";
        else if (c == "record") *out = record(uc, w[2], w[3]);
        else if (c == "avm-file") *out = file_of(uc, w[2], w[3]);
        else if (c == "avm-index") *out = index_of(uc);
        else if (c == "target") *out = target(uc);
        else *out = button(uc, c);
    } else {
        return false;
    }
    print_pending();
    return true;
}

void driver_avm_maint() { print_pending(); }
