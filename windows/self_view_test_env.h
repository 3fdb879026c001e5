// What the self-view's tests share: the recording world reset, a
// preferences file in a temporary root, the desktop on the offscreen
// platform with the fake clock, the window made from its stored record,
// and mouse and key records in the window's own coordinates. Header-only,
// for this folder's test program.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cstring>
#include <string>

#include "app/prefs_file.h"
#include "app/settings/prefs_dialog.h"
#include "audio/au_transmit.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "media/media_glue.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/self_view_world.h"
#include "windows/self_view.h"
#include "windows/self_view_input.h"
#include "windows/self_view_prefs.h"

// A size code and which panels are open, with the window size they give.
struct LavPanelsCase {
    const char* name;
    int16_t size_code;
    uint8_t video, audio, record, banner;
    int16_t width, height;
};

struct SelfViewTest : ::testing::Test {
    HostFileTestRoot root;
    void SetUp() override
    {
        host_clock_fake_on(10000);
        ASSERT_EQ(ui_init(), 1);
        gPrefs_fsSpec.clear();
        lav_world_reset();
        shell_fake_reset();
    }
    void TearDown() override
    {
        av_UI_LocalAV_Shutdown();
        lav_world_reset();
        host_clock_fake_off();
    }
    // Stores a record, then starts the window from it.
    static void start_with(const T_LcavRecord& r)
    {
        uint8_t bytes[kLcavSize];
        lcav_pack(r, bytes);
        ASSERT_EQ(av_Preferences_SaveResource(bytes, sizeof bytes, kLcavType, kLcavId, "Self view"), 0);
        av_UI_LocalAV_Initialize();
        ASSERT_NE(gLAVData.window, nullptr);
    }
    // Every panel open, the record panel too.
    static T_LcavRecord all_open()
    {
        T_LcavRecord r;
        lcav_defaults(&r);
        r.panel_open[2] = 1;
        return r;
    }
    // Lays the window out for the case.
    static void lay_out(const LavPanelsCase& c)
    {
        gLAVData.size_code = c.size_code;
        gLAVData.panel_open[kLavVideo] = c.video;
        gLAVData.panel_open[kLavAudio] = c.audio;
        gLAVData.panel_open[kLavRecord] = c.record;
        gLAVData.banner_shown = c.banner;
        av_UI_LocalAV_Resize();
    }
    static T_UiEvent at(uint16_t what, int16_t h, int16_t v)
    {
        const GfxRect b = ui_window_bounds(gLAVData.window);
        T_UiEvent ev;
        ev.what = what;
        ev.where = UiPoint{int16_t(b.top + v), int16_t(b.left + h)};
        ev.window = gLAVData.window;
        return ev;
    }
    static UiPoint centre(const GfxRect& r) { return UiPoint{int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)}; }
    static void down(UiPoint p) { av_UI_LocalAV_HandleClickContent(at(kUiMouseDown, p.h, p.v)); }
    static void move(UiPoint p) { av_UI_LocalAV_HandleMouseMove(at(kUiNullEvent, p.h, p.v)); }
    static void up(UiPoint p) { av_UI_LocalAV_HandleMouseUp(at(kUiMouseUp, p.h, p.v)); }
    static void click(const GfxRect& r)
    {
        down(centre(r));
        up(centre(r));
    }
    static void key(uint8_t c)
    {
        T_UiEvent ev;
        ev.what = kUiKeyDown;
        ev.message = c;
        av_UI_LocalAV_HandleKeyDownEvent(ev);
    }
    static std::string banner() { return std::string(reinterpret_cast<const char*>(gLAVData.banner + 1), 24); }
    static QImage window_image()
    {
        QWidget* w = static_cast<QWidget*>(ui_window_widget(gLAVData.window));
        return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The window's surface pixel (0x00RRGGBB).
    static uint32_t pixel(int h, int v)
    {
        return gfx_get_pixel(ui_window_surface(gLAVData.window), h, v) & 0xFFFFFF;
    }
};
