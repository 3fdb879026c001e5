// LUV frames of any length and content, with loss extensions between them.
#include "audio/codecs/luv.h"
#include "fuzz/audio_fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    T_LuvDec* dec = wv_luvd_new();
    uint8_t pcm[2 * kLuvFrameSamples];
    audio_fuzz_frames(
        data, size, [&](const uint8_t* f, int32_t n) { wv_luvd_decode_50ms(dec, f, n, pcm); },
        [&] { wv_luvd_decode_50ms_ext(dec, pcm); });
    wv_luvd_delete(dec);
    return 0;
}
