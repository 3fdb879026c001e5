// Calls of the peer sessions up into recording and playback: whether a
// session recording runs (video/upper_calls.h), the player's stop and
// reopen, and the contact's playback state. Main thread. Recording defines
// them; the session tests link recording fakes.
#pragma once
#include <cstdint>

struct T_Uc;
struct T_AvFile;

bool AVF_Recording();
void AVF_Stop_Playout(int32_t value);
// Plays the recording (export flag 0 from here); 1 when it plays.
int32_t AVF_OpenPlayFile(T_AvFile* file, int32_t export_flag);
// Puts the contact into playback, ending a live connection first.
void com_cc_avf_open(T_Uc* uc, int32_t allowed);
// Ends the contact's playback; the result goes to AVF_Stop_Playout.
int32_t com_cc_avf_close(T_Uc* uc);
