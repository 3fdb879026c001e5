// Every vector build of the inner loops against the plain build, on random
// input and on the edges where lanes saturate or a shortcut is taken: full
// scale residuals, the largest coefficients a picture can carry, blocks
// with only a DC or only a first row or column, samples at 0 and 255, both
// rounding types.
#include "video/h263/h263_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "video/h263/h263.h"
#include "video/h263/h263_transform.h"

namespace {

class Kernels : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(initCodec(), 1);
        fill_scalar_kernels(plain_);
    }
    void TearDown() override { select_kernels(best_kernel_level()); }

    // Runs body once per vector build the processor has.
    template <typename Body>
    void each_build(Body body)
    {
        for (int level = kKernelSse2; level <= best_kernel_level(); ++level) {
            ASSERT_EQ(select_kernels(level), level);
            SCOPED_TRACE(testing::Message() << "build " << level);
            body(level);
        }
    }

    CodecKernels plain_{};
    std::mt19937 rng_{2024};
};

// A value pattern for a block: random, random sparse, or an extreme.
void fill_coefficients(std::mt19937& rng, int kind, int16_t* c)
{
    std::memset(c, 0, 64 * sizeof(int16_t));
    std::uniform_int_distribution<int> pos(0, 63);
    switch (kind) {
    case 0:  // a few small coefficients, as in most coded blocks
        for (int k = 0; k < 6; ++k) c[pos(rng)] = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
        break;
    case 1:  // dense, moderate
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
        break;
    case 2:  // dense at the dequantiser's limits
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(rng() & 1 ? 7905 : -7905);
        break;
    case 3:  // a single large high-frequency coefficient
        c[pos(rng)] = static_cast<int16_t>(rng() & 1 ? 7905 : -7905);
        break;
    case 4:  // DC only, over the whole 16-bit range
        c[0] = static_cast<int16_t>(rng());
        break;
    case 5:  // first row or first column only: small, at the dequantiser's
             // limits, or over the whole 16-bit range
    case 6: {
        const int scale = rng() % 3 == 0 ? 401 : rng() % 2 ? 15811 : 65536;
        for (int k = 0; k < 8; ++k)
            if (rng() % 3) c[kind == 5 ? k : k * 8] = static_cast<int16_t>(static_cast<int>(rng() % scale) - scale / 2);
        break;
    }
    default:  // anything at all
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(rng());
        break;
    }
}

TEST_F(Kernels, InverseTransformEqualsThePlainBuild)
{
    each_build([&](int) {
        for (int n = 0; n < 8000; ++n) {
            alignas(32) int16_t c[64], want[64], got[64];
            fill_coefficients(rng_, n % 8, c);
            plain_.idct(c, want);
            g_kernels.idct(c, got);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << n << " kind " << n % 8;
        }
    });
}

TEST_F(Kernels, ForwardTransformAndQuantisationEqualThePlainBuild)
{
    ehc_initQDCT();
    // Patterns: random residuals, random intra samples, and full-scale
    // checkerboards and stripes that put all energy in one coefficient.
    auto pattern = [&](int kind, int16_t* r) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int v;
                switch (kind) {
                case 0: v = static_cast<int>(rng_() % 511) - 255; break;
                case 1: v = static_cast<int>(rng_() % 256); break;
                case 2: v = ((x + y) & 1) ? 255 : -255; break;
                case 3: v = (x & 1) ? 255 : 0; break;
                case 4: v = (y < 4) ? -255 : 255; break;
                default: v = static_cast<int>(rng_() % 7) - 3; break;  // near the dead zone
                }
                r[y * 12 + x] = static_cast<int16_t>(v);
            }
    };
    each_build([&](int level) {
        for (int q = 1; q <= 31; ++q)
            for (int n = 0; n < 60; ++n) {
                int16_t r[8 * 12];  // rows 12 apart: the stride is honoured
                pattern(n % 6, r);
                for (bool intra : {false, true}) {
                    int16_t want[64], got[64];
                    std::memset(want, 0x55, sizeof want);
                    std::memset(got, 0x55, sizeof got);
                    select_kernels(kKernelScalar);
                    const int a = intra ? qdctIntra(r, 12, want, q) : qdctInter(r, 12, want, q);
                    select_kernels(level);
                    const int b = intra ? qdctIntra(r, 12, got, q) : qdctInter(r, 12, got, q);
                    ASSERT_EQ(a, b) << "q " << q << " pattern " << n % 6 << " intra " << intra;
                    ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "q " << q << " pattern " << n % 6;
                }
            }
    });
}

TEST_F(Kernels, DequantisationEqualsThePlainBuild)
{
    each_build([&](int) {
        for (int q = 1; q <= 31; ++q)
            for (int n = 0; n < 20; ++n) {
                // Levels over the whole 16-bit range (limited to -127..128
                // first), around the limits, and zeros.
                int16_t lv[64], want[64], got[64];
                for (int i = 0; i < 64; ++i) {
                    const int kind = static_cast<int>(rng_() % 4);
                    lv[i] = static_cast<int16_t>(kind == 0 ? 0 : kind == 1 ? static_cast<int16_t>(rng_())
                                                 : kind == 2 ? static_cast<int>(rng_() % 5) + 125
                                                             : -static_cast<int>(rng_() % 5) - 125);
                }
                plain_.dequant(lv, want, q);
                g_kernels.dequant(lv, got, q);
                ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "q " << q;
            }
    });
}

TEST_F(Kernels, PredictionAndSearchEqualThePlainBuild)
{
    // A 40 x 40 reference with runs of 0 and 255 among random samples.
    constexpr int W = 40;
    uint8_t ref[W * W];
    for (int i = 0; i < W * W; ++i) ref[i] = static_cast<uint8_t>(i % 7 == 0 ? 255 : i % 11 == 0 ? 0 : rng_());
    alignas(16) uint8_t block[256];
    each_build([&](int) {
        for (int n = 0; n < 200; ++n) {
            const int x = static_cast<int>(rng_() % 23), y = static_cast<int>(rng_() % 23);
            for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(n % 4 == 0 ? 255 - ref[i % W] : rng_());
            ASSERT_EQ(plain_.sad16(ref + y * W + x, W, block), g_kernels.sad16(ref + y * W + x, W, block));
            ASSERT_EQ(plain_.activity(ref + y * W + x, W), g_kernels.activity(ref + y * W + x, W));
            for (int size : {8, 16})
                for (int h = 0; h < 4; ++h)
                    for (int rounding = 0; rounding < 2; ++rounding) {
                        uint8_t want[16 * 20] = {}, got[16 * 20] = {};
                        plain_.interpolate(want, 20, ref + y * W + x, W, h & 1, h >> 1, size, rounding);
                        g_kernels.interpolate(got, 20, ref + y * W + x, W, h & 1, h >> 1, size, rounding);
                        ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
                            << "size " << size << " half " << h << " rounding " << rounding;
                        if (size != 8) continue;
                        // Two planes at once (the second one 9 rows below).
                        uint8_t got_a[8 * 20] = {}, got_b[8 * 20] = {}, want_b[8 * 20] = {};
                        plain_.interpolate(want_b, 20, ref + (y + 9) * W + x, W, h & 1, h >> 1, 8, rounding);
                        g_kernels.interpolate_pair(got_a, got_b, 20, ref + y * W + x, ref + (y + 9) * W + x, W, h & 1,
                                                   h >> 1, rounding);
                        ASSERT_EQ(0, std::memcmp(want, got_a, sizeof got_a)) << "pair, half " << h << " rounding " << rounding;
                        ASSERT_EQ(0, std::memcmp(want_b, got_b, sizeof got_b)) << "pair, half " << h << " rounding " << rounding;
                    }
        }
    });
}

TEST_F(Kernels, DeblockingAndStoresEqualThePlainBuild)
{
    each_build([&](int) {
        for (int n = 0; n < 520; ++n) {
            // Across a horizontal edge of 8 to 104 samples (a strength per
            // 8), and across 1 to 13 vertical edges for 8 or 16 rows (a
            // strength per edge and 8 rows), which covers whole groups of
            // four edges and every remainder; strengths 0..12, samples often
            // at 0 and 255.
            const int len = 8 * (1 + n % 13), edges = 1 + n % 13, rows = (n / 13) % 2 ? 16 : 8;
            uint8_t strength[13], band[13][2];
            for (uint8_t& st : strength) st = static_cast<uint8_t>(rng_() % 4 == 0 ? 0 : rng_() % 13);
            for (auto& b : band)
                for (uint8_t& st : b) st = static_cast<uint8_t>(rng_() % 4 == 0 ? 0 : rng_() % 13);
            static uint8_t area[2][24][120];
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 120; ++x)
                    area[0][y][x] = area[1][y][x] = static_cast<uint8_t>(n % 3 == 0 ? (rng_() & 1) * 255 : rng_());
            plain_.deblock_h(&area[0][2][1], 120, strength, len);
            g_kernels.deblock_h(&area[1][2][1], 120, strength, len);
            ASSERT_EQ(0, std::memcmp(area[0], area[1], sizeof area[0])) << "samples " << len;
            plain_.deblock_v(&area[0][1][3], 120, band, edges, rows);
            g_kernels.deblock_v(&area[1][1][3], 120, band, edges, rows);
            ASSERT_EQ(0, std::memcmp(area[0], area[1], sizeof area[0])) << "edges " << edges << " rows " << rows;
            // Stores: residuals over the whole 16-bit range, and near 0..255.
            int16_t rec[64];
            uint8_t pred[64];
            for (int i = 0; i < 64; ++i) {
                rec[i] = static_cast<int16_t>(n % 2 ? static_cast<int16_t>(rng_()) : static_cast<int>(rng_() % 600) - 300);
                pred[i] = static_cast<uint8_t>(rng_());
            }
            uint8_t want[8 * 10], got[8 * 10];
            std::memset(want, 7, sizeof want);
            std::memset(got, 7, sizeof got);
            plain_.store_intra(want, 10, rec);
            g_kernels.store_intra(got, 10, rec);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want));
            plain_.store_inter(want, 10, pred, 8, rec);
            g_kernels.store_inter(got, 10, pred, 8, rec);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want));
            // In place: the prediction is the destination.
            for (int r = 0; r < 8; ++r) std::memcpy(got + r * 10, pred + r * 8, 8);
            g_kernels.store_inter(got, 10, got, 10, rec);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want));
        }
    });
}

}  // namespace
