// Audio receive, jitter buffer and playout. The UDP receive thread copies
// each party's audio payloads into frames from a fixed pool and queues them
// (acceptance: late frames, new codecs, spurt starts); the main thread
// configures a party's decoder and output stream when a spurt starts and
// stops it when the spurt has played out; the party's render thread
// decodes on demand, inserts the playout delay at a spurt's start and
// repairs gaps by repeating or extending the last frame. The queue is the
// jitter buffer; sound it keeps beyond the target delay for a while (an
// underrun's repeat, a slow start) is cut out again. Nothing is allocated on the receive or render threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "audio/au_records.h"

struct T_cP;

extern T_QU_LIFO gAU_AUFrame_pool;
extern std::atomic<uint8_t> gAU_Receive_Mute, gAU_Receive_Update;
extern std::atomic<int32_t> gAU_Receive_OutputLevel, gAU_DEBUG_pending, gAU_DEBUG_init;

void av_AU_Receive_Initialize();
void av_AU_Receive_Shutdown();
void av_AU_Receive_CPData_Init(T_cP* cP);
void AU_Receive_CPData_Shutdown(T_cP* cP);
// buffer: the network buffer (a T_localFwd of the socket layer), given back
// on every path; null when the caller keeps it.
void av_AU_Receive_IncomingPacketCallback(T_cP* cP, void* buffer, const uint8_t* payload, int32_t length,
                                          uint16_t codec, uint16_t stamp, bool is_private);
void av_AU_Receive_Idle();
void AU_Receive_Stop(T_AU_cpD* cpD);
void av_AU_Receive_SetMute(bool mute);
bool av_AU_Receive_GetMute();
int32_t av_AU_Receive_GetOutputLevel();
int32_t av_AU_Receive_GetOutputLevel_cP(const T_AU_cpD* cpD, bool* is_private);
bool av_AU_Receive_GetPlaying_cP(const T_AU_cpD* cpD, uint32_t* last);

// The render callback of a party's output stream: bytes of 16-bit
// big-endian interleaved PCM at the party's rate and channels.
void CA_GetAudio(void* cpD, uint8_t* out, int32_t bytes);
// Each 16-bit sample in [start, end) halved, rounded toward zero.
void AU_HalveAmplitude(uint8_t* start, uint8_t* end);
