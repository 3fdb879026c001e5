#include "video/panel/vd_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "host/ui/ui_dialog.h"
#include "tests/support/app/dialog_steps.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/video/capture_fakes.h"
#include "tests/support/video/video_world.h"

namespace {

using capture_fake::camera;

using dialog_steps::click;
using dialog_steps::Step;
using dialog_steps::titled;
int g_passes_open = 0;   // idle passes that saw the panel open

// The video step, as the program's idle pass runs it, then the user's.
void run_steps()
{
    g_passes_open += gVD_SGSettingsDialogOpen ? 1 : 0;
    av_VD_Idle();
    dialog_steps::pass();
}

// The visible radio buttons that are on, by title.
std::vector<std::string> chosen(UiDialog* d)
{
    std::vector<std::string> on;
    for (int16_t i = 1; i <= ui_count_ditl(d); ++i)
        if (ui_item_kind(d, i) == kUiItemRadio && ui_item_visible(d, i) && ui_get_control_value(d, i))
            on.push_back(ui_get_item_text(d, i));
    return on;
}

// The visible radio buttons, by title.
std::vector<std::string> listed(UiDialog* d)
{
    std::vector<std::string> all;
    for (int16_t i = 1; i <= ui_count_ditl(d); ++i)
        if (ui_item_kind(d, i) == kUiItemRadio && ui_item_visible(d, i)) all.push_back(ui_get_item_text(d, i));
    return all;
}

Step key(uint8_t ch)
{
    return [ch](UiDialog*) {
        T_UiEvent ev;
        ev.what = kUiKeyDown;
        ev.message = ch;
        ui_post_event(ev);
    };
}

// Takes what the panel shows into *out.
Step look(std::vector<std::string>* on, std::vector<std::string>* all = nullptr)
{
    return [on, all](UiDialog* d) {
        *on = chosen(d);
        if (all) *all = listed(d);
    };
}

class Panel : public video_world::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(ui_init(), 1);
        shell_fake_reset();
        g_shell.on_idle = run_steps;
        ui_set_delay_hook([](uint32_t) {});
        capture_fake::reset();
        capture_fake::install_camera();
        capture_fake::state().devices = {{"/dev/video0", "front", {{640, 480}, {320, 240}}},
                                          {"/dev/video1", "wide", {{1280, 720}, {640, 480}}}};
    }
    void TearDown() override
    {
        av_VD_Shutdown();
        capture_fake::uninstall_camera();
        capture_fake::reset();
        ui_set_delay_hook(nullptr);
        ui_flush_events(kUiEveryEvent);
        World::TearDown();
    }
    void start()
    {
        av_VD_Initialize();
        VP_Init(nullptr);
        ASSERT_NE(gLocal_VP, nullptr);
    }
    // Opens the panel and plays the steps; every step must have run.
    bool open(std::vector<Step> steps)
    {
        dialog_steps::start(std::move(steps));
        g_passes_open = 0;
        const bool r = av_VD_OpenSGPanels();
        EXPECT_TRUE(dialog_steps::done()) << "the panel closed before the last step";
        EXPECT_FALSE(gVD_SGSettingsDialogOpen);
        return r;
    }
    // The record shutdown writes.
    static T_VD_Settings stored()
    {
        av_VD_Shutdown();
        T_VD_Settings s;
        const auto& rec = capture_fake::state().prefs[{kVD_SettingsType, kVD_SettingsId}];
        EXPECT_TRUE(av_VD_Settings_Unpack(rec.data(), rec.size(), &s));
        return s;
    }
    static uint32_t sent() { return video_fake::state().local_stats.frames_offered; }
    std::vector<std::string> at_open_, all_;
};

TEST_F(Panel, ChosenCameraAndSizeAreCapturedKeptAndShownAgain)
{
    start();
    ASSERT_EQ(cam_identity(gVD_Camera), "/dev/video0");
    const uint32_t sent_before = sent();
    const int polls_before = camera().polls;
    camera().frames_ready = 5;
    pass_cs(50);   // a paused picture is due
    std::vector<std::string> at_open, all, after_switch;
    EXPECT_TRUE(open({look(&at_open, &all), click("wide (/dev/video1)"), look(&after_switch), click("1280 x 720"),
                      click("OK")}));
    EXPECT_EQ(at_open, (std::vector<std::string>{"front (/dev/video0)", "640 x 480"}));
    EXPECT_EQ(all, (std::vector<std::string>{"front (/dev/video0)", "wide (/dev/video1)", "640 x 480", "320 x 240"}));
    EXPECT_EQ(after_switch, (std::vector<std::string>{"wide (/dev/video1)", "640 x 480"}))
        << "the size chosen stays when the other camera offers it";
    // While the panel was up the video step sent the paused picture (the
    // clock stood still: once, as it was due) and left the camera alone.
    EXPECT_GT(g_passes_open, 0);
    EXPECT_EQ(sent(), sent_before + 1);
    EXPECT_EQ(camera().polls, polls_before);

    EXPECT_EQ(cam_identity(gVD_Camera), "/dev/video1");
    EXPECT_EQ(camera().size, (CamSize{1280, 720}));
    EXPECT_EQ(gVD_SrcRect.left, 160) << "the 16:9 picture cropped to 4:3";
    EXPECT_EQ(gVD_SrcRect.right, 1120);
    EXPECT_TRUE(capture_fake::state().prefs.empty()) << "kept in memory until shutdown";

    // Opened again it shows the choice; Escape leaves it.
    EXPECT_TRUE(open({look(&at_open), key(27)}));
    EXPECT_EQ(at_open, (std::vector<std::string>{"wide (/dev/video1)", "1280 x 720"}));
    const T_VD_Settings s = stored();
    EXPECT_EQ(s.device, "/dev/video1");
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);
}

TEST_F(Panel, CancelChangesNothing)
{
    // A source that is not one of the cameras is listed first, and chosen.
    camera().identity = "synthetic";
    start();
    const int reconfigs = gVD_capture_reconfigs;
    const GfxRect src = gVD_SrcRect;
    std::vector<std::string> all, at_open, before_cancel;
    EXPECT_TRUE(open({look(&at_open, &all), click("wide (/dev/video1)"), click("1280 x 720"), look(&before_cancel),
                      click("Cancel")}));
    EXPECT_EQ(all.front(), "synthetic");
    EXPECT_EQ(at_open, (std::vector<std::string>{"synthetic", "640 x 480"}));
    EXPECT_EQ(before_cancel, (std::vector<std::string>{"wide (/dev/video1)", "1280 x 720"}));
    EXPECT_EQ(cam_identity(gVD_Camera), "synthetic");
    EXPECT_EQ(camera().size, (CamSize{640, 480}));
    EXPECT_EQ(gVD_capture_reconfigs, reconfigs);
    EXPECT_EQ(std::tuple(gVD_SrcRect.top, gVD_SrcRect.left, gVD_SrcRect.bottom, gVD_SrcRect.right),
              std::tuple(src.top, src.left, src.bottom, src.right));
    EXPECT_EQ(stored().device, "synthetic");
}

TEST_F(Panel, ReturnTakesTheSizeOfTheCameraInUse)
{
    start();
    std::vector<std::string> on;
    EXPECT_TRUE(open({click("320 x 240"), look(&on), key(13)}));
    EXPECT_EQ(on, (std::vector<std::string>{"front (/dev/video0)", "320 x 240"}));
    EXPECT_EQ(cam_identity(gVD_Camera), "/dev/video0");
    EXPECT_EQ(camera().size, (CamSize{320, 240}));
    const T_VD_Settings s = stored();
    EXPECT_EQ(s.device, "/dev/video0");
    EXPECT_EQ(s.width, 320);
}

// The record belongs to its camera: when that camera is gone, the first
// camera opens at its own size, and the panel and the next record say so.
TEST_F(Panel, RecordNamingAnAbsentCameraFallsBackToTheFirstCamera)
{
    capture_fake::state().prefs[{kVD_SettingsType, kVD_SettingsId}] =
        av_VD_Settings_Pack(T_VD_Settings{"/dev/video7", 320, 240});
    start();
    EXPECT_TRUE(gVD_VideoCapable);
    EXPECT_EQ(cam_identity(gVD_Camera), "/dev/video0");
    EXPECT_EQ(camera().size, (CamSize{640, 480}));
    std::vector<std::string> on, all;
    EXPECT_TRUE(open({look(&on, &all), click("OK")}));
    EXPECT_EQ(on, (std::vector<std::string>{"front (/dev/video0)", "640 x 480"}));
    EXPECT_EQ(all.size(), 4u) << "the absent camera is not offered";
    const T_VD_Settings s = stored();
    EXPECT_EQ(s.device, "/dev/video0");
    EXPECT_EQ(s.width, 640);
}

TEST_F(Panel, BringsACameraToAMachineThatStartedWithout)
{
    camera().present = false;
    capture_fake::state().devices.clear();
    start();
    EXPECT_FALSE(gVD_VideoCapable);
    // Nothing to choose: the panel says there is no camera, and OK closes it.
    bool said = false;
    EXPECT_FALSE(open({[&](UiDialog* d) { said = titled(d, kVD_NoCameraText) != 0; }, click("OK")}));
    EXPECT_TRUE(said) << "the panel does not say there is no camera";
    // The driver's name is UTF-8 and may hold anything: the label is Mac
    // Roman, control characters shown as '?'.
    capture_fake::state().devices = {{"/dev/video1", "Cam\xC3\xA9ra\tHD", {{1280, 720}}}};
    camera().size = {1280, 720};
    std::vector<std::string> on;
    EXPECT_TRUE(open({look(&on), click("OK")}));
    EXPECT_EQ(on, (std::vector<std::string>{"Cam\x8Era?HD (/dev/video1)"})) << "no size yet: the camera's own";
    EXPECT_TRUE(gVD_VideoCapable);
    EXPECT_EQ(cam_identity(gVD_Camera), "/dev/video1");
    camera().colour = 0xABCDEF;
    ++camera().frames_ready;
    const uint32_t before = sent();
    av_VD_Idle();
    EXPECT_EQ(sent(), before + 1);
    const uint8_t* p = gVD_im16.pixels + 60 * gVD_im16.row_bytes + 4 * 80;
    EXPECT_EQ(uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3], 0xABCDEFu);
}

// However many cameras and sizes the system lists, the dialog stays on the
// screen: the first eight cameras, the first twelve sizes of each. An entry
// asked for that is not listed opens at the first camera.
TEST_F(Panel, ListsAtMostEightCamerasAndTwelveSizes)
{
    std::vector<CamDeviceInfo> cams;
    for (int i = 0; i < 10; ++i) {
        CamDeviceInfo c{"/dev/video" + std::to_string(i), "", {}};
        for (int j = 0; j < 20; ++j) c.sizes.push_back(CamSize{int16_t(100 + 10 * j), int16_t(80 + 10 * j)});
        cams.push_back(c);
    }
    dialog_steps::start({look(&at_open_, &all_), click("/dev/video7"), click("210 x 190"), click("OK")});
    int camera = 9, size = 19;
    ASSERT_TRUE(av_VD_CameraDialog(cams, &camera, &size));
    EXPECT_TRUE(dialog_steps::done());
    ASSERT_EQ(all_.size(), 8u + 12u);
    EXPECT_EQ(all_[7], "/dev/video7");
    EXPECT_EQ(all_.back(), "210 x 190");
    EXPECT_EQ(at_open_, (std::vector<std::string>{"/dev/video0"}));
    EXPECT_EQ(camera, 7);
    EXPECT_EQ(size, 11);
}

}  // namespace
