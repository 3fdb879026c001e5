// The codec settings dialog on the offscreen desktop: the data-rate
// read-out following a slider while it is dragged, the rate and channel
// rules of the two audio profiles, Apply against OK, the high-resolution
// box showing what the video pipeline accepted, and the stored quality.
#include <QCoreApplication>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <functional>
#include <string>
#include <vector>

#include "app/settings/settings_test_env.h"
#include "platform/bytes.h"

namespace {

using settings_fake::calls;

// Drives the dialog through its own controls and checks both what it shows and what reaches the
// faked audio and video modules. Audio values in the fake are set before open(), because the first
// read-outs are checked straight after it. A test then acts through click() or drag() and reads
// the controls or the shared call log, which it clears first when the exact list of calls matters.
// OK and Cancel close the dialog, so a pointer from open() must not be used after them. The
// read-outs during a drag can be seen only from the callback, since drag() returns after the
// release.
struct CodecDialog : SettingsTest {
    static UiDialog* open()
    {
        av_UI_Dialog_CodecSettings_Open();
        UiDialog* d = av_UI_Dialog_CodecSettings();
        EXPECT_NE(d, nullptr);
        return d;
    }
    // Drags a slider's handle by each step in turn; after each move has been
    // handled, seen() is called (inside the tracking of the drag).
    static void drag(UiDialog* d, int16_t item, const std::vector<int>& steps, const std::function<void()>& seen)
    {
        auto* sl = static_cast<QSlider*>(control(d, item));
        ASSERT_NE(sl, nullptr);
        QStyleOptionSlider opt;
        opt.initFrom(sl);
        opt.orientation = Qt::Horizontal;
        opt.minimum = sl->minimum();
        opt.maximum = sl->maximum();
        opt.sliderPosition = sl->sliderPosition();
        opt.sliderValue = sl->value();
        // The press has to land on the handle itself; elsewhere on the groove it need not start a
        // drag, and the isSliderDown check below would stop the helper. The style is asked for the
        // place because it depends on the range and the current value.
        const QPoint at = sl->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, sl).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, sl->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(sl, &press);
        ASSERT_TRUE(sl->isSliderDown());
        QPoint p = at;
        for (int dx : steps) {
            p += QPoint(dx, 0);
            // Moves are posted, not sent, so that they wait until pump() runs the tracking. The
            // event queue owns and deletes posted events, hence the new.
            QCoreApplication::postEvent(sl, new QMouseEvent(QEvent::MouseMove, p, sl->mapToGlobal(p), Qt::NoButton,
                                                             Qt::LeftButton, Qt::NoModifier));
            // Queued for the same object as the move, so Qt runs it after that move and before the
            // next. Steps add up: {30, 60} gives readings at 30 and then 90 pixels right of the
            // start.
            QMetaObject::invokeMethod(sl, seen, Qt::QueuedConnection);
        }
        // Must be queued last: the release ends the tracking, and a move posted after it would no
        // longer belong to the drag.
        QCoreApplication::postEvent(sl, new QMouseEvent(QEvent::MouseButtonRelease, p, sl->mapToGlobal(p),
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        pump();   // DialogSelect tracks the drag, then the hit goes to the dialog
    }
};

TEST_F(CodecDialog, TheDataRateFollowsTheQualitySliderWhileItIsDragged)
{
    settings_fake::au_quality[0] = 2;   // the fake's rate: 10 * quality * channels at 44100 Hz
    UiDialog* d = open();
    EXPECT_EQ(text(d, 16), "2");
    // 10 * quality 2 * 2 channels = 40.
    EXPECT_EQ(text(d, 17), "Approx. data rate:  40 kbps");
    std::vector<std::string> numbers, rates;
    drag(d, 15, {30, 60}, [&] {
        numbers.push_back(text(d, 16));
        rates.push_back(text(d, 17));
    });
    ASSERT_EQ(rates.size(), 2u);
    // Compared inside the drag, so a read-out refreshed only on release would fail here.
    EXPECT_NE(rates[0], "Approx. data rate:  40 kbps");
    EXPECT_NE(rates[1], rates[0]);
    const int q = value(d, 15);
    EXPECT_GT(q, 2);
    EXPECT_EQ(numbers[1], std::to_string(q));
    // Stereo at 44100 Hz makes the fake's formula 10 * q * 2, hence 20 * q.
    EXPECT_EQ(rates[1], "Approx. data rate:  " + std::to_string(20 * q) + " kbps");
    // The dragged quality is what OK hands to the audio codec module.
    click(d, 1);
    EXPECT_EQ(settings_fake::last("av_AU_Codec_SetPreferences 0"),
              "av_AU_Codec_SetPreferences 0 44100 2 " + std::to_string(q));
}

TEST_F(CodecDialog, EightKilohertzIsAlwaysMonoAndStereoWaitsForItsOwnButton)
{
    // The item numbers of one profile's controls; the same steps run for both, so a handler wired
    // to the wrong profile shows up.
    struct Profile {
        int mode;
        int16_t low, high, mono, stereo, rate;
    } profiles[] = {{0, 10, 11, 12, 13, 17}, {1, 18, 19, 20, 21, 25}};
    for (const Profile& p : profiles) {
        settings_fake::au_rate[p.mode] = 44100;
        settings_fake::au_channels[p.mode] = 2;
        settings_fake::au_quality[p.mode] = 5;
        UiDialog* d = open();
        EXPECT_EQ(value(d, p.stereo), 1);
        EXPECT_TRUE(enabled(d, p.stereo));
        EXPECT_EQ(text(d, p.rate), "Approx. data rate:  100 kbps");

        click(d, p.low);
        EXPECT_EQ(value(d, p.low), 1);
        EXPECT_EQ(value(d, p.high), 0);
        EXPECT_EQ(value(d, p.mono), 1);
        EXPECT_EQ(value(d, p.stereo), 0);
        EXPECT_FALSE(enabled(d, p.stereo));
        // Quality stays at 5 throughout: 100 kbps in stereo at 44100 Hz, 5 in mono at 8000 Hz and
        // 50 in mono at 44100 Hz.
        EXPECT_EQ(text(d, p.rate), "Approx. data rate:  5 kbps");
        click(d, p.stereo);   // disabled: no effect
        EXPECT_EQ(value(d, p.mono), 1);

        click(d, p.high);
        EXPECT_EQ(value(d, p.high), 1);
        EXPECT_TRUE(enabled(d, p.stereo));
        EXPECT_EQ(value(d, p.mono), 1);   // still mono
        EXPECT_EQ(text(d, p.rate), "Approx. data rate:  50 kbps");
        click(d, p.stereo);
        EXPECT_EQ(value(d, p.stereo), 1);
        EXPECT_EQ(value(d, p.mono), 0);
        // Stereo is on again at this point, so the low rate has to force mono a second time, and
        // OK must hand down 8000 with 1 channel.
        click(d, p.low);
        calls.clear();
        click(d, 1);
        EXPECT_EQ(settings_fake::last("av_AU_Codec_SetPreferences " + std::to_string(p.mode)),
                  "av_AU_Codec_SetPreferences " + std::to_string(p.mode) + " 8000 1 5")
            << p.mode;
        // The dialog must be gone before the next pass, which sets the other profile's values and
        // opens it anew.
        EXPECT_EQ(av_UI_Dialog_CodecSettings(), nullptr);
    }
}

TEST_F(CodecDialog, ApplyHandsEverythingDownWithoutClosingAndOkAlsoKeepsTheQuality)
{
    av_UI_Dialog_CodecSettings_LoadPrefs();
    UiDialog* d = open();
    EXPECT_EQ(value(d, 6), 7);
    EXPECT_EQ(text(d, 7), "7");
    EXPECT_EQ(text(d, 9), "Audio compression");
    std::vector<std::string> seen;
    drag(d, 6, {-40}, [&] { seen.push_back(text(d, 7)); });
    const int16_t q = value(d, 6);
    // Without a real change the later checks could not tell the applied quality from the kept 7.
    ASSERT_LT(q, 7);
    EXPECT_EQ(seen, std::vector<std::string>{std::to_string(q)});
    calls.clear();
    click(d, 4);
    // The whole log is compared, so order counts and an extra call fails. OK must send the same
    // list again even though Apply has just sent it.
    const std::vector<std::string> want = {
        "VP_Set_Codec_Preferred 1",
        "VP_HEnc_Set_Quality " + std::to_string(q),
        "av_AU_Codec_SetPreferences 0 44100 2 6",
        "av_AU_Codec_SetPreferences 1 44100 2 6",
    };
    EXPECT_EQ(calls, want);
    EXPECT_EQ(av_UI_Dialog_CodecSettings(), d);
    EXPECT_EQ(gDialog_CodecSettings_Prefs.video_quality, 7);   // kept only on OK
    calls.clear();
    click(d, 1);
    EXPECT_EQ(calls, want);
    EXPECT_EQ(av_UI_Dialog_CodecSettings(), nullptr);
    EXPECT_EQ(gDialog_CodecSettings_Prefs.video_quality, q);

    // Cancel hands nothing down.
    d = open();
    // Cleared after opening, so that only what Cancel itself causes is counted.
    calls.clear();
    click(d, 2);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(av_UI_Dialog_CodecSettings(), nullptr);
}

TEST_F(CodecDialog, TheHighResolutionBoxShowsWhatTheVideoPipelineReadsBack)
{
    settings_fake::high_res_allowed = false;
    UiDialog* d = open();
    EXPECT_EQ(value(d, 8), 0);
    click(d, 8);
    // The option goes down at the click, without OK. The refused request leaves the box at 0, so
    // the next click asks for 1 again, not 0.
    EXPECT_EQ(settings_fake::last("VP_HighRes_Set"), "VP_HighRes_Set 1");
    EXPECT_EQ(value(d, 8), 0);
    settings_fake::high_res_allowed = true;
    click(d, 8);
    EXPECT_EQ(value(d, 8), 1);
    click(d, 8);
    EXPECT_EQ(settings_fake::last("VP_HighRes_Set"), "VP_HighRes_Set 0");
    EXPECT_EQ(value(d, 8), 0);
}

TEST_F(CodecDialog, AStoredQualityAboveTheRangeShowsAsTen)
{
    T_CodecSettingsPrefs r;
    cdec_defaults(&r, 1);
    r.video_quality = 14;
    uint8_t b[kCdecSize];
    cdec_pack(r, b);
    // The record must be stored before Initialize below, which is where the dialog's module picks
    // it up.
    ASSERT_EQ(av_Preferences_SaveResource(b, sizeof b, kCdecType, kPrefsResId, ""), 0);
    av_UI_Dialog_CodecSettings_Initialize();
    UiDialog* d = open();
    EXPECT_EQ(value(d, 6), 10);
    EXPECT_EQ(text(d, 7), "10");
    click(d, 1);
    av_UI_Dialog_CodecSettings_Shutdown();
    std::vector<uint8_t> back;
    ASSERT_TRUE(av_Preferences_CopyResource(&back, kCdecType, kPrefsResId));
    ASSERT_EQ(back.size(), kCdecSize);
    // Looks at the saved bytes directly, so it proves that 10 replaced the stored 14 in the record
    // and not just on screen.
    EXPECT_EQ(be_get16(back.data() + 782), 10);
}

}  // namespace
