/*
 * Checks the correction of saved window positions and the limits of the overlap test. Both tests
 * run tables of cases and name the failing one. The position cases are built from the main
 * screen's real bounds, so they do not depend on one resolution.
 */
#include "app/window_pos.h"

#include <gtest/gtest.h>

#include "host/ui/ui_window.h"

TEST(WindowPos, PositionsOffTheDesktopComeBackOnTheMainScreen)
{
    ASSERT_EQ(ui_init(), 1);
    GfxRect s = ui_main_screen_bounds();
    struct { int16_t h, v; int valid; int16_t want_h, want_v; } cases[] = {
        {100, 100, 1, 100, 100},
        {3000, 100, 0, int16_t((s.right - 40) & ~3), 100},           // a monitor no longer there
        {-500, -500, 0, 0, 39},
        {101, 10, 0, 100, 39},                                       // title bar above the screen
        {int16_t(s.right - 30), 200, 0, int16_t((s.right - 40) & ~3), 200},   // title bar's right end off
        {50, int16_t(s.bottom + 5), 0, 48, int16_t(s.bottom - 20)},
    };
    for (auto c : cases) {
        // The function changes its arguments, so each case works on copies and keeps the originals
        // for the messages.
        int16_t h = c.h, v = c.v;
        EXPECT_EQ(av_UI_ValidWindowPosition(&h, &v), c.valid) << c.h << "," << c.v;
        EXPECT_EQ(h, c.want_h) << c.h << "," << c.v;
        EXPECT_EQ(v, c.want_v) << c.h << "," << c.v;
        // Only corrected positions must be multiples of 4; for a valid one the check compares h %
        // 4 with itself.
        EXPECT_EQ(h % 4, c.valid ? h % 4 : 0);
    }
}

TEST(WindowPos, OverlapNeedsMoreThan80HighAnd8Wide)
{
    // The fields run top, left, bottom, right, so a second rectangle starting at 19, 91 shares 100
    // - 19 = 81 rows and 100 - 91 = 9 columns.
    GfxRect a{0, 0, 100, 100};
    struct { GfxRect b; bool ok; } cases[] = {
        {{19, 91, 200, 200}, false},   // 81 x 9
        {{20, 91, 200, 200}, true},    // 80 high
        {{19, 92, 200, 200}, true},    // 8 wide
        {{200, 200, 300, 300}, true},
        {{0, 0, 100, 100}, false},
    };
    for (auto c : cases) EXPECT_EQ(OverlapOkay(a, c.b), c.ok) << c.b.top << "," << c.b.left;
}
