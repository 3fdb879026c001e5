#include "net/rfp_queues.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "platform/timebase.h"
#include "platform/bytes.h"
#include "tests/support/common/log_capture.h"
#include "net/rfp_adt.h"

namespace {

struct Sent {
    uint32_t length, address;
    uint16_t port;
    uint8_t first;
};
std::vector<Sent> g_sent;

void tap(const uint8_t* p, uint32_t length, uint32_t address, uint16_t port)
{
    g_sent.push_back({length, address, port, p[0]});
}

// One destination behind one hop, both buckets set by hand; no clock moves
// unless a test moves it, so fills add nothing.
class Queues : public ::testing::Test {
protected:
    std::unique_ptr<T_dbD> d = std::make_unique<T_dbD>();
    T_dbND nd{};
    T_BDTBlock* k0 = nullptr;
    void SetUp() override
    {
        host_clock_fake_on(3000);
        OT_Init();
        PIO_Init(0x7F000001);
        ASSERT_TRUE(rfp_bw_queues_init());
        gBucketListHead = nullptr;
        gBucketsValid = 1;
        gBW_Avail_Invalid = 0;
        g_sent.clear();
        RFP_SetSendTap(tap);
        RFP_BW_InitBucket(&nd.bw.bucket, 1000000, kBW_HopDepthMs, 1);
        d->d_nd = &nd;
        d->rd_addr = 0x0A000009;
        d->rd_port = 9940;
        rfp_sd_init(&d->bw, 1000000);  // thresholds 3M, 2M, 1M, 0
        k0 = &d->bw.bdt[0];
        levels(1500000, 1000000);
    }
    void TearDown() override
    {
        rfp_bw_done_queues(d.get());
        RFP_BW_DeleteBucket(&nd.bw.bucket);
        EXPECT_EQ(rfp_bw_bdelay_free(), kBW_DelayEntries);
        EXPECT_EQ(rfp_bw_adelay_free(), kBW_DelayEntries);
        RFP_SetSendTap(nullptr);
        rfp_bw_queues_shutdown();
        PIO_Shutdown();
        gBucketsValid = 0;
        host_clock_fake_off();
    }
    void levels(int32_t dest, int32_t hop)
    {
        rfp_bw_set_level(&d->bw.bucket, dest);
        rfp_bw_set_level(&nd.bw.bucket, hop);
    }
    // An acknowledged packet of length bytes: priority in byte 12, number at 14.
    // Claims outlive TearDown, which unlinks what still waits.
    std::vector<std::unique_ptr<T_Resend>> held;
    std::vector<std::unique_ptr<T_WFAck>> claims;
    T_WFAck* claim(uint8_t priority, uint16_t seq, uint32_t length = 500)
    {
        held.push_back(std::make_unique<T_Resend>());
        T_Resend* rs = held.back().get();
        rs->length = static_cast<uint16_t>(length);
        rs->packet[12] = static_cast<uint8_t>(priority << 4);
        be_put16(rs->packet + 14, seq);
        rs->packet[0] = static_cast<uint8_t>(seq);  // tells its sendings apart
        claims.push_back(std::make_unique<T_WFAck>());
        T_WFAck* w = claims.back().get();
        w->rs = rs;
        return w;
    }
    int32_t admit(T_WFAck* w) { return RFP_BW_I_ADTAvail(d.get(), w->rs->packet, w->rs->length, w); }
    // Sent once at least: a datagram with the claim's first byte went out.
    static bool sent_once(const T_WFAck* w)
    {
        for (const Sent& x : g_sent)
            if (x.first == w->rs->packet[0]) return true;
        return false;
    }
    T_udpWrite* buffer(uint32_t length, uint8_t mark)
    {
        std::vector<uint8_t> b(length, mark);
        return UDP_I_Set_Write(b.data(), length);
    }
};

TEST_F(Queues, AdmissionNeedsTheDestinationAboveItsThresholdAndTheHop)
{
    struct Case {
        int32_t dest, hop;
        uint8_t p;
        int32_t answer, dest_after, hop_after;
        uint32_t offered, passed;
    } cases[] = {
        // 1.5 Mbit is below priority 1's threshold (2M): only 2 and 3 go.
        {1500000, 1000000, 0, kBW_NotNow, 1500000, 1000000, 0, 0},
        {1500000, 1000000, 1, kBW_NotNow, 1500000, 1000000, 0, 0},
        {1500000, 1000000, 2, kBW_SentNow, 1492000, 992000, 1000, 1000},
        {1500000, 1000000, 3, kBW_SentNow, 1492000, 992000, 1000, 1000},
        {1000000, 1000000, 2, kBW_NotNow, 1000000, 1000000, 0, 0},
        // The hop is short: the destination is charged, the hop is not.
        {1500000, 4000, 3, kBW_HopShort, 1492000, 4000, 1000, 0},
        // A hop below 0 after control packets.
        {1500000, -50, 3, kBW_HopShort, 1492000, -50, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dest << " " << c.hop << " p" << int(c.p));
        levels(c.dest, c.hop);
        d->bw.offered = d->bw.passed = 0;
        EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, c.p, 1000), c.answer);
        EXPECT_EQ(rfp_bw_level(&d->bw.bucket), c.dest_after);
        EXPECT_EQ(rfp_bw_level(&nd.bw.bucket), c.hop_after);
        EXPECT_EQ(d->bw.offered, c.offered);
        EXPECT_EQ(d->bw.passed, c.passed);
    }
    LogCapture log;
    d->bw.q_in_use = 1;
    EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, 3, 10), kBW_NotNow);
    EXPECT_TRUE(log.has("!SDBW_qInUse"));
}

TEST_F(Queues, WaitingDataIsChargedWhenItLeavesAndLeavesFirst)
{
    levels(0, 0);
    EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, 2, 500), kBW_NotNow);
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(500, 0xA1), 1, 2, 300, kBW_Uncharged));
    EXPECT_EQ(d->bw.offered, 0u);
    // Bandwidth came: newer data of the same priority waits behind it.
    levels(1500000, 1000000);
    EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, 2, 500), kBW_SentNow);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].first, 0xA1);
    EXPECT_EQ(g_sent[0].address, 0x0A000009u);
    EXPECT_EQ(g_sent[0].length, 500u);
    EXPECT_EQ(d->bw.offered, 1000u);
    EXPECT_EQ(d->bw.passed, 1000u);
    EXPECT_EQ(rfp_bw_level(&d->bw.bucket), 1500000 - 8000);
    EXPECT_EQ(nd.bytes_sent, 500u);
    // A charged entry stuck at the hop leaves once the hop fills.
    levels(1500000, 0);
    EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, 2, 500), kBW_HopShort);
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(500, 0xB2), 1, 2, 300, kBW_Charged));
    rfp_bw_set_level(&nd.bw.bucket, 4000);
    RFP_BW_I_DelayBDTQ_Fwd(d.get(), 0, true);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].first, 0xB2);
    EXPECT_EQ(rfp_bw_level(&nd.bw.bucket), 0);
}

TEST_F(Queues, HigherPriorityDropsWaitingLowerPriority)
{
    levels(0, 0);
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 1), 7, 0, 300, kBW_Uncharged));
    k0->cur_group = 8;
    // Priority 0 behind waiting priority 1 is refused.
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 2), 8, 1, 300, kBW_Uncharged));
    levels(1500000, 1000000);
    EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, 0, 100), kBW_NotNow);
    // Priority 2 arrives: the waiting priority 0 and 1 are dropped and the
    // group of the last one dropped ends.
    levels(0, 0);
    EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, 2, 100), kBW_NotNow);
    EXPECT_EQ(k0->cur_group, 255);
    const int32_t free_before = gUDP_udpWrite_Pool.count.load();
    RFP_BW_DelayQ_Clear(d.get());
    EXPECT_EQ(k0->delayed.count, 0);
    EXPECT_EQ(gUDP_udpWrite_Pool.count.load(), free_before + 2);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Queues, AnExpiredPartTakesItsWholeGroup)
{
    levels(0, 0);
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 1), 5, 2, 100, kBW_Uncharged));
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 2), 5, 2, 400, kBW_Uncharged));
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 3), 6, 2, 100, kBW_Uncharged));
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 4), 6, 2, 900, kBW_Uncharged));
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 5), 9, 2, 900, kBW_Uncharged));
    // A group dropped whole waits for the next pass to give its parts back.
    RFP_BW_I_DelayBDTQ_DropGroup(k0, 9);
    k0->cur_group = 5;
    host_clock_fake_advance(1000);  // 100 cs: the first parts of 5 and 6 expire
    RFP_BW_DelayQ_Clear(d.get());
    EXPECT_EQ(k0->cur_group, 255);
    EXPECT_EQ(k0->delayed.count, 0);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Queues, TheSixtyFirstWaitingDatagramIsLost)
{
    LogCapture log;
    levels(0, 0);
    std::vector<T_udpWrite*> w;
    for (T_udpWrite* b; (b = buffer(10, 1)) != nullptr;)
        w.push_back(b);
    ASSERT_EQ(w.size(), size_t(kPIO_WritePool));  // as many send buffers as entries
    for (int i = 0; i < kBW_DelayEntries; ++i)
        ASSERT_TRUE(RFP_BW_I_DelayBDTQ(&d->bw.bdt[i % 8], w[i], 1, 2, 500, kBW_Uncharged));
    EXPECT_EQ(rfp_bw_bdelay_free(), 0);
    // The 61st: its buffer (one the test gives back itself) is returned.
    T_udpWrite extra{};
    extra.data = extra.area();
    extra.length = 10;
    EXPECT_FALSE(RFP_BW_I_DelayBDTQ(k0, &extra, 1, 2, 500, kBW_Uncharged));
    EXPECT_TRUE(log.has("RFP_BW_I_DelayBDTQ could not get T_BDelayQ buffer"));
    EXPECT_EQ(QU_I_Dequeue_LIFO(&gUDP_udpWrite_Pool), &extra);
    EXPECT_FALSE(RFP_BW_I_DelayBDTQ(k0, nullptr, 1, 2, 500, kBW_Uncharged));
    // The destination goes: every buffer and entry comes back.
    rfp_bw_done_queues(d.get());
    EXPECT_EQ(gUDP_udpWrite_Pool.count.load(), int32_t(kPIO_WritePool));
    EXPECT_EQ(rfp_bw_bdelay_free(), kBW_DelayEntries);
}

TEST_F(Queues, AcknowledgedDataWaitsInItsPriorityAndLeavesFirst)
{
    LogCapture log;
    T_WFAck *a = claim(1, 10), *b = claim(1, 11), *c = claim(3, 12), *z = claim(0, 13);
    // Below priority 1's threshold: queued uncharged, linked to its entry.
    levels(1500000, 1000000);
    EXPECT_EQ(admit(a), kBW_NotNow);
    EXPECT_TRUE(log.has("No BW for ADT seqNum = 10"));
    ASSERT_NE(a->delay, nullptr);
    EXPECT_EQ(a->delay->state, kBW_Uncharged);
    EXPECT_EQ(d->bw.offered, 0u);
    // Priority 3 passes the waiting priority 1; priority 0 and bulk data of
    // priority 1 wait behind it.
    EXPECT_EQ(admit(c), kBW_SentNow);
    EXPECT_EQ(c->delay, nullptr);
    EXPECT_EQ(admit(z), kBW_NotNow);
    EXPECT_TRUE(log.has("RFP_BW_I_ADTAvail DelayADTQ pending ADT seqNum 13"));
    EXPECT_NE(z->delay, nullptr);
    EXPECT_EQ(RFP_BW_I_BDTAvail(d.get(), k0, 1, 100), kBW_NotNow);
    EXPECT_TRUE(g_sent.empty());
    // Room for one packet above the threshold: the waiting 10 takes it, charged
    // as it leaves, and the newer 11 waits.
    levels(2000000 + 4000, 1000000);
    d->bw.offered = d->bw.passed = 0;
    EXPECT_EQ(admit(b), kBW_NotNow);
    EXPECT_TRUE(sent_once(a));
    EXPECT_EQ(a->delay, nullptr);
    EXPECT_TRUE(log.has("Writing delayed ADT 10"));
    EXPECT_EQ(d->bw.offered, 500u);
    EXPECT_EQ(d->bw.passed, 500u);
    EXPECT_EQ(nd.bytes_sent, 500u);
    EXPECT_FALSE(sent_once(b));
    EXPECT_NE(b->delay, nullptr);
    // Hop short: the destination pays at once and the entry blocks its
    // priority until the hop has room; then only the hop is charged.
    T_WFAck *h = claim(3, 14), *h2 = claim(3, 15);
    levels(4000000, 0);
    d->bw.offered = d->bw.passed = 0;
    EXPECT_EQ(admit(h), kBW_HopShort);
    EXPECT_EQ(h->delay->state, kBW_Charged);
    EXPECT_EQ(d->bw.offered, 500u);
    EXPECT_EQ(admit(h2), kBW_NotNow);
    rfp_bw_set_level(&nd.bw.bucket, 4000);
    EXPECT_FALSE(RFP_BW_I_DelayADTQ_Fwd(d.get(), 3, true));
    EXPECT_TRUE(sent_once(h));
    EXPECT_EQ(rfp_bw_level(&nd.bw.bucket), 0);
    EXPECT_EQ(d->bw.passed, 0u);
    EXPECT_EQ(h2->delay->state, kBW_Charged);  // its turn came, the hop is empty again
    EXPECT_EQ(g_sent.size(), 2u);  // 10 and 14; the caller sends what is admitted at once
}

// A source whose window is full offers nothing new, so what waits must leave
// from the 10-ms pass as the buckets fill, highest priority first.
TEST_F(Queues, WaitingDataLeavesOnTheTickWithoutNewerData)
{
    levels(0, 0);
    T_WFAck *a = claim(1, 20, 100), *b = claim(1, 21, 100);
    EXPECT_EQ(admit(a), kBW_NotNow);
    EXPECT_EQ(admit(b), kBW_NotNow);
    ASSERT_TRUE(RFP_BW_I_DelayBDTQ(k0, buffer(100, 0xC3), 4, 1, 900, kBW_Uncharged));
    RFP_BW_DelayQ_Clear(d.get());
    EXPECT_TRUE(g_sent.empty());
    // Room above priority 1's threshold for one packet: the older goes, the
    // newer and the bulk data of the same priority keep waiting behind it.
    levels(2000000 + 800, 1000000);
    RFP_BW_DelayQ_Clear(d.get());
    EXPECT_TRUE(sent_once(a));
    EXPECT_FALSE(sent_once(b));
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(d->bw.offered, 100u);
    // Room for both: the acknowledged packet first, then the bulk data.
    levels(2000000 + 1600, 1000000);
    RFP_BW_DelayQ_Clear(d.get());
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_TRUE(sent_once(b));
    EXPECT_EQ(g_sent[2].first, 0xC3);
    EXPECT_EQ(b->delay, nullptr);
    EXPECT_EQ(k0->delayed.count, 0);
    EXPECT_EQ(rfp_bw_adelay_free(), kBW_DelayEntries);
}

TEST_F(Queues, WaitingAcknowledgedDataExpiresAndEveryEntryComesBack)
{
    LogCapture log;
    levels(0, 0);
    for (int i = 0; i < kBW_DelayEntries; ++i)
        ASSERT_EQ(admit(claim(i % 4, static_cast<uint16_t>(i))), kBW_NotNow);
    EXPECT_EQ(rfp_bw_adelay_free(), 0);
    T_WFAck* late = claim(2, 99);
    EXPECT_EQ(admit(late), kBW_NotNow);
    EXPECT_TRUE(log.has("RFP_BW_I_DelayADTQ could not get T_ADelqyQ buffer"));
    EXPECT_EQ(late->delay, nullptr);
    // Ten seconds later every entry has expired at the next purge.
    host_clock_fake_advance(9990);
    RFP_BW_DelayQ_Clear(d.get());
    EXPECT_EQ(rfp_bw_adelay_free(), 0);
    host_clock_fake_advance(10);
    RFP_BW_DelayQ_Clear(d.get());
    EXPECT_EQ(rfp_bw_adelay_free(), kBW_DelayEntries);
    EXPECT_TRUE(log.has("Delayed ADT has expired 59"));
    for (const auto& w : claims) EXPECT_EQ(w->delay, nullptr);
    EXPECT_TRUE(g_sent.empty());

    // No send buffer: the entry stays queued, already charged.
    RFP_BW_I_FillBucketD(d.get());  // the ten seconds' fill, then empty again
    levels(0, 0);
    T_WFAck* w = claim(3, 7);
    EXPECT_EQ(admit(w), kBW_NotNow);
    std::vector<T_udpWrite*> taken;
    for (T_udpWrite* t; (t = buffer(10, 1)) != nullptr;) taken.push_back(t);
    levels(4000000, 1000000);
    EXPECT_FALSE(RFP_BW_I_DelayADTQ_Fwd(d.get(), 3, true));
    EXPECT_TRUE(log.has("RFP_BW_I_DelayADTQ_Fwd could not get T_udpWrite buffer"));
    ASSERT_NE(w->delay, nullptr);
    EXPECT_EQ(w->delay->state, kBW_Charged);
    for (T_udpWrite* t : taken) UDP_I_Return_Write(t);
    // The destination goes with it still waiting: the claim is unlinked.
    rfp_bw_done_queues(d.get());
    EXPECT_EQ(w->delay, nullptr);
    EXPECT_FALSE(sent_once(w));
}

}  // namespace
