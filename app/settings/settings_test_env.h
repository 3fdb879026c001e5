// What the settings dialogs' tests share: the recording fakes and the shell
// fake reset, a preferences file in a temporary root, the desktop on the
// offscreen platform with the fake clock, and a user at the keyboard and
// mouse. Records go through the toolkit as the shell's dispatch sends them:
// Return and Escape through the pre-filter, the rest through DialogSelect,
// and a hit to its dialog's handler. Header-only, for this folder's test
// program.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <string>

#include "app/dialogs.h"
#include "app/prefs_file.h"
#include "app/settings/codec_dialog.h"
#include "app/settings/netcaps_dialog.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/record_dialog.h"
#include "app/shell_calls.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_sound.h"
#include "host/ui/ui_window.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/settings/settings_fakes.h"

struct SettingsTest : ::testing::Test {
    HostFileTestRoot root;
    void SetUp() override
    {
        host_clock_fake_on(10000);
        ASSERT_EQ(ui_init(), 1);
        ui_set_delay_hook([](uint32_t ticks) { host_clock_fake_advance((ticks * 1000 + 59) / 60); });
        gPrefs_fsSpec.clear();
        settings_fake::reset();
        shell_fake_reset();
    }
    void TearDown() override
    {
        av_UI_PrefsDialog_Close();
        av_UI_Dialog_CodecSettings_Close();
        av_UI_Dialog_RecordSettings_Close();
        av_UI_Dialog_NetworkCaps_Close();
        while (gDialog_RecordNotify_ListHead) av_OS_Dialog_RecordNotify_Close(gDialog_RecordNotify_ListHead->dialog);
        ui_set_delay_hook(nullptr);
        host_clock_fake_off();
    }

    static QWidget* window_widget(UiDialog* d) { return static_cast<QWidget*>(ui_window_widget(ui_dialog_window(d))); }
    static QWidget* control(UiDialog* d, int16_t item) { return static_cast<QWidget*>(ui_item_widget(d, item)); }
    static QImage window_image(UiDialog* d)
    {
        return window_widget(d)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static std::string text(UiDialog* d, int16_t item) { return ui_get_item_text(d, item); }
    static int16_t value(UiDialog* d, int16_t item) { return ui_get_control_value(d, item); }
    static bool enabled(UiDialog* d, int16_t item) { return ui_control_hilite(d, item) != 255; }
    static UiDialog* front_dialog()
    {
        UiWindow* w = ui_front_nonfloating_window();
        return w ? ui_get_dialog_from_window(w) : nullptr;
    }

    // The handler of the dialog the hit belongs to.
    static void route(UiDialog* d, const T_UiEvent* ev, int16_t item)
    {
        if (d == av_UI_PrefsDialog()) av_UI_PrefsDialog_HandleDialogSelect(ev, d, item);
        else if (d == av_UI_Dialog_CodecSettings()) av_UI_Dialog_CodecSettings_HandleDialogSelect(ev, d, item);
        else if (d == av_UI_Dialog_RecordSettings()) av_UI_Dialog_RecordSettings_HandleDialogSelect(ev, d, item);
        else if (d == av_UI_Dialog_NetworkCaps()) av_UI_Dialog_NetworkCaps_HandleDialogSelect(ev, d, item);
        else if (av_OS_Dialog_RecordNotify_Search(d)) av_OS_Dialog_RecordNotify_HandleDialogSelect(ev, d, item);
    }
    // Handles every queued record.
    static void pump()
    {
        T_UiEvent ev;
        while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) {
            if (!ui_is_dialog_event(ev)) continue;
            UiDialog* d = nullptr;
            int16_t item = 0;
            bool hit = av_UI_Dialogs_EventPreFilter(&ev, &d, &item);
            if (!hit) hit = ui_dialog_select(ev, &d, &item);
            if (hit && item && d) route(d, &ev, item);
        }
    }
    static void key(int qt, const QString& s)
    {
        UiDialog* d = front_dialog();
        ASSERT_NE(d, nullptr);
        QKeyEvent e(QEvent::KeyPress, qt, Qt::NoModifier, s);
        QApplication::sendEvent(window_widget(d), &e);
        pump();
    }
    static void type(const std::string& s)
    {
        for (unsigned char c : s) key(0, QString(QChar(c)));
    }
    static void press_return() { key(Qt::Key_Return, "\r"); }
    // A click on an item's control.
    static void click(UiDialog* d, int16_t item)
    {
        QWidget* w = control(d, item);
        ASSERT_NE(w, nullptr);
        const QPoint at(5, w->height() / 2);
        QMouseEvent p(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &p);
        QMouseEvent r(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &r);
        pump();
    }
    // Clears a field and types into it.
    static void retype(UiDialog* d, int16_t item, const std::string& s)
    {
        click(d, item);
        ui_select_dialog_item_text(d, item, 0, 32767);
        key(Qt::Key_Delete, "");
        type(s);
    }
};
