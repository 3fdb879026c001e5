// The self-view: one window of three stacked panels (video, audio,
// recording) showing what the program sends, with the user's banner, the
// microphone and speaker meters, the audio buttons and the recording panel.
// This module owns the window's state (gLAVData), its layout, its drawing
// and its idle step; self_view_input.h takes its clicks, keys and menus and
// self_view_prefs.h its stored record. Other layers reach it only through
// the calls declared in their upper-call headers. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"

struct UiWindow;
struct UiIconArt;

// Panels, top to bottom.
enum : int16_t { kLavVideo = 0, kLavAudio = 1, kLavRecord = 2, kLavPanels = 3 };
// Audio buttons.
enum : int16_t { kLavSpeaker = 0, kLavMike = 1, kLavTalk = 2 };
// Recording buttons.
enum : int16_t {
    kLavRecButton = 0, kLavRecPause = 1, kLavRecSelf = 2, kLavRecSession = 3, kLavRecAllow = 4, kLavRecButtons = 5
};
// Pause byte bits.
constexpr uint8_t kLavUserPause = 0x01;
constexpr uint8_t kLavBackgroundPause = 0x02;
constexpr int kLavBannerChars = 24;

// Icons the window keeps from start-up.
enum : int16_t {
    kLavIconSpeakerOn = 1210, kLavIconSpeakerMuted = 184, kLavIconMikeOn = 1510, kLavIconMikeMuted = 195,
    kLavIconTalkHeld = 198, kLavIconTalkIdle = 196, kLavIconTalkSending = 197,
};

struct T_LAVData {
    uint8_t panel_open[kLavPanels];   // video, audio, recording
    uint8_t window_made;
    int16_t size_code;                // 0 none, 1 80x60, 2 160x120, 3 320x240, 4 640x480
    GfxRect picture;                  // (0, 0, height, width) of the size code
    uint8_t banner[1 + kLavBannerChars];   // length-prefixed, always 24 characters
    uint8_t pause;                    // kLavUserPause | kLavBackgroundPause; capture reads it
    int16_t zoom;                     // 0 or 1
    uint8_t reserved_a[2];            // kept for the stored record only
    uint8_t not_pure_video, banner_shown, video_capable;
    uint8_t mike_mute, speaker_mute;
    int16_t reserved_b[2];            // kept for the stored record only
    uint8_t squelch_mode;
    int16_t squelch_level;            // 0..255
    uint8_t play_through, voice_gate_off, switch_mike;
    UiWindow* window;

    // Layout, window coordinates.
    GfxRect title_bar[kLavPanels];
    GfxRect audio_panel, record_panel;
    GfxRect collapsor[kLavPanels];
    GfxRect popup[kLavPanels];
    GfxRect video;
    GfxRect banner_rect;
    int16_t banner_size, banner_baseline, banner_left;
    GfxRect speaker_button, mike_button, talk_button;
    GfxRect input_meter, output_meter;
    int16_t input_pos, output_pos;    // last drawn meter ends (h)
    GfxRect squelch_thumb, squelch_hit;
    GfxRect record_button[kLavRecButtons];
    GfxRect elapsed_rect, size_rect, stats_box;
    int16_t width, height;

    const UiIconArt* icons[7];        // speaker on/muted, mike on/muted, talk held/idle/sending
    uint32_t last_status_ticks;       // frame-rate title
    uint32_t last_stats_cs;           // recording statistics
    bool record_flash;                // the record button shows its flash icon
};

extern T_LAVData gLAVData;
extern uint8_t gLocalAV_active;       // the window is the active one

// The stored record (self_view_prefs.h) read into its working copy, and
// written from it.
void av_UI_LocalAV_LoadPrefs();
void av_UI_LocalAV_SavePrefs();
void av_UI_LocalAV_Initialize();
void av_UI_LocalAV_Shutdown();
void av_UI_LocalAV_Open();
void av_UI_LocalAV_Close();
UiWindow* av_UI_LocalAV_GetWindowPtr();
const uint8_t* av_UI_LocalAV_GetBannerPtr();
void av_UI_LocalAV_AdjustWindowTitle(const char* name);
void av_UI_LocalAV_Resize();
void av_UI_LocalAV_AffectVideoPause();
bool av_UI_LocalAV_Paused();

// Drawing (self_view_draw.cpp).
void av_UI_LocalAV_Draw();
void av_UI_LocalAV_DrawStatusBar(int16_t panel);
void av_UI_LocalAV_DrawCollapsor(int16_t panel, bool open, bool pressed);
void av_UI_LocalAV_DrawPopupIcon(int16_t panel, bool pressed);
void av_UI_LocalAV_DrawVideoDisplay();
void av_UI_LocalAV_DrawVideoBanner();
void av_UI_LocalAV_DrawAudioMeters();
void av_UI_LocalAV_DrawAudioMode();
void av_UI_LocalAV_EraseAudioSquelchWidget();
void av_UI_LocalAV_DrawAudioButton(int16_t which);
void av_UI_LocalAV_Draw_PTTButton();
void av_UI_LocalAV_DrawRecordPanel();
void av_UI_LocalAV_DrawRecordButton(int16_t which);
void av_UI_LocalAV_DrawRecordTime();
void av_UI_record_updateStats(bool force);

// Redraw requests from other layers; each does nothing unless the window
// shows and its panel is open.
void av_UI_LocalAV_AdjustVideoDisplay();
void av_UI_LocalAV_AdjustVideoBanner();
void av_UI_LocalAV_AdjustAudioMeters();
void av_UI_LocalAV_AdjustAudioButton(int16_t which);
void av_UI_LocalAV_AdjustRecordButtons();

void av_UI_LocalAV_Idle();

// Hooks kept empty.
void av_UI_LocalAV_AdjustNetworkStat();
void av_UI_LocalAV_DrawAudioOscilloscope();
