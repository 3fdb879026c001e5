// The still picture that stands in for a missing camera: instructions on
// black, replaced by a pasted picture with a "Still" caption; the capture
// picture copied to the clipboard; the "Pause" caption. The capture picture
// keeps the program's byte layout (0, R, G, B), while the shell draws text
// and the clipboard holds pictures in native surface pixels, so each
// exchange goes through a native copy.
#include <algorithm>
#include <cstring>

#include "video/capture_calls.h"
#include "video/vd_capture.h"
#include "video/vp_image.h"

namespace {

constexpr int32_t kNoScrap = -102;
constexpr int32_t kNoMemory = -108;

bool have_picture() { return gVD_im16.pixels && gVD_im16.depth == 32; }

// The capture picture as a native surface, and back.
bool to_native(GfxSurface* out)
{
    if (!gfx_surface_new(out, 32, gVD_im16.width, gVD_im16.height)) return false;
    for (int y = 0; y < gVD_im16.height; ++y) {
        const uint8_t* p = gVD_im16.pixels + static_cast<size_t>(y) * gVD_im16.row_bytes;
        for (int x = 0; x < gVD_im16.width; ++x, p += 4)
            gfx_set_pixel(out, x, y, uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    }
    return true;
}

// Draws src scaled by nearest pixel over the whole capture picture.
void from_native(const GfxSurface& src)
{
    const int w = gVD_im16.width, h = gVD_im16.height;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = gVD_im16.pixels + static_cast<size_t>(y) * gVD_im16.row_bytes;
        const int sy = y * src.height / h;
        for (int x = 0; x < w; ++x, p += 4) {
            const uint32_t v = gfx_get_pixel(&src, x * src.width / w, sy);
            p[0] = 0;
            p[1] = static_cast<uint8_t>(v >> 16);
            p[2] = static_cast<uint8_t>(v >> 8);
            p[3] = static_cast<uint8_t>(v);
        }
    }
}

// A caption right-aligned at the bottom, white bold 9 point on black.
void caption(const char* text)
{
    GfxSurface s;
    if (!to_native(&s)) return;
    av_UI_DrawStringOn(&s, static_cast<int16_t>(s.width), static_cast<int16_t>(s.height - 2), 2, 9, 1, true, text);
    from_native(s);
    gfx_surface_dispose(&s);
}

// How far right the shell's drawing of a line at a size reaches from its
// start: drawn once on a black strip wider than any picture, the column
// after its last ink.
int ink_width(const char* text, int16_t size)
{
    GfxSurface s;
    const int16_t h = static_cast<int16_t>(2 * size + 8);
    if (!gfx_surface_new(&s, 32, 1024, h)) return 0;
    gfx_fill_rect(&s, GfxRect{0, 0, s.height, s.width}, gfx_native(32, 0, 0, 0));
    av_UI_DrawStringOn(&s, 0, static_cast<int16_t>(size + 4), 0, size, 0, false, text);
    int right = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = s.width - 1; x >= right; --x)
            if (gfx_get_pixel(&s, x, y) & 0xFFFFFF) {
                right = x + 1;
                break;
            }
    gfx_surface_dispose(&s);
    return right;
}

}  // namespace

void av_VD_Digitizer_SoftVDIG_Init()
{
    if (!have_picture()) return;
    GfxSurface s;
    if (!gfx_surface_new(&s, 32, gVD_im16.width, gVD_im16.height)) return;
    gfx_fill_rect(&s, GfxRect{0, 0, s.height, s.width}, gfx_native(32, 0, 0, 0));
    static const char* const kLines[] = {"No camera found", "Paste image or", "Drag & Drop movie or",
                                         "Drag & Drop music"};
    // 14 points, or smaller where the desktop's font is too wide for the
    // picture: every line whole, 10 pixels in from the left and at least 4
    // clear of the right edge.
    int16_t size = 14;
    for (; size > 8; --size) {
        int widest = 0;
        for (const char* line : kLines) widest = std::max(widest, ink_width(line, size));
        if (10 + widest <= s.width - 4) break;
    }
    int16_t v = 20;
    for (const char* line : kLines) {
        av_UI_DrawStringOn(&s, 10, v, 0, size, 0, false, line);
        v = static_cast<int16_t>(v + 20);
    }
    from_native(s);
    gfx_surface_dispose(&s);
}

int32_t av_VD_Digitizer_SoftVDIG_Paste()
{
    if (!have_picture()) return kNoMemory;
    GfxSurface clip;
    if (!av_OS_Clip_GetPicture(&clip)) return kNoScrap;
    if (clip.base && clip.width > 0 && clip.height > 0) {
        from_native(clip);
        caption("  Still  ");
    }
    gfx_surface_dispose(&clip);
    return 0;
}

void av_VD_Digitizer_SoftVDIG_Copy()
{
    GfxSurface s;
    if (!have_picture() || !to_native(&s)) return;
    av_OS_Clip_PutPicture(s);
    gfx_surface_dispose(&s);
}

void av_VD_DrawPause()
{
    if (have_picture()) caption("  Pause  ");
}
