// The codec settings dialog. g_cd holds what the dialog edits: the video
// quality, the high-resolution flag, and per audio profile a quality, a
// rate flag (8000 Hz) and a mono flag. Sound at 8000 Hz is always mono, so
// choosing that rate forces mono and disables the stereo button until
// 44100 Hz is chosen again. The sliders' action runs on every move of a
// drag, so the number and the data rate beside a slider follow it.
#include "app/settings/codec_dialog.h"

#include <cstdio>
#include <vector>

#include "app/dialogs.h"
#include "app/prefs_file.h"
#include "app/settings/settings_kit.h"
#include "audio/au_codec.h"
#include "host/ui/ui_dialog.h"
#include "platform/messages.h"
#include "video/vp_henc.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

// The settings that SavePrefs stores. While the dialog is open they stay as they were; OK alone
// replaces them, from the scrap copy.
T_CodecSettingsPrefs gDialog_CodecSettings_Prefs;

namespace {

enum : int16_t {
    kItemOK = 1, kItemCancel = 2, kItemOutline = 3, kItemApply = 4, kItemVideo = 6, kItemVideoNumber = 7,
    kItemHighRes = 8, kItemAudioTitle = 9,
};
constexpr uint32_t kMsgDataRate = 56;   // ess: "Approx. data rate:  %d kbps"
constexpr int32_t kRateLow = 8000, kRateHigh = 44100;

// The items of one audio profile.
struct ProfileItems {
    int16_t rate_low, rate_high, mono, stereo, slider, number, kbps;
};
// Indexed by the profile number that the av_AU_Codec calls take. The second profile's items are
// the first's plus 8, such as sliders 15 and 23.
constexpr ProfileItems kProfileItems[2] = {{10, 11, 12, 13, 15, 16, 17}, {18, 19, 20, 21, 23, 24, 25}};

// After a click on a radio button, rate_low implies mono; the reverse does not hold, since 44100
// Hz may be mono too.
struct Profile {
    int16_t quality;
    bool rate_low;   // 8000 Hz, else 44100 Hz
    bool mono;
};

struct CodecDialogState {
    int16_t video_quality;
    bool high_res;
    Profile profile[2];
};

UiDialog* gDialog_CodecSettings = nullptr;
// Copied from the preferences on opening and updated by apply(), so Apply reaches the encoder and
// this copy but not yet the stored settings.
T_CodecSettingsPrefs gDialog_CodecSettings_ScrapPrefs;
CodecDialogState g_cd;

// Sets an item's text and shows it at once (the action runs inside a drag).
void DrawDIString(UiDialog* d, int16_t item, const char* text) { ui_set_item_text(d, item, text); }

void draw_number(UiDialog* d, int16_t item, int32_t value)
{
    // Large enough for any value: "-2147483648" takes 11 characters and the terminator.
    char t[16];
    snprintf(t, sizeof t, "%d", value);
    DrawDIString(d, item, t);
}

// The quality is a parameter because during a drag the slider's value is ahead of g_cd, which
// takes it only when the item is reported to HandleDialogSelect.
void draw_profile(UiDialog* d, int p, int16_t quality)
{
    const Profile& pr = g_cd.profile[p];
    const ProfileItems& it = kProfileItems[p];
    draw_number(d, it.number, quality);
    char t[64];
    snprintf(t, sizeof t, ess(kMsgDataRate),
             av_AU_Codec_Get_kbps(pr.rate_low ? kRateLow : kRateHigh, quality, pr.mono ? 1 : 2));
    DrawDIString(d, it.kbps, t);
}

// Only redraws text and leaves g_cd alone. Open also calls it directly to fill in the first
// numbers.
void sliderProc(UiDialog* d, int16_t item, int16_t value)
{
    if (item == kItemVideo) {
        draw_number(d, kItemVideoNumber, value);
        return;
    }
    for (int p = 0; p < 2; ++p)
        if (item == kProfileItems[p].slider) draw_profile(d, p, value);
}

void set_profile_buttons(UiDialog* d, int p)
{
    const Profile& pr = g_cd.profile[p];
    const ProfileItems& it = kProfileItems[p];
    ui_set_control_value(d, it.rate_low, pr.rate_low);
    ui_set_control_value(d, it.rate_high, !pr.rate_low);
    ui_set_control_value(d, it.mono, pr.mono);
    ui_set_control_value(d, it.stereo, !pr.mono);
    // Must follow each change of rate, or the stereo button would stay in the state of the old
    // rate.
    av_UI_Dialogs_EnableItem(d, it.stereo, !pr.rate_low);
}

// The radio buttons of profile p; false when the item is not one of them.
bool profile_hit(UiDialog* d, int p, int16_t item)
{
    // A click that changes nothing returns true at once: the item is handled, and no redraw is
    // needed.
    Profile& pr = g_cd.profile[p];
    const ProfileItems& it = kProfileItems[p];
    if (item == it.rate_low) {
        if (pr.rate_low) return true;
        pr.rate_low = true;
        pr.mono = true;
    } else if (item == it.rate_high) {
        if (!pr.rate_low) return true;
        // Mono stays set here. From 44100 Hz stereo, choosing 8000 Hz and then 44100 Hz ends at
        // 44100 Hz mono, until stereo is clicked again.
        pr.rate_low = false;
    } else if (item == it.mono) {
        if (pr.mono) return true;
        pr.mono = true;
    } else if (item == it.stereo) {
        // Stereo is refused at 8000 Hz here as well, so the mono rule does not rest on the
        // disabled button alone.
        if (!pr.mono || pr.rate_low) return true;
        pr.mono = false;
    } else if (item == it.slider) {
        // Just stores the value; the slider's action has already drawn its number and data rate.
        pr.quality = ui_get_control_value(d, item);
        return true;
    } else {
        return false;
    }
    set_profile_buttons(d, p);
    draw_profile(d, p, pr.quality);
    return true;
}

// Shared by OK and Apply. It hands the edited video quality and both audio profiles to the codecs;
// the high-resolution flag is absent because its checkbox acts at once.
void apply()
{
    VP_Set_Codec_Preferred(1);
    gDialog_CodecSettings_ScrapPrefs.video_quality = g_cd.video_quality;
    VP_HEnc_Set_Quality(g_cd.video_quality);
    av_UI_Dialog_CodecSettings_Audio_Update();
}

}  // namespace

void av_UI_Dialog_CodecSettings_Initialize() { av_UI_Dialog_CodecSettings_LoadPrefs(); }

void av_UI_Dialog_CodecSettings_Shutdown() { av_UI_Dialog_CodecSettings_SavePrefs(); }

void av_UI_Dialog_CodecSettings_InitPrefs(T_CodecSettingsPrefs* r)
{
    cdec_defaults(r, static_cast<uint8_t>(VP_GetLocalColorMode()));
}

void av_UI_Dialog_CodecSettings_LoadPrefs()
{
    std::vector<uint8_t> bytes;
    // When the record is absent the bytes come back empty, and the flag tells cdec_load so.
    const bool present = av_Preferences_CopyResource(&bytes, kCdecType, kPrefsResId);
    cdec_load(bytes.data(), bytes.size(), present, static_cast<uint8_t>(VP_GetLocalColorMode()),
              &gDialog_CodecSettings_Prefs);
}

void av_UI_Dialog_CodecSettings_SavePrefs()
{
    // Stamped before packing, so the record written carries the current version whatever the
    // loaded one held.
    gDialog_CodecSettings_Prefs.version = kCdecVersion;
    uint8_t b[kCdecSize];
    cdec_pack(gDialog_CodecSettings_Prefs, b);
    av_Preferences_SaveResource(b, sizeof b, kCdecType, kPrefsResId, "");
}

UiDialog* av_UI_Dialog_CodecSettings() { return gDialog_CodecSettings; }

void av_UI_Dialog_CodecSettings_Open()
{
    // A dialog that is already open is only brought forward; going on would overwrite the edits in
    // g_cd.
    if (settings_dialog_front(gDialog_CodecSettings)) return;
    UiDialog* d = settings_dialog_new(kCodecDialogId, kItemOutline, true);
    if (d == nullptr) return;
    gDialog_CodecSettings = d;
    gDialog_CodecSettings_ScrapPrefs = gDialog_CodecSettings_Prefs;
    g_cd.video_quality = gDialog_CodecSettings_Prefs.video_quality;
    g_cd.high_res = VP_HighRes_Get();
    for (int p = 0; p < 2; ++p) {
        // The buttons offer two rates and two channel counts, so any other value falls to the
        // lower one: a rate of 22050 would show as 8000 Hz, and OK or Apply would then set 8000.
        g_cd.profile[p].rate_low = av_AU_Codec_GetRate(p) != kRateHigh;
        g_cd.profile[p].mono = av_AU_Codec_GetChannels(p) != 2;
        g_cd.profile[p].quality = static_cast<int16_t>(av_AU_Codec_GetQuality(p));
    }
    ui_set_control_action(d, kItemVideo, sliderProc);
    ui_set_control_value(d, kItemVideo, g_cd.video_quality);
    // The text is drawn by an explicit call, so it does not depend on whether setting a control's
    // value runs its action.
    sliderProc(d, kItemVideo, g_cd.video_quality);
    for (int p = 0; p < 2; ++p) {
        const int16_t slider = kProfileItems[p].slider;
        ui_set_control_action(d, slider, sliderProc);
        ui_set_control_value(d, slider, g_cd.profile[p].quality);
        sliderProc(d, slider, g_cd.profile[p].quality);
        set_profile_buttons(d, p);
    }
    ui_set_control_value(d, kItemHighRes, g_cd.high_res);
    ui_set_item_text(d, kItemAudioTitle, "Audio compression");
    settings_dialog_show(d);
}

void av_UI_Dialog_CodecSettings_Close() { settings_dialog_close(&gDialog_CodecSettings); }

void av_UI_Dialog_CodecSettings_Audio_Update()
{
    for (int p = 0; p < 2; ++p) {
        const Profile& pr = g_cd.profile[p];
        av_AU_Codec_SetPreferences(p, pr.rate_low ? kRateLow : kRateHigh, pr.mono ? 1 : 2, pr.quality);
    }
}

void av_UI_Dialog_CodecSettings_HandleDialogSelect(const T_UiEvent*, UiDialog* d, int16_t item)
{
    // Ignores events meant for another dialog, and those that arrive when none is open.
    if (d == nullptr || d != gDialog_CodecSettings) return;
    switch (item) {
    case kItemOK:
        // Must come before the copy below: apply() puts the new video quality into the scrap
        // settings, and the other order would keep the old one.
        apply();
        gDialog_CodecSettings_Prefs = gDialog_CodecSettings_ScrapPrefs;
        av_UI_Dialog_CodecSettings_Close();
        return;
    case kItemApply: apply(); return;
    // Drops the edits in g_cd that were not applied; what Apply or the high-resolution box already
    // set stays in force.
    case kItemCancel: av_UI_Dialog_CodecSettings_Close(); return;
    case kItemVideo: g_cd.video_quality = ui_get_control_value(d, item); return;
    case kItemHighRes:
        g_cd.high_res = !g_cd.high_res;
        VP_HighRes_Set(g_cd.high_res);
        // Read back after setting, so the checkbox shows the state the video code reports rather
        // than the one requested.
        g_cd.high_res = VP_HighRes_Get();
        ui_set_control_value(d, item, g_cd.high_res);
        return;
    default:
        // Item numbers of the two profiles do not overlap, so at most one of them takes the item;
        // an item that neither knows is ignored.
        for (int p = 0; p < 2; ++p)
            if (profile_hit(d, p, item)) return;
    }
}

void av_UI_Dialog_CodecSettings_HandleUpdateEvent()
{
    if (gDialog_CodecSettings != nullptr) ui_draw_dialog(gDialog_CodecSettings);
}

void av_UI_Dialog_CodecSettings_HandleClickContent() { settings_dialog_front(gDialog_CodecSettings); }
