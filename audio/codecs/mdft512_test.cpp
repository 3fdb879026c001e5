// MDFT-512: silent frames, quality, kinds, dequantisation, stereo sum and
// difference, repairs, and cut or hostile frames.
#include "audio/codecs/mdft512.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/codecs/mdft_bits.h"
#include "audio/codecs/pcm_be.h"

namespace {

// Runs encoder-made and hand-built frames through the mono and stereo entry points and checks
// return lengths, frame bytes and decoded PCM. Enc and Dec each own one codec state and free it
// when they go out of scope, so history carries from call to call within a test but not between
// tests. one_value_frame writes a frame with one known coefficient, stereo_tone supplies encoder
// input, and projection measures how loud a repair is against the good frame it replays.
struct Enc {
    T_Mdft512Enc* p = mdft512_encode_new();
    ~Enc() { mdft512_encode_delete(p); }
};
struct Dec {
    T_Mdft512Dec* p = mdft512_decode_new();
    ~Dec() { mdft512_decode_delete(p); }
};

// Bytes in one mono frame, at two bytes a sample; a stereo frame decodes to twice this.
constexpr int kMono = 2 * kMdft512FrameSamples;

TEST(Mdft512, SilentFramesAfterSilence)
{
    Enc e;
    Dec d;
    // The 0xAA fill makes sure that zeros found later were written by the decoder. The buffers
    // have stereo size, and the mono calls use the first half.
    std::vector<uint8_t> pcm(2 * kMono, 0), out(kMdft512StereoMax), back(2 * kMono, 0xAA);
    ASSERT_EQ(mdft512_encode_70ms(e.p, pcm.data(), out.data()), 5 + 18);
    EXPECT_EQ(out[0], 0x04);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 18);
    EXPECT_EQ(be_get16(out.data() + 3), 16);
    for (int i = 5; i < 23; i++) EXPECT_EQ(out[static_cast<size_t>(i)], 0);
    ASSERT_EQ(mdft512_decode_70ms(d.p, out.data(), 23, back.data()), kMono);
    for (int i = 0; i < kMono; i++) EXPECT_EQ(back[static_cast<size_t>(i)], 0);
    // Stereo: A and B each only their 18-byte band map.
    int32_t n = mdft512s_encode_70ms(e.p, pcm.data(), out.data());
    ASSERT_EQ(n, 5 + 18 + 3 + 18);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[23], 0);
    EXPECT_EQ(out[25], 18);
    ASSERT_EQ(mdft512s_decode_70ms(d.p, out.data(), n, back.data()), 2 * kMono);
    for (uint8_t b : back) EXPECT_EQ(b, 0);
}

TEST(Mdft512, QualityKbpsAndNullStates)
{
    Enc e;
    struct Case {
        int q;
        // The factor falls in a straight line from 2.5 at quality 1 to 0.75 at 10, so 6 gives 2.5
        // - 1.75 * 5 / 9 = 1.5277778. Qualities 0 and 11 check the clamping at both ends.
        float x;
    } cases[] = {{0, 2.5f}, {1, 2.5f}, {6, 1.5277778f}, {10, 0.75f}, {11, 0.75f}};
    for (const Case& c : cases) {
        mdft512_encode_set_quality(e.p, c.q);
        EXPECT_FLOAT_EQ(mdft512_encode_quality_factor(e.p), c.x) << c.q;
    }
    EXPECT_EQ(mdft512_kbps(0, 1), 22);
    EXPECT_EQ(mdft512_kbps(12, 2), 80);
    EXPECT_EQ(mdft512_kbps(5, 7), 48);
    // Byte 0 holds the mono kind, so the mono decoder's 0 below comes from the null state and not
    // from the kind test.
    uint8_t buf[16] = {4};
    EXPECT_EQ(mdft512_encode_70ms(nullptr, buf, buf), 0);
    EXPECT_EQ(mdft512s_encode_70ms(nullptr, buf, buf), 0);
    EXPECT_EQ(mdft512_decode_70ms(nullptr, buf, 16, buf), 0);
    EXPECT_EQ(mdft512_decode_70ms_ext(nullptr, buf), 0);
    EXPECT_EQ(mdft512s_decode_70ms_ext(nullptr, buf), 0);
    EXPECT_EQ(mdft512_decode_reset(nullptr), nullptr);
    EXPECT_EQ(mdft512_encode_reset(nullptr), nullptr);
}

TEST(Mdft512, DequantisationTakesTheFloor)
{
    // The first argument is 2G + 1, which keeps the half step in integers: 201 * 3 * -1 / 2 =
    // -301.5 goes down to -302, while +301.5 goes down to 301. Division that truncates would give
    // -301 for the negative case.
    EXPECT_EQ(mdft512_dequant(201, 3, -1), -302);
    EXPECT_EQ(mdft512_dequant(201, 3, 1), 301);
    // The largest G, step and magnitude together: 131071 * 7 * -128 / 2 is exact, and the product
    // before halving still fits 32 bits.
    EXPECT_EQ(mdft512_dequant(2 * 65535 + 1, 7, -128), -58719808);
}

// One band (q) with a single value at temporal coefficient k of its first line.
std::vector<uint8_t> one_value_frame(int band, int q, int g, int v, int k, bool stereo)
{
    uint8_t map[kMdft512MapBytes] = {}, runs[kMdft512RunBytes];
    map[band] = static_cast<uint8_t>(q);
    if (band >= 32) map[48 + kMdft512BandFirst[band] - 63] = 1;
    std::vector<uint8_t> f(kMdft512StereoMax);
    // The coded map starts after the 5-byte header and may take at most 255 bytes, because its
    // length is stored in the single byte f[2].
    int32_t w = mdft_qrun_encode(runs, mdft_qrun_count(map, runs), f.data() + 5, 255);
    // The k zeros in front place v at temporal coefficient k; nothing is written after it.
    std::vector<int16_t> vals(static_cast<size_t>(k) + 1, 0);
    vals.back() = static_cast<int16_t>(v);
    int32_t l = mdft_bit_encode(vals.data(), static_cast<int32_t>(vals.size()), f.data() + 5 + w, 1000);
    // Bits 0-1 carry the top of the 10-bit value length and bit 2 marks mono. A mono length of 300
    // gives 0x05 here and 44 in the next byte.
    f[0] = static_cast<uint8_t>((stereo ? 0 : 4) | (l >> 8));
    f[1] = static_cast<uint8_t>(l);
    f[2] = static_cast<uint8_t>(w);
    be_put16(f.data() + 3, static_cast<uint16_t>(g));
    int32_t n = 5 + w + l;
    if (stereo) {  // B: an 18-byte silent band map
        f[static_cast<size_t>(n)] = 0;
        f[static_cast<size_t>(n + 1)] = 0;
        f[static_cast<size_t>(n + 2)] = 18;
        std::fill(f.begin() + n + 3, f.begin() + n + 21, 0);
        n += 21;
    }
    f.resize(static_cast<size_t>(n));
    return f;
}

TEST(Mdft512, KindsDoNotCross)
{
    Dec d;
    auto mono = one_value_frame(10, 3, 500, 4, 0, false);
    auto stereo = one_value_frame(10, 3, 500, 4, 0, true);
    std::vector<uint8_t> pcm(2 * kMono, 0x5A);
    const std::vector<uint8_t> untouched = pcm;
    // A decoder given the other kind must return 0 and leave the output buffer as it was.
    EXPECT_EQ(mdft512s_decode_70ms(d.p, mono.data(), static_cast<int32_t>(mono.size()), pcm.data()), 0);
    EXPECT_EQ(mdft512_decode_70ms(d.p, stereo.data(), static_cast<int32_t>(stereo.size()), pcm.data()), 0);
    EXPECT_EQ(pcm, untouched);
    // Bits 2-5 decide; the others are ignored.
    mono[0] |= 0xC0;
    EXPECT_EQ(mdft512_decode_70ms(d.p, mono.data(), static_cast<int32_t>(mono.size()), pcm.data()), kMono);
    // Bits 2-5 now read 3 instead of 1, which is neither kind.
    mono[0] ^= 0x08;
    EXPECT_EQ(mdft512_decode_70ms(d.p, mono.data(), static_cast<int32_t>(mono.size()), pcm.data()), 0);
    // The refused frames changed no state: a repair still plays silence.
    Dec fresh;
    // A new decoder is needed here, since d has already accepted a good frame and its repair would
    // not be silent.
    EXPECT_EQ(mdft512s_decode_70ms(fresh.p, mono.data(), static_cast<int32_t>(mono.size()), pcm.data()), 0);
    mdft512_decode_70ms_ext(fresh.p, pcm.data());
    for (int i = 0; i < kMono; i++) EXPECT_EQ(pcm[static_cast<size_t>(i)], 0);
}

// Least-squares gain of r against p over samples from..to-1: the sum of r * p over the sum of p *
// p. A mirrored repair at three quarters gives about -0.75. A stride of 2 reads the left channel
// only, and p must not be silent in the range or the division is 0 / 0.
double projection(const uint8_t* r, const uint8_t* p, int stride, int from, int to)
{
    double rp = 0, pp = 0;
    for (int i = from; i < to; i++) {
        rp += double(pcm_get(r, i * stride)) * pcm_get(p, i * stride);
        pp += double(pcm_get(p, i * stride)) * pcm_get(p, i * stride);
    }
    return rp / pp;
}

TEST(Mdft512, RepairsUseGains192_144_108AndAlternateDirection)
{
    // Only temporal coefficient k = 1, which mirroring negates; the last
    // two output blocks hardly depend on the carried overlap.
    for (bool stereo : {false, true}) {
        auto f = one_value_frame(20, 5, 3000, 7, 1, stereo);
        const int32_t n = static_cast<int32_t>(f.size());
        const int stride = stereo ? 2 : 1;
        Dec d;
        std::vector<uint8_t> p(2 * kMono), r(2 * kMono);
        auto decode = stereo ? mdft512s_decode_70ms : mdft512_decode_70ms;
        auto extend = stereo ? mdft512s_decode_70ms_ext : mdft512_decode_70ms_ext;
        decode(d.p, f.data(), n, p.data());
        // Each repair in a row has three quarters of the gain before it, and the odd ones are
        // mirrored, hence the signs.
        const double want[3] = {-192.0 / 256, 144.0 / 256, -108.0 / 256};
        for (double w : want) {
            ASSERT_EQ(extend(d.p, r.data()), stereo ? 2 * kMono : kMono);
            EXPECT_NEAR(projection(r.data(), p.data(), stride, 2048, 3072), w, 0.01) << stereo;
        }
        // A good frame restarts the series, so the repair after it is again the first one, at
        // -0.75.
        decode(d.p, f.data(), n, r.data());
        extend(d.p, r.data());
        EXPECT_NEAR(projection(r.data(), p.data(), stride, 2048, 3072), -0.75, 0.01);
        if (stereo) {  // B silent: left equals right
            for (int i = 0; i < kMdft512FrameSamples; i++) EXPECT_EQ(pcm_get(p.data(), 2 * i), pcm_get(p.data(), 2 * i + 1));
        }
    }
}

// Interleaved big-endian PCM with fl on the left and fr on the right. Sample i runs on across
// frames, so the tones have no phase jump where one frame meets the next.
std::vector<uint8_t> stereo_tone(int frames, double fl, double fr, double amp)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 2 * kMono);
    for (int i = 0; i < frames * kMdft512FrameSamples; i++) {
        pcm_put(pcm.data(), 2 * i, static_cast<int>(std::lround(amp * std::sin(2 * M_PI * fl * i / 44100))));
        pcm_put(pcm.data(), 2 * i + 1, static_cast<int>(std::lround(amp * std::sin(2 * M_PI * fr * i / 44100))));
    }
    return pcm;
}

TEST(Mdft512, IdenticalChannelsLeaveTheDifferenceSilent)
{
    Enc e;
    Dec d;
    auto pcm = stereo_tone(4, 1000, 1000, 8000);
    std::vector<uint8_t> f(kMdft512StereoMax), out(2 * kMono);
    for (int k = 0; k < 4; k++) {
        int32_t n = mdft512s_encode_70ms(e.p, pcm.data() + k * 2 * kMono, f.data());
        ASSERT_LE(n, kMdft512StereoMax);
        // Offset of B's header: A's 5-byte header, its band map and its values, whose length is
        // rebuilt from bits 0-1 of byte 0 and byte 1. With equal channels B has no values, only 3
        // header bytes and the 18-byte map.
        int32_t hb = 5 + f[2] + (((f[0] & 3) << 8) | f[1]);
        EXPECT_EQ(f[static_cast<size_t>(hb)], 0);
        EXPECT_EQ(f[static_cast<size_t>(hb + 1)], 0);
        EXPECT_EQ(f[static_cast<size_t>(hb + 2)], 18);
        EXPECT_EQ(n, hb + 3 + 18);
        ASSERT_EQ(mdft512s_decode_70ms(d.p, f.data(), n, out.data()), 2 * kMono);
        for (int i = 0; i < kMdft512FrameSamples; i++) ASSERT_EQ(pcm_get(out.data(), 2 * i), pcm_get(out.data(), 2 * i + 1));
    }
}

TEST(Mdft512, CutAndHostileFramesStayInBounds)
{
    Enc e;
    Dec d;
    auto pcm = stereo_tone(2, 440, 3000, 20000);
    std::vector<uint8_t> f(kMdft512StereoMax), out(2 * kMono);
    int32_t n = 0;
    for (int k = 0; k < 2; k++) n = mdft512s_encode_70ms(e.p, pcm.data() + k * 2 * kMono, f.data());
    ASSERT_GT(n, 100);
    // An empty frame is refused; any other cut decodes what it still holds,
    // a whole frame's samples (exact-size copies so ASan sees any over-read).
    for (int32_t cut = 0; cut <= n; cut += (cut < 40 ? 1 : 7)) {
        std::unique_ptr<uint8_t[]> c(new uint8_t[static_cast<size_t>(cut > 0 ? cut : 1)]);
        std::copy(f.begin(), f.begin() + cut, c.get());
        EXPECT_EQ(mdft512s_decode_70ms(d.p, c.get(), cut, out.data()), cut >= 1 ? 2 * kMono : 0) << cut;
    }
    // A mono frame is not a stereo one, and the reverse.
    EXPECT_EQ(mdft512_decode_70ms(d.p, f.data(), n, out.data()), 0);
    // The largest step with the largest values in every line of the low bands.
    uint8_t map[kMdft512MapBytes] = {}, runs[kMdft512RunBytes];
    for (int b = 0; b < 32; b++) map[b] = 7;
    std::vector<uint8_t> h(kMdft512MonoMax);
    int32_t w = mdft_qrun_encode(runs, mdft_qrun_count(map, runs), h.data() + 5, 255);
    // The 32 low bands cover 63 lines of six temporal coefficients each, 378 values in all.
    std::vector<int16_t> vals(63 * 6);
    for (size_t i = 0; i < vals.size(); i++) vals[i] = (i & 1) ? 128 : -128;
    // With the 5-byte header this limit holds the frame to 1024 bytes, and the length stays within
    // its 10 bits.
    int32_t l = mdft_bit_encode(vals.data(), static_cast<int32_t>(vals.size()), h.data() + 5 + w, 1019 - w);
    h[0] = static_cast<uint8_t>(4 | (l >> 8));
    h[1] = static_cast<uint8_t>(l);
    h[2] = static_cast<uint8_t>(w);
    be_put16(h.data() + 3, 65535);
    // Good frames and repairs take turns, so the extreme overlap is carried into both paths. The
    // buffer checked below holds the last repair, which reaches both limits even at its reduced
    // gain.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(mdft512_decode_70ms(d.p, h.data(), 5 + w + l, out.data()), kMono);
        ASSERT_EQ(mdft512_decode_70ms_ext(d.p, out.data()), kMono);
    }
    // The samples saturate at +-32767 instead of wrapping.
    int lo = 0, hi = 0;
    for (int i = 0; i < kMdft512FrameSamples; i++) {
        lo = std::min(lo, pcm_get(out.data(), i));
        hi = std::max(hi, pcm_get(out.data(), i));
    }
    EXPECT_EQ(lo, -32767);
    EXPECT_EQ(hi, 32767);
}

}  // namespace
