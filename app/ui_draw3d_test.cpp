/*
 * Checks the 3D drawing, the coloured text button and the fitted and aligned text by reading
 * pixels, widths and pen positions back from a small surface in memory. Each test gets a fresh
 * port on a white background of 120 by 60 pixels. The tests of panels, separators and buttons
 * compare single pixels with the greys of shade 0, and end by checking that the port's colours and
 * pen size are as set up.
 */
#include "app/ui_draw3d.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct UiDraw3D : ::testing::Test {
    GfxSurface s;
    UiPort port;
    void SetUp() override
    {
        ASSERT_EQ(ui_init(), 1);
        ASSERT_EQ(gfx_surface_new(&s, 32, 120, 60), 1);
        ui_port_init(&port, &s);
        ui_set_port(&port);
        // This colour is neither in the grey ramp nor used by the drawing routines, so one that
        // leaves its own colour behind is caught by colours_kept.
        ui_rgb_fore_color(UiRGB{0x1234, 0x5678, 0x9ABC});
        ui_rgb_back_color(RGBwhite);
        ui_erase_rect(GfxRect{0, 0, 60, 120});
        ui_rgb_fore_color(UiRGB{0x1234, 0x5678, 0x9ABC});
    }
    void TearDown() override
    {
        // The port refers to the surface and dies with the fixture, so it is unset before the
        // surface goes.
        ui_set_port(nullptr);
        gfx_surface_dispose(&s);
    }
    uint32_t px(int h, int v) { return gfx_get_pixel(&s, h, v) & 0xFFFFFF; }
    void colours_kept()
    {
        EXPECT_EQ(port.fore.red, 0x1234);
        EXPECT_EQ(port.back.red, 0xFFFF);
        EXPECT_EQ(port.pen_h, 1);
    }
};

constexpr uint32_t W = 0xFFFFFF, F = 0xDDDDDD, S = 0x666666;

}  // namespace

TEST_F(UiDraw3D, BevelsOfDepthTwoMinusTwoAndZero)
{
    // Depth 2 has highlight on both top-left rings and shadow on both bottom-right ones, -2 swaps
    // them, and 0 draws no frame.
    struct { int16_t depth; uint32_t outer_tl, inner_tl, outer_br, inner_br; } cases[] = {
        {2, W, W, S, S}, {-2, S, S, W, W}, {0, F, F, F, F},
    };
    for (auto c : cases) {
        av_UI_Draw3DRect(GfxRect{10, 10, 30, 50}, c.depth, 0);
        EXPECT_EQ(px(20, 10), c.outer_tl) << c.depth;   // top edge
        EXPECT_EQ(px(10, 20), c.outer_tl) << c.depth;   // left edge
        EXPECT_EQ(px(20, 11), c.inner_tl) << c.depth;
        EXPECT_EQ(px(20, 29), c.outer_br) << c.depth;   // bottom edge
        EXPECT_EQ(px(49, 20), c.outer_br) << c.depth;   // right edge
        EXPECT_EQ(px(48, 20), c.inner_br) << c.depth;
        EXPECT_EQ(px(20, 12), F) << c.depth;            // face
        EXPECT_EQ(px(30, 20), F) << c.depth;
        EXPECT_EQ(px(50, 20), W) << c.depth;            // nothing outside
        EXPECT_EQ(px(20, 30), W) << c.depth;
    }
    // A darker shade moves every grey down the ramp.
    av_UI_Draw3DRect(GfxRect{10, 10, 30, 50}, 1, -3);
    // Shade -3 moves highlight, face and shadow to entries 12, 10 and 3.
    EXPECT_EQ(px(20, 10), 0xCCCCCCu);
    EXPECT_EQ(px(20, 20), 0xAAAAAAu);
    EXPECT_EQ(px(20, 29), 0x333333u);
    colours_kept();
}

TEST_F(UiDraw3D, SeparatorsRaisedAndEtched)
{
    // The rectangle is only 4 rows high, so each row shows one line: grey 10, white 11, grey 12,
    // white 13.
    av_UI_Draw3DSeparatorRect(GfxRect{10, 10, 14, 50}, false);
    EXPECT_EQ(px(20, 10), S);   // grey frame, one pixel smaller
    EXPECT_EQ(px(20, 12), S);
    EXPECT_EQ(px(48, 11), S);
    EXPECT_EQ(px(20, 11), W);   // white one pixel inside along the top
    EXPECT_EQ(px(20, 13), W);   // and along the outer bottom
    EXPECT_EQ(px(49, 11), W);   // and right
    av_UI_Draw3DSeparatorRect(GfxRect{40, 10, 42, 50}, true);
    EXPECT_EQ(px(20, 40), W);
    EXPECT_EQ(px(20, 41), S);
    EXPECT_EQ(px(10, 40), W);
    // The top-right corner belongs to the shadow, since the right line is drawn after the top one.
    EXPECT_EQ(px(49, 40), S);
    colours_kept();
}

TEST_F(UiDraw3D, ColouredTextButtonStatesByPixel)
{
    T_CTB b;
    const UiRGB sel{0x2222, 0x4444, 0xAAAA};
    av_UI_CTB_Init(&b, 10, sel, RGBwhite);
    av_UI_CTB_SetRect(&b, GfxRect{5, 5, 25, 100});
    av_UI_CTB_SetText(&b, "Tab");
    // av_UI_CTB_Init already left the state at hidden, so nothing changes.
    EXPECT_EQ(av_UI_CTB_SetState(&b, kCTBHidden), 0);
    av_UI_CTB_Draw(&b);   // hidden: nothing
    EXPECT_EQ(px(5, 5), W);
    struct { uint8_t state; uint32_t bg, inner_tl; bool hits; } cases[] = {
        {kCTBNormal, F, W, true},
        {kCTBSelected, 0x2244AA, S, true},
        {kCTBAttention, 0xFFFFA4, W, true},
        {kCTBPressed, 0x2244AA, S, false},
    };
    for (auto c : cases) {
        // Each state differs from the one before, so the answer must be 1 every time.
        EXPECT_EQ(av_UI_CTB_SetState(&b, c.state), 1);
        av_UI_CTB_Draw(&b);
        EXPECT_EQ(px(30, 5), S) << int(c.state);     // outer frame: grey top
        EXPECT_EQ(px(30, 24), W) << int(c.state);    // white bottom
        EXPECT_EQ(px(30, 6), c.inner_tl) << int(c.state);
        // Column 8 lies inside both frames (columns 5 and 6) and well before the centred label.
        EXPECT_EQ(px(8, 15), c.bg) << int(c.state);  // background left of the label
        EXPECT_EQ(av_UI_CTB_HitTest(&b, UiPoint{15, 50}), c.hits) << int(c.state);
    }
    EXPECT_FALSE(av_UI_CTB_HitTest(&b, UiPoint{30, 50}));
    // The label is drawn centred: some pixel in the middle differs from the background.
    av_UI_CTB_SetState(&b, kCTBNormal);
    av_UI_CTB_Draw(&b);
    int inked = 0;
    for (int h = 40; h < 65; ++h)
        for (int v = 8; v < 22; ++v) inked += px(h, v) != F;
    EXPECT_GT(inked, 10);
    colours_kept();
}

TEST_F(UiDraw3D, FitStringEndsInDotsAndFits)
{
    ui_text_font(3);
    ui_text_size(12);
    Str255 t;
    av_UI_CtoPString("Conference with everyone", t, 255);
    int16_t full = ui_string_width(t);
    // Wide enough: unchanged.
    EXPECT_EQ(av_UI_FitString(t, int16_t(full + 1)), full);
    // 24 is the full length of the text; full + 1 is the narrowest width that leaves it whole.
    EXPECT_EQ(t[0], 24);
    // Too narrow (not narrower than width counts): cut to fit with "...".
    int16_t w = av_UI_FitString(t, full);
    EXPECT_LT(w, full);
    std::string s(reinterpret_cast<char*>(t + 1), t[0]);
    // Stops the test before size() - 3 below could wrap round on a shorter text.
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.substr(s.size() - 3), "...");
    EXPECT_EQ(s.substr(0, s.size() - 3), std::string("Conference with everyone").substr(0, s.size() - 3));
    EXPECT_EQ(w, ui_string_width(t));
    // Nothing fits: only "..." stays.
    av_UI_CtoPString("Conference", t, 255);
    av_UI_FitString(t, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t + 1), t[0]), "...");
    // Two characters are left alone.
    av_UI_CtoPString("Hi", t, 255);
    av_UI_FitString(t, 1);
    EXPECT_EQ(t[0], 2);
}

TEST_F(UiDraw3D, JustifiedTextEndsWhereTheModeSays)
{
    ui_text_font(4);
    ui_text_size(12);
    Str255 t;
    av_UI_CtoPString("MMMM", t, 255);
    int16_t w = ui_string_width(t);
    ASSERT_GT(w, 0);
    struct { int16_t mode; int start; } cases[] = {{0, 60}, {1, 60 - w / 2}, {2, 60 - w}};
    for (auto c : cases) {
        ui_move_to(60, 30);
        av_UI_DrawStringJustified(c.mode, t);
        // Drawing advances the pen by the text's width, so its end position tells where the text
        // started.
        EXPECT_EQ(port.pen.h, c.start + w) << c.mode;
    }
    ui_move_to(60, 30);
    av_UI_DrawStringJustified(3, t);
    EXPECT_EQ(port.pen.h, 60);
}
