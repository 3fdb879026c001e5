#include "host/camera/cam_rgb_scale.h"

#include <gtest/gtest.h>
extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/camera/cam.h"

namespace {

// A 0RGB picture, rows packed.
struct Picture {
    int w, h;
    std::vector<uint8_t> px;
};

Picture synthetic(int w, int h)
{
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = cam_synthetic_pixel(7, x, y);
            uint8_t* d = &p.px[(size_t(y) * w + x) * 4];
            d[0] = 0, d[1] = uint8_t(v >> 16), d[2] = uint8_t(v >> 8), d[3] = uint8_t(v);
        }
    return p;
}

// Every byte random, the fourth (pad or alpha) too.
Picture noise(int w, int h)
{
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    uint32_t seed = uint32_t(w * 7919 + h);
    for (uint8_t& b : p.px) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return p;
}

// The output rows are wider than the picture, so the scaler must keep to
// row_bytes and leave the rest of each row alone.
constexpr int kRowSlack = 12;
constexpr uint8_t kUntouched = 0xA5;

struct Scaled {
    int w, h, row_bytes;
    std::vector<uint8_t> px;
    Scaled(int width, int height)
        : w(width), h(height), row_bytes(width * 4 + kRowSlack), px(size_t(row_bytes) * height, kUntouched)
    {
    }
    const uint8_t* at(int x, int y) const { return &px[size_t(y) * row_bytes + size_t(x) * 4]; }
};

CamFrame frame_of(const Picture& p, int format = AV_PIX_FMT_0RGB)
{
    return CamFrame{format, p.w, p.h, {p.px.data()}, {p.w * 4}};
}

// The crop clipped to the picture, as the camera front clips it.
GfxRect clipped(const Picture& p, const GfxRect& c)
{
    const int left = std::clamp<int>(c.left, 0, p.w - 1), top = std::clamp<int>(c.top, 0, p.h - 1);
    return GfxRect{int16_t(top), int16_t(left), int16_t(std::clamp<int>(c.bottom, top + 1, p.h)),
                   int16_t(std::clamp<int>(c.right, left + 1, p.w))};
}

// libswscale's bilinear filter with full colour resolution.
Scaled reference(const Picture& p, const GfxRect& crop, int width, int height)
{
    const GfxRect c = clipped(p, crop);
    Scaled out(width, height);
    constexpr int kFlags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT;
    SwsContext* sws = sws_getContext(c.right - c.left, c.bottom - c.top, AV_PIX_FMT_0RGB, width, height,
                                     AV_PIX_FMT_0RGB, kFlags, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const uint8_t* src[4] = {&p.px[(size_t(c.top) * p.w + c.left) * 4]};
    const int stride[4] = {p.w * 4};
    uint8_t* dst[4] = {out.px.data()};
    const int dst_stride[4] = {out.row_bytes};
    sws_scale(sws, src, stride, 0, c.bottom - c.top, dst, dst_stride);
    sws_freeContext(sws);
    return out;
}

Scaled ours(const CamFrame& f, const GfxRect& crop, int width, int height)
{
    Scaled out(width, height);
    CamScaler scaler;
    EXPECT_TRUE(cam_scale_frame(&scaler, f, crop, out.px.data(), out.row_bytes, width, height));
    EXPECT_NE(scaler.rgb, nullptr) << "a packed RGB source takes our scaler";
    EXPECT_EQ(scaler.sws, nullptr);
    cam_scaler_free(&scaler);
    return out;
}

constexpr GfxRect kWhole{0, 0, 30000, 30000};   // clipped to any picture

// Ours against libswscale's bilinear filter, every byte of every pixel
// (the fourth is filtered like the colours by both). With the camera's old
// settings alone libswscale takes an RGB source through 4:2:2 colour, so its
// colours are filtered across with a halved, lopsided kernel (up to 20
// levels from any true triangle on noise); with full colour resolution in
// and out it applies the same triangle as ours, edges repeated, and that is
// the reference. What remains is rounding: libswscale goes through YUV,
// ours stays in RGB with 7 bits of fraction between passes and 6 after,
// so a byte may differ by a level or two and about a quarter of a level on
// average (measured: at most 2, mean at most 0.26). Shrinking to a sample
// or two, both narrow the filter to the picture but libswscale's long
// kernels lose precision, and at a sharp full-range edge its trip through
// YUV moves the other colours too (the synthetic picture's red, constant
// down a column, changes by 20 where its green wraps), so those cases run
// on noise only, with a looser bound over their few bytes (measured: at
// most 4, mean at most 0.94).
TEST(CamRgbScale, MatchesLibswscaleBilinear)
{
    struct Case {
        const char* name;
        int src_w, src_h;
        GfxRect crop;
        int width, height;
        bool tiny;  // output of a sample or two a side
    } cases[] = {
        {"halved", 640, 480, kWhole, 320, 240, false},
        {"quartered", 640, 480, kWhole, 160, 120, false},
        {"shrunk by 3.64 and 3.33", 640, 480, kWhole, 176, 144, false},
        {"grown", 176, 144, kWhole, 320, 240, false},
        {"cropped and halved", 64, 48, GfxRect{4, 6, 44, 58}, 26, 20, false},
        {"crop clipped at the picture's edge", 64, 48, GfxRect{30, 40, 90, 100}, 10, 9, false},
        {"one source pixel", 1, 1, kWhole, 5, 3, false},
        {"one output column", 640, 480, kWhole, 1, 240, true},
        {"one output pixel", 64, 48, kWhole, 1, 1, true},
        {"two by two", 640, 480, kWhole, 2, 2, true},
    };
    for (const Case& c : cases)
        for (const bool random : {false, true}) {
            if (c.tiny && !random) continue;
            const Picture p = random ? noise(c.src_w, c.src_h) : synthetic(c.src_w, c.src_h);
            const Scaled want = reference(p, c.crop, c.width, c.height);
            const Scaled got = ours(frame_of(p), c.crop, c.width, c.height);
            const std::string what = std::string(c.name) + (random ? ", noise" : ", synthetic");
            int worst = 0;
            double total = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    for (int b = 0; b < 4; ++b) {
                        const int d = std::abs(int(got.at(x, y)[b]) - int(want.at(x, y)[b]));
                        worst = std::max(worst, d);
                        total += d;
                    }
            const double mean = total / (double(c.width) * c.height * 4);
            EXPECT_LE(worst, c.tiny ? 4 : 2) << what;
            EXPECT_LE(mean, c.tiny ? 1.5 : 0.3) << what;
            int slack_touched = 0;
            for (int y = 0; y < c.height; ++y)
                for (int i = c.width * 4; i < got.row_bytes; ++i)
                    slack_touched += got.px[size_t(y) * got.row_bytes + i] != kUntouched;
            EXPECT_EQ(slack_touched, 0) << what;
            if (!random) {
                // The synthetic camera's pad byte is 0, and stays 0.
                int pad = 0;
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x) pad += got.at(x, y)[0] != 0;
                EXPECT_EQ(pad, 0) << what;
            }
        }
}

// The same picture in each byte order of four-byte RGB gives the same
// output, byte for byte: the colours land as 0, R, G, B and the pad or
// alpha byte in front.
TEST(CamRgbScale, EveryByteOrderGivesTheSamePicture)
{
    const Picture base = noise(64, 48);
    const GfxRect crop{3, 5, 45, 61};
    const Scaled want = ours(frame_of(base), crop, 37, 23);
    for (AVPixelFormat f : {AV_PIX_FMT_RGB0, AV_PIX_FMT_BGR0, AV_PIX_FMT_0BGR, AV_PIX_FMT_ARGB, AV_PIX_FMT_RGBA,
                            AV_PIX_FMT_BGRA, AV_PIX_FMT_ABGR}) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
        ASSERT_TRUE(cam_rgb_scalable(f)) << d->name;
        // Each 0RGB pixel's bytes moved to where this format keeps them.
        const int r = d->comp[0].offset, g = d->comp[1].offset, b = d->comp[2].offset, x = 6 - r - g - b;
        Picture p = base;
        for (size_t i = 0; i < p.px.size(); i += 4) {
            const uint8_t* s = &base.px[i];
            uint8_t* t = &p.px[i];
            t[x] = s[0], t[r] = s[1], t[g] = s[2], t[b] = s[3];
        }
        EXPECT_EQ(ours(frame_of(p, f), crop, 37, 23).px, want.px) << d->name;
    }
}

// One scaler through a change of output size, of crop and of format (to
// libswscale and back) gives what a fresh one gives for each frame: its
// tables follow the geometry.
TEST(CamRgbScale, KeptScalerFollowsEachChangeOfGeometry)
{
    const Picture p = noise(96, 72);
    std::vector<uint8_t> rgb24;
    for (size_t i = 0; i < p.px.size(); i += 4) rgb24.insert(rgb24.end(), &p.px[i + 1], &p.px[i + 4]);
    const CamFrame as_0rgb = frame_of(p), as_rgb24{AV_PIX_FMT_RGB24, p.w, p.h, {rgb24.data()}, {p.w * 3}};
    struct Step {
        const CamFrame* f;
        GfxRect crop;
        int width, height;
    } steps[] = {
        {&as_0rgb, kWhole, 48, 36},        {&as_0rgb, kWhole, 48, 36},           {&as_0rgb, kWhole, 20, 50},
        {&as_0rgb, GfxRect{0, 8, 72, 72}, 20, 50}, {&as_rgb24, kWhole, 20, 50}, {&as_0rgb, kWhole, 20, 50},
    };
    CamScaler kept;
    for (const Step& st : steps) {
        Scaled got(st.width, st.height), fresh(st.width, st.height);
        ASSERT_TRUE(cam_scale_frame(&kept, *st.f, st.crop, got.px.data(), got.row_bytes, st.width, st.height));
        CamScaler once;
        ASSERT_TRUE(cam_scale_frame(&once, *st.f, st.crop, fresh.px.data(), fresh.row_bytes, st.width, st.height));
        cam_scaler_free(&once);
        EXPECT_EQ(got.px, fresh.px) << st.width << "x" << st.height << " format " << st.f->format;
        EXPECT_EQ(kept.rgb != nullptr, st.f->format == AV_PIX_FMT_0RGB);
    }
    cam_scaler_free(&kept);
    EXPECT_EQ(kept.rgb, nullptr);
}

// A flat picture stays flat to the level, every byte, at every ratio: the
// weights sum to one exactly and the truncation of many small products
// does not drift, even when a filter spans thousands of pixels.
TEST(CamRgbScale, FlatPictureKeepsItsValueAtEveryRatio)
{
    struct Case {
        int src_w, src_h, width, height;
    } cases[] = {
        {640, 480, 320, 240}, {640, 480, 176, 144}, {176, 144, 320, 240}, {640, 480, 1, 1},
        {30000, 2, 4, 2},     {2, 30000, 2, 3},     {3, 5, 8000, 7},
    };
    const uint8_t pixel[4] = {77, 200, 13, 255};   // pad or alpha, then the colours
    for (const Case& c : cases) {
        Picture p{c.src_w, c.src_h, std::vector<uint8_t>(size_t(c.src_w) * c.src_h * 4)};
        for (size_t i = 0; i < p.px.size(); ++i) p.px[i] = pixel[i % 4];
        const Scaled out = ours(frame_of(p), kWhole, c.width, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) wrong += std::memcmp(out.at(x, y), pixel, 4) != 0;
        EXPECT_EQ(wrong, 0) << c.src_w << "x" << c.src_h << " -> " << c.width << "x" << c.height;
    }
}

// Only four-byte packed RGB takes our scaler; the rest stays on libswscale.
TEST(CamRgbScale, TakesOnlyFourBytePackedRgb)
{
    struct Case {
        AVPixelFormat format;
        bool ours;
    } cases[] = {
        {AV_PIX_FMT_0RGB, true},       {AV_PIX_FMT_RGBA, true},       {AV_PIX_FMT_RGB24, false},
        {AV_PIX_FMT_YUYV422, false},   {AV_PIX_FMT_YUV420P, false},   {AV_PIX_FMT_GBRAP, false},
        {AV_PIX_FMT_RGBA64LE, false},  {AV_PIX_FMT_X2RGB10LE, false}, {AV_PIX_FMT_PAL8, false},
        {AV_PIX_FMT_NONE, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cam_rgb_scalable(c.format), c.ours) << c.format;
        CamRgbScale* s = cam_rgb_scale_new(8, 8, c.format, 4, 4);
        EXPECT_EQ(s != nullptr, c.ours) << c.format;
        cam_rgb_scale_free(s);
    }
}

}  // namespace
