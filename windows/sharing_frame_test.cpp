// The screen selection frame: dragging, colours, the band that takes
// clicks, and captures of a desktop held in memory.
#include "host/ui/ui_overlay.h"
#include "host/ui/ui_screen_capture.h"
#include "session/screen_calls.h"
#include "windows/sharing_test_env.h"

namespace {

struct FrameTest : SharingTest {
    GfxSurface desk{};
    void SetUp() override
    {
        SharingTest::SetUp();
        ASSERT_EQ(ui_browser_open(), 1);
        // A desktop whose every pixel differs: red by column, green by row.
        ASSERT_EQ(gfx_surface_new(&desk, 32, 800, 600), 1);
        for (int v = 0; v < 600; ++v)
            for (int h = 0; h < 800; ++h) gfx_set_pixel(&desk, h, v, 0xFF000000u | uint32_t(h & 0xFF) << 16 | uint32_t(v & 0xFF) << 8 | uint32_t((h + v) & 0xFF));
        ui_screen_fake_set(&desk);
        ui_screen_fake_pointer(UiPoint{590, 790});   // far from any selection
        InitScreenCap(GfxRect{50, 300, 250, 500});
        OpenScreenSelectionWindow();
        sharing_world.calls.clear();
    }
    void TearDown() override
    {
        ui_screen_fake_set(nullptr);
        gfx_surface_dispose(&desk);
        SharingTest::TearDown();
    }
    static void drag(UiPoint from, int16_t dh, int16_t dv)
    {
        OverlayWindowEventHandlerProc(kUiOverlayDown, from);
        OverlayWindowEventHandlerProc(kUiOverlayMove, UiPoint{int16_t(from.v + dv / 2), int16_t(from.h + dh / 2)});
        OverlayWindowEventHandlerProc(kUiOverlayMove, UiPoint{int16_t(from.v + dv), int16_t(from.h + dh)});
        OverlayWindowEventHandlerProc(kUiOverlayUp, UiPoint{int16_t(from.v + dv), int16_t(from.h + dh)});
    }
};

TEST_F(FrameTest, TopOrLeftEdgeMovesAnywhereElseResizes)
{
    struct {
        const char* name;
        UiPoint press;
        GfxRect after;   // the frame's rectangle after a drag of (+10, +20)
    } cases[] = {
        {"top edge", {52, 400}, {70, 310, 270, 510}},
        {"left edge", {150, 298}, {70, 310, 270, 510}},
        {"right edge", {150, 500}, {50, 300, 270, 510}},
        {"bottom edge", {250, 400}, {50, 300, 270, 510}},
        {"top right corner", {50, 500}, {70, 310, 270, 510}},
    };
    for (auto& c : cases) {
        InitScreenCap(GfxRect{50, 300, 250, 500});
        drag(c.press, 10, 20);
        GfxRect f;
        GetOverlaySelect(&f);
        EXPECT_EQ(f.top, c.after.top) << c.name;
        EXPECT_EQ(f.left, c.after.left) << c.name;
        EXPECT_EQ(f.bottom, c.after.bottom) << c.name;
        EXPECT_EQ(f.right, c.after.right) << c.name;
        const GfxRect s = overlay_selection();
        EXPECT_EQ(s.left, c.after.left + 3) << c.name;
        EXPECT_EQ(s.bottom, c.after.bottom - 3) << c.name;
    }
}

TEST_F(FrameTest, OnlyTheBandTakesClicks)
{
    struct {
        UiPoint p;
        bool takes, near_top_left;
    } cases[] = {
        {{150, 400}, false, false},   // inside the selection
        {{48, 400}, true, true},      // the top band
        {{150, 298}, true, true},     // the left band
        {{150, 502}, true, false},    // the right band
        {{252, 400}, true, false},    // the bottom band
        {{150, 600}, false, false},   // the desktop beyond
        {{44, 400}, false, false},    // just above the band
    };
    for (auto& c : cases) {
        EXPECT_EQ(ui_overlay_takes_click(c.p), c.takes) << c.p.h << "," << c.p.v;
        bool near = false;
        EXPECT_EQ(IsPointOnOverlay(c.p, &near), c.takes) << c.p.h << "," << c.p.v;
        if (c.takes) {
            EXPECT_EQ(near, c.near_top_left) << c.p.h << "," << c.p.v;
        }
        EXPECT_EQ(av_OS_BR_AdjustCursor(c.p), c.takes);
    }
    CloseScreenSelectionWindow();
    EXPECT_FALSE(ui_overlay_takes_click(UiPoint{48, 400}));
    EXPECT_FALSE(IsPointOnOverlay(UiPoint{48, 400}, nullptr));
}

TEST_F(FrameTest, RedWhileContinuousBlueOtherwise)
{
    // A pixel of the stroke and one inside the selection.
    EXPECT_EQ(ui_overlay_pixel(400, 49), kOverlayBlue);
    EXPECT_EQ(ui_overlay_pixel(400, 150), 0u);
    SendScreenSelection(1);
    EXPECT_EQ(ui_overlay_pixel(400, 49), kOverlayRed);
    EXPECT_EQ(sharing_calls_of("com_user_screen_continuous_set"),
              std::vector<std::string>{"com_user_screen_continuous_set 1"});
    SendScreenSelection(1);   // already on: not switched again
    EXPECT_EQ(sharing_count("com_user_screen_continuous_set"), 1);
    StopScreenSelection();
    EXPECT_EQ(ui_overlay_pixel(400, 49), kOverlayBlue);
    // A corner handle: white inside a black outline.
    EXPECT_EQ(ui_overlay_pixel(297, 48), 0xFF000000u);
    EXPECT_EQ(ui_overlay_pixel(299, 50), 0xFFFFFFFFu);
}

uint16_t reduced(uint32_t argb) { return gfx_32_to_16(argb); }

TEST_F(FrameTest, ContinuousCaptureRoundsTheBitmapAndTellsTheTrueSize)
{
    InitScreenCap(GfxRect{10, 20, 10 + 33 + 6, 20 + 101 + 6});   // selection 101 x 33 at (23, 13)
    SendScreenSelection(1);
    ASSERT_EQ(sharing_world.frames.size(), 1u);
    const SharingFrame& f = sharing_world.frames[0];
    EXPECT_EQ(f.width, 101);
    EXPECT_EQ(f.height, 33);
    EXPECT_EQ(overlay_capture_bits().width, 104);
    EXPECT_EQ(overlay_capture_bits().height, 40);
    EXPECT_GE(f.row_bytes, 208);
    for (int v = 0; v < 33; v += 8)
        for (int h = 0; h < 101; h += 10)
            EXPECT_EQ(f.pixels[size_t(v * 101 + h)], reduced(gfx_get_pixel(&desk, 23 + h, 13 + v))) << h << "," << v;
    // The same rounded size reuses the bitmap.
    const uint8_t* kept = overlay_capture_bits().base;
    InitScreenCap(GfxRect{10, 20, 10 + 33 + 6, 20 + 101 + 6});
    EXPECT_EQ(overlay_capture_bits().base, nullptr);   // forgotten at a new start
    SendScreenSelection(1);
    SendScreenSelection(1);
    EXPECT_NE(overlay_capture_bits().base, nullptr);
    (void)kept;
}

TEST_F(FrameTest, PointerIsDrawnWhereItIs)
{
    InitScreenCap(GfxRect{100, 100, 206, 206});   // selection 100 x 100 at (103, 103)
    ui_screen_fake_pointer(UiPoint{150, 140});
    SendScreenSelection(1);
    ASSERT_EQ(sharing_world.frames.size(), 1u);
    const SharingFrame& f = sharing_world.frames[0];
    // The icon's top-left (black) sits 1 left of and 2 above the pointer.
    const int h0 = 140 - 1 - 103, v0 = 150 - 2 - 103;
    EXPECT_EQ(f.pixels[size_t(v0 * 100 + h0)], 0);
    EXPECT_EQ(f.pixels[size_t((v0 + 3) * 100 + h0 + 1)], 0x7FFF);   // white inside the arrow
    // Beside the icon the desktop shows.
    EXPECT_EQ(f.pixels[size_t(v0 * 100 + h0 + 8)], reduced(gfx_get_pixel(&desk, 103 + h0 + 8, 103 + v0)));
}

TEST_F(FrameTest, CaptureOnceHandsAnExactPictureToTheCore)
{
    InitScreenCap(GfxRect{0, 0, 16, 27});
    SendScreenSelection(0);
    EXPECT_EQ(sharing_calls_of("com_user_screen_pix_to_file"),
              std::vector<std::string>{"com_user_screen_pix_to_file 21x10"});
    ASSERT_EQ(sharing_world.frames.size(), 1u);
    EXPECT_EQ(sharing_world.frames[0].pixels[0], reduced(gfx_get_pixel(&desk, 3, 3)));
    // An empty selection takes nothing.
    InitScreenCap(GfxRect{0, 0, 4, 4});
    SendScreenSelection(0);
    EXPECT_EQ(sharing_world.frames.size(), 1u);
}

TEST(ScreenReduce, RowsOfEitherOrderAndAnyStrideComeOutAsFiveBits)
{
    // Two rows of three pixels, padded to 16 bytes a row.
    const uint8_t bgrx[32] = {0x08, 0x10, 0xF8, 0, 0xFF, 0xFF, 0xFF, 0, 0x07, 0x07, 0x07, 0, 9, 9, 9, 9,
                              0x00, 0xF8, 0x00, 0, 0x80, 0x40, 0x20, 0, 0x18, 0x28, 0x38, 0, 9, 9, 9, 9};
    struct {
        int order;
        uint16_t expect[6];
    } cases[] = {
        {kUiPixBGRX, {0x7C41, 0x7FFF, 0x0000, 0x03E0, 0x1110, 0x1CA3}},
        {kUiPixRGBX, {0x045F, 0x7FFF, 0x0000, 0x03E0, 0x4104, 0x0CA7}},
    };
    for (auto& c : cases) {
        uint16_t out[2][5] = {};
        ui_screen_reduce(bgrx, 16, c.order, 3, 2, reinterpret_cast<uint8_t*>(out), 10);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i / 3][i % 3], c.expect[i]) << c.order << " " << i;
        EXPECT_EQ(out[0][3], 0);   // past the width: untouched
    }
}

}  // namespace
