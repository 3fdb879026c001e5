// The chat window's test fixture: a preferences file in a temporary root,
// the offscreen desktop on the fake clock, the call and chat worlds reset,
// and the window made from the default record and shown. Helpers read a
// transcript and its link styling and click at a character. Header-only,
// for this folder's test program.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/prefs_file.h"
#include "host/clock.h"
#include "host/dialog.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "host/url_open.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/call_world.h"
#include "tests/support/windows/chat_world.h"
#include "tests/support/windows/self_view_world.h"
#include "windows/chat_window.h"

struct ChatTest : ::testing::Test {
    HostFileTestRoot root;
    void SetUp() override
    {
        host_clock_fake_on(100000);
        ASSERT_EQ(ui_init(), 1);
        gPrefs_fsSpec.clear();
        shell_fake_reset();
        call_world_reset();
        chat_world_reset();
        lav_world_reset();
        lav_world.my_name = "me";
        host_dialog_reset();
        host_url_recorder_on();
        av_UI_ChatWindow_Initialize();
        ASSERT_NE(gChatData.window, nullptr);
        ASSERT_TRUE(av_UI_IsChatWindowOpen());
        av_UI_ChatWindow_SetStatus(0, "", false);
        calls_clear();
    }
    void TearDown() override
    {
        av_UI_ChatWindow_Shutdown();
        call_world_clear();
        host_url_recorder_off();
        host_dialog_reset();
        host_clock_fake_off();
    }

    static UiTE* te(int32_t tab) { return gChatOutputs[tab].te; }
    static std::string text(int32_t tab) { return ui_te_text(te(tab)); }
    // The runs set in the link style, as [start, end) pairs.
    static std::vector<std::pair<int32_t, int32_t>> links(int32_t tab)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        const int32_t n = ui_te_length(te(tab));
        for (int32_t i = 0; i < n; ++i) {
            if (ui_te_get_style(te(tab), i).face != 4) continue;
            if (!out.empty() && out.back().second == i) out.back().second = i + 1;
            else out.push_back({i, i + 1});
        }
        return out;
    }
    static std::string at(int32_t tab, std::pair<int32_t, int32_t> r)
    {
        return text(tab).substr(size_t(r.first), size_t(r.second - r.first));
    }
    // A press and release in the window at a local point.
    static void click(int16_t h, int16_t v, uint16_t modifiers = 0)
    {
        T_UiEvent down = mouse_at(gChatData.window, kUiMouseDown, h, v);
        down.modifiers = modifiers;
        av_UI_ChatWindow_HandleClickContent(down);
        av_UI_ChatWindow_HandleMouseUp(mouse_at(gChatData.window, kUiMouseUp, h, v));
    }
    // A click on the character at offset of the shown transcript.
    static void click_char(int32_t offset)
    {
        const UiPoint p = ui_te_get_point(gChatData.shown, offset);
        click(int16_t(p.h + 1), int16_t(p.v + 2));
    }
    static void key(uint8_t ch, uint16_t modifiers = 0)
    {
        T_UiEvent ev;
        ev.what = kUiKeyDown;
        ev.message = ch;
        ev.modifiers = modifiers;
        av_UI_ChatWindow_HandleKeyDownEvent(ev);
    }
    static void type(const std::string& s)
    {
        for (char c : s) key(uint8_t(c));
    }
};
