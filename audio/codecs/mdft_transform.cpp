// Reflections, kernels, line order and the temporal transform of the
// transform codecs. Kernels are plain products with tables made once in
// double precision; every float step is single precision.
#include "audio/codecs/mdft_transform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    return b;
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

void mdft_forward(const T_MdftTables& t, float* s, int32_t blocks)
{
    const int32_t N = t.N, Q = t.Q;
    float x[128], y[128];
    for (int32_t j = blocks - 1; j >= 1; j--) {
        for (int32_t p = 0; p < 4; p++) {
            int64_t e = int64_t{N} * j + N - 1 - int64_t{Q} * p;
            for (int32_t i = 0; i < Q; i++) {
                Taps a = taps_of(Q, e, i);
                float c[5];
                c[0] = 1.0f;
                for (int32_t m = 1; m < 5; m++) c[m] = static_cast<float>(kSigns[p][m - 1]) * t.T[tap_index(Q, m, i)];
                float f = s[a.at[0]];
                for (int32_t m = 1; m < 5; m++) f += c[m] * s[a.at[m]];
                float g = t.T[i] * f;
                x[i] = s[a.at[0]] - g;
                for (int32_t m = 1; m < 5; m++) s[a.at[m]] -= c[m] * g;
            }
            mdft_kernel(t, p, x, y);
            std::memcpy(s + (e - (Q - 1)), y, sizeof(float) * static_cast<size_t>(Q));
        }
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
