#include "host/gfx_surface.h"

#include <gtest/gtest.h>

#include "tests/support/common/assert_death.h"

namespace {

struct Surf {
    GfxSurface s;
    Surf(int depth, int w, int h) { EXPECT_EQ(gfx_surface_new(&s, depth, w, h), 1); }
    ~Surf() { gfx_surface_dispose(&s); }
};

// Source pattern: every pixel a different value, so a wrong column or row
// shows.
void pattern(GfxSurface* s)
{
    for (int v = 0; v < s->height; ++v)
        for (int h = 0; h < s->width; ++h) {
            uint32_t x = static_cast<uint32_t>(v * 31 + h * 7);
            gfx_set_pixel(s, h, v, s->depth == 16 ? (x & 0x7FFF) : (0xFF000000u | (x * 2654435761u >> 8)));
        }
}

}  // namespace

TEST(GfxSurface, RefusesRowsPastFourteenBitsAndTheMemoryBound)
{
    GfxSurface s;
    EXPECT_EQ(gfx_row_bytes_for(16, 8184), 16368u);
    EXPECT_EQ(gfx_row_bytes_for(16, 8185), 0u);   // would round to 16384
    EXPECT_EQ(gfx_row_bytes_for(32, 4092), 16368u);
    EXPECT_EQ(gfx_row_bytes_for(32, 4093), 0u);
    EXPECT_EQ(gfx_row_bytes_for(16, 101), 208u);   // 104 pixels of stride
    EXPECT_EQ(gfx_surface_new(&s, 16, 8185, 1), 0);
    EXPECT_EQ(s.base, nullptr);
    EXPECT_EQ(gfx_surface_new(&s, 32, 4000, 8000), 0);   // 128 MB
    EXPECT_EQ(gfx_surface_new(&s, 24, 10, 10), 0);
    EXPECT_EQ(gfx_surface_new(&s, 32, 0, 10), 0);
    EXPECT_EQ(gfx_surface_new(&s, 32, 10, -1), 0);
    ASSERT_EQ(gfx_surface_new(&s, 32, 4092, 100), 1);
    EXPECT_EQ(gfx_get_pixel(&s, 4091, 99), 0xFF000000u);   // black, x byte set
    gfx_surface_dispose(&s);
    // Small and large, 16-bit ones all black (zero) too; each starts on a page.
    for (int w : {1, 13, 640}) {
        ASSERT_EQ(gfx_surface_new(&s, 16, w, 3), 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.base) % 4096, 0u) << w;
        EXPECT_EQ(gfx_get_pixel(&s, w - 1, 2), 0u) << w;
        gfx_surface_dispose(&s);
    }
}

TEST(GfxSurface, DepthConversionWidensByRepeatingBits)
{
    struct Case { uint16_t v16; uint32_t v32; } cases[] = {
        {0x0000, 0xFF000000}, {0x7FFF, 0xFFFFFFFF}, {0x7C00, 0xFFFF0000}, {0x03E0, 0xFF00FF00},
        {0x001F, 0xFF0000FF}, {0x0421, 0xFF080808}, {0x4210, 0xFF848484},
    };
    for (auto c : cases) {
        EXPECT_EQ(gfx_16_to_32(c.v16), c.v32) << std::hex << c.v16;
        EXPECT_EQ(gfx_32_to_16(c.v32), c.v16) << std::hex << c.v32;
    }
    // Every 16-bit value survives a round trip through 32 bits.
    for (uint32_t v = 0; v < 0x8000; ++v) ASSERT_EQ(gfx_32_to_16(gfx_16_to_32(uint16_t(v))), v);
    EXPECT_EQ(gfx_native(16, 0xFFFF, 0x8000, 0), 0x7E00u);
    uint16_t r, g, b;
    gfx_native_rgb(32, 0xFF6666DD, &r, &g, &b);
    EXPECT_EQ(r, 0x6666);
    EXPECT_EQ(b, 0xDDDD);
}

TEST(GfxSurface, UnscaledCopyMovesEveryPixelAcrossDepths)
{
    for (int sd : {16, 32})
        for (int dd : {16, 32}) {
            Surf a(sd, 37, 21), b(dd, 40, 30);
            pattern(&a.s);
            gfx_copy_bits(&a.s, &b.s, GfxRect{2, 3, 12, 23}, GfxRect{5, 1, 15, 21});
            for (int v = 0; v < 30; ++v)
                for (int h = 0; h < 40; ++h) {
                    bool in = v >= 5 && v < 15 && h >= 1 && h < 21;
                    uint32_t want = dd == 32 ? 0xFF000000u : 0;
                    if (in) {
                        uint32_t sv = gfx_get_pixel(&a.s, h - 1 + 3, v - 5 + 2);
                        want = sd == dd ? sv : (dd == 32 ? gfx_16_to_32(uint16_t(sv)) : gfx_32_to_16(sv));
                    }
                    ASSERT_EQ(gfx_get_pixel(&b.s, h, v), want) << sd << "->" << dd << " at " << h << "," << v;
                }
        }
}

TEST(GfxSurface, ScaledCopyPicksTheNearestSourcePixel)
{
    Surf a(16, 4, 2), b(32, 8, 6), c(16, 2, 1);
    pattern(&a.s);
    // Double width, triple height.
    gfx_copy_bits(&a.s, &b.s, GfxRect{0, 0, 2, 4}, GfxRect{0, 0, 6, 8});
    for (int v = 0; v < 6; ++v)
        for (int h = 0; h < 8; ++h)
            ASSERT_EQ(gfx_get_pixel(&b.s, h, v), gfx_16_to_32(uint16_t(gfx_get_pixel(&a.s, h / 2, v / 3))));
    // Twice the width at every pair of depths, the destination starting off
    // the surface at an odd column and running past its right edge.
    for (int sd : {16, 32})
        for (int dd : {16, 32}) {
            Surf src(sd, 5, 3), dst(dd, 7, 6);
            pattern(&src.s);
            gfx_copy_bits(&src.s, &dst.s, GfxRect{0, 0, 3, 5}, GfxRect{0, -3, 6, 7});
            for (int v = 0; v < 6; ++v)
                for (int h = 0; h < 7; ++h) {
                    uint32_t sp = gfx_get_pixel(&src.s, (h + 3) / 2, v / 2);
                    uint32_t want = sd == dd ? sp : sd == 16 ? gfx_16_to_32(uint16_t(sp)) : gfx_32_to_16(sp);
                    ASSERT_EQ(gfx_get_pixel(&dst.s, h, v), want) << sd << "->" << dd << " at " << h << "," << v;
                }
        }
    // Halving keeps the even columns.
    gfx_copy_bits(&a.s, &c.s, GfxRect{0, 0, 2, 4}, GfxRect{0, 0, 1, 2});
    EXPECT_EQ(gfx_get_pixel(&c.s, 0, 0), gfx_get_pixel(&a.s, 0, 0));
    EXPECT_EQ(gfx_get_pixel(&c.s, 1, 0), gfx_get_pixel(&a.s, 2, 0));
}

TEST(GfxSurface, CopyClipsToBothSurfaces)
{
    Surf a(32, 10, 10), b(32, 10, 10);
    pattern(&a.s);
    // Destination hangs off the top-left; source rectangle runs past the
    // source's right edge. Nothing outside either surface is touched (ASan)
    // and the pixels that land match their sources.
    gfx_copy_bits(&a.s, &b.s, GfxRect{0, 5, 10, 15}, GfxRect{-3, -2, 7, 8});
    for (int v = 0; v < 7; ++v)
        for (int h = 0; h < 8; ++h) {
            int sh = h + 2 + 5, sv = v + 3;
            uint32_t want = sh < 10 ? gfx_get_pixel(&a.s, sh, sv) : 0xFF000000u;
            ASSERT_EQ(gfx_get_pixel(&b.s, h, v), want) << h << "," << v;
        }
    EXPECT_EQ(gfx_get_pixel(&b.s, 9, 9), 0xFF000000u);
    // Inverted and empty rectangles do nothing.
    Surf c(32, 4, 4);
    gfx_copy_bits(&a.s, &c.s, GfxRect{4, 0, 0, 4}, GfxRect{0, 0, 4, 4});
    gfx_copy_bits(&a.s, &c.s, GfxRect{0, 0, 4, 4}, GfxRect{0, 0, 4, 0});
    EXPECT_EQ(gfx_get_pixel(&c.s, 0, 0), 0xFF000000u);
}

TEST(GfxSurface, FillClipsToTheSurface)
{
    struct Case {
        const char* what;
        GfxRect r;
        int filled;   // pixels that take the value
    };
    const Case cases[] = {
        {"wholly right of it", GfxRect{0, 12, 5, 20}, 0},
        {"wholly below it", GfxRect{12, 0, 20, 5}, 0},
        {"wholly left of it", GfxRect{0, -20, 5, -10}, 0},
        {"hanging off the top-left", GfxRect{-5, -5, 3, 3}, 9},
        {"larger than it", GfxRect{-100, -100, 100, 100}, 100},
        {"inverted", GfxRect{5, 5, 0, 0}, 0},
    };
    for (int depth : {16, 32})
        for (const Case& c : cases) {
            Surf a(depth, 10, 10);
            const uint32_t value = depth == 16 ? 0x1234u : 0xFF123456u;
            gfx_fill_rect(&a.s, c.r, value);
            int filled = 0;
            for (int v = 0; v < 10; ++v)
                for (int h = 0; h < 10; ++h) filled += gfx_get_pixel(&a.s, h, v) == value ? 1 : 0;
            EXPECT_EQ(filled, c.filled) << c.what << ", depth " << depth;
        }
}

TEST(GfxSurface, CopyOntoItselfScrollsWithoutSmearing)
{
    for (int depth : {16, 32}) {
        Surf a(depth, 6, 8), ref(depth, 6, 8);
        pattern(&a.s);
        pattern(&ref.s);
        // Rows 0..5 down by two (part-width, so row by row), then back up by
        // two at full width (one block).
        gfx_copy_bits(&a.s, &a.s, GfxRect{0, 1, 6, 5}, GfxRect{2, 1, 8, 5});
        for (int v = 2; v < 8; ++v)
            for (int h = 1; h < 5; ++h) ASSERT_EQ(gfx_get_pixel(&a.s, h, v), gfx_get_pixel(&ref.s, h, v - 2)) << depth;
        gfx_copy_bits(&a.s, &a.s, GfxRect{2, 0, 8, 6}, GfxRect{0, 0, 6, 6});
        for (int v = 0; v < 6; ++v)
            for (int h = 1; h < 5; ++h) ASSERT_EQ(gfx_get_pixel(&a.s, h, v), gfx_get_pixel(&ref.s, h, v)) << depth;
    }
}

// A surface whose rows cannot hold its width, whose row bytes pass 14 bits
// or whose depth is neither 16 nor 32 would be written past its buffer:
// each writer stops on it instead, whether it writes to it or copies from it.
TEST(GfxSurfaceDeathTest, SurfaceWhoseRowsBreakItsLayoutStops)
{
    static const GfxRect kAll{0, 0, 8, 8};
    struct Case {
        const char* what;
        void (*spoil)(GfxSurface*);
        void (*use)(GfxSurface* good, GfxSurface* bad);
    } cases[] = {
        {"copy onto rows narrower than the width", [](GfxSurface* s) { s->row_bytes = 16; },
         [](GfxSurface* good, GfxSurface* bad) { gfx_copy_bits(good, bad, kAll, kAll); }},
        {"copy from row bytes past 14 bits", [](GfxSurface* s) { s->row_bytes = kGfxRowBytesMax + 1; },
         [](GfxSurface* good, GfxSurface* bad) { gfx_copy_bits(bad, good, kAll, kAll); }},
        {"fill at a depth of 24", [](GfxSurface* s) { s->depth = 24; },
         [](GfxSurface*, GfxSurface* bad) { gfx_fill_rect(bad, kAll, 0); }},
        {"pixel into rows narrower than the width", [](GfxSurface* s) { s->row_bytes = 16; },
         [](GfxSurface*, GfxSurface* bad) { gfx_set_pixel(bad, 7, 7, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Surf good(32, 8, 8), bad(32, 8, 8);
        const GfxSurface kept = bad.s;
        c.spoil(&bad.s);
        DK_EXPECT_ASSERT("well_formed", c.use(&good.s, &bad.s));
        bad.s = kept;
    }
}
