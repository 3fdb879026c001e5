// Recording fakes of the peer sessions' neighbours: the call windows, the
// application's sounds and questions, recording, the video pipeline's
// record and picture calls, the media engine's routes, and the other
// session modules (user connections, media glue).
// Every call is kept as one line, its name and key arguments
// ("av_OS_CP_CloseWindow 1"); the answers call control needs come from the
// settable state below. Main thread only; reset() between tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "video/party.h"

namespace session_fake {

struct Route {
    uint32_t s_addr;
    uint16_t s_port;
    uint32_t ac;
    uint32_t d_addr;
    uint16_t d_port;
    uint16_t rd_port;
    uint32_t rs_addr = 0;   // the route towards the source
    uint16_t rs_port = 0;   // 3: it leads to the local client
};

struct State {
    std::vector<std::string> calls;
    std::vector<int16_t> sounds;
    std::vector<std::string> alerts, questions;
    int32_t yes_no_answer = 0;
    bool closeable = true;
    bool recording = false;
    bool accept_no_pin = false;
    std::vector<Route> routes_set, routes_removed;
    std::vector<uint32_t> sacs_announced;
    std::vector<const void*> images_saved;   // pictures handed to com_save_image
    T_RecvRate local_stats{};                 // the local source's statistics
    uint32_t frames_begun = 0;                // frames begun for any party
};

State& state();
void reset();
// Number of recorded lines that start with prefix.
int count(const std::string& prefix);

}  // namespace session_fake
