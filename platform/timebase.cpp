// The program's millisecond time base and its small linear congruential
// generator. OT_Init takes the start stamp once at start-up; any thread may
// then read ttp_os_time. The generator's state is one word that the main
// and receive threads update without a lock: two draws at once may return
// the same value, which no caller minds (keys never come from here).
#include "platform/timebase.h"

#include <atomic>

#include "host/clock.h"
#include "host/random.h"

static std::atomic<uint32_t> g_ot_start_ms{0};     // host clock at OT_Init
static std::atomic<uint32_t> g_ttp_random_state{0};  // zero until seeded

void OT_Init()
{
    g_ot_start_ms.store(host_clock_ms(), std::memory_order_relaxed);
}

uint32_t ttp_os_time()
{
    // Unsigned subtraction keeps the wrap at 2^32 ms.
    return host_clock_ms() - g_ot_start_ms.load(std::memory_order_relaxed);
}

void ttp_os_init()
{
    // Time alone repeats: two programs started in the same second draw the
    // same session access codes and connection ids. A word from the kernel
    // tells them apart.
    uint32_t word = 0;
    if (host_random_bytes(&word, sizeof word) != 1) word = 0;
    ttp_random_init(ttp_os_time() + static_cast<uint32_t>(host_calendar_seconds()) + word);
}

void ttp_os_shutdown() {}

void ttp_random_init(uint32_t seed)
{
    g_ttp_random_state.store(seed, std::memory_order_relaxed);
}

uint16_t ttp_random()
{
    // A plain load and store, not a read-modify-write: the unlocked update
    // the callers expect, without a data race.
    uint32_t s = g_ttp_random_state.load(std::memory_order_relaxed) * 69069u + 1u;
    g_ttp_random_state.store(s, std::memory_order_relaxed);
    return static_cast<uint16_t>(s & 0xFFFF);
}
