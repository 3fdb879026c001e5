#include "platform/timebase.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/clock.h"
#include "host/random.h"

namespace {

TEST(Timebase, RandomFollowsTheGenerator)
{
    ttp_random_init(1);
    EXPECT_EQ(ttp_random(), 3534);   // 1 * 69069 + 1 = 69070, low 16 bits
    uint32_t s = 69070u * 69069u + 1u;
    EXPECT_EQ(ttp_random(), s & 0xFFFF);
    ttp_random_init(0);
    EXPECT_EQ(ttp_random(), 1);
    ttp_random_init(0xFFFFFFFF);
    EXPECT_EQ(ttp_random(), static_cast<uint16_t>(0xFFFFFFFFu * 69069u + 1u));
}

TEST(Timebase, TimeCountsFromTheStartStampAndWraps)
{
    host_clock_fake_on(5000);
    OT_Init();
    EXPECT_EQ(ttp_os_time(), 0u);
    host_clock_fake_advance(1234);
    EXPECT_EQ(ttp_os_time(), 1234u);
    // Start near the top of the 32-bit range: the reading wraps through 0.
    host_clock_fake_on(0xFFFFFF00u);
    OT_Init();
    host_clock_fake_advance(0x200);
    EXPECT_EQ(ttp_os_time(), 0x200u);
    host_clock_fake_off();
}

// Two programs started in the same millisecond of the same second draw
// different sequences: the seed takes a word of kernel randomness beside
// the time (fixed here, so the draws repeat).
TEST(Timebase, InitSeedsFromTimeCalendarAndKernelRandomness)
{
    host_clock_fake_on(1000);
    auto first_draws = [](uint64_t kernel) {
        host_random_fix(kernel);
        OT_Init();
        host_clock_fake_advance(77);
        ttp_os_init();
        std::vector<uint16_t> d;
        for (int i = 0; i < 4; i++) d.push_back(ttp_random());
        host_random_unfix();
        return d;
    };
    // The calendar second may tick between runs; retry once if it did.
    for (int attempt = 0; attempt < 2; attempt++) {
        const int64_t second = host_calendar_seconds();
        const auto a = first_draws(1), a_again = first_draws(1), b = first_draws(2);
        if (host_calendar_seconds() != second) continue;
        EXPECT_EQ(a, a_again);
        EXPECT_NE(a, b);
        break;
    }
    host_clock_fake_off();
}

}  // namespace
