// Reads arbitrary files as JPEG pictures into a 160x120 picture (and a
// 40x30 one, for the other region rules). The file lies under a temporary
// root; the read must end, true or false, without leaving the picture.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/log.h"
#include "host/file_test_root.h"
#include "video/vp_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static HostFileTestRoot* root = (log_set_sink([](int32_t, const unsigned char*) {}), new HostFileTestRoot);
    const std::string path = root->base() + "/in.jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (auto [w, h] : {std::pair{160, 120}, std::pair{40, 30}}) {
        T_VP_Image img{};
        if (VP_OS_InitImage(&img, h, w, 32)) VP_Image_From_JPEG(&img, path.c_str());
        VP_OS_DisposeImage(&img);
    }
    return 0;
}
