// Pixel surfaces: the offscreen picture buffers of the program and the
// backing store every window draws into. A surface holds native pixel
// values of one depth: 32-bit xRGB (0xFFRRGGBB, the top byte always 0xFF)
// or 16-bit x1r5g5b5 (top bit 0), rows of row_bytes bytes. Row bytes keep
// only 14 bits (as the callers' records store them), so a surface whose row
// would pass 0x3FFF bytes, or whose pixels would pass kGfxBytesMax, is
// refused rather than made with a wrong stride. gfx_copy_bits moves a
// rectangle between surfaces of either depth, scaling by nearest pixel.
// No windowing code here: layers without windows use surfaces too.
// A surface belongs to one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

// top, left, bottom, right; bottom and right are outside the rectangle.
struct GfxRect {
    int16_t top, left, bottom, right;
};

struct GfxSurface {
    uint8_t* base = nullptr;   // first row
    uint32_t row_bytes = 0;    // at most kGfxRowBytesMax
    int16_t width = 0;
    int16_t height = 0;
    uint8_t depth = 0;         // 16 or 32; 0 for an empty surface
};

constexpr uint32_t kGfxRowBytesMax = 0x3FFF;
constexpr size_t kGfxBytesMax = size_t(64) << 20;

// Makes a surface of the depth and size, every pixel black. Rows are padded
// to 16 bytes. Returns 1, or 0 (surface left empty) for a depth other than
// 16 or 32, a size of zero or below, or the bounds above. The first row
// starts on a 4 KiB page.
int gfx_surface_new(GfxSurface* s, int depth, int width, int height);
void gfx_surface_dispose(GfxSurface* s);

// The row bytes a surface of that depth and width would get; 0 when the
// width is refused.
uint32_t gfx_row_bytes_for(int depth, int width);

// Native value of a colour given as 16-bit components (QuickDraw's RGB
// colour), and back (components widened by repeating their bits).
uint32_t gfx_native(int depth, uint16_t r, uint16_t g, uint16_t b);
void gfx_native_rgb(int depth, uint32_t value, uint16_t* r, uint16_t* g, uint16_t* b);

// 16 <-> 32-bit values: 5 bits widened by repeating the top bits, 8 bits
// narrowed by dropping the low ones.
inline uint32_t gfx_16_to_32(uint16_t v)
{
    uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}
inline uint16_t gfx_32_to_16(uint32_t v)
{
    return static_cast<uint16_t>(((v >> 9) & 0x7C00) | ((v >> 6) & 0x03E0) | ((v >> 3) & 0x001F));
}

// Pixel access; points outside the surface read 0 and write nothing.
uint32_t gfx_get_pixel(const GfxSurface* s, int h, int v);
void gfx_set_pixel(GfxSurface* s, int h, int v, uint32_t value);
// Fills the part of r inside the surface; a rectangle beside it or inverted
// fills nothing.
void gfx_fill_rect(GfxSurface* s, const GfxRect& r, uint32_t value);

// Copies src_r of src onto dst_r of dst, converting the depth and scaling
// each axis by nearest pixel when the rectangles differ in size. Only the
// part of dst_r inside dst whose source pixels lie inside src is written.
// Empty or inverted rectangles copy nothing.
void gfx_copy_bits(const GfxSurface* src, GfxSurface* dst, const GfxRect& src_r, const GfxRect& dst_r);
