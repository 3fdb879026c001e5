// IMA ADPCM coder and decoder: the standard 89-step table and 4-bit codes,
// with each frame opening on the coder state so frames decode on their own.
#include "audio/codecs/adpcm.h"

#include "audio/codecs/pcm_be.h"

namespace {

constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

T_Adpcm4State g_adpcm4_state;  // transmit media task only

int32_t clamp_index(int32_t i) { return i < 0 ? 0 : i > 88 ? 88 : i; }

}  // namespace

T_Adpcm4State* adpcm4_coder_state() { return &g_adpcm4_state; }

int32_t adpcm4_coder(const uint8_t* pcm, uint8_t* out, int32_t bytes)
{
    return adpcm4_code(&g_adpcm4_state, pcm, out, bytes);
}

int32_t adpcm4_code(T_Adpcm4State* st, const uint8_t* pcm, uint8_t* out, int32_t bytes)
{
    if (bytes < 0) bytes = 0;
    int32_t n = (bytes + 1) / 2;
    int32_t valpred = st->valprev;
    int32_t index = clamp_index(st->index);
    be_put16(out, static_cast<uint16_t>(st->valprev));
    out[2] = static_cast<uint8_t>(index);
    out[3] = 0;
    uint8_t* codes = out + kAdpcmHeaderBytes;
    for (int32_t k = 0; k < n; k++) {
        int32_t val = 2 * k + 1 < bytes ? pcm_get(pcm, k) : static_cast<int8_t>(pcm[2 * k]) * 256;
        int32_t step = kStepTable[index];
        int32_t diff = val - valpred;
        int32_t sign = diff < 0 ? 8 : 0;
        if (sign) diff = -diff;
        int32_t delta = 0;
        int32_t vpdiff = step >> 3;
        if (diff >= step) {
            delta = 4;
            diff -= step;
            vpdiff += step;
        }
        step >>= 1;
        if (diff >= step) {
            delta |= 2;
            diff -= step;
            vpdiff += step;
        }
        step >>= 1;
        if (diff >= step) {
            delta |= 1;
            vpdiff += step;
        }
        valpred = pcm_clamp16(sign ? valpred - vpdiff : valpred + vpdiff);
        delta |= sign;
        index = clamp_index(index + kIndexTable[delta]);
        if (k & 1)
            codes[k >> 1] |= static_cast<uint8_t>(delta);
        else
            codes[k >> 1] = static_cast<uint8_t>(delta << 4);
    }
    st->valprev = static_cast<int16_t>(valpred);
    st->index = static_cast<uint8_t>(index);
    return kAdpcmHeaderBytes + (n + 1) / 2;
}

int32_t adpcm4_decoder(const uint8_t* in, uint8_t* out, int32_t bytes)
{
    if (bytes <= kAdpcmHeaderBytes) return 0;
    int32_t n = 2 * (bytes - kAdpcmHeaderBytes);
    if (n > kAdpcmFrameSamples) n = kAdpcmFrameSamples;
    int32_t valpred = static_cast<int16_t>(be_get16(in));
    int32_t index = clamp_index(in[2] > 88 ? 88 : in[2]);
    const uint8_t* codes = in + kAdpcmHeaderBytes;
    for (int32_t k = 0; k < n; k++) {
        int32_t delta = (k & 1) ? codes[k >> 1] & 0x0F : codes[k >> 1] >> 4;
        int32_t step = kStepTable[index];
        index = clamp_index(index + kIndexTable[delta]);
        int32_t vpdiff = step >> 3;
        if (delta & 4) vpdiff += step;
        if (delta & 2) vpdiff += step >> 1;
        if (delta & 1) vpdiff += step >> 2;
        valpred = pcm_clamp16((delta & 8) ? valpred - vpdiff : valpred + vpdiff);
        pcm_put(out, k, valpred);
    }
    return 2 * n;
}
