// The compression layer against zlib itself: one-shot buffers, and a stream
// whose updates each end in a sync flush, so a plain inflate stream fed
// update by update gives back exactly the bytes of each update.
#include "session/screen_lz.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((i % 7 == 0) ? (seed >> 16) : i / 13);
    }
    return b;
}

TEST(ScreenLz, OneShotRoundTripsAndReportsWhatDidNotFit)
{
    const Bytes in = pattern(10000, 1);
    Bytes packed(in.size());
    uint32_t n = static_cast<uint32_t>(packed.size());
    EXPECT_EQ(LZ_compress(packed.data(), &n, in.data(), static_cast<uint32_t>(in.size())), Z_OK);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, in.size());

    Bytes out(in.size());
    uint32_t m = static_cast<uint32_t>(out.size());
    LZ_decompress(packed.data(), n, out.data(), &m);
    EXPECT_EQ(m, in.size());
    EXPECT_EQ(out, in);

    // Too small an output, or a cut input: length 0.
    uint32_t small = 8;
    LZ_compress(packed.data(), &small, in.data(), static_cast<uint32_t>(in.size()));
    EXPECT_EQ(small, 0u);
    uint32_t cut = static_cast<uint32_t>(out.size());
    LZ_decompress(packed.data(), n / 2, out.data(), &cut);
    EXPECT_EQ(cut, 0u);
}

TEST(ScreenLz, EachStreamUpdateEndsFlushedAndInflatesOnItsOwn)
{
    T_LzC* c = LZ_CNew();
    ASSERT_NE(c, nullptr);
    T_LzD* d = LZ_DNew();
    ASSERT_NE(d, nullptr);
    z_stream plain{};
    ASSERT_EQ(inflateInit(&plain), Z_OK);

    for (uint32_t update = 0; update < 4; update++) {
        // Repeats across updates, so later ones lean on the history.
        const Bytes blocks = pattern(128 * (update + 1), update % 2);
        Bytes out(blocks.size() + 64);
        LZ_CSetOutput(c, out.data(), static_cast<uint32_t>(out.size()));
        for (size_t i = 0; i < blocks.size(); i += 128) LZ_CUpdate(c, blocks.data() + i, 128);
        const uint32_t n = LZ_CFlush(c);
        ASSERT_GE(n, 4u);
        const Bytes marker = {0, 0, 0xFF, 0xFF};
        EXPECT_EQ(Bytes(out.begin() + n - 4, out.begin() + n), marker) << "update " << update;

        Bytes got(blocks.size());
        plain.next_in = out.data();
        plain.avail_in = n;
        plain.next_out = got.data();
        plain.avail_out = static_cast<uInt>(got.size());
        inflate(&plain, Z_SYNC_FLUSH);
        EXPECT_EQ(plain.avail_in, 0u);
        EXPECT_EQ(plain.avail_out, 0u);
        EXPECT_EQ(got, blocks);

        // Our own stream, 128 bytes at a time; the input is used up exactly
        // at the last block.
        LZ_DSetInput(d, out.data(), n);
        Bytes mine(blocks.size());
        uint32_t left = 0;
        for (size_t i = 0; i < mine.size(); i += 128) {
            uint32_t produced = 0;
            left = LZ_DUpdate(d, mine.data() + i, 128, &produced);
            EXPECT_EQ(produced, 128u);
        }
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(mine, blocks);
    }
    inflateEnd(&plain);
    LZ_CDelete(c);
    LZ_DDelete(d);
}

TEST(ScreenLz, ResetStartsTheDecompressorOver)
{
    T_LzC* c = LZ_CNew();
    T_LzD* d = LZ_DNew();
    const Bytes block = pattern(128, 3);
    Bytes out(512), got(128);
    LZ_CSetOutput(c, out.data(), 512);
    LZ_CUpdate(c, block.data(), 128);
    uint32_t n = LZ_CFlush(c);
    LZ_DSetInput(d, out.data(), n);
    LZ_DUpdate(d, got.data(), 128);
    // A new stream's first update only inflates after a reset.
    LZ_CDelete(c);
    c = LZ_CNew();
    LZ_CSetOutput(c, out.data(), 512);
    LZ_CUpdate(c, block.data(), 128);
    n = LZ_CFlush(c);
    LZ_DReset(d);
    got.assign(128, 0);
    LZ_DSetInput(d, out.data(), n);
    uint32_t produced = 0;
    EXPECT_EQ(LZ_DUpdate(d, got.data(), 128, &produced), 0u);
    EXPECT_EQ(produced, 128u);
    EXPECT_EQ(got, block);
    LZ_CDelete(c);
    LZ_DDelete(d);
}

}  // namespace
