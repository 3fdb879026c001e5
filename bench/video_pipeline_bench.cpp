// The video pipeline against its own codec: pictures per second from
// VP_ProcVideoFrame (encoder control, preview, key frame as acknowledged
// data, other frames cut into 500-byte bulk-data packets) through
// VP_ReadVideoPacket_cP (reassembly, reference checks, decode, 32-bit
// output into the party's picture), against the codec's encodeFrame and
// decodeFrame alone on the same planar frames with the same importance
// schedule: the pipeline's physical limit. The packets go straight from
// the writer to the reader (this program's loopback stands in for the
// engine). Sides are interleaved (pipeline, codec, pipeline, codec, ...),
// three rounds each, timed in the thread's CPU time; min and max are
// printed with both sides' settings.
// A third side, interleaved with them, adds to the codec the two 32-bit
// conversions every picture needs in the pipeline's design (the sender's
// preview of its reconstruction, the receiver's output): the ceiling of the
// pipeline/codec ratio, whatever the rest of the pipeline costs.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/video/synthetic_clip.h"
#include "tests/support/video/video_fakes.h"
#include "video/h263/h263.h"
#include "video/party.h"
#include "video/pixel_convert.h"
#include "video/vp_hdec.h"
#include "video/vp_henc.h"
#include "video/vp_packets.h"
#include "video/vp_pipeline.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

// ---- loopback engine: each written part is read at once by the far party

std::atomic<uint32_t> gRFP_BDT_packet_size{500};

namespace {
uint8_t g_part[kPIO_DataSize + 64];
T_cP* g_far = nullptr;
int g_shown = 0;
}  // namespace

uint8_t* RFP_I_GetBDT_WriteBuffer(uint16_t port)
{
    std::memset(g_part, 0, 16);
    be_put16(g_part, 12 << 9);
    be_put16(g_part + 2, port);
    return g_part;
}

int32_t RFP_I_WriteBDTPacket(uint16_t, uint8_t* part, uint32_t length, uint8_t, bool, bool, bool)
{
    const uint32_t words = (length + 3) / 4;
    std::memset(part + length, 0, words * 4 - length);
    be_put16(part, static_cast<uint16_t>((be_get16(part) & 0xFE00) | words));
    T_localFwd lf{};
    lf.packet = part;
    lf.length = words * 4;
    if (VP_ReadVideoPacket_cP(g_far, &lf, 0)) ++g_shown;
    return 0;
}

void RFP_I_WriteBDTAbort(uint8_t*, uint8_t) {}

namespace {

// Both sides run on this one thread: its CPU time, which other programs on
// a busy machine do not stretch as they stretch wall-clock time.
double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Side {
    double best = 0, worst = 1e30;
    void add(double fps)
    {
        if (fps > best) best = fps;
        if (fps < worst) worst = fps;
    }
};

// The clip's planar frames, and pictures for the pipeline holding them.
struct Frames {
    int w, h, n;
    std::vector<std::vector<uint8_t>> yuv;
    std::vector<T_VP_Image> pics;
};

Frames make_frames(int w, int h, int n)
{
    video_test::SyntheticClip clip(w, h, n);
    Frames f{w, h, n, {}, {}};
    f.yuv.resize(n);
    f.pics.resize(n);
    for (int i = 0; i < n; ++i) {
        f.yuv[i].resize(static_cast<size_t>(w) * h * 3 / 2);
        clip.frame(i, f.yuv[i].data(), f.yuv[i].data() + w * h, f.yuv[i].data() + w * h * 5 / 4);
        T_VP_Image& p = f.pics[i];
        p = T_VP_Image{};
        VP_OS_InitImage(&p, h, w, 32);  // a capture picture: pixels and its 4:2:0 buffer
        p.yuv = f.yuv[i].data();
        p.yuv_size = static_cast<int32_t>(f.yuv[i].size());
    }
    return f;
}

// One pass of the pipeline over the frames; pictures shown per second.
double pipeline_pass(Frames& f)
{
    VP_HEnc_Reset();
    g_shown = 0;
    const double t0 = cpu_seconds();
    for (int i = 0; i < f.n; ++i) {
        host_clock_fake_advance(33);
        VP_ProcVideoFrame(&f.pics[i]);
        for (auto& a : video_fake::state().adtv) {
            // The key frame as acknowledged data reaches the far party.
            if (VP_HDec_Frame(g_far, a.data.data(), static_cast<uint32_t>(a.data.size()),
                              static_cast<uint32_t>(a.data.size()), 0, static_cast<uint16_t>(be_get32(a.descriptor.data())),
                              0, f.w, f.h))
                ++g_shown;
        }
        video_fake::state().adtv.clear();
        video_fake::state().calls.clear();
    }
    const double s = cpu_seconds() - t0;
    if (g_shown != f.n) std::printf("  (pipeline showed %d of %d)\n", g_shown, f.n);
    return f.n / s;
}

// The same frames through the codec alone, with the importance levels the
// pipeline gave them; with preview and shown, also the two conversions into
// 32-bit pictures every picture needs.
double codec_pass(Frames& f, const std::vector<int>& levels, H263Encoder* e, H263Decoder* d,
                  uint8_t* preview = nullptr, uint8_t* shown = nullptr)
{
    const double t0 = cpu_seconds();
    for (int i = 0; i < f.n; ++i) {
        const uint8_t* y = f.yuv[i].data();
        const uint8_t* data;
        int len;
        encodeFrame(e, y, y + f.w * f.h, y + f.w * f.h * 5 / 4, levels[i], &data, &len);
        if (preview) VP_YUV411_to_RGB32(getEncLum(e), getEncCb(e), getEncCr(e), preview, f.h, f.w, f.w * 4);
        decodeFrame(d, data, len);
        if (shown) VP_YUV411_to_RGB32(getDecLum(d), getDecCb(d), getDecCr(d), shown, f.h, f.w, f.w * 4);
    }
    const double s = cpu_seconds() - t0;
    return f.n / s;
}

void run(int w, int h, int n)
{
    Frames f = make_frames(w, h, n);
    gVP_encode_width = static_cast<uint16_t>(w);
    gVP_encode_height = static_cast<uint16_t>(h);
    VP_HEnc_Init_Instance(h, w);
    gLocal_VP->shown = &gLocal_VP->picture;
    VP_OS_DisposeImage(&gLocal_VP->picture);
    VP_OS_InitImage(&gLocal_VP->picture, h, w, 32);
    T_cP far{};
    std::strcpy(far.name, "far");
    far.reception_open = true;
    far.vr = VP_AllocateRemote(h, w);
    g_far = &far;

    // The importance levels the pipeline's schedule gives these frames.
    std::vector<int> levels;
    {
        VP_HEnc_Reset();
        for (int i = 0; i < n; ++i) {
            host_clock_fake_advance(33);
            const uint8_t* data;
            int len;
            uint16_t stamp = 0;
            levels.push_back(VP_HEnc_Frame(&f.pics[i], nullptr, &data, &len, &stamp));
        }
    }
    H263Encoder* e = encoderInit(w, h);
    H263Decoder* d = decoderInit(w, h);
    setFrameQuant(e, gHenc_quant);
    setDeblockingFilter(e, gHenc_quant > 8);

    std::vector<uint8_t> preview(static_cast<size_t>(w) * h * 4), shown(preview.size());
    Side pipe, codec, ceiling;
    for (int round = 0; round < 3; ++round) {
        pipe.add(pipeline_pass(f));
        codec.add(codec_pass(f, levels, e, d));
        ceiling.add(codec_pass(f, levels, e, d, preview.data(), shown.data()));
    }
    std::printf("%dx%d, %d frames a pass, 3 passes each, interleaved\n", w, h, n);
    std::printf("  pipeline: quality %d (quantiser %d, deblocking %s), 4:2:0 capture pictures, preview of the\n"
                "            reconstruction, 500-byte packets, 32-bit output: %.1f .. %.1f pictures per CPU second\n",
                gHenc_quality, gHenc_quant, gHenc_quant > 8 ? "on" : "off", pipe.worst, pipe.best);
    std::printf("  codec:    encodeFrame + decodeFrame, quantiser %d, the same importance levels, planar in\n"
                "            and out: %.1f .. %.1f pictures per CPU second\n",
                gHenc_quant, codec.worst, codec.best);
    std::printf("  codec with the two 32-bit conversions: %.1f .. %.1f pictures per CPU second\n", ceiling.worst, ceiling.best);
    std::printf("  ratio pipeline/codec: best %.2f, worst/worst %.2f; ceiling (conversions)/codec: best %.2f\n",
                pipe.best / codec.best, pipe.worst / codec.worst, ceiling.best / codec.best);
    encoderDispose(e);
    decoderDispose(d);
    VP_Remote_Return(far.vr);
    for (auto& p : f.pics) {
        p.yuv = nullptr;
        VP_OS_DisposeImage(&p);
    }
}

}  // namespace

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    host_clock_fake_on(1000);
    OT_Init();
    video_fake::reset();
    video_fake::state().send_mask = 0xFFFFFFFFu;
    VP_Init(nullptr);
    VP_HEnc_Set_Quality(8);
    run(160, 120, 300);
    run(640, 480, 60);
    VP_Shutdown();
    return 0;
}
