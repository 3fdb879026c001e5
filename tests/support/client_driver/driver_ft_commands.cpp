// The client driver's file-transfer commands, over the real sessions. The
// content window, the permission and options dialogs and the chat window's
// file lines are the recording fakes of tests/support/session/ft_fakes.h;
// each call they record is printed as one line after the pass that made it:
//   "call ui_browser_permit_dialog <user> <id> <name>"
//   "call av_UI_ChatOutput_AdjustFileMsg <id> <text>"
//   "call av_UI_ChatSetFTStatus <text>", "call ui_browser_set_status_bar <text>"
//   (a progress line only when its share differs from the last one's)
//   "call ui_browser_navigate_file <title>|<path>", "call <name> <text>" (others)
// Paths are relative to this driver's data folder, with "/" between names.
//   offer <user> <path>          offers the file or folder by message
//   push <path>                  offers it to every party of the call
//   click <user> <id>            a click on the contact's file line of id
//   permit <user> <choice>       the answer to the contact's open
//                                permission dialog (0 no, 1 never, 2 yes,
//                                3 always); 0 when none is open
//   fto <user> <id> <choice>     the options dialog of the item with that
//                                choice (sent: 0 pause, 1 send, 2 cancel;
//                                received: 0 stop, 1 receive, 2 delete)
//   ft-state                     "<n>": each record printed first as
//                                "event ft <user|-> <queue> <id> <state>
//                                <offset> <total> <name>" (queues recv,
//                                send, req, connect), each active contact
//                                as "event ftcipher <user> <0|1>" (1: its
//                                segments go enciphered)
//   raw <user> <hex>             sends the bytes as one request over the
//                                contact's connection (a scripted peer) and
//                                waits for its reply (10 s at most): "1
//                                <type> <value>" of the reply's first
//                                statement, "1 -" when none came, "0" when
//                                not sent
//   seg-rtt <user> <count>       round trips of count requests, one at a
//                                time, each as long as the transport
//                                recommends (a segment message's length),
//                                holding one statement the peer does not
//                                know (it answers with error 2 at once):
//                                "<bytes> <min us> <median us>", "0" when
//                                one was not sent or not answered in 10 s;
//                                this side runs its passes back to back
//                                while it waits, so that only the
//                                transport and the peer's loop count
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/uc_calls.h"
#include "media/media_glue.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/uname.h"
#include "session/file_transfer.h"
#include "session/file_transfer_messages.h"
#include "session/file_transfer_options.h"
#include "session/file_transfer_state.h"
#include "session/pending_calls.h"
#include "session/user_statements.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/session/ft_fakes.h"
#include "transport/com_ttp.h"

// The media glue's URL switches as the sessions ask them (the linker
// reroutes their calls here): a party of the driver's call sends and takes
// files, as with the content window's sharing on and the party's request
// already in.
bool drv_url_send_to(T_cP*) asm("__wrap__Z18VT_Get_URL_send_toP4T_cP");
bool drv_url_send() asm("__wrap__Z15VT_Get_URL_sendv");
bool drv_url_recv_from(T_cP*) asm("__wrap__Z20VT_Get_URL_recv_fromP4T_cP");
bool drv_url_recv() asm("__wrap__Z15VT_Get_URL_recvv");
bool drv_url_send_to(T_cP*) { return true; }
bool drv_url_send() { return true; }
bool drv_url_recv_from(T_cP*) { return true; }
bool drv_url_recv() { return true; }

// Every peer reply with a body is tapped on its way to the sessions: its
// first statement's type and id-body value, for raw's answer.
void real_com_user_proc_reply(T_ComTtpTc*, T_Uc*, const uint8_t*, const uint8_t*) asm(
    "__real__Z19com_user_proc_replyP10T_ComTtpTcP4T_UcPKhS4_");
void tap_com_user_proc_reply(T_ComTtpTc* tc, T_Uc* uc, const uint8_t* data, const uint8_t* end) asm(
    "__wrap__Z19com_user_proc_replyP10T_ComTtpTcP4T_UcPKhS4_");

namespace {
uint32_t g_replies = 0;
std::string g_last_reply;
}  // namespace

void tap_com_user_proc_reply(T_ComTtpTc* tc, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    g_replies++;
    g_last_reply = end - data >= 4 ? std::to_string(data[0]) : "-";
    if (end - data >= 12) g_last_reply += " " + std::to_string(be_get32(data + 8));
    real_com_user_proc_reply(tc, uc, data, end);
}

namespace {

struct Printed {
    size_t calls = 0, chat_status = 0, content_status = 0, chat_lines = 0, navigated = 0, dialogs = 0;
    std::string chat_progress, content_progress;  // the last progress line printed, up to its rate
};
Printed g_printed;

// Prints a status line, except a progress line whose share is the one last
// printed: a window would show every one, but a line per segment down the
// pipe would cost the transfer a reader's wake-up each.
void print_status(const char* call, const std::string& line, std::string* last_progress)
{
    const size_t share = line.find(" complete) ");
    if (share != std::string::npos) {
        const std::string progress = line.substr(0, share);
        if (progress == *last_progress) return;
        *last_progress = progress;
    } else {
        last_progress->clear();
    }
    printf("call %s %s\n", call, line.c_str());
}

T_Uc* contact_of(const std::string& user)
{
    if (user.empty() || user.size() > kUNameMax) return nullptr;
    T_UName name{};
    com_uname_from_string(&name, user.c_str());
    return uc_db_active_get(g_myID.domain, &name);
}

// "Dornak:" and the path's names with ":" between them; "" when a name is
// empty or the result would not fit.
std::string colon_path(const std::string& rel)
{
    if (rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string::npos) return "";
    std::string out = "Dornak:" + rel;
    for (size_t i = 7; i < out.size(); i++)
        if (out[i] == '/') out[i] = ':';
    return out.size() < kFtPath ? out : "";
}

bool number(const std::string& word, uint32_t* out)
{
    char* end = nullptr;
    const unsigned long v = strtoul(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || v > 0xffffffffu) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The text of the file message with that id the contact sent: the last
// one the core handed to the sessions.
std::string offer_text(const std::string& user, uint32_t id)
{
    // "com_user_recv_cmh <user> <text> <size> <silent> <quiet>"
    const std::string before = "com_user_recv_cmh " + user + " ";
    const std::string head = before + "{ID=" + std::to_string(id) + ",";
    for (size_t i = core_fake::calls.size(); i-- > 0;) {
        const std::string& l = core_fake::calls[i];
        if (l.compare(0, head.size(), head) != 0) continue;
        size_t end = l.size();
        for (int k = 0; k < 3 && end != std::string::npos && end > 0; k++) end = l.rfind(' ', end - 1);
        if (end == std::string::npos || end < before.size()) return "";
        return l.substr(before.size(), end - before.size());
    }
    return "";
}

int32_t click(T_Uc* uc, const std::string& user, uint32_t id)
{
    const std::string text = offer_text(user, id);
    uint32_t parsed = 0;
    uint8_t type = com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &parsed);
    if (type == 0 || parsed != id) return 0;
    com_user_ft_message_click(uc, id, type, text.c_str(), true);
    return 1;
}

int32_t permit(T_Uc* uc, uint32_t choice)
{
    if (!uc->dialog_open || choice > 3) return 0;
    std::vector<ft_fake::Dialog>& dialogs = ft_fake::state().dialogs;
    for (size_t i = dialogs.size(); i-- > 0;) {
        if (dialogs[i].user != uc->uid.name.name) continue;
        com_user_recv_dialog_complete(dialogs[i].domain.c_str(), dialogs[i].user.c_str(), dialogs[i].ft,
                                      static_cast<int32_t>(choice));
        return 1;
    }
    return 0;
}

// The options dialog of an item this user offered (found in the contact's
// sent state) or was offered (found in a receive log), OK'd with choice.
int32_t fto(T_Uc* uc, uint32_t id, uint32_t choice)
{
    if (choice > 2) return 0;
    char path[kFtPath];
    uint8_t type = 0;
    if (com_user_sent_state_find(uc, nullptr, id, path, &type)) {
        const char* colon = strrchr(path, ':');
        const uint32_t kb = (db_os_file_size(path) + 512) / 1024;
        com_user_fto_open(uc, true, com_user_sent_state_get_status(uc, id), colon ? colon + 1 : path, id, kb, type);
        g_fto.sent_choice = static_cast<uint8_t>(choice);
    } else {
        T_RlEntry e{};
        bool found = false;
        for (uint8_t t : {'F', 'D', 'A', 'V', 'P'}) {
            if (com_user_recv_log_find(t, &uc->uid.name, uc->did.name, id, &e) >= 0) {
                found = true;
                break;
            }
        }
        if (!found) return 0;
        com_user_fto_open(uc, false, e.status, e.name, id, e.kb, e.type);
        g_fto.received_choice = static_cast<uint8_t>(choice);
    }
    com_ui_fto_complete(&g_fto);
    return 1;
}

void print_queue(const char* user, const char* queue, const T_Ft* head, int32_t* n)
{
    for (const T_Ft* ft = head; ft != nullptr; ft = ft->next, ++*n)
        printf("event ft %s %s %u %u %u %u %s\n", user, queue, ft->id, ft->st, ft->offset, ft->total, ft->name);
}

int32_t ft_state()
{
    int32_t n = 0;
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) {
        printf("event ftcipher %s %d\n", uc->uid.name.name, com_user_ft_encipher_to(uc) ? 1 : 0);
        print_queue(uc->uid.name.name, "recv", *ft_queue(uc, kFtQRecv), &n);
        print_queue(uc->uid.name.name, "send", *ft_queue(uc, kFtQSend), &n);
        print_queue(uc->uid.name.name, "req", *ft_queue(uc, kFtQReq), &n);
    }
    print_queue("-", "connect", g_ftm.connect_queue, &n);
    return n;
}

bool raw(T_Uc* uc, const std::string& hex, std::string* answer)
{
    if (uc->tc == nullptr || hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * 8192) return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long v = strtol(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        bytes.push_back(static_cast<uint8_t>(v));
    }
    const uint32_t before = g_replies;
    if (com_ttp_connected_request(uc->tc, 0, uc, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
        kComTtp_Sent)
        return false;
    // The peer's answer, with the loop's passes run here meanwhile (as quit
    // does), bounded on the wall clock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_replies == before && std::chrono::steady_clock::now() < until) {
        com_maint();
        driver_wait(17);
    }
    *answer = g_replies == before ? "-" : g_last_reply;
    return true;
}

// The round trips of count segment-long requests, one after another.
std::string seg_rtt(T_Uc* uc, uint32_t count)
{
    constexpr uint8_t kUnknownStatement = 99;
    std::vector<double> us;
    uint32_t length = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (uc->tc == nullptr) return "0";
        int32_t may = 0, unanswered = 0;
        const uint32_t room = com_ttp_request_length_recommended(uc->tc, &may, &unanswered);
        const uint32_t n = std::min<uint32_t>(room, kFtBuffer) & ~3u;
        if (n <= kStHeader) return "0";
        std::vector<uint8_t> out(n);
        com_pack_com_sta(out.data(), out.data() + n, kUnknownStatement, 0, static_cast<uint16_t>(n - kStHeader));
        const uint32_t before = g_replies;
        const auto start = std::chrono::steady_clock::now();
        if (com_ttp_connected_request(uc->tc, 0, uc, out.data(), n) != kComTtp_Sent) return "0";
        const auto until = start + std::chrono::seconds(10);
        while (g_replies == before && std::chrono::steady_clock::now() < until) VT_RFP_Maint();
        if (g_replies == before) return "0";
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        length = n;
    }
    if (us.empty()) return "0";
    std::sort(us.begin(), us.end());
    char line[64];
    snprintf(line, sizeof line, "%u %.0f %.0f", length, us.front(), us[us.size() / 2]);
    return line;
}

}  // namespace

bool driver_ft_command(const std::vector<std::string>& w, std::string* out)
{
    const std::string& c = w[0];
    const size_t n = w.size();
    if (c == "ft-state" && n == 1) {
        *out = std::to_string(ft_state());
        return true;
    }
    if (c == "push" && n == 2) {
        const std::string path = colon_path(w[1]);
        char name[kFtName];
        if (path.empty() || !com_user_ft_url(path.c_str(), name, 0, 'F')) {
            *out = "0";
            return true;
        }
        com_user_ft_url_complete(nullptr);
        *out = "1";
        return true;
    }
    uint32_t a = 0, b = 0;
    // A click whose last word is no file id is the Places tab's, on a row
    // ("click Chat room").
    const bool known = c == "click" ? n == 3 && number(w[2], &a)
                       : (c == "offer" || c == "permit" || c == "raw" || c == "seg-rtt") ? n == 3
                                                                       : c == "fto" && n == 4;
    if (!known) return false;
    T_Uc* uc = contact_of(w[1]);
    if (uc == nullptr) {
        *out = "0";
    } else if (c == "offer") {
        const std::string path = colon_path(w[2]);
        *out = std::to_string(path.empty() ? 0 : com_user_ft_message_uc(uc, 'F', path.c_str()));
    } else if (c == "click") {
        *out = std::to_string(number(w[2], &a) ? click(uc, w[1], a) : 0);
    } else if (c == "permit") {
        *out = std::to_string(number(w[2], &a) ? permit(uc, a) : 0);
    } else if (c == "fto") {
        *out = std::to_string(number(w[2], &a) && number(w[3], &b) ? fto(uc, a, b) : 0);
    } else if (c == "seg-rtt") {
        *out = number(w[2], &a) && a > 0 ? seg_rtt(uc, a) : "0";
    } else if (c == "raw") {
        std::string answer;
        *out = raw(uc, w[2], &answer) ? "1 " + answer : "0";
    }
    return true;
}

void driver_ft_maint()
{
    ft_fake::State& s = ft_fake::state();
    for (; g_printed.calls < s.calls.size(); g_printed.calls++) printf("call %s\n", s.calls[g_printed.calls].c_str());
    for (; g_printed.dialogs < s.dialogs.size(); g_printed.dialogs++) {
        const ft_fake::Dialog& d = s.dialogs[g_printed.dialogs];
        printf("call ui_browser_permit_dialog %s %u %s\n", d.user.c_str(), d.ft ? d.ft->id : 0,
               d.ft ? d.ft->name : "-");
    }
    for (; g_printed.chat_lines < s.chat_lines.size(); g_printed.chat_lines++)
        printf("call av_UI_ChatOutput_AdjustFileMsg %u %s\n", s.chat_lines[g_printed.chat_lines].first,
               s.chat_lines[g_printed.chat_lines].second.c_str());
    for (; g_printed.chat_status < s.chat_status.size(); g_printed.chat_status++)
        print_status("av_UI_ChatSetFTStatus", s.chat_status[g_printed.chat_status], &g_printed.chat_progress);
    for (; g_printed.content_status < s.content_status.size(); g_printed.content_status++)
        print_status("ui_browser_set_status_bar", s.content_status[g_printed.content_status],
                     &g_printed.content_progress);
    for (; g_printed.navigated < s.navigated.size(); g_printed.navigated++)
        printf("call ui_browser_navigate_file %s\n", s.navigated[g_printed.navigated].c_str());
}
