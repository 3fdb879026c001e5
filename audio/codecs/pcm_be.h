// The PCM path carries 16-bit signed samples big-endian in memory; the codecs
// read and write their samples through these two helpers.
#pragma once
#include <cstdint>

#include "platform/bytes.h"

inline int32_t pcm_get(const uint8_t* pcm, int32_t i)
{
    return static_cast<int16_t>(be_get16(pcm + 2 * i));
}
inline void pcm_put(uint8_t* pcm, int32_t i, int32_t v)
{
    be_put16(pcm + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(v)));
}
// Saturates to the 16-bit range before storing.
inline int32_t pcm_clamp16(int64_t v)
{
    return v > 32767 ? 32767 : v < -32768 ? -32768 : static_cast<int32_t>(v);
}
// Float to integer toward zero, only after limiting (out of range and NaN are
// undefined for the plain conversion); NaN gives 0.
inline int32_t pcm_float_to_int(float v, float lo, float hi)
{
    if (!(v == v)) return 0;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return static_cast<int32_t>(v);
}
