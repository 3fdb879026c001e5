// The user-directory server's service logon and connection handler. A
// logon names the domain the client wants served; a domain record of ours
// accepts it (with the server's time), a virtual domain redirects it to the
// server that holds it, anything else is refused. Accepted connections keep
// the client's version, build and application in their user word. Main
// thread only.
#include "servers/uds/uds_logon.h"

#include <cstring>

#include "core/com_statement.h"
#include "core/server_calls.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_notices.h"
#include "transport/ttp.h"

T_ComTtpTc* g_uds_udsd_tc = nullptr;

namespace {

constexpr int32_t kServiceName = 32;   // bytes of the logon's service name, NUL included

struct T_UdsLogonBody {
    uint8_t service = 0;
    uint8_t version = 0;
    uint8_t build = 0;
    uint8_t app = 0;
    char name[kServiceName] = {};
};

// The statement header and the logon body; a missing application byte reads as 0.
void read_logon(const uint8_t* data, const uint8_t* end, T_UdsLogonBody* b)
{
    T_ComSt st{};
    const uint8_t* p = com_unpack_com_st(data, end, &st);
    if (p > end) return;
    const uint8_t* lim = end - p < st.length ? end : p + st.length;
    p = com_unpack_byte(p, lim, &b->service);
    p = com_unpack_byte(p, lim, &b->version);
    p = com_unpack_byte(p, lim, &b->build);
    p = com_unpack_string(p, lim, b->name, kServiceName);
    p = com_unpad_4(p, lim, data);
    com_unpack_byte(p, lim, &b->app);
}

uint32_t refuse(uint8_t* reply, uint32_t* reply_length, int32_t code)
{
    *reply_length = uds_reply_error(reply, *reply_length, code);
    return 2;
}

}  // namespace

uint32_t uds_reply_error(uint8_t* reply, uint32_t room, int32_t code)
{
    return static_cast<uint32_t>(com_return_error(reply, static_cast<int32_t>(room), code));
}

T_UdsUserWord uds_user_word(T_ComTtpTc* tc)
{
    uint32_t w = uds_user_word_value(tc);
    return T_UdsUserWord{static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8)};
}

uint32_t uds_user_word_value(T_ComTtpTc* tc)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(com_ttp_get_tc_user(tc)));
}

int32_t uds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length)
{
    if (!com_ttp_auth_connect_request(msg, nullptr)) {
        ttp_os_log("uds_srv ttp_mac invalid!\n");
        return static_cast<int32_t>(refuse(reply, reply_length, kUdsR_BadMac));
    }
    T_UdsLogonBody b;
    read_logon(data, end, &b);
    char peer[32];
    com_ttp_get_tc_ep_string(tc, peer, sizeof peer);
    ttp_os_log("uds_server_proc_logon %s vers_client = %x vers_build = %d vers_app = %d\n", peer, b.version,
               b.build, b.app);

    T_Svcl svcl{};
    svcl.type = b.service;
    memcpy(svcl.host, b.name, sizeof svcl.host);
    T_UdsDbtkd* rec = uds_db_select_dbtkd(b.name, &svcl);
    if (rec != nullptr) {
        uds_db_return_dbtkd(rec);
        if (b.build < kUdsMinBuild) {
            ttp_os_log("uds server bad client version build = %d\n", b.build);
            return static_cast<int32_t>(refuse(reply, reply_length, kUdsR_OldBuild));
        }
        uint32_t word = (uint32_t{b.version} << 24) | (uint32_t{b.build} << 16) | (uint32_t{b.app} << 8);
        com_ttp_set_tc_user(tc, reinterpret_cast<void*>(static_cast<uintptr_t>(word)));
        com_ttp_set_tc_con_handler(tc, uds_server_connect_handler);
        int32_t n = static_cast<int32_t>(*reply_length);
        com_return_time(reply, &n);
        *reply_length = static_cast<uint32_t>(n);
        return 0;
    }
    uint32_t address = 0;
    uint16_t port = 0;
    if (uds_db_select_virtd(b.name, &address, &port)) {
        // The address is held as a host number for every client platform.
        int32_t n = com_return_redirect(reply, static_cast<int32_t>(*reply_length), address, port, 0);
        *reply_length = static_cast<uint32_t>(n);
        return 1;
    }
    ttp_os_log("uds server reject logon wrong service %s\n", fs8(b.name));
    return static_cast<int32_t>(refuse(reply, reply_length, kUdsR_NoDomain));
}

namespace {

void give_back(T_TtpMsg* msg)
{
    int32_t err = ttp_reply_return(msg);
    if (err) ttp_os_log("uds server ttp_reply_return err = %d\n", err);
}

}  // namespace

int32_t uds_server_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                   uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    const bool reg_server = tc != nullptr && tc == g_uds_udsd_tc;
    switch (type) {
    case kMsg_Request: {
        if (request_length == 0) {
            if (!reg_server) ttp_os_log("uds got unexpected keep alive request, disconnect\n");
            com_ttp_reply_send(tc, msg, nullptr, 0);
            if (!reg_server) com_ttp_disconnect_tc(tc);
            break;
        }
        static uint8_t buf[kUdsReplyBuffer];
        uint32_t n = sizeof buf;
        if (request == nullptr) n = uds_reply_error(buf, n, kUdsR_BadFormat);   // could not be assembled
        else uds_proc_request(tc, msg, request, request + request_length, buf, &n);
        com_ttp_reply_send(tc, msg, buf, n);
        break;
    }
    case kMsg_Reply:
        ttp_os_log("uds server got reply received length = %d\n", reply_length);
        if (context != nullptr) uds_udsd_tr_complete(context, reply, reply_length);
        give_back(msg);
        if (reply_length == 0 && !reg_server) {
            ttp_os_log("uds got unexpected keep alive reply, disconnect\n");
            com_ttp_disconnect_tc(tc);
        }
        break;
    case kMsg_Accepted:
        ttp_os_log("uds server got connection accepted\n");
        give_back(msg);
        break;
    case kMsg_Refused:
        ttp_os_log("uds server got connection refused\n");
        give_back(msg);
        break;
    case kMsg_Aborted:
    case kMsg_ConnectAborted:
        ttp_os_log("uds server got reply aborted\n");
        if (context != nullptr) uds_udsd_tr_complete(context, nullptr, 0);
        give_back(msg);
        break;
    case kMsg_Timeout:
        ttp_os_log("uds server got timeout received\n");
        if (reg_server) {
            ttp_os_log("reg_server timeout\n");
            g_uds_udsd_tc = nullptr;
        }
        break;
    case kMsg_Disconnected:
        ttp_os_log("uds server got disconnect received\n");
        if (reg_server) {
            ttp_os_log("reg_server disconnect\n");
            g_uds_udsd_tc = nullptr;
        }
        break;
    default: break;
    }
    return 0;
}
