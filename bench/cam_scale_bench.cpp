// The camera's scaling of packed 32-bit RGB pictures (the synthetic
// camera's 640x480 0RGB) onto 0RGB at 320x240 and 160x120: ours through
// cam_scale_frame, as the camera runs it, against libswscale doing the same
// conversion. The peer is libswscale in its fastest sensible setting: each
// of its bilinear and area filters, with and without accurate rounding, is
// timed first on the same pictures and the fastest taken (all are printed).
// Both sides keep their context or tables from frame to frame.
//
// Time is the thread's CPU time per frame. The sides take turns in short
// rounds (ours then the peer, then the peer then ours, ...) within each of
// three runs; each run gives each side's ms per frame and the ratio (the
// peer's time over ours, above 1 means ours is faster); min and max over
// the runs are printed.
extern "C" {
#include <libswscale/swscale.h>
}

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/camera/cam.h"

namespace {

constexpr int kSrcW = kCamSyntheticWidth, kSrcH = kCamSyntheticHeight;
constexpr int kFrames = 8;      // distinct source pictures, used in turn
constexpr int kPerRound = 40;   // frames per side per round
constexpr int kRounds = 10;     // rounds per run
constexpr int kRuns = 3;

double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

std::vector<std::vector<uint8_t>> pictures()
{
    std::vector<std::vector<uint8_t>> all(kFrames, std::vector<uint8_t>(size_t(kSrcW) * kSrcH * 4));
    for (int n = 0; n < kFrames; ++n)
        for (int y = 0; y < kSrcH; ++y)
            for (int x = 0; x < kSrcW; ++x) {
                const uint32_t v = cam_synthetic_pixel(uint32_t(n), x, y);
                uint8_t* p = &all[n][(size_t(y) * kSrcW + x) * 4];
                p[0] = 0, p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
            }
    return all;
}

struct Peer {
    const char* name;
    int flags;
};
constexpr Peer kPeers[] = {
    {"SWS_BILINEAR", SWS_BILINEAR},
    {"SWS_BILINEAR|SWS_ACCURATE_RND", SWS_BILINEAR | SWS_ACCURATE_RND},
    {"SWS_FAST_BILINEAR", SWS_FAST_BILINEAR},
    {"SWS_FAST_BILINEAR|SWS_ACCURATE_RND", SWS_FAST_BILINEAR | SWS_ACCURATE_RND},
    {"SWS_AREA", SWS_AREA},
    {"SWS_AREA|SWS_ACCURATE_RND", SWS_AREA | SWS_ACCURATE_RND},
};

// Seconds of CPU for `count` frames of one side, starting at frame `first`.
double time_ours(CamScaler* scaler, const std::vector<std::vector<uint8_t>>& src, uint8_t* out, int w, int h,
                 int first, int count)
{
    const double t0 = cpu_now();
    for (int i = 0; i < count; ++i) {
        const CamFrame f{AV_PIX_FMT_0RGB, kSrcW, kSrcH, {src[(first + i) % kFrames].data()}, {kSrcW * 4}};
        cam_scale_frame(scaler, f, GfxRect{0, 0, kSrcH, kSrcW}, out, w * 4, w, h);
    }
    return cpu_now() - t0;
}

double time_peer(SwsContext* sws, const std::vector<std::vector<uint8_t>>& src, uint8_t* out, int w, int first,
                 int count)
{
    const double t0 = cpu_now();
    for (int i = 0; i < count; ++i) {
        const uint8_t* planes[4] = {src[(first + i) % kFrames].data()};
        const int strides[4] = {kSrcW * 4};
        uint8_t* dst[4] = {out};
        const int dst_strides[4] = {w * 4};
        sws_scale(sws, planes, strides, 0, kSrcH, dst, dst_strides);
    }
    return cpu_now() - t0;
}

void bench_size(const std::vector<std::vector<uint8_t>>& src, int w, int h)
{
    std::vector<uint8_t> out(size_t(w) * h * 4);
    printf("\n640x480 0RGB -> %dx%d 0RGB\n", w, h);
    // The peer's candidates, each after one untimed pass.
    const Peer* best = nullptr;
    double best_s = 0;
    for (const Peer& p : kPeers) {
        SwsContext* sws = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_0RGB, w, h, AV_PIX_FMT_0RGB, p.flags, nullptr,
                                         nullptr, nullptr);
        time_peer(sws, src, out.data(), w, 0, kFrames);
        const double s = time_peer(sws, src, out.data(), w, 0, kPerRound * 3) / (kPerRound * 3);
        sws_freeContext(sws);
        printf("  peer candidate %-36s %.3f ms/frame\n", p.name, s * 1e3);
        if (!best || s < best_s) best = &p, best_s = s;
    }
    printf("  ours: cam_scale_frame (triangle filter widened by the ratio, 15-bit weights, 16-bit lanes, one "
           "thread)\n");
    printf("  peer: libswscale sws_scale with %s (the fastest candidate), one thread\n", best->name);

    SwsContext* sws = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_0RGB, w, h, AV_PIX_FMT_0RGB, best->flags, nullptr,
                                     nullptr, nullptr);
    CamScaler scaler;
    time_ours(&scaler, src, out.data(), w, h, 0, kFrames);
    double ours_min = 1e9, ours_max = 0, peer_min = 1e9, peer_max = 0, ratio_min = 1e9, ratio_max = 0;
    for (int run = 0; run < kRuns; ++run) {
        double ours_s = 0, peer_s = 0;
        for (int r = 0; r < kRounds; ++r) {
            const int first = r * kPerRound;
            if (r % 2 == 0) {
                ours_s += time_ours(&scaler, src, out.data(), w, h, first, kPerRound);
                peer_s += time_peer(sws, src, out.data(), w, first, kPerRound);
            } else {
                peer_s += time_peer(sws, src, out.data(), w, first, kPerRound);
                ours_s += time_ours(&scaler, src, out.data(), w, h, first, kPerRound);
            }
        }
        const double frames = double(kRounds) * kPerRound;
        const double ours_ms = ours_s / frames * 1e3, peer_ms = peer_s / frames * 1e3;
        printf("  run %d: ours %.3f ms/frame, peer %.3f ms/frame, peer/ours x%.2f\n", run + 1, ours_ms, peer_ms,
               peer_ms / ours_ms);
        ours_min = std::min(ours_min, ours_ms), ours_max = std::max(ours_max, ours_ms);
        peer_min = std::min(peer_min, peer_ms), peer_max = std::max(peer_max, peer_ms);
        ratio_min = std::min(ratio_min, peer_ms / ours_ms), ratio_max = std::max(ratio_max, peer_ms / ours_ms);
    }
    printf("  %d runs: ours %.3f..%.3f ms/frame, peer %.3f..%.3f ms/frame, ratio x%.2f..%.2f\n", kRuns, ours_min,
           ours_max, peer_min, peer_max, ratio_min, ratio_max);
    cam_scaler_free(&scaler);
    sws_freeContext(sws);
}

}  // namespace

int main()
{
    const std::vector<std::vector<uint8_t>> src = pictures();
    bench_size(src, 320, 240);
    bench_size(src, 160, 120);
    return 0;
}
