// Until the presence client is built its entry points do the least that
// is true: nothing is queued, and a request reports that it could not be
// (0), so a logon started now ends at once instead of waiting forever.
#include "core/cim/cim_client.h"

#include "platform/log.h"

int32_t cim_home_logon_begin(T_Transaction*, int32_t)
{
    ttp_os_log("cim_home_logon_begin\n");
    return 0;
}

int32_t cim_acl_set_cmm_begin(int32_t, int32_t)
{
    ttp_os_log("cim_set_cmm_begin\n");
    return 0;
}

void cim_clt_defer_proc() {}

void cim_uu_stats_init() {}
