// Send rates, pacing and statistics, and the party media state that
// decides sizes, private channels and reflection.
#include <gtest/gtest.h>

#include "audio/au_codec.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/rfp_buckets.h"
#include "platform/bytes.h"
#include "session/pending_calls.h"
#include "tests/support/media/media_packets.h"
#include "video/media_calls.h"

using namespace media_world;

namespace {

// Drives the rate and party code through the fixture's fake world and checks the resulting
// globals, party fields and recorded calls. The first group covers the send rate, frame pacing,
// the audio threshold and the statistics; the second covers what parties request and how the local
// source adapts to it. Most tests run a table of cases through one set of globals, so a case
// starts from what the previous one left unless the loop sets it again. Time moves only where a
// test advances the clock, in hundredths of a second.
class MediaRates : public MediaFixture {};

// Requests go in as packets, so the path from the request to the bucket is covered too. 2 is
// raised to the floor of 4, 60000 is cut to 1500, and 900 is cut to the recorder's 200.
// Neighbouring cases need different resulting rates, since a request equal to the current rate
// returns before it touches the bucket.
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

// 0 and 1 are both raised to the minimum of 2 fps, hence 500 ms. Integer division gives 66 for 15
// and 32 for 31, while 32 and above switch pacing off.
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
    // Makes the first frame due exactly now, so the checks below can count from a known schedule:
    // it passes and the next one is due 100 ms later.
    gNextVideoTime = static_cast<int32_t>(vt_now_ms());
    EXPECT_TRUE(VT_BW_SendVideo());
    advance_cs(5);
    EXPECT_FALSE(VT_BW_SendVideo());  // 50 ms early
    advance_cs(5);
    EXPECT_TRUE(VT_BW_SendVideo());
    advance_cs(50);  // 500 ms late: more than one interval
    EXPECT_TRUE(VT_BW_SendVideo());
    // The frame was due 400 ms ago, more than the 100 ms interval, so the schedule restarts at the
    // current time instead of catching up on missed frames.
    EXPECT_EQ(gNextVideoTime, static_cast<int32_t>(vt_now_ms()));
    advance_cs(10);
    EXPECT_TRUE(VT_BW_SendVideo());
    rfp_bw_set_level(&gLocalSend_bucket, 0);
    // By the schedule this frame is due, so only the empty bucket can be the reason for the
    // refusal.
    advance_cs(10);
    EXPECT_FALSE(VT_BW_SendVideo());
}

TEST_F(MediaRates, AudioGoesWhileTheBucketStaysAboveTheLowestLevelSeenAtAVideoFrame)
{
    rfp_bw_set_level(&gLocalSend_bucket, 5000);
    VT_BW_AdjustAudioPriority();  // threshold stays 0: the level is higher
    EXPECT_TRUE(VT_BW_SendAudio());
    rfp_bw_set_level(&gLocalSend_bucket, -3000);
    // The threshold is still 0, so -3000 is refused. Adjusting then lowers it to -3000, and the
    // very same level passes because the comparison includes equality; -3001 fails again.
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
    // One hundredth short of the sampling period. This early call must leave the sample time
    // alone, or the next call would measure a span of 1 instead of 500.
    advance_cs(499);
    VT_RFP_UpdateSRecvRate(p, &p->recv, &m->sample);
    EXPECT_EQ(m->sample.kbps, 0);
    advance_cs(1);
    VT_RFP_UpdateSRecvRate(p, &p->recv, &m->sample);
    // 50000 * 25 / 32 = 39062, divided by 500 gives 78; 50 frames * 100 / 500 gives 10.
    EXPECT_EQ(m->sample.kbps, 78);
    EXPECT_EQ(m->sample.fps, 10);
}

TEST_F(MediaRates, ReceiveCapGoesIntoEveryPartysRequest)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    // A changed cap is sent at once only to a party whose reception is open; otherwise no new
    // request would be there to inspect.
    VT_RFP_CP_Open(p);
    VT_RFP_BW_SetRecvKbps(300);
    EXPECT_EQ(be_get16(world().reqs.back().data() + 22), 300);
    VT_RFP_BW_SetSRecvKbps(p, 900);
    // A single party's cap can't exceed the general one set just above, so 900 becomes 300.
    EXPECT_EQ(p->recv_cap_kbps, 300);
}

class MediaParty : public MediaFixture {};

// The cases vary panel width, half resolution and the global maximum. A full 640 panel wants all
// three sizes, a maximum of 320 removes only the largest, and a width of 100 wants none. At half
// resolution a 300 panel wants just 160, although a full-resolution one of 240 also wants 320.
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

// b is the party given the private channel, a the other one whose requests may collide with it. In
// these rows the result is Private2 exactly when a requests Private1 alone; when a requests both
// or neither, it is Private1, whatever b itself requests.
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
    // The last argument is the party's build. Build 2 is refused, and the refusal also ends the
    // private mode that b still held from the loop.
    T_cP* old = add_party(0x0A000009, 1, kPeerSac, 2);
    EXPECT_EQ(VT_RFP_PrivateToCP(old), 0);
    EXPECT_EQ(gPrivate_cP, nullptr);
}

// Only one party is reflected at a time: turning it on for b clears all four flags of a without a
// call for a. Turning it off for b must leave no party as the encoder's remote source.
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

// Stand-ins for user connections: the fakes compare them, never read them.
T_Uc* uc_token(int i)
{
    // Static storage gives each index a distinct, non-null address that stays the same across
    // calls. The index must stay below 4.
    static uint64_t tokens[4];
    return reinterpret_cast<T_Uc*>(&tokens[i]);
}

// The audio codec may use the newer coding only while every connected
// receiver that requests audio runs build 140 or later.
TEST_F(MediaParty, TheAudioCodecFollowsTheOldestReceiverThatRequestsAudio)
{
    struct Peer {
        uint16_t build;
        bool receiver, requests_audio, connected;
    };
    struct Case {
        const char* what;
        std::vector<Peer> peers;
        uint8_t newer;
    } cases[] = {
        {"no receiver", {}, 0},
        {"one at 140", {{140, true, true, true}}, 1},
        {"one at 139", {{139, true, true, true}}, 0},
        {"a newer and an older one", {{200, true, true, true}, {139, true, true, true}}, 0},
        {"the older one asks for no audio", {{200, true, true, true}, {100, true, false, true}}, 1},
        {"the older one receives nothing", {{200, true, true, true}, {100, false, true, true}}, 1},
        {"the older one's call is over", {{200, true, true, true}, {100, true, true, false}}, 1},
    };
    std::vector<T_cP*> made;
    for (const Case& c : cases) {
        // Parties of earlier cases stay in the list, so their receiver flag is cleared to keep
        // them out of this case's result.
        for (T_cP* p : made) p->receiver = false;
        for (const Peer& peer : c.peers) {
            T_cP* p = add_party(kPeerAddr + static_cast<uint32_t>(made.size()), kPeerPort, kPeerSac, peer.build);
            p->receiver = peer.receiver;
            p->requests_audio = peer.requests_audio;
            if (!peer.connected) p->cc->state = kCC_Closed;
            made.push_back(p);
        }
        // Starts from the opposite of the expected value, so an update that writes nothing fails
        // the case.
        gAU_Codec_MDFT_compatible = 1 - c.newer;
        VT_RFP_Update_Audio_Version();
        EXPECT_EQ(gAU_Codec_MDFT_compatible.load(), c.newer) << c.what;
    }
}

// The encoder skips unchanged frames while a mobile receiver takes the
// local video.
TEST_F(MediaParty, MobileReceiversOfTheLocalVideoAreCounted)
{
    T_cP* a = add_party(kPeerAddr, kPeerPort);
    T_cP* b = add_party(kPeer2Addr, kPeer2Port);
    // Whether a party counts as mobile depends on its connection being in the fake world's list,
    // so each party needs a token of its own.
    a->cc->uc = uc_token(0);
    b->cc->uc = uc_token(1);
    world().mobile_ucs = {uc_token(0), uc_token(1)};
    struct Case {
        const char* what;
        bool a_receives, a_video, b_receives, b_video, b_mobile;
        int32_t count;
    } cases[] = {
        {"both mobile, both take video", true, true, true, true, true, 2},
        {"one asks for no video", true, false, true, true, true, 1},
        {"one receives nothing", true, true, false, true, true, 1},
        {"the other is no mobile", true, true, true, true, false, 1},
        {"none takes video", true, false, true, false, true, 0},
    };
    for (const Case& c : cases) {
        a->receiver = c.a_receives;
        a->requests_video = c.a_video;
        b->receiver = c.b_receives;
        b->requests_video = c.b_video;
        world().mobile_ucs = c.b_mobile ? std::vector<const T_Uc*>{uc_token(0), uc_token(1)}
                                        : std::vector<const T_Uc*>{uc_token(0)};
        VT_RFP_Update_Mobile_Recv_Video();
        EXPECT_EQ(gVT_RFP_mobile_recv_video, c.count) << c.what;
        // Skipping depends only on the count being above zero, not on how many mobile receivers
        // there are.
        EXPECT_EQ(VT_RFP_Skip_FrameSame(), c.count > 0) << c.what;
    }
}

// Stopping the local source for a party winds down everything it asked
// for, ends private mode with it, re-announces without it and recomputes
// the local video sizes from the receivers that remain.
TEST_F(MediaParty, StopSendClearsThePartysRequestsAndRecomputesTheLocalSizes)
{
    T_cP* b = add_party(kPeer2Addr, kPeer2Port);
    // The inputs describe b, the receiver that remains; the l fields are the local flags expected
    // afterwards. A receiver that takes video but doesn't offer 160x120 still gets that size, and
    // 640x480 counts only together with 320x240, as the last case shows. Without video no size is
    // needed at all.
    struct Case {
        const char* what;
        bool video, offers_160, receives_160, r320, r640;
        bool l_video, l160, l320, l640;
    } cases[] = {
        {"the other takes no video", false, true, false, false, false, false, false, false, false},
        {"80x60 is enough", true, true, false, false, false, true, false, false, false},
        {"its source does not know 160x120", true, false, false, false, false, true, true, false, false},
        {"160x120 and 320x240", true, true, true, true, false, true, true, true, false},
        {"320x240 and 640x480", true, true, false, true, true, true, false, true, true},
        {"640x480 without 320x240", true, true, false, false, true, true, false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        b->receiver = true;
        b->requests_video = c.video;
        b->offers_160 = c.offers_160;
        b->receives_160 = c.receives_160;
        b->requests_320 = c.r320;
        b->requests_640 = c.r640;
        // Each case stops a fresh party with its own address, so nothing cleared in an earlier
        // case can make this one pass.
        T_cP* a = add_party(kPeerAddr + static_cast<uint32_t>(n++), kPeerPort);
        // Everything that stopping should clear is set first; otherwise the checks for false would
        // hold even if the call did nothing.
        a->receiver = a->requests_video = a->requests_audio = a->requests_chat = true;
        a->requests_urls = a->requests_banner = a->accepts_private = a->requests_320 = a->requests_640 = true;
        a->records_local = true;
        gPrivate_cP = a;
        // Publishes the private party just assigned, so the later check for 0 covers the snapshot
        // as well as the pointer.
        vt_private_publish();
        // All local flags start as true, so a false result must come from recomputing them for b.
        gLocal_RFP->video_requested = gLocal_RFP->req_160 = gLocal_RFP->req_320 = gLocal_RFP->req_640 = true;
        // Counted before the call, to show that stopping announces exactly once.
        const size_t saas = world().saas.size();
        VT_StopSend(a);
        EXPECT_FALSE(a->sending_allowed || a->receiver || a->records_local) << c.what;
        EXPECT_FALSE(a->requests_audio || a->requests_video || a->requests_320 || a->requests_640) << c.what;
        EXPECT_FALSE(a->requests_chat || a->requests_urls || a->requests_banner || a->accepts_private) << c.what;
        EXPECT_EQ(a->routing_address, 0u) << c.what;
        EXPECT_EQ(a->routing_port, 0) << c.what;
        EXPECT_EQ(gPrivate_cP, nullptr) << c.what;
        EXPECT_EQ(g_private_snapshot.load(), 0u) << c.what;
        EXPECT_EQ(world().saas.size(), saas + 1) << c.what;
        EXPECT_EQ(gLocal_RFP->video_requested, c.l_video) << c.what;
        EXPECT_EQ(gLocal_RFP->req_160, c.l160) << c.what;
        EXPECT_EQ(gLocal_RFP->req_320, c.l320) << c.what;
        EXPECT_EQ(gLocal_RFP->req_640, c.l640) << c.what;
        // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
        // was recorded.
        ASSERT_FALSE(world().reset_videos.empty());
        EXPECT_EQ(world().reset_videos.back(), "010") << c.what;
    }
    // The re-announcement lists only the receiver that remains.
    EXPECT_EQ(gLocalSAA[53], 1);
    // The parties stopped in the loop are no longer receivers, so the single entry must carry b's
    // address.
    EXPECT_EQ(be_get32(gLocalSAA + 60), kPeer2Addr);
}

}  // namespace
