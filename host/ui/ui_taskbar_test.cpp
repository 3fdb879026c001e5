// The task-bar picture: set from a surface (scaled to 128 square when it is
// not), read back as set, refused when empty, and the earlier picture
// restored.
#include "host/ui/ui_taskbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

#include "host/ui/ui_events.h"

namespace {

// Sets three solid-colour pictures in turn, one already of the right size and two that must be
// scaled, and reads each back. No restore comes between them, so the one after the loop also shows
// that later sets did not replace the saved icon. Icons are compared by Qt's cache key, which
// tells whether the icon in place is the one from the start. The refusals come last, when nothing
// is set.
TEST(UiTaskbar, SetReadBackAndRestore)
{
    ASSERT_EQ(ui_init(), 1);
    const qint64 before = QApplication::windowIcon().cacheKey();
    struct Case {
        int depth, width, height;
        uint32_t colour;
    };
    const Case cases[] = {{32, 128, 128, 0xFF102030}, {16, 64, 32, 0x7C00}, {32, 300, 300, 0xFF00FF00}};
    for (const Case& c : cases) {
        GfxSurface s{};
        ASSERT_EQ(gfx_surface_new(&s, c.depth, c.width, c.height), 1);
        gfx_fill_rect(&s, GfxRect{0, 0, int16_t(c.height), int16_t(c.width)}, c.colour);
        ASSERT_EQ(ui_set_taskbar_picture(&s), 1);
        GfxSurface got{};
        ASSERT_TRUE(ui_taskbar_picture(&got));
        EXPECT_EQ(got.width, kUiTaskbarPictureSize);
        EXPECT_EQ(got.height, kUiTaskbarPictureSize);
        // A 16-bit colour comes back as 32 bits, so the expected value is widened too.
        const uint32_t want = c.depth == 16 ? gfx_16_to_32(uint16_t(c.colour)) : c.colour;
        EXPECT_EQ(gfx_get_pixel(&got, 127, 127), want) << c.width;
        EXPECT_NE(QApplication::windowIcon().cacheKey(), before);
        gfx_surface_dispose(&got);
        gfx_surface_dispose(&s);
    }
    ui_restore_taskbar_picture();
    EXPECT_FALSE(ui_taskbar_picture(nullptr));
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), before);
    ui_restore_taskbar_picture();   // nothing set: nothing happens
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), before);
    GfxSurface empty{};
    EXPECT_EQ(ui_set_taskbar_picture(&empty), 0);
    EXPECT_EQ(ui_set_taskbar_picture(nullptr), 0);
    EXPECT_FALSE(ui_taskbar_picture(nullptr));
}

}  // namespace
