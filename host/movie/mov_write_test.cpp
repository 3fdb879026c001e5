/*
 * Builds small movies through the writer and reads the closed files back with the ffprobe and
 * ffmpeg helpers of movie_probe, so what is checked is what another reader sees. In the movie
 * tests control runs one way: create, add a track, encode pictures or tone, append the coded bytes
 * to the track's media, insert that media at a movie time, close, and only then probe the path.
 * The fixture holds the output path and the helpers for these steps. The tests at the end drive
 * the picture and sound compressors alone, outside the fixture, so they run without the external
 * tools.
 */
#include "host/movie/mov_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "host/file_sidecar.h"
#include "host/file_test_root.h"
#include "host/movie/mov_codec.h"
#include "tests/support/video/movie_probe.h"

namespace {

namespace probe = movie_probe;

using probe::scene;
using probe::rgb_of;

// from is the first frame's index in the wave. add_sound passes its running index there, so
// successive blocks ask for consecutive stretches of one tone instead of each starting again at
// zero.
std::vector<uint8_t> tone(int rate, int channels, int frames, double hz, int64_t from)
{
    return probe::tone(rate, channels, frames, hz, from, 12000);
}

class MovWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns at once and the test body does not run, so dir and path stay
        // unset. It covers every test of this fixture, including the one that never probes a file.
        if (!probe::have_tools()) GTEST_SKIP() << "ffprobe/ffmpeg missing (tools/install-deps installs them)";
        dir = root.data();
        std::filesystem::create_directories(dir);
        path = (dir / "out.mov").string();
    }

    // The time scale of 1000 makes movie times and edit lengths milliseconds, which the numbers in
    // the tests rely on. An ASSERT cannot be used in a function that returns a value, so a failure
    // is only recorded here and the callers check for null themselves.
    MovWriter* create()
    {
        std::string why;
        MovWriter* w = mov_write_create(path.c_str(), 1000, &why);
        EXPECT_NE(w, nullptr) << why;
        return w;
    }

    // Pictures every step ms for ms, compressed into track; inserted at `at`.
    void add_video(MovWriter* w, int32_t track, uint32_t codec, int tw, int th, int pw, int ph, int ms, int step,
                   int64_t at)
    {
        std::string why;
        // The coder is made for the track's size tw x th, while each call to encode gives the
        // source size pw x ph, so the coder does the scaling. The last number is the key picture
        // interval, here 24.
        MovVideoCoder* c = mov_vcoder_new(codec, tw, th, 768, 24, &why);
        ASSERT_NE(c, nullptr) << why;
        // t is the picture's start in milliseconds and n its scene number, so the picture at 300
        // ms with a step of 100 is scene 3.
        for (int t = 0, n = 0; t < ms; t += step, ++n) {
            std::vector<uint8_t> px = scene(pw, ph, n);
            const uint8_t* out;
            uint32_t bytes;
            bool sync;
            ASSERT_EQ(mov_vcoder_encode(c, px.data(), pw * 4, pw, ph, &out, &bytes, &sync), 0);
            // Picture media counts in milliseconds too, so step is already in media units. The
            // last duration is cut to end at ms: 250 ms in steps of 100 would give 100, 100 and
            // 50.
            ASSERT_EQ(mov_write_add_picture(w, track, out, bytes, uint32_t(std::min(step, ms - t)), sync), kMovOk);
        }
        mov_vcoder_free(c);
        // Appended media does not play until it is inserted. The range starts at 0 and takes the
        // whole media, so this helper suits one call per track; a second call would insert the
        // earlier pictures again.
        ASSERT_EQ(mov_write_insert_media(w, track, at, 0, mov_write_media_duration(w, track)), kMovOk);
    }

    // A segment of tone (ms long) appended to the track's media and inserted at `at`.
    void add_sound(MovWriter* w, int32_t track, uint32_t codec, int rate, int channels, int ms, int64_t at)
    {
        std::string why;
        MovSoundCoder* c = mov_scoder_new(codec, rate, channels, &why);
        ASSERT_NE(c, nullptr) << why;
        // Taken before anything is appended, so that only this call's sound is inserted below. The
        // second segment of an 8000 Hz track, after one second, starts at 8000.
        const int64_t start = mov_write_media_duration(w, track);
        // Blocks are 20 ms long: 160 frames at 8000 Hz, which is two and a half ima4 packets of
        // 64. Sound thus reaches the coder out of step with the packets, as it would from a live
        // source.
        const int frames = rate * ms / 1000, per = rate / 50;
        for (int i = 0; i < frames; i += per) {
            std::vector<uint8_t> pcm = tone(rate, channels, std::min(per, frames - i), 440, i);
            const uint8_t* out;
            uint32_t bytes, got;
            ASSERT_EQ(mov_scoder_encode(c, pcm.data(), uint32_t(pcm.size()), &out, &bytes, &got), 0);
            // The writer takes ima4 in whole packets only, so the coder has to keep a remainder
            // for later and a call may yield no frames; nothing is appended then.
            if (got) {
                ASSERT_EQ(mov_write_add_sound(w, track, out, bytes, got), kMovOk);
            }
        }
        const uint8_t* out;
        uint32_t bytes, got;
        // Brings out what the coder still holds after the last block. It has to come before the
        // insert, or the tail would be missing from the measured length.
        ASSERT_EQ(mov_scoder_flush(c, &out, &bytes, &got), 0);
        if (got) {
            ASSERT_EQ(mov_write_add_sound(w, track, out, bytes, got), kMovOk);
        }
        mov_scoder_free(c);
        // The length is measured from the media, not worked out from ms: one second at 22050 Hz is
        // no whole number of 64-frame packets, so the ima4 media cannot be exactly 22050 frames
        // long.
        ASSERT_EQ(mov_write_insert_media(w, track, at, start, mov_write_media_duration(w, track) - start), kMovOk);
    }

    HostFileTestRoot root;
    std::filesystem::path dir;
    // Each create() in a test writes to this same path and truncates the file there, so a movie
    // must be probed before the next one is begun.
    std::string path;
};

// Eight tiled video tracks of both compressions and a sound track of each
// kind: the tracks, their time bases, rates, tiles and the duration.
TEST_F(MovWrite, TiledTracksAndSoundReadBack)
{
    MovWriter* w = create();
    ASSERT_NE(w, nullptr);
    struct Tile { int w, h, left, top; uint32_t codec; };
    // The tiles do not overlap: two of 320 x 240 side by side, a row of four 160 x 120 at 240, and
    // two more at 360. Both codecs are mixed among them, so a description given to the wrong track
    // would show.
    const Tile tiles[] = {
        {320, 240, 0, 0, kMovH263},     {320, 240, 320, 0, kMovJpeg},  {160, 120, 0, 240, kMovH263},
        {160, 120, 160, 240, kMovH263}, {160, 120, 320, 240, kMovJpeg}, {160, 120, 480, 240, kMovH263},
        {160, 120, 0, 360, kMovH263},   {160, 120, 160, 360, kMovJpeg},
    };
    for (const Tile& t : tiles) {
        const int32_t id = mov_write_new_video_track(w, {t.w, t.h, t.left, t.top, t.codec, 768, 768});
        ASSERT_GT(id, 0);
        add_video(w, id, t.codec, t.w, t.h, t.w, t.h, 2000, 100, 0);
    }
    const int32_t a1 = mov_write_new_audio_track(w, {8000, 1, kMovIma4});
    const int32_t a2 = mov_write_new_audio_track(w, {44100, 2, kMovTwos});
    // This track gets one second of sound where the others get two, so the movie's duration below
    // has to follow the longest track.
    const int32_t a3 = mov_write_new_audio_track(w, {22050, 2, kMovIma4});
    add_sound(w, a1, kMovIma4, 8000, 1, 2000, 0);
    add_sound(w, a2, kMovTwos, 44100, 2, 2000, 0);
    add_sound(w, a3, kMovIma4, 22050, 2, 1000, 0);
    ASSERT_EQ(mov_write_close(w), kMovOk);

    const std::vector<probe::Stream> s = probe::streams(path);
    // Eight video and three sound tracks. Streams are expected in the order the tracks were
    // created, which lets s[i] be compared with tiles[i] and s[8 + i] with sounds[i].
    ASSERT_EQ(s.size(), 11u);
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].get("codec_type"), "video");
        EXPECT_EQ(s[i].get("codec_tag_string"), tiles[i].codec == kMovH263 ? "h263" : "jpeg");
        EXPECT_EQ(s[i].get("time_base"), "1/1000");
        EXPECT_EQ(s[i].num("width"), tiles[i].w);
        EXPECT_EQ(s[i].num("height"), tiles[i].h);
        EXPECT_EQ(s[i].tx, tiles[i].left);
        EXPECT_EQ(s[i].ty, tiles[i].top);
        // 2000 ms in steps of 100 ms.
        EXPECT_EQ(s[i].num("nb_frames"), 20);
    }
    const struct { const char* tag; int rate, channels; } sounds[] = {
        {"ima4", 8000, 1}, {"twos", 44100, 2}, {"ima4", 22050, 2}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[8 + i].get("codec_type"), "audio");
        EXPECT_EQ(s[8 + i].get("codec_tag_string"), sounds[i].tag);
        EXPECT_EQ(s[8 + i].num("sample_rate"), sounds[i].rate);
        EXPECT_EQ(s[8 + i].num("channels"), sounds[i].channels);
    }
    EXPECT_NEAR(probe::duration(path), 2.0, 0.1);
    EXPECT_EQ(probe::decode_errors(path), "");
    HostMeta meta{};
    // The sidecar is written by mov_write_close, so it is looked up only after the close.
    ASSERT_EQ(host_sidecar_get(path.c_str(), &meta, nullptr), 1);
    EXPECT_EQ(meta.type, kMovFileType);
    EXPECT_EQ(meta.creator, kMovCreator);
}

// A picture decoded from the file matches the source, for each compression
// and at the sizes the export uses (and a small odd picture scaled up).
TEST_F(MovWrite, DecodedPictureMatchesSource)
{
    // tw x th is the track and pw x ph the source picture. In the last two cases 40 x 31 becomes
    // 160 x 120, four times as wide but about 3.87 times as high, so the picture is stretched to
    // fill the track.
    const struct { uint32_t codec; int tw, th, pw, ph; } cases[] = {
        {kMovH263, 160, 120, 160, 120}, {kMovH263, 320, 240, 320, 240}, {kMovH263, 640, 480, 640, 480},
        {kMovJpeg, 320, 240, 320, 240}, {kMovH263, 160, 120, 40, 31},   {kMovJpeg, 160, 120, 40, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tw << "x" << c.th << " from " << c.pw << "x" << c.ph);
        MovWriter* w = create();
        ASSERT_NE(w, nullptr);
        const int32_t id = mov_write_new_video_track(w, {c.tw, c.th, 0, 0, c.codec, 768, 768});
        add_video(w, id, c.codec, c.tw, c.th, c.pw, c.ph, 500, 100, 0);
        ASSERT_EQ(mov_write_close(w), kMovOk);
        EXPECT_EQ(probe::decode_errors(path), "");
        // The fourth picture (300..400 ms); a scaled one against the same
        // scene drawn at the track's size.
        const std::vector<uint8_t> got = probe::frame_rgb(path, 0, 0.3);
        // Scenes count from 0 and are 100 ms apart, so the picture showing at 0.3 s is scene 3.
        const std::vector<uint8_t> want = rgb_of(scene(c.tw, c.th, 3));
        // Both buffers must be of one size before they are compared value by value.
        ASSERT_EQ(got.size(), want.size());
        // Both codecs are lossy, so the test asks for a signal-to-noise ratio of at least 30 dB,
        // not for equal bytes.
        EXPECT_GE(probe::psnr(got, want), 30.0);
    }
}

// Sound segments inserted at movie times with gaps between them, a video
// track that starts late, and a sound track added after writing began.
TEST_F(MovWrite, EditsPlaceMediaAtMovieTimes)
{
    MovWriter* w = create();
    ASSERT_NE(w, nullptr);
    // Created first but filled after v_early and the sound, so it shows that a track's place in
    // the file comes from its creation and not from when its media arrives.
    const int32_t v_late = mov_write_new_video_track(w, {160, 120, 0, 0, kMovH263, 768, 768});
    const int32_t v_early = mov_write_new_video_track(w, {160, 120, 160, 0, kMovH263, 768, 768});
    add_video(w, v_early, kMovH263, 160, 120, 160, 120, 4000, 100, 0);
    const int32_t a = mov_write_new_audio_track(w, {8000, 1, kMovIma4});
    add_sound(w, a, kMovIma4, 8000, 1, 1000, 0);
    add_sound(w, a, kMovIma4, 8000, 1, 1000, 2000);   // 1 s of silence before it
    add_video(w, v_late, kMovH263, 160, 120, 160, 120, 1000, 100, 3000);
    // Added mid-way, as at a format switch: starts at 3.5 s.
    const int32_t b = mov_write_new_audio_track(w, {44100, 2, kMovTwos});
    add_sound(w, b, kMovTwos, 44100, 2, 500, 3500);
    // One second of sound, one of gap and one of sound: the gap counts in the track's length.
    EXPECT_EQ(mov_write_track_duration(w, a), 3000);
    // An empty edit of 3000 before the first picture, then 1000 of media.
    EXPECT_EQ(mov_write_track_duration(w, v_late), 4000);
    ASSERT_EQ(mov_write_close(w), kMovOk);

    EXPECT_EQ(probe::decode_errors(path), "");
    EXPECT_NEAR(probe::duration(path), 4.0, 0.1);
    const std::vector<probe::Stream> s = probe::streams(path);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_NEAR(s[0].num("start_time"), 3.0, 0.01);
    EXPECT_NEAR(s[1].num("start_time"), 0.0, 0.01);
    EXPECT_NEAR(s[3].num("start_time"), 3.5, 0.01);
    EXPECT_EQ(s[3].num("sample_rate"), 44100);

    using E = probe::Edit;
    // Each edit is its length in movie units, then its start in media units, with -1 for an empty
    // edit. For the sound track {1000, 8000} is one second of movie time that starts 8000 samples
    // into the media.
    const std::vector<std::vector<E>> edits = probe::edit_lists(path);
    ASSERT_EQ(edits.size(), 4u);
    EXPECT_EQ(edits[0], (std::vector<E>{{3000, -1}, {1000, 0}}));
    EXPECT_EQ(edits[1], (std::vector<E>{{4000, 0}}));
    EXPECT_EQ(edits[2], (std::vector<E>{{1000, 0}, {1000, -1}, {1000, 8000}}));
    EXPECT_EQ(edits[3], (std::vector<E>{{3500, -1}, {500, 0}}));
}

// Inserting before a track's end splits the edit there and moves the rest back.
TEST_F(MovWrite, InsertInsideAnEditMovesTheRestBack)
{
    MovWriter* w = create();
    ASSERT_NE(w, nullptr);
    const int32_t v = mov_write_new_video_track(w, {160, 120, 0, 0, kMovJpeg, 512, 512});
    add_video(w, v, kMovJpeg, 160, 120, 160, 120, 2000, 100, 0);
    const int64_t media = mov_write_media_duration(w, v);
    // Inserts the first second of media a second time: edits only refer to media, so a range may
    // play more than once and no samples are added.
    ASSERT_EQ(mov_write_insert_media(w, v, 500, 0, 1000), kMovOk);
    EXPECT_EQ(mov_write_track_duration(w, v), media + 1000);
    ASSERT_EQ(mov_write_close(w), kMovOk);
    EXPECT_EQ(probe::decode_errors(path), "");
    EXPECT_NEAR(probe::duration(path), 3.0, 0.1);
    using E = probe::Edit;
    // The single edit {2000, 0} is cut at 500. Its first part stays as {500, 0}, the new edit
    // {1000, 0} follows, and the rest plays from media time 500 for 1500, so the lengths add up to
    // 3000.
    EXPECT_EQ(probe::edit_lists(path), (std::vector<std::vector<E>>{{{500, 0}, {1000, 0}, {1500, 500}}}));
}

// Refusals leave the writer as it was and the file still good.
TEST_F(MovWrite, RefusesBadArguments)
{
    MovWriter* w = create();
    ASSERT_NE(w, nullptr);
    const int32_t v = mov_write_new_video_track(w, {160, 120, 0, 0, kMovJpeg, 768, 768});
    const int32_t a = mov_write_new_audio_track(w, {8000, 1, kMovIma4});
    const int32_t t = mov_write_new_audio_track(w, {8000, 2, kMovTwos});
    // Longer than any byte count passed below, so the refusals rest on the arguments and not on a
    // short buffer.
    const uint8_t data[68] = {};
    // The calls all run while this table is built, in the order written, and the results are
    // compared afterwards. For the sound sizes: 32 frames are half an ima4 packet, 64 mono frames
    // need 34 bytes and not 33, and two stereo 'twos' frames need 2 x 2 x 2 = 8 bytes and not 6.
    struct { const char* what; int32_t rc; } cases[] = {
        {"video track 0 wide", mov_write_new_video_track(w, {0, 120, 0, 0, kMovJpeg, 0, 0})},
        {"video track too wide", mov_write_new_video_track(w, {kMovWriteMaxSide + 1, 120, 0, 0, kMovJpeg, 0, 0})},
        {"video track too tall", mov_write_new_video_track(w, {160, kMovWriteMaxSide + 1, 0, 0, kMovJpeg, 0, 0})},
        {"unknown picture codec", mov_write_new_video_track(w, {160, 120, 0, 0, mov_fourcc("avc1"), 0, 0})},
        {"negative tile", mov_write_new_video_track(w, {160, 120, -1, 0, kMovJpeg, 0, 0})},
        {"sound rate 0", mov_write_new_audio_track(w, {0, 1, kMovTwos})},
        {"sound rate over 16 bits", mov_write_new_audio_track(w, {kMovMaxRate + 1, 1, kMovTwos})},
        {"more channels than stereo", mov_write_new_audio_track(w, {8000, kMovWriteMaxChannels + 1, kMovTwos})},
        {"picture of no duration", mov_write_add_picture(w, v, data, 10, 0, true)},
        {"empty picture", mov_write_add_picture(w, v, data, 0, 10, true)},
        {"picture to a sound track", mov_write_add_picture(w, a, data, 10, 10, true)},
        {"track 0", mov_write_add_picture(w, 0, data, 10, 10, true)},
        {"track past the last", mov_write_add_picture(w, 99, data, 10, 10, true)},
        {"part of an ima4 packet", mov_write_add_sound(w, a, data, 34, 32)},
        {"ima4 bytes not matching", mov_write_add_sound(w, a, data, 33, 64)},
        {"twos bytes not matching", mov_write_add_sound(w, t, data, 6, 2)},
        {"sound to a video track", mov_write_add_sound(w, v, data, 4, 1)},
        {"insert past the media", mov_write_insert_media(w, v, 0, 0, 1)},
        {"insert at a negative time", mov_write_insert_media(w, a, -1, 0, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, kMovErrParam) << c.what;
    // At the bounds a track is taken.
    EXPECT_GT(mov_write_new_video_track(w, {kMovWriteMaxSide, kMovWriteMaxSide, 0, 0, kMovJpeg, 0, 0}), 0);
    EXPECT_GT(mov_write_new_audio_track(w, {kMovMaxRate, kMovWriteMaxChannels, kMovIma4}), 0);
    // No refused picture or sound may have added to a track's media.
    EXPECT_EQ(mov_write_media_duration(w, v), 0);
    EXPECT_EQ(mov_write_media_duration(w, a), 0);
    EXPECT_EQ(mov_write_media_duration(w, t), 0);
    // Gives the track 8000 units of media, so the insert below asks for a range that exists and
    // only its movie time is out of bounds: 8000 samples are 1000 movie units, which would end 500
    // past 0x7FFFFFFF.
    add_sound(w, a, kMovIma4, 8000, 1, 1000, 0);
    // A time that would carry the track past 32-bit movie times is refused
    // alone; the writer goes on.
    EXPECT_EQ(mov_write_insert_media(w, a, 0x7FFFFFFF - 500, 0, 8000), kMovErrParam);
    EXPECT_EQ(mov_write_track_duration(w, a), 1000);
    ASSERT_EQ(mov_write_close(w), kMovOk);
    const std::vector<probe::Stream> s = probe::streams(path);
    // Five tracks were made, three at the top and two at the bounds, but only a was given media.
    ASSERT_EQ(s.size(), 1u) << "tracks without media are left out";
    EXPECT_EQ(probe::decode_errors(path), "");
}

TEST_F(MovWrite, CreateRefusesAFolderThatIsMissing)
{
    std::string why;
    // SetUp makes dir but nothing makes "none" inside it, so the file cannot be opened there. A
    // refused create returns null, which leaves no writer to close or abandon.
    EXPECT_EQ(mov_write_create((dir / "none" / "x.mov").c_str(), 1000, &why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(mov_write_create("", 1000, &why), nullptr);
    EXPECT_EQ(mov_write_create(path.c_str(), 0, &why), nullptr);
}

}  // namespace

namespace {

// Compressed size of one picture at a quality, and which of 30 pictures are keys.
TEST(MovVideoCoder, QualityAndKeyRateReachTheEncoder)
{
    for (uint32_t codec : {kMovH263, kMovJpeg}) {
        // Starts at the largest value so that the first quality passes; from then on each quality
        // must give fewer bytes than the one before it.
        uint32_t last = UINT32_MAX;
        for (int quality : {1024, 768, 512, 256, 0}) {
            std::string why;
            // A new coder for each quality, so the key picture count starts again at picture 0.
            MovVideoCoder* c = mov_vcoder_new(codec, 320, 240, quality, 10, &why);
            ASSERT_NE(c, nullptr) << why;
            std::vector<bool> keys;
            uint32_t first = 0;
            for (int n = 0; n < 30; ++n) {
                const std::vector<uint8_t> px = scene(320, 240, n);
                const uint8_t* out;
                uint32_t bytes;
                bool sync;
                ASSERT_EQ(mov_vcoder_encode(c, px.data(), 320 * 4, 320, 240, &out, &bytes, &sync), 0);
                // Only picture 0 is compared between qualities. It is a key picture, so its size
                // does not depend on pictures coded before it.
                if (n == 0) first = bytes;
                keys.push_back(sync);
            }
            mov_vcoder_free(c);
            EXPECT_LT(first, last) << "quality " << quality << " must give a smaller key picture";
            last = first;
            if (codec == kMovH263) {
                // With an interval of 10 the keys are pictures 0, 10 and 20 and no others. The
                // pattern is checked for H.263 alone.
                for (int n = 0; n < 30; ++n) EXPECT_EQ(keys[size_t(n)], n % 10 == 0) << n;
            }
        }
    }
}

// The compressors take what a track takes: a picture side and a channel
// count at the writer's bounds, not one past them.
TEST(MovCoders, SizeAndChannelBounds)
{
    std::string why;
    // One side at the bound and the other at 16 tries each limit by itself and keeps the source
    // picture at 4096 x 16 x 4 bytes, a quarter of a megabyte.
    for (auto [w, h] : {std::pair{kMovWriteMaxSide, 16}, std::pair{16, kMovWriteMaxSide}}) {
        MovVideoCoder* c = mov_vcoder_new(kMovJpeg, w, h, 512, 0, &why);
        ASSERT_NE(c, nullptr) << w << "x" << h << ": " << why;
        const std::vector<uint8_t> px = scene(w, h, 0);
        const uint8_t* out;
        uint32_t bytes = 0;
        bool sync = false;
        EXPECT_EQ(mov_vcoder_encode(c, px.data(), w * 4, w, h, &out, &bytes, &sync), 0);
        EXPECT_GT(bytes, 0u);
        mov_vcoder_free(c);
        // Only the long side grows, to 4097 x 16 and then 16 x 4097, so the refusal can come only
        // from the side that is past the bound.
        EXPECT_EQ(mov_vcoder_new(kMovJpeg, w == 16 ? 16 : w + 1, h == 16 ? 16 : h + 1, 512, 0, &why), nullptr);
    }
    for (uint32_t codec : {kMovIma4, kMovTwos}) {
        // Takes the highest rate and the highest channel count together, the same limits that
        // mov_write_new_audio_track accepts.
        MovSoundCoder* s = mov_scoder_new(codec, kMovMaxRate, kMovWriteMaxChannels, &why);
        EXPECT_NE(s, nullptr) << why;
        mov_scoder_free(s);
        EXPECT_EQ(mov_scoder_new(codec, 8000, kMovWriteMaxChannels + 1, &why), nullptr);
    }
}

}  // namespace
