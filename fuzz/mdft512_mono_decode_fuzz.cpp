// MDFT-512 mono frames of any length and content, with repairs between them.
#include "audio/codecs/mdft512.h"
#include "fuzz/audio_fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    T_Mdft512Dec* dec = mdft512_decode_new();
    static uint8_t pcm[2 * 1 * kMdft512FrameSamples];
    audio_fuzz_frames(
        data, size, [&](const uint8_t* f, int32_t n) { mdft512_decode_70ms(dec, f, n, pcm); },
        [&] { mdft512_decode_70ms_ext(dec, pcm); });
    mdft512_decode_delete(dec);
    return 0;
}
