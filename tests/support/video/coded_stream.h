// A coded stream of the synthetic clip as the local encoder makes it on the
// fake clock: each frame's bytes, importance, stamp and reference stamp,
// and the encoder's reconstruction as 32-bit pixels (what a receiver that
// followed the stream must show).
#pragma once
#include <cstring>
#include <vector>

#include "host/clock.h"
#include "tests/support/video/synthetic_clip.h"
#include "video/h263/h263.h"
#include "video/pixel_convert.h"
#include "video/vp_henc.h"
#include "video/vp_image.h"

namespace video_world {

struct CodedFrame {
    std::vector<uint8_t> bytes;
    int importance;
    uint16_t stamp, reference;
    std::vector<uint8_t> recon;  // width x 4 bytes a row
};

// n frames at width x height, 3 cs apart, at the given quality.
inline std::vector<CodedFrame> coded_stream(int width, int height, int n, int quality = 8)
{
    std::vector<CodedFrame> out;
    video_test::SyntheticClip clip(width, height, n);
    VP_HEnc_Set_Quality(quality);
    if (!VP_HEnc_Init_Instance(height, width)) return out;
    T_VP_Image pic{};
    pic.width = static_cast<uint16_t>(width);
    pic.height = static_cast<uint16_t>(height);
    std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2);
    pic.yuv = yuv.data();
    pic.yuv_size = static_cast<int32_t>(yuv.size());
    for (int i = 0; i < n; ++i) {
        host_clock_fake_advance(30);
        clip.frame(i, yuv.data(), yuv.data() + width * height, yuv.data() + width * height * 5 / 4);
        const uint8_t* data = nullptr;
        int length = 0;
        uint16_t stamp = static_cast<uint16_t>(VP_NowCS());
        const uint16_t own = stamp;
        const int r = VP_HEnc_Frame(&pic, nullptr, &data, &length, &stamp);
        if (r < 0) continue;
        CodedFrame f{std::vector<uint8_t>(data, data + length), r, own, stamp, {}};
        f.recon.resize(static_cast<size_t>(width) * height * 4);
        VP_YUV411_to_RGB32(getEncLum(gHEnc->encoder), getEncCb(gHEnc->encoder), getEncCr(gHEnc->encoder),
                           f.recon.data(), height, width, width * 4);
        out.push_back(std::move(f));
    }
    pic.yuv = nullptr;  // not the picture's own
    VP_HEnc_Delete_Instance();
    return out;
}

// True when the picture's pixels equal the 32-bit rows.
inline bool same_pixels(const T_VP_Image* img, const std::vector<uint8_t>& rows, int width, int height)
{
    if (!img->pixels || img->width != width || img->height != height) return false;
    for (int y = 0; y < height; ++y)
        if (std::memcmp(img->pixels + static_cast<size_t>(y) * img->row_bytes, rows.data() + static_cast<size_t>(y) * width * 4,
                        static_cast<size_t>(width) * 4) != 0)
            return false;
    return true;
}

}  // namespace video_world
