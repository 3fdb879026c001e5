// The export's settings dialogs. Both are built from templates here, run
// in the toolkit's modal loop (its filter keeps the idle pass running) and
// edit a working copy of the kept settings, which OK copies back. Radio
// groups are set by the program on each hit, as the toolkit's controls
// never change themselves.
#include "record/settings/qtmm_settings.h"

#include "app/dialogs.h"
#include "host/movie/mov_write.h"
#include "host/ui/ui_dialog.h"
#include "record/avf_export.h"
#include "record/qtmm_writer.h"

#include <cstdlib>
#include <string>

namespace {

// Items are numbered from 1 by their position in a template's items array, so OK and Cancel must
// stay the first two entries in both dialogs.
constexpr int16_t kItemOK = 1, kItemCancel = 2;
constexpr int16_t kOrigin = 80, kWidth = 330;

// A set of radio buttons laid out in one column.
struct Radios {
    int16_t first, count;
    // Gives the zero-based place of the button that is on. It falls back to 0 when none is on, so
    // the result can index the matching table directly.
    int16_t chosen(UiDialog* d) const
    {
        for (int16_t i = 0; i < count; ++i)
            if (ui_get_control_value(d, int16_t(first + i))) return i;
        return 0;
    }
    void choose(UiDialog* d, int16_t k) const
    {
        // Every button of the group is written, so the one that was on goes off in the same pass.
        // A k outside 0 to count - 1 would leave the whole group off.
        for (int16_t i = 0; i < count; ++i) ui_set_control_value(d, int16_t(first + i), i == k ? 1 : 0);
    }
    // Returns false for an item outside the group, which lets callers try one group after another.
    // In the quality group, with first 7 and count 5, item 9 selects index 2.
    bool hit(UiDialog* d, int16_t item) const
    {
        if (item < first || item >= first + count) return false;
        choose(d, int16_t(item - first));
        return true;
    }
};

UiDialogItem radio(int16_t top, int16_t left, const char* text)
{
    return {kUiItemRadio, {top, left, int16_t(top + 18), int16_t(left + 150)}, text, true, 0, 1, 0};
}

UiDialogItem label(int16_t top, int16_t left, const char* text)
{
    return {kUiItemStatic, {top, left, int16_t(top + 18), int16_t(left + 140)}, text, false};
}

// Runs the modal loop until OK or Cancel; other hits go to on_hit.
template <class Hit>
bool run(UiDialog* d, Hit on_hit)
{
    ui_set_dialog_default_item(d, kItemOK);
    ui_set_dialog_cancel_item(d, kItemCancel);
    ui_show_window(ui_dialog_window(d));
    int16_t item = 0;
    for (;;) {
        // Each return delivers one hit. Hits on the edit field also reach on_hit, where they match
        // no radio group and change nothing.
        ui_modal_dialog(d, av_UI_Dialogs_ModalFilter, &item);
        if (item == kItemOK || item == kItemCancel) break;
        on_hit(item);
    }
    return item == kItemOK;
}

// Video: compressor, quality marks and the key-frame distance.
constexpr uint32_t kVideoCodecs[] = {kMovH263, kMovJpeg};
// Indexed by button position, so the marks must keep the order of the quality buttons, from Least
// to Best.
constexpr uint16_t kQualities[] = {0, 256, 512, 768, 1023};
// These are item numbers counted through the template: in the video dialog 1 and 2 are the
// buttons, 3 a label, 4 and 5 the compressors, 6 a label, 7 to 11 the qualities, 12 a label and 13
// the field. Adding or moving an item means renumbering them.
constexpr int16_t kVCodecFirst = 4, kVQualityFirst = 7, kVKeyField = 13;
constexpr int32_t kMaxKeyRate = 9999;

// Picks the mark with the smallest distance: 600 is 88 from 512 and 168 from 768, so index 2 wins.
// The strict comparison leaves a tie with the lower mark, as for 128, which gives index 0.
int16_t nearest_quality(uint16_t q)
{
    int16_t best = 0;
    for (int16_t i = 1; i < 5; ++i)
        if (std::abs(int(kQualities[i]) - int(q)) < std::abs(int(kQualities[best]) - int(q))) best = i;
    return best;
}

// A whole number from the field's digits; false for anything else.
bool field_number(UiDialog* d, int16_t item, int32_t max, int32_t* out)
{
    const std::string text = ui_get_item_text(d, item);
    // Five characters at most keep v at 99999 or less, so the sum cannot overflow before the test
    // against max. Leading zeros count towards the five: "00012" reads as 12, "000012" is refused.
    if (text.empty() || text.size() > 5) return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// Sound: compressor, rate, channels.
constexpr uint32_t kSoundCodecs[] = {mov_fourcc("raw "), kMovIma4, kMovTwos};
constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100};
constexpr int16_t kSCodecFirst = 4, kSRateFirst = 8, kSChannelFirst = 15;

// Same search as for quality. A rate of 24000 is 1950 from 22050 and 8000 from 32000, so it
// selects index 3; 0 selects 8000.
int16_t nearest_rate(int32_t r)
{
    int16_t best = 0;
    for (int16_t i = 1; i < 6; ++i)
        if (std::abs(kRates[i] - r) < std::abs(kRates[best] - r)) best = i;
    return best;
}

}  // namespace

bool QTMM_OpenVideoSettingsDialog()
{
    // Start from the kept settings; defaults when there are none.
    T_QTMM_VideoSettings work = g_mmv_video_settings ? *g_mmv_video_settings : QTMM_GetVideoDefaults();
    const UiDialogItem items[] = {
        {kUiItemButton, {250, 240, 270, 316}, "OK", true},
        {kUiItemButton, {250, 150, 270, 226}, "Cancel", true},
        label(12, 14, "Compressor:"),
        radio(32, 24, "H.263"),
        radio(52, 24, "Photo - JPEG"),
        label(80, 14, "Quality:"),
        radio(100, 24, "Least"),
        radio(120, 24, "Low"),
        radio(140, 24, "Normal"),
        radio(160, 24, "High"),
        radio(180, 24, "Best"),
        label(214, 14, "Key frame every"),
        {kUiItemEdit, {214, 160, 232, 210}, "", true},
        label(214, 218, "frames"),
    };
    const UiDialogTemplate t{1101, {kOrigin, kOrigin, int16_t(kOrigin + 284), int16_t(kOrigin + kWidth)},
                             "Compression Settings", items, int16_t(std::size(items)), false};
    av_UI_Dialogs_ModalPrepare();
    UiDialog* d = ui_get_new_dialog(t);
    if (!d) {
        // The prepare call has already been made, so a dialog that could not be created still
        // needs its matching cleanup.
        av_UI_Dialogs_ModalCleanup();
        return false;
    }
    const Radios codecs{kVCodecFirst, 2}, quality{kVQualityFirst, 5};
    // A compressor other than JPEG is shown as H.263, and OK then stores H.263.
    codecs.choose(d, work.codec_type == kMovJpeg ? 1 : 0);
    // The nearest mark is also what OK stores, even if the user never touched the group: a kept
    // 600 comes back as 512.
    quality.choose(d, nearest_quality(work.spatial_quality));
    ui_set_item_text(d, kVKeyField, std::to_string(work.key_frame_rate));
    const bool ok = run(d, [&](int16_t item) {
        if (!codecs.hit(d, item)) quality.hit(d, item);
    });
    // The choices live only in the dialog's controls until here, so they must be read before the
    // dialog is disposed.
    if (ok) {
        work.codec_type = kVideoCodecs[codecs.chosen(d)];
        work.spatial_quality = kQualities[quality.chosen(d)];
        work.temporal_quality = work.spatial_quality;
        int32_t key = 0;
        // A field that is not a number keeps the distance it had.
        if (field_number(d, kVKeyField, kMaxKeyRate, &key)) work.key_frame_rate = key;
    }
    ui_dispose_dialog(d);
    av_UI_Dialogs_ModalCleanup();
    if (!ok) return false;
    // Static because the global pointer set below must stay valid after the return. The pointer
    // moves only on OK, so Cancel leaves it as it was, null included.
    static T_QTMM_VideoSettings kept;
    kept = work;
    g_mmv_video_settings = &kept;
    return true;
}

bool QTMM_OpenAudioSettingsDialog()
{
    T_QTMM_AudioSettings work = g_mmv_audio_settings ? *g_mmv_audio_settings : QTMM_MakeAudioSettings(0, 0, 0);
    const UiDialogItem items[] = {
        {kUiItemButton, {250, 240, 270, 316}, "OK", true},
        {kUiItemButton, {250, 150, 270, 226}, "Cancel", true},
        label(12, 14, "Compressor:"),
        radio(32, 24, "None"),
        radio(52, 24, "IMA 4:1"),
        radio(72, 24, "16-bit Big Endian"),
        label(12, 180, "Rate:"),
        radio(32, 180, "8.000 kHz"),
        radio(52, 180, "11.025 kHz"),
        radio(72, 180, "16.000 kHz"),
        radio(92, 180, "22.050 kHz"),
        radio(112, 180, "32.000 kHz"),
        radio(132, 180, "44.100 kHz"),
        label(160, 14, "Channels:"),
        radio(180, 24, "Mono"),
        radio(200, 24, "Stereo"),
    };
    const UiDialogTemplate t{1102, {kOrigin, kOrigin, int16_t(kOrigin + 284), int16_t(kOrigin + kWidth)},
                             "Sound Settings", items, int16_t(std::size(items)), false};
    av_UI_Dialogs_ModalPrepare();
    UiDialog* d = ui_get_new_dialog(t);
    if (!d) {
        av_UI_Dialogs_ModalCleanup();
        return false;
    }
    const Radios codecs{kSCodecFirst, 3}, rates{kSRateFirst, 6}, channels{kSChannelFirst, 2};
    // Index 1, IMA 4:1, is shown when the kept compression matches no table entry.
    int16_t c = 1;
    for (int16_t i = 0; i < 3; ++i)
        if (kSoundCodecs[i] == work.compression) c = i;
    codecs.choose(d, c);
    rates.choose(d, nearest_rate(work.output_rate));
    channels.choose(d, work.channels >= 2 ? 1 : 0);
    const bool ok = run(d, [&](int16_t item) {
        if (!codecs.hit(d, item) && !rates.hit(d, item)) channels.hit(d, item);
    });
    if (ok) {
        const int32_t rate = kRates[rates.chosen(d)];
        // The record is built anew from the three choices, not patched, so the options below have
        // to be set after it. Channel index 0 (Mono) becomes 1 and index 1 (Stereo) becomes 2.
        work = QTMM_MakeAudioSettings(rate, channels.chosen(d) + 1, kSoundCodecs[codecs.chosen(d)]);
    }
    ui_dispose_dialog(d);
    av_UI_Dialogs_ModalCleanup();
    if (!ok) return false;
    // The variable-bit-rate and 'rcok' options are always set.
    work.variable_bit_rate = 1;
    work.rcok = 1;
    static T_QTMM_AudioSettings kept;
    kept = work;
    g_mmv_audio_settings = &kept;
    return true;
}

// Any nonzero value opens the picture dialog, 0 the sound dialog. Whether the user confirmed is
// not passed on.
void AVF_QTSettings(int32_t video)
{
    if (video)
        QTMM_OpenVideoSettingsDialog();
    else
        QTMM_OpenAudioSettingsDialog();
}
