// The capture converter: stopband and passband of its filter at the rates
// the codecs use, channel mapping, sample types and layouts, and pulling
// input in pieces.
#include "audio/au_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/codecs/pcm_be.h"

namespace {

// Input frames held as float channels; handed out as the format asks.
struct Source {
    AuFormat fmt;
    std::vector<std::vector<float>> ch;  // per channel
    size_t pos = 0;
    int32_t max_piece = 1 << 30;         // frames per call at most
    std::vector<uint8_t> bytes[8] = {};

    static int32_t proc(void* ref, int32_t frames, AuBuffer* bufs)
    {
        auto* s = static_cast<Source*>(ref);
        const size_t left = s->ch[0].size() - s->pos;
        const int32_t n = int32_t(std::min<size_t>({size_t(frames), left, size_t(s->max_piece)}));
        const int32_t sb = au_sample_bytes(s->fmt.type), nch = s->fmt.channels;
        const int32_t nbuf = s->fmt.planar ? nch : 1;
        for (int32_t b = 0; b < nbuf; ++b) {
            s->bytes[b].assign(size_t(n) * sb * (s->fmt.planar ? 1 : nch), 0);
            bufs[b] = {s->fmt.planar ? 1 : nch, int32_t(s->bytes[b].size()), s->bytes[b].data()};
        }
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t c = 0; c < nch; ++c) {
                const float v = s->ch[c][s->pos + j];
                uint8_t* p = s->fmt.planar ? &s->bytes[c][size_t(j) * sb] : &s->bytes[0][(size_t(j) * nch + c) * sb];
                if (s->fmt.type == kAuFloat32) {
                    std::memcpy(p, &v, 4);
                } else if (s->fmt.type == kAuInt16) {
                    int16_t x = int16_t(std::lround(v * 32767));
                    std::memcpy(p, &x, 2);
                } else {
                    int32_t x = int32_t(std::llround(double(v) * 2147483647.0));
                    std::memcpy(p, &x, 4);
                }
            }
        }
        s->pos += n;
        return n;
    }
};

std::vector<float> tone(double freq, double rate, size_t n, double amp, double phase = 0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(amp * std::sin(2 * M_PI * freq * double(i) / rate + phase));
    return v;
}

// Converts the whole source; returns the output samples (interleaved).
std::vector<int32_t> convert(Source& src, int32_t out_rate, int32_t out_ch, const std::vector<int32_t>& map = {})
{
    AuConverter* c = au_conv_new(src.fmt, out_rate, out_ch);
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    if (!map.empty()) au_conv_set_channel_map(c, map.data(), int32_t(map.size()));
    std::vector<uint8_t> out(size_t(out_rate) * 4 * out_ch * 2);
    int32_t total = 0;
    for (;;) {
        int32_t n = au_conv_fill(c, &Source::proc, &src, out.data() + size_t(total) * out_ch * 2, 333);
        total += n;
        if (n < 333) break;
    }
    au_conv_delete(c);
    std::vector<int32_t> s(size_t(total) * out_ch);
    for (size_t i = 0; i < s.size(); ++i) s[i] = pcm_get(out.data(), int32_t(i));
    return s;
}

// RMS of one channel after the filter has settled (first quarter skipped).
double rms(const std::vector<int32_t>& s, int32_t ch, int32_t nch)
{
    const size_t frames = s.size() / nch, from = frames / 4;
    double sum = 0;
    for (size_t i = from; i < frames; ++i) sum += double(s[i * nch + ch]) * s[i * nch + ch];
    return std::sqrt(sum / double(frames - from));
}

double db(double a, double b) { return 20 * std::log10(a / b); }

TEST(AuConverter, StopbandIsAtLeast60dBDown)
{
    struct Case {
        int32_t out_rate, out_ch;
        double stop_freqs[4];
    } cases[] = {
        {8000, 1, {4000, 4600, 9000, 23000}},
        {44100, 2, {22050, 22600, 23300, 23900}},
    };
    for (const Case& k : cases) {
        const double amp = 0.5, ref = amp * 32768 / std::sqrt(2.0);
        for (double f : k.stop_freqs) {
            Source src{{48000, 2, kAuFloat32, false}, {tone(f, 48000, 48000, amp), tone(f, 48000, 48000, amp, 1)}};
            auto out = convert(src, k.out_rate, k.out_ch);
            for (int32_t ch = 0; ch < k.out_ch; ++ch)
                EXPECT_LE(db(rms(out, ch, k.out_ch) + 1e-9, ref), -60.0) << k.out_rate << " Hz out, tone " << f;
        }
        // The passband passes within a fraction of a dB, near its edge too.
        for (double f : {1000.0, 0.85 * k.out_rate / 2}) {
            Source src{{48000, 2, kAuFloat32, false}, {tone(f, 48000, 48000, amp), tone(f, 48000, 48000, amp)}};
            auto out = convert(src, k.out_rate, k.out_ch);
            EXPECT_NEAR(db(rms(out, 0, k.out_ch), ref), 0.0, 0.2) << k.out_rate << " Hz out, tone " << f;
        }
    }
}

TEST(AuConverter, ChannelMapsAndDownmix)
{
    const std::vector<float> a = tone(440, 44100, 22050, 0.4), b = tone(1000, 44100, 22050, 0.3);
    std::vector<float> neg_a(a.size());
    for (size_t i = 0; i < a.size(); ++i) neg_a[i] = -a[i];

    // Mono into stereo: both channels carry the one channel (same rate: exact).
    Source mono{{44100, 1, kAuInt16, false}, {a}};
    auto st = convert(mono, 44100, 2);
    ASSERT_EQ(st.size(), a.size() * 2);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(st[2 * i], st[2 * i + 1]);
        ASSERT_NEAR(st[2 * i], a[i] * 32767, 2);
    }
    // Stereo into mono averages: opposite channels cancel.
    Source opp{{44100, 2, kAuFloat32, true}, {a, neg_a}};
    auto m = convert(opp, 44100, 1);
    EXPECT_LT(rms(m, 0, 1), 1.0);
    // An explicit map picks channels.
    Source two{{44100, 2, kAuInt32, false}, {a, b}};
    auto sw = convert(two, 44100, 2, {1, 1});
    for (size_t i = 0; i < b.size(); ++i) ASSERT_NEAR(sw[2 * i], b[i] * 32768, 2);
}

TEST(AuConverter, LayoutsTypesAndPiecesGiveTheSameOutput)
{
    const std::vector<float> l = tone(1000, 48000, 9600, 0.5), r = tone(700, 48000, 9600, 0.5);
    Source ref{{48000, 2, kAuFloat32, false}, {l, r}};
    auto want = convert(ref, 8000, 1);
    ASSERT_GT(want.size(), 1500u);
    Source planar{{48000, 2, kAuFloat32, true}, {l, r}};
    planar.max_piece = 7;  // input in odd small pieces
    EXPECT_EQ(convert(planar, 8000, 1), want);
    // Integer input differs only by its own rounding.
    Source i16{{48000, 2, kAuInt16, false}, {l, r}};
    auto got = convert(i16, 8000, 1);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2) << i;
}

TEST(AuConverter, OverloadedFloatInputSaturatesTowardItsOwnSign)
{
    // Float devices may deliver any value; far past full scale the filtered
    // sample no longer fits an integer, and must still clip, not wrap.
    const struct {
        float in;
        int32_t want;
    } cases[] = {{2.0f, 32767}, {-2.0f, -32768}, {1e30f, 32767}, {-1e30f, -32768}};
    for (const auto& k : cases) {
        for (int32_t out_ch : {1, 2}) {
            Source src{{48000, 1, kAuFloat32, false}, {std::vector<float>(9600, k.in)}};
            const auto out = convert(src, out_ch == 1 ? 8000 : 44100, out_ch);
            ASSERT_GT(out.size(), 1200u);
            for (size_t i = 400; i < 1200; ++i) ASSERT_EQ(out[i], k.want) << k.in << " at " << i << ", " << out_ch;
        }
    }
}

TEST(AuConverter, EachStereoChannelIsItsOwnMonoConversion)
{
    // The stereo filter runs two channels and two outputs at once; each
    // channel must come out exactly as that channel converted alone.
    const std::vector<float> l = tone(1000, 48000, 9600, 0.5), r = tone(6100, 48000, 9600, 0.7, 0.3);
    for (int32_t rate : {44100, 8000, 96000}) {
        Source st{{48000, 2, kAuFloat32, false}, {l, r}};
        const auto both = convert(st, rate, 2);
        for (int32_t ch = 0; ch < 2; ++ch) {
            Source one{{48000, 1, kAuFloat32, false}, {ch == 0 ? l : r}};
            const auto alone = convert(one, rate, 1);
            ASSERT_EQ(both.size(), 2 * alone.size()) << rate;
            for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(both[2 * i + ch], alone[i]) << rate << " ch " << ch << " at " << i;
        }
    }
}

TEST(AuConverter, OutputSizeMatchesWhatAFillProduces)
{
    AuConverter* c = au_conv_new({48000, 2, kAuFloat32, true}, 44100, 2);
    ASSERT_NE(c, nullptr);
    const std::vector<float> l = tone(300, 48000, 4800, 0.5);
    Source src{{48000, 2, kAuFloat32, true}, {l, l}};
    std::vector<uint8_t> out(4800 * 4);
    size_t fed = 0;
    for (int32_t block : {480, 1, 13, 480, 960, 7}) {
        const int32_t n = au_conv_output_frames(c, block);
        // Exactly the block's input is available to the fill.
        Source piece{src.fmt, {std::vector<float>(l.begin() + fed, l.begin() + fed + block),
                                std::vector<float>(l.begin() + fed, l.begin() + fed + block)}};
        EXPECT_EQ(au_conv_fill(c, &Source::proc, &piece, out.data(), n), n) << block;
        // What the fill did not pull yields no further output: at most one
        // output step of input stays behind, to be handed over again.
        const int32_t left = int32_t(piece.ch[0].size() - piece.pos);
        EXPECT_LE(left, 2) << block;
        EXPECT_EQ(au_conv_output_frames(c, left), 0) << block;
        fed += piece.pos;
    }
    au_conv_delete(c);
}

TEST(AuConverter, RefusesFormatsItCannotConvert)
{
    EXPECT_EQ(au_conv_new({0, 2, kAuFloat32, false}, 8000, 1), nullptr);
    EXPECT_EQ(au_conv_new({48000, 0, kAuFloat32, false}, 8000, 1), nullptr);
    EXPECT_EQ(au_conv_new({48000, 9, kAuFloat32, false}, 8000, 1), nullptr);
    EXPECT_EQ(au_conv_new({48000, 2, kAuFloat32, false}, 8000, 3), nullptr);
    EXPECT_EQ(au_conv_new({48000, 2, AuSampleType(9), false}, 8000, 1), nullptr);
    EXPECT_EQ(au_conv_new({47999, 2, kAuFloat32, false}, 8000, 1), nullptr);  // 8000/47999: too many phases
}

}  // namespace
