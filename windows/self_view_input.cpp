// The self-view's events (see self_view_input.h). A held collapsor or
// squelch thumb keeps its state here between records; each handler
// returns at once. Main thread only.
#include "windows/self_view_input.h"

#include <cstring>
#include <string>

#include "app/settings/codec_dialog.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/record_dialog.h"
#include "app/ui_sounds.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "audio/voice_gate.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_picture.h"
#include "host/ui/ui_window.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "record/avf_export.h"
#include "record/avf_play.h"
#include "record/avf_record.h"
#include "record/avf_uc.h"
#include "session/cp_pool.h"
#include "session/recording_calls.h"
#include "session/window_calls.h"
#include "video/vd_capture.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"
#include "windows/participant_list.h"
#include "windows/self_view.h"
#include "windows/self_view_res.h"

namespace {

// Turns mouse, key, menu, edit and drop events into changes of gLAVData, and passes those changes
// on to the audio, video, recording and session layers. A click is tried against the collapsors,
// then the popup icons, then the audio and recording controls. Holding a collapsor or the squelch
// thumb starts a track in g_in, which mouse moves update and mouse-up ends. The talk button is
// held through gAU_PTT_button_down instead, which mouse-up clears. Menu choices report whether the
// layout changed, so that the popup handler knows to redraw the window.
enum class Track { Idle, Collapsor, Squelch };

// The hold in progress, kept between events. The other fields mean something only while track is
// not Idle: panel and inside belong to a collapsor, squelch_h to the thumb.
struct LavInput {
    Track track = Track::Idle;
    int16_t panel = 0;       // the collapsor held
    bool inside = false;     // the mouse is on it
    int16_t squelch_h = 0;   // the thumb's last h, clamped to the meter
};
LavInput g_in;

// The right and bottom edges are outside, so adjoining rectangles never both claim a point and an
// empty rectangle claims none. A zeroed squelch_hit therefore can't be clicked.
bool in(const GfxRect& r, UiPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

// Reads the window pointer, so callers check window_ok first.
UiPoint local_of(const T_UiEvent& ev) { return ui_global_to_local(gLAVData.window, ev.where); }

bool window_ok() { return gLAVData.window != nullptr; }

// Needs a window. It marks the whole content invalid and also paints it at once.
void redraw_all()
{
    T_LAVData& d = gLAVData;
    ui_inval_rect(d.window, GfxRect{0, 0, d.height, d.width});
    av_UI_LocalAV_Draw();
}

void collapsor_move(UiPoint p)
{
    const bool inside = in(gLAVData.collapsor[g_in.panel], p);
    // Redraws only when the mouse crosses the collapsor's edge, not on each move within or outside
    // it.
    if (inside == g_in.inside) return;
    g_in.inside = inside;
    av_UI_LocalAV_DrawCollapsor(g_in.panel, gLAVData.panel_open[g_in.panel] != 0, inside);
}

void collapsor_release(UiPoint p)
{
    // Brings inside up to date with the release point, which may differ from the last move seen.
    // Releasing outside the collapsor cancels the click.
    collapsor_move(p);
    T_LAVData& d = gLAVData;
    const int16_t panel = g_in.panel;
    av_UI_LocalAV_DrawCollapsor(panel, d.panel_open[panel] != 0, false);
    if (!g_in.inside) return;
    d.panel_open[panel] = d.panel_open[panel] ? 0 : 1;
    // The statistics are reset both when the recording panel opens and when it closes.
    if (panel == kLavRecord) AVF_ResetStats();
    // Taken before the resize. Only this title bar and what lies below it are invalidated, while
    // the width and height are read afterwards so that they fit the new layout.
    const int16_t top = d.collapsor[panel].top;
    av_UI_LocalAV_Resize();
    ui_inval_rect(d.window, GfxRect{top, 0, d.height, d.width});
    av_UI_LocalAV_Draw();
}

void squelch_move(UiPoint p)
{
    T_LAVData& d = gLAVData;
    const GfxRect& m = d.input_meter;
    int16_t h = p.h;
    if (h < m.left) h = m.left;
    if (h > m.right) h = m.right;
    // An unchanged h leaves the level alone, which matters because turning a level into an h and
    // back can lose a step.
    if (h == g_in.squelch_h) return;
    g_in.squelch_h = h;
    // Has to come before DrawAudioMode, which replaces the thumb rectangle that this erase relies
    // on.
    av_UI_LocalAV_EraseAudioSquelchWidget();
    const int width = m.right - m.left;
    // The reverse of the meter's own mapping: on a meter from 40 to 140, h 65 gives 25 * 255 / 100
    // = 63, and the right edge gives 255. A meter without width gives 0 instead of a division by
    // zero.
    d.squelch_level = int16_t(width > 0 ? (h - m.left) * 255 / width : 0);
    av_AU_Transmit_SetSquelchLevel(d.squelch_level);
    av_UI_LocalAV_DrawAudioMode();
}

void move_tracked(UiPoint p)
{
    if (g_in.track == Track::Collapsor) collapsor_move(p);
    else if (g_in.track == Track::Squelch) squelch_move(p);
}

// Returns true when the click was used up, so the caller stops looking. The thumb is tested first
// because its hit area lies over the input meter.
bool click_audio(UiPoint p)
{
    T_LAVData& d = gLAVData;
    if (!d.panel_open[kLavAudio]) return false;
    if (d.squelch_mode && in(d.squelch_hit, p)) {
        g_in.track = Track::Squelch;
        const GfxRect& m = d.input_meter;
        // Starts from where the thumb stands now. A click exactly on that h then changes nothing,
        // while without this a level of 64 on a meter from 40 to 140 would fall to 63 just by
        // being touched.
        g_in.squelch_h = int16_t(m.left + d.squelch_level * (m.right - m.left) / 255);
        squelch_move(p);
        return true;
    }
    if (in(d.speaker_button, p)) {
        av_UI_Sound_Play(0);
        av_UI_LocalAV_DoSpeakerMute();
        return true;
    }
    if (in(d.mike_button, p)) {
        av_UI_Sound_Play(0);
        av_UI_LocalAV_DoMikeMute();
        return true;
    }
    if (in(d.talk_button, p)) {
        av_UI_LocalAV_DoPTTButton();
        av_UI_Sound_Play(0);
        return true;
    }
    return false;
}

bool click_record(UiPoint p)
{
    T_LAVData& d = gLAVData;
    if (!d.panel_open[kLavRecord]) return false;
    // Indexed by the recording button constants, so the handlers must stay in that order.
    void (*const act[kLavRecButtons])() = {av_UI_LocalAV_DoRecordButton, av_UI_LocalAV_DoRecordPauseButton,
                                           av_UI_LocalAV_DoRecordSelf, av_UI_LocalAV_DoRecordSession,
                                           av_UI_LocalAV_DoRecordAllowRemote};
    for (int16_t b = 0; b < kLavRecButtons; ++b)
        if (in(d.record_button[b], p)) {
            act[b]();
            return true;
        }
    return false;
}

// A negative sound plays nothing. The window is redrawn first, then the banner is sent with its
// length byte, which the key handler has already set to 24.
void banner_changed(int16_t sound)
{
    if (sound >= 0) av_UI_Sound_Play(sound);
    av_UI_LocalAV_DrawVideoBanner();
    VT_WriteBannerPacket(gLAVData.banner);
}

}  // namespace

// ---- popup menus ----

void av_UI_LocalAV_InitPopups()
{
    const int16_t ids[] = {kLavMenuVideo, kLavMenuVideoSize, kLavMenuAudio, kLavMenuAudioCodec, kLavMenuRecord};
    for (int16_t id : ids) ui_get_new_menu(id);
    // Submenus are attached only after the loop has loaded every menu.
    ui_set_item_submenu(kLavMenuVideo, kLavVideoSizeItem, kLavMenuVideoSize);
    ui_set_item_submenu(kLavMenuAudio, kLavAudioCodecItem, kLavMenuAudioCodec);
}

// Brings one panel's menu in line with the current state. It runs just before the menu pops up, so
// marks need no upkeep when the state changes elsewhere.
void av_UI_LocalAV_AdjustMenu(int16_t panel)
{
    const T_LAVData& d = gLAVData;
    if (panel == kLavVideo) {
        const int16_t m = kLavMenuVideo;
        bool composite = false;
        // Item 1 serves two purposes: it stops a movie that is playing, and pauses the video
        // otherwise. DoMenuChoice asks again when the item is picked, so the action follows the
        // state at that moment.
        if (av_VD_Movie_Playing(&composite)) {
            ui_set_menu_item_text(m, 1, "Stop Playing");
            ui_check_menu_item(m, 1, false);
            ui_enable_menu_item(m, 1, true);
        } else {
            ui_set_menu_item_text(m, 1, "Pause");
            // Only the user's own pause is checked here; a background pause leaves the item
            // unmarked.
            ui_check_menu_item(m, 1, (d.pause & kLavUserPause) != 0);
            ui_enable_menu_item(m, 1, d.video_capable != 0);
        }
        ui_check_menu_item(m, 3, d.zoom == 1);
        ui_enable_menu_item(m, 3, d.video_capable != 0);
        ui_check_menu_item(m, 4, VP_HighRes_Get());
        ui_check_menu_item(m, 5, d.not_pure_video != 0);
        ui_check_menu_item(m, 9, d.banner_shown != 0);
        // The size code doubles as the item number in the size menu, so code 2 checks item 2.
        for (int16_t n = 1; n <= 4; ++n) ui_check_menu_item(kLavMenuVideoSize, n, d.size_code == n);
    } else if (panel == kLavAudio) {
        const int16_t m = kLavMenuAudio;
        ui_check_menu_item(m, 1, d.speaker_mute != 0);
        ui_check_menu_item(m, 2, d.mike_mute != 0);
        // Items 4 and 5 are the two talk modes, squelch and push-to-talk, and the mark sits on the
        // one in effect.
        ui_set_item_mark(m, 4, d.squelch_mode ? 215 : 0);
        ui_set_item_mark(m, 5, d.squelch_mode ? 0 : 215);
        ui_check_menu_item(m, 7, av_AU_VG_Active_Get());
        const int32_t choice = av_AU_Codec_GetCompressorChoice();
        ui_check_menu_item(kLavMenuAudioCodec, 1, choice == kAuMdft64);
        ui_check_menu_item(kLavMenuAudioCodec, 2, choice == kAuAdpcm);
    } else if (panel == kLavRecord) {
        const int16_t m = kLavMenuRecord;
        const bool playing = AVF_Playing();
        // While recording, or with no local replay available, nothing new can be started, but a
        // playout already running can still be stopped.
        if (!AVF_Record_Local_Replay() || AVF_Record_On()) {
            ui_enable_menu_item(m, 1, false);
            ui_enable_menu_item(m, 3, false);
            ui_enable_menu_item(m, 2, playing);
        } else {
            ui_enable_menu_item(m, 1, true);
            ui_enable_menu_item(m, 2, playing);
            ui_enable_menu_item(m, 3, !playing);
        }
    }
}

// Returns true only when the window's layout may have changed, for the banner and the picture
// size; the caller then redraws everything. Other choices do their own drawing where they need it.
bool av_UI_LocalAV_DoMenuChoice(int16_t menu, int16_t item)
{
    T_LAVData& d = gLAVData;
    switch (menu) {
    case kLavMenuVideo:
        if (item == 1) {
            bool composite = false;
            if (av_VD_Movie_Playing(&composite)) {
                av_VD_Movie_Stop();
            } else {
                // Flips only the user's bit, so a background pause in the same byte survives.
                d.pause ^= kLavUserPause;
                av_UI_LocalAV_AffectVideoPause();
            }
        } else if (item == 3) {
            d.zoom = int16_t(1 - d.zoom);
            gVD_ZoomLevel = d.zoom;
            av_VD_ConfigureVDIG();
        } else if (item == 4) {
            VP_HighRes_Set(!VP_HighRes_GetPref());
        } else if (item == 5) {
            d.not_pure_video = d.not_pure_video ? 0 : 1;
            gShowPureVideo = !d.not_pure_video;
        } else if (item == 9) {
            d.banner_shown = d.banner_shown ? 0 : 1;
            if (gLocal_RFP != nullptr) gLocal_RFP->banner_offered = d.banner_shown != 0;
            VT_RFP_ResetSAA_DT(0);
            // Read before the resize. The picture above this edge is not invalidated, only what
            // lies below it.
            const int16_t from = d.video.bottom;
            av_UI_LocalAV_Resize();
            if (d.window != nullptr) ui_inval_rect(d.window, GfxRect{from, 0, d.height, d.width});
            return true;
        }
        return false;
    case kLavMenuVideoSize:
        // The item becomes the size code, so anything outside 1..4 is refused.
        if (item < 1 || item > 4) return false;
        d.size_code = item;
        av_UI_LocalAV_Resize();
        if (d.window != nullptr) ui_inval_rect(d.window, GfxRect{0, 0, d.height, d.width});
        return true;
    case kLavMenuAudio:
        if (item == 1) av_UI_LocalAV_DoSpeakerMute();
        else if (item == 2) av_UI_LocalAV_DoMikeMute();
        else if (item == 4 || item == 5) {
            d.squelch_mode = item == 4 ? 1 : 0;
            av_AU_Transmit_SetSquelchMode(d.squelch_mode != 0);
            av_UI_LocalAV_DrawAudioMode();
        } else if (item == 7) {
            d.voice_gate_off = d.voice_gate_off ? 0 : 1;
            // The stored flag is the reverse of the gate's state: voice_gate_off 1 turns the gate
            // off.
            av_AU_VG_Active_Set(d.voice_gate_off == 0);
        } else if (item == 8) {
            av_UI_Dialog_CodecSettings_Open();
        }
        return false;
    case kLavMenuAudioCodec:
        if (item == 1) av_AU_Codec_SetCompressor(kAuMdft64);
        else if (item == 2) av_AU_Codec_SetCompressor(kAuAdpcm);
        return false;
    case kLavMenuRecord:
        switch (item) {
        case 1: AVF_ReplayLocalRecord(0); break;
        case 2: AVF_Stop_Playout(0); break;
        case 3: AVF_ReplayLocalRecord(1); break;
        case 5: av_UI_Dialog_RecordSettings_Open(); break;
        case 6: AVF_QTSettings(1); break;
        case 7: AVF_QTSettings(0); break;
        default: break;
        }
        return false;
    default: return false;
    }
}

void av_UI_LocalAV_HandleClickPopupMenu(int16_t panel)
{
    T_LAVData& d = gLAVData;
    if (!window_ok() || panel < 0 || panel >= kLavPanels) return;
    const int16_t menus[kLavPanels] = {kLavMenuVideo, kLavMenuAudio, kLavMenuRecord};
    av_UI_LocalAV_DrawPopupIcon(panel, true);
    av_UI_LocalAV_AdjustMenu(panel);
    const GfxRect b = ui_window_bounds(d.window);
    const GfxRect& r = d.popup[panel];
    // Screen coordinates, vertical first. With the window at top 100, left 200 and an icon with
    // top 2 and right 158, the menu opens at v 103, h 357.
    const UiPoint at{int16_t(b.top + r.top + 1), int16_t(b.left + r.right - 1)};
    const int32_t choice = ui_popup_menu_select(menus[panel], at, 1);
    av_UI_LocalAV_DrawPopupIcon(panel, false);
    if (choice == 0) return;
    // The high half of the choice is the menu and the low half the item. The menu is taken from
    // the result because a pick in a submenu carries another id than the panel's own menu. Zero,
    // handled above, means nothing was picked.
    const bool layout = av_UI_LocalAV_DoMenuChoice(int16_t(choice >> 16), int16_t(choice & 0xFFFF));
    // Checked again because the menu and the chosen action have run since the first check.
    if (d.window == nullptr) return;
    // A popup choice also brings the window to the front if it was behind another, and that calls
    // for a redraw even when the layout stayed the same.
    if (layout || ui_front_nonfloating_window() != d.window) {
        if (ui_front_nonfloating_window() != d.window) ui_select_window(d.window);
        redraw_all();
    }
}

// ---- clicks and tracking ----

void av_UI_LocalAV_HandleClickContent(const T_UiEvent& ev)
{
    // A click that arrives while a collapsor or the thumb is held is ignored, so the hold isn't
    // lost.
    if (!window_ok() || g_in.track != Track::Idle) return;
    T_LAVData& d = gLAVData;
    const UiPoint p = local_of(ev);
    for (int16_t i = 0; i < kLavPanels; ++i)
        if (in(d.collapsor[i], p)) {
            g_in = LavInput{};
            g_in.track = Track::Collapsor;
            g_in.panel = i;
            // The press itself is on the collapsor, which is drawn pressed right away. The first
            // redraw from a move then comes when the mouse leaves it.
            g_in.inside = true;
            av_UI_LocalAV_DrawCollapsor(i, d.panel_open[i] != 0, true);
            return;
        }
    for (int16_t i = 0; i < kLavPanels; ++i)
        if (in(d.popup[i], p)) {
            av_UI_LocalAV_HandleClickPopupMenu(i);
            return;
        }
    if (click_audio(p) || click_record(p)) return;
    // Reached only when no control took the click, so using a collapsor or button leaves the
    // window order as it is.
    if (ui_front_nonfloating_window() != d.window) {
        ui_select_window(d.window);
        redraw_all();
    }
}

void av_UI_LocalAV_HandleMouseMove(const T_UiEvent& ev)
{
    if (!window_ok() || g_in.track == Track::Idle) return;
    move_tracked(local_of(ev));
}

void av_UI_LocalAV_HandleMouseUp(const T_UiEvent& ev)
{
    if (window_ok() && g_in.track != Track::Idle) {
        const UiPoint p = local_of(ev);
        const Track t = g_in.track;
        if (t == Track::Collapsor) collapsor_release(p);
        else squelch_move(p);
        // Cleared only after the release has been handled, since that step still reads the held
        // panel from g_in.
        g_in.track = Track::Idle;
    }
    // Outside the window check, so the talk button is let go wherever the mouse comes up, even if
    // the window is gone by then.
    if (gAU_PTT_button_down.load()) {
        gAU_PTT_button_down = 0;
        av_UI_LocalAV_Draw_PTTButton();
    }
}

bool av_UI_LocalAV_Tracking() { return g_in.track != Track::Idle; }

// Drops a hold without acting on it: no panel is toggled and no level is set.
void av_UI_LocalAV_InputReset() { g_in = LavInput{}; }

// ---- buttons ----

void av_UI_LocalAV_DoSpeakerMute()
{
    T_LAVData& d = gLAVData;
    d.speaker_mute = d.speaker_mute ? 0 : 1;
    av_AU_Receive_SetMute(d.speaker_mute != 0);
    // A muted speaker stops requesting every party's audio.
    for (T_cP* p = gCPListTail; p != nullptr; p = p->next) {
        VT_RFP_SyncREQ_UI(p);
        VT_RFP_ResetREQ_DT(p);
    }
    av_UI_LocalAV_AdjustAudioButton(kLavSpeaker);
}

void av_UI_LocalAV_DoMikeMute()
{
    T_LAVData& d = gLAVData;
    d.mike_mute = d.mike_mute ? 0 : 1;
    if (gLocal_RFP != nullptr) gLocal_RFP->audio_offered = !d.mike_mute;
    VT_RFP_ResetSAA_DT(0);
    av_AU_Transmit_SetMuteMode(d.mike_mute != 0);
    av_UI_LocalAV_AdjustAudioButton(kLavMike);
    // The microphone's state is also shown outside this window, in the party windows whose buttons
    // are showing and in the participant list.
    for (T_cP* p = gCPListTail; p != nullptr; p = p->next)
        if (av_UI_CP_ButtonsShowing(p)) av_OS_CP_DrawIndicator(p, 1);
    av_UI_PL_DrawIndicatorAll(1);
}

void av_UI_LocalAV_DoPTTButton()
{
    // Stays set until mouse-up clears it, so the button counts as held for as long as the mouse is
    // down.
    gAU_PTT_button_down = 1;
    av_UI_LocalAV_AdjustAudioButton(kLavTalk);
}

void av_UI_LocalAV_DoRecordButton()
{
    AVF_Record_ButtonClick(0);
    av_UI_Sound_Play(0);
    // Starting or stopping changes the icons of the record, pause, self and session buttons; the
    // allow button doesn't depend on it.
    for (int16_t b = kLavRecButton; b <= kLavRecSession; ++b) av_UI_LocalAV_DrawRecordButton(b);
}

void av_UI_LocalAV_DoRecordPauseButton()
{
    if (!AVF_Record_On()) return;
    AVF_Record_ButtonClick(1);
    av_UI_Sound_Play(0);
    av_UI_LocalAV_DrawRecordButton(kLavRecPause);
}

void av_UI_LocalAV_DoRecordSelf()
{
    // Self and session both send the same click 3, so each acts only when the other is chosen.
    // Without this test, a click on the button already chosen would send that click as well.
    if (AVF_Get_Session() == 0) return;
    AVF_Record_ButtonClick(3);
    av_UI_LocalAV_DrawRecordButton(kLavRecSelf);
    av_UI_LocalAV_DrawRecordButton(kLavRecSession);
}

void av_UI_LocalAV_DoRecordSession()
{
    if (AVF_Get_Session() != 0) return;
    AVF_Record_ButtonClick(3);
    // Both are redrawn because the mark moves from one to the other.
    av_UI_LocalAV_DrawRecordButton(kLavRecSelf);
    av_UI_LocalAV_DrawRecordButton(kLavRecSession);
}

void av_UI_LocalAV_DoRecordAllowRemote()
{
    AVF_Record_ButtonClick(4);
    av_UI_LocalAV_DrawRecordButton(kLavRecAllow);
}

// ---- keys: the banner ticker ----

void av_UI_LocalAV_HandleKeyDownEvent(const T_UiEvent& ev)
{
    T_LAVData& d = gLAVData;
    // Keys edit the banner only while it can be seen, so nothing is typed or sent unnoticed.
    if (!window_ok() || !d.panel_open[kLavVideo] || !d.banner_shown) return;
    const uint8_t c = uint8_t(ev.message & kUiCharCodeMask);
    uint8_t* b = d.banner + 1;   // positions 1 to 24
    d.banner[0] = kLavBannerChars;
    switch (c) {
    case 3:
    case 27:
        memset(b, ' ', kLavBannerChars);
        banner_changed(2);
        break;
    // Return sends the banner again as it stands, without a sound.
    case 13: banner_changed(-1); break;
    case 8:
        // Backspace moves the text one place right: the last character drops off and a blank comes
        // in at the left. A banner ending in "abc" then ends in "ab".
        memmove(b + 1, b, kLavBannerChars - 1);
        b[0] = ' ';
        banner_changed(2);
        break;
    default:
        // Typing works like a ticker: the text moves one place left, the first character drops off
        // and the new one goes into position 24. The ranges overlap, hence memmove.
        memmove(b, b + 1, kLavBannerChars - 1);
        b[kLavBannerChars - 1] = c;
        banner_changed(1);
        break;
    }
}

// ---- window events ----

void av_UI_LocalAV_HandleUpdateEvent()
{
    if (!window_ok()) return;
    ui_begin_update(gLAVData.window);
    av_UI_LocalAV_Draw();
    ui_end_update(gLAVData.window);
}

void av_UI_LocalAV_HandleActivateEvent(bool active)
{
    gLocalAV_active = active ? 1 : 0;
    if (!window_ok()) return;
    // Becoming active repaints everything. Losing activity needs only the banner, whose frame
    // changes colour with gLocalAV_active, which is why that flag is set first.
    if (active) av_UI_LocalAV_Draw();
    if (gLAVData.panel_open[kLavVideo] && gLAVData.banner_shown) av_UI_LocalAV_DrawVideoBanner();
}

void av_UI_LocalAV_HandleSuspendResume()
{
    if (gPrefsDialog_Prefs.pause_video) av_UI_LocalAV_AffectVideoPause();
}

void av_UI_LocalAV_HandleClickClose() { av_UI_LocalAV_Close(); }

// ---- Edit menu, clipboard and drops ----

void av_UI_LocalAV_AdjustEditMenu(int16_t menu)
{
    ui_enable_menu_item(menu, kLavEditCopy, true);
    ui_enable_menu_item(menu, kLavEditPaste, ui_scrap_picture_size() > 0);
    ui_enable_menu_item(menu, kLavEditCut, false);
    ui_enable_menu_item(menu, kLavEditClear, false);
    ui_enable_menu_item(menu, kLavEditSelectAll, false);
}

void av_UI_LocalAV_HandleEditMenu(int16_t item)
{
    if (item == kLavEditCopy) {
        av_VD_Digitizer_SoftVDIG_Copy();
    } else if (item == kLavEditPaste) {
        av_VD_Digitizer_SoftVDIG_Paste();
        // Shows the pasted picture at once instead of waiting for the next redraw.
        av_UI_LocalAV_DrawVideoDisplay();
    }
}

int32_t av_UI_Local_DragReceive(UiWindow*, uintptr_t, const T_LavDragItem* items, size_t count)
{
    int handed = 0;
    for (size_t i = 0; items != nullptr && i < count; ++i) {
        const T_LavDragItem& it = items[i];
        // Skips anything that is not a file, has no data, or is empty or longer than
        // kLavDropPathMax. One bad item doesn't stop the rest of the drop.
        if (it.flavor != kLavFlavorFile || it.data == nullptr || it.size == 0 || it.size > kLavDropPathMax) continue;
        // A path with a NUL inside would name another file than the one dropped.
        if (memchr(it.data, 0, it.size) != nullptr) continue;
        // The data is a counted run of bytes, so the length is given explicitly and the string
        // supplies the terminator that c_str needs.
        const std::string path(reinterpret_cast<const char*>(it.data), it.size);
        av_VD_Play_File(path.c_str());
        ++handed;
    }
    // One file handed over is enough to accept the whole drop. The count says that a path was
    // passed on, not that the file could be played.
    return handed > 0 ? 0 : kLavDragNotAccepted;
}
