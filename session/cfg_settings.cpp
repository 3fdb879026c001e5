// The client's small settings: the profile-page switch the user-directory
// service turns on (and the page requests it allows), joining a user's home
// place, the one local host-name override a logon document or the logon
// dialog sets ("host#address"), and the public endpoint a configuration
// document gives, which the presence logon announces. Main thread only.
#include <cstring>

#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/core_settings.h"
#include "core/uc_calls.h"
#include "core/uds/uds_bodies.h"
#include "core/uds/uds_profile.h"
#include "platform/endpoint.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/cfg_actions.h"
#include "session/cfg_calls.h"

namespace {

uint8_t g_com_profile_access = 0;
T_TtpEp g_com_clt_public_ep{};   // address 0: none configured

// The own account's home flags in the identity.
constexpr uint32_t kIdHomeFlags = 0x1000 | 0x0001;
// "name.pin@domain" of another user's page: room for the longest address
// (15 + 1 + 4 + 1 + 31), which a cut would turn into someone else's.
constexpr int32_t kProfileTextMax = kUNameMax + 1 + kPinLen + 1 + 31;
constexpr int32_t kPathMax = 255;
constexpr int32_t kHostNameMax = 255;

}  // namespace

// ---- Profile pages ----

void com_profile_access_activate(int32_t on)
{
    ttp_os_log("Activate profile access %d\n", on);
    g_com_profile_access = on ? 1 : 0;
    ui_com_activate_profile_access(on != 0);
}

int32_t com_profile_access_active() { return g_com_profile_access; }

void cfg_profile_access(T_Uc* uc)
{
    if (!g_com_profile_access) return;
    if (uc == nullptr) {
        uds_get_acc_url_begin(kUdsPage_Own, nullptr, 1, nullptr);
        return;
    }
    char text[kProfileTextMax + 1];
    com_string_from_uname_domain(text, 1, &uc->uid.name, uc->did.name, sizeof text);
    uds_get_acc_url_begin(kUdsPage_Other, text, 1, nullptr);
}

// Weak so that the session tests' recording fake can take its place for
// the contact menu's tests; cfg_profile_access is what it forwards to.
__attribute__((weak)) void com_profile_access(T_Uc* uc) { cfg_profile_access(uc); }

// ---- Homes ----

void com_join_uname_home(T_Uc* uc)
{
    if (uc == nullptr) return;
    char name[kUNameMax + 1 + kPinLen + 1];
    com_string_from_uname(name, &uc->uid.name);
    char path[kPathMax + 1];
    snprintfn(path, sizeof path, "home.%s/", name);
    com_pl_open_path(path, 1);
}

int32_t com_uc_home_accessible(T_Uc* uc)
{
    if (uc == nullptr) return 0;
    if (com_uc_owner(uc) != 1) return 1;
    return (g_myID.flags & kIdHomeFlags) != 0 ? 1 : 0;
}

// ---- Host-name override ----

void com_set_local_dns(char* text)
{
    if (text == nullptr) return;
    const char* hash = static_cast<const char*>(memchr(text, '#', strnlen(text, kCfgLocalDnsHashMax)));
    if (hash == nullptr) return;
    char* cut = text + (hash - text);
    *cut = '\0';
    char host[kHostNameMax + 1];
    strncpyn(host, core_host_prefix(), sizeof host);
    strncatn(host, text, sizeof host);
    ttp_os_log("com_set_local_dns %s %s\n", fs8(host), fs8(cut + 1));
    dns_local_set(host, cut + 1);
}

// ---- Public endpoint ----

void com_clt_set_public_ip(uint32_t address, uint16_t port)
{
    g_com_clt_public_ep = T_TtpEp{};
    g_com_clt_public_ep.address = address;
    g_com_clt_public_ep.port = port;
}

bool com_clt_get_public_ip(T_TtpEp* ep)
{
    if (ep == nullptr || g_com_clt_public_ep.address == 0) return false;
    ep->address = g_com_clt_public_ep.address;
    if (g_com_clt_public_ep.port != 0) ep->port = g_com_clt_public_ep.port;
    return true;
}
