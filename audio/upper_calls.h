// Calls of the audio path up into the layers above it: the media glue (send
// buffers, the lowest send rate, whether any party wants the local sound),
// the shell (waking the main thread, the push-to-talk key), the call windows
// (the talk button) and recording (the movie export of decoded sound).
// Those layers define them; the audio unit tests link recording fakes
// (tests/support/audio/).
#pragma once
#include <cstdint>

struct T_cP;

// Media glue, UDP receive thread: a send buffer's payload area for one
// audio packet (room: payload bytes it takes; header: the packet header's
// length), or null when none is free; then the packet completed and sent.
uint8_t* VT_Audio_Payload_Get(int32_t* room, int32_t* header);
void VT_Audio_Payload_Write(uint8_t* payload, int32_t header, int32_t length, uint16_t codec, uint32_t stamp);
// Lowest current send rate toward any destination, kbps (500 for none).
int32_t VT_RFP_BW_GetMinKbps();
// True while some connected party requests the local audio stream.
bool VT_Audio_LocalRequested();
// Capture I/O thread: full frames wait on the send queue; the glue runs its
// 10-ms task now and keeps its period from then, so that the task runs in
// step with the capture and each frame leaves as soon as it is full.
void VT_Audio_FramesReady();

// Shell: wakes the main thread from any thread; true while the Control key
// is held alone (with another key it is a menu command).
void av_wake_up_wne();
bool av_Shell_PTTKeyDown();

// Call windows, main thread: redraws the self-view's talk button.
void av_UI_LocalAV_Draw_PTTButton();

// Recording, render threads: true while a movie export runs; one decoded
// frame of a party for it (continuing: 0 for a spurt's first frame).
bool AVF_QTExportRunning();
void AVF_QTRecordAFrame(T_cP* party, int32_t continuing, uint16_t stamp, int32_t rate, int32_t channels,
                        const uint8_t* pcm, int32_t bytes);
