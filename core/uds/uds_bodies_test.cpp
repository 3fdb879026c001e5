// UDS bodies and requests: every body the client and the server exchange
// goes out and comes back field for field, refuses a buffer one byte short,
// and a sealed body opens only whole and under its key; the composers put
// the statements the server reads, in order, with the keys it expects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/core_settings.h"
#include "core/tkt_kinds.h"
#include "core/uds/uds_compose.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/random.h"
#include "platform/calendar.h"
#include "tests/support/platform/app_calls_fake.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed * 31 + i cut to 8 bits. Seed 9 starts at 279 - 256 = 23 and seed 10 at 310 - 256
// = 54, so two keys made from neighbouring seeds differ in every byte. Pass n for arrays that are
// not 16 bytes long, such as the 8-byte machine id.
void fill(uint8_t* k, uint8_t seed, int n = 16)
{
    for (int i = 0; i < n; i++) k[i] = static_cast<uint8_t>(seed * 31 + i);
}

// Every test starts from the same random source, clock and calendar, the same key and an empty
// hardware hash, so no result depends on the test that ran before it.
class UdsBodies : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_random_fix(3);
        sec_init(1, 2);
        host_clock_fake_on(0);
        host_clock_fake_calendar(1800000000);
        fill(key, 9);
        app_calls_fake_reset();
        // uds_get_enet_hash keeps a hash once it has one. Without this reset, a value computed in
        // an earlier test of the same process would break the test that expects zeros.
        memset(g_enet_hash, 0, sizeof g_enet_hash);
    }
    // The fake clock is state of the whole process, not of the fixture, so it has to be switched
    // off for whatever runs next.
    void TearDown() override { host_clock_fake_off(); }
    uint8_t key[16];
};

// A packer, its reader, and a check that the reader gave back the fields.
struct Case {
    const char* name;
    // Takes the start and the limit of the room, and returns the end of the body, or limit + 1
    // when the body does not fit.
    std::function<uint8_t*(uint8_t*, uint8_t*)> pack;
    // True when the reader stops exactly at the limit and the fields are those packed. Stopping
    // early counts as a failure too.
    std::function<bool(const uint8_t*, const uint8_t*)> unpack_matches;
};

TEST_F(UdsBodies, PlainBodiesComeBackFieldForFieldAndRefuseOneByteShort)
{
    // Zeroed first, because the comparison below runs over the whole structure, including the
    // bytes behind each string's end.
    T_UdsCreateUser cu{};
    strcpy(cu.domain, "example.org");
    strcpy(cu.name, "abcdefghijklmnopqrst");   // 20 characters, the reader's most
    fill(cu.key, 1);
    fill(cu.pkey, 2);
    cu.reset = 1;
    cu.kind = 1;

    T_UdsFetchRec rec{};
    rec.account = 77;
    strcpy(rec.name.name, "mia");
    memcpy(rec.name.pin, "12", 2);
    rec.disabled = 1;
    strcpy(rec.email, "mia@example.org");
    rec.created = 1000;
    rec.last_logon = 2000;
    // Uses the top bit of the 32, so a packer or reader that lost the high bits would show up.
    rec.fourth = 0xFFFFFFFE;

    // Account, name, pin and the disabled flag travel whatever the mask is; the other four must
    // come back empty or 0 when their bit is not set. With mask 5, e-mail and last logon are
    // expected, while created and fourth must read 0.
    auto same_rec = [&](const T_UdsFetchRec& r, uint8_t mask) {
        return r.account == 77 && strcmp(r.name.name, "mia") == 0 && memcmp(r.name.pin, "12", 2) == 0 &&
               r.disabled == 1 && strcmp(r.email, (mask & kUdsF_Email) ? "mia@example.org" : "") == 0 &&
               r.created == ((mask & kUdsF_Created) ? 1000u : 0u) &&
               r.last_logon == ((mask & kUdsF_LastLogon) ? 2000u : 0u) &&
               r.fourth == ((mask & kUdsF_Fourth) ? 0xFFFFFFFEu : 0u);
    };

    // The lambdas hold cu, rec, key and same_rec by reference, so the table must not outlive this
    // test body. A new body type needs one more row here to get all the length checks below.
    std::vector<Case> cases = {
        {"create user", [&](uint8_t* p, uint8_t* l) { return uds_pack_create_user(p, l, &cu); },
         [&](const uint8_t* p, const uint8_t* l) {
             // o starts zeroed like cu, so the comparison also catches stray bytes written behind
             // a string's end.
             T_UdsCreateUser o{};
             return uds_unpack_create_user(p, l, &o) == l && memcmp(&o, &cu, sizeof o) == 0;
         }},
        {"fetch header", [&](uint8_t* p, uint8_t* l) { return uds_srv_pack_fetch_header(p, l, 123456, 15, 1); },
         [&](const uint8_t* p, const uint8_t* l) {
             T_UdsFetchHeader h{};
             return uds_clt_unpack_fetch_header(p, l, &h) == l && h.last_index == 123456 && h.fields == 15 &&
                    h.done == 1;
         }},
        {"fetch record, no fields", [&](uint8_t* p, uint8_t* l) { return uds_srv_pack_fetch(p, l, 0, &rec); },
         [&](const uint8_t* p, const uint8_t* l) {
             // r starts zeroed, so with mask 0 the four optional fields prove that the reader put
             // nothing into them.
             T_UdsFetchRec r{};
             return uds_clt_unpack_fetch(p, l, 0, &r) == l && same_rec(r, 0);
         }},
        {"fetch record, e-mail and last logon",
         [&](uint8_t* p, uint8_t* l) { return uds_srv_pack_fetch(p, l, 5, &rec); },
         [&](const uint8_t* p, const uint8_t* l) {
             T_UdsFetchRec r{};
             return uds_clt_unpack_fetch(p, l, 5, &r) == l && same_rec(r, 5);
         }},
        {"fetch record, every field", [&](uint8_t* p, uint8_t* l) { return uds_srv_pack_fetch(p, l, 15, &rec); },
         [&](const uint8_t* p, const uint8_t* l) {
             T_UdsFetchRec r{};
             return uds_clt_unpack_fetch(p, l, 15, &r) == l && same_rec(r, 15);
         }},
        {"page request with text",
         [&](uint8_t* p, uint8_t* l) { return uds_pack_acc_url_req(p, l, kUdsPage_Other, "bob@example.org"); },
         [&](const uint8_t* p, const uint8_t* l) {
             uint8_t kind = 0;
             char text[64];
             return uds_unpack_acc_url_req(p, l, &kind, text, sizeof text) == l && kind == kUdsPage_Other &&
                    strcmp(text, "bob@example.org") == 0;
         }},
        {"page request without text",
         [&](uint8_t* p, uint8_t* l) { return uds_pack_acc_url_req(p, l, kUdsPage_Own, nullptr); },
         [&](const uint8_t* p, const uint8_t* l) {
             uint8_t kind = 0;
             // Starts as "x", so an empty result proves that the reader wrote the terminator
             // itself when the request carries no text.
             char text[8] = "x";
             return uds_unpack_acc_url_req(p, l, &kind, text, sizeof text) == l && kind == kUdsPage_Own &&
                    text[0] == '\0';
         }},
        {"disable by name",
         [&](uint8_t* p, uint8_t* l) { return uds_pack_admin_disable(p, l, "example.org", "bob", 1); },
         [&](const uint8_t* p, const uint8_t* l) {
             char d[32], n[21];
             // 9 is neither of the modes packed in these cases, so a reader that leaves the mode
             // alone is caught.
             uint8_t mode = 9;
             return uds_unpack_admin_disable(p, l, d, n, &mode) == l && strcmp(d, "example.org") == 0 &&
                    strcmp(n, "bob") == 0 && mode == 1;
         }},
        {"disable by e-mail",
         [&](uint8_t* p, uint8_t* l) { return uds_pack_admin_disable_email(p, l, "bob@example.org", 0); },
         [&](const uint8_t* p, const uint8_t* l) {
             char e[65];
             uint8_t mode = 9;
             return uds_unpack_admin_disable_email(p, l, e, &mode) == l && strcmp(e, "bob@example.org") == 0 &&
                    mode == 0;
         }},
        {"fetch request", [&](uint8_t* p, uint8_t* l) { return uds_pack_admin_fetch(p, l, 4000000000u, 6); },
         [&](const uint8_t* p, const uint8_t* l) {
             // The packed start, 4000000000, is above 2147483647 and so needs all 32 bits
             // unsigned.
             uint32_t start = 0;
             uint8_t fields = 0;
             return uds_unpack_admin_fetch(p, l, &start, &fields) == l && start == 4000000000u && fields == 6;
         }},
        {"guest password", [&](uint8_t* p, uint8_t* l) { return uds_srv_pack_gpass(p, l, "letmein", key); },
         [&](const uint8_t* p, const uint8_t* l) {
             char out[16];
             // The password travels as one 16-byte block. Its first 7 bytes must differ from the
             // clear text before the reader is even tried.
             return l - p == 16 && memcmp(p, "letmein", 7) != 0 &&
                    uds_clt_unpack_gpass(p, static_cast<uint32_t>(l - p), out, key) == 0 &&
                    strcmp(out, "letmein") == 0;
         }},
    };
    // Each row goes through four steps: ample room, exact room, one byte too little for the
    // packer, and one byte too little for the reader.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[256];
        uint8_t* end = c.pack(buf, buf + sizeof buf);
        // Overflow shows as an end beyond the limit. Stopping here keeps the steps below from
        // taking a length from such a pointer.
        ASSERT_LE(end, buf + sizeof buf);
        EXPECT_TRUE(c.unpack_matches(buf, end));
        // Exactly the room it needs succeeds; a byte less fails.
        uint8_t exact[256];
        // end - buf is the size found with ample room. An 8-byte fetch header, for instance, must
        // fit when the limit is exact + 8.
        EXPECT_EQ(c.pack(exact, exact + (end - buf)), exact + (end - buf));
        uint8_t* short_lim = exact + (end - buf) - 1;
        // For that 8-byte header the limit is now exact + 7 and the answer exact + 8. That is the
        // same pointer a success gave above, so a caller can tell overflow only by comparing the
        // result with its limit.
        EXPECT_EQ(c.pack(exact, short_lim), short_lim + 1);
        // A reader given a byte less finds the body short.
        std::vector<uint8_t> cut(buf, end - 1);
        // The reader gets a copy that really ends one byte early, so it cannot find the missing
        // byte behind the limit. The guest password row fails on its own length test, 15 instead
        // of 16, before its reader runs.
        EXPECT_FALSE(c.unpack_matches(cut.data(), cut.data() + cut.size()));
    }
}

TEST_F(UdsBodies, FetchReplyThatIsDoneAndEmptyYieldsNoRecord)
{
    uint8_t buf[16];
    uint8_t* end = uds_srv_pack_fetch_header(buf, buf + sizeof buf, 99, 15, 1);
    // The header has a fixed size, so a reply that carries no record is exactly these 8 bytes.
    ASSERT_EQ(end - buf, 8);
    T_UdsFetchHeader h{};
    const uint8_t* p = uds_clt_unpack_fetch_header(buf, end, &h);
    EXPECT_EQ(p, end);
    EXPECT_EQ(h.done, 1);
    T_UdsFetchRec r{};
    // p is already at the end here. The record reader reports the lack of bytes as end + 1, so a
    // loop over records has to compare the pointer with the limit before it uses r.
    EXPECT_EQ(uds_clt_unpack_fetch(p, end, h.fields, &r), end + 1);
}

TEST_F(UdsBodies, ProvisionalUserSealsOpensAndRefusesEveryFlippedBit)
{
    // Empty strings still make a sealed body of at least 16 bytes.
    T_UdsPuserRequest empty{};
    uint8_t buf[512];
    uint8_t* end = uds_clt_pack_create_puser(buf, buf + sizeof buf, &empty, key);
    ASSERT_LE(end, buf + sizeof buf);
    uint32_t n = static_cast<uint32_t>(end - buf);
    EXPECT_GE(n, 16u);
    // The sealed length is a whole number of 4-byte words, even when all the strings are empty.
    EXPECT_EQ(n % 4, 0u);
    T_UdsPuserRequest got{};
    EXPECT_EQ(uds_srv_unpack_create_puser(buf, n, &got, key), 0);
    // Comparing the whole structure works because both sides were zeroed before they were filled.
    EXPECT_EQ(memcmp(&got, &empty, sizeof got), 0);

    T_UdsPuserRequest u{};
    strcpy(u.domain, "example.org");
    strcpy(u.name, "newbie");
    strcpy(u.password, "secret-password");
    strcpy(u.email, "newbie@example.org");
    fill(u.machine_id, 5, 8);
    u.notify = 1;
    u.request_type = 2;
    end = uds_clt_pack_create_puser(buf, buf + sizeof buf, &u, key);
    n = static_cast<uint32_t>(end - buf);
    // The 15 characters of the password must not appear anywhere in the sealed bytes.
    EXPECT_EQ(memmem(buf, n, "secret-password", 15), nullptr);
    // Cleared again, so that nothing left from the first round can pass for a field of the second.
    got = T_UdsPuserRequest{};
    ASSERT_EQ(uds_srv_unpack_create_puser(buf, n, &got, key), 0);
    EXPECT_EQ(memcmp(&got, &u, sizeof got), 0);

    // Walks through every bit of the body: bit 13, for example, is byte 1 with mask 0x20. Each
    // round starts from a fresh copy, so exactly one bit differs from the genuine body.
    for (uint32_t bit = 0; bit < n * 8; bit++) {
        Bytes b(buf, buf + n);
        b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        T_UdsPuserRequest x{};
        ASSERT_EQ(uds_srv_unpack_create_puser(b.data(), n, &x, key), kUds_BadSum) << "bit " << bit;
        // x was zeroed before the call, so an empty domain shows that the refused body's text did
        // not reach the caller.
        EXPECT_EQ(x.domain[0], '\0');
    }
    uint8_t other[16];
    fill(other, 10);
    // The body is genuine and untouched here, and a wrong key gives the same code as a damaged
    // body. The caller cannot tell the two apart.
    EXPECT_EQ(uds_srv_unpack_create_puser(buf, n, &got, other), kUds_BadSum);

    // A body too small for its packing fails; nothing is sealed.
    EXPECT_EQ(uds_clt_pack_create_puser(buf, buf + n - 1, &u, key), buf + n);
}

TEST_F(UdsBodies, SealedBodiesOverLongOrWithoutWholeFieldsAreRefused)
{
    // A sealed body whose checksum holds but whose strings have no end: 3.
    uint8_t body[20];
    // Twenty letters and no zero byte, so a string reader that trusted the data would run off the
    // end of the body.
    memset(body, 'a', sizeof body);
    uint8_t* end = tkt_seal(body, body + 20, body + 20, key, true);
    ASSERT_EQ(end, body + 20);
    T_UdsPuserRequest u{};
    // The seal is genuine, so the refusal comes from the field reader. That is why the code is
    // kUds_Malformed here and not kUds_BadSum.
    EXPECT_EQ(uds_srv_unpack_create_puser(body, 20, &u, key), kUds_Malformed);
    T_UdsConfirmPuser c{};
    // Starts at -1, which is none of the expected results, so the reader has to store a code
    // itself.
    int32_t code = -1;
    uds_clt_unpack_confirm_puser(body, body + 20, &c, key, &code);
    EXPECT_EQ(code, kUds_Malformed);

    // Longer than 512 bytes: cut to 512, so the checksum fails.
    T_UdsConfirmPuser big{};
    big.kind = 3;
    std::string long_mail(64, 'm');
    strcpy(big.email, long_mail.c_str());
    uint8_t buf[600];
    end = uds_srv_pack_confirm_puser(buf, buf + sizeof buf, &big, key);
    ASSERT_LE(end, buf + sizeof buf);
    uint32_t n = static_cast<uint32_t>(end - buf);
    uds_clt_unpack_confirm_puser(buf, end, &c, key, &code);
    // With these fields the body opens whole and gives 0. This is the counterpart to the 520-byte
    // body that follows, which differs in its length and not in its fields.
    EXPECT_EQ(code, 0);
    // The same fields over a genuine 520-byte body: read cut to 512, so the
    // checksum fails.
    uint8_t clear[600] = {};
    // Packed with a null key, so that the seal can be made by hand below over all 520 bytes, the
    // zeros behind the fields included.
    end = uds_srv_pack_confirm_puser(clear, clear + sizeof clear, &big, nullptr);
    ASSERT_LE(end, clear + 520);
    ASSERT_EQ(tkt_seal(clear, clear + 520, clear + 520, key, true), clear + 520);
    uds_clt_unpack_confirm_puser(clear, clear + 520, &c, key, &code);
    // The reader looks at 512 of the 520 bytes, so the last 8 that went into the seal are missing
    // from its sum.
    EXPECT_EQ(code, kUds_BadSum);
    (void)n;
    // Shorter than one block: 3.
    uds_clt_unpack_confirm_puser(buf, buf + 12, &c, key, &code);
    // Twelve bytes are refused as malformed and not as a bad sum, so the length is judged before
    // the checksum.
    EXPECT_EQ(code, kUds_Malformed);
}

TEST_F(UdsBodies, ConfirmationAndPageAddressComeBackUnderTheirKey)
{
    // Nearly every field gets a value of its own, so two fields swapped between packer and reader
    // would fail the comparison.
    T_UdsConfirmPuser c{};
    c.kind = 4;
    strcpy(c.domain, "example.org");
    strcpy(c.name, "newbie");
    strcpy(c.password1, "p1");
    strcpy(c.password2, "p2");
    strcpy(c.email, "n@example.org");
    c.address = 0x0A000001;
    c.value2 = 0xDEADBEEF;
    c.notify = 1;
    uint8_t buf[512];
    uint8_t* end = uds_srv_pack_confirm_puser(buf, buf + sizeof buf, &c, key);
    T_UdsConfirmPuser got{};
    int32_t code = -1;
    uds_clt_unpack_confirm_puser(buf, end, &got, key, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(memcmp(&got, &c, sizeof got), 0);
    // The address travels in network order: opened by hand it reads 10.0.0.1.
    uint8_t open[512];
    memcpy(open, buf, static_cast<size_t>(end - buf));
    ASSERT_EQ(tkt_open_sealed(buf, static_cast<uint32_t>(end - buf), open, key, true, 15), 0);
    // The search covers 14 bytes, the 13 characters of the e-mail and its terminator, so at[14] is
    // the first byte of the address that follows it.
    const uint8_t* at = static_cast<const uint8_t*>(memmem(open, static_cast<size_t>(end - buf), "n@example.org", 14));
    ASSERT_NE(at, nullptr);
    // 0x0A000001 is sent as the bytes 10, 0, 0, 1, highest first, at offsets 14 to 17.
    EXPECT_EQ(at[14], 10);
    EXPECT_EQ(at[17], 1);

    end = uds_srv_pack_acc_url(buf, buf + sizeof buf, "https://example.org/u/7", key);
    char url[128];
    EXPECT_EQ(uds_clt_unpack_acc_url(buf, static_cast<uint32_t>(end - buf), url, sizeof url, key), 0);
    EXPECT_STREQ(url, "https://example.org/u/7");
    buf[5] ^= 0x40;
    EXPECT_EQ(uds_clt_unpack_acc_url(buf, static_cast<uint32_t>(end - buf), url, sizeof url, key), kUds_BadSum);
    // url still held the good address from the call before, so the reader must empty it on
    // failure. Otherwise a caller that ignored the code would use the old one.
    EXPECT_STREQ(url, "");
    // The claimed length is far more than the packed body has. It is refused as malformed, and the
    // read stays inside buf, which is 512 bytes.
    EXPECT_EQ(uds_clt_unpack_acc_url(buf, 512, url, sizeof url, key), kUds_Malformed);
}

TEST_F(UdsBodies, HardwareHashIsTheKeyedHashOrZerosRetriedNextTime)
{
    g_app_calls.mac_found = false;
    uds_get_enet_hash();
    const uint8_t zero[8] = {};
    // A machine without a network address gets eight zero bytes, and that result is not kept as
    // final: the next call below tries again.
    EXPECT_EQ(memcmp(g_enet_hash, zero, 8), 0);

    g_app_calls.mac_found = true;
    uds_get_enet_hash();
    uint8_t h[16];
    // The keyed hash over the 6 address bytes gives 16 bytes, of which the first 8 are kept.
    ASSERT_TRUE(sec_keyhash16(core_enet_hash_key(), g_app_calls.mac, 6, h));
    EXPECT_EQ(memcmp(g_enet_hash, h, 8), 0);
    // Computed once: a new address does not change it.
    g_app_calls.mac[0] ^= 1;
    uds_get_enet_hash();
    EXPECT_EQ(memcmp(g_enet_hash, h, 8), 0);
}

// A UDS record holding a TGT made by the server-side encoders.
class UdsCompose : public UdsBodies {
protected:
    void SetUp() override
    {
        // This override hides the base version, so it must be called by hand. Without it the key,
        // the clock and the random source would not be set up.
        UdsBodies::SetUp();
        memset(&sv, 0, sizeof sv);
        sv.type = kSvType_Uds;
        strcpy(sv.host, "example.org");
        // The session key and the user key further down come from different seeds, so a body
        // sealed under the wrong one of them will not open in these tests.
        fill(sv.session_key, 4);
        sv.ticket.held = 1;
        fill(sv.ticket.user.key, 6);
        // Points into the fixture, so a composer that drops the key does so by clearing the
        // pointer and has nothing to free.
        sv.packet_key = packet_key;
    }
    // The statements of a composed message.
    std::vector<std::pair<T_ComSt, const uint8_t*>> statements(const uint8_t* p, const uint8_t* end)
    {
        std::vector<std::pair<T_ComSt, const uint8_t*>> out;
        while (p < end) {
            T_ComSt st{};
            const uint8_t* body = com_unpack_com_st(p, end, &st);
            // The first half catches a statement header cut by the end, the second a length larger
            // than what is left. Both mark the test as failed and end the walk with the statements
            // read so far.
            if (body > end || st.length > end - body) {
                ADD_FAILURE() << "statement runs past the message";
                break;
            }
            out.push_back({st, body});
            // A statement of length 0 still moves p past its header, so the loop comes to an end.
            p = body + st.length;
        }
        return out;
    }
    T_Service sv;
    uint8_t packet_key[8] = {1};
};

TEST_F(UdsCompose, LogonCarriesTheServiceHeaderAndDropsThePacketKey)
{
    uint8_t buf[kTrMessage];
    int32_t n = uds_compose_logon(&sv, buf, buf + sizeof buf);
    ASSERT_GT(n, 0);
    // The composer changes the record as well as the buffer: after a logon message the old packet
    // key is no longer attached to the service.
    EXPECT_EQ(sv.packet_key, nullptr);
    auto st = statements(buf, buf + n);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].first.type, kUds_Logon);
    T_ComSvh h{};
    com_unpack_service_header(st[0].second, st[0].second + st[0].first.length, &h);
    EXPECT_EQ(h.service, kSvc_Uds);
    EXPECT_EQ(h.version, 32);
    EXPECT_EQ(h.build, 57);
    EXPECT_STREQ(h.name, "example.org");
    EXPECT_EQ(h.application, 1);
}

TEST_F(UdsCompose, AuthenticatedRequestsFollowTheAuthenticatorInOrder)
{
    uint8_t buf[kTrMessage];
    int32_t n = uds_compose_get_svt(&sv, kUds_GetCdsTicket, buf, buf + sizeof buf);
    ASSERT_GT(n, 0);
    auto st = statements(buf, buf + n);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].first.type, kUds_Auth);
    EXPECT_EQ(st[0].first.flag, 1);
    EXPECT_EQ(st[1].first.type, kUds_GetCdsTicket);
    EXPECT_EQ(st[1].first.flag, 1);
    EXPECT_EQ(st[1].first.length, 0);
    // Overflow: nothing to send.
    EXPECT_EQ(uds_compose_get_svt(&sv, kUds_GetCdsTicket, buf, buf + n - 1), 0);

    n = uds_compose_get_gpass(&sv, buf, buf + sizeof buf);
    st = statements(buf, buf + n);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1].first.type, kUds_GetGuestPass);
    // Flag 0 here against 1 for the service ticket request above, so the flag belongs to the
    // statement type and cannot be taken as fixed.
    EXPECT_EQ(st[1].first.flag, 0);

    n = uds_compose_get_acc_url(&sv, kUdsPage_Other, "bob@example.org", buf, buf + sizeof buf);
    st = statements(buf, buf + n);
    ASSERT_EQ(st.size(), 2u);
    ASSERT_EQ(st[1].first.type, kUds_AccountPage);
    uint8_t kind = 0;
    char text[64];
    uds_unpack_acc_url_req(st[1].second, st[1].second + st[1].first.length, &kind, text, sizeof text);
    EXPECT_EQ(kind, kUdsPage_Other);
    EXPECT_STREQ(text, "bob@example.org");

    // The administrator fetch seals inner statement 42 under the session key.
    n = uds_compose_admin_fetch(&sv, 300, 9, buf, buf + sizeof buf);
    st = statements(buf, buf + n);
    ASSERT_EQ(st.size(), 2u);
    ASSERT_EQ(st[1].first.type, kUds_Admin);
    uint8_t inner[512];
    uint32_t inner_len = 0;
    // Opened with the session key from SetUp. The result is a complete inner statement with a
    // header of its own, which is unpacked next.
    ASSERT_EQ(tkt_decode_admin(st[1].second, st[1].first.length, inner, sizeof inner, &inner_len, sv.session_key), 0);
    T_ComSt ist{};
    const uint8_t* ib = com_unpack_com_st(inner, inner + inner_len, &ist);
    EXPECT_EQ(ist.type, kUdsA_Fetch);
    EXPECT_EQ(ist.length, 8);
    uint32_t start = 0;
    uint8_t fields = 0;
    // The reader has to stop exactly at the end of the 8 bytes, which shows that the inner length
    // and the body agree.
    EXPECT_EQ(uds_unpack_admin_fetch(ib, ib + ist.length, &start, &fields), ib + 8);
    EXPECT_EQ(start, 300u);
    EXPECT_EQ(fields, 9);
}

TEST_F(UdsCompose, GuestPasswordChangeCarriesAndKeysTheFirst15Characters)
{
    // A guest password of 20 characters is cut to its first 15, and both the keys and the carried
    // text come from the cut form. A user's own password is keyed with all 20 characters and its
    // text stays out of the body.
    struct {
        int32_t guest;
        const char* password;
        uint8_t type;
        const char* keyed;     // what the keys are made from
        const char* carried;   // the text in the body
    } rows[] = {
        {1, "abcdefghijklmnopqrst", kUds_ChangeGuestPass, "abcdefghijklmno", "abcdefghijklmno"},
        {1, "", kUds_ChangeGuestPass, "", ""},
        {0, "abcdefghijklmnopqrst", kUds_ChangePass, "abcdefghijklmnopqrst", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.password);
        uint8_t buf[kTrMessage];
        int32_t n = uds_compose_change_pass(&sv, r.guest, r.password, "example.org", buf, buf + sizeof buf);
        auto st = statements(buf, buf + n);
        ASSERT_EQ(st.size(), 2u);
        ASSERT_EQ(st[1].first.type, r.type);
        uint8_t k[16], p[16], want_k[16], want_p[16];
        // Room for the longest carried text, 15 characters and the terminator.
        char text[16];
        ASSERT_EQ(tkt_decode_change_pass(st[1].second, st[1].first.length, k, p, text, sv.session_key), 0);
        // The expected keys are made from the password as the row says it is keyed, together with
        // the domain, so a composer that cut one but not the other would fail here.
        tkt_set_keys(r.keyed, "example.org", want_k, want_p);
        EXPECT_EQ(memcmp(k, want_k, 16), 0);
        EXPECT_EQ(memcmp(p, want_p, 16), 0);
        EXPECT_STREQ(text, r.carried);
    }
}

}  // namespace
