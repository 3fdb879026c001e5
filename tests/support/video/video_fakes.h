// Recording fakes of the layers above the video pipeline: the media glue,
// the peer sessions, recording and the call windows. Every call is kept as
// one line, its name and key arguments ("VT_ADTV_Write 1 812"); the answers
// the pipeline needs come from the settable state below. Acknowledged-data
// writes keep their bytes. Main thread only; reset() between tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/gfx_surface.h"
#include "video/party.h"

namespace video_fake {

struct AckWrite {
    std::vector<uint8_t> data;
    uint8_t kind;
    std::vector<uint8_t> descriptor;
};

struct State {
    std::vector<std::string> calls;
    std::vector<AckWrite> adtv, aux;
    int32_t adtv_result = 0;
    // Media glue answers.
    uint16_t max_recv_width = 640;
    int hr_send = 0;
    bool lav_hr = true;
    bool skip_frame_same = false;
    uint32_t send_mask = 0;
    T_RecvRate local_stats{};
    uint16_t sport = 9940;
    bool connected = false;
    T_cP* me = nullptr;
    bool bw_send_video = true;
    int32_t bytes_sent = 0;
    // Recording.
    bool recording = false;
    int movie_frames = 0;
    uint16_t movie_last_stamp = 0;
    int recording_res = 2;
    // Sessions: the stored contact picture (width 0 = none) and icons saved.
    int16_t stored_width = 0, stored_height = 0;
    int icons_saved = 0;
    bool preview_close = false;
    // Call windows: the self-view and one surface per party window.
    GfxSurface lv_surface{};
    GfxRect lv_rect{};
    GfxSurface cp_surface{};
    int presents = 0;
    int lv_redraws = 0;
};

State& state();
// Clears the calls and answers; frees the surfaces.
void reset();
// Number of recorded lines that start with prefix.
int count(const std::string& prefix);
// Makes the self-view surface at a video rectangle of that size.
void make_self_view(int width, int height);
// Makes the party window surface (used for every party with a window).
void make_party_window(int width, int height);

}  // namespace video_fake
