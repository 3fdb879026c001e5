// The video pipeline against its own codec: pictures per second from
// VP_ProcVideoFrame (encoder control, preview, key frame as acknowledged
// data, other frames cut into 500-byte bulk-data packets) through
// VP_ReadVideoPacket_cP (reassembly, reference checks, decode, 32-bit
// output into the party's picture), against the codec's encodeFrame and
// decodeFrame alone on the same planar frames with the same importance
// schedule: the pipeline's physical limit. The packets go straight from
// the writer to the reader (this program's loopback stands in for the
// engine).
// A busy machine slows one pass more than the next, so the sides run in
// short rounds (one pass of the clip each, the order turned every round so
// neither side always runs first), each frame timed in the thread's CPU
// time; each round gives its own ratio, and min, median and max of the
// ratios are printed with both sides' settings. Each frame's best time
// over the rounds, summed per side, gives one more ratio, which other
// programs cannot lower. (Reading the clock costs about 1.5 us of CPU on
// a paravirtual guest, once per frame on every side: under 2% of a
// 160x120 frame, and almost nothing of the ratio.)
// A third side in the same rounds adds to the codec the two 32-bit
// conversions every picture needs in the pipeline's design (the sender's
// preview of its reconstruction, the receiver's output): the ceiling of the
// pipeline/codec ratio, whatever the rest of the pipeline costs.
//
//   video_pipeline_bench [--rounds N] [--frames N] [--size WxH] [--only pipeline|codec]
// --frames sets the clip's length (a pass); --size runs one size (160x120,
// 320x240 or 640x480); --only runs one side alone and prints its rate (for
// profiling it).
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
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
int g_shown = 0;  // pictures the far party showed in this frame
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

// Every side runs on this one thread: its CPU time, which other programs
// on a busy machine do not stretch as they stretch wall-clock time.
double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The scheduling a side ran under, read while it runs.
std::string settings()
{
    const int nice = getpriority(PRIO_PROCESS, 0);
    const int policy = sched_getscheduler(0);
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) {
                if (!cpus.empty()) cpus += ',';
                cpus += std::to_string(c);
            }
    char text[160];
    std::snprintf(text, sizeof text, "pid %d, nice %d, policy %s, CPUs %s", static_cast<int>(getpid()), nice,
                  policy == SCHED_OTHER ? "SCHED_OTHER" : policy == SCHED_FIFO ? "SCHED_FIFO" : policy == SCHED_RR ? "SCHED_RR" : "other",
                  cpus.empty() ? "?" : cpus.c_str());
    return text;
}

struct Stats {
    double min, median, max;
};

Stats stats_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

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

// The pipeline's work for frame i of a pass: capture picture in, the far
// party's picture out. Returns the pictures the far party showed.
__attribute__((noinline)) int pipeline_frame(Frames& f, int i)
{
    if (i == 0) VP_HEnc_Reset();
    g_shown = 0;
    host_clock_fake_advance(33);
    VP_ProcVideoFrame(&f.pics[i]);
    for (auto& a : video_fake::state().adtv) {
        // The key frame as acknowledged data reaches the far party.
        if (VP_HDec_Frame(g_far, a.data.data(), static_cast<uint32_t>(a.data.size()), static_cast<uint32_t>(a.data.size()),
                          0, static_cast<uint16_t>(be_get32(a.descriptor.data())), 0, f.w, f.h))
            ++g_shown;
    }
    video_fake::state().adtv.clear();
    video_fake::state().calls.clear();
    return g_shown;
}

// The codec alone on frame i, with the importance level the pipeline gave
// it; with preview and shown, also the two conversions into 32-bit
// pictures every picture needs.
struct Codec {
    H263Encoder* e;
    H263Decoder* d;
    std::vector<uint8_t> preview, shown;  // empty: planar out (the codec side)
};

__attribute__((noinline)) void codec_frame(Frames& f, const std::vector<int>& levels, Codec& c, int i)
{
    const uint8_t* y = f.yuv[i].data();
    const uint8_t* data;
    int len;
    encodeFrame(c.e, y, y + f.w * f.h, y + f.w * f.h * 5 / 4, levels[i], &data, &len);
    if (!c.preview.empty()) VP_YUV411_to_RGB32(getEncLum(c.e), getEncCb(c.e), getEncCr(c.e), c.preview.data(), f.h, f.w, f.w * 4);
    decodeFrame(c.d, data, len);
    if (!c.shown.empty()) VP_YUV411_to_RGB32(getDecLum(c.d), getDecCb(c.d), getDecCr(c.d), c.shown.data(), f.h, f.w, f.w * 4);
}

enum class Only { kBoth, kPipeline, kCodec };

// The clip's frames a round: long enough for the importance schedule's
// reference frames, short enough that a round sees one state of the machine.
int frames_for(int w) { return w >= 640 ? 40 : w >= 320 ? 80 : 160; }

// CPU seconds each side spent on one round. In a round each side runs one
// pass of the clip, in turn, so a side keeps the caches warm for itself as
// the program does, and a busy machine's slow spells fall on all sides of
// the round. The rounds take the orders below in turn: over them no side
// follows itself and each follows each of the other two equally often, so
// no side always finds the caches as one other side left them.
struct Round {
    std::vector<double> t[3];  // per side (pipeline, codec, codec with conversions), per frame
    int shown = 0;
    double total(int side) const { return std::accumulate(t[side].begin(), t[side].end(), 0.0); }
};

constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}};

Round round_of(Frames& f, const std::vector<int>& levels, Codec& plain, Codec& converted, Only only, int turn)
{
    Round r;
    for (int k = 0; k < 3; ++k) {
        const int side = kOrders[turn % 6][k];
        if (only != Only::kBoth && side != (only == Only::kPipeline ? 0 : 1)) continue;
        r.t[side].resize(f.n);
        for (int i = 0; i < f.n; ++i) {
            const double t0 = cpu_seconds();
            if (side == 0)
                r.shown += pipeline_frame(f, i);
            else
                codec_frame(f, levels, side == 1 ? plain : converted, i);
            r.t[side][i] = cpu_seconds() - t0;
        }
    }
    return r;
}

// Each frame's fastest time over the rounds, summed: what a side costs
// when nothing else on the machine got in its way (other programs only
// ever add time).
double best_total(const std::vector<Round>& rounds, int side)
{
    double sum = 0;
    for (size_t i = 0; i < rounds[0].t[side].size(); ++i) {
        double best = rounds[0].t[side][i];
        for (const Round& r : rounds) best = std::min(best, r.t[side][i]);
        sum += best;
    }
    return sum;
}

void run(int w, int h, int rounds, int frames, Only only)
{
    const int n = frames > 0 ? frames : frames_for(w);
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
    Codec plain{encoderInit(w, h), decoderInit(w, h), {}, {}};
    Codec converted{encoderInit(w, h), decoderInit(w, h), std::vector<uint8_t>(static_cast<size_t>(w) * h * 4),
                    std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (Codec* c : {&plain, &converted}) {
        setFrameQuant(c->e, gHenc_quant);
        setDeblockingFilter(c->e, gHenc_quant > 8);
    }

    // One unmeasured round first: first touches of buffers and the
    // decoder's first picture belong to no side's rate.
    round_of(f, levels, plain, converted, Only::kBoth, 0);

    std::printf("%dx%d, %d rounds of one %d-frame pass a side, sides interleaved\n", w, h, rounds, n);
    const std::string pipe_settings = settings();
    std::vector<double> pipe, codec, ceiling, ratio, ceiling_ratio;
    std::vector<Round> all;
    for (int k = 0; k < rounds; ++k) {
        all.push_back(round_of(f, levels, plain, converted, only, k));
        const Round& r = all.back();
        if (only != Only::kCodec && r.shown != n) std::printf("  (pipeline showed %d of %d)\n", r.shown, n);
        pipe.push_back(n / r.total(0));
        codec.push_back(n / r.total(1));
        ceiling.push_back(n / r.total(2));
        ratio.push_back(r.total(1) / r.total(0));
        ceiling_ratio.push_back(r.total(1) / r.total(2));
    }
    const std::string codec_settings = settings();
    if (only != Only::kBoth) {
        const Stats s = stats_of(only == Only::kPipeline ? pipe : codec);
        std::printf("  %s alone: %.1f / %.1f / %.1f pictures per CPU second (min / median / max)\n",
                    only == Only::kPipeline ? "pipeline" : "codec", s.min, s.median, s.max);
    } else {
        const Stats sp = stats_of(pipe), sc = stats_of(codec), sk = stats_of(ceiling);
        const Stats sr = stats_of(ratio), skr = stats_of(ceiling_ratio);
        std::printf("  pipeline: quality %d (quantiser %d, deblocking %s), 4:2:0 capture pictures, preview of the\n"
                    "            reconstruction, 500-byte packets, 32-bit output\n"
                    "            %s\n"
                    "            %.1f / %.1f / %.1f pictures per CPU second (min / median / max)\n",
                    gHenc_quality, gHenc_quant, gHenc_quant > 8 ? "on" : "off", pipe_settings.c_str(), sp.min, sp.median,
                    sp.max);
        std::printf("  codec:    encodeFrame + decodeFrame, quantiser %d, the same importance levels, planar in\n"
                    "            and out\n"
                    "            %s\n"
                    "            %.1f / %.1f / %.1f pictures per CPU second\n",
                    gHenc_quant, codec_settings.c_str(), sc.min, sc.median, sc.max);
        std::printf("  codec with the two 32-bit conversions: %.1f / %.1f / %.1f pictures per CPU second\n", sk.min,
                    sk.median, sk.max);
        std::printf("  ratio pipeline/codec per round: min %.3f, median %.3f, max %.3f\n", sr.min, sr.median, sr.max);
        std::printf("  ceiling (codec + conversions)/codec per round: min %.3f, median %.3f, max %.3f\n", skr.min,
                    skr.median, skr.max);
        const double best_pipe = best_total(all, 0), best_codec = best_total(all, 1), best_ceiling = best_total(all, 2);
        std::printf("  each frame's best of the %d rounds, summed: pipeline %.1f, codec %.1f, with conversions %.1f pictures\n"
                    "            per CPU second; ratio pipeline/codec %.3f, ceiling/codec %.3f\n",
                    rounds, n / best_pipe, n / best_codec, n / best_ceiling, best_codec / best_pipe, best_codec / best_ceiling);
    }
    for (Codec* c : {&plain, &converted}) {
        encoderDispose(c->e);
        decoderDispose(c->d);
    }
    VP_Remote_Return(far.vr);
    for (auto& p : f.pics) {
        p.yuv = nullptr;
        VP_OS_DisposeImage(&p);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 31, frames = 0, only_w = 0, only_h = 0;
    Only only = Only::kBoth;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (a == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--size" && i + 1 < argc && std::sscanf(argv[++i], "%dx%d", &only_w, &only_h) == 2) {
        } else if (a == "--only" && i + 1 < argc) {
            const std::string side = argv[++i];
            only = side == "pipeline" ? Only::kPipeline : side == "codec" ? Only::kCodec : Only::kBoth;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--frames N] [--size WxH] [--only pipeline|codec]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 1) rounds = 1;
    log_set_sink([](int32_t, const unsigned char*) {});
    host_clock_fake_on(1000);
    OT_Init();
    video_fake::reset();
    video_fake::state().send_mask = 0xFFFFFFFFu;
    VP_Init(nullptr);
    VP_HEnc_Set_Quality(8);
    if (only_w) {
        run(only_w, only_h, rounds, frames, only);
    } else {
        run(160, 120, rounds, frames, only);
        run(640, 480, rounds, frames, only);
    }
    VP_Shutdown();
    return 0;
}
