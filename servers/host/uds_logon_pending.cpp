// Until the user-directory server's logon is linked in, its service logon
// is refused as that of a service with no domain record (code 29).
#include "core/com_statement.h"
#include "core/server_calls.h"

int32_t uds_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t* reply,
                              uint32_t* reply_length)
{
    int32_t n = com_return_error(reply, static_cast<int32_t>(*reply_length), kCom_Redirect);
    *reply_length = n > 0 ? static_cast<uint32_t>(n) : 0;
    return 1;
}
