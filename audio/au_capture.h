// Audio capture: the default input device of the host sound service, its
// I/O callback converting whatever the device delivers into transmit frames
// of exactly one codec frame (16-bit big-endian at the send codec's rate and
// channels), and the rebuild of the converter when the device's format
// changes. Set-up on the main thread; conversion on the device's I/O thread,
// which never allocates: frames come from the transmit pool.
#pragma once
#include <cstdint>

#include "host/snd.h"

extern int32_t gAU_Transmit_sampleRate, gAU_Transmit_channels;  // capture output format

// Installs capture on a device (1) or removes it (0); 1 on success.
int32_t av_AU_ConfigureDevice(int32_t device);
// Starts and stops the installed device's I/O; stopping waits until no I/O
// call runs, then returns the frame being filled to the pool.
void au_capture_start();
void au_capture_stop();
// "cvio_tail overflow" cuts so far (tests).
uint32_t au_capture_tail_overflows();
// Rebuilds done on a format change (tests).
uint32_t au_capture_rebuilds();
