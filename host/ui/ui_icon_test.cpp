/*
 * Checks that icon art, given as text rows or PNG bytes, comes out as the expected pixels, by
 * plotting it and reading single pixels back. The first two tests draw through a Canvas, which
 * makes its own small surface the current port. The last goes through the resource tables: a
 * dialog built from a registered template draws the icon, and Qt mouse events sent to its widget
 * come back as a hit on the icon's item. Each test needs ui_init to succeed first.
 */
#include "host/ui/ui_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "host/ui/ui_dialog.h"
#include "host/ui/ui_resources.h"

namespace {

const char* const kRows[] = {"rg", "b."};
// Channels are 16 bits wide and decoding keeps the high byte, so 0xFFFF becomes 0xFF. The entry
// with key 0 stops the palette search.
const UiIconColor kPalette[] = {{'r', {0xFFFF, 0, 0}}, {'g', {0, 0xFFFF, 0}}, {'b', {0, 0, 0xFFFF}}, {0, {}}};
const UiIconArt kTiny = {2, 2, kRows, kPalette, nullptr, 0};

// Grey is the background and not in the palette, so a grey pixel is one the icon left alone.
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kGrey = 0xFF808080u;

struct Canvas {
    GfxSurface s;
    UiPort port;
    Canvas()
    {
        gfx_surface_new(&s, 32, 8, 8);
        gfx_fill_rect(&s, GfxRect{0, 0, 8, 8}, kGrey);
        ui_port_init(&port, &s);
        ui_set_port(&port);
    }
    ~Canvas()
    {
        // The current port is a member of this object and draws on its surface, so it is unset
        // before either goes away.
        ui_set_port(nullptr);
        gfx_surface_dispose(&s);
    }
    uint32_t at(int h, int v) const { return gfx_get_pixel(&s, h, v); }
};

}  // namespace

TEST(UiIcon, TextArtStretchesByNearestPixelLeavingClearPixelsAndTheClipAlone)
{
    ASSERT_EQ(ui_init(), 1);
    Canvas c;
    // Each art pixel covers a 2 by 2 block: 'g', at column 1 of row 0, fills columns 2 and 3 of
    // rows 0 and 1.
    ui_plot_icon(GfxRect{0, 0, 4, 4}, &kTiny);   // twice the size
    struct { int h, v; uint32_t want; } px[] = {
        {0, 0, kRed}, {1, 1, kRed}, {2, 0, kGreen}, {3, 1, kGreen}, {0, 2, kBlue}, {1, 3, kBlue},
        {2, 2, kGrey}, {3, 3, kGrey}, {4, 0, kGrey},   // clear, and outside the rectangle
    };
    for (auto p : px) EXPECT_EQ(c.at(p.h, p.v), p.want) << p.h << "," << p.v;
    gfx_fill_rect(&c.s, GfxRect{0, 0, 8, 8}, kGrey);
    ui_clip_rect(GfxRect{0, 0, 1, 8});   // the first row only
    ui_plot_icon(GfxRect{0, 0, 2, 2}, &kTiny);
    EXPECT_EQ(c.at(0, 0), kRed);
    // Unscaled, 'b' would land here, so grey shows that the clip held.
    EXPECT_EQ(c.at(0, 1), kGrey);   // clipped away
}

TEST(UiIcon, PngArtIsReadAndDamagedArtDrawsNothing)
{
    ASSERT_EQ(ui_init(), 1);
    QImage img(3, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, 0xFF00FF00u);
    img.setPixel(1, 0, 0x00000000u);   // clear
    img.setPixel(2, 0, 0xFF0000FFu);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, "PNG"));
    // Width and height stay 0 because the size comes from the decoded PNG. The art only points
    // into bytes, which must outlive it.
    const UiIconArt png = {0, 0, nullptr, nullptr, reinterpret_cast<const unsigned char*>(bytes.constData()),
                           size_t(bytes.size())};
    int16_t w, h;
    ui_icon_size(&png, &w, &h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    Canvas c;
    ui_plot_icon(GfxRect{0, 0, 1, 3}, &png);
    EXPECT_EQ(c.at(0, 0), kGreen);
    EXPECT_EQ(c.at(1, 0), kGrey);
    EXPECT_EQ(c.at(2, 0), kBlue);

    // Truncated PNG, rows shorter than the width, unknown characters.
    const UiIconArt cut = {0, 0, nullptr, nullptr, png.png, png.png_size / 2};
    const char* const short_rows[] = {"r", "?g"};
    const UiIconArt ragged = {2, 2, short_rows, kPalette, nullptr, 0};
    gfx_fill_rect(&c.s, GfxRect{0, 0, 8, 8}, kGrey);
    ui_plot_icon(GfxRect{0, 0, 2, 2}, &cut);
    ui_icon_size(&cut, &w, &h);
    EXPECT_EQ(w, 0);
    ui_plot_icon(GfxRect{0, 0, 2, 2}, &ragged);
    // Row "r" ends before column 1 and '?' has no palette entry, so only (0,0) and (1,1) are
    // painted.
    EXPECT_EQ(c.at(0, 0), kRed);
    EXPECT_EQ(c.at(1, 0), kGrey);
    EXPECT_EQ(c.at(0, 1), kGrey);
    EXPECT_EQ(c.at(1, 1), kGreen);
}

TEST(UiIcon, DialogTemplatesFromTheTablesDrawTheirIconItemsAndReportClicks)
{
    ASSERT_EQ(ui_init(), 1);
    const UiDialogItem items[] = {
        {kUiItemButton, GfxRect{60, 100, 80, 160}, "OK", true},
        {kUiItemIcon, GfxRect{10, 10, 42, 42}, "", true, 0, 0, 500},
    };
    const UiDialogTemplate tmpl = {0, GfxRect{100, 100, 200, 300}, "Icons", items, 2};
    const UiDialogTemplate other = {0, GfxRect{100, 100, 150, 150}, "Old", items, 1};
    const UiResource first[] = {{kUiResDialog, 900, &other}, {kUiResIcon, 500, &kTiny}};
    const UiResource later[] = {{kUiResDialog, 900, &tmpl}};
    ui_add_resources(first, 2);
    ui_add_resources(later, 1);   // replaces dialog 900
    EXPECT_EQ(ui_get_new_dialog_id(901), nullptr);
    UiDialog* d = ui_get_new_dialog_id(900);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ui_dialog_id(d), 900);
    EXPECT_EQ(ui_count_ditl(d), 2);
    T_UiEvent ev;
    UiDialog* hit_d;
    int16_t item;
    while (ui_wait_next_event(kUiEveryEvent, &ev, 0))
        if (ev.what == kUiUpdateEvt) ui_dialog_select(ev, &hit_d, &item);
    GfxSurface* s = ui_window_surface(ui_dialog_window(d));
    // The 2 by 2 art fills a 32 by 32 rectangle, 16 pixels to each art pixel, so 10 and 41 are the
    // first and last columns and rows.
    EXPECT_EQ(gfx_get_pixel(s, 10, 10), kRed);
    EXPECT_EQ(gfx_get_pixel(s, 41, 10), kGreen);
    EXPECT_EQ(gfx_get_pixel(s, 10, 41), kBlue);
    // A click on the icon is a hit on its item.
    auto* qw = static_cast<QWidget*>(ui_window_widget(ui_dialog_window(d)));
    QPointF at(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, qw->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(qw, &press);
    ASSERT_TRUE(ui_wait_next_event(1 << kUiMouseDown, &ev, 0));
    ASSERT_TRUE(ui_dialog_select(ev, &hit_d, &item));
    EXPECT_EQ(hit_d, d);
    // Item numbers start at 1, and the icon is second in the table.
    EXPECT_EQ(item, 2);
    QMouseEvent release(QEvent::MouseButtonRelease, at, qw->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(qw, &release);
    ui_dispose_dialog(d);
    // The registered entries point at locals of this test, so the reset comes while those still
    // exist.
    ui_reset_resources();
}
