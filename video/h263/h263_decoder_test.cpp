// Decoder instances and reference slots, refusals of pictures it must not
// decode, damaged pictures, and the deblocking filter's arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/video/synthetic_clip.h"
#include "video/h263/h263.h"
#include "video/h263/h263_decoder.h"
#include "video/h263/h263_kernels.h"

namespace {

class Decoder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initCodec(), 1); }

    // Pictures of a small clip at 160x120 with the given importances.
    std::vector<std::vector<uint8_t>> code(const std::vector<int>& imps, int q = 7, int deblock = 0)
    {
        video_test::SyntheticClip clip(160, 120, static_cast<int>(imps.size()) + 2);
        H263Encoder* e = encoderInit(160, 120);
        setFrameQuant(e, q);
        setDeblockingFilter(e, deblock);
        std::vector<uint8_t> y(160 * 120), u(80 * 60), v(80 * 60);
        std::vector<std::vector<uint8_t>> out;
        recon_.clear();
        for (size_t n = 0; n < imps.size(); ++n) {
            clip.frame(static_cast<int>(n), y.data(), u.data(), v.data());
            const uint8_t* data;
            int len;
            EXPECT_EQ(encodeFrame(e, y.data(), u.data(), v.data(), imps[n], &data, &len), 1);
            out.emplace_back(data, data + len);
            recon_.emplace_back(getEncLum(e), getEncLum(e) + 160 * 128);
        }
        encoderDispose(e);
        return out;
    }
    static int dec(H263Decoder* d, const std::vector<uint8_t>& b)
    {
        return decodeFrame(d, b.data(), static_cast<int>(b.size()));
    }
    std::vector<std::vector<uint8_t>> recon_;
};

TEST_F(Decoder, InstancesShareOneLayerPerWidth)
{
    EXPECT_EQ(decoderInit(176, 144), nullptr);
    H263Decoder* a = decoderInit(160, 120);
    H263Decoder* b = decoderInit(160, 120);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->layer, b->layer);
    EXPECT_EQ(di_allocatedAG[0], 2);
    decoderDispose(a);
    EXPECT_EQ(di_allocatedAG[0], 1);
    EXPECT_NE(decLayerPtrAG[0], nullptr);
    decoderDispose(b);
    EXPECT_EQ(decLayerPtrAG[0], nullptr);
    H263Decoder* s = decoderInit(80, 60);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame[0]->width, 80);
    EXPECT_EQ(s->frame[0]->height, 64);
    decoderDispose(s);
    decoderDispose(nullptr);
}

TEST_F(Decoder, ReferenceSlotsFollowImportance)
{
    const auto pics = code({0, 1, 3, 3, 2, 3});
    H263Decoder* d = decoderInit(160, 120);
    EXPECT_EQ(dec(d, pics[1]), 3);  // importance 1 before any key frame
    EXPECT_EQ(getDecLum(d), nullptr);
    ASSERT_EQ(dec(d, pics[0]), 0);
    EXPECT_EQ(d->ref[1], d->frame[0]);
    EXPECT_EQ(d->ref[2], d->frame[0]);
    EXPECT_EQ(d->ref[3], d->frame[0]);
    ASSERT_EQ(dec(d, pics[1]), 0);
    EXPECT_EQ(d->ref[2], d->frame[1]);
    EXPECT_EQ(d->ref[3], d->frame[1]);
    // Two importance-3 pictures decode into alternating buffers.
    ASSERT_EQ(dec(d, pics[2]), 0);
    const FrameBuffer* first = d->ref[3];
    ASSERT_EQ(dec(d, pics[3]), 0);
    EXPECT_NE(d->ref[3], first);
    EXPECT_EQ(0, std::memcmp(getDecLum(d), recon_[3].data(), recon_[3].size()));
    ASSERT_EQ(dec(d, pics[4]), 0);
    ASSERT_EQ(dec(d, pics[5]), 0);
    EXPECT_EQ(0, std::memcmp(getDecLum(d), recon_[5].data(), recon_[5].size()));
    decoderDispose(d);
}

TEST_F(Decoder, RefusesWhatItCannotDecode)
{
    const auto pics = code({0, 3});
    H263Decoder* d = decoderInit(160, 120);
    // An inter picture claiming importance 0: no reference, result 3.
    std::vector<uint8_t> p = pics[1];
    // Importance byte: bits 134..141 (after four stamp entries and a flag).
    auto set_bits = [](std::vector<uint8_t>& b, int pos, int n, uint32_t v) {
        for (int i = 0; i < n; ++i) {
            const int bit = pos + i, byte = bit / 8, sh = 7 - bit % 8;
            const int val = (v >> (n - 1 - i)) & 1;
            b[static_cast<size_t>(byte)] = static_cast<uint8_t>((b[static_cast<size_t>(byte)] & ~(1 << sh)) | (val << sh));
        }
    };
    set_bits(p, 134, 8, 0);
    EXPECT_EQ(dec(d, p), 3);
    set_bits(p, 134, 8, 4);
    EXPECT_EQ(dec(d, p), 3);  // importance above 3
    ASSERT_EQ(dec(d, pics[0]), 0);
    struct Case {
        int pos, n;
        uint32_t v;
        const char* what;
    };
    const Case cases[] = {
        {30, 1, 0, "first type bit 0"},
        {35, 3, 0, "source format 0"},
        {38, 3, 2, "UFEP 2"},
        {41, 3, 6, "custom format code 6"},
        {45, 1, 1, "unrestricted vectors"},
        {47, 1, 1, "advanced prediction"},
        {59, 3, 2, "coding type 2"},
        {73, 9, 79, "width 320 in a 160 decoder"},
        {92, 5, 0, "quantiser 0"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = pics[0];
        set_bits(b, c.pos, c.n, c.v);
        const FrameBuffer* before = d->ref[3];
        EXPECT_EQ(dec(d, b), 2) << c.what;
        EXPECT_EQ(d->ref[3], before) << c.what;
    }
    EXPECT_EQ(decodeFrame(d, nullptr, 0), 2);
    const uint8_t eos[] = {0x00, 0x00, 0xFC};
    EXPECT_EQ(decodeFrame(d, eos, 3), 2);
    decoderDispose(d);
}

TEST_F(Decoder, CutPictureKeepsOlderContentBelowTheCut)
{
    const auto pics = code({0, 3});
    H263Decoder* d = decoderInit(160, 120);
    ASSERT_EQ(dec(d, pics[0]), 0);
    std::vector<uint8_t> first(getDecLum(d), getDecLum(d) + 160 * 128);
    std::vector<uint8_t> cut(pics[1].begin(), pics[1].begin() + static_cast<long>(pics[1].size() / 3));
    ASSERT_EQ(dec(d, cut), 0);
    // frame[3] was empty (zeroed): the rows the cut never reached stay 0.
    const uint8_t* y = getDecLum(d);
    EXPECT_EQ(y[160 * 127 + 159], 0);
    EXPECT_NE(0, std::memcmp(y, first.data(), 160 * 16));
    decoderDispose(d);
}

// The decoder deblocks each band as soon as the rows below it are rebuilt.
// Damaged pictures (flipped bits, cut data, a stray start code, bytes
// overwritten) must come out as with the filter run over the whole picture
// at its end: the rows a resync or a cut leaves alone included.
TEST_F(Decoder, DamagedPicturesDeblockAsWithTheWholePictureFilter)
{
    const std::vector<int> imps = {0, 3, 3, 2, 3, 1, 3, 3, 2, 3};
    const auto pics = code(imps, 13, 1);
    struct Damage {
        const char* what;
        int kind;  // 0 flip a bit, 1 cut, 2 write a group header, 3 overwrite a byte
        int at;    // per mille of the picture's length
    };
    const Damage damages[] = {
        {"none", 0, -1},         {"flip early", 0, 150}, {"flip middle", 0, 500}, {"flip late", 0, 900},
        {"cut", 1, 400},         {"cut late", 1, 950},   {"group 3 start", 2, 300}, {"group 1 start", 2, 700},
        {"byte 0x00", 3, 350},   {"byte 0xFF", 3, 600},
    };
    for (const Damage& dmg : damages) {
        std::vector<std::vector<uint8_t>> out[2];
        for (int behind = 0; behind < 2; ++behind) {
            H263Decoder* d = decoderInit(160, 120);
            ASSERT_NE(d, nullptr);
            d->layer->deblock_behind = behind == 1;
            for (size_t n = 0; n < pics.size(); ++n) {
                std::vector<uint8_t> b = pics[n];
                if (n % 3 == 1 && dmg.at >= 0) {
                    const size_t pos = 12 + (b.size() - 12) * static_cast<size_t>(dmg.at) / 1000;
                    switch (dmg.kind) {
                    case 0: b[pos] ^= static_cast<uint8_t>(0x10 >> (n % 4)); break;
                    case 1: b.resize(pos); break;
                    case 2:  // group 1 or 3, quantiser 20, then the picture's own bits
                        // (zeros enough to be found after whatever a code
                        // reader takes of them)
                        std::memset(&b[pos], 0, 6);
                        b[pos + 6] = static_cast<uint8_t>(0x80 | ((dmg.at > 500 ? 1 : 3) << 2));
                        b[pos + 7] = static_cast<uint8_t>(0xA0 | (b[pos + 7] & 7));
                        break;
                    default: b[pos] = dmg.at < 500 ? 0x00 : 0xFF; break;
                    }
                }
                dec(d, b);
                const uint8_t* planes[3] = {getDecLum(d), getDecCb(d), getDecCr(d)};
                const size_t sizes[3] = {160 * 128, 80 * 64, 80 * 64};
                std::vector<uint8_t> all;
                for (int p = 0; p < 3; ++p) all.insert(all.end(), planes[p], planes[p] + sizes[p]);
                out[behind].push_back(all);
            }
            decoderDispose(d);
        }
        for (size_t n = 0; n < pics.size(); ++n) EXPECT_TRUE(out[0][n] == out[1][n]) << dmg.what << " picture " << n;
    }
}

// A macroblock whose successor's data fail is rebuilt only if a later group
// header leads back to that successor; the blocks of the macroblocks read
// in between must not take the place of its own. Two stray group headers
// (group 6, then each group) at a sweep of positions: the pictures must
// equal those of reading every macroblock's blocks straight into its slot.
TEST_F(Decoder, PassedOverMacroblockIsRebuiltFromItsOwnBlocks)
{
    const auto pics = code({0, 3});
    H263Decoder* d[2] = {decoderInit(160, 120), decoderInit(160, 120)};
    ASSERT_NE(d[0], nullptr);
    ASSERT_NE(d[1], nullptr);
    auto group_header = [](std::vector<uint8_t>& b, size_t at, int group) {
        std::memset(&b[at], 0, 6);
        b[at + 6] = static_cast<uint8_t>(0x80 | (group << 2));
        b[at + 7] = static_cast<uint8_t>(0xA0 | (b[at + 7] & 7));  // quantiser 20
    };
    int mismatches = 0;
    for (size_t n = 0; n < pics.size(); ++n)
        for (size_t at = 12; at + 32 < pics[n].size(); at += 3)
            for (int group = 1; group < 8; ++group) {
                std::vector<uint8_t> b = pics[n];
                group_header(b, at, 6);
                group_header(b, at + 16, group);
                std::vector<uint8_t> out[2];
                for (int k = 0; k < 2; ++k) {
                    d[k]->layer->blocks_in_work = k == 0;
                    if (n > 0) dec(d[k], pics[0]);
                    dec(d[k], b);
                    out[k].assign(getDecLum(d[k]), getDecLum(d[k]) + 160 * 128);
                    out[k].insert(out[k].end(), getDecCb(d[k]), getDecCb(d[k]) + 80 * 64);
                    out[k].insert(out[k].end(), getDecCr(d[k]), getDecCr(d[k]) + 80 * 64);
                }
                if (out[0] != out[1] && ++mismatches <= 5)
                    ADD_FAILURE() << "picture " << n << " headers at byte " << at << ", group " << group;
            }
    EXPECT_EQ(mismatches, 0);
    d[0]->layer->blocks_in_work = true;
    decoderDispose(d[0]);
    decoderDispose(d[1]);
}

TEST_F(Decoder, UnchangedInputCodesEveryMacroblockAsNotCoded)
{
    H263Encoder* e = encoderInit(160, 120);
    std::vector<uint8_t> y(160 * 120), u(80 * 60, 128), v(80 * 60, 128);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 % 251);
    const uint8_t* data;
    int len;
    ASSERT_EQ(encodeFrame(e, y.data(), u.data(), v.data(), 0, &data, &len), 1);
    std::vector<uint8_t> key(data, data + len);
    // The second picture predicts from the reconstruction, which is not the
    // input; code the reconstruction itself so the residual is zero.
    std::vector<uint8_t> ry(getEncLum(e), getEncLum(e) + 160 * 120);
    std::vector<uint8_t> ru(getEncCb(e), getEncCb(e) + 80 * 60), rv(getEncCr(e), getEncCr(e) + 80 * 60);
    ASSERT_EQ(encodeFrame(e, ry.data(), ru.data(), rv.data(), 3, &data, &len), 1);
    // Header (143 bits) plus 80 one-bit macroblocks, padded: 28 bytes.
    EXPECT_EQ(len, (143 + 80 + 7) / 8);
    std::vector<uint8_t> skip(data, data + len);
    H263Decoder* d = decoderInit(160, 120);
    ASSERT_EQ(dec(d, key), 0);
    ASSERT_EQ(dec(d, skip), 0);
    EXPECT_EQ(0, std::memcmp(getDecLum(d), ry.data(), ry.size()));
    EXPECT_EQ(0, std::memcmp(getDecLum(d), getEncLum(e), ry.size()));
    EXPECT_EQ(encodeFrame(e, y.data(), u.data(), v.data(), 4, &data, &len), 0);
    encoderDispose(e);
    decoderDispose(d);
}

TEST_F(Decoder, EncoderQuantiserBounds)
{
    H263Encoder* e = encoderInit(160, 120);
    EXPECT_EQ(setFrameQuant(e, 2), 0);
    EXPECT_EQ(setFrameQuant(e, 31), 0);
    EXPECT_EQ(setFrameQuant(e, 3), 1);
    EXPECT_EQ(setFrameQuant(e, 12), 1);
    std::vector<uint8_t> y(160 * 120, 90), u(80 * 60, 128), v(80 * 60, 128);
    const uint8_t* data;
    int len;
    ASSERT_EQ(encodeFrame(e, y.data(), u.data(), v.data(), 0, &data, &len), 1);
    // Quantiser field: bits 92..96 of the extended header.
    EXPECT_EQ(((data[11] & 0x0F) << 1) | (data[12] >> 7), 12);
    encoderDispose(e);
    EXPECT_EQ(encoderInit(720, 576), nullptr);
    EXPECT_EQ(encoderInit(161, 120), nullptr);
}

TEST(Deblocking, FilterArithmetic)
{
    struct Case {
        uint8_t in[4];
        int strength;
        uint8_t out[4];
    };
    const Case cases[] = {
        {{100, 100, 140, 140}, 12, {104, 109, 131, 136}},  // the QUANT 31 example
        {{0, 0, 40, 40}, 1, {0, 0, 40, 40}},               // a strong edge stays
        {{100, 100, 100, 100}, 5, {100, 100, 100, 100}},
        // d = -3 at strength 3: d1 = -3, lim 2 (not 1): s0 - d2, s3 + d2 with d2 = -2.
        {{108, 102, 94, 100}, 3, {106, 99, 97, 102}},
    };
    // Every build, across a horizontal edge (16 and 32 samples along it)
    // and across one and four vertical edges (16 rows); the samples between
    // the vertical edges stay as they are.
    for (int level = 0; level <= best_kernel_level(); ++level) {
        ASSERT_EQ(select_kernels(level), level);
        for (const Case& c : cases) {
            for (const int n : {16, 32}) {
                uint8_t rows[4][32];
                for (int i = 0; i < 4; ++i) std::memset(rows[i], c.in[i], sizeof rows[i]);
                uint8_t st[4];
                std::memset(st, c.strength, sizeof st);
                g_kernels.deblock_h(rows[2], 32, st, n);
                for (int k = 0; k < n; ++k)
                    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i][k], c.out[i]) << "level " << level << " sample " << i;
            }
            for (const int edges : {1, 4}) {
                // Edge k's samples are columns 8k + 2 .. 8k + 5.
                uint8_t cols[16][40];
                std::memset(cols, 77, sizeof cols);
                for (auto& r : cols)
                    for (int k = 0; k < edges; ++k) std::memcpy(&r[8 * k + 2], c.in, 4);
                uint8_t band[4][2];
                std::memset(band, c.strength, sizeof band);
                g_kernels.deblock_v(&cols[0][4], 40, band, edges, 16);
                for (auto& r : cols)
                    for (int x = 0; x < 40; ++x) {
                        const int k = (x - 2) / 8, i = (x - 2) % 8;
                        const bool edge = x >= 2 && k < edges && i < 4;
                        EXPECT_EQ(r[x], edge ? c.out[i] : 77) << "level " << level << " edges " << edges << " column " << x;
                    }
            }
        }
    }
    select_kernels(best_kernel_level());
}

}  // namespace
