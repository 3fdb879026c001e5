// Screen-cast frames (see ui_screen_frame.h).
#include "host/ui/ui_screen_frame.h"

#include <algorithm>
#include <cstring>

#include "host/ui/ui_screen_capture.h"

// Checks a stream buffer, keeps a packed copy of its picture, and later cuts a desktop area out of
// that copy into a 16-bit surface. Storing refuses bad sizes before it touches the frame, so the
// cut can index the pixels from width and height alone. At one pixel a unit the cut reduces the
// area in one call; otherwise it samples row by row.
bool cast_frame_store(CastFrame* f, const uint8_t* data, size_t size, size_t offset, int32_t stride, int width,
                      int height, int order)
{
    if (!data || width <= 0 || height <= 0 || width > kCastMaxSide || height > kCastMaxSide) return false;
    const size_t row = size_t(width) * 4;
    if (stride < 0 || size_t(stride) < row || offset > size) return false;
    // The last row must end inside the buffer.
    if (size_t(height - 1) * size_t(stride) + row > size - offset) return false;
    f->px.resize(row * size_t(height));
    const uint8_t* src = data + offset;
    for (int v = 0; v < height; v++) memcpy(&f->px[size_t(v) * row], src + size_t(v) * size_t(stride), row);
    f->width = width;
    f->height = height;
    f->order = order;
    return true;
}

void cast_frame_cut(const CastFrame& f, const CastPlace& at, const GfxRect& r, GfxSurface* dst)
{
    if (f.width <= 0 || f.height <= 0 || !dst || !dst->base || dst->depth != 16) return;
    // Desktop coordinates are widened to 64 bits so that adding a stream's place and size, or
    // scaling below, cannot overflow.
    const int64_t lw = at.width > 0 ? at.width : f.width, lh = at.height > 0 ? at.height : f.height;
    // The part of r on the stream and inside dst, in desktop units.
    const int64_t top = std::max<int64_t>(r.top, at.y), left = std::max<int64_t>(r.left, at.x);
    const int64_t bottom = std::min<int64_t>({int64_t(r.bottom), at.y + lh, int64_t(r.top) + dst->height});
    const int64_t right = std::min<int64_t>({int64_t(r.right), at.x + lw, int64_t(r.left) + dst->width});
    if (top >= bottom || left >= right) return;
    const int w = int(right - left), h = int(bottom - top);
    uint8_t* out = dst->base + size_t(top - r.top) * dst->row_bytes + size_t(left - r.left) * 2;
    const uint32_t stride = uint32_t(f.width) * 4;
    if (lw == f.width && lh == f.height) {
        // Rows in f.px are packed, so the source stride is four bytes a pixel whatever stride the
        // stream's buffer had.
        const uint8_t* in = f.px.data() + size_t(top - at.y) * stride + size_t(left - at.x) * 4;
        ui_screen_reduce(in, stride, f.order, w, h, out, dst->row_bytes);
        return;
    }
    // A scaled stream: one source column per destination column, rows
    // likewise, each the pixel under the unit's top-left corner.
    std::vector<uint8_t> line(size_t(w) * 4);
    for (int v = 0; v < h; v++) {
        // With 24 rows sent for 12 units, unit 3 reads row 6; the clamp keeps the index on the
        // last row at most.
        const int64_t sy = std::min<int64_t>((top + v - at.y) * f.height / lh, f.height - 1);
        const uint8_t* in = f.px.data() + size_t(sy) * stride;
        for (int u = 0; u < w; u++) {
            const int64_t sx = std::min<int64_t>((left + u - at.x) * f.width / lw, f.width - 1);
            memcpy(&line[size_t(u) * 4], in + size_t(sx) * 4, 4);
        }
        ui_screen_reduce(line.data(), uint32_t(w) * 4, f.order, w, 1, out + size_t(v) * dst->row_bytes,
                         dst->row_bytes);
    }
}
