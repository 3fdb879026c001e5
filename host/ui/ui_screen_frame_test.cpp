// Screen-cast frames from memory: buffers in both byte orders with padded
// rows come out cut to the asked area and reduced to 5 bits a channel;
// buffers whose sizes do not hold together are refused; the hand-over slot
// never gives the reader a half-written picture.
#include "host/ui/ui_screen_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/ui/ui_screen_capture.h"

namespace {

// The colour of frame pixel (x, y): red, green, blue.
void colour(int x, int y, uint8_t rgb[3])
{
    rgb[0] = uint8_t((x + y) * 4 + 1);
    rgb[1] = uint8_t(y * 8 + 5);
    rgb[2] = uint8_t(x * 8 + 3);
}

uint16_t reduced(const uint8_t rgb[3]) { return uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | (rgb[2] >> 3)); }

// A buffer as a stream hands it over: offset bytes of something else, then
// rows stride bytes apart, the padding filled with noise. block > 1 makes
// square blocks of one colour (for scaled streams).
std::vector<uint8_t> buffer(int w, int h, int32_t stride, size_t offset, int order, int block = 1)
{
    std::vector<uint8_t> b(offset + size_t(stride) * size_t(h), 0xA5);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t rgb[3];
            colour(x / block, y / block, rgb);
            uint8_t* p = &b[offset + size_t(y) * size_t(stride) + size_t(x) * 4];
            p[0] = order == kUiPixRGBX ? rgb[0] : rgb[2];
            p[1] = rgb[1];
            p[2] = order == kUiPixRGBX ? rgb[2] : rgb[0];
            p[3] = 0x5A;
        }
    return b;
}

uint16_t at(const GfxSurface& s, int h, int v) { return reinterpret_cast<const uint16_t*>(s.base + size_t(v) * s.row_bytes)[h]; }

TEST(ScreenCastFrame, BuffersComeOutCutAndReduced)
{
    constexpr uint16_t kUntouched = 0x7C1F;
    struct Case {
        const char* name;
        int order;
        int32_t pad;        // bytes past each row
        size_t offset;      // before the first row
        CastPlace place;    // where the stream lies
        GfxRect r;          // the global area asked for
    };
    const Case cases[] = {
        {"BGRx packed", kUiPixBGRX, 0, 0, {}, {3, 5, 13, 25}},
        {"RGBx padded rows", kUiPixRGBX, 12, 0, {}, {0, 0, 20, 30}},
        {"BGRx after an offset, padded", kUiPixBGRX, 64, 24, {}, {7, 1, 9, 31}},
        {"area over the top-left corner", kUiPixBGRX, 4, 0, {}, {-4, -6, 6, 4}},
        {"area over the bottom-right corner", kUiPixRGBX, 0, 0, {}, {15, 25, 30, 40}},
        {"second monitor at (100, 50)", kUiPixBGRX, 8, 0, {100, 50, 0, 0}, {52, 98, 62, 110}},
    };
    const int fw = 30, fh = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t stride = fw * 4 + c.pad;
        std::vector<uint8_t> b = buffer(fw, fh, stride, c.offset, c.order);
        CastFrame f;
        ASSERT_TRUE(cast_frame_store(&f, b.data(), b.size(), c.offset, stride, fw, fh, c.order));
        const int w = c.r.right - c.r.left, h = c.r.bottom - c.r.top;
        GfxSurface dst{};
        ASSERT_EQ(gfx_surface_new(&dst, 16, w, h), 1);
        for (int v = 0; v < h; v++)
            for (int u = 0; u < w; u++) reinterpret_cast<uint16_t*>(dst.base + size_t(v) * dst.row_bytes)[u] = kUntouched;
        cast_frame_cut(f, c.place, c.r, &dst);
        for (int v = 0; v < h; v++)
            for (int u = 0; u < w; u++) {
                const int x = c.r.left + u - c.place.x, y = c.r.top + v - c.place.y;
                uint16_t want = kUntouched;
                if (x >= 0 && x < fw && y >= 0 && y < fh) {
                    uint8_t rgb[3];
                    colour(x, y, rgb);
                    want = reduced(rgb);
                }
                ASSERT_EQ(at(dst, u, v), want) << "at " << u << "," << v;
            }
        gfx_surface_dispose(&dst);
    }
}

TEST(ScreenCastFrame, ScaledMonitorIsSampledPerDesktopUnit)
{
    // A monitor of 16 x 12 desktop units sent as 32 x 24 pixels: each unit
    // is a 2 x 2 block of one colour, so every unit must come out whole.
    std::vector<uint8_t> b = buffer(32, 24, 32 * 4, 0, kUiPixBGRX, 2);
    CastFrame f;
    ASSERT_TRUE(cast_frame_store(&f, b.data(), b.size(), 0, 32 * 4, 32, 24, kUiPixBGRX));
    GfxSurface dst{};
    ASSERT_EQ(gfx_surface_new(&dst, 16, 10, 8), 1);
    cast_frame_cut(f, CastPlace{0, 0, 16, 12}, GfxRect{3, 5, 11, 15}, &dst);
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 10; u++) {
            uint8_t rgb[3];
            colour(5 + u, 3 + v, rgb);
            ASSERT_EQ(at(dst, u, v), reduced(rgb)) << "unit " << u << "," << v;
        }
    gfx_surface_dispose(&dst);
}

TEST(ScreenCastFrame, BuffersThatDoNotHoldTogetherAreRefused)
{
    const int w = 8, h = 4;
    std::vector<uint8_t> b(size_t(w * 4 * h) + 16, 1);
    struct Case {
        const char* name;
        size_t size, offset;
        int32_t stride;
        int width, height;
    };
    const size_t all = b.size();
    const Case cases[] = {
        {"rows shorter than the width", all, 0, w * 4 - 1, w, h},
        {"last row one byte past the end", size_t(w * 4 * h) - 1, 0, w * 4, w, h},
        {"offset pushes the last row out", all, 17, w * 4, w, h},
        {"offset past the buffer", all, all + 1, w * 4, w, h},
        {"negative stride", all, 0, -w * 4, w, h},
        {"no width", all, 0, w * 4, 0, h},
        {"taller than any screen", all, 0, 0x7FFFFFFF, w, kCastMaxSide + 1},
        {"stride so large the rows wrap", all, 0, 0x7FFFFFFF, w, 3},
    };
    CastFrame f;
    ASSERT_TRUE(cast_frame_store(&f, b.data(), b.size(), 16, w * 4, w, h, kUiPixBGRX));   // exactly fits
    for (const Case& c : cases) {
        EXPECT_FALSE(cast_frame_store(&f, b.data(), c.size, c.offset, c.stride, c.width, c.height, kUiPixRGBX))
            << c.name;
        EXPECT_EQ(f.width, w) << c.name;
        EXPECT_EQ(f.order, kUiPixBGRX) << c.name;
    }
    EXPECT_FALSE(cast_frame_store(&f, nullptr, 64, 0, 16, 4, 1, kUiPixBGRX));
}

TEST(ScreenCastFrame, SlotHandsOverWholePicturesNewestLast)
{
    // The writer fills each picture with one byte value and its number;
    // the reader must never see a picture of mixed bytes, nor go back.
    CastSlot slot;
    constexpr uint32_t kLast = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t n = 1; n <= kLast; n++) {
            CastFrame* f = slot.back();
            f->px.assign(size_t(4096 + (n % 7) * 64), uint8_t(n));
            f->width = int(n);
            f->session = n;
            slot.publish();
        }
        done = true;
    });
    uint32_t seen = 0;
    bool torn = false, backwards = false;
    auto check = [&] {
        const CastFrame& f = slot.newest();
        if (f.session == 0) return;
        for (uint8_t byte : f.px) torn |= byte != uint8_t(f.session);
        torn |= uint32_t(f.width) != f.session;
        backwards |= f.session < seen;
        seen = f.session;
    };
    while (!done) check();
    writer.join();
    check();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(seen, kLast);
}

}  // namespace
