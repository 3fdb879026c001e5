// The first dispatch of received packets and the option walk: lengths at the
// bounds, version bits, every CID/ack/reply combination, option areas and
// options that run past the packet, and each option's effect on a connection.
#include "transport/ttp_packet.h"

#include <gtest/gtest.h>

#include "tests/support/transport/ttp_fixture.h"
#include "transport/ttp_cc.h"

namespace {

using D = ttp_double::Call;

// One packet, the code its dispatch must give and the one handler it must reach.
struct DispatchCase {
    const char* name;
    std::vector<uint8_t> packet;
    uint16_t code;
    int handler;  // ttp_double call expected, or -1 for none
};

TEST_F(TtpFixture, DispatchRoutesOrRefusesEveryPacketShape)
{
    // ttp_recv_packet asserts that the lock is held, so it is taken for the whole test.
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ASSERT_NE(cc, nullptr);
    const uint32_t cid = cc->cid;
    auto bare = [](uint32_t n) { return std::vector<uint8_t>(n, 0); };
    // One full turn of the CID space is added before the subtraction so that a small CID does not
    // go below zero. The result names the same slot with another generation, which the lookup must
    // not accept.
    const uint32_t old_generation = (cid + (kCid_Mask + 1) - kCid_Slots) & kCid_Mask;
    // The third argument of ttp_packet is the payload length, so 1364 makes 12 + 1364 = 1376, the
    // largest packet. In the option 9 rows, 5 words are 20 bytes: too much for the 16-byte packet,
    // and an exact fit once 4 payload bytes follow. 3 words are 12 bytes, less than header and
    // area.
    const DispatchCase cases[] = {
        {"11 bytes", bare(11), kTtp_BadLength, -1},
        {"12 bytes, header only", bare(12), 0, D::kConnect},
        {"1376 bytes", ttp_packet(0, {}, 1364), 0, D::kConnect},
        {"1377 bytes", ttp_packet(0, {}, 1365), kTtp_BadLength, -1},
        {"version bit 30", ttp_packet(0x40000000 | cid), kTtp_BadVersion, -1},
        {"version bit 31", ttp_packet(0x80000000 | kCw_Ack), kTtp_BadVersion, -1},
        {"unknown CID", ttp_packet(((cid + 1) & kCid_SlotMask) | 0x2000), kTtp_UnknownCid, -1},
        {"older generation of the slot", ttp_packet(old_generation), kTtp_UnknownCid, -1},
        {"CID 0 reply without ack", ttp_packet(kCw_Reply), kTtp_BadPacket, -1},
        {"ticket request", ttp_packet(kCw_Ack, {}, 32), 0, D::kTicketReq},
        {"ticket reply", ttp_packet(kCw_Ack | kCw_Reply, {}, 8), 0, D::kTicketRep},
        {"ack", ttp_packet(kCw_Ack | cid), 0, D::kAck},
        {"request", ttp_packet(cid, {}, 8), 0, D::kRequest},
        {"reply", ttp_packet(kCw_Reply | cid, {}, 8), 0, D::kReply},
        // Option areas and options must lie inside the packet.
        {"area past the packet", [&] { auto p = bare(16); be_put32(p.data(), cid | (2u << 26)); return p; }(),
         kTtp_BadPacket, -1},
        {"option past the area", ttp_packet(cid, {7, 8, 0, 0}), kTtp_BadPacket, -1},
        {"option header cut at the area's end", ttp_packet(cid, {0, 0, 0, 5}), kTtp_BadPacket, -1},
        {"padding byte at the area's end", ttp_packet(cid, {6, 1, 3, 0}), 0, D::kRequest},
        {"true length past the packet", ttp_packet(cid, {9, 2, 0, 5}, 0), kTtp_BadPacket, -1},
        {"true length inside the header", ttp_packet(cid, {9, 2, 0, 3}, 8), kTtp_BadPacket, -1},
        {"true length inside the packet", ttp_packet(cid, {9, 2, 0, 5}, 4), 0, D::kRequest},
    };
    for (const auto& c : cases) {
        // The counts start again for each row, so a call left over from the row before cannot
        // satisfy this one.
        ttp_double::reset();
        T_TtpMsg* chain = nullptr;
        EXPECT_EQ(dispatch(c.packet, &chain), c.code) << c.name;
        EXPECT_EQ(chain, nullptr) << c.name;
        // Every handler is checked, not only the expected one, so a packet that reaches two fails.
        // A handler of -1 equals no k, which makes a refused packet expect no call at all.
        for (int k = 0; k < D::kService; k++) {
            EXPECT_EQ(ttp_double::count(static_cast<D>(k)), k == c.handler ? 1u : 0u) << c.name << " call " << k;
        }
        // These three handlers are given a connection by the dispatch; the connect and ticket
        // handlers are reached with CID 0 and have none.
        if (c.handler == D::kAck || c.handler == D::kRequest || c.handler == D::kReply) {
            EXPECT_EQ(ttp_double::last_cc(), cc) << c.name;
        }
    }
    ttp_os_api_exit();
}

TEST_F(TtpFixture, AckHandlerLearnsTheReplyBit)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    // The cumulative bit is set as well, to show that it does not disturb the routing or the reply
    // bit.
    EXPECT_EQ(dispatch(ttp_packet(kCw_Ack | kCw_Reply | kCw_Cumulative | cc->cid)), 0);
    EXPECT_EQ(ttp_double::last_reply(), 1);
    EXPECT_EQ(dispatch(ttp_packet(kCw_Ack | cc->cid)), 0);
    EXPECT_EQ(ttp_double::last_reply(), 0);
    ttp_os_api_exit();
}

// Applies one option area to a fresh connection and returns it for checks.
struct OptionCase {
    const char* name;
    std::vector<uint8_t> area;
    // Sets fields before the options are applied; null leaves the connection as ttp_new_cc made
    // it.
    void (*prepare)(T_TtpCc*);
    bool (*check)(const T_TtpCc*);
};

TEST_F(TtpFixture, OptionsChangeTheConnectionAsTheirTableSays)
{
    // The byte pairs to know are 0x4E20 = 20000, 0x2710 = 10000, 0x0258 = 600 and 0x3A97 = 14999,
    // one below the least accepted time-out. 0x00030D40 is 200000, which is above the disconnect
    // time-out and so gives 3 x 200000.
    const OptionCase cases[] = {
        {"unknown types are stepped over", {0, 1, 9, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 7, 8, 0, 0, 0x4E, 0x20, 0, 0, 0x27, 0x10},
         nullptr, [](const T_TtpCc* c) { return c->ka_timeout == 20000 && c->remote_ka == 10000; }},
        {"7 then 8 both apply", {7, 8, 0, 0, 0x4E, 0x20, 0, 0, 0x27, 0x10, 8, 2, 0x12, 0x34}, nullptr,
         [](const T_TtpCc* c) { return c->ka_timeout == 20000 && c->disc_after && c->disc_boundary == 0x1234; }},
        {"5 shorter than 12 changes nothing", {5, 10, 0x02, 0x58, 0, 0, 0, 0, 0x10, 0, 0, 0},
         [](T_TtpCc* c) { c->segsize = 1024; },
         [](const T_TtpCc* c) { return c->segsize == 1024 && c->peer_max_packet == 1376 && c->peer_max_request == 4096; }},
        {"5 lowers a segment size of 1024 to 600", {5, 12, 0x02, 0x58, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0},
         [](T_TtpCc* c) { c->segsize = 1024; },
         [](const T_TtpCc* c) { return c->segsize == 600 && c->peer_max_packet == 600 && c->peer_max_request == 4096 && c->peer_max_reply == 8192; }},
        {"5 leaves a segment size of 512", {5, 12, 0x02, 0x58, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0}, nullptr,
         [](const T_TtpCc* c) { return c->segsize == 512 && c->peer_max_request == 65536 && c->peer_max_reply == 65536; }},
        {"5 announcing a packet too small for data keeps the size", {5, 12, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0},
         nullptr, [](const T_TtpCc* c) { return c->segsize == 512 && c->peer_max_packet == 1376; }},
        {"7 below 15000 keeps the local time-out", {7, 8, 0, 0, 0x3A, 0x97, 0, 0, 0x27, 0x10}, nullptr,
         [](const T_TtpCc* c) { return c->ka_timeout == 60000 && c->remote_ka == 10000; }},
        {"7 above the disconnect time-out triples it", {7, 8, 0, 0x03, 0x0D, 0x40, 0, 0, 0x27, 0x10}, nullptr,
         [](const T_TtpCc* c) { return c->ka_timeout == 200000 && c->disc_timeout == 600000; }},
        {"6 of 16 changes nothing", {6, 1, 16}, [](T_TtpCc* c) { c->send_wind = 5; },
         [](const T_TtpCc* c) { return c->window == 5 && c->send_wind == 5; }},
        {"6 of 3 lowers both windows", {6, 1, 3}, [](T_TtpCc* c) { c->send_wind = 5; },
         [](const T_TtpCc* c) { return c->window == 3 && c->send_wind == 3; }},
        {"3 sets remote disconnect", {3, 2, 0, 9}, nullptr,
         [](const T_TtpCc* c) { return c->remote_disc && !c->disc_after && c->disc_boundary == 9; }},
        {"2 gives the remote CID", {2, 12, 0, 1, 0x23, 0x45, 1, 2, 3, 4, 5, 6, 7, 8}, nullptr,
         [](const T_TtpCc* c) { return c->remote_cid == 0x12345; }},
    };
    ttp_os_api_enter();
    for (const auto& c : cases) {
        // Options 5 and 6 can only lower values, so a connection shared between rows would carry
        // one row's limits into the next.
        T_TtpCc* cc = ttp_new_cc();
        if (c.prepare) c.prepare(cc);
        std::vector<uint8_t> area = c.area;
        // Areas are whole words on the wire. The first row's 27 bytes become 28, and the walk ends
        // on that single zero.
        area.resize((area.size() + 3) & ~size_t{3}, 0);
        // Neither a key destination nor a true length is asked for, and the packet length of 12
        // plus the area means an empty payload.
        EXPECT_EQ(ttp_parse_options(cc, nullptr, 0, nullptr, 12 + area.size(), area.data(), area.size()), 0)
            << c.name;
        EXPECT_TRUE(c.check(cc)) << c.name;
        ttp_delete_cc(cc);
    }
    ttp_os_api_exit();
}

TEST_F(TtpFixture, KeyOptionCopiesAtMostTheWordsExpected)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    const uint8_t area[] = {4, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0};
    uint8_t key[12] = {};
    // The option holds 3 words but 2 are expected, so 8 bytes are copied and the last 4 of key
    // stay zero.
    EXPECT_EQ(ttp_parse_options(cc, key, 2, nullptr, 28, area, sizeof area), 0);
    const uint8_t want[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(key, want, sizeof key));
    EXPECT_EQ(cc->key_received, 1);
    // Option 9 sets the true length only when asked and only inside the packet.
    const uint8_t nine[] = {9, 2, 0, 6};
    uint32_t t = 0;
    // 6 words are 24 bytes, just the packet length given here. The next call gives 20 instead, and
    // the same option is refused.
    EXPECT_EQ(ttp_parse_options(cc, nullptr, 0, &t, 24, nine, 4), 0);
    EXPECT_EQ(t, 24u);
    EXPECT_EQ(ttp_parse_options(cc, nullptr, 0, &t, 20, nine, 4), kTtp_BadPacket);
    ttp_os_api_exit();
}

TEST(TtpOptions, WritersAndFindersAgree)
{
    uint8_t buf[kTtp_OptBuf];
    // The fill pattern shows which bytes a writer touched.
    memset(buf, 0xEE, sizeof buf);
    uint8_t* end = buf + sizeof buf;
    uint8_t* cur = ttp_write_opt_connect(buf, end, 0xABCDE);
    // 2 bytes of type and length and 12 of value; the zeros written behind them are not counted.
    EXPECT_EQ(cur, buf + 14);
    EXPECT_EQ(buf[6], 0xEE) << "the ticket bytes are left as they are";
    memset(buf + 6, 0x11, 8);
    cur = ttp_write_opt_sizes(cur, end);
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    cur = ttp_write_opt_ep_key(cur, end, key, 2);
    cur = ttp_write_opt_ka_timeout(cur, end, 30000, 60000);
    cur = ttp_write_opt_disconnect(cur, end, kOpt_DisconnectAfter, 77);
    // The five options take 52 of the 64 bytes. Another option 5 needs 14, so the writer must
    // return the cursor unchanged.
    EXPECT_EQ(cur, buf + 14 + 14 + 10 + 10 + 4);
    EXPECT_EQ(ttp_write_opt_sizes(cur, end), cur) << "does not fit in the 12 bytes left";
    const uint32_t used = static_cast<uint32_t>(cur - buf);
    uint32_t cid = 0;
    uint8_t ticket[8];
    ASSERT_EQ(ttp_find_ot_conn(buf, used, &cid, ticket), 0);
    EXPECT_EQ(cid, 0xABCDEu);
    EXPECT_EQ(ticket[0], 0x11);
    // Starting at the second option leaves no option 2 in the area, which the finder reports as an
    // error.
    EXPECT_EQ(ttp_find_ot_conn(buf + 14, used - 14, &cid, ticket), kTtp_BadPacket);
    EXPECT_EQ(ttp_find_ot_mac(buf, used), nullptr);
    // The two leading zeros are stepped over as an empty option of type 0, so option 1 is found at
    // offset 2.
    const uint8_t with_mac[] = {0, 0, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ttp_find_ot_mac(with_mac, sizeof with_mac), with_mac + 2);
    EXPECT_EQ(buf[28], kOpt_EpKey);
    EXPECT_EQ(buf[38], kOpt_KaTimeout);
    // The first argument after end, the remote time-out, is the first value on the wire.
    EXPECT_EQ(be_get32(buf + 40), 30000u);
    EXPECT_EQ(buf[48], kOpt_DisconnectAfter);
    EXPECT_EQ(be_get16(buf + 50), 77);
}

}  // namespace
