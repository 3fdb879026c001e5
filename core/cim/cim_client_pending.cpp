// The presence client's parts not built yet: user lookups, messages, the
// deferred-message file, the call log, contact modes and call statistics.
// Until they are, their pushes are answered 2 (not taken, so the server
// keeps them) and their requests are not queued (0).
#include "core/cim/cim_client.h"

#include "platform/log.h"

int32_t cim_uls_begin(T_Uc*, T_Transaction*, int32_t)
{
    ttp_os_log("cim_uls_begin\n");
    return 0;
}

void cim_clt_proc_user_message(const T_ComSt*, const uint8_t*, const uint8_t*, int32_t* code)
{
    *code = kCom_Unknown;
}

void cim_clt_proc_cmh_log(const T_ComSt*, const uint8_t*, const uint8_t*, int32_t* code) { *code = kCom_Unknown; }

void cim_clt_defer_init(uint32_t, uint32_t) {}

void cim_clt_defer_proc() {}

int32_t cim_get_log_begin() { return 0; }

int32_t cim_acl_set_cmm_begin(int32_t, int32_t)
{
    ttp_os_log("cim_set_cmm_begin\n");
    return 0;
}

void cim_uu_stats_init()
{
    g_cim.stats_wanted = 0;
    g_cim.log_string[0] = 0;
}

int32_t cim_uu_stats_tracked() { return g_cim.stats_wanted; }
