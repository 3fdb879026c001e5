// The place directory's bodies as a peer writes them, read back by the
// client: round trips of every record through the other side's packer,
// and the readers' handling of what a peer may leave out or make too long.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cds/cds_bodies.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian u32 and a NUL-terminated string, as a peer writes them.
void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put_str(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
void pad(Bytes& b)
{
    while (b.size() % 4) b.push_back(0);
}

T_CdsMbr member(const char* name)
{
    T_CdsMbr m{};
    m.account_id = 501;
    m.domain_id = 42;
    m.name_index = 17;
    m.flags = 0x5A;
    memcpy(m.pin, "\x01\x02\x03\x04", 4);
    strcpy(m.name, name);
    strcpy(m.text, "comment");
    return m;
}

TEST(CdsBodies, MemberFormsRoundTrip)
{
    using Pack = uint8_t* (*)(uint8_t*, uint8_t*, uint32_t, const T_CdsMbr*);
    using Unpack = const uint8_t* (*)(const uint8_t*, const uint8_t*, uint32_t*, T_CdsMbr*);
    struct Case {
        const char* form;
        Pack pack;
        Unpack unpack;
        bool index, flags, pin;
    };
    const Case cases[] = {
        {"plain", cds_srv_pack_mbr, cds_clt_unpack_mbr, false, false, false},
        {"form 1", cds_srv_pack_mbr1, cds_clt_unpack_mbr1, true, true, false},
        {"form 2", cds_srv_pack_mbr2, cds_clt_unpack_mbr2, true, true, true},
        {"connect", cds_srv_pack_mbr_c, cds_clt_unpack_mbr_c, true, false, false},
    };
    const T_CdsMbr m = member("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        uint8_t buf[128];
        uint8_t* end = c.pack(buf, buf + sizeof buf, 77, &m);
        ASSERT_LE(end, buf + sizeof buf);
        EXPECT_EQ((end - buf) % 4, 0);
        uint32_t id = 0;
        T_CdsMbr r{};
        EXPECT_EQ(c.unpack(buf, end, &id, &r), end);
        EXPECT_EQ(id, 77u);
        EXPECT_EQ(r.account_id, 501u);
        EXPECT_EQ(r.domain_id, 42u);
        EXPECT_STREQ(r.name, "bob");
        EXPECT_STREQ(r.text, "comment");
        EXPECT_EQ(r.name_index, c.index ? 17 : 0);
        EXPECT_EQ(r.flags, c.flags ? 0x5A : 0);
        EXPECT_EQ(memcmp(r.pin, c.pin ? "\x01\x02\x03\x04" : "\0\0\0\0", 4), 0);
        // Every byte short of the end is a malformed member.
        for (uint8_t* cut = buf; cut < end - 3; cut++) EXPECT_GT(c.unpack(buf, cut, &id, &r), cut) << (cut - buf);
    }
}

// What a peer may leave out or make too long.
TEST(CdsBodies, BadInput)
{
    // Form 1 without its flags byte: the text ends the statement.
    for (const char* name : {"ab", "abc"}) {   // with and without pad after the text
        SCOPED_TRACE(name);
        Bytes b;
        put32(b, 9);
        put32(b, 501);
        put32(b, 42);
        b.push_back(3);
        put_str(b, name);
        put_str(b, "hi");
        pad(b);
        uint32_t id = 0;
        T_CdsMbr m{};
        m.flags = 0xEE;
        const uint8_t* end = b.data() + b.size();
        EXPECT_EQ(cds_clt_unpack_mbr1(b.data(), end, &id, &m), end);
        EXPECT_EQ(m.flags, 0);
        EXPECT_EQ(m.name_index, 3);
        EXPECT_STREQ(m.text, "hi");
    }

    // A 20-character member name keeps its first 15 characters and the
    // rest of the record still reads.
    {
        T_CdsMbr wide = member("x");
        Bytes b;
        put32(b, 9);
        put32(b, 501);
        put32(b, 42);
        b.push_back(1);
        put_str(b, "abcdefghijklmnopqrst");
        put_str(b, "hi");
        b.push_back(0x21);
        pad(b);
        uint32_t id = 0;
        const uint8_t* end = b.data() + b.size();
        EXPECT_EQ(cds_clt_unpack_mbr1(b.data(), end, &id, &wide), end);
        EXPECT_STREQ(wide.name, "abcdefghijklmno");
        EXPECT_STREQ(wide.text, "hi");
        EXPECT_EQ(wide.flags, 0x21);
    }

    // A node message without the trailing account id reads it as 0.
    {
        uint8_t buf[256];
        uint8_t* end = cds_pack_node_msg(buf, buf + sizeof buf, 12, 3456, 777, "carol", "example.org", "hello");
        ASSERT_LE(end, buf + sizeof buf);
        const uint8_t* body = buf + kStHeader;
        uint32_t node = 0, time = 0, account = 1;
        char name[kCdsMbrName], domain[kCdsDomain], text[kCdsChatText];
        EXPECT_EQ(cds_unpack_node_msg(body, end, &node, &time, &account, name, domain, text, sizeof text), end);
        EXPECT_EQ(account, 777u);
        EXPECT_EQ(cds_unpack_node_msg(body, end - 4, &node, &time, &account, name, domain, text, sizeof text), end - 4);
        EXPECT_EQ(node, 12u);
        EXPECT_EQ(time, 3456u);
        EXPECT_EQ(account, 0u);
        EXPECT_STREQ(name, "carol");
        EXPECT_STREQ(domain, "example.org");
        EXPECT_STREQ(text, "hello");
        // Cut inside the text: malformed, nothing taken.
        node = 99;
        EXPECT_GT(cds_unpack_node_msg(body, body + 30, &node, &time, &account, name, domain, text, sizeof text),
                  body + 30);
        EXPECT_EQ(node, 99u);
    }

    // A display text longer than the buffer is cut to it; its length
    // field never reads past the statement.
    {
        Bytes text(3000, 'a');
        Bytes buf(3100);
        uint8_t* end = cds_srv_pack_display_text(buf.data(), buf.data() + buf.size(), 4, 3000, text.data());
        uint8_t out[2048];
        uint32_t node = 0;
        uint16_t n = 0;
        EXPECT_EQ(cds_clt_unpack_display_text(buf.data(), end, &node, &n, out, sizeof out), end);
        EXPECT_EQ(n, 2048);
        EXPECT_GT(cds_clt_unpack_display_text(buf.data(), buf.data() + 100, &node, &n, out, sizeof out),
                  buf.data() + 100);
        // An empty text whose pad is missing: short, reported as lim + 1
        // like every other reader, never beyond.
        const uint8_t bare[8] = {0, 0, 0, 4, 0, 0};   // only the first 6 are the body
        EXPECT_EQ(cds_clt_unpack_display_text(bare, bare + 6, &node, &n, out, sizeof out), bare + 7);
        const uint8_t url[12] = {0, 0, 0, 4, 2, 0, 0, 'a', 0};   // 9 bytes of body
        char u[16];
        uint8_t kind = 0;
        EXPECT_EQ(cds_clt_unpack_display_url(url, url + 9, &node, &kind, &n, u, sizeof u), url + 10);
    }

    // A user address with fewer than 12 bytes after its endpoints reads
    // proxy key, address and port as 0; absent, it packs as FF x12, 12, 0,
    // FF x6, 0 x4.
    {
        uint8_t ua_buf[24];
        T_UAddr ua{0x0A000001, 0x0A000002, 100, 200, 7, 0x0A000003, 300};
        ASSERT_EQ(cds_pack_uaddr(ua_buf, ua_buf + 24, &ua), ua_buf + 24);
        T_UAddr r{};
        r.proxy_key = 5;
        EXPECT_EQ(cds_unpack_uaddr(ua_buf, ua_buf + 20, &r), ua_buf + 12);
        EXPECT_EQ(r.private_port, 200);
        EXPECT_EQ(r.proxy_key, 0u);
        EXPECT_EQ(r.proxy_address, 0u);
        EXPECT_EQ(r.proxy_port, 0);
        ASSERT_EQ(cds_pack_uaddr(ua_buf, ua_buf + 24, nullptr), ua_buf + 24);
        const uint8_t absent[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    12,   0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0};
        EXPECT_EQ(memcmp(ua_buf, absent, 24), 0);
    }
}

TEST(CdsBodies, RequestsReadBackByTheServer)
{
    uint8_t buf[2048];
    uint8_t* lim = buf + sizeof buf;

    T_CdsCreate c{0, 0, 16, "Lobby", "talk"};
    uint8_t* end = cds_clt_pack_plc_create(buf, lim, 0, 0x20, &c);
    uint32_t id = 9, flags = 0;
    T_CdsCreate rc{};
    EXPECT_EQ(cds_srv_unpack_plc_create(buf, end, &id, &flags, &rc), end);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(flags, 0x20u);
    EXPECT_EQ(rc.member_limit, 16);
    EXPECT_STREQ(rc.name, "Lobby");

    const uint8_t key[4] = {0, 0, 0x12, 0x34};
    T_UAddr ua{0, 0x0A000002, 0, 5000, 0, 0, 0};
    end = cds_clt_pack_node_join(buf, lim, 33, key, "hi all", &ua);
    uint8_t rkey[4];
    char comment[kCdsMbrText];
    T_UAddr rua{};
    EXPECT_EQ(cds_srv_unpack_node_join(buf, end, &id, rkey, comment, &rua), end);
    EXPECT_EQ(id, 33u);
    EXPECT_EQ(memcmp(rkey, key, 4), 0);
    EXPECT_STREQ(comment, "hi all");
    EXPECT_EQ(rua.private_address, 0x0A000002u);
    EXPECT_EQ(rua.private_port, 5000);

    // A ban without name and domain reads both empty.
    end = cds_clt_pack_ban_user(buf, lim, 4, 5, 600, "d.org", "eve");
    uint32_t node = 0, mbr = 0, duration = 0;
    char domain[kCdsDomain] = "x", name[kCdsMbrName] = "x";
    EXPECT_EQ(cds_srv_unpack_ban_user(buf, end, &node, &mbr, &duration, domain, name), end);
    EXPECT_STREQ(name, "eve");
    EXPECT_STREQ(domain, "d.org");
    EXPECT_EQ(cds_srv_unpack_ban_user(buf, buf + 12, &node, &mbr, &duration, domain, name), buf + 12);
    EXPECT_EQ(duration, 600u);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(domain, "");

    T_CdsLnk l{1, 2, 3, "link", "text"};
    T_CdsText t{1, 2, "http://example.org/"};
    end = cds_clt_pack_txt_create(buf, lim, &l, &t);
    T_CdsLnk rl{};
    T_CdsText rt{};
    EXPECT_EQ(cds_srv_unpack_txt_create(buf, end, &rl, &rt), end);
    EXPECT_EQ(rl.child_id, 2u);
    EXPECT_STREQ(rt.text, "http://example.org/");
}

}  // namespace
