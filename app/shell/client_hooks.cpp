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
#include "platform/timebase.h"
#include "transport/ttp.h"

std::atomic<uint32_t> gAVF_rt_start{0};
std::atomic<uint32_t> gAVF_rt_accum{0};

namespace {
std::atomic<bool> g_maint_pending{false};
// Receive thread: when the periodic tick next asks for maintenance (ms).
std::atomic<uint32_t> g_next_maint_ms{0};
constexpr uint32_t kMaintEveryMs = 200;
}

void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }

int32_t RFP_I_Schedule_Maint(int32_t value)
{
    // Sequentially consistent with the main loop's announcement of its wait
    // (av_EventLoop): either this sees the loop waiting and wakes it, or the
    // loop sees the request and does not sleep.
    if (!g_maint_pending.exchange(true, std::memory_order_seq_cst)) av_wake_up_wne();
    return value;
}

bool av_Network_TakeMaint() { return g_maint_pending.exchange(false, std::memory_order_acq_rel); }
bool av_Network_MaintPending() { return g_maint_pending.load(std::memory_order_seq_cst); }
void av_Network_MaintRestart() { g_next_maint_ms.store(ttp_os_time() + kMaintEveryMs, std::memory_order_relaxed); }

// No local-forward record is ever held, so none grows old.
void RFP_I_ReturnOldReads(uint32_t) {}

// The client's local maintenance comes every 200 ms while the transport's
// timers have work (retries, keep-alives, the end of a disconnect), even when
// nothing arrives, so that they run on the main thread's network pass. With
// no connection record and nothing waiting none comes: the main thread then
// sleeps until an event, a datagram's work or its own start of something.
int32_t RFP_I_User_PT(int32_t value)
{
    if (!ttp_timers_needed()) return value;
    const uint32_t now = ttp_os_time();
    if (static_cast<int32_t>(now - g_next_maint_ms.load(std::memory_order_relaxed)) >= 0) {
        g_next_maint_ms.store(now + kMaintEveryMs, std::memory_order_relaxed);
        RFP_I_Schedule_Maint(0);
    }
    return value;
}

void RFP_I_Encrypt(uint8_t* data, uint32_t length, const uint8_t key[16])
{
    sec_encrypt(data, static_cast<int32_t>(length), key);
}

void RFP_I_Decrypt(uint8_t* data, uint32_t length, const uint8_t key[16])
{
    sec_decrypt(data, static_cast<int32_t>(length), key);
}
