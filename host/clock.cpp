// The program's time base: CLOCK_MONOTONIC, zeroed at the first reading (or
// at host_clock_reset), and a fake for tests. The fake is a process-wide
// switch; tests that use it run on one thread or set it before they start
// their threads.
#include "host/clock.h"

#include <atomic>
#include <ctime>

#include "host/dk_assert.h"

static std::atomic<uint64_t> g_clock_start_us{0};   // 0 until first read
static std::atomic<bool> g_clock_fake{false};
static std::atomic<uint64_t> g_clock_fake_us{0};
// Calendar seconds at fake time 0: the fake calendar is this plus the fake
// time in whole seconds.
static std::atomic<int64_t> g_clock_fake_epoch{0};

static uint64_t monotonic_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t host_clock_us()
{
    if (g_clock_fake.load(std::memory_order_relaxed))
        return g_clock_fake_us.load(std::memory_order_relaxed);
    uint64_t now = monotonic_us();
    uint64_t start = g_clock_start_us.load(std::memory_order_relaxed);
    if (start == 0) {
        // First reading anywhere: it becomes the start, so times start near 0.
        uint64_t expected = 0;
        g_clock_start_us.compare_exchange_strong(expected, now - 1);
        start = g_clock_start_us.load(std::memory_order_relaxed);
    }
    return now - start;
}

uint32_t host_clock_ms()
{
    return static_cast<uint32_t>(host_clock_us() / 1000u);
}

static int64_t fake_seconds()
{
    return static_cast<int64_t>(g_clock_fake_us.load(std::memory_order_relaxed) / 1000000u);
}

int64_t host_calendar_seconds()
{
    if (g_clock_fake.load(std::memory_order_relaxed))
        return g_clock_fake_epoch.load(std::memory_order_relaxed) + fake_seconds();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

void host_clock_reset()
{
    g_clock_start_us.store(monotonic_us() - 1, std::memory_order_relaxed);
}

void host_clock_fake_on(uint32_t start_ms)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    g_clock_fake_us.store(static_cast<uint64_t>(start_ms) * 1000u, std::memory_order_relaxed);
    g_clock_fake_epoch.store(static_cast<int64_t>(ts.tv_sec) - fake_seconds(), std::memory_order_relaxed);
    g_clock_fake.store(true, std::memory_order_relaxed);
}

void host_clock_fake_advance(uint32_t ms)
{
    // Only the fake moves by hand; the real clock would ignore it silently.
    DK_ASSERT_MSG(g_clock_fake.load(std::memory_order_relaxed), "the fake clock is on");
    g_clock_fake_us.fetch_add(static_cast<uint64_t>(ms) * 1000u, std::memory_order_relaxed);
}

void host_clock_fake_calendar(int64_t seconds)
{
    DK_ASSERT_MSG(g_clock_fake.load(std::memory_order_relaxed), "the fake clock is on");
    g_clock_fake_epoch.store(seconds - fake_seconds(), std::memory_order_relaxed);
}

void host_clock_fake_off()
{
    g_clock_fake.store(false, std::memory_order_relaxed);
}
