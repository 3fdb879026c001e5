// Drawing a picture into a window surface: at its own size (the fast row
// conversion, with widths that leave a tail) and scaled or partly outside
// (the pixel by pixel path), every pixel the picture's own colour.
#include "video/vp_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct DrawCase {
    int width, height;
    GfxRect rect;
    int surface_w, surface_h;
};

TEST(VpImage, DrawnPixelsAreThePicturesOwn)
{
    const DrawCase cases[] = {
        {13, 3, {2, 1, 5, 14}, 20, 10},      // own size, a tail past every vector width
        {640, 480, {15, 0, 495, 640}, 640, 531},
        {16, 8, {0, 0, 16, 32}, 32, 16},     // scaled twice
        {16, 8, {-2, 24, 6, 40}, 32, 16},    // own size, partly outside
    };
    for (const DrawCase& c : cases) {
        T_VP_Image img{};
        ASSERT_NE(VP_OS_InitImage(&img, c.height, c.width, 32), 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = img.pixels + y * img.row_bytes + x * 4;
                p[0] = 0;
                p[1] = uint8_t(x * 7 + y);
                p[2] = uint8_t(y * 13 + 1);
                p[3] = uint8_t(x ^ (y * 3));
            }
        GfxSurface s{};
        ASSERT_EQ(gfx_surface_new(&s, 32, c.surface_w, c.surface_h), 1);
        VP_OS_DrawImage(&img, &s, c.rect);
        const int rw = c.rect.right - c.rect.left, rh = c.rect.bottom - c.rect.top;
        int off = 0, outside_touched = 0;
        for (int v = 0; v < c.surface_h; ++v)
            for (int h = 0; h < c.surface_w; ++h) {
                const bool in = v >= c.rect.top && v < c.rect.bottom && h >= c.rect.left && h < c.rect.right;
                const uint32_t got = gfx_get_pixel(&s, h, v);
                if (!in) {
                    outside_touched += got != 0xFF000000u;
                    continue;
                }
                const int sx = (h - c.rect.left) * c.width / rw, sy = (v - c.rect.top) * c.height / rh;
                const uint8_t* p = img.pixels + sy * img.row_bytes + sx * 4;
                off += got != (0xFF000000u | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            }
        EXPECT_EQ(off, 0) << c.width << "x" << c.height;
        EXPECT_EQ(outside_touched, 0) << c.width << "x" << c.height;
        gfx_surface_dispose(&s);
        VP_OS_DisposeImage(&img);
    }
}

}  // namespace
