// Entropy codes of the transform codecs' frames, and the bands they share.
//
// Value code, 512 family: one prefix word per value, a zero as a single 0 bit.
// Value code, 64 family (also the speech codec's): the same words for values
// other than zero, a run of zeros as 3-bit groups 0 d1 d0 carrying its length
// in bijective base 4. Both coders leave out zeros after the last non-zero
// value and stop before a word once 4 bytes of the room are all that is left;
// both decoders read bits past the section's end as 0 and give 0 for every
// value they did not decode.
//
// Band-map code (MDFT-512): 48 3-bit step indices, then the keep flags of
// bands 32-47 as alternating runs in a two-state code.
#pragma once
#include <cstdint>

// MDFT-512 bands over 512 lines.
constexpr int32_t kMdft512Bands = 48;
constexpr int32_t kMdft512FlagBand = 32;     // bands from here on carry keep flags
constexpr int32_t kMdft512FlagLine = 63;     // first line of band 32
constexpr int32_t kMdft512MapBytes = 497;    // 48 step indices + 449 flags
constexpr int32_t kMdft512RunBytes = 560;
// MDFT-64 bands over 64 lines.
constexpr int32_t kMdft64Bands = 33;

// First line of each band (one extra entry: the line count).
extern const int16_t kMdft512BandFirst[kMdft512Bands + 1];
extern const int16_t kMdft64BandFirst[kMdft64Bands + 1];

// Value code, 512 family. Returns the bytes written (at most room).
int32_t mdft_bit_encode(const int16_t* v, int32_t count, uint8_t* out, int32_t room);
// Decodes `wanted` values from len bytes; returns wanted.
int32_t mdft_bit_decode(const uint8_t* in, int32_t len, int16_t* v, int32_t wanted);

// Value code, 64 family (zero runs in base 4).
int32_t mdft64_bit_encode(const int16_t* v, int32_t count, uint8_t* out, int32_t room);
int32_t mdft64_bit_decode(const uint8_t* in, int32_t len, int16_t* v, int32_t wanted);

// Band map (step indices, then flags) to run list; returns its length.
int32_t mdft_qrun_count(const uint8_t* map, uint8_t* runs);
// Run list to the band-map section; 0 bytes when room is below 18.
int32_t mdft_qrun_encode(const uint8_t* runs, int32_t n, uint8_t* out, int32_t room);
// Band-map section to the 560-byte run list.
void mdft_qrun_decode(const uint8_t* in, int32_t len, uint8_t* runs);
// Run list to band map; false (and every step index 0) when a band's runs
// overrun it.
bool mdft_qrun_uncount(const uint8_t* runs, uint8_t* map);
