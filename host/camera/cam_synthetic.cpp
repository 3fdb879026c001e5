// The synthetic camera: a moving picture computed from the frame number, so
// a test can predict every pixel of every frame. Frames follow the host
// clock at 30 a second.
#include <libavutil/pixfmt.h>

#include <cstring>
#include <vector>

#include "host/camera/cam.h"
#include "host/camera/cam_pace.h"

uint32_t cam_synthetic_pixel(uint32_t n, int x, int y)
{
    // Red runs right and green down as the frames go by; blue shows the
    // checkerboard of 16-pixel squares, so crops and scales are visible.
    const uint32_t r = (static_cast<uint32_t>(x) + 4 * n) & 0xFF;
    const uint32_t g = (static_cast<uint32_t>(y) + 2 * n) & 0xFF;
    const uint32_t b = ((x >> 4) ^ (y >> 4)) & 1 ? 0xC0 : 0x40;
    return r << 16 | g << 8 | b;
}

namespace {

// Bytes 0, R, G, B of one pixel as the 32-bit word that holds them in memory.
inline uint32_t word_0rgb(uint32_t r, uint32_t g, uint32_t b)
{
    uint32_t w;
    const uint8_t bytes[4] = {0, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    std::memcpy(&w, bytes, 4);
    return w;
}

class Synthetic final : public CamBackend {
public:
    Synthetic() : pace_(kCamSyntheticFps, 1), pixels_(size_t{kCamSyntheticWidth} * kCamSyntheticHeight) {}
    CamSize size() const override { return {kCamSyntheticWidth, kCamSyntheticHeight}; }
    std::string identity() const override { return "synthetic"; }
    bool next(CamFrame* f) override
    {
        uint64_t n;
        if (!pace_.take(&n)) return false;
        render(static_cast<uint32_t>(n));
        *f = CamFrame{AV_PIX_FMT_0RGB, kCamSyntheticWidth, kCamSyntheticHeight,
                      {reinterpret_cast<const uint8_t*>(pixels_.data())}, {kCamSyntheticWidth * 4}};
        return true;
    }

private:
    // Frame n row by row: red and blue depend on the column and the row's
    // band of squares only, so two rows of them (one per checkerboard
    // phase) are made once and each row adds its green.
    void render(uint32_t n)
    {
        for (int phase = 0; phase < 2; ++phase)
            for (int x = 0; x < kCamSyntheticWidth; ++x) {
                const uint32_t v = cam_synthetic_pixel(n, x, phase * 16);
                rb_[phase][x] = word_0rgb(v >> 16, 0, v);
            }
        for (int y = 0; y < kCamSyntheticHeight; ++y) {
            const uint32_t* rb = rb_[(y >> 4) & 1];
            const uint32_t g = word_0rgb(0, cam_synthetic_pixel(n, 0, y) >> 8, 0);
            uint32_t* row = pixels_.data() + size_t(y) * kCamSyntheticWidth;
            for (int x = 0; x < kCamSyntheticWidth; ++x) row[x] = rb[x] | g;
        }
    }

private:
    CamPace pace_;
    uint32_t rb_[2][kCamSyntheticWidth];
    std::vector<uint32_t> pixels_;
};

}  // namespace

std::unique_ptr<CamBackend> cam_open_synthetic() { return std::make_unique<Synthetic>(); }
