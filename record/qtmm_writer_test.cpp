#include "record/qtmm_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "host/file_sidecar.h"
#include "host/file_test_root.h"
#include "host/movie/mov_write.h"
#include "platform/file_path.h"
#include "tests/support/video/movie_probe.h"

namespace {

namespace probe = movie_probe;

using probe::scene;

// One 20-ms frame of a 440-Hz tone from sample `from`.
std::vector<uint8_t> tone_frame(int rate, int channels, int64_t from)
{
    return probe::tone(rate, channels, rate / 50, 440, from, 10000);
}

class Qtmm : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe::have_tools()) GTEST_SKIP() << "ffprobe/ffmpeg missing (tools/install-deps installs them)";
        path = root.data() + "/export.mov";
        std::filesystem::create_directories(root.data());
        video_kept = QTMM_GetVideoDefaults();
        audio_kept = QTMM_MakeAudioSettings(0, 0, 0);
        g_mmv_video_settings = &video_kept;
        g_mmv_audio_settings = &audio_kept;
    }
    void TearDown() override
    {
        g_mmv_video_settings = nullptr;
        g_mmv_audio_settings = nullptr;
    }

    // Pictures every 100 ms from `from` to `to` ms, as the export adds them.
    static void pictures(T_QTMM_Movie* m, int32_t track, int w, int h, int from, int to)
    {
        int last = from;
        for (int t = from, n = 0; t < to; t += 100, ++n) {
            std::vector<uint8_t> px = scene(w, h, n);
            QTMM_AddVideoFrame(m, track, t, t - last, px.data(), w * 4, w, h);
            last = t;
        }
        QTMM_AddVideoFrame(m, track, to, to - last, nullptr, 0, 0, 0);
    }
    // Sound frames of 20 ms from `from` to `to` ms; the first starts a segment.
    static void sound(T_QTMM_Movie* m, int32_t track, int rate, int channels, int from, int to)
    {
        for (int t = from; t < to; t += 20) {
            std::vector<uint8_t> pcm = tone_frame(rate, channels, int64_t(t - from) * rate / 1000);
            QTMM_AddAudioFrame(m, track, rate, channels, t, t == from, pcm.data(), int32_t(pcm.size()));
        }
    }

    HostFileTestRoot root;
    std::string path;
    T_QTMM_VideoSettings video_kept;
    T_QTMM_AudioSettings audio_kept;
};

T_QTMM_User user(uint16_t w, uint16_t h, uint16_t top, uint16_t left, bool placed = true, bool video = true)
{
    return {w, h, top, left, uint8_t(placed), uint8_t(video)};
}

// Ten users: the first 8 slots are used, and only placed users with video
// get a video track; the rest of the movie is whole.
TEST_F(Qtmm, TenUsersMakeTracksForTheFirstEight)
{
    std::vector<T_QTMM_User> users;
    for (int i = 0; i < 10; ++i) users.push_back(user(160, 120, uint16_t(i / 4 * 120), uint16_t(i % 4 * 160)));
    users[2].has_video = 0;   // sends only sound: a tile but no video track
    users[5].placed = 0;
    T_QTMM_Movie* m = QTMM_CreateVideoMovieAt(path.c_str(), users.data(), 10);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(QTMM_VideoTrackCount(m), 6);
    for (int32_t t = 1; t <= 10; ++t) {
        pictures(m, t, 160, 120, 0, 1000);
        sound(m, t, 8000, 1, 0, 1000);
    }
    EXPECT_EQ(QTMM_AudioTrackCount(m), 8) << "users 9 and 10 have no slot";
    ASSERT_EQ(QTMM_Close(m), 0);
    QTMM_Dispose(m);
    const std::vector<probe::Stream> s = probe::streams(path);
    int video = 0, audio = 0;
    for (const probe::Stream& x : s) {
        if (x.get("codec_type") == "video") {
            ++video;
            EXPECT_EQ(x.get("codec_tag_string"), "h263");
            EXPECT_EQ(x.get("time_base"), "1/1000");
        } else {
            ++audio;
            EXPECT_EQ(x.get("codec_tag_string"), "ima4");
            EXPECT_EQ(x.num("sample_rate"), 8000);
        }
    }
    EXPECT_EQ(video, 6);
    EXPECT_EQ(audio, 8);
    // Tiles of the first two video users.
    EXPECT_EQ(s[0].tx, 0);
    EXPECT_EQ(s[1].tx, 160);
    EXPECT_NEAR(probe::duration(path), 1.0, 0.1);
    EXPECT_EQ(probe::decode_errors(path), "");
}

// A first picture at 12 s starts its track at 12 s; one at 3 s shows from
// 0 s; the picture decoded from the file matches the source.
TEST_F(Qtmm, FirstPictureTimes)
{
    const T_QTMM_User users[] = {user(320, 240, 0, 0), user(320, 240, 0, 320)};
    T_QTMM_Movie* m = QTMM_CreateVideoMovieAt(path.c_str(), users, 2);
    ASSERT_NE(m, nullptr);
    pictures(m, 1, 320, 240, 12000, 14000);
    pictures(m, 2, 320, 240, 3000, 14000);
    ASSERT_EQ(QTMM_Close(m), 0);
    QTMM_Dispose(m);
    EXPECT_EQ(probe::decode_errors(path), "");
    using E = probe::Edit;
    const std::vector<std::vector<E>> edits = probe::edit_lists(path);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0], (std::vector<E>{{12000, -1}, {2000, 0}}));
    EXPECT_EQ(edits[1], (std::vector<E>{{14000, 0}}));
    const std::vector<probe::Stream> s = probe::streams(path);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0].num("start_time"), 12.0, 0.01);
    EXPECT_NEAR(s[1].num("start_time"), 0.0, 0.01);
    EXPECT_NEAR(probe::duration(path), 14.0, 0.1);
    // The second user's first picture holds from 0 to 3.1 s.
    EXPECT_GE(probe::psnr(probe::frame_rgb(path, 1, 0.0), probe::rgb_of(scene(320, 240, 0))), 30.0);
}

// A switch from 8-kHz mono to 44.1-kHz stereo begins a second sound track
// at the time of the switch; a new segment after a pause starts with coded
// silence up to its time (compressed sound keeps no empty edit in
// mid-track).
TEST_F(Qtmm, FormatSwitchAddsATrackAndPausesBecomeSilence)
{
    const T_QTMM_User users[] = {user(160, 120, 0, 0)};
    T_QTMM_Movie* m = QTMM_CreateVideoMovieAt(path.c_str(), users, 1);
    ASSERT_NE(m, nullptr);
    pictures(m, 1, 160, 120, 0, 4000);
    sound(m, 1, 8000, 1, 0, 1000);
    sound(m, 1, 8000, 1, 1500, 2000);     // after half a second of silence
    sound(m, 1, 44100, 2, 2500, 4000);    // the party switched format
    EXPECT_EQ(QTMM_AudioTrackCount(m), 2);
    ASSERT_EQ(QTMM_Close(m), 0);
    QTMM_Dispose(m);
    EXPECT_EQ(probe::decode_errors(path), "");
    const std::vector<probe::Stream> s = probe::streams(path);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].num("sample_rate"), 8000);
    EXPECT_EQ(s[1].num("channels"), 1);
    EXPECT_EQ(s[2].num("sample_rate"), 44100);
    EXPECT_EQ(s[2].num("channels"), 2);
    EXPECT_NEAR(s[2].num("start_time"), 2.5, 0.01);
    const std::vector<std::vector<probe::Edit>> edits = probe::edit_lists(path);
    ASSERT_EQ(edits.size(), 3u);
    ASSERT_EQ(edits[1].size(), 2u);
    EXPECT_EQ(edits[1][0].media_time, 0);
    EXPECT_NEAR(double(edits[1][0].duration), 1000, 8);
    EXPECT_EQ(edits[1][1].media_time, edits[1][0].duration * 8) << "the pause's silence, then the sound";
    EXPECT_NEAR(double(edits[1][0].duration + edits[1][1].duration), 2000, 8);
    // Silent through the pause, the tone again from 1.5 s.
    const std::vector<int16_t> pcm = probe::sound_pcm(path, 1);
    ASSERT_GE(pcm.size(), 16000u);
    auto peak = [&](double from, double to) {
        int m = 0;
        for (size_t i = size_t(from * 8000); i < size_t(to * 8000); ++i) m = std::max(m, std::abs(int(pcm[i])));
        return m;
    };
    EXPECT_LT(peak(1.1, 1.45), 100);
    EXPECT_GT(peak(1.55, 1.9), 1000);
    EXPECT_NEAR(probe::duration(path), 4.0, 0.1);
}

// A pause longer than all the sound before it stays an empty edit: coded
// silence never outgrows the sound it pads.
TEST_F(Qtmm, APauseLongerThanTheSoundStaysAGap)
{
    const T_QTMM_User users[] = {user(160, 120, 0, 0)};
    T_QTMM_Movie* m = QTMM_CreateVideoMovieAt(path.c_str(), users, 1);
    ASSERT_NE(m, nullptr);
    pictures(m, 1, 160, 120, 0, 2000);
    sound(m, 1, 8000, 1, 0, 200);
    sound(m, 1, 8000, 1, 1500, 2000);
    ASSERT_EQ(QTMM_Close(m), 0);
    QTMM_Dispose(m);
    const std::vector<std::vector<probe::Edit>> edits = probe::edit_lists(path);
    ASSERT_EQ(edits.size(), 2u);
    ASSERT_EQ(edits[1].size(), 3u);
    EXPECT_EQ(edits[1][1].media_time, -1) << "the pause";
    EXPECT_NEAR(double(edits[1][0].duration + edits[1][1].duration), 1500, 1);
}

// The kept sound settings against the input format.
TEST_F(Qtmm, SoundFormatFollowsSettingsWithoutMakingUpIma4Input)
{
    const struct {
        uint32_t type; int32_t rate, channels;     // settings
        int32_t in_rate, in_channels;               // input
        uint32_t want_type; int32_t want_rate, want_channels;
    } cases[] = {
        {kMovIma4, 44100, 2, 8000, 1, kMovIma4, 8000, 1},
        {kMovIma4, 22050, 1, 44100, 2, kMovIma4, 22050, 1},
        {kMovIma4, 22050, 2, 44100, 1, kMovIma4, 44100, 1},
        {kMovTwos, 44100, 2, 8000, 1, kMovTwos, 44100, 2},
        {mov_fourcc("raw "), 44100, 2, 8000, 1, 0, 8000, 1},
    };
    for (const auto& c : cases) {
        audio_kept = QTMM_MakeAudioSettings(c.rate, c.channels, c.type);
        uint32_t type;
        int32_t rate, channels;
        QMM_GetSoundFormat(c.in_rate, c.in_channels, &type, &rate, &channels);
        EXPECT_EQ(type, c.want_type) << c.type << " " << c.in_rate;
        EXPECT_EQ(rate, c.want_rate) << c.type << " " << c.in_rate;
        EXPECT_EQ(channels, c.want_channels) << c.type << " " << c.in_rate;
    }
}

// 'twos' settings at 44.1 kHz stereo: an 8-kHz mono party is converted up,
// and its tone survives.
TEST_F(Qtmm, TwosSettingsConvertRateAndChannels)
{
    audio_kept = QTMM_MakeAudioSettings(44100, 2, kMovTwos);
    const T_QTMM_User users[] = {user(160, 120, 0, 0, true, false)};
    T_QTMM_Movie* m = QTMM_CreateVideoMovieAt(path.c_str(), users, 1);
    ASSERT_NE(m, nullptr);
    sound(m, 1, 8000, 1, 0, 2000);
    ASSERT_EQ(QTMM_Close(m), 0);
    QTMM_Dispose(m);
    EXPECT_EQ(probe::decode_errors(path), "");
    const std::vector<probe::Stream> s = probe::streams(path);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].get("codec_tag_string"), "twos");
    EXPECT_EQ(s[0].num("sample_rate"), 44100);
    EXPECT_EQ(s[0].num("channels"), 2);
    EXPECT_NEAR(probe::duration(path), 2.0, 0.1);
    const std::vector<int16_t> pcm = probe::sound_pcm(path, 0);
    ASSERT_GT(pcm.size(), 44100u * 2);
    int peak = 0;
    for (size_t i = 44100; i < 88200; ++i) peak = std::max(peak, std::abs(int(pcm[i])));
    EXPECT_NEAR(peak, 10000, 600);
}

// Calls the export could make from a damaged recording change nothing.
TEST_F(Qtmm, RefusedCallsLeaveTheMovieWhole)
{
    const T_QTMM_User users[] = {user(160, 120, 0, 0)};
    T_QTMM_Movie* m = QTMM_CreateVideoMovieAt(path.c_str(), users, 1);
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> pcm(1600, 0);
    const std::vector<uint8_t> big(kQTMM_WorkBytes + 4, 0);
    const struct { int32_t track, rate, channels, bytes; const uint8_t* data; } bad[] = {
        {0, 8000, 1, 320, pcm.data()},     {2, 8000, 1, 320, pcm.data()},
        {1, 0, 1, 320, pcm.data()},        {1, 70000, 1, 320, pcm.data()},
        {1, 8000, 3, 320, pcm.data()},     {1, 8000, 2, 322, pcm.data()},
        {1, 8000, 1, -2, pcm.data()},      {1, 8000, 1, int32_t(big.size()), big.data()},
        {1, 8000, 1, 320, nullptr},
    };
    for (const auto& b : bad) QTMM_AddAudioFrame(m, b.track, b.rate, b.channels, 0, true, b.data, b.bytes);
    EXPECT_EQ(QTMM_AudioTrackCount(m), 0);
    std::vector<uint8_t> px = scene(40, 31, 0);
    QTMM_AddVideoFrame(m, 9, 0, 0, px.data(), 40 * 4, 40, 31);
    QTMM_AddVideoFrame(m, 1, 0, 0, px.data(), 40 * 4, 40, 31);   // scaled to the track
    QTMM_AddVideoFrame(m, 1, 100, 100, nullptr, 0, 0, 0);
    ASSERT_EQ(QTMM_Close(m), 0);
    QTMM_Dispose(m);
    const std::vector<probe::Stream> s = probe::streams(path);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].num("width"), 160);
    EXPECT_EQ(s[0].num("nb_frames"), 1);
    EXPECT_EQ(probe::decode_errors(path), "");
}

// The movie named by a locator, as the save dialog gives it: a QuickTime
// file with our creator in its sidecar.
TEST_F(Qtmm, MovieAtALocatorCarriesOurCreator)
{
    T_FileSpec movie_file{};
    ASSERT_EQ(db_os_file_get_spec("Dornak:export.mov", &movie_file), kFileNotFound) << "not made yet";
    const T_QTMM_User users[] = {user(160, 120, 0, 0)};
    T_QTMM_Movie* m = QTMM_CreateVideoMovie(&movie_file, users, 1);
    ASSERT_NE(m, nullptr);
    pictures(m, 1, 160, 120, 0, 500);
    ASSERT_EQ(QTMM_Close(m), 0);
    QTMM_Dispose(m);
    HostMeta meta{};
    ASSERT_EQ(host_sidecar_get(path.c_str(), &meta, nullptr), 1);
    EXPECT_EQ(meta.type, kMovFileType);
    EXPECT_EQ(meta.creator, mov_fourcc("avDK"));
    EXPECT_EQ(probe::streams(path).size(), 1u);
    EXPECT_EQ(probe::decode_errors(path), "");
}

}  // namespace
