#include "platform/calendar.h"

#include <gtest/gtest.h>

#include "host/clock.h"
#include "tests/support/platform/run_command.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

const uint32_t kTimes[] = {0u,          951782400u /* 2000-02-29 */, 1234567890u, 1700000000u,
                           4102444799u /* 2099-12-31 23:59:59 */, 86399u, 43200u, 1709251199u};

class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz()
    {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST(Calendar, EnglishAndMdyTextsAgreeWithDate)
{
    for (uint32_t t : kTimes) {
        SCOPED_TRACE(t);
        std::string at = " -d @" + std::to_string(t);
        char buf[64];
        com_date_string_english(buf, sizeof buf, t, 1);
        EXPECT_EQ(std::string(buf), run_command("LC_ALL=C date -u" + at + " '+%a %b %e %H:%M:%S %Y'"));
        com_date_string_english(buf, sizeof buf, t, 0);
        EXPECT_EQ(std::string(buf), run_command("LC_ALL=C date -u" + at + " '+%a %b %e %H:%M:%S'"));
        EXPECT_EQ(std::string(com_mdy_string(t)), run_command("LC_ALL=C date -u" + at + " '+%b %e %Y'"));
        EXPECT_EQ(std::string(com_mdyhms_string(t)), run_command("LC_ALL=C date -u" + at + " '+%Y-%-m-%-d_%-H.%-M.%-S'"));
        int32_t h, d, m, y;
        com_date_hdmy(t, &h, &d, &m, &y);
        EXPECT_EQ(std::to_string(h) + " " + std::to_string(d) + " " + std::to_string(m + 1) + " " +
                      std::to_string(y + 1900),
                  run_command("LC_ALL=C date -u" + at + " '+%-H %-d %-m %Y'"));
    }
    char small[8];
    com_date_string_english(small, sizeof small, 0, 1);
    EXPECT_STREQ(small, "Thu Jan");
}

TEST(Calendar, LocalTimeAgreesWithDateUnderSeveralZones)
{
    for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Kiritimati",
                           "EST5EDT"}) {
        SCOPED_TRACE(tz);
        ScopedTz scoped(tz);
        // date's wall clock read as UTC, the same way com_local_time counts,
        // just before and just after ours, so a slow machine cannot put them
        // apart.
        auto wall_as_utc = [tz] {
            std::string wall = run_command(std::string("TZ=") + tz + " date '+%Y-%m-%d %H:%M:%S'");
            return atol(run_command("date -u -d '" + wall + "' +%s").c_str());
        };
        const long earlier = wall_as_utc();
        const long mine = com_local_time();
        const long later = wall_as_utc();
        EXPECT_LE(earlier, mine);
        EXPECT_LE(mine, later);
        // Both read the clock; read again until no second boundary fell between.
        uint32_t before, native;
        do {
            before = com_local_time();
            native = os_native_date();
        } while (com_local_time() != before);
        EXPECT_EQ(native - before, 2082844800u);
    }
}

TEST(Calendar, TwelveHourTexts)
{
    // 2023-11-14 is a Tuesday.
    const uint32_t day = 1699920000u;
    struct Case {
        uint32_t t;
        int32_t parts;
        const char* text;
    } cases[] = {
        {day + 12 * 3600 + 5 * 60, 1, "12:05 PM"},
        {day + 5 * 60, 1, "12:05 AM"},
        {day + 23 * 3600 + 59 * 60 + 59, 1, "11:59 PM"},
        {day + 9 * 3600, 1, "09:00 AM"},
        {day + 13 * 3600, 0x1F, "01:00 PM Tue Nov 14 2023"},
        {day + 13 * 3600, 0x3F, "Nov 14 2023 01:00 PM Tue"},
        {day - 13 * 86400, 0x1C, "Nov  1 2023"},
        {day, 0x100, "Unknown"},
        {day, 0x40, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        char buf[64];
        com_date_string_ampm(buf, sizeof buf, c.t, c.parts);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(Calendar, RelativeAge)
{
    // The fake clock holds the calendar still, so no second passes between
    // the reading here and the one inside com_date_string.
    host_clock_fake_on(0);
    uint32_t now = com_local_time();
    struct Case {
        int64_t age;
        const char* suffix;
    } cases[] = {
        {86400 + 600, " (1 days ago)"}, {86400, " (24 hours ago)"}, {3601, " (1 hours ago)"},
        {3600, " (60 minutes ago)"},    {61, " (1 minutes ago)"},   {60, " (60 seconds ago)"},
        {0, ""},                        {-500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        uint32_t t = static_cast<uint32_t>(now - c.age);
        char plain[64], rel[96];
        com_date_string_english(plain, sizeof plain, t, 1);
        com_date_string(rel, sizeof rel, t, 1, 1);
        EXPECT_EQ(std::string(rel).substr(0, 24), plain);
        EXPECT_EQ(std::string(rel).substr(24), c.suffix);
    }
    host_clock_fake_off();
}
