// Addresses and file offers in chat text, and the link list, on their own:
// where an address is found and where not, what makes a file offer and
// what stays plain text, and the list's lookups and trims.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "windows/chat_links.h"

namespace {

const uint8_t* b(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(ChatUrls, FindTable)
{
    struct Case {
        const char* text;
        int32_t from;
        int32_t start, end;   // -1: none found
    };
    const Case cases[] = {
        {"see www.example.com now", 0, 4, 19},
        {"https://a.example/x y", 0, 0, 19},          // third prefix after the first two fail
        {"go http://a.b\rnext", 0, 3, 13},            // CR ends it
        {"x http://a.bc", 0, 2, 13},                  // runs to the end
        {"abc www.ab", 0, -1, -1},                    // starts within the last 7 characters
        {"abcdefgh www.abcd", 0, 9, 17},              // the last place it may start
        {"www.a.b then www.c.de", 1, 13, 21},          // search from a later position
        {"nothing here at all", 0, -1, -1},
        {"javascript:alert(1)", 0, -1, -1},
        {"file:///etc/passwd", 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        int32_t pos = c.from, end = 0;
        EXPECT_EQ(find_url_string(b(t), int32_t(t.size()), &pos, &end), c.start >= 0 ? 1 : 0);
        EXPECT_EQ(pos, c.start);
        if (c.start >= 0) {
            EXPECT_EQ(end, c.end);
        }
    }
    // A NUL stops the search.
    const uint8_t nul[] = "ab\0 http://x.yz/abc";
    int32_t pos = 0, end = 0;
    EXPECT_EQ(find_url_string(nul, int32_t(sizeof nul - 1), &pos, &end), 0);
}

TEST(ChatUrls, AddressUnderAPosition)
{
    const std::string t = "go to www.x.org/p now";
    char buf[255];
    int32_t end = 0;
    for (int32_t at : {6, 10, 16}) {
        int32_t pos = at;
        ASSERT_EQ(get_url_string(b(t), int32_t(t.size()), &pos, &end, buf, sizeof buf), 1) << at;
        EXPECT_STREQ(buf, "www.x.org/p");
        EXPECT_EQ(pos, 6);
        EXPECT_EQ(end, 17);
    }
    // The space after it, and text before it, are no address.
    for (int32_t at : {17, 3, -1, 100}) {
        int32_t pos = at;
        EXPECT_EQ(get_url_string(b(t), int32_t(t.size()), &pos, &end, buf, sizeof buf), 0) << at;
    }
    // The copy stops at the buffer.
    int32_t pos = 8;
    char small[6];
    ASSERT_EQ(get_url_string(b(t), int32_t(t.size()), &pos, &end, small, sizeof small), 1);
    EXPECT_STREQ(small, "www.x");
}

TEST(ChatUrls, ClickableOnlyWhereTheOpenerWouldOpenIt)
{
    struct Case {
        std::string text;
        bool clickable;
    };
    const Case cases[] = {
        {"http://a.example", true},
        {"www.a.example", true},
        {"https://a.example/?q=1", true},
        {"http://a\x1b[2J", false},
        {"www.x\x7fy", false},
        {"http://\x8e", false},   // a Mac Roman letter: no raw high bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(chat_url_clickable(b(c.text), 0, int32_t(c.text.size())), c.clickable) << c.text;
}

TEST(ChatFileOffers, RecognisedOrPlain)
{
    struct Case {
        std::string text;
        bool offer;
        const char* display;
        uint32_t id;
        char type;
        int name_start, name_end;
    };
    const std::string pad(120, 'x');
    const Case cases[] = {
        {"{ID=5,F} Offer: photo.jpg (12 KB)", true, "Offer: photo.jpg (12 KB)  Options", 5, 'F', 7, 16},
        {"{ID=4294967295,V,9} a: b (1 KB)", true, "a: b (1 KB)  Options", 4294967295u, 'V', 3, 4},
        {"{ID=7,F} x: y (1 KB)", true, "x: y (1 KB)  Options", 7, 'F', 3, 4},
        {"{ID=7,F x: y (1 KB)", false, nullptr, 7, 0, 0, 0},              // no "}"
        {"{ID=7,F} a (b): c", false, nullptr, 7, 0, 0, 0},                // "(" before ":"
        {"{ID=7,F} no name here", false, nullptr, 7, 0, 0, 0},            // neither
        {"{ID=7,F} x: y", false, nullptr, 7, 0, 0, 0},                    // no "("
        {"{ID=7,F}", false, nullptr, 7, 0, 0, 0},                         // nothing after "}"
        {"{ID=7,F} ", false, nullptr, 7, 0, 0, 0},
        {"{ID=,F} x: y (1)", false, nullptr, 0, 0, 0, 0},
        {"{ID=4294967296,F} x: y (1)", false, nullptr, 0, 0, 0, 0},       // past 32 bits
        {"{ID=7} x: y (1)", false, nullptr, 0, 0, 0, 0},
        {"{ID=1,F" + pad + "} x: y (1 KB)", true, "x: y (1 KB)  Options", 1, 'F', 3, 4},   // "}" at 128
        {"{ID=1,F" + pad + "x} x: y (1 KB)", false, nullptr, 1, 0, 0, 0},                 // "}" at 129
        {"[ID=1,F] x: y (1)", false, nullptr, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char display[kChatFileTextMax + 1] = "";
        T_ChatLink link{};
        link.type = 0;
        ASSERT_EQ(chat_find_ft_id(c.text.c_str(), display, &link), c.offer ? 1 : 0);
        EXPECT_EQ(link.id, c.id);
        if (!c.offer) {
            EXPECT_EQ(link.type, 0);
            continue;
        }
        EXPECT_STREQ(display, c.display);
        EXPECT_EQ(link.type, uint8_t(c.type));
        EXPECT_EQ(link.length, strlen(c.display));
        EXPECT_EQ(link.name_start, c.name_start);
        EXPECT_EQ(link.name_end, c.name_end);
        EXPECT_EQ(std::string(display + link.options_start, link.options_end - link.options_start), "Options");
    }
}

TEST(ChatFileOffers, LongDisplayTextStaysInBounds)
{
    // A display text too long to take "  Options" within 254 characters is
    // plain text; one that fits keeps every range inside it.
    for (size_t n : {200u, 244u, 245u, 246u, 300u}) {
        const std::string text = "{ID=3,F} f: " + std::string(n - 7, 'n') + " (1)";
        char display[kChatFileTextMax + 1];
        T_ChatLink link{};
        const int32_t r = chat_find_ft_id(text.c_str(), display, &link);
        EXPECT_EQ(r, n <= 245 ? 1 : 0) << n;
        if (r) {
            EXPECT_LE(link.options_end, link.length);
            EXPECT_EQ(strlen(display), link.length);
        }
    }
}

TEST(ChatLinkList, FindsGrowsAndTrims)
{
    T_ChatLinkList list;
    chat_lm_init(&list);
    // 40 links of 10 characters every 20, ids repeating every 5.
    for (int32_t i = 0; i < 40; ++i) {
        T_ChatLink l{};
        l.offset = 20 * i;
        l.length = 10;
        l.id = uint32_t(i % 5);
        ASSERT_NE(chat_lm_add(&list, l), nullptr);
    }
    EXPECT_EQ(list.capacity, 48);
    int32_t index = -1;
    ASSERT_NE(chat_lm_find(&list, 45, &index), nullptr);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(chat_lm_find(&list, 50, &index), nullptr);   // between links
    EXPECT_EQ(chat_lm_find(&list, -5, &index), nullptr);
    // The latest with an id, then the next older ones.
    index = list.count;
    ASSERT_NE(chat_lm_find_ft_id(&list, 3, &index), nullptr);
    EXPECT_EQ(index, 38);
    ASSERT_NE(chat_lm_find_ft_id(&list, 3, &index), nullptr);
    EXPECT_EQ(index, 33);
    index = 0;
    EXPECT_EQ(chat_lm_find_ft_id(&list, 0, &index), nullptr);
    index = 1000;
    ASSERT_NE(chat_lm_find_ft_id(&list, 4, &index), nullptr);
    EXPECT_EQ(index, 39);
    // A trim drops the links that started in the removed text and moves
    // the rest.
    chat_lm_trim(&list, 45);
    ASSERT_EQ(list.count, 37);
    EXPECT_EQ(list.links[0].offset, 15);
    chat_lm_update_offset(&list, 36, 7);
    EXPECT_EQ(list.links[36].offset, 20 * 39 - 45 + 7);
    EXPECT_EQ(list.links[35].offset, 20 * 38 - 45);
    chat_lm_clear(&list);
    EXPECT_EQ(list.count, 0);
    chat_lm_delete(&list);
    EXPECT_EQ(list.links, nullptr);
}

}  // namespace
