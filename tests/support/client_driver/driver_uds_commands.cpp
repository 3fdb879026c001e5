// The client driver's directory-service commands: each starts one
// operation by its _begin function and prints what that returned; the
// operation's outcome shows as the calls it makes above the core.
//   tgt | cim_ticket | cds_ticket
//   change_pass <new password> [guest]
//   gpass
//   acc_url <kind> [user@domain]
//   puser <logon name> <domain> <e-mail> <kind> <notify>
//   admin_delete <type> <e-mail> <domain> <name>          ("-" for empty)
//   admin_query <type> <e-mail> <domain> <name>
//   admin_create <type> <domain> <name> <password> <join> <e-mail>
//   batch <path>                                         a command file
//   fetch <path> <fields> <start> <count>                an account list
#include <cstring>
#include <string>
#include <vector>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/uds/uds_accounts.h"
#include "core/uds/uds_admin.h"
#include "core/uds/uds_batch.h"
#include "core/uds/uds_client.h"
#include "core/uds/uds_pass.h"
#include "core/uds/uds_profile.h"
#include "platform/strings.h"
#include "tests/support/client_driver/driver_commands.h"

namespace {

const char* text(const std::string& w) { return w == "-" ? "" : w.c_str(); }

uint32_t number(const std::string& w) { return static_cast<uint32_t>(strtoul(w.c_str(), nullptr, 0)); }

}  // namespace

bool driver_uds_command(const std::vector<std::string>& w, std::string* out)
{
    const std::string& c = w[0];
    const size_t n = w.size();
    int32_t rc;
    if (c == "tgt" && n == 1) {
        rc = uds_get_TGT_ticket_begin(1);
    } else if (c == "cim_ticket" && n == 1) {
        rc = uds_get_CIM_ticket_begin(1);
    } else if (c == "cds_ticket" && n == 1) {
        rc = uds_get_CDS_ticket_begin(1);
    } else if (c == "change_pass" && (n == 2 || n == 3)) {
        strncpyn(g_new_pass, w[1].c_str(), sizeof g_new_pass);
        g_new_pass_is_guest = n == 3 && w[2] == "guest";
        rc = uds_change_pass_begin(1);
    } else if (c == "gpass" && n == 1) {
        rc = uds_get_gpass_begin(1);
    } else if (c == "acc_url" && (n == 2 || n == 3)) {
        rc = uds_get_acc_url_begin(static_cast<uint8_t>(number(w[1])), n == 3 ? w[2].c_str() : "", 1, nullptr);
    } else if (c == "puser" && n == 6) {
        T_Identity id;
        com_client_init_id(&id);
        strncpyn(id.domain, w[2].c_str(), sizeof id.domain);
        com_uname_from_string(&id.logon_name, w[1].c_str());
        id.names[0] = id.logon_name;
        id.name_count = 1;
        strncpyn(id.email, w[3].c_str(), sizeof id.email);
        char message[256] = "";
        rc = com_client_register_puser(&id, static_cast<int32_t>(number(w[4])), static_cast<int32_t>(number(w[5])),
                                       message, sizeof message);
        *out = std::to_string(rc) + (message[0] ? std::string(" ") + message : "");
        return true;
    } else if (c == "admin_delete" && n == 5) {
        rc = uds_admin_delete_begin(static_cast<uint8_t>(number(w[1])), text(w[2]), text(w[3]), text(w[4]), nullptr,
                                    1, nullptr, 0);
    } else if (c == "admin_query" && n == 5) {
        rc = uds_admin_query_begin(static_cast<uint8_t>(number(w[1])), text(w[2]), text(w[3]), text(w[4]), nullptr,
                                   1, nullptr, 0);
    } else if (c == "admin_create" && n == 7) {
        rc = uds_admin_create_begin(static_cast<uint8_t>(number(w[1])), text(w[2]), text(w[3]), text(w[4]),
                                    text(w[5]), text(w[6]), nullptr, 1, nullptr, 0);
    } else if (c == "batch" && n == 2) {
        rc = uds_admin_create_file_begin(w[1].c_str());
    } else if (c == "fetch" && n == 5) {
        rc = uds_admin_fetch_file_begin(w[1].c_str(), static_cast<uint8_t>(number(w[2])), number(w[3]),
                                        number(w[4]));
    } else {
        return false;
    }
    *out = std::to_string(rc);
    return true;
}
