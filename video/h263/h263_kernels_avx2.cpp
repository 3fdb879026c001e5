// AVX2 build of the inner loops (compiled for AVX2, installed only when the
// processor has it). Plain types and intrinsics only: nothing here may be a
// shared inline function that the linker could pick for other builds.
#include "video/h263/h263_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "video/h263/h263_kernels_x86.h"

namespace {

// ---- inverse transform -------------------------------------------------------
//
// The plain build's flowgraph on eight 32-bit lanes. A block runs here only
// when its bound (see idct_bound_weights) proves that no intermediate value
// leaves 32 bits; then every lane computes exactly what the 64-bit code
// does. Other blocks go to the plain build.

constexpr int A1 = 724, A2 = 554, A3 = 724, A4 = 1338, A5 = 392;

inline __m256i mulc(int c, __m256i x)
{
    return _mm256_mullo_epi32(_mm256_set1_epi32(c), _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(512)), 10));
}

inline void idct_1d(__m256i* v)
{
    const __m256i o0 = v[0], o1 = v[1], o2 = v[2], o3 = v[3], o4 = v[4], o5 = v[5], o6 = v[6], o7 = v[7];
    const __m256i z11 = _mm256_add_epi32(o1, o7), z4 = _mm256_sub_epi32(o1, o7);
    const __m256i z13 = _mm256_add_epi32(o5, o3), z2 = _mm256_sub_epi32(o5, o3);
    __m256i t7 = _mm256_add_epi32(z11, z13);
    const __m256i z3 = _mm256_sub_epi32(z11, z13);
    const __m256i t11 = mulc(A3, z3);
    const __m256i z5 = _mm256_add_epi32(z4, z2);
    __m256i t12 = mulc(A4, z4);
    __m256i t10 = mulc(A2, z2);
    const __m256i m5 = mulc(A5, z5);
    t10 = _mm256_add_epi32(t10, m5);
    t12 = _mm256_sub_epi32(t12, m5);
    const __m256i t4 = t10;
    const __m256i t5 = _mm256_add_epi32(t10, t11);
    const __m256i t6 = _mm256_add_epi32(t11, t12);
    t7 = _mm256_add_epi32(t7, t12);
    __m256i t13 = _mm256_add_epi32(o2, o6);
    const __m256i z1 = _mm256_sub_epi32(o2, o6);
    const __m256i te12 = mulc(A1, z1);
    t13 = _mm256_add_epi32(t13, te12);
    const __m256i te10 = _mm256_add_epi32(o0, o4), te11 = _mm256_sub_epi32(o0, o4);
    const __m256i t0 = _mm256_add_epi32(te10, t13), t3 = _mm256_sub_epi32(te10, t13);
    const __m256i t1 = _mm256_add_epi32(te11, te12), t2 = _mm256_sub_epi32(te11, te12);
    v[0] = _mm256_add_epi32(t0, t7);
    v[7] = _mm256_sub_epi32(t0, t7);
    v[1] = _mm256_add_epi32(t1, t6);
    v[6] = _mm256_sub_epi32(t1, t6);
    v[2] = _mm256_add_epi32(t2, t5);
    v[5] = _mm256_sub_epi32(t2, t5);
    v[3] = _mm256_add_epi32(t3, t4);
    v[4] = _mm256_sub_epi32(t3, t4);
}

inline void transpose8(__m256i* r)
{
    const __m256i a0 = _mm256_unpacklo_epi32(r[0], r[1]), a1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi32(r[2], r[3]), a3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi32(r[4], r[5]), a5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi32(r[6], r[7]), a7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
    r[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
    r[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
    r[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
    r[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
    r[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
    r[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
    r[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
    r[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// The final rounding of 32-bit values to 16-bit samples.
inline __m256i round_out(__m256i v) { return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << 19)), 20); }

// Rows v[0..7] of the result, rounded and saturated to 16 bits.
inline void store_rows(const __m256i* v, int16_t* out)
{
    for (int r = 0; r < 8; r += 2) {
        const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(round_out(v[r]), round_out(v[r + 1])), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * 8), p);
    }
}

// Only row 0 is coded: a zero row stays zero through the rows' pass, and a
// column whose only input is its first value puts that value out in every
// row, so each row of the result is row 0's 1-D transform. That transform
// runs once on broadcast lanes (v[k]: value k in every lane).
void idct_first_row(const int16_t* c, int16_t* out)
{
    const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    const __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_abs_epi32(x)), _mm256_loadu_ps(idct_bound_weights()));
    const __m128 b4 = _mm_add_ps(_mm256_castps256_ps128(b), _mm256_extractf128_ps(b, 1));
    const __m128 b2 = _mm_add_ps(b4, _mm_movehl_ps(b4, b4));
    if (!(_mm_cvtss_f32(_mm_add_ss(b2, _mm_shuffle_ps(b2, b2, 1))) < kIdct32Limit)) {
        idct_scalar(c, out);
        return;
    }
    const __m256i p = _mm256_mullo_epi32(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idct_prescale())));
    __m256i v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm256_permutevar8x32_epi32(p, _mm256_set1_epi32(k));
    idct_1d(v);
    __m256i row = v[0];
    row = _mm256_blend_epi32(row, v[1], 0x02);
    row = _mm256_blend_epi32(row, v[2], 0x04);
    row = _mm256_blend_epi32(row, v[3], 0x08);
    row = _mm256_blend_epi32(row, v[4], 0x10);
    row = _mm256_blend_epi32(row, v[5], 0x20);
    row = _mm256_blend_epi32(row, v[6], 0x40);
    row = _mm256_blend_epi32(row, v[7], 0x80);
    const __m256i r = round_out(row);
    const __m256i two_rows = _mm256_permute4x64_epi64(_mm256_packs_epi32(r, r), 0x88);
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 16), two_rows);
}

// Only column 0 is coded: the rows' pass puts each row's first value out in
// all of its columns, so every column is column 0's 1-D transform and each
// row of the result one value. That transform runs on broadcast lanes
// (v[r]: row r's value in every lane), which leaves the rows in place.
void idct_first_column(const int16_t* c, int16_t* out)
{
    const float* w = idct_bound_weights();
    float total = 0;
    for (int r = 0; r < 8; ++r) total += static_cast<float>(c[r * 8] < 0 ? -c[r * 8] : c[r * 8]) * w[r * 8];
    if (!(total < kIdct32Limit)) {
        idct_scalar(c, out);
        return;
    }
    const int32_t* scale = idct_prescale();
    __m256i v[8];
    for (int r = 0; r < 8; ++r) v[r] = _mm256_set1_epi32(c[r * 8] * scale[r * 8]);  // within the bound
    idct_1d(v);
    store_rows(v, out);
}

void idct(const int16_t* c, int16_t* out)
{
    // Only the DC (a quarter to a third of the coded blocks): every sample
    // is (DC x 2^17 + 2^19) >> 20. Checked on the 16-bit rows before any
    // other work, as are blocks coded in their first row or first column
    // only (most other blocks of a picture predicted from the previous).
    const __m256i q0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
    const __m256i q1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 16));
    const __m256i q2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32));
    const __m256i q3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 48));
    const __m256i rest = _mm256_or_si256(q1, _mm256_or_si256(q2, q3));
    const __m256i but_first = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ac = _mm256_or_si256(_mm256_and_si256(q0, but_first), rest);
    if (_mm256_testz_si256(ac, ac)) {
        const __m256i fill = _mm256_set1_epi16(static_cast<int16_t>((c[0] + 4) >> 3));
        for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 16), fill);
        return;
    }
    const __m256i row1 = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i below = _mm256_or_si256(_mm256_and_si256(q0, row1), rest);
    if (_mm256_testz_si256(below, below)) {
        idct_first_row(c, out);
        return;
    }
    const __m256i but_column0 = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
    const __m256i right = _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(q0, q1), _mm256_or_si256(q2, q3)), but_column0);
    if (_mm256_testz_si256(right, right)) {
        idct_first_column(c, out);
        return;
    }
    __m256i v[8];
    __m256 bound = _mm256_setzero_ps();
    const float* w = idct_bound_weights();
    for (int r = 0; r < 8; ++r) {
        v[r] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + r * 8)));
        bound = _mm256_add_ps(bound, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_abs_epi32(v[r])), _mm256_loadu_ps(w + r * 8)));
    }
    const __m128 b4 = _mm_add_ps(_mm256_castps256_ps128(bound), _mm256_extractf128_ps(bound, 1));
    const __m128 b2 = _mm_add_ps(b4, _mm_movehl_ps(b4, b4));
    const float total = _mm_cvtss_f32(_mm_add_ss(b2, _mm_shuffle_ps(b2, b2, 1)));
    if (!(total < kIdct32Limit)) {
        idct_scalar(c, out);
        return;
    }
    const int32_t* scale = idct_prescale();
    for (int r = 0; r < 8; ++r)
        v[r] = _mm256_mullo_epi32(v[r], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scale + r * 8)));
    transpose8(v);  // v[k]: coefficient k of each row
    idct_1d(v);     // the rows' first pass, one row per lane
    transpose8(v);  // v[r]: row r
    idct_1d(v);     // the columns' pass, one column per lane
    store_rows(v, out);
}

// ---- forward transform --------------------------------------------------------
//
// The SSE2 build's two multiply-add passes with two rows of results per
// 256-bit step, each on folded inputs (see kFdctSecondFolded): half the
// multiplies, the same sums.

inline __m256i bcast128(const int16_t* p) { return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p))); }

// Rows a and b interleaved for multiply-add: x 0..3 in the low half, 4..7 in the high.
inline __m256i pair_rows(__m128i a, __m128i b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

inline void load_rows(const int16_t* r, int stride, __m128i row[8])
{
    for (int y = 0; y < 8; ++y) row[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + y * stride));
}

// surely_zero on rows already loaded, without reducing across lanes: no
// lane above its limit.
inline bool rows_surely_zero(const __m128i row[8], const int16_t* m)
{
    __m128i sum = _mm_setzero_si128(), most = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const __m128i a = _mm_abs_epi16(row[y]);
        sum = _mm_add_epi16(sum, a);
        most = _mm_max_epi16(most, a);
    }
    const __m128i over_sample = _mm_cmpgt_epi16(most, _mm_set1_epi16(m[kFdctLimitSample]));
    const __m128i over_column = _mm_cmpgt_epi16(sum, _mm_set1_epi16(m[kFdctLimitColumn]));
    return _mm_testz_si128(over_sample, over_sample) || _mm_testz_si128(over_column, over_column);
}

// t[k] = [row 2k | row 2k + 1] of the first pass; returns whether any value
// is significant.
inline bool fdct_first(const __m128i row[8], const int16_t* m, __m256i t[4])
{
    // sums[p], differences[p]: rows 2p and 2p + 1 folded with rows 7 - 2p and 6 - 2p.
    __m256i sums[2], differences[2];
    for (int p = 0; p < 2; ++p) {
        const __m128i a = row[2 * p], b = row[2 * p + 1], c = row[7 - 2 * p], d = row[6 - 2 * p];
        sums[p] = pair_rows(_mm_add_epi16(a, c), _mm_add_epi16(b, d));
        differences[p] = pair_rows(_mm_sub_epi16(a, c), _mm_sub_epi16(b, d));
    }
    const __m256i round = _mm256_set1_epi32(256), k64 = _mm256_set1_epi16(64);
    __m256i sig = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
        __m256i acc[2];
        for (int h = 0; h < 2; ++h) {
            const int u = 2 * k + h;
            const __m256i* in = h ? differences : sums;
            const __m256i a = _mm256_add_epi32(_mm256_madd_epi16(in[0], bcast128(m + kFdctFirstPairs + u * 32)),
                                               _mm256_madd_epi16(in[1], bcast128(m + kFdctFirstPairs + u * 32 + 8)));
            acc[h] = _mm256_srai_epi32(_mm256_add_epi32(a, round), 9);
        }
        t[k] = _mm256_permute4x64_epi64(_mm256_packs_epi32(acc[0], acc[1]), 0xD8);
        sig = _mm256_or_si256(sig, _mm256_srai_epi16(_mm256_add_epi16(t[k], k64), 7));
    }
    return !_mm256_testz_si256(sig, sig);
}

// Rows 2k and 2k + 1 of the second pass: v 0..3 in lo, 4..7 in hi, per lane.
inline void fdct_second(__m256i t, const int16_t* m, __m256i& lo, __m256i& hi)
{
    const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10,
                                             11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    const __m256i mirrored = _mm256_shuffle_epi8(t, reverse);
    // Per row: s0..s3 then d0..d3.
    const __m256i folded = _mm256_unpacklo_epi64(_mm256_add_epi16(t, mirrored), _mm256_sub_epi16(t, mirrored));
    const int16_t* f = m + kFdctSecondFolded;
    const __m256i even = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(folded, 0x00), bcast128(f)),
                                          _mm256_madd_epi16(_mm256_shuffle_epi32(folded, 0x55), bcast128(f + 8)));
    const __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(folded, 0xAA), bcast128(f + 16)),
                                         _mm256_madd_epi16(_mm256_shuffle_epi32(folded, 0xFF), bcast128(f + 24)));
    lo = _mm256_unpacklo_epi32(even, odd);
    hi = _mm256_unpackhi_epi32(even, odd);
}

inline __m256i limit127(__m256i lo, __m256i hi)
{
    const __m256i l = _mm256_packs_epi32(lo, hi);  // [row 2k | row 2k + 1]
    return _mm256_max_epi16(_mm256_min_epi16(l, _mm256_set1_epi16(127)), _mm256_set1_epi16(-127));
}

inline __m256i quant_intra(__m256i v)
{
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32((1 << 17) - 1));
    return _mm256_srai_epi32(_mm256_add_epi32(v, bias), 17);
}

inline __m256i quant_inter(__m256i v)
{
    const __m256i pos = _mm256_cmpgt_epi32(v, _mm256_set1_epi32((1 << 17) - 1));
    const __m256i neg = _mm256_cmpgt_epi32(_mm256_set1_epi32(-(1 << 17) + 1), v);
    const __m256i a = _mm256_srai_epi32(_mm256_sub_epi32(v, _mm256_set1_epi32(1 << 15)), 17);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(5 << 15)), 17);
    return _mm256_or_si256(_mm256_and_si256(pos, a), _mm256_and_si256(neg, b));
}

int fdct_intra(const int16_t* r, int stride, const int16_t* m, int16_t* levels)
{
    __m128i row[8];
    load_rows(r, stride, row);
    __m256i t[4];
    fdct_first(row, m, t);
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
        __m256i lo, hi;
        fdct_second(t[k], m, lo, hi);
        __m256i l = limit127(quant_intra(lo), quant_intra(hi));
        if (k == 0) l = _mm256_and_si256(l, _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
        any = _mm256_or_si256(any, l);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + k * 16), l);
    }
    return _mm256_testz_si256(any, any) ? 0 : 1;
}

int fdct_inter(const int16_t* r, int stride, const int16_t* m, int16_t* levels)
{
    __m128i row[8];
    load_rows(r, stride, row);
    __m256i t[4];
    if (rows_surely_zero(row, m) || !fdct_first(row, m, t)) {
        for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + k * 16), _mm256_setzero_si256());
        return 0;
    }
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
        __m256i lo, hi;
        fdct_second(t[k], m, lo, hi);
        const __m256i l = limit127(quant_inter(lo), quant_inter(hi));
        any = _mm256_or_si256(any, l);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + k * 16), l);
    }
    return _mm256_testz_si256(any, any) ? 0 : 1;
}

// ---- motion search -----------------------------------------------------------

int sad16(const uint8_t* ref, int stride, const uint8_t* block)
{
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; r += 2) {
        const __m256i a = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * stride))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + (r + 1) * stride)), 1);
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + r * 16));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(a, b));
    }
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

// The SSE2 build's prediction, for all but 16-wide blocks at a half-pixel
// in both directions.
void (*interpolate_other)(uint8_t*, int, const uint8_t*, int, int, int, int, int) = nullptr;

inline __m256i pair_sum16(const uint8_t* p)
{
    return _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1))));
}

void interpolate(uint8_t* dst, int ds, const uint8_t* s, int stride, int hx, int hy, int size, int rounding)
{
    if (size != 16 || !hx || !hy) {
        interpolate_other(dst, ds, s, stride, hx, hy, size, rounding);
        return;
    }
    // (a + b + c + d + 2 - rounding) >> 2, each row's pair sum used twice.
    const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(2 - rounding));
    __m256i prev = pair_sum16(s);
    for (int r = 0; r < 16; ++r) {
        const __m256i cur = pair_sum16(s + (r + 1) * stride);
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(prev, cur), add), 2);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * ds), _mm256_castsi256_si128(packed));
        prev = cur;
    }
}

// ---- deblocking ------------------------------------------------------------
//
// Sixteen positions on 16-bit lanes, in sign and magnitude: |d| is
// |s0 - 4 s1 + 4 s2 - s3| >> 3 (the quotient truncated toward zero),
// |d1| = max(0, min(|d|, 2S - |d|)), which equals max(0, |d| - max(0,
// 2 (|d| - S))), and |d2| = min(|s0 - s3| >> 2, lim); each takes the sign
// of its numerator. S2 holds 2S.

inline void filter16(__m256i& a0, __m256i& a1, __m256i& a2, __m256i& a3, __m256i S2)
{
    const __m256i d03 = _mm256_sub_epi16(a0, a3);
    const __m256i d = _mm256_add_epi16(d03, _mm256_slli_epi16(_mm256_sub_epi16(a2, a1), 2));
    const __m256i ad = _mm256_srli_epi16(_mm256_abs_epi16(d), 3);
    const __m256i mag = _mm256_min_epi16(ad, _mm256_subs_epu16(S2, ad));
    const __m256i d1 = _mm256_sign_epi16(mag, d);  // 0 where d is 0
    const __m256i lim = _mm256_abs_epi16(_mm256_srai_epi16(d1, 1));
    const __m256i d2 = _mm256_sign_epi16(_mm256_min_epi16(_mm256_srli_epi16(_mm256_abs_epi16(d03), 2), lim), d03);
    a1 = _mm256_add_epi16(a1, d1);
    a2 = _mm256_sub_epi16(a2, d1);
    a0 = _mm256_sub_epi16(a0, d2);
    a3 = _mm256_add_epi16(a3, d2);
}

// Twice the strengths of two stretches of 8, as the low and high eight
// lanes (filter16's S2).
inline __m256i two_strengths(int low, int high)
{
    return _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(2 * low)),
                             _mm_set1_epi16(static_cast<int16_t>(2 * high)));
}

// The SSE2 build's entries, for a last stretch (or band) of 8.
void (*deblock_h8)(uint8_t*, ptrdiff_t, const uint8_t*, int) = nullptr;
void (*deblock_v8)(uint8_t*, ptrdiff_t, const uint8_t (*)[2], int, int) = nullptr;

// Thirty-two samples per step: the in-lane unpacks put samples 0-7 and
// 16-23 in one register and 8-15 and 24-31 in the other, and the unsigned
// pack puts them back in order.
void deblock_h(uint8_t* p, ptrdiff_t stride, const uint8_t* strength, int n)
{
    uint8_t *s0 = p - 2 * stride, *s1 = p - stride, *s2 = p, *s3 = p + stride;
    const __m256i z = _mm256_setzero_si256();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint8_t* st = strength + i / 8;
        if (!(st[0] | st[1] | st[2] | st[3])) continue;
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + i));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + i));
        const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + i));
        const __m256i x3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s3 + i));
        __m256i l0 = _mm256_unpacklo_epi8(x0, z), l1 = _mm256_unpacklo_epi8(x1, z);
        __m256i l2 = _mm256_unpacklo_epi8(x2, z), l3 = _mm256_unpacklo_epi8(x3, z);
        __m256i h0 = _mm256_unpackhi_epi8(x0, z), h1 = _mm256_unpackhi_epi8(x1, z);
        __m256i h2 = _mm256_unpackhi_epi8(x2, z), h3 = _mm256_unpackhi_epi8(x3, z);
        filter16(l0, l1, l2, l3, two_strengths(st[0], st[2]));
        filter16(h0, h1, h2, h3, two_strengths(st[1], st[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s0 + i), _mm256_packus_epi16(l0, h0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s1 + i), _mm256_packus_epi16(l1, h1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s2 + i), _mm256_packus_epi16(l2, h2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s3 + i), _mm256_packus_epi16(l3, h3));
    }
    if (i < n) deblock_h8(p + i, stride, strength + i / 8, n - i);
}

// Four vertical edges for eight rows. Each row is read as 32 samples from
// two before the first edge: one 128-bit lane holds edges k and k + 1, the
// other k + 2 and k + 3. A shuffle keeps each edge's four samples, three
// unpack stages transpose the eight rows per lane, the filter runs on the
// columns, and the inverse stages, a shuffle and a blend write back the
// rows with the samples between the edges as they were.
__attribute__((always_inline)) inline void deblock_v4x8(uint8_t* q, ptrdiff_t stride, __m256i sa, __m256i sb)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i keep = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9,
                                          10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i c[8];
    for (int r = 0; r < 8; ++r)
        c[r] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + r * stride)), keep);
    // Rows -> columns: per lane, column j of the eight kept samples.
    const __m256i s01 = _mm256_unpacklo_epi8(c[0], c[1]), s23 = _mm256_unpacklo_epi8(c[2], c[3]);
    const __m256i s45 = _mm256_unpacklo_epi8(c[4], c[5]), s67 = _mm256_unpacklo_epi8(c[6], c[7]);
    const __m256i t0 = _mm256_unpacklo_epi16(s01, s23), t1 = _mm256_unpackhi_epi16(s01, s23);
    const __m256i t2 = _mm256_unpacklo_epi16(s45, s67), t3 = _mm256_unpackhi_epi16(s45, s67);
    const __m256i e01 = _mm256_unpacklo_epi32(t0, t2), e23 = _mm256_unpackhi_epi32(t0, t2);  // edge k (k + 2)
    const __m256i f01 = _mm256_unpacklo_epi32(t1, t3), f23 = _mm256_unpackhi_epi32(t1, t3);  // edge k + 1 (k + 3)
    __m256i a0 = _mm256_unpacklo_epi8(e01, z), a1 = _mm256_unpackhi_epi8(e01, z);
    __m256i a2 = _mm256_unpacklo_epi8(e23, z), a3 = _mm256_unpackhi_epi8(e23, z);
    __m256i b0 = _mm256_unpacklo_epi8(f01, z), b1 = _mm256_unpackhi_epi8(f01, z);
    __m256i b2 = _mm256_unpacklo_epi8(f23, z), b3 = _mm256_unpackhi_epi8(f23, z);
    filter16(a0, a1, a2, a3, sa);
    filter16(b0, b1, b2, b3, sb);
    // Columns -> rows; each row's samples come out in the column order
    // 0 2 1 3 4 6 5 7, which the last shuffle undoes.
    const __m256i c0 = _mm256_packus_epi16(a0, a1), c1 = _mm256_packus_epi16(a2, a3);
    const __m256i c2 = _mm256_packus_epi16(b0, b1), c3 = _mm256_packus_epi16(b2, b3);
    const __m256i v0 = _mm256_unpacklo_epi8(c0, c1), v1 = _mm256_unpackhi_epi8(c0, c1);
    const __m256i v2 = _mm256_unpacklo_epi8(c2, c3), v3 = _mm256_unpackhi_epi8(c2, c3);
    const __m256i w0 = _mm256_unpacklo_epi16(v0, v1), w1 = _mm256_unpackhi_epi16(v0, v1);
    const __m256i w2 = _mm256_unpacklo_epi16(v2, v3), w3 = _mm256_unpackhi_epi16(v2, v3);
    const __m256i y[4] = {_mm256_unpacklo_epi32(w0, w2), _mm256_unpackhi_epi32(w0, w2), _mm256_unpacklo_epi32(w1, w3),
                          _mm256_unpackhi_epi32(w1, w3)};
    const __m256i even = _mm256_setr_epi8(0, 2, 1, 3, -1, -1, -1, -1, 4, 6, 5, 7, -1, -1, -1, -1, 0, 2, 1, 3, -1, -1,
                                          -1, -1, 4, 6, 5, 7, -1, -1, -1, -1);
    const __m256i odd = _mm256_setr_epi8(8, 10, 9, 11, -1, -1, -1, -1, 12, 14, 13, 15, -1, -1, -1, -1, 8, 10, 9, 11,
                                         -1, -1, -1, -1, 12, 14, 13, 15, -1, -1, -1, -1);
    const __m256i mask = _mm256_setr_epi8(-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0,
                                          0, 0, -1, -1, -1, -1, 0, 0, 0, 0);
    // The rows are read again for the blend rather than held in registers.
    for (int j = 0; j < 4; ++j) {
        __m256i* even_row = reinterpret_cast<__m256i*>(q + 2 * j * stride);
        __m256i* odd_row = reinterpret_cast<__m256i*>(q + (2 * j + 1) * stride);
        _mm256_storeu_si256(even_row,
                            _mm256_blendv_epi8(_mm256_loadu_si256(even_row), _mm256_shuffle_epi8(y[j], even), mask));
        _mm256_storeu_si256(odd_row,
                            _mm256_blendv_epi8(_mm256_loadu_si256(odd_row), _mm256_shuffle_epi8(y[j], odd), mask));
    }
}

// Four edges from k on, for 8 or 16 rows; st[j] is edge k + j's pair.
inline void deblock_v4(uint8_t* p, ptrdiff_t stride, const uint8_t (*st)[2], int k, int n)
{
    uint8_t* q = p + 8 * k - 2;
    for (int h = 0; h < n / 8; ++h) {
        if (!(st[0][h] | st[1][h] | st[2][h] | st[3][h])) continue;
        deblock_v4x8(q + 8 * h * stride, stride, two_strengths(st[0][h], st[2][h]), two_strengths(st[1][h], st[3][h]));
    }
}

void deblock_v(uint8_t* p, ptrdiff_t stride, const uint8_t (*strength)[2], int edges, int n)
{
    if (edges < 4) {
        deblock_v8(p, stride, strength, edges, n);
        return;
    }
    deblock_v_groups<4>(strength, edges, [&](const uint8_t(*st)[2], int k) { deblock_v4(p, stride, st, k, n); });
}

}  // namespace

void fill_avx2_kernels(CodecKernels& k)
{
    k.idct = idct;
    k.fdct_intra = fdct_intra;
    k.fdct_inter = fdct_inter;
    k.sad16 = sad16;
    interpolate_other = k.interpolate;
    k.interpolate = interpolate;
    deblock_h8 = k.deblock_h;
    deblock_v8 = k.deblock_v;
    k.deblock_h = deblock_h;
    k.deblock_v = deblock_v;
}

#else

void fill_avx2_kernels(CodecKernels&) {}

#endif
