/*
 * Checks cursor art from its text rows to Qt's override cursor, and how mouse movement ends an
 * event wait. The first test registers a drawn cross as a resource, makes it current and reads
 * pixels back from the bitmap and mask. The second sends moves straight to a window's widget and
 * follows the null records that come out of the wait. Both depend on Qt having started, and the
 * cursor and resource table are shared by the process, so the first test puts them back.
 */
#include "host/ui/ui_cursor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QMouseEvent>
#include <QWidget>

#include "host/ui/ui_resources.h"
#include "host/ui/ui_window.h"

namespace {

// The ten rows not given are null and count as clear. The hot spot is the centre, where the two
// bars cross.
const UiCursorArt kCross = {{
    "...#............",
    "...#............",
    "ooo#ooo.........",
    "#######.........",
    "ooo#ooo.........",
    "...#............",
}, 3, 3};

// Delivers the move directly, without the real pointer, and handles it before returning. The
// global point is worked out from the local one because event records carry global positions.
void move_mouse(UiWindow* w, int x, int y)
{
    auto* qw = static_cast<QWidget*>(ui_window_widget(w));
    QPointF local(x, y);
    QMouseEvent e(QEvent::MouseMove, local, qw->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(qw, &e);
}

}  // namespace

TEST(UiCursor, ArtBecomesTheCursorOfEveryWindowWithItsHotSpot)
{
    ASSERT_EQ(ui_init(), 1);
    const UiResource rows[] = {{kUiResCursor, 77, &kCross}};
    ui_add_resources(rows, 1);
    ASSERT_EQ(ui_get_cursor(77), &kCross);
    EXPECT_EQ(ui_get_cursor(78), nullptr);

    ui_set_cursor(ui_get_cursor(77));
    const QCursor* c = QGuiApplication::overrideCursor();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->shape(), Qt::BitmapCursor);
    EXPECT_EQ(c->hotSpot(), QPoint(3, 3));
    QImage bits = c->bitmap().toImage(), mask = c->mask().toImage();
    // '#' black: both bits; 'o' white: mask only; '.' clear: neither.
    struct { int h, v; bool bit, mask; } px[] = {{3, 0, true, true}, {0, 2, false, true}, {0, 0, false, false},
                                                 {6, 3, true, true}, {7, 3, false, false}};
    // The points cover each kind of character and an edge: row 3 has seven '#', so column 6 is set
    // and column 7 is clear, which a reversed bit order would swap.
    for (auto p : px) {
        EXPECT_EQ(bits.pixelIndex(p.h, p.v) != 0, p.bit) << p.h << "," << p.v;
        EXPECT_EQ(mask.pixelIndex(p.h, p.v) != 0, p.mask) << p.h << "," << p.v;
    }
    EXPECT_EQ(ui_current_cursor(), &kCross);
    ui_set_cursor(nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    EXPECT_EQ(ui_current_cursor(), nullptr);
    ui_reset_resources();
}

TEST(UiCursor, MouseMovesAndRestsEndTheWaitWithANullRecord)
{
    ASSERT_EQ(ui_init(), 1);
    UiWindowDesc d;
    d.bounds = GfxRect{100, 100, 200, 300};
    UiWindow* w = ui_new_window(d);
    T_UiEvent ev;
    // Empties the queue and answers the new window's first updates, so that the waits below are
    // not ended by leftovers.
    ui_flush_events(kUiEveryEvent);
    while (ui_wait_next_event(kUiEveryEvent, &ev, 0))
        if (ev.what == kUiUpdateEvt) { ui_begin_update(ev.window); ui_end_update(ev.window); }

    // A move over the window ends even a forever wait, at the new point.
    move_mouse(w, 20, 10);
    uint32_t moved_at = ui_tick_count();
    // False means a null record, yet the record is still filled in. With so long a limit, a move
    // that failed to end the wait would hang here.
    ASSERT_FALSE(ui_wait_next_event(kUiEveryEvent & ~(1 << kUiUpdateEvt), &ev, 0x7FFFFFFF));
    EXPECT_EQ(ev.what, kUiNullEvent);
    UiPoint p = ui_global_to_local(w, ev.where);
    EXPECT_EQ(p.h, 20);
    EXPECT_EQ(p.v, 10);
    // Staying there: one more null record once the mouse has rested.
    ASSERT_FALSE(ui_wait_next_event(kUiEveryEvent & ~(1 << kUiUpdateEvt), &ev, 0x7FFFFFFF));
    // The tick was read after the move, so it may already be one later than the move itself; hence
    // the 1 taken off.
    EXPECT_GE(ev.when - moved_at, kUiMouseRestTicks - 1);
    // The same point again is no move: a short wait just times out.
    move_mouse(w, 20, 10);
    uint32_t t0 = ui_tick_count();
    EXPECT_FALSE(ui_wait_next_event(kUiEveryEvent & ~(1 << kUiUpdateEvt), &ev, 3));
    // One tick of slack on a wait of 3. A wait ended at once by a supposed move would fall short
    // of 2.
    EXPECT_GE(ev.when - t0, 2u);
    // Records that named the window go with it.
    move_mouse(w, 30, 30);
    // The move just sent has not been fetched yet, so its record could still name the window when
    // it is disposed of.
    ui_dispose_window(w);
    while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) EXPECT_NE(ev.window, w);
}
