// The picture that stands in for a missing camera, drawn with the
// desktop's own fonts: each line of instructions is whole on a picture of
// the small size.
#include <gtest/gtest.h>

#include <vector>

#include "host/ui/ui_draw.h"
#include "host/ui/ui_window.h"
#include "video/vd_capture.h"
#include "video/vp_image.h"

namespace {

TEST(NoCameraPicture, TheInstructionsAreWholeAt160By120)
{
    ASSERT_EQ(ui_init(), 1);
    const T_VP_Image saved = gVD_im16;
    std::vector<uint8_t> pixels(160 * 120 * 4, 0x55);
    gVD_im16 = T_VP_Image{};
    gVD_im16.pixels = pixels.data();
    gVD_im16.width = 160;
    gVD_im16.height = 120;
    gVD_im16.row_bytes = 160 * 4;
    gVD_im16.depth = 32;
    av_VD_Digitizer_SoftVDIG_Init();
    gVD_im16 = saved;
    auto lit = [&](int x, int y) {
        const uint8_t* p = &pixels[size_t(y) * 640 + size_t(x) * 4];
        return p[1] > 0x80 || p[2] > 0x80 || p[3] > 0x80;
    };
    // Four lines 20 pixels apart: each has ink, none reaches the last
    // columns (where a line cut by the edge would end).
    for (int line = 0; line < 4; ++line) {
        SCOPED_TRACE(line);
        int ink = 0, at_edge = 0;
        for (int y = 20 * line + 6; y < 20 * line + 24 && y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                ink += lit(x, y);
                at_edge += x >= 156 && lit(x, y);
            }
        EXPECT_GT(ink, 40);
        EXPECT_EQ(at_edge, 0);
    }
}

}  // namespace
