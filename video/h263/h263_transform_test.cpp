// The inverse transform against IEEE Std 1180-1990 (the accuracy H.263
// requires of every decoder's inverse transform), which pins its flowgraph;
// the dequantisation values; and the quantisation rules of the forward
// transform.
#include "video/h263/h263_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "video/h263/h263.h"
#include "video/h263/h263_kernels.h"
#include "video/h263/h263_tables.h"

namespace {

// Deterministic source of test samples: equal seeds give equal sequences, so a failing block can
// be reproduced. Each call to rand advances randx_, so the order of calls decides which sample
// gets which value.
class Ieee1180 {
public:
    // The procedure's generator, in the 32-bit arithmetic it was written for.
    explicit Ieee1180(uint32_t seed) : randx_(seed) {}
    // The lower bound is passed as a magnitude: the result lies in -lo..hi, so (256, 255) yields
    // -256..255 and (5, 5) yields -5..5.
    long rand(long lo, long hi)
    {
        static const double z = static_cast<double>(0x7fffffff);
        // Unsigned arithmetic wraps modulo 2^32, which the sequence depends on; a wider or signed
        // type would change it or overflow.
        randx_ = randx_ * 1103515245u + 12345u;
        // The mask drops the top and lowest bits, so i stays below z and x below 1; j therefore
        // never exceeds lo + hi. With seed 1 the first i is 1103527590, x is about 0.5139, and for
        // (256, 255) that scales to 263 and returns 7.
        const long i = static_cast<long>(randx_ & 0x7ffffffeu);
        double x = static_cast<double>(i) / z;
        x *= static_cast<double>(lo + hi + 1);
        const long j = static_cast<long>(x);
        return j - lo;
    }

private:
    uint32_t randx_;
};

// Orthonormal DCT basis, k the frequency and n the sample position. The smaller factor at k = 0
// gives every row unit length, so ref_idct undoes ref_fdct with no extra scaling. The table is
// filled on the first call.
double cosine(int k, int n)
{
    static double c[8][8];
    static bool ready = false;
    if (!ready) {
        const double pi = std::acos(-1.0);
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                c[a][b] = (a == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * b + 1) * a * pi / 16.0);
        ready = true;
    }
    return c[k][n];
}

// Separable transform in double precision: columns into t first, then rows. In the result u is the
// vertical frequency and v the horizontal one, so index 1 is the lowest horizontal cosine and
// index 8 the lowest vertical one.
void ref_fdct(const double* in, double* out)
{
    double t[64];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += cosine(u, y) * in[y * 8 + x];
            t[u * 8 + x] = s;
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += cosine(v, x) * t[u * 8 + x];
            out[u * 8 + v] = s;
        }
}

void ref_idct(const double* in, double* out)
{
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += cosine(u, y) * in[u * 8 + v];
            t[y * 8 + v] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += cosine(v, x) * t[y * 8 + v];
            out[y * 8 + x] = s;
        }
}

long clampl(double v, long lo, long hi)
{
    // Rounding comes before clamping, so a value such as 2047.6 becomes 2048 and is then held at
    // 2047.
    const long r = std::lround(v);  // halves away from zero, as the procedure rounds
    return r < lo ? lo : r > hi ? hi : r;
}

struct Range {
    long lo, hi;
};

TEST(InverseTransform, MeetsIeee1180)
{
    ASSERT_EQ(initCodec(), 1);
    ehc_initQDCT();
    // Magnitudes for Ieee1180::rand, not signed bounds: the first entry means -256..255.
    const Range ranges[3] = {{256, 255}, {5, 5}, {300, 300}};
    double worst_overall_mse = 0;
    for (const Range& rg : ranges) {
        for (int sign : {1, -1}) {
            // A fresh generator with the same seed for each sign makes the second pass the exact
            // negation of the first, which exposes rounding that favours one sign.
            Ieee1180 gen(1);
            long peak = 0;
            double err[64] = {}, sq[64] = {};
            const int blocks = 10000;
            for (int n = 0; n < blocks; ++n) {
                double in[64], coef[64], ref[64];
                for (int i = 0; i < 64; ++i) in[i] = static_cast<double>(gen.rand(rg.lo, rg.hi) * sign);
                ref_fdct(in, coef);
                int16_t c16[64], out[64];
                double cr[64];
                for (int i = 0; i < 64; ++i) {
                    // Both inverse transforms start from these same rounded, clipped integers, so
                    // the forward transform's rounding does not count as error of idct.
                    const long c = clampl(coef[i], -2048, 2047);
                    c16[i] = static_cast<int16_t>(c);
                    cr[i] = static_cast<double>(c);
                }
                ref_idct(cr, ref);
                idct(c16, out);
                for (int i = 0; i < 64; ++i) {
                    const long r = clampl(ref[i], -256, 255);
                    // idct saturates only to 16 bits, so its output is clamped here to the range
                    // the reference gets before the two are compared.
                    const long t = out[i] < -256 ? -256 : out[i] > 255 ? 255 : out[i];
                    const long e = t - r;
                    peak = std::max(peak, std::labs(e));
                    err[i] += static_cast<double>(e);
                    sq[i] += static_cast<double>(e * e);
                }
            }
            double overall_mse = 0, overall_mean = 0;
            for (int i = 0; i < 64; ++i) {
                // Sums are kept per sample position, so an error concentrated in one place cannot
                // hide in the overall average. With a peak error of 1, the limit 0.06 allows 600
                // wrong values in 10000 blocks at a position.
                EXPECT_LE(sq[i] / blocks, 0.06) << "pixel mse at " << i;
                EXPECT_LE(std::fabs(err[i] / blocks), 0.015) << "pixel mean error at " << i;
                overall_mse += sq[i];
                overall_mean += err[i];
            }
            overall_mse /= 64.0 * blocks;
            overall_mean /= 64.0 * blocks;
            EXPECT_LE(peak, 1);
            EXPECT_LE(overall_mse, 0.02);
            EXPECT_LE(std::fabs(overall_mean), 0.0015);
            worst_overall_mse = std::max(worst_overall_mse, overall_mse);
        }
    }
    std::printf("  worst overall mse %.4f\n", worst_overall_mse);
    // All-zero input gives all-zero output.
    int16_t z[64] = {}, out[64];
    idct(z, out);
    for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(InverseTransform, DcOnlyBlockEqualsTheUncodedFill)
{
    ehc_initQDCT();
    // A step of 7 shares no factor with 8, so every remainder of the division by 8 is met.
    for (int dc = -2048; dc <= 2047; dc += 7) {
        int16_t c[64] = {}, out[64];
        c[0] = static_cast<int16_t>(dc);
        idct(c, out);
        // Halves round upwards: dc = -4 gives 0 and dc = 4 gives 1. The shift must be arithmetic
        // for negative values.
        for (int16_t v : out) ASSERT_EQ(v, (dc + 4) >> 3) << dc;
    }
    // The vector builds' flat shortcut equals the plain flowgraph over the
    // 16-bit range, and any one other coefficient, wherever it lies, takes
    // the block off the shortcut.
    for (int dc = -32768; dc <= 32767; dc += 257) {
        int16_t c[64] = {}, want[64], got[64];
        c[0] = static_cast<int16_t>(dc);
        idct_scalar(c, want);
        idct(c, got);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << dc;
        for (int k = 1; k < 64; ++k) {
            c[k] = static_cast<int16_t>(k & 1 ? 3 : -40);
            idct_scalar(c, want);
            idct(c, got);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << dc << " with coefficient " << k;
            // Clearing the entry keeps exactly one coefficient besides DC set on the next pass.
            c[k] = 0;
        }
    }
}

TEST(InverseTransform, LargestCoefficientsDoNotOverflow)
{
    // 31 x 255 is the largest dequantised magnitude; every prescale times it
    // exceeds 32 bits, which 64-bit intermediates absorb.
    ehc_initQDCT();
    int16_t c[64], out[64];
    // The sign follows the column, since the row offset is a multiple of 8: even columns hold
    // 7905, odd ones -7905.
    for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>((i & 1) ? -7905 : 7905);
    idct(c, out);
    double in[64], ref[64];
    for (int i = 0; i < 64; ++i) in[i] = c[i];
    ref_idct(in, ref);
    for (int i = 0; i < 64; ++i) {
        const double want = std::min(32767.0, std::max(-32768.0, ref[i]));  // stored saturated
        // The tolerance grows with the magnitude, from 2 near zero to about 67 at the saturation
        // limit.
        EXPECT_NEAR(out[i], want, 2.0 + 0.002 * std::fabs(want)) << i;
    }
}

TEST(Quantisation, DequantValues)
{
    ASSERT_EQ(initCodec(), 1);
    int16_t lv[64] = {}, c[64];
    lv[5] = -1;
    Dequant(lv, c, 6, false);
    // An odd quantiser gives q * (2 * |level| + 1), an even one gives 1 less, and the sign is put
    // back afterwards: 6 * 3 - 1 = 17, and 7 * 3 = 21 below.
    EXPECT_EQ(c[5], -17);
    Dequant(lv, c, 7, false);
    EXPECT_EQ(c[5], -21);
    lv[0] = 100;
    Dequant(lv, c, 7, true);
    // Intra DC is scaled by a fixed 8, whatever the quantiser.
    EXPECT_EQ(c[0], 800);
    Dequant(lv, c, 0, false);
    EXPECT_EQ(c[0], 100);
    EXPECT_EQ(dequant_level(0, 9), 0);
    EXPECT_EQ(dequant_level(128, 1), 257);
}

TEST(Quantisation, ForwardRules)
{
    ASSERT_EQ(initCodec(), 1);
    ehc_initQDCT();
    // A flat intra block of 128: DC level 128, no AC level.
    int16_t flat[64], lv[64];
    for (int16_t& v : flat) v = 128;
    // The flat block has a DC coefficient of 8 * 128 = 1024, which divided by 8 gives level 128.
    // The return value is still 0 because it reports AC levels alone.
    EXPECT_EQ(qdctIntra(flat, 8, lv, 7), 0);
    EXPECT_EQ(lv[0], 128);
    // An inter residual whose coefficients all stay below 2.5 x quantiser:
    // a horizontal cosine of coefficient 2.4 q at (0, 1).
    for (int q : {4, 10, 20}) {
        double coef[64] = {}, res[64];
        coef[1] = 2.4 * q;
        ref_idct(coef, res);
        int16_t r16[64];
        for (int i = 0; i < 64; ++i) r16[i] = static_cast<int16_t>(std::lround(res[i]));
        EXPECT_EQ(qdctInter(r16, 8, lv, q), 0) << q;
        // v = +-6 gives levels 5 and -5 (a quarter step of dead zone).
        for (int sgn : {1, -1}) {
            double c2[64] = {};
            // A plain division by 2q would give 6; taking q/2 off first leaves 11.5q / 2q = 5.75,
            // which truncates to 5.
            c2[8] = 12.0 * q * sgn;
            ref_idct(c2, res);
            for (int i = 0; i < 64; ++i) r16[i] = static_cast<int16_t>(std::lround(res[i]));
            EXPECT_EQ(qdctInter(r16, 8, lv, q), 1) << q;
            EXPECT_EQ(lv[8], 5 * sgn) << q;
        }
    }
    // Quantiser 4, an intra AC coefficient of 1200 gives level 127, not 150.
    {
        double coef[64] = {}, res[64];
        coef[0] = 1024;
        coef[8] = 1200;
        ref_idct(coef, res);
        int16_t r16[64];
        for (int i = 0; i < 64; ++i) r16[i] = static_cast<int16_t>(std::lround(res[i]));
        EXPECT_EQ(qdctIntra(r16, 8, lv, 4), 1);
        // 1200 / (2 * 4) is 150, beyond the largest level magnitude, so the level is held at 127.
        EXPECT_EQ(lv[8], 127);
    }
}

}  // namespace
