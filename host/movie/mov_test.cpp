/*
 * Runs the movie source of mov.h on small files made for each test in a temporary-style folder
 * fixture, and compares what it reports and decodes with what the files were made to hold. One
 * test steps the picture clock and checks colours in a cropped, scaled drawing; another reads a
 * tone to its end and measures it. The rest feed in cut-off files, files that are no movie, and
 * sizes and channel counts at and just past the bounds. Sources are opened, read and closed
 * through the public calls alone.
 */
#include "host/movie/mov.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/support/video/movie_files.h"

namespace {

// Skips each test when the ffmpeg program is missing; files gives each test its own set of movie
// files.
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
    // A pixel is four bytes with the first unused, so channel c sits at p[1 + c]; the shifts 16, 8
    // and 0 take red, green and blue out of rgb.
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[1 + c] - int((rgb >> (16 - 8 * c)) & 255)));
    return worst;
}

// Pictures at 10 a second fall due every 100000 us, so the calls at 0, 99999 and 100000 pin down
// the exact moment of the second one.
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
    // The rectangle runs top, left, bottom, right: 240x180 out of 320x180, shrunk by 1.5. Drawn
    // pixel (20, 20) thus comes from about (70, 30) in the movie, and (140, 20) from about (250,
    // 30).
    ASSERT_TRUE(mov_video_draw(m, GfxRect{0, 40, 180, 280}, px.data(), 160 * 4, 160, 120));
    EXPECT_LE(off_by(px, 160, 20, 20, 0x0000FF), 4);
    EXPECT_LE(off_by(px, 160, 140, 20, 0x00FF00), 4);
    EXPECT_LE(off_by(px, 160, 20, 100, 0x00FF00), 4);
    EXPECT_LE(off_by(px, 160, 0, 119, 0x00FF00), 4) << "no red side inside the crop";
    // Two pictures have been shown above; the loop adds one for each call that changes the picture
    // and goes on past the last, where advancing returns false.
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
    // The file has one channel, so 1000 floats hold 1000 sample frames; the read that returns 0
    // ends the loop.
    for (int n; (n = mov_audio_read(m, chunk.data(), 1000)) > 0;) all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    EXPECT_EQ(all.size(), 16000u);
    int crossings = 0;
    float peak = 0;
    // Starts at 1 because each sample is compared with the one before. A 1 kHz tone changes sign
    // twice a cycle, so one second, 16000 samples, gives about 2000 crossings.
    for (size_t i = 1; i < all.size(); ++i) {
        crossings += (all[i - 1] < 0) != (all[i] < 0);
        peak = std::max(peak, std::fabs(all[i]));
    }
    EXPECT_NEAR(crossings, 2000, 4);
    EXPECT_NEAR(peak, 0.5, 0.01);
    EXPECT_EQ(mov_audio_read(m, chunk.data(), 1000), 0);
    mov_close(m);
}

// Damage may be met with a refusal or with a shorter movie, but never with a read that goes on
// forever; files of the wrong kind have to be refused.
TEST_F(Mov, DamagedAndRefusedFiles)
{
    const std::string p = files.pattern_with_tone("full.mov");
    ASSERT_FALSE(p.empty());
    std::string why;
    // A file cut off midway opens or is refused, and reading it ends.
    for (double part : {0.3, 0.6, 0.9}) {
        const std::string cut = files.cut_off(p, "cut.mov", part);
        // Either outcome passes. The counters below turn an endless read into a failure: at most
        // 1000 steps of 100 ms for the pictures.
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
    // The list is well formed and names a movie that does open, so the refusal must be due to the
    // list itself.
    std::fprintf(f, "ffconcat version 1.0\nfile '%s'\n", p.c_str());
    std::fclose(f);
    EXPECT_EQ(mov_open(list.c_str(), &why), nullptr);
    // Nine channels of sound are refused before anything is decoded.
    const std::string nine = files.tone_channels("nine.wav", kMovReadMaxChannels + 1);
    ASSERT_FALSE(nine.empty());
    EXPECT_EQ(mov_open(nine.c_str(), &why), nullptr);
    EXPECT_NE(why.find("more than 8 channels"), std::string::npos) << why;
}

// A movie at each bound of what is read opens with that size or channel
// count; one past it is refused with the reason.
TEST_F(Mov, SizeAndChannelBounds)
{
    constexpr int kSide = kMovReadMaxSide;
    // The other side stays at 16, so only the side under test can cause a refusal.
    ASSERT_TRUE(files.pictures_sized(
        {{"wide.mov", kSide, 16}, {"tall.mov", 16, kSide}, {"wider.mov", kSide + 1, 16}, {"taller.mov", 16, kSide + 1}}));
    struct {
        std::string file;
        int width, height, channels;   // what opens; 0 when refused
        const char* reason;
    } cases[] = {
        {files.path("wide.mov"), kSide, 16, 0, nullptr},
        {files.path("tall.mov"), 16, kSide, 0, nullptr},
        {files.path("wider.mov"), 0, 0, 0, "picture size out of range"},
        {files.path("taller.mov"), 0, 0, 0, "picture size out of range"},
        {files.tone_channels("eight.wav", kMovReadMaxChannels), 0, 0, kMovReadMaxChannels, nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.file.empty());
        std::string why;
        MovSource* m = mov_open(c.file.c_str(), &why);
        // A reason marks a file that must be refused; one that opens regardless is still closed
        // before the next case.
        if (c.reason) {
            EXPECT_EQ(m, nullptr) << c.file;
            if (m) mov_close(m);
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.file << ": " << why;
        const MovInfo info = mov_info(m);
        EXPECT_EQ(info.width, c.width) << c.file;
        EXPECT_EQ(info.height, c.height) << c.file;
        EXPECT_EQ(info.channels, c.channels) << c.file;
        if (c.channels) {
            // A sample frame holds one float per channel, so 64 frames of 8 channels need 512.
            std::vector<float> chunk(64 * size_t(c.channels));
            EXPECT_EQ(mov_audio_read(m, chunk.data(), 64), 64) << "sound of " << c.file << " is read";
        } else {
            std::vector<uint8_t> px(32 * 32 * 4);
            // Drawing needs a current picture, and advancing to time 0 makes the first one
            // current.
            EXPECT_TRUE(mov_video_advance(m, 0)) << c.file;
            EXPECT_TRUE(mov_video_draw(m, GfxRect{0, 0, int16_t(c.height), int16_t(c.width)}, px.data(), 32 * 4, 32, 32)) << c.file;
        }
        mov_close(m);
    }
}

}  // namespace
