// MDFT-64: silent frames, quality, the kind test, band sending, midpoint
// reconstruction, repairs, cut and hostile frames.
#include "audio/codecs/mdft64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/codecs/mdft_bits.h"
#include "audio/codecs/pcm_be.h"

namespace {

struct Enc {
    T_Mdft64Enc* p = mdft64_encode_new();
    ~Enc() { mdft64_encode_delete(p); }
};
struct Dec {
    T_Mdft64Dec* p = mdft64_decode_new();
    ~Dec() { mdft64_decode_delete(p); }
};

std::vector<uint8_t> tone(int frames, double freq, double amp)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames * kMdft64FrameSamples * 2));
    for (int i = 0; i < frames * kMdft64FrameSamples; i++)
        pcm_put(pcm.data(), i, static_cast<int>(std::lround(amp * std::sin(2 * 3.14159265358979 * freq * i / 8000.0))));
    return pcm;
}

TEST(Mdft64, SilentFrameIsFourBytesAndDecodesToSilence)
{
    Enc e;
    Dec d;
    std::vector<uint8_t> pcm(768, 0), out(kMdft64MaxFrame), back(768, 0xAA);
    ASSERT_EQ(mdft64_encode_48ms(e.p, pcm.data(), out.data()), 4);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(be_get16(out.data() + 2), 8);
    ASSERT_EQ(mdft64_decode_48ms(d.p, out.data(), 4, back.data()), 768);
    for (uint8_t b : back) EXPECT_EQ(b, 0);
}

TEST(Mdft64, QualityKbpsAndNullStates)
{
    Enc e;
    mdft64_encode_set_quality(e.p, 1);
    EXPECT_FLOAT_EQ(mdft64_encode_quality_factor(e.p), 1.0f);
    mdft64_encode_set_quality(e.p, 10);
    EXPECT_FLOAT_EQ(mdft64_encode_quality_factor(e.p), 0.4f);
    mdft64_encode_set_quality(e.p, 0);
    EXPECT_FLOAT_EQ(mdft64_encode_quality_factor(e.p), 1.0f);
    EXPECT_EQ(mdft64_kbps(11), 30);
    EXPECT_EQ(mdft64_kbps(-3), 14);
    uint8_t buf[800] = {};
    EXPECT_EQ(mdft64_encode_48ms(nullptr, buf, buf), 0);
    EXPECT_EQ(mdft64_decode_48ms(nullptr, buf, 4, buf), 0);
    EXPECT_EQ(mdft64_decode_48ms_ext(nullptr, buf), 0);
    mdft64_encode_set_quality(nullptr, 3);
    EXPECT_EQ(mdft64_encode_reset(nullptr), nullptr);
    EXPECT_EQ(mdft64_decode_reset(nullptr), nullptr);
}

TEST(Mdft64, KindTestOnByteZero)
{
    Dec d;
    uint8_t frame[4] = {0x03, 0x00, 0x00, 0x08}, pcm[768];
    EXPECT_EQ(mdft64_decode_48ms(d.p, frame, 4, pcm), 768);  // bit 0 is bit 8 of L
    for (uint8_t b0 : {0x06, 0x04, 0x00, 0x22}) {
        frame[0] = b0;
        EXPECT_EQ(mdft64_decode_48ms(d.p, frame, 4, pcm), 0) << int(b0);
    }
    EXPECT_EQ(mdft64_decode_48ms(d.p, frame, 0, pcm), 0);
}

// A frame holding one value v in band `band` (q, G) decodes through the
// midpoint rule; the decoded output scales with (|v| + 1/2).
std::vector<uint8_t> one_value_frame(int band, int q, int g, int v, int k = 0)
{
    std::vector<int16_t> vals(kMdft64Bands, 0);
    vals[static_cast<size_t>(band)] = static_cast<int16_t>(q);
    for (int z = 0; z < k; z++) vals.push_back(0);
    vals.push_back(static_cast<int16_t>(v));
    std::vector<uint8_t> f(kMdft64MaxFrame);
    int32_t l = mdft64_bit_encode(vals.data(), static_cast<int32_t>(vals.size()), f.data() + 4, 384);
    f[0] = static_cast<uint8_t>(0x02 | (l >> 8));
    f[1] = static_cast<uint8_t>(l);
    be_put16(f.data() + 2, static_cast<uint16_t>(g));
    f.resize(static_cast<size_t>(4 + l));
    return f;
}

double energy(const uint8_t* pcm, int n)
{
    double e = 0;
    for (int i = 0; i < n; i++) e += double(pcm_get(pcm, i)) * pcm_get(pcm, i);
    return e;
}

TEST(Mdft64, MidpointReconstructionAndRepairs)
{
    // v = 1 and v = -1 in a band of q = 2 with G = 8: 25.5 and -25.5 before the
    // temporal transform; scale the test up with G so the output is not rounded away.
    Dec a, b, c;
    uint8_t pa[768], pb[768], pc[768];
    auto fa = one_value_frame(5, 2, 800, 1), fb = one_value_frame(5, 2, 800, -1), fc = one_value_frame(5, 2, 800, 3);
    mdft64_decode_48ms(a.p, fa.data(), static_cast<int32_t>(fa.size()), pa);
    mdft64_decode_48ms(b.p, fb.data(), static_cast<int32_t>(fb.size()), pb);
    mdft64_decode_48ms(c.p, fc.data(), static_cast<int32_t>(fc.size()), pc);
    double ea = energy(pa, 384);
    EXPECT_GT(ea, 0.0);
    for (int i = 0; i < 384; i++) EXPECT_EQ(pcm_get(pa, i), -pcm_get(pb, i)) << i;
    // (3 + 1/2) / (1 + 1/2) in amplitude: energy ratio 49/9, within truncation.
    EXPECT_NEAR(energy(pc, 384) / ea, 49.0 / 9.0, 0.05);

}

double projection(const uint8_t* r, const uint8_t* p)
{
    double rp = 0, pp = 0;
    for (int i = 256; i < 384; i++) {
        rp += double(pcm_get(r, i)) * pcm_get(p, i);
        pp += double(pcm_get(p, i)) * pcm_get(p, i);
    }
    return rp / pp;
}

TEST(Mdft64, RepairsFadeAndAlternateDirection)
{
    // Only the k = 1 temporal coefficient: mirroring the six blocks in time
    // negates it. The carried state's influence fades block by block, so
    // the last two output blocks are compared by projection on the good
    // frame's.
    auto f = one_value_frame(7, 3, 400, 5, 1);
    const int32_t n = static_cast<int32_t>(f.size());
    Dec d;
    uint8_t p[768], r[768];
    mdft64_decode_48ms(d.p, f.data(), n, p);
    ASSERT_GT(energy(p + 256, 256), 1e6);
    const float factor[3] = {-0.75f, 0.5625f, -0.421875f};
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(mdft64_decode_48ms_ext(d.p, r), 768);
        EXPECT_NEAR(projection(r, p), factor[k], 0.02) << k;
    }
    // A good frame restores the fade: the next repair is the first again.
    mdft64_decode_48ms(d.p, f.data(), n, r);
    mdft64_decode_48ms_ext(d.p, r);
    EXPECT_NEAR(projection(r, p), -0.75, 0.02);
}

TEST(Mdft64, ASingleValueOfOneSendsItsBand)
{
    // A low tone that quantises to a handful of small values still decodes
    // to sound: every band with any non-zero value is sent.
    Enc e;
    Dec d;
    auto pcm = tone(6, 1000, 300);
    std::vector<uint8_t> f(kMdft64MaxFrame), out(768);
    double eo = 0;
    for (int k = 0; k < 6; k++) {
        int32_t n = mdft64_encode_48ms(e.p, pcm.data() + k * 768, f.data());
        ASSERT_LE(n, kMdft64MaxFrame);
        ASSERT_EQ(mdft64_decode_48ms(d.p, f.data(), n, out.data()), 768);
        if (k >= 2) eo += energy(out.data(), 384);
    }
    EXPECT_GT(eo, 0.0);
}

TEST(Mdft64, CutAndHostileFramesStayInBounds)
{
    Enc e;
    Dec d;
    auto pcm = tone(3, 440, 12000);
    std::vector<uint8_t> f(kMdft64MaxFrame), out(768);
    int32_t n = 0;
    for (int k = 0; k < 3; k++) n = mdft64_encode_48ms(e.p, pcm.data() + k * 768, f.data());
    ASSERT_GT(n, 40);
    // Cut at every length: exact-size copies so ASan sees any over-read. An
    // empty frame is refused; any other cut decodes what it still holds, a
    // whole frame's samples.
    for (int32_t cut = 0; cut <= n; cut++) {
        std::unique_ptr<uint8_t[]> c(new uint8_t[static_cast<size_t>(cut > 0 ? cut : 1)]);
        std::copy(f.begin(), f.begin() + cut, c.get());
        EXPECT_EQ(mdft64_decode_48ms(d.p, c.get(), cut, out.data()), cut >= 1 ? 768 : 0) << cut;
    }
    // A frame of another kind is refused.
    std::vector<uint8_t> other(f.begin(), f.begin() + n);
    other[0] ^= 0x04;
    EXPECT_EQ(mdft64_decode_48ms(d.p, other.data(), n, out.data()), 0);
    // Largest global step and steps of every value of the 3-bit field and
    // beyond: the samples saturate at +-32767 instead of wrapping.
    std::vector<uint8_t> h = one_value_frame(3, 127, 65535, -128);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(mdft64_decode_48ms(d.p, h.data(), static_cast<int32_t>(h.size()), out.data()), 768);
        int lo = 0, hi = 0;
        for (int k = 0; k < 384; k++) {
            lo = std::min(lo, pcm_get(out.data(), k));
            hi = std::max(hi, pcm_get(out.data(), k));
        }
        EXPECT_EQ(lo, -32767) << i;
        EXPECT_EQ(hi, 32767) << i;
    }
}

}  // namespace

namespace {

// The smoothed level L follows the overall level with a time constant of 256
// frames and keeps G at L / 128 or more: after loud noise, silent frames
// still carry G = trunc(L / 128), falling by 255/256 a frame.
TEST(Mdft64, SmoothedLevelHoldsTheGlobalStepUpAfterLoudInput)
{
    Enc e;
    std::vector<uint8_t> pcm(768), out(kMdft64MaxFrame);
    uint32_t seed = 9;
    for (int f = 0; f < 400; f++) {
        for (int i = 0; i < 384; i++) {
            seed = seed * 1664525u + 1013904223u;
            pcm_put(pcm.data(), i, static_cast<int>(seed >> 16) % 20001 - 10000);
        }
        mdft64_encode_48ms(e.p, pcm.data(), out.data());
    }
    std::fill(pcm.begin(), pcm.end(), 0);
    std::vector<int> g;
    for (int f = 0; f < 200; f++) {
        int32_t n = mdft64_encode_48ms(e.p, pcm.data(), out.data());
        if (f >= 2) {
            ASSERT_EQ(n, 4);  // past the look-ahead, every band is dropped
        }
        g.push_back(be_get16(out.data() + 2));
    }
    // L after 400 frames of noise with an RMS of about 5774: 5774 (1 - (255/256)^400).
    double level = 5774 * (1 - std::pow(255.0 / 256, 400));
    EXPECT_NEAR(g[3], level * std::pow(255.0 / 256, 4) / 128, 2.0);
    EXPECT_NEAR(g[183], g[3] * std::pow(255.0 / 256, 180), 1.5);
    EXPECT_GT(g[183], 8);
}

}  // namespace
