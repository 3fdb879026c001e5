// Encoder control: quality to quantiser, the importance schedule and its
// reference stamps, the unchanged-frame skip, and the recording-only mode.
#include "video/vp_henc.h"

#include "tests/support/video/video_world.h"

namespace {

using namespace video_world;

class HEnc : public World {
protected:
    // Encodes frame n of the clip at the fake clock's stamp; the importance,
    // with the reference stamp in *ref.
    int encode(Picture& pic, const video_test::SyntheticClip& clip, int n, uint16_t* ref = nullptr)
    {
        clip_frame(clip, n, &pic.img);
        const uint8_t* data = nullptr;
        int length = 0;
        uint16_t stamp = static_cast<uint16_t>(VP_NowCS());
        const int r = VP_HEnc_Frame(&pic.img, nullptr, &data, &length, &stamp);
        if (r >= 0) {
            EXPECT_GT(length, 0);
        }
        if (ref) *ref = stamp;
        return r;
    }
};

TEST(HEncQuality, ClampsAndMapsToQuantiserAndDeblocking)
{
    const struct {
        int q, stored, quant;
    } cases[] = {{-3, 1, 21}, {0, 1, 21}, {1, 1, 21}, {2, 2, 19}, {3, 3, 17}, {4, 4, 15}, {5, 5, 13}, {6, 6, 11},
                 {7, 7, 9},   {8, 8, 7},  {9, 9, 5},  {10, 10, 4}, {11, 10, 4}, {99, 10, 4}};
    for (const auto& c : cases) {
        VP_HEnc_Set_Quality(c.q);
        EXPECT_EQ(VP_HEnc_Get_Quality(), c.stored) << c.q;
        EXPECT_EQ(gHenc_quant, c.quant) << c.q;
    }
}

TEST_F(HEnc, LevelsFollowTheNetworkScheduleAndReferTheirStamps)
{
    video_test::SyntheticClip clip(160, 120, 40);
    Picture pic(160, 120);
    ASSERT_NE(VP_HEnc_Init_Instance(120, 160), nullptr);
    const int want[] = {0, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 2, 3, 3, 3, 1, 3, 3, 3, 2};
    uint16_t last[4] = {};  // stamp of the last frame of each importance
    uint16_t prev = 0;
    for (int n = 0; n < static_cast<int>(std::size(want)); ++n) {
        pass_cs(3);  // about 30 frames a second
        const uint16_t own = static_cast<uint16_t>(VP_NowCS());
        uint16_t ref = 0xFFFF;
        const int r = encode(pic, clip, n, &ref);
        ASSERT_EQ(r, want[n]) << "frame " << n;
        // 0 refers to 0, 1 to the last key frame, 2 to the last 0 or 1, 3 to the frame before.
        uint16_t expect = 0;
        if (r == 1) expect = last[0];
        if (r == 2) expect = static_cast<int16_t>(last[1] - last[0]) > 0 ? last[1] : last[0];
        if (r == 3) expect = prev;
        if (n > 0) {
            EXPECT_EQ(ref, expect) << "frame " << n;
        }
        last[r] = own;
        prev = own;
    }
}

TEST_F(HEnc, FirstFrameAfterCreationResetAndSizeChangeIsAKeyFrameReferringToZero)
{
    video_test::SyntheticClip small(160, 120, 8), large(320, 240, 8);
    Picture p160(160, 120), p320(320, 240);
    ASSERT_NE(VP_HEnc_Init_Instance(120, 160), nullptr);
    uint16_t ref = 1;
    pass_cs(5);
    EXPECT_EQ(encode(p160, small, 0, &ref), 0);
    EXPECT_EQ(ref, 0);
    pass_cs(5);
    EXPECT_EQ(encode(p160, small, 1), 3);
    VP_HEnc_Reset();
    pass_cs(5);
    EXPECT_EQ(encode(p160, small, 2, &ref), 0);
    EXPECT_EQ(ref, 0);
    pass_cs(5);
    EXPECT_EQ(encode(p320, large, 3, &ref), 0);
    EXPECT_EQ(ref, 0);
    EXPECT_EQ(gHEnc->width, 320);
}

TEST_F(HEnc, DeadlinesMakeLevelsDueAtLowFrameRates)
{
    video_test::SyntheticClip clip(160, 120, 8);
    Picture pic(160, 120);
    ASSERT_NE(VP_HEnc_Init_Instance(120, 160), nullptr);
    EXPECT_EQ(encode(pic, clip, 0), 0);
    pass_cs(400);  // level 2's deadline
    EXPECT_EQ(encode(pic, clip, 1), 2);
    pass_cs(400);  // level 1's (800 cs since the reset)
    EXPECT_EQ(encode(pic, clip, 2), 1);
    pass_cs(30000);
    EXPECT_EQ(encode(pic, clip, 3), 0);
}

TEST_F(HEnc, StillPictureForAMobileReceiverSkipsFifteenFramesThenCodesOne)
{
    video_test::SyntheticClip clip(160, 120, 4);
    Picture pic(160, 120);
    ASSERT_NE(VP_HEnc_Init_Instance(120, 160), nullptr);
    video_fake::state().skip_frame_same = true;
    // Right after creation nothing is skipped.
    EXPECT_EQ(encode(pic, clip, 0), 0);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 15; ++i) EXPECT_EQ(encode(pic, clip, 0), -2) << round << " " << i;
        EXPECT_GE(encode(pic, clip, 0), 0) << round;
    }
    // Without a mobile receiver every frame is coded.
    video_fake::state().skip_frame_same = false;
    EXPECT_GE(encode(pic, clip, 0), 0);
}

TEST(HEncFrameSame, MeanOfSampledSquaredDifferencesAgainstThreshold)
{
    const int w = 160, h = 120;
    std::vector<uint8_t> a(w * h, 100), b(w * h, 100);
    EXPECT_TRUE(VP_FrameSame(a.data(), b.data(), h, w));
    // Samples at columns 8, 24, ... of rows 8..119: 7 bands of 16 rows, 10 a row.
    // Sum / (7 x 159): a difference d on every sample gives 1120 d^2 / 1113.
    for (int r = 8; r < h; ++r)
        for (int c = 8; c < w; c += 16) b[r * w + c] = 106;  // d^2 = 36: 36 x 1120 / 1113 = 36
    EXPECT_TRUE(VP_FrameSame(a.data(), b.data(), h, w));
    for (int r = 8; r < h; ++r) b[r * w + 8] = 140;  // one column far off
    EXPECT_FALSE(VP_FrameSame(a.data(), b.data(), h, w));
    // Pixels off the sampling grid, and rows above 8, do not count.
    std::vector<uint8_t> c(w * h, 100);
    for (int i = 0; i < w * 8; ++i) c[i] = 0;
    for (int r = 8; r < h; ++r) c[r * w + 9] = 0;
    EXPECT_TRUE(VP_FrameSame(a.data(), c.data(), h, w));
}

TEST_F(HEnc, RecordingOnlyModeMakesNoKeyFrameByCountOrTime)
{
    video_test::SyntheticClip clip(80, 60, 4);
    Picture pic(80, 60);
    ASSERT_NE(VP_HEnc_Init_Instance(60, 80), nullptr);
    EXPECT_EQ(encode(pic, clip, 0), 0);
    VP_HEnc_Config(2);
    for (int n = 0; n < 3000; ++n) {
        pass_cs(n % 100 == 0 ? 40000 : 3);
        ASSERT_NE(encode(pic, clip, n % 4), 0) << n;
    }
    VP_HEnc_Reset();
    EXPECT_EQ(encode(pic, clip, 0), 0);
}

}  // namespace
