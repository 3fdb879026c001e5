// Audio transmit: the pool of transmit frames, the send queue that capture
// fills, the 10-ms media task that gates, stamps, encodes and sends each
// queued frame, push-to-talk, squelch and mute, and a movie's sound as an
// external source. Control runs on the main thread; the media task on the
// UDP receive thread; capture's I/O thread only takes frames from the pool
// and queues full ones. No locks: frames move through lock-free pools and
// queues, flags are single-writer atomics.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/queue.h"

constexpr int32_t kAuTransmitPcm = 12288;

struct T_AU_TransmitFrame {
    void* link;
    uint32_t stamp;   // centiseconds of the media clock
    uint32_t bytes;   // PCM bytes held; 0 ends a talk spurt
    uint8_t pcm[kAuTransmitPcm];
};

extern T_QU_LIFO gAU_Transmit_Pool;
extern T_QU_Q gAU_Transmit_Send_Queue;
extern std::atomic<uint8_t> gAU_Transmit_Recording, gAU_Transmit_Transmitting, gAU_Transmit_Mute,
    gAU_Transmit_SquelchMode, g_AU_Transmit_Ext, gAU_PTT_button_down, gAU_PTT_avm_down;
extern std::atomic<int32_t> gAU_Transmit_SquelchLevel, gAU_Transmit_Threshold, gAU_Transmit_InputLevel,
    gAU_Transmit_InputLevel_Smooth;
extern std::atomic<uint32_t> gAU_Transmit_SpurtNumber, gAU_Transmit_SequenceNumber;

// Media clock: centiseconds since start-up.
uint32_t av_AU_MediaClock();

void av_AU_Digitizer_Initialize();
bool av_AU_Digitizer_Enabled();
void av_AU_Transmit_Initialize();
void av_AU_Transmit_Shutdown();
void av_AU_Transmit_Idle();
void av_AU_Transmit_StartRecording();
void av_AU_Transmit_StopRecording();
void av_AU_Transmit_StartTransmitting();
void av_AU_Transmit_StopTransmitting();
void av_AU_Transmit_SetMuteMode(bool mute);
void av_AU_Transmit_SetSquelchMode(bool on);
void av_AU_Transmit_SetSquelchLevel(int32_t level);
void av_AU_Transmit_SetThreshold(int32_t level);
int32_t av_AU_Transmit_GetInputLevel();
bool av_AU_Transmit_GetRecordingStatus();
bool av_AU_Transmit_GetTransmittingStatus();
void av_AU_Transmit_SetSwitchMike(bool on);
void av_AU_Digitizer_SetDevicePlayThruState(bool on);
void av_AU_Transmit_SetPTTKeyState(bool down);

void av_AU_Transmit_Ext_Begin();
void av_AU_Transmit_Ext_End();
T_AU_TransmitFrame* av_AU_Transmit_Ext_GetFrame(uint8_t** pcm, int32_t* bytes);
void av_AU_Transmit_Ext_QueueFrame(T_AU_TransmitFrame* frame);

// Media task, UDP receive thread, every 10 ms in this order.
void av_AU_Transmit_Ext_PT();
void av_AU_Transmit_DT();
void av_AU_Transmit_DigitizerCallbackDeferredTask(T_AU_TransmitFrame* frame);
