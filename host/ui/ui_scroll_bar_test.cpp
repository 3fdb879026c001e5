// The live scroll bar tracked by events, the OR-mode copy of a drag image,
// the one-line text field and the double-click time.
#include "host/ui/ui_scroll_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ui/ui_copy.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_text.h"
#include "host/ui/ui_window.h"

namespace {

// Feeds the bar points and tick numbers directly, with no real mouse or timer, and checks what it
// answers and which procedures it calls. The two recording procedures append to vectors that the
// fixture empties before each scroll bar test. They leave the bar's value alone, so a test that
// needs the thumb to move sets the value itself. The copy and text field tests use neither the
// fixture nor the vectors.
std::vector<int16_t> g_parts;
std::vector<int16_t> g_thumb_v;

void record_part(UiScrollBar*, int16_t part) { g_parts.push_back(part); }
void record_thumb(UiScrollBar*, UiPoint p) { g_thumb_v.push_back(p.v); }

struct ScrollBarTest : ::testing::Test {
    UiWindow* w = nullptr;
    UiScrollBar* sb = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(ui_init(), 1);
        UiWindowDesc d;
        d.bounds = GfxRect{60, 40, 260, 200};
        d.title = "bar";
        w = ui_new_window(d);
        ASSERT_NE(w, nullptr);
        // 16 wide, 160 high: arrows at 0-16 and 144-160, the thumb travels 112.
        sb = ui_sb_new(w, GfxRect{0, 100, 160, 116});
        ui_sb_set_procs(sb, record_part, record_thumb);
        ui_sb_set_max(sb, 100);
        ui_sb_show(sb, true);
        g_parts.clear();
        g_thumb_v.clear();
    }
    void TearDown() override
    {
        ui_sb_dispose(sb);
        ui_dispose_window(w);
    }
    // 108 lies inside the bar's 100 to 116, so only the height decides the part.
    static UiPoint at(int v) { return UiPoint{static_cast<int16_t>(v), 108}; }
};

TEST_F(ScrollBarTest, PartsFollowTheThumb)
{
    struct Case {
        int32_t value;
        int v;
        int16_t part;
    } cases[] = {{0, 5, kUiSbUpArrow}, {0, 155, kUiSbDownArrow}, {0, 20, kUiSbThumb}, {0, 60, kUiSbPageDown},
                 {100, 120, kUiSbPageUp}, {100, 135, kUiSbThumb}, {50, 60, kUiSbPageUp}, {50, 80, kUiSbThumb}};
    // The thumb's top is 16 + 112 * value / 100, so it covers 16 to 32 at value 0, 72 to 88 at 50
    // and 128 to 144 at 100. Height 60 is therefore page down at value 0 but page up at 50.
    for (const Case& c : cases) {
        ui_sb_set_value(sb, c.value);
        EXPECT_EQ(ui_sb_part(sb, at(c.v)), c.part) << c.value << " " << c.v;
    }
    EXPECT_EQ(ui_sb_part(sb, UiPoint{60, 90}), kUiSbNone) << "outside the bar";
    ui_sb_set_max(sb, 0);
    EXPECT_EQ(ui_sb_part(sb, at(5)), kUiSbNone) << "nothing to scroll";
    ui_sb_set_value(sb, 500);
    EXPECT_EQ(ui_sb_value(sb), 0) << "values are held in range";
}

TEST_F(ScrollBarTest, AHeldArrowActsOncePerTickWhileTheMouseStaysOnIt)
{
    EXPECT_EQ(ui_sb_press(sb, at(155), 10), kUiSbDownArrow);
    EXPECT_EQ(g_parts.size(), 1u) << "the press acts at once";
    ui_sb_track(sb, at(155), 10);
    EXPECT_EQ(g_parts.size(), 1u) << "not twice in one tick";
    ui_sb_track(sb, at(156), 11);
    ui_sb_track(sb, at(157), 12);
    EXPECT_EQ(g_parts.size(), 3u);
    // With the thumb at 16 to 32, height 100 is in the page-down area, which is not the part
    // pressed.
    ui_sb_track(sb, at(100), 13);
    EXPECT_EQ(g_parts.size(), 3u) << "off the arrow nothing happens";
    ui_sb_track(sb, at(150), 14);
    EXPECT_EQ(g_parts.size(), 4u) << "back on it, it goes on";
    EXPECT_EQ(ui_sb_release(sb, at(150)), kUiSbDownArrow);
    EXPECT_EQ(ui_sb_tracking(sb), kUiSbNone);
    ui_sb_track(sb, at(150), 15);
    EXPECT_EQ(g_parts.size(), 4u) << "released: tracking ended";
    for (int16_t p : g_parts) EXPECT_EQ(p, kUiSbDownArrow);
}

TEST_F(ScrollBarTest, APageAreaStopsWhereTheThumbArrives)
{
    ui_sb_set_value(sb, 0);
    ASSERT_EQ(ui_sb_press(sb, at(60), 1), kUiSbPageDown);
    // The action moves the thumb onto the mouse: the area ends there.
    ui_sb_set_value(sb, 40);
    // Value 40 puts the thumb's top at 16 + 44 = 60 (44.8 cut down), exactly the mouse's height,
    // so the point now reads as the thumb. The tick is new, so only the changed part holds the
    // action back.
    ui_sb_track(sb, at(60), 2);
    EXPECT_EQ(g_parts.size(), 1u);
    ui_sb_release(sb, at(60));
}

TEST_F(ScrollBarTest, TheThumbReportsEveryMoveAndTheRelease)
{
    ASSERT_EQ(ui_sb_press(sb, at(20), 1), kUiSbThumb);
    EXPECT_TRUE(g_parts.empty());
    ui_sb_track(sb, at(30), 2);
    // Same tick as the move before: the once-a-tick limit does not hold for the thumb. The press
    // at 20 is not reported.
    ui_sb_track(sb, at(45), 2);
    ui_sb_release(sb, at(50));
    EXPECT_EQ(g_thumb_v, (std::vector<int16_t>{30, 45, 50}));
}

TEST(UiCopy, OrModeLeavesTheWindowUnderWhitePixels)
{
    GfxSurface src, dst;
    ASSERT_TRUE(gfx_surface_new(&src, 32, 4, 1));
    ASSERT_TRUE(gfx_surface_new(&dst, 32, 4, 1));
    const uint32_t white = gfx_native(32, 0xFFFF, 0xFFFF, 0xFFFF), grey = gfx_native(32, 0x6666, 0x6666, 0x6666);
    const uint32_t red = gfx_native(32, 0xFFFF, 0, 0);
    for (int h = 0; h < 4; ++h) {
        gfx_set_pixel(&src, h, 0, h % 2 ? grey : white);
        gfx_set_pixel(&dst, h, 0, red);
    }
    ui_copy_bits_mode(&src, &dst, GfxRect{0, 0, 1, 4}, GfxRect{0, 0, 1, 4}, kUiSrcOr);
    // White in the source leaves the red; grey replaces it outright rather than mixing with it.
    EXPECT_EQ(gfx_get_pixel(&dst, 0, 0), red);
    EXPECT_EQ(gfx_get_pixel(&dst, 1, 0), grey);
    EXPECT_EQ(gfx_get_pixel(&dst, 2, 0), red);
    ui_copy_bits_mode(&src, &dst, GfxRect{0, 0, 1, 4}, GfxRect{0, 0, 1, 4}, kUiSrcCopy);
    EXPECT_EQ(gfx_get_pixel(&dst, 0, 0), white);
    gfx_surface_dispose(&src);
    gfx_surface_dispose(&dst);
}

TEST(UiOneLineField, NeverWrapsAndKeepsTheCaretInView)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindowDesc d;
    d.bounds = GfxRect{60, 40, 120, 240};
    d.title = "field";
    UiWindow* w = ui_new_window(d);
    ASSERT_NE(w, nullptr);
    UiTEStyle style;
    style.size = 10;
    UiTE* te = ui_te_new(w, GfxRect{10, 10, 25, 90}, style);
    const std::string text = "a long line of typed words that runs far past the field's edge";
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_GT(ui_te_n_lines(te), 1) << "a wrapped text breaks at the view";
    // Lifts the wrap limit, so the text, which has no CR, becomes one line.
    ui_te_set_single_line(te, true);
    EXPECT_EQ(ui_te_n_lines(te), 1);
    // The caret at the end lies inside the view: the field scrolled left.
    const UiPoint end = ui_te_get_point(te, static_cast<int32_t>(text.size()));
    EXPECT_GE(end.h, 10);
    EXPECT_LE(end.h, 90);
    // Offset 0 lies left of the scrolled view, so the field scrolls back and the caret stands at
    // the view's left edge, 10.
    ui_te_set_select(te, 0, 0);
    EXPECT_EQ(ui_te_get_point(te, 0).h, 10) << "back at the start";
    ui_te_set_view(te, GfxRect{10, 10, 25, 150});
    EXPECT_EQ(ui_te_view(te).right, 150);
    // The field deletes its own widget, a child of the window's, so it goes before the window.
    ui_te_dispose(te);
    ui_dispose_window(w);
    EXPECT_GE(ui_double_click_ticks(), 1u);
}

}  // namespace
