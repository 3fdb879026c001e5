/*
 * Checks that each of the three application cursors can be looked up after the install call and
 * consists of sixteen-character rows.
 */
#include "app/app_resources.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/ui/ui_cursor.h"

TEST(AppResources, CursorsAreWholePicturesWithTheHotSpotOnADrawnPixel)
{
    app_resources_install();
    for (int16_t id : {kCursorIBeam, kCursorSplitter, kCursorHand}) {
        const UiCursorArt* c = ui_get_cursor(id);
        ASSERT_NE(c, nullptr) << id;
        for (const char* row : c->rows) {
            ASSERT_NE(row, nullptr) << id;
            EXPECT_EQ(std::strlen(row), 16u) << id;
            EXPECT_EQ(std::strspn(row, ".#o"), std::strlen(row)) << id << ": " << row;
        }
        ASSERT_TRUE(c->hot_v >= 0 && c->hot_v < 16 && c->hot_h >= 0 && c->hot_h < 16) << id;
        // hot_v picks the row and hot_h the column, so the range check above has to pass before
        // this indexing.
        EXPECT_NE(c->rows[c->hot_v][c->hot_h], '.') << id;
    }
}
