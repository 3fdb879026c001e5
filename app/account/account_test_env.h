// What the account dialogs' tests share: the fake core and shell reset, the
// desktop on the offscreen platform with the fake clock, and a user at the
// keyboard and mouse. Records go through the toolkit as the shell's
// dispatch will send them: Return and Escape through the pre-filter, the
// rest through DialogSelect, a hit to its dialog's handler and any other
// record to the front dialog's handler with its keyboard-focus field.
// Header-only, for this folder's test program.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "app/account/account_form.h"
#include "app/account/invite.h"
#include "app/account/logon.h"
#include "app/account/password_dialog.h"
#include "app/dialogs.h"
#include "app/reg_config.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "host/url_open.h"
#include "tests/support/account/account_core_fake.h"
#include "tests/support/app/shell_fake.h"

inline void account_test_ticks(uint32_t ticks) { host_clock_fake_advance((ticks * 1000 + 59) / 60); }

struct AccountTest : ::testing::Test {
    HostFileTestRoot root;
    void SetUp() override
    {
        host_clock_fake_on(10000);
        ASSERT_EQ(ui_init(), 1);
        ui_set_delay_hook(account_test_ticks);
        host_url_recorder_on();
        account_fake::reset();
        shell_fake_reset();
        com_reg_config_free();
    }
    void TearDown() override
    {
        ui_com_invite_close_dialog();
        av_UI_Dialog_PWchange_Close(0);
        av_UI_Dialog_PUser_Close(0);
        av_UI_Dialog_Logon_Close(0);
        ASSERT_EQ(g_com_lg, nullptr);
        ASSERT_EQ(g_com_reg, nullptr);
        com_set_invite_pass(nullptr, nullptr);
        com_set_home_room(nullptr);
        com_reg_config_free();
        host_url_recorder_off();
        ui_set_delay_hook(nullptr);
        host_clock_fake_off();
    }

    static QWidget* window_widget(UiDialog* d) { return static_cast<QWidget*>(ui_window_widget(ui_dialog_window(d))); }
    static QWidget* control(UiDialog* d, int16_t item) { return static_cast<QWidget*>(ui_item_widget(d, item)); }
    // What the window shows, controls and all.
    static QImage window_widget_image(UiDialog* d)
    {
        return window_widget(d)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static std::string text(UiDialog* d, int16_t item) { return ui_get_item_text(d, item); }
    static bool enabled(UiDialog* d, int16_t item) { return ui_control_hilite(d, item) != 255; }
    static bool shown(UiDialog* d) { return d != nullptr && ui_window_visible(ui_dialog_window(d)); }

    // The handler of the dialog the record belongs to.
    static void route(UiDialog* d, const T_UiEvent* ev, int16_t item)
    {
        if (d == nullptr) return;
        if (d == av_UI_Dialog_Logon()) av_UI_Dialog_Logon_HandleDialogSelect(ev, d, item);
        else if (d == av_UI_Dialog_PUser()) av_UI_Dialog_PUser_HandleDialogSelect(ev, d, item);
        else if (d == av_UI_Dialog_PWchange()) av_UI_Dialog_PWchange_HandleDialogSelect(ev, d, item);
        else if (d == av_UI_Dialog_Invite()) av_UI_Dialog_Invite_HandleDialogSelect(ev, d, item);
    }
    static void deliver(const T_UiEvent& ev)
    {
        if (!ui_is_dialog_event(ev)) return;
        UiDialog* d = nullptr;
        int16_t item = 0;
        bool hit = av_UI_Dialogs_EventPreFilter(&ev, &d, &item);
        if (!hit) hit = ui_dialog_select(ev, &d, &item);
        if (hit && item) {
            route(d, &ev, item);
            return;
        }
        // Keys, clicks and null records; updates and activates go to their own handlers.
        if (ev.what != kUiNullEvent && ev.what != kUiKeyDown && ev.what != kUiAutoKey && ev.what != kUiMouseDown)
            return;
        UiWindow* front = ui_front_nonfloating_window();
        UiDialog* fd = front ? ui_get_dialog_from_window(front) : nullptr;
        if (fd) route(fd, &ev, ui_dialog_focus_item(fd));
    }
    // Handles every queued record.
    static void pump()
    {
        T_UiEvent ev;
        while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) deliver(ev);
    }
    static UiDialog* front_dialog()
    {
        UiWindow* w = ui_front_nonfloating_window();
        return w ? ui_get_dialog_from_window(w) : nullptr;
    }
    static void key(int qt, const QString& s)
    {
        UiDialog* d = front_dialog();
        ASSERT_NE(d, nullptr);
        QKeyEvent e(QEvent::KeyPress, qt, Qt::NoModifier, s);
        QApplication::sendEvent(window_widget(d), &e);
        pump();
    }
    // Types text into the focused field, one key at a time.
    static void type(const std::string& s)
    {
        for (unsigned char c : s) key(0, QString(QChar(c)));
    }
    static void press_return() { key(Qt::Key_Return, "\r"); }
    static void press_tab() { key(Qt::Key_Tab, "\t"); }
    // A click on an item's control (the focus moves to a field).
    static void click(UiDialog* d, int16_t item)
    {
        QWidget* w = control(d, item);
        ASSERT_NE(w, nullptr);
        const QPoint at(5, w->height() / 2);
        const QPoint g = w->mapToGlobal(at);
        QMouseEvent p(QEvent::MouseButtonPress, at, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &p);
        QMouseEvent r(QEvent::MouseButtonRelease, at, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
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
