/*
 * Tests the camera through its public calls, from opening a source to polling scaled 0RGB pixels.
 * The fixture puts the host clock under the test's control, so which frame is due follows from the
 * milliseconds advanced and the pixels can be predicted. Clips and pictures are generated into a
 * temporary directory that is removed after each test. Two tests go below the front, to the
 * synthetic backend and to the scaler, and the last one needs a real V4L2 device and is skipped
 * without one.
 */
#include "host/camera/cam.h"

#include <gtest/gtest.h>
extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <jpeglib.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/camera/cam_y4m.h"
#include "host/clock.h"

namespace {

// An output picture of four bytes a pixel with no padding between rows, so the stride passed with
// it is the width times 4.
struct Out {
    int w, h;
    std::vector<uint8_t> px;
    Out(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4) {}
    // Drops the leading pad byte: bytes 0, C8, 64, 40 read as 0xC86440.
    uint32_t rgb(int x, int y) const
    {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
};

// The largest difference in any one channel, not the sum, so a tolerance bounds each channel by
// itself: 0x808080 against 0x7F8082 gives 2.
int channel_diff(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return worst;
}

class Cam : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_clock_fake_on(5000);
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("cam_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        host_clock_fake_off();
        std::filesystem::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    void write(const std::string& p, const std::string& bytes) const
    {
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::filesystem::path dir_;
};

// A Y4M clip of 4:2:0 frames whose luma is one value per frame and whose
// chroma is neutral, so the RGB it gives is a known gray.
std::string y4m_clip(int w, int h, const std::vector<uint8_t>& lumas, const char* rate = "F10:1")
{
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + rate + " Ip A1:1 C420jpeg\n";
    for (uint8_t y : lumas) {
        s += "FRAME\n";
        s.append(static_cast<size_t>(w) * h, static_cast<char>(y));
        // Both chroma planes at once, each a quarter of the luma size; this holds for even sides.
        // At 32 x 24 a frame is 768 luma bytes and 384 chroma bytes.
        s.append(static_cast<size_t>(w) * h / 2, static_cast<char>(128));
    }
    return s;
}

// The crop is given as top, left, bottom, right: rows 100 to 220 and columns 200 to 360, which is
// exactly 160 x 120, so nothing is interpolated and pixels can be compared for equality.
TEST_F(Cam, SyntheticDeliversPredictedPixelsCroppedAndOnlyNewFrames)
{
    std::string why;
    CamSource* cam = cam_open("synthetic", &why);
    ASSERT_NE(cam, nullptr) << why;
    EXPECT_EQ(cam_source_size(cam), (CamSize{640, 480}));
    // A 1:1 crop delivers the source's own pixels.
    ASSERT_TRUE(cam_set_output(cam, GfxRect{100, 200, 220, 360}, 160, 120));
    Out out(160, 120);
    ASSERT_TRUE(cam_poll(cam, out.px.data(), 160 * 4));
    EXPECT_FALSE(cam_poll(cam, out.px.data(), 160 * 4)) << "no new frame before the clock moves";
    // These expectations come from the same function the camera draws with, so they check crop and
    // position; the literal values further down pin the rule itself.
    for (auto [x, y] : {std::pair{0, 0}, {159, 119}, {17, 33}})
        EXPECT_EQ(out.rgb(x, y), cam_synthetic_pixel(0, 200 + x, 100 + y));
    // Pixels as the picture is defined: frame 0 at (200, 100) and frame 3 at
    // (217, 133), with the checkerboard's blue.
    EXPECT_EQ(out.rgb(0, 0), 0xC86440u);
    host_clock_fake_advance(100);   // frame 3 at 30 a second
    ASSERT_TRUE(cam_poll(cam, out.px.data(), 160 * 4));
    // Source pixel (217, 133) in frame 3: red is 217 + 12 = 229 (E5), green 133 + 6 = 139 (8B),
    // and squares 13 and 8 differ in their lowest bit, so blue is C0.
    EXPECT_EQ(out.rgb(17, 33), 0xE58BC0u);
    cam_close(cam);
}

// The backend's frames hold the picture rule's value at every pixel, for
// frames whose red and green wrap past 255 too.
TEST_F(Cam, SyntheticFramesHoldThePictureRuleAtEveryPixel)
{
    // The backend is used directly, so neither crop nor scaler stands between the test and the
    // rendered bytes.
    const std::unique_ptr<CamBackend> b = cam_open_synthetic();
    uint32_t elapsed_ms = 0;
    // The steps add up to 0, 100, 2334 and 7334 ms, which are frames 0, 3, 70 and 220. At frame
    // 220 red is shifted by 880 and green by 440, so both have wrapped even at column and row 0.
    for (uint32_t step_ms : {0u, 100u, 2234u, 5000u}) {
        host_clock_fake_advance(step_ms);
        elapsed_ms += step_ms;
        const uint32_t n = elapsed_ms * kCamSyntheticFps / 1000;
        CamFrame f{};
        ASSERT_TRUE(b->next(&f)) << "frame " << n;
        ASSERT_EQ(f.width, kCamSyntheticWidth);
        ASSERT_EQ(f.height, kCamSyntheticHeight);
        int wrong = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint8_t* p = f.data[0] + static_cast<size_t>(y) * f.linesize[0] + x * 4;
                const uint32_t got = uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
                // The pad byte counts too: it must be 0, not merely ignored.
                wrong += p[0] != 0 || got != cam_synthetic_pixel(n, x, y);
            }
        EXPECT_EQ(wrong, 0) << "frame " << n;
    }
}

// The libswscale context (of a format other than four-byte RGB) stays from
// frame to frame while the sizes and the format do (a mark set on it
// survives), and gives the same pictures as a context made for that frame
// alone; another output size gets a new one.
TEST_F(Cam, ScalingKeepsItsContextWhileTheGeometryStays)
{
    constexpr int kW = 64, kH = 48;
    std::vector<uint8_t> src(kW * kH * 3);
    uint32_t seed = 3;
    for (uint8_t& b : src) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    const CamFrame f{AV_PIX_FMT_RGB24, kW, kH, {src.data()}, {kW * 3}};
    const GfxRect crop{4, 6, 44, 58};   // 52 x 40, scaled to 26 x 20
    CamScaler kept;
    Out first(26, 20), second(26, 20), alone(26, 20);
    ASSERT_TRUE(cam_scale_frame(&kept, f, crop, first.px.data(), 26 * 4, 26, 20));
    ASSERT_NE(kept.sws, nullptr);
    // Reads back the option used as the mark. Comparing context pointers would not do, since a new
    // context may be allocated at the address of the freed one.
    const auto dither = [&kept] {
        int64_t v = -1;
        EXPECT_GE(av_opt_get_int(kept.sws, "sws_dither", 0, &v), 0);
        return v;
    };
    const int64_t unmarked = dither();
    ASSERT_GE(av_opt_set(kept.sws, "sws_dither", "bayer", 0), 0);
    const int64_t marked = dither();
    // If the mark equalled the default, the later checks could not tell a kept context from a new
    // one.
    ASSERT_NE(marked, unmarked);

    // XOR with a nonzero value changes every byte it touches, and a step of 7 over 3-byte pixels
    // reaches all three colours.
    for (size_t i = 0; i < src.size(); i += 7) src[i] ^= 0x55;   // the next frame
    ASSERT_TRUE(cam_scale_frame(&kept, f, crop, second.px.data(), 26 * 4, 26, 20));
    EXPECT_EQ(dither(), marked) << "the context was made again for the same geometry";
    CamScaler fresh;
    ASSERT_TRUE(cam_scale_frame(&fresh, f, crop, alone.px.data(), 26 * 4, 26, 20));
    // Equality with a fresh scaler shows that the kept context reads the new frame, and the
    // difference from the first output shows that the frame really changed.
    EXPECT_EQ(second.px, alone.px);
    EXPECT_NE(second.px, first.px);
    cam_scaler_free(&fresh);

    Out smaller(13, 10);
    ASSERT_TRUE(cam_scale_frame(&kept, f, crop, smaller.px.data(), 13 * 4, 13, 10));
    EXPECT_EQ(dither(), unmarked) << "another output size needs its own context";
    EXPECT_EQ(kept.width, 13);
    cam_scaler_free(&kept);
    EXPECT_EQ(kept.sws, nullptr);
}

// Three frames at 10 a second last 300 ms, so polls at 0, 100, 200, 300 and 400 ms see frames 0,
// 1, 2, 0, 1. Each wait is split in two to show that nothing is delivered halfway.
TEST_F(Cam, Y4mFollowsItsRateAndLoops)
{
    const std::string p = path("clip.y4m");
    write(p, y4m_clip(32, 24, {16, 126, 235}));
    std::string why;
    CamSource* cam = cam_open(p.c_str(), &why);
    ASSERT_NE(cam, nullptr) << why;
    EXPECT_EQ(cam_source_size(cam), (CamSize{32, 24}));
    Out out(32, 24);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(cam_poll(cam, out.px.data(), 32 * 4)) << i;
        seen.push_back(out.rgb(5, 5));
        host_clock_fake_advance(50);
        EXPECT_FALSE(cam_poll(cam, out.px.data(), 32 * 4)) << "half a frame at 10 a second";
        host_clock_fake_advance(50);
    }
    // Studio-range luma: 16 is black, 235 white, 126 the middle gray.
    const std::vector<uint32_t> want = {0x000000, 0x808080, 0xFFFFFF, 0x000000, 0x808080};
    // Luma 126 gives (126 - 16) * 255 / 219 = 128, or 0x80.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_LE(channel_diff(seen[i], want[i]), 2) << i;   // swscale's fixed point
    cam_close(cam);
}

TEST_F(Cam, Y4mHeadersRefusedWithAReason)
{
    struct Case {
        std::string bytes;
        // A part of the expected message, so the rest of the wording may change without breaking
        // the test.
        const char* says;
    } cases[] = {
        {"", "cut off"},
        {"YUV4MPEG2 W32 H2", "cut off"},
        {"YUV4MPEG2 W9000 H24 F30:1\n", "out of range"},
        {"YUV4MPEG2 W32 H0 F30:1\n", "out of range"},
        {"YUV4MPEG2 W32 H24 F30:0\n", "frame rate"},
        {"YUV4MPEG2 W32 H24 C411\n", "colour space"},
        {"YUV4MPEG2 F30:1\n", "without a picture size"},
        {"RIFF0000\n", "not a Y4M"},
        {"YUV4MPEG2 W32 " + std::string(300, 'X') + "\n", "too long"},
    };
    // Each header goes first to the parser alone and then, written to a file, through cam_open,
    // whose reason must carry both the path and the parser's words.
    for (const Case& c : cases) {
        Y4mHeader h;
        std::string err;
        EXPECT_FALSE(y4m_parse_header(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &h, &err))
            << c.bytes.substr(0, 40);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // The same through the camera's front, naming the file.
        const std::string p = path("bad.y4m");
        write(p, c.bytes);
        std::string why;
        EXPECT_EQ(cam_open(p.c_str(), &why), nullptr);
        EXPECT_NE(why.find(p), std::string::npos) << why;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

void write_jpeg(const std::string& p, int w, int h, const std::vector<uint8_t>& rgb)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space already set, as the defaults are derived from it, and must precede
    // jpeg_set_quality, whose tables it would reset.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type is not const, though compression only reads the row.
        JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Writes out what is still buffered, so the file may only be closed afterwards.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Left half one colour, right half another: pixels away from the edge come
// back within JPEG's error, exactly from PNG.
TEST_F(Cam, StillPicturesDeliverTheirPixels)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // The two colours are 0xC8285A on the left and 0x1EA0DC on the right. The edge is at x
            // = 32, and the pixels checked below, at x = 8 and x = 56, are both 24 away from it.
            p[0] = x < w / 2 ? 200 : 30;
            p[1] = x < w / 2 ? 40 : 160;
            p[2] = x < w / 2 ? 90 : 220;
        }
    write_jpeg(path("still.jpg"), w, h, rgb);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&img, path("still.png").c_str(), 0, rgb.data(), 0, nullptr));

    for (auto [name, tolerance] : {std::pair{"still.jpg", 6}, {"still.png", 0}}) {
        std::string why;
        CamSource* cam = cam_open(path(name).c_str(), &why);
        ASSERT_NE(cam, nullptr) << why;
        EXPECT_EQ(cam_source_size(cam), (CamSize{w, h}));
        Out out(w, h);
        ASSERT_TRUE(cam_poll(cam, out.px.data(), w * 4));
        EXPECT_LE(channel_diff(out.rgb(8, 24), 0xC8285A), tolerance) << name;
        EXPECT_LE(channel_diff(out.rgb(56, 24), 0x1EA0DC), tolerance) << name;
        // Just over one frame at 30 a second (33.3 ms), so the same picture is due again.
        host_clock_fake_advance(34);
        EXPECT_TRUE(cam_poll(cam, out.px.data(), w * 4)) << "a still keeps delivering";
        cam_close(cam);
    }
    // Starts with a JPEG's opening markers but holds no picture, so the failure has to come out of
    // libjpeg's error path as a null source and a reason.
    write(path("broken.jpg"), "\xFF\xD8\xFF\xE0 not really");
    std::string why;
    EXPECT_EQ(cam_open(path("broken.jpg").c_str(), &why), nullptr);
    EXPECT_NE(why.find("broken.jpg"), std::string::npos);
}

TEST_F(Cam, EnvironmentPicksTheSource)
{
    setenv("DORNAK_CAMERA", "synthetic", 1);
    std::string why;
    CamSource* cam = cam_open(nullptr, &why);
    // A null name makes cam_open take the source from the environment. The variable is removed
    // before any assertion can leave the test, so it does not leak into later ones.
    unsetenv("DORNAK_CAMERA");
    ASSERT_NE(cam, nullptr) << why;
    EXPECT_EQ(cam_identity(cam), "synthetic");
    cam_close(cam);
    EXPECT_EQ(cam_open("/nonexistent/video7", &why), nullptr);
    EXPECT_NE(why.find("/nonexistent/video7"), std::string::npos);
}

TEST_F(Cam, V4l2CameraDelivers30FramesAt320x240)
{
    std::string why;
    const std::vector<CamDeviceInfo> devices = cam_devices(&why);
    if (devices.empty()) GTEST_SKIP() << "no V4L2 camera: " << why;
    // A real device delivers in real time, so the fixture's fake clock is taken off before the
    // camera is opened.
    host_clock_fake_off();
    CamSource* cam = cam_open(devices.front().id.c_str(), &why);
    ASSERT_NE(cam, nullptr) << why;
    ASSERT_TRUE(cam_set_size(cam, {320, 240}));
    // Read after the size request, so the crop spans the whole source at whatever size it reports,
    // and the output is 320 x 240 either way.
    const CamSize s = cam_source_size(cam);
    ASSERT_TRUE(cam_set_output(cam, GfxRect{0, 0, s.height, s.width}, 320, 240));
    Out out(320, 240);
    int frames = 0;
    // The device is non-blocking: wait for each frame on its descriptor's
    // readiness through the poll itself, bounded by a frame count.
    for (int tries = 0; frames < 30 && tries < 3000000; ++tries)
        if (cam_poll(cam, out.px.data(), 320 * 4)) ++frames;
    EXPECT_EQ(frames, 30);
    cam_close(cam);
}

}  // namespace
