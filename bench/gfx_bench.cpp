// CopyBits against pixman: moving a 16-bit x1r5g5b5 or a 32-bit xRGB
// picture of 640x480 or 320x240 onto a 32-bit surface, at its own size or
// drawn at twice its size (nearest pixel), as the party windows and the
// self-view do every frame. pixman runs in its best setting for the job:
// PIXMAN_OP_SRC (a plain copy), nearest filter, images made once. The two
// sides alternate (ours, pixman, ours, pixman, ...) and each keeps its best
// round; the ratio printed is pixman's time over ours (above 1: we are
// faster). Results are compared pixel by pixel first.
#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/gfx_surface.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    int depth, w, h, scale;
};

void fill(GfxSurface* s)
{
    uint32_t x = 12345;
    for (int v = 0; v < s->height; ++v)
        for (int h = 0; h < s->width; ++h) {
            x = x * 1103515245u + 12345u;
            gfx_set_pixel(s, h, v, s->depth == 16 ? (x >> 8) & 0x7FFF : (x >> 8));
        }
}

double run_case(const Case& c, double* ratio_out)
{
    GfxSurface src, ours;
    int dw = c.w * c.scale, dh = c.h * c.scale;
    if (!gfx_surface_new(&src, c.depth, c.w, c.h) || !gfx_surface_new(&ours, 32, dw, dh)) return 0;
    fill(&src);
    // pixman's destination starts on a page like our surfaces (its best case
    // too: no 4 KiB aliasing between its loads and stores).
    std::vector<uint32_t> theirs_store(size_t(dw) * dh + 1024);
    uint32_t* theirs = theirs_store.data() + ((4096 - (reinterpret_cast<uintptr_t>(theirs_store.data()) & 4095)) & 4095) / 4;
    pixman_image_t* ps = pixman_image_create_bits(c.depth == 16 ? PIXMAN_x1r5g5b5 : PIXMAN_x8r8g8b8, c.w, c.h,
                                                  reinterpret_cast<uint32_t*>(src.base), int(src.row_bytes));
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, theirs, dw * 4);
    if (c.scale != 1) {
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / c.scale), pixman_double_to_fixed(1.0 / c.scale));
        pixman_image_set_transform(ps, &t);
        pixman_image_set_filter(ps, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    GfxRect sr{0, 0, int16_t(c.h), int16_t(c.w)}, dr{0, 0, int16_t(dh), int16_t(dw)};
    auto ours_once = [&] { gfx_copy_bits(&src, &ours, sr, dr); };
    auto theirs_once = [&] { pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, dw, dh); };
    ours_once();
    theirs_once();
    for (int v = 0; v < dh; ++v)
        for (int h = 0; h < dw; ++h)
            if ((gfx_get_pixel(&ours, h, v) & 0xFFFFFF) != (theirs[size_t(v) * dw + h] & 0xFFFFFF)) {
                std::printf("mismatch at %d,%d: %08x vs %08x\n", h, v, gfx_get_pixel(&ours, h, v),
                            theirs[size_t(v) * dw + h]);
                std::exit(1);
            }
    const int iters = 200;
    double best_ours = 1e30, best_theirs = 1e30;
    for (int round = 0; round < 7; ++round) {
        auto t0 = Clock::now();
        for (int i = 0; i < iters; ++i) ours_once();
        auto t1 = Clock::now();
        for (int i = 0; i < iters; ++i) theirs_once();
        auto t2 = Clock::now();
        best_ours = std::min(best_ours, std::chrono::duration<double, std::micro>(t1 - t0).count() / iters);
        best_theirs = std::min(best_theirs, std::chrono::duration<double, std::micro>(t2 - t1).count() / iters);
    }
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    gfx_surface_dispose(&src);
    gfx_surface_dispose(&ours);
    *ratio_out = best_theirs / best_ours;
    std::printf("copybits %2d->32 %dx%d %s: ours %8.1f us  pixman %8.1f us  ratio %.2fx (target >= 1.0x)\n", c.depth,
                c.w, c.h, c.scale == 1 ? "unscaled  " : "scaled x2 ", best_ours, best_theirs, *ratio_out);
    return best_ours;
}

}  // namespace

int main()
{
    const Case cases[] = {
        {16, 640, 480, 1}, {16, 320, 240, 1}, {32, 640, 480, 1}, {32, 320, 240, 1},
        {16, 640, 480, 2}, {16, 320, 240, 2}, {32, 640, 480, 2}, {32, 320, 240, 2},
    };
    double worst = 1e30;
    for (const Case& c : cases) {
        double r = 0;
        run_case(c, &r);
        worst = std::min(worst, r);
    }
    std::printf("copybits worst ratio %.2fx (target >= 1.0x)\n", worst);
    return 0;
}
