// The capture converter against libswresample, 48-kHz float stereo
// interleaved in, 16-bit big-endian out, to 8-kHz mono (downmixed as the
// mean of both channels) and to 44.1-kHz stereo. Both sides get the same
// filter: a Kaiser-windowed sinc with ours' beta, its cut-off at the same
// fraction of the lower Nyquist frequency and as many taps per output sample
// (libswresample's filter_size is the tap count scaled by its cut-off
// factor, so the nearest size is taken; both counts are printed), float
// arithmetic inside, exact rational phases. The peer's native-endian output
// is byte-swapped inside its clock, since ours writes big-endian. Beside
// the settings, each side's filter is measured on the same input: the worst
// stopband tone's level and the gain at the passband edge.
//
// Speed is seconds of audio per CPU second of this thread, sides taking
// turns (ours, peer, ours, ...) for three rounds after one untimed round
// each; min and max of each are
// printed, and the ratio of the best rounds (ours over the peer's, above 1
// means faster; the target is 1.0).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "audio/au_converter.h"
#include "audio/codecs/pcm_be.h"

namespace {

constexpr int kInRate = 48000;
constexpr int kRounds = 3;
constexpr int kBlock = 480;  // input frames a device hands over per call (10 ms)

double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Interleaved stereo float input.
struct Input {
    std::vector<float> s;
    int frames() const { return int(s.size() / 2); }
};

Input music(double seconds)
{
    Input in;
    const int n = int(seconds * kInRate);
    in.s.resize(size_t(n) * 2);
    uint32_t r = 12345;
    for (int j = 0; j < n; ++j) {
        r = r * 1664525u + 1013904223u;
        const double noise = (double(r >> 8) / double(1 << 24) - 0.5) * 0.05, t = double(j) / kInRate;
        in.s[size_t(j) * 2] = float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t) + noise);
        in.s[size_t(j) * 2 + 1] = float(0.3 * std::sin(2 * M_PI * 660 * t) + 0.1 * std::sin(2 * M_PI * 9000 * t) - noise);
    }
    return in;
}

Input tone(double hz, double seconds)
{
    Input in;
    const int n = int(seconds * kInRate);
    in.s.resize(size_t(n) * 2);
    for (int j = 0; j < n; ++j) in.s[size_t(j) * 2] = in.s[size_t(j) * 2 + 1] = float(0.5 * std::sin(2 * M_PI * hz * j / kInRate));
    return in;
}

// One side of the comparison: converts the whole input in device blocks
// into big-endian bytes.
struct Side {
    virtual ~Side() = default;
    // Returns the frames written; out only grows, so that after the first
    // round no allocation falls inside a clock.
    virtual size_t convert(const Input& in, std::vector<uint8_t>& out) = 0;
};

struct Ours : Side {
    AuConverter* c;
    int out_rate, out_ch;
    const Input* in = nullptr;
    int pos = 0, end = 0;

    Ours(int rate, int ch) : c(au_conv_new(AuFormat{double(kInRate), 2, kAuFloat32, false}, rate, ch)), out_rate(rate), out_ch(ch) {}
    ~Ours() override { au_conv_delete(c); }

    static int32_t proc(void* ref, int32_t frames, AuBuffer* bufs)
    {
        auto* o = static_cast<Ours*>(ref);
        const int32_t n = std::min(frames, int32_t(o->end - o->pos));
        bufs[0] = AuBuffer{2, n * 8, reinterpret_cast<const uint8_t*>(o->in->s.data() + size_t(o->pos) * 2)};
        o->pos += n;
        return n;
    }
    size_t convert(const Input& input, std::vector<uint8_t>& out) override
    {
        au_conv_reset(c);
        in = &input;
        pos = 0;
        size_t written = 0;
        const size_t need = (size_t(input.frames()) * out_rate / kInRate + 16) * 2 * out_ch;
        if (out.size() < need) out.resize(need);
        // As the capture does: each device block yields what it can.
        for (int b = 0; b < input.frames(); b += kBlock) {
            end = std::min(input.frames(), b + kBlock);
            const int32_t want = au_conv_output_frames(c, end - pos);
            written += size_t(au_conv_fill(c, proc, this, out.data() + written * 2 * out_ch, want));
        }
        return written;
    }
};

struct Peer : Side {
    SwrContext* s = nullptr;
    int out_rate, out_ch, filter_size = 0;
    double cutoff = 0, beta = 0;
    std::vector<int16_t> tmp;

    Peer(int rate, int ch, int taps) : out_rate(rate), out_ch(ch)
    {
        // The same filter as ours: cut-off halfway between the passband edge
        // and the lower Nyquist frequency, our Kaiser beta.
        cutoff = (1 + kAuConvPassband) / 2;
        beta = 0.1102 * (kAuConvStopbandDb - 8.7);
        // Its taps per output are ceil(filter_size / factor), with factor
        // the cut-off scaled by the rate ratio when it lowers the rate.
        // The size whose tap count is nearest ours; on a tie the shorter.
        const double factor = std::min(1.0, double(rate) / kInRate) * cutoff;
        auto taps_of = [&](int size) { return int(std::ceil(size / factor)); };
        filter_size = std::max(1, int(taps * factor));
        while (std::abs(taps_of(filter_size + 1) - taps) < std::abs(taps_of(filter_size) - taps)) ++filter_size;
        AVChannelLayout in_l = AV_CHANNEL_LAYOUT_STEREO, out_l = AV_CHANNEL_LAYOUT_MONO;
        if (ch == 2) out_l = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&s, &out_l, AV_SAMPLE_FMT_S16, rate, &in_l, AV_SAMPLE_FMT_FLT, kInRate, 0, nullptr) < 0)
            return;
        bool ok = av_opt_set_int(s, "filter_size", filter_size, 0) >= 0 &&
                  av_opt_set_int(s, "filter_type", SWR_FILTER_TYPE_KAISER, 0) >= 0 &&
                  av_opt_set_double(s, "kaiser_beta", beta, 0) >= 0 && av_opt_set_double(s, "cutoff", cutoff, 0) >= 0 &&
                  av_opt_set_int(s, "exact_rational", 1, 0) >= 0 &&
                  av_opt_set_int(s, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0) >= 0;
        if (ok && ch == 1) {
            const double mean[2] = {0.5, 0.5};  // ours: the mean of both channels
            ok = swr_set_matrix(s, mean, 2) >= 0;
        }
        if (!ok || swr_init(s) < 0) swr_free(&s);
    }
    ~Peer() override { swr_free(&s); }

    size_t convert(const Input& input, std::vector<uint8_t>& out) override
    {
        swr_close(s);
        swr_init(s);
        size_t written = 0;
        const size_t need = (size_t(input.frames()) * out_rate / kInRate + 16) * 2 * out_ch;
        if (out.size() < need) out.resize(need);
        tmp.resize(size_t(kBlock) * 2 * out_ch + 64);
        for (int b = 0; b < input.frames(); b += kBlock) {
            const int n = std::min(kBlock, input.frames() - b);
            const uint8_t* src = reinterpret_cast<const uint8_t*>(input.s.data() + size_t(b) * 2);
            uint8_t* dst = reinterpret_cast<uint8_t*>(tmp.data());
            const int got = swr_convert(s, &dst, int(tmp.size() / out_ch), &src, n);
            if (got <= 0) continue;
            for (int i = 0; i < got * out_ch; ++i) pcm_put(out.data() + written * 2 * out_ch, i, tmp[size_t(i)]);
            written += size_t(got);
        }
        return written;
    }
};

// The level, in dB against the input's 0.5 amplitude, of the output's
// first channel over its middle half (RMS, as a sine's amplitude).
double level_db(const std::vector<uint8_t>& out, size_t n, int ch)
{
    double e = 0;
    size_t k = 0;
    for (size_t i = n / 4; i < 3 * n / 4; ++i, ++k) {
        const double v = pcm_get(out.data(), int32_t(i * size_t(ch))) / 32768.0;
        e += v * v;
    }
    const double amp = std::sqrt(2 * e / double(std::max<size_t>(k, 1)));
    return 20 * std::log10(std::max(amp, 1e-9) / 0.5);
}

struct Quality {
    double worst_stop_db = -1000, worst_stop_hz = 0, edge_db = 0;
};

// Tones from the lower Nyquist frequency up to the input's, every 50 Hz
// near the edge and every 250 Hz above; the passband edge at 88% of it.
Quality measure(Side& side, int out_rate, int ch)
{
    Quality q;
    std::vector<uint8_t> out;
    const double nyq = std::min(kInRate, out_rate) / 2.0;
    for (double f = nyq; f < kInRate / 2.0 - 100; f += f < nyq + 2000 ? 50 : 250) {
        const size_t n = side.convert(tone(f, 0.5), out);
        const double l = level_db(out, n, ch);
        if (l > q.worst_stop_db) q.worst_stop_db = l, q.worst_stop_hz = f;
    }
    const size_t n = side.convert(tone(nyq * kAuConvPassband, 0.5), out);
    q.edge_db = level_db(out, n, ch);
    return q;
}

void compare(const char* name, int out_rate, int ch, const Input& clip)
{
    Ours ours(out_rate, ch);
    if (!ours.c) {
        std::printf("%s: our converter refused the formats\n", name);
        return;
    }
    const int taps = au_conv_taps(ours.c);
    Peer peer(out_rate, ch, taps);
    if (!peer.s) {
        std::printf("%s: libswresample refused the settings\n", name);
        return;
    }
    double peer_beta = 0, peer_cutoff = 0;
    int64_t peer_size = 0;
    av_opt_get_double(peer.s, "kaiser_beta", 0, &peer_beta);
    av_opt_get_double(peer.s, "cutoff", 0, &peer_cutoff);
    av_opt_get_int(peer.s, "filter_size", 0, &peer_size);
    const double factor = std::min(1.0, double(out_rate) / kInRate) * peer_cutoff;
    std::printf("%s\n", name);
    std::printf("  ours: Kaiser beta %.3f, cut-off %.2f of the lower Nyquist, %d taps per output, %d phases\n",
                0.1102 * (kAuConvStopbandDb - 8.7), (1 + kAuConvPassband) / 2, taps, au_conv_phases(ours.c));
    std::printf("  peer: Kaiser beta %.3f, cutoff %.2f, filter_size %lld (%d taps per output), exact rational phases, "
                "float inside\n",
                peer_beta, peer_cutoff, static_cast<long long>(peer_size), int(std::ceil(double(peer_size) / factor)));
    const Quality qo = measure(ours, out_rate, ch), qp = measure(peer, out_rate, ch);
    std::printf("  stopband worst: ours %.1f dB at %.0f Hz, peer %.1f dB at %.0f Hz; passband edge (%.0f Hz): ours "
                "%.2f dB, peer %.2f dB\n",
                qo.worst_stop_db, qo.worst_stop_hz, qp.worst_stop_db, qp.worst_stop_hz,
                std::min(kInRate, out_rate) / 2.0 * kAuConvPassband, qo.edge_db, qp.edge_db);
    std::vector<uint8_t> out;
    double best[2] = {1e30, 1e30}, worst[2] = {0, 0};
    Side* sides[2] = {&ours, &peer};
    for (Side* side : sides) side->convert(clip, out);  // untimed: buffers grown, caches warm
    for (int r = 0; r < kRounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const double t0 = cpu_now();
            sides[k]->convert(clip, out);
            const double t = cpu_now() - t0;
            best[k] = std::min(best[k], t);
            worst[k] = std::max(worst[k], t);
        }
    }
    const double audio = double(clip.frames()) / kInRate;
    std::printf("  speed (s of audio per CPU s, %d rounds, min..max): ours %.0f..%.0f x, peer %.0f..%.0f x; ratio "
                "%.2f (worst rounds %.2f)\n",
                kRounds, audio / worst[0], audio / best[0], audio / worst[1], audio / best[1], best[1] / best[0],
                worst[1] / worst[0]);
}

}  // namespace

int main()
{
    const Input clip = music(60);
    std::printf("clip: %.0f s of 48-kHz float stereo, interleaved, in %d-frame device blocks\n",
                double(clip.frames()) / kInRate, kBlock);
    compare("48 kHz stereo -> 8 kHz mono, 16-bit big-endian", 8000, 1, clip);
    compare("48 kHz stereo -> 44.1 kHz stereo, 16-bit big-endian", 44100, 2, clip);
    return 0;
}
