// Regression pin of the coded bytes and reconstructions. The digests below
// were recorded from the plain scalar code; every faster path (vector
// kernels, shortcuts) must leave both the stream and the reconstruction
// bit for bit as they were, since peers decode exactly what we predict from.
// Covered: noise frames that drive levels to their limits at quantiser 3,
// the deblocking filter at 13 and 30, and the large-picture search settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/video/synthetic_clip.h"
#include "video/h263/h263.h"

namespace {

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
};

struct DigestCase {
    int w, h, frames, quant;
    bool deblock;
    uint64_t stream, recon;
};

// Stream and reconstruction digests of one run.
std::pair<uint64_t, uint64_t> run_case(const DigestCase& c)
{
    video_test::SyntheticClip clip(c.w, c.h, c.frames);
    std::vector<uint8_t> y(static_cast<size_t>(c.w) * c.h), u(y.size() / 4), v(y.size() / 4);
    std::mt19937 rng(99);
    H263Encoder* e = encoderInit(c.w, c.h);
    EXPECT_NE(e, nullptr);
    if (!e) return {0, 0};
    setFrameQuant(e, c.quant);
    setDeblockingFilter(e, c.deblock);
    const int W = (c.w + 15) & ~15, H = (c.h + 15) & ~15;
    static const int imp[8] = {0, 3, 3, 2, 3, 1, 3, 2};
    Fnv s, r;
    for (int n = 0; n < c.frames; ++n) {
        clip.frame(n, y.data(), u.data(), v.data());
        if (n % 5 == 4) {
            // Uniform noise over the lower half: extreme residuals and levels.
            for (size_t i = y.size() / 2; i < y.size(); ++i) y[i] = static_cast<uint8_t>(rng());
            for (size_t i = u.size() / 2; i < u.size(); ++i) u[i] = static_cast<uint8_t>(rng()), v[i] = static_cast<uint8_t>(rng());
        }
        const uint8_t* data = nullptr;
        int len = 0;
        EXPECT_EQ(encodeFrame(e, y.data(), u.data(), v.data(), imp[n % 8], &data, &len), 1);
        s.add(data, static_cast<size_t>(len));
        r.add(getEncLum(e), static_cast<size_t>(W) * H);
        r.add(getEncCb(e), static_cast<size_t>(W) * H / 4);
        r.add(getEncCr(e), static_cast<size_t>(W) * H / 4);
    }
    encoderDispose(e);
    return {s.h, r.h};
}

TEST(StreamDigest, BytesAndReconstructionsStayAsRecorded)
{
    ASSERT_EQ(initCodec(), 1);
    const DigestCase cases[] = {
        {160, 120, 12, 3, false, 0x15b8d2a7bc7b2320ull, 0xab19ff7b38d59b71ull},
        {176, 144, 10, 7, false, 0x8c10d70a6b26291cull, 0x0ac8bdd943934d51ull},
        {320, 240, 12, 13, true, 0x1f3c28f6efd0a17dull, 0xb0f276c525330c9aull},
        {640, 480, 8, 30, true, 0xcf1c2da7f91190beull, 0xcfcf5efd1888c356ull},
    };
    for (const DigestCase& c : cases) {
        const auto [stream, recon] = run_case(c);
        EXPECT_EQ(stream, c.stream) << c.w << "x" << c.h << " q" << c.quant << std::hex << " stream 0x" << stream;
        EXPECT_EQ(recon, c.recon) << c.w << "x" << c.h << " q" << c.quant << std::hex << " recon 0x" << recon;
    }
}

}  // namespace
