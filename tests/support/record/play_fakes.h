// What playback calls below and above it, played for its tests: the
// playback packet stream (its 50 receive buffers and the packets handed to
// the engine, with their release times), call control's playback parties,
// the media glue's local queues, the video pictures a recording fills, and
// the windows' message panel, content window and photo view. Calls are
// noted in record_fake::state().calls.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "net/pio_streams.h"
#include "record/window_calls.h"
#include "video/party.h"
#include "video/vp_records.h"

struct T_Uc;

namespace play_fake {

struct Released {
    uint32_t at;                  // media clock when handed to the engine
    std::vector<uint8_t> bytes;
    uint32_t address;
    uint16_t port;
};

struct State {
    std::deque<T_udpRead> reads;          // the stream's buffers
    std::vector<T_udpRead*> free_reads;
    std::vector<Released> released;
    uint32_t returned_stopped = 0;        // buffers given back by a stop
    int32_t deferred = 0;                 // VT_LocalDefer_Pending
    bool local_fwd = true;                // RFP_I_LocalFwd_Available
    bool client_caught_up = true;         // RFP_I_Local_CaughtUp
    bool pb_open_fails = false;
    std::deque<T_cP> parties;
    std::deque<T_VR> records;
    std::map<const T_VP_Image*, std::vector<uint8_t>> pixels;
    bool capture_paused = false;
    std::vector<std::string> content_files;   // ui_browser_open_file
    std::vector<std::string> photos;          // ui_browser_display_photo
    std::vector<std::string> movies;          // av_VD_Play_Movie
    std::vector<T_Uc*> completed;             // com_user_avm_play_complete
    std::map<const T_cP*, T_AvfMessagePanel> panels;
    std::map<const T_cP*, std::string> video_text;
};

State& state();
// Fresh state with n stream buffers.
void reset(int32_t buffers = 50);

}  // namespace play_fake
