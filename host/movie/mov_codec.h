// Sample compressors for the movie writer, on libavcodec. Pictures are
// 32-bit (bytes 0, R, G, B), scaled to the compressor's size when they
// come in another size; 'h263' uses the H.263+ encoder (its custom picture
// sizes cover 160x120, 320x240 and 640x480), 'jpeg' the JPEG encoder.
// Sound is 16-bit big-endian interleaved PCM at the track's rate and
// channels; 'ima4' packs 64 frames a packet (a partial packet waits for
// more, or is padded with silence by a flush), 'twos' stores it as given.
// Main thread only; a compressor belongs to its creator.
#pragma once
#include <cstdint>
#include <string>

struct MovVideoCoder;
struct MovSoundCoder;

// Quality runs 0 (least) to 1024 (lossless), 768 being high; key_rate is
// the largest distance between key pictures (0 or 1: every picture).
MovVideoCoder* mov_vcoder_new(uint32_t codec, int width, int height, int quality, int key_rate, std::string* reason);
void mov_vcoder_free(MovVideoCoder* c);
// Compresses one picture; *out stays valid until the next call. 0 on
// success, -1 on a refused picture or an encoder error.
int32_t mov_vcoder_encode(MovVideoCoder* c, const uint8_t* pixels, int row_bytes, int width, int height,
                          const uint8_t** out, uint32_t* bytes, bool* sync);

MovSoundCoder* mov_scoder_new(uint32_t codec, int rate, int channels, std::string* reason);
void mov_scoder_free(MovSoundCoder* c);
// Takes PCM (a whole number of sample frames); *out (valid until the next
// call) gets what is ready, *frames the sample frames it holds. 0, or -1.
int32_t mov_scoder_encode(MovSoundCoder* c, const uint8_t* pcm, uint32_t bytes, const uint8_t** out,
                          uint32_t* out_bytes, uint32_t* frames);
// Hands out what is held back, padded to a whole packet.
int32_t mov_scoder_flush(MovSoundCoder* c, const uint8_t** out, uint32_t* out_bytes, uint32_t* frames);
