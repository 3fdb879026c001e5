#include "platform/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/common/assert_death.h"

namespace {

TEST(Strings, BoundedCopiesAlwaysTerminate)
{
    char out[5];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(strncpyn(out, "0123456789", 5), out + 5);
    EXPECT_STREQ(out, "0123");
    EXPECT_EQ(strncpyn(out, "ab", 5), out + 3);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(strncpyn(out, "ab", 1), out + 1);
    EXPECT_STREQ(out, "");

    char cat[8] = "abc";
    EXPECT_EQ(strncatn(cat, "de", 8), cat + 6);
    EXPECT_STREQ(cat, "abcde");
    EXPECT_EQ(strncatn(cat, "fghij", 8), cat + 8);
    EXPECT_STREQ(cat, "abcdefg");
    EXPECT_EQ(strncatn(cat, "x", 8), cat + 8);   // already full: unchanged
    EXPECT_STREQ(cat, "abcdefg");
    char longer[16] = "0123456789";
    strncatn(longer, "x", 6);                      // already longer: cut
    EXPECT_STREQ(longer, "01234");
}

// A copy always writes its terminator, so a buffer of no bytes is a
// caller's sizing fault; the copy stops the program instead of writing
// past it.
TEST(StringsDeathTest, CopyIntoNoBytesStops)
{
    char out[1] = {'Z'};
    DK_EXPECT_ASSERT("size >= 1", strncpyn(out + 1, "ab", 0));
    EXPECT_EQ(out[0], 'Z');
}

TEST(Strings, SnprintfnClipsAndCounts)
{
    char out[16];
    EXPECT_EQ(snprintfn(out, 16, "%s", std::string(50, 'a').c_str()), 15);
    EXPECT_EQ(std::string(out), std::string(15, 'a'));
    EXPECT_EQ(snprintfn(out, 16, "%02X|%.1f|%%", 10, 2.5), 8);
    EXPECT_STREQ(out, "0A|2.5|%");
    out[0] = 'Z';
    EXPECT_EQ(snprintfn(out, 0, "abc"), 0);
    EXPECT_EQ(snprintfn(out, -3, "abc"), 0);
    EXPECT_EQ(out[0], 'Z');
}

TEST(Strings, DelimitCopySplitsFields)
{
    struct Case {
        const char* text;
        int size;
        const char* field;
        int rest;   // offset of the returned position, -1 for null
    } cases[] = {
        {"a:b", 8, "a", 2},
        {"ab", 8, "ab", -1},
        {":b", 8, "", 1},
        {"", 8, "", -1},
        {"abcdef:x", 4, "abc", -1},   // the field filled before the delimiter
        {"abc:x", 4, "abc", 4},       // exactly full, delimiter right after
    };
    for (const auto& c : cases) {
        char out[16];
        const char* r = com_delimit_copy(c.text, out, ':', c.size);
        EXPECT_STREQ(out, c.field) << c.text;
        if (c.rest < 0)
            EXPECT_EQ(r, nullptr) << c.text;
        else
            EXPECT_EQ(r, c.text + c.rest) << c.text;
        char twin[16];
        EXPECT_EQ(delimit_copy(c.text, twin, ':', c.size), r);
        EXPECT_STREQ(twin, out);
    }
}

TEST(Strings, UrlEncodeEscapesAndStopsWhenFull)
{
    char out[64];
    com_url_string_encode(out, "a b/Z9~", sizeof out);
    EXPECT_STREQ(out, "a%20b%2FZ9%7E");
    com_url_string_encode(out, "\xff", sizeof out);
    EXPECT_STREQ(out, "%FF");
    // An escape needs 6 bytes left, a letter 2.
    com_url_string_encode(out, "ab c", 7);
    EXPECT_STREQ(out, "ab");
    com_url_string_encode(out, "ab c", 8);
    EXPECT_STREQ(out, "ab%20c");
    com_url_string_encode(out, "abc", 3);
    EXPECT_STREQ(out, "ab");
}

TEST(Strings, CaseFoldingComparisons)
{
    EXPECT_EQ(com_strcasecmp("Bob", "bOB"), 0);
    EXPECT_LT(com_strcasecmp("abc", "abd"), 0);
    EXPECT_GT(com_strcasecmp("abc", "ab"), 0);
    EXPECT_EQ(com_strcasecmp("a[", "A{"), '[' - '{');     // only letters fold
    EXPECT_GT(com_strcasecmp("a", "a\xe9"), 0);            // signed bytes
    EXPECT_EQ(com_strcasecmp_until("Bob.1234", "BOB", '.'), 0);
    EXPECT_EQ(com_strcasecmp_until("bob.1", "bob.2", '.'), 0);
    EXPECT_NE(com_strcasecmp_until("bobby.1", "bob.1", '.'), 0);
    EXPECT_EQ(com_strcasepcmp("Home.Lobby", "home."), 0);
    EXPECT_NE(com_strcasepcmp("Hom", "home."), 0);
    EXPECT_EQ(com_string_contains("The Lobby", "LOB"), 1);
    EXPECT_EQ(com_string_contains("The Lobby", "bby"), 1);
    EXPECT_EQ(com_string_contains("The Lobby", ""), 1);
    EXPECT_EQ(com_string_contains("", ""), 1);
    EXPECT_EQ(com_string_contains("ab", "abc"), 0);
    EXPECT_EQ(com_string_contains("The Lobby", "lobbyist"), 0);
}

TEST(Strings, TrimAndNormalise)
{
    char a[] = "  two words  ";
    char* t = com_trim_space(a);
    EXPECT_STREQ(t, "two words");
    EXPECT_EQ(t, a + 2);
    char b[] = "   ";
    EXPECT_STREQ(com_trim_space(b), "");
    char c[] = "  moved ";
    com_trim_space_in_place(c);
    EXPECT_STREQ(c, "moved");
    char e[] = "";
    com_trim_space_in_place(e);
    EXPECT_STREQ(e, "");
    char d[] = "Example.ORG";
    com_normalize_domain(d);
    EXPECT_STREQ(d, "example.org");
    char m[] = "Bob@Example.ORG";
    com_code_normalize_email(m, 8);
    EXPECT_STREQ(m, "bob@exa");
}

}  // namespace
