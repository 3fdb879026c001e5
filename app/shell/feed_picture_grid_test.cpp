#include "app/shell/feed_dump_media.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fields(const std::string& line, char sep)
{
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, sep);) f.push_back(x);
    return f;
}

// The grid gives each cell's mean colour at either depth, the grid's size
// with the rectangle; what lies off the surface (or no surface) is black.
TEST(FeedDumpMedia, PictureGridIsTheMeanColourOfEachCell)
{
    GfxSurface s32, s16, red;
    ASSERT_EQ(gfx_surface_new(&s32, 32, 160, 120), 1);
    ASSERT_EQ(gfx_surface_new(&s16, 16, 160, 120), 1);
    ASSERT_EQ(gfx_surface_new(&red, 32, 160, 120), 1);
    // Left half white, right half black; the 16-bit one mid grey (5 bits
    // of 16 widen to 132).
    gfx_fill_rect(&s32, GfxRect{0, 0, 120, 80}, gfx_native(32, 0xFFFF, 0xFFFF, 0xFFFF));
    gfx_fill_rect(&s16, GfxRect{0, 0, 120, 160}, gfx_native(16, 0x8000, 0x8000, 0x8000));
    gfx_fill_rect(&red, GfxRect{0, 0, 120, 160}, gfx_native(32, 0xFFFF, 0, 0));
    struct Case {
        const char* what;
        const GfxSurface* s;
        GfxRect r;
        const char *left, *right;   // every cell of the left and the right half of the columns
    } cases[] = {
        {"halves", &s32, {0, 0, 120, 160}, "255,255,255", "0,0,0"},
        {"grey", &s16, {0, 0, 120, 160}, "132,132,132", "132,132,132"},
        {"red", &red, {0, 0, 120, 160}, "255,0,0", "255,0,0"},
        {"half off the surface", &s16, {0, 80, 120, 240}, "132,132,132", "0,0,0"},
        {"no surface", nullptr, {0, 0, 120, 160}, "0,0,0", "0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = feed_picture_grid(c.s, c.r, kFeedGridCell);
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\n');
        const std::vector<std::string> f = fields(line.substr(0, line.size() - 1), '\t');
        ASSERT_EQ(f.size(), 8u);
        EXPECT_EQ(f[0], "picture");
        EXPECT_EQ(f[1] + " " + f[2] + " " + f[3] + " " + f[4],
                  std::to_string(c.r.top) + " " + std::to_string(c.r.left) + " " + std::to_string(c.r.bottom) + " " +
                      std::to_string(c.r.right));
        ASSERT_EQ(f[5], "20");
        ASSERT_EQ(f[6], "15");
        const std::vector<std::string> cells = fields(f[7], ' ');
        ASSERT_EQ(cells.size(), 300u);
        for (size_t i = 0; i < cells.size(); ++i)
            ASSERT_EQ(cells[i], i % 20 < 10 ? c.left : c.right) << "cell " << i;
    }
    for (GfxSurface* s : {&s32, &s16, &red}) gfx_surface_dispose(s);
}

}  // namespace
