// Y4M files as the camera reads them: the header parser on the raw bytes,
// then the whole file opened as a camera source and polled over a few
// frames (looping included) into a picture of its own size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/camera/cam.h"
#include "host/camera/cam_y4m.h"
#include "host/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/dk_cam_y4m_fuzz_" + std::to_string(getpid()) + ".y4m";
    static bool clock = (host_clock_fake_on(1000), true);
    (void)clock;
    Y4mHeader h;
    std::string err;
    if (!y4m_parse_header(data, size, &h, &err)) return 0;
    // Keep each run small: the parser allows 8192 a side, the fuzzer's
    // memory limit does not.
    if (h.frame_bytes > (size_t(1) << 22)) return 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string why;
    if (CamSource* cam = cam_open(path.c_str(), &why)) {
        const CamSize s = cam_source_size(cam);
        std::vector<uint8_t> px(static_cast<size_t>(s.width) * s.height * 4);
        for (int i = 0; i < 4; ++i) {
            cam_poll(cam, px.data(), s.width * 4);
            host_clock_fake_advance(1000);
        }
        cam_close(cam);
    }
    std::remove(path.c_str());
    return 0;
}
