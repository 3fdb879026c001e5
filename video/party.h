// The connected party (T_cP): the per-party state behind one party window,
// shared by the video pipeline below and the peer sessions, the audio path
// and the call windows above. The sessions own the pool and the party list;
// the video pipeline reads and writes the media fields named here. Main
// thread, except the receive thread's reads noted by the media glue.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "video/vp_image.h"

struct T_CC;
struct T_VR;
struct T_AU_cpD;
struct T_OsCP;
struct T_OsPL;
struct T_AuxRecv;
struct T_AdtvRecv;

// Receive statistics of a party or of the local source.
struct T_RecvRate {
    uint32_t frames;            // frames counted (shown, or marked unchanged)
    uint32_t frames_offered;    // local source: pictures handed to the pipeline
    uint32_t last_frame_ms;     // 0 = none yet
    uint32_t interval_sum_ms;
    uint32_t interval_count;
    uint32_t bytes;
};

struct T_cP {
    // Party list (the sessions keep it).
    T_cP* prev;
    T_cP* next;
    bool on_list;
    char name[65];
    T_CC* cc;
    int32_t rfp_user_id;

    // Media state (the media glue fills and reads these).
    uint32_t routing_address;
    uint16_t routing_port;
    uint16_t dest_port;
    uint32_t dest_address;
    uint32_t requested_mask, announced_mask, per_dest_mask, offered_mask;
    uint32_t private_channel;
    bool requests_audio, offers_audio, audio_wanted;
    bool requests_video, offers_video;
    bool offers_160, wants_160, receives_160;
    bool offers_320, wants_320, requests_320;
    bool offers_640, wants_640, requests_640;
    bool half_res;
    bool video_wanted;
    bool imp2_wanted, imp3_wanted;
    bool video_paused;
    uint32_t pause_end_cs;
    bool requests_chat, offers_chat, chat_wanted;
    bool requests_urls, offers_urls, urls_wanted;
    bool requests_banner, offers_banner, banner_wanted;
    bool accepts_private, private_accepted;
    bool last_line_private;
    bool sending_allowed;
    bool receiver;
    bool reception_open, first_saa_seen, request_seen, reception_init;
    bool delayed_init_pending;
    uint32_t first_saa_cs;
    bool chat_reflected, audio_reflected, video_reflected, banner_reflected;
    bool rec_start_pending, recorded, allows_recording, permits_recording, records_local;
    bool playback;
    bool replays_all;
    bool own_stream;
    uint8_t last_saa_flags;
    T_RecvRate recv;
    uint32_t last_bw_report[4];
    uint32_t next_req_repeat_cs;
    uint8_t req[60];
    uint16_t recv_cap_kbps;
    uint8_t send_cipher_on, send_key[4], recv_cipher_on, recv_key[4];
    T_AuxRecv* aux_recv;
    T_AdtvRecv* adtv_recv;
    uint8_t* data_key_ptr;
    uint8_t data_key[16];

    T_VR* vr;                // video record, or null
    T_AU_cpD* au;            // audio receive state, or null
    uint8_t banner[32];
    uint8_t frame_rate;      // 1 key frames and importance 1, 2 adds importance 2, 3 all
    uint8_t size_choice[2];  // initially 2 and 3

    // Window switches and bookkeeping (the call windows set them).
    bool sw_video, sw_audio, sw_chat, sw_private, sw_urls;
    uint8_t display_mode;
    int16_t status_mode;
    char status_text[64];
    int16_t state;
    int16_t video_panel_open;
    uint8_t video_shown, banner_switch;
    bool connected, window_open, sw_extra;
    GfxRect video_rect;      // where the party's video is drawn in its window
    T_OsCP* os_cp;
    T_VP_Image icon;         // the participant-list picture
    T_OsPL* os_pl;
    uint8_t pl_in_list;      // the participant list shows a row for the party
    uint8_t pl_expanded;     // the row shows its picture and buttons
    GfxRect pl_row;          // the row in the list's window

    // Party window state the call windows keep (besides the switches above:
    // video_panel_open is the shown state 0 hidden, 1 normal, 2 collapsed;
    // video_shown the picture area open; banner_switch the banner shown;
    // display_mode the size code; status_mode the status code).
    bool collapsed, stats_open, buttons_hidden;
    int16_t meter_state;          // 0 silent, 1 heard within 10 s, 2 playing
    uint32_t connect_time;        // local seconds since 1904, 0 none
    uint32_t disconnect_time;
    uint16_t recv_kbps, recv_fps; // the media glue's latest receive sample
};

// The party list (newest first), kept by the sessions.
extern T_cP* gCPListHead;
