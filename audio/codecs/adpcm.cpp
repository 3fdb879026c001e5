// IMA ADPCM coder and decoder: the standard 89-step table and 4-bit codes,
// with each frame opening on the coder state so frames decode on their own.
#include "audio/codecs/adpcm.h"

#include <array>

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

constexpr int32_t clamp_index(int32_t i) { return i < 0 ? 0 : i > 88 ? 88 : i; }

// The coder's state as one word, so that a sample's code leads to the next
// sample's step in one load: bits 0-15 hold 16 times the step index (a row
// of the tables below), bits 16-31 its step.
constexpr uint32_t state_word(int32_t index)
{
    return static_cast<uint32_t>(index * 16) | static_cast<uint32_t>(kStepTable[index]) << 16;
}

// kNextState[16 i + code]: the state after a code at index i.
constexpr auto kNextState = [] {
    std::array<uint32_t, 89 * 16> t{};
    for (int32_t i = 0; i < 89; i++)
        for (int32_t code = 0; code < 16; code++) t[static_cast<size_t>(i * 16 + code)] = state_word(clamp_index(i + kIndexTable[code]));
    return t;
}();

// The difference a code adds to the prediction at its step:
// step/8 + step (bit 2) + step/2 (bit 1) + step/4 (bit 0), each shift
// truncating, negated by bit 3.
constexpr int32_t code_diff(int32_t step, int32_t code)
{
    int32_t v = step >> 3;
    if (code & 4) v += step;
    if (code & 2) v += step >> 1;
    if (code & 1) v += step >> 2;
    return (code & 8) ? -v : v;
}

// kDiff[16 i + code]: code_diff at index i's step.
constexpr auto kDiff = [] {
    std::array<int32_t, 89 * 16> t{};
    for (int32_t i = 0; i < 89; i++)
        for (int32_t code = 0; code < 16; code++) t[static_cast<size_t>(i * 16 + code)] = code_diff(kStepTable[i], code);
    return t;
}();

int32_t clamp16(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// One sample's code from the prediction and the state; moves both on. The
// three comparisons are made without branches: which way they go follows
// the signal and cannot be foreseen.
inline uint8_t code_sample(int32_t val, int32_t* valpred, uint32_t* state)
{
    const int32_t step = static_cast<int32_t>(*state >> 16);
    int32_t diff = val - *valpred;
    const int32_t sign = diff < 0 ? 8 : 0;
    diff = diff < 0 ? -diff : diff;
    const int32_t b2 = diff >= step;
    diff -= step & -b2;
    const int32_t b1 = diff >= step >> 1;
    diff -= (step >> 1) & -b1;
    const int32_t b0 = diff >= step >> 2;
    const int32_t vpdiff = (step >> 3) + (step & -b2) + ((step >> 1) & -b1) + ((step >> 2) & -b0);
    *valpred = clamp16(sign ? *valpred - vpdiff : *valpred + vpdiff);
    const uint32_t code = static_cast<uint32_t>(sign | b2 << 2 | b1 << 1 | b0);
    *state = kNextState[(*state & 0xFFFF) + code];
    return static_cast<uint8_t>(code);
}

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
    uint32_t state = state_word(index);
    const int32_t pairs = bytes / 4;  // whole pairs of whole samples
    for (int32_t k = 0; k < pairs; k++) {
        const uint8_t hi = code_sample(pcm_get(pcm, 2 * k), &valpred, &state);
        const uint8_t lo = code_sample(pcm_get(pcm, 2 * k + 1), &valpred, &state);
        codes[k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    for (int32_t k = 2 * pairs; k < n; k++) {
        int32_t val = 2 * k + 1 < bytes ? pcm_get(pcm, k) : static_cast<int8_t>(pcm[2 * k]) * 256;
        const uint8_t code = code_sample(val, &valpred, &state);
        if (k & 1)
            codes[k >> 1] |= code;
        else
            codes[k >> 1] = static_cast<uint8_t>(code << 4);
    }
    index = static_cast<int32_t>((state & 0xFFFF) >> 4);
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
    uint32_t row = static_cast<uint32_t>(index * 16);
    // n is even: whole bytes of two codes each.
    for (int32_t k = 0; k < n; k += 2) {
        const uint32_t hi = codes[k >> 1] >> 4, lo = codes[k >> 1] & 0x0F;
        valpred = clamp16(valpred + kDiff[row + hi]);
        row = kNextState[row + hi] & 0xFFFF;
        pcm_put(out, k, valpred);
        valpred = clamp16(valpred + kDiff[row + lo]);
        row = kNextState[row + lo] & 0xFFFF;
        pcm_put(out, k + 1, valpred);
    }
    return 2 * n;
}
