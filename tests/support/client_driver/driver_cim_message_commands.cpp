// The client driver's presence commands: messages, user location, watching
// users, the online status, contact modes and access words. Each starts one
// operation by its _begin function and prints what that returned; the
// outcome shows as the calls it makes above the core, and "contact" prints
// what the contact record holds. A watched contact's presence shows as
// "event online <user> <status>" when it is first watched and whenever it
// changes.
//   message <user>[@<domain>] <text...>       a text message
//   locate <user>[@<domain>]                  the user's ids (user location)
//   watch <user>[@<domain>]...                a presence query for contacts
//                                             whose ids are known
//   online_status [<status>]                  publishes the online status
//                                             (the address book's, set to
//                                             the one given first)
//   cmm [<mode>]                              publishes the contact modes
//                                             (every name's set to mode first)
//   encrypt <0|1|off|on>                      text messages and the next
//                                             call's media go enciphered
//   get_log                                   asks for the stored messages
//                                             and missed calls
//   access <user>[@<domain>] <word>           stores a contact's access word
//   get_access <user>[@<domain>]              the server's access answers
//   contact <user>[@<domain>]                 "<domain id> <account id>
//                                             <online> <call> <message>"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "addressbook/ab_model.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/uc_calls.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/data_key.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/core/core_fakes.h"

namespace {

// The presence list outlives its query, as the address book's does.
T_CimPresenceItem g_watch[kCimPresenceMax + 1];

// The watched contacts (lent for the driver's life) and their last status
// shown; a new one's is shown at once.
constexpr uint16_t kNotShown = 0x100;
struct Watched {
    const T_Uc* uc;
    uint16_t online;
};
std::vector<Watched> g_watched;

// The contact a word names (added when new); null for a malformed name.
T_Uc* contact_of(const std::string& word)
{
    size_t at = word.find('@');
    std::string user = word.substr(0, at);
    std::string domain = at == std::string::npos ? g_myID.domain : word.substr(at + 1);
    if (user.empty() || user.size() > kUNameMax || domain.empty() || domain.size() > kDomainMax) return nullptr;
    T_UName name{};
    com_uname_from_string(&name, user.c_str());
    return uc_db_name_get(domain.c_str(), &name);
}

std::string join(const std::vector<std::string>& w, size_t from)
{
    std::string s;
    for (size_t i = from; i < w.size(); i++) s += (i > from ? " " : "") + w[i];
    return s;
}

int32_t watch(const std::vector<std::string>& w)
{
    int32_t n = 0;
    for (size_t i = 1; i < w.size() && n < kCimPresenceMax; i++) {
        const T_Uc* uc = contact_of(w[i]);
        if (uc == nullptr || uc->uid.account_id == 0) continue;
        bool known = false;
        for (const Watched& v : g_watched) known = known || v.uc == uc;
        if (!known) g_watched.push_back(Watched{uc, kNotShown});
        T_CimPresenceItem& it = g_watch[n++];
        it = T_CimPresenceItem{};
        it.account_id = uc->uid.account_id;
        it.domain_id = uc->did.domain_id;
        it.name_index = uc->uid.name_index;
        strncpyn(it.user, uc->uid.name.name, sizeof it.user);
        strncpyn(it.domain, uc->did.name, sizeof it.domain);
    }
    g_watch[n] = T_CimPresenceItem{};
    g_watch[n].account_id = 0xFFFFFFFF;
    return cim_query_notify_begin(1, static_cast<uint8_t>(com_ab_get_online_status()), g_watch, n + 1, nullptr, 0);
}

}  // namespace

bool driver_cim_message_command(const std::vector<std::string>& w, std::string* out)
{
    const std::string& c = w[0];
    const size_t n = w.size();
    int32_t rc = 0;
    if (c == "message" && n >= 3) {
        T_Uc* uc = contact_of(w[1]);
        std::string text = join(w, 2);
        rc = uc ? cim_message_user_begin(uc, kCmh_Text, text.c_str(), nullptr, nullptr) : 0;
    } else if (c == "locate" && n == 2) {
        rc = cim_uls_begin(contact_of(w[1]), nullptr, 0);
    } else if (c == "watch" && n >= 2) {
        rc = watch(w);
    } else if (c == "online_status" && n <= 2) {
        if (n == 2) g_ab.online = static_cast<uint8_t>(strtoul(w[1].c_str(), nullptr, 0));
        rc = cim_set_online_status_begin();
    } else if (c == "cmm" && n <= 2) {
        if (n == 2)
            for (uint8_t& m : g_myID.cmm) m = static_cast<uint8_t>(strtoul(w[1].c_str(), nullptr, 0));
        rc = cim_acl_set_cmm_begin(0, 0);
    } else if (c == "get_log" && n == 1) {
        rc = cim_get_log_begin();
    } else if (c == "encrypt" && n == 2) {
        com_user_encrypt_set(w[1] == "1" || w[1] == "on");
        rc = 1;
    } else if (c == "access" && n == 3) {
        T_Uc* uc = contact_of(w[1]);
        if (uc != nullptr) uc->access = static_cast<uint32_t>(strtoul(w[2].c_str(), nullptr, 0));
        rc = cim_acl_set_user_begin(uc);
    } else if (c == "get_access" && n == 2) {
        rc = cim_get_acl_begin(contact_of(w[1]), 1);
    } else if (c == "contact" && n == 2) {
        const T_Uc* uc = contact_of(w[1]);
        if (uc == nullptr) {
            *out = "0";
            return true;
        }
        *out = std::to_string(uc->did.domain_id) + " " + std::to_string(uc->uid.account_id) + " " +
               std::to_string(uc->online) + " " + std::to_string(uc->connect_result) + " " +
               std::to_string(uc->message_result);
        return true;
    } else {
        return false;
    }
    *out = std::to_string(rc);
    return true;
}

void driver_cim_message_maint()
{
    for (Watched& v : g_watched) {
        if (v.uc->online == v.online) continue;
        v.online = v.uc->online;
        printf("event online %s %u\n", v.uc->uid.name.name, static_cast<unsigned>(v.online));
    }
}
