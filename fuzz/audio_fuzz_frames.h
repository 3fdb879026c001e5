// Splits a fuzz input into sound frames for the decoder targets: each frame
// is a 16-bit big-endian length followed by that many bytes (cut at the
// input's end), copied into a buffer of exactly its size so that any read
// past the payload trips the address sanitizer. Between frames the target
// runs its decoder's repair call, as the playout does for a lost frame.
// At most 8 frames an input keep the slow decoders' runs short.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

template <class Decode, class Repair>
void audio_fuzz_frames(const uint8_t* data, size_t size, Decode decode, Repair repair)
{
    size_t pos = 0;
    for (int frames = 0; frames < 8 && pos + 2 <= size; frames++) {
        size_t len = (size_t{data[pos]} << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        std::unique_ptr<uint8_t[]> frame(new uint8_t[len ? len : 1]);
        if (len) std::memcpy(frame.get(), data + pos, len);
        pos += len;
        decode(frame.get(), static_cast<int32_t>(len));
        if (len & 1) repair();
    }
}
