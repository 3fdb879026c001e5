// The lapped transform: known impulse responses of MDFT-64, line order,
// kernels against their formulas in double precision, energy, and the
// analysis-synthesis round trip at the five-block delay.
#include "audio/codecs/mdft_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

// Checks the lapped transform in three ways: against stored impulse responses and table values,
// against its kernel formulas worked in double precision, and against itself by running analysis
// and synthesis back to back. The forward tests use buffers of 11 blocks, where block 0 serves
// only as the past of block 1. The round-trip helper carries five blocks of input and one block of
// synthesis state from frame to frame. The last test demands bit equality between the vector loops
// and the plain ones.
const double kPi = 3.14159265358979323846;

// Root of the summed squares of block b, not divided by N, so the squares of several blocks add up
// to their total energy. The five values expected of the 1000 impulse below square and sum to
// about 999,984, nearly the whole 1,000,000 put in.
double block_rms(const std::vector<float>& s, int N, int b)
{
    double e = 0;
    for (int i = 0; i < N; i++) e += double(s[static_cast<size_t>(N * b + i)]) * s[static_cast<size_t>(N * b + i)];
    return std::sqrt(e);
}

TEST(MdftTransform, Mdft64ImpulseResponses)
{
    const T_MdftTables& t = mdft64_tables();
    std::vector<float> s(11 * 64, 0.0f);
    // The last sample of block 10, the newest in the buffer. Its energy spreads backwards over
    // blocks 10 to 6 and shrinks to about a third in amplitude with each block.
    s[11 * 64 - 1] = 1000.0f;
    mdft_forward(t, s.data(), 11);
    const double lines[6] = {17.993, 47.258, -13.624, -25.323, 17.359, -46.803};
    // Block 10 starts at 10 * 64 = 640. KO turns a line number into a position within the block,
    // so the expected values are listed in line order, not in memory order.
    for (int l = 0; l < 6; l++) EXPECT_NEAR(s[static_cast<size_t>(640 + t.KO[l])], lines[l], 0.01) << l;
    EXPECT_NEAR(s[static_cast<size_t>(640 + t.KO[63])], -125.229, 0.01);
    const double rms[5] = {943.775, 311.851, 103.499, 34.35, 11.401};
    for (int k = 0; k < 5; k++) EXPECT_NEAR(block_rms(s, 64, 10 - k), rms[k], 0.01) << k;

    std::fill(s.begin(), s.end(), 0.0f);
    // The same block's first sample; the buffer must be cleared first because the transform works
    // in place and left its output there.
    s[640] = 1000.0f;
    mdft_forward(t, s.data(), 11);
    const double first[6] = {-139.395, 147.171, 1.954, 196.184, -8.963, -145.753};
    for (int l = 0; l < 6; l++) EXPECT_NEAR(s[static_cast<size_t>(640 + t.KO[l])], first[l], 0.01) << l;
}

TEST(MdftTransform, ZeroStaysZeroAndOldestImpulseReachesTwoBlocks)
{
    const T_MdftTables& t = mdft64_tables();
    std::vector<float> s(11 * 64, 0.0f);
    mdft_forward(t, s.data(), 11);
    for (float v : s) EXPECT_EQ(v, 0.0f);
    // The all-zero result above lets the buffer be reused. This sample lies in block 0, which
    // block 1's reflections alter, so its energy may reach block 1 but must leave blocks 2 to 10
    // at exactly zero.
    s[10] = 1000.0f;
    mdft_forward(t, s.data(), 11);
    for (int b = 2; b < 11; b++) EXPECT_EQ(block_rms(s, 64, b), 0.0) << b;
    EXPECT_GT(block_rms(s, 64, 1), 0.0);
}

TEST(MdftTransform, LineOrderAndTapCurve)
{
    const T_MdftTables& t = mdft512_tables();
    EXPECT_EQ(t.KO[3], 1);
    EXPECT_EQ(t.KO[4], 383);
    EXPECT_EQ(t.KO[511], 256);
    EXPECT_EQ(t.KO[2], 384);
    EXPECT_EQ(t.KO[0], 0);
    // Ends of each tap segment and of the reflection factors.
    struct End {
        int i;
        double v;
    } ends[] = {{128, 0.4273141},  {255, 0.2799544},  {256, 0.1803661}, {383, 0.1365658}, {384, 0.1360242},
                {511, 0.06133936}, {512, 0.06084112}, {639, 0.0002083028}};
    for (const End& e : ends) EXPECT_NEAR(t.T[e.i], e.v, 2e-5) << e.i;
    EXPECT_NEAR(t.T[0], 1.788316, 1e-4);
    EXPECT_NEAR(t.T[127], 1.63968, 1e-4);
    const T_MdftTables& s = mdft64_tables();
    EXPECT_NEAR(s.T[0], 1.785305, 1e-5);
    EXPECT_NEAR(s.T[15], 1.644525, 1e-5);
}

// Reference value of output k of one pass. Passes 0 and 2 read the input backwards, passes 1 and 3
// forwards.
double kernel_formula(int pass, int Q, const std::vector<double>& x, int k)
{
    double r = std::sqrt(2.0 / Q), sum = 0;
    for (int n = 0; n < Q; n++) {
        switch (pass) {
        case 0: sum += x[static_cast<size_t>(Q - 1 - n)] * std::cos(kPi / Q * (n + 0.5) * (k + 0.5)); break;
        case 1: sum += x[static_cast<size_t>(n)] * std::sin(kPi / Q * (n + 0.5) * (Q - 1 - k + 1)); break;
        case 2: sum += x[static_cast<size_t>(Q - 1 - n)] * std::sin(kPi / Q * (n + 0.5) * (k + 0.5)); break;
        default: sum += x[static_cast<size_t>(n)] * std::cos(kPi / Q * (n + 0.5) * k); break;
        }
    }
    double rk = r;
    // For k = 0 the pass 1 sine is +1 or -1 at every n and the pass 3 cosine is 1, so their
    // squares sum to Q instead of Q / 2. The extra 1 / sqrt(2) brings that row back to unit
    // length.
    if ((pass == 1 && k == 0) || (pass == 3 && k == 0)) rk = r / std::sqrt(2.0);
    return rk * sum;
}

TEST(MdftTransform, KernelsMatchTheirFormulasAndKeepEnergy)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-8000, 8000);
    for (const T_MdftTables* t : {&mdft64_tables(), &mdft512_tables()}) {
        int Q = t->Q;
        for (int p = 0; p < 4; p++) {
            std::vector<double> xd(static_cast<size_t>(Q));
            std::vector<float> x(static_cast<size_t>(Q)), y(static_cast<size_t>(Q)), back(static_cast<size_t>(Q));
            std::vector<int32_t> yi(static_cast<size_t>(Q)), bi(static_cast<size_t>(Q));
            double ein = 0, eout = 0;
            for (int n = 0; n < Q; n++) {
                x[static_cast<size_t>(n)] = static_cast<float>(d(rng));
                // Copied from the rounded float, not from the generator's double, so that kernel
                // and formula see identical input.
                xd[static_cast<size_t>(n)] = x[static_cast<size_t>(n)];
                ein += xd[static_cast<size_t>(n)] * xd[static_cast<size_t>(n)];
            }
            mdft_kernel(*t, p, x.data(), y.data());
            for (int k = 0; k < Q; k++) {
                EXPECT_NEAR(y[static_cast<size_t>(k)], kernel_formula(p, Q, xd, k), 0.05) << Q << " " << p << " " << k;
                eout += double(y[static_cast<size_t>(k)]) * y[static_cast<size_t>(k)];
                yi[static_cast<size_t>(k)] = static_cast<int32_t>(std::lround(y[static_cast<size_t>(k)]));
            }
            // An orthonormal kernel keeps the sum of squares, which is also why its transpose can
            // undo it in the next step.
            EXPECT_NEAR(eout / ein, 1.0, 1e-5);
            mdft_kernel_inv(*t, p, y.data(), back.data());
            // Only MDFT-512 has an integer decoder, hence the test on Q. Its input was rounded to
            // whole numbers above, which together with the fixed-point factors calls for the wider
            // tolerance of 8.
            if (Q == 128) mdft_kernel_inv_int(*t, p, yi.data(), bi.data());
            for (int n = 0; n < Q; n++) {
                EXPECT_NEAR(back[static_cast<size_t>(n)], x[static_cast<size_t>(n)], 0.05);
                if (Q == 128) {
                    EXPECT_NEAR(bi[static_cast<size_t>(n)], x[static_cast<size_t>(n)], 8.0);
                }
            }
        }
    }
}

TEST(MdftTransform, TemporalTransformOfSixBlocks)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1000, 1000);
    float x[6], c[6], y[6], r[6];
    for (float& v : x) v = d(rng);
    mdft_dct6(x, c);
    for (int k = 0; k < 6; k++) {
        double s = 0;
        for (int n = 0; n < 6; n++) s += x[n] * std::cos(kPi * k * (2 * n + 1) / 12);
        EXPECT_NEAR(c[k], s * (k == 0 ? std::sqrt(1.0 / 6) : std::sqrt(1.0 / 3)), 1e-3);
    }
    mdft_idct6(c, y, false);
    mdft_idct6(c, r, true);
    int32_t u[6], yi[6];
    // Scaling by 16 gives the integer inverse four fractional bits, and the comparison divides
    // them out again. The tolerance grows with the value: 1.0 at zero, 3.0 at 1000.
    for (int k = 0; k < 6; k++) u[k] = static_cast<int32_t>(std::lround(c[k] * 16));
    dk_idctII_6(u, yi, false);
    for (int n = 0; n < 6; n++) {
        EXPECT_NEAR(y[n], x[n], 1e-2);
        // The reversed form stores block n at index 5 - n.
        EXPECT_NEAR(r[5 - n], x[n], 1e-2);
        EXPECT_NEAR(yi[n] / 16.0, x[n], 1.0 + 0.002 * std::fabs(x[n]));  // 10-bit constants
    }
}

// Frames of consecutive analyses, synthesised, compared with the input 5
// blocks earlier; returns the SNR in dB over frames 3 onwards.
double round_trip_snr(const T_MdftTables& t, bool integer)
{
    // Each pass of the loop analyses five blocks of history plus a new frame of six, 11 blocks in
    // all, then synthesises one frame. For f = 0 the history and the carried state are zero.
    const int N = t.N, frame = 6 * N, frames = 8;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-8000, 8000);
    std::vector<float> input(static_cast<size_t>(frame * frames));
    for (float& v : input) v = static_cast<float>(d(rng));
    std::vector<float> buf(static_cast<size_t>(11 * N), 0.0f), hist(static_cast<size_t>(5 * N), 0.0f);
    std::vector<float> wf(static_cast<size_t>(7 * N), 0.0f);
    std::vector<int32_t> wi(static_cast<size_t>(7 * N), 0);
    double es = 0, en = 0;
    for (int f = 0; f < frames; f++) {
        std::copy(hist.begin(), hist.end(), buf.begin());
        std::copy(input.begin() + f * frame, input.begin() + (f + 1) * frame, buf.begin() + 5 * N);
        // Has to happen before mdft_forward, which overwrites buf: the next frame needs these last
        // five blocks as raw samples, not as coefficients.
        std::copy(buf.begin() + 6 * N, buf.end(), hist.begin());
        mdft_forward(t, buf.data(), 11);
        // Blocks 1 to 6 go to the synthesis. Block 0 of the work area is skipped because it holds
        // the state carried from the previous frame. Blocks 7 to 10 are analysed again in the next
        // frame, with their later neighbours present.
        for (int i = 0; i < 6 * N; i++) {
            wf[static_cast<size_t>(N + i)] = buf[static_cast<size_t>(N + i)];
            wi[static_cast<size_t>(N + i)] = static_cast<int32_t>(std::lround(buf[static_cast<size_t>(N + i)]));
        }
        if (integer) {
            mdft_inverse_int(t, wi.data());
        } else {
            mdft_inverse(t, wf.data());
        }
        for (int i = 0; i < frame; i++) {
            // Output sample i belongs to the input 5N samples before the frame start. With N = 64
            // and f = 2 the frame starts at 768, so i = 0 is compared with input sample 448.
            long pos = long(f) * frame + i - 5 * N;
            double out = integer ? wi[static_cast<size_t>(i)] : wf[static_cast<size_t>(i)];
            if (f >= 2 && pos >= 0) {
                double ref = input[static_cast<size_t>(pos)];
                es += ref * ref;
                en += (out - ref) * (out - ref);
            }
        }
        // The caller's part of the inverse's contract: block 6 becomes block 0 of the next call.
        // Without it every frame would start from the wrong state.
        std::copy(wf.begin() + 6 * N, wf.end(), wf.begin());
        std::copy(wi.begin() + 6 * N, wi.end(), wi.begin());
    }
    return 10 * std::log10(es / en);
}

TEST(MdftTransform, RoundTripAtTheFiveBlockDelay)
{
    double s64 = round_trip_snr(mdft64_tables(), false);
    double s512 = round_trip_snr(mdft512_tables(), true);
    RecordProperty("snr64", std::to_string(s64));
    RecordProperty("snr512", std::to_string(s512));
    std::printf("round trip: MDFT-64 %.2f dB, integer MDFT-512 %.2f dB\n", s64, s512);
    // 50 dB means an error energy of at most 1/100,000 of the signal's; 43 dB is about 1/20,000.
    // The integer path also bears the rounding of its coefficients.
    EXPECT_GE(s64, 50.0);
    EXPECT_GE(s512, 43.0);
}

// Equal bits, or both NaN.
bool same_float(float a, float b)
{
    // Comparing bits tells -0 from +0, which == would treat as equal. NaNs match whatever their
    // payload.
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y || (a != a && b != b);
}

// The vector loops (where the processor has them) against the plain ones on
// signals whose rounding is most fragile: signed zeros, subnormals, full
// scale, values that overflow to infinity and on to NaN, an impulse in
// every block, and noise.
TEST(MdftTransform, VectorLoopsGiveThePlainSumsToTheBit)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-32768.0f, 32767.0f);
    struct Signal {
        const char* name;
        std::function<float(int)> at;
    } signals[] = {
        {"signed zeros", [](int i) { return i % 3 ? -0.0f : 0.0f; }},
        {"subnormals", [](int i) { return (i % 2 ? -1.0f : 1.0f) * 1e-41f * static_cast<float>(i % 7 + 1); }},
        {"full scale", [](int i) { return i % 5 < 2 ? 32767.0f : -32768.0f; }},
        {"overflow", [](int i) { return i % 4 ? 3e38f : -3e38f; }},
        {"impulses", [](int i) { return i % 64 == 63 ? 1000.0f : 0.0f; }},
        {"noise", [&](int) { return noise(rng); }},
    };
    for (const T_MdftTables* t : {&mdft64_tables(), &mdft512_tables()}) {
        const size_t len = static_cast<size_t>(11 * t->N);
        for (const Signal& sig : signals) {
            std::vector<float> wide(len), plain(len);
            // One call per index fills both buffers; calling the noise generator separately for
            // each would give them different input.
            for (size_t i = 0; i < len; i++) wide[i] = plain[i] = sig.at(static_cast<int>(i));
            mdft_forward(*t, wide.data(), 11, true);
            mdft_forward(*t, plain.data(), 11, false);
            // Counting gives one failure per signal instead of one per sample.
            size_t differ = 0;
            for (size_t i = 0; i < len; i++) differ += !same_float(wide[i], plain[i]);
            EXPECT_EQ(differ, 0u) << t->Q << " " << sig.name;
        }
        // The kernels alone, on every batch size up to two full groups and
        // a remainder.
        const size_t Q = static_cast<size_t>(t->Q);
        for (int nv = 1; nv <= 11; nv++) {
            std::vector<float> x(Q * static_cast<size_t>(nv));
            for (size_t i = 0; i < x.size(); i++) x[i] = i % 17 == 0 ? -0.0f : noise(rng);
            for (int p = 0; p < 4; p++) {
                std::vector<float> wide(x.size()), plain(x.size());
                std::vector<float*> yw, yp;
                for (int v = 0; v < nv; v++) {
                    // Each output row has its own pointer, while the inputs lie in consecutive
                    // rows of Q.
                    yw.push_back(wide.data() + static_cast<size_t>(v) * Q);
                    yp.push_back(plain.data() + static_cast<size_t>(v) * Q);
                }
                mdft_kernel_rows(*t, p, x.data(), nv, yw.data(), true);
                mdft_kernel_rows(*t, p, x.data(), nv, yp.data(), false);
                for (size_t i = 0; i < x.size(); i++)
                    ASSERT_TRUE(same_float(wide[i], plain[i])) << t->Q << " nv " << nv << " pass " << p << " at " << i;
            }
        }
    }
}

}  // namespace
