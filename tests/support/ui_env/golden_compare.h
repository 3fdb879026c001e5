// Comparing a window's picture with a reviewed one in a testdata folder,
// within a tolerance: at most 1% of pixels may have a channel off by more
// than 64, and the same picture one pixel to the side must fail, so the
// tolerance never hides a move. DK_WRITE_GOLDEN=1 rewrites the picture
// instead (review it before committing). Header-only, for test programs.
//
// A picture taken on a screen whose pixel ratio is above 1 (the test run
// with QT_SCALE_FACTOR set) must show the same things as the reviewed
// picture at a ratio of 1 (see golden_same_things); at a ratio of 2 it is
// also compared with its own reviewed picture, "<name>@2x.png". A failing
// comparison saves what the test got beside the build's working folder
// and names the file.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline double golden_share_off(const QImage& got, const QImage& want)
{
    long off = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
            const int worst = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
            off += worst > 64;
        }
    return double(off) / (double(got.width()) * got.height());
}

// Where a failing picture is kept: the working folder (ctest runs a test
// program in the build tree), named for the picture.
inline std::string golden_failure_path(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return "golden_failed_" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

inline void golden_keep_failure(const QImage& got, const std::string& path)
{
    const std::string kept = golden_failure_path(path);
    if (got.save(QString::fromStdString(kept)))
        ADD_FAILURE() << "what the test got: " << std::filesystem::absolute(kept).string();
}

// Means of 4 by 4 blocks, picture against picture (of one size): the share
// of blocks where a channel's mean differs by more than 48. Letters drawn
// at another resolution move a block's mean a little; a mark, an icon or a
// word that is missing, moved or cut moves it a lot.
inline double golden_blocks_off(const QImage& a, const QImage& b)
{
    long off = 0, blocks = 0;
    for (int y = 0; y + 4 <= a.height(); y += 4)
        for (int x = 0; x + 4 <= a.width(); x += 4) {
            int d[3] = {0, 0, 0};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const QRgb p = a.pixel(x + i, y + j), q = b.pixel(x + i, y + j);
                    d[0] += qRed(p) - qRed(q);
                    d[1] += qGreen(p) - qGreen(q);
                    d[2] += qBlue(p) - qBlue(q);
                }
            off += std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])}) > 48 * 16;
            ++blocks;
        }
    return blocks ? double(off) / double(blocks) : 0.0;
}

// A picture taken at a pixel ratio above 1, brought to the program's own
// size, against the reviewed picture at a ratio of 1: at most 2% of its
// blocks may differ (see golden_blocks_off).
inline void golden_same_things(const QImage& got, const std::string& path, const char* name)
{
    QImage want(QString::fromStdString(path));
    ASSERT_FALSE(want.isNull()) << path;
    want = want.convertToFormat(QImage::Format_RGB32);
    const QImage shrunk = got.scaled(want.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(qRound(got.width() / got.devicePixelRatio()), want.width()) << name;
    const double off = golden_blocks_off(shrunk, want);
    EXPECT_LE(off, 0.02) << name << " at pixel ratio " << got.devicePixelRatio() << " does not show what it shows at 1";
    if (off > 0.02) golden_keep_failure(got, path);
}

// path: the picture's file (at a pixel ratio of 1); name: how failures
// call it. own_at_two false: no reviewed picture of its own at ratio 2 (a
// larger size of a window that has one at a smaller size); that it shows
// what it shows at 1 is still checked.
inline void golden_matches(const QImage& got_any, const std::string& path, const char* name, bool own_at_two = true)
{
    const QImage got = got_any.convertToFormat(QImage::Format_RGB32);
    const qreal ratio = got_any.devicePixelRatio();
    std::string file = path;
    if (ratio != 1.0) {
        golden_same_things(got, path, name);
        if (ratio != 2.0 || !own_at_two) return;
        file = path.substr(0, path.size() - 4) + "@2x.png";
    }
    if (getenv("DK_WRITE_GOLDEN")) {
        ASSERT_TRUE(got.save(QString::fromStdString(file)));
    }
    QImage want(QString::fromStdString(file));
    ASSERT_FALSE(want.isNull()) << file;
    want = want.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), want.size()) << name;
    const double off = golden_share_off(got, want);
    EXPECT_LE(off, 0.01) << name;
    if (off > 0.01) golden_keep_failure(got, file);
    // One pixel of the program's to the side (2 of the screen's at ratio 2).
    const int step = qRound(ratio);
    EXPECT_GT(golden_share_off(got.copy(step, 0, got.width(), got.height()), want), 0.01) << name;
}

// Pixels that differ between two pictures of one size and lie outside
// every one of rects (top, left, bottom, right in picture coordinates).
template <typename Rect>
int golden_changed_outside(const QImage& a, const QImage& b, const std::vector<Rect>& rects)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y)) continue;
            bool inside = false;
            for (const Rect& r : rects) inside |= y >= r.top && y < r.bottom && x >= r.left && x < r.right;
            n += !inside;
        }
    return n;
}
