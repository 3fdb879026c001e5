// MDFT-512: the 44.1 kHz transform codec, mono or stereo (sum and
// difference), 3072 samples per channel (70 ms) a frame.
//
// Mono frame (at most 1024 bytes):
//   offset size field
//   0      1    bits 0-1: bits 9-8 of L; bit 2: 1 (mono); bits 3-7: 0
//   1      1    bits 7-0 of L
//   2      1    W, band-map section length
//   3      2    G, global step (unsigned)
//   5      W    band-map section
//   5+W    L    value section (value code of the 512 family)
// Stereo frame (at most 1250 bytes): A's header (bit 2 of byte 0 clear) and
// sections, then B's 3-byte header (bits 9-8 of L_B, L_B's low byte, W_B)
// and sections; B uses A's G.
//
// One encoder for the program (transmit media task), one decoder per
// receiving party (its playout path); a null state is no codec (0 bytes).
// The decoder works in integers.
#pragma once
#include <cstdint>

struct T_Mdft512Enc;
struct T_Mdft512Dec;

constexpr int32_t kMdft512FrameSamples = 3072;
constexpr int32_t kMdft512MonoMax = 1024;
constexpr int32_t kMdft512StereoMax = 1250;

T_Mdft512Enc* mdft512_encode_new();
void mdft512_encode_set_quality(T_Mdft512Enc* enc, int32_t quality);
float mdft512_encode_quality_factor(const T_Mdft512Enc* enc);  // x
T_Mdft512Enc* mdft512_encode_reset(T_Mdft512Enc* enc);
void mdft512_encode_delete(T_Mdft512Enc* enc);
// 3072 big-endian samples (stereo: 3072 interleaved pairs) in; one frame out.
int32_t mdft512_encode_70ms(T_Mdft512Enc* enc, const uint8_t* pcm, uint8_t* out);
int32_t mdft512s_encode_70ms(T_Mdft512Enc* enc, const uint8_t* pcm, uint8_t* out);
int32_t mdft512_kbps(int32_t quality, int32_t channels);

T_Mdft512Dec* mdft512_decode_new();
void mdft512_decode_delete(T_Mdft512Dec* dec);
T_Mdft512Dec* mdft512_decode_reset(T_Mdft512Dec* dec);
// Decode a frame of len payload bytes: 6144 (mono) or 12288 (stereo) PCM
// bytes, or 0 when the frame is not of the entry's kind.
int32_t mdft512_decode_70ms(T_Mdft512Dec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm);
int32_t mdft512s_decode_70ms(T_Mdft512Dec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm);
// Continue the last good frame, quieter by 0.75 per repair in a row.
int32_t mdft512_decode_70ms_ext(T_Mdft512Dec* dec, uint8_t* pcm);
int32_t mdft512s_decode_70ms_ext(T_Mdft512Dec* dec, uint8_t* pcm);

// floor((G + 1/2) q v) for s = 2G + 1 (or the repair's scaled s).
inline int32_t mdft512_dequant(int32_t s, int32_t q, int32_t v)
{
    return static_cast<int32_t>((int64_t{s} * q * v) >> 1);
}
