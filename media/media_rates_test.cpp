// Send rates, pacing and statistics, and the party media state that
// decides sizes, private channels and reflection.
#include <gtest/gtest.h>

#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/rfp_buckets.h"
#include "platform/bytes.h"
#include "tests/support/media/media_packets.h"
#include "video/media_calls.h"

using namespace media_world;

namespace {

class MediaRates : public MediaFixture {};

TEST_F(MediaRates, ARequestsRateIsClampedToTheFloorAndTheSendCap)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    struct Case {
        uint16_t asked;
        bool record_local;
        uint32_t bucket_rate;
    } cases[] = {
        {2, false, 4 * 1024}, {60000, false, 1500 * 1024}, {300, false, 300 * 1024}, {900, true, 200 * 1024},
    };
    for (const Case& c : cases) {
        world().record_local = c.record_local;
        world().record_rate = 200;
        VT_RFP_LocalREQ(make_req(kLocalSac, 0x40000100, {{12, 0, kPeerPort, kPeerAddr, 0x100}}, c.asked).data());
        EXPECT_EQ(gLocalSend_bucket.rate, c.bucket_rate) << c.asked;
    }
    (void)p;
}

TEST_F(MediaRates, FrameIntervalFollowsTheRequestedRate)
{
    struct Case {
        int32_t fps, interval;
    } cases[] = {{0, 500}, {1, 500}, {15, 66}, {31, 32}, {32, 0}, {60, 0}};
    for (const Case& c : cases) {
        VT_RFP_SetSendFPS(c.fps);
        EXPECT_EQ(g_msec_per_frame, c.interval) << c.fps;
    }
}

TEST_F(MediaRates, VideoIsPacedAndALateFrameRestartsThePacing)
{
    rfp_bw_set_level(&gLocalSend_bucket, 100000);
    VT_RFP_SetSendFPS(10);  // 100 ms
    gNextVideoTime = static_cast<int32_t>(vt_now_ms());
    EXPECT_TRUE(VT_BW_SendVideo());
    advance_cs(5);
    EXPECT_FALSE(VT_BW_SendVideo());  // 50 ms early
    advance_cs(5);
    EXPECT_TRUE(VT_BW_SendVideo());
    advance_cs(50);  // 500 ms late: more than one interval
    EXPECT_TRUE(VT_BW_SendVideo());
    EXPECT_EQ(gNextVideoTime, static_cast<int32_t>(vt_now_ms()));
    advance_cs(10);
    EXPECT_TRUE(VT_BW_SendVideo());
    rfp_bw_set_level(&gLocalSend_bucket, 0);
    advance_cs(10);
    EXPECT_FALSE(VT_BW_SendVideo());
}

TEST_F(MediaRates, AudioGoesWhileTheBucketStaysAboveTheLowestLevelSeenAtAVideoFrame)
{
    rfp_bw_set_level(&gLocalSend_bucket, 5000);
    VT_BW_AdjustAudioPriority();  // threshold stays 0: the level is higher
    EXPECT_TRUE(VT_BW_SendAudio());
    rfp_bw_set_level(&gLocalSend_bucket, -3000);
    EXPECT_FALSE(VT_BW_SendAudio());
    VT_BW_AdjustAudioPriority();
    EXPECT_TRUE(VT_BW_SendAudio());
    rfp_bw_set_level(&gLocalSend_bucket, -3001);
    EXPECT_FALSE(VT_BW_SendAudio());
    rfp_bw_set_level(&gLocalSend_bucket, 9000);
    VT_BW_AdjustAudioPriority();
    EXPECT_EQ(gLocal_audioBWThreshold.load(), -3000);  // never rises again
}

TEST_F(MediaRates, StatisticsSampleEveryFiveSeconds)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    T_PartyMedia* m = vt_media_of(p);
    p->recv.bytes += 50000;
    p->recv.frames += 50;
    advance_cs(499);
    VT_RFP_UpdateSRecvRate(p, &p->recv, &m->sample);
    EXPECT_EQ(m->sample.kbps, 0);
    advance_cs(1);
    VT_RFP_UpdateSRecvRate(p, &p->recv, &m->sample);
    EXPECT_EQ(m->sample.kbps, 78);
    EXPECT_EQ(m->sample.fps, 10);
}

TEST_F(MediaRates, ReceiveCapGoesIntoEveryPartysRequest)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    VT_RFP_BW_SetRecvKbps(300);
    EXPECT_EQ(be_get16(world().reqs.back().data() + 22), 300);
    VT_RFP_BW_SetSRecvKbps(p, 900);
    EXPECT_EQ(p->recv_cap_kbps, 300);
}

class MediaParty : public MediaFixture {};

TEST_F(MediaParty, WantedSizesFollowThePanelWidth)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    struct Case {
        bool half;
        uint16_t max;
        int width;
        bool w160, w320, w640;
    } cases[] = {
        {false, 640, 640, true, true, true},   {true, 640, 300, true, false, false},
        {false, 320, 640, true, true, false},  {false, 640, 100, false, false, false},
        {false, 640, 240, true, true, false},
    };
    for (const Case& c : cases) {
        p->half_res = c.half;
        gVT_RFP_max_recv_width = c.max;
        VT_RFP_Set_LRe_HR(p, c.width);
        EXPECT_EQ(p->wants_160, c.w160) << c.width;
        EXPECT_EQ(p->wants_320, c.w320) << c.width;
        EXPECT_EQ(p->wants_640, c.w640) << c.width;
    }
    gVT_RFP_max_recv_width = 640;
}

TEST_F(MediaParty, PrivateChannelIsChosenAgainstWhatOthersRequest)
{
    T_cP* a = add_party(kPeer2Addr, kPeer2Port);
    T_cP* b = add_party(kPeerAddr, kPeerPort);
    struct Case {
        uint32_t b_requests, a_requests, channel;
    } cases[] = {
        {kVT_Private1, kVT_Private1, kVT_Private2},
        {kVT_Private1, kVT_Private1 | kVT_Private2, kVT_Private1},
        {kVT_Private1, 0, kVT_Private1},
        {kVT_Private2, kVT_Private1, kVT_Private2},
        {0, kVT_Private1, kVT_Private2},
        {0, kVT_Private1 | kVT_Private2, kVT_Private1},
    };
    for (const Case& c : cases) {
        a->requested_mask = c.a_requests;
        b->requested_mask = c.b_requests;
        ASSERT_EQ(VT_RFP_PrivateToCP(b), 1);
        EXPECT_EQ(b->private_channel, c.channel) << c.b_requests << " " << c.a_requests;
        EXPECT_EQ(gPrivate_cP, b);
    }
    T_cP* old = add_party(0x0A000009, 1, kPeerSac, 2);
    EXPECT_EQ(VT_RFP_PrivateToCP(old), 0);
    EXPECT_EQ(gPrivate_cP, nullptr);
}

TEST_F(MediaParty, ReflectingASecondPartyTakesTheReflectionFromTheFirst)
{
    T_cP* a = add_party(kPeerAddr, kPeerPort);
    T_cP* b = add_party(kPeer2Addr, kPeer2Port);
    VT_RFP_Reflect_cP(a, true);
    EXPECT_TRUE(a->audio_reflected && a->chat_reflected && a->banner_reflected && a->video_reflected);
    VT_RFP_Reflect_cP(b, true);
    EXPECT_FALSE(a->audio_reflected || a->chat_reflected || a->banner_reflected || a->video_reflected);
    EXPECT_TRUE(b->video_reflected);
    VT_RFP_Reflect_cP(b, false);
    EXPECT_FALSE(b->video_reflected);
    EXPECT_EQ(world().encode_remote, nullptr);
}

}  // namespace
