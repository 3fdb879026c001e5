#include "net/rfp_buckets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "host/clock.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"

namespace {

class Buckets : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_clock_fake_on(7000);
        OT_Init();
        gBucketListHead = nullptr;
        gBucketsValid = 1;
        gBW_Avail_Invalid = 0;
    }
    void TearDown() override
    {
        gBucketListHead = nullptr;
        gBucketsValid = 0;
        host_clock_fake_off();
    }
};

TEST_F(Buckets, ShapesFollowRateAndKindIn64Bits)
{
    struct Case {
        uint32_t rate, ms;
        uint8_t plain;
        uint32_t rate_out;
        int32_t depth, cap, t0, t1, t2, start;
    } cases[] = {
        {0, 1000, 1, 14000, 24000, 24000, 0, 0, 0, 0},
        {1000000, 2000, 0, 1000000, 2000000, 4000000, 3000000, 2000000, 1000000, 1000000},
        // 3000 kbps over 2000 ms: 6.1 Mbit, which 32-bit products wrap.
        {3000 << 10, 2000, 0, 3072000, 6144000, 12288000, 9216000, 6144000, 3072000, 3072000},
        {100000000, 2000, 0, 100000000, 200000000, 400000000, 300000000, 200000000, 100000000,
         100000000},
        {100000000, 1000, 1, 100000000, 100000000, 100000000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        T_Bucket b{};
        RFP_BW_InitBucket(&b, c.rate, c.ms, c.plain);
        EXPECT_EQ(b.rate, c.rate_out);
        EXPECT_EQ(b.depth, c.depth);
        EXPECT_EQ(b.cap, c.cap);
        EXPECT_EQ(b.t[0], c.t0);
        EXPECT_EQ(b.t[1], c.t1);
        EXPECT_EQ(b.t[2], c.t2);
        EXPECT_EQ(b.t[3], 0);
        EXPECT_EQ(rfp_bw_level(&b), c.start);
        EXPECT_EQ(b.fill_ms, c.rate_out / 1000);
        EXPECT_EQ(gBucketListHead, &b);
        RFP_BW_DeleteBucket(&b);
        EXPECT_EQ(gBucketListHead, nullptr);
    }
    // The highest rate a field holds keeps a cap that fits.
    T_Bucket top{};
    RFP_BW_InitBucket(&top, UINT32_MAX, 2000, 0);
    EXPECT_GT(top.cap, 0);
    EXPECT_GT(top.t[0], top.t[1]);
}

TEST_F(Buckets, FillsUpToCapAndPausedBucketsStayEmpty)
{
    T_Bucket a{}, p{};
    RFP_BW_InitBucket(&a, 100000000, 1000, 1);  // 100 Mbit/s hop
    RFP_BW_InitBucket(&p, 1000000, 2000, 0);
    RFP_BW_PauseBucket(&p);
    host_clock_fake_advance(10);
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(rfp_bw_level(&a), 1000000);
    EXPECT_EQ(rfp_bw_level(&p), 0);
    host_clock_fake_advance(5000);
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(rfp_bw_level(&a), a.cap);
    EXPECT_EQ(rfp_bw_level(&p), 0);

    // Same rate with another depth: nothing changes.
    RFP_BW_SetBucketRate(&a, 100000000, 3000, 1);
    EXPECT_EQ(a.depth, 100000000);
    // A lower rate lowers the cap; the next fill brings the level down to it.
    RFP_BW_SetBucketRate(&a, 50000000, 1000, 1);
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(rfp_bw_level(&a), 50000000);

    // A paused bucket takes a new rate but gains nothing until resumed.
    RFP_BW_SetBucketRate(&p, 2000000, 2000, 0);
    EXPECT_EQ(p.depth, 4000000);
    EXPECT_EQ(p.t[0], 6000000);
    host_clock_fake_advance(100);
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(rfp_bw_level(&p), 0);
    RFP_BW_ResumeBucket(&p);
    host_clock_fake_advance(100);
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(rfp_bw_level(&p), 200000);

    // No fill while the list or the levels are being edited.
    gBW_Avail_Invalid = 1;
    host_clock_fake_advance(100);
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(rfp_bw_level(&p), 200000);
    gBW_Avail_Invalid = 0;
    RFP_BW_DeleteBucket(&p);
    RFP_BW_DeleteBucket(&a);
}

// The client charges its local send bucket from the main thread while the
// receive thread links and fills it: every charge must stay counted.
TEST_F(Buckets, LocalSendBucketLosesNoChargeUnderConcurrentFills)
{
    RFP_BW_InitLocalSend(100000000);  // 100000 bits per ms, cap 200 Mbit
    std::atomic<bool> done{false};
    std::thread filler([&] {
        while (!done.load())
            RFP_BW_I_FillBuckets();
    });
    int charges = 0;
    for (int ms = 0; ms < 1000; ++ms) {
        for (int i = 0; i < 200; ++i, ++charges)
            rfp_bw_charge(&gLocalSend_bucket, 1);
        host_clock_fake_advance(1);
    }
    done = true;
    filler.join();
    RFP_BW_I_FillBuckets();
    EXPECT_EQ(gBucketListHead, &gLocalSend_bucket);
    EXPECT_EQ(rfp_bw_level(&gLocalSend_bucket), 1000 * 100000 - charges);
    RFP_BW_DeleteBucket(&gLocalSend_bucket);
}

// A destination with its stored request and the hop of its route.
struct Dest {
    T_SDBW bw{};
    T_NDBW hop{};
    uint8_t req[kRFP_MaxPacket]{};
    explicit Dest(uint32_t hop_bps)
    {
        hop.rate = hop_bps;
        hop.kbps = static_cast<uint16_t>(hop_bps >> 10);
        rfp_sd_init(&bw, 0);
    }
    ~Dest() { RFP_BW_DeleteBucket(&bw.bucket); }
    bool request(uint16_t kbps)
    {
        be_put16(req + kREQ_Kbps, kbps);
        return rfp_sd_adjust_req(&bw, req, false, &hop);
    }
    // One interval of d centiseconds in which offered bytes were admitted
    // and passed of them got through, then a recomputation.
    bool interval(uint32_t d, uint32_t offered, uint32_t passed, bool fast = false)
    {
        host_clock_fake_advance(d * 10);
        bw.offered = offered;
        bw.passed = passed;
        return rfp_sd_adjust(&bw, req, &hop, fast);
    }
    uint16_t stored() const { return be_get16(req + kREQ_Kbps); }
};

TEST_F(Buckets, DestinationBehindSlowHopGetsHopCaps)
{
    LogCapture log;
    Dest d(800 << 10);
    EXPECT_TRUE(d.request(2000));
    EXPECT_EQ(d.bw.cur_rate, 960);   // 120% of the hop at once
    EXPECT_EQ(d.stored(), 960);
    EXPECT_EQ(d.bw.req_rate, 2000);
    EXPECT_EQ(rfp_bw_level(&d.bw.bucket), d.bw.bucket.cap);  // first rate: full bucket
    EXPECT_TRUE(log.has("SDBW_init rate value 960"));
    // From the first recomputation on, at most 110% of the hop, whatever
    // the destination got through.
    struct Step {
        uint32_t d, offered, passed;
        uint16_t kbps;
    } steps[] = {
        {101, 120000, 120000, 880},   // everything passed: grows, capped at 880
        {200, 240000, 240000, 880},
        {150, 1000, 1000, 880},       // light use keeps the rate
        {120, 150000, 30000, 694},    // 20% passed: 110% of the hop * 75 / 95
        {50, 150000, 150000, 694},    // interval too short: nothing measured
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.d);
        d.interval(s.d, s.offered, s.passed);
        EXPECT_EQ(d.bw.cur_rate, s.kbps);
        EXPECT_EQ(d.stored(), s.kbps);
    }
    // The same request again only recomputes.
    EXPECT_FALSE(d.request(2000));
}

TEST_F(Buckets, RateGrowsWithWhatPassesAndShrinksWithWhatIsHeldBack)
{
    Dest d(800 << 10);
    d.request(2000);
    d.hop.rate = 100000000;  // the hop measured faster since
    d.hop.kbps = 0xFFFE;
    const uint32_t e0 = d.bw.bucket.rate;  // 960 kbps
    // All passed, nothing held back: times 200/95 up to the request.
    d.interval(100 + 1, 200000, 200000);
    EXPECT_EQ(d.bw.bucket.rate, 2000u << 10);
    EXPECT_GT(2ull * e0 * 200 / 95, 2000u << 10);
    // Half held back: times 75/95.
    d.interval(101, 300000, 150000);
    EXPECT_EQ(d.bw.bucket.rate, static_cast<uint32_t>((2000ull << 10) * 75 / 95));
    // Under 60% use: unchanged.
    const uint32_t e1 = d.bw.bucket.rate;
    d.interval(101, 1000, 1000);
    EXPECT_EQ(d.bw.bucket.rate, e1);
    // Never under 5120 bit/s.
    d.hop.rate = 1000;
    d.interval(101, 0, 0);
    EXPECT_EQ(d.bw.bucket.rate, 5120u);
}

TEST_F(Buckets, HundredMegabitsKeepsDepthsAndRates)
{
    Dest d(100000000);
    d.hop.kbps = 0xFFFE;
    d.request(60000);  // 61.44 Mbit/s
    EXPECT_EQ(d.bw.cur_rate, 60000);
    EXPECT_EQ(d.bw.bucket.depth, 122880000);
    EXPECT_EQ(d.bw.bucket.cap, 245760000);
    // 2 s at the full rate, all passed: the products stay exact.
    d.interval(200, 60000u * 1024 / 8 * 2, 60000u * 1024 / 8 * 2);
    EXPECT_EQ(d.bw.cur_rate, 60000);
    EXPECT_EQ(d.bw.passed_rate, 61440);  // bits per millisecond
    host_clock_fake_advance(20);
    rfp_bw_fill(&d.bw.bucket, ttp_os_time());
    EXPECT_EQ(rfp_bw_level(&d.bw.bucket), d.bw.bucket.cap);
}

// The destinations of one datagram fill to one moment: while a hold lasts,
// fills use the moment the outermost hold began; a bucket set up during the
// hold keeps its own, later moment rather than gaining from a negative
// interval; after the hold, fills follow the clock again.
TEST_F(Buckets, FillsDuringAHoldUseTheMomentItBegan)
{
    T_dbD d{};
    RFP_BW_InitBucket(&d.bw.bucket, 1000000, 1000, 1);  // plain: starts empty
    const uint32_t start = ttp_os_time();
    {
        const T_BWClockHold hold;
        host_clock_fake_advance(5);
        RFP_BW_I_FillBucketD(&d);
        EXPECT_EQ(d.bw.bucket.last_fill, start);
        EXPECT_EQ(rfp_bw_level(&d.bw.bucket), 0);
        {
            const T_BWClockHold inner;
            host_clock_fake_advance(1);
            RFP_BW_I_FillBucketD(&d);
            EXPECT_EQ(d.bw.bucket.last_fill, start);
        }
        RFP_BW_I_FillBucketD(&d);
        EXPECT_EQ(d.bw.bucket.last_fill, start) << "the inner hold ended, the outer one lasts";
        RFP_BW_InitBucket(&d.bw.bucket, 1000000, 1000, 1);
        RFP_BW_I_FillBucketD(&d);
        EXPECT_EQ(d.bw.bucket.last_fill, start + 6);
        EXPECT_EQ(rfp_bw_level(&d.bw.bucket), 0);
    }
    host_clock_fake_advance(3);
    RFP_BW_I_FillBucketD(&d);
    EXPECT_EQ(d.bw.bucket.last_fill, start + 9);
    EXPECT_EQ(rfp_bw_level(&d.bw.bucket), static_cast<int32_t>(3 * d.bw.bucket.fill_ms));
}

TEST_F(Buckets, FastStartStepsOncePerSecondUntilTheRequestIsReached)
{
    LogCapture log;
    Dest d(800 << 10);
    d.request(2000);
    EXPECT_EQ(d.bw.fs_due, rfp_now() + 100);
    host_clock_fake_advance(500);
    EXPECT_FALSE(rfp_sd_fast_start(&d.bw, d.req, &d.hop));
    EXPECT_TRUE(log.has("SD fast Start too soon"));
    EXPECT_EQ(d.bw.fs_due, d.bw.interval_start + 100);
    // The hop got faster: the step raises the rate to the request.
    d.hop.rate = 4000000;
    d.hop.kbps = 4000000 >> 10;
    host_clock_fake_advance(600);
    d.bw.offered = d.bw.passed = 100000;
    EXPECT_TRUE(rfp_sd_fast_start(&d.bw, d.req, &d.hop));
    EXPECT_EQ(d.bw.cur_rate, 2000);
    EXPECT_FALSE(rfp_sd_fast_start(&d.bw, d.req, &d.hop));
    EXPECT_TRUE(log.has("SD fast Start complete"));
    EXPECT_EQ(d.bw.fs_due, rfp_now() + kBW_NoFastStart);
}

TEST_F(Buckets, ControlPacketsAreChargedToTheirHopWithoutATest)
{
    T_dbND nd{};
    RFP_BW_InitBucket(&nd.bw.bucket, 1000000, kBW_HopDepthMs, 1);
    rfp_bw_set_level(&nd.bw.bucket, 1000);
    T_dbD d{};
    T_dbAC ac{};
    RFP_BW_I_SAA_Sent(&d, 100);  // no request sender: nothing
    RFP_BW_I_REQRCA_Sent(&ac, 100);
    EXPECT_EQ(rfp_bw_level(&nd.bw.bucket), 1000);
    d.sender_nd = &nd;
    ac.reqdst_nd = &nd;
    RFP_BW_I_SAA_Sent(&d, 100);
    RFP_BW_I_REQRCA_Sent(&ac, 60);
    EXPECT_EQ(rfp_bw_level(&nd.bw.bucket), 1000 - 1280);  // below 0: later media waits
    EXPECT_EQ(nd.bytes_sent, 160u);
    RFP_BW_DeleteBucket(&nd.bw.bucket);
}

TEST_F(Buckets, MinimumRatesFollowRemoteDestinations)
{
    rfp_bw_set_min_rates(1, 0xFFFF);
    EXPECT_EQ(g_rfp_bw_min_bps_send, 16384u);
    EXPECT_EQ(RFP_BW_GetMinKbps(), 500);
    rfp_bw_set_min_rates(3, 120);
    EXPECT_EQ(g_rfp_bw_min_bps_send, 5120u);
    EXPECT_EQ(RFP_BW_GetMinKbps(), 120);
}

}  // namespace
