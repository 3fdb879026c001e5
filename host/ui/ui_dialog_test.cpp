#include "host/ui/ui_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QMouseEvent>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_internal.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_menu.h"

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
    {kUiItemStatic, {40, 10, 60, 95}, "Password:", false},
};
const UiDialogTemplate kTemplate{900, {100, 100, 250, 380}, "Test", kItems, 8};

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
    // Shift-Tab goes back to the name field; command keys never type.
    key(Qt::Key_Backtab, "", Qt::ShiftModifier);
    EXPECT_EQ(select(), 3);
    key(Qt::Key_V, "\x16", Qt::ControlModifier);
    EXPECT_EQ(select(), 0);
    EXPECT_EQ(ui_get_item_text(d, 3), "bo");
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

uint32_t g_flashes = 0;

// Tab and Shift-Tab walk every control in item order, wrapping round and
// skipping disabled ones; Space presses the focused button or box (a hit,
// after the flash of a click) and types nothing; only fields take text.
TEST_F(UiDialogTest, TabAndSpaceMoveAndPressAsInAnyQtDialog)
{
    g_flashes = 0;
    ui_set_delay_hook([](uint32_t) { ++g_flashes; });
    ui_hilite_control(d, 2, 255);
    struct Step {
        int key;
        const char* text;
        Qt::KeyboardModifiers mods;
        int16_t focus;   // the control with the focus after the key
        int16_t hit;     // what DialogSelect reports (0: nothing)
    } steps[] = {
        {Qt::Key_Tab, "\t", Qt::NoModifier, 4, 4},         // a field: every key is a hit
        {Qt::Key_Tab, "\t", Qt::NoModifier, 5, 0},         // the check box
        {Qt::Key_Space, " ", Qt::NoModifier, 5, 5},         // pressed
        {Qt::Key_X, "x", Qt::NoModifier, 5, 0},             // a box takes no text
        {Qt::Key_Tab, "\t", Qt::NoModifier, 6, 0},         // the slider
        {Qt::Key_Tab, "\t", Qt::NoModifier, 1, 0},         // round to OK
        {Qt::Key_Space, " ", Qt::NoModifier, 1, 1},
        {Qt::Key_Tab, "\t", Qt::NoModifier, 3, 3},         // past the disabled Cancel
        {Qt::Key_Space, " ", Qt::NoModifier, 3, 3},         // a space in the field
        {Qt::Key_Backtab, "", Qt::ShiftModifier, 1, 0},
        {Qt::Key_Backtab, "", Qt::ShiftModifier, 6, 0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.focus);
        key(st.key, st.text, st.mods);
        EXPECT_EQ(select(), st.hit);
        EXPECT_EQ(widget()->focusWidget(), control(st.focus));
        const bool field = st.focus == 3 || st.focus == 4;
        EXPECT_EQ(ui_dialog_focus_item(d), field ? st.focus : 0);
    }
    EXPECT_EQ(g_flashes, 2u);
    EXPECT_EQ(ui_get_control_value(d, 5), 0) << "the program sets the box, not the key";
    EXPECT_EQ(ui_get_item_text(d, 3), " ");
    ui_set_delay_hook(nullptr);
}

TEST_F(UiDialogTest, TheDefaultItemShowsAsTheDefaultButton)
{
    auto* ok = static_cast<QPushButton*>(control(1));
    auto* cancel = static_cast<QPushButton*>(control(2));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    ui_set_dialog_default_item(d, 2);
    EXPECT_FALSE(ok->isDefault());
    EXPECT_TRUE(cancel->isDefault());
}

// Screen readers get each control's name: buttons and boxes by their text,
// fields and sliders by the static text beside them, else above them.
TEST_F(UiDialogTest, ControlsAndWindowCarryAccessibleNames)
{
    EXPECT_EQ(widget()->accessibleName(), QString("Test"));
    EXPECT_EQ(control(1)->accessibleName(), QString("OK"));
    EXPECT_EQ(control(5)->accessibleName(), QString("Remember"));
    EXPECT_EQ(control(3)->accessibleName(), QString("Name"));
    EXPECT_EQ(control(4)->accessibleName(), QString("Password"));
    ui_set_item_text(d, 7, "Nickname:");
    EXPECT_EQ(control(3)->accessibleName(), QString("Nickname"));
    ui_set_control_title(d, 1, "Log On");
    EXPECT_EQ(control(1)->accessibleName(), QString("Log On"));

    const UiDialogItem items[] = {
        {kUiItemStatic, {10, 10, 26, 200}, "Rate (kbit/s)", false},
        {kUiItemEdit, {30, 10, 50, 200}, "", true},                // label above
        {kUiItemStatic, {60, 10, 80, 60}, "Far", false},
        {kUiItemStatic, {60, 70, 80, 120}, "Near:", false},
        {kUiItemSlider, {60, 130, 80, 300}, nullptr, true, 0, 10, 0},   // the nearer label beside it
        {kUiItemEdit, {100, 210, 120, 300}, "", true},             // none
    };
    UiDialog* other = ui_get_new_dialog(UiDialogTemplate{901, {100, 100, 230, 420}, "Rates", items, 6});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(static_cast<QWidget*>(ui_item_widget(other, 2))->accessibleName(), QString("Rate (kbit/s)"));
    EXPECT_EQ(static_cast<QWidget*>(ui_item_widget(other, 5))->accessibleName(), QString("Near"));
    EXPECT_EQ(static_cast<QWidget*>(ui_item_widget(other, 6))->accessibleName(), QString());
    ui_dispose_dialog(other);
}

// The window manager's close button acts as Escape: the cancel item of a
// modal dialog, an Escape record for a modeless one.
TEST_F(UiDialogTest, TheCloseButtonActsAsEscape)
{
    EXPECT_TRUE(widget()->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(widget()->windowType(), Qt::Dialog);
    g_d = d;
    ui_set_delay_hook([](uint32_t) {});
    // The click on OK comes after the close; a close that did nothing would
    // end the loop with OK instead.
    QTimer::singleShot(0, [this] { widget()->close(); });
    QTimer::singleShot(0, [this] { click(control(1), QPoint(5, 5)); });
    int16_t item = 0;
    ui_modal_dialog(d, nullptr, &item);
    EXPECT_EQ(item, 2);
    ui_flush_events(kUiEveryEvent);

    widget()->close();
    T_UiEvent ev;
    ASSERT_TRUE(ui_wait_next_event(1 << kUiKeyDown, &ev, 0));
    EXPECT_EQ(ev.message & kUiCharCodeMask, 27u);
    EXPECT_EQ((ev.message & kUiKeyCodeMask) >> 8, kUiKeyEscape);
    EXPECT_EQ(ev.window, ui_dialog_window(d));
    EXPECT_EQ(ui_front_nonfloating_window(), ui_dialog_window(d));
    ui_set_delay_hook(nullptr);
}

// Dialogs belong to the main window (the menu bar's): transient for it and
// centred on it, and they outlive it. The splash is frameless and nobody's.
TEST(UiDialogWindows, DialogsAreTransientForTheMainWindowAndCentredOnIt)
{
    ASSERT_EQ(ui_init(), 1);
    const UiMenuItemDesc about[] = {{"About"}};
    const UiMenuDesc bar[] = {{128, "Dornak", about, 1}};
    ui_menu_bar_set(bar, 1);
    auto* main = static_cast<QWidget*>(ui_menu_bar_widget());
    ASSERT_NE(main, nullptr);
    main->setGeometry(100, 200, 600, 30);
    UiDialog* d = ui_get_new_dialog(kTemplate);
    ASSERT_NE(d, nullptr);
    auto* w = static_cast<QWidget*>(ui_window_widget(ui_dialog_window(d)));
    EXPECT_EQ(w->parentWidget(), main);
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->windowType(), Qt::Dialog);
    const GfxRect b = ui_window_bounds(ui_dialog_window(d));
    EXPECT_NEAR((b.left + b.right) / 2.0, main->frameGeometry().center().x() + 0.5, 1.0);
    EXPECT_EQ(b.right - b.left, 280);
    EXPECT_EQ(b.bottom - b.top, 150);
    EXPECT_GE(b.top, 0) << "kept on the screen";

    UiDialogTemplate st = kTemplate;
    st.splash = true;
    UiDialog* splash = ui_get_new_dialog(st);
    ASSERT_NE(splash, nullptr);
    auto* sw = static_cast<QWidget*>(ui_window_widget(ui_dialog_window(splash)));
    EXPECT_EQ(sw->windowType(), Qt::SplashScreen);
    EXPECT_TRUE(sw->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(sw->parentWidget(), nullptr);
    EXPECT_EQ(ui_window_bounds(ui_dialog_window(splash)).left, 100) << "where its template put it";

    ui_show_window(ui_dialog_window(d));
    ui_menu_bar_dispose();
    EXPECT_TRUE(w->isVisible()) << "the dialog stays when the bar goes";
    EXPECT_EQ(w->parentWidget(), nullptr);
    EXPECT_EQ(ui_window_bounds(ui_dialog_window(d)).left, b.left);
    ui_dispose_dialog(splash);
    ui_dispose_dialog(d);
}

TEST_F(UiDialogTest, GrownDialogShowsItsBackgroundInTheNewArea)
{
    const GfxRect b = ui_window_bounds(ui_dialog_window(d));
    const int16_t w = int16_t(b.right - b.left), h = int16_t(b.bottom - b.top);
    ui_size_window(ui_dialog_window(d), w, int16_t(h + 60));
    GfxSurface* s = ui_window_surface(ui_dialog_window(d));
    ASSERT_EQ(s->height, h + 60);
    auto px = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(s->base + size_t(y) * s->row_bytes)[x] & 0xFFFFFFu;
    };
    // The new strip matches the old background, not white.
    EXPECT_EQ(px(w - 3, h + 30), px(w - 3, 2));
    EXPECT_NE(px(w - 3, h + 30), 0xFFFFFFu);
}

namespace {

// A press in a dialog behind another window is the window's own click (its
// handler brings it forward); in the front dialog, or on a button whose
// click Qt already finished, it is the dialog's.
TEST_F(UiDialogTest, APressInADialogBehindTheFrontWindowIsNoDialogEvent)
{
    UiWindowDesc desc;
    desc.bounds = GfxRect{300, 400, 400, 600};
    desc.title = "Front";
    UiWindow* front = ui_new_window(desc);
    ASSERT_NE(front, nullptr);
    ui_select_window(front);
    const GfxRect b = ui_window_bounds(ui_dialog_window(d));
    T_UiEvent press;
    press.what = kUiMouseDown;
    press.where = UiPoint{static_cast<int16_t>(b.top + 20), static_cast<int16_t>(b.left + 50)};   // the label
    press.window = ui_dialog_window(d);
    press.part = kUiInContent;
    T_UiEvent finished = press;
    finished.item = 1;
    T_UiEvent release = press;
    release.what = kUiMouseUp;
    struct Case {
        const char* what;
        bool dialog_in_front;
        const T_UiEvent* ev;
        bool claimed;
    } cases[] = {
        {"press behind", false, &press, false},
        {"finished button behind", false, &finished, true},
        {"release behind", false, &release, true},
        {"press in front", true, &press, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui_select_window(c.dialog_in_front ? ui_dialog_window(d) : front);
        EXPECT_EQ(ui_is_dialog_event(*c.ev), c.claimed);
    }
    ui_dispose_window(front);
}

}  // namespace

// Recordings and movies are saved by default in the user's videos folder
// (as XDG user-dirs names it), else in the data folder; other files start
// where the dialog would.
TEST(UiSaveDialog, RecordingsStartInTheVideosFolderElseTheDataFolder)
{
    ASSERT_EQ(ui_init(), 1);
    HostFileTestRoot root;
    const std::string config = root.base() + "/config", videos = root.base() + "/Clips";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << videos << "\"\n";
    const char* was = getenv("XDG_CONFIG_HOME");
    const std::string saved = was ? was : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(ui_save_dialog_folder("Recording.DKM"), root.data()) << "no videos folder yet";
    std::filesystem::create_directories(videos);
    struct Case { const char* name; std::string folder; } cases[] = {
        {"Recording.DKM", videos}, {"call.mov", videos}, {"chat.txt", ""}, {"", ""}, {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui_save_dialog_folder(c.name), c.folder) << (c.name ? c.name : "null");
    if (was) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}
