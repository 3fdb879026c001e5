// The participant list's test fixture: the call world (parties with no
// peer behind them, the fake clock) on the offscreen desktop, a
// preferences file in a temporary root, the list made at start-up and
// shut down after each test, and a room whose members are parties of the
// world. Header-only, for this folder's test program.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/prefs_file.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/call_world.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"

class ListTest : public ::testing::Test {
protected:
    HostFileTestRoot root;

    void SetUp() override
    {
        ASSERT_EQ(ui_init(), 1);
        gPrefs_fsSpec.clear();
        shell_fake_reset();
        call_world_reset();
        av_OS_CP_Init();
        av_UI_PL_Init();
        ASSERT_NE(gOS_PL.window, nullptr);
    }
    void TearDown() override
    {
        av_OS_PL_Shutdown();
        call_world_clear();
    }

    // Parties named in order join the room "Lab" and the list shows them
    // (newest first, as the sessions keep parties), every row expanded.
    std::vector<T_cP*> join(const std::vector<const char*>& names)
    {
        call_world().in_my_conf = true;
        std::vector<T_cP*> out;
        for (const char* n : names) out.push_back(call_world_party(n));
        av_UI_PL_JoinConf("Lab", 0);
        av_UI_PL_UpdateList(0);
        av_UI_PL_Idle();
        av_OS_PL_OpenWindow();
        return out;
    }
    static UiWindow* window() { return gOS_PL.window; }
    static int16_t height()
    {
        const GfxRect b = ui_window_bounds(window());
        return int16_t(b.bottom - b.top);
    }
    static UiPoint centre(const GfxRect& r) { return UiPoint{int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)}; }
    static T_UiEvent at(uint16_t what, UiPoint local) { return mouse_at(window(), what, local.h, local.v); }
    static void click(const GfxRect& r)
    {
        const UiPoint c = centre(r);
        av_OS_PL_HandleClickContent(at(kUiMouseDown, c), window());
        av_OS_PL_HandleMouseUp(at(kUiMouseUp, c));
    }
    static uint32_t pixel(int h, int v) { return window_pixel(window(), h, v); }
    // Paints one marker pixel at the centre of r, so a later redraw of r
    // shows as the marker gone.
    static void mark(const GfxRect& r)
    {
        const UiPoint c = centre(r);
        gfx_set_pixel(ui_window_surface(window()), c.h, c.v, 0xFF123456u);
    }
    static bool marked(const GfxRect& r)
    {
        const UiPoint c = centre(r);
        return pixel(c.h, c.v) == 0x123456u;
    }
    static std::string tip_text()
    {
        const uint8_t* t = gOS_PL.tip;
        return t != nullptr ? std::string(reinterpret_cast<const char*>(t + 1), t[0]) : "";
    }
    // The names of the listed rows, top to bottom.
    static std::vector<std::string> rows()
    {
        std::vector<std::pair<int16_t, std::string>> seen;
        for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
            if (p->pl_in_list) seen.emplace_back(p->pl_row.top, p->name);
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> out;
        for (auto& s : seen) out.push_back(s.second);
        return out;
    }
};
