// The presence service's statement bodies: the user address's wire form,
// the message header's request and push layouts passed from a sender
// through the server's readers and writers to a receiver, the enciphered
// kind 8 with every length a peer may send, contact modes, access words
// and the sealed default proxy.
#include "core/cim/cim_bodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/strings.h"

namespace {

using Bytes = std::vector<uint8_t>;

void fill(uint8_t* k, uint8_t seed)
{
    for (int i = 0; i < 16; i++) k[i] = static_cast<uint8_t>(seed * 17 + i);
}

T_Cmh header(uint8_t kind)
{
    T_Cmh c{};
    c.count = 1;
    c.server_time = 1800000000;
    c.to_domain_id = 42;
    c.to_account_id = 600;
    memcpy(c.to_pin, "1234", 4);
    c.to_index = 1;
    c.kind = kind;
    c.place_id = 7;
    c.room_id = 8;
    c.seq = 99;
    c.sender_time = 1799999990;
    c.sender_address = 0x0A000005;
    c.sender.account_id = 500;
    c.sender.name_index = 2;
    strcpy(c.sender.name.name, "alice");
    c.sender_domain.domain_id = 42;
    strcpy(c.sender_domain.name, "example.org");
    return c;
}

TEST(CimBodies, UserAddressWireFormAbsentShortAndWithProxy)
{
    uint8_t b[32];
    ASSERT_EQ(cim_pack_uaddr(b, b + sizeof b, nullptr), b + 24);
    const uint8_t absent[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x0C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(b, absent, 24), 0);

    T_UAddr a{0x01020304, 0x0A000001, 9940, 9941, 0xCAFEBABE, 0x05060708, 9950};
    ASSERT_EQ(cim_pack_uaddr(b, b + sizeof b, &a), b + 24);
    T_UAddr r{};
    ASSERT_EQ(cim_unpack_uaddr(b, b + 24, &r), b + 24);
    EXPECT_EQ(memcmp(&r, &a, sizeof a), 0);

    // A body that ends after the endpoints: the proxy fields read as 0.
    T_UAddr s{1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(cim_unpack_uaddr(b, b + 12, &s), b + 12);
    EXPECT_EQ(s.public_address, a.public_address);
    EXPECT_EQ(s.private_port, a.private_port);
    EXPECT_EQ(s.proxy_key, 0u);
    EXPECT_EQ(s.proxy_address, 0u);
    EXPECT_EQ(s.proxy_port, 0);
    EXPECT_GT(cim_unpack_uaddr(b, b + 11, &s), b + 11);
    // An extension that claims more than the body holds is malformed.
    b[12] = 40;
    EXPECT_GT(cim_unpack_uaddr(b, b + 24, &s), b + 24);
}

// A call request from its sender's layout through the server to the
// receiver's push layout: every field arrives, with address and key.
TEST(CimBodies, CallRequestTravelsFromRequestToPushLayout)
{
    T_Cmh c = header(kCmh_Call);
    T_UAddr ua{0, 0x0A000001, 0, 9940, 0, 0, 0};
    uint8_t key[16];
    fill(key, 3);
    Bytes req(200);
    uint8_t* end = cim_clt_pack_cmh_to(req.data(), req.data() + req.size(), &c, &ua, key, nullptr, nullptr);
    ASSERT_LE(end, req.data() + req.size());
    EXPECT_EQ(end - req.data(), 72);
    uint8_t pin[4] = {'9', '8', '7', '6'};
    cim_clt_set_cmh_to_account(req.data(), end, 43, 601);
    cim_clt_set_cmh_to_pin(req.data(), end, pin);

    T_Cmh s{};
    T_UAddr sua{};
    uint8_t skey[16] = {};
    int32_t size = sizeof skey, code = -1;
    ASSERT_EQ(cim_srv_unpack_cmh_to(req.data(), end, &s, &sua, skey, &size, nullptr, &code), end);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(s.to_domain_id, 43u);
    EXPECT_EQ(s.to_account_id, 601u);
    EXPECT_EQ(memcmp(s.to_pin, pin, 4), 0);
    EXPECT_EQ(s.seq, 99u);
    EXPECT_EQ(s.sender.name_index, 2);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(memcmp(skey, key, 16), 0);
    EXPECT_EQ(sua.private_address, 0x0A000001u);

    Bytes push(300);
    end = cim_srv_pack_cmh_from(push.data(), push.data() + push.size(), &c, &sua, skey, 16, nullptr);
    ASSERT_LE(end, push.data() + push.size());
    T_Cmh r{};
    T_UAddr rua{};
    uint8_t rkey[16] = {};
    size = sizeof rkey;
    ASSERT_EQ(cim_clt_unpack_cmh_from(push.data(), end, &r, &rua, rkey, &size, nullptr), end);
    EXPECT_EQ(r.kind, kCmh_Call);
    EXPECT_EQ(r.sender_time, c.sender_time);
    EXPECT_EQ(r.sender_address, c.sender_address);
    EXPECT_STREQ(r.sender.name.name, "alice");
    EXPECT_STREQ(r.sender_domain.name, "example.org");
    EXPECT_EQ(r.sender.account_id, 500u);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(memcmp(rkey, key, 16), 0);
    EXPECT_EQ(rua.private_port, 9940);
}

// A connect response pushed to the caller carries the callee's sender
// time in its third word: the push layout has no code field.
TEST(CimBodies, PushedResponseHasSenderTimeInThirdWordAndOldLayoutHasNoAddress)
{
    T_Cmh c = header(kCmh_CallAccepted);
    Bytes push(300);
    uint8_t* end = cim_srv_pack_cmh_from(push.data(), push.data() + push.size(), &c, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(be_get32(push.data() + 8), c.sender_time);
    T_Cmh r{};
    T_UAddr ua{1, 1, 1, 1, 1, 1, 1};
    int32_t size = 5;
    ASSERT_EQ(cim_clt_unpack_cmh_from(push.data(), end, &r, &ua, nullptr, &size, nullptr), end);
    EXPECT_EQ(size, 5);   // left as given when the address was read
    EXPECT_EQ(ua.public_address, 0u);

    // The older layout: a single zero byte; a reader sees no address.
    uint8_t* old = cim_srv_pack_cmh_from_old(push.data(), push.data() + push.size(), &c, nullptr, 0);
    EXPECT_LT(old, end);
    ua = T_UAddr{1, 1, 1, 1, 1, 1, 1};
    EXPECT_GT(cim_clt_unpack_cmh_from(push.data(), old, &r, &ua, nullptr, &size, nullptr), old);
    EXPECT_EQ(ua.public_address, 0u);
}

// Kind 8 end to end: the sender's block under its data key, the key under
// the sender's session key; the server turns the key to the receiver's.
// Lengths a peer may send: 16 (no keys) and 20 give an empty text, 32 the
// deciphered text, a block larger than the buffer an empty text.
TEST(CimBodies, EncipheredMessageLengthsTable)
{
    uint8_t sender_s[16], receiver_s[16], data_key[16];
    fill(sender_s, 1);
    fill(receiver_s, 2);
    fill(data_key, 3);

    struct Case {
        const char* name;
        std::string text;    // what the sender packs (kind 8 with keys)
        int32_t raw_l;       // else a raw block of this length from the server
        int32_t buffer;
        const char* expect;
        int32_t expect_size;
    };
    const std::string long_text(100, 'x');
    const std::string fits(40, 'y');
    const Case cases[] = {
        {"L16", "", 16, 64, "", 0},
        {"L20", "", 20, 64, "", 0},
        {"L32", "hi", 0, 64, "hi", 3},
        {"exact buffer", fits, 0, 41, fits.c_str(), 41},
        {"larger than buffer", long_text, 0, 64, "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        T_Cmh c = header(kCmh_Secret);
        Bytes stored(600);
        int32_t stored_len = 0;
        if (k.raw_l == 0) {
            Bytes req(600);
            uint8_t* end =
                cim_clt_pack_cmh_to(req.data(), req.data() + req.size(), &c, nullptr, k.text.c_str(), data_key, sender_s);
            ASSERT_LE(end, req.data() + req.size());
            if (k.text == "hi") {
                EXPECT_EQ(be_get16(req.data() + 32), 32);
            }
            T_Cmh s{};
            int32_t code = -1;
            stored_len = static_cast<int32_t>(stored.size());
            ASSERT_EQ(cim_srv_unpack_cmh_to(req.data(), end, &s, nullptr, stored.data(), &stored_len, sender_s, &code),
                      end);
            ASSERT_EQ(code, 0);
            EXPECT_EQ(memcmp(stored.data(), data_key, 16), 0);   // the server holds the key in the clear
        } else {
            stored_len = k.raw_l;
            for (int32_t i = 0; i < stored_len; i++) stored[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
        }
        Bytes push(600);
        uint8_t* end = cim_srv_pack_cmh_from(push.data(), push.data() + push.size(), &c, nullptr, stored.data(),
                                             stored_len, receiver_s);
        ASSERT_LE(end, push.data() + push.size());
        // The receiver's buffer on the heap, exactly its size, so that a
        // write past it is seen.
        std::vector<char> buf(static_cast<size_t>(k.buffer), 'Z');
        int32_t size = k.buffer;
        T_Cmh r{};
        EXPECT_EQ(cim_clt_unpack_cmh_from(push.data(), end, &r, nullptr, buf.data(), &size, receiver_s), end);
        EXPECT_STREQ(buf.data(), k.expect);
        EXPECT_EQ(size, k.expect_size);
    }
}

TEST(CimBodies, ServerRefusesSecretHeaderShorterThanAKey)
{
    T_Cmh c = header(kCmh_Secret);
    uint8_t req[64] = {};
    uint8_t* end = cim_clt_pack_cmh_to(req, req + sizeof req, &c, nullptr, "", nullptr, nullptr);
    be_put16(req + 32, 8);   // L = 8
    uint8_t buf[64] = {};
    int32_t size = sizeof buf, code = -1;
    T_Cmh s{};
    cim_srv_unpack_cmh_to(req, end, &s, nullptr, buf, &size, nullptr, &code);
    EXPECT_EQ(code, kCom_Unknown);
    EXPECT_EQ(size, 0);
}

TEST(CimBodies, ContactModesKeepWhatFitsAndSkipTheRest)
{
    uint8_t modes[10] = {1, 2, 3, 0x13, 5, 6, 7, 8, 9, 10};
    uint8_t b[32];
    uint8_t* end = cim_pack_cmm(b, b + sizeof b, modes, 10, 0x08);
    EXPECT_EQ(end - b, 12);
    EXPECT_EQ(b[4], 0x1B);
    uint8_t got[8] = {};
    int32_t size = 8;
    EXPECT_EQ(cim_unpack_cmm(b, end, got, &size), end);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(got[7], 0x08);
    EXPECT_GT(cim_unpack_cmm(b, b + 8, got, &size), b + 8);
}

TEST(CimBodies, AccessWordDecoding)
{
    struct {
        uint32_t word;
        int32_t cls;
        int32_t call, message;
    } const cases[] = {
        {0, 0, 0, 0},        {0, 1, 1, 1},         {0, 2, 2, 2},    {0, 3, 3, 0},
        {0x10, 1, 2, 0},     {0x80000, 1, 0, 2},   {0x3u << 30, 10, 3, 0},
        {0xFFFFFFFF, 11, 0, 0}, {0xFFFFFFFF, 8, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(acl_connect_result(c.word, c.cls), c.call);
        EXPECT_EQ(acl_message_result(c.word, c.cls), c.message);
    }
}

TEST(CimBodies, DefaultProxyOpensUnderItsKeyOnly)
{
    uint8_t s[16], other[16];
    fill(s, 4);
    fill(other, 5);
    T_UName n{};
    strcpy(n.name, "proxy");
    uint8_t b[128];
    uint8_t* end = cim_srv_pack_ppx_id(b, b + sizeof b, &n, "access", s);
    ASSERT_LE(end, b + sizeof b);
    T_UName r{};
    char text[64];
    cim_clt_unpack_ppx_id(b + 4, end, &r, text, s);
    EXPECT_STREQ(r.name, "proxy");
    EXPECT_STREQ(text, "access");
    cim_clt_unpack_ppx_id(b + 4, end, &r, text, other);
    EXPECT_STRNE(r.name, "proxy");
    EXPECT_STRNE(text, "access");
}

TEST(CimBodies, WelcomeAndTicketGroupRoundTrip)
{
    T_CimWelcome w{3600, 0xFFFFFFFF, 0x0A000009, 20, 13, {0x0A000002, 9940, 0}, "hello"};
    uint8_t b[128];
    uint8_t* end = cim_srv_pack_welcome(b, b + sizeof b, &w);
    ASSERT_LE(end, b + sizeof b);
    EXPECT_EQ(b[0], kCim_Welcome);
    T_CimWelcome r{};
    EXPECT_EQ(cim_clt_unpack_welcome(b + 4, end, &r), end);
    EXPECT_EQ(r.last_logon, 0xFFFFFFFFu);
    EXPECT_EQ(r.prev_address, 0x0A000009u);
    EXPECT_EQ(r.missed, 13);
    EXPECT_EQ(r.ep.port, 9940);
    EXPECT_STREQ(r.text, "hello");

    T_TkGuest g{};
    strcpy(g.name.name, "abcdefghijklmno");
    memcpy(g.name.pin, "4321", 4);
    g.index = 17;
    end = cim_srv_pack_tkg(b, b + sizeof b, &g);
    T_TkGuest rg{};
    EXPECT_EQ(cim_clt_unpack_tkg(b + 4, end, &rg), end);
    EXPECT_EQ(memcmp(&rg, &g, sizeof g), 0);
}

}  // namespace
