// What the shell's tests share: a temporary data folder, the fake clock
// (the splash's wait and other delays move it instead of waiting), the
// desktop on the offscreen platform, and readers for the ring and the
// window surfaces. Header-only, for the test programs of this folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/account/account_form.h"
#include "app/account/logon.h"
#include "app/shell/app_main.h"
#include "app/shell/debug_ring.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "session/cp_pool.h"
#include "video/party.h"

// Stops a program a test started. What the program's exit would take with
// it goes first: the account dialogs its start opened (the next test's
// start opens its own, and its front window is that one) and the parties
// of calls and playbacks still open (the party pool outlives a start).
inline void shell_test_stop_program()
{
    av_UI_Dialog_PUser_Close(0);
    av_UI_Dialog_Logon_Close(0);
    while (gCPListHead != nullptr) av_CM_cP_CloseCP(gCPListHead);
    av_CM_cP_DoDeleteQueue();
    av_ShutdownApp();
}

inline void shell_test_advance_ticks(uint32_t ticks) { host_clock_fake_advance((ticks * 1000 + 59) / 60); }

struct ShellTest : ::testing::Test {
    HostFileTestRoot root;
    void SetUp() override
    {
        host_clock_fake_on(10000);
        ASSERT_EQ(ui_init(), 1);
        ui_set_delay_hook(shell_test_advance_ticks);
    }
    void TearDown() override
    {
        ui_set_delay_hook(nullptr);
        host_clock_fake_off();
    }

    // Lines still in the ring, oldest first, without their carriage return.
    static std::vector<std::string> ring_lines()
    {
        std::vector<std::string> out;
        unsigned char line[kDebugSlotBytes];
        for (uint64_t t = debug_ring_tail(); t < debug_ring_head(); ++t)
            if (debug_ring_read(t, line) == 1) out.emplace_back(reinterpret_cast<char*>(line + 1), line[0]);
        return out;
    }
    std::string data_file(const char* name) const
    {
        std::ifstream f(root.data() + "/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The xRGB pixel of a window's surface.
    static uint32_t pixel(UiWindow* w, int x, int y)
    {
        GfxSurface* s = ui_window_surface(w);
        return reinterpret_cast<const uint32_t*>(s->base + size_t(y) * s->row_bytes)[x] | 0xFF000000u;
    }
    static int count_pixels(UiWindow* w, uint32_t value)
    {
        GfxSurface* s = ui_window_surface(w);
        int n = 0;
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) n += pixel(w, x, y) == value;
        return n;
    }
};
