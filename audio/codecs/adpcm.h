// 4-bit IMA ADPCM at 8 kHz mono, one 400-sample frame per packet. Each frame
// carries the coder's state at its start (big-endian):
//
//   offset size field
//   0      2    predicted sample, signed
//   2      1    step index 0..88
//   3      1    reserved, ignored
//   4      n    codes, first sample of each pair in the high nibble
//
// The coder keeps one module-wide state from frame to frame (transmit media
// task only); the decoder keeps none.
#pragma once
#include <cstdint>

constexpr int32_t kAdpcmHeaderBytes = 4;
constexpr int32_t kAdpcmFrameSamples = 400;
constexpr int32_t kAdpcmFrameBytes = kAdpcmHeaderBytes + kAdpcmFrameSamples / 2;  // 204

struct T_Adpcm4State {
    int16_t valprev;  // predicted sample
    uint8_t index;    // step index 0..88
};

// Encodes bytes / 2 samples (rounded up; an odd last byte is a sample's high
// byte) of big-endian PCM with the module-wide state; returns bytes written.
int32_t adpcm4_coder(const uint8_t* pcm, uint8_t* out, int32_t bytes);
// The same with a caller's state (the module-wide one is adpcm4_coder_state()).
int32_t adpcm4_code(T_Adpcm4State* st, const uint8_t* pcm, uint8_t* out, int32_t bytes);
T_Adpcm4State* adpcm4_coder_state();

// Decodes a frame of the given length into 2 * (bytes - 4) samples, at most
// 400 (0 for a frame shorter than its header); returns the PCM bytes written.
int32_t adpcm4_decoder(const uint8_t* in, uint8_t* out, int32_t bytes);
