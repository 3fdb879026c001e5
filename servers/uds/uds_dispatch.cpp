// Dispatch of a request on an accepted connection by the type of its first
// statement. Every request gets exactly one reply: its handler's statements,
// an error statement, or nothing at all for statement 19. Which account a
// request concerns is decided inside each handler. Main thread.
#include "core/com_statement.h"
#include "platform/log.h"
#include "servers/uds/uds_auth.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_register.h"
#include "servers/uds/uds_tgt.h"

void uds_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end, uint8_t* reply,
                      uint32_t* reply_length)
{
    const uint32_t room = *reply_length;
    ttp_os_log("CID %d uds_proc_request length = %d\n", com_ttp_get_cid(tc), static_cast<int32_t>(end - data));
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    if (body > end) st.type = 0;   // a header that runs past the end
    else if (st.length > end - body) {
        *reply_length = uds_reply_error(reply, room, kUdsR_BadFormat);
        return;
    }
    const uint8_t* body_end = body + st.length;
    switch (st.type) {
    case kUdsSt_GetTgt:
    case kUdsSt_GetGuestTgt: uds_proc_get_tgt(tc, msg, &st, body, body_end, reply, reply_length); return;
    case kUdsSt_Auth: uds_proc_auth_user(tc, &st, body, body_end, end, reply, reply_length); return;
    case kUdsSt_Nothing: *reply_length = 0; return;
    case kUdsSt_CreatePuser: uds_proc_create_puser(tc, &st, body, body_end, reply, reply_length); return;
    default: *reply_length = uds_reply_error(reply, room, kUdsR_NotHandled); return;
    }
}
