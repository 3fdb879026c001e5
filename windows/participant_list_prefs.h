// The participant list's stored record 'PLIS' (ID 1000 in the preferences
// file): 12 bytes, big-endian, a version word first, then the window's
// global top-left and whether it was showing. Unpacking lays a shorter
// record over the defaults for its length and takes 12 bytes of a longer
// one; a record with another version word leaves the defaults. Pure
// functions: no window, no file, so any bytes may be handed to them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kPlisType = 0x504C4953;   // 'PLIS'
constexpr int16_t kPlisId = 1000;
constexpr uint32_t kPlisVersion = 0x00010001;
constexpr size_t kPlisSize = 12;

struct T_PlisRecord {
    int16_t top, left;    // global
    uint8_t showing;
    uint8_t zero[3];
};

void plis_defaults(T_PlisRecord* r);
// false when the bytes were ignored (fewer than 4, or another version).
bool plis_unpack(const uint8_t* data, size_t len, T_PlisRecord* r);
// All 12 bytes, version word first.
void plis_pack(const T_PlisRecord& r, uint8_t out[kPlisSize]);
