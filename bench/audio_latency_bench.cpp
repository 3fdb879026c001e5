// Mouth-to-ear latency of the audio path, per codec: two processes, each a
// call node on the media link over 127.0.0.1 with the clocked sound device
// running on the real clock. A captures a 48-kHz planar stereo float file:
// a steady 1-kHz tone at -12 dBFS that keeps the talk spurt going, and near
// 1.5 s a click (the same tone at -1 dBFS for 20 ms), placed so that its
// first loud sample, once converted to the codec's rate, is the first
// sample of a codec frame: the click waits for its whole frame to fill, as
// the budget counts, in every run alike. B plays what arrives into its
// output file. The latency is from the click's first loud sample on A's
// input clock to the same sample on B's output clock, one device block
// later (a device plays a block during the period after it was rendered).
// Both clocks are anchored by the times their streams started
// (CLOCK_MONOTONIC, shared by the two processes): the end of the call that
// started each, whose last step starts the device (the anchor is at most
// that call's length earlier; its width is printed). The device keeps its
// schedule from its start: a first block rendered late (a new thread's
// first wake on a loaded machine) is caught up by the next ones.
//
// The budget is one codec frame + the jitter buffer's target when the click
// played + one device block; the aim is at most 1.25 times the budget.
// Three runs per codec, their least and greatest printed with each side's
// settings, and beside them the delay of the codec alone (coded and decoded
// in this process), which the budget leaves out, with the ratio against the
// budget plus that delay: the codec's own ceiling. The path's stages are
// timed too: on A, a frame's last sample to its sending (the media task's
// 10-ms tick and the encoding); the link; on B, the first frame's arrival
// to its first render (the main thread's start of the playout and the
// device's first block), which sets the whole spurt's schedule since the
// jitter buffer's target starts at 0; the underruns before the click, each
// of which delays what follows by one frame; and the playout's cuts of the
// surplus delay they leave.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/au_codec.h"
#include "audio/au_converter.h"
#include "audio/au_receive.h"
#include "audio/au_records.h"
#include "audio/au_transmit.h"
#include "host/snd.h"
#include "platform/log.h"
#include "tests/e2e/net_node.h"
#include "tests/support/audio/link_node.h"
#include "tests/support/media_link/media_link.h"
#include "video/party.h"

namespace {

enum Role { kA, kB, kRoles };

constexpr int kRuns = 3;
constexpr double kAim = 1.25;
constexpr int32_t kInRate = 48000;
constexpr double kToneHz = 1000.0, kRightHz = 1500.0;
constexpr double kToneAmp = 0.25, kClickAmp = 0.9;
constexpr double kLoud = 0.55;                    // of full scale: the click, not the tone
constexpr double kClickAt = 1.5, kClickLen = 0.02;  // seconds into A's input
constexpr double kAfterClick = 0.5;               // A talks on this long after the click
constexpr double kSettleMs = 300;                 // the spurt runs at least this long before the click
constexpr double kDeviceBlockMs = 10.0;           // the clocked device's period

struct CodecCase {
    const char* name;
    audio_link::Talk talk;
    bool stereo_input;  // the right channel at its own frequency, without the click
    uint16_t codec;     // the codec the choice should make (checked against A's)
};

const CodecCase kCases[] = {
    {"Adpcm", {8000, 1, kAuAdpcm, true}, false, kAuAdpcm},
    {"Luv", {8000, 1, 0, false}, false, kAuLuv},
    {"Mdft64", {8000, 1, 0, true}, false, kAuMdft64},
    {"Mdft512Mono", {44100, 1, 0, true}, false, kAuMdft512},
    {"Mdft512Stereo", {44100, 2, 0, true}, true, kAuMdft512s},
};

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string g_dir;
int g_case = 0;

// A's input with the click starting at input frame c0, interleaved.
std::vector<float> make_input(int64_t c0, bool stereo, int64_t* loud_at)
{
    const int64_t frames = int64_t(kInRate * (kClickAt + kAfterClick + 1.0));
    const int64_t c1 = c0 + int64_t(kClickLen * kInRate);
    std::vector<float> x(size_t(frames) * 2);
    int64_t loud = -1;
    for (int64_t j = 0; j < frames; ++j) {
        const double amp = j >= c0 && j < c1 ? kClickAmp : kToneAmp;
        const double l = amp * std::sin(2 * M_PI * kToneHz * double(j) / kInRate);
        const double r = stereo ? kToneAmp * std::sin(2 * M_PI * kRightHz * double(j) / kInRate) : l;
        x[size_t(2 * j)] = float(l);
        x[size_t(2 * j + 1)] = float(r);
        if (loud < 0 && std::fabs(l) > kLoud) loud = j;
    }
    *loud_at = loud;
    return x;
}

// Where the click's first loud sample falls once A's capture has converted
// the input to the codec's rate and channels (from the capture's start, as
// the capture's converter does): its index there, -1 when none is loud.
int64_t converted_click(const std::vector<float>& x, int32_t rate, int32_t channels)
{
    AuConverter* c = au_conv_new(AuFormat{double(kInRate), 2, kAuFloat32, true}, rate, channels);
    if (!c) return -1;
    struct Src {
        std::vector<float> ch[2];
        size_t pos = 0;
    } src;
    for (int k = 0; k < 2; ++k) {
        src.ch[k].resize(x.size() / 2);
        for (size_t j = 0; j < x.size() / 2; ++j) src.ch[k][j] = x[2 * j + size_t(k)];
    }
    auto proc = [](void* ref, int32_t frames, AuBuffer* bufs) -> int32_t {
        auto* s = static_cast<Src*>(ref);
        const int32_t n = int32_t(std::min<size_t>(size_t(frames), s->ch[0].size() - s->pos));
        for (int k = 0; k < 2; ++k)
            bufs[k] = {1, n * 4, reinterpret_cast<const uint8_t*>(s->ch[k].data() + s->pos)};
        s->pos += size_t(n);
        return n;
    };
    std::vector<uint8_t> out(size_t(double(x.size() / 2) * rate / kInRate + 16) * 2 * size_t(channels));
    const int32_t got = au_conv_fill(c, proc, &src, out.data(), int32_t(out.size() / 2 / size_t(channels)));
    au_conv_delete(c);
    for (int32_t i = 0; i < got; ++i) {
        const int16_t v = int16_t(uint16_t(out[size_t(i * channels) * 2] << 8 | out[size_t(i * channels) * 2 + 1]));
        if (std::abs(int32_t{v}) > int32_t(kLoud * 32768)) return i;
    }
    return -1;
}

// A's input with the click moved back from kClickAt until its first loud
// sample, converted, starts a codec frame. Returns the click's first loud
// input sample (-1 on failure) and, in *offset_ms, where in its frame the
// converted click then falls.
int64_t write_input(const std::string& path, const CodecCase& k, double* offset_ms)
{
    const int32_t rate = av_AU_Codec_GetEncodingSampleRate(k.codec), ch = av_AU_Codec_GetEncodingChannels(k.codec);
    const int64_t frame = int64_t(rate) * av_AU_Codec_GetEncodingFrameCSec(k.codec) / 100;
    int64_t c0 = int64_t(kClickAt * kInRate), loud = -1;
    std::vector<float> x = make_input(c0, k.stereo_input, &loud);
    int64_t at = converted_click(x, rate, ch);
    if (at < 0 || frame <= 0) return -1;
    c0 -= std::llround(double(at % frame) * kInRate / rate);
    x = make_input(c0, k.stereo_input, &loud);
    // Rounding to whole input samples may land the click a sample before
    // the boundary: then one sample later.
    for (int tries = 0; tries < 8 && (at = converted_click(x, rate, ch)) >= 0 && at % frame > frame / 2; ++tries)
        x = make_input(++c0, k.stereo_input, &loud);
    if (at < 0) return -1;
    *offset_ms = 1000.0 * double(at % frame) / rate;
    return audio_link::write_float_wav(path, kInRate, 2, x) ? loud : -1;
}

// Frames timed in one node: stamps with the time each was sent (A) or
// arrived (B).
constexpr int kMaxTimed = 96;
struct Timed {
    uint16_t stamp;
    int64_t ns;
};
Timed g_timed[kMaxTimed];
std::atomic<int32_t> g_ntimed{0};
void note_frame(uint16_t stamp)
{
    const int32_t i = g_ntimed++;
    if (i < kMaxTimed) g_timed[i] = {stamp, now_ns()};
}

// B's playout events, from its diagnostic lines: the first render and the
// repeats (underruns and the end of the spurt).
constexpr int kMaxRepeats = 64;
std::atomic<int64_t> g_first_render{0};
int64_t g_repeat_ns[kMaxRepeats];
std::atomic<int32_t> g_nrepeats{0};
int64_t g_cut_ns[kMaxRepeats];  // surplus delay taken out
std::atomic<int32_t> g_ncuts{0};
void playout_sink(int32_t, const unsigned char* line)
{
    const char* l = reinterpret_cast<const char*>(line + 1);
    auto starts = [&](const char* w) { return line[0] >= std::strlen(w) && !std::memcmp(l, w, std::strlen(w)); };
    if (starts("New spurt")) {
        int64_t none = 0;
        g_first_render.compare_exchange_strong(none, now_ns());
    } else if (starts("Repeat frame")) {
        const int32_t i = g_nrepeats++;
        if (i < kMaxRepeats) g_repeat_ns[i] = now_ns();
    } else if (starts("Cut surplus") || starts("Drop surplus")) {
        const int32_t i = g_ncuts++;
        if (i < kMaxRepeats) g_cut_ns[i] = now_ns();
    }
}

struct Cmd {
    char op;
};

// A's answer.
struct Talked {
    int32_t ok;
    uint16_t codec;
    int64_t start_ns, start_err_ns;  // the input clock's anchor, and the starting call's length
    int64_t spurt_ns;                // when the spurt started
    int32_t sent;                    // frames timed
    Timed sent_at[kMaxTimed];
};

// B's answer.
struct Heard {
    int32_t ok;
    uint16_t codec;
    int32_t rate, channels;
    int64_t start_ns, start_err_ns;  // the output clock's anchor, and the starting call's length
    int32_t starts;                  // output streams started (one spurt: one)
    int64_t click;                   // the click's first loud sample in B's output, -1 none
    int32_t target_bytes;            // the jitter buffer's target when the click played
    int32_t queued;                  // frames in the jitter buffer then
    int32_t frame_csec;              // of the codec received
    int64_t first_render_ns;         // the playout's first render
    int32_t repeats;                 // before the click played
    int32_t cuts;                    // surplus delay taken out before the click played
    int32_t arrived;                 // frames timed
    Timed arrived_at[kMaxTimed];
};

// A: starts capture (its clock's anchor bracketed), the spurt, and talks
// until the click has long passed.
Talked talk()
{
    const CodecCase& k = kCases[g_case];
    Talked t{};
    if (!audio_link::talk_prepare(g_dir + "/input.wav", k.talk)) return t;
    const int64_t before = now_ns();
    av_AU_Transmit_StartRecording();
    const int64_t after = now_ns();
    if (!av_AU_Transmit_GetRecordingStatus()) return t;
    t.start_ns = after;
    t.start_err_ns = after - before;
    t.codec = uint16_t(av_AU_Codec_GetCompressor());
    audio_link::talk_open(t.codec);
    t.spurt_ns = now_ns();
    const int64_t end = t.start_ns + int64_t((kClickAt + kAfterClick) * 1e9);
    audio_link::pump_until([&] { return now_ns() >= end; });
    audio_link::talk_stop();
    t.sent = std::min<int32_t>(g_ntimed, kMaxTimed);
    std::copy(g_timed, g_timed + t.sent, t.sent_at);
    t.ok = 1;
    return t;
}

// B's playout starts, timed, and the target and queue in effect from each
// time on.
struct TargetAt {
    int64_t ns;
    int32_t bytes, queued;
};
std::vector<TargetAt> g_targets;
int64_t g_out_start = 0, g_out_err = 0;
int32_t g_out_starts = 0;

void play_step()
{
    T_AU_cpD* s = media_link::peer()->au;
    const bool was = s && s->unit_running;
    const int64_t before = now_ns();
    av_AU_Receive_Idle();
    const int64_t after = now_ns();
    if (!s) return;
    if (!was && s->unit_running) {
        g_out_start = after;
        g_out_err = after - before;
        ++g_out_starts;
    }
    const int32_t target = s->target_delay, queued = s->playout.count;
    if (g_targets.empty() || g_targets.back().bytes != target || g_targets.back().queued != queued)
        g_targets.push_back({after, target, queued});
}

Heard hear()
{
    T_AU_cpD* s = media_link::peer()->au;
    Heard h{};
    h.click = -1;
    if (!s) return h;
    audio_link::pump_until([&] { return audio_link::g_silence_heard && !s->unit_running && !s->playing; });
    h.codec = audio_link::g_codec_heard;
    h.frame_csec = av_AU_Codec_GetEncodingFrameCSec(h.codec);
    h.start_ns = g_out_start;
    h.start_err_ns = g_out_err;
    h.starts = g_out_starts;
    std::vector<int16_t> x;
    if (!audio_link::read_wav16(snd_out_file(s->unit), &h.rate, &h.channels, &x) || h.channels < 1) return h;
    for (size_t i = 0; i < x.size(); i += size_t(h.channels))
        if (std::abs(int32_t{x[i]}) > int32_t(kLoud * 32768)) {
            h.click = int64_t(i / size_t(h.channels));
            break;
        }
    h.first_render_ns = g_first_render;
    if (h.click < 0 || !h.first_render_ns) return h;
    const int64_t played = h.start_ns + int64_t(kDeviceBlockMs * 1e6) + h.click * 1000000000 / h.rate;
    for (const TargetAt& t : g_targets)
        if (t.ns <= played) h.target_bytes = t.bytes, h.queued = t.queued;
    const int32_t repeats = std::min<int32_t>(g_nrepeats, kMaxRepeats);
    for (int32_t i = 0; i < repeats; ++i) h.repeats += g_repeat_ns[i] < played;
    const int32_t cuts = std::min<int32_t>(g_ncuts, kMaxRepeats);
    for (int32_t i = 0; i < cuts; ++i) h.cuts += g_cut_ns[i] < played;
    h.arrived = std::min<int32_t>(g_ntimed, kMaxTimed);
    std::copy(g_timed, g_timed + h.arrived, h.arrived_at);
    h.ok = 1;
    return h;
}

void node(int role, int up, int down)
{
    if (role == kA) {
        audio_link::g_sent = note_frame;
    } else {
        log_set_sink(playout_sink);
        audio_link::g_arrived = [](uint16_t codec, uint16_t stamp) {
            if (codec != kAuSilence) note_frame(stamp);
        };
    }
    audio_link::pair_node(role, up, down, g_dir, false, play_step, [&](char op) {
        if (op == 't') {
            const Talked t = talk();
            return e2e::write_all(up, &t, sizeof t);
        }
        if (op == 'h') {
            const Heard h = hear();
            return e2e::write_all(up, &h, sizeof h);
        }
        return false;
    });
}

// The codec's own delay, in this process: the click clip made at the
// codec's rate and channels (16-bit big-endian), coded and decoded frame by
// frame as the path does, and the shift of the click's first loud sample.
// -1 when the click does not come through.
double codec_delay_ms(const CodecCase& k)
{
    av_AU_Codec_Initialize();
    av_AU_Codec_MDFT_compatible(k.talk.mdft_peers);
    av_AU_Codec_SetPreferences(0, k.talk.rate, k.talk.channels, 6);
    if (k.talk.compressor) av_AU_Codec_SetCompressor(k.talk.compressor);
    const int32_t codec = av_AU_Codec_GetCompressor();
    const int32_t rate = av_AU_Codec_GetEncodingSampleRate(codec), ch = av_AU_Codec_GetEncodingChannels(codec);
    const int32_t frame = av_AU_Codec_GetEncodingFrameBytes(codec);
    const int64_t frames = int64_t(rate) * 2 / (frame / 2 / ch) * (frame / 2 / ch);
    const int64_t c0 = int64_t(rate * 1.0), c1 = c0 + int64_t(kClickLen * rate);
    std::vector<uint8_t> in(size_t(frames * ch * 2)), out(in.size() + size_t(frame));
    int64_t loud_in = -1;
    for (int64_t j = 0; j < frames; ++j)
        for (int32_t c = 0; c < ch; ++c) {
            const double amp = c == 0 && j >= c0 && j < c1 ? kClickAmp : kToneAmp;
            const double hz = c == 0 || !k.stereo_input ? kToneHz : kRightHz;
            const int16_t v = int16_t(std::lround(32767 * amp * std::sin(2 * M_PI * hz * double(j) / rate)));
            in[size_t((j * ch + c) * 2)] = uint8_t(uint16_t(v) >> 8);
            in[size_t((j * ch + c) * 2 + 1)] = uint8_t(v);
            if (c == 0 && loud_in < 0 && std::abs(int32_t{v}) > int32_t(kLoud * 32768)) loud_in = j;
        }
    T_AU_cpD dec{};
    av_AU_Codec_Decode_New(&dec, codec);
    av_AU_Codec_Encode_Reset();
    std::vector<uint8_t> coded(size_t(std::max(av_AU_Codec_MaxCodedBytes(codec), frame)) + 64);
    size_t produced = 0;
    for (size_t off = 0; off + size_t(frame) <= in.size(); off += size_t(frame)) {
        int32_t bytes = frame;
        av_AU_Codec_Compress_Buffer(&in[off], coded.data(), &bytes);
        int32_t got = bytes;
        av_AU_Codec_Decode_Buffer(&dec, codec, coded.data(), &out[produced], &got);
        produced += size_t(std::max(got, 0));
    }
    av_AU_Codec_Decode_Delete(&dec);
    av_AU_Codec_Shutdown();
    for (size_t i = 0; i + 1 < produced; i += size_t(2 * ch)) {
        const int16_t v = int16_t(uint16_t(out[i] << 8 | out[i + 1]));
        if (std::abs(int32_t{v}) > int32_t(kLoud * 32768))
            return 1000.0 * (double(i / size_t(2 * ch)) - double(loud_in)) / rate;
    }
    return -1;
}

template <typename T>
bool ask(e2e::Child& c, char op, T* answer)
{
    const Cmd cmd{op};
    return e2e::write_all(c.down, &cmd, sizeof cmd) && e2e::read_all(c.up, answer, sizeof *answer);
}

struct Run {
    bool ok = false;
    Talked a{};
    Heard b{};
    double latency_ms = 0, budget_ms = 0, frame_ms = 0, target_ms = 0;
    double fill_to_sent_min = 0, fill_to_sent_max = 0;  // A: a frame's last sample to its sending,
    double fill_to_sent_median = 0;                     // and the middle of them
    double link_max = 0;                                // sent to arrived, the slowest frame
    double first_wait = 0;                              // B: the first frame's arrival to its first render
};

// The stages of a run from its timed frames. A frame's last sample is
// captured at a whole number of frames after A's anchor; sending follows
// within a frame.
void time_stages(Run& r)
{
    const double f = r.frame_ms;
    r.fill_to_sent_min = f, r.fill_to_sent_max = 0;
    std::vector<double> waits;
    for (int32_t i = 0; i < r.a.sent; ++i) {
        const double since = double(r.a.sent_at[i].ns - r.a.start_ns) / 1e6;
        const double d = since - f * std::floor(since / f);
        r.fill_to_sent_min = std::min(r.fill_to_sent_min, d);
        r.fill_to_sent_max = std::max(r.fill_to_sent_max, d);
        waits.push_back(d);
        for (int32_t j = 0; j < r.b.arrived; ++j)
            if (r.b.arrived_at[j].stamp == r.a.sent_at[i].stamp)
                r.link_max = std::max(r.link_max, double(r.b.arrived_at[j].ns - r.a.sent_at[i].ns) / 1e6);
    }
    if (!waits.empty()) {
        std::nth_element(waits.begin(), waits.begin() + std::ptrdiff_t(waits.size() / 2), waits.end());
        r.fill_to_sent_median = waits[waits.size() / 2];
    }
    if (r.b.arrived > 0) r.first_wait = double(r.b.first_render_ns - r.b.arrived_at[0].ns) / 1e6;
}

Run run_once(int64_t click_in)
{
    Run r;
    e2e::Child c[kRoles];
    uint16_t ports[kRoles] = {};
    if (!e2e::spawn_nodes(kRoles, c, ports, [](int i, int up, int down) { node(i, up, down); })) return r;
    bool ok = true;
    for (int i = 0; i < kRoles && ok; ++i) {
        int32_t seen = 0;
        ok = ask(c[i], 'w', &seen);
    }
    ok = ok && ask(c[kA], 't', &r.a) && r.a.ok && ask(c[kB], 'h', &r.b) && r.b.ok;
    for (int i = 0; i < kRoles; ++i) {
        const Cmd e{'e'};
        e2e::write_all(c[i].down, &e, sizeof e);
        e2e::Result res{};
        ok = e2e::finish(c[i], &res) && res.ok && ok;
    }
    if (!ok) return r;
    const double in_ms = double(r.a.start_ns) / 1e6 + double(click_in) * 1000.0 / kInRate;
    // The click belongs inside a running spurt, not at its start.
    if (double(r.a.spurt_ns) / 1e6 > in_ms - kSettleMs) return r;
    const double out_ms = double(r.b.start_ns) / 1e6 + kDeviceBlockMs + double(r.b.click) * 1000.0 / r.b.rate;
    r.latency_ms = out_ms - in_ms;
    r.frame_ms = 10.0 * r.b.frame_csec;
    r.target_ms = 1000.0 * r.b.target_bytes / (2.0 * r.b.rate * r.b.channels);
    r.budget_ms = r.frame_ms + r.target_ms + kDeviceBlockMs;
    time_stages(r);
    r.ok = true;
    return r;
}

}  // namespace

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});  // the audio path's diagnostic lines are not the result
    std::printf("Mouth-to-ear latency over 127.0.0.1, clocked devices on the real clock, %d runs per codec\n", kRuns);
    std::printf("aim: latency <= %.2f x (codec frame + jitter target + one %g-ms device block)\n\n", kAim,
                kDeviceBlockMs);
    // The link's runs first, each pair of nodes forked from a process in
    // which no audio path has run; then the codecs alone, in this process.
    constexpr int kCodecs = int(std::size(kCases));
    std::vector<Run> runs[kCodecs];
    double offset_ms[kCodecs] = {};
    for (int i = 0; i < kCodecs; ++i) {
        g_case = i;
        g_dir = std::filesystem::temp_directory_path() /
                ("dk_latency_" + std::to_string(getpid()) + "_" + kCases[i].name);
        std::filesystem::create_directories(g_dir);
        const int64_t click_in = write_input(g_dir + "/input.wav", kCases[i], &offset_ms[i]);
        for (int n = 0; n < kRuns && click_in >= 0; ++n) {
            Run r = run_once(click_in);
            std::filesystem::remove_all(g_dir + "/a");
            std::filesystem::remove_all(g_dir + "/b");
            if (r.ok && r.a.codec == kCases[i].codec) runs[i].push_back(r);
        }
        std::filesystem::remove_all(g_dir);
    }
    int missed = 0, failed = 0;
    for (int i = 0; i < kCodecs; ++i) {
        const CodecCase& k = kCases[i];
        const std::vector<Run>& rs = runs[i];
        if (rs.size() != size_t(kRuns)) {
            std::printf("%-14s FAILED: %zu of %d runs measured a click inside a running spurt\n", k.name, rs.size(),
                        kRuns);
            ++failed;
            continue;
        }
        const double codec_ms = codec_delay_ms(k);
        const Run& r0 = rs[0];
        std::printf("%-14s A: codec 0x%04X, input %d Hz stereo float planar, preferences %d Hz %d ch%s%s, frame %.0f ms, "
                    "device block %g ms\n",
                    k.name, r0.a.codec, kInRate, k.talk.rate, k.talk.channels,
                    k.talk.compressor ? ", compressor set" : "", k.talk.mdft_peers ? "" : ", a peer below 140",
                    r0.frame_ms, kDeviceBlockMs);
        std::printf("%-14s B: codec 0x%04X, output %d Hz %d ch 16-bit, device block %g ms\n", "", r0.b.codec,
                    r0.b.rate, r0.b.channels, kDeviceBlockMs);
        auto least = [&](auto f) {
            double m = f(rs[0]);
            for (const Run& r : rs) m = std::min(m, f(r));
            return m;
        };
        auto most = [&](auto f) {
            double m = f(rs[0]);
            for (const Run& r : rs) m = std::max(m, f(r));
            return m;
        };
        const auto lat = [](const Run& r) { return r.latency_ms; };
        const auto tgt = [](const Run& r) { return r.target_ms; };
        const auto bud = [](const Run& r) { return r.budget_ms; };
        const auto queued = [](const Run& r) { return double(r.b.queued); };
        const auto ratio = [](const Run& r) { return r.latency_ms / r.budget_ms; };
        const auto ceiling = [&](const Run& r) { return r.latency_ms / (r.budget_ms + std::max(codec_ms, 0.0)); };
        const auto fill_lo = [](const Run& r) { return r.fill_to_sent_min; };
        const auto fill_hi = [](const Run& r) { return r.fill_to_sent_max; };
        const auto fill_mid = [](const Run& r) { return r.fill_to_sent_median; };
        const auto link = [](const Run& r) { return r.link_max; };
        const auto wait = [](const Run& r) { return r.first_wait; };
        const auto repeats = [](const Run& r) { return double(r.b.repeats); };
        const auto cuts = [](const Run& r) { return double(r.b.cuts); };
        const auto steady = [&](const Run& r) {
            return (r.latency_ms - r.b.repeats * r.frame_ms) / (r.budget_ms + std::max(codec_ms, 0.0));
        };
        // An anchor taken late makes A's side (latency too short) or B's
        // (too long) err by at most its starting call's length.
        const auto a_err = [](const Run& r) { return double(r.a.start_err_ns) / 1e6; };
        const auto b_err = [](const Run& r) { return double(r.b.start_err_ns) / 1e6; };
        int extra_starts = 0;
        for (const Run& r : rs) extra_starts += r.b.starts - 1;
        const bool met = most(ratio) <= kAim;
        if (!met) ++missed;
        std::printf("%-14s latency %.1f..%.1f ms, jitter target %.1f..%.1f ms, budget %.1f..%.1f ms, "
                    "ratio %.2f..%.2f (%s)\n",
                    "", least(lat), most(lat), least(tgt), most(tgt), least(bud), most(bud), least(ratio),
                    most(ratio), met ? "met" : "MISSED");
        std::printf("%-14s the codec alone delays the click %.1f ms: against budget + codec delay (%.1f..%.1f ms) "
                    "ratio %.2f..%.2f (%s); without the frames underruns added, %.2f..%.2f\n",
                    "", codec_ms, least(bud) + std::max(codec_ms, 0.0), most(bud) + std::max(codec_ms, 0.0),
                    least(ceiling), most(ceiling), most(ceiling) <= kAim ? "met" : "MISSED", least(steady),
                    most(steady));
        std::printf("%-14s stages: A frame filled -> sent %.1f..%.1f ms (medians %.1f..%.1f), link up to %.2f ms, B first frame "
                    "arrived -> rendered %.1f..%.1f ms; underruns before the click %.0f..%.0f, surplus cuts "
                    "%.0f..%.0f\n",
                    "", least(fill_lo), most(fill_hi), least(fill_mid), most(fill_mid), most(link), least(wait), most(wait), least(repeats),
                    most(repeats), least(cuts), most(cuts));
        std::printf("%-14s the click starts %.2f ms into its frame; frames queued at B when it played %.0f..%.0f; "
                    "starting calls took up to %.2f ms (A), %.2f ms (B)%s\n",
                    "", offset_ms[i], least(queued), most(queued), most(a_err), most(b_err),
                    extra_starts ? "; the playout restarted within a run" : "");
    }
    std::printf("\n%d codecs missed the aim, %d could not be measured\n", missed, failed);
    return failed ? 1 : 0;
}
