#include "host/mac_roman.h"

#include <gtest/gtest.h>

TEST(MacRoman, EveryByteRoundTripsThroughUtf8)
{
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    std::string u = mac_roman_to_utf8(all, 256);
    size_t dropped = 99;
    std::string back = mac_roman_from_utf8(u, &dropped);
    EXPECT_EQ(dropped, 0u);
    ASSERT_EQ(back.size(), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<uint8_t>(back[i]), i);
    EXPECT_EQ(mac_roman_to_utf8(reinterpret_cast<const uint8_t*>("\x8A\xA5"), 2), "\xC3\xA4\xE2\x80\xA2");   // ä •
}

TEST(MacRoman, CharactersWithoutAFormAreDroppedAndCounted)
{
    size_t dropped = 0;
    // "a", CJK ideograph, "b", emoji, a lone continuation byte, a cut sequence.
    EXPECT_EQ(mac_roman_from_utf8("a\xE4\xB8\x80" "b\xF0\x9F\x98\x80\x80\xC3", &dropped), "ab");
    EXPECT_EQ(dropped, 4u);
}
