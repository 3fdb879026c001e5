// The media glue as the peer sessions call it, recorded in
// session_fake::state() (session_fakes.h). Kept apart from the other
// session fakes so that a program running the real glue (the client
// driver) leaves this file out.
#include <cstdio>

#include "session/pending_calls.h"
#include "tests/support/session/session_fakes.h"
#include "video/media_calls.h"
#include "video/party.h"

namespace {

using session_fake::state;

void rec(const char* name)
{
    char line[96];
    snprintf(line, sizeof line, "%s 0", name);
    state().calls.emplace_back(line);
}

}  // namespace

void VT_RFP_Set_Local_SAC(uint32_t sac) { state().sacs_announced.push_back(sac); }
void VT_RFP_SyncREQ_UI(T_cP*) { rec("VT_RFP_SyncREQ_UI"); }
void VT_RFP_ResetREQ_DT(T_cP*) { rec("VT_RFP_ResetREQ_DT"); }
void VT_StopReceive(T_cP*) { rec("VT_StopReceive"); }
T_RecvRate* VT_RFP_Local_Stats() { return &state().local_stats; }
uint32_t VT_RFP_CP_FramesBegun(T_cP*) { return state().frames_begun; }
void VT_StopSend(T_cP*) { rec("VT_StopSend"); }
