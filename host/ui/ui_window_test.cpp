#include "host/ui/ui_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QImage>
#include <QToolTip>
#include <QWidget>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/ui/ui_copy.h"
#include "host/ui/ui_draw.h"
#include "host/wake.h"

namespace {

UiWindow* make_window(int16_t left = 40, int16_t top = 60, int16_t w = 120, int16_t h = 80)
{
    UiWindowDesc s;
    s.bounds = GfxRect{top, left, int16_t(top + h), int16_t(left + w)};
    s.title = "Test \xA5";   // bullet in Mac Roman
    return ui_new_window(s);
}

// Drains whatever the window's creation queued (activation and the like),
// drawing nothing on its first update.
void drain()
{
    T_UiEvent ev;
    while (ui_wait_next_event(kUiEveryEvent, &ev, 0))
        if (ev.what == kUiUpdateEvt) {
            ui_begin_update(ev.window);
            ui_end_update(ev.window);
        }
}

void send_key(UiWindow* w, int key, Qt::KeyboardModifiers mods, const QString& text, bool press = true)
{
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(static_cast<QWidget*>(ui_window_widget(w)), &e);
}

}  // namespace

TEST(UiWindow, UpdateRecordsComeOnlyFromInvalidRegions)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = make_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui_get_wtitle(w), "Test \xA5");
    EXPECT_EQ(static_cast<QWidget*>(ui_window_widget(w))->windowTitle(), QString::fromUtf8("Test \xE2\x80\xA2"));
    // A window shown is drawn first: one update record for all of it.
    T_UiEvent first;
    ASSERT_TRUE(ui_wait_next_event(1 << kUiUpdateEvt, &first, 0));
    GfxRect all = ui_begin_update(w);
    EXPECT_EQ(all.bottom - all.top, 80);
    EXPECT_EQ(all.right - all.left, 120);
    ui_end_update(w);
    drain();
    T_UiEvent ev;
    // The desktop repainting the window (exposure) makes no update record.
    static_cast<QWidget*>(ui_window_widget(w))->repaint();
    EXPECT_FALSE(ui_wait_next_event(kUiEveryEvent, &ev, 0));
    EXPECT_EQ(ev.what, kUiNullEvent);

    ui_inval_rect(w, GfxRect{10, 10, 20, 30});
    ui_inval_rect(w, GfxRect{50, 5, 60, 8});
    ASSERT_TRUE(ui_wait_next_event(kUiEveryEvent, &ev, 0));
    EXPECT_EQ(ev.what, kUiUpdateEvt);
    EXPECT_EQ(ev.message, reinterpret_cast<uintptr_t>(w));
    GfxRect r = ui_begin_update(w);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom, 60);
    EXPECT_EQ(r.right, 30);
    ui_end_update(w);
    EXPECT_FALSE(ui_wait_next_event(kUiEveryEvent, &ev, 0));
    // A rectangle validated before the update leaves no record.
    ui_inval_rect(w, GfxRect{0, 0, 5, 5});
    ui_valid_rect(w, GfxRect{0, 0, 5, 5});
    EXPECT_FALSE(ui_wait_next_event(kUiEveryEvent, &ev, 0));
    ui_dispose_window(w);
}

TEST(UiWindow, KeysBecomeMacRomanRecordsWithCtrlAsCommandAndAltAsOption)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = make_window();
    drain();
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;     // UTF-8, as the desktop gives it
        uint32_t ch;          // character code of the record
        uint32_t code;        // virtual key code, or 0xFF: not checked
        uint16_t mods_set, mods_clear;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", 'a', 0x00, 0, kUiCmdKey | kUiOptionKey},
        {Qt::Key_Q, Qt::ControlModifier, "\x11", 'q', 0x0C, kUiCmdKey | kUiControlKey, kUiOptionKey},
        {Qt::Key_W, Qt::ControlModifier, "\x17", 'w', 0x0D, kUiCmdKey, kUiOptionKey},
        {Qt::Key_F8, Qt::ControlModifier, "", 16, kUiKeyF8, kUiCmdKey, 0},
        {Qt::Key_Q, Qt::AltModifier, "q", 'q', 0x0C, kUiOptionKey, kUiCmdKey},
        {Qt::Key_Period, Qt::ControlModifier, ".", '.', 0xFF, kUiCmdKey, 0},
        {0, Qt::NoModifier, "\xC3\xA9", 0x8E, 0xFF, 0, kUiCmdKey},   // é in Mac Roman
        {Qt::Key_Return, Qt::NoModifier, "\r", 13, kUiKeyReturn, 0, kUiCmdKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        send_key(w, c.key, c.mods, QString::fromUtf8(c.text));
        T_UiEvent ev;
        ASSERT_TRUE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
        EXPECT_EQ(ev.window, w);
        EXPECT_EQ(ev.message & kUiCharCodeMask, c.ch);
        if (c.code != 0xFF) {
            EXPECT_EQ((ev.message & kUiKeyCodeMask) >> 8, c.code);
        }
        EXPECT_EQ(ev.modifiers & c.mods_set, c.mods_set);
        EXPECT_EQ(ev.modifiers & c.mods_clear, 0);
    }
    // A character with no Mac Roman form is not typed.
    send_key(w, 0, Qt::NoModifier, QString::fromUtf8("\xE4\xB8\x80"));
    T_UiEvent ev;
    EXPECT_FALSE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    ui_dispose_window(w);
}

TEST(UiWindow, FocusLossReleasesHeldKeys)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = make_window();
    send_key(w, Qt::Key_Control, Qt::ControlModifier, "");
    EXPECT_TRUE(ui_key_down(kUiKeyControl));
    EXPECT_NE(ui_modifiers() & kUiControlKey, 0);
    auto* qw = static_cast<QWidget*>(ui_window_widget(w));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), qw->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(qw, &press);
    EXPECT_TRUE(ui_button());
    QEvent deact(QEvent::WindowDeactivate);
    QApplication::sendEvent(qw, &deact);
    EXPECT_FALSE(ui_button());   // nor can the button stay held
    EXPECT_FALSE(ui_key_down(kUiKeyControl));
    EXPECT_EQ(ui_modifiers() & kUiControlKey, 0);
    T_UiEvent ev;
    bool saw_deactivate = false;
    while (ui_wait_next_event(kUiEveryEvent & ~(1 << kUiUpdateEvt), &ev, 0))
        if (ev.what == kUiActivateEvt && ev.window == w && !(ev.modifiers & kUiActiveFlag)) saw_deactivate = true;
    EXPECT_TRUE(saw_deactivate);
    ui_dispose_window(w);
}

TEST(UiWindow, WindowManagerCloseAndResizeArriveAsClicks)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindowDesc s;
    s.bounds = GfxRect{50, 50, 150, 250};
    s.growable = true;
    UiWindow* w = ui_new_window(s);
    drain();
    auto* qw = static_cast<QWidget*>(ui_window_widget(w));
    qw->close();
    T_UiEvent ev;
    ASSERT_TRUE(ui_wait_next_event(1 << kUiMouseDown, &ev, 0));
    UiWindow* hit = nullptr;
    EXPECT_EQ(ui_find_window(ev, &hit), kUiInGoAway);
    EXPECT_EQ(hit, w);
    EXPECT_TRUE(qw->isVisible());   // the program decides whether it closes
    qw->resize(300, 120);
    ASSERT_TRUE(ui_wait_next_event(1 << kUiMouseDown, &ev, 0));
    EXPECT_EQ(ui_find_window(ev, &hit), kUiInGrow);
    EXPECT_EQ(ui_grow_window(w, ev), (120 << 16) | 300);
    EXPECT_EQ(ui_window_surface(w)->width, 300);
    EXPECT_EQ(ui_window_surface(w)->height, 120);
    // The new strip is invalid: an update record follows.
    ASSERT_TRUE(ui_wait_next_event(kUiEveryEvent, &ev, 0));
    EXPECT_EQ(ev.what, kUiUpdateEvt);
    ui_dispose_window(w);
}

TEST(UiWindow, WaitWakesOnTheWakeDescriptorEvenWhenSignalledBefore)
{
    ASSERT_EQ(ui_init(), 1);
    T_UiEvent ev;
    // Given before the wait: the wait returns at once instead of sleeping.
    host_wake_signal();
    EXPECT_FALSE(ui_wait_next_event(kUiEveryEvent, &ev, 0x7FFFFFFF));
    EXPECT_EQ(ev.what, kUiNullEvent);
    // From another thread during a forever-wait.
    std::thread t([] { host_wake_signal(); });
    EXPECT_FALSE(ui_wait_next_event(kUiEveryEvent, &ev, 0x7FFFFFFF));
    t.join();
}

TEST(UiWindow, FrontToBackListFollowsSelectAndSendBehind)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* a = make_window();
    UiWindow* b = make_window();
    UiWindow* c = make_window();
    EXPECT_EQ(ui_front_window(), c);
    EXPECT_EQ(ui_next_window(c), b);
    ui_select_window(a);
    EXPECT_EQ(ui_front_window(), a);
    EXPECT_EQ(ui_next_window(a), c);
    ui_send_behind(a, b);
    EXPECT_EQ(ui_front_window(), c);
    EXPECT_EQ(ui_next_window(b), a);
    ui_send_behind(c, nullptr);
    EXPECT_EQ(ui_front_window(), b);
    ui_dispose_window(a);
    ui_dispose_window(b);
    ui_dispose_window(c);
}

// A move places the content's top-left, as the bounds report it, so a
// window put back where its bounds said it was does not creep by its frame.
TEST(UiWindow, AMovePlacesTheContentWhereTheBoundsReportIt)
{
    ASSERT_EQ(ui_init(), 1);
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        UiWindow* w = make_window();
        if (shown) ui_show_window(w);
        drain();
        ui_move_window(w, 150, 90);
        GfxRect b = ui_window_bounds(w);
        EXPECT_EQ(b.left, 150);
        EXPECT_EQ(b.top, 90);
        EXPECT_EQ(b.right - b.left, 120);
        EXPECT_EQ(b.bottom - b.top, 80);
        for (int i = 0; i < 3; ++i) ui_move_window(w, ui_window_bounds(w).left, ui_window_bounds(w).top);
        EXPECT_EQ(ui_window_bounds(w).left, 150);
        EXPECT_EQ(ui_window_bounds(w).top, 90);
        ui_dispose_window(w);
    }
}

TEST(UiWindow, TicksCarryTheTestOffsetAndFollowTheClock)
{
    host_clock_fake_on(0);
    ui_ticks_set_offset(0xFFFFFFF0u);
    uint32_t t0 = ui_tick_count();
    EXPECT_EQ(t0, 0xFFFFFFF0u);
    host_clock_fake_advance(1000);
    EXPECT_EQ(ui_tick_count(), 0x2Cu);   // wrapped after 60 ticks
    ui_ticks_set_offset(0);
    host_clock_fake_off();
}

namespace {

bool ink(QRgb c) { return qGray(c) < 128; }

// Aligned 2 by 2 blocks of device pixels in the rectangle (device
// coordinates) that are not all one colour: none when the window is merely
// enlarged pixel for pixel.
int mixed_blocks(const QImage& img, const QRect& r)
{
    int n = 0;
    for (int y = r.top() & ~1; y + 1 <= r.bottom(); y += 2)
        for (int x = r.left() & ~1; x + 1 <= r.right(); x += 2) {
            const QRgb a = img.pixel(x, y);
            n += img.pixel(x + 1, y) != a || img.pixel(x, y + 1) != a || img.pixel(x + 1, y + 1) != a;
        }
    return n;
}

// The columns from the first to the last one with ink in rows [top, bottom).
std::pair<int, int> ink_columns(const QImage& img, int top, int bottom)
{
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = top; y < bottom; ++y)
            if (ink(img.pixel(x, y))) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

}  // namespace

// At a scale factor of 2 (a high-density screen) a window stays on the
// screen, which is half as large in the program's coordinates, and what the
// program draws shows at device resolution: a 1-pixel line is 2 device
// pixels thick, slanted lines and letters have edges finer than 2 by 2
// blocks, while the surface keeps the program's own pixels and the text its
// logical width. Run in a fresh process: the factor is read when Qt starts.
TEST(UiWindowDeathTest, AtScaleFactorTwoWindowsAreDrawnAtDeviceResolutionOnTheScreen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QT_SCALE_FACTOR", "2", 1);
            if (ui_init() != 1) std::exit(10);
            const GfxRect screen = ui_main_screen_bounds();
            UiWindow* w = make_window(0, screen.bottom - 40, 100, 60);   // its lower part below the screen
            const GfxRect b = ui_window_bounds(w);
            if (b.bottom > screen.bottom || b.top < screen.top || b.bottom - b.top != 60) std::exit(11);
            auto* qw = static_cast<QWidget*>(ui_window_widget(w));
            if (qw->devicePixelRatioF() != 2.0) std::exit(12);

            ui_set_port(ui_window_port(w));
            ui_move_to(5, 40);   // a 1-pixel line across at row 40
            ui_line_to(95, 40);
            ui_move_to(5, 44);   // a slanted one below it
            ui_line_to(95, 54);
            ui_move_to(5, 25);
            static const uint8_t kText[] = "Wavy text";
            ui_draw_text(kText, sizeof kText - 1);
            const int16_t text_end = ui_get_port()->pen.h;

            const QImage img = qw->grab().toImage();
            if (img.width() != 200 || img.height() != 120) std::exit(13);
            // The line: device rows 80 and 81 inked, the rows around them not.
            for (int x = 10; x < 190; ++x)
                if (!ink(img.pixel(x, 80)) || !ink(img.pixel(x, 81)) || ink(img.pixel(x, 79)) || ink(img.pixel(x, 82)))
                    std::exit(14);
            // Letters and the slanted line at device resolution.
            if (mixed_blocks(img, QRect(0, 20, 200, 36)) < 20) std::exit(15);
            if (mixed_blocks(img, QRect(0, 86, 200, 34)) < 20) std::exit(16);
            // The surface keeps the logical drawing: the same line, the
            // text as wide as the pen moved, to a pixel.
            const GfxSurface* s = ui_window_surface(w);
            const QImage surface(s->base, s->width, s->height, qsizetype(s->row_bytes), QImage::Format_RGB32);
            if (!ink(surface.pixel(50, 40)) || ink(surface.pixel(50, 39)) || ink(surface.pixel(50, 41))) std::exit(17);
            const auto logical = ink_columns(surface, 10, 30);
            const auto device = ink_columns(img, 20, 60);
            if (logical.first < 5 || logical.second >= text_end) std::exit(18);
            if (std::abs(device.first / 2 - logical.first) > 1 || std::abs(device.second / 2 - logical.second) > 1)
                std::exit(19);

            // A larger window keeps what was drawn at device resolution;
            // the new area is white.
            ui_size_window(w, 120, 60);
            const QImage grown = qw->grab().toImage();
            if (grown.width() != 240) std::exit(20);
            if (mixed_blocks(grown, QRect(0, 20, 200, 36)) != mixed_blocks(img, QRect(0, 20, 200, 36))) std::exit(21);
            for (int x = 200; x < 240; ++x)
                if (grown.pixel(x, 30) != 0xFFFFFFFF) std::exit(22);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// In a death test's child: Qt started at a scale factor of 2, and a
// 100 x 60 window at (20, 40) on its screen of pixel ratio 2; the child
// exits with 10 or 11 when that fails.
UiWindow* window_at_ratio_two()
{
    setenv("QT_SCALE_FACTOR", "2", 1);
    if (ui_init() != 1) std::exit(10);
    UiWindow* w = make_window(20, 40, 100, 60);
    if (static_cast<QWidget*>(ui_window_widget(w))->devicePixelRatioF() != 2.0) std::exit(11);
    return w;
}

}  // namespace

// At a scale factor of 2, a picture written straight into a window's
// surface (as video frames are) reaches the screen when presented, though
// the window shows its device image there; what the port drew around it
// stays.
TEST(UiWindowDeathTest, AtScaleFactorTwoAPicturePresentedInTheSurfaceShows)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UiWindow* w = window_at_ratio_two();
            auto* qw = static_cast<QWidget*>(ui_window_widget(w));
            ui_set_port(ui_window_port(w));
            ui_move_to(5, 5);   // a port drawing beside the picture
            ui_line_to(95, 5);
            GfxSurface* s = ui_window_surface(w);
            for (int y = 20; y < 50; ++y)
                for (int x = 30; x < 70; ++x) gfx_set_pixel(s, x, y, 0xFF00C000u);
            ui_present_surface(w, GfxRect{20, 30, 50, 70});
            const QImage img = qw->grab().toImage();
            for (int y = 42; y < 98; ++y)
                for (int x = 62; x < 138; ++x)
                    if ((img.pixel(x, y) & 0xFFFFFF) != 0x00C000) std::exit(12);
            if (!ink(img.pixel(100, 10)) || (img.pixel(20, 60) & 0xFFFFFF) != 0xFFFFFF) std::exit(13);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// At a scale factor of 2, a picture copied into a window (as the address
// book's icons are) shows on the screen: a plain copy over all of its
// rectangle, an OR copy only where the source is not white, so a port's
// line under its white part stays at device resolution.
TEST(UiWindowDeathTest, AtScaleFactorTwoPicturesCopiedIntoAWindowShow)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UiWindow* w = window_at_ratio_two();
            auto* qw = static_cast<QWidget*>(ui_window_widget(w));
            GfxSurface icon;
            if (!gfx_surface_new(&icon, 32, 20, 10)) std::exit(12);
            gfx_fill_rect(&icon, GfxRect{0, 0, 10, 20}, gfx_native(32, 0xFFFF, 0xFFFF, 0xFFFF));
            gfx_fill_rect(&icon, GfxRect{0, 0, 10, 10}, gfx_native(32, 0, 0xC000, 0));   // left half green
            ui_set_port(ui_window_port(w));
            ui_move_to(0, 35);   // a line across where the OR copy's white half lands
            ui_line_to(99, 35);
            ui_copy_bits_to_window(&icon, w, GfxRect{0, 0, 10, 20}, GfxRect{10, 10, 20, 30}, kUiSrcCopy);
            ui_copy_bits_to_window(&icon, w, GfxRect{0, 0, 10, 20}, GfxRect{30, 50, 40, 70}, kUiSrcOr);
            const QImage img = qw->grab().toImage();
            auto green = [&](int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0x00C000; };
            auto white = [&](int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; };
            if (!green(25, 25) || !green(38, 38) || !white(45, 25) || !white(58, 38)) std::exit(13);
            if (!green(105, 65) || !green(118, 78)) std::exit(14);
            // The line under the OR copy's white half: 2 device rows, still
            // drawn at device resolution.
            for (int x = 122; x < 138; ++x)
                if (!ink(img.pixel(x, 70)) || !ink(img.pixel(x, 71)) || ink(img.pixel(x, 69))) std::exit(15);
            gfx_surface_dispose(&icon);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A drawn window's named areas: the pointer resting on one shows its name
// as a tooltip (nothing elsewhere), and assistive tools see each as a push
// button of that name at its place; a new list replaces the old one.
TEST(UiWindow, NamedAreasHaveTooltipsAndAccessibleNames)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindow* w = make_window(40, 60, 120, 80);
    auto* qw = static_cast<QWidget*>(ui_window_widget(w));
    ui_set_named_areas(w, {{GfxRect{5, 10, 21, 30}, "Back"}, {GfxRect{5, 40, 21, 60}, "Send"}});
    auto tip_at = [&](int h, int v) {
        QToolTip::hideText();
        QHelpEvent e(QEvent::ToolTip, QPoint(h, v), qw->mapToGlobal(QPoint(h, v)));
        QApplication::sendEvent(qw, &e);
        return e.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tip_at(15, 10), "Back");
    EXPECT_EQ(tip_at(50, 20), "Send");
    EXPECT_EQ(tip_at(90, 50), "");

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(qw);
    ASSERT_NE(a, nullptr);
    auto names = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < a->childCount(); ++i) {
            QAccessibleInterface* c = a->child(i);
            if (c == nullptr || c->role() != QAccessible::Button) continue;
            out.push_back(c->text(QAccessible::Name).toStdString());
            EXPECT_EQ(a->indexOfChild(c), i);
            EXPECT_EQ(c->parent(), a);
        }
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Back", "Send"}));
    QAccessibleInterface* send = a->child(a->childCount() - 1);
    EXPECT_EQ(send->rect(), QRect(qw->mapToGlobal(QPoint(40, 5)), QSize(20, 16)));
    ui_set_named_areas(w, {{GfxRect{5, 10, 21, 30}, "Help"}});
    EXPECT_EQ(names(), (std::vector<std::string>{"Help"}));
    EXPECT_EQ(tip_at(50, 20), "");
    ui_dispose_window(w);
}
