// MDFT-512 encoder. No bit-rate target: the quality sets how coarse the
// quantiser is and the frame's length follows from the signal. Each band
// gets a step index from its (biased) level against the loudest band and
// the overall level; narrow bands are sent whole or not at all, wide bands
// line by line with keep flags.
#include <cmath>
#include <cstring>
#include <new>

#include "audio/codecs/mdft512.h"
#include "audio/codecs/mdft_analysis.h"
#include "audio/codecs/mdft_bits.h"
#include "audio/codecs/pcm_be.h"

namespace {

constexpr int32_t N = 512;
constexpr int32_t kHistory = 5 * N;
constexpr int32_t kKbpsMono[10] = {22, 24, 26, 28, 32, 36, 40, 48, 56, 68};
constexpr int32_t kKbpsStereo[10] = {36, 38, 40, 44, 48, 52, 58, 64, 72, 80};

int32_t clamp_quality(int32_t q) { return q < 1 ? 1 : q > 10 ? 10 : q; }
int32_t band_lines(int32_t b) { return kMdft512BandFirst[b + 1] - kMdft512BandFirst[b]; }

struct Channel {
    float buf[2][11 * N];  // analysis buffers, swapping roles each frame
    int32_t now;
    float cur[N * 6];
    float la[N * 4];
    float e_prev[kMdft512Bands];
    float t_prev;
    // This frame's figures.
    float e_cur[kMdft512Bands];
    float rms[kMdft512Bands];
    float g[kMdft512Bands];  // biased levels
    uint8_t q[kMdft512Bands];
    float t_cur, t_la;
};

}  // namespace

struct T_Mdft512Enc {
    Channel ch[2];  // A (mono or sum), B (difference)
    float level;    // L, shared by both channels
    float w[kMdft512Bands];
    float x, p;
    int16_t values[kMdft512FrameSamples];
    uint8_t map[kMdft512MapBytes];
    uint8_t runs[kMdft512RunBytes];
};

T_Mdft512Enc* mdft512_encode_new()
{
    T_Mdft512Enc* enc = new (std::nothrow) T_Mdft512Enc;
    if (!enc) return nullptr;
    std::memset(enc, 0, sizeof *enc);
    mdft512_encode_set_quality(enc, 6);
    for (int32_t b = 0; b < kMdft512Bands; b++) {
        float w;
        if (b <= 10)
            w = 2.0f - static_cast<float>(b) / 10.0f;
        else if (b <= 31)
            w = 1.0f;
        else if (b <= 40)
            w = 0.5f;
        else
            w = static_cast<float>(b - 33) / 7.0f;
        enc->w[b] = w;
    }
    return enc;
}

void mdft512_encode_set_quality(T_Mdft512Enc* enc, int32_t quality)
{
    if (!enc) return;
    enc->x = 2.5f - 1.75f * static_cast<float>(clamp_quality(quality) - 1) / 9.0f;
    enc->p = 0.75f * enc->x;
}

float mdft512_encode_quality_factor(const T_Mdft512Enc* enc) { return enc ? enc->x : 0.0f; }

T_Mdft512Enc* mdft512_encode_reset(T_Mdft512Enc* enc)
{
    if (!enc) return nullptr;
    for (Channel& c : enc->ch) {
        std::memset(c.buf[c.now], 0, sizeof(float) * kHistory);
        std::memset(c.e_prev, 0, sizeof c.e_prev);
    }
    return enc;
}

void mdft512_encode_delete(T_Mdft512Enc* enc) { delete enc; }

int32_t mdft512_kbps(int32_t quality, int32_t channels)
{
    return (channels == 1 ? kKbpsMono : kKbpsStereo)[clamp_quality(quality) - 1];
}

namespace {

// Analysis, band energies and biased band levels for one channel whose new
// samples are in place; returns the largest biased level.
float analyse_channel(T_Mdft512Enc* enc, Channel& c)
{
    const T_MdftTables& t = mdft512_tables();
    mdft_analyse(t, c.buf[c.now], c.buf[c.now ^ 1], c.cur, c.la);
    c.now ^= 1;
    float e_la[kMdft512Bands];
    mdft_band_ss(c.cur, c.la, kMdft512BandFirst, kMdft512Bands, c.e_cur, e_la, &c.t_cur, &c.t_la);
    float gmax = 0.0f;
    for (int32_t b = 0; b < kMdft512Bands; b++) {
        c.rms[b] = std::sqrt((c.e_prev[b] + c.e_cur[b] + e_la[b]) / (16.0f * static_cast<float>(band_lines(b))));
        c.g[b] = enc->w[b] * c.rms[b];
        if (c.g[b] > gmax) gmax = c.g[b];
    }
    return gmax;
}

// Keeps this frame's energies as the next frame's previous ones.
void keep_energies(Channel& c)
{
    std::memcpy(c.e_prev, c.e_cur, sizeof c.e_prev);
    c.t_prev = c.t_cur;
}

// Each band's step index from its biased level against the loudest; returns
// the channel's share of h, from which the global step follows.
float step_indices(Channel& c, float gmax, float e)
{
    float h = 0.0f;
    for (int32_t b = 0; b < kMdft512Bands; b++) {
        c.q[b] = static_cast<uint8_t>(1 + static_cast<int32_t>((6.5f / (gmax + e)) * (c.g[b] + e)));
        h += static_cast<float>(band_lines(b)) * c.rms[b] / static_cast<float>(c.q[b]);
    }
    return h;
}

bool dropped(int32_t s, int32_t q) { return s < 2 && (s < 1 || q < 2); }

// Quantises one channel into enc->map and enc->values; returns the
// number of values.
int32_t quantize(T_Mdft512Enc* enc, const Channel& c, uint16_t g)
{
    uint8_t* map = enc->map;
    int16_t* v = enc->values;
    std::memset(map, 0, kMdft512MapBytes);
    int32_t n = 0;
    for (int32_t b = 0; b < kMdft512Bands; b++) {
        float step = (static_cast<float>(g) + 0.5f) * static_cast<float>(c.q[b]);
        int32_t first = kMdft512BandFirst[b], end = kMdft512BandFirst[b + 1];
        if (b < kMdft512FlagBand) {
            int32_t start = n, s = 0;
            for (int32_t l = first; l < end; l++, n += 6) s += mdft_quantize_line(c.cur + l * 6, step, v + n);
            if (dropped(s, c.q[b]))
                n = start;
            else
                map[b] = c.q[b];
            continue;
        }
        if (c.rms[b] / step < 1.0f / 16.0f) continue;
        uint8_t* flags = map + kMdft512Bands + (first - kMdft512FlagLine);
        bool kept = false;
        for (int32_t l = first; l < end; l++) {
            int32_t s = mdft_quantize_line(c.cur + l * 6, step, v + n);
            if (dropped(s, c.q[b])) continue;
            flags[l - first] = 1;
            n += 6;
            kept = true;
        }
        if (kept) map[b] = c.q[b];
    }
    return n;
}

// Codes one channel: band-map section then value section at out.
// Returns W and L through the pointers.
void code_channel(T_Mdft512Enc* enc, const Channel& c, uint16_t g, uint8_t* out, int32_t map_room,
                  int32_t value_room_total, int32_t* w, int32_t* l)
{
    int32_t n = quantize(enc, c, g);
    int32_t runs = mdft_qrun_count(enc->map, enc->runs);
    *w = mdft_qrun_encode(enc->runs, runs, out, map_room);
    int32_t room = value_room_total - *w;
    if (room > 1023) room = 1023;
    *l = mdft_bit_encode(enc->values, n, out + *w, room);
}

uint16_t global_step(float gs)
{
    if (gs < 16.0f) gs = 16.0f;
    return static_cast<uint16_t>(gs > 65535.0f ? 65535.0f : gs);
}

}  // namespace

int32_t mdft512_encode_70ms(T_Mdft512Enc* enc, const uint8_t* pcm, uint8_t* out)
{
    if (!enc) return 0;
    Channel& a = enc->ch[0];
    float* s = a.buf[a.now] + kHistory;
    for (int32_t i = 0; i < kMdft512FrameSamples; i++) s[i] = static_cast<float>(pcm_get(pcm, i));
    float gmax = analyse_channel(enc, a);
    float e = std::sqrt((a.t_prev + a.t_cur + a.t_la) / 8192.0f);
    enc->level = 0.99609375f * enc->level + 0.00390625f * e;
    keep_energies(a);
    if (e <= 0.0f) e = 1.0f;
    float h = step_indices(a, gmax, e);
    float gs = h * enc->p / 512.0f;
    float g2 = gmax * std::sqrt(a.t_cur / 3072.0f) / (256.0f * e);
    if (g2 > gs) gs = g2;
    if (enc->level / 128.0f > gs) gs = enc->level / 128.0f;
    uint16_t g = global_step(gs);
    int32_t w, l;
    code_channel(enc, a, g, out + 5, 255, 1019, &w, &l);
    out[0] = static_cast<uint8_t>(0x04 | ((l >> 8) & 3));
    out[1] = static_cast<uint8_t>(l);
    out[2] = static_cast<uint8_t>(w);
    be_put16(out + 3, g);
    return 5 + w + l;
}

int32_t mdft512s_encode_70ms(T_Mdft512Enc* enc, const uint8_t* pcm, uint8_t* out)
{
    if (!enc) return 0;
    Channel& a = enc->ch[0];
    Channel& b = enc->ch[1];
    float* sa = a.buf[a.now] + kHistory;
    float* sb = b.buf[b.now] + kHistory;
    for (int32_t i = 0; i < kMdft512FrameSamples; i++) {
        float left = static_cast<float>(pcm_get(pcm, 2 * i));
        float right = static_cast<float>(pcm_get(pcm, 2 * i + 1));
        sa[i] = left + right;  // not halved
        sb[i] = left - right;
    }
    float gmax = analyse_channel(enc, a);
    float gb = analyse_channel(enc, b);
    if (gb > gmax) gmax = gb;
    float e = std::sqrt((a.t_prev + a.t_cur + a.t_la + b.t_prev + b.t_cur + b.t_la) / 16384.0f);
    enc->level = 0.99609375f * enc->level + 0.00390625f * e;
    keep_energies(a);
    keep_energies(b);
    if (e <= 0.0f) e = 1.0f;
    float h = step_indices(a, gmax, e);
    h += step_indices(b, gmax, e);
    float gs = h * enc->x / 1024.0f;
    float g2 = gmax * std::sqrt((a.t_cur + b.t_cur) / 6144.0f) / (256.0f * e);
    if (g2 > gs) gs = g2;
    if (enc->level / 128.0f > gs) gs = enc->level / 128.0f;
    uint16_t g = global_step(gs);
    int32_t wa, la;
    // A's value room stops 3 bytes short of the 1245 the layout would allow,
    // so that B's header still fits in a 1250-byte frame.
    code_channel(enc, a, g, out + 5, 255, 1242, &wa, &la);
    out[0] = static_cast<uint8_t>((la >> 8) & 3);
    out[1] = static_cast<uint8_t>(la);
    out[2] = static_cast<uint8_t>(wa);
    be_put16(out + 3, g);
    uint8_t* hb = out + 5 + wa + la;
    int32_t r = 1245 - wa - la - 3;
    int32_t wb, lb;
    code_channel(enc, b, g, hb + 3, r < 255 ? r : 255, r, &wb, &lb);
    hb[0] = static_cast<uint8_t>((lb >> 8) & 3);
    hb[1] = static_cast<uint8_t>(lb);
    hb[2] = static_cast<uint8_t>(wb);
    return 5 + wa + la + 3 + wb + lb;
}
