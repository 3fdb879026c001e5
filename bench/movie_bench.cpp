// The movie source against a bare libavformat/libavcodec/libswscale loop on
// the same file: frames per second from the file into a 320x240 capture
// picture (the 4:3 centre of a 16:9 movie, cropped and scaled in one
// libswscale pass on both sides). The movie is made by the ffmpeg program
// (640x360, 30 frames a second, MPEG-4 part 2) in a temporary folder. Sides
// are interleaved (ours, peer, ours, peer) and the best round of each is
// kept; a checksum of the last picture keeps either side from being
// optimised away and must agree. Printed: frames/s of both and the ratio
// (ours/peer); the run fails below 0.9.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "host/movie/mov.h"
#include "tests/support/video/movie_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 320, kH = 240;
constexpr int kFrames = 300;

uint64_t checksum(const std::vector<uint8_t>& px)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : px) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The 4:3 centre of a w x h picture.
GfxRect centre(int w, int h)
{
    const int cw = h * 4 / 3;
    return GfxRect{0, static_cast<int16_t>((w - cw) / 2), static_cast<int16_t>(h), static_cast<int16_t>((w - cw) / 2 + cw)};
}

int ours(const std::string& path, std::vector<uint8_t>* px)
{
    std::string why;
    MovSource* m = mov_open(path.c_str(), &why);
    if (!m) {
        std::fprintf(stderr, "movie_bench: %s\n", why.c_str());
        std::exit(1);
    }
    const MovInfo info = mov_info(m);
    const GfxRect crop = centre(info.width, info.height);
    int frames = 0;
    for (int64_t t = 0; !mov_video_over(m); t += 33334)
        if (mov_video_advance(m, t) && mov_video_draw(m, crop, px->data(), kW * 4, kW, kH)) ++frames;
    mov_close(m);
    return frames;
}

int peer(const std::string& path, std::vector<uint8_t>* px)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0)
        std::exit(1);
    const AVCodec* dec = nullptr;
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(ctx, fmt->streams[vi]->codecpar);
    avcodec_open2(ctx, dec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    int frames = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
            const GfxRect c = centre(f->width, f->height);
            const uint8_t* src[4] = {f->data[0] + c.left, f->data[1] + c.left / 2, f->data[2] + c.left / 2, nullptr};
            sws = sws_getCachedContext(sws, c.right - c.left, f->height, static_cast<AVPixelFormat>(f->format), kW, kH,
                                       AV_PIX_FMT_0RGB, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {px->data()};
            int dst_stride[4] = {kW * 4};
            sws_scale(sws, src, f->linesize, 0, f->height, dst, dst_stride);
            ++frames;
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi && avcodec_send_packet(ctx, pkt) >= 0) drain();
        av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return frames;
}

}  // namespace

int main()
{
    av_log_set_level(AV_LOG_QUIET);
    movie_files::Folder folder;
    const std::string path = folder.path("bench.mp4");
    if (!movie_files::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10", "-c:v", "mpeg4",
                              "-q:v", "4", path})) {
        std::fprintf(stderr, "movie_bench: the ffmpeg program could not make the movie\n");
        return 1;
    }
    std::printf("both sides: one process at its priority, libavcodec's default threads, one libswscale pass "
                "(bilinear, accurate rounding) into 0RGB; 5 rounds alternating ours then peer, best kept\n");
    std::vector<uint8_t> a(kW * kH * 4), b(kW * kH * 4);
    double best_ours = 1e9, best_peer = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        const int fa = ours(path, &a);
        auto t1 = Clock::now();
        const int fb = peer(path, &b);
        auto t2 = Clock::now();
        if (fa != kFrames || fb != kFrames) {
            std::fprintf(stderr, "movie_bench: frames ours %d peer %d, want %d\n", fa, fb, kFrames);
            return 1;
        }
        best_ours = std::min(best_ours, std::chrono::duration<double>(t1 - t0).count());
        best_peer = std::min(best_peer, std::chrono::duration<double>(t2 - t1).count());
    }
    if (checksum(a) != checksum(b)) {
        std::fprintf(stderr, "movie_bench: the last pictures differ\n");
        return 1;
    }
    const double ratio = best_peer / best_ours;
    std::printf("movie 640x360 -> 320x240: ours %.0f frames/s, libav loop %.0f frames/s, ratio %.3f\n",
                kFrames / best_ours, kFrames / best_peer, ratio);
    return ratio >= 0.9 ? 0 : 1;
}
