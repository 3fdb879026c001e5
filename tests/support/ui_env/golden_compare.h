// Comparing a window's picture with a reviewed one in a testdata folder,
// within a tolerance: at most 1% of pixels may have a channel off by more
// than 64, and the same picture one pixel to the side must fail, so the
// tolerance never hides a move. DK_WRITE_GOLDEN=1 rewrites the picture
// instead (review it before committing). Header-only, for test programs.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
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

// path: the picture's file; name: how failures call it.
inline void golden_matches(const QImage& got, const std::string& path, const char* name)
{
    if (getenv("DK_WRITE_GOLDEN")) {
        ASSERT_TRUE(got.save(QString::fromStdString(path)));
    }
    QImage want(QString::fromStdString(path));
    ASSERT_FALSE(want.isNull()) << path;
    want = want.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), want.size()) << name;
    EXPECT_LE(golden_share_off(got, want), 0.01) << name;
    EXPECT_GT(golden_share_off(got.copy(1, 0, got.width(), got.height()), want), 0.01) << name;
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
