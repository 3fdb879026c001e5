// Bit writer growth and the reader's start-code search.
#include "video/h263/h263_bits.h"

// The buffer doubles from its start to its limit.
static_assert(kBitBufferMax % kBitBufferStart == 0 &&
              ((kBitBufferMax / kBitBufferStart) & (kBitBufferMax / kBitBufferStart - 1)) == 0);

bool BitWriter::initbits()
{
    buf.assign(kBitBufferStart, 0);
    reset();
    return true;
}

void BitWriter::putbits_slow(int count, uint32_t value)
{
    // At most one word at a time, onto fewer than 8 pending bits.
    if (full || count <= 0) return;
    acc = (acc << count) | (value & ((count == 32) ? 0xFFFFFFFFu : ((1u << count) - 1)));
    nacc += count;
    while (nacc >= 8) {
        if (bytes >= buf.size()) {
            // initbits_2x: double, up to the limit; past it the rest is lost.
            if (buf.size() * 2 > kBitBufferMax) {
                full = true;
                nacc = 0;
                return;
            }
            buf.resize(buf.size() * 2, 0);
        }
        nacc -= 8;
        buf[bytes++] = static_cast<uint8_t>(acc >> nacc);
    }
    acc &= (uint64_t{1} << nacc) - 1;
}

int BitWriter::alignbits()
{
    if (nacc == 0) return 0;
    const int n = 8 - nacc;
    putbits(n, 0);
    return n;
}

bool BitReader::startCode()
{
    // Byte-wise fast path would change which start code a damaged picture
    // resynchronises to; the search stays bit by bit as the format reads it.
    while (!at_end()) {
        if (showbits(17) == 1) return true;
        flushbits(1);
    }
    return false;
}
