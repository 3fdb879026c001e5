// SSE2 build of the inner loops. Every entry computes exactly what the
// plain build computes: the same integer operations on lanes, with
// saturating packs only where the plain code clamps to the same range.
#include "video/h263/h263_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "video/h263/h263_kernels_x86.h"

#include <cstring>

namespace {

// Provides 128-bit versions of the codec's transform, quantisation, motion search, prediction,
// deblocking and block store loops. No entry keeps state between calls: what it needs comes in
// through pointers, strides and, for the forward transform, the factor table m. A forward block
// goes through fdct_first, then row by row through fdct_second_row, a quantiser and limit127. The
// deblocking entries widen samples to 16 bits, run filter8 and pack the result back to bytes. The
// function at the end puts the entries into the caller's table.
inline __m128i load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// ---- forward transform ---------------------------------------------------

// First pass: row u of t (over x) = sum over y of m[u][y] x r[y][x], in Q4
// ((acc + 256) >> 9); the rows of r are paired so one multiply-add covers
// two of them. Returns the eight rows of t and whether any value is
// significant ((t + 64) >> 7 not 0).
inline bool fdct_first(const int16_t* r, int stride, const int16_t* m, __m128i t[8])
{
    // Interleaving rows 2p and 2p + 1 puts r[2p][x] and r[2p + 1][x] side by side in one 32-bit
    // lane, x 0..3 in lo and 4..7 in hi, as the multiply-add needs them.
    __m128i lo[4], hi[4];
    for (int p = 0; p < 4; ++p) {
        const __m128i a = load128(r + (2 * p) * stride), b = load128(r + (2 * p + 1) * stride);
        lo[p] = _mm_unpacklo_epi16(a, b);
        hi[p] = _mm_unpackhi_epi16(a, b);
    }
    const __m128i round = _mm_set1_epi32(256);
    __m128i sig = _mm_setzero_si128();
    const __m128i k64 = _mm_set1_epi16(64);
    for (int u = 0; u < 8; ++u) {
        __m128i al = round, ah = round;
        for (int p = 0; p < 4; ++p) {
            // Each u takes four vectors of eight factors, one per row pair. The load is an aligned
            // one, so this part of m has to start on a 16-byte boundary.
            const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(m + kFdctFirstPairs + (u * 4 + p) * 8));
            al = _mm_add_epi32(al, _mm_madd_epi16(lo[p], f));
            ah = _mm_add_epi32(ah, _mm_madd_epi16(hi[p], f));
        }
        t[u] = _mm_packs_epi32(_mm_srai_epi32(al, 9), _mm_srai_epi32(ah, 9));
        // Gives 0 just for t in -64..63: 63 gives 127 >> 7 = 0, 64 gives 1 and -65 gives -1. The
        // OR over the rows therefore stays 0 only if every value is in that range.
        sig = _mm_or_si128(sig, _mm_srai_epi16(_mm_add_epi16(t[u], k64), 7));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi16(sig, _mm_setzero_si128())) != 0xFFFF;
}

// Second pass: row u of the result (over v) = sum over x of m[v][x] x t[u][x]
// (Q17), the factors arranged as pairs (m[v][2p], m[v][2p+1]) for v 0..3 and
// 4..7, and t's pairs broadcast.
struct SecondFactors {
    __m128i lo[4], hi[4];
    // Built once per block, so the eight calls of fdct_second_row share the loaded factors. The
    // loads are aligned, so m + kFdctSecondPairs must lie on a 16-byte boundary.
    explicit SecondFactors(const int16_t* m)
    {
        const __m128i* f = reinterpret_cast<const __m128i*>(m + kFdctSecondPairs);
        for (int p = 0; p < 4; ++p) lo[p] = _mm_load_si128(f + p), hi[p] = _mm_load_si128(f + 4 + p);
    }
};

inline void fdct_second_row(__m128i t, const SecondFactors& f, __m128i& out_lo, __m128i& out_hi)
{
    // Each shuffle copies one pair (t[2p], t[2p + 1]) to all four lanes. Lane v of a multiply-add
    // then holds that pair's share of output v, and four shares make the sum.
    const __m128i b0 = _mm_shuffle_epi32(t, 0x00), b1 = _mm_shuffle_epi32(t, 0x55);
    const __m128i b2 = _mm_shuffle_epi32(t, 0xAA), b3 = _mm_shuffle_epi32(t, 0xFF);
    out_lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, f.lo[0]), _mm_madd_epi16(b1, f.lo[1])),
                           _mm_add_epi32(_mm_madd_epi16(b2, f.lo[2]), _mm_madd_epi16(b3, f.lo[3])));
    out_hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, f.hi[0]), _mm_madd_epi16(b1, f.hi[1])),
                           _mm_add_epi32(_mm_madd_epi16(b2, f.hi[2]), _mm_madd_epi16(b3, f.hi[3])));
}

// Levels limited to +-127 (the packs cannot saturate: |v| >> 17 < 2^14).
inline __m128i limit127(__m128i lo, __m128i hi)
{
    // The pack also puts the outputs back in order, v 0..3 from lo and 4..7 from hi. The limits
    // are symmetric, so -128 never comes out: 300 becomes 127 and -300 becomes -127.
    const __m128i l = _mm_packs_epi32(lo, hi);
    return _mm_max_epi16(_mm_min_epi16(l, _mm_set1_epi16(127)), _mm_set1_epi16(-127));
}

// Intra AC: magnitude truncated, i.e. v >> 17 rounded toward zero.
inline __m128i quant_intra(__m128i v)
{
    // A plain arithmetic shift rounds down, so negative values first get 2^17 - 1 added. For -1.5,
    // v is -196608; with the bias it is -65537, which shifts to -1 instead of -2.
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32((1 << 17) - 1));
    return _mm_srai_epi32(_mm_add_epi32(v, bias), 17);
}

// Inter: floor(v - 1/4) from 1 up, floor(v + 5/4) from -1 down, else 0.
inline __m128i quant_inter(__m128i v)
{
    // The masks cover v >= 1.0 and v <= -1.0 in Q17 and cannot overlap, so the OR below picks one
    // result, or 0 for all that lies between.
    const __m128i pos = _mm_cmpgt_epi32(v, _mm_set1_epi32((1 << 17) - 1));
    const __m128i neg = _mm_cmplt_epi32(v, _mm_set1_epi32(-(1 << 17) + 1));
    // In Q17, 1 << 15 is 1/4 and 5 << 15 is 5/4. So 1.0 still gives 0 and 1.25 gives 1. The
    // negative side differs at the exact boundary: -1.25 gives 0, and only values below it give
    // -1.
    const __m128i a = _mm_srai_epi32(_mm_sub_epi32(v, _mm_set1_epi32(1 << 15)), 17);
    const __m128i b = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(5 << 15)), 17);
    return _mm_or_si128(_mm_and_si128(pos, a), _mm_and_si128(neg, b));
}

inline bool all_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }

int fdct_intra(const int16_t* r, int stride, const int16_t* m, int16_t* levels)
{
    __m128i t[8];
    // The significance result is not used here: an intra block always goes through the second
    // pass.
    fdct_first(r, stride, m, t);
    const SecondFactors f(m);
    __m128i any = _mm_setzero_si128();
    for (int u = 0; u < 8; ++u) {
        __m128i lo, hi;
        fdct_second_row(t[u], f, lo, hi);
        __m128i l = limit127(quant_intra(lo), quant_intra(hi));
        // Has to come before the OR, or a block with nothing but a DC would return 1. levels[0] is
        // written as 0, so the caller must fill it in after this call.
        if (u == 0) l = _mm_insert_epi16(l, 0, 0);  // the DC is the caller's
        any = _mm_or_si128(any, l);
        store128(levels + u * 8, l);
    }
    return all_zero(any) ? 0 : 1;
}

int fdct_inter(const int16_t* r, int stride, const int16_t* m, int16_t* levels)
{
    __m128i t[8];
    // The cheaper test runs first, and if it holds, t is never filled or read. If both passes are
    // skipped the levels must still be cleared, since the caller's buffer may hold old values.
    if (surely_zero(r, stride, m) || !fdct_first(r, stride, m, t)) {
        const __m128i z = _mm_setzero_si128();
        for (int u = 0; u < 8; ++u) store128(levels + u * 8, z);
        return 0;
    }
    const SecondFactors f(m);
    __m128i any = _mm_setzero_si128();
    for (int u = 0; u < 8; ++u) {
        __m128i lo, hi;
        fdct_second_row(t[u], f, lo, hi);
        const __m128i l = limit127(quant_inter(lo), quant_inter(hi));
        any = _mm_or_si128(any, l);
        store128(levels + u * 8, l);
    }
    // Can still be 0 after the full transform, when the quantiser brings every coefficient down to
    // 0.
    return all_zero(any) ? 0 : 1;
}

void dequant(const int16_t* levels, int16_t* c, int quant)
{
    const __m128i q = _mm_set1_epi16(static_cast<int16_t>(quant));
    // The magnitude is quant * (2|l| + 1), less 1 for an even quant, which makes every non-zero
    // result odd. Level 3 gives 7 * 5 = 35 at quant 5 and 7 * 4 - 1 = 27 at quant 4.
    const __m128i even = _mm_set1_epi16(static_cast<int16_t>((quant & 1) ? 0 : 1));
    const __m128i one = _mm_set1_epi16(1), z = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        // Limiting first keeps the 16-bit product from overflowing: at quant 31 the largest is 257
        // * 31 = 7967. It also keeps -32768, which has no 16-bit magnitude, away from the negation
        // below.
        __m128i l = _mm_max_epi16(_mm_min_epi16(load128(levels + i), _mm_set1_epi16(128)), _mm_set1_epi16(-127));
        const __m128i sign = _mm_srai_epi16(l, 15);
        const __m128i mag = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);
        __m128i v = _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(_mm_add_epi16(mag, mag), one), q), even);
        v = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        // Level 0 needs the mask, as the formula would turn it into quant, or quant - 1 for an
        // even one.
        store128(c + i, _mm_andnot_si128(_mm_cmpeq_epi16(l, z), v));
    }
}

// ---- motion search and prediction ----------------------------------------

int activity(const uint8_t* p, int stride)
{
    // Every fourth sample of a row as the low byte of a 32-bit lane; the
    // other bytes are 0 on both sides of each difference.
    const __m128i keep = _mm_set1_epi32(0xFF), z = _mm_setzero_si128();
    __m128i rows[8], sum = z;
    for (int r = 0; r < 8; ++r) {
        // Takes rows 0, 2, ... 14 and four samples from each, 32 in all, out of a 16 x 16 area.
        rows[r] = _mm_and_si128(load128(p + 2 * r * stride), keep);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(rows[r], z));
    }
    const int total = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
    // total * 8 >> 8 is total / 32, the mean of the 32 samples rounded down: a total of 3231 gives
    // 100. It is at most 255, so it stays in the low byte of each lane.
    const __m128i mean = _mm_set1_epi32((total * 8) >> 8);
    __m128i dev = z;
    for (int r = 0; r < 8; ++r) dev = _mm_add_epi64(dev, _mm_sad_epu8(rows[r], mean));
    return _mm_cvtsi128_si32(dev) + _mm_cvtsi128_si32(_mm_srli_si128(dev, 8));
}

int sad16(const uint8_t* ref, int stride, const uint8_t* block)
{
    // block is packed with 16 bytes per row, while ref uses its own stride. The sum of absolute
    // differences collects in two 64-bit halves, added at the end; its maximum, 256 * 255, fits an
    // int easily.
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(load128(ref + r * stride), load128(block + r * 16)));
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}

// (a + b + 1 - rounding) >> 1: the rounded-up mean, less 1 where rounding
// is 1 and a + b is odd.
inline __m128i avg2(__m128i a, __m128i b, __m128i odd_fix)
{
    // For 3 and 4 the average instruction gives 4; the low bit of 3 ^ 4 is set, so with rounding 1
    // the result is 3. The subtraction cannot wrap, because an odd sum has a rounded-up mean of at
    // least 1.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), odd_fix));
}

// a + b on 16-bit lanes, low and high halves.
inline void pair_sum(__m128i a, __m128i b, __m128i& lo, __m128i& hi)
{
    const __m128i z = _mm_setzero_si128();
    lo = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    hi = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
}

// hx and hy select the half-sample position across and down. With hx set, one column beyond the
// block is read, and with hy set one row below it, so the source must extend that far.
template <int Size>
void interpolate_n(uint8_t* dst, int ds, const uint8_t* s, int stride, int hx, int hy, int rounding)
{
    auto ld = [](const uint8_t* p) { return Size == 16 ? load128(p) : load64(p); };
    auto st = [](uint8_t* p, __m128i v) {
        if (Size == 16)
            store128(p, v);
        else
            store64(p, v);
    };
    // rounding must be 0 or 1, since avg2 uses this as a mask for the lowest bit of each byte.
    const __m128i odd_fix = _mm_set1_epi8(static_cast<char>(rounding));
    if (!hx && !hy) {
        for (int r = 0; r < Size; ++r) st(dst + r * ds, ld(s + r * stride));
    } else if (hx && !hy) {
        for (int r = 0; r < Size; ++r) st(dst + r * ds, avg2(ld(s + r * stride), ld(s + r * stride + 1), odd_fix));
    } else if (!hx && hy) {
        // The lower row of one step is the upper row of the next, so each source row is loaded
        // once.
        __m128i a = ld(s);
        for (int r = 0; r < Size; ++r) {
            const __m128i b = ld(s + (r + 1) * stride);
            st(dst + r * ds, avg2(a, b, odd_fix));
            a = b;
        }
    } else {
        // (a + b + c + d + 2 - rounding) >> 2, each row's pair sum used twice.
        const __m128i add = _mm_set1_epi16(static_cast<int16_t>(2 - rounding));
        __m128i plo, phi;
        pair_sum(ld(s), ld(s + 1), plo, phi);
        for (int r = 0; r < Size; ++r) {
            __m128i clo, chi;
            pair_sum(ld(s + (r + 1) * stride), ld(s + (r + 1) * stride + 1), clo, chi);
            // Samples 1, 2, 2, 1 sum to 6: rounding 0 gives 8 >> 2 = 2 and rounding 1 gives 7 >> 2
            // = 1. The largest case, 1022 >> 2 = 255, fits a byte, so the pack below never clips.
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(plo, clo), add), 2);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(phi, chi), add), 2);
            st(dst + r * ds, _mm_packus_epi16(lo, hi));
            plo = clo, phi = chi;
        }
    }
}

// Any size other than 16 is handled as 8.
void interpolate(uint8_t* dst, int ds, const uint8_t* s, int stride, int hx, int hy, int size, int rounding)
{
    if (size == 16)
        interpolate_n<16>(dst, ds, s, stride, hx, hy, rounding);
    else
        interpolate_n<8>(dst, ds, s, stride, hx, hy, rounding);
}

// Both 8 x 8 blocks at once: a's row in the low eight lanes, b's in the
// high eight, each lane computed as in interpolate_n.
void interpolate_pair(uint8_t* da, uint8_t* db, int ds, const uint8_t* sa, const uint8_t* sb, int stride, int hx, int hy,
                      int rounding)
{
    // The two sources share stride, half-sample position and rounding, so one set of operations
    // serves both blocks; st splits the halves again.
    auto ld = [&](ptrdiff_t at) { return _mm_unpacklo_epi64(load64(sa + at), load64(sb + at)); };
    auto st = [&](int r, __m128i v) {
        store64(da + r * ds, v);
        store64(db + r * ds, _mm_srli_si128(v, 8));
    };
    const __m128i odd_fix = _mm_set1_epi8(static_cast<char>(rounding));
    if (!hx && !hy) {
        for (int r = 0; r < 8; ++r) st(r, ld(r * stride));
    } else if (hx && !hy) {
        for (int r = 0; r < 8; ++r) st(r, avg2(ld(r * stride), ld(r * stride + 1), odd_fix));
    } else if (!hx && hy) {
        __m128i a = ld(0);
        for (int r = 0; r < 8; ++r) {
            const __m128i b = ld((r + 1) * stride);
            st(r, avg2(a, b, odd_fix));
            a = b;
        }
    } else {
        const __m128i add = _mm_set1_epi16(static_cast<int16_t>(2 - rounding));
        __m128i plo, phi;
        pair_sum(ld(0), ld(1), plo, phi);
        for (int r = 0; r < 8; ++r) {
            __m128i clo, chi;
            pair_sum(ld((r + 1) * stride), ld((r + 1) * stride + 1), clo, chi);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(plo, clo), add), 2);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(phi, chi), add), 2);
            st(r, _mm_packus_epi16(lo, hi));
            plo = clo, phi = chi;
        }
    }
}

// ---- deblocking ------------------------------------------------------------

// Eight positions on 16-bit lanes; a0..a3 in 0..255, results clipped by the
// caller's unsigned pack.
inline void filter8(__m128i& a0, __m128i& a1, __m128i& a2, __m128i& a3, __m128i S)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i d03 = _mm_sub_epi16(a0, a3);
    __m128i d = _mm_add_epi16(d03, _mm_slli_epi16(_mm_sub_epi16(a2, a1), 2));
    // Adding 7 to negative values makes the shift by 3 round toward zero: -9 gives -2 >> 3 = -1,
    // where the bare shift would give -2.
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_and_si128(_mm_srai_epi16(d, 15), _mm_set1_epi16(7))), 3);
    const __m128i sign = _mm_srai_epi16(d, 15);
    const __m128i ad = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
    // The correction grows with |d| up to S, then falls back to 0 at 2S, so large steps, likely
    // real picture edges, are left alone. With S = 4, |d| of 3, 4, 6 and 8 gives 3, 4, 2 and 0.
    const __m128i over = _mm_max_epi16(_mm_slli_epi16(_mm_sub_epi16(ad, S), 1), z);
    const __m128i mag = _mm_max_epi16(_mm_sub_epi16(ad, over), z);
    const __m128i d1 = _mm_sub_epi16(_mm_xor_si128(mag, sign), sign);
    // This shift rounds down, so the limit for the outer samples depends on the sign of d1: 3
    // gives 1, but -3 gives -2 and so a limit of 2.
    const __m128i half = _mm_srai_epi16(d1, 1);
    const __m128i hs = _mm_srai_epi16(half, 15);
    const __m128i lim = _mm_sub_epi16(_mm_xor_si128(half, hs), hs);
    __m128i d2 = _mm_srai_epi16(_mm_add_epi16(d03, _mm_and_si128(_mm_srai_epi16(d03, 15), _mm_set1_epi16(3))), 2);
    d2 = _mm_min_epi16(_mm_max_epi16(d2, _mm_sub_epi16(z, lim)), lim);
    // Samples 100, 100, 108, 108 with S = 4 give d = 24 >> 3 = 3 and a limit of 1. d2 is -8 / 4 =
    // -2, clipped to -1, and the result is 101, 103, 105, 107.
    a1 = _mm_add_epi16(a1, d1);
    a2 = _mm_sub_epi16(a2, d1);
    a0 = _mm_sub_epi16(a0, d2);
    a3 = _mm_add_epi16(a3, d2);
}

void deblock_h(uint8_t* p, ptrdiff_t stride, const uint8_t* strength, int n)
{
    const __m128i z = _mm_setzero_si128();
    // The edge lies between s1 and s2, so p is the first row below it, and two rows on each side
    // are read and rewritten.
    uint8_t *s0 = p - 2 * stride, *s1 = p - stride, *s2 = p, *s3 = p + stride;
    for (int i = 0; i < n; i += 8) {
        // A shortcut that changes no result: with S = 0 filter8 gets a magnitude of 0, and d1 and
        // d2 vanish.
        if (!strength[i / 8]) continue;
        __m128i a0 = _mm_unpacklo_epi8(load64(s0 + i), z), a1 = _mm_unpacklo_epi8(load64(s1 + i), z);
        __m128i a2 = _mm_unpacklo_epi8(load64(s2 + i), z), a3 = _mm_unpacklo_epi8(load64(s3 + i), z);
        filter8(a0, a1, a2, a3, _mm_set1_epi16(strength[i / 8]));
        const __m128i p01 = _mm_packus_epi16(a0, a1), p23 = _mm_packus_epi16(a2, a3);
        store64(s0 + i, p01);
        store64(s1 + i, _mm_srli_si128(p01, 8));
        store64(s2 + i, p23);
        store64(s3 + i, _mm_srli_si128(p23, 8));
    }
}

void deblock_v8(uint8_t* p, ptrdiff_t stride, const uint8_t* strength, int n)
{
    for (int i = 0; i < n; i += 8) {
        if (!strength[i / 8]) continue;
        // Starts two samples left of the edge, so the four columns gathered are the two on each
        // side. They take the places of the four rows in deblock_h.
        uint8_t* q = p + i * stride - 2;
        __m128i c01, c23;
        gather8(q, stride, c01, c23);
        const __m128i z = _mm_setzero_si128();
        __m128i a0 = _mm_unpacklo_epi8(c01, z), a1 = _mm_unpackhi_epi8(c01, z);
        __m128i a2 = _mm_unpacklo_epi8(c23, z), a3 = _mm_unpackhi_epi8(c23, z);
        filter8(a0, a1, a2, a3, _mm_set1_epi16(strength[i / 8]));
        scatter8(q, stride, _mm_packus_epi16(a0, a1), _mm_packus_epi16(a2, a3));
    }
}

void deblock_v(uint8_t* p, ptrdiff_t stride, const uint8_t (*strength)[2], int edges, int n)
{
    // Edges are 8 samples apart and the filter changes only two on each side, so no edge sees
    // another's output and their order does not matter. strength[k] has one entry per 8 rows,
    // which limits n to 16.
    for (int k = 0; k < edges; ++k) deblock_v8(p + 8 * k, stride, strength[k], n);
}

// ---- reconstruction ----------------------------------------------------------

void store_intra(uint8_t* dst, int stride, const int16_t* rec)
{
    // Two rows of eight per step; the unsigned pack clips each value to 0..255, so -5 is stored as
    // 0 and 300 as 255.
    for (int r = 0; r < 8; r += 2) {
        const __m128i v = _mm_packus_epi16(load128(rec + r * 8), load128(rec + r * 8 + 8));
        store64(dst + r * stride, v);
        store64(dst + (r + 1) * stride, _mm_srli_si128(v, 8));
    }
}

// pred + rec saturates at 32767 only where the plain sum is above 255
// anyway, so the clipped result is the same.
void store_inter(uint8_t* dst, int stride, const uint8_t* pred, int ps, const int16_t* rec)
{
    const __m128i z = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
        // Both prediction rows of a step are loaded before either is stored, so pred may be dst
        // itself with the same stride. Moving a store up between the loads would put that at risk
        // if the strides differ.
        const __m128i a = _mm_adds_epi16(_mm_unpacklo_epi8(load64(pred + r * ps), z), load128(rec + r * 8));
        const __m128i b = _mm_adds_epi16(_mm_unpacklo_epi8(load64(pred + (r + 1) * ps), z), load128(rec + r * 8 + 8));
        const __m128i v = _mm_packus_epi16(a, b);
        store64(dst + r * stride, v);
        store64(dst + (r + 1) * stride, _mm_srli_si128(v, 8));
    }
}

}  // namespace

void fill_sse2_kernels(CodecKernels& k)
{
    // idct is not set here, so the table must already hold an entry for it from an earlier fill.
    k.fdct_intra = fdct_intra;
    k.fdct_inter = fdct_inter;
    k.dequant = dequant;
    k.activity = activity;
    k.sad16 = sad16;
    k.interpolate = interpolate;
    k.deblock_h = deblock_h;
    k.deblock_v = deblock_v;
    k.store_intra = store_intra;
    k.store_inter = store_inter;
    k.interpolate_pair = interpolate_pair;
}

#else

// On other processors the table is left as it was, so callers need no platform check of their own.
void fill_sse2_kernels(CodecKernels&) {}

#endif
