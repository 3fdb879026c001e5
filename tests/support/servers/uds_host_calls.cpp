// What a process that runs only the user-directory server answers for the
// core's other calls up: peer logons are refused with code 2 (the presence
// and place-directory servers' logons are the real ones, which refuse while
// their service is not set up), and there are no windows to update. Test, fuzz and benchmark programs of the server.
#include "core/com_statement.h"
#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/ui_calls.h"

namespace {

int32_t refuse(uint8_t* reply, uint32_t* reply_length)
{
    *reply_length = static_cast<uint32_t>(com_return_error(reply, static_cast<int32_t>(*reply_length), kCom_Unknown));
    return 2;
}

}  // namespace

int32_t com_user_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t* reply,
                            uint32_t* reply_length)
{
    return refuse(reply, reply_length);
}

void ui_com_server_status_update() {}
