#include "platform/log_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log_format.h"

namespace {

TEST(LogText, Fs8MakesOutsideTextSafeForTheFormatter)
{
    EXPECT_STREQ(fs8("100% sure"), "100* sure");
    EXPECT_STREQ(fs8("a\"b'c^d`e\nf\x7f" "g\xc3h~ z"), "a*b*c*d*e*f*g*h~ z");
    EXPECT_STREQ(fs8(std::string(100, 'n').c_str()), std::string(63, 'n').c_str());
    EXPECT_STREQ(fs8(""), "");
    EXPECT_STREQ(fs8(nullptr), "");
    // The result survives the log formatter unchanged.
    char line[128];
    const char* safe = fs8("50%% of %s");
    snoutputf(line, sizeof line, "name %s\n", safe);
    EXPECT_STREQ(line, "name 50** of *s\n");
}

TEST(LogText, RotatingBuffersLastForTheNextCalls)
{
    const char* first = fs8("first");
    for (int i = 0; i < 7; i++)
        fs8("other");
    EXPECT_STREQ(first, "first");
    fs8("eighth");
    EXPECT_STREQ(first, "eighth");   // the ninth call reuses the slot

    T_TtpEp a{0xC0A80102, 9940, 0};
    T_TtpEp b{0xFFFFFFFF, 65535, 7};
    T_TtpEp z{0, 0, 0};
    const char* ea = com_format_ep(&a);
    const char* eb = com_format_ep(&b);
    const char* ez = com_format_ep(&z);
    EXPECT_STREQ(ea, "192.168.1.2:9940");
    EXPECT_STREQ(eb, "255.255.255.255:65535");
    EXPECT_STREQ(ez, "0.0.0.0:0");
    com_format_ep(&z);
    EXPECT_STREQ(ea, "192.168.1.2:9940");
    com_format_ep(&b);
    EXPECT_STREQ(ea, "255.255.255.255:65535");
}

}  // namespace
