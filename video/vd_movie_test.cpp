#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "host/camera/cam.h"
#include "platform/bytes.h"
#include "tests/support/video/capture_fakes.h"
#include "tests/support/video/movie_files.h"
#include "tests/support/video/video_world.h"
#include "video/vd_capture.h"

namespace {

using capture_fake::state;

class Movie : public video_world::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        if (!movie_files::have_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is missing (tools/install-deps installs it)";
        capture_fake::reset();
        capture_fake::install_camera();
        capture_fake::camera().present = false;
        av_VD_Initialize();
        VP_Init(nullptr);
        ASSERT_NE(gLocal_VP, nullptr);
    }
    void TearDown() override
    {
        av_VD_Shutdown();
        capture_fake::uninstall_camera();
        capture_fake::reset();
        World::TearDown();
    }
    static uint32_t sent() { return video_fake::state().local_stats.frames_offered; }
    static int off_by(int x, int y, uint32_t rgb)
    {
        const uint8_t* p = gVD_im16.pixels + static_cast<size_t>(y) * gVD_im16.row_bytes + 4 * x;
        int worst = 0;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[1 + c] - int((rgb >> (16 - 8 * c)) & 255)));
        return worst;
    }
    // Video steps, one a centisecond, until the movie closes (bounded).
    static int run_until_closed(int max_cs)
    {
        int cs = 0;
        for (; av_VD_Movie_Active() && cs < max_cs; ++cs) {
            av_VD_Idle();
            pass_cs(1);
        }
        return cs;
    }
    // The queued sound as samples (16-bit big-endian).
    static std::vector<int16_t> samples()
    {
        std::vector<int16_t> out;
        for (const auto& f : state().queued)
            for (size_t i = 0; i + 1 < f.size(); i += 2) out.push_back(static_cast<int16_t>(be_get16(&f[i])));
        return out;
    }
    movie_files::Folder files;
};

TEST_F(Movie, PatternShowsItsCentreAtTheMoviesRateAndSendsItsTone)
{
    const std::string p = files.pattern_with_tone("pattern.mov");
    ASSERT_FALSE(p.empty());
    state().free_frames = 1000;
    state().frame_bytes = 600;   // 300 samples: the sound does not end on a frame boundary
    av_VD_Play_File(p.c_str());
    ASSERT_TRUE(av_VD_Movie_Active());
    EXPECT_TRUE(av_VD_Play_Active());
    const uint32_t before = sent();
    const int cs = run_until_closed(500);
    EXPECT_LT(cs, 500) << "the movie ends by itself";
    // Ten pictures in its second (one more may come due as it ends).
    EXPECT_GE(sent() - before, 10u);
    EXPECT_LE(sent() - before, 11u);
    // The 4:3 centre of the 16:9 picture: a blue top-left quarter, green
    // elsewhere, no red side.
    EXPECT_LE(off_by(20, 20, 0x0000FF), 6);
    EXPECT_LE(off_by(140, 20, 0x00FF00), 6);
    EXPECT_LE(off_by(20, 100, 0x00FF00), 6);
    EXPECT_LE(off_by(0, 119, 0x00FF00), 6);
    EXPECT_LE(off_by(159, 60, 0x00FF00), 6);

    // The sound: the movie's rate and channels told to the codec, frames of
    // the codec's size carrying the 1-kHz tone at half scale.
    ASSERT_EQ(state().input_caps.size(), 1u);
    EXPECT_EQ(state().input_caps[0], (std::pair<int32_t, int32_t>{16000, 1}));
    EXPECT_EQ(state().ext_begins, 1);
    EXPECT_EQ(state().ext_ends, 1);
    for (const auto& f : state().queued) ASSERT_EQ(f.size(), 600u);
    const std::vector<int16_t> s = samples();
    ASSERT_GT(s.size(), 16000u);
    int crossings = 0, peak = 0;
    for (size_t i = 1000; i < 15000; ++i) {
        crossings += (s[i - 1] < 0) != (s[i] < 0);
        peak = std::max(peak, std::abs(int{s[i]}));
    }
    EXPECT_NEAR(crossings, 2 * 1000 * 14000 / 16000, 4) << "1 kHz";
    EXPECT_NEAR(peak, 16384, 400) << "half scale";
    // The last frame is silence; the one before ends in zeros after sound.
    const auto& last = state().queued.back();
    EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t b) { return b == 0; }));
    const auto& padded = state().queued[state().queued.size() - 2];
    EXPECT_EQ(padded[598], 0);
    EXPECT_EQ(padded[599], 0);
    EXPECT_TRUE(std::any_of(padded.begin(), padded.begin() + 100, [](uint8_t b) { return b != 0; }));
}

TEST_F(Movie, SoundOnlyKeepsTheVideoAndFeedsAsFramesComeFree)
{
    const std::string p = files.tone_only("tone.wav");
    ASSERT_FALSE(p.empty());
    const std::vector<uint8_t> still(gVD_im16.pixels, gVD_im16.pixels + gVD_im16.row_bytes * gVD_im16.height);
    state().free_frames = 4;
    ASSERT_TRUE(av_VD_Play_Movie(p.c_str()));
    EXPECT_FALSE(av_VD_Play_Active()) << "no picture";
    EXPECT_EQ(state().queued.size(), 4u) << "as many frames as are free, then it waits";
    av_VD_Idle();
    EXPECT_EQ(state().queued.size(), 4u);
    state().free_frames = 1000;
    run_until_closed(500);
    EXPECT_FALSE(av_VD_Movie_Active());
    EXPECT_TRUE(std::equal(still.begin(), still.end(), gVD_im16.pixels)) << "the still picture stays";
    EXPECT_GE(state().queued.size(), 50u);   // 1 s in 20-ms frames
}

TEST_F(Movie, MutedMovieSendsSilence)
{
    const std::string p = files.tone_only("tone.wav");
    ASSERT_FALSE(p.empty());
    state().free_frames = 2;
    ASSERT_TRUE(av_VD_Play_Movie(p.c_str()));
    av_VD_Movie_Mute(true);
    state().free_frames = 3;
    av_VD_Idle();
    ASSERT_EQ(state().queued.size(), 5u);
    EXPECT_TRUE(std::any_of(state().queued[1].begin(), state().queued[1].end(), [](uint8_t b) { return b != 0; }));
    for (size_t i = 2; i < 5; ++i)
        EXPECT_TRUE(std::all_of(state().queued[i].begin(), state().queued[i].end(), [](uint8_t b) { return b == 0; }));
    // The audio path's stop closes the movie and ends the external sound.
    av_VD_Movie_Stop();
    EXPECT_FALSE(av_VD_Movie_Active());
    EXPECT_EQ(state().ext_ends, 1);
}

TEST_F(Movie, RecordingsCutOffAndRefusedFiles)
{
    const std::string p = files.pattern_with_tone("full.mov");
    ASSERT_FALSE(p.empty());
    // A dropped recording goes to the network, never to the movie reader.
    state().avf_files = {p};
    av_VD_Play_File(p.c_str());
    EXPECT_EQ(state().played_to_net, std::vector<std::string>{p});
    EXPECT_FALSE(av_VD_Movie_Active());

    // A file cut off midway plays what it has and ends cleanly.
    state().free_frames = 1000;
    const std::string cut = files.cut_off(p, "cut.mov", 0.6);
    ASSERT_TRUE(av_VD_Play_Movie(cut.c_str()));
    const uint32_t before = sent();
    EXPECT_LT(run_until_closed(1000), 1000);
    EXPECT_GT(sent(), before) << "the pictures it has are shown";
    EXPECT_EQ(state().ext_begins, state().ext_ends);
    // Nine channels: refused, the still picture stays the source.
    const std::string nine = files.tone_channels("nine.wav", 9);
    ASSERT_FALSE(nine.empty());
    const int begins = state().ext_begins;
    EXPECT_FALSE(av_VD_Play_Movie(nine.c_str()));
    EXPECT_FALSE(av_VD_Movie_Active());
    EXPECT_EQ(state().ext_begins, begins);
}

}  // namespace
