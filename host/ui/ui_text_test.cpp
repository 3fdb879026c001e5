#include "host/ui/ui_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "host/mac_roman.h"
#include "host/ui/ui_window.h"

namespace {

UiWindow* window()
{
    UiWindowDesc s;
    s.bounds = GfxRect{100, 100, 300, 400};
    return ui_new_window(s);
}

std::string upper_half()
{
    std::string s;
    for (int c = 0x80; c <= 0xFF; ++c) s += static_cast<char>(c);
    return s;
}

int16_t width(const UiTEStyle& st, const std::string& t)
{
    return ui_text_width_in(st.font, st.size, st.face, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

std::vector<UiDropItem> g_dropped;

// A drag entering the window and dropping there, as the desktop sends it.
void drop_on(UiWindow* w, QMimeData* mime)
{
    auto* target = static_cast<QWidget*>(ui_window_widget(w));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

}  // namespace

TEST(UiText, TextNeverPassesTheCap)
{
    ASSERT_EQ(ui_init(), 1);
    UiTE* te = ui_te_new(nullptr, GfxRect{0, 0, 100, 200}, UiTEStyle{});
    std::string big(40000, 'x');
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>(big.data()), big.size());
    EXPECT_EQ(ui_te_length(te), kUiTEMax);
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>(big.data()), 32760);
    ui_te_set_select(te, 10, 10);
    ui_te_insert(te, reinterpret_cast<const uint8_t*>("0123456789"), 10);
    EXPECT_EQ(ui_te_length(te), kUiTEMax);
    EXPECT_EQ(ui_te_text(te).substr(10, 8), "0123456x");   // the part that fit
    ui_te_key(te, 'y');                                      // full: nothing typed
    EXPECT_EQ(ui_te_length(te), kUiTEMax);
    ui_te_key(te, 8);                                        // backspace frees one
    EXPECT_EQ(ui_te_length(te), kUiTEMax - 1);
    ui_te_key(te, 'z');
    EXPECT_EQ(ui_te_length(te), kUiTEMax);
    ui_te_dispose(te);
}

TEST(UiText, LineStartsOfWrappedStyledText)
{
    ASSERT_EQ(ui_init(), 1);
    UiTEStyle small{3, 12, 0, {0, 0, 0}}, big{3, 24, kUiBold, {0xFFFF, 0, 0}};
    // "Hello " small, "wide " big, "world" small, CR, "x"; the view holds
    // the first two words only.
    int16_t view = int16_t(width(small, "Hello ") + width(big, "wide") + 1);
    ASSERT_GT(width(small, "Hello ") + width(big, "wide ") + width(small, "world"), view);
    UiWindow* w = window();
    UiTE* te = ui_te_new(w, GfxRect{0, 0, 100, view}, small);
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>("Hello wide world\rx"), 18);
    ui_te_set_style(te, 6, 11, big);
    ASSERT_EQ(ui_te_n_lines(te), 3);
    EXPECT_EQ(ui_te_line_start(te, 1), 11);
    EXPECT_EQ(ui_te_line_start(te, 2), 17);
    EXPECT_EQ(ui_te_line_start(te, 3), 18);
    EXPECT_EQ(ui_te_get_style(te, 7).size, 24);
    EXPECT_EQ(ui_te_get_style(te, 12).size, 12);
    // With the first word big too, the second no longer fits beside it.
    ASSERT_GT(width(big, "Hello ") + width(big, "wide"), view);
    ui_te_set_style(te, 0, 11, big);
    EXPECT_EQ(ui_te_line_start(te, 1), 6);
    EXPECT_EQ(ui_te_line_start(te, 2), 11);
    // A word wider than the view breaks at the last character that fits.
    std::string word(60, 'm');
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>(word.data()), word.size());
    ui_te_set_style(te, 0, ui_te_length(te), small);
    int32_t first = ui_te_line_start(te, 1);
    EXPECT_GT(first, 0);
    EXPECT_LE(width(small, word.substr(0, size_t(first))), view);
    EXPECT_GT(width(small, word.substr(0, size_t(first) + 1)), view);
    ui_te_dispose(te);
    ui_dispose_window(w);
}

TEST(UiText, UpperHalfBytesSurviveDisplayClipboardAndDrops)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = window();
    UiTE* te = ui_te_new(w, GfxRect{0, 0, 200, 300}, UiTEStyle{});
    std::string bytes = upper_half();
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(ui_te_shown(te), mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ui_te_set_select(te, 0, ui_te_length(te));
    ui_te_copy(te);
    std::string back;
    ASSERT_TRUE(ui_scrap_get_text(&back));
    EXPECT_EQ(back, bytes);
    ui_te_set_select(te, 0, 0);
    ui_te_paste(te);
    EXPECT_EQ(ui_te_text(te), bytes + bytes);

    g_dropped.clear();
    ui_set_drop_proc(w, [](UiWindow*, const std::vector<UiDropItem>& items, UiPoint) {
        g_dropped = items;
        return true;
    });
    auto* mime = new QMimeData;
    mime->setText(QString::fromStdString(mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    drop_on(w, mime);
    ASSERT_EQ(g_dropped.size(), 1u);
    EXPECT_FALSE(g_dropped[0].is_file);
    EXPECT_EQ(g_dropped[0].data, bytes);
    delete mime;
    ui_te_dispose(te);
    ui_dispose_window(w);
}

TEST(UiText, ADroppedFileArrivesWithItsCanonicalPath)
{
    ASSERT_EQ(ui_init(), 1);
    char t[] = "/tmp/dk_drop_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string root = t;
    ASSERT_EQ(system(("mkdir -p " + root + "/real/sub && touch " + root + "/real/file.dka && ln -s " + root +
                      "/real " + root + "/link").c_str()),
              0);
    UiWindow* w = window();
    g_dropped.clear();
    ui_set_drop_proc(w, [](UiWindow*, const std::vector<UiDropItem>& items, UiPoint) {
        g_dropped = items;
        return true;
    });
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(root + "/link/sub/../file.dka")),
                   QUrl::fromLocalFile(QString::fromStdString(root + "/missing"))});
    drop_on(w, mime);
    ASSERT_EQ(g_dropped.size(), 1u);   // the missing one is left out
    EXPECT_TRUE(g_dropped[0].is_file);
    EXPECT_EQ(g_dropped[0].data, ui_canonical_path(root) + "/real/file.dka");
    delete mime;
    ui_dispose_window(w);
    system(("rm -rf " + root).c_str());
}
