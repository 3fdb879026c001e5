// The transport's pacing and the content window's URL switches as the
// session tests see them: one answer for every fake that needs them.
#pragma once

#include <cstdint>
#include <map>

namespace pacing_fake {

struct State {
    uint32_t max_request = 4096;           // com_ttp_get_maxlen
    uint32_t recommended = 8192;           // com_ttp_request_length_recommended
    int32_t outstanding = 0;
    int32_t send_available = 8;            // com_ttp_request_send_available
    uint32_t sent = 1000;                  // com_ttp_get_send_stats
    uint32_t resent = 10;
    uint32_t rtt_default = 0;              // for a connection not in rtt_ms
    std::map<uint32_t, uint32_t> rtt_ms;   // by connection id
    bool url_send = false;                 // VT_Get_URL_send(_to)
    bool url_recv = false;                 // VT_Get_URL_recv(_from)
};

State& state();
void reset();

}  // namespace pacing_fake
