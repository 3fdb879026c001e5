// The transform codecs' entropy codes: known byte strings, zero runs, the
// band-map runs and their code, room limits, and reads past a section.
#include "audio/codecs/mdft_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/common/assert_death.h"

namespace {

// The buffer starts at the full room and shrinks to the returned length, so comparing the result
// with a byte string checks the length as well as the bits.
std::vector<uint8_t> enc512(std::vector<int16_t> v, int32_t room = 64)
{
    std::vector<uint8_t> out(static_cast<size_t>(room));
    out.resize(static_cast<size_t>(mdft_bit_encode(v.data(), static_cast<int32_t>(v.size()), out.data(), room)));
    return out;
}
std::vector<uint8_t> enc64(std::vector<int16_t> v, int32_t room = 64)
{
    std::vector<uint8_t> out(static_cast<size_t>(room));
    out.resize(static_cast<size_t>(mdft64_bit_encode(v.data(), static_cast<int32_t>(v.size()), out.data(), room)));
    return out;
}

TEST(MdftBits, KnownValueSequences)
{
    // Two single 0 bits, then 3 as 111 0 0 0 (three ones, closing 0, sign, one extra bit) and -1
    // as 1 0 1 give 00111000 101, padded to 38 A0. The two trailing zeros are not coded.
    EXPECT_EQ(enc512({0, 0, 3, -1, 0, 0}), (std::vector<uint8_t>{0x38, 0xA0}));
    // The run of two zeros is one group, 0 01, so the same words start a bit later: 00111100 0101.
    EXPECT_EQ(enc64({0, 0, 3, -1, 0, 0}), (std::vector<uint8_t>{0x3C, 0x50}));
    // -70 falls in the last class, 65 to 128: eight ones with no closing 0, the sign 1, then 70 -
    // 65 = 5 in six bits.
    EXPECT_EQ(enc512({5, -70, 0, 0, 0, 0, 0, 2}), (std::vector<uint8_t>{0xF0, 0xFF, 0x8A, 0x0C}));
    EXPECT_EQ(enc64({5, -70, 0, 0, 0, 0, 0, 2}), (std::vector<uint8_t>{0xF0, 0xFF, 0x8A, 0x06, 0x00}));
}

TEST(MdftBits, ZeroRunGroupsOfThe64Family)
{
    struct Case {
        int zeros;
        // The counts sit on both sides of each step in group number: k groups reach at most 4 + 16
        // + ... + 4^k zeros, so 4, 20, 84 and 340 are the longest runs of one to four groups.
        int groups;
    } cases[] = {{1, 1}, {4, 1}, {5, 2}, {20, 2}, {21, 3}, {84, 3}, {85, 4}, {340, 4}, {341, 5}};
    for (const Case& c : cases) {
        std::vector<int16_t> v(static_cast<size_t>(c.zeros), 0);
        v.push_back(1);
        auto bytes = enc64(v, 100);
        // Three bits per group, plus the three of the closing +1.
        int bits = 3 * c.groups + 3;
        EXPECT_EQ(static_cast<int>(bytes.size()), (bits + 7) / 8) << c.zeros;
        // Asking for three values more than were coded makes the decoder go through the padding
        // bits, which must not turn into values.
        std::vector<int16_t> back(v.size() + 3);
        mdft64_bit_decode(bytes.data(), static_cast<int32_t>(bytes.size()), back.data(), static_cast<int32_t>(back.size()));
        v.resize(back.size(), 0);
        EXPECT_EQ(back, v) << c.zeros;
    }
    // 4 zeros: 0 1 1; 5 zeros: 000 000; 20 zeros: 011 011 (each then "1 0 0" for +1).
    EXPECT_EQ(enc64({0, 0, 0, 0, 1}), (std::vector<uint8_t>{0x70}));
    // Reading back, the first group gives 1 and the second makes it 4 * 1 + 1 = 5; for twenty
    // zeros it is 4 * 4 + 4.
    EXPECT_EQ(enc64({0, 0, 0, 0, 0, 1}), (std::vector<uint8_t>{0x02, 0x00}));
    std::vector<int16_t> twenty(20, 0);
    twenty.push_back(1);
    EXPECT_EQ(enc64(twenty), (std::vector<uint8_t>{0x6E, 0x00}));
}

TEST(MdftBits, RandomSequencesRoundTripInBothFamilies)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; round++) {
        std::vector<int16_t> v(422);
        for (auto& x : v) {
            int r = static_cast<int>(rng() % 10);
            // Non-zero draws stay within -128 to 128, the range the code carries exactly, so
            // equality can be demanded.
            x = r < 6 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 257) - 128);
        }
        // No word is longer than 15 bits, so 422 values need under 800 bytes and the room rule
        // never cuts a sequence.
        std::vector<uint8_t> out(2000);
        std::vector<int16_t> back(422);
        int32_t n = mdft_bit_encode(v.data(), 422, out.data(), 2000);
        mdft_bit_decode(out.data(), n, back.data(), 422);
        EXPECT_EQ(back, v);
        n = mdft64_bit_encode(v.data(), 422, out.data(), 2000);
        mdft64_bit_decode(out.data(), n, back.data(), 422);
        EXPECT_EQ(back, v);
    }
}

TEST(MdftBits, MagnitudeAbove128IsSentAs128)
{
    for (int16_t x : {200, -200}) {
        auto b = enc512({x});
        // The 9s show that both entries are written: the word takes 15 bits of two bytes, and the
        // one padding bit decodes as the second value's 0.
        int16_t back[2] = {9, 9};
        mdft_bit_decode(b.data(), static_cast<int32_t>(b.size()), back, 2);
        EXPECT_EQ(back[0], x > 0 ? 128 : -128);
        EXPECT_EQ(back[1], 0);
    }
}

TEST(MdftBits, RoomStopsCodingFourBytesShortAndLeavesTheRestZero)
{
    std::vector<int16_t> v(100, -100);  // 15 bits each
    std::vector<uint8_t> out(20, 0xEE);
    int32_t n = mdft_bit_encode(v.data(), 100, out.data(), 20);
    // The mark is byte 16. Eight words end at bit 120, so a ninth is started and runs to bit 135,
    // but only 16 bytes are returned. Its eight ones arrive without sign or extra bits and decode
    // as +65, which is why the zero check skips that entry.
    EXPECT_LE(n, 20);
    std::vector<int16_t> back(100);
    mdft_bit_decode(out.data(), n, back.data(), 100);
    int written = 0;
    while (written < 100 && back[written] == -100) written++;
    EXPECT_EQ(written, 8);  // 8 words of 15 bits fill 15 of the 16 bytes before the mark
    // The ninth word began before the mark; its last partial byte is not
    // written, so it arrives cut. Everything after it reads as 0.
    for (int i = written + 1; i < 100; i++) EXPECT_EQ(back[i], 0) << i;
    // A long run of zero bits cannot carry the coder past its room.
    std::vector<int16_t> runs(3000, 0);
    runs.push_back(1);
    // The run and its value need 3003 bits against a room of 160, so both are left out and nothing
    // is written.
    EXPECT_EQ(mdft_bit_encode(runs.data(), 3001, out.data(), 20), 0);
}

TEST(MdftBits, CutSectionDecodesWhatItCarries)
{
    auto full = enc64({5, -70, 0, 0, 0, 0, 0, 2});
    int16_t back[8];
    mdft64_bit_decode(full.data(), 1, back, 8);  // only the 5 arrives whole
    EXPECT_EQ(back[0], 5);
    for (int i = 1; i < 8; i++) EXPECT_EQ(back[i], 0);
    // A run whose groups never end is clipped to the values wanted.
    std::vector<uint8_t> zeros(64, 0);
    std::vector<int16_t> many(422, 3);
    // The run grows 1, 5, 21, 85, 341, 1365 and then stops, having passed the 422 wanted.
    mdft64_bit_decode(zeros.data(), 64, many.data(), 422);
    for (int16_t x : many) EXPECT_EQ(x, 0);
}

TEST(MdftBandMap, RunListsOfSingleBands)
{
    struct Case {
        std::vector<uint8_t> flags;
        std::vector<uint8_t> runs;
    };
    std::vector<Case> cases = {
        {{0, 0, 1, 1, 1, 0, 0, 0}, {2, 2, 255}},
        {std::vector<uint8_t>(8, 1), {0, 7}},
        {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 255}},
        {{0, 1, 0, 1, 0, 1, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t map[kMdft512MapBytes] = {};
        // Any non-zero step makes a band's flags count. With only band 32 set, the run list ends
        // with its runs, and entries after them are not read back.
        map[32] = 3;
        std::copy(c.flags.begin(), c.flags.end(), map + 48);
        uint8_t runs[kMdft512RunBytes];
        int32_t n = mdft_qrun_count(map, runs);
        ASSERT_EQ(n, 48 + static_cast<int32_t>(c.runs.size()));
        EXPECT_EQ(std::vector<uint8_t>(runs + 48, runs + n), c.runs);
        uint8_t back[kMdft512MapBytes];
        ASSERT_TRUE(mdft_qrun_uncount(runs, back));
        EXPECT_EQ(std::vector<uint8_t>(back, back + kMdft512MapBytes), std::vector<uint8_t>(map, map + kMdft512MapBytes));
    }
    // Band 47's 65 flags all 1; 1 then all 0.
    uint8_t map[kMdft512MapBytes] = {};
    map[47] = 1;
    std::fill(map + 48 + (447 - 63), map + kMdft512MapBytes, 1);
    uint8_t runs[kMdft512RunBytes];
    ASSERT_EQ(mdft_qrun_count(map, runs), 50);
    EXPECT_EQ(runs[48], 0);
    EXPECT_EQ(runs[49], 64);
    std::fill(map + 48 + (447 - 63) + 1, map + kMdft512MapBytes, 0);
    ASSERT_EQ(mdft_qrun_count(map, runs), 51);
    EXPECT_EQ((std::vector<uint8_t>{runs[48], runs[49], runs[50]}), (std::vector<uint8_t>{0, 0, 255}));
}

TEST(MdftBandMap, KnownTwentyByteSection)
{
    uint8_t map[kMdft512MapBytes] = {};
    map[32] = 3;
    const uint8_t flags[8] = {0, 0, 1, 1, 1, 0, 0, 0};
    std::copy(flags, flags + 8, map + 48);
    uint8_t runs[kMdft512RunBytes], out[255];
    int32_t w = mdft_qrun_encode(runs, mdft_qrun_count(map, runs), out, 255);
    std::vector<uint8_t> want(20, 0);
    // Band 32's step 3 is bits 96 to 98, hence 011 at the top of byte 12. The 48 steps fill 18
    // bytes; runs 2, 2, 255 follow as 1001, 110000 and 00.
    want[12] = 0x60;
    want[18] = 0x9C;
    EXPECT_EQ(std::vector<uint8_t>(out, out + w), want);
    uint8_t back_runs[kMdft512RunBytes], back[kMdft512MapBytes];
    mdft_qrun_decode(out, w, back_runs);
    ASSERT_TRUE(mdft_qrun_uncount(back_runs, back));
    EXPECT_EQ(std::vector<uint8_t>(back, back + kMdft512MapBytes), std::vector<uint8_t>(map, map + kMdft512MapBytes));
}

TEST(MdftBandMap, SilentMapRoomAndOverrun)
{
    uint8_t map[kMdft512MapBytes] = {}, runs[kMdft512RunBytes], out[255];
    EXPECT_EQ(mdft_qrun_encode(runs, mdft_qrun_count(map, runs), out, 255), 18);
    map[5] = 7;
    int32_t n = mdft_qrun_count(map, runs);
    EXPECT_EQ(mdft_qrun_encode(runs, n, out, 17), 0);
    uint8_t back[kMdft512MapBytes];
    // With no bytes at all every step reads as 0, a valid silent map, so the result is true.
    mdft_qrun_decode(out, 0, runs);
    ASSERT_TRUE(mdft_qrun_uncount(runs, back));
    for (int b = 0; b < 48; b++) EXPECT_EQ(back[b], 0);
    // Band 32 (8 lines) described as 5 zeros then 6 ones: the map decodes as silence.
    std::fill(runs, runs + kMdft512RunBytes, 0);
    // A valid step in another band shows that an overrun clears the whole map, not just the band
    // at fault.
    runs[3] = 2;
    runs[32] = 4;
    runs[48] = 5;
    runs[49] = 5;
    EXPECT_FALSE(mdft_qrun_uncount(runs, back));
    for (int b = 0; b < 48; b++) EXPECT_EQ(back[b], 0);
}

// A run list is at most the 560 bytes of its buffer and starts with the 48
// step indices; a longer count would read past the caller's runs.
TEST(MdftBandMapDeathTest, RunCountOutsideTheListStops)
{
    uint8_t runs[kMdft512RunBytes] = {}, out[1024];
    DK_EXPECT_ASSERT("n <= kMdft512RunBytes", mdft_qrun_encode(runs, kMdft512RunBytes + 1, out, 1024));
    DK_EXPECT_ASSERT("n >= kMdft512Bands", mdft_qrun_encode(runs, kMdft512Bands - 1, out, 1024));
}

TEST(MdftBandMap, RandomMapsRoundTripThroughTheCode)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 40; round++) {
        uint8_t map[kMdft512MapBytes] = {};
        for (int b = 0; b < 48; b++) map[b] = static_cast<uint8_t>(rng() % 8);
        for (int b = 32; b < 48; b++) {
            // Flags of a band with step 0 are not coded, so they must stay 0 for the maps to
            // compare equal.
            if (!map[b]) continue;
            int first = kMdft512BandFirst[b], end = kMdft512BandFirst[b + 1];
            // Each flag is 1 with a chance of p in 4; p = 0 gives a band with a step but no kept
            // line, coded as a lone 255.
            int p = static_cast<int>(rng() % 4);
            for (int l = first; l < end; l++) map[48 + l - 63] = static_cast<uint8_t>(rng() % 4 < static_cast<unsigned>(p) ? 1 : 0);
        }
        uint8_t runs[kMdft512RunBytes], out[255], back_runs[kMdft512RunBytes], back[kMdft512MapBytes];
        int32_t w = mdft_qrun_encode(runs, mdft_qrun_count(map, runs), out, 255);
        mdft_qrun_decode(out, w, back_runs);
        ASSERT_TRUE(mdft_qrun_uncount(back_runs, back));
        ASSERT_EQ(std::vector<uint8_t>(back, back + kMdft512MapBytes), std::vector<uint8_t>(map, map + kMdft512MapBytes)) << round;
    }
}

}  // namespace
