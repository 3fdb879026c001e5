#include "app/shell/feed_dump_party.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<int> cells(const std::string& text)
{
    std::istringstream in(text);
    std::vector<int> v;
    for (int c; in >> c;) v.push_back(c);
    return v;
}

// The grid averages luma over each cell of the rectangle at either depth;
// what lies off the surface (or no surface) reads 0.
TEST(FeedDumpParty, PictureCellsAreTheMeanLumaOfEachCell)
{
    GfxSurface s32, s16, red;
    ASSERT_EQ(gfx_surface_new(&s32, 32, 160, 120), 1);
    ASSERT_EQ(gfx_surface_new(&red, 32, 160, 120), 1);
    ASSERT_EQ(gfx_surface_new(&s16, 16, 160, 120), 1);
    // Left half white, right half black; the 16-bit one mid grey (5 bits
    // of 16 widen to 132).
    gfx_fill_rect(&s32, GfxRect{0, 0, 120, 80}, gfx_native(32, 0xFFFF, 0xFFFF, 0xFFFF));
    gfx_fill_rect(&s16, GfxRect{0, 0, 120, 160}, gfx_native(16, 0x8000, 0x8000, 0x8000));
    gfx_fill_rect(&red, GfxRect{0, 0, 120, 160}, gfx_native(32, 0xFFFF, 0, 0));
    struct Case {
        const char* what;
        const GfxSurface* s;
        GfxRect r;
        int left, right;   // every cell of the left and the right eight columns
    } cases[] = {
        {"halves", &s32, {0, 0, 120, 160}, 255, 0},
        {"grey", &s16, {0, 0, 120, 160}, 132, 132},
        {"red weighs 0.299", &red, {0, 0, 120, 160}, 76, 76},
        {"half off the surface", &s16, {0, 80, 120, 240}, 132, 0},
        {"no surface", nullptr, {0, 0, 120, 160}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> v = cells(feed_picture_cells(c.s, c.r));
        ASSERT_EQ(v.size(), size_t(kFeedGridColumns * kFeedGridRows));
        for (int i = 0; i < int(v.size()); ++i)
            ASSERT_EQ(v[size_t(i)], i % kFeedGridColumns < kFeedGridColumns / 2 ? c.left : c.right) << "cell " << i;
    }
    gfx_surface_dispose(&s32);
    gfx_surface_dispose(&s16);
    gfx_surface_dispose(&red);
}

}  // namespace
