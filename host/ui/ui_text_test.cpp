#include "host/ui/ui_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include <QFileDialog>
#include <QTimer>

#include "host/clock.h"
#include "host/dialog.h"
#include "host/file_test_root.h"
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
    HostFileTestRoot files;
    std::string root = files.base();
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
    EXPECT_EQ(g_dropped[0].colon, "real:file.dka");   // a volume of its own folder
    delete mime;
    ui_dispose_window(w);
}

TEST(UiText, FilesChosenInTheDesktopsDialogsComeBackAsColonPaths)
{
    ASSERT_EQ(ui_init(), 1);
    HostFileTestRoot files;
    host_dialog_reset();
    std::string dir = files.base() + "/picked";
    ASSERT_EQ(system(("mkdir -p " + dir + " && touch " + dir + "/talk.dka").c_str()), 0);
    static std::string chosen;
    auto choose = [] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        if (chosen.empty()) {
            d->reject();
            return;
        }
        d->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(d)->accept();   // as the Open or Save button does
    };
    chosen = dir + "/talk.dka";
    QTimer::singleShot(0, choose);
    std::vector<std::string> paths;
    ASSERT_EQ(host_dialog_open("Open", "Open\r", 0, &paths), 1);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], "picked:talk.dka");
    // Save: a new name in an existing folder, on the same volume.
    chosen = dir + "/notes.txt";
    QTimer::singleShot(0, choose);
    std::string saved;
    bool replacing = true;
    ASSERT_EQ(host_dialog_save("Save As", "Save\r", "notes.txt", &saved, &replacing), 1);
    EXPECT_EQ(saved, "picked:notes.txt");
    EXPECT_FALSE(replacing);
    // Cancelled; and a queued answer is still taken before any dialog shows.
    chosen.clear();
    QTimer::singleShot(0, choose);
    EXPECT_EQ(host_dialog_open("Open", "", 0, &paths), 0);
    host_dialog_queue_open({"Dornak:x"});
    ASSERT_EQ(host_dialog_open("Open", "", 0, &paths), 1);
    EXPECT_EQ(paths[0], "Dornak:x");
    host_dialog_reset();
}

namespace {

const std::string kThreeLines = "First line\rA longer second line that has to wrap somewhere\r";

UiTE* text_in(UiWindow* w, const std::string& t, GfxRect view = GfxRect{10, 20, 70, 140})
{
    UiTE* te = ui_te_new(w, view, UiTEStyle{});
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>(t.data()), t.size());
    return te;
}

void mouse(UiWindow* w, QEvent::Type type, UiPoint local, bool post)
{
    auto* qw = static_cast<QWidget*>(ui_window_widget(w));
    QPointF p(local.h, local.v);
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    auto* e = new QMouseEvent(type, p, qw->mapToGlobal(p), b, held, Qt::NoModifier);
    if (post) {
        QCoreApplication::postEvent(qw, e);
    } else {
        QApplication::sendEvent(qw, e);
        delete e;
    }
}

int g_loop_passes = 0;

// Scrolls by a quarter of the distance the mouse stands below the view.
void scroll_below(UiTE* te, UiPoint m)
{
    ++g_loop_passes;
    if (m.v > 70) ui_te_pin_scroll(te, int16_t(-(m.v - 70) / 4));
}

}  // namespace

TEST(UiText, PointsAndOffsetsAgreeAcrossWrappedLinesOfDifferentHeights)
{
    ASSERT_EQ(ui_init(), 1);
    UiTE* te = text_in(nullptr, kThreeLines);
    UiTEStyle big;
    big.size = 24;
    ui_te_set_style(te, 0, 5, big);   // "First" is taller than the rest
    ASSERT_GE(ui_te_n_lines(te), 4);  // the long line wraps; an empty line ends the text
    EXPECT_GT(ui_te_line_height(te, 0), ui_te_line_height(te, 1));
    EXPECT_EQ(ui_te_line_height(te, 1), ui_te_line_height(te, 2));
    EXPECT_EQ(ui_te_height(te, 2, 1), ui_te_line_height(te, 0) + ui_te_line_height(te, 1));
    EXPECT_EQ(ui_te_height(te, 99, -5), ui_te_height(te, ui_te_n_lines(te), 1));   // clamped
    for (int32_t off = 0; off <= ui_te_length(te); ++off) {
        UiPoint p = ui_te_get_point(te, off);
        EXPECT_EQ(ui_te_get_offset(te, p), off) << off;
    }
    // Past a line's end: before its CR; left of the text: the line's start;
    // below everything: the end.
    UiPoint first = ui_te_get_point(te, 0);
    EXPECT_EQ(ui_te_get_offset(te, UiPoint{int16_t(first.v + 2), 1000}), 10);
    EXPECT_EQ(ui_te_get_offset(te, UiPoint{int16_t(first.v + 2), 0}), 0);
    EXPECT_EQ(ui_te_get_offset(te, UiPoint{5000, 0}), ui_te_length(te));
    ui_te_dispose(te);
}

TEST(UiText, ScrollingPinsToTheEndsAndShowsTheSelection)
{
    ASSERT_EQ(ui_init(), 1);
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line " + std::to_string(i) + "\r";
    UiTE* te = text_in(nullptr, many);
    int32_t h = ui_te_height(te, ui_te_n_lines(te), 1), v = 60;
    ui_te_pin_scroll(te, -32000);
    EXPECT_EQ(ui_te_scroll_offset(te), h - v);
    ui_te_pin_scroll(te, 32000);
    EXPECT_EQ(ui_te_scroll_offset(te), 0);
    ui_te_scroll(te, 15);    // unpinned: the text moves below the view's top
    EXPECT_EQ(ui_te_scroll_offset(te), -15);
    ui_te_scroll(te, -15);
    // The selection on line 15 comes into view with its line's bottom at the
    // view's bottom; points follow the scroll.
    int32_t off15 = ui_te_line_start(te, 15);
    UiPoint before = ui_te_get_point(te, off15);
    ui_te_set_select(te, off15, off15);
    ui_te_sel_view(te);
    EXPECT_EQ(ui_te_scroll_offset(te), ui_te_height(te, 16, 1) - v);
    UiPoint after = ui_te_get_point(te, off15);
    EXPECT_EQ(before.v - after.v, ui_te_scroll_offset(te));
    EXPECT_EQ(ui_te_get_offset(te, after), off15);
    ui_te_set_select(te, 0, 0);
    ui_te_sel_view(te);
    EXPECT_EQ(ui_te_scroll_offset(te), 0);
    ui_te_dispose(te);
}

TEST(UiText, ClickAndDragSelectsAndTheClickLoopScrollsPastTheEdge)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = window();
    std::string many;
    for (int i = 0; i < 20; ++i) many += "row " + std::to_string(i) + "\r";
    UiTE* te = text_in(w, many);
    UiPoint start = ui_te_get_point(te, 2), end = ui_te_get_point(te, ui_te_line_start(te, 2) + 3);
    // Press, drag to line 2, release: the selection runs between them.
    mouse(w, QEvent::MouseButtonPress, start, false);
    mouse(w, QEvent::MouseMove, UiPoint{int16_t(end.v + 2), end.h}, true);
    mouse(w, QEvent::MouseButtonRelease, UiPoint{int16_t(end.v + 2), end.h}, true);
    g_loop_passes = 0;
    ui_te_click(te, start, false, scroll_below);
    EXPECT_EQ(ui_te_sel_start(te), 2);
    EXPECT_EQ(ui_te_sel_end(te), ui_te_line_start(te, 2) + 3);
    EXPECT_GT(g_loop_passes, 0);
    EXPECT_FALSE(ui_button());
    // Shift-click extends from the far end.
    ui_te_click(te, ui_te_get_point(te, 1), true, nullptr);
    EXPECT_EQ(ui_te_sel_start(te), 1);
    EXPECT_EQ(ui_te_sel_end(te), ui_te_line_start(te, 2) + 3);
    // Dragging below the view scrolls the text through the click loop and
    // the selection follows to the line now under the mouse.
    mouse(w, QEvent::MouseButtonPress, start, false);
    mouse(w, QEvent::MouseMove, UiPoint{110, 40}, true);
    mouse(w, QEvent::MouseButtonRelease, UiPoint{110, 40}, true);
    ui_te_click(te, start, false, scroll_below);
    EXPECT_GT(ui_te_scroll_offset(te), 0);
    EXPECT_EQ(ui_te_sel_end(te), ui_te_get_offset(te, UiPoint{110, 40}));
    ui_te_dispose(te);
    ui_dispose_window(w);
}

TEST(UiText, APressFollowedByMousePointsSelectsFromItsAnchorUntilRelease)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = window();
    UiTE* te = text_in(w, "row 0\rrow 1\rrow 2\r");
    const int32_t l2 = ui_te_line_start(te, 2);
    auto at = [te](int32_t off) { return ui_te_get_point(te, off); };
    struct Step {
        char what;        // p press, P shift-press, d drag, r release
        int32_t off;      // where the mouse is
        int32_t s0, s1;   // the selection after it
        bool selecting;
    } steps[] = {
        {'d', 4, 18, 18, false},        // no press yet: nothing moves
        {'p', 2, 2, 2, true},
        {'d', l2 + 3, 2, l2 + 3, true},
        {'d', 1, 1, 2, true},           // back past the press's point
        {'r', 3, 2, 3, false},
        {'d', l2, 2, 3, false},         // after the release
        {'P', l2 + 1, 2, l2 + 1, true}, // extends from the far end
        {'r', l2 + 1, 2, l2 + 1, false},
        {'P', 0, 0, l2 + 1, true},      // before the selection: anchor at its end
        {'d', l2 + 4, l2 + 1, l2 + 4, true},
        {'r', l2 + 4, l2 + 1, l2 + 4, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(1, s.what) + " " + std::to_string(s.off));
        switch (s.what) {
        case 'p': ui_te_press(te, at(s.off), false); break;
        case 'P': ui_te_press(te, at(s.off), true); break;
        case 'd': ui_te_drag(te, at(s.off)); break;
        case 'r': ui_te_release(te, at(s.off)); break;
        }
        EXPECT_EQ(ui_te_sel_start(te), s.s0);
        EXPECT_EQ(ui_te_sel_end(te), s.s1);
        EXPECT_EQ(ui_te_selecting(te), s.selecting);
    }
    // The text shrinks under a held button: the anchor stays inside it.
    ui_te_press(te, at(l2 + 4), false);
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>("ab"), 2);
    ui_te_drag(te, at(0));
    EXPECT_EQ(ui_te_sel_start(te), 0);
    EXPECT_EQ(ui_te_sel_end(te), 2);
    ui_te_release(te, at(0));
    ui_te_dispose(te);
    ui_dispose_window(w);
}

TEST(UiText, TheCaretBlinksOnIdleOnlyWhileActiveWithAnEmptySelection)
{
    ASSERT_EQ(ui_init(), 1);
    host_clock_fake_on(0);
    UiWindow* w = window();
    UiTE* te = text_in(w, "abc");
    auto caret_widget = [&] {
        for (QObject* o : static_cast<QWidget*>(ui_window_widget(w))->findChildren<QWidget*>())
            if (auto* c = qobject_cast<QWidget*>(o); c && c->autoFillBackground() && c->width() == 1) return c;
        return static_cast<QWidget*>(nullptr);
    };
    EXPECT_FALSE(ui_te_caret_shown(te));
    ui_te_activate(te);
    ASSERT_TRUE(ui_te_caret_shown(te));
    ASSERT_NE(caret_widget(), nullptr);
    EXPECT_TRUE(caret_widget()->isVisible());
    struct { uint32_t ms; bool shown; } steps[] = {
        {500, true},     // 30 ticks: not yet
        {50, false},     // 33 ticks: off
        {550, true},     // 33 more: on again
    };
    for (auto s : steps) {
        host_clock_fake_advance(s.ms);
        ui_te_idle(te);
        EXPECT_EQ(ui_te_caret_shown(te), s.shown) << s.ms;
        EXPECT_EQ(caret_widget()->isVisible(), s.shown) << s.ms;
    }
    ui_te_set_select(te, 0, 2);
    EXPECT_FALSE(ui_te_caret_shown(te));
    ui_te_set_select(te, 1, 1);
    ui_te_deactivate(te);
    host_clock_fake_advance(2000);
    ui_te_idle(te);
    EXPECT_FALSE(ui_te_caret_shown(te));
    EXPECT_FALSE(caret_widget()->isVisible());
    ui_te_dispose(te);
    ui_dispose_window(w);
    host_clock_fake_off();
}

namespace {

struct Layout {
    std::vector<int32_t> starts;
    std::vector<int16_t> heights;
    bool operator==(const Layout&) const = default;
};

Layout layout_of(UiTE* te)
{
    Layout l;
    const int32_t n = ui_te_n_lines(te);
    for (int32_t k = 0; k <= n; ++k) l.starts.push_back(ui_te_line_start(te, k));
    for (int32_t k = 0; k < std::max(n, 1); ++k) l.heights.push_back(ui_te_line_height(te, k));
    return l;
}

}  // namespace

// Lines are kept as the text changes, from the paragraph an edit touches
// on: after every insert, delete, restyle and trim they equal the lines of
// the same text wrapped afresh (a change of width and back wraps it all).
TEST(UiText, LinesKeptAcrossEditsEqualTheTextWrappedAfresh)
{
    ASSERT_EQ(ui_init(), 1);
    const UiTEStyle styles[] = {{3, 9, 0, {0, 0, 0}}, {3, 9, kUiBold, {0, 0, 0}}, {4, 14, 0, {0, 0, 0xFFFF}},
                                {3, 20, kUiItalic, {0x4444, 0x4444, 0x4444}}};
    // Words, blanks that hang past the edge, words wider than the view,
    // line ends alone and in runs, bytes of no width, upper-half bytes.
    const std::string pieces[] = {"word ", "a", " ", "    ", "\r", "\r\r", std::string(50, 'm'), "x\x01\x02y",
                                  "two words ", "\xA5\xDB\x8E", "end.\r"};
    const GfxRect view{0, 0, 100, 120};
    UiTE* te = ui_te_new(nullptr, view, styles[0]);
    unsigned seed = 12345;
    auto pick = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % n);
    };
    for (int step = 0; step < 4000; ++step) {
        const int32_t n = ui_te_length(te);
        const int32_t at = pick(unsigned(n) + 1);
        switch (pick(5)) {
        case 0:
        case 1: {   // insert somewhere, most often at the end
            const std::string& p = pieces[pick(std::size(pieces))];
            const int32_t where = pick(2) ? n : at;
            ui_te_set_select(te, where, where);
            ui_te_styled_insert(te, reinterpret_cast<const uint8_t*>(p.data()), p.size(), styles[pick(4)]);
            break;
        }
        case 2:     // delete a short range
            ui_te_set_select(te, at, at + pick(30));
            ui_te_delete(te);
            break;
        case 3:     // restyle a range
            ui_te_set_style(te, at, at + pick(40), styles[pick(4)]);
            break;
        case 4:     // trim the top to a line start, as a full transcript does
            if (n > 1500) {
                ui_te_set_select(te, 0, ui_te_line_start(te, 1 + pick(uint32_t(std::max(1, ui_te_n_lines(te) - 1)))));
                ui_te_delete(te);
            }
            break;
        }
        const Layout kept = layout_of(te);
        ui_te_set_view(te, GfxRect{0, 0, 100, 170});
        ui_te_set_view(te, view);
        ASSERT_EQ(kept, layout_of(te)) << "step " << step << ", " << ui_te_length(te) << " bytes";
    }
    ui_te_dispose(te);
}

// The widget holds the lines in view only, from the one at the view's top
// (also when that line is partly above it) to the one at its bottom.
TEST(UiText, TheWidgetHoldsTheLinesInView)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = window();
    const UiTEStyle st{3, 12, 0, {0, 0, 0}};
    UiTE* te = ui_te_new(w, GfxRect{10, 10, 70, 290}, st);
    std::string all;
    for (int i = 0; i < 100; ++i) all += "line " + std::to_string(i) + (i < 99 ? "\r" : "");
    ui_te_set_text(te, reinterpret_cast<const uint8_t*>(all.data()), all.size());
    const int16_t h = ui_te_line_height(te, 0);
    ASSERT_GT(h, 0);
    struct Case {
        int32_t scroll;
        int first;
    };
    const Case cases[] = {{0, 0}, {40 * h, 40}, {40 * h + h / 2, 40}, {95 * h, 95}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll);
        ui_te_scroll(te, int16_t(ui_te_scroll_offset(te) - c.scroll));
        ASSERT_EQ(ui_te_scroll_offset(te), c.scroll);
        std::string want;
        const int last = std::min(99, (c.scroll + 60 - 1) / h);   // the line at the view's last row
        for (int i = c.first; i <= last; ++i) want += "line " + std::to_string(i) + (i < 99 ? "\r" : "");
        EXPECT_EQ(ui_te_shown(te), want);
    }
    ui_te_dispose(te);
    ui_dispose_window(w);
}
