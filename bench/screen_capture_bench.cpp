// Continuous capture of an 800 x 600 area of an Xvfb screen into a 16-bit
// picture: ours (MIT-SHM through xcb, reduced to x1r5g5b5) against FFmpeg's
// x11grab (MIT-SHM, frames converted to RGB555 by swscale), both at full
// speed (x11grab's frame rate set far above what either reaches, no pointer
// drawn), in one process, sides interleaved A, B, A, B over three runs.
// Prints frames per second and process CPU per frame for each side and the
// ratio of ours to the peer's frame rate (min and max of the runs).
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
#include <libavutil/imgutils.h>
}

#include "host/gfx_surface.h"
#include "host/ui/ui_screen_capture.h"
#include "tests/support/ui_env/xvfb_server.h"

namespace {

constexpr int kW = 800, kH = 600, kFrames = 300;

double now(clockid_t c)
{
    timespec t;
    clock_gettime(c, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Side {
    double fps, cpu_us;
};

// A busy picture on the root window, so neither side copies a blank screen.
void paint(const std::string& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, s->root, 0, nullptr);
    std::vector<uint8_t> row(1024 * 4 * 16);
    for (int band = 0; band < 768 / 16; ++band) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + size_t(band) * 13);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, gc, 1024, 16, 0, int16_t(band * 16), 0, 24,
                      uint32_t(row.size()), row.data());
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

Side ours(uint64_t* check)
{
    GfxSurface pic{};
    gfx_surface_new(&pic, 16, kW, kH);
    const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < kFrames; ++i) {
        if (!ui_screen_capture(GfxRect{0, 0, kH, kW}, &pic)) abort();
        *check += pic.base[size_t(i % kH) * pic.row_bytes + size_t(i % kW) * 2];
    }
    const double w = now(CLOCK_MONOTONIC) - w0, c = now(CLOCK_PROCESS_CPUTIME_ID) - c0;
    gfx_surface_dispose(&pic);
    return Side{kFrames / w, c / kFrames * 1e6};
}

Side peer(const std::string& display, uint64_t* check)
{
    const AVInputFormat* fmt = av_find_input_format("x11grab");
    AVDictionary* opt = nullptr;
    av_dict_set(&opt, "video_size", "800x600", 0);
    av_dict_set(&opt, "framerate", "100000", 0);
    av_dict_set(&opt, "draw_mouse", "0", 0);
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, (display + "+0,0").c_str(), fmt, &opt) != 0) abort();
    av_dict_free(&opt);
    const AVCodecParameters* par = ctx->streams[0]->codecpar;
    SwsContext* sws = sws_getContext(kW, kH, AVPixelFormat(par->format), kW, kH, AV_PIX_FMT_RGB555, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(size_t(kW) * kH * 2);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {kW * 2, 0, 0, 0};
    AVPacket* pkt = av_packet_alloc();
    const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < kFrames; ++i) {
        if (av_read_frame(ctx, pkt) < 0) abort();
        const uint8_t* src[4] = {pkt->data, nullptr, nullptr, nullptr};
        int src_stride[4] = {kW * 4, 0, 0, 0};
        sws_scale(sws, src, src_stride, 0, kH, dst, dst_stride);
        *check += out[size_t(i % kH) * kW * 2 + size_t(i % kW) * 2];
        av_packet_unref(pkt);
    }
    const double w = now(CLOCK_MONOTONIC) - w0, c = now(CLOCK_PROCESS_CPUTIME_ID) - c0;
    av_packet_free(&pkt);
    sws_freeContext(sws);
    avformat_close_input(&ctx);
    return Side{kFrames / w, c / kFrames * 1e6};
}

}  // namespace

int main()
{
    XvfbServer server;
    if (!server.start("1024x768x24")) {
        fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    const std::string display = server.display;
    setenv("DISPLAY", display.c_str(), 1);
    paint(display);
    avdevice_register_all();
    printf("ours: xcb MIT-SHM GetImage of the root, reduced to x1r5g5b5 (one kept segment)\n");
    printf("peer: FFmpeg x11grab (MIT-SHM, draw_mouse 0, framerate 100000) + swscale bgr0->rgb555 SWS_POINT\n");
    printf("%d frames of %dx%d per side per run, interleaved\n", kFrames, kW, kH);
    uint64_t check = 0;
    std::vector<double> ratios;
    for (int run = 0; run < 3; ++run) {
        const Side a = ours(&check);
        const Side b = peer(display, &check);
        const Side a2 = ours(&check);
        const Side b2 = peer(display, &check);
        const double fa = (a.fps + a2.fps) / 2, fb = (b.fps + b2.fps) / 2;
        printf("run %d: ours %.1f fps %.0f us CPU/frame; peer %.1f fps %.0f us CPU/frame; ratio %.2f\n", run + 1, fa,
               (a.cpu_us + a2.cpu_us) / 2, fb, (b.cpu_us + b2.cpu_us) / 2, fa / fb);
        ratios.push_back(fa / fb);
    }
    printf("ratio ours/peer fps: min %.2f max %.2f (check %llu)\n", *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()), static_cast<unsigned long long>(check));
    return 0;
}
