// MDFT-64 frames of any length and content, with repairs between them.
#include "audio/codecs/mdft64.h"
#include "fuzz/audio_fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    T_Mdft64Dec* dec = mdft64_decode_new();
    uint8_t pcm[2 * kMdft64FrameSamples];
    audio_fuzz_frames(
        data, size, [&](const uint8_t* f, int32_t n) { mdft64_decode_48ms(dec, f, n, pcm); },
        [&] { mdft64_decode_48ms_ext(dec, pcm); });
    mdft64_decode_delete(dec);
    return 0;
}
