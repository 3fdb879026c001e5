// Send-codec choice, transmit stamps, squelch and push-to-talk, and capture
// through the clocked sound device into transmit frames.
#include "audio/au_transmit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/au_capture.h"
#include "audio/au_codec.h"
#include "audio/codecs/pcm_be.h"
#include "audio/voice_gate.h"
#include "host/clock.h"
#include "host/snd.h"
#include "tests/support/audio/audio_fakes.h"
#include "tests/support/audio/audio_world.h"

namespace {

// Directory returned by start_world, where the capture tests write their WAV input.
std::string g_dir;

// Plays all the roles on the test's own thread: it calls the main thread's controls, runs the
// media task by hand and pumps the clocked sound device, so results can be checked as soon as a
// call returns. The packets that would have gone out collect in the fake's sent list. The sound
// world starts once for the suite, while the settings and the fake's state are put back before
// each test.
struct Transmit : ::testing::Test {
    static void SetUpTestSuite()
    {
        g_dir = audio_fake::start_world();
    }
    void SetUp() override
    {
        audio_fake::reset();
        av_AU_VG_Active_Set(false);
        av_AU_Transmit_SetSquelchMode(false);
        // The codec settings outlive a test, and some tests end on ADPCM or 44.1 kHz. These calls
        // return to 8-kHz mono speech, which the stamp test relies on.
        av_AU_Codec_MDFT_compatible(1);
        av_AU_Codec_SetInputCapability(0, 0, 0);
        av_AU_Codec_ConfigCompressor(1, kAuMdft64);
        av_AU_Codec_SetPreferences(0, 8000, 1, 6);
    }
    void TearDown() override
    {
        // Stopping comes before the media task's run because it may queue an end marker. The run
        // then sends the marker and returns its frame to the pool for the next test.
        av_AU_Transmit_StopTransmitting();
        av_AU_Transmit_StopRecording();
        av_AU_Transmit_DT();
        av_AU_ConfigureDevice(0);
        while (QU_I_Dequeue_Q(&gAU_Transmit_Send_Queue)) {}
    }
    // Queues one captured frame of a constant sample and runs the media task.
    void frame(int16_t v, int32_t bytes)
    {
        auto* f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_LIFO(&gAU_Transmit_Pool));
        ASSERT_NE(f, nullptr);
        for (int32_t i = 0; i < bytes / 2; ++i) pcm_put(f->pcm, i, v);
        f->bytes = uint32_t(bytes);
        QU_I_Append_Q(&gAU_Transmit_Send_Queue, f);
        av_AU_Transmit_DT();
    }
    std::vector<audio_fake::Packet>& sent() { return audio_fake::state().sent; }
};

// Each row gives a chosen codec, the input format, whether the peers decode MDFT, and the codec
// that must result. The speech choice moves up to the 512 codecs for 44.1-kHz input, in stereo or
// mono form, and falls back to kAuLuv when the peers can't decode MDFT. An ADPCM choice ignores
// both, and the old ADPCM code becomes the current one.
TEST_F(Transmit, SendCodecFollowsChoiceInputAndPeers)
{
    struct Case {
        int32_t choice, rate, channels;
        bool peers_decode;
        int32_t want;
    } cases[] = {
        {kAuMdft64, 44100, 2, true, kAuMdft512s},  {kAuMdft64, 44100, 1, true, kAuMdft512},
        {kAuMdft64, 8000, 1, true, kAuMdft64},     {kAuMdft64, 44100, 2, false, kAuLuv},
        {kAuMdft64, 44100, 1, false, kAuLuv},      {kAuMdft64, 8000, 1, false, kAuLuv},
        {kAuAdpcm, 44100, 2, true, kAuAdpcm},      {kAuAdpcm, 8000, 1, false, kAuAdpcm},
        {kAuAdpcmOld, 44100, 2, true, kAuAdpcm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.choice << std::dec << " " << c.rate << " " << c.channels
                                        << " " << c.peers_decode);
        av_AU_Codec_MDFT_compatible(c.peers_decode);
        // The preference is the highest used here, 44.1-kHz stereo, so that the input format and
        // not the preference limits the result.
        av_AU_Codec_SetPreferences(0, 44100, 2, 6);
        av_AU_Codec_SetCompressor(c.choice);
        av_AU_Codec_SetInputCapability(0, c.rate, c.channels);
        EXPECT_EQ(av_AU_Codec_GetCompressor(), c.want);
    }
    // The ADPCM choice holds through an input change.
    EXPECT_EQ(av_AU_Codec_GetCompressorChoice(), kAuAdpcm);
    EXPECT_EQ(gAU_Codec_frame_bytes.load(), 800);
}

TEST_F(Transmit, PreferencesFallBackToDefaultsAndSpeechAdaptsToBandwidth)
{
    // All three values are refused: the rate becomes 8000, the channels 1 and the quality 6.
    av_AU_Codec_SetPreferences(0, 16000, 3, 11);
    EXPECT_EQ(av_AU_Codec_GetRate(0), 8000);
    EXPECT_EQ(av_AU_Codec_GetChannels(0), 1);
    EXPECT_EQ(av_AU_Codec_GetQuality(0), 6);
    av_AU_Codec_SetPreferences(1, 44100, 0, 9);
    EXPECT_EQ(av_AU_Codec_GetChannels(1), 2);  // 0 leaves them
    EXPECT_EQ(av_AU_Codec_GetQuality(1), 9);
    av_AU_Codec_BWtoQuality(50);
    EXPECT_FLOAT_EQ(av_AU_Codec_LuvQuant(), 0.5f);
    // The step to 90 moves the value away from 0.5, so the last check can't pass on a value left
    // over from the first.
    av_AU_Codec_BWtoQuality(90);
    EXPECT_NEAR(av_AU_Codec_LuvQuant(), 0.3333f, 1e-4);
    av_AU_Codec_BWtoQuality(0x10000 + 50);  // low 16 bits only
    EXPECT_FLOAT_EQ(av_AU_Codec_LuvQuant(), 0.5f);
}

TEST_F(Transmit, StampsAdvanceByFrameDurationWithinASpurt)
{
    // The expected stamps hold only for this codec's byte rate, hence the stop if another one is
    // active.
    ASSERT_EQ(av_AU_Codec_GetCompressor(), kAuMdft64);
    av_AU_Transmit_StartTransmitting();
    for (int i = 0; i < 7; ++i) frame(1000, 768);
    ASSERT_EQ(sent().size(), 7u);
    std::vector<uint32_t> rel;
    // Stamps are taken relative to the first because the spurt starts at whatever the media clock
    // then shows. Each 768-byte frame lasts 4.8 centiseconds, so the seventh starts at 28.8, cut
    // to 28.
    for (auto& p : sent()) rel.push_back(p.stamp - sent()[0].stamp);
    EXPECT_EQ(rel, (std::vector<uint32_t>{0, 4, 9, 14, 19, 24, 28}));
    EXPECT_EQ(sent()[0].codec, kAuMdft64);
    // Ending the spurt sends one silence packet with no payload.
    av_AU_Transmit_StopTransmitting();
    // Stopping only queues the marker; the silence packet appears when the media task runs.
    av_AU_Transmit_DT();
    ASSERT_EQ(sent().size(), 8u);
    EXPECT_EQ(sent()[7].codec, kAuSilence);
    EXPECT_TRUE(sent()[7].payload.empty());
}

TEST_F(Transmit, SquelchStartsAtOnceAndEndsAfterTheSmoothedLevelFalls)
{
    av_AU_Transmit_SetSquelchLevel(100);
    av_AU_Transmit_SetSquelchMode(true);
    // Peak 120 is a high byte of 60; 90 one of 45. Smoothed: 120, 112, 106,
    // 102 keep sending; 99 stops.
    for (int16_t hi : {60, 45, 45, 45, 45}) frame(int16_t(hi << 8), 768);
    // Five frames give five packets, but the fifth packet is not the fifth frame. That frame
    // brings the level to 99 and is dropped, and the marker queued in its place is sent in the
    // same run of the media task.
    ASSERT_EQ(sent().size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sent()[i].codec, kAuMdft64) << i;
    EXPECT_EQ(sent()[4].codec, kAuSilence);
    EXPECT_FALSE(av_AU_Transmit_GetTransmittingStatus());
}

// The device is never pumped, so no sound is captured and the end marker is the only thing that
// can be sent.
TEST_F(Transmit, ReleasingPushToTalkSendsOneSilencePacketAndStopsCapture)
{
    audio_fake::state().ptt_key = true;
    av_AU_Transmit_Idle();
    EXPECT_TRUE(av_AU_Transmit_GetRecordingStatus());
    EXPECT_TRUE(av_AU_Transmit_GetTransmittingStatus());
    audio_fake::state().ptt_key = false;
    av_AU_Transmit_Idle();
    av_AU_Transmit_DT();
    EXPECT_FALSE(av_AU_Transmit_GetRecordingStatus());
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].codec, kAuSilence);
    // One redraw for the press and one for the release.
    EXPECT_EQ(audio_fake::state().ptt_redraws, 2);
    // Nobody asks for the local audio: push-to-talk sends nothing.
    audio_fake::state().local_requested = false;
    audio_fake::state().ptt_key = true;
    av_AU_Transmit_Idle();
    // Only transmitting is checked, because the idle step starts recording before the request for
    // local audio is looked at.
    EXPECT_FALSE(av_AU_Transmit_GetTransmittingStatus());
}

// A float WAV of a tone: channel c at freqs[c].
void write_tone_wav(const std::string& path, int32_t rate, const std::vector<double>& freqs, double seconds)
{
    // Samples are interleaved, frame by frame. Half a second of 48-kHz stereo makes 24000 frames,
    // 48000 floats and 192000 data bytes.
    const int32_t ch = int32_t(freqs.size()), frames = int32_t(rate * seconds);
    std::vector<float> d(size_t(frames) * ch);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < ch; ++c) d[size_t(i) * ch + c] = float(0.5 * std::sin(2 * M_PI * freqs[c] * i / rate));
    FILE* f = std::fopen(path.c_str(), "wb");
    // Writes the value in the host's byte order. WAV fields are little-endian, so the file is
    // right only on a little-endian host.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t bytes = uint32_t(d.size() * 4);
    // The RIFF size leaves out its own tag and size field: a 44-byte header less 8 gives the 36
    // added to the data. Format tag 3 is IEEE float.
    std::fwrite("RIFF", 1, 4, f), u32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f), u32(16), u16(3), u16(uint16_t(ch));
    u32(uint32_t(rate)), u32(uint32_t(rate * ch * 4)), u16(uint16_t(ch * 4)), u16(32), std::fwrite("data", 1, 4, f), u32(bytes);
    std::fwrite(d.data(), 4, d.size(), f);
    std::fclose(f);
}

// Frames queued by capture, taken off the send queue.
std::vector<std::vector<int32_t>> take_frames()
{
    // Takes the media task's place, so the samples can be examined before any volume step or
    // encoding. Each frame goes back to the pool, or later recordings would run short of frames.
    std::vector<std::vector<int32_t>> v;
    while (auto* f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_Q(&gAU_Transmit_Send_Queue))) {
        std::vector<int32_t> s(f->bytes / 2);
        for (size_t i = 0; i < s.size(); ++i) s[i] = pcm_get(f->pcm, int32_t(i));
        v.push_back(s);
        QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, f);
    }
    return v;
}

// Zero crossings per second of one channel, over whole frames.
double crossings_hz(const std::vector<std::vector<int32_t>>& frames, int32_t ch, int32_t nch, int32_t rate,
                    size_t from = 1)
{
    // The frames are joined into one signal first, so crossings at their borders count too. A
    // cycle has two sign changes: 96 of them in 384 samples at 8000 Hz, or 0.048 s, give 48 /
    // 0.048 = 1000 Hz.
    std::vector<int32_t> s;
    for (size_t k = from; k < frames.size(); ++k)  // the filter's start-up frame left out
        for (size_t i = ch; i < frames[k].size(); i += nch) s.push_back(frames[k][i]);
    int32_t n = 0;
    for (size_t i = 1; i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return n / 2.0 / (double(s.size()) / rate);
}

TEST_F(Transmit, CaptureConvertsDeviceFormatsIntoWholeCodecFrames)
{
    struct Case {
        int32_t rate;
        std::vector<double> freqs;
        bool planar;
        int32_t choice, pref_rate, pref_ch;
        int32_t want_codec, frame_bytes, out_ch;
    } cases[] = {
        // 48-kHz planar stereo into the 8-kHz codecs: one mono stream.
        {48000, {1000, 1000}, true, kAuMdft64, 8000, 1, kAuMdft64, 768, 1},
        {48000, {1000, 1000}, true, kAuAdpcm, 8000, 1, kAuAdpcm, 800, 1},
        // A mono 44.1-kHz device with the stereo preference sends mono.
        {44100, {1000}, false, kAuMdft64, 44100, 2, kAuMdft512, 6144, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want_codec);
        const std::string wav = g_dir + "/in.wav";
        write_tone_wav(wav, c.rate, c.freqs, 0.5);
        ASSERT_EQ(snd_clocked_set_input(wav.c_str(), c.planar), 1);
        av_AU_Codec_SetPreferences(0, c.pref_rate, c.pref_ch, 6);
        av_AU_Codec_SetCompressor(c.choice);
        // The count is compared with this case's frames alone, so it starts from 0 each time.
        audio_fake::state().frames_ready = 0;
        av_AU_Transmit_StartRecording();
        ASSERT_TRUE(av_AU_Transmit_GetRecordingStatus());
        // Checked after recording starts, because configuring the device can change the codec, as
        // in the mono case, where the stereo preference ends in kAuMdft512.
        EXPECT_EQ(av_AU_Codec_GetCompressor(), c.want_codec);
        snd_clocked_pump(400);
        // Capture must be stopped before the frames are taken, so that none is still being filled
        // or added.
        av_AU_Transmit_StopRecording();
        auto frames = take_frames();
        ASSERT_GE(frames.size(), 3u);
        for (auto& f : frames) ASSERT_EQ(int32_t(f.size() * 2), c.frame_bytes);
        // A device block fills at most one frame here, and the block that
        // fills one tells the media glue at once, so the frame can leave.
        EXPECT_EQ(audio_fake::state().frames_ready.load(), int32_t(frames.size()));
        // Shows that the sound was resampled and not just relabelled: 48-kHz samples read as 8 kHz
        // would measure about 167 Hz.
        EXPECT_NEAR(crossings_hz(frames, 0, c.out_ch, gAU_Codec_sampleRate), 1000, 10);
        // Lets go of the device, so the next case configures it afresh for its own format.
        av_AU_ConfigureDevice(0);
    }
}

TEST_F(Transmit, AFormatChangeMidCaptureRebuildsWithoutATornFrame)
{
    const std::string wav = g_dir + "/in2.wav";
    write_tone_wav(wav, 48000, {1000, 1000}, 0.5);
    ASSERT_EQ(snd_clocked_set_input(wav.c_str(), false), 1);
    av_AU_Codec_SetPreferences(0, 8000, 1, 6);
    av_AU_Codec_SetCompressor(kAuMdft64);
    av_AU_Transmit_StartRecording();
    snd_clocked_pump(70);  // a frame and a part
    // Both counters may already have moved in earlier tests, so only their change is checked.
    const uint32_t before = au_capture_rebuilds(), overflows = au_capture_tail_overflows();
    // Comes while a frame is partly filled. Capture has to build a new converter for 16-bit
    // samples without queueing the partial frame as it stands.
    snd_clocked_change_format({48000, 2, kSndInt16, true});
    EXPECT_EQ(au_capture_rebuilds(), before + 1);
    snd_clocked_pump(300);
    av_AU_Transmit_StopRecording();
    auto frames = take_frames();
    ASSERT_GE(frames.size(), 5u);
    // 384 samples are the 768 bytes of a full speech frame, so a frame cut short by the change
    // would fail here.
    for (auto& f : frames) ASSERT_EQ(f.size(), 384u);
    // The tone runs on after the change, at its frequency (the new
    // converter's start-up frame left out).
    EXPECT_NEAR(crossings_hz(frames, 0, 1, 8000, 3), 1000, 15);
    EXPECT_EQ(au_capture_tail_overflows(), overflows);
}

}  // namespace
