#include "platform/version.h"

#include <gtest/gtest.h>

#include <string>

// The stamp's texts: the day padded with a blank to two places, the time in
// UTC; a time the calendar cannot show gives the first day of 1970.
TEST(BuildStamp, FormatsSecondsAsDateAndTime)
{
    const struct {
        int64_t epoch;
        const char* date;
        const char* time;
    } cases[] = {
        {1283440777, "Sep  2 2010", "15:19:37"},
        {0, "Jan  1 1970", "00:00:00"},
        {1797271199, "Dec 14 2026", "17:59:59"},
        {253402300800, "Jan  1 1970", "00:00:00"},   // the year 10000
    };
    for (const auto& c : cases) {
        char date[12], time[9];
        dk_format_build_stamp(c.epoch, date, time);
        EXPECT_STREQ(date, c.date) << c.epoch;
        EXPECT_STREQ(time, c.time) << c.epoch;
    }
}

// The program's stamp is the one its build gave (the time of configuring,
// or SOURCE_DATE_EPOCH), not a text written into the source.
TEST(BuildStamp, IsTheBuildsTime)
{
    char date[12], time[9];
    dk_format_build_stamp(DK_BUILD_EPOCH, date, time);
    EXPECT_EQ(std::string(dk_build_date()), date);
    EXPECT_EQ(std::string(dk_build_time()), time);
}
