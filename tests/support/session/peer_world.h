// The world below and beside the peer connections in the session tests:
// the active contacts (a plain list the test fills), the user's call and
// message modes, the own public endpoint the presence service saw, the
// presence and place-directory requests the sessions start, and the
// session actions they call (buttons, status texts, the logged-in flag).
// Each call is recorded in session_fake::state().calls. Main thread only;
// reset() clears it with the rest of the session fakes.
#pragma once
#include <cstdint>
#include <vector>

#include "core/uc_calls.h"

namespace peer_fake {

struct World {
    std::vector<T_Uc*> active;
    std::vector<T_Uc*> blocked_mids;   // contacts whose machine id is blocked
    int32_t call_mode = 0;
    int32_t message_mode = 0;
    T_TtpEp my_ep{};
    bool logged_in = true;
    uint32_t room_joined = 0;
    bool loopback_private = false;
    int32_t refuse_result = 1;          // cim_connect_refuse_begin
};

World& world();
void reset();

}  // namespace peer_fake
