// IMA ADPCM: the frame layout, silence, odd lengths, short and long frames,
// a hostile step index, and a tone's round trip.
#include "audio/codecs/adpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/codecs/pcm_be.h"

namespace {

// Exercises the ADPCM coder and decoder on small made-up signals and checks byte counts, carried
// state and noise. Samples are packed by pcm_of into the bytes adpcm4_code reads, and the frames
// go on to adpcm4_decoder. Each test that encodes owns a state that starts at zero, so the
// module-wide state is not touched and the tests can run in any order.
std::vector<uint8_t> pcm_of(const std::vector<int>& s)
{
    std::vector<uint8_t> p(s.size() * 2);
    for (size_t i = 0; i < s.size(); i++) pcm_put(p.data(), static_cast<int32_t>(i), s[i]);
    return p;
}

TEST(Adpcm, SilentFrameFromAFreshState)
{
    T_Adpcm4State st{0, 0};
    // The 0xAA fill makes a byte that was not written show up, since the expected result is all
    // zeros.
    std::vector<uint8_t> pcm(800, 0), out(kAdpcmFrameBytes, 0xAA), back(800, 0xAA);
    ASSERT_EQ(adpcm4_code(&st, pcm.data(), out.data(), 800), 204);
    // At step 7 a zero difference gives code 0 and moves the prediction by 7 >> 3 = 0, while the
    // index stays clamped at 0.
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    ASSERT_EQ(adpcm4_decoder(out.data(), back.data(), 204), 800);
    for (uint8_t b : back) EXPECT_EQ(b, 0);
}

TEST(Adpcm, OddSampleCountEndsWithAZeroLowNibble)
{
    T_Adpcm4State st{0, 0};
    auto pcm = pcm_of({1000, -1000, 3000});
    uint8_t out[8];
    // Three samples need two code bytes after the 4-byte header; the third code, 7 here, goes in
    // the high nibble of out[5].
    ASSERT_EQ(adpcm4_code(&st, pcm.data(), out, 6), 6);
    EXPECT_EQ(out[5] & 0x0F, 0);
    EXPECT_NE(out[5] & 0xF0, 0);
}

TEST(Adpcm, FrameLengthsGiveTheirSampleCounts)
{
    std::vector<uint8_t> frame(300, 0x77), out(800);
    frame[2] = 10;
    struct Case {
        int bytes, pcm;
    } cases[] = {{0, 0}, {3, 0}, {4, 0}, {5, 4}, {204, 800}, {300, 800}};
    for (const Case& c : cases) EXPECT_EQ(adpcm4_decoder(frame.data(), out.data(), c.bytes), c.pcm) << c.bytes;
}

TEST(Adpcm, StateCarriesFromFrameToFrameAndStepIndexIsLimited)
{
    T_Adpcm4State st{0, 0};
    std::vector<int> a(400), b(400);
    for (int i = 0; i < 400; i++) {
        a[static_cast<size_t>(i)] = static_cast<int>(8000 * std::sin(i * 0.2));
        b[static_cast<size_t>(i)] = static_cast<int>(8000 * std::sin((i + 400) * 0.2));
    }
    std::vector<uint8_t> f1(204), f2(204);
    adpcm4_code(&st, pcm_of(a).data(), f1.data(), 800);
    // Copied before the second call, which overwrites st.
    T_Adpcm4State end_of_first = st;
    adpcm4_code(&st, pcm_of(b).data(), f2.data(), 800);
    EXPECT_EQ(static_cast<int16_t>(be_get16(f2.data())), end_of_first.valprev);
    EXPECT_EQ(f2[2], end_of_first.index);
    // Shows the index really moved, so that the comparison above is not just zero against zero.
    EXPECT_GT(end_of_first.index, 20);
    // Decoding the first frame ends on the state the second frame opens with.
    std::vector<uint8_t> p1(800);
    adpcm4_decoder(f1.data(), p1.data(), 204);
    // The coder updates its prediction with the same rounding and clamping as the decoder, so the
    // match is exact.
    EXPECT_EQ(pcm_get(p1.data(), 399), end_of_first.valprev);
    // A header index beyond 88 decodes as 88: same output as 88 itself.
    std::vector<uint8_t> x = f2, y = f2, px(800), py(800);
    x[2] = 200;
    y[2] = 88;
    adpcm4_decoder(x.data(), px.data(), 204);
    adpcm4_decoder(y.data(), py.data(), 204);
    EXPECT_EQ(px, py);
}

TEST(Adpcm, ToneSurvivesTheRoundTrip)
{
    T_Adpcm4State st{0, 0};
    double es = 0, en = 0;
    for (int f = 0; f < 5; f++) {
        std::vector<int> s(400);
        // The phase runs on over frame boundaries, as the coder's state does.
        for (int i = 0; i < 400; i++) s[static_cast<size_t>(i)] = static_cast<int>(8231 * std::sin(2 * 3.14159265 * 1000 * (f * 400 + i) / 8000.0));
        auto pcm = pcm_of(s);
        std::vector<uint8_t> frame(204), back(800);
        adpcm4_code(&st, pcm.data(), frame.data(), 800);
        adpcm4_decoder(frame.data(), back.data(), 204);
        for (int i = 0; i < 400; i++) {
            if (f == 0 && i < 40) continue;  // the coder's step adapts first
            double d = pcm_get(back.data(), i) - s[static_cast<size_t>(i)];
            es += double(s[static_cast<size_t>(i)]) * s[static_cast<size_t>(i)];
            en += d * d;
        }
    }
    // 20 dB means the error energy is below a hundredth of the tone's.
    EXPECT_GT(10 * std::log10(es / en), 20.0);
}

}  // namespace
