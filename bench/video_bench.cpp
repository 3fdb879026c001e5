// Video codec against libavcodec on the same frames: frames per CPU second
// (of the one thread both sides run on) of encoding and of decoding at
// 320x240 (the CIF class; decoders take no 352 width) and 640x480, at
// quantisers 7 and 13. Both encoders code the same structure: one intra
// picture, then each picture predicted from the previous one; both take
// frames prepared before the clock starts. The peer is libavcodec's h263p
// encoder at a fixed qscale, one thread, once at the qscale whose stream size
// is nearest ours ("bytes") and once at the one whose mean Y-PSNR is nearest
// ours ("PSNR"). Decoding: both decoders (ours, libavcodec's h263, one
// thread) decode the same bytes: our stream when the peer's decoder reads
// all of it as ours does, else the peer's stream when ours reads that alike;
// only when neither, each its own (the line says which). Sides are
// interleaved (ours, peer, ours, peer) and the best of kRounds rounds is kept.
// Printed: frames/s, ratios (ours/peer, above 1 means faster), bytes and mean
// Y-PSNR of both sides.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "tests/support/video/synthetic_clip.h"
#include "video/h263/h263.h"

namespace {

// The calling thread's CPU time: both sides code on this one thread, and on
// a shared machine other processes' turns would otherwise count against
// whichever side they fell on.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now()
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec));
    }
};

// Rounds per line; the best of each side's is kept.
constexpr int kRounds = 5;

struct Clip {
    int w, h, n;
    std::vector<std::vector<uint8_t>> y, u, v;
};

Clip make_clip(int w, int h, int n)
{
    video_test::SyntheticClip gen(w, h, n);
    Clip c{w, h, n, {}, {}, {}};
    for (int i = 0; i < n; ++i) {
        c.y.emplace_back(static_cast<size_t>(w) * h);
        c.u.emplace_back(static_cast<size_t>(w) * h / 4);
        c.v.emplace_back(static_cast<size_t>(w) * h / 4);
        gen.frame(i, c.y.back().data(), c.u.back().data(), c.v.back().data());
    }
    return c;
}

// One intra picture, then each picture from the previous one.
std::vector<int> chain_structure(int n)
{
    std::vector<int> imp(static_cast<size_t>(n), 3);
    if (n > 0) imp[0] = 0;
    return imp;
}

struct Result {
    double enc_s = 1e9, dec_s = 1e9;
    size_t bytes = 0;
    double psnr = 0;
    std::vector<std::vector<uint8_t>> pics;  // the coded pictures
};

// libavcodec's h263 decoder, one thread, on pics: the pictures it put out
// and the time it took.
int peer_decode(const std::vector<std::vector<uint8_t>>& pics, double* secs)
{
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* d = avcodec_alloc_context3(dc);
    d->thread_count = 1;
    avcodec_open2(d, dc, nullptr);
    AVFrame* out = av_frame_alloc();
    std::vector<AVPacket*> pkts;  // made before the clock
    for (auto& p : pics) {
        AVPacket* k = av_packet_alloc();
        av_new_packet(k, static_cast<int>(p.size()));
        std::memcpy(k->data, p.data(), p.size());
        pkts.push_back(k);
    }
    int got = 0;
    double check = 0;
    auto t0 = Clock::now();
    for (AVPacket* k : pkts) {
        avcodec_send_packet(d, k);
        while (avcodec_receive_frame(d, out) == 0) {
            check += out->data[0][got % 64];
            ++got;
        }
    }
    avcodec_send_packet(d, nullptr);
    while (avcodec_receive_frame(d, out) == 0) ++got;
    *secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (check < 0) std::puts("");
    for (AVPacket* k : pkts) av_packet_free(&k);
    av_frame_free(&out);
    avcodec_free_context(&d);
    return got;
}

// Whether both decoders read a stream alike: every picture put out by
// each, the two within 40 dB Y-PSNR of each other (only the inverse
// transforms' rounding may differ). The peer's complaints are not logged.
bool both_read(const Clip& c, const std::vector<std::vector<uint8_t>>& pics)
{
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* d = avcodec_alloc_context3(dc);
    d->thread_count = 1;
    avcodec_open2(d, dc, nullptr);
    H263Decoder* ours = decoderInit(c.w, c.h);
    const int W = (c.w + 15) & ~15;
    AVFrame* out = av_frame_alloc();
    AVPacket* k = av_packet_alloc();
    bool same = true;
    for (size_t i = 0; i < pics.size() && same; ++i) {
        const int status = decodeFrame(ours, pics[i].data(), static_cast<int>(pics[i].size()));
        av_new_packet(k, static_cast<int>(pics[i].size()));
        std::memcpy(k->data, pics[i].data(), pics[i].size());
        avcodec_send_packet(d, k);
        av_packet_unref(k);
        same = status == 0 && avcodec_receive_frame(d, out) == 0 && out->width == c.w && out->height == c.h &&
               video_test::psnr(getDecLum(ours), out->data[0], c.w, c.h, W, out->linesize[0]) >= 40;
        av_frame_unref(out);
    }
    av_packet_free(&k);
    av_frame_free(&out);
    decoderDispose(ours);
    avcodec_free_context(&d);
    av_log_set_level(AV_LOG_ERROR);
    return same;
}

// Our decoder on pics: the time it took.
double our_decode(const Clip& c, const std::vector<std::vector<uint8_t>>& pics)
{
    H263Decoder* dec = decoderInit(c.w, c.h);
    double check = 0;
    auto t0 = Clock::now();
    for (size_t i = 0; i < pics.size(); ++i) {
        decodeFrame(dec, pics[i].data(), static_cast<int>(pics[i].size()));
        check += getDecLum(dec)[i % 64];
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    decoderDispose(dec);
    if (check < 0) std::puts("");
    return secs;
}

void run_ours(const Clip& c, int q, const std::vector<int>& imp, Result& r, bool deblock)
{
    H263Encoder* e = encoderInit(c.w, c.h);
    setFrameQuant(e, q);
    setDeblockingFilter(e, deblock);
    std::vector<std::vector<uint8_t>> pics;
    auto t0 = Clock::now();
    for (int i = 0; i < c.n; ++i) {
        const uint8_t* d;
        int len;
        encodeFrame(e, c.y[i].data(), c.u[i].data(), c.v[i].data(), imp[i], &d, &len);
        pics.emplace_back(d, d + len);
    }
    auto t1 = Clock::now();
    encoderDispose(e);
    H263Decoder* dec = decoderInit(c.w, c.h);
    const int W = (c.w + 15) & ~15;
    double psnr = 0;
    size_t bytes = 0;
    auto t2 = Clock::now();
    double check = 0;
    for (int i = 0; i < c.n; ++i) {
        decodeFrame(dec, pics[i].data(), static_cast<int>(pics[i].size()));
        check += getDecLum(dec)[i % 64];
    }
    auto t3 = Clock::now();
    // Quality measured apart from the timed loop.
    decoderDispose(dec);
    dec = decoderInit(c.w, c.h);
    for (int i = 0; i < c.n; ++i) {
        decodeFrame(dec, pics[i].data(), static_cast<int>(pics[i].size()));
        psnr += video_test::psnr(c.y[i].data(), getDecLum(dec), c.w, c.h, c.w, W) / c.n;
        bytes += pics[i].size();
    }
    decoderDispose(dec);
    if (check < 0) std::puts("");
    r.pics = std::move(pics);
    r.enc_s = std::min(r.enc_s, std::chrono::duration<double>(t1 - t0).count());
    r.dec_s = std::min(r.dec_s, std::chrono::duration<double>(t3 - t2).count());
    r.bytes = bytes;
    r.psnr = psnr;
}

// libavcodec: h263p at a fixed qscale, one thread, frames prepared before
// the clock; timed: the encode's time is kept. psnr: its stream decoded by
// its decoder for the mean Y-PSNR. False on failure.
bool run_peer(const Clip& c, int qscale, Result& r, bool timed, bool psnr)
{
    const AVCodec* ec = avcodec_find_encoder_by_name("h263p");
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_H263);
    if (!ec || !dc) return false;
    AVCodecContext* e = avcodec_alloc_context3(ec);
    e->width = c.w;
    e->height = c.h;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->time_base = AVRational{1, 30};
    e->framerate = AVRational{30, 1};
    e->gop_size = c.n + 1;  // one intra picture, then each from the previous
    e->max_b_frames = 0;
    e->thread_count = 1;
    e->flags |= AV_CODEC_FLAG_QSCALE;
    e->global_quality = FF_QP2LAMBDA * qscale;
    if (avcodec_open2(e, ec, nullptr) < 0) return false;
    std::vector<AVFrame*> frames;
    for (int i = 0; i < c.n; ++i) {
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = c.w;
        f->height = c.h;
        av_frame_get_buffer(f, 32);
        for (int y = 0; y < c.h; ++y) std::memcpy(f->data[0] + y * f->linesize[0], c.y[i].data() + y * c.w, c.w);
        for (int y = 0; y < c.h / 2; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], c.u[i].data() + y * c.w / 2, c.w / 2);
            std::memcpy(f->data[2] + y * f->linesize[2], c.v[i].data() + y * c.w / 2, c.w / 2);
        }
        f->pts = i;
        f->quality = e->global_quality;
        f->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frames.push_back(f);
    }
    AVPacket* pkt = av_packet_alloc();
    std::vector<std::vector<uint8_t>> pics;
    pics.reserve(static_cast<size_t>(c.n));
    auto drain = [&] {
        while (avcodec_receive_packet(e, pkt) == 0) {
            pics.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    auto t0 = Clock::now();
    for (AVFrame* f : frames) {
        avcodec_send_frame(e, f);
        drain();
    }
    avcodec_send_frame(e, nullptr);
    drain();
    auto t1 = Clock::now();
    for (AVFrame* f : frames) av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&e);
    size_t bytes = 0;
    for (auto& p : pics) bytes += p.size();
    r.bytes = bytes;
    if (timed) r.enc_s = std::min(r.enc_s, std::chrono::duration<double>(t1 - t0).count());
    if (psnr) {
        AVCodecContext* d = avcodec_alloc_context3(dc);
        d->thread_count = 1;
        avcodec_open2(d, dc, nullptr);
        AVFrame* out = av_frame_alloc();
        AVPacket* k = av_packet_alloc();
        double sum = 0;
        int got = 0;
        for (auto& p : pics) {
            av_new_packet(k, static_cast<int>(p.size()));
            std::memcpy(k->data, p.data(), p.size());
            avcodec_send_packet(d, k);
            av_packet_unref(k);
            while (avcodec_receive_frame(d, out) == 0 && got < c.n) {
                sum += video_test::psnr(c.y[got].data(), out->data[0], c.w, c.h, c.w, out->linesize[0]) / c.n;
                ++got;
            }
        }
        r.psnr = sum;
        av_packet_free(&k);
        av_frame_free(&out);
        avcodec_free_context(&d);
    }
    r.pics = std::move(pics);
    return true;
}

// The peer's qscale (2..31) whose figure is nearest ours; the figure falls
// as the qscale rises (bytes and PSNR alike).
template <class Figure>
int nearest_qscale(const Clip& c, double want, Figure figure, bool psnr)
{
    int lo = 2, hi = 31;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        Result t;
        if (!run_peer(c, mid, t, false, psnr)) return -1;
        if (figure(t) > want) lo = mid + 1; else hi = mid;
    }
    if (lo == 2) return lo;
    Result a, b;
    run_peer(c, lo, a, false, psnr);
    run_peer(c, lo - 1, b, false, psnr);
    return std::fabs(figure(b) - want) < std::fabs(figure(a) - want) ? lo - 1 : lo;
}

// Cross-check of the code tables: at 176x144 our encoder writes the
// standard's short header, so the peer's decoder can read our stream. Its
// pictures must stay close to our reconstruction (only the inverse
// transforms' rounding differs); a wrong code would derail it at once.
void cross_check()
{
    const int w = 176, h = 144, n = 40;
    const Clip c = make_clip(w, h, n);
    H263Encoder* e = encoderInit(w, h);
    setFrameQuant(e, 5);
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* d = avcodec_alloc_context3(dc);
    d->thread_count = 1;
    avcodec_open2(d, dc, nullptr);
    AVFrame* out = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    double worst = 99;
    int got = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t* data;
        int len;
        encodeFrame(e, c.y[i].data(), c.u[i].data(), c.v[i].data(), i == 0 ? 0 : 3, &data, &len);
        av_new_packet(pkt, len);
        std::memcpy(pkt->data, data, static_cast<size_t>(len));
        avcodec_send_packet(d, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(d, out) == 0) {
            worst = std::min(worst, video_test::psnr(getEncLum(e), out->data[0], w, h, w, out->linesize[0]));
            ++got;
        }
    }
    avcodec_send_packet(d, nullptr);
    while (avcodec_receive_frame(d, out) == 0) ++got;
    std::printf("cross-check 176x144: peer decoded %d of %d pictures of our stream; worst Y-PSNR against our "
                "reconstruction %.1f dB\n", got, n, worst);
    av_packet_free(&pkt);
    av_frame_free(&out);
    avcodec_free_context(&d);
    encoderDispose(e);
}

}  // namespace

int main()
{
    av_log_set_level(AV_LOG_ERROR);
    initCodec();
    cross_check();
    struct Case {
        int w, h, frames;
    };
    const Case cases[] = {{320, 240, 150}, {640, 480, 90}};
    std::printf("ours: intra picture, then each from the previous; in-loop deblocking asked for from quantiser 9 "
                "up (filtered where a trial every 8 pictures finds it brings pictures closer). peer: "
                "h263p at a fixed qscale (pq), intra picture then each from the previous, one thread, no loop "
                "filter; frames prepared before the clock on both sides\n");
    std::printf("%-8s %-3s %-5s %10s %10s %7s %10s %10s %7s %9s %9s %7s %7s %5s %s\n", "size", "q", "match", "enc fps",
                "peer", "ratio", "dec fps", "peer", "ratio", "bytes", "peer", "dB", "peer", "pq", "decoded");
    for (const Case& cs : cases) {
        const Clip c = make_clip(cs.w, cs.h, cs.frames);
        const std::vector<int> imp = chain_structure(cs.frames);
        for (int q : {7, 13}) {
            Result first;
            run_ours(c, q, imp, first, q > 8);
            const bool peer_reads_ours = both_read(c, first.pics);
            const int by_bytes =
                nearest_qscale(c, double(first.bytes), [](const Result& r) { return double(r.bytes); }, false);
            const int by_psnr = nearest_qscale(c, first.psnr, [](const Result& r) { return r.psnr; }, true);
            if (by_bytes < 0 || by_psnr < 0) return 1;
            // One line: both encoders interleaved, then both decoders on the
            // same bytes: our stream when the peer's decoder reads it as ours
            // does, else the peer's when ours reads that alike, else each
            // decoder its own encoder's stream (the line says which).
            auto line = [&](const char* match, int qscale, bool deblock, const char* note) {
                Result probe;
                if (!run_peer(c, qscale, probe, false, false)) return false;
                const bool ours_reads_peer = !peer_reads_ours && both_read(c, probe.pics);
                Result ours, peer;
                double our_dec = 1e9;
                for (int round = 0; round < kRounds; ++round) {
                    run_ours(c, q, imp, ours, deblock);
                    if (!run_peer(c, qscale, peer, true, round == 0)) return false;
                    double d = 0;
                    peer_decode(peer_reads_ours ? ours.pics : peer.pics, &d);
                    peer.dec_s = std::min(peer.dec_s, d);
                    our_dec = std::min(our_dec, ours_reads_peer ? our_decode(c, peer.pics) : ours.dec_s);
                }
                const char* decoded = peer_reads_ours  ? "both our stream"
                                      : ours_reads_peer ? "both the peer's stream"
                                                        : "each its own";
                std::printf("%3dx%-4d %-3d %-5s %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %9zu %9zu %7.2f %7.2f %5d %s%s\n",
                            cs.w, cs.h, q, match, cs.frames / ours.enc_s, cs.frames / peer.enc_s,
                            peer.enc_s / ours.enc_s, cs.frames / our_dec, cs.frames / peer.dec_s,
                            peer.dec_s / our_dec, ours.bytes, peer.bytes, ours.psnr, peer.psnr, qscale, decoded,
                            note);
                return true;
            };
            if (!line("bytes", by_bytes, q > 8, "") || !line("PSNR", by_psnr, q > 8, "")) return 1;
            // For reference only: the same quantiser without the in-loop
            // deblocking filter (which our pictures carry from quantiser 9
            // up and the peer's stream does not), against the equal-bytes peer.
            if (q > 8 && !line("bytes", by_bytes, false, " (reference: ours without deblocking)")) return 1;
        }
    }
    std::puts("targets: encode ratio >= 1.0 at equal bytes and at equal PSNR, decode ratio >= 1.0");
    return 0;
}
