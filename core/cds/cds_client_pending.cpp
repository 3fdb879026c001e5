// Until the place-directory client is built its entry points queue nothing
// and report that the request could not be queued (0).
#include "core/cds/cds_client.h"

#include "platform/log.h"

int32_t cds_home_logon_begin(T_Transaction*, int32_t)
{
    ttp_os_log("cds_home_logon_begin\n");
    return 0;
}

int32_t cds_set_node_key_begin(uint32_t, const uint8_t*) { return 0; }

int32_t cds_get_pin_begin(T_Uc*, T_Transaction*, int32_t)
{
    ttp_os_log("cds_get_pin_begin\n");
    return 0;
}
