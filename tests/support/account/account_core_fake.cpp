#include "tests/support/account/account_core_fake.h"

#include <cstring>

#include "app/account/account_form.h"
#include "app/account/logon.h"
#include "core/com_life.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "core/uds/uds_pass.h"
#include "platform/strings.h"
#include "session/cc_ops.h"
#include "session/cfg_actions.h"
#include "session/contact_menu.h"
#include "session/user_session.h"

T_Identity g_myID;
char g_com_domain_default[32];
char g_new_pass[kNewPassMax + 1];
uint8_t g_new_pass_is_guest;

namespace account_fake {

std::vector<std::string> calls;
bool id_file;
T_Identity stored_id;
int32_t logon_starts, register_starts, change_starts;
std::string logon_reply;
int32_t connected, guest, in_background;
uint32_t home_node;
std::string logon_password, confirm_password;
T_Identity logon_id, register_id;
// True while a started request awaits its outcome. Logoff leaves it set; only a cancel or reset()
// clears it.
bool sent;

int count(const std::string& name)
{
    int n = 0;
    // The name must end the line or be followed by a space, so "com_client_logon" does not count
    // "com_client_logon_text_set - 0".
    for (const std::string& c : calls)
        if (c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == ' ')) ++n;
    return n;
}

std::string last(const std::string& name)
{
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->compare(0, name.size(), name) == 0 && (it->size() == name.size() || (*it)[name.size()] == ' '))
            return *it;
    return "";
}

// Needed before each test: besides clearing leftovers, it sets the start results to 1, whereas
// untouched globals are zero and would refuse every request.
void reset()
{
    calls.clear();
    id_file = true;
    memset(&stored_id, 0, sizeof stored_id);
    logon_starts = register_starts = change_starts = 1;
    logon_reply.clear();
    connected = guest = in_background = 0;
    home_node = 0;
    logon_password.clear();
    confirm_password.clear();
    memset(&logon_id, 0, sizeof logon_id);
    memset(&register_id, 0, sizeof register_id);
    sent = false;
    memset(&g_myID, 0, sizeof g_myID);
    strncpyn(g_com_domain_default, "example.org", sizeof g_com_domain_default);
    memset(g_new_pass, 0, sizeof g_new_pass);
    g_new_pass_is_guest = 0;
}

}  // namespace account_fake

using namespace account_fake;

namespace {
void rec(std::string line) { calls.push_back(std::move(line)); }
}  // namespace

int32_t com_client_load_id(T_Identity* id)
{
    rec("com_client_load_id");
    if (!id_file) return 0;
    *id = stored_id;
    return 1;
}

void com_client_save_id(const T_Identity* id)
{
    rec("com_client_save_id");
    // As the core stores it: what is not remembered is blank.
    stored_id = *id;
    // Only the stored copy is blanked; the caller's identity keeps its password.
    if (!id->remember_password) memset(stored_id.password, 0, sizeof stored_id.password);
    id_file = true;
}

int32_t com_client_logon(const T_Identity* id, char* message, int32_t size)
{
    rec(std::string("com_client_logon ") + id->domain + " " + id->logon_name.name);
    logon_id = *id;
    logon_password = id->password;
    if (!logon_starts) {
        // With an empty logon_reply the caller's buffer is left untouched, so a refusal can arrive
        // without any text.
        if (!logon_reply.empty()) strncpyn(message, logon_reply.c_str(), size);
        return 0;
    }
    sent = true;
    return 1;
}

void com_client_logoff(int32_t disconnect_cim)
{
    rec("com_client_logoff " + std::to_string(disconnect_cim));
    connected = 0;
}

void com_client_confirm_pass(const char* password)
{
    rec("com_client_confirm_pass");
    confirm_password = password;
}

int32_t com_client_register_puser(const T_Identity* id, int32_t kind, int32_t notify, char* message, int32_t size)
{
    rec("com_client_register_puser " + std::to_string(kind) + " " + std::to_string(notify) + " " + id->email +
        " " + id->logon_name.name);
    register_id = *id;
    if (!register_starts) {
        strncpyn(message, "Registration refused", size);
        return 0;
    }
    sent = true;
    return 1;
}

void com_client_logon_text_set(const char* text, int32_t value)
{
    rec(std::string("com_client_logon_text_set ") + (text ? text : "-") + " " + std::to_string(value));
}

void com_cancel_transactions()
{
    rec("com_cancel_transactions");
    if (!sent) return;
    // Cleared before the callbacks, so a nested cancel returns early and a request started from a
    // callback keeps its own flag. Both completions are then reported, whichever request was
    // pending.
    sent = false;
    com_ui_reg_complete(0, kCancelledCode, nullptr);
    com_ui_logon_complete(0, kCancelledCode);
}

int32_t uds_change_pass_begin(int32_t reset)
{
    rec("uds_change_pass_begin " + std::to_string(reset) + (g_new_pass_is_guest ? " guest" : " logon"));
    if (change_starts) sent = true;
    return change_starts;
}

// Always starts, but does not set sent, so cancelling after this call alone reports nothing.
int32_t uds_get_gpass_begin(int32_t reset)
{
    rec("uds_get_gpass_begin " + std::to_string(reset));
    return 1;
}

int32_t com_get_in_background() { return in_background; }
uint32_t com_pl_get_home_node() { return home_node; }

void com_user_restore_id() { rec("com_user_restore_id"); }
void CC_com_set_window_title(const char* text) { rec(std::string("CC_com_set_window_title ") + text); }

bool com_connected(int32_t* g)
{
    // The guest flag is written even when the result is false.
    if (g) *g = guest;
    return connected != 0;
}

void com_set_local_dns(char* text)
{
    rec(std::string("com_set_local_dns ") + text);
    char* hash = strchr(text, '#');
    // Cuts the caller's own buffer after the full text was recorded: "example.org#2" has its hash
    // at index 11 and becomes "example.org". A hash at index 31 or beyond stays.
    if (hash != nullptr && hash - text < 31) *hash = '\0';
}

void com_cfg_set_call_path(const char* user_address, int32_t connect)
{
    rec(std::string("com_cfg_set_call_path ") + user_address + " " + std::to_string(connect));
}
