// MDFT-64: 8 kHz mono transform codec, 384-sample (48 ms) frames.
//
//   offset size field
//   0      1    bit 0: bit 8 of L; bit 1: 1 (the kind); bits 2-7: 0
//   1      1    bits 7-0 of L
//   2      2    G, global step (unsigned)
//   4      L    33 step indices, then the values of the sent bands (value
//               code of the 64 family)
//
// One encoder for the program (transmit media task); one decoder per
// receiving party (its playout path). Entry points treat a null state as no
// codec and return 0 bytes.
#pragma once
#include <cstdint>

struct T_Mdft64Enc;
struct T_Mdft64Dec;

constexpr int32_t kMdft64FrameSamples = 384;
constexpr int32_t kMdft64MaxFrame = 388;

T_Mdft64Enc* mdft64_encode_new();
void mdft64_encode_set_quality(T_Mdft64Enc* enc, int32_t quality);
T_Mdft64Enc* mdft64_encode_reset(T_Mdft64Enc* enc);
void mdft64_encode_delete(T_Mdft64Enc* enc);
// 384 big-endian samples in, one frame (at most 388 bytes) out; its length.
int32_t mdft64_encode_48ms(T_Mdft64Enc* enc, const uint8_t* pcm, uint8_t* out);
int32_t mdft64_kbps(int32_t quality);
float mdft64_encode_quality_factor(const T_Mdft64Enc* enc);

T_Mdft64Dec* mdft64_decode_new();
T_Mdft64Dec* mdft64_decode_reset(T_Mdft64Dec* dec);
void mdft64_decode_delete(T_Mdft64Dec* dec);
// Decodes a frame of len payload bytes into 384 big-endian samples; 768, or
// 0 when the frame is not an MDFT-64 frame.
int32_t mdft64_decode_48ms(T_Mdft64Dec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm);
// Continues the last good frame, faded by 0.75 per repair in a row.
int32_t mdft64_decode_48ms_ext(T_Mdft64Dec* dec, uint8_t* pcm);
