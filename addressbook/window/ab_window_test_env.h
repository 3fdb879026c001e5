// What the window's tests share: the address book opened on real files
// (AbBook) with the real window over it on the offscreen desktop, the
// shell recorded, and a user's mouse and keys given to the window's
// handlers as the shell's event loop will give them. Header-only, for this
// folder's test program.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <string>

#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_input.h"
#include "addressbook/window/place_dialogs.h"
#include "addressbook/window/uset_dialog.h"
#include "host/clock.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "tests/support/addressbook/ab_book.h"
#include "tests/support/app/shell_fake.h"

// The window's picture as the desktop shows it, child widgets and all.
inline QImage ab_window_image()
{
    auto* w = static_cast<QWidget*>(ui_window_widget(gAB_OS->window));
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Everything the window and its dialogs hold goes before the model does.
inline void ab_window_close_all()
{
    av_UI_Dialog_PlacesEdit_Close(true);
    av_UI_Dialog_EditPlaces_Close(true);
    while (gUSet_head != nullptr) av_OS_USet_CloseDialog(gUSet_head->dialog);
    av_OS_AB_Shutdown();
}

// Mouse records at window-local points, stamped with explicit ticks.
struct AbMouse {
    uint32_t ticks = 100;
    uint16_t modifiers = 0;

    T_UiEvent at(uint16_t what, int h, int v) const
    {
        const GfxRect b = ui_window_bounds(gAB_OS->window);
        T_UiEvent ev;
        ev.what = what;
        ev.when = ticks;
        ev.where = UiPoint{static_cast<int16_t>(b.top + v), static_cast<int16_t>(b.left + h)};
        ev.modifiers = modifiers;
        ev.window = gAB_OS->window;
        return ev;
    }
    void down(int h, int v) { av_OS_AB_HandleClickContent(at(kUiMouseDown, h, v)); }
    void move(int h, int v) { av_OS_AB_HandleMouseMove(at(kUiNullEvent, h, v)); }
    void up(int h, int v) { av_OS_AB_HandleMouseUp(at(kUiMouseUp, h, v)); }
    void click(int h, int v)
    {
        down(h, v);
        up(h, v);
    }
};

inline void ab_key(uint8_t ch, uint16_t modifiers = 0)
{
    T_UiEvent ev;
    ev.what = kUiKeyDown;
    ev.message = ch;
    ev.modifiers = modifiers;
    av_OS_AB_HandleKeyDownEvent(ev);
}

// The ticks of the fake clock reach a value (it only moves forward).
inline void ab_ticks_to(uint32_t ticks)
{
    const uint32_t now = ui_tick_count();
    if (ticks > now) host_clock_fake_advance(static_cast<uint32_t>((uint64_t(ticks - now) * 1000 + 59) / 60));
}

class AbWindowTest : public AbBook {
protected:
    void SetUp() override
    {
        AbBook::SetUp();
        ASSERT_EQ(ui_init(), 1);
        shell_fake_reset();
    }
    void TearDown() override
    {
        ab_window_close_all();
        AbBook::TearDown();
    }
    // Logged on, with the window made and shown.
    void open_book()
    {
        logon();
        com_ab_open();
        ASSERT_NE(gAB_OS, nullptr);
    }
    // A contact with its ids, listed in People.
    T_Uc* add_uc(const char* address, uint32_t account)
    {
        T_Uc* uc = contact(address, account);
        com_ab_insert_uc(kAtPeople, people(), uc);
        return uc;
    }
    // Window-local centre of a list row (relative to the top row shown).
    static int row_v(int32_t row) { return gAB_OS->list.top + (row - gAB_OS->top) * kAbRowHeight + 8; }
    static int name_h() { return gAB_OS->col_x[1] + 20; }
    // The row listing a node, -1 when it is not listed.
    static int32_t row_of(T_TreeNd* nd)
    {
        for (int32_t r = 0; r < gAB_OS->count; ++r)
            if (gAB_OS->entries[r].nd == nd) return r;
        return -1;
    }
    AbMouse mouse;
};
