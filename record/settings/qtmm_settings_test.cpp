/*
 * Drives both settings dialogs through their real modal loop and checks what they leave in the
 * global settings pointers. A test queues steps, then opens a dialog; the fake shell's idle hook
 * runs the steps while the open call is still blocked, and the last step clicks OK or Cancel to
 * end it. Starting state comes from those pointers, so they are cleared around each test.
 */
#include "record/settings/qtmm_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/movie/mov_write.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "record/qtmm_writer.h"
#include "tests/support/app/dialog_steps.h"
#include "tests/support/app/shell_fake.h"

namespace {

using dialog_steps::click;
using dialog_steps::Step;
using dialog_steps::titled;

// The radio buttons that are on, by title.
Step look(std::vector<std::string>* on)
{
    // The step runs later, inside the open dialog, and writes through the pointer, so the caller's
    // vector must outlive the play call.
    return [on](UiDialog* d) {
        on->clear();
        for (int16_t i = 1; i <= ui_count_ditl(d); ++i)
            if (ui_item_kind(d, i) == kUiItemRadio && ui_get_control_value(d, i)) on->push_back(ui_get_item_text(d, i));
    };
}

// Types into the field after the label.
Step type_after(std::string label, std::string text)
{
    return [label, text](UiDialog* d) {
        const int16_t item = titled(d, label);
        ASSERT_NE(item, 0);
        // The label has no number of its own to look up the field by, so this relies on the
        // template placing the edit field directly after its label.
        ui_set_item_text(d, int16_t(item + 1), text);
    };
}

class QtmmSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ui_init(), 1);
        shell_fake_reset();
        // The modal filter keeps the idle pass running, and this hook is what lets queued steps
        // act on a dialog whose open call has not returned.
        g_shell.on_idle = dialog_steps::pass;
        // Null makes the next dialog start from defaults, although its static copy from an earlier
        // test still exists.
        g_mmv_video_settings = nullptr;
        g_mmv_audio_settings = nullptr;
    }
    void TearDown() override
    {
        ui_flush_events(kUiEveryEvent);
        g_mmv_video_settings = nullptr;
        g_mmv_audio_settings = nullptr;
    }
    static bool play(bool (*open)(), std::vector<Step> steps)
    {
        // The steps must be queued first, since open returns only once one of them has closed the
        // dialog.
        dialog_steps::start(std::move(steps));
        const bool r = open();
        EXPECT_TRUE(dialog_steps::done()) << "the dialog closed before the last step";
        return r;
    }
};

TEST_F(QtmmSettings, VideoDialogStartsAtDefaultsAndOKKeepsTheChoice)
{
    std::vector<std::string> at_open, again;
    EXPECT_TRUE(play(QTMM_OpenVideoSettingsDialog,
                     {look(&at_open), click("Photo - JPEG"), click("Normal"), type_after("Key frame every", "12"),
                      click("OK")}));
    EXPECT_EQ(at_open, (std::vector<std::string>{"H.263", "High"}));
    ASSERT_NE(g_mmv_video_settings, nullptr);
    EXPECT_EQ(g_mmv_video_settings->codec_type, kMovJpeg);
    EXPECT_EQ(g_mmv_video_settings->spatial_quality, 512);
    EXPECT_EQ(g_mmv_video_settings->key_frame_rate, 12);

    // Kept for the next opening; Cancel changes nothing, and a key-frame
    // field that is not a number keeps the distance.
    EXPECT_FALSE(play(QTMM_OpenVideoSettingsDialog, {look(&again), click("H.263"), click("Cancel")}));
    EXPECT_EQ(again, (std::vector<std::string>{"Photo - JPEG", "Normal"}));
    EXPECT_EQ(g_mmv_video_settings->codec_type, kMovJpeg);
    // The "x" makes the whole field invalid; the leading 12 is not taken on its own. OK still
    // confirms the dialog.
    EXPECT_TRUE(play(QTMM_OpenVideoSettingsDialog, {type_after("Key frame every", "12x"), click("OK")}));
    EXPECT_EQ(g_mmv_video_settings->key_frame_rate, 12);
}

TEST_F(QtmmSettings, SoundDialogChoosesCompressionRateAndChannels)
{
    std::vector<std::string> at_open;
    EXPECT_TRUE(play(QTMM_OpenAudioSettingsDialog,
                     {look(&at_open), click("16-bit Big Endian"), click("22.050 kHz"), click("Mono"), click("OK")}));
    EXPECT_EQ(at_open, (std::vector<std::string>{"IMA 4:1", "44.100 kHz", "Stereo"}));
    ASSERT_NE(g_mmv_audio_settings, nullptr);
    EXPECT_EQ(g_mmv_audio_settings->compression, kMovTwos);
    EXPECT_EQ(g_mmv_audio_settings->output_rate, 22050);
    EXPECT_EQ(g_mmv_audio_settings->channels, 1);
    EXPECT_EQ(g_mmv_audio_settings->variable_bit_rate, 1);
    EXPECT_EQ(g_mmv_audio_settings->rcok, 1);
    // "None" is kept as no compression: the writer stores the input as it comes.
    EXPECT_TRUE(play(QTMM_OpenAudioSettingsDialog, {click("None"), click("OK")}));
    uint32_t type;
    int32_t rate, channels;
    // With "None" kept, the input's own 8000 Hz must come back, not the 22050 chosen earlier.
    QMM_GetSoundFormat(8000, 1, &type, &rate, &channels);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(rate, 8000);
    EXPECT_FALSE(play(QTMM_OpenAudioSettingsDialog, {click("IMA 4:1"), click("Cancel")}));
    EXPECT_EQ(g_mmv_audio_settings->compression, mov_fourcc("raw "));
}

}  // namespace
