// Drawing the self-view: title bars with collapsors and popup icons, the
// picture and banner, the meters (by difference: only the span between the
// last drawn end and the new one is touched), the audio mode line with the
// squelch thumb, the audio buttons and the recording panel with its
// statistics. Every routine draws into the window's port and leaves the
// current port as it found it. Main thread only.
#include <cstdio>
#include <cstring>

#include "app/ui_draw3d.h"
#include "app/ui_strings.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "audio/upper_calls.h"
#include "host/clock.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_window.h"
#include "media/media_glue.h"
#include "record/avf_record.h"
#include "video/vp_image.h"
#include "video/vp_records.h"
#include "windows/party_window.h"
#include "windows/self_view.h"

namespace {

// Paints the self-view window out of gLAVData. A full draw walks the panels from top to bottom,
// giving each its title bar and, if the panel is open, its body. The smaller routines repaint
// single parts for clicks, menus and timed refreshes. Each public routine holds an InWindow guard,
// and these nest freely because every guard puts back the port it found. Drawing also writes state
// that later calls rely on: the last meter ends, the squelch thumb with its hit area, and the time
// and flash phase of the recording statistics.
constexpr UiRGB kGrey{0xDDDD, 0xDDDD, 0xDDDD};
constexpr UiRGB kBlack{0, 0, 0};
constexpr UiRGB kBlue{0, 0, 0xFFFF};
constexpr int16_t kGeneva = 3, kMonaco = 4, kLabelSize = 9;

// Draws into the self-view's port while alive; restores the caller's port.
struct InWindow {
    UiPort* saved;
    bool ok;
    // With no window, ok stays false and the port is left alone, so a routine has to test ok
    // before it draws. The current port is saved in either case.
    InWindow() : saved(ui_get_port()), ok(gLAVData.window != nullptr)
    {
        if (!ok) return;
        ui_set_port(ui_window_port(gLAVData.window));
        ui_rgb_fore_color(kBlack);
        ui_rgb_back_color(kGrey);
        ui_pen_normal();
    }
    // Only what the port drew is shown again: an idle pass whose meters
    // did not move asks the desktop for nothing.
    ~InWindow()
    {
        // The flush comes before the caller's port is put back. Nested guards flush too, so an
        // inner routine's drawing is shown as soon as it returns.
        if (ok) ui_flush_drawn(gLAVData.window);
        if (saved != nullptr) ui_set_port(saved);
    }
};

// Draws nothing when the icon is missing or the rectangle is empty. The meter bars and the squelch
// thumb depend on this: a bar of zero length or a zeroed thumb is simply skipped.
void plot(int16_t id, const GfxRect& r)
{
    const UiIconArt* art = ui_get_cicon(id);
    if (art != nullptr && r.right > r.left && r.bottom > r.top) ui_plot_icon(r, art);
}

void text_at(int16_t h, int16_t v, const char* s)
{
    ui_move_to(h, v);
    ui_draw_text(reinterpret_cast<const uint8_t*>(s), strlen(s));
}

// The width is measured in the port's current font, size and face, so label_style has to run
// before this.
void text_right(int16_t right, int16_t v, const char* s)
{
    const int16_t w = ui_text_width(reinterpret_cast<const uint8_t*>(s), strlen(s));
    text_at(int16_t(right - w), v, s);
}

// Sets everything a label needs except its position. The mode adds the letters to what is already
// there, so text that changes must have its area erased first.
void label_style(uint8_t face)
{
    ui_text_font(kGeneva);
    ui_text_size(kLabelSize);
    ui_text_face(face);
    ui_text_mode(kUiSrcOr);
    ui_rgb_fore_color(kBlack);
}

GfxRect grown(const GfxRect& r, int16_t by)
{
    return GfxRect{int16_t(r.top - by), int16_t(r.left - by), int16_t(r.bottom + by), int16_t(r.right + by)};
}

// Maps a level of 0..255 to an h inside the meter, clamping levels outside that range. With a
// meter from 40 to 140, level 64 gives 40 + 64 * 100 / 255 = 65, and level 255 lands exactly on
// the right edge.
int16_t meter_pos(const GfxRect& m, int32_t level)
{
    if (level < 0) level = 0;
    if (level > 255) level = 255;
    return int16_t(m.left + level * (m.right - m.left) / 255);
}

// Plots the meter's bar from its left to pos: the normal strip up to three
// quarters of the width, the peak strip beyond.
void meter_bar(const GfxRect& m, int16_t pos, int16_t normal, int16_t peak)
{
    // For a meter from 40 to 140 the peak part starts at 115. A pos of 130 then plots 40..115 with
    // the normal strip and 115..130 with the peak strip, while a pos of 90 plots only 40..90.
    const int16_t q = int16_t(m.left + 3 * (m.right - m.left) / 4);
    const int16_t a = pos < q ? pos : q;
    plot(normal, GfxRect{m.top, m.left, m.bottom, a});
    if (pos > q) plot(peak, GfxRect{m.top, q, m.bottom, pos});
}

// Clears from the given h to the meter's right edge, so the caller needs no knowledge of how far
// the old bar reached.
void meter_erase(const GfxRect& m, int16_t from)
{
    ui_rgb_back_color(kGrey);
    ui_erase_rect(GfxRect{m.top, from, m.bottom, m.right});
}

const char* const kPanelTitle[kLavPanels] = {"Video", "Audio", "Recording"};

}  // namespace

void av_UI_LocalAV_Draw()
{
    InWindow in;
    if (!in.ok) return;
    T_LAVData& d = gLAVData;
    av_UI_LocalAV_DrawStatusBar(kLavVideo);
    if (d.panel_open[kLavVideo]) {
        // The 80x60 picture is smaller than its area, so a frame marks the full 160x120 space
        // below the 15-pixel title bar, from v 15 to 135.
        if (d.size_code == 1)
            av_UI_Draw3DRect(GfxRect{15, 0, int16_t(15 + 120), 160}, 1, 0);
        av_UI_LocalAV_DrawVideoDisplay();
        if (d.banner_shown) {
            av_UI_Draw3DRect(d.banner_rect, -1, 0);
            av_UI_LocalAV_DrawVideoBanner();
        }
    }
    av_UI_LocalAV_DrawStatusBar(kLavAudio);
    if (d.panel_open[kLavAudio]) {
        av_UI_Draw3DBar(d.audio_panel, 1, 0);
        av_UI_LocalAV_Draw_PTTButton();
        av_UI_Draw3DRect(grown(d.output_meter, 2), -2, 0);
        av_UI_Draw3DRect(grown(d.input_meter, 2), -2, 0);
        // The meters are about to be blank, so their recorded ends go back to the left edge.
        // Otherwise DrawAudioMeters would compare with the old ends, and a level that had not
        // changed would leave its meter empty.
        d.output_pos = d.output_meter.left;
        d.input_pos = d.input_meter.left;
        ui_rgb_back_color(kGrey);
        ui_erase_rect(d.output_meter);
        ui_erase_rect(d.input_meter);
        av_UI_LocalAV_DrawAudioMeters();
        av_UI_LocalAV_DrawAudioMode();
        av_UI_LocalAV_DrawAudioButton(kLavSpeaker);
        av_UI_LocalAV_DrawAudioButton(kLavMike);
    }
    av_UI_LocalAV_DrawStatusBar(kLavRecord);
    if (d.panel_open[kLavRecord]) av_UI_LocalAV_DrawRecordPanel();
}

void av_UI_LocalAV_DrawStatusBar(int16_t panel)
{
    InWindow in;
    if (!in.ok || panel < 0 || panel >= kLavPanels) return;
    T_LAVData& d = gLAVData;
    const GfxRect bar = d.title_bar[panel];
    av_UI_Draw3DRect(bar, 2, 0);
    // A title too wide for the bar is cut off here. The clip is opened wide again before the
    // collapsor and popup icon are drawn.
    ui_clip_rect(bar);
    label_style(kUiBold);
    const char* title = kPanelTitle[panel];
    // Either pause bit counts, whether the user paused or the program did so in the background.
    if (panel == kLavVideo && d.pause) title = "Video (Paused)";
    text_at(20, int16_t(bar.top + 11), title);
    if (panel == kLavVideo && g_ui_cp_do_data_rates && gLocal_RFP != nullptr) {
        char fps[16];
        snprintf(fps, sizeof fps, "%u fps  ", unsigned(gLocal_RFP->sample.fps));
        ui_text_face(0);
        text_at(70, int16_t(bar.top + 11), fps);
    }
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
    av_UI_LocalAV_DrawCollapsor(panel, d.panel_open[panel] != 0, false);
    av_UI_LocalAV_DrawPopupIcon(panel, false);
}

void av_UI_LocalAV_DrawCollapsor(int16_t panel, bool open, bool pressed)
{
    InWindow in;
    if (!in.ok || panel < 0 || panel >= kLavPanels) return;
    // Icons 1002 and 1003 are the open panel's normal and pressed looks, 1004 and 1005 the closed
    // panel's.
    const int16_t id = open ? (pressed ? 1003 : 1002) : (pressed ? 1005 : 1004);
    plot(id, gLAVData.collapsor[panel]);
}

void av_UI_LocalAV_DrawPopupIcon(int16_t panel, bool pressed)
{
    InWindow in;
    if (!in.ok || panel < 0 || panel >= kLavPanels) return;
    const GfxRect r = gLAVData.popup[panel];
    if (pressed) av_UI_Draw3DRect(r, 0, -4);
    else av_UI_Draw3DRect(r, 1, 0);
    plot(1010, r);
}

void av_UI_LocalAV_DrawVideoDisplay()
{
    InWindow in;
    if (!in.ok) return;
    const T_LAVData& d = gLAVData;
    // There is no picture to show until the local video record exists and holds a shown image.
    if (!d.panel_open[kLavVideo] || gLocal_VP == nullptr || gLocal_VP->shown == nullptr) return;
    VP_OS_DrawImage(gLocal_VP->shown, ui_window_surface(d.window), d.video);
    ui_present_surface(d.window, d.video);   // written to the surface, not through the port
    ui_flush_window(d.window);
    ui_inval_rect(d.window, GfxRect{0, 0, 0, 0});
}

void av_UI_LocalAV_DrawVideoBanner()
{
    InWindow in;
    if (!in.ok) return;
    const T_LAVData& d = gLAVData;
    ui_clip_rect(d.banner_rect);
    ui_text_font(kMonaco);
    ui_text_size(d.banner_size);
    ui_text_face(0);
    // Copy mode paints the background of each character cell as well, so new text replaces the old
    // without an erase.
    ui_text_mode(kUiSrcCopy);
    ui_rgb_fore_color(kBlack);
    ui_rgb_back_color(kGrey);
    // The banner always holds 24 characters; the length byte is not trusted
    // beyond that.
    ui_move_to(d.banner_left, d.banner_baseline);
    ui_draw_text(d.banner + 1, kLavBannerChars);
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
    // The inactive frame is drawn in the background grey, which wipes out the blue frame left from
    // when the window was active.
    ui_rgb_fore_color(gLocalAV_active ? kBlue : kGrey);
    ui_frame_rect(d.banner_rect);
    ui_rgb_fore_color(kBlack);
}

void av_UI_LocalAV_DrawAudioMeters()
{
    InWindow in;
    if (!in.ok) return;
    T_LAVData& d = gLAVData;
    if (!d.panel_open[kLavAudio]) return;
    const GfxRect& out = d.output_meter;
    const int16_t opos = meter_pos(out, av_AU_Receive_GetOutputLevel());
    // A rising level replots the bar from the left edge, since the new end may cross into the peak
    // part. A falling level only erases what lies beyond the new end.
    if (opos > d.output_pos) meter_bar(out, opos, 1400, 1402);
    else if (opos < d.output_pos) meter_erase(out, opos);
    d.output_pos = opos;

    const GfxRect& inm = d.input_meter;
    const int16_t ipos = meter_pos(inm, av_AU_Transmit_GetInputLevel());
    if (ipos != d.input_pos) {
        // The input strips differ between sending and not sending, so any move of the end replots
        // the whole bar with the pair that fits now and then clears the rest.
        const bool sending = av_AU_Transmit_GetTransmittingStatus();
        meter_bar(inm, ipos, sending ? 1400 : 1401, sending ? 1402 : 1403);
        meter_erase(inm, ipos);
        d.input_pos = ipos;
    }
}

void av_UI_LocalAV_DrawAudioMode()
{
    InWindow in;
    if (!in.ok) return;
    T_LAVData& d = gLAVData;
    if (!d.panel_open[kLavAudio]) return;
    const GfxRect& m = d.input_meter;
    const GfxRect strip{int16_t(m.bottom + 2), m.left, int16_t(d.audio_panel.bottom - 2), m.right};
    ui_rgb_back_color(kGrey);
    ui_erase_rect(strip);
    label_style(0);
    const int16_t base = int16_t(strip.bottom - 2);
    if (!d.squelch_mode) {
        text_at(int16_t(m.left + 4), base, "PTT:  <control> key");
        // Without squelch mode there is no thumb. Empty rectangles make the hit test fail and turn
        // a later erase into nothing.
        d.squelch_thumb = d.squelch_hit = GfxRect{0, 0, 0, 0};
        return;
    }
    text_at(int16_t(m.left + 4), base, "Squelch:");
    // The thumb is centred on the level's place on the meter. With x at 65 it spans 61..69, and
    // the hit area 60..70. The hit area also takes in the meter's height above the thumb, so the
    // thumb can be grabbed there too.
    const int16_t x = meter_pos(m, d.squelch_level);
    d.squelch_thumb = GfxRect{int16_t(m.bottom + 2), int16_t(x - 4), int16_t(m.bottom + 11), int16_t(x + 4)};
    d.squelch_hit = GfxRect{m.top, int16_t(x - 5), int16_t(m.bottom + 12), int16_t(x + 5)};
    plot(1410, d.squelch_thumb);
}

// Plots icon 1411 over the thumb where it was last drawn. This must come before DrawAudioMode,
// which overwrites squelch_thumb with the new place.
void av_UI_LocalAV_EraseAudioSquelchWidget()
{
    InWindow in;
    if (!in.ok) return;
    plot(1411, gLAVData.squelch_thumb);
}

void av_UI_LocalAV_DrawAudioButton(int16_t which)
{
    InWindow in;
    if (!in.ok) return;
    const T_LAVData& d = gLAVData;
    if (which == kLavSpeaker) {
        ui_erase_rect(d.speaker_button);
        ui_plot_icon(d.speaker_button, d.icons[d.speaker_mute ? 1 : 0]);
    } else if (which == kLavMike) {
        ui_erase_rect(d.mike_button);
        ui_plot_icon(d.mike_button, d.icons[d.mike_mute ? 3 : 2]);
    } else if (which == kLavTalk) {
        av_UI_LocalAV_Draw_PTTButton();
    }
}

void av_UI_LocalAV_Draw_PTTButton()
{
    InWindow in;
    if (!in.ok) return;
    const T_LAVData& d = gLAVData;
    // The button is redrawn from mouse-up and other paths that don't look at the panel first, so
    // the check is made here.
    if (!d.panel_open[kLavAudio] || !ui_window_visible(d.window)) return;
    // Sending wins over a held button, and a held button over idle.
    const UiIconArt* icon = av_AU_Transmit_GetTransmittingStatus() ? d.icons[6]
                            : gAU_PTT_button_down.load()           ? d.icons[4]
                                                                   : d.icons[5];
    if (icon != nullptr) ui_plot_icon(d.talk_button, icon);
}

void av_UI_LocalAV_DrawRecordPanel()
{
    InWindow in;
    if (!in.ok) return;
    const T_LAVData& d = gLAVData;
    // The bar covers the whole panel, so it has to be drawn before everything else in it.
    av_UI_Draw3DBar(d.record_panel, 1, 0);
    for (int16_t b = 0; b < kLavRecButtons; ++b) av_UI_LocalAV_DrawRecordButton(b);
    av_UI_LocalAV_DrawRecordTime();
    av_UI_Draw3DRect(d.stats_box, 1, 0);
    label_style(0);
    const int16_t e = d.record_panel.top;
    text_at(int16_t(d.stats_box.left + 3), int16_t(e + 32), "File Size (KBytes):");
    const char* const labels[3] = {"Record self", "Record connections", "Others may record me"};
    for (int i = 0; i < 3; ++i) {
        // The labels follow the order of the button constants from kLavRecSelf on; a change to one
        // needs the same change to the other.
        const GfxRect& r = d.record_button[kLavRecSelf + i];
        text_at(int16_t(r.right + 3), int16_t(r.bottom - 4), labels[i]);
    }
    // Forced, because the one-second limit could otherwise leave the size blank after the panel is
    // repainted.
    av_UI_record_updateStats(true);
}

void av_UI_LocalAV_DrawRecordButton(int16_t which)
{
    InWindow in;
    if (!in.ok || which < 0 || which >= kLavRecButtons) return;
    const T_LAVData& d = gLAVData;
    const bool recording = AVF_Record_On();
    const bool session = AVF_Get_Session() != 0;
    int16_t id = 0;
    switch (which) {
    case kLavRecButton: id = recording ? (d.record_flash ? 135 : 129) : 128; break;
    case kLavRecPause: id = recording ? (AVF_Record_Local_Pause() ? 3201 : 130) : 131; break;
    // Self and session behave as a pair with one choice marked: session 0 means self. The chosen
    // button shows 189, or 202 while recording, and the other one 183 or 201.
    case kLavRecSelf:
        id = recording ? (session ? 201 : 202) : (session ? 183 : 189);
        break;
    case kLavRecSession:
        id = recording ? (session ? 202 : 201) : (session ? 189 : 183);
        break;
    default: id = gLocal_RFP != nullptr && gLocal_RFP->record_allowed ? 172 : 171; break;
    }
    ui_erase_rect(d.record_button[which]);
    plot(id, d.record_button[which]);
}

void av_UI_LocalAV_DrawRecordTime()
{
    InWindow in;
    if (!in.ok) return;
    const T_LAVData& d = gLAVData;
    const int16_t e = d.record_panel.top;
    label_style(0);
    text_right(int16_t(d.elapsed_rect.left - 4), int16_t(e + 14), "Elapsed Time:");
    ui_rgb_back_color(kGrey);
    // The old time is erased first, because the label text mode would draw the new digits over the
    // old ones.
    ui_erase_rect(d.elapsed_rect);
    char t[16];
    av_UI_FormatTime(AVF_GetRecordSec(), t);
    ui_clip_rect(d.elapsed_rect);
    text_right(int16_t(d.width - 10), int16_t(e + 14), t);
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
}

void av_UI_record_updateStats(bool force)
{
    T_LAVData& d = gLAVData;
    if (!d.window_made || !d.panel_open[kLavRecord]) return;
    // Counted in hundredths of a second, so the limit of 100 below lets an unforced refresh
    // through at most once a second.
    const uint32_t now = host_clock_ms() / 10;
    if (!force && now - d.last_stats_cs < 100) return;
    d.last_stats_cs = now;
    InWindow in;
    if (!in.ok) return;
    if (AVF_Record_On()) {
        // Each refresh flips the flash, so the record button blinks at the pace of the statistics.
        // When recording is off the phase is reset.
        d.record_flash = !d.record_flash;
        av_UI_LocalAV_DrawRecordButton(kLavRecButton);
    } else {
        d.record_flash = false;
    }
    av_UI_LocalAV_DrawRecordTime();
    const int16_t e = d.record_panel.top;
    ui_rgb_back_color(kGrey);
    ui_erase_rect(d.size_rect);
    char kb[16];
    // Whole kilobytes, rounded down: 5242880 bytes show as 5120.
    snprintf(kb, sizeof kb, "%u", unsigned(AVF_GetBytesOut() / 1024));
    label_style(0);
    ui_clip_rect(d.size_rect);
    text_right(int16_t(d.width - 10), int16_t(e + 32), kb);
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
}
