#include "platform/log_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

template <class... A>
std::string fmt(const char* f, A... a)
{
    char buf[512];
    int n = snoutputf(buf, sizeof buf, f, a...);
    EXPECT_EQ(n, static_cast<int>(strlen(buf))) << f;
    return std::string(buf);
}

const unsigned char kFive[] = {5, 'h', 'e', 'l', 'l', 'o'};
const unsigned char kEmptyP[] = {0};

TEST(LogFormat, NumericConversionsAndWidths)
{
    struct Case {
        const char* format;
        int32_t value;
        const char* want;
    } cases[] = {
        {"%X", 255, "FF"},
        {"%x", 255, "FF"},            // lower-case letter, upper-case digits
        {"%.2X", 10, "0A"},
        {"%.2x", 0x1ABC, "1ABC"},     // wider numbers are never cut
        {"%.3u", 7, "007"},
        {"%u", -1, "4294967295"},     // one 32-bit word
        {"%X", -1, "FFFFFFFF"},
        {"%d", -5, "-5"},
        {"%.4d", -5, "-0005"},        // sign before the zeros, not counted
        {"%d", INT_MIN, "-2147483648"},
        {"%d", 0, "0"},
        {"%.0d", 0, "0"},
        {"%.3d", 0, "000"},
        {"%o", 8, "10"},
        {"%n", 7, "13"},              // base 4
        {"%b", 5, "101"},
        {"%.8b", 5, "00000101"},
        {"%u", 0, "0"},
        {"a%ub", 12, "a12b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt(c.format, c.value), c.want) << c.format << " " << c.value;
}

TEST(LogFormat, WideIntegersAreTakenAsOneWord)
{
    EXPECT_EQ(fmt("%X", int64_t{0x123456789}), "23456789");
    EXPECT_EQ(fmt("%u", uint16_t{65535}), "65535");
    EXPECT_EQ(fmt("%d", int16_t{-1}), "-1");
    EXPECT_EQ(fmt("%c", 'A'), "A");
}

TEST(LogFormat, TextsAndCharacters)
{
    EXPECT_EQ(fmt("%s", "hi"), "hi");
    EXPECT_EQ(fmt("[%.5s]", "ab"), "[ab   ]");
    EXPECT_EQ(fmt("[%.2s]", "abcd"), "[ab]");
    EXPECT_EQ(fmt("[%.0s]", "abcd"), "[a]");     // width 0 still writes one
    EXPECT_EQ(fmt("[%.0s]", ""), "[]");
    EXPECT_EQ(fmt("[%.3s]", ""), "[   ]");
    EXPECT_EQ(fmt("[%p]", log_len_text(kFive)), "[hello]");
    EXPECT_EQ(fmt("[%.3p]", log_len_text(kFive)), "[hel]");
    EXPECT_EQ(fmt("[%.7p]", log_len_text(kFive)), "[hello  ]");
    EXPECT_EQ(fmt("[%p]", log_len_text(kEmptyP)), "[]");
    EXPECT_EQ(fmt("[%c]", 'x'), "[x]");
    EXPECT_EQ(fmt("[%.3c]", 'x'), "[x  ]");
    EXPECT_EQ(fmt("[%c]", 0x141), "[A]");       // the low byte only
    EXPECT_EQ(fmt("%s-%s", "a", "b"), "a-b");
}

TEST(LogFormat, UnknownConversionEndsTheOutput)
{
    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"50%% done", "50"},
        {"n=%ld", "n="},
        {"v=%02X", "v="},
        {"v=%.2lX", "v="},
        {"x%-5d", "x"},
        {"end%", "end"},
        {"end%.3", "end"},
        {"a%qb%d", "a"},
    };
    for (const auto& c : cases) {
        char buf[64];
        memset(buf, 'Z', sizeof buf);
        int n = snoutputf(buf, sizeof buf, c.format, 1, 2);
        EXPECT_STREQ(buf, c.want) << c.format;
        EXPECT_EQ(n, static_cast<int>(strlen(c.want))) << c.format;
    }
}

// Each text conversion prints only its own kind of argument. A C string
// under %p would otherwise have its first character read as a length, and
// that many bytes from past its end would reach the log.
TEST(LogFormat, TextConversionsPrintOnlyTheirOwnKind)
{
    const char c_string[] = "\x03" "abcdef";
    const unsigned char* bytes = kFive;  // a length-prefixed text, not wrapped
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {fmt("[%p]", c_string), "[]"},
        {fmt("[%p]", bytes), "[]"},
        {fmt("[%.2p]", c_string), "[  ]"},
        {fmt("[%p]", 5), "[]"},
        {fmt("[%s]", log_len_text(kFive)), "[]"},   // not NUL-terminated
        {fmt("[%c]", "x"), "[]"},
        {fmt("[%.2c]", "x"), "[  ]"},
        {fmt("[%c]", log_len_text(kFive)), "[]"},
        {fmt("[%s|%p|%c]", "a", log_len_text(kFive), 'z'), "[a|hello|z]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LogFormat, FullBufferKeepsSizeMinusOneCharacters)
{
    char buf[8];
    EXPECT_EQ(snoutputf(buf, sizeof buf, "abcdefghijk"), 7);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(snoutputf(buf, sizeof buf, "ab%.20u", 1), 7);
    EXPECT_STREQ(buf, "ab00000");
    EXPECT_EQ(snoutputf(buf, sizeof buf, "%s", "0123456789"), 7);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(snoutputf(buf, sizeof buf, "abcdefg"), 7);   // exactly fits
    EXPECT_STREQ(buf, "abcdefg");
    char one[1] = {'Z'};
    EXPECT_EQ(snoutputf(one, 1, "abc"), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST(LogFormat, ArgumentsNeverReadOfTheWrongKindOrPastTheEnd)
{
    // Missing arguments are 0 or an empty text; a number under %s is no text.
    EXPECT_EQ(fmt("%u %u", 7), "7 0");
    EXPECT_EQ(fmt("[%s]"), "[]");
    EXPECT_EQ(fmt("[%s]", 42), "[]");
    EXPECT_EQ(fmt("[%s]", static_cast<const char*>(nullptr)), "[]");
    EXPECT_EQ(fmt("[%.2p]", nullptr), "[  ]");
    EXPECT_EQ(fmt("[%p]", log_len_text(nullptr)), "[]");
    // A pointer that is no text prints its full value under %X.
    int x = 0;
    char want[32];
    snprintf(want, sizeof want, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&x)));
    EXPECT_EQ(fmt("%X", &x), want);
}

}  // namespace
