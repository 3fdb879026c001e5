// Screen capture on a real X server: a private Xvfb whose root window gets
// known pixels; our MIT-SHM capture of an area must equal ImageMagick's
// `import` of the same area reduced to 5 bits a channel, and the pointer
// must be where xdotool put it. Every wait is for an event (the server's
// display number on a pipe, a tool's exit) bounded by a deadline. Skipped
// where the tools are missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/ui/ui_screen_capture.h"
#include "tests/support/ui_env/test_procs.h"
#include "tests/support/ui_env/xvfb_server.h"

namespace {

TEST(ScreenCaptureXvfb, AreaMatchesImportAndPointerIsWhereItWasPut)
{
    for (const char* t : {"Xvfb", "import", "xdotool"})
        if (!on_path(t)) GTEST_SKIP() << t << " is missing";
    XvfbServer x;
    ASSERT_TRUE(x.start("320x240x24"));
    setenv("DISPLAY", x.display.c_str(), 1);

    // Known pixels on the root window: a 64 x 48 pattern at (10, 20).
    xcb_connection_t* c = xcb_connect(x.display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const int w = 64, h = 48;
    std::vector<uint8_t> img(size_t(w * h * 4));
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            uint8_t* px = &img[size_t((v * w + u) * 4)];
            px[0] = uint8_t(u * 4 + 3);         // blue
            px[1] = uint8_t(v * 5 + 1);         // green
            px[2] = uint8_t((u * 7 + v * 3));   // red
            px[3] = 0;
        }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, w, h, 10, 20, 0, 24, uint32_t(img.size()),
                  img.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));   // the server has drawn

    GfxSurface pic{};
    ASSERT_EQ(gfx_surface_new(&pic, 16, 40, 30), 1);
    ASSERT_EQ(ui_screen_capture(GfxRect{25, 17, 55, 57}, &pic), 1);
    int status = 0;
    const std::string rgb =
        run_for_output({"import", "-window", "root", "-crop", "40x30+17+25", "-depth", "8", "rgb:-"}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rgb.size(), size_t(40 * 30 * 3));
    int differ = 0;
    for (int v = 0; v < 30; ++v)
        for (int u = 0; u < 40; ++u) {
            const uint8_t* s = reinterpret_cast<const uint8_t*>(rgb.data()) + (v * 40 + u) * 3;
            const uint16_t want = uint16_t((s[0] >> 3) << 10 | (s[1] >> 3) << 5 | (s[2] >> 3));
            differ += gfx_get_pixel(&pic, u, v) != want ? 1 : 0;
        }
    EXPECT_EQ(differ, 0);
    gfx_surface_dispose(&pic);

    run_for_output({"xdotool", "mousemove", "133", "77"}, &status);
    ASSERT_EQ(status, 0);
    UiPoint p{0, 0};
    ASSERT_TRUE(ui_screen_pointer(&p));
    EXPECT_EQ(p.h, 133);
    EXPECT_EQ(p.v, 77);
    xcb_disconnect(c);
    ui_screen_shutdown();
}

}  // namespace
