// Calls of the peer sessions down into the audio path: a party's audio
// reception. Main thread. The audio path defines them.
#pragma once

struct T_cP;

void av_AU_Receive_CPData_Init(T_cP* party);
void AU_Receive_CPData_Shutdown(T_cP* party);
