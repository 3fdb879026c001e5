// LUV speech codec: 8 kHz mono, 400-sample (50 ms) frames. A tree of
// two-band lifting stages splits the frame into 16 subbands of 25 samples,
// each goes through a 25-point cosine transform, and all 400 coefficients
// share one step chosen from the frame's level and spectral flatness.
//
//   offset size   field
//   0      1      step index minus 5, low 6 bits; the step is index x 50
//   1      1      bit 0: bit 8 of the code length
//   2      1      code length, low 8 bits
//   3      length the 400 values, subband by subband (value code of the
//                 64 family: zero runs in base 4)
//
// One encoder for the program (transmit media task); one decoder per party
// (its playout path). A null state is no codec (0 bytes).
#pragma once
#include <cstdint>

struct T_LuvEnc;
struct T_LuvDec;

constexpr int32_t kLuvFrameSamples = 400;
// The coder's 512-byte area after the 3 header bytes.
constexpr int32_t kLuvMaxFrame = 3 + 512;

T_LuvEnc* wv_luve_new();
void wv_luve_delete(T_LuvEnc* enc);
// q limited to 0.1..1.0; sets the quantiser scale and the minimum step index.
float wv_luve_set_quant(T_LuvEnc* enc, float q);
int32_t wv_luve_min_index(const T_LuvEnc* enc);
// The step index for a step s: s / 50 truncated, within the minimum and 35.
int32_t wv_luve_step_index(const T_LuvEnc* enc, float s);
// 400 big-endian samples in, one frame out; its length.
int32_t wv_luve_encode_50ms(T_LuvEnc* enc, const uint8_t* pcm, uint8_t* out);

T_LuvDec* wv_luvd_new();
void wv_luvd_delete(T_LuvDec* dec);
// A frame of len payload bytes to 400 samples; 800, or 0 without a decoder
// or a frame shorter than its header.
int32_t wv_luvd_decode_50ms(T_LuvDec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm);
// The last frame continued, its subband content faded by 0.75 each time.
int32_t wv_luvd_decode_50ms_ext(T_LuvDec* dec, uint8_t* pcm);
// The 400 subband samples the extension starts from.
const float* wv_luvd_subbands(const T_LuvDec* dec);

// Building blocks (exposed for checks).
void wv_qlux3h(const float* in, int32_t n, float* state, int32_t sign, float* out);
// out holds lag + n samples and 3 more of scratch.
void wv_qluz3lag(const float* in, float* history, float* out, int32_t n, int32_t sign, int32_t lag);
void wv_lua_ax(const float* table, const float* in, float* out);
const float* wv_lua_cos_table();
