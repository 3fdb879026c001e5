#include "host/clock.h"

#include <gtest/gtest.h>

#include "tests/support/common/assert_death.h"

TEST(HostClock, FakeClockMovesOnlyWhenAdvanced)
{
    host_clock_fake_on(1000);
    EXPECT_EQ(host_clock_ms(), 1000u);
    EXPECT_EQ(host_clock_ms(), 1000u);
    host_clock_fake_advance(250);
    EXPECT_EQ(host_clock_ms(), 1250u);
    EXPECT_EQ(host_clock_us(), 1250000u);
    host_clock_fake_off();
}

TEST(HostClock, RealClockIsMonotonic)
{
    host_clock_fake_off();
    uint64_t a = host_clock_us();
    uint64_t b = host_clock_us();
    EXPECT_GE(b, a);
    EXPECT_GT(host_calendar_seconds(), 1700000000);
}

TEST(HostClock, SignedDifferenceSurvivesWrap)
{
    // 10 ms after the wrap is still later than 10 ms before it.
    EXPECT_EQ(host_ms_diff(5u, 0xFFFFFFFBu), 10);
    EXPECT_EQ(host_ms_diff(0xFFFFFFFBu, 5u), -10);
}

TEST(HostClock, FakeClockDrivesTheCalendar)
{
    host_clock_fake_on(500);
    int64_t start = host_calendar_seconds();
    EXPECT_GT(start, 1700000000);
    host_clock_fake_advance(499);        // 999 ms: still the same second
    EXPECT_EQ(host_calendar_seconds(), start);
    host_clock_fake_advance(1);
    EXPECT_EQ(host_calendar_seconds(), start + 1);
    host_clock_fake_calendar(1000000000);
    EXPECT_EQ(host_calendar_seconds(), 1000000000);
    host_clock_fake_advance(121000);
    EXPECT_EQ(host_calendar_seconds(), 1000000121);
    EXPECT_EQ(host_clock_ms(), 122000u);
    host_clock_fake_off();
    EXPECT_GT(host_calendar_seconds(), 1700000000);
}

// Moving the calendar or the milliseconds by hand only means something
// while the fake is on; with the real clock running it would be lost.
TEST(HostClockDeathTest, MovingTheFakeWhileItIsOffStops)
{
    host_clock_fake_off();
    DK_EXPECT_ASSERT("the fake clock is on", host_clock_fake_advance(10));
    DK_EXPECT_ASSERT("the fake clock is on", host_clock_fake_calendar(1700000000));
}
