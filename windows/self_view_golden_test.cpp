// The self-view on the offscreen desktop compared with reviewed pictures
// (windows/testdata) within a per-channel tolerance: every panel open at
// 160 x 318, without the banner at 160 x 302, only the title bars at
// 160 x 45, and the 80 x 60 picture framed in its 160 x 120 area.
// DK_WRITE_GOLDEN=1 rewrites the pictures (review them before committing).
#include <cstring>
#include <string>

#include "tests/support/ui_env/golden_compare.h"
#include "windows/self_view_test_env.h"

namespace {

TEST_F(SelfViewTest, LooksAsReviewed)
{
    const LavPanelsCase cases[] = {
        {"self_view_160x318.png", 2, 1, 1, 1, 1, 160, 318},
        {"self_view_160x302.png", 2, 1, 1, 1, 0, 160, 302},
        {"self_view_160x45.png", 2, 0, 0, 0, 1, 160, 45},
        {"self_view_80x60_framed.png", 1, 1, 1, 1, 1, 160, 318},
    };
    T_LcavRecord r = all_open();
    r.squelch_mode = 1;
    r.squelch_level = 64;
    r.mike_mute = 1;
    memcpy(r.banner + 1, "   Hello from Dornak    ", 24);
    start_with(r);
    lav_world.output_level = 230;
    lav_world.input_level = 120;
    lav_world.record_sec = 75;
    lav_world.bytes_out = 5 * 1024 * 1024;
    for (const LavPanelsCase& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out(c);
        av_UI_LocalAV_Draw();
        const QImage got = window_image();
        ASSERT_EQ(got.size() / got.devicePixelRatio(), QSize(c.width, c.height));
        golden_matches(got, std::string(DK_TESTDATA_DIR "/") + c.name, c.name);
    }
}

}  // namespace
