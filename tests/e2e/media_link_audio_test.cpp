// Two processes carry a 1-kHz tone over the media link (one node each on the
// real engine over 127.0.0.1), each with the clocked sound device pumped by
// its main thread. A captures a 48-kHz planar stereo float WAV of the tone,
// codes it with the send codec and sends a frame from the media task on the
// engine's tick; B's receive thread hands each frame to the jitter buffer,
// its main thread starts the party's output stream and renders it into a
// WAV file of its own. B's recording must hold the tone: at 1 kHz, within
// 1 dB of A's level, with nearly all of its energy there (for the stereo
// codec, a second tone on the right channel, each channel at its own
// frequency), and nothing after the frames A sent: the silence packet ends
// the playout, so no frame is repeated.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_records.h"
#include "audio/au_transmit.h"
#include "host/snd.h"
#include "tests/e2e/net_node.h"
#include "tests/support/audio/link_node.h"
#include "tests/support/media_link/media_link.h"
#include "video/party.h"

namespace {

enum Role { kA, kB, kRoles };

constexpr double kToneHz = 1000.0;
constexpr double kRightHz = 1500.0;  // the stereo case's right channel
constexpr double kToneAmp = 0.25;  // of full scale (-12 dBFS)
constexpr int kCaptureBlocks = 100;  // 10-ms blocks A captures: one second
constexpr int kFirstBlocks = 20;     // before B is known to play

// How A's send codec is chosen, and the codec B must receive.
struct CodecCase {
    const char* name;
    int32_t rate, channels;  // the device-input preferences
    int32_t compressor;      // set explicitly; 0: the preferences choose
    bool mdft_peers;         // every peer decodes the transform codecs
    uint16_t expect;
    double right_hz;         // the input's right channel (the left is 1 kHz)
};

// A peer that cannot decode the transform codecs (the media glue reports
// one below version 140 so) gets the speech codec.
const CodecCase kCases[] = {
    {"Mdft64", 8000, 1, 0, true, kAuMdft64, kToneHz},
    {"Mdft512Mono", 44100, 1, 0, true, kAuMdft512, kToneHz},
    {"Mdft512StereoTwoTones", 44100, 2, 0, true, kAuMdft512s, kRightHz},
    {"Adpcm", 8000, 1, kAuAdpcm, true, kAuAdpcm, kToneHz},
    {"LuvWhenAPeerCannotDecodeTransforms", 8000, 1, 0, false, kAuLuv, kToneHz},
};

std::string g_dir;  // the run's folder: the tone and a sound folder per node
int g_case = 0;

struct Cmd {
    char op;
};

// A's answer: the codec it sent with and the frames the media task sent.
struct Talked {
    int32_t ok;
    uint16_t codec;
    int32_t frames;  // coded frames written to the link, silence not counted
};

// B's answer: what its output WAV holds.
struct Heard {
    int32_t ok;
    uint16_t codec;       // of the frames received
    int32_t rate, channels;
    int32_t tone_samples;  // samples of the steady tone measured
    int32_t sound_samples;  // from the first to the last non-zero sample frame
    double level_db[2];     // each channel's tone against A's
    double tone_share[2];   // of the measured segment's energy
};

void write_tone(const std::string& path, double right_hz)
{
    // Both tones repeat within 48000 samples, so the looped second joins
    // seamlessly.
    const uint32_t frames = 48000;
    std::vector<float> x(size_t(frames) * 2);
    for (uint32_t j = 0; j < frames; ++j) {
        x[2 * j] = float(kToneAmp * std::sin(2 * M_PI * kToneHz * j / 48000));
        x[2 * j + 1] = float(kToneAmp * std::sin(2 * M_PI * right_hz * j / 48000));
    }
    audio_link::write_float_wav(path, 48000, 2, x);
}

// Measures B's recording: the tone's stretch (first to last loud sample,
// less 100 ms at each end for the codec's onset and the playout's end), in
// blocks of whole periods of both tones, each channel's tone and its share
// of the channel's energy; and the stretch of any sound at all.
Heard measure_pcm(const std::vector<int16_t>& pcm, Heard h, double right_hz)
{
    const size_t ch = size_t(h.channels);
    if (ch < 1 || ch > 2 || h.rate <= 0) return h;
    const std::vector<double> x(pcm.begin(), pcm.end());
    const size_t n_frames = x.size() / ch;
    auto loud = [&](size_t j, double floor) {
        for (size_t c = 0; c < ch; ++c)
            if (std::fabs(x[j * ch + c]) > floor) return true;
        return false;
    };
    size_t first = 0, last = n_frames;
    while (first < n_frames && !loud(first, 0)) ++first;
    while (last > first && !loud(last - 1, 0)) --last;
    h.sound_samples = int32_t(last - first);
    while (first < n_frames && !loud(first, 2000)) ++first;
    while (last > first && !loud(last - 1, 2000)) --last;
    const size_t trim = size_t(h.rate / 10);
    if (last - first < 4 * trim) return h;
    first += trim;
    last -= trim;
    // Whole periods: f repeats every rate / gcd(rate, f) samples. The
    // stretch is measured in blocks of whole periods, about 100 ms each, and
    // each figure is the blocks' median: a frame that the playout dropped or
    // filled with silence on a busy machine (as it does to stay in step with
    // its clock) breaks the tone only in the blocks it falls in, while a
    // coding fault shows in every block.
    const size_t pl = size_t(h.rate / std::gcd(h.rate, int32_t(kToneHz)));
    const size_t pr = size_t(h.rate / std::gcd(h.rate, int32_t(right_hz)));
    const size_t period = std::lcm(pl, pr);
    const size_t block = std::max(period, (trim + period - 1) / period * period);
    const size_t blocks = (last - first) / block;
    if (blocks < 3) return h;
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    for (size_t c = 0; c < ch; ++c) {
        const double hz = c == 0 ? kToneHz : right_hz;
        std::vector<double> level(blocks), share(blocks);
        for (size_t b = 0; b < blocks; ++b) {
            double re = 0, im = 0, energy = 0;
            for (size_t i = 0; i < block; ++i) {
                const double v = x[(first + b * block + i) * ch + c], w = 2 * M_PI * hz * double(i) / h.rate;
                re += v * std::cos(w);
                im += v * std::sin(w);
                energy += v * v;
            }
            const double amp = 2 * std::sqrt(re * re + im * im) / double(block);
            level[b] = 20 * std::log10(amp / (kToneAmp * 32768));
            share[b] = energy > 0 ? amp * amp / 2 / (energy / double(block)) : 0;
        }
        h.level_db[c] = median(level);
        h.tone_share[c] = median(share);
    }
    h.tone_samples = int32_t(blocks * block);
    h.ok = 1;
    return h;
}

// The same, of B's output WAV.
Heard measure(const std::string& path, Heard h, double right_hz)
{
    std::vector<int16_t> pcm;
    if (!audio_link::read_wav16(path, &h.rate, &h.channels, &pcm)) return h;
    return measure_pcm(pcm, h, right_hz);
}

using audio_link::pump_until;

// A: starts the talk spurt with the tone's first blocks; each block's
// frame leaves on a tick before the next block is taken.
void capture(int blocks)
{
    for (int i = 0; i < blocks; ++i) {
        snd_clocked_pump(10);
        pump_until([] { return gAU_Transmit_Send_Queue.count == 0; });
    }
}

Talked talk_start()
{
    const CodecCase& k = kCases[g_case];
    Talked t{};
    t.codec = audio_link::talk_start(g_dir + "/tone.wav", {k.rate, k.channels, k.compressor, k.mdft_peers});
    if (!t.codec) return t;
    capture(kFirstBlocks);
    t.ok = 1;
    return t;
}

// A: the rest of the second, then the end of the spurt (its silence packet).
Talked talk_end()
{
    Talked t{};
    capture(kCaptureBlocks - kFirstBlocks);
    audio_link::talk_stop();
    t.codec = uint16_t(av_AU_Codec_GetCompressor());
    t.frames = audio_link::g_frames_sent;
    t.ok = 1;
    return t;
}

// B, on every pass of its main loop: starts and stops the playout, and
// renders whenever two frames wait (or the spurt has ended), so the jitter
// buffer never runs dry.
void play_step()
{
    T_AU_cpD* s = media_link::peer()->au;
    av_AU_Receive_Idle();
    if (s && s->unit_running && (s->playout.count >= 2 || !s->receiving)) snd_clocked_pump(10);
}

// B: once A's silence packet has come and the playout has stopped, what the
// party's output stream wrote.
Heard hear()
{
    T_AU_cpD* s = media_link::peer()->au;
    Heard h{};
    if (!s) return h;
    pump_until([&] { return audio_link::g_silence_heard && !s->unit_running && !s->playing; });
    h.codec = audio_link::g_codec_heard;
    return measure(snd_out_file(s->unit), h, kCases[g_case].right_hz);
}

void node(int role, int up, int down)
{
    audio_link::pair_node(role, up, down, g_dir, true, play_step, [&](char op) {
        if (op == 't' || op == 'T') {
            const Talked t = op == 't' ? talk_start() : talk_end();
            return e2e::write_all(up, &t, sizeof t);
        }
        if (op == 'p') {
            pump_until([] { return media_link::peer()->au->unit_running.load() != 0; });
            const int32_t ok = 1;
            return e2e::write_all(up, &ok, sizeof ok);
        }
        if (op == 'h') {
            const Heard h = hear();
            return e2e::write_all(up, &h, sizeof h);
        }
        return false;
    });
}

class ToneOverTheLink : public ::testing::TestWithParam<int> {
protected:
    template <typename T>
    bool ask(int role, char op, T* answer)
    {
        const Cmd cmd{op};
        return e2e::write_all(c[role].down, &cmd, sizeof cmd) && e2e::read_all(c[role].up, answer, sizeof *answer);
    }
    void TearDown() override
    {
        if (!started) return;
        for (int i = 0; i < kRoles; ++i) {
            const Cmd e{'e'};
            e2e::write_all(c[i].down, &e, sizeof e);
            e2e::Result r{};
            EXPECT_TRUE(e2e::finish(c[i], &r)) << "node " << i;
            EXPECT_TRUE(r.ok) << "node " << i << ": engine buffers not all back";
        }
        std::filesystem::remove_all(g_dir);
    }

    e2e::Child c[kRoles];
    uint16_t ports[kRoles] = {};
    bool started = false;
};

// The measure itself, on made-up output at 8 kHz: a second of the tone
// between silences. A gap the playout filled with silence on a busy machine
// costs only the blocks it falls in; a tone off its frequency or under noise
// fails in every block.
TEST(ToneMeasure, AGapCostsItsBlocksAndAWrongToneFailsThemAll)
{
    struct Case {
        const char* what;
        double hz;
        int gap_ms;     // silence in the middle of the tone
        double noise;   // of full scale, every sample
        bool passes;
    } cases[] = {
        {"the tone whole", kToneHz, 0, 0, true},
        {"a 160-ms gap", kToneHz, 160, 0, true},
        {"1 % off its frequency", kToneHz * 1.01, 0, 0, false},
        {"under noise", kToneHz, 0, 0.15, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int rate = 8000;
        std::vector<int16_t> pcm(size_t(rate) * 2, 0);
        uint32_t seed = 1;
        for (int j = rate / 2; j < rate * 3 / 2; ++j) {
            const int from_gap = j - rate + k.gap_ms * rate / 2000;
            if (from_gap >= 0 && from_gap < k.gap_ms * rate / 1000) continue;
            seed = seed * 1664525u + 1013904223u;
            const double noise = k.noise * (double(seed >> 8) / double(1u << 24) * 2 - 1);
            const double v = kToneAmp * std::sin(2 * M_PI * k.hz * j / rate) + noise;
            pcm[size_t(j)] = int16_t(std::lround(v * 32767));
        }
        Heard h{};
        h.rate = rate;
        h.channels = 1;
        h = measure_pcm(pcm, h, kToneHz);
        ASSERT_EQ(h.ok, 1);
        EXPECT_EQ(std::fabs(h.level_db[0]) <= 1.0 && h.tone_share[0] >= 0.9, k.passes)
            << h.level_db[0] << " dB, share " << h.tone_share[0];
    }
}

TEST_P(ToneOverTheLink, ArrivesAtItsFrequencyWithinOneDecibel)
{
    const CodecCase& k = kCases[GetParam()];
    g_case = GetParam();
    g_dir = std::filesystem::temp_directory_path() / ("dk_tone_" + std::to_string(getpid()) + "_" + k.name);
    std::filesystem::create_directories(g_dir);
    write_tone(g_dir + "/tone.wav", k.right_hz);
    ASSERT_TRUE(e2e::spawn_nodes(kRoles, c, ports, [](int i, int up, int down) { node(i, up, down); }));
    started = true;
    for (int i = 0; i < kRoles; ++i) {
        int32_t ok = 0;
        ASSERT_TRUE(ask(i, 'w', &ok)) << i;
    }
    // The spurt's start, B's output stream running, the rest of the spurt:
    // a spurt that ends before B's main loop could start its playout would
    // not be played, however fast the machine.
    Talked a{};
    ASSERT_TRUE(ask(kA, 't', &a));
    ASSERT_TRUE(a.ok) << "A could not capture";
    EXPECT_EQ(a.codec, k.expect);
    int32_t playing = 0;
    ASSERT_TRUE(ask(kB, 'p', &playing));
    ASSERT_TRUE(ask(kA, 'T', &a));
    ASSERT_TRUE(a.ok);
    Heard b{};
    ASSERT_TRUE(ask(kB, 'h', &b));
    ASSERT_TRUE(b.ok) << "B's recording holds no tone (rate " << b.rate << ", channels " << b.channels << ")";
    EXPECT_EQ(b.codec, k.expect);
    EXPECT_EQ(b.rate, av_AU_Codec_GetEncodingSampleRate(k.expect));
    EXPECT_EQ(b.channels, av_AU_Codec_GetEncodingChannels(k.expect));
    EXPECT_GE(b.tone_samples, b.rate / 2) << "less than half a second of tone";
    for (int c = 0; c < b.channels; ++c) {
        EXPECT_LE(std::fabs(b.level_db[c]), 1.0) << "channel " << c << ": " << b.level_db[c] << " dB";
        EXPECT_GE(b.tone_share[c], 0.9) << "channel " << c;
    }
    // Every frame decodes to a frame's samples; a repeat would add one more.
    const int32_t frame_samples = av_AU_Codec_GetEncodingFrameBytes(k.expect) / 2 / b.channels;
    EXPECT_GT(a.frames, 0);
    EXPECT_LE(b.sound_samples, a.frames * frame_samples)
        << "B played " << b.sound_samples << " samples of sound for " << a.frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(Codecs, ToneOverTheLink, ::testing::Range(0, int(std::size(kCases))),
                         [](const auto& i) { return std::string(kCases[i.param].name); });

}  // namespace
