// The frame pipeline: key frames out as acknowledged data with their stamp
// word, the self-view showing what the peers see, the one frame a preview
// of the wrong size costs, downsampling to the send size, the unchanged
// frame, and the paused resend.
#include "video/vp_pipeline.h"

#include "platform/bytes.h"
#include "tests/support/video/coded_stream.h"
#include "tests/support/video/video_world.h"

namespace {

using namespace video_world;

// Feeds synthetic pictures to VP_ProcVideoFrame and reads the results from the state the fakes
// record: acknowledged writes, presents, redraws and local statistics. Each test starts from
// VP_Init without settings, so the send size is 160x120 and the self-view shows the encoder's
// reconstruction until a test sets gShowPureVideo. Time moves by pass_cs, which makes stamps and
// intervals exact. The encoder is shut down before the base world is torn down.
class Pipeline : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        VP_Init(nullptr);
        ASSERT_NE(gLocal_VP, nullptr);
        video_fake::make_self_view(320, 240);
    }
    void TearDown() override
    {
        VP_HEnc_Shutdown();
        World::TearDown();
    }
    video_test::SyntheticClip clip160{160, 120, 40};
};

// The clip moves on for six frames, yet a single acknowledged write is expected, because just the
// first frame is a key frame.
TEST_F(Pipeline, KeyFrameGoesAsAcknowledgedDataAndThePreviewIsWhatAReceiverShows)
{
    Picture in(160, 120);
    T_cP* far = party("far");
    for (int n = 0; n < 6; ++n) {
        pass_cs(3);
        clip_frame(clip160, n, &in.img);
        // Read before the call with the clock standing still, so it equals the stamp the pipeline
        // works out for itself.
        const uint16_t stamp = static_cast<uint16_t>(VP_NowCS());
        VP_ProcVideoFrame(&in.img);
        if (n == 0) {
            ASSERT_EQ(video_fake::state().adtv.size(), 1u);
            const auto& w = video_fake::state().adtv[0];
            EXPECT_EQ(w.kind, 1);  // 160x120
            ASSERT_EQ(w.descriptor.size(), 4u);
            EXPECT_EQ(be_get32(w.descriptor.data()), stamp);  // upper half zero
            // The far party decodes the bytes exactly as written. Equal rows of 640 bytes, 160
            // pixels of 4 bytes, then prove that the sender's reconstruction and the receiver's
            // picture do not drift apart.
            ASSERT_TRUE(VP_HDec_Frame(far, w.data.data(), static_cast<uint32_t>(w.data.size()),
                                      static_cast<uint32_t>(w.data.size()), 0, stamp, 0, 160, 120));
            // What the far party shows equals the self-view, pixel for pixel.
            for (int y = 0; y < 120; ++y)
                ASSERT_EQ(std::memcmp(far->vr->picture.pixels + y * far->vr->picture.row_bytes,
                                      gLocal_VP->picture.pixels + y * gLocal_VP->picture.row_bytes, 640), 0) << y;
        }
    }
    // No call: no more key frames and no bulk data without a video bit.
    EXPECT_EQ(video_fake::state().adtv.size(), 1u);
    EXPECT_EQ(video_fake::state().bytes_sent, 0);
    EXPECT_EQ(video_fake::state().local_stats.frames_offered, 6u);
    EXPECT_EQ(video_fake::state().local_stats.interval_count, 5u);
    // The first frame has no predecessor, so six frames give five gaps of 3 cs: 5 x 30 = 150 ms.
    EXPECT_EQ(video_fake::state().local_stats.interval_sum_ms, 150u);
    EXPECT_EQ(video_fake::state().presents, 6);
}

// Nothing is handed to a decoder by the test itself; the one received frame comes from
// send_key_frame passing its data to the party VT_Get_Me returns.
TEST_F(Pipeline, KeyFrameIsDecodedAtOnceForThePartyThatIsTheLocalUser)
{
    T_cP* me = party("me");
    video_fake::state().me = me;
    Picture in(160, 120);
    clip_frame(clip160, 0, &in.img);
    VP_ProcVideoFrame(&in.img);
    EXPECT_EQ(me->recv.frames, 1u);
    for (int y = 0; y < 120; ++y)
        ASSERT_EQ(std::memcmp(me->vr->picture.pixels + y * me->vr->picture.row_bytes,
                              gLocal_VP->picture.pixels + y * gLocal_VP->picture.row_bytes, 640), 0);
}

TEST_F(Pipeline, PreviewOfTheWrongSizeCostsExactlyOneFrame)
{
    // The self-view must now match the captured 320x240 picture, while the preview is still the
    // 160-wide one from start-up.
    gShowPureVideo = true;
    video_test::SyntheticClip clip(320, 240, 4);
    Picture in(320, 240);
    clip_frame(clip, 0, &in.img);
    VP_ProcVideoFrame(&in.img);
    EXPECT_TRUE(gVP_dst_i_update);
    EXPECT_EQ(video_fake::state().lv_redraws, 1);
    // The frame was given up before encoding, so no key frame went out; the next frame that fits
    // will be the key frame.
    EXPECT_TRUE(video_fake::state().adtv.empty());
    EXPECT_TRUE(log.has("VP_ProcVideoFrame wrong dst size dst src 160 320"));
    // The first call re-makes the preview and returns false; the second finds the request already
    // taken and returns true.
    EXPECT_FALSE(VP_ProcVideoFrame_CorrectLocalSize());
    EXPECT_TRUE(VP_ProcVideoFrame_CorrectLocalSize());
    EXPECT_EQ(gLocal_VP->picture.width, 320);
    clip_frame(clip, 1, &in.img);
    VP_ProcVideoFrame(&in.img);
    // The captured picture itself; the peers get it downsampled to 160.
    for (int y = 0; y < 240; ++y)
        ASSERT_EQ(std::memcmp(gLocal_VP->picture.pixels + y * gLocal_VP->picture.row_bytes,
                              in.img.pixels + y * in.img.row_bytes, 320 * 4), 0);
    ASSERT_EQ(video_fake::state().adtv.size(), 1u);
    // Kind 1 stands for the send width of 160, not the captured 320, which would give 2.
    EXPECT_EQ(video_fake::state().adtv[0].kind, 1);
    ASSERT_NE(gVP_encode_image, nullptr);
    EXPECT_EQ(gVP_encode_image->width, 160);
    // The encode picture is every second pixel of every second row.
    for (int y = 0; y < 120; y += 11)
        for (int x = 0; x < 160; x += 13)
            EXPECT_EQ(std::memcmp(gVP_encode_image->pixels + y * gVP_encode_image->row_bytes + 4 * x,
                                  in.img.pixels + 2 * y * in.img.row_bytes + 8 * x, 4), 0);
    // Back to the encoder's picture: the preview must be the send size again.
    gShowPureVideo = false;
    // The preview is 320 wide by now and the encode picture 160, so switching modes costs a frame
    // again.
    VP_ProcVideoFrame(&in.img);
    EXPECT_TRUE(gVP_dst_i_update);
    EXPECT_FALSE(VP_ProcVideoFrame_CorrectLocalSize());
    EXPECT_EQ(gLocal_VP->picture.width, 160);
}

// The same picture goes in twice with the fake set to skip equal frames, so the second takes the
// marker path.
TEST_F(Pipeline, UnchangedFrameOnlyCountsAndLeavesThePreview)
{
    video_fake::state().skip_frame_same = true;
    Picture in(160, 120);
    clip_frame(clip160, 0, &in.img);
    VP_ProcVideoFrame(&in.img);
    const int presents = video_fake::state().presents;
    pass_cs(7);
    VP_ProcVideoFrame(&in.img);
    EXPECT_EQ(video_fake::state().presents, presents);
    // The time moved on by the 7 cs although no interval was counted, which separates the marker
    // path from a normal frame, where both change.
    EXPECT_EQ(video_fake::state().local_stats.last_frame_ms, ttp_os_time());
    EXPECT_EQ(video_fake::state().local_stats.interval_count, 0u);
}

TEST_F(Pipeline, PausedPictureIsResentAtMostEveryFiftyCentiseconds)
{
    pass_cs(100);
    EXPECT_TRUE(VP_Send_No_Grab(true));
    pass_cs(49);
    // The refusal at 49 does not restart the wait, so one more centisecond is enough for the next
    // call.
    EXPECT_FALSE(VP_Send_No_Grab(true));
    pass_cs(1);
    EXPECT_TRUE(VP_Send_No_Grab(true));
    // Without a pause the answer depends on gReflect_video, and the 50 cs wait plays no part.
    EXPECT_FALSE(VP_Send_No_Grab(false));
    gReflect_video = true;
    EXPECT_TRUE(VP_Send_No_Grab(false));
    // In a call the bandwidth answer overrides reflection; before this, being unconnected was
    // enough to allow sending.
    video_fake::state().connected = true;
    video_fake::state().bw_send_video = false;
    EXPECT_FALSE(VP_Send_No_Grab(false));
}

TEST_F(Pipeline, ReflectedPartyIsNotOverwrittenByTheEncoder)
{
    T_cP* p = party();
    video_test::SyntheticClip clip(160, 120, 2);
    clip_frame(clip, 1, &p->vr->picture);
    // Copies whole rows, padding included, so the comparison below catches a stray write anywhere
    // in the picture's 120 rows.
    std::vector<uint8_t> before(p->vr->picture.pixels, p->vr->picture.pixels + 120 * p->vr->picture.row_bytes);
    VP_EncodeRemote(p->vr);
    gReflect_video = true;
    VP_ProcVideoFrame(&p->vr->picture);
    // The picture was really encoded and sent, so the unchanged pixels are not due to the frame
    // being dropped.
    EXPECT_EQ(video_fake::state().adtv.size(), 1u);
    EXPECT_EQ(std::memcmp(before.data(), p->vr->picture.pixels, before.size()), 0);
    VP_EncodeRemote(nullptr);
}

}  // namespace
