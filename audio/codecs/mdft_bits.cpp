// Bit writers and readers for the transform codecs' frames, most significant
// bit first. Readers never look past the length they are given: bits beyond
// it read as 0, so a cut section decodes what it carries.
#include "audio/codecs/mdft_bits.h"

#include <cstring>

#include "platform/dk_assert.h"

// The band map: a step index per band, then a keep flag per line from the
// first flagged band's first line to the last of the 512 lines.
static_assert(kMdft512MapBytes == kMdft512Bands + 512 - kMdft512FlagLine);

const int16_t kMdft512BandFirst[kMdft512Bands + 1] = {
    0,   1,   3,   5,   7,   9,   11,  13,  15,  17,  19,  21,  23,  25,  27,  29,  31,
    33,  35,  37,  39,  41,  43,  45,  47,  49,  51,  53,  55,  57,  59,  61,  63,  71,
    79,  87,  95,  103, 111, 119, 127, 159, 191, 223, 255, 319, 383, 447, 512};
const int16_t kMdft64BandFirst[kMdft64Bands + 1] = {
    0,  1,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31,
    33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63, 64};

namespace {

// Writes into out[0..room); a word that would not fit is refused whole.
struct BitWriter {
    uint8_t* out;
    int32_t room;
    int64_t pos = 0;  // bits written

    bool fits(int64_t bits) const { return pos + bits <= int64_t{room} * 8; }
    void put(uint32_t bits, int32_t n)
    {
        DK_ASSERT(fits(n));
        for (int32_t k = n - 1; k >= 0; k--) {
            int64_t byte = pos >> 3;
            int32_t shift = 7 - static_cast<int32_t>(pos & 7);
            if (shift == 7) out[byte] = 0;
            out[byte] |= static_cast<uint8_t>(((bits >> k) & 1) << shift);
            pos++;
        }
    }
    int32_t full_bytes() const { return static_cast<int32_t>(pos >> 3); }
    // The room rule: words stop once the write position reaches room - 4.
    bool open() const { return full_bytes() < room - 4; }
    // The length: the last partial byte counts only while below the mark.
    int32_t finish() const { return full_bytes() + ((pos & 7) && open() ? 1 : 0); }
};

struct BitReader {
    const uint8_t* in;
    int64_t end;  // bits
    int64_t pos = 0;

    BitReader(const uint8_t* p, int32_t len) : in(p), end(len > 0 ? int64_t{len} * 8 : 0) {}
    uint32_t bit()
    {
        uint32_t b = pos < end ? (in[pos >> 3] >> (7 - (pos & 7))) & 1 : 0;
        pos++;
        return b;
    }
    uint32_t bits(int32_t n)
    {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | bit();
        return v;
    }
    uint32_t peek() const { return pos < end ? (in[pos >> 3] >> (7 - (pos & 7))) & 1 : 0; }
    int64_t left() const { return end - pos; }
};

// Bits of the word for a non-zero value (magnitude limited to 128).
int32_t value_word(int32_t v, uint32_t* word)
{
    int32_t s = v < 0 ? 1 : 0;
    int32_t m = v < 0 ? -v : v;
    if (m > 128) m = 128;
    int32_t c = 1;  // class: magnitudes 2^(c-2)+1 .. 2^(c-1), c = 1 for 1
    while (c < 8 && m > (1 << (c - 1))) c++;
    int32_t extra = c >= 3 ? c - 2 : 0;
    int32_t base = c == 1 ? 1 : (1 << (c - 2)) + 1;
    uint32_t w = (1u << c) - 1;  // c ones
    int32_t n = c;
    if (c < 8) {
        w <<= 1;  // the closing 0
        n++;
    }
    w = (w << 1) | static_cast<uint32_t>(s);
    n++;
    w = (w << extra) | static_cast<uint32_t>(m - base);
    *word = w;
    return n + extra;
}

// Reads a non-zero value's word after its leading 1.
int32_t read_value(BitReader& r)
{
    int32_t c = 1;
    while (c < 8 && r.bit()) c++;
    uint32_t s = r.bit();
    int32_t extra = c >= 3 ? c - 2 : 0;
    int32_t base = c == 1 ? 1 : (1 << (c - 2)) + 1;
    int32_t m = base + static_cast<int32_t>(r.bits(extra));
    return s ? -m : m;
}

// Groups of a zero run of n (n >= 1) in bijective base 4, most significant first.
int32_t run_groups(int32_t n, uint32_t* word)
{
    uint32_t digits[16];
    int32_t count = 0;
    while (n > 0) {
        int32_t d = (n - 1) % 4;
        digits[count++] = static_cast<uint32_t>(d);
        n = (n - 1) / 4;
    }
    uint32_t w = 0;
    for (int32_t k = count - 1; k >= 0; k--) w = (w << 3) | digits[k];  // 0 d1 d0
    *word = w;
    return 3 * count;
}

template <bool kBase4Runs>
int32_t encode_values(const int16_t* v, int32_t count, uint8_t* out, int32_t room)
{
    if (room <= 0) return 0;
    BitWriter w{out, room};
    int32_t zeros = 0;
    for (int32_t i = 0; i < count; i++) {
        if (v[i] == 0) {
            zeros++;
            continue;
        }
        if (!w.open()) break;
        uint32_t word;
        int32_t bits = value_word(v[i], &word);
        uint32_t run = 0;
        int32_t run_bits = 0;
        if (zeros > 0) {
            if (kBase4Runs) {
                run_bits = run_groups(zeros, &run);
            } else {
                run_bits = zeros;  // one 0 bit each
            }
        }
        // A long run of single zero bits could pass the room's end; the
        // run and its value then stay out, as if the room had run short.
        if (!w.fits(int64_t{run_bits} + bits)) break;
        if (kBase4Runs) {
            w.put(run, run_bits);
        } else {
            for (int32_t z = zeros; z > 0; z -= 24) w.put(0, z < 24 ? z : 24);
        }
        w.put(word, bits);
        zeros = 0;
    }
    return w.finish();
}

}  // namespace

int32_t mdft_bit_encode(const int16_t* v, int32_t count, uint8_t* out, int32_t room)
{
    return encode_values<false>(v, count, out, room);
}

int32_t mdft64_bit_encode(const int16_t* v, int32_t count, uint8_t* out, int32_t room)
{
    return encode_values<true>(v, count, out, room);
}

int32_t mdft_bit_decode(const uint8_t* in, int32_t len, int16_t* v, int32_t wanted)
{
    BitReader r(in, len);
    int32_t n = 0;
    while (n < wanted && r.left() > 0) v[n++] = r.bit() ? static_cast<int16_t>(read_value(r)) : 0;
    while (n < wanted) v[n++] = 0;
    return wanted;
}

int32_t mdft64_bit_decode(const uint8_t* in, int32_t len, int16_t* v, int32_t wanted)
{
    BitReader r(in, len);
    int32_t n = 0;
    while (n < wanted && r.left() >= 3) {
        if (r.bit()) {
            v[n++] = static_cast<int16_t>(read_value(r));
            continue;
        }
        // A run: groups follow while the next bit is 0. Its length stops
        // growing at the values still wanted (it would overflow otherwise).
        int32_t still = wanted - n;
        int32_t run = static_cast<int32_t>(r.bits(2)) + 1;
        while (r.left() >= 3 && r.peek() == 0) {
            r.bit();
            int32_t d = static_cast<int32_t>(r.bits(2)) + 1;
            if (run < still) run = 4 * run + d;
        }
        if (run > still) run = still;
        for (int32_t k = 0; k < run; k++) v[n++] = 0;
    }
    while (n < wanted) v[n++] = 0;
    return wanted;
}

int32_t mdft_qrun_count(const uint8_t* map, uint8_t* runs)
{
    std::memcpy(runs, map, kMdft512Bands);
    int32_t k = kMdft512Bands;
    for (int32_t b = kMdft512FlagBand; b < kMdft512Bands; b++) {
        if (map[b] == 0) continue;
        const uint8_t* flags = map + kMdft512Bands + (kMdft512BandFirst[b] - kMdft512FlagLine);
        int32_t count = kMdft512BandFirst[b + 1] - kMdft512BandFirst[b];
        int32_t pos = 0;
        uint8_t value = 0;
        bool first = true;
        while (pos < count) {
            int32_t len = 0;
            while (pos + len < count && flags[pos + len] == value) len++;
            if (value == 0 && pos + len == count) {
                runs[k++] = 255;  // 0-flags to the end of the band
                break;
            }
            runs[k++] = static_cast<uint8_t>(first ? len : len - 1);
            pos += len;
            value ^= 1;
            first = false;
        }
    }
    return k;
}

int32_t mdft_qrun_encode(const uint8_t* runs, int32_t n, uint8_t* out, int32_t room)
{
    DK_ASSERT(n >= kMdft512Bands && n <= kMdft512RunBytes);
    if (room < 18) return 0;
    BitWriter w{out, room};
    for (int32_t b = 0; b < kMdft512Bands; b++) w.put(runs[b] & 7, 3);
    bool state_a = true;  // before a run of 0-flags
    for (int32_t k = kMdft512Bands; k < n; k++) {
        if (!w.open()) break;
        int32_t c = runs[k];
        if (state_a) {
            if (c == 255) {
                w.put(0, 2);
                continue;
            }
            if (c > 163) c = 163;
            if (c == 0)
                w.put(1, 2);
            else if (c <= 4)
                w.put(0x8u | static_cast<uint32_t>(c - 1), 4);
            else if (c <= 35)
                w.put(0x60u | static_cast<uint32_t>(c - 5), 7);
            else
                w.put((0x7Fu << 7) | static_cast<uint32_t>(c - 36), 14);
            state_a = false;
        } else {
            if (c > 137) c = 137;
            if (c == 0)
                w.put(0, 1);
            else if (c == 1)
                w.put(2, 2);
            else if (c <= 9)
                w.put(0x30u | static_cast<uint32_t>(c - 2), 6);
            else
                w.put((0x7u << 7) | static_cast<uint32_t>(c - 10), 10);
            state_a = true;
        }
    }
    return w.finish();
}

void mdft_qrun_decode(const uint8_t* in, int32_t len, uint8_t* runs)
{
    std::memset(runs, 0, kMdft512RunBytes);
    BitReader r(in, len);
    for (int32_t b = 0; b < kMdft512Bands; b++) runs[b] = static_cast<uint8_t>(r.bits(3));
    bool state_a = true;
    for (int32_t k = kMdft512Bands; k < kMdft512RunBytes && r.left() > 0; k++) {
        uint32_t c;
        if (state_a) {
            uint32_t head = r.bits(2);
            if (head == 0) {
                runs[k] = 255;
                continue;
            }
            if (head == 1) {
                c = 0;
            } else if (head == 2) {
                c = r.bits(2) + 1;
            } else {
                uint32_t d = r.bits(5);
                c = d < 31 ? d + 5 : r.bits(7) + 36;
            }
            state_a = false;
        } else {
            if (!r.bit())
                c = 0;
            else if (!r.bit())
                c = 1;
            else if (!r.bit())
                c = r.bits(3) + 2;
            else
                c = r.bits(7) + 10;
            state_a = true;
        }
        runs[k] = static_cast<uint8_t>(c);
    }
}

bool mdft_qrun_uncount(const uint8_t* runs, uint8_t* map)
{
    std::memset(map, 0, kMdft512MapBytes);
    for (int32_t b = 0; b < kMdft512Bands; b++) map[b] = runs[b] & 7;
    int32_t k = kMdft512Bands;
    for (int32_t b = kMdft512FlagBand; b < kMdft512Bands; b++) {
        if (map[b] == 0) continue;
        uint8_t* flags = map + kMdft512Bands + (kMdft512BandFirst[b] - kMdft512FlagLine);
        int32_t count = kMdft512BandFirst[b + 1] - kMdft512BandFirst[b];
        int32_t pos = 0;
        uint8_t value = 0;
        bool first = true;
        while (pos < count) {
            if (k >= kMdft512RunBytes) goto invalid;
            int32_t c = runs[k++];
            if (c == 255) {
                std::memset(flags + pos, value, static_cast<size_t>(count - pos));
                break;
            }
            int32_t n = first ? c : c + 1;
            if (pos + n > count) goto invalid;
            std::memset(flags + pos, value, static_cast<size_t>(n));
            pos += n;
            value ^= 1;
            first = false;
        }
    }
    return true;
invalid:
    // An overrunning map decodes as silence.
    std::memset(map, 0, kMdft512MapBytes);
    return false;
}
