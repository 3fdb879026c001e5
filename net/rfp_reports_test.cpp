#include "net/rfp_reports.h"

#include <gtest/gtest.h>

#include "net/rfp_dataplane.h"
#include "net/rfp_probes.h"
#include "platform/net_calls.h"
#include "tests/support/net/rfp_world.h"

namespace {

using namespace rfp_world;

// This node is the source: one session with one remote destination kN1,
// routed straight to it.
class Reports : public World {
protected:
    T_dbS* s = nullptr;
    T_dbAC* ac = nullptr;
    T_dbD* d = nullptr;
    void SetUp() override
    {
        World::SetUp();
        s = RFP_Create_dbS(kSelf, kPort);
        ASSERT_NE(s, nullptr);
        s->local = 1;
        s->handle = 0x5EED;
        ac = RFP_Create_dbAC(s, kAC);
        s->active = ac;
        ac->active = 1;
        Req r;
        r.s = kSelf;
        r.d = kN1;
        r.d_port = kPort;
        d = RFP_Create_dbD(ac, r.bytes().data(), kN1, kPort, nullptr);
        ASSERT_NE(d, nullptr);
        d->rd_addr = kN1;
        d->rd_port = kPort;
        RFP_Set_dbND(d, true);
        ASSERT_NE(d->d_nd, nullptr);
        d->mask_force = 0xF0000000u;
        d->bw.cur_rate = 300;
        drain_client();
    }
};

TEST_F(Reports, EachDestinationIsReportedToTheClientEveryTenSeconds)
{
    T_NDBW* b = &d->d_nd->bw;
    b->base_sent = 5000;
    b->base_recv = 4800;
    b->srtt = 1234;  // 12.34 cs
    d->d_nd->bytes_sent = 6000;
    RFP_BW_BWR_ToLocal(d);
    auto got = drain_client();
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t>& p = got[0];
    ASSERT_EQ(p.size(), 20u);
    EXPECT_EQ(be_get16(p.data()), 0x0A05);
    EXPECT_EQ(be_get32(&p[4]), 6000u);
    EXPECT_EQ(be_get32(&p[8]), 5000u);
    EXPECT_EQ(be_get32(&p[12]), 123u);  // ms
    EXPECT_EQ(be_get32(&p[16]), 4800u);
    // The maintenance pass: one report per 1000 cs, and the minimum rates.
    host_clock_fake_advance(10010);
    RFP_BW_Maint();
    EXPECT_EQ(drain_client().size(), 1u);
    EXPECT_EQ(RFP_BW_GetMinKbps(), 300);
    EXPECT_EQ(g_rfp_bw_min_bps_send, 16384u);
    host_clock_fake_advance(5000);
    RFP_BW_Maint();
    EXPECT_EQ(drain_client().size(), 0u);
    host_clock_fake_advance(5010);
    RFP_BW_Maint();
    EXPECT_EQ(drain_client().size(), 1u);
}

TEST_F(Reports, NetworkStatisticsListTheLocalDestinationsAndTheByteRates)
{
    int32_t n = -1;
    EXPECT_EQ(RFP_BW_Get_NetStats(&n), nullptr);
    EXPECT_EQ(n, 0);
    RFP_BW_Activate_NetStats(true);
    d->d_nd->bytes_sent += 100000;  // before activation: not counted
    RFP_BW_Update_NetStats();
    const T_BW_NS* t = RFP_BW_Get_NetStats(&n);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(t[0].d_addr, kN1);
    EXPECT_EQ(t[0].r_addr, kN1);
    EXPECT_EQ(t[0].d_port, kPort);
    EXPECT_EQ(t[0].allowed_kbps, std::min<uint16_t>(d->d_nd->bw.kbps, 300));
    EXPECT_EQ(t[0].relay, 0);
    RFP_BW_PauseBucket(&d->d_nd->bw.bucket);
    RFP_BW_Update_NetStats();
    EXPECT_EQ(RFP_BW_Get_NetStats(&n)[0].allowed_kbps, 0);
    // Rates over at least a second: media-flow bytes plus the tunnel's.
    uint16_t send = 1, recv = 1;
    net_fake::set_tunnel_bytes(0, 0);
    host_clock_fake_advance(1000);
    RFP_BW_GetTotalKbpsSentRecv(&send, &recv);
    d->d_nd->bytes_sent += 16000;
    RFP_BW_Update_NetStats();
    net_fake::set_tunnel_bytes(16000, 32000);
    host_clock_fake_advance(500);
    RFP_BW_GetTotalKbpsSentRecv(&send, &recv);  // too soon: the previous values
    EXPECT_EQ(send, 0);
    EXPECT_EQ(recv, 0);
    host_clock_fake_advance(500);
    RFP_BW_GetTotalKbpsSentRecv(&send, &recv);
    EXPECT_EQ(send, 250);  // 32000 bytes in one second
    EXPECT_EQ(recv, 250);
    RFP_BW_Activate_NetStats(false);
    EXPECT_EQ(RFP_BW_Get_NetStats(&n), nullptr);
}

TEST_F(Reports, QueueCountsNameEveryPoolsFreeRecords)
{
    DEBUG_RFP_QCount();
    // RCA, dbD, REQ, dbAC, dbS, dbND, dbNS: one session, one destination,
    // its hop (requester and route alike), no network source.
    EXPECT_TRUE(log.has("RFP db: 20 19 20 19 19 39 40")) << log.lines().back();
}

}  // namespace
