// Flow control and round-trip time: the RTT estimator against the RFC 6298
// smoothing on the same integer state, the retry floor and backoff, window
// growth at a full window, halving on loss with its floors, and sending
// under the connection's and the node's windows.
#include "transport/ttp_fc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/transport/ttp_fixture.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_records.h"

namespace {

TEST(TtpRtt, FollowsRfc6298Smoothing)
{
    struct { uint32_t ave, dev, sample, want_ave, want_dev, want_retry; } cases[] = {
        {400, 400, 100, 363, 375, 1488},
        {400, 400, 400, 400, 300, 1300},
        {10, 5, 0, 10, 5, 50},        // no sample: only the retry wait, floored at 50
        {20, 4, 20, 20, 3, 50},
        {100, 0, 1000, 213, 225, 888},
    };
    for (const auto& c : cases) {
        T_TtpFc fc{};
        fc.rtt_ave = c.ave;
        fc.rtt_dev = c.dev;
        ttp_ack_update_rtt(&fc, c.sample);
        EXPECT_EQ(fc.rtt_ave, c.want_ave) << c.sample;
        EXPECT_EQ(fc.rtt_dev, c.want_dev) << c.sample;
        EXPECT_EQ(fc.retry_wait, c.want_retry) << c.sample;
    }
    // Any state and sample: SRTT' = 7/8 SRTT + 1/8 R and RTTVAR' = 3/4 RTTVAR
    // + 1/4 |SRTT - R| (RFC 6298 2.3), rounded half up to whole milliseconds.
    std::mt19937 rng(7);
    T_TtpFc fc{};
    fc.rtt_ave = 400;
    fc.rtt_dev = 400;
    for (int i = 0; i < 2000; i++) {
        const uint32_t r = 1 + rng() % 3000;
        const double srtt = fc.rtt_ave, var = fc.rtt_dev;
        ttp_ack_update_rtt(&fc, r);
        EXPECT_EQ(fc.rtt_ave, static_cast<uint32_t>(std::floor(srtt * 7 / 8 + r / 8.0 + 0.5)));
        EXPECT_EQ(fc.rtt_dev, static_cast<uint32_t>(std::floor(var * 3 / 4 + std::fabs(srtt - r) / 4 + 0.5)));
        EXPECT_EQ(fc.retry_wait, std::max<uint32_t>(50, fc.rtt_ave + 3 * fc.rtt_dev));
    }
}

TEST(TtpRtt, RetryBackoff)
{
    struct { uint32_t from, to; } cases[] = {{400, 800}, {600, 900}, {499, 998}, {500, 750}, {31999, 47998}, {32000, 32000}, {40000, 40000}};
    for (const auto& c : cases) {
        T_TtpFc fc{};
        fc.retry_wait = c.from;
        ttp_retry_backoff(&fc);
        EXPECT_EQ(fc.retry_wait, c.to) << c.from;
    }
}

TEST_F(TtpFixture, LossHalvesTheWindowDownToItsFloors)
{
    struct { int16_t max_segs; int32_t max_bytes; bool with_tc; int16_t tc_segs; int32_t tc_bytes; int16_t segs; int32_t bytes; } cases[] = {
        {8, 8000, true, 5, 3000, 2, 1500},
        {8, 8000, true, 1, 2000, 1, 1376},
        {1, 1376, true, 5, 3000, 1, 1376},   // halves only a larger limit
        {8, 8000, false, 0, 0, 1, 1376},
    };
    for (const auto& c : cases) {
        ttp_init_agg_fc();
        g_ttp_afc.fc.max_segs = 40;
        g_ttp_afc.fc.max_bytes = 50000;
        T_TtpFc fc{};
        fc.max_segs = c.max_segs;
        fc.max_bytes = c.max_bytes;
        T_TtpTc tc{};
        tc.cc_segs = c.tc_segs;
        tc.cc_bytes = c.tc_bytes;
        ttp_loss_update_inf_max(&fc, c.with_tc ? &tc : nullptr);
        EXPECT_EQ(fc.max_segs, c.segs);
        EXPECT_EQ(fc.max_bytes, c.bytes);
        EXPECT_EQ(g_ttp_afc.fc.max_segs, std::max(32, 40 - c.max_segs));
        EXPECT_EQ(g_ttp_afc.fc.max_bytes, std::max(44032, 50000 - c.max_bytes));
    }
}

TEST_F(TtpFixture, AcknowledgementsGrowAFullWindow)
{
    ttp_init_agg_fc();
    T_TtpFc fc{};
    fc.max_segs = 2;
    fc.max_bytes = 3000;
    fc.inf_segs = 2;
    fc.inf_bytes = 1024;
    g_ttp_afc.fc.inf_segs = 2;
    g_ttp_afc.fc.inf_bytes = 1024;
    T_TtpTc full{};
    full.cc_segs = 2;       // the window was full when this try left
    full.cc_bytes = 1024;   // 1024 + 1376 < 3000: bytes were not
    full.agg_segs = 2;
    full.agg_bytes = 1024;
    T_TtpSs ss{};
    ss.state = kSs_InFlight;
    ss.pkt_len = 512;
    ss.tcq = &full;
    ttp_ack_update_inf_max(&fc, &ss);
    EXPECT_EQ(fc.max_segs, 3);
    EXPECT_EQ(fc.max_bytes, 3000);
    EXPECT_EQ(fc.inf_segs, 1) << "an acknowledged segment leaves the flight";
    EXPECT_EQ(fc.inf_bytes, 512);
    EXPECT_EQ(g_ttp_afc.fc.max_segs, 32) << "the node's window was not full";
    T_TtpTc bytes_full{};
    bytes_full.cc_segs = 1;
    bytes_full.cc_bytes = 2000;
    ss.tcq = &bytes_full;
    ss.state = kSs_Lost;  // a lost segment is already out of the counts
    ttp_ack_update_inf_max(&fc, &ss);
    EXPECT_EQ(fc.max_segs, 3);
    EXPECT_EQ(fc.max_bytes, 3688);
    EXPECT_EQ(fc.inf_segs, 1);
}

// A request of n queued segments of len bytes each in the connection's sr_mcq.
T_TtpMc* queue_request(T_TtpCc* cc, uint16_t mseq, int n, uint16_t len)
{
    T_TtpMc* mc = ttp_new_mc();
    mc->mseq = mseq;
    T_TtpSs** at = &mc->ssq;
    for (int s = n - 1; s >= 0; s--) {
        T_TtpSs* ss = ttp_new_ss();
        ss->seg = static_cast<uint8_t>(s);
        ss->state = kSs_Queued;
        ss->pkt_len = len;
        *at = ss;
        at = &ss->next;
    }
    ttp_append_tail_mc(&cc->sr_mcq, mc);
    return mc;
}

void free_request(T_TtpCc* cc)
{
    while (T_TtpMc* mc = cc->sr_mcq.head) {
        cc->sr_mcq.head = mc->next;
        while (T_TtpSs* ss = mc->ssq) {
            mc->ssq = ss->next;
            if (ss->state == kSs_InFlight) ttp_reduce_inf_count(&cc->fc, 1, ss->pkt_len);
            ss->state = kSs_Complete;
            ttp_delete_tcq(&ss->tcq);
            ttp_delete_ss(ss);
        }
        ttp_delete_mc(mc);
    }
    ttp_init_mcq(&cc->sr_mcq);
}

TEST_F(TtpFixture, FreshConnectionSendsOneSegmentThenGrows)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ttp_init_mseq(cc, 10);
    cc->send_wind = 5;
    T_TtpMc* mc = queue_request(cc, 10, 4, 500);
    ttp_send_pending(cc);
    ASSERT_EQ(ttp_double::sent_count(), 1u);
    EXPECT_EQ(ttp_double::sent(0)->seg, 3) << "the first segment goes first";
    EXPECT_EQ(cc->fc.inf_segs, 1);
    EXPECT_EQ(g_ttp_afc.fc.inf_segs, 1);
    EXPECT_EQ(mc->ssq->tcq->cc_segs, 1) << "the try remembers the counts";
    // Its acknowledgement: the window was full, so it grows by one.
    ttp_ack_update_inf_max(&cc->fc, mc->ssq);
    mc->ssq->state = kSs_Complete;
    EXPECT_EQ(cc->fc.max_segs, 2);
    ttp_send_pending(cc);
    EXPECT_EQ(ttp_double::sent_count(), 3u);
    EXPECT_EQ(cc->fc.inf_segs, 2);
    free_request(cc);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, LostSegmentWaitsForAQueuedOneCloseBehindIt)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ttp_init_mseq(cc, 0);
    cc->send_wind = 5;
    cc->fc.max_segs = 1;
    T_TtpMc* mc = queue_request(cc, 0, 6, 500);
    mc->ssq->state = kSs_Lost;              // segment 5 lost
    for (T_TtpSs* ss = mc->ssq->next; ss; ss = ss->next) ss->state = kSs_Complete;
    mc->ssq->next->next->next->state = kSs_Queued;  // segment 2, within 4 of 5
    ttp_send_pending(cc);
    ASSERT_EQ(ttp_double::sent_count(), 1u);
    EXPECT_EQ(ttp_double::sent(0)->seg, 2);
    free_request(cc);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, FullAggregateWindowQueuesConnectionsInOrder)
{
    ttp_os_api_enter();
    g_ttp_afc.fc.inf_segs = 32;  // the node's window is full
    T_TtpCc* a = ttp_new_cc();
    T_TtpCc* b = ttp_new_cc();
    for (T_TtpCc* cc : {a, b}) {
        ttp_init_mseq(cc, 0);
        cc->send_wind = 5;
        cc->fc.max_segs = 4;
        cc->fc.max_bytes = 8000;
        queue_request(cc, 0, 2, 600);
        ttp_send_pending(cc);
    }
    EXPECT_EQ(ttp_double::sent_count(), 0u);
    EXPECT_EQ(g_ttp_afc.q_count, 2u);
    EXPECT_EQ(g_ttp_afc.q_head, a);
    // A waiting connection sends nothing of its own.
    g_ttp_afc.fc.inf_segs = 31;  // room for one
    ttp_send_pending(b);
    ASSERT_EQ(ttp_double::sent_count(), 1u);
    EXPECT_EQ(ttp_double::sent(0), a->agg_ss == nullptr ? a->sr_mcq.head->ssq : nullptr)
        << "the head of the queue went, not b";
    EXPECT_EQ(g_ttp_afc.q_head, b);
    EXPECT_EQ(a->fc.inf_segs, 1);
    EXPECT_EQ(b->fc.inf_segs, 0);
    ttp_remove_afc_pending(b);
    EXPECT_EQ(g_ttp_afc.q_count, 0u);
    g_ttp_afc.fc.inf_segs = 1;
    free_request(a);
    free_request(b);
    ttp_os_api_exit();
}

}  // namespace

namespace {

TEST_F(TtpFixture, PauseOfOneRetryWaitResetsTheWindow)
{
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ttp_init_mseq(cc, 0);
    cc->send_wind = 5;
    cc->fc.max_segs = 4;
    cc->fc.max_bytes = 8000;
    queue_request(cc, 0, 3, 500);
    ttp_send_pending(cc);
    EXPECT_EQ(ttp_double::sent_count(), 3u) << "a grown window sends three";
    free_request(cc);
    cc->fc.deadline = ttp_os_time() + cc->fc.retry_wait;  // as the last try set it
    host_clock_fake_advance(cc->fc.retry_wait + 1);
    queue_request(cc, 1, 3, 500);
    ttp_send_pending(cc);
    EXPECT_EQ(ttp_double::sent_count(), 4u) << "after the pause only one";
    EXPECT_EQ(cc->fc.max_segs, 1);
    EXPECT_EQ(cc->fc.max_bytes, 1376);
    free_request(cc);
    ttp_os_api_exit();
}

// A peer that stopped answering holds 63 full segments in flight, the
// node's window of 32 and, once they are early-timed-out, as many again;
// a live connection sends one full segment at a time beside it. The marked
// segments keep their room however often the live one is acknowledged, and
// give it back only as they leave flight themselves.
TEST_F(TtpFixture, EarlyTimedOutSegmentsKeepTheirRoomUntilTheyLeaveFlight)
{
    constexpr uint16_t kFull = kTtp_MaxPacket;
    ttp_os_api_enter();
    T_TtpCc* silent = ttp_new_cc();
    T_TtpCc* live = ttp_new_cc();
    for (T_TtpCc* cc : {silent, live}) {
        ttp_init_mseq(cc, 0);
        cc->send_wind = 5;
    }
    silent->fc.max_segs = 63;
    silent->fc.max_bytes = 63 * kFull;
    T_TtpMc* stuck = queue_request(silent, 0, 63, kFull);
    ttp_send_pending(silent);
    ASSERT_EQ(ttp_double::sent_count(), 32u) << "the node's window is full";
    queue_request(live, 0, 1, kFull);
    ttp_send_pending(live);
    ASSERT_EQ(ttp_double::sent_count(), 32u);

    // Marked when more than 500 ms have passed since the try, once.
    auto mark_all = [&] {
        int n = 0;
        for (T_TtpSs* ss = stuck->ssq; ss; ss = ss->next) n += ttp_mark_early_timeout(ss, ttp_os_time());
        return n;
    };
    host_clock_fake_advance(500);
    EXPECT_EQ(mark_all(), 0);
    host_clock_fake_advance(1);
    EXPECT_EQ(mark_all(), 32);
    EXPECT_EQ(mark_all(), 0);
    EXPECT_EQ(g_ttp_afc.eto_segs, 32);
    EXPECT_EQ(g_ttp_afc.eto_bytes, 32 * kFull);
    // The room goes to the waiting connections in turn, then to the
    // silent peer's next 30 segments: the window is full again.
    ttp_send_pending(silent);
    EXPECT_EQ(ttp_double::sent_count(), 64u);
    EXPECT_EQ(live->fc.inf_segs, 1);
    EXPECT_EQ(g_ttp_afc.fc.inf_bytes, 64 * kFull);

    for (int round = 0; round < 20; round++) {
        T_TtpSs* ss = live->sr_mcq.head->ssq;
        ttp_ack_update_inf_max(&live->fc, ss);
        ss->state = kSs_Complete;
        free_request(live);
        queue_request(live, 0, 1, kFull);
        ttp_send_pending(live);
        ASSERT_EQ(live->fc.inf_segs, 1) << "round " << round << ": the live connection waits";
    }
    EXPECT_EQ(g_ttp_afc.eto_segs, 32);
    EXPECT_EQ(g_ttp_afc.eto_bytes, 32 * kFull);

    // A marked segment gives its allowance back as it leaves; one never
    // marked leaves the allowance as it is.
    T_TtpSs* marked = stuck->ssq;
    ASSERT_EQ(marked->eto_mark, 1);
    ttp_ack_update_inf_max(&silent->fc, marked);
    marked->state = kSs_Complete;
    EXPECT_EQ(marked->eto_mark, 0);
    EXPECT_EQ(g_ttp_afc.eto_segs, 31);
    EXPECT_EQ(g_ttp_afc.eto_bytes, 31 * kFull);
    T_TtpSs* unmarked = stuck->ssq;
    while (unmarked->eto_mark || unmarked->state != kSs_InFlight) unmarked = unmarked->next;
    ttp_ack_update_inf_max(&silent->fc, unmarked);
    unmarked->state = kSs_Complete;
    EXPECT_EQ(g_ttp_afc.eto_segs, 31);
    free_request(live);
    free_request(silent);
    ttp_os_api_exit();
}

}  // namespace
