#include "net/rfp_probes.h"

#include <gtest/gtest.h>

#include "net/rfp_dataplane.h"
#include "net/rfp_handlers.h"
#include "net/rfp_reports.h"
#include "platform/net_calls.h"
#include "tests/support/net/rfp_world.h"

namespace {

using namespace rfp_world;

// One next hop, kN1, probed by this node; the test plays the hop's side.
class Probes : public World {
protected:
    T_dbND* nd = nullptr;
    uint32_t received = 0;  // bytes the far end has counted

    void make_hop(bool forwarding = false)
    {
        nd = RFP_Create_dbND(kN1, kPort);
        ASSERT_NE(nd, nullptr);
        nd->forwarding = forwarding;
    }
    std::vector<Sent> probes() const { return sent_to(kN1, kPort, kRFP_BWM); }
    const Sent& last_probe() const
    {
        static Sent none{};
        const auto& s = sent();
        for (auto it = s.rbegin(); it != s.rend(); ++it)
            if (it->kind() == kRFP_BWM) return *it;
        ADD_FAILURE() << "no probe";
        return none;
    }
    static std::vector<uint8_t> bwr(uint32_t g, uint32_t c, uint32_t e, uint32_t f)
    {
        std::vector<uint8_t> p(kBWR_Size, 0);
        be_put16(p.data(), kBWR_Word);
        be_put32(&p[kBWR_Time], g);
        be_put32(&p[kBWR_Bytes], c);
        be_put32(&p[kBWR_Arrival], e);
        be_put32(&p[kBWR_Recv], f);
        return p;
    }
    // The far end got the latest probe now, and everything sent before it.
    void answer()
    {
        const Sent& p = last_probe();
        received = be_get32(&p.bytes[kBWM_Bytes]);
        from(kN1, kPort, bwr(be_get32(&p.bytes[kBWM_Time]), received, rfp_now(), received));
    }
    void maint_after(uint32_t ms)
    {
        host_clock_fake_advance(ms);
        RFP_BW_Maint();
    }
};

TEST_F(Probes, NewHopProbesItsPacketSizeUpTo1400AndThePacketSizesFollow)
{
    RFP_BW_Maint();  // no hop at all
    EXPECT_EQ(gRFP_transmit_packet_size.load(), 1400u);
    EXPECT_EQ(gRFP_BDT_packet_size.load(), 1400u);
    EXPECT_TRUE(log.has("No Connections gRFP_transmit_packet_size 1400"));
    gRFP_transmit_packet_size.store(500);
    gRFP_BDT_packet_size.store(500);
    make_hop();
    ASSERT_EQ(probes().size(), 1u);
    EXPECT_EQ(probes()[0].bytes.size(), 12u);
    EXPECT_EQ(be_get16(probes()[0].bytes.data()), 0x0803);
    EXPECT_EQ(be_get32(&probes()[0].bytes[kBWM_Bytes]), 12u);  // this probe included
    RFP_BW_Maint();  // a hop still probing its size leaves the sizes alone
    EXPECT_EQ(gRFP_transmit_packet_size.load(), 500u);
    answer();
    EXPECT_TRUE(log.has("!!!Got first BWR"));
    ASSERT_EQ(probes().size(), 2u);  // answered at once, padded towards 1000
    EXPECT_EQ(probes()[1].bytes.size(), 1000u);
    EXPECT_EQ(nd->bw.mtu, 500u);
    answer();
    EXPECT_EQ(nd->bw.mtu, 1000u);
    EXPECT_EQ(probes().size(), 2u);
    maint_after(5010);  // the probe period
    ASSERT_EQ(probes().size(), 3u);
    EXPECT_EQ(probes()[2].bytes.size(), 1400u);
    EXPECT_EQ(be_get16(probes()[2].bytes.data()), 0x0800 + 350);
    answer();
    EXPECT_TRUE(log.has("packet limit reached set mtu_probe false"));
    EXPECT_EQ(nd->bw.padding, 0u);
    EXPECT_EQ(gRFP_transmit_packet_size.load(), 500u);
    RFP_BW_Maint();
    EXPECT_EQ(gRFP_transmit_packet_size.load(), 1400u);
    EXPECT_EQ(gRFP_BDT_packet_size.load(), 1400u);
    EXPECT_TRUE(log.has("Update transmission mtu gRFP_transmit_packet_size 1400"));
    maint_after(5010);
    EXPECT_EQ(probes().back().bytes.size(), 12u);
}

TEST_F(Probes, FiveUnansweredProbesPauseTheHopUntilItAnswersAgain)
{
    gRFP_transmit_packet_size.store(1400);
    gRFP_BDT_packet_size.store(1400);
    make_hop();
    answer();
    ASSERT_EQ(probes().size(), 2u);
    // The 1000-byte probe and four retries, each after the report timeout.
    for (int retry = 0; retry < 4; ++retry) {
        maint_after(1490);
        EXPECT_EQ(probes().size(), 2u + retry) << "not yet due";
        maint_after(10);
        EXPECT_EQ(probes().size(), 3u + retry);
        EXPECT_EQ(probes().back().bytes.size(), 1000u);
    }
    EXPECT_FALSE(nd->bw.bucket.paused);
    maint_after(1500);
    EXPECT_TRUE(log.has("packet lost set mtu_probe false"));
    EXPECT_TRUE(log.has("!!!Pausing outgoing data to 3"));
    EXPECT_TRUE(nd->bw.bucket.paused);
    EXPECT_EQ(rfp_bw_level(&nd->bw.bucket), 0);
    EXPECT_EQ(nd->bw.mtu, 500u);
    RFP_BW_Maint();
    EXPECT_EQ(gRFP_transmit_packet_size.load(), 500u);  // the size of the only hop
    // A paused hop gains nothing, and is still probed (and charged) every
    // five seconds.
    maint_after(5000);
    ASSERT_EQ(probes().size(), 7u);
    EXPECT_EQ(probes().back().bytes.size(), 12u);
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(rfp_bw_level(&nd->bw.bucket), -96);
    answer();
    EXPECT_TRUE(log.has("!!!Resuming outgoing data to 3"));
    EXPECT_FALSE(nd->bw.bucket.paused);
    host_clock_fake_advance(100);
    RFP_BW_I_FillBuckets();
    EXPECT_GT(nd->bw.bucket.fill_ms, 0u);
    EXPECT_EQ(rfp_bw_level(&nd->bw.bucket), -96 + 100 * static_cast<int32_t>(nd->bw.bucket.fill_ms));
}

TEST_F(Probes, AReportEchoingAFarPastTimeCannotMakeTheNextDeadlineOverdue)
{
    make_hop();
    answer();
    answer();  // the first round trip
    const uint32_t now = rfp_now();
    from(kN1, kPort, bwr(now - 0x7FFFFFFF, received, now, received));
    RFP_BW_WriteBWM(nd, true);
    const size_t probes_before = probes().size();
    RFP_BW_Maint();
    EXPECT_EQ(probes().size(), probes_before);
    EXPECT_EQ(nd->bw.retries, 4u);
}

// A hop in its steady state with a measuring interval begun: the report of
// one more interval (s bytes sent, m received, d cs) steps its rate.
TEST_F(Probes, ReportsStepTheHopRateByWhatGotThrough)
{
    struct Case {
        const char* name;
        uint32_t rate, recvbpsmax, max_bps, floor;
        int32_t s, m, d;
        uint32_t rtt_cs;  // round trip of the report
        uint32_t want;
    } cases[] = {
        // 98% delivered: the rate stays, plus the offset.
        {"q 980", 1000000, 0, 0, 16384, 10000, 9800, 100, 0, 1006144},
        // Everything delivered at more than 80% use: +10%, then +2% near the maxima.
        {"grow", 100000, 0, 10000000, 16384, 15000, 15000, 100, 0, 116758},
        {"near recvbpsmax", 100000, 100000, 10000000, 16384, 15000, 15000, 100, 0, 108266},
        // Everything delivered but little used: unchanged.
        {"idle", 100000, 0, 10000000, 16384, 1000, 1000, 100, 0, 100000},
        // Half lost: at most a quarter down, and never above recvbpsmax.
        {"half lost", 1000000, 0, 0, 16384, 10000, 5000, 100, 0, 39922},
        {"m > s", 100000, 0, 10000000, 16384, 15000, 16000, 100, 0, 116758},
        // A round trip far beyond its bound: 5% down instead of up.
        {"slow down", 100000, 0, 10000000, 16384, 15000, 15000, 100, 300, 95000},
        // The floor: 16384 with one destination, 5120 with several.
        {"floor one", 6000, 20000, 0, 16384, 1000, 500, 100, 0, 16384},
        {"floor several", 6000, 20000, 0, 5120, 1000, 500, 100, 0, 9293},
    };
    make_hop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_NDBW* b = &nd->bw;
        b->got_report = b->rtt_started = b->rtt_adj = 1;
        b->fs_state = kFS_Complete;
        b->srtt = b->rttdev = b->rtt_min = b->rtt_max = b->sott = 0;
        b->ott_base = c.d + static_cast<int32_t>(c.rtt_cs);  // no drift of the one-way delay
        b->dx_mean = b->dx_dev = 0;
        b->srecv = 0;
        b->lost = 0;
        b->rate = c.rate;
        b->recvbpsmax = c.recvbpsmax;
        b->max_bps = c.max_bps;
        g_rfp_bw_min_bps_send = c.floor;
        const uint32_t now = rfp_now();
        b->base_sent = 1000;
        b->base_recv = 1000;
        b->base_time = now;
        from(kN1, kPort, bwr(now - c.rtt_cs, 1000 + c.s, now + c.d, 1000 + c.m));
        EXPECT_EQ(b->rate, c.want);
        EXPECT_EQ(b->kbps, c.want >> 10);
        EXPECT_EQ(b->bucket.rate, c.want);
        EXPECT_EQ(b->base_time, now + c.d);
    }
    EXPECT_TRUE(log.has("!recvBytes > sendBytes 16000 15000"));
    EXPECT_TRUE(log.has("!rtt slow down max_bps recvbpsmax rtt ott"));
    // Counts going backwards only re-base the interval.
    const uint32_t rate = nd->bw.rate, now = rfp_now();
    from(kN1, kPort, bwr(now, 10, now + 500, 10));
    EXPECT_EQ(nd->bw.rate, rate);
    EXPECT_EQ(nd->bw.base_sent, 10u);
}

TEST_F(Probes, FastStartPadsProbesByWhatArrivedAndClimbsToTheReceiveRate)
{
    make_hop(true);
    answer();
    EXPECT_EQ(nd->bw.fs_state, kFS_Running);
    ASSERT_EQ(probes().size(), 2u);
    EXPECT_EQ(probes()[1].bytes.size(), 500u);  // 488 bytes of padding
    struct Case { uint32_t f, size; } cases[] = {{2000, 500}, {20000, 1400}, {9000, 1137}};
    for (const Case& c : cases) {
        const Sent& p = last_probe();
        const uint32_t c_sent = be_get32(&p.bytes[kBWM_Bytes]);
        nd->bw.base_recv = c.f - (c_sent - nd->bw.base_sent);  // nothing lost
        from(kN1, kPort, bwr(be_get32(&p.bytes[kBWM_Time]), c_sent, rfp_now(), c.f));
        EXPECT_EQ(last_probe().bytes.size(), c.size) << c.f;
    }
    // Fast-start probes are not charged to the hop.
    EXPECT_GT(nd->bytes_sent, 3000u);
    EXPECT_EQ(rfp_bw_level(&nd->bw.bucket), 0);
    // A second of data at 400 kbit/s, all received: the rate climbs halfway.
    const Sent& p = last_probe();
    const uint32_t c_sent = be_get32(&p.bytes[kBWM_Bytes]);
    host_clock_fake_advance(1000);
    nd->bw.base_time = rfp_now() - 100;
    nd->bw.base_sent = c_sent - 50000;
    nd->bw.base_recv = 0;
    from(kN1, kPort, bwr(be_get32(&p.bytes[kBWM_Time]), c_sent, rfp_now(), 50000));
    EXPECT_EQ(nd->bw.rate, 14000u + (400000u - 14000u) / 2);
    EXPECT_EQ(nd->bw.fs_state, kFS_Running);
    // Bytes lost: the fast start completes and the probes are charged again.
    const Sent& q = last_probe();
    const uint32_t c2 = be_get32(&q.bytes[kBWM_Bytes]);
    from(kN1, kPort, bwr(be_get32(&q.bytes[kBWM_Time]), c2, rfp_now(), 50000 + (c2 - c_sent) - 300));
    EXPECT_TRUE(log.has("!!!Lost Bytes S R cSec"));
    EXPECT_TRUE(log.has("D fast Start complete rate value"));
    EXPECT_EQ(nd->bw.fs_state, kFS_Complete);
    EXPECT_EQ(nd->bw.padding, 0u);  // its 1400-byte probe also ended size probing
    EXPECT_EQ(nd->bw.mtu, 1400u);
}

TEST_F(Probes, ProbesAreAnsweredAndTheLastOneDropsTheSource)
{
    std::vector<uint8_t> bwm(1000, 0);
    be_put16(bwm.data(), RFP_Word(kRFP_BWM, 1000));
    be_put16(&bwm[kBWM_Rate], 800);
    be_put32(&bwm[kBWM_Time], 0x11223344);
    be_put32(&bwm[kBWM_Bytes], 0x55667788);
    from(kN2, kPort, bwm);
    EXPECT_TRUE(log.has("creating dbNS for"));
    auto got = sent_to(kN2, kPort, kRFP_BWR);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].bytes.size(), 20u);
    EXPECT_EQ(be_get16(got[0].bytes.data()), 0x0A05);
    EXPECT_EQ(be_get32(&got[0].bytes[kBWR_Time]), 0x11223344u);
    EXPECT_EQ(be_get32(&got[0].bytes[kBWR_Bytes]), 0x55667788u);
    EXPECT_EQ(be_get32(&got[0].bytes[kBWR_Arrival]), rfp_now());
    EXPECT_EQ(be_get32(&got[0].bytes[kBWR_Recv]), 1000u);
    // A known source is answered at once; its count includes this probe.
    from(kN2, kPort, bwm);
    got = sent_to(kN2, kPort, kRFP_BWR);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(be_get32(&got[1].bytes[kBWR_Recv]), 2000u);
    // The last probe drops the record and is not answered; from an unknown
    // source it creates nothing.
    be_put16(&bwm[kBWM_Rate], kBWM_Removed);
    from(kN2, kPort, bwm);
    EXPECT_EQ(RFP_Find_dbNS(kN2, kPort), nullptr);
    from(kN2, kPort, bwm);
    EXPECT_EQ(RFP_Find_dbNS(kN2, kPort), nullptr);
    EXPECT_EQ(sent_to(kN2, kPort, kRFP_BWR).size(), 2u);
}

TEST_F(Probes, AHundredMegabitHopKeepsItsDepthAndAProbeNeverSaysRemoved)
{
    make_hop();
    RFP_BW_DeleteBucket(nd);
    RFP_BW_InitNDBW(nd, 100000000);
    EXPECT_EQ(nd->bw.bucket.depth, 100000000);
    EXPECT_EQ(nd->bw.bucket.cap, 100000000);
    EXPECT_EQ(nd->bw.kbps, 0xFFFE);
    RFP_BW_WriteBWM(nd, true);
    EXPECT_EQ(be_get16(&last_probe().bytes[kBWM_Rate]), 0xFFFE);
    // The deleted hop's last probe does say it.
    RFP_Delete_dbND(nd);
    nd = nullptr;
    EXPECT_EQ(be_get16(&last_probe().bytes[kBWM_Rate]), kBWM_Removed);
}

}  // namespace
