// Calls of the audio/video messages up into recording and playback and
// into the windows: the player of the party window, the message recorder,
// the chat window's state. Main thread. Recording and the call and chat
// windows define them; the session tests link recording fakes
// (tests/support/session/avm_fakes.cpp).
#pragma once
#include <cstdint>

#include "session/screen_calls.h"   // AVF_com_recording

struct T_CC;
struct T_Uc;

// Shows a message in the party window's player: preview 1 shows its first
// picture (or the photo) and waits, 0 plays it; a null path clears the
// player. direction tells how it was reached: 0 none, 2 forward, -2 back.
void AVF_com_play_path(const char* path, T_CC* cc, uint32_t time, int32_t preview, uint8_t status,
                       int32_t direction);
void AVF_com_play_none(T_CC* cc);
void AVF_com_playout_pause(int32_t paused);
// Refreshes the status shown for the message on display.
void AVF_com_play_status_change(T_CC* cc, uint32_t time, uint8_t status, int32_t playing);
// start 1 records into path; start 0 stops, writes the path of the file
// just made into path (256 bytes) and returns its length in seconds + 1.
int32_t AVF_com_record_path(char* path, int32_t start, int32_t video, int32_t push_to_talk, uint32_t time,
                            T_Uc* uc);
bool av_UI_IsChatWindowOpen();
// The 40 x 30 picture of the video or photo message at the colon path,
// row by row in 16-bit pixels (big-endian 0RRRRRGGGGGBBBBB), into out
// (kAvfIconBytes); 0 when there is none.
constexpr int32_t kAvfIconWidth = 40, kAvfIconHeight = 30, kAvfIconBytes = kAvfIconWidth * kAvfIconHeight * 2;
int32_t AVF_com_extract_icon(const char* path, uint8_t* out);
