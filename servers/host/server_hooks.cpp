// The calls a server process's engine, transport and core make up to the
// client side, as a server needs them: no local media (a packet for the
// local client is given back at once), maintenance requests wake the
// serving loop, the media cipher is the real one; peer logons are refused
// with kCom_Unknown.
#include <atomic>

#include "core/com_statement.h"
#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/ui_calls.h"
#include "crypto/sec_cbc_cts.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/recorder_calls.h"
#include "servers/host/srv_host.h"

std::atomic<uint32_t> gAVF_rt_start{0};
std::atomic<uint32_t> gAVF_rt_accum{0};

void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }

int32_t RFP_I_Schedule_Maint(int32_t value)
{
    srv_host_wake();
    return value;
}

void RFP_I_ReturnOldReads(uint32_t) {}

int32_t RFP_I_User_PT(int32_t value) { return value; }

void RFP_I_Encrypt(uint8_t* data, uint32_t length, const uint8_t key[16])
{
    sec_encrypt(data, static_cast<int32_t>(length), key);
}

void RFP_I_Decrypt(uint8_t* data, uint32_t length, const uint8_t key[16])
{
    sec_decrypt(data, static_cast<int32_t>(length), key);
}

namespace {

int32_t refuse(int32_t code, uint8_t* reply, uint32_t* reply_length)
{
    int32_t n = com_return_error(reply, static_cast<int32_t>(*reply_length), code);
    *reply_length = n > 0 ? static_cast<uint32_t>(n) : 0;
    return 1;
}

}  // namespace

int32_t com_user_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t* reply,
                            uint32_t* reply_length)
{
    return refuse(kCom_Unknown, reply, reply_length);
}

void ui_com_server_status_update() {}
