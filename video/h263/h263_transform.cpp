// Transform and quantisation.
//
// Forward: a separable 8-point DCT in the H.263 normalisation as two matrix
// passes whose Q13 factors already carry 1/sqrt(2q) each; the first pass is
// kept in Q4 and the second yields v = coefficient / (2 x quantiser) in Q17. Inverse: the transposed
// fast (AAN) flowgraph with a per-coefficient prescale `Scale64` in Q17 and
// Q10 butterfly constants; products are formed as c x ((x + 512) >> 10).
// A coefficient times its prescale overflows 32 bits even in legal
// pictures, so the inverse runs on 64-bit intermediates, which give the same
// result wherever the 32-bit form did not overflow.
#include "video/h263/h263_transform.h"

#include "video/h263/h263_kernels.h"
#include "video/h263/h263_tables.h"

#include <cmath>
#include <cstdlib>

namespace {

// [quantiser][u * 8 + x], Q13 with 1/sqrt(2q) folded in, then the two
// zero-block limits (see h263_kernels.h).
alignas(16) int16_t qdct_m[32][kFdctFactors];
int32_t Scale64[64];
float idct_bound[64];
bool qdct_ready = false;

constexpr int64_t A1 = 724, A2 = 554, A3 = 724, A4 = 1338, A5 = 392;

inline int64_t mulc(int64_t c, int64_t x) { return c * ((x + 512) >> 10); }

void build_scale()
{
    const double pi = std::acos(-1.0);
    double a[8];
    a[0] = 1.0;
    for (int k = 1; k < 8; ++k) a[k] = std::sqrt(2.0) * std::cos(k * pi / 16.0);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            Scale64[u * 8 + v] = static_cast<int32_t>(std::lround(131072.0 / (a[u] * a[v])));
}

// One 1-D inverse over eight values in place (stride apart).
inline void idct_1d(int64_t* d, int s)
{
    const int64_t o0 = d[0], o1 = d[s], o2 = d[2 * s], o3 = d[3 * s];
    const int64_t o4 = d[4 * s], o5 = d[5 * s], o6 = d[6 * s], o7 = d[7 * s];
    // odd part
    const int64_t z11 = o1 + o7, z4 = o1 - o7;
    const int64_t z13 = o5 + o3, z2 = o5 - o3;
    int64_t t7 = z11 + z13;
    const int64_t z3 = z11 - z13;
    const int64_t t11 = mulc(A3, z3);
    const int64_t z5 = z4 + z2;
    int64_t t12 = mulc(A4, z4);
    int64_t t10 = mulc(A2, z2);
    const int64_t m5 = mulc(A5, z5);
    t10 += m5;
    t12 -= m5;
    const int64_t t4 = t10;
    const int64_t t5 = t10 + t11;
    const int64_t t6 = t11 + t12;
    t7 += t12;
    // even part
    int64_t t13 = o2 + o6;
    const int64_t z1 = o2 - o6;
    const int64_t te12 = mulc(A1, z1);
    t13 += te12;
    const int64_t te10 = o0 + o4, te11 = o0 - o4;
    const int64_t t0 = te10 + t13, t3 = te10 - t13;
    const int64_t t1 = te11 + te12, t2 = te11 - te12;
    d[0] = t0 + t7;
    d[7 * s] = t0 - t7;
    d[s] = t1 + t6;
    d[6 * s] = t1 - t6;
    d[2 * s] = t2 + t5;
    d[5 * s] = t2 - t5;
    d[3 * s] = t3 + t4;
    d[4 * s] = t3 - t4;
}

// The same flowgraph on doubles without the rounding of the products,
// reporting every intermediate value to `seen`.
template <typename Seen>
void idct_1d_linear(double* d, int s, Seen seen)
{
    auto m = [](double c, double x) { return c * x / 1024.0; };
    const double o0 = d[0], o1 = d[s], o2 = d[2 * s], o3 = d[3 * s];
    const double o4 = d[4 * s], o5 = d[5 * s], o6 = d[6 * s], o7 = d[7 * s];
    const double z11 = seen(o1 + o7), z4 = seen(o1 - o7), z13 = seen(o5 + o3), z2 = seen(o5 - o3);
    double t7 = seen(z11 + z13);
    const double z3 = seen(z11 - z13);
    const double t11 = seen(m(A3, z3)), z5 = seen(z4 + z2);
    double t12 = seen(m(A4, z4)), t10 = seen(m(A2, z2));
    const double m5 = seen(m(A5, z5));
    t10 = seen(t10 + m5);
    t12 = seen(t12 - m5);
    const double t4 = t10, t5 = seen(t10 + t11), t6 = seen(t11 + t12);
    t7 = seen(t7 + t12);
    double t13 = seen(o2 + o6);
    const double z1 = seen(o2 - o6), te12 = seen(m(A1, z1));
    t13 = seen(t13 + te12);
    const double te10 = seen(o0 + o4), te11 = seen(o0 - o4);
    const double t0 = seen(te10 + t13), t3 = seen(te10 - t13), t1 = seen(te11 + te12), t2 = seen(te11 - te12);
    d[0] = seen(t0 + t7), d[7 * s] = seen(t0 - t7), d[s] = seen(t1 + t6), d[6 * s] = seen(t1 - t6);
    d[2 * s] = seen(t2 + t5), d[5 * s] = seen(t2 - t5), d[3 * s] = seen(t3 + t4), d[4 * s] = seen(t3 - t4);
}

// Per coefficient, the largest magnitude any intermediate of the two passes
// takes for a unit coefficient (prescale included). By linearity, the sum of
// these times the coefficients' magnitudes bounds every intermediate of a
// block. The products' rounding moves intermediates by well under 2^20
// beyond that, and the final rounding adds 2^19: both fit in the gap
// between kIdct32Limit and 2^31; the 10% on the weights covers the float
// sum.
void build_bound()
{
    for (int i = 0; i < 64; ++i) {
        double d[64] = {};
        d[i] = Scale64[i];
        double most = std::fabs(d[i]);
        auto seen = [&](double v) {
            most = std::fabs(v) > most ? std::fabs(v) : most;
            return v;
        };
        for (int row = 0; row < 8; ++row) idct_1d_linear(d + row * 8, 1, seen);
        for (int col = 0; col < 8; ++col) idct_1d_linear(d + col, 8, seen);
        idct_bound[i] = static_cast<float>(most * 1.1);
    }
}

}  // namespace

const int32_t* idct_prescale() { return Scale64; }
const float* idct_bound_weights() { return idct_bound; }

void ehc_initQDCT()
{
    if (qdct_ready) return;
    const double pi = std::acos(-1.0);
    for (int q = 0; q < 32; ++q) {
        const double scale = q == 0 ? 1.0 : 1.0 / std::sqrt(2.0 * q);
        // Half of each row is computed and the other half mirrored, so the
        // rows are exactly (anti)symmetric whatever the rounding of cos.
        for (int u = 0; u < 8; ++u) {
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
            for (int x = 0; x < 4; ++x) {
                const double k = cu / 2.0 * std::cos((2 * x + 1) * u * pi / 16.0);
                const auto f = static_cast<int16_t>(std::lround(8192.0 * k * scale));
                qdct_m[q][u * 8 + x] = f;
                qdct_m[q][u * 8 + 7 - x] = static_cast<int16_t>(u & 1 ? -f : f);
            }
        }
        // A first-pass sum s gives an insignificant value when
        // -33024 <= s <= 32511, i.e. surely when |s| <= 32511. |s| is at most
        // (largest row sum of |factor|) x (largest |sample|), and at most
        // (largest |factor|) x (largest column sum of |sample|).
        int row_sum = 0, largest = 0;
        for (int u = 0; u < 8; ++u) {
            int sum = 0;
            for (int x = 0; x < 8; ++x) {
                const int f = std::abs(qdct_m[q][u * 8 + x]);
                sum += f;
                largest = f > largest ? f : largest;
            }
            row_sum = sum > row_sum ? sum : row_sum;
        }
        qdct_m[q][kFdctLimitSample] = static_cast<int16_t>(32511 / row_sum);
        qdct_m[q][kFdctLimitColumn] = static_cast<int16_t>(32511 / largest);
        int16_t* m = qdct_m[q];
        for (int u = 0; u < 8; ++u)
            for (int p = 0; p < 4; ++p)
                for (int k = 0; k < 4; ++k) {
                    m[kFdctFirstPairs + (u * 4 + p) * 8 + 2 * k] = m[u * 8 + 2 * p];
                    m[kFdctFirstPairs + (u * 4 + p) * 8 + 2 * k + 1] = m[u * 8 + 2 * p + 1];
                }
        for (int p = 0; p < 4; ++p)
            for (int v = 0; v < 8; ++v) {
                const int at = kFdctSecondPairs + (v < 4 ? p : 4 + p) * 8 + 2 * (v & 3);
                m[at] = m[v * 8 + 2 * p];
                m[at + 1] = m[v * 8 + 2 * p + 1];
            }
        for (int odd = 0; odd < 2; ++odd)
            for (int p = 0; p < 2; ++p)
                for (int k = 0; k < 4; ++k) {
                    const int v = 2 * k + odd, at = kFdctSecondFolded + (2 * odd + p) * 8 + 2 * k;
                    m[at] = m[v * 8 + 2 * p];
                    m[at + 1] = m[v * 8 + 2 * p + 1];
                }
    }
    build_scale();
    build_bound();
    qdct_ready = true;
}

namespace {

// First pass over the columns: t[u][x] in Q4 (the Q13 products scaled by
// 2^-9), stored transposed for the second pass. Returns whether any value
// is significant, i.e. (t + 64) >> 7 is not 0. Samples and factors are
// 16-bit and the sums 32-bit, so the loops map onto 16-bit vector
// multiplies.
inline bool fdct_columns(const int16_t* r, int stride, const int16_t* m, int16_t* t)
{
    int16_t in[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) in[y * 8 + x] = r[y * stride + x];
    int sig = 0;
    for (int u = 0; u < 8; ++u) {
        int32_t acc[8] = {};
        for (int y = 0; y < 8; ++y) {
            const int32_t f = m[u * 8 + y];
            for (int x = 0; x < 8; ++x) acc[x] += f * in[y * 8 + x];
        }
        for (int x = 0; x < 8; ++x) {
            const int v = (acc[x] + 256) >> 9;
            t[x * 8 + u] = static_cast<int16_t>(v);
            sig |= (v + 64) >> 7;
        }
    }
    return sig != 0;
}

// Second pass over the rows: V[u][v] = coefficient / (2q) in Q17, raster order.
inline void fdct_rows(const int16_t* t, const int16_t* m, int32_t* out)
{
    for (int v = 0; v < 8; ++v) {
        int32_t acc[8] = {};
        for (int x = 0; x < 8; ++x) {
            const int32_t f = m[v * 8 + x];
            for (int u = 0; u < 8; ++u) acc[u] += f * t[x * 8 + u];
        }
        for (int u = 0; u < 8; ++u) out[u * 8 + v] = acc[u];
    }
}

inline int16_t limit127(int v) { return static_cast<int16_t>(v > 127 ? 127 : v < -127 ? -127 : v); }

}  // namespace

int fdct_intra_scalar(const int16_t* r, int stride, const int16_t* m, int16_t* levels)
{
    int16_t t[64];
    fdct_columns(r, stride, m, t);
    int32_t vq[64];
    fdct_rows(t, m, vq);
    int any = 0;
    for (int i = 1; i < 64; ++i) {
        const int32_t v = vq[i];
        int level = v >= 0 ? (v >> 17) : -((-v) >> 17);  // magnitude truncated
        levels[i] = limit127(level);
        any |= level;
    }
    return any != 0;
}

int fdct_inter_scalar(const int16_t* r, int stride, const int16_t* m, int16_t* levels)
{
    int16_t t[64];
    if (!fdct_columns(r, stride, m, t)) {
        for (int i = 0; i < 64; ++i) levels[i] = 0;
        return 0;
    }
    int32_t vq[64];
    fdct_rows(t, m, vq);
    int any = 0;
    for (int i = 0; i < 64; ++i) {
        const int32_t v = vq[i];
        int level = 0;
        if (v >= (1 << 17))
            level = (v - (1 << 15)) >> 17;  // floor(v - 1/4)
        else if (v <= -(1 << 17))
            level = (v + 5 * (1 << 15)) >> 17;  // floor(v + 5/4)
        levels[i] = limit127(level);
        any |= level;
    }
    return any != 0;
}

int qdctIntra(const int16_t* r, int stride, int16_t* levels, int quant)
{
    const int any = g_kernels.fdct_intra(r, stride, qdct_m[quant], levels);
    int sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += r[y * stride + x];
    // DC level: coefficient / 8 rounded, the coefficient being sum / 8.
    const int dc = (sum + 32) >> 6;
    levels[0] = static_cast<int16_t>(dc < 1 ? 1 : dc > 254 ? 254 : dc);
    return any;
}

int qdctInter(const int16_t* r, int stride, int16_t* levels, int quant)
{
    return g_kernels.fdct_inter(r, stride, qdct_m[quant], levels);
}

void Dequant(const int16_t* levels, int16_t* c, int quant, bool intra)
{
    if (quant == 0) {
        for (int i = 0; i < 64; ++i) c[i] = levels[i];
        return;
    }
    g_kernels.dequant(levels, c, quant);
    if (intra) c[0] = static_cast<int16_t>(levels[0] * 8);
}

void idct(const int16_t* c, int16_t* out) { g_kernels.idct(c, out); }

void idct_scalar(const int16_t* c, int16_t* out)
{
    int64_t d[64];
    for (int i = 0; i < 64; ++i) d[i] = static_cast<int64_t>(c[i]) * Scale64[i];
    // A row of zero coefficients stays zero through the first pass
    // (every product is c x ((0 + 512) >> 10) = 0), so it is skipped.
    for (int row = 0; row < 8; ++row) {
        const int16_t* cr = c + row * 8;
        if (cr[0] | cr[1] | cr[2] | cr[3] | cr[4] | cr[5] | cr[6] | cr[7]) idct_1d(d + row * 8, 1);
    }
    for (int col = 0; col < 8; ++col) idct_1d(d + col, 8);
    for (int i = 0; i < 64; ++i) {
        const int64_t v = (d[i] + (int64_t{1} << 19)) >> 20;
        out[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

