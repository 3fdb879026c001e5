// Every codec carries a -12 dBFS tone and spoken speech: the tone comes back
// at its frequency and within 1 dB of its level after the codec's delay, and
// the speech keeps a signal-to-noise ratio above a floor set from the
// codec's first measured run. The speech is made at build time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "audio/codecs/adpcm.h"
#include "audio/codecs/luv.h"
#include "audio/codecs/mdft512.h"
#include "audio/codecs/mdft64.h"
#include "audio/codecs/pcm_be.h"

namespace {

// Puts codecs with different rates, frame sizes and delays behind one pair of encode and decode
// calls, so the same signal checks run on each. A list from codecs() goes through run(), which
// encodes and decodes frame by frame; the tests then shift by the delay and compare output with
// input. The noise test calls encode and decode itself to watch the frame buffer. The coder
// objects are static and shared by all lists, so a list is to be used up before codecs() is called
// again.
struct Codec {
    const char* name;
    int rate, channels, frame;  // frame: samples per channel
    int delay;                  // samples per channel
    double speech_floor_db;  // about 1.5 dB under the first measured run
    std::function<int32_t(const uint8_t*, uint8_t*)> encode;
    std::function<int32_t(const uint8_t*, int32_t, uint8_t*)> decode;
};

// Runs whole frames of interleaved samples through the codec.
std::vector<int> run(const Codec& c, const std::vector<int>& in)
{
    const int per = c.frame * c.channels;
    std::vector<uint8_t> pcm(static_cast<size_t>(2 * per)), frame(2048), back(static_cast<size_t>(2 * per));
    std::vector<int> out;
    // Only whole frames are coded; a shorter tail is dropped, so the output can be shorter than
    // the input.
    for (size_t f = 0; f + static_cast<size_t>(per) <= in.size(); f += static_cast<size_t>(per)) {
        for (int i = 0; i < per; i++) pcm_put(pcm.data(), i, in[f + static_cast<size_t>(i)]);
        int32_t n = c.encode(pcm.data(), frame.data());
        EXPECT_GT(n, 0);
        // Two bytes per sample over all channels: the decoder must return a full frame from the
        // first call on, even while its delay is still filling.
        EXPECT_EQ(c.decode(frame.data(), n, back.data()), 2 * per);
        for (int i = 0; i < per; i++) out.push_back(pcm_get(back.data(), i));
    }
    return out;
}

std::vector<Codec> codecs(int quality = 6)
{
    // Static, so the lambdas below can use these without capturing them and they outlive the
    // returned list.
    static T_Adpcm4State adpcm;
    static T_LuvEnc* luve = wv_luve_new();
    static T_LuvDec* luvd = wv_luvd_new();
    static T_Mdft64Enc* e64 = mdft64_encode_new();
    static T_Mdft64Dec* d64 = mdft64_decode_new();
    static T_Mdft512Enc* e512 = mdft512_encode_new();
    static T_Mdft512Dec* d512 = mdft512_decode_new();
    // Later calls find the objects as the previous test left them, so these states are put back to
    // their start before the quality is set.
    adpcm = T_Adpcm4State{0, 0};
    mdft64_encode_reset(e64);
    mdft64_decode_reset(d64);
    mdft512_encode_reset(e512);
    mdft512_decode_reset(d512);
    mdft64_encode_set_quality(e64, quality);
    mdft512_encode_set_quality(e512, quality);
    // A smaller value is finer: 0.5 gives a minimum step index of 10, a step of 500, and 0.1 gives
    // 5, a step of 250.
    wv_luve_set_quant(luve, quality == 10 ? 0.1f : 0.5f);
    // The lambdas bring the codecs to one argument order; adpcm4_decoder, for one, takes its
    // output before the length. The last two entries share one encoder and one decoder, so finish
    // one entry before starting the next.
    return {
        {"adpcm", 8000, 1, 400, 0, 18.0, [](const uint8_t* p, uint8_t* o) { return adpcm4_code(&adpcm, p, o, 800); },
         [](const uint8_t* f, int32_t n, uint8_t* o) { return adpcm4_decoder(f, o, n); }},
        {"luv", 8000, 1, 400, 128, 14.5, [](const uint8_t* p, uint8_t* o) { return wv_luve_encode_50ms(luve, p, o); },
         [](const uint8_t* f, int32_t n, uint8_t* o) { return wv_luvd_decode_50ms(luvd, f, n, o); }},
        {"mdft64", 8000, 1, 384, 320, 17.0, [](const uint8_t* p, uint8_t* o) { return mdft64_encode_48ms(e64, p, o); },
         [](const uint8_t* f, int32_t n, uint8_t* o) { return mdft64_decode_48ms(d64, f, n, o); }},
        {"mdft512", 44100, 1, 3072, 2560, 18.0,
         [](const uint8_t* p, uint8_t* o) { return mdft512_encode_70ms(e512, p, o); },
         [](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512_decode_70ms(d512, f, n, o); }},
        {"mdft512s", 44100, 2, 3072, 2560, 18.0,
         [](const uint8_t* p, uint8_t* o) { return mdft512s_encode_70ms(e512, p, o); },
         [](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512s_decode_70ms(d512, f, n, o); }},
    };
}

// Amplitude of the component at freq in channel ch of x over [from, to), and
// the share of that stretch's energy outside it.
void fit(const std::vector<int>& x, int channels, int ch, int from, int to, double freq, int rate, double* amp,
         double* rest)
{
    double i_sum = 0, q_sum = 0, e = 0;
    int n = to - from;
    for (int k = from; k < to; k++) {
        double v = x[static_cast<size_t>(k * channels + ch)];
        double w = 2 * M_PI * freq * k / rate;
        // Correlating with both cosine and sine makes the result independent of the tone's phase,
        // so the codec's delay need not be known exactly.
        i_sum += v * std::cos(w);
        q_sum += v * std::sin(w);
        e += v * v;
    }
    // For a tone of amplitude A the two sums combine to about n * A / 2, hence the factor 2 / n.
    // Its energy is n * A * A / 2, which is what gets subtracted from e below. Both hold closely
    // when the stretch spans many periods.
    double a = 2.0 / n * std::hypot(i_sum, q_sum);
    *amp = a;
    *rest = (e - n * a * a / 2) / e;
}

TEST(CodecSignals, MinusTwelveDbfsToneReturnsAtItsFrequencyAndLevel)
{
    // About 8231, a quarter of full scale.
    const double amp = 32767 * std::pow(10.0, -12 / 20.0);
    for (const Codec& c : codecs()) {
        const double freq = 1000;
        // Twenty frames of 400 samples make one second at 8 kHz; eight of 3072 make about 0.56 s
        // at 44.1 kHz.
        int samples = c.frame * (c.rate == 8000 ? 20 : 8);
        std::vector<int> in(static_cast<size_t>(samples * c.channels));
        for (int k = 0; k < samples; k++)
            for (int ch = 0; ch < c.channels; ch++)
                in[static_cast<size_t>(k * c.channels + ch)] = static_cast<int>(std::lround(amp * std::sin(2 * M_PI * freq * k / c.rate)));
        std::vector<int> out = run(c, in);
        for (int ch = 0; ch < c.channels; ch++) {
            double a, rest;
            // Measuring starts two frames after the delay, which leaves out the silence at the
            // start and the coder's first adaptation. For luv that is sample 128 + 800 = 928.
            fit(out, c.channels, ch, c.delay + 2 * c.frame, samples, freq, c.rate, &a, &rest);
            double db = 20 * std::log10(a / amp);
            std::printf("%s ch %d: tone %+.2f dB, %.1f%% of energy elsewhere\n", c.name, ch, db, 100 * rest);
            // Silent output fails as well: its level is minus infinity and its rest is NaN.
            EXPECT_NEAR(db, 0.0, 1.0) << c.name;
            EXPECT_LT(rest, 0.05) << c.name;
        }
    }
}

// Reads big-endian 16-bit samples until the file ends, dropping an odd last byte. A file that
// cannot be opened gives an empty vector, which the caller takes as a reason to skip.
std::vector<int> load_speech(const std::string& file)
{
    std::vector<int> s;
    FILE* f = std::fopen((std::string(DK_SPEECH_DIR) + "/" + file).c_str(), "rb");
    if (!f) return s;
    uint8_t b[2];
    while (std::fread(b, 1, 2, f) == 2) s.push_back(static_cast<int16_t>((b[0] << 8) | b[1]));
    std::fclose(f);
    return s;
}

TEST(CodecSignals, SpeechKeepsItsSignalToNoiseRatio)
{
    std::vector<int> s8 = load_speech("speech8k.raw"), s44 = load_speech("speech44k.raw");
    if (s8.empty() || s44.empty()) GTEST_SKIP() << "no speech: espeak-ng and sox were not found at build time";
    for (const Codec& c : codecs()) {
        std::vector<int> in = c.rate == 8000 ? s8 : s44;
        if (c.rate != 8000 && c.channels == 1) {  // the left channel alone
            // The 44.1 kHz speech is interleaved stereo. Copying in place works because the read
            // position 2 * k is never behind the write position k.
            for (size_t k = 0; k < in.size() / 2; k++) in[k] = in[2 * k];
            in.resize(in.size() / 2);
        }
        std::vector<int> out = run(c, in);
        double es = 0, en = 0;
        // The delay counts samples per channel but the vectors are interleaved, so stereo doubles
        // it: 2560 becomes 5120.
        size_t lag = static_cast<size_t>(c.delay * c.channels);
        // Output k belongs to input k - lag. Since out is never longer than in, the index stays in
        // range.
        for (size_t k = lag; k < out.size(); k++) {
            double r = in[k - lag];
            es += r * r;
            en += (out[k] - r) * (out[k] - r);
        }
        // The error is taken sample by sample, so a wrong delay in the table lowers this figure
        // even if the codec itself is unchanged.
        double snr = 10 * std::log10(es / en);
        std::printf("%s: speech SNR %.2f dB over %zu samples\n", c.name, snr, out.size() / static_cast<size_t>(c.channels));
        EXPECT_GT(snr, c.speech_floor_db) << c.name;
    }
}

}  // namespace

namespace {

TEST(CodecSignals, LoudNoiseAtTheFinestQualityStaysWithinEachFrameBound)
{
    std::vector<Codec> all = codecs(10);
    // Matched to the codecs by position, not by name, so the rows must keep the order of the list
    // in codecs().
    struct Bound {
        const char* name;
        int max;
    } bounds[] = {{"adpcm", kAdpcmFrameBytes}, {"luv", kLuvMaxFrame}, {"mdft64", kMdft64MaxFrame},
                  {"mdft512", kMdft512MonoMax}, {"mdft512s", kMdft512StereoMax}};
    // A fixed seed gives the same noise on every run; it runs on from codec to codec.
    uint32_t seed = 1;
    for (size_t i = 0; i < all.size(); i++) {
        const Codec& c = all[i];
        const int per = c.frame * c.channels;
        // The buffer is larger than the bounds and filled with 0xEE, so the byte just past a bound
        // shows whether an encoder wrote there.
        std::vector<uint8_t> pcm(static_cast<size_t>(2 * per)), frame(4096, 0xEE), back(static_cast<size_t>(2 * per));
        for (int f = 0; f < 3; f++) {
            for (int k = 0; k < per; k++) {
                // A linear congruential generator, wrapping modulo 2 to the 32nd. The samples come
                // from the upper 16 bits because the low bits of such a generator repeat after
                // short periods.
                seed = seed * 1664525u + 1013904223u;
                pcm_put(pcm.data(), k, static_cast<int16_t>(seed >> 16));
            }
            int32_t n = c.encode(pcm.data(), frame.data());
            EXPECT_LE(n, bounds[i].max) << c.name;
            if (c.rate == 44100) {
                EXPECT_GT(n, bounds[i].max - 40) << c.name;  // noise fills the room
            }
            EXPECT_EQ(frame[static_cast<size_t>(bounds[i].max)], 0xEE) << c.name;  // nothing written past the bound
            EXPECT_EQ(c.decode(frame.data(), n, back.data()), 2 * per) << c.name;
        }
    }
}

}  // namespace
