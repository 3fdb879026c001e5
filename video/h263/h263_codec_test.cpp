// The codec end to end: the first header's exact bytes, the decoder's
// reference slots by importance, and the contract peers rely on: at every
// size, over random importance sequences with pictures dropped the way the
// receiver drops them, every decoded picture equals the encoder's
// reconstruction byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/video/synthetic_clip.h"
#include "video/h263/h263.h"
#include "video/h263/h263_decoder.h"
#include "video/h263/h263_internal.h"

namespace {

struct Planes {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Planes(int width, int height)
        : w(width), h(height), y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w) * h / 4), v(u.size())
    {
    }
};

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initCodec(), 1); }
};

std::vector<uint8_t> encode_one(H263Encoder* e, const Planes& p, int importance)
{
    const uint8_t* data = nullptr;
    int len = 0;
    if (!encodeFrame(e, p.y.data(), p.u.data(), p.v.data(), importance, &data, &len)) return {};
    return std::vector<uint8_t>(data, data + len);
}

TEST_F(CodecTest, FirstHeaderOf160x120IsExact)
{
    H263Encoder* e = encoderInit(160, 120);
    ASSERT_NE(e, nullptr);
    Planes p(160, 120);
    std::memset(p.y.data(), 128, p.y.size());
    std::memset(p.u.data(), 128, p.u.size());
    std::memset(p.v.data(), 128, p.v.size());
    const auto bytes = encode_one(e, p, 2);  // the first picture is importance 0 whatever is asked
    const uint8_t want[12] = {0x00, 0x00, 0x80, 0x02, 0x18, 0xD0, 0x01, 0x00, 0x11, 0x09, 0xE1, 0xE3};
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), want, 12));
    // Bits 97..142 are the supplemental data: stamp 0 in four entries,
    // importance 0, final 0; then the first macroblock's MCBPC '1' at bit 143.
    auto bit = [&](int i) { return (bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1; };
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(bit(97 + 9 * k), 1);
        for (int j = 1; j < 9; ++j) EXPECT_EQ(bit(97 + 9 * k + j), 0);
    }
    EXPECT_EQ(bit(142), 0);
    EXPECT_EQ(bit(143), 1);
    // A flat picture reconstructs flat.
    for (int i = 0; i < 160 * 120; ++i) ASSERT_EQ(getEncLum(e)[i], 128);
    encoderDispose(e);
}

// Drops as the receiver does: a picture is decodable only when the picture
// it refers to was decoded.
struct DropModel {
    int enc_ref[4] = {0, 0, 0, 0};  // stamp each level refers to (sender)
    int dec_ref[4] = {-1, -1, -1, -1};
    // Returns the reference stamp of picture n of importance i (sender side).
    int send(int n, int i)
    {
        const int r = enc_ref[i];
        for (int j = i + 1; j <= 3; ++j) enc_ref[j] = n;
        if (i == 3) enc_ref[3] = n;
        return r;
    }
    bool usable(int i, int ref) const { return i == 0 || dec_ref[i] == ref; }
    void decoded(int n, int i)
    {
        for (int j = i + 1; j <= 3; ++j) dec_ref[j] = n;
        if (i == 3) dec_ref[3] = n;
    }
};

struct SizeCase {
    int w, h;
};

class EncoderDecoderMatch : public CodecTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EncoderDecoderMatch, EveryDecodedPictureEqualsTheReconstruction)
{
    const SizeCase sc = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    const int frames = 24;
#else
    const int frames = 60;
#endif
    video_test::SyntheticClip clip(sc.w, sc.h, frames);
    const int W = (sc.w + 15) & ~15, H = (sc.h + 15) & ~15;
    for (int run = 0; run < 2; ++run) {
        std::mt19937 rng(1234 + run * 77 + sc.w);
        H263Encoder* e = encoderInit(sc.w, sc.h);
        H263Decoder* d = decoderInit(sc.w, sc.h);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(d, nullptr);
        setFrameQuant(e, run ? 13 : 5);
        setDeblockingFilter(e, run);  // deblocking with the coarser quantiser
        DropModel dm;
        Planes p(sc.w, sc.h);
        int decoded = 0, dropped = 0;
        for (int n = 0; n < frames; ++n) {
            clip.frame(n, p.y.data(), p.u.data(), p.v.data());
            const int imp = n == 0 ? 0 : static_cast<int>(rng() % 16 == 0 ? 0 : 1 + rng() % 3);
            const auto bytes = encode_one(e, p, imp);
            ASSERT_FALSE(bytes.empty());
            const int ref = dm.send(n, imp);
            const bool lose = imp > 0 && rng() % 6 == 0;
            if (lose || !dm.usable(imp, ref)) {
                ++dropped;
                continue;
            }
            ASSERT_EQ(decodeFrame(d, bytes.data(), static_cast<int>(bytes.size())), 0) << "picture " << n;
            dm.decoded(n, imp);
            ++decoded;
            ASSERT_EQ(0, std::memcmp(getDecLum(d), getEncLum(e), static_cast<size_t>(W) * H)) << "picture " << n;
            ASSERT_EQ(0, std::memcmp(getDecCb(d), getEncCb(e), static_cast<size_t>(W) * H / 4)) << "picture " << n;
            ASSERT_EQ(0, std::memcmp(getDecCr(d), getEncCr(e), static_cast<size_t>(W) * H / 4)) << "picture " << n;
        }
        EXPECT_GE(decoded, frames / 3);  // enough pictures survive the drops to compare
        EXPECT_GT(dropped, 0);
        encoderDispose(e);
        decoderDispose(d);
    }
}

INSTANTIATE_TEST_SUITE_P(AllSizes, EncoderDecoderMatch,
                         ::testing::Values(SizeCase{80, 60}, SizeCase{160, 120}, SizeCase{320, 240},
                                           SizeCase{640, 480}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

}  // namespace

namespace {

// Round trip of the synthetic clip: Y-PSNR falls as the quantiser grows and
// is at least 32 dB at quantiser 7 (the default quality's neighbour).
struct RoundTripCase {
    int w, h;
};

class RoundTrip : public CodecTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, PsnrFallsWithQuantiser)
{
    const RoundTripCase rc = GetParam();
    // 300 frames at 320x240; at 640x480 the first 100 (cut at 50) keep the
    // suite short. The sanitizer build codes fewer; the property still shows.
#if defined(__SANITIZE_ADDRESS__)
    const int frames = rc.w > 320 ? 16 : 40;
#else
    const int frames = rc.w > 320 ? 100 : 300;
#endif
    video_test::SyntheticClip clip(rc.w, rc.h, frames);
    const int quants[4] = {4, 7, 13, 21};
    double mean_psnr[4] = {};
    size_t total_bytes[4] = {};
    Planes p(rc.w, rc.h);
    const int W = (rc.w + 15) & ~15;
    H263Encoder* e[4];
    H263Decoder* d[4];
    for (int k = 0; k < 4; ++k) {
        e[k] = encoderInit(rc.w, rc.h);
        d[k] = decoderInit(rc.w, rc.h);
        ASSERT_TRUE(e[k] && d[k]);
        setFrameQuant(e[k], quants[k]);
        setDeblockingFilter(e[k], quants[k] > 8);
    }
    // The four quantisers code the same frames side by side.
    for (int n = 0; n < frames; ++n) {
        clip.frame(n, p.y.data(), p.u.data(), p.v.data());
        // A key frame every 64, importance 1 every 16, 2 every 4.
        const int imp = n % 64 == 0 ? 0 : n % 16 == 0 ? 1 : n % 4 == 0 ? 2 : 3;
        for (int k = 0; k < 4; ++k) {
            const auto bytes = encode_one(e[k], p, imp);
            total_bytes[k] += bytes.size();
            ASSERT_EQ(decodeFrame(d[k], bytes.data(), static_cast<int>(bytes.size())), 0);
            mean_psnr[k] += video_test::psnr(p.y.data(), getDecLum(d[k]), rc.w, rc.h, rc.w, W) / frames;
        }
    }
    for (int k = 0; k < 4; ++k) {
        encoderDispose(e[k]);
        decoderDispose(d[k]);
    }
    for (int k = 0; k < 4; ++k)
        std::printf("  %dx%d q%-2d  Y-PSNR %.2f dB  %zu bytes\n", rc.w, rc.h, quants[k], mean_psnr[k], total_bytes[k]);
    EXPECT_GE(mean_psnr[1], 32.0);
    for (int k = 1; k < 4; ++k) {
        EXPECT_LT(mean_psnr[k], mean_psnr[k - 1]);
        EXPECT_LT(total_bytes[k], total_bytes[k - 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Clip, RoundTrip, ::testing::Values(RoundTripCase{320, 240}, RoundTripCase{640, 480}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

}  // namespace

namespace {

// With the deblocking filter asked for, each picture's header says whether
// it was filtered, and the encoder filters only where that brings the
// pictures closer to the input: not on a checkerboard whose edges lie on
// the block edges (the filter would smooth real edges), but on smooth
// content coded coarsely enough to show blocks. Either way the decoder
// follows the headers to the same pictures.
struct DeblockCase {
    const char* name;
    int quant;
    bool expect_filtered;
    uint8_t (*luma)(int x, int y, int n);
};

// Steps small enough for the filter to take them for blocking.
uint8_t checkerboard(int x, int y, int) { return (((x >> 3) + (y >> 3)) & 1) ? 138 : 118; }
uint8_t smooth(int x, int y, int n)
{
    return static_cast<uint8_t>(128 + 50 * std::sin((x + n) * 0.045) * std::cos(y * 0.06) + 20 * std::sin(x * 0.11 + y * 0.02));
}

TEST_F(CodecTest, DeblockingFollowsWhatBringsPicturesCloser)
{
    const DeblockCase cases[] = {
        {"checkerboard", 13, false, checkerboard},
        {"smooth", 30, true, smooth},
    };
    const int w = 160, h = 120, frames = 24;
    // The flag's place in the extended header: start code 22, temporal
    // reference 8, type 5, format 3, UFEP 3, format 3, then five options.
    const int flag_bit = 22 + 8 + 5 + 3 + 3 + 3 + 5;
    for (const DeblockCase& c : cases) {
        SCOPED_TRACE(c.name);
        double psnr[2] = {};
        for (int asked = 0; asked < 2; ++asked) {
            H263Encoder* e = encoderInit(w, h);
            H263Decoder* d = decoderInit(w, h);
            ASSERT_TRUE(e && d);
            setFrameQuant(e, c.quant);
            setDeblockingFilter(e, asked);
            Planes p(w, h);
            std::memset(p.u.data(), 128, p.u.size());
            std::memset(p.v.data(), 128, p.v.size());
            for (int n = 0; n < frames; ++n) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) p.y[static_cast<size_t>(y) * w + x] = c.luma(x, y, n);
                const auto bytes = encode_one(e, p, n == 12 ? 0 : 3);
                ASSERT_GT(bytes.size(), static_cast<size_t>(flag_bit / 8));
                const int flag = (bytes[flag_bit / 8] >> (7 - flag_bit % 8)) & 1;
                EXPECT_EQ(flag, asked && c.expect_filtered) << "picture " << n;
                ASSERT_EQ(decodeFrame(d, bytes.data(), static_cast<int>(bytes.size())), 0);
                ASSERT_EQ(0, std::memcmp(getDecLum(d), getEncLum(e), p.y.size())) << "picture " << n;
                ASSERT_EQ(0, std::memcmp(getDecCb(d), getEncCb(e), p.u.size())) << "picture " << n;
                psnr[asked] += video_test::psnr(p.y.data(), getDecLum(d), w, h, w, w) / frames;
            }
            encoderDispose(e);
            decoderDispose(d);
        }
        if (c.expect_filtered) {
            EXPECT_GT(psnr[1], psnr[0]);
        } else {
            EXPECT_EQ(psnr[1], psnr[0]);
        }
    }
}

// The filter trial's measure equals the plain sum of da^2 - db^2 over
// lengths around the vector steps and the 32-bit lanes' flush, on random
// samples and on the extremes that make every product largest.
TEST(SquaredErrorDifference, EqualsThePlainSum)
{
    std::mt19937 rng(5);
    const size_t lengths[] = {0, 15, 16, 17, 16 * 1024, 16 * 1024 + 5, 3 * 16 * 1024 + 33};
    for (const size_t n : lengths) {
        for (int fill = 0; fill < 3; ++fill) {
            std::vector<uint8_t> a(n), b(n), in(n);
            for (size_t i = 0; i < n; ++i) {
                a[i] = static_cast<uint8_t>(fill == 0 ? rng() : fill == 1 ? 255 : 0);
                b[i] = static_cast<uint8_t>(fill == 0 ? rng() : fill == 1 ? 0 : 255);
                in[i] = static_cast<uint8_t>(fill == 0 ? rng() : 0);
            }
            int64_t want = 0;
            for (size_t i = 0; i < n; ++i) {
                const int64_t da = a[i] - in[i], db = b[i] - in[i];
                want += da * da - db * db;
            }
            EXPECT_EQ(squared_error_difference(a.data(), b.data(), in.data(), n), want) << n << " fill " << fill;
        }
    }
}

// A standard size has the short header, which cannot announce the filter,
// so a decoder of that header never filters: asked for or not, the
// encoder's pictures and bytes are the same.
TEST_F(CodecTest, DeblockingIsNotUsedWhereTheHeaderCannotSayIt)
{
    const int w = 176, h = 144;
    H263Encoder* e[2] = {encoderInit(w, h), encoderInit(w, h)};
    ASSERT_TRUE(e[0] && e[1]);
    Planes p(w, h);
    std::memset(p.u.data(), 128, p.u.size());
    std::memset(p.v.data(), 128, p.v.size());
    for (int k = 0; k < 2; ++k) {
        setFrameQuant(e[k], 30);
        setDeblockingFilter(e[k], k);
    }
    for (int n = 0; n < 6; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.y[static_cast<size_t>(y) * w + x] = smooth(x, y, n);
        const auto plain = encode_one(e[0], p, n == 0 ? 0 : 3);
        const auto asked = encode_one(e[1], p, n == 0 ? 0 : 3);
        EXPECT_EQ(plain, asked) << "picture " << n;
        ASSERT_EQ(0, std::memcmp(getEncLum(e[0]), getEncLum(e[1]), p.y.size())) << "picture " << n;
    }
    encoderDispose(e[0]);
    encoderDispose(e[1]);
}

}  // namespace
