// Text and fitted labels drawn by our fonts, compared with reviewed
// pictures (app/testdata) within a tolerance, so a change of font, size,
// hinting or baseline shows while tiny rasteriser differences do not.
// DK_WRITE_GOLDEN=1 rewrites the pictures (review them before committing).
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>

#include "app/ui_draw3d.h"

namespace {

std::string testdata(const char* name)
{
    return std::string(DK_TESTDATA_DIR "/") + name;
}

// Fraction of pixels whose channels differ by more than 64.
double differing(const QImage& a, const QImage& b)
{
    int bad = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                std::abs(qBlue(p) - qBlue(q)) > 64)
                ++bad;
        }
    return double(bad) / (a.width() * a.height());
}

}  // namespace

TEST(UiTextGolden, TextAndFittedLabelsMatchTheReviewedPicture)
{
    ASSERT_EQ(ui_init(), 1);
    GfxSurface s;
    ASSERT_EQ(gfx_surface_new(&s, 32, 240, 80), 1);
    UiPort port;
    ui_port_init(&port, &s);
    ui_set_port(&port);
    ui_rgb_back_color(RGBwhite);
    ui_erase_rect(GfxRect{0, 0, 80, 240});
    ui_rgb_fore_color(RGBblack);
    Str255 t;
    ui_text_font(3);
    ui_text_size(12);
    ui_move_to(4, 16);
    av_UI_CtoPString("Geneva 12: caf\x8E \xA5 na\x9Fve", t, 255);
    ui_draw_string(t);
    ui_text_font(4);
    ui_text_size(9);
    ui_move_to(4, 32);
    av_UI_CtoPString("Monaco 9: 0123456789 {ID=7}", t, 255);
    ui_draw_string(t);
    ui_text_font(3);
    ui_text_size(10);
    ui_text_face(kUiBold);
    av_UI_CtoPString("A label much too long for its button", t, 255);
    int16_t w = av_UI_FitString(t, 120);
    EXPECT_LT(w, 120);
    ui_move_to(4, 52);
    ui_draw_string(t);
    ui_text_face(0);
    T_CTB b;
    av_UI_CTB_Init(&b, 9, UiRGB{0x3333, 0x5555, 0xAAAA}, RGBwhite);
    av_UI_CTB_SetRect(&b, GfxRect{58, 4, 76, 84});
    av_UI_CTB_SetText(&b, "Private chat with Ann");
    av_UI_CTB_SetState(&b, kCTBSelected);
    av_UI_CTB_Draw(&b);
    ui_set_port(nullptr);

    QImage got = QImage(s.base, s.width, s.height, s.row_bytes, QImage::Format_RGB32).copy();
    gfx_surface_dispose(&s);
    std::string path = testdata("text_golden.png");
    if (std::getenv("DK_WRITE_GOLDEN")) {
        ASSERT_TRUE(got.save(QString::fromStdString(path)));
    }
    QImage want(QString::fromStdString(path));
    ASSERT_FALSE(want.isNull()) << path;
    ASSERT_EQ(want.size(), got.size());
    EXPECT_LE(differing(got, want.convertToFormat(QImage::Format_RGB32)), 0.01);
    // The comparison can fail: the same text one pixel lower is far off.
    QImage shifted = got.copy(0, -1, got.width(), got.height());
    EXPECT_GT(differing(shifted, want.convertToFormat(QImage::Format_RGB32)), 0.01);
}
