#include "app/shell/feed_dump_media.h"

#include <gtest/gtest.h>

#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"

namespace {

// The picture line averages each cell of the window's own pixels: two
// colours side by side, one cell straddling both, and a rectangle that
// runs past the window reads black outside it.
TEST(FeedDumpMedia, PictureGridAveragesEachCellOfTheWindowsPixels)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindowDesc desc;
    desc.bounds = GfxRect{100, 100, 140, 140};
    desc.title = "Grid test";
    UiWindow* w = ui_new_window(desc);
    ASSERT_NE(w, nullptr);
    GfxSurface* s = ui_window_surface(w);
    ASSERT_NE(s, nullptr);
    gfx_fill_rect(s, GfxRect{0, 0, 40, 12}, gfx_native(s->depth, 0xFFFF, 0, 0));
    gfx_fill_rect(s, GfxRect{0, 12, 40, 40}, gfx_native(s->depth, 0, 0x8080, 0x4040));
    EXPECT_EQ(feed_picture_grid(ui_window_surface(w), GfxRect{0, 0, 8, 24}, 8),
              "picture\t0\t0\t8\t24\t3\t1\t255,0,0 127,64,32 0,128,64\n");
    EXPECT_EQ(feed_picture_grid(ui_window_surface(w), GfxRect{32, 32, 48, 40}, 8),
              "picture\t32\t32\t48\t40\t1\t2\t0,128,64 0,0,0\n");
    EXPECT_EQ(feed_picture_grid(ui_window_surface(w), GfxRect{0, 0, 4, 4}, 8), "picture\t0\t0\t4\t4\t0\t0\t\n");
    ui_dispose_window(w);
}

}  // namespace
