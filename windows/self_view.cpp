// The self-view window: its state (gLAVData), start-up and shutdown with
// the stored 'lcav' record, opening and closing, the layout of the three
// panels, the video pause and the idle step. Drawing is in
// self_view_draw.cpp, the user's clicks, keys and menus in
// self_view_input.cpp. Settings reach the audio, video, media and
// recording layers through their own calls; the window only remembers
// them for the record. Main thread only.
#include "windows/self_view.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "app/prefs_file.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/window_calls.h"
#include "app/shell_calls.h"
#include "app/window_pos.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "audio/voice_gate.h"
#include "host/clock.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_text.h"
#include "host/ui/ui_window.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "record/avf_record.h"
#include "session/send_message.h"
#include "session/window_calls.h"
#include "video/capture_calls.h"
#include "video/vd_capture.h"
#include "video/vp_sizes.h"
#include "windows/self_view_input.h"
#include "windows/self_view_prefs.h"
#include "windows/self_view_res.h"
#include "windows/shell_calls.h"

// Initialize fills this state from the stored record and Shutdown copies it back and clears it.
// The drawing, layout and pause code all work from it, so a changed setting must be set here to be
// saved.
T_LAVData gLAVData;
uint8_t gLocalAV_active = 0;

namespace {

// Picture sizes by size code: height, width.
constexpr int16_t kPictureSize[5][2] = {{0, 0}, {60, 80}, {120, 160}, {240, 320}, {480, 640}};
constexpr int16_t kTitleBar = 15;
constexpr int16_t kBannerHeight = 16;
constexpr int16_t kAudioPanel = 50;
constexpr int16_t kRecordPanel = 87;
// The banner is centred on the width of 24 characters of this text.
const char kBannerMeasure[] = "012345678901234567890123";
constexpr int16_t kBannerFont = 4, kBannerSize = 9;   // Monaco 9

// The icons kept from start-up, in T_LAVData::icons order.
constexpr int16_t kKeptIcons[7] = {kLavIconSpeakerOn, kLavIconSpeakerMuted, kLavIconMikeOn, kLavIconMikeMuted,
                                   kLavIconTalkHeld,  kLavIconTalkIdle,     kLavIconTalkSending};

T_LcavRecord g_prefs;   // the record as loaded, written back at shutdown

// The order is top, left, bottom, right. It takes ints so that callers can pass sums without
// casts, and narrows each edge to 16 bits without a range check.
GfxRect rect(int top, int left, int bottom, int right)
{
    return GfxRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}

// The popup box takes the last 15 pixels of the row, so at width 160 the bar runs from 0 to 145
// and the popup from 145 to 160. The collapsor is 16 high and reaches one pixel below the 15-pixel
// bar.
void lay_out_title(int16_t panel, int16_t top, int16_t w)
{
    T_LAVData& d = gLAVData;
    d.title_bar[panel] = rect(top, 0, top + kTitleBar, w - 15);
    d.collapsor[panel] = rect(top, 2, top + 16, 18);
    d.popup[panel] = rect(top, w - 15, top + kTitleBar, w);
}

void load_prefs()
{
    std::vector<uint8_t> bytes;
    av_Preferences_CopyResource(&bytes, kLcavType, kLcavId);
    lcav_unpack(bytes.data(), bytes.size(), &g_prefs);
}

// Files dropped on the window: each file's path goes to the capture
// layer as the drop handler's 'hfs ' items; texts are not taken.
bool drop_proc(UiWindow* w, const std::vector<UiDropItem>& dropped, UiPoint)
{
    // The items only borrow the path bytes held by dropped, so they are good for the length of
    // this call. A drop of texts alone still makes the call, with a count of zero.
    std::vector<T_LavDragItem> items;
    for (const UiDropItem& it : dropped)
        if (it.is_file)
            items.push_back(T_LavDragItem{kLavFlavorFile, reinterpret_cast<const uint8_t*>(it.data.data()), it.data.size()});
    return av_UI_Local_DragReceive(w, ui_get_wrefcon(w), items.data(), items.size()) == 0;
}

// The local media record's sending bytes that follow the window's switches.
void apply_local_media()
{
    // Without a local media record there is nothing to switch, and the settings stay in gLAVData
    // and g_prefs.
    if (gLocal_RFP == nullptr) return;
    gLocal_RFP->audio_offered = !gLAVData.mike_mute;
    gLocal_RFP->banner_offered = gLAVData.banner_shown != 0;
    // The window has no field for this permission: it goes from the loaded record straight to the
    // media record, and Shutdown reads it back from there.
    gLocal_RFP->record_allowed = g_prefs.others_may_record;
}

}  // namespace

// This refills g_prefs only. The live settings in gLAVData do not change, and Shutdown later
// overwrites most of what was loaded with them.
void av_UI_LocalAV_LoadPrefs() { load_prefs(); }

// Packs g_prefs as it stands, not the live window state. Shutdown copies gLAVData into g_prefs
// first; a call on its own writes the values last loaded or copied.
void av_UI_LocalAV_SavePrefs()
{
    uint8_t bytes[kLcavSize];
    lcav_pack(g_prefs, bytes);
    av_Preferences_SaveResource(bytes, sizeof bytes, kLcavType, kLcavId, "Self view");
}

// Works in a fixed order: make the window, copy the record into gLAVData, lay out and place the
// window, hand the settings to the other layers, and show the window last if it was visible when
// saved. A second call returns at once.
void av_UI_LocalAV_Initialize()
{
    T_LAVData& d = gLAVData;
    if (d.window_made) return;
    av_UI_LocalAV_AddResources();
    UiWindowDesc desc = av_UI_LocalAV_WindowTemplate();
    // In front of every window except the splash while that is shown.
    d.window = ui_new_window(desc, av_UI_Dialog_SplashScreen_Window());
    // window_made is still 0 here, so a later Open tries the whole start-up again.
    if (d.window == nullptr) return;
    ui_set_drop_proc(d.window, drop_proc);

    load_prefs();
    av_UI_LocalAV_AdjustWindowTitle(com_get_my_name());
    memcpy(d.panel_open, g_prefs.panel_open, sizeof d.panel_open);
    d.size_code = g_prefs.size_code;
    memcpy(d.banner, g_prefs.banner, sizeof d.banner);
    // Only the user's own pause is restored. The background pause depends on the present moment
    // and is worked out by AffectVideoPause below.
    d.pause = g_prefs.user_pause & kLavUserPause;
    d.zoom = g_prefs.zoom;
    memcpy(d.reserved_a, g_prefs.reserved_a, sizeof d.reserved_a);
    d.banner_shown = g_prefs.banner_shown;
    d.not_pure_video = g_prefs.not_pure_video;
    d.mike_mute = g_prefs.mike_mute;
    d.speaker_mute = g_prefs.speaker_mute;
    memcpy(d.reserved_b, g_prefs.reserved_b, sizeof d.reserved_b);
    d.squelch_mode = g_prefs.squelch_mode;
    d.squelch_level = g_prefs.squelch_level;
    d.play_through = g_prefs.play_through;
    d.voice_gate_off = g_prefs.voice_gate_off;
    d.switch_mike = g_prefs.switch_mike;
    // This must be set before the Open call at the end, because Open calls Initialize while it is
    // 0 and the two would call each other without end. It also lets Shutdown write the fields
    // back, which are filled by now.
    d.window_made = 1;
    for (int i = 0; i < 7; ++i) d.icons[i] = ui_get_cicon(kKeptIcons[i]);

    av_UI_LocalAV_Resize();
    // The horizontal value comes first in both calls below, and the position check may change both
    // values through the pointers.
    int16_t h = g_prefs.left, v = g_prefs.top;
    av_UI_ValidWindowPosition(&h, &v);
    ui_move_window(d.window, h, v);

    gVD_ZoomLevel = d.zoom;
    av_VD_ConfigureVDIG();
    // Must come before AffectVideoPause, which returns at once while video_capable is 0.
    d.video_capable = gVD_VideoCapable ? 1 : 0;
    av_UI_LocalAV_AffectVideoPause();
    av_UI_LocalAV_InitPopups();
    av_AU_Receive_SetMute(d.speaker_mute != 0);
    av_AU_Transmit_SetMuteMode(d.mike_mute != 0);
    av_AU_Transmit_SetSquelchMode(d.squelch_mode != 0);
    av_AU_Transmit_SetSquelchLevel(d.squelch_level);
    av_AU_Transmit_SetSwitchMike(d.switch_mike != 0);
    // The stored switch is reversed: voice_gate_off at 0 means the gate is active.
    av_AU_VG_Active_Set(d.voice_gate_off == 0);
    av_AU_Digitizer_SetDevicePlayThruState(d.play_through != 0);
    av_AU_Codec_SetCompressor(int32_t(g_prefs.codec_choice));
    // Index 0 carries the device settings and index 1 the file settings. Shutdown reads them back
    // by the same indexes, so the two places must agree.
    av_AU_Codec_SetPreferences(0, int32_t(g_prefs.device_rate), int32_t(g_prefs.device_channels),
                               int32_t(g_prefs.device_quality));
    av_AU_Codec_SetPreferences(1, int32_t(g_prefs.file_rate), int32_t(g_prefs.file_channels),
                               int32_t(g_prefs.file_quality));

    apply_local_media();
    VT_RFP_ResetSAA_record();
    VT_RFP_ResetSAA_DT(0);
    AVF_Record_Set_Session(g_prefs.record_session);

    if (g_prefs.visible) av_UI_LocalAV_Open();
}

// Gathers the live state into g_prefs, saves it, and only then disposes of the window, since
// visibility and position have to be read while it exists. Does nothing if start-up never
// finished.
void av_UI_LocalAV_Shutdown()
{
    T_LAVData& d = gLAVData;
    if (!d.window_made) return;
    T_LcavRecord& r = g_prefs;
    r.visible = ui_window_visible(d.window) ? 1 : 0;
    const GfxRect b = ui_window_bounds(d.window);
    r.top = b.top;
    r.left = b.left;
    memcpy(r.panel_open, d.panel_open, sizeof r.panel_open);
    r.size_code = d.size_code;
    memcpy(r.banner, d.banner, sizeof d.banner);
    // The background bit is left out, so quitting while in the background does not store a pause
    // the user never chose.
    r.user_pause = d.pause & kLavUserPause;
    r.zoom = d.zoom;
    memcpy(r.reserved_a, d.reserved_a, sizeof r.reserved_a);
    r.banner_shown = d.banner_shown;
    r.mike_mute = d.mike_mute;
    r.speaker_mute = d.speaker_mute;
    memcpy(r.reserved_b, d.reserved_b, sizeof r.reserved_b);
    r.squelch_mode = d.squelch_mode;
    r.squelch_level = d.squelch_level;
    r.play_through = d.play_through;
    r.voice_gate_off = d.voice_gate_off;
    r.switch_mike = d.switch_mike;
    r.not_pure_video = d.not_pure_video;
    // The window keeps no copy of the codec settings, so they are asked from the codec layer,
    // which also picks up changes made elsewhere.
    r.codec_choice = uint32_t(av_AU_Codec_GetCompressorChoice());
    r.device_rate = uint32_t(av_AU_Codec_GetRate(0));
    r.device_channels = uint32_t(av_AU_Codec_GetChannels(0));
    r.device_quality = uint32_t(av_AU_Codec_GetQuality(0));
    r.file_rate = uint32_t(av_AU_Codec_GetRate(1));
    r.file_channels = uint32_t(av_AU_Codec_GetChannels(1));
    r.file_quality = uint32_t(av_AU_Codec_GetQuality(1));
    // With no media record the loaded permission stays in g_prefs and is saved unchanged.
    if (gLocal_RFP != nullptr) r.others_may_record = gLocal_RFP->record_allowed;
    r.record_session = uint8_t(AVF_Get_Session() != 0);
    av_UI_LocalAV_SavePrefs();
    av_UI_LocalAV_InputReset();
    ui_dispose_window(d.window);
    // Clearing everything sets the window to null and window_made to 0, so the calls that test the
    // window do nothing and a later Open starts afresh.
    d = T_LAVData{};
    gLocalAV_active = 0;
}

// Makes the window on first use. If the stored record says visible, Initialize has already shown
// it through a nested Open, and the outer call then only selects it.
void av_UI_LocalAV_Open()
{
    T_LAVData& d = gLAVData;
    if (!d.window_made) av_UI_LocalAV_Initialize();
    if (d.window == nullptr) return;
    if (!ui_window_visible(d.window)) {
        ui_show_window(d.window);
        av_UI_LocalAV_Draw();
        // The content has just been drawn, so it is marked valid to spare a second drawing by an
        // update event.
        ui_valid_rect(d.window, GfxRect{0, 0, d.height, d.width});
        av_Menus_NotifyWindowOpened();
    } else {
        ui_select_window(d.window);
    }
}

// Only hides the window; its settings and state live on until Shutdown. The menus are told only
// when it was really visible, which keeps opened and closed notices in step.
void av_UI_LocalAV_Close()
{
    T_LAVData& d = gLAVData;
    if (d.window != nullptr && ui_window_visible(d.window)) {
        ui_hide_window(d.window);
        av_Menus_NotifyWindowClosed();
    }
}

UiWindow* av_UI_LocalAV_GetWindowPtr() { return gLAVData.window; }

// Points into gLAVData itself, so the holder sees later edits, and zeros after Shutdown.
const uint8_t* av_UI_LocalAV_GetBannerPtr() { return gLAVData.banner; }

// A copy not logged on has the placeholder name "Unknown", which a narrow
// window's title bar cuts to "Un...wn": it is titled "Me" then.
void av_UI_LocalAV_AdjustWindowTitle(const char* name)
{
    if (gLAVData.window == nullptr) return;
    // Null is tested first because strcasecmp must not be given it. The comparison ignores case,
    // so "UNKNOWN" also gives "Me".
    const bool nobody = name == nullptr || name[0] == 0 || strcasecmp(name, "Unknown") == 0;
    ui_set_wtitle(gLAVData.window, nobody ? "Me" : name);
}

// Stacks the three panels downwards, with t as the next free row. For code 2 with all panels and
// the banner open: picture 15 to 135, banner to 151, audio panel 166 to 216, record panel 231 to
// 318, so the height is 318. A closed panel keeps its old rectangles, so panel_open must be tested
// before they are used.
void av_UI_LocalAV_Resize()
{
    T_LAVData& d = gLAVData;
    // A code outside 0 to 4 is laid out as 2, while d.size_code itself keeps its value.
    const int16_t code = d.size_code >= 0 && d.size_code <= 4 ? d.size_code : 2;
    const int16_t ph = kPictureSize[code][0], pw = kPictureSize[code][1];
    d.picture = rect(0, 0, ph, pw);
    const int16_t w = code <= 1 ? 160 : pw;
    // An 80 x 60 picture sits in a 160 x 120 area.
    const int16_t area_h = code <= 1 ? 120 : ph;
    // Code 0 has no picture, so the panel is closed for good: choosing a larger size does not
    // reopen it here.
    if (code == 0) d.panel_open[kLavVideo] = 0;
    d.width = w;

    lay_out_title(kLavVideo, 0, w);
    int t = kTitleBar;
    if (d.panel_open[kLavVideo]) {
        // The small picture is centred in its area: left (160 - 80) / 2 = 40, top 15 + (120 - 60)
        // / 2 = 45.
        d.video = code == 1 ? rect(45, 40, 105, 120) : rect(kTitleBar, 0, kTitleBar + ph, pw);
        t = kTitleBar + area_h;
        if (d.banner_shown) {
            d.banner_rect = rect(t, 0, t + kBannerHeight, w);
            // The measure needs a port; the window's is there from start-up.
            UiPort scratch;
            ui_port_init(&scratch, nullptr);
            // The font calls act on the current port, so the caller's port is remembered here and
            // put back after measuring.
            UiPort* saved = ui_get_port();
            ui_set_port(d.window != nullptr ? ui_window_port(d.window) : &scratch);
            ui_text_font(kBannerFont);
            ui_text_size(kBannerSize);
            ui_text_face(0);
            UiFontInfo fi{};
            ui_get_font_info(&fi);
            const int16_t measure = ui_text_width(reinterpret_cast<const uint8_t*>(kBannerMeasure), 24);
            if (saved != nullptr) ui_set_port(saved);
            d.banner_size = kBannerSize;
            // With a width of 160 and a measure of 120 the text starts at 20. A measure wider than
            // the window gives a negative start.
            d.banner_left = int16_t((w - measure) / 2);
            // Centres the ascent alone in the 16-pixel strip: with t at 135 and an ascent of 10
            // the baseline is 135 + 10 + 3 = 148.
            d.banner_baseline = int16_t(t + fi.ascent + (kBannerHeight - fi.ascent) / 2);
            t += kBannerHeight;
        }
    }

    lay_out_title(kLavAudio, int16_t(t), w);
    const int p = t + kTitleBar;
    if (d.panel_open[kLavAudio]) {
        d.audio_panel = rect(p, 0, p + kAudioPanel, w);
        d.talk_button = rect(p + 2, 2, p + 34, 34);
        d.speaker_button = rect(p + 1, 38, p + 17, 54);
        d.mike_button = rect(p + 19, 38, p + 35, 54);
        // The meters stretch with the window: at width 160 they run from 56 to 156.
        d.output_meter = rect(p + 4, 56, p + 14, w - 4);
        d.input_meter = rect(p + 22, 56, p + 32, w - 4);
        t = p + kAudioPanel;
    } else {
        t = p;
    }

    lay_out_title(kLavRecord, int16_t(t), w);
    const int e = t + kTitleBar;
    int height = e;
    if (d.panel_open[kLavRecord]) {
        d.record_panel = rect(e, 0, e + kRecordPanel, w);
        // Some neighbouring button rectangles overlap: this one ends at column 19 and the pause
        // button starts at 18, so a point can lie in two of them.
        d.record_button[kLavRecButton] = rect(e + 1, 3, e + 17, 19);
        d.record_button[kLavRecPause] = rect(e + 1, 18, e + 17, 34);
        d.record_button[kLavRecSelf] = rect(e + 39, 3, e + 55, 19);
        d.record_button[kLavRecSession] = rect(e + 52, 3, e + 68, 19);
        d.record_button[kLavRecAllow] = rect(e + 68, 3, e + 84, 19);
        d.elapsed_rect = rect(e + 4, w - 50, e + 14, w - 10);
        d.size_rect = rect(e + 22, w - 50, e + 32, w - 10);
        d.stats_box = rect(e + 20, 4, e + 36, w - 4);
        height = e + kRecordPanel;
    }
    d.height = int16_t(height);
    if (d.window != nullptr) ui_size_window(d.window, w, d.height);
    // Gets the bare picture size, height first, not the area around it: 60 by 80 for code 1 and 0
    // by 0 for code 0.
    VP_SetLocalDisplaySize(ph, pw);
}

// The pause byte holds separate bits for the user and the background, and video is paused while
// any bit is set. Only the background bit changes here, so a user's pause survives a return to the
// front.
void av_UI_LocalAV_AffectVideoPause()
{
    T_LAVData& d = gLAVData;
    if (!d.video_capable) return;
    if (gPrefsDialog_Prefs.pause_video && av_InBackground()) d.pause |= kLavBackgroundPause;
    else d.pause &= uint8_t(~kLavBackgroundPause);
    if (d.pause) av_VD_DrawPause();
    if (d.window != nullptr && ui_window_visible(d.window)) {
        av_UI_LocalAV_DrawStatusBar(kLavVideo);
        av_UI_LocalAV_DrawVideoDisplay();
    }
}

bool av_UI_LocalAV_Paused() { return gLAVData.pause != 0; }

namespace {

// The shared test of the Adjust calls below: the window must exist, be visible and have the panel
// open before anything is drawn.
bool shows(int16_t panel)
{
    const T_LAVData& d = gLAVData;
    return d.window != nullptr && ui_window_visible(d.window) && d.panel_open[panel];
}

}  // namespace

void av_UI_LocalAV_AdjustVideoDisplay()
{
    if (shows(kLavVideo)) av_UI_LocalAV_DrawVideoDisplay();
}

void av_UI_LocalAV_AdjustVideoBanner()
{
    if (shows(kLavVideo) && gLAVData.banner_shown) av_UI_LocalAV_DrawVideoBanner();
}

void av_UI_LocalAV_AdjustAudioMeters()
{
    if (shows(kLavAudio)) av_UI_LocalAV_DrawAudioMeters();
}

void av_UI_LocalAV_AdjustAudioButton(int16_t which)
{
    if (shows(kLavAudio)) av_UI_LocalAV_DrawAudioButton(which);
}

void av_UI_LocalAV_AdjustRecordButtons()
{
    if (!shows(kLavRecord)) return;
    for (int16_t b = 0; b < kLavRecButtons; ++b) av_UI_LocalAV_DrawRecordButton(b);
    av_UI_LocalAV_DrawRecordTime();
}

void av_UI_LocalAV_Idle()
{
    T_LAVData& d = gLAVData;
    if (d.window == nullptr || !ui_window_visible(d.window)) return;
    av_UI_record_updateStats(false);
    if (d.panel_open[kLavAudio]) av_UI_LocalAV_DrawAudioMeters();
    const uint32_t now = ui_tick_count();
    // The status bar is redrawn at most once per 60 ticks, while the meters are drawn on every
    // pass. The unsigned difference stays right when the tick count wraps past zero.
    if (d.panel_open[kLavVideo] && now - d.last_status_ticks >= 60) {
        d.last_status_ticks = now;
        av_UI_LocalAV_DrawStatusBar(kLavVideo);
    }
}

// This call and the next do nothing.
void av_UI_LocalAV_AdjustNetworkStat() {}
void av_UI_LocalAV_DrawAudioOscilloscope() {}
