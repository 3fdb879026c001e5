// Pixel conversions: the colour cases of each rule, the chroma taken from
// each block's top-left pixel, round trips, rotations and downsampling.
#include "video/pixel_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> rgb32(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) p[i] = 0, p[i + 1] = r, p[i + 2] = g, p[i + 3] = b;
    return p;
}

TEST(PixelConvert, WhiteAndBlackThroughThe8BitRules)
{
    std::vector<uint8_t> y(16), u(4), v(4);
    auto white = rgb32(4, 4, 255, 255, 255);
    VP_RGB32_to_YUV411(white.data(), 4, 4, 16, y.data(), u.data(), v.data());
    for (uint8_t s : y) EXPECT_EQ(s, 255);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(u[i], 128);
        EXPECT_EQ(v[i], 128);
    }
    auto black = rgb32(4, 4, 0, 0, 0);
    VP_RGB32_to_YUV411(black.data(), 4, 4, 16, y.data(), u.data(), v.data());
    for (uint8_t s : y) EXPECT_EQ(s, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(u[i], 128);
        EXPECT_EQ(v[i], 128);
    }
    std::vector<uint8_t> back(64, 0xEE);
    VP_YUV411_to_RGB32(y.data(), u.data(), v.data(), back.data(), 4, 4, 16);
    for (uint8_t s : back) EXPECT_EQ(s, 0);
    // 24-bit gives the same planes as 32-bit.
    std::vector<uint8_t> p24 = {255, 255, 255, 10, 20, 30, 200, 100, 0, 5, 5, 5};
    std::vector<uint8_t> p32 = {0, 255, 255, 255, 0, 10, 20, 30, 0, 200, 100, 0, 0, 5, 5, 5};
    std::vector<uint8_t> y24(4), u24(1), v24(1), y32(4), u32(1), v32(1);
    VP_RGB24_to_YUV411(p24.data(), 2, 2, 6, y24.data(), u24.data(), v24.data());
    VP_RGB32_to_YUV411(p32.data(), 2, 2, 8, y32.data(), u32.data(), v32.data());
    EXPECT_EQ(y24, y32);
    EXPECT_EQ(u24, u32);
    EXPECT_EQ(v24, v32);
}

TEST(PixelConvert, ChromaComesFromTheTopLeftPixelAndLumaRoundsByPosition)
{
    // Top-left red, the other three blue.
    std::vector<uint8_t> p = {0, 200, 0, 0, 0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0, 200};
    std::vector<uint8_t> y(4), u(1), v(1);
    VP_RGB32_to_YUV411(p.data(), 2, 2, 8, y.data(), u.data(), v.data());
    const int yr = (306 * 200 + 512) >> 10, yb = (117 * 200 + 64) >> 10;
    EXPECT_EQ(y[0], yr);
    EXPECT_EQ(y[1], yb);
    EXPECT_EQ(y[2], yb);
    EXPECT_EQ(y[3], yb);
    EXPECT_EQ(u[0], ((0 - yr) >> 1) + 128);
    EXPECT_EQ(v[0], ((200 - yr) >> 1) + 128);
}

TEST(PixelConvert, ClampsAndThe16BitRules)
{
    // Y 255, U 255, V 0: blue clamps to 255, red to 0.
    const uint8_t y[4] = {255, 255, 255, 255}, u[1] = {255}, v[1] = {0};
    std::vector<uint8_t> p(16);
    VP_YUV411_to_RGB32(y, u, v, p.data(), 2, 2, 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(p[2], (1024 * 255 - 399 * 127 + 1043 * 128 + 512) >> 10 > 255 ? 255 : (1024 * 255 - 399 * 127 + 1043 * 128 + 512) >> 10);
    // 0x7FFF gives Y 248.
    std::vector<uint8_t> p16 = {0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF};
    std::vector<uint8_t> yy(4), uu(1), vv(1);
    VP_RGB16_to_YUV411(p16.data(), 2, 2, 4, yy.data(), uu.data(), vv.data());
    for (uint8_t s : yy) EXPECT_EQ(s, 248);
    EXPECT_EQ(uu[0], 4 * 31 - 124 + 128);
    EXPECT_EQ(vv[0], 4 * 31 - 124 + 128);
    // Back to 16 bits: white stays white, with the top bit clear.
    std::vector<uint8_t> out(8);
    const uint8_t wy[4] = {255, 255, 255, 255}, wu[1] = {128}, wv[1] = {128};
    VP_YUV411_to_RGB16(wy, wu, wv, out.data(), 2, 2, 4);
    for (int i = 0; i < 8; i += 2) {
        EXPECT_EQ(out[i], 0x7F);
        EXPECT_EQ(out[i + 1], 0xFF);
    }
}

TEST(PixelConvert, GrayBothWays)
{
    const uint8_t g[2] = {0x0F, 0xF0};  // row 0: white, black; row 1: black, white
    std::vector<uint8_t> y(4), u(1, 0), v(1, 0);
    VP_Gray4_to_YUV411(g, 2, 2, 1, y.data(), u.data(), v.data());
    EXPECT_EQ(y[0], 255);
    EXPECT_EQ(y[1], 0);
    EXPECT_EQ(y[2], 0);
    EXPECT_EQ(y[3], 255);
    EXPECT_EQ(u[0], 128);
    EXPECT_EQ(v[0], 128);
    uint8_t back[2];
    VP_YUV411_to_Gray4(y.data(), back, 2, 2, 1);
    EXPECT_EQ(back[0], 0x0F);
    EXPECT_EQ(back[1], 0xF0);
}

TEST(PixelConvert, HalfSizeAndRotations)
{
    // 4x2 picture: luma 0..7, chroma two samples.
    const uint8_t y[8] = {10, 20, 30, 40, 50, 60, 70, 80}, u[2] = {128, 128}, v[2] = {128, 128};
    std::vector<uint8_t> d2(8);
    VP_YUV411_to_RGB32_D2(y, u, v, d2.data(), 1, 2, 8);
    EXPECT_EQ(d2[1], (10 + 20 + 50 + 60) >> 2);
    EXPECT_EQ(d2[5], (30 + 40 + 70 + 80) >> 2);
    std::vector<uint8_t> r180(32);
    VP_YUV411_to_RGB32_rot180(y, u, v, r180.data(), 2, 4, 16);
    EXPECT_EQ(r180[1], 80);
    EXPECT_EQ(r180[16 + 12 + 1], 10);
    // Quarter turns fill the centred 2x2 square (columns 1 and 2) only.
    std::vector<uint8_t> r90(32, 0xAA), r270(32, 0xAA);
    VP_YUV411_to_RGB32_rot90(y, u, v, r90.data(), 2, 4, 16);
    VP_YUV411_to_RGB32_rot270(y, u, v, r270.data(), 2, 4, 16);
    // Source square: 20 30 / 60 70. Clockwise: 60 20 / 70 30.
    EXPECT_EQ(r90[4 + 1], 60);
    EXPECT_EQ(r90[8 + 1], 20);
    EXPECT_EQ(r90[16 + 4 + 1], 70);
    EXPECT_EQ(r90[16 + 8 + 1], 30);
    EXPECT_EQ(r90[0], 0xAA);
    EXPECT_EQ(r90[12 + 1], 0xAA);
    // Counter-clockwise: 30 70 / 20 60.
    EXPECT_EQ(r270[4 + 1], 30);
    EXPECT_EQ(r270[8 + 1], 70);
    EXPECT_EQ(r270[16 + 4 + 1], 20);
    EXPECT_EQ(r270[16 + 8 + 1], 60);
    // A tall picture gets nothing.
    std::vector<uint8_t> tall(32, 0xAA);
    VP_YUV411_to_RGB32_rot90(y, u, v, tall.data(), 4, 2, 8);
    for (uint8_t s : tall) EXPECT_EQ(s, 0xAA);
}

TEST(PixelConvert, Downsampling)
{
    // 640 -> 160 takes every fourth pixel of every fourth row.
    const int sw = 640, sh = 480;
    std::vector<uint8_t> sy(sw * sh), su(sw * sh / 4), sv(sw * sh / 4);
    for (int i = 0; i < sw * sh; ++i) sy[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / sw);
    for (int i = 0; i < sw * sh / 4; ++i) su[static_cast<size_t>(i)] = static_cast<uint8_t>(i), sv[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 3);
    std::vector<uint8_t> dy(160 * 120), du(80 * 60), dv(80 * 60);
    YUV411_DS(dy.data(), du.data(), dv.data(), 4, sy.data(), su.data(), sv.data(), sh, sw);
    for (int r = 0; r < 120; ++r)
        for (int c = 0; c < 160; ++c) ASSERT_EQ(dy[static_cast<size_t>(r * 160 + c)], sy[static_cast<size_t>(r * 4 * sw + c * 4)]);
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(du[static_cast<size_t>(r * 80 + c)], su[static_cast<size_t>(r * 4 * 320 + c * 4)]);
    // Factor 1 copies; 16-bit clears the top bit.
    std::vector<uint8_t> s16 = {0xFF, 0xFF, 0x12, 0x34, 0x80, 0x01, 0x7F, 0xFE};
    std::vector<uint8_t> d16(8);
    RGB_16_DS(d16.data(), 4, 1, s16.data(), 4, 2, 2);
    EXPECT_EQ(d16, (std::vector<uint8_t>{0x7F, 0xFF, 0x12, 0x34, 0x00, 0x01, 0x7F, 0xFE}));
    std::vector<uint8_t> s32(4 * 4 * 4);
    for (size_t i = 0; i < s32.size(); ++i) s32[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> d32(2 * 2 * 4);
    RGB_32_DS(d32.data(), 8, 2, s32.data(), 16, 4, 4);
    EXPECT_EQ(d32, (std::vector<uint8_t>{0, 1, 2, 3, 8, 9, 10, 11, 32, 33, 34, 35, 40, 41, 42, 43}));
}

}  // namespace

// The 32-bit output's vector paths, widest first; each runs where the
// processor has it and must give the rule's bytes.
constexpr int kVectorCaps[] = {512, 256, 128, 0};

// Every width (a vector path's whole steps, its tails and the plain loop
// after them), every value and the row padding come out as the rule says.
TEST(PixelConvert, Rgb32OutputFollowsTheRuleAtEveryWidth)
{
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int cap : kVectorCaps) {
        const int before = VP_PixelConvert_CapVectors(cap);
        for (int w : {2, 8, 14, 16, 30, 32, 34, 62, 64, 82, 96, 126, 160, 640}) {
            for (int h : {5, 6}) {
                const int rb = w * 4 + 12;
                std::vector<uint8_t> y(w * h), u(w * ((h + 1) / 2) / 2), v(u.size());
                for (auto* plane : {&y, &u, &v})
                    for (uint8_t& b : *plane) b = next();
                // The extremes of both chroma planes and of luma.
                y[0] = 0, y[1] = 255, u[0] = 0, v[0] = 255, u[1 % u.size()] = 255, v[1 % v.size()] = 0;
                std::vector<uint8_t> out(static_cast<size_t>(rb) * h, 0xAB);
                VP_YUV411_to_RGB32(y.data(), u.data(), v.data(), out.data(), h, w, rb);
                for (int r = 0; r < h; ++r) {
                    for (int x = 0; x < w; ++x) {
                        const int Y = y[r * w + x], U = u[(r / 2) * (w / 2) + x / 2] - 128, V = v[(r / 2) * (w / 2) + x / 2] - 128;
                        const uint8_t* p = out.data() + r * rb + 4 * x;
                        ASSERT_EQ(p[0], 0) << cap << " " << w << " " << r << " " << x;
                        ASSERT_EQ(p[1], clamp(Y + 2 * V)) << cap << " " << w << " " << r << " " << x;
                        ASSERT_EQ(p[2], clamp((1024 * Y - 399 * U - 1043 * V + 512) >> 10)) << cap << " " << w << " " << r << " " << x;
                        ASSERT_EQ(p[3], clamp(Y + 2 * U)) << cap << " " << w << " " << r << " " << x;
                    }
                    for (int k = w * 4; k < rb; ++k) ASSERT_EQ(out[r * rb + k], 0xAB) << cap << " " << w;
                }
            }
        }
        VP_PixelConvert_CapVectors(before);
    }
}

// The 32-bit input through every path, at widths that are whole vector
// steps, tails and shorter than one step, odd and even heights, and rows
// with padding: luma rounds by position, chroma comes from each block's
// top-left pixel, the unused top byte is ignored, and nothing is written
// past the planes.
TEST(PixelConvert, Rgb32InputFollowsTheRuleAtEveryWidth)
{
    uint32_t seed = 11;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    constexpr uint8_t kGuard = 0x5A;
    for (int cap : kVectorCaps) {
        const int before = VP_PixelConvert_CapVectors(cap);
        for (int w : {2, 6, 8, 10, 16, 22, 64, 322, 640}) {
            for (int h : {1, 2, 5, 6}) {
                const int rb = w * 4 + 12, cw = w / 2, ch = (h + 1) / 2;
                std::vector<uint8_t> in(static_cast<size_t>(rb) * h);
                for (uint8_t& b : in) b = next();
                // White, black and pure colours at the first pixels.
                const uint8_t extremes[][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
                for (int i = 0; i < 4 && i < w; ++i)
                    for (int c = 0; c < 3; ++c) in[4 * i + 1 + c] = extremes[i][c];
                std::vector<uint8_t> y(w * h + 8, kGuard), u(cw * ch + 8, kGuard), v(u.size(), kGuard);
                VP_RGB32_to_YUV411(in.data(), h, w, rb, y.data(), u.data(), v.data());
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = in.data() + r * rb + 4 * x;
                        const bool corner = r % 2 == 0 && x % 2 == 0;
                        const int Y = (306 * p[1] + 601 * p[2] + 117 * p[3] + (corner ? 512 : 64)) >> 10;
                        ASSERT_EQ(y[r * w + x], Y) << cap << " " << w << "x" << h << " " << r << " " << x;
                        if (!corner) continue;
                        ASSERT_EQ(u[(r / 2) * cw + x / 2], ((p[3] - Y) >> 1) + 128) << cap << " " << w << " " << r << " " << x;
                        ASSERT_EQ(v[(r / 2) * cw + x / 2], ((p[1] - Y) >> 1) + 128) << cap << " " << w << " " << r << " " << x;
                    }
                for (size_t k = w * h; k < y.size(); ++k) ASSERT_EQ(y[k], kGuard) << cap << " " << w << "x" << h;
                for (size_t k = cw * ch; k < u.size(); ++k) {
                    ASSERT_EQ(u[k], kGuard) << cap << " " << w << "x" << h;
                    ASSERT_EQ(v[k], kGuard) << cap << " " << w << "x" << h;
                }
            }
        }
        VP_PixelConvert_CapVectors(before);
    }
}

// Every (Y, U, V) there is, through each path at a width its widest step
// takes whole: chroma row r holds U = r and column j V = j, and pass k gives
// the four pixels of each block the lumas 4k .. 4k + 3.
TEST(PixelConvert, Rgb32OutputFollowsTheRuleForEveryYuv)
{
    constexpr int w = 512, h = 512;
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4), out(static_cast<size_t>(w) * h * 4);
    for (int r = 0; r < h / 2; ++r)
        for (int j = 0; j < w / 2; ++j) u[r * (w / 2) + j] = static_cast<uint8_t>(r), v[r * (w / 2) + j] = static_cast<uint8_t>(j);
    auto clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
    for (int cap : kVectorCaps) {
        const int before = VP_PixelConvert_CapVectors(cap);
        long wrong = 0;
        std::string first;
        for (int k = 0; k < 64; ++k) {
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) y[r * w + x] = static_cast<uint8_t>(4 * k + 2 * (r & 1) + (x & 1));
            VP_YUV411_to_RGB32(y.data(), u.data(), v.data(), out.data(), h, w, w * 4);
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) {
                    const int Y = y[r * w + x], U = r / 2 - 128, V = x / 2 - 128;
                    const uint8_t* p = out.data() + (static_cast<size_t>(r) * w + x) * 4;
                    const int want[4] = {0, clamp(Y + 2 * V), clamp((1024 * Y - 399 * U - 1043 * V + 512) >> 10), clamp(Y + 2 * U)};
                    if (p[0] == want[0] && p[1] == want[1] && p[2] == want[2] && p[3] == want[3]) continue;
                    if (wrong++ == 0)
                        first = "Y " + std::to_string(Y) + " U " + std::to_string(U + 128) + " V " + std::to_string(V + 128) + ": " +
                                std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
                }
        }
        VP_PixelConvert_CapVectors(before);
        EXPECT_EQ(wrong, 0) << "vectors of " << cap << " bits, first: " << first;
    }
}
