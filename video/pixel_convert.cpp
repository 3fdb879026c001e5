// Pixel conversions (see pixel_convert.h). The colour rules are the
// program's own integer matrices, not a broadcast standard's; the forward
// luma weights 306/601/117 sum to 1024, and the inverse shares each chroma
// sample's terms among the four pixels of its block.
#include "video/pixel_convert.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 headers fill the unused operand of unmasked shifts and
// permutes with an undefined value, which its own uninitialised-value
// check then reports inside the headers.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define DK_PIXEL_AVX2 1
#endif

namespace {

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int clamp31(int v) { return v < 0 ? 0 : v > 31 ? 31 : v; }

inline int luma8(int r, int g, int b, int k) { return clamp255((306 * r + 601 * g + 117 * b + k) >> 10); }
inline int luma5(int r5, int g5, int b5) { return clamp255((306 * r5 + 601 * g5 + 117 * b5 + 64) >> 7); }

// Chroma terms of one sample, applied to each of its four pixels.
struct Chroma {
    int r, g, b;  // r and b add to Y; g is the part of G's numerator
    Chroma(int u, int v) : r(2 * (v - 128)), g(-399 * (u - 128) - 1043 * (v - 128)), b(2 * (u - 128)) {}
};

inline void put32(uint8_t* p, int y, const Chroma& c)
{
    p[0] = 0;
    p[1] = static_cast<uint8_t>(clamp255(y + c.r));
    p[2] = static_cast<uint8_t>(clamp255((1024 * y + c.g + 512) >> 10));
    p[3] = static_cast<uint8_t>(clamp255(y + c.b));
}

inline void put16(uint8_t* p, int y, const Chroma& c)
{
    const int r5 = clamp31((y + c.r + 4) >> 3);
    const int g5 = clamp31((1024 * y + c.g + 4096) >> 13);
    const int b5 = clamp31((y + c.b + 4) >> 3);
    const int px = (r5 << 10) | (g5 << 5) | b5;
    p[0] = static_cast<uint8_t>(px >> 8);
    p[1] = static_cast<uint8_t>(px);
}

// The 8-bit forward rule for one row pair from column x0 on: `bpp` bytes a
// pixel, R at offset ro; bot is null for the last row of an odd height.
template <int bpp, int ro>
void rgb8_pair_to_yuv(const uint8_t* top, const uint8_t* bot, uint8_t* y0, uint8_t* y1, uint8_t* ur, uint8_t* vr, int x0,
                      int width)
{
    for (int x = x0; x < width; x += 2) {
        const uint8_t* a = top + x * bpp + ro;
        const int ya = luma8(a[0], a[1], a[2], 512);
        y0[x] = static_cast<uint8_t>(ya);
        ur[x / 2] = static_cast<uint8_t>(clamp255(((a[2] - ya) >> 1) + 128));
        vr[x / 2] = static_cast<uint8_t>(clamp255(((a[0] - ya) >> 1) + 128));
        const uint8_t* b = a + bpp;
        y0[x + 1] = static_cast<uint8_t>(luma8(b[0], b[1], b[2], 64));
    }
    if (!bot) return;
    for (int x = x0; x < width; ++x) {
        const uint8_t* c = bot + x * bpp + ro;
        y1[x] = static_cast<uint8_t>(luma8(c[0], c[1], c[2], 64));
    }
}

// Calls pair(top, bot, y0, y1, u row, v row) for each row pair of the picture.
template <class Pair>
void for_row_pairs(const uint8_t* pixels, int height, int width, int row_bytes, uint8_t* y, uint8_t* u, uint8_t* v, Pair pair)
{
    const int cw = width / 2;
    for (int r = 0; r < height; r += 2) {
        const uint8_t* top = pixels + static_cast<long>(r) * row_bytes;
        uint8_t* y0 = y + static_cast<long>(r) * width;
        const bool last = r + 1 >= height;
        pair(top, last ? nullptr : top + row_bytes, y0, y0 + width, u + (r / 2) * cw, v + (r / 2) * cw);
    }
}

template <int bpp, int ro>
void rgb8_to_yuv(const uint8_t* pixels, int height, int width, int row_bytes, uint8_t* y, uint8_t* u, uint8_t* v)
{
    for_row_pairs(pixels, height, width, row_bytes, y, u, v,
                  [width](const uint8_t* top, const uint8_t* bot, uint8_t* y0, uint8_t* y1, uint8_t* ur, uint8_t* vr) {
                      rgb8_pair_to_yuv<bpp, ro>(top, bot, y0, y1, ur, vr, 0, width);
                  });
}

inline void fields5(const uint8_t* p, int* r5, int* g5, int* b5)
{
    const int px = (p[0] << 8) | p[1];
    *r5 = (px >> 10) & 31;
    *g5 = (px >> 5) & 31;
    *b5 = px & 31;
}

template <class Put, int bpp>
void yuv_to_rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int height, int width, int row_bytes,
                Put put)
{
    const int cw = width / 2;
    for (int r = 0; r < height; r += 2) {
        uint8_t* top = pixels + static_cast<long>(r) * row_bytes;
        uint8_t* bot = top + row_bytes;
        const uint8_t* y0 = y + static_cast<long>(r) * width;
        const uint8_t* y1 = y0 + width;
        for (int x = 0; x < width; x += 2) {
            const int ci = (r / 2) * cw + x / 2;
            const Chroma c(u[ci], v[ci]);
            put(top + x * bpp, y0[x], c);
            put(top + (x + 1) * bpp, y0[x + 1], c);
            if (r + 1 < height) {
                put(bot + x * bpp, y1[x], c);
                put(bot + (x + 1) * bpp, y1[x + 1], c);
            }
        }
    }
}

template <class Put, int bpp>
void yuv_to_rgb_d2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int dh, int dw, int row_bytes, Put put)
{
    const int sw = dw * 2;
    for (int r = 0; r < dh; ++r) {
        uint8_t* out = pixels + static_cast<long>(r) * row_bytes;
        const uint8_t* y0 = y + static_cast<long>(2 * r) * sw;
        const uint8_t* y1 = y0 + sw;
        for (int x = 0; x < dw; ++x) {
            const int m = (y0[2 * x] + y0[2 * x + 1] + y1[2 * x] + y1[2 * x + 1]) >> 2;
            const int ci = r * dw + x;
            put(out + x * bpp, m, Chroma(u[ci], v[ci]));
        }
    }
}

inline void pixel32(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int sr, int sc, uint8_t* out)
{
    const int ci = (sr / 2) * (width / 2) + sc / 2;
    put32(out, y[static_cast<long>(sr) * width + sc], Chroma(u[ci], v[ci]));
}

template <class Map>
void rotated(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int height, int width, int row_bytes,
             Map map)
{
    if (width < height) return;
    const int off = (width - height) / 2;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < height; ++c) {
            int sr, sc;
            map(r, c, height, &sr, &sc);
            pixel32(y, u, v, width, sr, sc + off, pixels + static_cast<long>(r) * row_bytes + (c + off) * 4);
        }
}

template <int bpp, bool clear_top>
void rgb_ds(uint8_t* dst, int dst_rb, int n, const uint8_t* src, int src_rb, int sh, int sw)
{
    if (n < 1) n = 1;
    for (int r = 0; r < sh / n; ++r) {
        const uint8_t* s = src + static_cast<long>(r) * n * src_rb;
        uint8_t* d = dst + static_cast<long>(r) * dst_rb;
        for (int c = 0; c < sw / n; ++c) {
            for (int k = 0; k < bpp; ++k) d[c * bpp + k] = s[c * n * bpp + k];
            if (clear_top) d[c * bpp] &= 0x7F;
        }
    }
}

void plane_ds(uint8_t* d, const uint8_t* s, int n, int sh, int sw)
{
    const int dw = sw / n;
    for (int r = 0; r < sh / n; ++r)
        for (int c = 0; c < dw; ++c) d[r * dw + c] = s[static_cast<long>(r) * n * sw + c * n];
}

}  // namespace

void VP_RGB24_to_YUV411(const uint8_t* p, int h, int w, int rb, uint8_t* y, uint8_t* u, uint8_t* v)
{
    rgb8_to_yuv<3, 0>(p, h, w, rb, y, u, v);
}

void VP_RGB16_to_YUV411(const uint8_t* p, int h, int w, int rb, uint8_t* y, uint8_t* u, uint8_t* v)
{
    const int cw = w / 2;
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = p + static_cast<long>(r) * rb;
        for (int x = 0; x < w; ++x) {
            int r5, g5, b5;
            fields5(row + 2 * x, &r5, &g5, &b5);
            const int yy = luma5(r5, g5, b5);
            y[static_cast<long>(r) * w + x] = static_cast<uint8_t>(yy);
            if (!(r & 1) && !(x & 1)) {
                const int f = (yy + 1) >> 1;
                u[(r / 2) * cw + x / 2] = static_cast<uint8_t>(clamp255(4 * b5 - f + 128));
                v[(r / 2) * cw + x / 2] = static_cast<uint8_t>(clamp255(4 * r5 - f + 128));
            }
        }
    }
}

void VP_Gray4_to_YUV411(const uint8_t* p, int h, int w, int rb, uint8_t* y, uint8_t* u, uint8_t* v)
{
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = p + static_cast<long>(r) * rb;
        for (int x = 0; x < w; x += 2) {
            y[static_cast<long>(r) * w + x] = static_cast<uint8_t>(255 - 17 * (row[x / 2] >> 4));
            y[static_cast<long>(r) * w + x + 1] = static_cast<uint8_t>(255 - 17 * (row[x / 2] & 15));
        }
    }
    for (int i = 0; i < (w / 2) * (h / 2); ++i) u[i] = v[i] = 128;
}

#if defined(DK_PIXEL_AVX2)
namespace {

// The two saturated bytes of sixteen 16-bit terms, each spread over its
// two columns, in dealt order (see rgb32_pair_avx2).
__attribute__((target("avx2"))) inline void term_bytes(__m256i t, __m256i deal, __m256i* pos, __m256i* neg)
{
    *pos = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_unpacklo_epi16(t, t), _mm256_unpackhi_epi16(t, t)), deal);
    const __m256i n = _mm256_sub_epi16(_mm256_setzero_si256(), t);
    *neg = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_unpacklo_epi16(n, n), _mm256_unpackhi_epi16(n, n)), deal);
}

// A row pair's pixels with AVX2, 32 columns at a time. Each chroma term t
// is kept as two bytes, max(t, 0) and max(-t, 0) (both clamped to 255),
// so clamp255(Y + t) is one saturating add and one saturating subtract on
// bytes: only one of the two is not zero, Y is at most 255, and a term of
// -256 (clamped to 255) still takes every Y to 0. Luma and the terms are
// loaded with their 4-pixel groups dealt over the two lanes (groups 0, 2,
// 4, 6 in the low lane), which is the order the in-lane unpacks to 0-R-G-B
// words want; the four stores are then in row order. Returns the columns
// done; row 1 may be null (the last row of an odd height).
__attribute__((target("avx2"))) int rgb32_pair_avx2(const uint8_t* ur, const uint8_t* vr, const uint8_t* y0,
                                                     const uint8_t* y1, uint8_t* o0, uint8_t* o1, int w)
{
    const __m256i zero = _mm256_setzero_si256(), mid = _mm256_set1_epi16(128);
    const __m256i kg = _mm256_set1_epi32(static_cast<int>(0xFBED0000u | 0xFE71u));  // (-399, -1043)
    const __m256i round = _mm256_set1_epi32(512);
    const __m256i deal = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const int j = x / 2;
        const __m256i du = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ur + j))), mid);
        const __m256i dv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vr + j))), mid);
        // G's term in 32 bits, shifted as the scalar rule does; the pack
        // undoes the unpacks' lane order.
        const __m256i glo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(du, dv), kg), round), 10);
        const __m256i ghi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(du, dv), kg), round), 10);
        __m256i rp, rn, gp, gn, bp, bn;
        term_bytes(_mm256_add_epi16(dv, dv), deal, &rp, &rn);
        term_bytes(_mm256_packs_epi32(glo, ghi), deal, &gp, &gn);
        term_bytes(_mm256_add_epi16(du, du), deal, &bp, &bn);
        for (int k = 0; k < 2; ++k) {
            const uint8_t* yr = k ? y1 : y0;
            if (!yr) break;
            uint8_t* out = (k ? o1 : o0) + 4 * x;
            const __m256i l = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(yr + x)), deal);
            const __m256i R = _mm256_subs_epu8(_mm256_adds_epu8(l, rp), rn);
            const __m256i G = _mm256_subs_epu8(_mm256_adds_epu8(l, gp), gn);
            const __m256i B = _mm256_subs_epu8(_mm256_adds_epu8(l, bp), bn);
            const __m256i zr_lo = _mm256_unpacklo_epi8(zero, R), zr_hi = _mm256_unpackhi_epi8(zero, R);
            const __m256i gb_lo = _mm256_unpacklo_epi8(G, B), gb_hi = _mm256_unpackhi_epi8(G, B);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi16(zr_lo, gb_lo));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi16(zr_lo, gb_lo));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_unpacklo_epi16(zr_hi, gb_hi));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_unpackhi_epi16(zr_hi, gb_hi));
        }
    }
    return x;
}

// The same with AVX-512BW, 64 columns at a time: luma's 4-pixel groups
// are dealt over the four lanes (lane L takes groups L, L + 4, L + 8,
// L + 12), so the in-lane unpacks again give the four stores in row order.
#define DK_AVX512 __attribute__((target("avx512f,avx512bw")))
DK_AVX512 inline void term_bytes512(__m512i t, __m512i deal, __m512i* pos, __m512i* neg)
{
    *pos = _mm512_permutexvar_epi32(deal, _mm512_packus_epi16(_mm512_unpacklo_epi16(t, t), _mm512_unpackhi_epi16(t, t)));
    const __m512i n = _mm512_sub_epi16(_mm512_setzero_si512(), t);
    *neg = _mm512_permutexvar_epi32(deal, _mm512_packus_epi16(_mm512_unpacklo_epi16(n, n), _mm512_unpackhi_epi16(n, n)));
}

DK_AVX512 int rgb32_pair_avx512(const uint8_t* ur, const uint8_t* vr, const uint8_t* y0, const uint8_t* y1, uint8_t* o0,
                                uint8_t* o1, int w)
{
    const __m512i zero = _mm512_setzero_si512(), mid = _mm512_set1_epi16(128);
    const __m512i kg = _mm512_set1_epi32(static_cast<int>(0xFBED0000u | 0xFE71u));  // (-399, -1043)
    const __m512i round = _mm512_set1_epi32(512);
    const __m512i deal = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    int x = 0;
    for (; x + 64 <= w; x += 64) {
        const int j = x / 2;
        const __m512i du = _mm512_sub_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ur + j))), mid);
        const __m512i dv = _mm512_sub_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(vr + j))), mid);
        const __m512i glo = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(du, dv), kg), round), 10);
        const __m512i ghi = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(du, dv), kg), round), 10);
        __m512i rp, rn, gp, gn, bp, bn;
        term_bytes512(_mm512_add_epi16(dv, dv), deal, &rp, &rn);
        term_bytes512(_mm512_packs_epi32(glo, ghi), deal, &gp, &gn);
        term_bytes512(_mm512_add_epi16(du, du), deal, &bp, &bn);
        for (int k = 0; k < 2; ++k) {
            const uint8_t* yr = k ? y1 : y0;
            if (!yr) break;
            uint8_t* out = (k ? o1 : o0) + 4 * x;
            const __m512i l = _mm512_permutexvar_epi32(deal, _mm512_loadu_si512(yr + x));
            const __m512i R = _mm512_subs_epu8(_mm512_adds_epu8(l, rp), rn);
            const __m512i G = _mm512_subs_epu8(_mm512_adds_epu8(l, gp), gn);
            const __m512i B = _mm512_subs_epu8(_mm512_adds_epu8(l, bp), bn);
            const __m512i zr_lo = _mm512_unpacklo_epi8(zero, R), zr_hi = _mm512_unpackhi_epi8(zero, R);
            const __m512i gb_lo = _mm512_unpacklo_epi8(G, B), gb_hi = _mm512_unpackhi_epi8(G, B);
            _mm512_storeu_si512(out, _mm512_unpacklo_epi16(zr_lo, gb_lo));
            _mm512_storeu_si512(out + 64, _mm512_unpackhi_epi16(zr_lo, gb_lo));
            _mm512_storeu_si512(out + 128, _mm512_unpacklo_epi16(zr_hi, gb_hi));
            _mm512_storeu_si512(out + 192, _mm512_unpackhi_epi16(zr_hi, gb_hi));
        }
    }
    return x;
}

// Luma of eight 0-R-G-B pixels with rounding term k per pixel, in 32-bit
// lanes: (306 R + 601 G + 117 B + k) >> 10, never above 255.
__attribute__((target("avx2"))) inline __m256i luma_x8(__m256i px, __m256i k)
{
    const __m256i t = _mm256_srli_epi32(px, 8);                              // R | G << 8 | B << 16
    const __m256i rb = _mm256_and_si256(t, _mm256_set1_epi32(0x00FF00FF));  // 16-bit R and B
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(t, 8), _mm256_set1_epi32(0xFF));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rb, _mm256_set1_epi32(117 << 16 | 306)),
                                         _mm256_madd_epi16(g, _mm256_set1_epi32(601)));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, k), 10);
}

// The low byte of each 32-bit lane, in lane order, as 8 bytes.
__attribute__((target("avx2"))) inline void store_low_bytes(uint8_t* out, __m256i v)
{
    const __m256i b = _mm256_packus_epi16(_mm256_packus_epi32(v, v), v);  // bytes 0-3 of each 128-bit half
    const __m256i joined = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
}

// A row pair of 0-R-G-B pixels to Y, U and V with AVX2, 8 columns at a
// time, by the plain loop's rule: the top row's even pixels round luma
// with 512 and give their block's chroma, every other pixel rounds with
// 64. Returns the columns done; bot may be null (the last row of an odd
// height).
__attribute__((target("avx2"))) int rgb32_pair_to_yuv_avx2(const uint8_t* top, const uint8_t* bot, uint8_t* y0, uint8_t* y1,
                                                            uint8_t* ur, uint8_t* vr, int width)
{
    const __m256i k_top = _mm256_setr_epi32(512, 64, 512, 64, 512, 64, 512, 64), k_rest = _mm256_set1_epi32(64);
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i mid = _mm256_set1_epi32(128), low = _mm256_set1_epi32(0xFF);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * x));
        const __m256i ya = luma_x8(a, k_top);
        store_low_bytes(y0 + x, ya);
        // ((B - Y) >> 1) + 128 and ((R - Y) >> 1) + 128 lie in 0..255.
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(a, 8), low), b = _mm256_srli_epi32(a, 24);
        const __m256i cu = _mm256_add_epi32(_mm256_srai_epi32(_mm256_sub_epi32(b, ya), 1), mid);
        const __m256i cv = _mm256_add_epi32(_mm256_srai_epi32(_mm256_sub_epi32(r, ya), 1), mid);
        // The even columns' U then V in the low half: 4 bytes each.
        const __m256i uv16 = _mm256_packus_epi32(_mm256_permutevar8x32_epi32(cu, evens), _mm256_permutevar8x32_epi32(cv, evens));
        const __m128i uv = _mm256_castsi256_si128(_mm256_packus_epi16(uv16, uv16));
        const uint32_t u4 = static_cast<uint32_t>(_mm_cvtsi128_si32(uv)), v4 = static_cast<uint32_t>(_mm_extract_epi32(uv, 1));
        memcpy(ur + x / 2, &u4, 4);
        memcpy(vr + x / 2, &v4, 4);
        if (bot) store_low_bytes(y1 + x, luma_x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bot + 4 * x)), k_rest));
    }
    return x;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
const bool kHaveAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");

}  // namespace
#endif

namespace {
std::atomic<int> g_vector_cap{512};  // bits; see VP_PixelConvert_CapVectors
}  // namespace

int VP_PixelConvert_CapVectors(int bits) { return g_vector_cap.exchange(bits, std::memory_order_relaxed); }

// Every captured picture on its way to the coder: the plain rule, 8 pixels
// at a time with AVX2.
void VP_RGB32_to_YUV411(const uint8_t* p, int h, int w, int rb, uint8_t* y, uint8_t* u, uint8_t* v)
{
#if defined(DK_PIXEL_AVX2)
    if (kHaveAvx2 && g_vector_cap.load(std::memory_order_relaxed) >= 256) {
        for_row_pairs(p, h, w, rb, y, u, v,
                      [w](const uint8_t* top, const uint8_t* bot, uint8_t* y0, uint8_t* y1, uint8_t* ur, uint8_t* vr) {
                          const int x = rgb32_pair_to_yuv_avx2(top, bot, y0, y1, ur, vr, w);
                          rgb8_pair_to_yuv<4, 1>(top, bot, y0, y1, ur, vr, x, w);
                      });
        return;
    }
#endif
    rgb8_to_yuv<4, 1>(p, h, w, rb, y, u, v);
}

// The output of every shown picture (the preview and each party's
// decode): put32's rule, 64 pixels at a time with AVX-512, 32 with AVX2,
// eight with SSE2.
// Each chroma sample's terms are made once per row pair; G's term folds,
// since (1024 Y + g + 512) >> 10 = Y + ((g + 512) >> 10) for an
// arithmetic shift.
void VP_YUV411_to_RGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* p, int h, int w, int rb)
{
    constexpr int kMaxWidth = 2048;
    if (w > kMaxWidth || (w & 1)) {
        yuv_to_rgb<decltype(&put32), 4>(y, u, v, p, h, w, rb, &put32);
        return;
    }
    const int cw = w / 2;
    const int cap = g_vector_cap.load(std::memory_order_relaxed);
#if defined(DK_PIXEL_AVX2)
    const bool avx512 = kHaveAvx512 && cap >= 512;
    if (kHaveAvx2 && cap >= 256) {
        for (int r = 0; r < h; r += 2) {
            const uint8_t* ur = u + static_cast<long>(r / 2) * cw;
            const uint8_t* vr = v + static_cast<long>(r / 2) * cw;
            const uint8_t* y0 = y + static_cast<long>(r) * w;
            const uint8_t* y1 = r + 1 < h ? y0 + w : nullptr;
            uint8_t* o0 = p + static_cast<long>(r) * rb;
            uint8_t* o1 = y1 ? o0 + rb : nullptr;
            int x = avx512 ? rgb32_pair_avx512(ur, vr, y0, y1, o0, o1, w) : 0;
            x += rgb32_pair_avx2(ur + x / 2, vr + x / 2, y0 + x, y1 ? y1 + x : nullptr, o0 + 4 * x, y1 ? o1 + 4 * x : nullptr,
                                 w - x);
            for (; x < w; x += 2) {
                const Chroma c(ur[x / 2], vr[x / 2]);
                put32(o0 + 4 * x, y0[x], c);
                put32(o0 + 4 * x + 4, y0[x + 1], c);
                if (!y1) continue;
                put32(o1 + 4 * x, y1[x], c);
                put32(o1 + 4 * x + 4, y1[x + 1], c);
            }
        }
        return;
    }
#endif
    alignas(32) int16_t dr[kMaxWidth], dg[kMaxWidth], db[kMaxWidth];
    for (int r = 0; r < h; r += 2) {
        const uint8_t* ur = u + static_cast<long>(r / 2) * cw;
        const uint8_t* vr = v + static_cast<long>(r / 2) * cw;
        int j = 0;
#if defined(__SSE2__)
        // Eight chroma samples at a time, each term spread over its two
        // columns; G's term in 32 bits (madd of the u and v pairs), then
        // shifted as the scalar rule does.
        if (cap >= 128) {
            const __m128i zero = _mm_setzero_si128(), mid = _mm_set1_epi16(128);
            const __m128i kg = _mm_set1_epi32(static_cast<int>(0xFBED0000u | 0xFE71u));  // (-399, -1043)
            const __m128i round = _mm_set1_epi32(512);
            for (; j + 8 <= cw; j += 8) {
                const __m128i du = _mm_sub_epi16(
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + j)), zero), mid);
                const __m128i dv = _mm_sub_epi16(
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + j)), zero), mid);
                const __m128i glo = _mm_srai_epi32(
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(du, dv), kg), round), 10);
                const __m128i ghi = _mm_srai_epi32(
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(du, dv), kg), round), 10);
                const __m128i g = _mm_packs_epi32(glo, ghi);
                const __m128i r = _mm_add_epi16(dv, dv), b = _mm_add_epi16(du, du);
                __m128i* pr = reinterpret_cast<__m128i*>(dr + 2 * j);
                __m128i* pg = reinterpret_cast<__m128i*>(dg + 2 * j);
                __m128i* pb = reinterpret_cast<__m128i*>(db + 2 * j);
                _mm_store_si128(pr, _mm_unpacklo_epi16(r, r));
                _mm_store_si128(pr + 1, _mm_unpackhi_epi16(r, r));
                _mm_store_si128(pg, _mm_unpacklo_epi16(g, g));
                _mm_store_si128(pg + 1, _mm_unpackhi_epi16(g, g));
                _mm_store_si128(pb, _mm_unpacklo_epi16(b, b));
                _mm_store_si128(pb + 1, _mm_unpackhi_epi16(b, b));
            }
        }
#endif
        for (; j < cw; ++j) {
            const Chroma c(ur[j], vr[j]);
            dr[2 * j] = dr[2 * j + 1] = static_cast<int16_t>(c.r);
            dg[2 * j] = dg[2 * j + 1] = static_cast<int16_t>((c.g + 512) >> 10);
            db[2 * j] = db[2 * j + 1] = static_cast<int16_t>(c.b);
        }
        for (int k = 0; k < 2 && r + k < h; ++k) {
            const uint8_t* yr = y + static_cast<long>(r + k) * w;
            uint8_t* out = p + static_cast<long>(r + k) * rb;
            int x = 0;
#if defined(__SSE2__)
            // Eight pixels at a time: packus clamps to 0..255 exactly as
            // clamp255 does (every sum fits 16 bits).
            const __m128i zero = _mm_setzero_si128();
            for (; cap >= 128 && x + 8 <= w; x += 8) {
                const __m128i l = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yr + x)), zero);
                const __m128i R = _mm_add_epi16(l, _mm_load_si128(reinterpret_cast<const __m128i*>(dr + x)));
                const __m128i G = _mm_add_epi16(l, _mm_load_si128(reinterpret_cast<const __m128i*>(dg + x)));
                const __m128i B = _mm_add_epi16(l, _mm_load_si128(reinterpret_cast<const __m128i*>(db + x)));
                const __m128i r8 = _mm_packus_epi16(R, R), g8 = _mm_packus_epi16(G, G), b8 = _mm_packus_epi16(B, B);
                const __m128i zr = _mm_unpacklo_epi8(zero, r8), gb = _mm_unpacklo_epi8(g8, b8);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(zr, gb));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(zr, gb));
            }
#endif
            for (; x < w; ++x) {
                const int l = yr[x];
                uint8_t* o = out + 4 * x;
                o[0] = 0;
                o[1] = static_cast<uint8_t>(clamp255(l + dr[x]));
                o[2] = static_cast<uint8_t>(clamp255(l + dg[x]));
                o[3] = static_cast<uint8_t>(clamp255(l + db[x]));
            }
        }
    }
}

void VP_YUV411_to_RGB16(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* p, int h, int w, int rb)
{
    yuv_to_rgb<decltype(&put16), 2>(y, u, v, p, h, w, rb, &put16);
}

void VP_YUV411_to_Gray4(const uint8_t* y, uint8_t* p, int h, int w, int rb)
{
    for (int r = 0; r < h; ++r) {
        uint8_t* row = p + static_cast<long>(r) * rb;
        const uint8_t* yr = y + static_cast<long>(r) * w;
        for (int x = 0; x < w; x += 2)
            row[x / 2] = static_cast<uint8_t>(((15 - (yr[x] >> 4)) << 4) | (15 - (yr[x + 1] >> 4)));
    }
}

void VP_YUV411_to_RGB32_D2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* p, int dh, int dw, int rb)
{
    yuv_to_rgb_d2<decltype(&put32), 4>(y, u, v, p, dh, dw, rb, &put32);
}

void VP_YUV411_to_RGB16_D2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* p, int dh, int dw, int rb)
{
    yuv_to_rgb_d2<decltype(&put16), 2>(y, u, v, p, dh, dw, rb, &put16);
}

void VP_YUV411_to_RGB32_rot90(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* p, int h, int w, int rb)
{
    // Clockwise: destination (r, c) shows source (n - 1 - c, r) of the square.
    rotated(y, u, v, p, h, w, rb, [](int r, int c, int n, int* sr, int* sc) { *sr = n - 1 - c, *sc = r; });
}

void VP_YUV411_to_RGB32_rot270(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* p, int h, int w, int rb)
{
    rotated(y, u, v, p, h, w, rb, [](int r, int c, int n, int* sr, int* sc) { *sr = c, *sc = n - 1 - r; });
}

void VP_YUV411_to_RGB32_rot180(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* p, int h, int w, int rb)
{
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            pixel32(y, u, v, w, h - 1 - r, w - 1 - c, p + static_cast<long>(r) * rb + c * 4);
}

void RGB_16_DS(uint8_t* dst, int dst_rb, int n, const uint8_t* src, int src_rb, int sh, int sw)
{
    rgb_ds<2, true>(dst, dst_rb, n, src, src_rb, sh, sw);
}

void RGB_32_DS(uint8_t* dst, int dst_rb, int n, const uint8_t* src, int src_rb, int sh, int sw)
{
    rgb_ds<4, false>(dst, dst_rb, n, src, src_rb, sh, sw);
}

void YUV411_DS(uint8_t* dy, uint8_t* du, uint8_t* dv, int n, const uint8_t* sy, const uint8_t* su, const uint8_t* sv, int sh,
               int sw)
{
    if (n < 1) n = 1;
    plane_ds(dy, sy, n, sh, sw);
    plane_ds(du, su, n, sh / 2, sw / 2);
    plane_ds(dv, sv, n, sh / 2, sw / 2);
}
