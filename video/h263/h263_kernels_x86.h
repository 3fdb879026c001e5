// Small SSE2 helpers shared by the vector builds of the inner loops. They
// live in an unnamed namespace on purpose: each build compiles its own copy
// with its own instruction set, and no copy can stand in for another's.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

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

}  // namespace
