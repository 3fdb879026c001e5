// Bit writer and reader of the coded picture.
//
// The writer appends bits most significant first into a buffer that starts
// at 32768 bytes and doubles up to 1 MiB; past that the rest of the picture
// is dropped. The reader works on a received picture plus its three
// appended end bytes: every read stays inside them (bits past the end read
// as 0 and mark the reader overrun, which ends the picture), so a damaged
// picture can never make a code reader leave the buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dk_assert.h"
#include "video/h263/h263_tables.h"

constexpr size_t kBitBufferStart = 32768;
constexpr size_t kBitBufferMax = 1048576;

struct BitWriter {
    std::vector<uint8_t> buf;  // capacity in use = buf.size()
    size_t bytes = 0;          // whole bytes written
    uint64_t acc = 0;          // pending bits, right-aligned
    int nacc = 0;              // count of pending bits (< 8 between calls)
    bool full = false;         // growth failed: bits are dropped

    bool initbits();
    // count 0..32; the low `count` bits of value, most significant first.
    void putbits(int count, uint32_t value)
    {
        // Whole bytes go out as one 8-byte big-endian store while the
        // buffer has that much room past the written bytes (the store's
        // tail is rewritten by later bits); fewer than 8 bits stay pending.
        DK_ASSERT(count <= 32 && nacc < 8);
        if (count > 0 && !full && bytes + 8 <= buf.size()) {
            const uint64_t v = (acc << count) | (value & (~uint64_t{0} >> (64 - count)));
            const int total = nacc + count;  // at most 39
            const uint64_t out = __builtin_bswap64(v << (64 - total));
            std::memcpy(buf.data() + bytes, &out, 8);
            bytes += static_cast<size_t>(total >> 3);
            nacc = total & 7;
            acc = v & ((uint64_t{1} << nacc) - 1);
            return;
        }
        putbits_slow(count, value);
    }
    int alignbits();
    size_t bitcount() const { return bytes * 8 + static_cast<size_t>(nacc); }
    void reset() { bytes = 0, acc = 0, nacc = 0, full = false; }
    void put(Vlc v) { putbits(v.len, v.code); }

private:
    void putbits_slow(int count, uint32_t value);
};

struct BitReader {
    const uint8_t* buf = nullptr;  // at least size + 8 readable bytes
    size_t size = 0;               // data plus the appended end bytes
    size_t pos = 0;                // bit position
    bool overrun = false;

    void init(const uint8_t* b, size_t n) { buf = b, size = n, pos = 0, overrun = false; }
    uint32_t showbits(int count) const  // count 1..32
    {
        const size_t byte = pos >> 3;
        if (byte >= size) return 0;
        uint64_t w;
        std::memcpy(&w, buf + byte, 8);  // the buffer carries 8 bytes of slack
        w = __builtin_bswap64(w) << (pos & 7);
        return static_cast<uint32_t>(w >> (64 - count));
    }
    void flushbits(int count)
    {
        pos += static_cast<size_t>(count);
        if (pos > size * 8) {
            overrun = true;
            pos = size * 8;
        }
    }
    uint32_t getbits(int count)
    {
        const uint32_t v = showbits(count);
        flushbits(count);
        return v;
    }
    bool at_end() const { return pos >= size * 8; }
    // Consumes single bits until the next 17 bits are 0000 0000 0000 0000 1;
    // false (and at the end) when no start code is left.
    bool startCode();
    // Reads one code through a lookup; -1 for an invalid code.
    int getvlc(const VlcLut& t)
    {
        const uint32_t v = showbits(t.bits);
        const int s = t.sym[v];
        if (s < 0) return -1;
        flushbits(t.len[v]);
        return s;
    }
};
