// Movie files as the movie source reads them (seeds: small movies with a
// picture and a tone, and a tone alone): opened, every picture decoded by
// the movie clock and drawn into a 160x120 capture picture, the sound read
// to its end. Whatever the bytes, the reader ends and frees everything.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/movie/mov.h"
#include "platform/log.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/dk_mov_fuzz_" + std::to_string(getpid()) + ".mov";
    static bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string why;
    if (MovSource* m = mov_open(path.c_str(), &why)) {
        const MovInfo info = mov_info(m);
        std::vector<uint8_t> px(160 * 120 * 4);
        const GfxRect crop{0, 0, static_cast<int16_t>(info.height), static_cast<int16_t>(info.width)};
        for (int64_t t = 0; t < 20000000 && !mov_video_over(m); t += 100000)
            if (mov_video_advance(m, t)) mov_video_draw(m, crop, px.data(), 160 * 4, 160, 120);
        std::vector<float> sound(static_cast<size_t>(512) * (info.channels > 0 ? info.channels : 1));
        for (int reads = 0; reads < 10000 && mov_audio_read(m, sound.data(), 512) > 0; ++reads) {
        }
        mov_close(m);
    }
    std::remove(path.c_str());
    return 0;
}
