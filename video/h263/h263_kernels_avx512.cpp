// AVX-512 (BW) build of the deblocking filter (compiled for AVX-512,
// installed only when the processor has it; every other entry stays the
// AVX2 build's). The same steps as the AVX2 build on twice the lanes.
// Plain types and intrinsics only: nothing here may be a shared inline
// function that the linker could pick for other builds.
#include "video/h263/h263_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers fill the unused operand of unmasked unpacks and
// broadcasts with an undefined value, which its own uninitialised-value
// check then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "video/h263/h263_kernels_x86.h"

namespace {

// Thirty-two positions on 16-bit lanes (see filter16 of the AVX2 build):
// |d| = |s0 - 4 s1 + 4 s2 - s3| >> 3, |d1| = max(0, min(|d|, 2S - |d|)),
// |d2| = min(|s0 - s3| >> 2, lim), each with the sign of its numerator.
// S2 holds 2S.
inline void filter32(__m512i& a0, __m512i& a1, __m512i& a2, __m512i& a3, __m512i S2)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i d03 = _mm512_sub_epi16(a0, a3);
    const __m512i d = _mm512_add_epi16(d03, _mm512_slli_epi16(_mm512_sub_epi16(a2, a1), 2));
    const __m512i ad = _mm512_srli_epi16(_mm512_abs_epi16(d), 3);
    const __m512i mag = _mm512_min_epi16(ad, _mm512_subs_epu16(S2, ad));
    const __m512i d1 = _mm512_mask_sub_epi16(mag, _mm512_movepi16_mask(d), z, mag);
    const __m512i lim = _mm512_abs_epi16(_mm512_srai_epi16(d1, 1));
    const __m512i m2 = _mm512_min_epi16(_mm512_srli_epi16(_mm512_abs_epi16(d03), 2), lim);
    const __m512i d2 = _mm512_mask_sub_epi16(m2, _mm512_movepi16_mask(d03), z, m2);
    a1 = _mm512_add_epi16(a1, d1);
    a2 = _mm512_sub_epi16(a2, d1);
    a0 = _mm512_sub_epi16(a0, d2);
    a3 = _mm512_add_epi16(a3, d2);
}

// 2S for eight stretches of 8, s[0], s[step], ..., s[7 step], as the
// 128-bit lanes of two registers: lane L of `even` takes stretch 2L, lane L
// of `odd` stretch 2L + 1 (the layout the in-lane unpacks give).
inline void strengths(const uint8_t* s, int step, __m512i& even, __m512i& odd)
{
    alignas(16) int16_t v[8];
    for (int j = 0; j < 8; ++j) v[j] = static_cast<int16_t>(2 * s[j * step]);
    const __m512i w = _mm512_castsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(v)));
    const __m512i ie = _mm512_set_epi16(6, 6, 6, 6, 6, 6, 6, 6, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0,
                                        0, 0, 0, 0, 0, 0);
    const __m512i io = _mm512_set_epi16(7, 7, 7, 7, 7, 7, 7, 7, 5, 5, 5, 5, 5, 5, 5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1,
                                        1, 1, 1, 1, 1, 1);
    even = _mm512_permutexvar_epi16(ie, w);
    odd = _mm512_permutexvar_epi16(io, w);
}

// The AVX2 build's entries, for what is narrower than these steps.
void (*deblock_h_narrow)(uint8_t*, ptrdiff_t, const uint8_t*, int) = nullptr;
void (*deblock_v_narrow)(uint8_t*, ptrdiff_t, const uint8_t (*)[2], int, int) = nullptr;

// Sixty-four samples per step: the in-lane unpacks put samples 16L..16L+7
// of each lane L in one register and 16L+8..16L+15 in the other, and the
// unsigned pack puts them back in order.
void deblock_h(uint8_t* p, ptrdiff_t stride, const uint8_t* strength, int n)
{
    uint8_t *s0 = p - 2 * stride, *s1 = p - stride, *s2 = p, *s3 = p + stride;
    const __m512i z = _mm512_setzero_si512();
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const uint8_t* st = strength + i / 8;
        uint64_t any;
        __builtin_memcpy(&any, st, 8);
        if (!any) continue;
        const __m512i x0 = _mm512_loadu_si512(s0 + i), x1 = _mm512_loadu_si512(s1 + i);
        const __m512i x2 = _mm512_loadu_si512(s2 + i), x3 = _mm512_loadu_si512(s3 + i);
        __m512i l0 = _mm512_unpacklo_epi8(x0, z), l1 = _mm512_unpacklo_epi8(x1, z);
        __m512i l2 = _mm512_unpacklo_epi8(x2, z), l3 = _mm512_unpacklo_epi8(x3, z);
        __m512i h0 = _mm512_unpackhi_epi8(x0, z), h1 = _mm512_unpackhi_epi8(x1, z);
        __m512i h2 = _mm512_unpackhi_epi8(x2, z), h3 = _mm512_unpackhi_epi8(x3, z);
        __m512i se, so;
        strengths(st, 1, se, so);
        filter32(l0, l1, l2, l3, se);
        filter32(h0, h1, h2, h3, so);
        _mm512_storeu_si512(s0 + i, _mm512_packus_epi16(l0, h0));
        _mm512_storeu_si512(s1 + i, _mm512_packus_epi16(l1, h1));
        _mm512_storeu_si512(s2 + i, _mm512_packus_epi16(l2, h2));
        _mm512_storeu_si512(s3 + i, _mm512_packus_epi16(l3, h3));
    }
    if (i < n) deblock_h_narrow(p + i, stride, strength + i / 8, n - i);
}

// Eight vertical edges for eight rows: each row read as 64 samples from two
// before the first edge, 128-bit lane L holding edges k + 2L and k + 2L + 1;
// then as in the AVX2 build's four-edge step, lane by lane.
__attribute__((always_inline)) inline void deblock_v8x8(uint8_t* q, ptrdiff_t stride, __m512i sa, __m512i sb)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i keep = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1));
    __m512i c[8];
    for (int r = 0; r < 8; ++r) c[r] = _mm512_shuffle_epi8(_mm512_loadu_si512(q + r * stride), keep);
    const __m512i s01 = _mm512_unpacklo_epi8(c[0], c[1]), s23 = _mm512_unpacklo_epi8(c[2], c[3]);
    const __m512i s45 = _mm512_unpacklo_epi8(c[4], c[5]), s67 = _mm512_unpacklo_epi8(c[6], c[7]);
    const __m512i t0 = _mm512_unpacklo_epi16(s01, s23), t1 = _mm512_unpackhi_epi16(s01, s23);
    const __m512i t2 = _mm512_unpacklo_epi16(s45, s67), t3 = _mm512_unpackhi_epi16(s45, s67);
    const __m512i e01 = _mm512_unpacklo_epi32(t0, t2), e23 = _mm512_unpackhi_epi32(t0, t2);
    const __m512i f01 = _mm512_unpacklo_epi32(t1, t3), f23 = _mm512_unpackhi_epi32(t1, t3);
    __m512i a0 = _mm512_unpacklo_epi8(e01, z), a1 = _mm512_unpackhi_epi8(e01, z);
    __m512i a2 = _mm512_unpacklo_epi8(e23, z), a3 = _mm512_unpackhi_epi8(e23, z);
    __m512i b0 = _mm512_unpacklo_epi8(f01, z), b1 = _mm512_unpackhi_epi8(f01, z);
    __m512i b2 = _mm512_unpacklo_epi8(f23, z), b3 = _mm512_unpackhi_epi8(f23, z);
    filter32(a0, a1, a2, a3, sa);
    filter32(b0, b1, b2, b3, sb);
    const __m512i c0 = _mm512_packus_epi16(a0, a1), c1 = _mm512_packus_epi16(a2, a3);
    const __m512i c2 = _mm512_packus_epi16(b0, b1), c3 = _mm512_packus_epi16(b2, b3);
    const __m512i v0 = _mm512_unpacklo_epi8(c0, c1), v1 = _mm512_unpackhi_epi8(c0, c1);
    const __m512i v2 = _mm512_unpacklo_epi8(c2, c3), v3 = _mm512_unpackhi_epi8(c2, c3);
    const __m512i w0 = _mm512_unpacklo_epi16(v0, v1), w1 = _mm512_unpackhi_epi16(v0, v1);
    const __m512i w2 = _mm512_unpacklo_epi16(v2, v3), w3 = _mm512_unpackhi_epi16(v2, v3);
    const __m512i y[4] = {_mm512_unpacklo_epi32(w0, w2), _mm512_unpackhi_epi32(w0, w2), _mm512_unpacklo_epi32(w1, w3),
                          _mm512_unpackhi_epi32(w1, w3)};
    const __m512i even =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 1, 3, -1, -1, -1, -1, 4, 6, 5, 7, -1, -1, -1, -1));
    const __m512i odd =
        _mm512_broadcast_i32x4(_mm_setr_epi8(8, 10, 9, 11, -1, -1, -1, -1, 12, 14, 13, 15, -1, -1, -1, -1));
    const __mmask64 edge_samples = 0x0F0F0F0F0F0F0F0Full;  // bytes 0-3 and 8-11 of each lane
    for (int j = 0; j < 4; ++j) {
        uint8_t* even_row = q + 2 * j * stride;
        uint8_t* odd_row = q + (2 * j + 1) * stride;
        _mm512_mask_storeu_epi8(even_row, edge_samples, _mm512_shuffle_epi8(y[j], even));
        _mm512_mask_storeu_epi8(odd_row, edge_samples, _mm512_shuffle_epi8(y[j], odd));
    }
}

// Eight edges from k on, for 8 or 16 rows; st[j] is edge k + j's pair.
inline void deblock_v8(uint8_t* p, ptrdiff_t stride, const uint8_t (*st)[2], int k, int n)
{
    uint8_t* q = p + 8 * k - 2;
    for (int h = 0; h < n / 8; ++h) {
        uint8_t any = 0;
        for (int j = 0; j < 8; ++j) any |= st[j][h];
        if (!any) continue;
        __m512i sa, sb;
        strengths(&st[0][h], 2, sa, sb);
        deblock_v8x8(q + 8 * h * stride, stride, sa, sb);
    }
}

void deblock_v(uint8_t* p, ptrdiff_t stride, const uint8_t (*strength)[2], int edges, int n)
{
    if (edges < 8) {
        deblock_v_narrow(p, stride, strength, edges, n);
        return;
    }
    deblock_v_groups<8>(strength, edges, [&](const uint8_t(*st)[2], int k) { deblock_v8(p, stride, st, k, n); });
}

}  // namespace

void fill_avx512_kernels(CodecKernels& k)
{
    deblock_h_narrow = k.deblock_h;
    deblock_v_narrow = k.deblock_v;
    k.deblock_h = deblock_h;
    k.deblock_v = deblock_v;
}

#else

void fill_avx512_kernels(CodecKernels&) {}

#endif
