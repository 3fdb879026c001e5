// Recording fakes above the core (see core_fakes.h).
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/core_fake_record.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/call_window_calls.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/tkt_ak_lu.h"
#include "core/uc_calls.h"
#include "core/ui_calls.h"
#include "host/file_root.h"
#include "platform/strings.h"

namespace core_fake {

// Keeps the settings and records that the fakes share, and answers the core's calls to the
// servers, shell, preferences and chat windows. Such a call usually goes through rec(), which
// appends a line to calls and shows it to on_call, and then returns a fixed value or the setting a
// test has chosen. Server logons take another path: they meet in logon(), which fills logons
// instead. Preferences go to real files. The state is plain globals, so whatever one test sets
// stays in force until reset() runs.
std::vector<LogonCall> logons;
// The initial values from here on are repeated in reset(); change both together, or the first test
// runs with other defaults than the later ones.
int32_t logon_result = 1;
int32_t status_updates = 0;
T_ComTtpHandler logon_handler = nullptr;
std::vector<uint8_t> logon_reply;
std::function<bool(int, T_TtpMsg*, const uint8_t*, const uint8_t*)> on_logon;
std::vector<std::string> calls;
std::function<void(const std::string&)> on_call;
uint8_t ab_cmm = 0x42;
int32_t online_status = 1;
uint32_t home_node = 0;
int32_t logon_open = 0;
int32_t in_background = 0;
int32_t confirm = 0;
bool encrypt_messages = false;
T_AkLu* ak_lu = nullptr;
std::vector<Contact> contacts;
std::function<int32_t(const char*, const char**)> admin_parse;
std::function<int32_t(int32_t, const char*)> admin_command;
std::string invite_pass;
std::vector<uint32_t> chat_tabs;
uint32_t unknown_tree = 0xFFFFFFFF;
int32_t join_alert = 0;
int32_t connect_answer = 2;
int32_t file_answer = 1;
bool ppx_accept = false;
bool cc_open = false;
std::function<void(T_Uc*)> on_user_logon;

// Destroys the contacts in memory, so a T_Uc pointer obtained earlier dangles afterwards. Saved
// preferences files are not removed.
void reset()
{
    logons.clear();
    logon_result = 1;
    status_updates = 0;
    logon_handler = nullptr;
    logon_reply.clear();
    on_logon = nullptr;
    calls.clear();
    on_call = nullptr;
    ab_cmm = 0x42;
    online_status = 1;
    home_node = 0;
    logon_open = 0;
    in_background = 0;
    confirm = 0;
    encrypt_messages = false;
    ak_lu = nullptr;
    contacts.clear();
    admin_parse = nullptr;
    admin_command = nullptr;
    invite_pass.clear();
    chat_tabs.clear();
    unknown_tree = 0xFFFFFFFF;
    join_alert = 0;
    connect_answer = 2;
    file_answer = 1;
    ppx_accept = false;
    cc_open = false;
    on_user_logon = nullptr;
}

// Matches whole words only: "com_ui_logon" does not count "com_ui_logon_complete 0 33". The name
// may include leading arguments, so "com_ui_logon_complete 0" does count that line.
int count(const std::string& name)
{
    int n = 0;
    for (const std::string& c : calls)
        if (c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == ' ')) n++;
    return n;
}

// Searches from the newest line back, with the same matching rule as count(), and returns a copy
// that stays valid while calls grows.
std::string last(const std::string& name)
{
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->compare(0, name.size(), name) == 0 && (it->size() == name.size() || (*it)[name.size()] == ' '))
            return *it;
    return "";
}

// Sums the lend counts. uc_db_return_uc() stops each at zero, so returning one contact too often
// cannot hide another that is still lent.
int outstanding_lends()
{
    int n = 0;
    for (const Contact& c : contacts) n += c.lent;
    return n;
}


int32_t logon(int service, T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                     uint8_t* reply, uint32_t* reply_length)
{
    // A refusal by the hook returns before anything is recorded, so logons shows no trace of it,
    // whatever logon_result says.
    if (on_logon && !on_logon(service, msg, data, end)) {
        *reply_length = 0;
        return 1;
    }
    // Recorded before the outcome is decided, so logons also holds the logons that logon_result
    // turns down.
    logons.push_back({service, tc, static_cast<uint32_t>(end - data)});
    // On entry *reply_length is the room in reply, on return the bytes written. A 20-byte
    // logon_reply with room for 16 is dropped whole: the length becomes 0, but the logon still
    // returns logon_result.
    const bool answer = logon_result == 0 && !logon_reply.empty() && logon_reply.size() <= *reply_length;
    if (answer) memcpy(reply, logon_reply.data(), logon_reply.size());
    *reply_length = answer ? static_cast<uint32_t>(logon_reply.size()) : 0;
    // Zero is the accepting result. With the default of 1 the record keeps its handler even when
    // logon_handler is set.
    if (logon_result == 0 && logon_handler != nullptr) com_ttp_set_tc_con_handler(tc, logon_handler);
    return logon_result;
}

// Names a record's file by type in eight hex digits and id in decimal: type 0x1A with id 5 gives
// "/0000001A-5" under the volume's root. The longest name, with id -32768, takes 17 bytes with its
// terminator. Without a root the result is empty, which callers treat as failure.
static std::string prefs_path(uint32_t type, int16_t id)
{
    const char* root = host_file_volume_root(kHostVolPrefs);
    char name[32];
    snprintf(name, sizeof name, "/%08X-%d", type, id);
    return root ? std::string(root) + name : std::string();
}

}  // namespace core_fake

using namespace core_fake;

// Servers.
int32_t uds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length)
{
    return logon(1, tc, msg, data, end, reply, reply_length);
}
int32_t cim_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length)
{
    return logon(2, tc, msg, data, end, reply, reply_length);
}
int32_t cds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length)
{
    return logon(4, tc, msg, data, end, reply, reply_length);
}
// Shell and dialogs.
void ui_com_server_status_update()
{
    status_updates++;
    rec("ui_com_server_status_update");
}
// Clears out first, so a failed read leaves no old bytes in it. An empty path fails to open like a
// missing file, while an existing empty file counts as success.
bool av_Preferences_CopyResource(std::vector<uint8_t>* out, uint32_t type, int16_t id)
{
    out->clear();
    std::ifstream f(prefs_path(type, id), std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}
int32_t av_Preferences_SaveResource(const uint8_t* data, size_t len, uint32_t type, int16_t id, const char*)
{
    std::string path = prefs_path(type, id);
    if (path.empty()) return -36;
    // Writes beside the target and renames at the end, so a reader finds the old record or the new
    // one and not a partly written file.
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(len))) return -36;
    }
    // Narrowed to the owner before the rename, so the record does not appear under its final name
    // with wider access.
    chmod(tmp.c_str(), 0600);
    return rename(tmp.c_str(), path.c_str()) == 0 ? 0 : -36;
}
// Answers without leaving a line, so a test that compares calls in full need not expect it.
int32_t com_logon_is_open() { return logon_open; }
void com_reg_set_nocancel() { rec("com_reg_set_nocancel"); }
void com_reg_set_status(const char* text) { rec("com_reg_set_status", text); }
void com_set_invite_pass(const char* password, const char* status)
{
    // The line shows only that a password was given; the text itself goes to invite_pass. An empty
    // password is recorded as "(password)" and a null one as "-", though both leave invite_pass
    // empty.
    rec("com_set_invite_pass", password ? "(password)" : "-", status);
    invite_pass = password ? password : "";
}
void com_ui_logon_complete(int32_t success, int32_t code) { rec("com_ui_logon_complete", success, code); }
void com_ui_reg_complete(int32_t success, int32_t code, const char* text)
{
    rec("com_ui_reg_complete", success, code, text);
}
void ui_com_alert_text(const char* text) { rec("ui_com_alert_text", text); }
int32_t ui_com_confirm_dlg(const char* title, const char* text)
{
    rec("ui_com_confirm_dlg", title, text);
    return confirm;
}
// Returns the same setting as com_logon_is_open(), so the core gets one consistent answer from
// both.
int32_t ui_com_logon_set_status(const char* text)
{
    rec("ui_com_logon_set_status", text);
    return logon_open;
}
int32_t ui_com_logon_set_status_welcome(const char* text)
{
    rec("ui_com_logon_set_status_welcome", text);
    return logon_open;
}

// Chat windows.
void av_UI_ChatOutputDelete(int32_t tab) { rec("av_UI_ChatOutputDelete", tab); }
// Tabs count from 1: with chat_tabs holding 7 and 9, node 9 gives tab 2. The first match wins, and
// an unknown node gives -1.
int32_t av_UI_ChatOutputFromNodeID(uint32_t node_id)
{
    rec("av_UI_ChatOutputFromNodeID", node_id);
    for (size_t i = 0; i < chat_tabs.size(); i++)
        if (chat_tabs[i] == node_id) return static_cast<int32_t>(i + 1);
    return -1;
}
// Appends without looking for the node, so opening it twice makes two tabs and lookups keep
// finding the first. Deleting a tab removes no entry, which keeps the later tab numbers stable.
int32_t av_UI_ChatOutputNew(const char* title, uint32_t node_id, const void*)
{
    rec("av_UI_ChatOutputNew", title, node_id);
    chat_tabs.push_back(node_id);
    return static_cast<int32_t>(chat_tabs.size());
}
bool av_UI_ChatReady() { return true; }
void av_UI_ChatWindow_Navigate(const char*, int32_t) {}


// The configuration document's requests, weak so that a program that
// links the sessions' own (the client driver) runs those; and the chat
// window's display.
__attribute__((weak)) void com_cfg_get_open_path(char path[256], int32_t* join)
{
    // The path must point to writable memory; only join may be null.
    path[0] = '\0';
    if (join) *join = 0;
}
__attribute__((weak)) int32_t com_cfg_proc_call_path() { return 0; }
__attribute__((weak)) void com_cfg_proc_insert_user() { rec("com_cfg_proc_insert_user"); }
__attribute__((weak)) int32_t com_cfg_set_insert_user(const char* text)
{
    rec("com_cfg_set_insert_user", text);
    return 1;
}
__attribute__((weak)) void com_cfg_set_open_path(const char* path, int32_t join)
{
    rec("com_cfg_set_open_path", path, join);
}
void VT_com_display_message(int32_t tab, int32_t value, int32_t kind, const char* sender, uint32_t time,
                            const char* text)
{
    rec("VT_com_display_message", tab, value, kind, sender, time, text);
}
// The length is recorded but does not cut the text, so the text must end in a zero byte.
void VT_com_display_text(int32_t tab, const char* text, int32_t length) { rec("VT_com_display_text", tab, text, length); }
