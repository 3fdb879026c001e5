// The client driver's call commands, over the real peer sessions. The
// windows, sounds, recording, video and the media engine's routes above and
// beside the sessions are the recording fakes of tests/support/session/;
// every call they record is printed as one line after the pass that made it
// ("call <name> <arguments>", sounds as "call av_UI_Sound_Play <index>",
// alerts and questions as "call ui_com_alert_dlg <text>" and
// "call ui_com_yes_no_dlg <text>"), and each active contact's call state
// as "event st <user> <uc_st>" after the pass that changed it. A few calls of the core and the
// address book into the sessions are tapped (the linker wraps them, tests/support/CMakeLists.txt):
// each prints its line as the core's fakes did, then runs the real one.
//   call <user>                     opens the contact's party window and
//                                   presses its connect button: a call
//   answer <user> <accept|busy|block>   the answer row of a ringing call
//   hangup <user>                   the party window's hang-up of a call
//                                   (a call still ringing is withdrawn)
//   block <user>                    the contact menu's block item
//   remote-ctrl <user> <kind>       remote control (1 open chat, 2 and 3 snapshots)
//   status <user>                   "<uc_st> <status> <cc state> <client> <server> <in use> <text>":
//                                   the call state, the status index, the
//                                   connection-control record's state (- for
//                                   none), each connection as
//                                   "<cid>:<remote cid>" (- for none), the
//                                   one in use as "client", "server" or -,
//                                   and the status text shown
//   buttons <user>                  "<connect> <message> <answer>": the
//                                   party window's button states
//   routes                          "<n>" routes set and not removed, each
//                                   printed first as "event route <source
//                                   address> <port> <sac> <destination
//                                   address> <port> <local>", then per party
//                                   with a configuration "event rfpcfg <user>
//                                   <peer's sac> <peer's media address>
//                                   <port> <where it sees us> <port>
//                                   <own sac>"
//   archive <user>                  shows the contact's archived messages in
//                                   its chat tab (each a chat-window line)
//   advance <ms>                    runs this driver's clock that much ahead
//                                   of real time (it goes on running); the
//                                   result comes once the engine has run a
//                                   tick at the new time
//   room <user>                     "<room> <place node> <place> <member>
//                                   <room identity> <room code or ->": where
//                                   the contact was met as a room member
//   menu <user>                     the contact menu's place items, each
//                                   "<enabled> <title>", '|' between: the
//                                   5-day ban, the 60-day ban and the removal
//   menu-hit <user> <ban|ban60|remove>   picks one of them
//   drop <user>                     the media engine finds the party's
//                                   access code gone (its peer vanished),
//                                   as for a connection that dropped
//   advance-calendar <s>            moves only the calendar (local time in
//                                   seconds) that much ahead; the millisecond
//                                   clock and its timers run on
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "addressbook/ma_archive.h"
#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "platform/message_texts.h"
#include "platform/uname.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/contact_menu.h"
#include "session/session_actions.h"
#include "session/user_statements.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/core/core_fake_record.h"
#include "tests/support/session/session_fakes.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"
#include "video/party.h"

// The real functions behind the tapped ones.
T_CC* real_CC_com_remote_open(T_Uc*, T_CC*, const char*, int32_t, const char*) asm("__real__Z18CC_com_remote_openP4T_UcP4T_CCPKciS4_");
void real_CC_com_set_status(T_CC*, const char*) asm("__real__Z17CC_com_set_statusP4T_CCPKc");
void real_CC_com_sound_connect_response_refuse() asm("__real__Z36CC_com_sound_connect_response_refusev");
void real_com_uc_acl_update(T_Uc*) asm("__real__Z17com_uc_acl_updateP4T_Uc");
void real_com_user_recv_cmh(T_Uc*, const T_Cmh*, const char*, int32_t, int32_t, int32_t) asm(
    "__real__Z17com_user_recv_cmhP4T_UcPK5T_CmhPKciii");
bool real_com_user_logon(T_Uc*) asm("__real__Z14com_user_logonP4T_Uc");
bool real_com_open_user(T_Uc*, int32_t, int32_t) asm("__real__Z13com_open_userP4T_Ucii");
bool real_com_open_user_room(T_Uc*) asm("__real__Z18com_open_user_roomP4T_Uc");

T_CC* tap_CC_com_remote_open(T_Uc* uc, T_CC* cc, const char* name, int32_t kind, const char* status) asm(
    "__wrap__Z18CC_com_remote_openP4T_UcP4T_CCPKciS4_");
void tap_CC_com_set_status(T_CC* cc, const char* text) asm("__wrap__Z17CC_com_set_statusP4T_CCPKc");
void tap_CC_com_sound_connect_response_refuse() asm("__wrap__Z36CC_com_sound_connect_response_refusev");
void tap_com_uc_acl_update(T_Uc* uc) asm("__wrap__Z17com_uc_acl_updateP4T_Uc");
void tap_com_user_recv_cmh(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t size, int32_t silent,
                           int32_t quiet) asm("__wrap__Z17com_user_recv_cmhP4T_UcPK5T_CmhPKciii");
bool tap_com_user_logon(T_Uc* uc) asm("__wrap__Z14com_user_logonP4T_Uc");
bool tap_com_open_user(T_Uc* uc, int32_t message, int32_t connect) asm("__wrap__Z13com_open_userP4T_Ucii");
bool tap_com_open_user_room(T_Uc* uc) asm("__wrap__Z18com_open_user_roomP4T_Uc");

bool tap_com_open_user_room(T_Uc* uc)
{
    core_fake::rec("com_open_user_room", uc);
    return real_com_open_user_room(uc);
}

bool tap_com_open_user(T_Uc* uc, int32_t message, int32_t connect)
{
    core_fake::rec("com_open_user", uc, message, connect);
    return real_com_open_user(uc, message, connect);
}

T_CC* tap_CC_com_remote_open(T_Uc* uc, T_CC* cc, const char* name, int32_t kind, const char* status)
{
    core_fake::rec("CC_com_remote_open", uc, name, kind, status);
    return real_CC_com_remote_open(uc, cc, name, kind, status);
}
void tap_CC_com_set_status(T_CC* cc, const char* text)
{
    core_fake::rec("CC_com_set_status", cc != nullptr ? cc->uc : nullptr, text);
    real_CC_com_set_status(cc, text);
}
void tap_CC_com_sound_connect_response_refuse()
{
    core_fake::rec("CC_com_sound_connect_response_refuse");
    real_CC_com_sound_connect_response_refuse();
}
void tap_com_uc_acl_update(T_Uc* uc)
{
    real_com_uc_acl_update(uc);
    // After the real one: a test that waits for the line may read the
    // contact's record at once.
    core_fake::rec("com_uc_acl_update", uc);
}
void tap_com_user_recv_cmh(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t size, int32_t silent, int32_t quiet)
{
    real_com_user_recv_cmh(uc, cmh, text, size, silent, quiet);
    core_fake::rec("com_user_recv_cmh", uc, text, size, silent, quiet);
}
bool tap_com_user_logon(T_Uc* uc)
{
    const bool started = real_com_user_logon(uc);
    core_fake::rec("com_user_logon", uc, started ? 1 : 0);
    return started;
}

namespace {

// Lines of the session fakes already printed.
struct Printed {
    size_t calls = 0, sounds = 0, alerts = 0, questions = 0;
};
Printed g_printed;

// How long advance waits at most for the engine's tick, real ms.
constexpr uint32_t kEngineTickBoundMs = 1000;

// Real milliseconds of the last pass while the clock runs ahead.
bool g_ahead = false;
uint64_t g_real_ms = 0;

uint64_t real_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string address(uint32_t a)
{
    char s[16];
    snprintf(s, sizeof s, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return s;
}

// "<cid>:<remote cid>" of a connection, "-" for none.
std::string cid_pair(T_ComTtpTc* tc)
{
    if (tc == nullptr) return "-";
    const uint32_t cid = com_ttp_get_cid(tc);
    uint32_t remote = 0;
    ttp_os_api_enter();
    if (const T_TtpCc* cc = cid != 0 ? ttp_find_cid_local(cid) : nullptr) remote = cc->remote_cid;
    ttp_os_api_exit();
    return std::to_string(cid) + ":" + std::to_string(remote);
}

std::string status(T_Uc* uc)
{
    const char* in_use = uc->tc == nullptr ? "-" : uc->tc == uc->tc_client ? "client" : uc->tc == uc->tc_server ? "server" : "other";
    const T_CC* cc = uc->cc;
    std::string text = cc != nullptr && cc->cp != nullptr ? cc->cp->status_text : uss_stst(uc->status);
    return std::to_string(uc->st) + " " + std::to_string(uc->status) + " " +
           (cc != nullptr ? std::to_string(cc->state) : std::string("-")) + " " + cid_pair(uc->tc_client) + " " +
           cid_pair(uc->tc_server) + " " + in_use + " " + text;
}

int32_t routes()
{
    const session_fake::State& s = session_fake::state();
    int32_t n = 0;
    for (const session_fake::Route& r : s.routes_set) {
        bool removed = false;
        for (const session_fake::Route& x : s.routes_removed)
            removed = removed || (x.s_addr == r.s_addr && x.s_port == r.s_port && x.ac == r.ac &&
                                  x.d_addr == r.d_addr && x.d_port == r.d_port);
        if (removed) continue;
        printf("event route %s %u %08x %s %u %u\n", address(r.s_addr).c_str(), r.s_port, r.ac,
               address(r.d_addr).c_str(), r.d_port, r.rd_port);
        n++;
    }
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next) {
        if (cc->uc == nullptr || cc->remote_sac == 0) continue;
        printf("event rfpcfg %s %08x %s %u %s %u %08x\n", cc->uc->uid.name.name, cc->remote_sac,
               address(cc->remote_laddr).c_str(), cc->remote_lport, address(cc->local_addr_seen).c_str(),
               cc->local_port_seen, gCC_RFP_SAC);
    }
    return n;
}

// The close reason of the engine's error "access code unavailable".
constexpr int32_t kCloseSacUnavailable = 8;

std::string room(const T_Uc* uc)
{
    std::string pin(reinterpret_cast<const char*>(uc->room_pin), strnlen(reinterpret_cast<const char*>(uc->room_pin), 4));
    return std::to_string(uc->room_id) + " " + std::to_string(uc->place_node_id) + " " + std::to_string(uc->place_id) +
           " " + std::to_string(uc->mbr_id) + " " + std::to_string(uc->room_member_identity) + " " +
           (pin.empty() ? "-" : pin);
}

std::string menu(T_Uc* uc)
{
    using Title = int32_t (*)(T_Uc*, char*, int32_t);
    std::string out;
    for (Title t : {Title(com_uc_get_ban_title), Title(com_uc_get_ban_long_title), Title(com_uc_get_remove_title)}) {
        char title[64];
        const int32_t on = t(uc, title, sizeof title);
        out += (out.empty() ? "" : "|") + std::to_string(on) + " " + title;
    }
    return out;
}

std::string menu_hit(T_Uc* uc, const std::string& item)
{
    if (item == "ban") com_uc_ban_menu_hit(uc);
    else if (item == "ban60") com_uc_ban_long_menu_hit(uc);
    else if (item == "remove") com_uc_remove_menu_hit(uc);
    else return "0";
    return "1";
}

int32_t answer(T_Uc* uc, const std::string& how)
{
    if (how == "accept") com_uc_response_button_hit(uc, kAnswer_Accept);
    else if (how == "busy") com_uc_response_button_hit(uc, kAnswer_Busy);
    else if (how == "block") com_uc_response_button_hit(uc, kAnswer_Block);
    else return 0;
    return 1;
}

bool advance(const std::string& word)
{
    char* end = nullptr;
    const unsigned long ms = strtoul(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || ms > 3600000) return false;
    if (!g_ahead) {
        host_clock_fake_on(host_clock_ms());
        g_ahead = true;
        g_real_ms = real_ms();
    }
    host_clock_fake_advance(static_cast<uint32_t>(ms));
    // What runs on the engine's tick (the player's release, the transmit
    // tick) sees the new time before the next command moves it again.
    driver_engine_ticks(kEngineTickBoundMs);
    return true;
}

bool advance_calendar(const std::string& word)
{
    char* end = nullptr;
    const unsigned long s = strtoul(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || s > 86400 || !advance("0")) return false;
    host_clock_fake_calendar(host_calendar_seconds() + static_cast<int64_t>(s));
    return true;
}

}  // namespace

// On the active list as the sessions want it.
T_Uc* driver_contact_of(const std::string& user)
{
    if (user.empty() || user.size() > kUNameMax) return nullptr;
    T_UName name{};
    com_uname_from_string(&name, user.c_str());
    return uc_db_active_get(g_myID.domain, &name);
}

bool driver_session_command(const std::vector<std::string>& w, std::string* out)
{
    const std::string& c = w[0];
    const size_t n = w.size();
    if (c == "routes" && n == 1) {
        *out = std::to_string(routes());
        return true;
    }
    if (c == "advance" && n == 2) {
        *out = advance(w[1]) ? "1" : "0";
        return true;
    }
    if (c == "advance-calendar" && n == 2) {
        *out = advance_calendar(w[1]) ? "1" : "0";
        return true;
    }
    const bool known = (c == "call" || c == "hangup" || c == "block" || c == "status" || c == "archive" ||
                        c == "buttons" || c == "room" || c == "menu" || c == "drop")
                           ? n == 2
                       : (c == "answer" || c == "remote-ctrl" || c == "menu-hit") ? n == 3
                                                                                  : false;
    if (!known) return false;
    T_Uc* uc = driver_contact_of(w[1]);
    if (uc == nullptr) {
        *out = "0";
        return true;
    }
    if (c == "call") {
        if (uc->buttons[kButtonConnect] == kButton_Down) {
            *out = "0";   // a call already runs: the button would end it
            return true;
        }
        // As the address book's call item: the party window opens and its
        // connect button is pressed.
        *out = com_open_user(uc, 0, 1) && uc->buttons[kButtonConnect] == kButton_Down ? "1" : "0";
    } else if (c == "hangup") {
        // The party window's hang-up button: a call still ringing at the
        // peer is withdrawn ("Caller ended"), a connected one ends.
        if (uc->st == kUcst_Idle || uc->cc == nullptr || uc->cc->cp == nullptr) {
            *out = "0";
            return true;
        }
        CC_Disconnect(uc->cc->cp);
        *out = "1";
    } else if (c == "block") {
        com_uc_block_menu_hit(uc);
        *out = "1";
    } else if (c == "answer") {
        *out = std::to_string(answer(uc, w[2]));
    } else if (c == "remote-ctrl") {
        const long kind = strtol(w[2].c_str(), nullptr, 10);
        *out = kind >= kRemote_OpenChat && kind <= kRemote_Snap &&
                       com_user_request_remote_ctrl(uc, static_cast<uint8_t>(kind))
                   ? "1"
                   : "0";
    } else if (c == "status") {
        *out = status(uc);
    } else if (c == "buttons") {
        *out = std::to_string(uc->buttons[kButtonConnect]) + " " + std::to_string(uc->buttons[kButtonMessage]) + " " +
               std::to_string(uc->buttons[kButtonAnswer]);
    } else if (c == "room") {
        *out = room(uc);
    } else if (c == "drop") {
        if (uc->cc == nullptr) {
            *out = "0";
            return true;
        }
        CC_LocalClose(uc->cc, kCloseSacUnavailable);
        *out = "1";
    } else if (c == "menu") {
        *out = menu(uc);
    } else if (c == "menu-hit") {
        *out = menu_hit(uc, w[2]);
    } else if (c == "archive") {
        com_ma_load_uc_chat(uc, nullptr, 50, 0);
        *out = "1";
    }
    return true;
}

void driver_session_maint()
{
    static std::map<std::string, int> last_st;
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i)) {
        const std::string name = uc->uid.name.name;
        auto seen = last_st.find(name);
        if (seen != last_st.end() && seen->second == uc->st) continue;
        if (seen == last_st.end() && uc->st == kUcst_Idle) continue;
        last_st[name] = uc->st;
        printf("event st %s %d\n", name.c_str(), uc->st);
    }
    if (g_ahead) {
        const uint64_t now = real_ms();
        host_clock_fake_advance(static_cast<uint32_t>(now - g_real_ms));
        g_real_ms = now;
    }
    session_fake::State& s = session_fake::state();
    for (; g_printed.calls < s.calls.size(); g_printed.calls++) printf("call %s\n", s.calls[g_printed.calls].c_str());
    for (; g_printed.sounds < s.sounds.size(); g_printed.sounds++)
        printf("call av_UI_Sound_Play %d\n", s.sounds[g_printed.sounds]);
    for (; g_printed.alerts < s.alerts.size(); g_printed.alerts++)
        printf("call ui_com_alert_dlg %s\n", s.alerts[g_printed.alerts].c_str());
    for (; g_printed.questions < s.questions.size(); g_printed.questions++)
        printf("call ui_com_yes_no_dlg %s\n", s.questions[g_printed.questions].c_str());
}
