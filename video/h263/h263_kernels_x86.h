// Small SSE2 helpers shared by the vector builds of the inner loops. They
// live in an unnamed namespace on purpose: each build compiles its own copy
// with its own instruction set, and no copy can stand in for another's.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "video/h263/h263_kernels.h"

namespace {

inline __m128i load32(const uint8_t* p)
{
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store32(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &x, 4);
}

// Eight rows of four samples at q (rows `stride` apart), transposed: c01
// holds the first column's eight samples then the second's, c23 the third's
// and fourth's.
inline void gather8(const uint8_t* q, ptrdiff_t stride, __m128i& c01, __m128i& c23)
{
    const __m128i x01 = _mm_unpacklo_epi8(load32(q), load32(q + stride));
    const __m128i x23 = _mm_unpacklo_epi8(load32(q + 2 * stride), load32(q + 3 * stride));
    const __m128i x45 = _mm_unpacklo_epi8(load32(q + 4 * stride), load32(q + 5 * stride));
    const __m128i x67 = _mm_unpacklo_epi8(load32(q + 6 * stride), load32(q + 7 * stride));
    const __m128i y03 = _mm_unpacklo_epi16(x01, x23), y47 = _mm_unpacklo_epi16(x45, x67);
    c01 = _mm_unpacklo_epi32(y03, y47);
    c23 = _mm_unpackhi_epi32(y03, y47);
}

// The inverse of gather8.
inline void scatter8(uint8_t* q, ptrdiff_t stride, __m128i c01, __m128i c23)
{
    const __m128i u = _mm_unpacklo_epi8(c01, c23), v = _mm_unpackhi_epi8(c01, c23);
    __m128i r03 = _mm_unpacklo_epi8(u, v), r47 = _mm_unpackhi_epi8(u, v);
    for (int i = 0; i < 4; ++i) {
        store32(q + i * stride, r03);
        store32(q + (i + 4) * stride, r47);
        r03 = _mm_srli_si128(r03, 4);
        r47 = _mm_srli_si128(r47, 4);
    }
}

inline int16_t horizontal_max(__m128i v)
{
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
    return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

// Whether an inter block of residuals is sure to give only zero levels
// (see kFdctLimitSample in h263_kernels.h).
inline bool surely_zero(const int16_t* r, int stride, const int16_t* m)
{
    __m128i sum = _mm_setzero_si128(), most = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + y * stride));
        const __m128i a = _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
        sum = _mm_add_epi16(sum, a);
        most = _mm_max_epi16(most, a);
    }
    return horizontal_max(most) <= m[kFdctLimitSample] || horizontal_max(sum) <= m[kFdctLimitColumn];
}

// The vertical edges of a band in groups of G: whole groups from the left,
// then the last G edges, those a group already filtered at strength 0
// (which leaves them as they are). group(strength pairs, first edge).
// Needs at least G edges.
template <int G, typename Group>
inline void deblock_v_groups(const uint8_t (*strength)[2], int edges, Group group)
{
    int k = 0;
    for (; k + G <= edges; k += G) group(strength + k, k);
    if (k == edges) return;
    uint8_t last[G][2];
    for (int j = 0; j < G; ++j)
        for (int h = 0; h < 2; ++h) last[j][h] = edges - G + j < k ? 0 : strength[edges - G + j][h];
    group(last, edges - G);
}

}  // namespace
