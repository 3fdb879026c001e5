// Movie files as a video and sound source: opened and decoded through
// libavformat and libavcodec, pictures cropped and scaled by libswscale
// into a 32-bit picture (bytes 0, R, G, B), sound handed out as
// interleaved float samples at the file's own rate and channel count. A
// movie is outside input: a sound track of 0 Hz or more than 8 channels,
// or a picture of zero size or over 8192 pixels a side, is refused before
// anything is decoded. Main thread only; a source belongs to its opener.
#pragma once
#include <cstdint>
#include <string>

#include "host/gfx_surface.h"

struct MovSource;

struct MovInfo {
    int width = 0, height = 0;   // 0 without a picture
    double fps = 0;              // the picture's frame rate, 0 when unknown
    int rate = 0, channels = 0;  // 0 without sound
};

// What a movie to be read may hold: any ordinary file a user drops, up to
// 8K pictures and 7.1 sound. The writer has its own, narrower bounds
// (mov_write.h): it only ever stores this program's own pictures and sound.
constexpr int kMovReadMaxSide = 8192;
constexpr int kMovReadMaxChannels = 8;

// Null, with a one-line reason, for a file that cannot be read or is
// refused; a file with neither a picture nor sound is refused too.
MovSource* mov_open(const char* path, std::string* reason);
void mov_close(MovSource* m);
MovInfo mov_info(const MovSource* m);

// Decodes pictures up to the movie time t_us (microseconds from its start);
// true when the current picture changed. False once the pictures are over.
bool mov_video_advance(MovSource* m, int64_t t_us);
bool mov_video_over(const MovSource* m);
// Draws the current picture's crop (clipped to the picture) scaled onto a
// width x height picture; false without a current picture.
bool mov_video_draw(MovSource* m, const GfxRect& crop, uint8_t* pixels, int row_bytes, int width, int height);

// Up to frames sample frames of sound (channels floats each); fewer only
// at the end of the sound, 0 after it. A damaged stretch ends the sound.
int mov_audio_read(MovSource* m, float* out, int frames);
