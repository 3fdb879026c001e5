// The client's hooks into the media flow engine and the recorder's times,
// as the program has them while no peer session or recorder runs: a packet
// for the local client is given back at once, a maintenance request wakes
// the main thread, the media cipher is the real one, and nothing records.
#include <atomic>

#include "app/shell/app_main.h"
#include "app/shell/network.h"
#include "crypto/sec_cbc_cts.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/recorder_calls.h"

std::atomic<uint32_t> gAVF_rt_start{0};
std::atomic<uint32_t> gAVF_rt_accum{0};

namespace {
std::atomic<bool> g_maint_pending{false};
}

void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }

int32_t RFP_I_Schedule_Maint(int32_t value)
{
    if (!g_maint_pending.exchange(true, std::memory_order_acq_rel)) av_wake_up_wne();
    return value;
}

bool av_Network_TakeMaint() { return g_maint_pending.exchange(false, std::memory_order_acq_rel); }

// No local-forward record is ever held, so none grows old.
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
