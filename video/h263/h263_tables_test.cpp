// The code tables: every table is prefix-free and fits in a binary tree
// (Kraft sum at most 1), every code read back through the reading lookups
// gives its own entry, and written events read back as written; plus the
// scan tables and the codec-wide tables.
#include "video/h263/h263_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/common/assert_death.h"
#include "video/h263/h263_bits.h"

namespace {

std::string bits_of(Vlc v)
{
    std::string s;
    for (int i = v.len - 1; i >= 0; --i) s += ((v.code >> i) & 1) ? '1' : '0';
    return s;
}

void expect_prefix_free(const std::vector<Vlc>& codes, const char* name)
{
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        kraft += 1.0 / static_cast<double>(1u << codes[i].len);
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i == j) continue;
            const std::string a = bits_of(codes[i]), b = bits_of(codes[j]);
            EXPECT_NE(b.compare(0, a.size(), a), 0) << name << ": " << a << " is a prefix of " << b;
        }
    }
    EXPECT_LE(kraft, 1.0) << name;
}

// Reads one code of v through the lookup, with trailing bits after it.
int read_back(Vlc v, const VlcLut& lut, uint32_t trailing, int* consumed)
{
    BitWriter w;
    w.initbits();
    w.put(v);
    w.putbits(16, trailing);
    w.alignbits();
    std::vector<uint8_t> buf(w.buf.begin(), w.buf.begin() + static_cast<long>(w.bytes));
    buf.resize(buf.size() + 8, 0);
    BitReader r;
    r.init(buf.data(), w.bytes);
    const int s = r.getvlc(lut);
    *consumed = static_cast<int>(r.pos);
    return s;
}

TEST(CodeTables, PrefixFreeAndEveryCodeDecodesToItsEntry)
{
    ASSERT_EQ(initCodec(), 1);
    for (uint32_t trailing : {0u, 0xFFFFu, 0xA5A5u}) {
        int used;
        for (int i = 0; i < 9; ++i) {
            const int s = read_back(cbpcm_intra_tab[i], MCBPCtabintra(), trailing, &used);
            EXPECT_EQ(s, i == 8 ? kVlcStuffing : (((i & 3) << 4) | (i < 4 ? 3 : 4))) << i;
            EXPECT_EQ(used, cbpcm_intra_tab[i].len);
        }
        for (int i = 0; i < 25; ++i) {
            const int want = i == 20 ? kVlcStuffing : i > 20 ? (((i - 21) << 4) | 5) : (((i & 3) << 4) | (i >> 2));
            EXPECT_EQ(read_back(cbpcm_inter_tab[i], MCBPCtab(), trailing, &used), want) << i;
            EXPECT_EQ(used, cbpcm_inter_tab[i].len);
        }
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(read_back(cbpy_tab[i], CBPYtab(), trailing, &used), i);
            EXPECT_EQ(used, cbpy_tab[i].len);
        }
        for (int i = 0; i < 33; ++i) {
            EXPECT_EQ(read_back(mvtab[i], TMNMVtab(), trailing, &used), i);
            EXPECT_EQ(used, mvtab[i].len);
        }
        for (const TcoefCode& c : coeff_tab) {
            EXPECT_EQ(read_back(Vlc{c.code, c.len}, DCT3Dtab(), trailing, &used), (c.last << 12) | (c.run << 4) | c.level);
            EXPECT_EQ(used, c.len);
        }
        EXPECT_EQ(read_back(tcoef_escape, DCT3Dtab(), trailing, &used), kVlcEscape);
    }
    expect_prefix_free(std::vector<Vlc>(cbpcm_intra_tab, cbpcm_intra_tab + 9), "MCBPC intra");
    expect_prefix_free(std::vector<Vlc>(cbpcm_inter_tab, cbpcm_inter_tab + 25), "MCBPC inter");
    expect_prefix_free(std::vector<Vlc>(cbpy_tab, cbpy_tab + 16), "CBPY");
    // MVD with its sign bit: the full code of every value -16..16.
    std::vector<Vlc> mv;
    for (int i = 0; i < 33; ++i) {
        if (i == 0) {
            mv.push_back(mvtab[0]);
            continue;
        }
        for (int sgn = 0; sgn < 2; ++sgn)
            mv.push_back(Vlc{static_cast<uint16_t>((mvtab[i].code << 1) | sgn), static_cast<uint8_t>(mvtab[i].len + 1)});
    }
    expect_prefix_free(mv, "MVD");
    std::vector<Vlc> tc;
    for (const TcoefCode& c : coeff_tab) tc.push_back(Vlc{c.code, c.len});
    tc.push_back(tcoef_escape);
    expect_prefix_free(tc, "TCOEF");
    EXPECT_EQ(tc.size(), 103u);
}

TEST(CodeTables, TcoefCoversTheStandardEvents)
{
    // Each (LAST, RUN) has levels 1..n without gaps, as the table lists them.
    int max_level[2][64] = {};
    for (const TcoefCode& c : coeff_tab) {
        EXPECT_EQ(c.level, max_level[c.last][c.run] + 1) << int(c.last) << " " << int(c.run);
        max_level[c.last][c.run] = c.level;
    }
    EXPECT_EQ(max_level[0][0], 12);
    EXPECT_EQ(max_level[0][26], 1);
    EXPECT_EQ(max_level[0][27], 0);
    EXPECT_EQ(max_level[1][0], 3);
    EXPECT_EQ(max_level[1][40], 1);
}

TEST(CodeTables, ScanTablesAreInversePermutations)
{
    bool seen[64] = {};
    for (int i = 0; i < 64; ++i) {
        ASSERT_FALSE(seen[zig_zag_scan[i]]);
        seen[zig_zag_scan[i]] = true;
        EXPECT_EQ(zigzagnew[zig_zag_scan[i]], i);
    }
    // Neighbouring scan positions are neighbours in the block.
    for (int i = 1; i < 64; ++i) {
        const int a = zig_zag_scan[i - 1], b = zig_zag_scan[i];
        EXPECT_LE(std::abs(a / 8 - b / 8), 1);
        EXPECT_LE(std::abs(a % 8 - b % 8), 1);
    }
}

TEST(CodeTables, CodecWideTables)
{
    ASSERT_EQ(initCodec(), 1);
    EXPECT_EQ(clp[-384], 0);
    EXPECT_EQ(clp[-1], 0);
    EXPECT_EQ(clp[0], 0);
    EXPECT_EQ(clp[200], 200);
    EXPECT_EQ(clp[255], 255);
    EXPECT_EQ(clp[639], 255);
    EXPECT_EQ(abs_diff[0], 255);
    EXPECT_EQ(abs_diff[255 - 7], 7);
    EXPECT_EQ(STRENGTH[0], 1);
    EXPECT_EQ(STRENGTH[1], 1);
    EXPECT_EQ(STRENGTH[28], 12);
    EXPECT_EQ(STRENGTH[30], 12);
    for (int q = 1; q < 31; ++q) EXPECT_LE(STRENGTH[q - 1], STRENGTH[q]);
}

TEST(BitIo, WriterGrowsAndReaderStaysInside)
{
    BitWriter w;
    w.initbits();
    for (int i = 0; i < 40000; ++i) w.putbits(8, static_cast<uint32_t>(i));
    EXPECT_EQ(w.bytes, 40000u);
    EXPECT_EQ(w.buf[39999], static_cast<uint8_t>(39999));
    // Reads past the end give zeros and mark the reader, never leave it.
    std::vector<uint8_t> b = {0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    BitReader r;
    r.init(b.data(), 2);
    EXPECT_EQ(r.getbits(9), 0x1FFu);
    EXPECT_EQ(r.getbits(16), 0u);
    EXPECT_TRUE(r.overrun);
    EXPECT_FALSE(r.startCode());
}

// Codes of every length 1..32, mixed, through the buffer's first growth:
// the bytes equal the same bits written one at a time, and the count of
// bits written follows each code.
TEST(BitIo, WriterKeepsEveryBitAcrossLengthsAndGrowth)
{
    std::mt19937 rng(7);
    BitWriter w;
    w.initbits();
    std::vector<uint8_t> want;
    size_t nbits = 0;
    while (nbits < (kBitBufferStart + 100) * 8) {
        const int count = static_cast<int>(rng() % 32) + 1;
        const uint32_t value = rng();  // bits above count must be ignored
        w.putbits(count, value);
        for (int b = count - 1; b >= 0; --b, ++nbits) {
            if (nbits % 8 == 0) want.push_back(0);
            want.back() = static_cast<uint8_t>(want.back() | (((value >> b) & 1) << (7 - nbits % 8)));
        }
        ASSERT_EQ(w.bitcount(), nbits);
    }
    w.alignbits();
    ASSERT_EQ(w.bytes, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), w.buf.begin()));
}

// The writer takes one word at a time: a longer count would shift past its
// mask and write garbage bits into the picture.
TEST(BitIoDeathTest, WriterRefusesMoreThanAWord)
{
    BitWriter w;
    w.initbits();
    w.putbits(32, 0xFFFFFFFFu);
    EXPECT_EQ(w.bytes, 4u);
    DK_EXPECT_ASSERT("count <= 32", w.putbits(33, 1));
}

}  // namespace
