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
void VT_RFP_CP_Reset(T_cP*, uint32_t, uint16_t, uint32_t, const char*) { rec("VT_RFP_CP_Reset"); }
// No destination is told the party's address: the access check answers 0.
int32_t VT_RFP_Access_Dest_Allow(uint32_t, uint16_t) { return 0; }
void VT_RFP_Open_Video(T_cP*, int32_t, int32_t) { rec("VT_RFP_Open_Video"); }
void VT_RFP_SetSendRecvStatus(int32_t, int32_t) { rec("VT_RFP_SetSendRecvStatus"); }
void VT_RFP_CP_Open(T_cP*) { rec("VT_RFP_CP_Open"); }
void VT_RFP_Update_Audio_Version() { rec("VT_RFP_Update_Audio_Version"); }
void VT_RFP_Reflect_cP(T_cP*, bool) { rec("VT_RFP_Reflect_cP"); }
