// Peak levels and the voice gate. The gate ducks the microphone while the far
// side talks and the loudspeaker while the local user talks, an echo guard for
// calls without headsets. The transmit media task hands in the microphone
// level and runs one gate step per sent frame; every playing party's render
// thread hands in its loudspeaker level; the main thread switches the gate.
// All shared words are single relaxed atomics: a level handed in during a
// step may be lost, which only delays the gate by one step.
#pragma once
#include <cstdint>

// Peak of 8- or 16-bit (big-endian) samples on the 0..254 scale, from the
// most significant byte of each sample; any other width, or no samples, is 0.
int32_t av_AU_Utilities_ComputePeak(int32_t bits, const uint8_t* data, int32_t bytes);

void av_AU_VG_Set_Input(int32_t level);
void av_AU_VG_Set_Output(int32_t level);
void av_AU_VG_Adjust();
int32_t av_AU_VG_Scale_GainM(int32_t x);
int32_t av_AU_VG_Scale_VolM(int32_t x);
void av_AU_VG_Active_Set(bool on);
bool av_AU_VG_Active_Get();
void av_AU_VG_Active_Reset();
void av_AU_VG_Suspend(bool on);

// Apply the microphone or loudspeaker factor in place to big-endian PCM.
void av_AU_Transmit_SetVolume(uint8_t* pcm, int32_t bytes);
void av_AU_Receive_SetVolume(uint8_t* pcm, int32_t bytes);

// The factors as they stand (meters and tests).
float av_AU_VG_Gain();
float av_AU_VG_Vol();
