// A deterministic test clip for the video codec, made by the test code: a
// textured scene panning at sub-pixel speed, an object moving across it, a
// cut to a second scene half way, and light noise. Planar 4:2:0 frames.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace video_test {

class SyntheticClip {
public:
    SyntheticClip(int width, int height, int frames) : w_(width), h_(height), frames_(frames)
    {
        rad_ = h_ / 8;
        for (int dy = -rad_; dy <= rad_; ++dy)
            for (int dx = -rad_; dx <= rad_; ++dx) disc_.push_back(clip(200 - 60 * std::sin(dx * 0.3) * std::cos(dy * 0.25)));
        cw_ = w_ + 64 + frames_ / 2;
        ch_ = h_ + 64 + frames_ / 4;
        for (int s = 0; s < 2; ++s) {
            scene_y_[s].resize(static_cast<size_t>(cw_) * ch_);
            scene_u_[s].resize(static_cast<size_t>(cw_) * ch_);
            scene_v_[s].resize(static_cast<size_t>(cw_) * ch_);
            for (int y = 0; y < ch_; ++y)
                for (int x = 0; x < cw_; ++x) {
                    const double fx = x * (s ? 0.043 : 0.061), fy = y * (s ? 0.057 : 0.037);
                    double l = 120 + 45 * std::sin(fx + 0.8 * std::sin(fy * 1.3)) + 30 * std::cos(fy * 1.7 + fx * 0.4) +
                               18 * std::sin((x + 2 * y) * (s ? 0.21 : 0.17)) +
                               10 * ((((x >> 3) + (y >> 3)) & 1) ? 1 : -1);
                    const size_t i = static_cast<size_t>(y) * cw_ + x;
                    scene_y_[s][i] = clip(l);
                    scene_u_[s][i] = clip(128 + 40 * std::sin(fx * 0.5 + (s ? 1.0 : 0.0)));
                    scene_v_[s][i] = clip(128 + 35 * std::cos(fy * 0.6 + fx * 0.2));
                }
        }
    }

    int width() const { return w_; }
    int height() const { return h_; }
    int frames() const { return frames_; }

    // Frame n into y (w x h), u and v (w/2 x h/2).
    void frame(int n, uint8_t* y, uint8_t* u, uint8_t* v) const
    {
        const int cut = frames_ / 2;
        const int s = n < cut ? 0 : 1;
        const int t = n < cut ? n : n - cut;
        // Pan in 1/16 pixels: 0.4375 px/frame right, 0.1875 px/frame down.
        const int px = t * 7, py = t * 3;
        sample(scene_y_[s], px, py, 1, y, w_, h_);
        sample(scene_u_[s], px, py, 2, u, w_ / 2, h_ / 2);
        sample(scene_v_[s], px, py, 2, v, w_ / 2, h_ / 2);
        // A disc moving 2.5 px/frame right and 1 px/frame down, textured.
        const int ox = 20 + (5 * t) / 2, oy = h_ * 3 / 10 + t, rad = rad_;
        for (int yy = oy - rad; yy <= oy + rad; ++yy)
            for (int xx = ox - rad; xx <= ox + rad; ++xx) {
                if (xx < 0 || yy < 0 || xx >= w_ || yy >= h_) continue;
                const int dx = xx - ox, dy = yy - oy;
                if (dx * dx + dy * dy > rad * rad) continue;
                y[yy * w_ + xx] = disc_[static_cast<size_t>((dy + rad) * (2 * rad + 1) + dx + rad)];
                if (!(xx & 1) && !(yy & 1)) {
                    u[(yy / 2) * (w_ / 2) + xx / 2] = 90;
                    v[(yy / 2) * (w_ / 2) + xx / 2] = 170;
                }
            }
        // Light noise, +-2 on luma.
        uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(n + 1);
        for (int i = 0; i < w_ * h_; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int d = static_cast<int>((seed >> 24) % 5) - 2;
            y[i] = clip(y[i] + d);
        }
    }

private:
    static uint8_t clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }
    static uint8_t clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

    // Bilinear sample of the scene at an offset in 1/16 pixels (of the luma
    // grid); div 2 for chroma planes.
    void sample(const std::vector<uint8_t>& sc, int px, int py, int div, uint8_t* out, int ow, int oh) const
    {
        const int sx = px / div, sy = py / div;  // 1/16 units on this plane's grid
        const int ix = sx >> 4, fx = sx & 15, iy = sy >> 4, fy = sy & 15;
        for (int y = 0; y < oh; ++y) {
            const uint8_t* a = sc.data() + static_cast<size_t>(y * div + iy) * cw_;
            const uint8_t* b = a + cw_ * div;
            for (int x = 0; x < ow; ++x) {
                const int xs = x * div + ix;
                const int top = a[xs] * (16 - fx) + a[xs + div] * fx;
                const int bot = b[xs] * (16 - fx) + b[xs + div] * fx;
                out[y * ow + x] = static_cast<uint8_t>((top * (16 - fy) + bot * fy + 128) >> 8);
            }
        }
    }

    int w_, h_, frames_, cw_, ch_, rad_;
    std::vector<uint8_t> disc_;
    std::vector<uint8_t> scene_y_[2], scene_u_[2], scene_v_[2];
};

inline double psnr(const uint8_t* a, const uint8_t* b, int w, int h, int stride_a, int stride_b)
{
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = a[y * stride_a + x] - b[y * stride_b + x];
            se += d * d;
        }
    if (se == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 * w * h / se);
}

}  // namespace video_test
