// MDFT-512 decoder and loss repair, in integers throughout (the fade factor
// of the repair is the only float). Section lengths come from the frame's
// headers, but nothing past the payload length is read: section bytes the
// payload does not hold count as absent, so a cut frame decodes what it
// carries. Intermediate products are 64-bit; values stored back into the
// 32-bit work areas saturate.
#include <cstring>
#include <new>

#include "audio/codecs/mdft512.h"
#include "audio/codecs/mdft_bits.h"
#include "audio/codecs/mdft_transform.h"
#include "audio/codecs/pcm_be.h"

namespace {

constexpr int32_t N = 512;

struct Channel {
    int32_t work[7 * N];  // block 0: overlap carried from the previous frame
    int16_t values[kMdft512FrameSamples];  // last good frame, kept for repair
    uint8_t map[kMdft512MapBytes];
};

}  // namespace

struct T_Mdft512Dec {
    Channel ch[2];
    uint8_t runs[kMdft512RunBytes];
    uint16_t g;  // last good frame's global step
    float fade;
    uint32_t repairs;  // repairs in a row; only its parity and the fade matter
};

T_Mdft512Dec* mdft512_decode_new()
{
    T_Mdft512Dec* dec = new (std::nothrow) T_Mdft512Dec;
    if (!dec) return nullptr;
    std::memset(dec, 0, sizeof *dec);
    dec->fade = 1.0f;
    return dec;
}

void mdft512_decode_delete(T_Mdft512Dec* dec) { delete dec; }

T_Mdft512Dec* mdft512_decode_reset(T_Mdft512Dec* dec)
{
    if (!dec) return nullptr;
    for (Channel& c : dec->ch) std::memset(c.work, 0, sizeof(int32_t) * N);
    dec->fade = 1.0f;
    dec->repairs = 0;
    return dec;
}

namespace {

// A view of the payload: bytes past its length read as absent.
struct Payload {
    const uint8_t* p;
    int32_t len;
    uint8_t at(int32_t i) const { return i >= 0 && i < len ? p[i] : 0; }
    // The section [off, off + n) clipped to the payload.
    const uint8_t* section(int32_t off, int32_t n, int32_t* have) const
    {
        *have = off >= len ? 0 : (n < len - off ? n : len - off);
        return *have > 0 ? p + off : p;
    }
};

// Reads one channel's band-map and value sections; returns where they end.
int32_t read_channel(T_Mdft512Dec* dec, Channel& c, const Payload& f, int32_t off, int32_t w, int32_t l)
{
    int32_t have;
    const uint8_t* map = f.section(off, w, &have);
    mdft_qrun_decode(map, have, dec->runs);
    mdft_qrun_uncount(dec->runs, c.map);
    const uint8_t* values = f.section(off + w, l, &have);
    mdft_bit_decode(values, have, c.values, kMdft512FrameSamples);
    return off + w + l;
}

// Dequantises the kept frame with s, synthesises into the work area; blocks
// 0-5 then hold the channel's 3072 samples (unclamped).
void synthesise(Channel& c, int32_t s, bool reversed)
{
    const T_MdftTables& t = mdft512_tables();
    int32_t* w = c.work;
    std::memset(w + N, 0, sizeof(int32_t) * 6 * N);
    const int16_t* v = c.values;
    int32_t idx = 0;
    for (int32_t b = 0; b < kMdft512Bands; b++) {
        int32_t q = c.map[b];
        if (q == 0) continue;
        for (int32_t l = kMdft512BandFirst[b]; l < kMdft512BandFirst[b + 1]; l++) {
            if (b >= kMdft512FlagBand && !c.map[kMdft512Bands + l - kMdft512FlagLine]) continue;
            int32_t u[6], y[6];
            for (int32_t k = 0; k < 6; k++) u[k] = mdft512_dequant(s, q, v[idx++]);
            dk_idctII_6(u, y, reversed);
            for (int32_t k = 0; k < 6; k++) w[N * (1 + k) + t.KO[l]] = y[k];
        }
    }
    mdft_inverse_int(t, w);
}

void carry(Channel& c) { std::memcpy(c.work, c.work + 6 * N, sizeof(int32_t) * N); }

int32_t clamp_out(int64_t v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : static_cast<int32_t>(v); }

void mono_out(Channel& c, uint8_t* pcm)
{
    for (int32_t i = 0; i < kMdft512FrameSamples; i++) pcm_put(pcm, i, clamp_out(c.work[i]));
    carry(c);
}

void stereo_out(T_Mdft512Dec* dec, uint8_t* pcm)
{
    const int32_t* a = dec->ch[0].work;
    const int32_t* b = dec->ch[1].work;
    for (int32_t i = 0; i < kMdft512FrameSamples; i++) {
        int64_t sum = int64_t{a[i]} + b[i], diff = int64_t{a[i]} - b[i];
        pcm_put(pcm, 2 * i, clamp_out(sum >> 1));
        pcm_put(pcm, 2 * i + 1, clamp_out(diff >> 1));
    }
    carry(dec->ch[0]);
    carry(dec->ch[1]);
}

void good_frame(T_Mdft512Dec* dec, uint16_t g)
{
    dec->g = g;
    dec->repairs = 0;
    dec->fade = 1.0f;
}

// The repair's scale: gain trunc(256 fade) of the last frame's 2G + 1;
// odd repairs play the frame mirrored in time.
int32_t next_repair(T_Mdft512Dec* dec, bool* reversed)
{
    dec->repairs++;
    dec->fade *= 0.75f;
    int32_t gain = static_cast<int32_t>(256.0f * dec->fade);
    *reversed = (dec->repairs & 1) != 0;
    return (gain * (2 * int32_t{dec->g} + 1)) >> 8;
}

}  // namespace

int32_t mdft512_decode_70ms(T_Mdft512Dec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm)
{
    if (!dec || len < 1 || (frame[0] & 0x3C) != 0x04) return 0;
    Payload f{frame, len};
    int32_t l = ((f.at(0) & 3) << 8) | f.at(1);
    int32_t w = f.at(2);
    good_frame(dec, static_cast<uint16_t>((f.at(3) << 8) | f.at(4)));
    read_channel(dec, dec->ch[0], f, 5, w, l);
    synthesise(dec->ch[0], 2 * int32_t{dec->g} + 1, false);
    mono_out(dec->ch[0], pcm);
    return 2 * kMdft512FrameSamples;
}

int32_t mdft512s_decode_70ms(T_Mdft512Dec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm)
{
    if (!dec || len < 1 || (frame[0] & 0x3C) != 0x00) return 0;
    Payload f{frame, len};
    int32_t la = ((f.at(0) & 3) << 8) | f.at(1);
    int32_t wa = f.at(2);
    good_frame(dec, static_cast<uint16_t>((f.at(3) << 8) | f.at(4)));
    int32_t hb = read_channel(dec, dec->ch[0], f, 5, wa, la);
    int32_t lb = ((f.at(hb) & 3) << 8) | f.at(hb + 1);
    int32_t wb = f.at(hb + 2);
    read_channel(dec, dec->ch[1], f, hb + 3, wb, lb);
    int32_t s = 2 * int32_t{dec->g} + 1;
    synthesise(dec->ch[0], s, false);
    synthesise(dec->ch[1], s, false);
    stereo_out(dec, pcm);
    return 4 * kMdft512FrameSamples;
}

int32_t mdft512_decode_70ms_ext(T_Mdft512Dec* dec, uint8_t* pcm)
{
    if (!dec) return 0;
    bool reversed;
    int32_t s = next_repair(dec, &reversed);
    synthesise(dec->ch[0], s, reversed);
    mono_out(dec->ch[0], pcm);
    return 2 * kMdft512FrameSamples;
}

int32_t mdft512s_decode_70ms_ext(T_Mdft512Dec* dec, uint8_t* pcm)
{
    if (!dec) return 0;
    bool reversed;
    int32_t s = next_repair(dec, &reversed);
    synthesise(dec->ch[0], s, reversed);
    synthesise(dec->ch[1], s, reversed);
    stereo_out(dec, pcm);
    return 4 * kMdft512FrameSamples;
}
