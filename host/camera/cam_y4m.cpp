// Y4M files as a camera: the header is parsed within a bounded line, frames
// are read one by one as the host clock makes them due (at the file's rate)
// and the file starts over at its end, so a short clip runs for ever.
#include "host/camera/cam_y4m.h"

#include <libavutil/pixfmt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/camera/cam.h"
#include "host/camera/cam_pace.h"

namespace {

// Serves the frames of a Y4M file through the CamBackend interface. cam_open_y4m reads the start
// of the file, has y4m_parse_header turn it into a Y4mHeader and moves to the first frame before a
// Y4mFile takes the file over. From then on next asks pace_ whether a frame is due, and read_frame
// loads it into the one buffer frame_, sized from the header. The returned planes point into that
// buffer, so a later read overwrites them.
bool parse_uint(const char*& p, const char* end, uint64_t* v)
{
    if (p >= end || *p < '0' || *p > '9') return false;
    uint64_t x = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        x = x * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so x is at most 32 bits wide before the next multiplication
        // and the 64-bit sum cannot overflow.
        if (x > 0xFFFFFFFFu) return false;
        ++p;
    }
    *v = x;
    return true;
}

struct Colour {
    const char* tag;
    int format;
    int chroma_w_shift, chroma_h_shift, planes;
};
// The parser takes entry 3, plain 420, when the header has no C tag, so that entry must keep its
// place.
constexpr Colour kColours[] = {
    {"420jpeg", AV_PIX_FMT_YUV420P, 1, 1, 3}, {"420paldv", AV_PIX_FMT_YUV420P, 1, 1, 3},
    {"420mpeg2", AV_PIX_FMT_YUV420P, 1, 1, 3}, {"420", AV_PIX_FMT_YUV420P, 1, 1, 3},
    {"422", AV_PIX_FMT_YUV422P, 1, 0, 3}, {"444", AV_PIX_FMT_YUV444P, 0, 0, 3},
    {"mono", AV_PIX_FMT_GRAY8, 0, 0, 1},
};

}  // namespace

bool y4m_parse_header(const uint8_t* data, size_t len, Y4mHeader* out, std::string* error)
{
    static const char kMagic[] = "YUV4MPEG2";
    const size_t scan = len < kY4mLineMax ? len : kY4mLineMax;
    const void* nl = scan ? std::memchr(data, '\n', scan) : nullptr;
    // The newline must lie within the first kY4mLineMax bytes. Fewer bytes than that without one
    // mean a short file, otherwise the line is too long.
    if (!nl) {
        *error = len < kY4mLineMax ? "Y4M header cut off" : "Y4M header line too long";
        return false;
    }
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = static_cast<const char*>(nl);
    if (static_cast<size_t>(end - p) < sizeof kMagic - 1 || std::memcmp(p, kMagic, sizeof kMagic - 1) != 0) {
        *error = "not a Y4M file";
        return false;
    }
    Y4mHeader h;
    const Colour* colour = &kColours[3];
    p += sizeof kMagic - 1;
    // Each turn starts on the space before a tag, and each case must leave p on the next space or
    // at end. In "W640x" the number stops at the x, and the next turn reports the header as
    // malformed.
    while (p < end) {
        if (*p != ' ') {
            *error = "Y4M header malformed";
            return false;
        }
        ++p;
        if (p >= end) break;
        const char tag = *p++;
        uint64_t a = 0, b = 0;
        switch (tag) {
        case 'W':
        case 'H':
            if (!parse_uint(p, end, &a)) {
                *error = "Y4M size malformed";
                return false;
            }
            if (a == 0 || a > static_cast<uint64_t>(kCamMaxSide)) {
                *error = "Y4M picture size out of range (1 to 8192 a side)";
                return false;
            }
            (tag == 'W' ? h.width : h.height) = static_cast<int>(a);
            break;
        case 'F':
            if (!parse_uint(p, end, &a) || p >= end || *p++ != ':' || !parse_uint(p, end, &b) || a == 0 || b == 0) {
                *error = "Y4M frame rate malformed";
                return false;
            }
            h.rate_num = static_cast<uint32_t>(a);
            h.rate_den = static_cast<uint32_t>(b);
            break;
        case 'C': {
            const Colour* found = nullptr;
            for (const Colour& c : kColours) {
                const size_t n = std::strlen(c.tag);
                // The whole value has to match, not just its start: "420" does not match
                // "420jpeg", because a j follows it. A longer unknown value such as "420p10" is
                // therefore refused instead of being read as 420.
                if (static_cast<size_t>(end - p) >= n && std::memcmp(p, c.tag, n) == 0 &&
                    (p + n == end || p[n] == ' ')) {
                    found = &c;
                    p += n;
                    break;
                }
            }
            if (!found) {
                *error = "Y4M colour space not supported";
                return false;
            }
            colour = found;
            break;
        }
        default:
            while (p < end && *p != ' ') ++p;
        }
    }
    if (h.width == 0 || h.height == 0) {
        *error = "Y4M header without a picture size";
        return false;
    }
    const size_t luma = static_cast<size_t>(h.width) * h.height;
    // Odd sides round up, as the last column or row still needs a chroma sample. A 5x3 picture in
    // 420 has 15 luma bytes and two chroma planes of 3 * 2, so 27 bytes a frame.
    const size_t cw = (static_cast<size_t>(h.width) + (1u << colour->chroma_w_shift) - 1) >> colour->chroma_w_shift;
    const size_t ch = (static_cast<size_t>(h.height) + (1u << colour->chroma_h_shift) - 1) >> colour->chroma_h_shift;
    h.format = colour->format;
    h.frame_bytes = luma + (colour->planes == 3 ? 2 * cw * ch : 0);
    h.length = static_cast<size_t>(end - reinterpret_cast<const char*>(data)) + 1;
    *out = h;
    return true;
}

namespace {

class Y4mFile final : public CamBackend {
public:
    Y4mFile(std::FILE* f, const Y4mHeader& h, std::string path)
        : f_(f), h_(h), path_(std::move(path)), pace_(h.rate_num, h.rate_den), frame_(h.frame_bytes)
    {
    }
    ~Y4mFile() override { std::fclose(f_); }
    CamSize size() const override { return {static_cast<int16_t>(h_.width), static_cast<int16_t>(h_.height)}; }
    std::string identity() const override { return path_; }
    bool next(CamFrame* out) override
    {
        uint64_t n;
        if (!pace_.take(&n)) return false;
        // One frame per due tick: a slow caller sees the clip slowed down,
        // never skipped through.
        (void)n;
        if (!read_frame()) return false;
        const int w = h_.width, hh = h_.height;
        const size_t luma = static_cast<size_t>(w) * hh;
        // These sizes must agree with the rounding in y4m_parse_header, which fixed the length of
        // frame_; the three planes lie in it end to end.
        const int cw = h_.format == AV_PIX_FMT_YUV444P ? w : (w + 1) / 2;
        const int ch = h_.format == AV_PIX_FMT_YUV420P ? (hh + 1) / 2 : hh;
        *out = CamFrame{h_.format, w, hh, {frame_.data(), nullptr, nullptr, nullptr}, {w, 0, 0, 0}};
        if (h_.format != AV_PIX_FMT_GRAY8) {
            out->data[1] = frame_.data() + luma;
            out->data[2] = frame_.data() + luma + static_cast<size_t>(cw) * ch;
            out->linesize[1] = out->linesize[2] = cw;
        }
        return true;
    }

private:
    // One frame: its "FRAME" line (bounded) and its planes; at the end of
    // the file, back to the first frame.
    bool read_frame()
    {
        // A failed read, be it the end of the file or a damaged frame, goes back to the first
        // frame and tries once more. The limit of two keeps a file without one whole frame from
        // looping for ever.
        for (int attempt = 0; attempt < 2; ++attempt) {
            char line[kY4mLineMax];
            // The newline has to be in the buffer; otherwise the rest of an overlong line would be
            // read as pixels. Parameters after FRAME are ignored.
            if (std::fgets(line, sizeof line, f_) && std::strncmp(line, "FRAME", 5) == 0 &&
                std::strchr(line, '\n') && std::fread(frame_.data(), 1, frame_.size(), f_) == frame_.size())
                return true;
            std::fseek(f_, static_cast<long>(h_.length), SEEK_SET);
        }
        return false;
    }

    std::FILE* f_;
    Y4mHeader h_;
    std::string path_;
    CamPace pace_;
    std::vector<uint8_t> frame_;
};

}  // namespace

std::unique_ptr<CamBackend> cam_open_y4m(const char* path, std::string* reason)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        *reason = std::string("cannot open ") + path;
        return nullptr;
    }
    uint8_t head[kY4mLineMax];
    const size_t n = std::fread(head, 1, sizeof head, f);
    Y4mHeader h;
    std::string err;
    if (!y4m_parse_header(head, n, &h, &err)) {
        std::fclose(f);
        *reason = path + std::string(": ") + err;
        return nullptr;
    }
    // The read above usually ran past the header into the first frame, so the position is set back
    // to just after the newline.
    std::fseek(f, static_cast<long>(h.length), SEEK_SET);
    auto b = std::make_unique<Y4mFile>(f, h, path);
    return b;
}
