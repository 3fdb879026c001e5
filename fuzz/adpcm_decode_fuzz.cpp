// IMA ADPCM frames of any length and content decode into one frame's room.
#include "audio/codecs/adpcm.h"
#include "fuzz/audio_fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t pcm[2 * kAdpcmFrameSamples];
    audio_fuzz_frames(
        data, size,
        [&](const uint8_t* f, int32_t n) {
            int32_t out = adpcm4_decoder(f, pcm, n);
            if (out < 0 || out > 2 * kAdpcmFrameSamples) __builtin_trap();
        },
        [] {});
    return 0;
}
