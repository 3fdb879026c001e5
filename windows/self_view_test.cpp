// The self-view's start-up, layout, pause, meters, statistics and
// shutdown, over the recording world.
#include <QEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <vector>

#include "host/ui/ui_icon.h"
#include "windows/self_view_test_env.h"

namespace {

TEST_F(SelfViewTest, WindowSizesFollowPanelsAndSizeCode)
{
    const LavPanelsCase cases[] = {
        {"all open", 2, 1, 1, 1, 1, 160, 318},
        {"no banner", 2, 1, 1, 1, 0, 160, 302},
        {"title bars only", 2, 0, 0, 0, 1, 160, 45},
        {"80 x 60 in its area", 1, 1, 1, 1, 1, 160, 318},
        {"320 x 240", 3, 1, 1, 0, 1, 320, 351},
        {"640 x 480, video only", 4, 1, 0, 0, 0, 640, 525},
        {"no picture closes the video", 0, 1, 1, 0, 1, 160, 95},
    };
    T_LcavRecord r = all_open();
    start_with(r);
    for (const LavPanelsCase& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out(c);
        EXPECT_EQ(gLAVData.width, c.width);
        EXPECT_EQ(gLAVData.height, c.height);
        const GfxRect b = ui_window_bounds(gLAVData.window);
        EXPECT_EQ(b.right - b.left, c.width);
        EXPECT_EQ(b.bottom - b.top, c.height);
        EXPECT_EQ(gLAVData.popup[kLavRecord].right, c.width);
    }
    // The 80 x 60 picture is centred in its 160 x 120 area.
    gLAVData.size_code = 1;
    gLAVData.panel_open[kLavVideo] = 1;
    av_UI_LocalAV_Resize();
    EXPECT_EQ(gLAVData.video.top, 45);
    EXPECT_EQ(gLAVData.video.left, 40);
    EXPECT_EQ(gLAVData.video.bottom, 105);
    EXPECT_EQ(gLAVData.video.right, 120);
    EXPECT_EQ(lav_last("VP_SetLocalDisplaySize"), "VP_SetLocalDisplaySize 60 80");
}

TEST_F(SelfViewTest, StartUpAppliesTheStoredRecordInOrder)
{
    T_LcavRecord r = all_open();
    r.speaker_mute = 1;
    r.mike_mute = 1;
    r.squelch_mode = 1;
    r.squelch_level = 99;
    r.voice_gate_off = 1;
    r.codec_choice = 0x2030;
    r.others_may_record = 1;
    r.record_session = 1;
    r.zoom = 1;
    r.visible = 1;
    start_with(r);
    const std::vector<std::string> want = {
        "VP_SetLocalDisplaySize 120 160",
        "av_VD_ConfigureVDIG zoom 1",
        "av_AU_Receive_SetMute 1",
        "av_AU_Transmit_SetMuteMode 1",
        "av_AU_Transmit_SetSquelchMode 1",
        "av_AU_Transmit_SetSquelchLevel 99",
        "av_AU_Transmit_SetSwitchMike 0",
        "av_AU_VG_Active_Set 0",
        "av_AU_Digitizer_SetDevicePlayThruState 0",
        "av_AU_Codec_SetCompressor 0x2030",
        "av_AU_Codec_SetPreferences 0 8000 1 6",
        "av_AU_Codec_SetPreferences 1 44100 2 6",
        "VT_RFP_ResetSAA_record allowed 1",
        "VT_RFP_ResetSAA_DT 0 audio 0 banner 1",
        "AVF_Record_Set_Session 1",
    };
    EXPECT_EQ(lav_world.calls, want);
    EXPECT_TRUE(ui_window_visible(gLAVData.window));
    EXPECT_EQ(ui_get_wtitle(gLAVData.window), "ann");
    EXPECT_EQ(g_shell.windows_opened, 1);
}

// A full-length name with control and high bytes becomes the title as it
// is, and the window comes up behind the splash while that shows.
TEST_F(SelfViewTest, LongNameTitleAndPlacementBehindTheSplash)
{
    UiWindowDesc sd;
    sd.bounds = GfxRect{100, 100, 300, 400};
    sd.splash = true;
    UiWindow* splash = ui_new_window(sd);
    ASSERT_NE(splash, nullptr);
    lav_world.splash = splash;
    lav_world.my_name = std::string(255, 'W');
    lav_world.my_name[10] = '\x01';
    lav_world.my_name[20] = '\xFF';
    start_with(all_open());
    EXPECT_EQ(ui_get_wtitle(gLAVData.window), lav_world.my_name);
    EXPECT_EQ(ui_next_window(splash), gLAVData.window);
    ui_dispose_window(splash);
    // Not logged on (the placeholder name, or none): a word that fits.
    for (const char* nobody : {static_cast<const char*>(nullptr), "", "Unknown", "unknown"}) {
        av_UI_LocalAV_AdjustWindowTitle(nobody);
        EXPECT_EQ(ui_get_wtitle(gLAVData.window), "Me") << (nobody ? nobody : "null");
    }
    av_UI_LocalAV_AdjustWindowTitle("Unknowns");
    EXPECT_EQ(ui_get_wtitle(gLAVData.window), "Unknowns");
}

TEST_F(SelfViewTest, ShutdownStoresEverySettingAndPosition)
{
    start_with(all_open());
    ui_move_window(gLAVData.window, 40, 200);
    const GfxRect moved = ui_window_bounds(gLAVData.window);
    gLAVData.panel_open[kLavAudio] = 0;
    gLAVData.pause = kLavUserPause | kLavBackgroundPause;
    gLAVData.squelch_level = 77;
    lav_world.codec_choice = 0x2030;
    lav_world.rate[0] = 44100;
    lav_world.session = 1;
    gLocal_RFP->record_allowed = 1;
    av_UI_LocalAV_Close();
    av_UI_LocalAV_Shutdown();
    EXPECT_EQ(gLAVData.window, nullptr);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(av_Preferences_CopyResource(&bytes, kLcavType, kLcavId));
    ASSERT_EQ(bytes.size(), kLcavSize);
    T_LcavRecord r;
    ASSERT_TRUE(lcav_unpack(bytes.data(), bytes.size(), &r));
    EXPECT_EQ(r.visible, 0);
    EXPECT_EQ(r.left, moved.left);
    EXPECT_EQ(r.top, moved.top);
    EXPECT_NE(r.top, 46);
    EXPECT_EQ(r.panel_open[kLavAudio], 0);
    EXPECT_EQ(r.user_pause, 1);   // the background bit is not stored
    EXPECT_EQ(r.squelch_level, 77);
    EXPECT_EQ(r.codec_choice, 0x2030u);
    EXPECT_EQ(r.device_rate, 44100u);
    EXPECT_EQ(r.record_session, 1);
    EXPECT_EQ(r.others_may_record, 1);
}

TEST_F(SelfViewTest, BackgroundPauseFollowsThePreferenceAndKeepsTheUserPause)
{
    start_with(all_open());
    struct Case {
        uint8_t pref, background, user;
        uint8_t pause;
        const char* title_has;
    } cases[] = {
        {1, 1, 0, kLavBackgroundPause, "Video (Paused)"},
        {1, 0, 0, 0, "Video"},
        {1, 1, 1, kLavUserPause | kLavBackgroundPause, "Video (Paused)"},
        {1, 0, 1, kLavUserPause, "Video (Paused)"},
        {0, 1, 0, 0, "Video"},
    };
    for (const Case& c : cases) {
        gPrefsDialog_Prefs.pause_video = c.pref;
        call_world().in_background = c.background;
        gLAVData.pause = c.user ? kLavUserPause : 0;
        lav_world.calls.clear();
        av_UI_LocalAV_HandleSuspendResume();
        if (!c.pref) av_UI_LocalAV_AffectVideoPause();
        EXPECT_EQ(gLAVData.pause, c.pause);
        EXPECT_EQ(av_UI_LocalAV_Paused(), c.pause != 0);
        EXPECT_EQ(lav_count("av_VD_DrawPause"), c.pause != 0 ? 1 : 0);
    }
    // Without a camera the pause byte is left alone.
    gLAVData.video_capable = 0;
    gPrefsDialog_Prefs.pause_video = 1;
    call_world().in_background = 1;
    gLAVData.pause = 0;
    av_UI_LocalAV_AffectVideoPause();
    EXPECT_EQ(gLAVData.pause, 0);
}

// The meters touch only the span between the old end and the new one.
TEST_F(SelfViewTest, MetersRedrawByDifference)
{
    start_with(all_open());
    const GfxRect m = gLAVData.output_meter;
    const int v = (m.top + m.bottom) / 2;
    const uint32_t bg = pixel(m.right - 1, v);
    lav_world.output_level = 255;
    av_UI_LocalAV_AdjustAudioMeters();
    EXPECT_EQ(gLAVData.output_pos, m.right);
    const uint32_t low = pixel(m.left + 2, v), high = pixel(m.right - 2, v);
    EXPECT_NE(low, bg);
    EXPECT_NE(high, bg);
    EXPECT_NE(low, high);   // the peak strip differs beyond three quarters
    // A pixel we paint over is kept when the level does not change, and
    // outside the shrunk span when it falls.
    gfx_set_pixel(ui_window_surface(gLAVData.window), m.left + 1, v, 0x123456);
    av_UI_LocalAV_AdjustAudioMeters();
    EXPECT_EQ(pixel(m.left + 1, v), 0x123456u);
    lav_world.output_level = 128;
    av_UI_LocalAV_AdjustAudioMeters();
    const int16_t half = int16_t(m.left + 128 * (m.right - m.left) / 255);
    EXPECT_EQ(gLAVData.output_pos, half);
    EXPECT_EQ(pixel(m.left + 1, v), 0x123456u);
    EXPECT_EQ(pixel(m.right - 2, v), bg);
    // The input meter shows the idle strip while nothing is sent.
    const GfxRect in = gLAVData.input_meter;
    const int iv = (in.top + in.bottom) / 2;
    lav_world.input_level = 100;
    av_UI_LocalAV_AdjustAudioMeters();
    const uint32_t idle = pixel(in.left + 2, iv);
    lav_world.transmitting = true;
    lav_world.input_level = 200;
    av_UI_LocalAV_AdjustAudioMeters();
    EXPECT_NE(pixel(in.left + 2, iv), idle);
    // Closed panel: nothing drawn.
    gLAVData.panel_open[kLavAudio] = 0;
    lav_world.output_level = 255;
    av_UI_LocalAV_AdjustAudioMeters();
    EXPECT_EQ(gLAVData.output_pos, half);
}

TEST_F(SelfViewTest, RecordButtonFlashesOnceASecondWhileRecording)
{
    start_with(all_open());
    const GfxRect b = gLAVData.record_button[kLavRecButton];
    const UiPoint c = centre(b);
    const uint32_t idle = pixel(c.h, c.v);
    lav_world.recording = true;
    av_UI_LocalAV_AdjustRecordButtons();
    const uint32_t on = pixel(c.h, c.v);
    EXPECT_NE(on, idle);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 4; ++i) {
        host_clock_fake_advance(500);
        av_UI_LocalAV_Idle();
        seen.push_back(pixel(c.h, c.v));
    }
    // Two idle passes a second: the icon changes on every other one.
    EXPECT_EQ(seen[0], on);
    EXPECT_NE(seen[1], on);
    EXPECT_EQ(seen[2], seen[1]);
    EXPECT_EQ(seen[3], on);
}

TEST_F(SelfViewTest, OpenCloseAndHiddenWindowIgnoresRedrawRequests)
{
    T_LcavRecord r = all_open();
    r.visible = 0;
    start_with(r);
    EXPECT_FALSE(ui_window_visible(gLAVData.window));
    lav_world.output_level = 255;
    av_UI_LocalAV_AdjustAudioMeters();
    EXPECT_EQ(gLAVData.output_pos, 0);
    av_UI_LocalAV_Open();
    EXPECT_TRUE(ui_window_visible(gLAVData.window));
    EXPECT_EQ(gLAVData.output_pos, gLAVData.output_meter.right);
    av_UI_LocalAV_HandleClickClose();
    EXPECT_FALSE(ui_window_visible(gLAVData.window));
    EXPECT_EQ(g_shell.windows_closed, 1);
    EXPECT_EQ(av_UI_LocalAV_GetBannerPtr()[0], 24);
}

// What the window asks the desktop to paint, seen as its paint events.
struct PaintLog : QObject {
    QRegion painted;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

// Idle passes whose levels did not move ask for no paint at all; a level
// that moves repaints its meter and nothing else, and the screen then
// shows what a fresh paint of the window shows.
TEST_F(SelfViewTest, IdlePassesRepaintOnlyWhatChanged)
{
    start_with(all_open());
    av_UI_LocalAV_Idle();   // the first pass draws the frame-rate title bar
    ui_pump();
    auto* w = static_cast<QWidget*>(ui_window_widget(gLAVData.window));
    PaintLog log;
    w->installEventFilter(&log);
    for (int i = 0; i < 5; ++i) {
        host_clock_fake_advance(33);   // within the title bar's 60 ticks
        av_UI_LocalAV_Idle();
        ui_pump();
    }
    EXPECT_EQ(log.paints, 0) << "idle passes with nothing new repainted " << log.painted.boundingRect().width()
                             << "x" << log.painted.boundingRect().height();

    log.paints = 0;
    log.painted = QRegion();
    lav_world.output_level = 200;
    av_UI_LocalAV_Idle();
    ui_pump();
    const GfxRect m = gLAVData.output_meter;
    EXPECT_GT(log.paints, 0) << "the moved meter was not shown";
    EXPECT_TRUE(log.painted.subtracted(QRegion(m.left, m.top, m.right - m.left, m.bottom - m.top)).isEmpty())
        << "painted beyond the meter";
    const QImage shown = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, window_image());
    w->removeEventFilter(&log);
}

}  // namespace
