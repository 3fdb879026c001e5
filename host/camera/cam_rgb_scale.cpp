// The packed-RGB scaler: two separable passes with fixed-point weights.
// For each output row, the source rows under its filter are summed down
// into one row at the source's width (16-bit, 7 bits of fraction); that row
// is then filtered across into the output's width, rounded to bytes and put
// into the order 0, R, G, B. Down first, so the horizontal taps, which
// gather one source pixel per output column and tap, run once per output
// row rather than once per source row: the camera shrinks, and the gathers
// are the slow part. The tables (source index and weight of every tap, per
// output column and per output row) are made once per geometry and kept by
// the camera's scaler beside its libswscale context.
//
// The loops run over whole rows of plain arrays so the compiler vectorises
// them: the vertical pass multiplies whole source rows by a weight; the
// horizontal pass first gathers, tap by tap, the pixel of every output
// column into one row and then multiplies it by that tap's weights,
// repeated per byte.
#include "host/camera/cam_rgb_scale.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Weights of one output sample sum to kOne. Each tap is a 16-bit high
// multiply: a value with 8 bits of fraction times a weight, shifted down
// 16, keeps 8 - 1 = 7 bits of fraction after the vertical pass and 6
// after the horizontal one, all sums within 16 bits. Each product is
// truncated; half a unit per tap, added to the sum at the start, makes up
// for that on average, so a filter of up to kFastTaps taps is off by at
// most an eighth of a level. Longer filters (shrinking by more than 8)
// lose more than that with small weights that truncate alike, so their
// axis sums exact products in 32 bits and rounds once at the end.
constexpr int kWeightBits = 15;
constexpr int kOne = 1 << kWeightBits;
constexpr int kColumnFraction = 7;
constexpr int kOutFraction = 6;
constexpr int kFastTaps = 16;

// The row loops run over blocks of kBlock lanes with restrict-qualified
// pointers, so the compiler vectorises them without alias checks even at
// -O2; output-width rows are padded to whole blocks (weights of the padding
// are zero, and what lands there is never stored), source rows are not,
// so the pass down ends in a short scalar tail.
constexpr size_t kBlock = 16;

size_t padded(size_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// One axis's taps: count per output sample, each with a source index
// (clamped to the picture, so edges repeat their last pixel) and a weight.
struct Taps {
    int count = 0;
    std::vector<int32_t> index;   // [out * count + k]
    std::vector<uint16_t> weight;  // [out * count + k], the out's weights sum to kOne
};

// The triangle filter of dst samples over src ones, centres aligned: output
// sample i sits at source position (i + 0.5) * src / dst - 0.5 and takes
// every source sample closer than the radius (one sample when growing, the
// ratio when shrinking) with weight falling linearly to zero at it. Taps
// past an edge repeat the edge pixel.
Taps triangle_taps(int src, int dst)
{
    const double scale = double(src) / dst;
    // A filter wider than the picture would fold most of its weight onto
    // the edge pixels; when shrinking to a sample or two it is narrowed to
    // span the picture once.
    const double radius = scale <= 1 ? 1.0 : std::min(scale, src / 2.0);
    Taps t;
    t.count = std::max(1, int(std::ceil(2 * radius)));
    t.index.resize(size_t(dst) * t.count);
    t.weight.resize(size_t(dst) * t.count);
    std::vector<double> w(t.count);
    for (int i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int first = int(std::floor(centre - radius)) + 1;
        double sum = 0;
        for (int k = 0; k < t.count; ++k) {
            w[k] = std::max(0.0, 1.0 - std::fabs(first + k - centre) / radius);
            sum += w[k];
        }
        assert(sum > 0);
        // Rounded as running sums, so the weights add up to kOne exactly
        // and none goes negative however many taps there are.
        double run = 0;
        int given = 0;
        for (int k = 0; k < t.count; ++k) {
            run += w[k];
            const int upto = int(std::lround(run / sum * kOne));
            t.index[size_t(i) * t.count + k] = std::clamp(first + k, 0, src - 1);
            t.weight[size_t(i) * t.count + k] = uint16_t(upto - given);
            given = upto;
        }
        assert(given == kOne);
    }
    return t;
}

// Where the colours sit in a source pixel: byte offsets of the pad or
// alpha byte, red, green and blue.
struct Layout {
    int x, r, g, b;
};

// Rounds one row of vertical sums (four per pixel in source byte order)
// to bytes 0, R, G, B in out (padded like the sums); one instance per
// source layout so the byte moves are constants.
using StoreRow = void (*)(const uint16_t* sums, uint8_t* out, size_t lanes);

template <int X, int R, int G, int B>
void store_row(const uint16_t* __restrict sums, uint8_t* __restrict out, size_t lanes)
{
    constexpr int half = 1 << (kOutFraction - 1);
    constexpr int from[4] = {X, R, G, B};
    for (size_t j = 0; j < lanes; j += kBlock)
        for (size_t l = 0; l < kBlock; ++l)
            out[j + l] = uint8_t(std::min((sums[j + (l & ~size_t{3}) + from[l & 3]] + half) >> kOutFraction, 255));
}

// The byte orders of four-byte RGB pixels: pad or alpha first or last,
// colours forward or reversed.
struct KnownLayout {
    Layout layout;
    StoreRow store;
};
constexpr KnownLayout kLayouts[] = {
    {{0, 1, 2, 3}, store_row<0, 1, 2, 3>},
    {{3, 0, 1, 2}, store_row<3, 0, 1, 2>},
    {{3, 2, 1, 0}, store_row<3, 2, 1, 0>},
    {{0, 3, 2, 1}, store_row<0, 3, 2, 1>},
};

// The store for a format whose pixels are four bytes of plane 0, colours
// at whole bytes, and at most an alpha byte beside them; null otherwise.
StoreRow store_for(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_RGB) ||
        (d->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                     AV_PIX_FMT_FLAG_FLOAT)))
        return nullptr;
    if (d->nb_components < 3 || d->nb_components > 4 || d->log2_chroma_w || d->log2_chroma_h) return nullptr;
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& k = d->comp[c];
        if (k.plane != 0 || k.step != 4 || k.depth != 8 || k.shift != 0 || k.offset < 0 || k.offset > 3) return nullptr;
    }
    const int r = d->comp[0].offset, g = d->comp[1].offset, b = d->comp[2].offset;
    const int x = 6 - r - g - b;   // the byte the colours leave (offsets 0..3 sum to 6)
    if (d->nb_components == 4 && d->comp[3].offset != x) return nullptr;
    for (const KnownLayout& k : kLayouts)
        if (k.layout.x == x && k.layout.r == r && k.layout.g == g && k.layout.b == b) return k.store;
    return nullptr;
}

// One tap down over a source row of n bytes: sum = start + high16((a << 8)
// * w) for the first tap, sum += high16((a << 8) * w) for the others. The
// compiler makes each a single 16-bit high multiply; the source row is not
// padded, so its last bytes take the scalar tail.
void tap_down(uint16_t* __restrict sum, const uint8_t* __restrict a, uint16_t w, size_t n, bool first,
              uint16_t start)
{
    const size_t whole = n / kBlock * kBlock;
    const auto term = [w](uint8_t v) { return uint16_t((uint32_t(uint16_t(v << 8)) * w) >> 16); };
    if (first) {
        for (size_t j = 0; j < whole; j += kBlock)
            for (size_t l = 0; l < kBlock; ++l) sum[j + l] = uint16_t(start + term(a[j + l]));
        for (size_t j = whole; j < n; ++j) sum[j] = uint16_t(start + term(a[j]));
    } else {
        for (size_t j = 0; j < whole; j += kBlock)
            for (size_t l = 0; l < kBlock; ++l) sum[j + l] = uint16_t(sum[j + l] + term(a[j + l]));
        for (size_t j = whole; j < n; ++j) sum[j] = uint16_t(sum[j] + term(a[j]));
    }
}

// One tap across, lane by lane over padded rows: sum = start + high16(a *
// w[lane]) for the first tap, sum += high16(a * w[lane]) for the others.
void tap_across(uint16_t* __restrict sum, const uint16_t* __restrict a, const uint16_t* __restrict w, size_t n,
                bool first, uint16_t start)
{
    if (first)
        for (size_t j = 0; j < n; j += kBlock)
            for (size_t l = 0; l < kBlock; ++l)
                sum[j + l] = uint16_t(start + ((uint32_t(a[j + l]) * w[j + l]) >> 16));
    else
        for (size_t j = 0; j < n; j += kBlock)
            for (size_t l = 0; l < kBlock; ++l)
                sum[j + l] = uint16_t(sum[j + l] + ((uint32_t(a[j + l]) * w[j + l]) >> 16));
}

// The same taps summed exactly: sum = a * w for the first, sum += a * w for
// the others (at most 255 << 15 down, 32640 << 15 across), then rounded to
// the 16-bit row the other pass takes.
void exact_down(uint32_t* __restrict sum, const uint8_t* __restrict a, uint16_t w, size_t n, bool first)
{
    if (first)
        for (size_t j = 0; j < n; ++j) sum[j] = uint32_t(a[j]) * w;
    else
        for (size_t j = 0; j < n; ++j) sum[j] += uint32_t(a[j]) * w;
}

void exact_across(uint32_t* __restrict sum, const uint16_t* __restrict a, const uint16_t* __restrict w, size_t n,
                  bool first)
{
    if (first)
        for (size_t j = 0; j < n; ++j) sum[j] = uint32_t(a[j]) * w[j];
    else
        for (size_t j = 0; j < n; ++j) sum[j] += uint32_t(a[j]) * w[j];
}

void round_exact(uint16_t* __restrict out, const uint32_t* __restrict sum, size_t n, int shift)
{
    const uint32_t half = uint32_t{1} << (shift - 1);
    for (size_t j = 0; j < n; ++j) out[j] = uint16_t((sum[j] + half) >> shift);
}

}  // namespace

struct CamRgbScale {
    int src_w = 0, src_h = 0, width = 0, height = 0;
    size_t lanes = 0;   // four per output pixel, padded to whole blocks
    StoreRow store = nullptr;
    Taps down;
    // Across, tap-major: lane offset in the summed row of the pixel of tap
    // k for column x at [k * width + x], its weight repeated for the four
    // bytes at [k * lanes + x * 4 + byte].
    int hcount = 0;
    std::vector<int32_t> hoffset;
    std::vector<uint16_t> hweight;
    std::vector<uint16_t> column;     // the source rows summed down, a row
    std::vector<uint16_t> gathered;   // one tap's pixels of that row
    std::vector<uint16_t> hsum;       // a row of horizontal sums
    std::vector<uint32_t> exact;      // a row of exact sums, for the long filters
    std::vector<uint8_t> out;         // an output row before it is copied out
};

bool cam_rgb_scalable(int format) { return store_for(format) != nullptr; }

CamRgbScale* cam_rgb_scale_new(int src_w, int src_h, int format, int width, int height)
{
    const StoreRow store = store_for(format);
    if (!store || src_w <= 0 || src_h <= 0 || width <= 0 || height <= 0) return nullptr;
    auto* s = new CamRgbScale;
    s->src_w = src_w, s->src_h = src_h, s->width = width, s->height = height;
    s->store = store;
    const size_t n = padded(size_t(width) * 4);
    s->lanes = n;
    s->down = triangle_taps(src_h, height);
    const Taps across = triangle_taps(src_w, width);
    s->hcount = across.count;
    s->hoffset.resize(size_t(across.count) * width);
    s->hweight.assign(size_t(across.count) * n, 0);
    for (int k = 0; k < across.count; ++k)
        for (int x = 0; x < width; ++x) {
            const size_t from = size_t(x) * across.count + k;
            s->hoffset[size_t(k) * width + x] = across.index[from] * 4;
            std::fill_n(&s->hweight[size_t(k) * n + size_t(x) * 4], 4, across.weight[from]);
        }
    s->column.resize(size_t(src_w) * 4);
    s->gathered.assign(n, 0);
    s->hsum.resize(n);
    s->out.resize(n);
    if (s->down.count > kFastTaps || s->hcount > kFastTaps) s->exact.resize(std::max(n, s->column.size()));
    return s;
}

void cam_rgb_scale_free(CamRgbScale* s) { delete s; }

// The source rows under output row y summed down into s->column.
static void sum_down(CamRgbScale* s, const uint8_t* src, int src_stride, int y)
{
    const size_t n = s->column.size();
    const int32_t* rows = &s->down.index[size_t(y) * s->down.count];
    const uint16_t* weights = &s->down.weight[size_t(y) * s->down.count];
    const bool exact = s->down.count > kFastTaps;
    int taps = 0;
    for (int k = 0; k < s->down.count; ++k) taps += weights[k] != 0;
    bool first = true;
    for (int k = 0; k < s->down.count; ++k) {
        if (weights[k] == 0) continue;
        const uint8_t* row = src + std::ptrdiff_t(rows[k]) * src_stride;
        if (exact)
            exact_down(s->exact.data(), row, weights[k], n, first);
        else
            tap_down(s->column.data(), row, weights[k], n, first, uint16_t(taps / 2));
        first = false;
    }
    if (exact) round_exact(s->column.data(), s->exact.data(), n, kWeightBits - kColumnFraction);
}

// s->column filtered across into s->hsum.
static void sum_across(CamRgbScale* s)
{
    const size_t n = s->lanes;
    const bool exact = s->hcount > kFastTaps;
    uint16_t* g = s->gathered.data();
    for (int k = 0; k < s->hcount; ++k) {
        const int32_t* off = &s->hoffset[size_t(k) * s->width];
        for (int x = 0; x < s->width; ++x)
            std::memcpy(g + size_t(x) * 4, s->column.data() + off[x], 4 * sizeof(uint16_t));
        if (exact)
            exact_across(s->exact.data(), g, &s->hweight[size_t(k) * n], n, k == 0);
        else
            tap_across(s->hsum.data(), g, &s->hweight[size_t(k) * n], n, k == 0, uint16_t(s->hcount / 2));
    }
    if (exact) round_exact(s->hsum.data(), s->exact.data(), n, kColumnFraction + kWeightBits - kOutFraction);
}

void cam_rgb_scale(CamRgbScale* s, const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride)
{
    for (int y = 0; y < s->height; ++y) {
        sum_down(s, src, src_stride, y);
        sum_across(s);
        s->store(s->hsum.data(), s->out.data(), s->lanes);
        std::memcpy(dst + std::ptrdiff_t(y) * dst_stride, s->out.data(), size_t(s->width) * 4);
    }
}
