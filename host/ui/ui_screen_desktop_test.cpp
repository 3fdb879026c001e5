// The offscreen desktop's screen: what the program's windows show at their
// places, the front one over the one behind it, black where no window is,
// and hidden windows left out.
#include <gtest/gtest.h>

#include "host/ui/ui_screen_capture.h"
#include "host/ui/ui_screen_desktop.h"
#include "host/ui/ui_window.h"

namespace {

uint32_t rgb_at(const GfxSurface& s, int h, int v)
{
    uint16_t r, g, b;
    gfx_native_rgb(s.depth, gfx_get_pixel(&s, h, v), &r, &g, &b);
    return uint32_t(r >> 8) << 16 | uint32_t(g >> 8) << 8 | uint32_t(b >> 8);
}

UiWindow* filled(const GfxRect& bounds, uint32_t xrgb)
{
    UiWindowDesc d;
    d.bounds = bounds;
    UiWindow* w = ui_new_window(d);
    GfxSurface* s = ui_window_surface(w);
    gfx_fill_rect(s, GfxRect{0, 0, s->height, s->width}, 0xFF000000u | xrgb);
    return w;
}

TEST(UiScreenDesktop, CaptureShowsTheWindowsFrontOverBackOnBlack)
{
    ASSERT_EQ(ui_init(), 1);
    ASSERT_TRUE(ui_screen_offscreen());
    UiWindow* back = filled(GfxRect{100, 100, 200, 200}, 0xFF0000);
    UiWindow* front = filled(GfxRect{150, 150, 250, 250}, 0x00FF00);
    UiWindow* hidden = filled(GfxRect{90, 90, 300, 300}, 0x0000FF);
    ui_hide_window(hidden);
    ui_select_window(front);
    ASSERT_EQ(ui_screen_state(), kUiScreenReady);

    GfxSurface pic{};
    ASSERT_TRUE(gfx_surface_new(&pic, 16, 200, 200));
    gfx_fill_rect(&pic, GfxRect{0, 0, 200, 200}, 0x7FFF);   // white: what was there before
    ASSERT_EQ(ui_screen_capture(GfxRect{80, 80, 280, 280}, &pic), 1);
    const struct {
        int h, v;   // global
        uint32_t want;
    } cases[] = {
        {85, 85, 0x000000},     // no window there
        {120, 120, 0xFF0000},   // the back window alone
        {175, 175, 0x00FF00},   // both: the front one
        {240, 240, 0x00FF00},   // the front window alone
        {275, 110, 0x000000},   // only the hidden window there
    };
    for (const auto& c : cases)
        EXPECT_EQ(rgb_at(pic, c.h - 80, c.v - 80), c.want) << c.h << "," << c.v;
    UiPoint p;
    EXPECT_FALSE(ui_screen_pointer(&p)) << "the offscreen desktop has no pointer";

    // Brought forward, the back window covers the front one.
    ui_select_window(back);
    ASSERT_EQ(ui_screen_capture(GfxRect{80, 80, 280, 280}, &pic), 1);
    EXPECT_EQ(rgb_at(pic, 175 - 80, 175 - 80), 0xFF0000u);
    gfx_surface_dispose(&pic);
    for (UiWindow* w : {back, front, hidden}) ui_dispose_window(w);
}

}  // namespace
