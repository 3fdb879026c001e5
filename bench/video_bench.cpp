// Video codec against libavcodec on the same frames: frames per second of
// encoding and of decoding at 320x240 (the CIF class; decoders take no 352
// width) and 640x480, at quantisers 7 and 13 with the encoder control's
// importance schedule. The peer is libavcodec's h263p encoder at the fixed
// qscale whose stream size is nearest ours, and its h263 decoder on that
// stream, one thread each. Sides are interleaved (ours, peer, ours, peer)
// and the best of the rounds is kept. Printed: frames/s, ratios (ours/peer,
// above 1 means faster), bytes and mean Y-PSNR of both sides.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "tests/support/video/synthetic_clip.h"
#include "video/h263/h263.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// The encoder control's schedule at 30 frames/s: countdowns 2048/16/4 frames,
// deadlines 300/8/4 seconds.
std::vector<int> importance_schedule(int n)
{
    const int reload[3] = {2048, 16, 4}, interval[3] = {30000, 800, 400};
    int countdown[3] = {0, 0, 0}, deadline[3] = {0, 0, 0};
    std::vector<int> imp;
    for (int f = 0; f < n; ++f) {
        const int now = f * 10 / 3;
        int chosen = 3;
        for (int l = 0; l < 3; ++l) {
            --countdown[l];
            if (countdown[l] <= 0 || now - deadline[l] >= 0) {
                chosen = l;
                break;
            }
        }
        if (f == 0) chosen = 0;
        if (chosen == 0) {
            countdown[0] = reload[0], deadline[0] = now + interval[0];
        } else if (chosen < 3) {
            for (int l = chosen; l < 3; ++l) countdown[l] = reload[l], deadline[l] = now + interval[l];
        }
        imp.push_back(chosen);
    }
    return imp;
}

struct Result {
    double enc_s = 1e9, dec_s = 1e9;
    size_t bytes = 0;
    double psnr = 0;
};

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
    r.enc_s = std::min(r.enc_s, std::chrono::duration<double>(t1 - t0).count());
    r.dec_s = std::min(r.dec_s, std::chrono::duration<double>(t3 - t2).count());
    r.bytes = bytes;
    r.psnr = psnr;
}

// libavcodec: h263p at a fixed qscale, one thread; returns false on failure.
bool run_peer(const Clip& c, int qscale, Result& r, bool timed)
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
    e->gop_size = 2048;
    e->max_b_frames = 0;
    e->thread_count = 1;
    e->flags |= AV_CODEC_FLAG_QSCALE;
    e->global_quality = FF_QP2LAMBDA * qscale;
    if (avcodec_open2(e, ec, nullptr) < 0) return false;
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = c.w;
    f->height = c.h;
    av_frame_get_buffer(f, 32);
    AVPacket* pkt = av_packet_alloc();
    std::vector<std::vector<uint8_t>> pics;
    auto drain = [&] {
        while (avcodec_receive_packet(e, pkt) == 0) {
            pics.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    auto t0 = Clock::now();
    for (int i = 0; i < c.n; ++i) {
        av_frame_make_writable(f);
        for (int y = 0; y < c.h; ++y) std::memcpy(f->data[0] + y * f->linesize[0], c.y[i].data() + y * c.w, c.w);
        for (int y = 0; y < c.h / 2; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], c.u[i].data() + y * c.w / 2, c.w / 2);
            std::memcpy(f->data[2] + y * f->linesize[2], c.v[i].data() + y * c.w / 2, c.w / 2);
        }
        f->pts = i;
        f->quality = e->global_quality;
        f->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(e, f);
        drain();
    }
    avcodec_send_frame(e, nullptr);
    drain();
    auto t1 = Clock::now();
    size_t bytes = 0;
    for (auto& p : pics) bytes += p.size();
    r.bytes = bytes;
    avcodec_free_context(&e);
    if (timed) r.enc_s = std::min(r.enc_s, std::chrono::duration<double>(t1 - t0).count());

    if (timed) {
        AVCodecContext* d = avcodec_alloc_context3(dc);
        d->thread_count = 1;
        avcodec_open2(d, dc, nullptr);
        AVFrame* out = av_frame_alloc();
        double psnr = 0;
        int got = 0;
        auto t2 = Clock::now();
        double check = 0;
        for (auto& p : pics) {
            av_packet_unref(pkt);
            av_new_packet(pkt, static_cast<int>(p.size()));
            std::memcpy(pkt->data, p.data(), p.size());
            avcodec_send_packet(d, pkt);
            while (avcodec_receive_frame(d, out) == 0) {
                check += out->data[0][got % 64];
                ++got;
            }
        }
        auto t3 = Clock::now();
        r.dec_s = std::min(r.dec_s, std::chrono::duration<double>(t3 - t2).count());
        // Quality apart from the timed loop: decode again.
        avcodec_free_context(&d);
        d = avcodec_alloc_context3(dc);
        avcodec_open2(d, dc, nullptr);
        got = 0;
        for (auto& p : pics) {
            av_packet_unref(pkt);
            av_new_packet(pkt, static_cast<int>(p.size()));
            std::memcpy(pkt->data, p.data(), p.size());
            avcodec_send_packet(d, pkt);
            while (avcodec_receive_frame(d, out) == 0 && got < c.n) {
                psnr += video_test::psnr(c.y[got].data(), out->data[0], c.w, c.h, c.w, out->linesize[0]) / c.n;
                ++got;
            }
        }
        r.psnr = psnr;
        if (check < 0) std::puts("");
        av_frame_free(&out);
        avcodec_free_context(&d);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    return true;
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
    std::printf("%-8s %-3s %10s %10s %7s %10s %10s %7s %9s %9s %7s %7s %5s\n", "size", "q", "enc fps", "peer", "ratio",
                "dec fps", "peer", "ratio", "bytes", "peer", "dB", "peer", "pq");
    for (const Case& cs : cases) {
        const Clip c = make_clip(cs.w, cs.h, cs.frames);
        const std::vector<int> imp = importance_schedule(cs.frames);
        for (int q : {7, 13}) {
            Result ours, peer;
            run_ours(c, q, imp, ours, q > 8);
            // The peer's qscale nearest our size in bytes (sizes fall with qscale).
            int lo = 2, hi = 31;
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                Result t;
                if (!run_peer(c, mid, t, false)) return 1;
                if (t.bytes > ours.bytes) lo = mid + 1; else hi = mid;
            }
            int best = lo;
            if (lo > 2) {
                Result a, b;
                run_peer(c, lo, a, false);
                run_peer(c, lo - 1, b, false);
                const double da = std::fabs(double(a.bytes) - double(ours.bytes));
                const double db = std::fabs(double(b.bytes) - double(ours.bytes));
                best = db < da ? lo - 1 : lo;
            }
            for (int round = 0; round < 3; ++round) {
                run_ours(c, q, imp, ours, q > 8);
                run_peer(c, best, peer, true);
            }
            std::printf("%3dx%-4d %-3d %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %9zu %9zu %7.2f %7.2f %5d\n", cs.w, cs.h,
                        q, cs.frames / ours.enc_s, cs.frames / peer.enc_s, peer.enc_s / ours.enc_s,
                        cs.frames / ours.dec_s, cs.frames / peer.dec_s, peer.dec_s / ours.dec_s, ours.bytes, peer.bytes,
                        ours.psnr, peer.psnr, best);
            if (q > 8) {
                // For reference only: the same quantiser without the in-loop
                // deblocking filter (which our pictures carry from quantiser 9
                // up and the peer's stream does not), against the same peer.
                Result plain, peer2;
                for (int round = 0; round < 3; ++round) {
                    run_ours(c, q, imp, plain, false);
                    run_peer(c, best, peer2, true);
                }
                std::printf("%3dx%-4d %-3d %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %9zu %9zu %7.2f %7.2f %5d  "
                            "(reference: ours without deblocking)\n",
                            cs.w, cs.h, q, cs.frames / plain.enc_s, cs.frames / peer2.enc_s, peer2.enc_s / plain.enc_s,
                            cs.frames / plain.dec_s, cs.frames / peer2.dec_s, peer2.dec_s / plain.dec_s, plain.bytes,
                            peer2.bytes, plain.psnr, peer2.psnr, best);
            }
        }
    }
    std::puts("targets: encode ratio >= 1.0, decode ratio >= 1.0");
    return 0;
}
