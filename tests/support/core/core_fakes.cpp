// Recording fakes above the core (see core_fakes.h).
#include "tests/support/core/core_fakes.h"


#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/ui_calls.h"

namespace core_fake {

std::vector<LogonCall> logons;
int32_t logon_result = 1;
int32_t status_updates = 0;
T_ComTtpHandler logon_handler = nullptr;

void reset()
{
    logons.clear();
    logon_result = 1;
    status_updates = 0;
    logon_handler = nullptr;
}

static int32_t logon(int service, T_ComTtpTc* tc, const uint8_t* data, const uint8_t* end,
                     uint32_t* reply_length)
{
    logons.push_back({service, tc, static_cast<uint32_t>(end - data)});
    *reply_length = 0;
    if (logon_result == 0 && logon_handler != nullptr) com_ttp_set_tc_con_handler(tc, logon_handler);
    return logon_result;
}

}  // namespace core_fake

using namespace core_fake;

int32_t uds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                              uint8_t*, uint32_t* reply_length)
{
    return logon(1, tc, data, end, reply_length);
}
int32_t cim_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                              uint8_t*, uint32_t* reply_length)
{
    return logon(2, tc, data, end, reply_length);
}
int32_t cds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                              uint8_t*, uint32_t* reply_length)
{
    return logon(4, tc, data, end, reply_length);
}
int32_t com_user_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                            uint8_t*, uint32_t* reply_length)
{
    return logon(5, tc, data, end, reply_length);
}

void ui_com_server_status_update() { status_updates++; }

