#include "host/ui/ui_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <vector>

#include "host/clock.h"
#include "host/ui/ui_draw.h"

namespace {

// Test template: OK, Cancel, a name field, a password field, a check box,
// a slider, a label.
const UiDialogItem kItems[] = {
    {kUiItemButton, {120, 200, 140, 270}, "OK", true},
    {kUiItemButton, {120, 110, 140, 180}, "Cancel", true},
    {kUiItemEdit, {10, 100, 30, 270}, "", true},
    {kUiItemPassword, {40, 100, 60, 270}, "", true},
    {kUiItemCheck, {70, 10, 90, 200}, "Remember", true},
    {kUiItemSlider, {95, 10, 115, 210}, nullptr, true, 0, 100, 0},
    {kUiItemStatic, {10, 10, 30, 95}, "Name:", false},
};
const UiDialogTemplate kTemplate{900, {100, 100, 250, 380}, "Test", kItems, 7};

struct UiDialogTest : ::testing::Test {
    UiDialog* d = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(ui_init(), 1);
        d = ui_get_new_dialog(kTemplate);
        ASSERT_NE(d, nullptr);
        ui_set_dialog_cancel_item(d, 2);
        ui_show_window(ui_dialog_window(d));
        ui_select_window(ui_dialog_window(d));
        T_UiEvent ev;
        while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) {
            UiDialog* dd;
            int16_t hit;
            if (ev.what == kUiUpdateEvt) {
                EXPECT_FALSE(ui_dialog_select(ev, &dd, &hit));   // draws, no hit
            }
        }
    }
    void TearDown() override { ui_dispose_dialog(d); }

    QWidget* widget() { return static_cast<QWidget*>(ui_window_widget(ui_dialog_window(d))); }
    QWidget* control(int16_t i) { return static_cast<QWidget*>(ui_item_widget(d, i)); }

    void key(int qt, const QString& text, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, qt, m, text);
        QApplication::sendEvent(widget(), &e);
    }
    void click(QWidget* w, QPoint at)
    {
        QPoint g = w->mapToGlobal(at);
        QMouseEvent p(QEvent::MouseButtonPress, at, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &p);
        QMouseEvent r(QEvent::MouseButtonRelease, at, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &r);
    }
    // Next record through DialogSelect: the item it reports, or 0.
    int16_t select()
    {
        T_UiEvent ev;
        if (!ui_wait_next_event(kUiEveryEvent, &ev, 0)) return -1;
        UiDialog* dd = nullptr;
        int16_t hit = 0;
        if (!ui_is_dialog_event(ev)) return -2;
        bool r = ui_dialog_select(ev, &dd, &hit);
        return r && dd == d ? hit : 0;
    }
};

}  // namespace

TEST_F(UiDialogTest, KeysReachTheFocusedFieldAndEveryKeyIsAHit)
{
    EXPECT_EQ(ui_dialog_focus_item(d), 3);   // the first field
    key(Qt::Key_B, "b");
    key(Qt::Key_O, "o");
    key(0, QString::fromUtf8("\xC3\xA9"));   // é, Mac Roman 0x8E
    EXPECT_EQ(select(), 3);
    EXPECT_EQ(select(), 3);
    EXPECT_EQ(select(), 3);
    EXPECT_EQ(ui_get_item_text(d, 3), "bo\x8E");
    key(Qt::Key_Backspace, "");
    EXPECT_EQ(select(), 3);
    EXPECT_EQ(ui_get_item_text(d, 3), "bo");
    // Tab moves to the password field; keys go there, hidden on screen.
    key(Qt::Key_Tab, "\t");
    EXPECT_EQ(select(), 4);
    EXPECT_EQ(ui_dialog_focus_item(d), 4);
    key(Qt::Key_S, "s");
    key(Qt::Key_3, "3");
    EXPECT_EQ(select(), 4);
    EXPECT_EQ(select(), 4);
    EXPECT_EQ(ui_get_item_text(d, 4), "s3");
    EXPECT_NE(static_cast<QLineEdit*>(control(4))->displayText(), QString("s3"));
    // Tab wraps round to the name field; Shift-Tab goes back.
    key(Qt::Key_Tab, "\t");
    EXPECT_EQ(select(), 3);
    key(Qt::Key_Backtab, "", Qt::ShiftModifier);
    EXPECT_EQ(select(), 4);
    // A click in a field is a hit on it and moves the focus.
    click(control(3), QPoint(5, 5));
    EXPECT_EQ(select(), 3);
    EXPECT_EQ(ui_dialog_focus_item(d), 3);
}

TEST_F(UiDialogTest, CheckBoxChangesOnlyWhenTheProgramSetsIt)
{
    auto* box = static_cast<QCheckBox*>(control(5));
    click(box, QPoint(5, box->height() / 2));
    EXPECT_EQ(select(), 5);                 // the click is a hit
    EXPECT_FALSE(box->isChecked());         // but nothing changed
    EXPECT_EQ(ui_get_control_value(d, 5), 0);
    ui_set_control_value(d, 5, 1);
    EXPECT_TRUE(box->isChecked());
    click(box, QPoint(5, box->height() / 2));
    EXPECT_EQ(select(), 5);
    EXPECT_EQ(ui_get_control_value(d, 5), 1);
    // A click on the label's background and on a disabled item reports nothing.
    click(widget(), QPoint(20, 20));   // "Name:", not enabled
    EXPECT_EQ(select(), 0);
    ui_flush_events(kUiEveryEvent);    // its mouse-up
    ui_hilite_control(d, 1, 255);
    click(control(1), QPoint(5, 5));
    EXPECT_EQ(select(), -1);           // a disabled button makes no record
    ui_hilite_control(d, 1, 0);
    click(control(1), QPoint(5, 5));
    EXPECT_EQ(select(), 1);
}

std::vector<int16_t> g_actions;

TEST_F(UiDialogTest, SliderActsMidDragAndReportsItsItemOnRelease)
{
    g_actions.clear();
    ui_set_control_action(d, 6, [](UiDialog*, int16_t, int16_t v) { g_actions.push_back(v); });
    auto* sl = static_cast<QSlider*>(control(6));
    QStyleOptionSlider opt;
    opt.initFrom(sl);
    opt.orientation = Qt::Horizontal;
    opt.minimum = sl->minimum();
    opt.maximum = sl->maximum();
    opt.sliderPosition = sl->sliderPosition();
    opt.sliderValue = sl->value();
    opt.subControls = QStyle::SC_SliderHandle;
    QRect handle = sl->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, sl);
    QPoint at = handle.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, sl->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(sl, &press);
    ASSERT_TRUE(sl->isSliderDown());
    // The drag and the release arrive while DialogSelect tracks.
    for (int dx : {40, 80}) {
        QPoint p = at + QPoint(dx, 0);
        QCoreApplication::postEvent(sl, new QMouseEvent(QEvent::MouseMove, p, sl->mapToGlobal(p), Qt::NoButton,
                                                         Qt::LeftButton, Qt::NoModifier));
    }
    QPoint end = at + QPoint(80, 0);
    QCoreApplication::postEvent(sl, new QMouseEvent(QEvent::MouseButtonRelease, end, sl->mapToGlobal(end),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    T_UiEvent ev;
    ASSERT_TRUE(ui_event_avail(1 << kUiMouseDown, &ev));
    ui_flush_events(uint16_t(~(1 << kUiMouseDown)));
    EXPECT_EQ(select(), 6);
    ASSERT_EQ(g_actions.size(), 2u);   // one action per move, before the release
    EXPECT_GT(g_actions[0], 0);
    EXPECT_GT(g_actions[1], g_actions[0]);
    EXPECT_EQ(ui_get_control_value(d, 6), g_actions[1]);
}

std::vector<uint8_t> g_flash;
uint32_t g_delayed = 0;
UiDialog* g_d = nullptr;

TEST_F(UiDialogTest, StandardFilterFlashesReturnAndEscapeAndSwallowsDisabled)
{
    g_flash.clear();
    g_delayed = 0;
    g_d = d;
    ui_set_delay_hook([](uint32_t t) {
        g_delayed += t;
        g_flash.push_back(ui_control_hilite(g_d, 1));
    });
    T_UiEvent ev;
    ev.what = kUiKeyDown;
    ev.message = 13;
    int16_t item = -1;
    EXPECT_TRUE(ui_std_filter(d, &ev, &item));
    EXPECT_EQ(item, 1);
    EXPECT_EQ(g_delayed, 8u);
    ASSERT_EQ(g_flash.size(), 1u);
    EXPECT_EQ(g_flash[0], 1);                  // highlighted during the wait
    EXPECT_EQ(ui_control_hilite(d, 1), 0);     // and back after
    ev.message = 27;
    EXPECT_TRUE(ui_std_filter(d, &ev, &item));
    EXPECT_EQ(item, 2);
    ui_hilite_control(d, 1, 255);
    ev.message = 3;   // Enter
    g_delayed = 0;
    EXPECT_TRUE(ui_std_filter(d, &ev, &item));
    EXPECT_EQ(item, 0);
    EXPECT_EQ(g_delayed, 0u);
    ev.message = 'x';
    EXPECT_FALSE(ui_std_filter(d, &ev, &item));
    ui_set_delay_hook(nullptr);
}

int g_nulls = 0;

TEST_F(UiDialogTest, ModalDialogGivesTheFilterNullRecordsWhileIdle)
{
    g_nulls = 0;
    int16_t item = 0;
    ui_modal_dialog(d, [](UiDialog* dd, T_UiEvent* ev, int16_t* it) {
        if (ev->what == kUiNullEvent && ++g_nulls == 3) {
            *it = ui_dialog_cancel_item(dd);
            return true;
        }
        return ui_std_filter(dd, ev, it);
    }, &item);
    EXPECT_EQ(item, 2);
    EXPECT_EQ(g_nulls, 3);
    // A click on a button ends the loop with its item.
    QTimer::singleShot(0, [this] { click(control(1), QPoint(5, 5)); });
    ui_modal_dialog(d, nullptr, &item);
    EXPECT_EQ(item, 1);
}
