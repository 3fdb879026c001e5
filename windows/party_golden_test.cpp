// The party window on the offscreen desktop compared with reviewed pictures
// (windows/testdata) within a per-channel tolerance: the call bar with and
// without the banner, with the statistics open, at 320 x 240, with the
// picture area closed, the connect and answer bars and hidden buttons.
// Rewrite the pictures with
//   DK_WRITE_GOLDEN=1 build/windows/dk_windows_tests --gtest_filter='PartyGolden*'
// and review them before committing. Also: texts a peer chooses (names,
// banners, versions, with control and high bytes) stay inside their rects.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "host/clock.h"
#include "platform/calendar.h"
#include "session/cc_records.h"
#include "tests/support/ui_env/golden_compare.h"
#include "windows/party_test_env.h"

namespace {

QImage image_of(T_cP* p)
{
    auto* w = static_cast<QWidget*>(ui_window_widget(p->os_cp->normal));
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class PartyGolden : public PartyTest {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        PartyTest::SetUp();
        host_clock_fake_calendar(1786000000);   // a fixed Friday
    }

    // A connected party with a picture, a banner, an address and version,
    // the level meter playing.
    T_cP* scene(int32_t mode, const std::function<void(T_cP*)>& before_open)
    {
        T_cP* p = call_world_party("Ann Example");
        script(p).button_mode = mode;
        call_world_give_picture(p, 160, 120, 4);
        p->video_shown = 1;
        const char banner[] = "Hello from the lab";
        p->banner[0] = sizeof banner - 1;
        memcpy(p->banner + 1, banner, sizeof banner - 1);
        snprintf(p->cc->vers.text, sizeof p->cc->vers.text, "4.1.2 (210)");
        p->permits_recording = true;
        p->status_mode = kCPStatusConnected;
        p->connect_time = os_native_date() - 125;
        script(p).playing = true;
        script(p).level = 170;
        p->meter_state = 2;
        p->requests_urls = false;
        before_open(p);
        av_UI_CPWindow_Open(p);
        av_OS_CP_Draw(p);
        return p;
    }
};

struct Scene {
    const char* name;
    int32_t mode;
    std::function<void(T_cP*)> set;
    int w, h;
};

TEST_F(PartyGolden, WindowsMatchTheirPictures)
{
    const Scene scenes[] = {
        {"party_160x171", kCPModeCall, [](T_cP* p) { p->banner_switch = 0; }, 160, 171},
        {"party_160x187", kCPModeCall, [](T_cP*) {}, 160, 187},
        {"party_160x244", kCPModeCall, [](T_cP* p) { p->banner_switch = 0, p->stats_open = true; }, 160, 244},
        {"party_320x291", kCPModeCall, [](T_cP* p) { p->banner_switch = 0, p->display_mode = 3; }, 320, 291},
        {"party_160x51", kCPModeCall, [](T_cP* p) { p->banner_switch = 0, p->video_shown = 0; }, 160, 51},
        {"party_connect_160x153", kCPModeConnect, [](T_cP* p) { p->status_mode = kCPStatusWaiting; }, 160, 153},
        {"party_answer_160x153", kCPModeAnswer, [](T_cP* p) { p->status_mode = kCPStatusLooking; }, 160, 153},
        {"party_hidden_160x135", kCPModeCall, [](T_cP* p) { p->banner_switch = 0, p->buttons_hidden = true; }, 160,
         135},
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        T_cP* p = scene(s.mode, s.set);
        const QImage got = image_of(p);
        ASSERT_EQ(got.size() / got.devicePixelRatio(), QSize(s.w, s.h));
        const std::string file = std::string(s.name) + ".png";
        golden_matches(got, std::string(DK_TESTDATA_DIR "/") + file, file.c_str());
        av_OS_CP_CloseWindow(p, 1);
    }
}

TEST_F(PartyGolden, HostilePeerTextsStayInTheirRects)
{
    struct Text {
        const char* what;
        uint8_t fill;
    };
    const Text texts[] = {{"wide letters", 'W'}, {"control bytes", 0x07}, {"high bytes", 0xDB}, {"mixed", 0x81}};
    auto plain = [](T_cP* p) { p->stats_open = true; };
    T_cP* calm = scene(kCPModeCall, plain);
    const QImage before = image_of(calm);
    const T_OsCP* os = calm->os_cp;
    // The texts' own rects: status bar, banner, statistics panel.
    const std::vector<GfxRect> rects = {os->status_rect, os->banner_rect, os->stats_rect};
    av_OS_CP_CloseWindow(calm, 1);
    for (const Text& t : texts) {
        SCOPED_TRACE(t.what);
        T_cP* p = scene(kCPModeCall, [&](T_cP* x) {
            x->stats_open = true;
            memset(x->name, t.fill, sizeof x->name - 1);
            x->banner[0] = 255;   // a length past the field: the field is the bound
            memset(x->banner + 1, t.fill, sizeof x->banner - 1);
            memset(x->cc->vers.text, t.fill, sizeof x->cc->vers.text);   // no terminator
            x->cc->status_kind = 4;
            memset(x->cc->status_text, t.fill, sizeof x->cc->status_text - 1);
        });
        EXPECT_EQ(strlen(p->status_text), 62u);
        av_OS_CP_DrawTextOnVideo(p, std::string(200, char(t.fill)).c_str());
        EXPECT_EQ(p->os_cp->video_text[0], kCPVideoTextMax);
        av_OS_CP_DrawTextOnVideo(p, "");
        av_OS_CP_Draw(p);
        EXPECT_EQ(golden_changed_outside(before, image_of(p), rects), 0);
        av_OS_CP_CloseWindow(p, 1);
    }
}

}  // namespace
