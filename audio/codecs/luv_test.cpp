// LUV: silent frames, the step index's limits, the bit code's known words,
// quantiser settings, extensions, the filter bank's delay, and cut frames.
#include "audio/codecs/luv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "audio/codecs/mdft_bits.h"
#include "audio/codecs/pcm_be.h"

namespace {

// Exercises the LUV encoder and decoder mostly through their public calls: PCM built in a test
// goes through wv_luve_encode_50ms, and the frame then goes to wv_luvd_decode_50ms or is inspected
// directly. Each test makes its own codec states through small owning wrappers that free them on
// scope exit, even when an ASSERT returns early. Frames must go through one state in playing
// order, since both the bank delay and the extensions depend on earlier frames. The code word test
// needs no state and calls the bit coder directly.
struct Enc {
    T_LuvEnc* p = wv_luve_new();
    ~Enc() { wv_luve_delete(p); }
};
struct Dec {
    T_LuvDec* p = wv_luvd_new();
    ~Dec() { wv_luvd_delete(p); }
};

TEST(Luv, SilentFrameIsThreeBytes)
{
    Enc e;
    Dec d;
    // The 0xAA fill makes the zero check meaningful: a byte the decoder left unwritten would show
    // up.
    std::vector<uint8_t> pcm(800, 0), out(kLuvMaxFrame), back(800, 0xAA);
    ASSERT_EQ(wv_luve_encode_50ms(e.p, pcm.data(), out.data()), 3);
    // The new encoder's minimum index is 10, stored as 10 - 5 = 5; the code length is 0.
    EXPECT_EQ(out[0], 0x05);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x00);
    ASSERT_EQ(wv_luvd_decode_50ms(d.p, out.data(), 3, back.data()), 800);
    for (uint8_t b : back) EXPECT_EQ(b, 0);
}

TEST(Luv, StepIndexLimits)
{
    Enc e;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float s;
        // Division truncates: 649 / 50 = 12.98 gives 12 and 1749 / 50 = 34.98 gives 34, while 1800
        // / 50 = 36 is cut to 35. NaN must land on the minimum, 10.
        int index;
    } cases[] = {{inf, 35}, {1e30f, 35}, {std::nanf(""), 10}, {0.0f, 10}, {649.0f, 12}, {1800.0f, 35}, {1749.0f, 34}};
    for (const Case& c : cases) EXPECT_EQ(wv_luve_step_index(e.p, c.s), c.index) << c.s;
    // White noise: every subband about as loud, a tiny sigma, the coarsest step.
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> d(-3000, 3000);
    std::vector<uint8_t> pcm(800), out(kLuvMaxFrame);
    for (int f = 0; f < 3; f++) {
        for (int i = 0; i < 400; i++) pcm_put(pcm.data(), i, d(rng));
        wv_luve_encode_50ms(e.p, pcm.data(), out.data());
        // The field holds the index less 5, so 35 travels as 30.
        EXPECT_EQ((out[0] & 0x3F) + 5, 35);
    }
}

TEST(Luv, QuantiserSettings)
{
    Enc e;
    struct Case {
        float q, stored;
        int min_index;
    } cases[] = {{0.1f, 0.1f, 5}, {0.5f, 0.5f, 10}, {1.0f, 1.0f, 16}, {0.05f, 0.1f, 5}, {3.0f, 1.0f, 16}, {40.0f / 120.0f, 40.0f / 120.0f, 7}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(wv_luve_set_quant(e.p, c.q), c.stored);
        EXPECT_EQ(wv_luve_min_index(e.p), c.min_index) << c.q;
    }
}

TEST(Luv, CodeWordsOfRunsAndLargeValues)
{
    // 300 zeros then +1: groups for digits 4, 2, 2, 4, then 1 0 0.
    std::vector<int16_t> v(301, 0);
    // 300 = 4 + 2x4 + 2x16 + 4x64, lowest digit first, with digits 1 to 4 rather than 0 to 3.
    v[300] = 1;
    uint8_t out[16];
    int32_t n = mdft64_bit_encode(v.data(), 301, out, 512);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[0], 0x64);  // 011 001 00
    EXPECT_EQ(out[1], 0xB8);  // 1 011 100 0
    // -200 goes as -128: 1111 1111 1 111111.
    int16_t big = -200;
    ASSERT_EQ(mdft64_bit_encode(&big, 1, out, 512), 2);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFE);
}

// The phase runs on from sample f * 400, so consecutive frames join into one unbroken sine.
std::vector<uint8_t> tone_frame(int f, double freq, double amp)
{
    std::vector<uint8_t> pcm(800);
    for (int i = 0; i < 400; i++) pcm_put(pcm.data(), i, static_cast<int>(std::lround(amp * std::sin(2 * M_PI * freq * (f * 400 + i) / 8000))));
    return pcm;
}

TEST(Luv, ExtensionsFadeTheSubbandsByAQuarterEachTime)
{
    Enc e;
    Dec d;
    std::vector<uint8_t> out(kLuvMaxFrame), pcm(800);
    int32_t n = 0;
    for (int f = 0; f < 3; f++) n = wv_luve_encode_50ms(e.p, tone_frame(f, 700, 6000).data(), out.data());
    ASSERT_EQ(wv_luvd_decode_50ms(d.p, out.data(), n, pcm.data()), 800);
    // A copy, because the extensions below change the decoder's own subbands.
    std::vector<float> base(wv_luvd_subbands(d.p), wv_luvd_subbands(d.p) + 400);
    double e0 = 0;
    for (float x : base) e0 += double(x) * x;
    // With silent subbands the fade comparison would pass whatever the factor.
    ASSERT_GT(e0, 0.0);
    // Powers of 0.75: each extension fades the previous result, not the original frame.
    for (double f : {0.75, 0.5625, 0.421875}) {
        ASSERT_EQ(wv_luvd_decode_50ms_ext(d.p, pcm.data()), 800);
        for (int i = 0; i < 400; i++) ASSERT_NEAR(wv_luvd_subbands(d.p)[i], base[static_cast<size_t>(i)] * f, 1e-3 * std::fabs(base[static_cast<size_t>(i)]) + 1e-3);
    }
}

TEST(Luv, ToneReturnsAfterTheBankDelay)
{
    Enc e;
    Dec d;
    std::vector<int> in, back;
    std::vector<uint8_t> out(kLuvMaxFrame), pcm(800);
    for (int f = 0; f < 6; f++) {
        auto frame = tone_frame(f, 440, 5000);
        for (int i = 0; i < 400; i++) in.push_back(pcm_get(frame.data(), i));
        int32_t n = wv_luve_encode_50ms(e.p, frame.data(), out.data());
        ASSERT_LE(n, kLuvMaxFrame);
        wv_luvd_decode_50ms(d.p, out.data(), n, pcm.data());
        for (int i = 0; i < 400; i++) back.push_back(pcm_get(pcm.data(), i));
    }
    const int delay = 128;  // the analysis and synthesis trees' delay
    double es = 0, en = 0;
    // Starting at 800 skips the first two frames, where the filters are still filling, and keeps i
    // - delay from wrapping below zero.
    for (size_t i = 800; i < back.size(); i++) {
        double r = in[i - delay];
        es += r * r;
        en += (back[i] - r) * (back[i] - r);
    }
    // 15 dB means the signal has about 32 times the energy of the error.
    EXPECT_GT(10 * std::log10(es / en), 15.0);
}

TEST(Luv, CutAndHostileFramesStayInBounds)
{
    Enc e;
    Dec d;
    std::vector<uint8_t> out(kLuvMaxFrame), pcm(800);
    int32_t n = wv_luve_encode_50ms(e.p, tone_frame(0, 300, 9000).data(), out.data());
    ASSERT_GT(n, 20);
    for (int32_t cut = 0; cut <= n; cut++) {
        // The block is exactly cut bytes long, so a memory checker can catch a read past the
        // payload; an empty cut still gets one byte.
        std::unique_ptr<uint8_t[]> c(new uint8_t[static_cast<size_t>(cut > 0 ? cut : 1)]);
        std::copy(out.begin(), out.begin() + cut, c.get());
        EXPECT_EQ(wv_luvd_decode_50ms(d.p, c.get(), cut, pcm.data()), cut >= 3 ? 800 : 0);
    }
    // Largest step, a claimed length past the payload, every value at 128:
    // the samples saturate at 16 bits.
    std::vector<uint8_t> h(3 + 400, 0xFF);
    // 63 + 5 = 68, a step of 3400, well above the encoder's top index of 35.
    h[0] = 0x3F;
    // With the next byte this claims 511 code bytes where 400 follow.
    h[1] = 0x01;
    h[2] = 0xFF;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(wv_luvd_decode_50ms(d.p, h.data(), static_cast<int32_t>(h.size()), pcm.data()), 800);
        // Extending after each decode also runs the repair path from the loudest state.
        ASSERT_EQ(wv_luvd_decode_50ms_ext(d.p, pcm.data()), 800);
    }
    // A run whose groups never end: all zeros.
    std::vector<uint8_t> z(200, 0);
    // 197 = 200 - 3, so here the claimed length matches the payload.
    z[2] = 197;
    ASSERT_EQ(wv_luvd_decode_50ms(d.p, z.data(), 200, pcm.data()), 800);
    EXPECT_EQ(wv_luvd_decode_50ms(nullptr, z.data(), 200, pcm.data()), 0);
    EXPECT_EQ(wv_luve_encode_50ms(nullptr, pcm.data(), z.data()), 0);
    EXPECT_EQ(wv_luvd_decode_50ms_ext(nullptr, pcm.data()), 0);
}

}  // namespace
