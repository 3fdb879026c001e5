// The read dispatch of the media flow engine: every buffer the engine's packet
// stream delivers (received, or injected by the playback) is checked here and
// handed to the reader of its kind. Receive thread only.
#pragma once
#include <cstdint>

struct T_udpRead;

// The engine stream's read callback.
void RFP_I_ReadPacket(T_udpRead* r);
// Kind 10: the packet goes to the client as it is.
void RFP_I_Local_udpRead(T_udpRead* r);
// One control packet by kind; the buffer then returns with reason 23.
void RFP_Proc_Deferred(T_udpRead* r);
void RFP_I_DeferRead(T_udpRead* r);
// True while a local-forward record is free (the playback asks first).
bool RFP_I_LocalFwd_Available();
// True once the client has given back every packet the engine handed it
// (it has acted on them); what it queued for the engine in answer is then
// applied at once, so that a packet handed in next finds it. Receive thread.
bool RFP_I_Local_CaughtUp();
