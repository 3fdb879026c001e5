#include "host/movie/mov.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/support/video/movie_files.h"

namespace {

class Mov : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!movie_files::have_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is missing (tools/install-deps installs it)";
    }
    movie_files::Folder files;
};

// The largest channel difference between pixel (x, y) and rgb: lavfi's
// colours pass through YUV, which moves them by a step or two.
int off_by(const std::vector<uint8_t>& px, int w, int x, int y, uint32_t rgb)
{
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[1 + c] - int((rgb >> (16 - 8 * c)) & 255)));
    return worst;
}

TEST_F(Mov, PictureCropsAndFollowsTheClock)
{
    const std::string p = files.pattern_with_tone("pattern.mov");
    ASSERT_FALSE(p.empty());
    std::string why;
    MovSource* m = mov_open(p.c_str(), &why);
    ASSERT_NE(m, nullptr) << why;
    const MovInfo info = mov_info(m);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 180);
    EXPECT_DOUBLE_EQ(info.fps, 10);
    EXPECT_EQ(info.rate, 16000);
    EXPECT_EQ(info.channels, 1);

    EXPECT_TRUE(mov_video_advance(m, 0));
    EXPECT_FALSE(mov_video_advance(m, 99999)) << "the second frame is due at 100 ms";
    EXPECT_TRUE(mov_video_advance(m, 100000));
    // The 4:3 centre onto 160x120: the top-left quarter blue, the rest green.
    std::vector<uint8_t> px(160 * 120 * 4);
    ASSERT_TRUE(mov_video_draw(m, GfxRect{0, 40, 180, 280}, px.data(), 160 * 4, 160, 120));
    EXPECT_LE(off_by(px, 160, 20, 20, 0x0000FF), 4);
    EXPECT_LE(off_by(px, 160, 140, 20, 0x00FF00), 4);
    EXPECT_LE(off_by(px, 160, 20, 100, 0x00FF00), 4);
    EXPECT_LE(off_by(px, 160, 0, 119, 0x00FF00), 4) << "no red side inside the crop";
    int frames = 2;
    for (int64_t t = 200000; t <= 2000000; t += 100000) frames += mov_video_advance(m, t);
    EXPECT_EQ(frames, 10);
    EXPECT_TRUE(mov_video_over(m));
    mov_close(m);
}

// The tone: 1 kHz at half scale, counted by its zero crossings.
TEST_F(Mov, SoundComesAtTheFilesRateUntilItEnds)
{
    const std::string p = files.tone_only("tone.wav");
    ASSERT_FALSE(p.empty());
    std::string why;
    MovSource* m = mov_open(p.c_str(), &why);
    ASSERT_NE(m, nullptr) << why;
    EXPECT_EQ(mov_info(m).width, 0);
    std::vector<float> all, chunk(1000);
    for (int n; (n = mov_audio_read(m, chunk.data(), 1000)) > 0;) all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    EXPECT_EQ(all.size(), 16000u);
    int crossings = 0;
    float peak = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        crossings += (all[i - 1] < 0) != (all[i] < 0);
        peak = std::max(peak, std::fabs(all[i]));
    }
    EXPECT_NEAR(crossings, 2000, 4);
    EXPECT_NEAR(peak, 0.5, 0.01);
    EXPECT_EQ(mov_audio_read(m, chunk.data(), 1000), 0);
    mov_close(m);
}

TEST_F(Mov, DamagedAndRefusedFiles)
{
    const std::string p = files.pattern_with_tone("full.mov");
    ASSERT_FALSE(p.empty());
    std::string why;
    // A file cut off midway opens or is refused, and reading it ends.
    for (double part : {0.3, 0.6, 0.9}) {
        const std::string cut = files.cut_off(p, "cut.mov", part);
        if (MovSource* m = mov_open(cut.c_str(), &why)) {
            std::vector<float> chunk(512);
            int reads = 0;
            while (mov_audio_read(m, chunk.data(), 512) > 0) ASSERT_LT(++reads, 1000);
            for (int64_t t = 0; !mov_video_over(m); t += 100000) {
                mov_video_advance(m, t);
                ASSERT_LT(t, 100000000);
            }
            mov_close(m);
        }
    }
    const std::string text = files.path("notes.txt");
    std::FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not a movie\n", f);
    std::fclose(f);
    EXPECT_EQ(mov_open(text.c_str(), &why), nullptr);
    EXPECT_NE(why.find("notes.txt"), std::string::npos);
    // A list that names other files is not a movie.
    const std::string list = files.path("list.ffconcat");
    f = std::fopen(list.c_str(), "w");
    std::fprintf(f, "ffconcat version 1.0\nfile '%s'\n", p.c_str());
    std::fclose(f);
    EXPECT_EQ(mov_open(list.c_str(), &why), nullptr);
    // Nine channels of sound are refused before anything is decoded.
    const std::string nine = files.nine_channels("nine.wav");
    ASSERT_FALSE(nine.empty());
    EXPECT_EQ(mov_open(nine.c_str(), &why), nullptr);
    EXPECT_NE(why.find("more than 8 channels"), std::string::npos) << why;
}

}  // namespace
