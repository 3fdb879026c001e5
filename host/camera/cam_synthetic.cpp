// The synthetic camera: a moving picture computed from the frame number, so
// a test can predict every pixel of every frame. Frames follow the host
// clock at 30 a second.
#include <libavutil/pixfmt.h>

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

class Synthetic final : public CamBackend {
public:
    Synthetic() : pace_(kCamSyntheticFps, 1), pixels_(size_t{kCamSyntheticWidth} * kCamSyntheticHeight * 4) {}
    CamSize size() const override { return {kCamSyntheticWidth, kCamSyntheticHeight}; }
    std::string identity() const override { return "synthetic"; }
    bool next(CamFrame* f) override
    {
        uint64_t n;
        if (!pace_.take(&n)) return false;
        uint8_t* p = pixels_.data();
        for (int y = 0; y < kCamSyntheticHeight; ++y)
            for (int x = 0; x < kCamSyntheticWidth; ++x, p += 4) {
                const uint32_t v = cam_synthetic_pixel(static_cast<uint32_t>(n), x, y);
                p[0] = 0;
                p[1] = static_cast<uint8_t>(v >> 16);
                p[2] = static_cast<uint8_t>(v >> 8);
                p[3] = static_cast<uint8_t>(v);
            }
        *f = CamFrame{AV_PIX_FMT_0RGB, kCamSyntheticWidth, kCamSyntheticHeight, {pixels_.data()},
                      {kCamSyntheticWidth * 4}};
        return true;
    }

private:
    CamPace pace_;
    std::vector<uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<CamBackend> cam_open_synthetic() { return std::make_unique<Synthetic>(); }
