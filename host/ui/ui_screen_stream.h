// The PipeWire stream of a screen cast: connected over the remote the
// desktop's portal opened, it takes raw 32-bit video (BGRx, BGRA, RGBx,
// RGBA) in shared memory on PipeWire's own thread, keeps the newest frame
// in the hand-over slot and the pointer from the stream's cursor metadata
// when the desktop sends it. Started and stopped by the portal's thread;
// read by the main thread.
#pragma once
#include <cstdint>

#include "host/ui/ui_screen_frame.h"

enum : int { kCastStreamOff = 0, kCastStreamStarting = 1, kCastStreamOn = 2, kCastStreamFailed = 3 };

// Reads node over the remote fd (always taken); wake_fd (an eventfd) is
// written when the stream fails or ends. False when PipeWire cannot start.
bool cast_stream_start(int fd, uint32_t node, int wake_fd);
void cast_stream_stop();
int cast_stream_state();

// Main thread: the newest frame of the running cast (null before its first).
const CastFrame* cast_stream_frame();
// The pointer in frame pixels; false when the stream has not placed it.
bool cast_stream_pointer(int32_t* x, int32_t* y);
