// The version record peers read codecs and private chat from: the local
// one's bytes, and packing that masks each field to its width.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/version.h"
#include "session/version_record.h"

namespace {

TEST(VersionRecord, LocalRecordCarriesTheNumbersPeersExpectAndOurText)
{
    T_NwXVers v{};
    CC_Make_Local_nwX_vers(&v);
    EXPECT_EQ(v.bytes[0], 3);
    // Minor 2 goes in the high nibble and sub-version 5 in the low one, giving 0x25.
    EXPECT_EQ(v.bytes[1], 0x25);
    // Stage and build share one big-endian 16-bit value: 1 << 12 | 0x093 is 0x1093, so 0x10 comes
    // first.
    EXPECT_EQ(v.bytes[2], 0x10);
    EXPECT_EQ(v.bytes[3], 0x93);
    EXPECT_STREQ(reinterpret_cast<const char*>(v.bytes + 4), kDornakVersionText);
    EXPECT_EQ(v.bytes[20], 47);
    EXPECT_STREQ(reinterpret_cast<const char*>(v.bytes + 21), "NoExpire");
    T_NwXVersU u{};
    CC_Read_nwX_vers(&v, &u);
    EXPECT_EQ(u.valid, 1);
    EXPECT_EQ(u.major, 3);
    EXPECT_EQ(u.minor, 2);
    EXPECT_EQ(u.sub, 5);
    EXPECT_EQ(u.stage, 1);
    EXPECT_EQ(u.build, 0x093);
    EXPECT_EQ(u.client_build, 47);
}

TEST(VersionRecord, PackingMasksFieldsAndCutsTexts)
{
    T_NwXVersU in{};
    in.major = 0x1F;
    in.minor = 0x12;
    in.sub = 0x34;
    in.stage = 0x1F;
    in.build = 0xFFFF;
    memset(in.text, 'a', sizeof in.text);     // not terminated
    memset(in.text2, 'b', sizeof in.text2);
    in.client_build = 200;
    T_NwXVers v{};
    CC_Write_nwX_vers(&in, &v);
    EXPECT_EQ(v.bytes[0], 0x0F);
    // Each nibble keeps only its own low 4 bits: 0x12 becomes 2 and 0x34 becomes 4, so an
    // oversized sub-version can't spill into minor.
    EXPECT_EQ(v.bytes[1], 0x24);
    EXPECT_EQ(v.bytes[2], 0xFF);
    EXPECT_EQ(v.bytes[3], 0xFF);
    // The last byte of each text field is kept for the NUL, so 16 bytes hold 15 characters;
    // strnlen stops at the field's end even without one.
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(v.bytes + 4), 16), 15u);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(v.bytes + 21), 11), 10u);
    // A peer's record without terminators reads back terminated.
    memset(v.bytes + 4, 'c', 16);
    memset(v.bytes + 21, 'd', 11);
    T_NwXVersU out{};
    CC_Read_nwX_vers(&v, &out);
    EXPECT_EQ(strlen(out.text), 15u);
    EXPECT_EQ(strlen(out.text2), 10u);
    EXPECT_EQ(out.client_build, 200);
}

TEST(VersionRecord, UserRecordPlacesEndpointAndCode)
{
    T_NwXUser u{};
    strcpy(u.name, "alice");
    u.address = 0x0A000001;
    u.sac = 0xDEADBEEF;
    u.port = 9940;
    uint8_t b[kNwXUserBytes];
    // The nonzero fill tells bytes the writer zeroes from bytes it leaves alone.
    memset(b, 0xEE, sizeof b);
    CC_Write_nwX_user(&u, b);
    const uint8_t want[] = {0x0A, 0, 0, 1, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(memcmp(b + 28, want, 8), 0);
    // 9940 is 0x26D4, stored high byte first as 0x26, 0xD4.
    EXPECT_EQ(b[48], 9940 >> 8);
    EXPECT_EQ(b[49], 9940 & 0xFF);
    EXPECT_EQ(b[50], 0xEE);   // not written
    // These are the first and last bytes of the two zeroed ranges, 20-27 and 36-47.
    for (int i : {20, 27, 36, 47}) EXPECT_EQ(b[i], 0) << i;
    T_NwXUser back{};
    CC_Read_nwX_user(b, &back);
    EXPECT_STREQ(back.name, "alice");
    EXPECT_EQ(back.sac, 0xDEADBEEFu);
    EXPECT_EQ(back.port, 9940);
}

}  // namespace
