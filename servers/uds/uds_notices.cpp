// The notices to the other servers, on their log-and-drop path: this
// server keeps no connection to the presence, place-directory or
// registration servers yet, so each notice is logged (names only, never a
// password) and dropped. Main thread.
#include "servers/uds/uds_notices.h"

#include "platform/log.h"
#include "platform/log_safe.h"
#include "servers/uds/uds_db.h"

bool uds_udsd_puser_notify(const T_UdsPuser* pu, const char* domain, uint32_t, uint32_t, uint8_t)
{
    ttp_os_log("uds_udsd_puser_notify no reg_server, dropped state %d %s %s\n", pu->state, fs8(pu->name),
               fs8(domain));
    return false;
}

void uds_expire_ticket_cim(const T_UdsAccount* acc)
{
    ttp_os_log("uds_expire_ticket_cim no cim connection, dropped %d\n", acc->head.account_id);
}

void uds_expire_ticket_cds(const T_UdsAccount* acc)
{
    ttp_os_log("uds_expire_ticket_cds no cds connection, dropped %d\n", acc->head.account_id);
}

void uds_udsd_tr_complete(void*, const uint8_t*, uint32_t length)
{
    ttp_os_log("uds_udsd_tr_complete no transaction, dropped length = %d\n", length);
}
