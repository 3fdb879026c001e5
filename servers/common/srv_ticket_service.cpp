// Which service a presented ticket was issued for (see srv_ticket_service.h).
#include "servers/common/srv_ticket_service.h"

#include "platform/log.h"

namespace {

bool g_srv_unmarked_logged = false;   // per process: the operator hears it once

}  // namespace

bool srv_ticket_for(const T_Ticket* t, uint8_t service, const char* what)
{
    const uint8_t mark = t->domain.service;
    if (mark == service) return true;
    if (mark != 0) {
        ttp_os_log("%s logon refused: ticket issued for service %d, account %d\n", what, mark, t->user.account_id);
        return false;
    }
    if (!g_srv_unmarked_logged) {
        g_srv_unmarked_logged = true;
        ttp_os_log("%s: tickets carry no service mark: every service of domain %s shares one key, so one "
                   "service's tickets open another; re-key with \"dornak-server provision --rekey\"\n",
                   what, t->domain.name);
    }
    return true;
}
