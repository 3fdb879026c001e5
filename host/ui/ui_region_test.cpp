#include "host/ui/ui_region.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_picture.h"
#include "host/ui/ui_window.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

// The pixels of a surface as rows of '#' (black) and '.' (anything else).
std::string shape(const GfxSurface* s, int w, int h)
{
    uint32_t black = s->depth == 16 ? 0 : kBlack;
    std::string out;
    for (int v = 0; v < h; ++v) {
        for (int x = 0; x < w; ++x) out += gfx_get_pixel(s, x, v) == black ? '#' : '.';
        out += '\n';
    }
    return out;
}

struct Rgn {
    UiRegion* r = ui_new_rgn();
    explicit Rgn(GfxRect rect = {0, 0, 0, 0}) { ui_rect_rgn(r, rect); }
    ~Rgn() { ui_dispose_rgn(r); }
};

// A surface filled white with a port on it, made current.
struct Canvas {
    GfxSurface s;
    UiPort port;
    Canvas(int depth, int w, int h)
    {
        gfx_surface_new(&s, depth, w, h);
        gfx_fill_rect(&s, GfxRect{0, 0, int16_t(h), int16_t(w)}, gfx_native(depth, 0xFFFF, 0xFFFF, 0xFFFF));
        ui_port_init(&port, &s);
        ui_set_port(&port);
    }
    ~Canvas()
    {
        ui_set_port(nullptr);
        gfx_surface_dispose(&s);
    }
};

}  // namespace

TEST(UiRegion, DrawingStaysInsideAClipOfAnyShape)
{
    ASSERT_EQ(ui_init(), 1);
    Canvas c(16, 6, 4);
    GfxSurface& s = c.s;
    // An L: the left column and the bottom row, less one pixel.
    Rgn a(GfxRect{0, 0, 4, 1}), b(GfxRect{3, 0, 4, 6}), hole(GfxRect{3, 5, 4, 6}), clip;
    ui_union_rgn(a.r, b.r, clip.r);
    ui_diff_rgn(clip.r, hole.r, clip.r);
    EXPECT_TRUE(ui_pt_in_rgn(UiPoint{3, 4}, clip.r));
    EXPECT_FALSE(ui_pt_in_rgn(UiPoint{3, 5}, clip.r));
    GfxRect bb = ui_rgn_bbox(clip.r);
    EXPECT_EQ(bb.bottom, 4);
    EXPECT_EQ(bb.right, 5);   // the hole took the last column
    ui_set_clip(clip.r);
    ui_paint_rect(GfxRect{0, 0, 4, 6});
    EXPECT_EQ(shape(&s, 6, 4), "#.....\n#.....\n#.....\n#####.\n");
    // The clip reads back as the same region; a rectangle clip replaces it.
    Rgn back;
    ui_get_clip(back.r);
    EXPECT_TRUE(ui_equal_rgn(back.r, clip.r));
    ui_clip_rect(GfxRect{0, 0, 1, 6});
    ui_get_clip(back.r);
    EXPECT_FALSE(ui_equal_rgn(back.r, clip.r));
    ui_paint_rect(GfxRect{0, 0, 4, 6});
    EXPECT_EQ(shape(&s, 6, 4), "######\n#.....\n#.....\n#####.\n");
    // An empty clip draws nothing; offset moves a region.
    Rgn none;
    ui_set_clip(none.r);
    gfx_fill_rect(&s, GfxRect{0, 0, 4, 6}, gfx_native(16, 0xFFFF, 0xFFFF, 0xFFFF));
    ui_paint_rect(GfxRect{0, 0, 4, 6});
    EXPECT_EQ(shape(&s, 6, 4), "......\n......\n......\n......\n");
    ui_offset_rgn(a.r, 2, 1);
    EXPECT_TRUE(ui_pt_in_rgn(UiPoint{1, 2}, a.r));
    EXPECT_FALSE(ui_pt_in_rgn(UiPoint{0, 0}, a.r));
}

TEST(UiRegion, DrawingDuringAnUpdateTouchesOnlyWhatWasInvalid)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindowDesc d;
    d.bounds = GfxRect{100, 100, 104, 106};
    UiWindow* w = ui_new_window(d);
    T_UiEvent ev;
    ui_begin_update(w);
    ui_end_update(w);
    ui_flush_events(kUiEveryEvent);
    Rgn r1(GfxRect{0, 0, 1, 2}), r2(GfxRect{2, 4, 4, 6});
    ui_inval_rgn(w, r1.r);
    ui_inval_rgn(w, r2.r);
    ASSERT_TRUE(ui_wait_next_event(1 << kUiUpdateEvt, &ev, 0));
    ui_begin_update(w);
    Rgn upd;
    ui_get_update_rgn(w, upd.r);
    EXPECT_TRUE(ui_pt_in_rgn(UiPoint{3, 5}, upd.r));
    EXPECT_FALSE(ui_pt_in_rgn(UiPoint{1, 1}, upd.r));
    ui_set_port(ui_window_port(w));
    ui_paint_rect(GfxRect{0, 0, 4, 6});   // black, but only where invalid
    ui_end_update(w);
    EXPECT_EQ(shape(ui_window_surface(w), 6, 4), "##....\n......\n....##\n....##\n");
    // Outside an update the whole window is drawn again.
    ui_paint_rect(GfxRect{0, 0, 4, 6});
    EXPECT_EQ(shape(ui_window_surface(w), 6, 4), "######\n######\n######\n######\n");
    ui_set_port(nullptr);
    ui_dispose_window(w);
    // The desktop holds the main screen.
    Rgn gray;
    ui_get_gray_rgn(gray.r);
    GfxRect m = ui_main_screen_bounds();
    EXPECT_TRUE(ui_pt_in_rgn(UiPoint{int16_t(m.top + 1), int16_t(m.left + 1)}, gray.r));
    EXPECT_FALSE(ui_pt_in_rgn(UiPoint{int16_t(m.top - 1), int16_t(m.left - 1)}, gray.r));
}

TEST(UiPicture, APictureOfAnImageTravelsThroughTheClipboard)
{
    ASSERT_EQ(ui_init(), 1);
    // A 16-bit image: black left half, white right half.
    Canvas c(16, 4, 2);
    GfxSurface& img = c.s;
    gfx_fill_rect(&img, GfxRect{0, 0, 2, 2}, 0);
    UiPicture* pic = ui_open_picture(GfxRect{0, 0, 2, 4});
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(ui_open_picture(GfxRect{0, 0, 2, 4}), nullptr);   // one at a time
    EXPECT_EQ(ui_picture_pixels(pic), nullptr);
    gfx_copy_bits(&img, &img, GfxRect{0, 0, 2, 4}, GfxRect{0, 0, 2, 4});
    ui_close_picture();
    ASSERT_NE(ui_picture_pixels(pic), nullptr);

    ui_scrap_clear();
    EXPECT_EQ(ui_scrap_picture_size(), 0);
    ui_scrap_put_picture(pic);
    EXPECT_EQ(ui_scrap_picture_size(), 4 * 2 * 4);
    UiPicture* back = ui_scrap_get_picture();
    ASSERT_NE(back, nullptr);
    GfxRect f = ui_picture_frame(back);
    EXPECT_EQ(f.bottom, 2);
    EXPECT_EQ(f.right, 4);
    // Drawn twice as large into a 32-bit port.
    Canvas c2(32, 8, 4);
    GfxSurface& big = c2.s;
    gfx_fill_rect(&big, GfxRect{0, 0, 4, 8}, 0xFF808080u);
    ui_draw_picture(back, GfxRect{0, 0, 4, 8});
    EXPECT_EQ(shape(&big, 8, 4), "####....\n####....\n####....\n####....\n");
    EXPECT_EQ(gfx_get_pixel(&big, 7, 3), kWhite);
    // Text on the clipboard is no picture.
    QApplication::clipboard()->setText("words");
    EXPECT_EQ(ui_scrap_picture_size(), 0);
    EXPECT_EQ(ui_scrap_get_picture(), nullptr);
    ui_kill_picture(pic);
    ui_kill_picture(back);
}
