// Polyphase windowed-sinc resampler with channel mapping (see au_converter.h).
// The rate ratio out/in is reduced to L/M; the prototype low-pass filter of
// L × T taps is designed at L times the input rate and split into L phases of
// T taps, each stored reversed so that an output sample is one forward dot
// product over the last W input samples: W is T rounded up to a whole
// number of 8-float vectors, the extra taps (zeros) at the oldest end, so
// the dot products have no scalar tail. Output n sits at n × M in the
// upsampled domain: input index n × M / L, phase n × M mod L.
#include "audio/au_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "audio/codecs/pcm_be.h"
#include "audio/wide_clones.h"

namespace {

constexpr int32_t kChunk = 1024;       // input frames pulled per refill at most
constexpr int32_t kMaxPhases = 4096;
constexpr int32_t kMaxInChannels = 8;
constexpr int32_t kMeanOfAll = -1;     // channel map entry: average every input channel

double bessel_i0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

struct AuConverter {
    AuFormat in;
    int32_t out_rate, out_channels;
    int32_t L, M, T;
    int32_t W;          // taps stored per phase: T, or T rounded up to 8
    int32_t map[2];
    float* coef;        // L phases × W taps, each phase reversed
    float* hist[2];     // per output channel: W - 1 + kChunk frames
    int32_t cap, filled;
    int32_t next_i;     // index in hist of the newest input the next output needs
    int32_t next_p;     // its phase, 0..L-1
};

static void design(AuConverter* c)
{
    const int32_t L = c->L, T = c->T, W = c->W;
    const double lower = std::min(c->in.rate, double(c->out_rate)) / 2;
    // Cut-off between the passband edge and the lower Nyquist frequency, as
    // a fraction of the upsampled rate.
    const double fc = lower * (1 + kAuConvPassband) / 2 / (c->in.rate * L);
    const double beta = 0.1102 * (kAuConvStopbandDb - 8.7);
    const int32_t n = L * T;
    const double mid = (n - 1) / 2.0, i0b = bessel_i0(beta);
    for (int32_t p = 0; p < L; ++p) {
        for (int32_t k = 0; k < T; ++k) {
            const int32_t j = p + k * L;  // prototype tap, applied to x[i - k]
            const double x = j - mid;
            const double s = x == 0 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
            const double r = 2 * x / (n - 1);
            const double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0b;
            c->coef[p * W + (W - 1 - k)] = float(s * w * L);
        }
    }
}

AuConverter* au_conv_new(const AuFormat& in, int32_t out_rate, int32_t out_channels)
{
    if (!(in.rate >= 1 && in.rate <= 384000) || out_rate < 1 || out_rate > 384000) return nullptr;
    if (in.channels < 1 || in.channels > kMaxInChannels || out_channels < 1 || out_channels > 2) return nullptr;
    if (in.type != kAuFloat32 && in.type != kAuInt16 && in.type != kAuInt32) return nullptr;
    const int64_t in_rate = std::llround(in.rate);
    const int64_t g = std::gcd(in_rate, int64_t{out_rate});
    const int64_t L = out_rate / g, M = in_rate / g;
    if (L > kMaxPhases) return nullptr;
    int32_t T = 1;
    if (L != M) {
        const double lower = std::min(double(in_rate), double(out_rate)) / 2;
        const double dw = 2 * M_PI * lower * (1 - kAuConvPassband) / double(in_rate);  // per input sample
        T = int32_t(std::ceil((kAuConvStopbandDb - 7.95) / (2.285 * dw))) + 1;
    }
    auto* c = static_cast<AuConverter*>(std::calloc(1, sizeof(AuConverter)));
    if (!c) return nullptr;
    c->in = in;
    c->out_rate = out_rate;
    c->out_channels = out_channels;
    c->L = int32_t(L);
    c->M = int32_t(M);
    c->T = T;
    c->W = T == 1 ? 1 : (T + 7) / 8 * 8;
    c->cap = c->W - 1 + kChunk;
    c->coef = static_cast<float*>(std::calloc(size_t(L) * c->W, sizeof(float)));
    for (int32_t ch = 0; ch < out_channels; ++ch) c->hist[ch] = static_cast<float*>(std::calloc(c->cap, sizeof(float)));
    if (!c->coef || !c->hist[0] || (out_channels == 2 && !c->hist[1])) {
        au_conv_delete(c);
        return nullptr;
    }
    if (L == M) c->coef[0] = 1;
    else design(c);
    if (out_channels == 1) c->map[0] = in.channels == 1 ? 0 : kMeanOfAll;
    else c->map[0] = 0, c->map[1] = in.channels == 1 ? 0 : 1;
    au_conv_reset(c);
    return c;
}

void au_conv_delete(AuConverter* c)
{
    if (!c) return;
    std::free(c->coef);
    std::free(c->hist[0]);
    std::free(c->hist[1]);
    std::free(c);
}

void au_conv_reset(AuConverter* c)
{
    for (int32_t ch = 0; ch < c->out_channels; ++ch) std::memset(c->hist[ch], 0, sizeof(float) * c->cap);
    c->filled = c->W - 1;  // zeros before the first input
    c->next_i = c->W - 1;
    c->next_p = 0;
}

void au_conv_set_channel_map(AuConverter* c, const int32_t* map, int32_t count)
{
    for (int32_t ch = 0; ch < c->out_channels && ch < count; ++ch)
        c->map[ch] = map[ch] >= 0 && map[ch] < c->in.channels ? map[ch] : kMeanOfAll;
}

int32_t au_conv_taps(const AuConverter* c) { return c->T; }
int32_t au_conv_phases(const AuConverter* c) { return c->L; }

static int64_t outputs_possible(const AuConverter* c, int64_t newest)
{
    const int64_t d = newest - c->next_i;
    if (d < 0) return 0;
    return ((d + 1) * c->L - c->next_p + c->M - 1) / c->M;
}

int32_t au_conv_output_frames(const AuConverter* c, int32_t input_frames)
{
    const int64_t n = outputs_possible(c, int64_t{c->filled} - 1 + std::max(0, input_frames));
    return int32_t(std::min<int64_t>(n, INT32_MAX));
}

static float read_sample(const uint8_t* p, AuSampleType t)
{
    if (t == kAuFloat32) {
        float f;
        std::memcpy(&f, p, 4);
        return f == f ? f : 0.0f;
    }
    if (t == kAuInt16) {
        int16_t s;
        std::memcpy(&s, p, 2);
        return float(s) * (1.0f / 32768.0f);
    }
    int32_t s;
    std::memcpy(&s, p, 4);
    return float(double(s) * (1.0 / 2147483648.0));
}

// Appends `frames` input frames from bufs to the history, mapped to the
// output channels. Built once per layout and sample type, so the loops
// carry no test of either.
template <AuSampleType kType, bool kPlanar>
static void append_as(AuConverter* c, const AuBuffer* bufs, int32_t frames)
{
    constexpr int32_t sb = kType == kAuInt16 ? 2 : 4;
    const int32_t nch = c->in.channels;
    auto sample = [&](int32_t j, int32_t ch) {
        const uint8_t* p = kPlanar ? bufs[ch].data + size_t(j) * sb : bufs[0].data + (size_t(j) * nch + ch) * sb;
        return read_sample(p, kType);
    };
    for (int32_t o = 0; o < c->out_channels; ++o) {
        float* h = c->hist[o] + c->filled;
        if (c->map[o] == kMeanOfAll) {
            const float k = 1.0f / float(nch);
            for (int32_t j = 0; j < frames; ++j) {
                float s = 0;
                for (int32_t ch = 0; ch < nch; ++ch) s += sample(j, ch);
                h[j] = s * k;
            }
        } else {
            const int32_t ch = c->map[o];
            for (int32_t j = 0; j < frames; ++j) h[j] = sample(j, ch);
        }
    }
    c->filled += frames;
}

static void append(AuConverter* c, const AuBuffer* bufs, int32_t frames)
{
    const bool planar = c->in.planar;
    switch (c->in.type) {
    case kAuFloat32:
        return planar ? append_as<kAuFloat32, true>(c, bufs, frames) : append_as<kAuFloat32, false>(c, bufs, frames);
    case kAuInt16:
        return planar ? append_as<kAuInt16, true>(c, bufs, frames) : append_as<kAuInt16, false>(c, bufs, frames);
    case kAuInt32:
        return planar ? append_as<kAuInt32, true>(c, bufs, frames) : append_as<kAuInt32, false>(c, bufs, frames);
    }
}

static void compact(AuConverter* c)
{
    // Keep the W - 1 frames before the next output's newest input; when that
    // input has not arrived yet, everything before it may go.
    const int32_t drop = std::min(c->next_i - (c->W - 1), c->filled);
    if (drop <= 0) return;
    for (int32_t o = 0; o < c->out_channels; ++o)
        std::memmove(c->hist[o], c->hist[o] + drop, sizeof(float) * (c->filled - drop));
    c->filled -= drop;
    c->next_i -= drop;
}

// Eight running sums, one a lane: the float reduction is not reordered by
// the compiler (no fast-math), so the independence is spelled out. The
// order of the sums is the converter's output, and a lane holds the same
// sums however wide the vector the processor adds them in.
typedef float Lanes __attribute__((vector_size(32)));
typedef float Quad __attribute__((vector_size(16)));

// By reference: a vector passed by value would change the calling
// convention between the two copies.
static inline __attribute__((always_inline)) void load8(Lanes& v, const float* p) { std::memcpy(&v, p, sizeof v); }

// ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)), added as vectors.
static inline __attribute__((always_inline)) float reduce(const Lanes& a)
{
    const Lanes p = a + __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6);
    const Lanes q = p + __builtin_shufflevector(p, p, 2, 3, 0, 1, 6, 7, 4, 5);
    return q[0] + q[4];
}

static inline __attribute__((always_inline)) float dot(const float* h, const float* x, int32_t n)
{
    Lanes a = {};
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        Lanes c, v;
        load8(c, h + k);
        load8(v, x + k);
        a += c * v;
    }
    float s = reduce(a);
    for (; k < n; ++k) s += h[k] * x[k];
    return s;
}

// A filtered sample to 16 bits: nearest, halves away from zero, saturated.
// In double the sum y × 32768 + 0.5 is exact for any float y, so this is
// lround's rounding without its call; NaN gives 0.
static inline __attribute__((always_inline)) int32_t to_pcm16(float y)
{
    const double v = double(y) * 32768.0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    if (!(v == v)) return 0;
    return int32_t(v < 0 ? v - 0.5 : v + 0.5);
}

// The sums of four lane vectors, each reduced as reduce() does, side by
// side: a pair's sum sits in both of its lanes (x + y == y + x), so blends
// gather the four without changing one of them.
static inline __attribute__((always_inline)) Quad reduce4(Lanes a, Lanes b, Lanes e, Lanes f)
{
    a += __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6);
    b += __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6);
    e += __builtin_shufflevector(e, e, 1, 0, 3, 2, 5, 4, 7, 6);
    f += __builtin_shufflevector(f, f, 1, 0, 3, 2, 5, 4, 7, 6);
    Lanes ab = __builtin_shufflevector(a, b, 0, 9, 2, 11, 4, 13, 6, 15);
    Lanes ef = __builtin_shufflevector(e, f, 0, 9, 2, 11, 4, 13, 6, 15);
    ab += __builtin_shufflevector(ab, ab, 2, 3, 0, 1, 6, 7, 4, 5);
    ef += __builtin_shufflevector(ef, ef, 2, 3, 0, 1, 6, 7, 4, 5);
    const Lanes all = __builtin_shufflevector(ab, ef, 0, 1, 10, 11, 4, 5, 14, 15);
    return __builtin_shufflevector(all, all, 0, 1, 2, 3) + __builtin_shufflevector(all, all, 4, 5, 6, 7);
}

// Four outputs through one pass over the taps, output j the taps h[j] over
// the window x[j]: four running sums at once keep the adders busy where one
// output's sums would wait on each other. Each is summed as dot() does. Two
// channels of two outputs pass the same taps twice (the loads merge).
static inline __attribute__((always_inline)) void dot4(const float* const* h, const float* const* x, int32_t n,
                                                        float* y)
{
    Lanes a = {}, b = {}, e = {}, f = {};
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        Lanes c0, c1, c2, c3, v0, v1, v2, v3;
        load8(c0, h[0] + k);
        load8(c1, h[1] + k);
        load8(c2, h[2] + k);
        load8(c3, h[3] + k);
        load8(v0, x[0] + k);
        load8(v1, x[1] + k);
        load8(v2, x[2] + k);
        load8(v3, x[3] + k);
        a += c0 * v0;
        b += c1 * v1;
        e += c2 * v2;
        f += c3 * v3;
    }
    Quad s = reduce4(a, b, e, f);
    for (; k < n; ++k) {
        const Quad hv = {h[0][k], h[1][k], h[2][k], h[3][k]}, xv = {x[0][k], x[1][k], x[2][k], x[3][k]};
        s += hv * xv;
    }
    std::memcpy(y, &s, sizeof s);
}

// to_pcm16() of four samples as vectors, stored big-endian.
static inline __attribute__((always_inline)) void to_pcm16x4(const float* y, uint8_t* out)
{
    typedef double D4 __attribute__((vector_size(32)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    Quad q;
    std::memcpy(&q, y, sizeof q);
    D4 v = __builtin_convertvector(q, D4) * 32768.0;
    const D4 hi = {32767.0, 32767.0, 32767.0, 32767.0}, lo = {-32768.0, -32768.0, -32768.0, -32768.0},
             zero = {}, half = {0.5, 0.5, 0.5, 0.5};
    v = v >= hi ? hi : v;
    v = v <= lo ? lo : v;
    v = v == v ? v : zero;
    const I4 r = __builtin_convertvector(v < zero ? v - half : v + half, I4);
    for (int32_t j = 0; j < 4; ++j) pcm_put(out, j, r[j]);
}

// n outputs the history already holds the input for, into out.
DK_FUSED_CLONES static void filter(AuConverter* c, uint8_t* out, int32_t n)
{
    const int32_t T = c->W, L = c->L, step_i = c->M / L, step_p = c->M % L;
    int32_t i = c->next_i, p = c->next_p;
    auto advance = [&](int32_t& ii, int32_t& pp) {
        ii += step_i;
        pp += step_p;
        if (pp >= L) {
            pp -= L;
            ++ii;
        }
    };
    int32_t k = 0;
    if (c->out_channels == 2) {
        for (; k + 2 <= n; k += 2) {
            int32_t i1 = i, p1 = p;
            advance(i1, p1);
            const int32_t first = i - (T - 1), first1 = i1 - (T - 1);
            const float* h[4] = {c->coef + size_t(p) * T, c->coef + size_t(p) * T, c->coef + size_t(p1) * T,
                                 c->coef + size_t(p1) * T};
            const float* x[4] = {c->hist[0] + first, c->hist[1] + first, c->hist[0] + first1, c->hist[1] + first1};
            float y[4];
            dot4(h, x, T, y);
            to_pcm16x4(y, out + size_t(k) * 4);
            i = i1, p = p1;
            advance(i, p);
        }
    } else {
        for (; k + 4 <= n; k += 4) {
            const float* h[4];
            const float* x[4];
            for (int32_t j = 0; j < 4; ++j) {
                h[j] = c->coef + size_t(p) * T;
                x[j] = c->hist[0] + (i - (T - 1));
                advance(i, p);
            }
            float y[4];
            dot4(h, x, T, y);
            to_pcm16x4(y, out + size_t(k) * 2);
        }
    }
    for (; k < n; ++k) {
        const float* h = c->coef + size_t(p) * T;
        const int32_t first = i - (T - 1);
        for (int32_t o = 0; o < c->out_channels; ++o)
            pcm_put(out, k * c->out_channels + o, to_pcm16(dot(h, c->hist[o] + first, T)));
        advance(i, p);
    }
    c->next_i = i;
    c->next_p = p;
}

int32_t au_conv_fill(AuConverter* c, AuInputProc proc, void* ref, uint8_t* out, int32_t frames)
{
    AuBuffer bufs[kMaxInChannels];
    int32_t produced = 0;
    while (produced < frames) {
        int64_t ready = outputs_possible(c, int64_t{c->filled} - 1);
        if (ready == 0) {
            if (c->filled == c->cap) compact(c);
            const int64_t left = frames - produced;
            const int64_t newest = c->next_i + (c->next_p + (left - 1) * c->M) / c->L;
            const int32_t want = int32_t(std::min<int64_t>(newest + 1 - c->filled, c->cap - c->filled));
            const int32_t got = std::min(want, proc(ref, want, bufs));
            if (got <= 0) break;
            append(c, bufs, got);
            continue;
        }
        const int32_t n = int32_t(std::min<int64_t>(ready, frames - produced));
        filter(c, out + size_t(produced) * 2 * c->out_channels, n);
        produced += n;
        compact(c);
    }
    return produced;
}
