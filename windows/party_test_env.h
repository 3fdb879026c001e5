// The party windows' test fixture: a fresh call world (fake clock, local
// records, no parties) on the offscreen desktop, torn down with every
// party's windows. Header-only, for this folder's test programs.
#pragma once
#include <gtest/gtest.h>

#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/call_world.h"
#include "windows/party_window.h"

class PartyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ui_init(), 1);
        shell_fake_reset();
        call_world_reset();
        av_OS_CP_Init();
    }
    void TearDown() override { call_world_clear(); }

    // A party whose window is open with its picture area, in the given bar.
    T_cP* open_party(const char* name, int32_t mode = kCPModeCall)
    {
        T_cP* p = call_world_party(name);
        p->video_shown = 1;
        script(p).button_mode = mode;
        av_UI_CPWindow_Open(p);
        return p;
    }
    static GfxRect content(T_cP* p) { return ui_window_bounds(p->os_cp->normal); }
    static int16_t width(T_cP* p) { return int16_t(content(p).right - content(p).left); }
    static int16_t height(T_cP* p) { return int16_t(content(p).bottom - content(p).top); }
};
