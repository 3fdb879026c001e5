// The Y4M stream header: "YUV4MPEG2" and space-separated tags on one line.
// The reader takes W, H, F and C (420 variants, 422, 444, mono); every other
// tag is skipped. The line is bounded and the picture at most 8192 a side,
// so a file cannot make the reader allocate more than one sane frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kY4mLineMax = 256;

struct Y4mHeader {
    int width = 0, height = 0;
    uint32_t rate_num = 30, rate_den = 1;
    int format = 0;          // AVPixelFormat
    size_t frame_bytes = 0;  // bytes of one frame's planes
    size_t length = 0;       // bytes of the header line, newline included
};

// Parses the header at the start of data; false, with a one-line error,
// when it is cut off, longer than kY4mLineMax, malformed or too large.
bool y4m_parse_header(const uint8_t* data, size_t len, Y4mHeader* out, std::string* error);
