// Statement encoding: the byte forms peers and servers read, every packer
// at its exact fit and one byte short, string cutting, the reply head and
// the connect-request dispatch by service byte.
#include "core/com_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/core/core_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ComStatement, EndpointTravelsInvertedAndComesBack)
{
    // The address bytes differ and port 9946 is 0x26DA, so a swapped byte order or a missed
    // inversion changes the expected bytes.
    T_TtpEp ep{0x0A000001, 9946, 0};
    uint8_t buf[6];
    EXPECT_EQ(com_pack_ep(buf, buf + 6, &ep), buf + 6);
    // 0x0A000001 inverts to F5 FF FF FE and 0x26DA to D9 25, each with its high byte first.
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0xF5, 0xFF, 0xFF, 0xFE, 0xD9, 0x25}));
    T_TtpEp back{};
    EXPECT_EQ(com_unpack_ep(buf, buf + 6, &back), buf + 6);
    EXPECT_EQ(back.address, 0x0A000001u);
    EXPECT_EQ(back.port, 9946);
    // A zero address is four bytes 0xFF.
    T_TtpEp zero{0, 0, 0};
    com_pack_ep(buf, buf + 6, &zero);
    // The zero port inverts as well, which makes the last two of the six bytes 0xFF.
    EXPECT_EQ(Bytes(buf, buf + 6), Bytes(6, 0xFF));
}

// Each packer at exactly the room it needs succeeds; one byte less gives
// limit + 1 and leaves the buffer as it was.
TEST(ComStatement, PackersFitExactlyAndRefuseOneByteShort)
{
    T_UName un{};
    // The text before the dot becomes the name and "12" the pin; the uname packer writes them back
    // joined by the dot, which is where the 9 bytes before padding come from.
    com_uname_from_string(&un, "alice.12");
    T_Svcl sv{0x7F000001, 9947, 2, "cim.example.org"};
    T_TkUid uid{7, 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}, 2, un};
    T_TkDid did{1, 2, 3, 4, "example.org"};
    T_TtpEp ep{1, 2, 0};
    const uint8_t raw[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        // The exact number of bytes the packer writes, padding included. The loop derives both
        // limits from it.
        size_t need;
        std::function<uint8_t*(uint8_t*, uint8_t*)> pack;
    };
    // The lambdas that take composites capture the locals above by reference, so those values must
    // outlive the loop.
    const Case cases[] = {
        {"byte", 1, [](uint8_t* p, uint8_t* l) { return com_pack_byte(p, l, 7); }},
        {"short", 2, [](uint8_t* p, uint8_t* l) { return com_pack_short(p, l, 7); }},
        {"long", 4, [](uint8_t* p, uint8_t* l) { return com_pack_long(p, l, 7); }},
        {"string", 4, [](uint8_t* p, uint8_t* l) { return com_pack_string(p, l, "abc"); }},
        {"null string", 1, [](uint8_t* p, uint8_t* l) { return com_pack_string(p, l, nullptr); }},
        {"mem", 5, [&](uint8_t* p, uint8_t* l) { return com_pack_mem(p, l, raw, 5); }},
        {"mem mask", 5, [&](uint8_t* p, uint8_t* l) { return com_pack_mem_mask(p, l, raw, 5); }},
        {"zero", 3, [](uint8_t* p, uint8_t* l) { return com_pack_zero(p, l, 3); }},
        {"ep", 6, [&](uint8_t* p, uint8_t* l) { return com_pack_ep(p, l, &ep); }},
        // "alice.12" and its NUL, padded to 12.
        {"uname", 12, [&](uint8_t* p, uint8_t* l) { return com_pack_uname(p, l, &un); }},
        // 1 + 6 + 16 ("cim.example.org" and NUL) = 23, padded to 24.
        {"svcl", 24, [&](uint8_t* p, uint8_t* l) { return com_pack_svcl(p, l, &sv); }},
        // 12 + 8 + 12 + 1 = 33, padded to 36.
        {"tkuid", 36, [&](uint8_t* p, uint8_t* l) { return com_pack_tkuid(p, l, &uid); }},
        // 16 + 12 = 28.
        {"tkdid", 28, [&](uint8_t* p, uint8_t* l) { return com_pack_tkdid(p, l, &did); }},
        {"version", 4, [](uint8_t* p, uint8_t* l) { return com_srv_pack_vers(p, l, 0x0102); }},
        {"header", 4, [](uint8_t* p, uint8_t* l) { return com_pack_com_sta(p, l, 1, 2, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[64];
        memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(c.pack(buf, buf + c.need), buf + c.need);
        // The successful pack has just overwritten the pattern, so it is laid down again before
        // the overflow is tried.
        memset(buf, 0xAA, sizeof buf);
        // One byte short. For the cases that need a single byte this makes the limit equal to buf,
        // a buffer with no room.
        uint8_t* lim = buf + c.need - 1;
        // The limit plus one is buf + need, the very pointer a success returns with the larger
        // limit. Comparing the result with the limit tells the two apart, and here the untouched
        // buffer is the further proof.
        EXPECT_EQ(c.pack(buf, lim), lim + 1);
        // The whole buffer is checked and not just the bytes before the limit, so a stray write
        // beyond it shows too.
        for (uint8_t b : buf) ASSERT_EQ(b, 0xAA) << "wrote on overflow";
        // A chain that is already past its limit stays past it.
        EXPECT_GT(c.pack(lim + 1, lim), lim);
    }
}

// Packs three composites back to back and reads them again from the same bytes. The user id takes
// 36 bytes, the domain id 28 and the service class 24, so the chain ends at buf + 88.
TEST(ComStatement, CompositesRoundTrip)
{
    uint8_t buf[128];
    uint8_t* lim = buf + sizeof buf;
    T_UName un{};
    com_uname_from_string(&un, "bob.4321");
    T_TkUid uid{0x01020304, 5, 0, {9, 9, 9, 9, 9, 9, 9, 9}, 3, un};
    T_TkDid did{11, 12, 13, 14, "example.org"};
    T_Svcl sv{0xC0A80001, 9948, 4, "cds.example.org"};
    uint8_t* p = com_pack_tkuid(buf, lim, &uid);
    p = com_pack_tkdid(p, lim, &did);
    uint8_t* svcl_at = p;
    p = com_pack_svcl(p, lim, &sv);
    // One test covers the whole chain, because an overflow in an earlier packer carries through to
    // the last position.
    ASSERT_LE(p, lim);

    T_TkUid uid2{};
    T_TkDid did2{};
    T_Svcl sv2{};
    int32_t code = 0;
    const uint8_t* q = com_unpack_tkuid(buf, lim, &uid2);
    q = com_unpack_tkdid(q, lim, &did2);
    // The two unpackers must consume the padding as well, 36 + 28 = 64 bytes, or the service class
    // would be read from the wrong place.
    EXPECT_EQ(q, svcl_at);
    // This unpacker takes a length in place of a limit and reports failure through code. The
    // length here is exactly the 24 bytes packed.
    q = com_unpack_svcl(q, static_cast<uint32_t>(p - q), &code, &sv2);
    EXPECT_EQ(q, p);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(uid2.account_id, 0x01020304u);
    EXPECT_EQ(uid2.name_index, 3);
    EXPECT_STREQ(uid2.name.name, "bob");
    // Four bytes are compared by memcmp, so the check needs no NUL after the pin.
    EXPECT_EQ(memcmp(uid2.name.pin, "4321", 4), 0);
    EXPECT_EQ(did2.account_limit, 13u);
    EXPECT_STREQ(did2.name, "example.org");
    EXPECT_EQ(sv2.address, 0xC0A80001u);
    EXPECT_EQ(sv2.port, 9948);
    EXPECT_EQ(sv2.type, 4);
    EXPECT_STREQ(sv2.host, "cds.example.org");

    // A service class one byte short of its padding is malformed.
    code = 0;
    // With 23 bytes the type, endpoint, host and its NUL all fit, and just the padding byte is
    // missing. That alone must give kCom_Malformed and a position past the shortened end.
    EXPECT_GT(com_unpack_svcl(svcl_at, static_cast<uint32_t>(p - svcl_at) - 1, &code, &sv2), p - 1);
    EXPECT_EQ(code, kCom_Malformed);
}

// For a user id with the guest flag, the unpacker fills the pin from the account id instead of
// leaving what the packed name gave.
TEST(ComStatement, GuestTkUidTakesItsCallingCodeFromTheAccountId)
{
    uint8_t buf[64];
    T_UName un{};
    com_uname_from_string(&un, "\"visitor\"");
    T_TkUid uid{0xA1B2C3D4, 0, kTkUidGuest, {}, 0, un};
    uint8_t* p = com_pack_tkuid(buf, buf + sizeof buf, &uid);
    T_TkUid back{};
    EXPECT_EQ(com_unpack_tkuid(buf, p, &back), p);
    // The pin holds the four raw bytes A1 B2 C3 D4, high byte first, and not digits as for a
    // registered name.
    EXPECT_EQ(be_get32(back.name.pin), 0xA1B2C3D4u);
}

TEST(ComStatement, StringsAreCutToTheirFieldAndSkippedWhole)
{
    std::string forty(40, 'x');
    uint8_t buf[64];
    uint8_t* end = com_pack_string(buf, buf + sizeof buf, forty.c_str());
    // 40 characters and the NUL make 41 bytes.
    ASSERT_EQ(end, buf + 41);
    char field[32];
    // A nonzero fill means that the terminator found below must have been written by the unpacker.
    memset(field, 0x55, sizeof field);
    EXPECT_EQ(com_unpack_string(buf, buf + sizeof buf, field, sizeof field), buf + 41);
    // 31 characters and the terminator fill the 32-byte field, while the returned position above
    // has already passed all 41 packed bytes.
    EXPECT_EQ(std::string(field), std::string(31, 'x'));
    // Size 0 skips; no NUL before the limit is an overflow and stores nothing.
    EXPECT_EQ(com_unpack_string(buf, buf + sizeof buf, nullptr, 0), buf + 41);
    strcpy(field, "kept");
    // The NUL sits at index 40, just outside this limit. The result, limit plus one, is again buf
    // + 41 as in a success, so the kept field is what shows the failure.
    EXPECT_EQ(com_unpack_string(buf, buf + 40, field, sizeof field), buf + 41);
    EXPECT_STREQ(field, "kept");
    // A failed number read leaves the variable alone.
    uint32_t v = 77;
    // Three bytes cannot hold a four-byte number, so the result is buf + 3 + 1.
    EXPECT_EQ(com_unpack_long(buf, buf + 3, &v), buf + 4);
    EXPECT_EQ(v, 77u);
}

TEST(ComStatement, WholeStringsAreReadOnlyWhenTheyFitTheirField)
{
    // The edge lies between 31 and 32: 31 characters and their NUL fill the field, and one more
    // has no place.
    struct Case {
        size_t length;   // characters packed
        bool whole;      // read into a 32-byte field
    } cases[] = {{0, true}, {31, true}, {32, false}, {40, false}};
    for (const Case& c : cases) {
        std::string text(c.length, 'x');
        uint8_t buf[64];
        uint8_t* end = com_pack_string(buf, buf + sizeof buf, text.c_str());
        char field[32];
        strcpy(field, "kept");
        // The limit is the exact end of the string, so a refusal gives end + 1 and cannot be
        // mistaken for a success.
        const uint8_t* got = com_unpack_string_whole(buf, end, field, sizeof field);
        if (c.whole) {
            EXPECT_EQ(got, end) << c.length;
            EXPECT_EQ(std::string(field), text);
        } else {
            EXPECT_EQ(got, end + 1) << c.length;
            EXPECT_STREQ(field, "kept") << c.length;
        }
        // Without its NUL the string is short, whatever its length.
        EXPECT_EQ(com_unpack_string_whole(buf, end - 1, field, sizeof field), end) << c.length;
    }
}

// Positions are padded by their distance from base. The second form also pads up to at least 16
// bytes: 5 goes to 16, but 17 goes to 20.
TEST(ComStatement, PaddingToFourAndToSixteen)
{
    uint8_t buf[32];
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(com_pad_4(buf + 5, buf + 32, buf), buf + 8);
    EXPECT_EQ(buf[5] | buf[6] | buf[7], 0);
    // A position already on a multiple of four gets no padding.
    EXPECT_EQ(com_pad_4(buf + 8, buf + 32, buf), buf + 8);
    EXPECT_EQ(com_pad_4m16(buf + 5, buf + 32, buf), buf + 16);
    EXPECT_EQ(com_pad_4m16(buf + 17, buf + 32, buf), buf + 20);
    // Short of room: the position the padding would reach, past the limit.
    EXPECT_EQ(com_pad_4m16(buf + 5, buf + 10, buf), buf + 11);
    // The unpadder returns the rounded position itself, 13 to 16, which is two past the limit
    // here. A caller must therefore test for greater than the limit, not for limit plus one.
    EXPECT_EQ(com_unpad_4(buf + 13, buf + 14, buf), buf + 16);
}

TEST(ComStatement, ErrorTimeAndRedirectStatements)
{
    uint8_t buf[64];
    // A clock skew carries a time statement: 4 + 8 bytes.
    ASSERT_EQ(com_return_error(buf, sizeof buf, kCom_ClockSkew), 12);
    // The code 10 travels in the flag byte. The error's own body length is 0, as the time is a
    // separate statement behind it, type 5 with 4 bytes.
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 10, 0, 0, 5, 0, 0, 4}));
    // One byte short gives 0 and not the bare error statement.
    EXPECT_EQ(com_return_error(buf, 11, kCom_ClockSkew), 0);
    int32_t code = -1;
    const uint8_t* p = com_unpack_error(buf, buf + 12, &code);
    EXPECT_EQ(code, kCom_ClockSkew);
    uint32_t t = 0;
    // com_unpack_error stops right behind the error statement, so its result is where the time
    // statement begins.
    EXPECT_EQ(com_unpack_time(p, buf + 12, &t), buf + 12);
    EXPECT_NE(t, 0u);

    // 4 bytes of error, 4 of redirect header and 8 of body. The body holds the address as it is,
    // not inverted, and the port 0x26DE twice.
    ASSERT_EQ(com_return_redirect(buf, sizeof buf, 0x0A000002, 9950, 0), 16);
    EXPECT_EQ(Bytes(buf, buf + 16),
              (Bytes{1, 29, 0, 0, 7, 0, 0, 8, 10, 0, 0, 2, 0x26, 0xDE, 0x26, 0xDE}));
    EXPECT_EQ(com_return_redirect(buf, 15, 1, 2, 0), 0);
    p = com_unpack_error(buf, buf + 16, &code);
    EXPECT_EQ(code, kCom_Redirect);
    uint32_t addr;
    uint16_t port, raw;
    EXPECT_EQ(com_unpack_redirect(p, buf + 16, &addr, &port, &raw), buf + 16);
    EXPECT_EQ(addr, 0x0A000002u);
    EXPECT_EQ(port, 9950);
    EXPECT_EQ(raw, 9950);

    // The size is the room on entry and the bytes written on return: 7 is too little and becomes
    // 0, while 8 fits the statement.
    int32_t size = 7;
    com_return_time(buf, &size);
    EXPECT_EQ(size, 0);
    size = 8;
    com_return_time(buf, &size);
    EXPECT_EQ(size, 8);
}

TEST(ComStatement, ReplyHeadCodes)
{
    int32_t code = -1;
    // A null position is accepted and reported as no data.
    EXPECT_EQ(com_unpack_error(nullptr, nullptr, &code), nullptr);
    EXPECT_EQ(code, kCom_NoData);
    const uint8_t version[] = {3, 0, 0, 4, 0, 57, 0, 0};
    // A reply that opens with some other statement is no error: the code is 0 and the position
    // does not move, so the caller reads that statement next.
    EXPECT_EQ(com_unpack_error(version, version + 8, &code), version);
    EXPECT_EQ(code, 0);
    uint32_t v = 0;
    EXPECT_EQ(com_clt_unpack_vers(version, version + 8, &v), version + 8);
    // The four body bytes are read as one big-endian number, which puts 57, 0x39, in the second
    // byte from the top.
    EXPECT_EQ(v, 0x00390000u);
    const uint8_t cut[] = {1, 9, 0};
    EXPECT_EQ(com_unpack_error(cut, cut + 3, &code), cut);
    EXPECT_EQ(code, kCom_TruncatedError);

    uint8_t buf[32];
    int32_t n = com_return_error_text(buf, sizeof buf, 14, "no such user");
    // 12 characters and the NUL are 13 bytes, padded to 16.
    ASSERT_EQ(n, 4 + 16);
    char text[8];
    EXPECT_EQ(com_unpack_error_text(buf, buf + n, &code, text, sizeof text), buf + n);
    EXPECT_EQ(code, 14);
    // The 8-byte field keeps 7 characters, yet the position returned above is past the whole
    // statement.
    EXPECT_STREQ(text, "no such");
    // A text too long for the buffer ends with a NUL in its last byte.
    n = com_return_error_text(buf, 12, 3, "a much longer text");
    ASSERT_EQ(n, 12);
    EXPECT_EQ(buf[11], 0);
    // The length in the header counts the cut body, 12 - 4 = 8, and not the full text.
    EXPECT_EQ(be_get16(buf + 2), 8);
}

TEST(ComStatement, ConnectRequestsGoByServiceByte)
{
    core_fake::reset();
    struct Case {
        Bytes data;
        int service;        // logon reached, or 0
        int32_t code;       // error statement of the reply, when none is reached
    };
    // In the accepted rows the name is empty: its NUL ends at offset 8, already a multiple of 4,
    // so the application byte follows at once. The row with length 12 has just 4 body bytes behind
    // its header.
    const Case cases[] = {
        {{2, 0, 0, 8, 1, 32, 57, 0, 1, 0, 0, 0}, 1, 0},
        {{2, 0, 0, 8, 2, 32, 57, 0, 1, 0, 0, 0}, 2, 0},
        {{2, 0, 0, 8, 4, 32, 57, 0, 1, 0, 0, 0}, 4, 0},
        {{2, 0, 0, 8, 5, 32, 57, 0, 1, 0, 0, 0}, 5, 0},
        {{2, 0, 0, 8, 3, 32, 57, 0, 1, 0, 0, 0}, 0, kCom_Unknown},
        {{9, 0, 0, 4, 1, 0, 0, 0}, 0, kCom_Unknown},
        {{2, 0, 0, 12, 1, 32, 57, 0}, 0, kCom_Malformed},
        {{2, 0}, 0, kCom_Malformed},
    };
    for (const Case& c : cases) {
        core_fake::logons.clear();
        // The fake logon answers 1, which differs from the 2 of a refusal, so the result shows who
        // produced it.
        core_fake::logon_result = 1;
        uint8_t reply[4096];
        // Goes in as the room of the reply and, on a refusal, comes back as the bytes written.
        uint32_t reply_length = sizeof reply;
        int32_t r = com_proc_connect_request(nullptr, nullptr, c.data.data(),
                                             static_cast<uint32_t>(c.data.size()), reply, &reply_length);
        if (c.service) {
            ASSERT_EQ(core_fake::logons.size(), 1u);
            EXPECT_EQ(core_fake::logons[0].service, c.service);
            // The logon gets the request from its first byte, service header included.
            EXPECT_EQ(core_fake::logons[0].length, c.data.size());
            EXPECT_EQ(r, 1);   // the logon's own result
        } else {
            EXPECT_TRUE(core_fake::logons.empty());
            EXPECT_EQ(r, 2);
            // A refusal is a bare error statement: a header with the code in its flag and no body.
            ASSERT_EQ(reply_length, 4u);
            EXPECT_EQ(reply[0], 1);
            EXPECT_EQ(reply[1], c.code);
        }
    }
}

}  // namespace
