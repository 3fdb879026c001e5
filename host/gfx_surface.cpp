// Surfaces and CopyBits (see gfx_surface.h). The copy loops come in three
// shapes: a row copy when depth and size match, a converting row loop when
// only the depth differs, and a column-map loop when the sizes differ. The
// column map is computed once per call, so a scaled copy costs one table
// read per pixel.
#include "host/gfx_surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/dk_assert.h"

uint32_t gfx_row_bytes_for(int depth, int width)
{
    if ((depth != 16 && depth != 32) || width <= 0) return 0;
    uint64_t bytes = (static_cast<uint64_t>(width) * (depth / 8) + 15) & ~uint64_t(15);
    return bytes > kGfxRowBytesMax ? 0 : static_cast<uint32_t>(bytes);
}

namespace {
constexpr size_t kGfxAlign = 4096;
}  // namespace

int gfx_surface_new(GfxSurface* s, int depth, int width, int height)
{
    *s = GfxSurface{};
    uint32_t rb = gfx_row_bytes_for(depth, width);
    if (rb == 0 || height <= 0 || height > INT16_MAX) return 0;
    size_t total = static_cast<size_t>(rb) * static_cast<size_t>(height);
    if (total > kGfxBytesMax) return 0;
    // Every surface starts on a page: two surfaces of the same row bytes
    // then sit at the same place within a page row for row, so a copy's
    // loads never wait on its own stores to an address 4 KiB apart (which a
    // start 16 bytes ahead of the source, as the heap hands out, caused).
    size_t padded = (total + kGfxAlign - 1) & ~(kGfxAlign - 1);
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(kGfxAlign, padded));
    if (!p) return 0;
    std::memset(p, 0, total);
    s->base = p;
    s->row_bytes = rb;
    s->width = static_cast<int16_t>(width);
    s->height = static_cast<int16_t>(height);
    s->depth = static_cast<uint8_t>(depth);
    if (depth == 32) gfx_fill_rect(s, GfxRect{0, 0, s->height, s->width}, 0xFF000000u);
    return 1;
}

void gfx_surface_dispose(GfxSurface* s)
{
    std::free(s->base);
    *s = GfxSurface{};
}

uint32_t gfx_native(int depth, uint16_t r, uint16_t g, uint16_t b)
{
    uint32_t v = 0xFF000000u | (uint32_t(r >> 8) << 16) | (uint32_t(g >> 8) << 8) | uint32_t(b >> 8);
    return depth == 16 ? gfx_32_to_16(v) : v;
}

void gfx_native_rgb(int depth, uint32_t value, uint16_t* r, uint16_t* g, uint16_t* b)
{
    uint32_t v = depth == 16 ? gfx_16_to_32(static_cast<uint16_t>(value)) : value;
    *r = static_cast<uint16_t>(((v >> 16) & 0xFF) * 0x101);
    *g = static_cast<uint16_t>(((v >> 8) & 0xFF) * 0x101);
    *b = static_cast<uint16_t>((v & 0xFF) * 0x101);
}

// A surface as gfx_surface_new leaves it: empty, or rows that hold the
// whole width at its depth within the row bytes' 14 bits. The loops below
// trust it; a surface put together by hand that breaks it would be written
// past its buffer.
static bool well_formed(const GfxSurface* s)
{
    if (!s->base) return true;
    if (s->depth != 16 && s->depth != 32) return false;
    return s->width > 0 && s->height > 0 && s->row_bytes <= kGfxRowBytesMax &&
           s->row_bytes >= static_cast<uint32_t>(s->width) * (s->depth / 8u);
}

static bool inside(const GfxSurface* s, int h, int v)
{
    return s->base && h >= 0 && v >= 0 && h < s->width && v < s->height;
}

uint32_t gfx_get_pixel(const GfxSurface* s, int h, int v)
{
    if (!inside(s, h, v)) return 0;
    const uint8_t* row = s->base + static_cast<size_t>(v) * s->row_bytes;
    if (s->depth == 16) return reinterpret_cast<const uint16_t*>(row)[h];
    return reinterpret_cast<const uint32_t*>(row)[h];
}

void gfx_set_pixel(GfxSurface* s, int h, int v, uint32_t value)
{
    DK_ASSERT(well_formed(s));
    if (!inside(s, h, v)) return;
    uint8_t* row = s->base + static_cast<size_t>(v) * s->row_bytes;
    if (s->depth == 16)
        reinterpret_cast<uint16_t*>(row)[h] = static_cast<uint16_t>(value & 0x7FFF);
    else
        reinterpret_cast<uint32_t*>(row)[h] = value | 0xFF000000u;
}

void gfx_fill_rect(GfxSurface* s, const GfxRect& r, uint32_t value)
{
    DK_ASSERT(well_formed(s));
    if (!s->base) return;
    int top = std::max<int>(r.top, 0), left = std::max<int>(r.left, 0);
    int bottom = std::min<int>(r.bottom, s->height), right = std::min<int>(r.right, s->width);
    if (left >= right) return;   // wholly beside the surface, or inverted
    for (int v = top; v < bottom; ++v) {
        uint8_t* row = s->base + static_cast<size_t>(v) * s->row_bytes;
        if (s->depth == 16)
            std::fill(reinterpret_cast<uint16_t*>(row) + left, reinterpret_cast<uint16_t*>(row) + right,
                      static_cast<uint16_t>(value & 0x7FFF));
        else
            std::fill(reinterpret_cast<uint32_t*>(row) + left, reinterpret_cast<uint32_t*>(row) + right,
                      value | 0xFF000000u);
    }
}

namespace {

// One row of n pixels, source columns given by map (or consecutive from
// map == nullptr starting at sx).
template <typename S, typename D, typename Conv>
inline void copy_row(const S* src, D* dst, int n, const int32_t* map, Conv conv)
{
    if (map) {
        for (int i = 0; i < n; ++i) dst[i] = conv(src[map[i]]);
    } else {
        for (int i = 0; i < n; ++i) dst[i] = conv(src[i]);
    }
}

// One row drawn at twice its width: each source pixel written twice. With
// odd set the row begins on the second copy of its first pixel (a
// destination clipped at an odd column).
template <typename S, typename D, typename Conv>
inline void double_row(const S* src, D* dst, int n, bool odd, Conv conv)
{
    int i = 0, j = 0;
    if (odd && n > 0) {
        dst[0] = conv(src[0]);
        i = j = 1;
    }
    for (; i + 1 < n; i += 2, ++j) {
        D v = conv(src[j]);
        dst[i] = v;
        dst[i + 1] = v;
    }
    if (i < n) dst[i] = conv(src[j]);
}

struct Span {
    int d0, d1;   // destination range written
};

// Destination positions d in [dlo, dhi) map to src_lo + (d - dst_lo) * sn / dn;
// keeps the d whose source lies in [0, slimit) and whose d lies in [0, dlimit).
Span clip_axis(int dst_lo, int dn, int src_lo, int sn, int dlimit, int slimit)
{
    int d0 = std::max(dst_lo, 0), d1 = std::min(dst_lo + dn, dlimit);
    auto src_of = [&](int d) { return src_lo + static_cast<int>((int64_t(d - dst_lo) * sn) / dn); };
    while (d0 < d1 && src_of(d0) < 0) ++d0;
    while (d1 > d0 && src_of(d1 - 1) >= slimit) --d1;
    return Span{d0, d1};
}

}  // namespace

void gfx_copy_bits(const GfxSurface* src, GfxSurface* dst, const GfxRect& sr, const GfxRect& dr)
{
    DK_ASSERT(well_formed(src) && well_formed(dst));
    if (!src->base || !dst->base) return;
    int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    Span cols = clip_axis(dr.left, dw, sr.left, sw, dst->width, src->width);
    Span rows = clip_axis(dr.top, dh, sr.top, sh, dst->height, src->height);
    int n = cols.d1 - cols.d0;
    if (n <= 0 || rows.d1 <= rows.d0) return;

    bool scaled_h = sw != dw;
    // Column map relative to the first source column of the span.
    thread_local std::vector<int32_t> map;
    int sx0 = sr.left + static_cast<int>((int64_t(cols.d0 - dr.left) * sw) / dw);
    if (scaled_h) {
        map.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            map[i] = sr.left + static_cast<int>((int64_t(cols.d0 + i - dr.left) * sw) / dw) - sx0;
    }
    const int32_t* m = scaled_h ? map.data() : nullptr;
    // Twice the width (the party windows' large size): no column map.
    const bool twice = dw == 2 * sw;
    const bool odd = twice && ((cols.d0 - dr.left) & 1);
    auto same16 = [](uint16_t v) { return v; };
    auto same32 = [](uint32_t v) { return v; };
    const bool same = src == dst;
    // Same depth, same size, whole rows on both sides: one copy of the block.
    if (!m && sh == dh && src->depth == dst->depth && src->row_bytes == dst->row_bytes &&
        static_cast<uint32_t>(n) * (src->depth / 8) == src->row_bytes) {
        int s0 = sr.top + (rows.d0 - dr.top);
        uint8_t* d = dst->base + size_t(rows.d0) * dst->row_bytes;
        const uint8_t* sp = src->base + size_t(s0) * src->row_bytes;
        size_t total = size_t(rows.d1 - rows.d0) * src->row_bytes;
        if (same) {
            std::memmove(d, sp, total);   // may overlap (scrolling)
            return;
        }
        // In pieces: one library copy of more than about a megabyte leaves
        // its fast cached path for a slower streaming one (a fifth slower
        // for a 640x480 picture that is in the cache).
        constexpr size_t kPiece = size_t(256) << 10;
        for (size_t o = 0; o < total; o += kPiece) std::memcpy(d + o, sp + o, std::min(kPiece, total - o));
        return;
    }
    // Onto itself (scrolling): walk the rows so none is overwritten before
    // it is read.
    bool upward = same && dr.top > sr.top;
    int prev_s = -1;
    for (int k = rows.d0; k < rows.d1; ++k) {
        int d = upward ? rows.d1 - 1 - (k - rows.d0) : k;
        int s = sr.top + static_cast<int>((int64_t(d - dr.top) * sh) / dh);
        const uint8_t* srow = src->base + static_cast<size_t>(s) * src->row_bytes;
        uint8_t* drow = dst->base + static_cast<size_t>(d) * dst->row_bytes;
        size_t bpp = dst->depth / 8;
        // A row drawn again below itself (enlarging): copy the row just made.
        if (!same && s == prev_s) {
            std::memcpy(drow + size_t(cols.d0) * bpp, drow - dst->row_bytes + size_t(cols.d0) * bpp, size_t(n) * bpp);
            continue;
        }
        prev_s = s;
        if (src->depth == 16) {
            const uint16_t* sp = reinterpret_cast<const uint16_t*>(srow) + sx0;
            if (dst->depth == 16) {
                uint16_t* dp = reinterpret_cast<uint16_t*>(drow) + cols.d0;
                if (!m) std::memmove(dp, sp, static_cast<size_t>(n) * 2);
                else if (twice && !same) double_row(sp, dp, n, odd, same16);
                else copy_row(sp, dp, n, m, same16);
            } else if (twice) {
                double_row(sp, reinterpret_cast<uint32_t*>(drow) + cols.d0, n, odd, gfx_16_to_32);
            } else {
                copy_row(sp, reinterpret_cast<uint32_t*>(drow) + cols.d0, n, m, gfx_16_to_32);
            }
        } else {
            const uint32_t* sp = reinterpret_cast<const uint32_t*>(srow) + sx0;
            if (dst->depth == 32) {
                uint32_t* dp = reinterpret_cast<uint32_t*>(drow) + cols.d0;
                if (!m) std::memmove(dp, sp, static_cast<size_t>(n) * 4);
                else if (twice && !same) double_row(sp, dp, n, odd, same32);
                else copy_row(sp, dp, n, m, same32);
            } else if (twice) {
                double_row(sp, reinterpret_cast<uint16_t*>(drow) + cols.d0, n, odd, gfx_32_to_16);
            } else {
                copy_row(sp, reinterpret_cast<uint16_t*>(drow) + cols.d0, n, m, gfx_32_to_16);
            }
        }
    }
}
