#include "video/vd_capture.h"

#include <gtest/gtest.h>

#include "host/camera/cam.h"
#include "tests/support/video/capture_fakes.h"
#include "tests/support/video/video_world.h"

namespace {

using capture_fake::camera;

class Capture : public video_world::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        capture_fake::reset();
        capture_fake::install_camera();
    }
    void TearDown() override
    {
        av_VD_Shutdown();
        capture_fake::uninstall_camera();
        capture_fake::reset();
        World::TearDown();
    }
    // Start-up as the program does it: capture first, then the pipeline.
    void start()
    {
        av_VD_Initialize();
        VP_Init(nullptr);
        ASSERT_NE(gLocal_VP, nullptr);
    }
    static uint32_t sent() { return video_fake::state().local_stats.frames_offered; }
    // 0x00RRGGBB of the capture picture at (x, y).
    static uint32_t pixel(int x, int y)
    {
        const uint8_t* p = gVD_im16.pixels + static_cast<size_t>(y) * gVD_im16.row_bytes + 4 * x;
        return uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    // One frame from the camera, taken by one video step.
    static void grab_one()
    {
        ++camera().frames_ready;
        av_VD_Idle();
    }
};

TEST_F(Capture, WithoutACameraTheStillPictureGoesOutOncePerSecond)
{
    camera().present = false;
    camera().absent_reason = "permission denied on /dev/video0 (join the group video)";
    start();
    EXPECT_FALSE(gVD_VideoCapable);
    EXPECT_EQ(capture_fake::state().alerts, 1);
    EXPECT_EQ(capture_fake::state().alert_text,
              "No Available Video Devices detected (permission denied on /dev/video0 (join the group video))");
    // The instructions, four lines 20 pixels apart, white on the black
    // picture (the texts drawn at 10; those at 0 only measured them).
    std::vector<capture_fake::Text> t;
    for (const auto& x : capture_fake::state().texts)
        if (x.h == 10) t.push_back(x);
    ASSERT_EQ(t.size(), 4u);
    const char* lines[] = {"No camera found", "Paste image or", "Drag & Drop movie or", "Drag & Drop music"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i].text, lines[i]);
        EXPECT_EQ(t[i].h, 10);
        EXPECT_EQ(t[i].v, 20 * (i + 1));
        EXPECT_EQ(t[i].size, 14);
    }
    EXPECT_EQ(pixel(12, 19), 0xFFFFFFu);
    EXPECT_EQ(pixel(150, 110), 0x000000u);
    // Ten video steps a centisecond for 2.5 s: sent at 0, 100 and 200 cs.
    for (int cs = 0; cs < 250; ++cs) {
        for (int i = 0; i < 10; ++i) av_VD_Idle();
        pass_cs(1);
    }
    EXPECT_EQ(sent(), 3u);
}

TEST_F(Capture, SizeRequestsReconfigureOnlyOnANewWidthAndSkipTenGrabs)
{
    start();
    ASSERT_TRUE(gVD_VideoCapable);
    av_VD_SetCapSize_Request(240, 320, 0);
    const int reconfigs = gVD_capture_reconfigs;
    av_VD_SetCapSize_Request(240, 320, 1);
    av_VD_SetCapSize_Request(200, 320, 0);
    EXPECT_EQ(gVD_capture_reconfigs, reconfigs) << "320 asked again changes nothing";
    EXPECT_EQ(gVD_im16.width, 320);

    av_VD_SetCapSize_Request(480, 640, 0);
    EXPECT_EQ(gVD_capture_reconfigs, reconfigs + 1);
    EXPECT_EQ(gVD_im16.width, 640);
    EXPECT_EQ(gVD_im16.height, 480);
    const uint32_t before = sent();
    for (int i = 0; i < 10; ++i) {
        grab_one();
        pass_cs(3);
    }
    EXPECT_EQ(sent(), before) << "the ten grabs after a size change are not sent";
    camera().colour = 0x3366CC;
    grab_one();
    EXPECT_EQ(sent(), before + 1);
    EXPECT_EQ(pixel(320, 240), 0x3366CCu);
}

// Source rectangles: the camera's picture cropped to the capture aspect,
// and its centre half with the zoom.
TEST_F(Capture, GeometryCropsToTheCaptureAspect)
{
    struct Case {
        CamSize camera;
        int width, height, zoom;
        GfxRect src;
    } cases[] = {
        {{176, 144}, 160, 120, 0, {12, 8, 132, 168}},
        {{176, 120}, 160, 120, 0, {0, 8, 120, 168}},
        {{640, 480}, 160, 120, 1, {120, 160, 360, 480}},
        {{640, 480}, 320, 240, 0, {0, 0, 480, 640}},
        {{1280, 720}, 160, 120, 0, {0, 160, 720, 1120}},
        {{640, 640}, 160, 120, 0, {80, 0, 560, 640}},
    };
    for (const Case& c : cases) {
        capture_fake::reset();   // no settings kept from the case before
        camera().size = c.camera;
        av_VD_Initialize();   // the capture alone: the pipeline is not needed here
        gVD_ZoomLevel = c.zoom;
        av_VD_SetCapSize_Request(c.height, c.width, 0);
        av_VD_ConfigureVDIG();
        EXPECT_EQ(gVD_SrcRect.top, c.src.top) << c.camera.width << "x" << c.camera.height;
        EXPECT_EQ(gVD_SrcRect.left, c.src.left) << c.camera.width << "x" << c.camera.height;
        EXPECT_EQ(gVD_SrcRect.bottom, c.src.bottom) << c.camera.width << "x" << c.camera.height;
        EXPECT_EQ(gVD_SrcRect.right, c.src.right) << c.camera.width << "x" << c.camera.height;
        av_VD_Shutdown();
    }
}

// A camera that stops delivering is reconfigured once more than 100 cs and
// at least 10 polls have passed without a grab, not before.
TEST_F(Capture, FrozenCameraIsReconfigured)
{
    struct Case {
        uint32_t cs;     // time passed after the last grab
        int steps;       // video steps then
        bool reconfigured;
    } cases[] = {
        {101, 9, true},    // 9 steps poll 10 times (the first starts a grab too)
        {101, 8, false},
        {100, 30, false},
        {500, 8, false},
    };
    for (const Case& c : cases) {
        capture_fake::reset();
        av_VD_Initialize();
        grab_one();
        pass_cs(c.cs);
        LogCapture log;
        for (int i = 0; i < c.steps; ++i) av_VD_Idle();
        EXPECT_EQ(log.has("SG froze, reconfigure"), c.reconfigured) << c.cs << " cs, " << c.steps << " steps";
        av_VD_Shutdown();
    }
}

TEST_F(Capture, GrabRateFromTheLastEightGrabs)
{
    start();
    for (int i = 0; i < 8; ++i) {
        grab_one();
        pass_cs(10);
    }
    EXPECT_EQ(gVD_frameRate, 10) << "700 / 70";
    // Eight more grabs within one centisecond: the seventh measures 700 / 10
    // against the last grab before them; the eighth would divide by zero
    // and leaves the rate as it was.
    for (int i = 0; i < 7; ++i) grab_one();
    EXPECT_EQ(gVD_frameRate, 70);
    grab_one();
    EXPECT_EQ(gVD_frameRate, 70);
    pass_cs(7);
    grab_one();
    EXPECT_EQ(gVD_frameRate, 100) << "700 / 7";
}

TEST_F(Capture, PausedSelfViewResendsTheSamePictureAndCaptionDraws)
{
    start();
    camera().colour = 0x00FF00;
    grab_one();
    ASSERT_EQ(pixel(80, 60), 0x00FF00u);
    capture_fake::state().paused = true;
    const uint32_t before = sent();
    camera().frames_ready = 100;
    gPauseFrameCSec = VP_NowCS();
    for (int cs = 0; cs < 100; ++cs) {
        av_VD_Idle();
        pass_cs(1);
    }
    EXPECT_EQ(sent(), before + 1) << "every 50 cs";
    EXPECT_EQ(camera().frames_ready, 100) << "the camera is not polled while paused";
    av_VD_DrawPause();
    const auto& t = capture_fake::state().texts.back();
    EXPECT_EQ(t.text, "  Pause  ");
    EXPECT_EQ(t.justify, 2);
    EXPECT_EQ(t.h, 160);
    EXPECT_EQ(t.v, 118);
    EXPECT_EQ(pixel(155, 115), 0xFFFFFFu);
    EXPECT_EQ(pixel(10, 10), 0x00FF00u);
}

// A paused picture sent late in one test leaves its time behind; the next
// test starts as the program does, its clock and the last paused picture at
// 0, so the first paused picture goes out 50 cs in.
TEST_F(Capture, EachTestStartsWithNoPausedPictureSent)
{
    start();
    capture_fake::state().paused = true;
    pass_cs(120);
    av_VD_Idle();
    ASSERT_EQ(sent(), 1u);
    TearDown();
    SetUp();
    start();
    capture_fake::state().paused = true;
    for (int cs = 0; cs < 50; ++cs) {
        av_VD_Idle();
        pass_cs(1);
    }
    EXPECT_EQ(sent(), 0u) << "a paused picture before its time";
    av_VD_Idle();
    EXPECT_EQ(sent(), 1u);
}

TEST_F(Capture, PasteAndCopyOfTheStillPicture)
{
    camera().present = false;
    start();
    const std::vector<uint8_t> before(gVD_im16.pixels, gVD_im16.pixels + gVD_im16.row_bytes * gVD_im16.height);
    EXPECT_EQ(av_VD_Digitizer_SoftVDIG_Paste(), -102);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), gVD_im16.pixels)) << "an empty clipboard changes nothing";

    // A 40x30 picture, its left half red: scaled over the whole capture.
    GfxSurface& clip = capture_fake::state().clip;
    ASSERT_TRUE(gfx_surface_new(&clip, 32, 40, 30));
    gfx_fill_rect(&clip, GfxRect{0, 0, 30, 40}, gfx_native(32, 0, 0, 0xFFFF));
    gfx_fill_rect(&clip, GfxRect{0, 0, 30, 20}, gfx_native(32, 0xFFFF, 0, 0));
    EXPECT_EQ(av_VD_Digitizer_SoftVDIG_Paste(), 0);
    EXPECT_EQ(pixel(10, 10), 0xFF0000u);
    EXPECT_EQ(pixel(150, 10), 0x0000FFu);
    EXPECT_EQ(capture_fake::state().texts.back().text, "  Still  ");

    gfx_surface_dispose(&clip);
    av_VD_Digitizer_SoftVDIG_Copy();
    ASSERT_EQ(clip.width, 160);
    ASSERT_EQ(clip.height, 120);
    for (auto [x, y] : {std::pair{10, 10}, {150, 10}, {80, 60}}) {
        uint16_t r, g, b;
        gfx_native_rgb(32, gfx_get_pixel(&clip, x, y), &r, &g, &b);
        EXPECT_EQ((uint32_t{r} >> 8) << 16 | (uint32_t{g} >> 8) << 8 | (b >> 8), pixel(x, y)) << x;
    }
}

TEST_F(Capture, SettingsRecordRoundTripsAndRefusesDamage)
{
    const T_VD_Settings s{"/dev/video2", 320, 240};
    const std::vector<uint8_t> rec = av_VD_Settings_Pack(s);
    T_VD_Settings back;
    ASSERT_TRUE(av_VD_Settings_Unpack(rec.data(), rec.size(), &back));
    EXPECT_EQ(back.device, s.device);
    EXPECT_EQ(back.width, 320);
    EXPECT_EQ(back.height, 240);
    for (size_t cut = 0; cut < rec.size(); ++cut)
        EXPECT_FALSE(av_VD_Settings_Unpack(rec.data(), cut, &back)) << cut;
    std::vector<uint8_t> big = rec;
    big[6] = 0x40;   // width 16384
    EXPECT_FALSE(av_VD_Settings_Unpack(big.data(), big.size(), &back));
    std::vector<uint8_t> other = rec;
    other[0] = 'X';
    EXPECT_FALSE(av_VD_Settings_Unpack(other.data(), other.size(), &back));

    // Start-up takes the stored size and removes the record; shutdown
    // writes it back.
    capture_fake::state().prefs[{kVD_SettingsType, kVD_SettingsId}] =
        av_VD_Settings_Pack(T_VD_Settings{"/dev/video0", 320, 240});
    start();
    EXPECT_EQ(camera().size, (CamSize{320, 240}));
    EXPECT_TRUE(capture_fake::state().prefs.empty());
    av_VD_Shutdown();
    const auto& stored = capture_fake::state().prefs[{kVD_SettingsType, kVD_SettingsId}];
    ASSERT_TRUE(av_VD_Settings_Unpack(stored.data(), stored.size(), &back));
    EXPECT_EQ(back.device, "/dev/video0");
    EXPECT_EQ(back.width, 320);
}

}  // namespace
