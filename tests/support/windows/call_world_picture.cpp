// The video pipeline's picture drawing as the call world plays it, in a
// file of its own so that a program linking the real pipeline (the
// drawing benchmark) takes the real one instead.
#include "host/gfx_surface.h"
#include "video/vp_image.h"

// The picture drawn scaled by nearest pixel, 32-bit pictures only (the
// world makes no others).
// A picture with a host surface (the self-view's local picture) is copied
// from it as the pipeline does.
void VP_OS_DrawImage(const T_VP_Image* image, GfxSurface* dst, const GfxRect& rect)
{
    if (image != nullptr && image->os != nullptr && dst != nullptr) {
        const GfxSurface& s = image->os->surface;
        gfx_copy_bits(&s, dst, GfxRect{0, 0, s.height, s.width}, rect);
        return;
    }
    if (image == nullptr || image->pixels == nullptr || image->depth != 32 || dst == nullptr) return;
    const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            const uint8_t* px = image->pixels + size_t(y * image->height / rh) * image->row_bytes +
                                size_t(x * image->width / rw) * 4;
            const uint32_t rgb = 0xFF000000u | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 8 | px[3];
            gfx_set_pixel(dst, rect.left + x, rect.top + y,
                          dst->depth == 16 ? gfx_32_to_16(rgb) : rgb);
        }
}

// Pictures the world hands out are its own: disposing one forgets it.
void VP_OS_DisposeImage(T_VP_Image* image)
{
    if (image != nullptr) *image = T_VP_Image{};
}
