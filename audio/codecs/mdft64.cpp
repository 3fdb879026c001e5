// MDFT-64 encoder and decoder. The encoder picks one step index per band
// from the band's level against the frame's (louder bands coarser) and a
// global step from the quality; the decoder reconstructs at the middle of
// each quantiser interval, in single precision, and repairs a lost frame by
// replaying the last one, alternately mirrored in time, ever quieter.
#include "audio/codecs/mdft64.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/codecs/mdft_analysis.h"
#include "audio/codecs/mdft_bits.h"
#include "audio/codecs/mdft_transform.h"
#include "audio/codecs/pcm_be.h"

namespace {

constexpr int32_t N = 64;
constexpr int32_t kBlocks = 11;
constexpr int32_t kHistory = 5 * N;  // samples kept for the next analysis
constexpr int32_t kValues = 422;     // 33 step indices + 64 x 6 values, with room to spare
constexpr int32_t kValueRoom = 384;
constexpr uint8_t kKind = 0x02;
constexpr int32_t kKbps[10] = {14, 15, 16, 17, 19, 21, 23, 25, 27, 30};

int32_t clamp_quality(int32_t q) { return q < 1 ? 1 : q > 10 ? 10 : q; }
int32_t band_lines(int32_t b) { return kMdft64BandFirst[b + 1] - kMdft64BandFirst[b]; }

}  // namespace

struct T_Mdft64Enc {
    float buf[2][kBlocks * N];  // analysis buffers, swapping roles each frame
    int32_t now;                // the buffer analysed next
    float cur[N * 6];           // current blocks, line by line
    float la[N * 4];            // look-ahead blocks, line by line
    float e_prev[kMdft64Bands];
    float t_prev;
    float level;  // L, smoothed overall level
    float p;      // quality factor
    int16_t values[kValues];
};

struct T_Mdft64Dec {
    float work[7 * N];
    uint16_t g;
    int16_t values[kValues];  // last good frame: 33 step indices, then values
    float fade;
    uint32_t repairs;  // repairs in a row; only its parity and the fade matter
};

T_Mdft64Enc* mdft64_encode_new()
{
    T_Mdft64Enc* enc = new (std::nothrow) T_Mdft64Enc;
    if (!enc) return nullptr;
    std::memset(enc, 0, sizeof *enc);
    mdft64_encode_set_quality(enc, 6);
    return enc;
}

void mdft64_encode_set_quality(T_Mdft64Enc* enc, int32_t quality)
{
    if (!enc) return;
    enc->p = 1.0f - 0.6f * static_cast<float>(clamp_quality(quality) - 1) / 9.0f;
}

float mdft64_encode_quality_factor(const T_Mdft64Enc* enc) { return enc ? enc->p : 0.0f; }

T_Mdft64Enc* mdft64_encode_reset(T_Mdft64Enc* enc)
{
    if (!enc) return nullptr;
    std::memset(enc->buf[enc->now], 0, sizeof(float) * kHistory);
    std::memset(enc->e_prev, 0, sizeof enc->e_prev);
    return enc;
}

void mdft64_encode_delete(T_Mdft64Enc* enc) { delete enc; }

int32_t mdft64_kbps(int32_t quality) { return kKbps[clamp_quality(quality) - 1]; }

int32_t mdft64_encode_48ms(T_Mdft64Enc* enc, const uint8_t* pcm, uint8_t* out)
{
    if (!enc) return 0;
    const T_MdftTables& t = mdft64_tables();
    // Analysis: the new samples after the kept ones; their last five
    // blocks are also the other buffer's history for the next frame.
    float* s = enc->buf[enc->now];
    for (int32_t i = 0; i < kMdft64FrameSamples; i++) s[kHistory + i] = static_cast<float>(pcm_get(pcm, i));
    mdft_analyse(t, s, enc->buf[enc->now ^ 1], enc->cur, enc->la);
    enc->now ^= 1;
    // Band energies, and each band's level over the previous, current and
    // look-ahead blocks.
    float e_cur[kMdft64Bands], e_la[kMdft64Bands], rms[kMdft64Bands];
    float t_cur, t_la, rmax = 0.0f;
    mdft_band_ss(enc->cur, enc->la, kMdft64BandFirst, kMdft64Bands, e_cur, e_la, &t_cur, &t_la);
    for (int32_t b = 0; b < kMdft64Bands; b++) {
        rms[b] = std::sqrt((enc->e_prev[b] + e_cur[b] + e_la[b]) / (16.0f * static_cast<float>(band_lines(b))));
        if (rms[b] > rmax) rmax = rms[b];
    }
    // The overall level, and its slow average that floors the global step.
    float e = std::sqrt((enc->t_prev + t_cur + t_la) / 1024.0f);
    enc->level = 0.99609375f * enc->level + 0.00390625f * e;
    std::memcpy(enc->e_prev, e_cur, sizeof e_cur);
    enc->t_prev = t_cur;
    if (e <= 0.0f) e = 1.0f;
    // Each band's step index from its level against the loudest band, then
    // the global step.
    int16_t* v = enc->values;
    float h = 0.0f;
    for (int32_t b = 0; b < kMdft64Bands; b++) {
        v[b] = static_cast<int16_t>(1 + static_cast<int32_t>((6.5f / (rmax + e)) * (rms[b] + e)));
        h += static_cast<float>(band_lines(b)) * rms[b] / static_cast<float>(v[b]);
    }
    float gs = h * enc->p / 64.0f;
    float g2 = rmax * std::sqrt(t_cur / 384.0f) / (256.0f * e);
    if (g2 > gs) gs = g2;
    if (enc->level / 128.0f > gs) gs = enc->level / 128.0f;
    if (gs < 8.0f) gs = 8.0f;
    uint16_t g = static_cast<uint16_t>(gs > 65535.0f ? 65535.0f : gs);
    // Quantisation: a band goes when any of its values is not zero.
    int32_t n = kMdft64Bands;
    for (int32_t b = 0; b < kMdft64Bands; b++) {
        float step = (static_cast<float>(g) + 0.5f) * static_cast<float>(v[b]);
        int32_t start = n;
        bool any = false;
        for (int32_t l = kMdft64BandFirst[b]; l < kMdft64BandFirst[b + 1]; l++) {
            any |= mdft_quantize_line(enc->cur + l * 6, step, v + n) != 0;
            n += 6;
        }
        if (!any) {
            n = start;
            v[b] = 0;
        }
    }
    // Coding: a 4-byte header (the kind with the length's top bit, the
    // length's low byte, the global step), then the values.
    int32_t len = mdft64_bit_encode(v, n, out + 4, kValueRoom);
    out[0] = static_cast<uint8_t>(kKind | ((len >> 8) & 1));
    out[1] = static_cast<uint8_t>(len);
    be_put16(out + 2, g);
    return 4 + len;
}

T_Mdft64Dec* mdft64_decode_new()
{
    T_Mdft64Dec* dec = new (std::nothrow) T_Mdft64Dec;
    if (!dec) return nullptr;
    std::memset(dec, 0, sizeof *dec);
    dec->fade = 1.0f;
    return dec;
}

T_Mdft64Dec* mdft64_decode_reset(T_Mdft64Dec* dec)
{
    if (!dec) return nullptr;
    std::memset(dec->work, 0, sizeof(float) * N);
    dec->fade = 1.0f;
    dec->repairs = 0;
    return dec;
}

void mdft64_decode_delete(T_Mdft64Dec* dec) { delete dec; }

namespace {

// Dequantises the kept frame with the given fade, synthesises, writes PCM.
void synthesise(T_Mdft64Dec* dec, float fade, bool reversed, uint8_t* pcm)
{
    const T_MdftTables& t = mdft64_tables();
    float* w = dec->work;
    std::memset(w + N, 0, sizeof(float) * 6 * N);
    const int16_t* v = dec->values;
    int32_t idx = kMdft64Bands;
    float base = static_cast<float>(dec->g) + 0.5f;
    for (int32_t b = 0; b < kMdft64Bands; b++) {
        int32_t q = v[b];
        if (q == 0) continue;
        float step = base * static_cast<float>(q);
        for (int32_t l = kMdft64BandFirst[b]; l < kMdft64BandFirst[b + 1]; l++) {
            float u[6], y[6];
            for (int32_t k = 0; k < 6; k++) {
                int32_t x = v[idx++];
                float m = x > 0 ? static_cast<float>(x) + 0.5f : x < 0 ? static_cast<float>(x) - 0.5f : 0.0f;
                u[k] = step * m * fade;
            }
            mdft_idct6(u, y, reversed);
            for (int32_t k = 0; k < 6; k++) w[N * (1 + k) + t.KO[l]] = y[k];
        }
    }
    mdft_inverse(t, w);
    for (int32_t i = 0; i < kMdft64FrameSamples; i++) pcm_put(pcm, i, pcm_float_to_int(w[i], -32767.0f, 32767.0f));
    std::memcpy(w, w + 6 * N, sizeof(float) * N);
}

uint8_t byte_at(const uint8_t* frame, int32_t len, int32_t i) { return i < len ? frame[i] : 0; }

}  // namespace

int32_t mdft64_decode_48ms(T_Mdft64Dec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm)
{
    if (!dec || len < 1 || (frame[0] & 0x3E) != kKind) return 0;
    int32_t l = ((frame[0] & 1) << 8) | byte_at(frame, len, 1);
    dec->g = static_cast<uint16_t>((byte_at(frame, len, 2) << 8) | byte_at(frame, len, 3));
    int32_t have = len - 4 < l ? len - 4 : l;  // section bytes actually present
    mdft64_bit_decode(have > 0 ? frame + 4 : frame, have < 0 ? 0 : have, dec->values, kValues);
    dec->repairs = 0;
    dec->fade = 1.0f;
    synthesise(dec, 1.0f, false, pcm);
    return 2 * kMdft64FrameSamples;
}

int32_t mdft64_decode_48ms_ext(T_Mdft64Dec* dec, uint8_t* pcm)
{
    if (!dec) return 0;
    dec->repairs++;
    dec->fade *= 0.75f;
    synthesise(dec, dec->fade, (dec->repairs & 1) != 0, pcm);
    return 2 * kMdft64FrameSamples;
}
