/*
 * Checks the string, number, time and address helpers by comparing exact results for fixed inputs.
 * Length-prefixed results go through ps to become comparable strings. The first test hands its
 * buffers on from step to step, so the order of its statements matters. The other two mostly walk
 * tables of cases and print the failing input.
 */
#include "app/ui_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

static std::string ps(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

TEST(UiStrings, LengthPrefixedCopiesAndAppendsStopAt255)
{
    Str255 a, b;
    std::string two_hundred(200, 'x');
    av_UI_CtoPString(two_hundred.c_str(), a, 255);
    // A max above 255 is lowered, not refused, so all 200 characters arrive.
    av_UI_CtoPString(std::string(200, 'y').c_str(), b, 999);
    EXPECT_EQ(b[0], 200);
    av_UI_Str255Cat(a, b);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(ps(a), two_hundred + std::string(55, 'y'));
    std::string long_text(300, 'z');
    av_UI_CtoPString(long_text.c_str(), a, 1000);
    EXPECT_EQ(a[0], 255);
    av_UI_CtoPString("hello", a, 3);
    EXPECT_EQ(ps(a), "hel");
    char c[4];
    // Two characters and the NUL take 3 of the 4 bytes.
    av_UI_PtoCString(a, c, 2);
    EXPECT_STREQ(c, "he");
    av_UI_Str255Cpy(b, a);
    EXPECT_EQ(ps(b), "hel");
    // Bounded C copies: never past the buffer, terminated when room is left.
    char buf[6] = "ab";
    // Two characters are already there, so only "cdef" fits in the 6 bytes.
    av_UI_StrNCatN(buf, 6, "cdefgh", 10);
    EXPECT_EQ(std::string(buf, 6), "abcdef");   // full: no room for the NUL
    // buf has no NUL at this point; the copy must not depend on the old contents.
    av_UI_StrNCpyN(buf, 6, "wxyz", 2);
    EXPECT_STREQ(buf, "wx");
}

TEST(UiStrings, NumbersAndTimes)
{
    // 3600 is the first value that shows an hour.
    struct { uint32_t s; const char* want; } times[] = {{3725, "1:02:05"}, {65, "1:05"}, {0, "0:00"}, {3600, "1:00:00"}};
    char out[32];
    for (auto t : times) {
        av_UI_FormatTime(t.s, out);
        EXPECT_STREQ(out, t.want) << t.s;
    }
    struct { uint16_t v; int16_t w, d; const char* want; } shorts[] = {
        {7, 4, 1, " 0.7"}, {1, 4, 1, " 0.1"}, {125, 4, 1, "12.5"}, {125, 5, 0, "  125"}, {5, 5, 2, " 0.05"},
        {65535, 3, 1, "6553.5"},   // wider than the field: not cut
    };
    for (auto s : shorts) {
        av_UI_FormatUShort(s.v, s.w, s.d, out);
        EXPECT_STREQ(out, s.want) << s.v;
    }
    // 0.999 at two places checks the carry into the whole part: 0.999 + 0.005 = 1.004, printed as
    // 1.00.
    struct { double x; int16_t p; const char* want; } doubles[] = {
        {1.25, 1, "1.3"}, {1.24, 1, "1.2"}, {2.5, 0, "3"}, {0.999, 2, "1.00"}, {12.0, -1, "12"}, {-1.25, 1, "-1.3"},
    };
    for (auto d : doubles) {
        av_UI_DoubleToString(d.x, out, sizeof out, d.p);
        EXPECT_STREQ(out, d.want) << d.x;
    }
}

TEST(UiStrings, DottedAddressesParseAndPrint)
{
    // The failing rows cover a missing part, an empty part, values over the limit, a colon without
    // a port, trailing characters and a number too large for 32 bits.
    struct { const char* text; int ok; uint32_t addr; uint16_t port; } cases[] = {
        {"10.0.0.1", 1, 0x0A000001, 0},   {"10.0.0.1:80", 1, 0x0A000001, 80}, {"10.0.0.1 rest", 1, 0x0A000001, 0},
        {"255.255.255.255:65535", 1, 0xFFFFFFFF, 65535},
        {"10.0.0", 0, 0, 0},     {"10.0.0.300", 0, 0, 0}, {"10.0.0.1:65536", 0, 0, 0}, {"10.0.0.1:", 0, 0, 0},
        {"10..0.1", 0, 0, 0},    {"10.0.0.1x", 0, 0, 0},  {"", 0, 0, 0},             {"10.0.0.1.5", 0, 0, 0},
        {"99999999999.0.0.1", 0, 0, 0},
    };
    for (auto c : cases) {
        // The 7 is a marker: a refused text must leave it in place.
        uint32_t a = 7;
        uint16_t p = 7;
        EXPECT_EQ(av_UI_DotNotationToIP(c.text, &a, &p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.addr) << c.text;
            EXPECT_EQ(p, c.port) << c.text;
        } else {
            EXPECT_EQ(a, 7u) << c.text;
        }
    }
    char d[16];
    av_UI_IPToDotNotation(0xC0A80A01, d);
    EXPECT_STREQ(d, "192.168.10.1");
    Str255 s;
    av_UI_IPPortToPString(0x7F000001, 9940, true, s);
    EXPECT_EQ(ps(s), "*127.0.0.1:9940");
    av_UI_IPPortToPString(0xFFFFFFFF, 65535, false, s);
    EXPECT_EQ(ps(s), "255.255.255.255:65535");
}
