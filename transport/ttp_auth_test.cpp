// Packet MACs and endpoint tickets: fmac is UMAC-32 under the packet key
// written twice, any changed byte fails, the own MAC of key kind 2 is
// required and checked, tickets bind the requester's address for 60 s at the
// node that issued them, and a connect request is checked with the key the
// application sets.
#include "transport/ttp_auth.h"

#include <gtest/gtest.h>

#include "crypto/umac.h"
#include "tests/support/crypto/crypto_test_util.h"
#include "tests/support/transport/ttp_fixture.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_records.h"

namespace {

const T_TtpKey kKey1 = {{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87}, 1, 0, {}, {}};
const T_TtpKey kKey2 = {{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87}, 2, 0,
                        {9, 8, 7, 6, 5, 4, 3, 2}, {}};

// A packet of a connection: header, authentication area when kind 2, payload.
std::vector<uint8_t> signed_packet(T_TtpCc* cc, uint32_t payload)
{
    auto p = ttp_packet(0x00012345, std::vector<uint8_t>(cc->auth.area_len, 0), payload, 77, 0, 0x31);
    ttp_auth_outgoing(&cc->auth, p.data(), static_cast<uint32_t>(p.size()));
    return p;
}

bool passes(T_TtpCc* cc, std::vector<uint8_t>& p)
{
    const int32_t area = ttp_options_area(p.data(), static_cast<uint32_t>(p.size()));
    uint8_t* mac = area > 0 ? const_cast<uint8_t*>(ttp_find_ot_mac(p.data() + 12, static_cast<uint32_t>(area)))
                            : nullptr;
    const T_TtpEp src{};
    return ttp_auth_incoming(&cc->auth, &src, mac, p.data(), static_cast<uint32_t>(p.size()));
}

TEST_F(TtpFixture, FmacIsUmacUnderThePacketKeyTwice)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ttp_auth_set_key(&cc->auth, &kKey1);
    uint8_t key16[16];
    memcpy(key16, kKey1.packet_key, 8);
    memcpy(key16 + 8, kKey1.packet_key, 8);
    T_UmacCtx* ref = umac_new(key16);
    for (uint32_t payload : {0u, 1u, 4u, 100u, 1364u}) {
        auto p = signed_packet(cc, payload);
        uint8_t tag[4];
        umac(ref, p.data() + 12, static_cast<int32_t>(p.size() - 12), tag, p.data());
        EXPECT_EQ(0, memcmp(tag, p.data() + 8, 4)) << payload;
        EXPECT_TRUE(passes(cc, p)) << payload;
    }
    umac_delete(ref);
    ttp_os_api_exit();
}

// Frozen bytes of a kind-2 request, own MAC and fmac included, at the last
// message number before the 16-bit count comes round: every peer makes and
// checks these.
TEST_F(TtpFixture, KnownPacketKeepsItsBytes)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ttp_auth_set_key(&cc->auth, &kKey2);
    ttp_init_mseq(cc, 0xFFF0);
    auto p = ttp_packet(0x00012345, std::vector<uint8_t>(12, 0), 24, 0xFFFF, 0, 0x31);
    ttp_auth_outgoing(&cc->auth, p.data(), static_cast<uint32_t>(p.size()));
    EXPECT_EQ(to_hex(p),
              "0c012345ffff0031db0ffedd010a0c8223f9f6365c9100"
              "0000070e151c232a31383f464d545b626970777e858c939aa1");
    ttp_os_api_exit();
}

// Two records of one connection: x's requests cross the wrap in steps of
// less than half a round while y's own stay in round 0. Every packet passes
// at the other end; round 0 keeps the tag of the header's 8 bytes alone,
// later rounds change it; a packet of round 0 sent again when its number
// comes round fails; the new-endpoint exchange stays in round 0.
TEST_F(TtpFixture, RoundOfTheMessageNumberEntersTheNonce)
{
    ttp_os_api_enter();
    T_TtpCc* x = ttp_new_cc();
    T_TtpCc* y = ttp_new_cc();
    for (T_TtpCc* c : {x, y}) {
        ttp_auth_set_key(&c->auth, &kKey2);
        ttp_init_mseq(c, 0xFFF0);
    }
    uint8_t key16[16];
    memcpy(key16, kKey2.packet_key, 8);
    memcpy(key16 + 8, kKey2.packet_key, 8);
    T_UmacCtx* plain = umac_new(key16);
    auto plain_tag = [&](const std::vector<uint8_t>& p) {
        uint8_t tag[4];
        umac(plain, p.data() + 12, static_cast<int32_t>(p.size() - 12), tag, p.data());
        return memcmp(tag, p.data() + 8, 4) == 0;
    };
    const std::vector<uint8_t> ep_word = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kOpt_EpKey, 4, 0x12, 0x34, 0x56, 0x79};
    auto make = [&](T_TtpCc* from, uint32_t bits, uint16_t mseq, bool challenge) {
        auto p = challenge ? ttp_packet(bits | 0x12345, ep_word, 0, mseq, 0, 0)
                           : ttp_packet(bits | 0x12345, std::vector<uint8_t>(12, 0), 20, mseq, 0, 0x01);
        ttp_auth_outgoing(&from->auth, p.data(), static_cast<uint32_t>(p.size()));
        return p;
    };
    const uint32_t kAckReply = kCw_Ack | kCw_Reply;
    struct Step {
        bool from_x;
        uint32_t bits;
        uint16_t mseq;
        bool challenge;
        bool round0;
    } steps[] = {
        {true, 0, 0xFFF8, false, true},              // x's request
        {false, kCw_Ack, 0xFFF8, false, true},       // y acknowledges it
        {false, kCw_Reply, 0xFFF8, false, true},     // and answers
        {true, kAckReply, 0xFFF8, false, true},      // x acknowledges the reply
        {false, 0, 0xFFF5, false, true},             // y's own request
        {true, 0, 0x0000, false, false},             // x's requests come round
        {false, kCw_Reply, 0x0000, false, false},
        {true, 0, 0x7000, false, false},
        {true, 0, 0xE000, false, false},
        {false, kCw_Ack, 0xE000, false, false},
        {false, 0, 0xFFF6, false, true},             // y's requests have not
        {true, kCw_Reply, 0xFFF6, false, true},
        {true, kCw_Ack, 0, true, true},              // challenge from x
        {false, kAckReply, 0, true, true},           // and y's answer
    };
    std::vector<std::vector<uint8_t>> sent;
    for (const Step& st : steps) {
        auto p = make(st.from_x ? x : y, st.bits, st.mseq, st.challenge);
        sent.push_back(p);
        EXPECT_TRUE(passes(st.from_x ? y : x, p)) << st.mseq;
        EXPECT_EQ(plain_tag(p), st.round0) << st.mseq;
    }
    // x's request 0xFFF8 once more, now in round 1: only fmac differs from
    // the first step's, which fails when sent again.
    auto again = sent[0];
    EXPECT_FALSE(passes(y, again));
    auto now = make(x, 0, 0xFFF8, false);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 8, sent[0].begin()));
    EXPECT_TRUE(std::equal(now.begin() + 12, now.end(), sent[0].begin() + 12));
    EXPECT_NE(be_get32(now.data() + 8), be_get32(sent[0].data() + 8));
    EXPECT_TRUE(passes(y, now));
    // A peer that acknowledges requests never sent, in steps of less than
    // half a round, does not move the count of x's requests.
    T_TtpAuth liar = y->auth;
    auto lie = [&] {
        liar.rr_top += 0x7000;
        auto ack = ttp_packet(kCw_Ack | 0x12345, std::vector<uint8_t>(12, 0), 0,
                              static_cast<uint16_t>(liar.rr_top), 0, 0x01);
        ttp_auth_outgoing(&liar, ack.data(), static_cast<uint32_t>(ack.size()));
        return passes(x, ack);
    };
    EXPECT_TRUE(lie()) << "an authentic acknowledgement";
    lie();
    auto next = make(x, 0, 0xFFF9, false);
    EXPECT_TRUE(passes(y, next));
    umac_delete(plain);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, AnyChangedByteFailsTheCheck)
{
    ttp_os_api_enter();
    for (const T_TtpKey* key : {&kKey1, &kKey2}) {
        T_TtpCc* cc = ttp_new_cc();
        ttp_auth_set_key(&cc->auth, key);
        const auto good = signed_packet(cc, 40);
        for (size_t i = 0; i < good.size(); i++) {
            auto p = good;
            p[i] ^= 0x04;
            EXPECT_FALSE(passes(cc, p)) << "kind " << int(key->kind) << " byte " << i;
            EXPECT_EQ(p, [&] { auto q = good; q[i] ^= 0x04; return q; }()) << "the check leaves the packet as it was";
        }
        auto p = good;
        EXPECT_TRUE(passes(cc, p));
        EXPECT_EQ(p, good);
    }
    ttp_os_api_exit();
}

TEST_F(TtpFixture, OwnMacIsRequiredOnlyForKindTwo)
{
    ttp_os_api_enter();
    T_TtpCc* two = ttp_new_cc();
    ttp_auth_set_key(&two->auth, &kKey2);
    EXPECT_EQ(two->auth.area_len, 12);
    auto p = signed_packet(two, 8);
    EXPECT_EQ(p[12], kOpt_Mac);
    EXPECT_EQ(p[13], kOptLen_Mac);
    // Without option 1 (type byte cleared, fmac made right again) a kind-2 packet fails.
    auto q = p;
    q[12] = 0;
    q[13] = 10;
    T_TtpAuth fmac_only = two->auth;
    ttp_auth_compute_fmac(&fmac_only, q.data(), static_cast<uint32_t>(q.size()));
    EXPECT_FALSE(passes(two, q));
    // A kind-1 connection takes a packet without option 1 on fmac alone.
    T_TtpCc* one = ttp_new_cc();
    ttp_auth_set_key(&one->auth, &kKey1);
    auto r = signed_packet(one, 8);
    EXPECT_TRUE(passes(one, r));
    // The own-MAC key matters: another key gives another MAC.
    T_TtpAuth other = two->auth;
    other.mac_key[5] ^= 1;
    uint8_t a[8], b[8];
    ttp_auth_compute_mac(&two->auth, a, p.data(), static_cast<uint32_t>(p.size()));
    ttp_auth_compute_mac(&other, b, p.data(), static_cast<uint32_t>(p.size()));
    EXPECT_NE(0, memcmp(a, b, 8));
    ttp_os_api_exit();
}

struct TicketCase {
    const char* name;
    uint32_t age_ms;
    uint32_t check_address;
    bool restart;
    bool valid;
};

TEST_F(TtpFixture, TicketsBindAddressAndAge)
{
    const TicketCase cases[] = {
        {"fresh", 0, 0x0A000001, false, true},
        {"60000 ms old", 60000, 0x0A000001, false, true},
        {"60001 ms old", 60001, 0x0A000001, false, false},
        {"another address", 10, 0x0A000002, false, false},
        {"issuer restarted", 10, 0x0A000001, true, false},
    };
    for (const auto& c : cases) {
        const T_TtpEp issued_to{0x0A000001, 9000, 0};
        uint8_t ticket[8];
        EXPECT_EQ(ttp_auth_get_ep_ticket(&issued_to, 0, ticket, 5, 1), 8);
        if (c.restart) {
            ASSERT_EQ(ttp_auth_init_ep_ticket(), 0);
        }
        host_clock_fake_advance(c.age_ms);
        const T_TtpEp from{c.check_address, 9001, 0};
        EXPECT_EQ(ttp_auth_valid_ep_ticket(&from, 0, ticket), c.valid) << c.name;
    }
}

TEST_F(TtpFixture, ConnectRequestIsCheckedWithTheKeyTheApplicationSets)
{
    ttp_os_api_enter();
    // The peer signs its connect request with kKey1.
    T_TtpCc* peer = ttp_new_cc();
    ttp_auth_set_key(&peer->auth, &kKey1);
    const auto req = signed_packet(peer, 20);
    // The accepting side holds it as the first piece of a delivered message.
    T_TtpCc* cc = ttp_new_cc();
    T_TtpMc* mc = ttp_new_mc();
    T_TtpMsg* msg = ttp_new_msg();
    msg->mc = mc;
    msg->cid = cc->cid;
    msg->type = kMsg_ConnectRequest;
    mc->msg = msg;
    EXPECT_EQ(ttp_auth_connect_request(msg, &kKey1), 519) << "not delivered yet";
    mc->state = kMc_Delivered;
    EXPECT_EQ(ttp_auth_connect_request(msg, &kKey1), 1284) << "no received piece";
    T_TtpRs* rs = ttp_new_rs();
    rs->recv_buf = wire(req);
    rs->packet = rs->recv_buf->data;
    rs->data_off = 12;
    rs->data_len = static_cast<uint16_t>(req.size() - 12);
    mc->rsq.head = mc->rsq.tail = rs;
    mc->pieces = 1;
    mc->last_seg = 0;
    T_TtpKey wrong = kKey1;
    wrong.packet_key[7] ^= 0x80;
    EXPECT_EQ(ttp_auth_connect_request(msg, &wrong), kTtp_BadMac);
    EXPECT_EQ(cc->state, kCc_New);
    EXPECT_EQ(ttp_auth_connect_request(msg, &kKey1), 0);
    cc->state = kCc_RemoteConnecting;
    EXPECT_EQ(ttp_auth_connect_request(msg, &kKey1), kTtp_NoConnection);
    // Freeing the one-piece request gives its packet back to the stream;
    // the piece record stays with the mc, which still tells repeats apart.
    ttp_delete_msg(msg);
    EXPECT_EQ(mc->rsq.head, rs);
    EXPECT_EQ(rs->recv_buf, nullptr);
    ttp_delete_mc(mc);
    ttp_os_api_exit();
}

}  // namespace

namespace {

TEST_F(TtpFixture, AcknowledgementLeavesSignedForThePeer)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ttp_auth_set_key(&cc->auth, &kKey2);
    cc->remote_cid = 0x5A5A5;
    cc->ep = T_TtpEp{0x7F000001, 7100, 0};
    ttp_send_ack(cc, kCw_Cumulative | kCw_Reply, 300, 2, 0x13, nullptr, 0);
    ASSERT_EQ(ttp_double::last_write_length(), 4u + 24u);
    const uint8_t* w = ttp_double::last_write_bytes();
    std::vector<uint8_t> p(w + 4, w + 28);
    EXPECT_EQ(be_get32(p.data()), kCw_Ack | kCw_Cumulative | kCw_Reply | (3u << 26) | 0x5A5A5);
    EXPECT_EQ(be_get16(p.data() + 4), 300);
    EXPECT_EQ(p[6], 2);
    EXPECT_EQ(p[7], 0x13);
    EXPECT_EQ(ttp_double::last_write_port(), 7100);
    EXPECT_EQ(ttp_os_send_free(), 256u) << "the buffer went back";
    // The peer's record of the connection, same key, accepts it.
    T_TtpCc* peer = ttp_new_cc();
    ttp_auth_set_key(&peer->auth, &kKey2);
    EXPECT_TRUE(passes(peer, p));
    ttp_os_api_exit();
}

}  // namespace
