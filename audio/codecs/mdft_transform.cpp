// Reflections, kernels, line order and the temporal transform of the
// transform codecs. Kernels are plain products with tables made once in
// double precision; every float step is single precision.
#include "audio/codecs/mdft_transform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "audio/wide_clones.h"
#include "platform/dk_assert.h"

namespace {

// Tap coefficients of MDFT-64 (segments 1-4).
constexpr float kTaps64[64] = {
    0.4233314f,   0.4141427f,   0.4048851f,   0.3955689f,   0.3862051f,   0.3768058f,
    0.367384f,    0.3579533f,   0.3485276f,   0.3391212f,   0.3297485f,   0.3204237f,
    0.3111607f,   0.3019725f,   0.292872f,    0.2838705f,   0.1794541f,   0.1773005f,
    0.1750644f,   0.1727433f,   0.170335f,    0.1678376f,   0.1652502f,   0.1625722f,
    0.1598038f,   0.1569459f,   0.154f,       0.1509685f,   0.1478543f,   0.1446611f,
    0.141393f,    0.1380548f,   0.1337352f,   0.1285125f,   0.1233382f,   0.1182179f,
    0.1131577f,   0.1081635f,   0.1032415f,   0.09839745f,  0.09363726f,  0.08896643f,
    0.08439019f,  0.07991337f,  0.0755404f,   0.0712752f,   0.06712123f,  0.06308137f,
    0.05908671f,  0.05504238f,  0.05100372f,  0.04697569f,  0.04296367f,  0.03897344f,
    0.03501114f,  0.03108315f,  0.02719609f,  0.02335665f,  0.01957159f,  0.01584759f,
    0.01219117f,  0.008608636f, 0.00510595f,  0.001688715f};

struct Built {
    T_MdftTables t;
    std::vector<float> T;
    std::vector<int16_t> KO;
    std::vector<float> kern[4];
    std::vector<int32_t> ikern[4];
    std::vector<int32_t> iT;
    std::vector<uint64_t> iR;
    std::vector<float> C;
};

// Cubic interpolation of a 16-sample segment (points (j + 1/2) / 16) at t,
// from the four nearest samples; the ends extrapolate.
double segment_at(const float* seg, double t)
{
    double x = t * 16 - 0.5;
    int j0 = static_cast<int>(std::floor(x)) - 1;
    if (j0 < 0) j0 = 0;
    if (j0 > 12) j0 = 12;
    double r = 0;
    for (int a = 0; a < 4; a++) {
        double w = 1;
        for (int b = 0; b < 4; b++)
            if (a != b) w *= (x - (j0 + b)) / static_cast<double>(a - b);
        r += w * seg[j0 + a];
    }
    return r;
}

double kernel_entry(int pass, int Q, int n, int k)
{
    const double pi = 3.14159265358979323846;
    double r = std::sqrt(2.0 / Q);
    switch (pass) {
    case 0:  // DCT-4 of the inputs in reverse order
        return r * std::cos(pi / Q * (Q - 1 - n + 0.5) * (k + 0.5));
    case 1: {  // DST-2, outputs in reverse order
        int kk = Q - 1 - k;
        double rk = kk == Q - 1 ? r / std::sqrt(2.0) : r;
        return rk * std::sin(pi / Q * (n + 0.5) * (kk + 1));
    }
    case 2:  // DST-4 of the inputs in reverse order
        return r * std::sin(pi / Q * (Q - 1 - n + 0.5) * (k + 0.5));
    default: {  // DCT-2
        double rk = k == 0 ? r / std::sqrt(2.0) : r;
        return rk * std::cos(pi / Q * (n + 0.5) * k);
    }
    }
}

// Signs (s1, s2, s3, s4) of the four taps in each pass.
constexpr int kSigns[4][4] = {{1, -1, -1, 1}, {-1, 1, -1, 1}, {-1, -1, 1, 1}, {1, 1, 1, 1}};

// The five positions of reflection i in a pass whose u[0] sits at e.
struct Taps {
    int64_t at[5];
};
inline Taps taps_of(int32_t Q, int64_t e, int32_t i)
{
    return Taps{{e - i, e + i - (2 * Q - 1), e - 2 * Q - i, e + i - (4 * Q - 1), e - 4 * Q - i}};
}
inline int32_t tap_index(int32_t Q, int32_t m, int32_t i)
{
    switch (m) {
    case 1: return 2 * Q - 1 - i;
    case 2: return 2 * Q + i;
    case 3: return 4 * Q - 1 - i;
    default: return 4 * Q + i;
    }
}

Built* build(int32_t Q)
{
    Built* b = new Built;
    int32_t N = 4 * Q;
    b->T.resize(static_cast<size_t>(5 * Q));
    for (int s = 0; s < 4; s++)
        for (int i = 0; i < Q; i++)
            b->T[static_cast<size_t>((s + 1) * Q + i)] =
                Q == 16 ? kTaps64[s * 16 + i]
                        : static_cast<float>(segment_at(kTaps64 + s * 16, (i + 0.5) / Q));
    for (int i = 0; i < Q; i++) {
        const float* T = b->T.data();
        double d = 1.0 + double(T[2 * Q - 1 - i]) * T[2 * Q - 1 - i] + double(T[2 * Q + i]) * T[2 * Q + i] +
                   double(T[4 * Q - 1 - i]) * T[4 * Q - 1 - i] + double(T[4 * Q + i]) * T[4 * Q + i];
        b->T[static_cast<size_t>(i)] = static_cast<float>(2.0 / d);
    }
    b->KO.resize(static_cast<size_t>(N));
    for (int r = 0; r < N; r++) {
        int l;
        if (r == 0)
            l = 0;
        else if (r < Q)
            l = 4 * r - 1;
        else if (r < 2 * Q)
            l = 4 * (r - Q) + 1;
        else if (r == 2 * Q)
            l = N - 1;
        else if (r < 3 * Q)
            l = N - 4 * (r - 2 * Q);
        else
            l = 4 * (r - 3 * Q) + 2;
        b->KO[static_cast<size_t>(l)] = static_cast<int16_t>(r);
    }
    for (int p = 0; p < 4; p++) {
        b->kern[p].resize(static_cast<size_t>(Q * Q));
        b->ikern[p].resize(static_cast<size_t>(Q * Q));
        for (int n = 0; n < Q; n++)
            for (int k = 0; k < Q; k++) {
                double e = kernel_entry(p, Q, n, k);
                b->kern[p][static_cast<size_t>(n * Q + k)] = static_cast<float>(e);
                b->ikern[p][static_cast<size_t>(k * Q + n)] =
                    static_cast<int32_t>(std::lround(e * (1 << kMdftKernelShift)));
            }
    }
    b->iT.resize(static_cast<size_t>(5 * Q));
    for (int i = 0; i < 5 * Q; i++) {
        double v = b->T[static_cast<size_t>(i)];
        b->iT[static_cast<size_t>(i)] = static_cast<int32_t>(std::floor(i < Q ? 1024.0 / v : 1024.0 * v));
    }
    b->iR.resize(static_cast<size_t>(Q));
    for (int i = 0; i < Q; i++) {
        uint64_t d = static_cast<uint64_t>(b->iT[static_cast<size_t>(i)]);
        // The multiply in div_toward_zero stays below 2^64 only for d >= 512.
        DK_ASSERT(d >= 512 && d < 1024);
        b->iR[static_cast<size_t>(i)] = ((uint64_t{1} << 42) + d - 1) / d;
    }
    b->t.N = N;
    b->t.Q = Q;
    b->t.T = b->T.data();
    b->t.KO = b->KO.data();
    for (int p = 0; p < 4; p++) {
        b->t.kern[p] = b->kern[p].data();
        b->t.ikern[p] = b->ikern[p].data();
    }
    b->t.iT = b->iT.data();
    b->t.iR = b->iR.data();
    b->C.resize(static_cast<size_t>(16 * Q));
    for (int p = 0; p < 4; p++)
        for (int m = 1; m < 5; m++)
            for (int i = 0; i < Q; i++)
                b->C[static_cast<size_t>((p * 4 + m - 1) * Q + i)] =
                    static_cast<float>(kSigns[p][m - 1]) * b->T[static_cast<size_t>(tap_index(Q, m, i))];
    b->t.C = b->C.data();
    return b;
}

}  // namespace

const T_MdftTables& mdft64_tables()
{
    static const Built* b = build(16);
    return b->t;
}

const T_MdftTables& mdft512_tables()
{
    static const Built* b = build(128);
    return b->t;
}

void mdft_kernel(const T_MdftTables& t, int32_t pass, const float* x, float* y)
{
    int32_t Q = t.Q;
    const float* m = t.kern[pass];
    for (int32_t k = 0; k < Q; k++) y[k] = 0.0f;
    for (int32_t n = 0; n < Q; n++) {
        float xn = x[n];
        const float* row = m + n * Q;
        for (int32_t k = 0; k < Q; k++) y[k] += row[k] * xn;
    }
}

void mdft_kernel_inv(const T_MdftTables& t, int32_t pass, const float* y, float* x)
{
    int32_t Q = t.Q;
    const float* m = t.kern[pass];
    for (int32_t n = 0; n < Q; n++) {
        const float* row = m + n * Q;
        float s = 0.0f;
        for (int32_t k = 0; k < Q; k++) s += row[k] * y[k];
        x[n] = s;
    }
}

// A column of the table at a time, skipping the zero values that fill the
// bands a frame did not send. The products are exact, so neither the order
// nor wider vectors change the sums.
DK_WIDE_CLONES void mdft_kernel_inv_int(const T_MdftTables& t, int32_t pass,
                                        const int32_t* y, int32_t* x)
{
    const int32_t Q = t.Q;
    const int32_t* m = t.ikern[pass];
    int64_t acc[128];
    for (int32_t n = 0; n < Q; n++) acc[n] = 0;
    for (int32_t k = 0; k < Q; k++) {
        int64_t yk = y[k];
        if (yk == 0) continue;
        const int32_t* col = m + k * Q;
        for (int32_t n = 0; n < Q; n++) acc[n] += int64_t{col[n]} * yk;
    }
    for (int32_t n = 0; n < Q; n++) x[n] = mdft_sat32((acc[n] + (1 << (kMdftKernelShift - 1))) >> kMdftKernelShift);
}

namespace {

// Blocks whose kernels run together.
constexpr int32_t kBatch = 5;

// The reflections of one pass whose u[0] sits at e, the kernel's inputs to x.
// The five positions of each reflection are apart from every other's, so
// the wide copy takes eight at once, in the same steps.
void reflect_scalar(const T_MdftTables& t, int32_t p, int64_t e, float* s, float* x)
{
    const int32_t Q = t.Q;
    const float* c = t.C + p * 4 * Q;
    for (int32_t i = 0; i < Q; i++) {
        Taps a = taps_of(Q, e, i);
        float f = s[a.at[0]];
        for (int32_t m = 1; m < 5; m++) f += c[(m - 1) * Q + i] * s[a.at[m]];
        float g = t.T[i] * f;
        x[i] = s[a.at[0]] - g;
        for (int32_t m = 1; m < 5; m++) s[a.at[m]] -= c[(m - 1) * Q + i] * g;
    }
}

#if defined(__x86_64__)
// The kernel of one pass on nv inputs at once (x: nv rows of Q), each output
// row to its own place. Every output adds its products in the same order as
// mdft_kernel does, starting from zero, so the sums are the same to the bit;
// the wide copy keeps 16 outputs of up to kBatch inputs in registers while
// it reads each table row once for them all.
template <int G>
__attribute__((target("avx2"), always_inline)) inline void kernel_group_avx2(const float* m, int32_t Q,
                                                                              const float* x, float* const* y)
{
    for (int32_t k = 0; k < Q; k += 16) {
        __m256 lo[G], hi[G];
        for (int g = 0; g < G; g++) lo[g] = hi[g] = _mm256_setzero_ps();
        for (int32_t n = 0; n < Q; n++) {
            const __m256 r0 = _mm256_loadu_ps(m + n * Q + k);
            const __m256 r1 = _mm256_loadu_ps(m + n * Q + k + 8);
            for (int g = 0; g < G; g++) {
                const __m256 xn = _mm256_broadcast_ss(x + g * Q + n);
                lo[g] = _mm256_add_ps(lo[g], _mm256_mul_ps(r0, xn));
                hi[g] = _mm256_add_ps(hi[g], _mm256_mul_ps(r1, xn));
            }
        }
        for (int g = 0; g < G; g++) {
            _mm256_storeu_ps(y[g] + k, lo[g]);
            _mm256_storeu_ps(y[g] + k + 8, hi[g]);
        }
    }
}

__attribute__((target("avx2"))) void kernel_rows_avx2(const float* m, int32_t Q, const float* x, int32_t nv,
                                                      float* const* y)
{
    for (int32_t v = 0; v < nv; v += kBatch) {
        const float* in = x + v * Q;
        switch (nv - v) {
        case 1: kernel_group_avx2<1>(m, Q, in, y + v); break;
        case 2: kernel_group_avx2<2>(m, Q, in, y + v); break;
        case 3: kernel_group_avx2<3>(m, Q, in, y + v); break;
        case 4: kernel_group_avx2<4>(m, Q, in, y + v); break;
        default: kernel_group_avx2<kBatch>(m, Q, in, y + v); break;
        }
    }
}

__attribute__((target("avx2"))) void reflect_avx2(const T_MdftTables& t, int32_t p, int64_t e, float* s, float* x)
{
    const int32_t Q = t.Q;
    const float* c = t.C + p * 4 * Q;
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int32_t i = 0; i < Q; i += 8) {
        // Ascending positions for taps 1 and 3, descending for 0, 2 and 4.
        float* p0 = s + (e - i - 7);
        float* p1 = s + (e + i - (2 * Q - 1));
        float* p2 = s + (e - 2 * Q - i - 7);
        float* p3 = s + (e + i - (4 * Q - 1));
        float* p4 = s + (e - 4 * Q - i - 7);
        const __m256 u0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p0), rev);
        const __m256 u1 = _mm256_loadu_ps(p1);
        const __m256 u2 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p2), rev);
        const __m256 u3 = _mm256_loadu_ps(p3);
        const __m256 u4 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p4), rev);
        const __m256 c1 = _mm256_loadu_ps(c + i), c2 = _mm256_loadu_ps(c + Q + i);
        const __m256 c3 = _mm256_loadu_ps(c + 2 * Q + i), c4 = _mm256_loadu_ps(c + 3 * Q + i);
        __m256 f = _mm256_add_ps(u0, _mm256_mul_ps(c1, u1));
        f = _mm256_add_ps(f, _mm256_mul_ps(c2, u2));
        f = _mm256_add_ps(f, _mm256_mul_ps(c3, u3));
        f = _mm256_add_ps(f, _mm256_mul_ps(c4, u4));
        const __m256 g = _mm256_mul_ps(_mm256_loadu_ps(t.T + i), f);
        _mm256_storeu_ps(x + i, _mm256_sub_ps(u0, g));
        _mm256_storeu_ps(p1, _mm256_sub_ps(u1, _mm256_mul_ps(c1, g)));
        _mm256_storeu_ps(p2, _mm256_permutevar8x32_ps(_mm256_sub_ps(u2, _mm256_mul_ps(c2, g)), rev));
        _mm256_storeu_ps(p3, _mm256_sub_ps(u3, _mm256_mul_ps(c3, g)));
        _mm256_storeu_ps(p4, _mm256_permutevar8x32_ps(_mm256_sub_ps(u4, _mm256_mul_ps(c4, g)), rev));
    }
}

const bool g_have_avx2 = [] {
    __builtin_cpu_init();  // static initialisers may run before the library's own
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
const bool g_have_avx2 = false;
#endif

void reflect_forward(const T_MdftTables& t, int32_t p, int64_t e, float* s, float* x, bool wide)
{
#if defined(__x86_64__)
    if (wide) return reflect_avx2(t, p, e, s, x);
#endif
    (void)wide;
    reflect_scalar(t, p, e, s, x);
}

}  // namespace

void mdft_kernel_rows(const T_MdftTables& t, int32_t pass, const float* x, int32_t nv, float* const* y, bool wide)
{
    // The wide copy takes outputs 16 at a time (both tables' Q are multiples
    // of 16).
#if defined(__x86_64__)
    if (wide && g_have_avx2 && t.Q % 16 == 0) return kernel_rows_avx2(t.kern[pass], t.Q, x, nv, y);
#endif
    (void)wide;
    for (int32_t v = 0; v < nv; v++) mdft_kernel(t, pass, x + v * t.Q, y[v]);
}

// A pass's reflections read and change only the block's own later quarters
// and the block before, never a quarter a kernel has written; so the
// reflections of kBatch blocks run first, in order, and then each pass's
// kernels on those blocks at once. The kernels' inputs wait on the stack
// (10 KB), as the audio task allocates nothing per frame.
void mdft_forward(const T_MdftTables& t, float* s, int32_t blocks, bool vector)
{
    const int32_t N = t.N, Q = t.Q;
    DK_ASSERT(Q <= 128);
    float xs[4][kBatch * 128];  // per pass, rows of Q
    float* ys[4][kBatch];
    const bool wide = vector && g_have_avx2 && Q % 16 == 0;
    int32_t held = 0;
    for (int32_t j = blocks - 1; j >= 1; j--) {
        for (int32_t p = 0; p < 4; p++) {
            int64_t e = int64_t{N} * j + N - 1 - int64_t{Q} * p;
            ys[p][held] = s + (e - (Q - 1));
            reflect_forward(t, p, e, s, xs[p] + held * Q, wide);
        }
        if (++held < kBatch && j > 1) continue;
        for (int32_t p = 0; p < 4; p++) mdft_kernel_rows(t, p, xs[p], held, ys[p], wide);
        held = 0;
    }
}

void mdft_inverse(const T_MdftTables& t, float* w)
{
    const int32_t N = t.N, Q = t.Q;
    float x[128];
    for (int32_t j = 1; j <= 6; j++) {
        for (int32_t p = 3; p >= 0; p--) {
            int64_t e = int64_t{N} * j + N - 1 - int64_t{Q} * p;
            mdft_kernel_inv(t, p, w + (e - (Q - 1)), x);
            for (int32_t i = 0; i < Q; i++) {
                Taps a = taps_of(Q, e, i);
                float c[5];
                for (int32_t m = 1; m < 5; m++) c[m] = static_cast<float>(kSigns[p][m - 1]) * t.T[tap_index(Q, m, i)];
                float f = x[i];
                for (int32_t m = 1; m < 5; m++) f += c[m] * w[a.at[m]];
                float g = t.T[i] * f;
                w[a.at[0]] = x[i] - g;
                for (int32_t m = 1; m < 5; m++) w[a.at[m]] -= c[m] * g;
            }
        }
    }
}

namespace {

// f / d toward zero. Below 2^31 in magnitude (every ordinary signal) a
// multiply by r = ceil(2^42 / d) and a shift give the exact quotient, as
// 512 <= d < 1024 (the product stays below 2^64 and its excess below
// 1/d); larger values take the division.
inline int64_t div_toward_zero(int64_t f, int32_t d, uint64_t r)
{
    uint64_t m = static_cast<uint64_t>(f < 0 ? -f : f);
    if (m >= (uint64_t{1} << 31)) return f / d;
    int64_t q = static_cast<int64_t>((m * r) >> 42);
    return f < 0 ? -q : q;
}

}  // namespace

void mdft_inverse_int(const T_MdftTables& t, int32_t* w)
{
    const int32_t N = t.N, Q = t.Q;
    int32_t x[128];
    for (int32_t j = 1; j <= 6; j++) {
        for (int32_t p = 3; p >= 0; p--) {
            int64_t e = int64_t{N} * j + N - 1 - int64_t{Q} * p;
            mdft_kernel_inv_int(t, p, w + (e - (Q - 1)), x);
            for (int32_t i = 0; i < Q; i++) {
                Taps a = taps_of(Q, e, i);
                int64_t c[5];
                for (int32_t m = 1; m < 5; m++) c[m] = int64_t{kSigns[p][m - 1]} * t.iT[tap_index(Q, m, i)];
                int64_t f = int64_t{x[i]} * 1024;
                for (int32_t m = 1; m < 5; m++) f += c[m] * w[a.at[m]];
                int64_t g = div_toward_zero(f, t.iT[i], t.iR[i]);
                w[a.at[0]] = mdft_sat32(int64_t{x[i]} - g);
                for (int32_t m = 1; m < 5; m++) w[a.at[m]] = mdft_sat32(w[a.at[m]] - ((g * c[m]) >> 10));
            }
        }
    }
}

namespace {

// c_k cos(pi k (2n + 1) / 12) at [k * 6 + n], with c_0 = sqrt(1/6), else sqrt(1/3).
const float* dct6_table()
{
    static const float* table = [] {
        static float m[36];
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 6; k++)
            for (int n = 0; n < 6; n++)
                m[k * 6 + n] = static_cast<float>((k == 0 ? std::sqrt(1.0 / 6) : std::sqrt(1.0 / 3)) *
                                                  std::cos(pi * k * (2 * n + 1) / 12));
        return m;
    }();
    return table;
}

}  // namespace

void mdft_dct6(const float* x, float* c)
{
    const float* m = dct6_table();
    for (int k = 0; k < 6; k++) {
        float s = 0.0f;
        for (int n = 0; n < 6; n++) s += m[k * 6 + n] * x[n];
        c[k] = s;
    }
}

void mdft_idct6(const float* c, float* x, bool reversed)
{
    const float* m = dct6_table();
    for (int n = 0; n < 6; n++) {
        float s = 0.0f;
        for (int k = 0; k < 6; k++) s += m[k * 6 + n] * c[k];
        x[reversed ? 5 - n : n] = s;
    }
}

void dk_idctII_6(const int32_t* u, int32_t* y, bool reversed)
{
    // Constants 1024 times 1/sqrt 6, 1/2, 1/(2 sqrt 3), sqrt(1/3) cos 15 and
    // cos 75 degrees; each product is shifted back arithmetically (a floor).
    int64_t a = (418 * int64_t{u[0]}) >> 10;
    int64_t b = (512 * int64_t{u[2]}) >> 10;
    int64_t c = (295 * int64_t{u[4]}) >> 10;
    int64_t e = 418 * int64_t{u[3]};
    int64_t g = (e + 571 * int64_t{u[1]} + 153 * int64_t{u[5]}) >> 10;
    int64_t h = (418 * int64_t{u[1]} - e - 418 * int64_t{u[5]}) >> 10;
    int64_t r = (153 * int64_t{u[1]} + 571 * int64_t{u[5]} - e) >> 10;
    int64_t v[6] = {a + b + c + g, a + h - 2 * c, a + c + r - b, a + c - b - r, a - 2 * c - h, a + b + c - g};
    for (int n = 0; n < 6; n++) y[reversed ? 5 - n : n] = mdft_sat32(v[n]);
}
