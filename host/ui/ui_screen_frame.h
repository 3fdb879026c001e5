// Frames of a screen cast on their way from the stream's thread to the
// main thread: each is copied out of the stream's buffer (its bounds
// checked against the buffer's real size), handed over through one slot of
// three kept pictures without a lock, and cut to the asked area and reduced
// to x1r5g5b5 on the main thread only when a capture wants it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/gfx_surface.h"

// A kept picture: 32-bit pixels, rows packed (width * 4 bytes).
struct CastFrame {
    std::vector<uint8_t> px;
    int width = 0, height = 0;
    int order = 0;          // kUiPixBGRX or kUiPixRGBX
    uint32_t session = 0;   // which cast it came from
};

constexpr int kCastMaxSide = 16384;

// Copies one buffer's picture into f: rows of width pixels, stride bytes
// apart, from offset in a buffer of size bytes. False, f untouched, when
// these do not fit together.
bool cast_frame_store(CastFrame* f, const uint8_t* data, size_t size, size_t offset, int32_t stride, int width,
                      int height, int order);

// Where a stream lies on the desktop: its top-left and its size in desktop
// units (width or height 0: the frame's own size, one pixel a unit).
struct CastPlace {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Cuts the global rectangle r out of the frame into dst (16 bits) at its
// top-left; the part of r off the stream is left as it was. A stream whose
// frames are larger or smaller than its desktop size (a scaled monitor) is
// sampled at the nearest pixel.
void cast_frame_cut(const CastFrame& f, const CastPlace& at, const GfxRect& r, GfxSurface* dst);

// The hand-over: one writer thread fills its own picture and publishes
// it; the reader takes the newest published one. Neither waits.
class CastSlot {
public:
    // Writer: the picture to fill next, then publish() it.
    CastFrame* back() { return &frames_[write_]; }
    void publish() { write_ = middle_.exchange(write_ | kFresh) & kIndex; }
    // Reader: the newest picture (empty before the first).
    const CastFrame& newest()
    {
        if (middle_.load() & kFresh) read_ = middle_.exchange(read_) & kIndex;
        return frames_[read_];
    }

private:
    static constexpr uint32_t kFresh = 4, kIndex = 3;
    CastFrame frames_[3];
    uint32_t write_ = 0;                 // writer thread only
    uint32_t read_ = 2;                  // reader thread only
    std::atomic<uint32_t> middle_{1};    // the third, with kFresh when unread
};
