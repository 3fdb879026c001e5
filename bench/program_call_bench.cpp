// A two-party call between two dornak programs at 320x240 with sound: each
// client's CPU per second of call (utime + stime of all its threads, from
// /proc) against the codecs alone doing that client's coding for the same
// second (the pipeline's physical limit): our H.263 encoder coding the
// pictures the client sent and our decoder decoding the pictures it
// received, at the call's size and quantiser, and the call's audio codec
// encoding and decoding the same seconds of sound, all on one thread, timed
// by that thread's CPU clock.
//
// Set-up, once: dornak-server's three services with alice and bob; both
// programs under Qt's offscreen platform with the synthetic camera and the
// clocked sound device playing a tone of each one's own; driven only by
// the input feed, as the end-to-end call scenario does: they log on, find
// each other, talk hands-free, alice calls and bob accepts, and each
// enlarges its picture of the other to 320x240 (which makes the other
// capture and code that size). After the warm-up, three runs, each the
// call side (the window, both clients measured at once) then the codec
// side for each client's figures of that window. The call keeps running
// while the codec side is timed; it is timed in thread CPU, so the call's
// load counts only as contention.
//
// Printed per run: each client's CPU per second by thread, the pictures it
// sent and received (the program's own counters, read through the feed)
// and the seconds of the other's tone its output holds, the codec side's
// time split into encode, decode and sound, and the ratio; beside it the
// program's camera path (the camera layer's scaling and the conversion to
// YUV) for the pictures sent, timed the same way, as the part of the rest
// that no client of this pipeline avoids.
// DK_CALL_WINDOW_S and DK_CALL_WARMUP_S set the window (20 s) and the
// warm-up (10 s).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "audio/au_codec.h"
#include "audio/codecs/mdft512.h"
#include "audio/codecs/mdft64.h"
#include "bench/program_sides.h"
#include "host/camera/cam.h"
#include "tests/e2e/program_call_steps.h"
#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"
#include "video/h263/h263.h"
#include "video/pixel_convert.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using namespace bench_sides;

#ifdef NDEBUG
constexpr const char* kBuild = "release";
#else
constexpr const char* kBuild = "debug";
#endif

constexpr int kW = 320, kH = 240;

// ---------------------------------------------------------------- call side

struct ThreadCpu {
    std::string name, wait;  // its name, and the call it is in at the sample
    uint64_t ticks = 0;      // utime + stime
};
using CpuSample = std::map<pid_t, ThreadCpu>;

// Every thread's utime + stime from its stat line (fields 14 and 15,
// counted after the command's closing parenthesis).
CpuSample cpu_sample(pid_t pid)
{
    CpuSample s;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        const std::string stat = program_slurp(e.path() / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string f;
        uint64_t ut = 0, st = 0;
        for (int i = 3; i <= 15 && rest >> f; ++i) {
            if (i == 14) ut = strtoull(f.c_str(), nullptr, 10);
            if (i == 15) st = strtoull(f.c_str(), nullptr, 10);
        }
        s[atoi(e.path().filename().c_str())] = {stat.substr(open + 1, close - open - 1), wait_of(e.path()), ut + st};
    }
    return s;
}

// The counters the program keeps: pictures handed to the coder, pictures
// received from the other party (both from the input feed's read-outs).
struct Counts {
    uint64_t sent = 0, received = 0, received_bytes = 0;
};

bool counts(FeedProgram& p, const std::string& self, const std::string& other, Counts* c)
{
    const FeedDump mine = p.dump(self), theirs = p.dump(other);
    const FeedLine* s = feed_find(mine, {"sent"});
    const FeedLine* r = feed_find(theirs, {"recv"});
    if (!s || !r || s->size() != 3 || r->size() != 3) return false;
    // Whole decimal numbers only.
    const auto number = [](const std::string& f, uint64_t* v) {
        char* end = nullptr;
        *v = strtoull(f.c_str(), &end, 10);
        return !f.empty() && f.size() <= 19 && *end == '\0' && f[0] != '-';
    };
    return number((*s)[1], &c->sent) && number((*r)[1], &c->received) && number((*r)[2], &c->received_bytes);
}

// Seconds of the last window of the output WAV that hold a tone near hz
// (by zero crossings in 100-ms pieces, above a level).
double tone_seconds(const fs::path& sound_dir, int hz, double window_s)
{
    double best = 0;
    for (const auto& e : fs::directory_iterator(sound_dir)) {
        if (e.path().filename().string().rfind("out-", 0) != 0) continue;
        int rate = 0;
        const std::vector<double> s = read_wav(e.path(), &rate);
        if (rate <= 0) continue;
        const size_t piece = size_t(rate) / 10, span = size_t(window_s * rate);
        const size_t from = s.size() > span ? s.size() - span : 0;
        int pieces = 0;
        for (size_t at = from; at + piece <= s.size(); at += piece) {
            double sum = 0;
            int crossings = 0;
            for (size_t i = at; i < at + piece; ++i) {
                sum += s[i] * s[i];
                if (i > at && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
            }
            if (std::sqrt(sum / double(piece)) > 0.05 && std::abs(crossings * 5.0 - hz) < hz * 0.05) ++pieces;
        }
        best = std::max(best, pieces / 10.0);
    }
    return best;
}

// What a thread of the client is, by what it waits in (its threads carry
// the program's name, Qt's their own).
std::string role(pid_t pid, pid_t tid, const ThreadCpu& t)
{
    if (tid == pid) return "main thread (event loop: camera, coding, decoding, drawing)";
    if (t.name.rfind("Q", 0) == 0 || t.name == "Thread (pooled)") return "Qt's " + t.name;
    if (t.wait == "poll" || t.wait == "ppoll") return "receive thread (the engine's sockets and tick)";
    if (t.wait == "futex" || t.wait == "running")
        return "a clocked sound stream (a 10-ms block a step, with its capture or playout work) or worker, in " + t.wait;
    return t.name + " in " + t.wait;
}

struct User {
    const char* name;
    const char* password;
    int tone;
    FeedProgram p;
    fs::path base;
};

struct CallFigures {
    double secs = 0, cpu_per_s = 0, tone_s = 0;
    Counts delta;
    std::map<pid_t, std::pair<std::string, double>> by_thread;  // what it is, CPU ms per second
};

// Both clients over the window at once; false when a read-out failed.
bool measure_call(User* users[2], int window_s, CallFigures out[2])
{
    const long hz = sysconf(_SC_CLK_TCK);
    CpuSample a[2];
    Counts c0[2];
    for (int i = 0; i < 2; ++i)
        if (!counts(users[i]->p, users[i]->name, users[1 - i]->name, &c0[i])) return false;
    for (int i = 0; i < 2; ++i) a[i] = cpu_sample(users[i]->p.pid());
    const auto t0 = Clock::now();
    pollfd p[2] = {{users[0]->p.done(), POLLIN, 0}, {users[1]->p.done(), POLLIN, 0}};
    if (poll(p, 2, window_s * 1000) != 0) {
        fprintf(stderr, "a program ended during the window\n");
        return false;
    }
    CpuSample b[2];
    for (int i = 0; i < 2; ++i) b[i] = cpu_sample(users[i]->p.pid());
    const double secs = ms_since(t0) / 1000;
    for (int i = 0; i < 2; ++i) {
        Counts c1;
        if (!counts(users[i]->p, users[i]->name, users[1 - i]->name, &c1)) return false;
        CallFigures& f = out[i];
        f.secs = secs;
        f.delta = {c1.sent - c0[i].sent, c1.received - c0[i].received, c1.received_bytes - c0[i].received_bytes};
        uint64_t ticks = 0;
        for (const auto& [tid, t] : b[i]) {
            const auto old = a[i].find(tid);
            const uint64_t d = t.ticks - (old != a[i].end() && old->second.ticks <= t.ticks ? old->second.ticks : 0);
            ticks += d;
            const pid_t pid = users[i]->p.pid();
            f.by_thread[tid] = {role(pid, tid, t), d * 1000.0 / double(hz) / secs};
        }
        f.cpu_per_s = ticks * 1000.0 / double(hz) / secs;
        f.tone_s = tone_seconds(users[i]->base / "sound", users[1 - i]->tone, secs);
    }
    // One's pictures received are the other's sent, less losses (the two
    // read-outs a moment apart): anything else is a read-out to distrust.
    for (int i = 0; i < 2; ++i)
        if (out[i].delta.sent == 0 || out[1 - i].delta.received == 0 ||
            out[1 - i].delta.received > out[i].delta.sent + out[i].delta.sent / 10 + 5) {
            fprintf(stderr, "%s sent %llu pictures, %s received %llu\n", users[i]->name,
                    (unsigned long long)out[i].delta.sent, users[1 - i]->name,
                    (unsigned long long)out[1 - i].delta.received);
            return false;
        }
    return true;
}

// --------------------------------------------------------------- codec side

// The call's settings as the programs' logs give them.
struct Settings {
    // A fresh data folder's video quality, 7: quantiser 4 + 17 * 3 / 9, with
    // deblocking (on above quantiser 8). Not logged by the program.
    int quant = 9;
    bool deblock = true;
    int audio_rate = 0, audio_channels = 0, audio_quality = 0;
    unsigned audio_codec = 0;
    int width = 0;
};

// The last value after key on a line of the log, or fallback.
std::string last_after(const std::string& log, const std::string& key)
{
    const size_t at = log.rfind(key);
    if (at == std::string::npos) return "";
    const size_t end = log.find('\n', at);
    return log.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

Settings call_settings(const std::string& log)
{
    Settings s;
    std::istringstream codec(last_after(log, "Codec_Initialize "));
    codec >> s.audio_rate >> s.audio_channels >> std::hex >> s.audio_codec;
    s.audio_quality = atoi(last_after(log, "Set Device input quality ").c_str());
    s.width = atoi(last_after(log, "VP_HEnc_Init_Instance width ").c_str());
    return s;
}

// CPU seconds of the calling thread.
double thread_cpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The synthetic camera's 640x480 pictures as its backend hands them over,
// and what the program's camera path makes of them for the coder: scaled
// to 320x240 by the camera layer, then converted to YUV 4:2:0; all
// prepared before the clock.
struct Pictures {
    std::vector<std::vector<uint8_t>> source, y, u, v;
};

// The camera path for one picture: scale, then convert (as the program).
void camera_path(CamScaler* scaler, const std::vector<uint8_t>& source, uint8_t* rgb, uint8_t* y, uint8_t* u,
                 uint8_t* v)
{
    const CamFrame f{AV_PIX_FMT_0RGB, kCamSyntheticWidth, kCamSyntheticHeight, {source.data()}, {kCamSyntheticWidth * 4}};
    cam_scale_frame(scaler, f, GfxRect{0, 0, kCamSyntheticHeight, kCamSyntheticWidth}, rgb, kW * 4, kW, kH);
    VP_RGB32_to_YUV411(rgb, kH, kW, kW * 4, y, u, v);
}

Pictures make_pictures(int n)
{
    Pictures p;
    CamScaler scaler;
    std::vector<uint8_t> rgb(size_t(kW) * kH * 4);
    for (int k = 0; k < n; ++k) {
        std::vector<uint8_t> src(size_t(kCamSyntheticWidth) * kCamSyntheticHeight * 4);
        uint8_t* q = src.data();
        for (int yy = 0; yy < kCamSyntheticHeight; ++yy)
            for (int xx = 0; xx < kCamSyntheticWidth; ++xx, q += 4) {
                const uint32_t c = cam_synthetic_pixel(uint32_t(k), xx, yy);
                q[0] = 0, q[1] = uint8_t(c >> 16), q[2] = uint8_t(c >> 8), q[3] = uint8_t(c);
            }
        std::vector<uint8_t> Y(size_t(kW) * kH), U(size_t(kW) * kH / 4), V(size_t(kW) * kH / 4);
        camera_path(&scaler, src, rgb.data(), Y.data(), U.data(), V.data());
        p.source.push_back(std::move(src));
        p.y.push_back(std::move(Y)), p.u.push_back(std::move(U)), p.v.push_back(std::move(V));
    }
    cam_scaler_free(&scaler);
    return p;
}

// The importance the program's network schedule gives picture i: a key
// picture first, then every 16th importance 1, every 4th importance 2
// (the countdowns; the centisecond deadlines fall later at this rate).
int importance(int i) { return i == 0 ? 0 : i % 16 == 0 ? 1 : i % 4 == 0 ? 2 : 3; }

struct CodecFigures {
    double enc_s = 0, dec_s = 0, sound_s = 0;
    double camera_s = 0;  // the camera path for the pictures sent, apart
    size_t bytes = 0;
    double total() const { return enc_s + dec_s + sound_s; }
};

// One client's coding for the window, on this thread: encode `sent`
// pictures, decode `received` (a stream coded beforehand, off the clock),
// and the sound codec over the window's seconds both ways.
bool codec_side(const Settings& s, const Counts& c, double secs, const Pictures& pics, CodecFigures* f)
{
    // The stream the other party would send, coded off the clock.
    std::vector<std::vector<uint8_t>> stream;
    {
        H263Encoder* e = encoderInit(kW, kH);
        setFrameQuant(e, s.quant);
        setDeblockingFilter(e, s.deblock);
        for (uint64_t i = 0; i < c.received; ++i) {
            const size_t k = i % pics.y.size();
            const uint8_t* d;
            int len;
            encodeFrame(e, pics.y[k].data(), pics.u[k].data(), pics.v[k].data(), importance(int(i)), &d, &len);
            stream.emplace_back(d, d + len);
        }
        encoderDispose(e);
    }
    H263Encoder* e = encoderInit(kW, kH);
    setFrameQuant(e, s.quant);
    setDeblockingFilter(e, s.deblock);
    double t0 = thread_cpu();
    for (uint64_t i = 0; i < c.sent; ++i) {
        const size_t k = i % pics.y.size();
        const uint8_t* d;
        int len;
        encodeFrame(e, pics.y[k].data(), pics.u[k].data(), pics.v[k].data(), importance(int(i)), &d, &len);
        f->bytes += size_t(len);
    }
    f->enc_s = thread_cpu() - t0;
    encoderDispose(e);
    {
        CamScaler scaler;
        std::vector<uint8_t> rgb(size_t(kW) * kH * 4), y(size_t(kW) * kH * 3 / 2);
        camera_path(&scaler, pics.source[0], rgb.data(), y.data(), y.data() + kW * kH, y.data() + kW * kH * 5 / 4);
        t0 = thread_cpu();
        for (uint64_t i = 0; i < c.sent; ++i)
            camera_path(&scaler, pics.source[i % pics.source.size()], rgb.data(), y.data(), y.data() + kW * kH,
                        y.data() + kW * kH * 5 / 4);
        f->camera_s = thread_cpu() - t0;
        cam_scaler_free(&scaler);
    }
    H263Decoder* d = decoderInit(kW, kH);
    t0 = thread_cpu();
    int bad = 0;
    for (const auto& pic : stream) bad += decodeFrame(d, pic.data(), int(pic.size())) != 0;
    f->dec_s = thread_cpu() - t0;
    decoderDispose(d);
    if (bad) {
        fprintf(stderr, "codec side: %d pictures did not decode\n", bad);
        return false;
    }

    // Sound: the window's seconds of a tone, big-endian, encoded and each
    // frame decoded again (the other's sound decoded: the same work).
    const bool m64 = s.audio_codec == kAuMdft64, m512 = s.audio_codec == kAuMdft512;
    if (!m64 && !m512) {
        fprintf(stderr, "codec side: the call's audio codec %x is not modelled here\n", s.audio_codec);
        return false;
    }
    const int per_frame = m64 ? kMdft64FrameSamples : kMdft512FrameSamples;
    const int frames = int(std::ceil(secs * s.audio_rate / per_frame));
    std::vector<uint8_t> pcm(size_t(per_frame) * 2 * size_t(frames)), out(16384), back(size_t(per_frame) * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const int16_t v = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * double(i) / s.audio_rate)));
        pcm[2 * i] = uint8_t(uint16_t(v) >> 8), pcm[2 * i + 1] = uint8_t(v);
    }
    // Each frame encoded and decoded again, on one codec's entry points;
    // only the loop is timed.
    const auto run = [&](auto* en, auto* de, auto quality, auto encode, auto decode, auto free_en, auto free_de) {
        quality(en, s.audio_quality);
        int decoded = 0;
        const double start = thread_cpu();
        for (int k = 0; k < frames; ++k) {
            const int32_t n = encode(en, pcm.data() + size_t(k) * size_t(per_frame) * 2, out.data());
            decoded += decode(de, out.data(), n, back.data()) > 0;
        }
        f->sound_s = thread_cpu() - start;
        free_en(en);
        free_de(de);
        return decoded;
    };
    const int decoded = m64 ? run(mdft64_encode_new(), mdft64_decode_new(), mdft64_encode_set_quality,
                                  mdft64_encode_48ms, mdft64_decode_48ms, mdft64_encode_delete, mdft64_decode_delete)
                            : run(mdft512_encode_new(), mdft512_decode_new(), mdft512_encode_set_quality,
                                  mdft512_encode_70ms, mdft512_decode_70ms, mdft512_encode_delete,
                                  mdft512_decode_delete);
    if (decoded != frames) {
        fprintf(stderr, "codec side: %d of %d sound frames decoded\n", decoded, frames);
        return false;
    }
    return true;
}

int env_seconds(const char* name, int fallback)
{
    const char* v = getenv(name);
    const int n = v ? atoi(v) : 0;
    return n > 0 ? n : fallback;
}

// Sets the call up through the windows; false (with the failure printed by
// the steps) when a step failed.
bool set_up_call(ProgramService& service, User* users[2])
{
    for (User* u : {users[0], users[1]}) {
        fs::create_directories(u->base / "sound");
        write_tone(u->base / "sound" / "in.wav", u->tone);
        if (!u->p.start(u->base, program_free_udp_port()) || !u->p.wait_log("Input feed on descriptor")) return false;
    }
    const std::string domain = service.domain();
    for (User* u : {users[0], users[1]}) {
        log_on(u->p, domain, u->name, u->password);
        if (testing::Test::HasFailure() || !u->p.wait_log("CIM logon complete")) return false;
    }
    find_each_other(users[0]->p, users[0]->name, users[1]->p, users[1]->name);
    for (User* u : {users[0], users[1]}) {
        if (testing::Test::HasFailure()) return false;
        talk_hands_free(u->p, u->name);
    }
    if (testing::Test::HasFailure()) return false;
    call_and_accept(users[0]->p, users[0]->name, users[1]->p, users[1]->name);
    // Each enlarges its picture of the other to 320 x 240 with the party
    // window's picture size button, which tells the other to capture and
    // send that size.
    for (int i = 0; i < 2; ++i) {
        if (testing::Test::HasFailure()) return false;
        click_button(users[i]->p, users[1 - i]->name, "11");
    }
    for (User* u : {users[0], users[1]})
        if (testing::Test::HasFailure() || !u->p.wait_log("VP_HEnc_Init_Instance width 320")) return false;
    return true;
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int window_s = env_seconds("DK_CALL_WINDOW_S", 20), warm_s = env_seconds("DK_CALL_WARMUP_S", 10);
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    initCodec();
    const fs::path base = temp_folder("dk_bench_call");
    if (base.empty()) return 1;
    int rc = 1;
    {
        ProgramService service;
        User alice{"alice", "apw", 440, {}, base / "alice"}, bob{"bob", "bpw", 660, {}, base / "bob"};
        User* users[2] = {&alice, &bob};
        const auto t0 = Clock::now();
        if (!service.up(base) || !set_up_call(service, users)) {
            for (User* u : users) fprintf(stderr, "%s's log:\n%s\n", u->name, u->p.log_text().c_str());
            goto out;
        }
        printf("call set up through the windows in %.1f s; warm-up %d s, window %d s, load %.1f\n",
               ms_since(t0) / 1000, warm_s, window_s, load_average());
        pollfd p{alice.p.done(), POLLIN, 0};
        if (poll(&p, 1, warm_s * 1000) != 0) goto out;

        Settings set[2];
        for (int i = 0; i < 2; ++i) set[i] = call_settings(users[i]->p.log_text());
        for (int i = 0; i < 2; ++i)
            printf("%s: dornak (%s build, Qt offscreen, synthetic camera 640x480 at %d/s, clocked sound with a %d-Hz "
                   "tone, hands-free): picture %dx%d (its frame rate as measured below), H.263 quantiser %d (quality "
                   "7, a fresh folder's), deblocking %s; sound codec %x at %d Hz, %d channel(s), quality %d\n",
                   users[i]->name, kBuild, kCamSyntheticFps, users[i]->tone, set[i].width, set[i].width * 3 / 4,
                   set[i].quant, set[i].deblock ? "on" : "off", set[i].audio_codec, set[i].audio_rate,
                   set[i].audio_channels, set[i].audio_quality);
        if (set[0].width != kW || set[1].width != kW) {
            fprintf(stderr, "the call does not code at %d wide\n", kW);
            goto out;
        }
        printf("codec side: our H.263 encoder and decoder and the call's sound codec alone, one thread, thread CPU "
               "clock; the synthetic camera's pictures through the program's camera path to %dx%d, prepared before "
               "the clock, the same quantiser, deblocking and importance schedule (key, every 16th 1, every 4th 2); "
               "the window's seconds of sound encoded and decoded\n",
               kW, kH);
        const Pictures pics = make_pictures(60);
        double lo[2] = {1e30, 1e30}, hi[2] = {0, 0}, cam_lo[2] = {1e30, 1e30}, cam_hi[2] = {0, 0};
        for (int r = 0; r < 3; ++r) {
            CallFigures call[2];
            if (!measure_call(users, window_s, call)) goto out;
            const double load = load_average();
            for (int i = 0; i < 2; ++i) {
                CodecFigures codec;
                if (!codec_side(set[i], call[i].delta, call[i].secs, pics, &codec)) goto out;
                const double limit = codec.total() * 1000 / call[i].secs, ratio = call[i].cpu_per_s / limit;
                lo[i] = std::min(lo[i], ratio), hi[i] = std::max(hi[i], ratio);
                printf("run %d, %s (load %.1f): %.1f s, sent %llu pictures (%.1f/s), received %llu (%.1f/s, %.1f "
                       "kbit/s), heard the other's tone %.1f s\n",
                       r + 1, users[i]->name, load, call[i].secs, (unsigned long long)call[i].delta.sent,
                       call[i].delta.sent / call[i].secs, (unsigned long long)call[i].delta.received,
                       call[i].delta.received / call[i].secs, call[i].delta.received_bytes * 8 / 1000.0 / call[i].secs,
                       call[i].tone_s);
                const double camera = codec.camera_s * 1000 / call[i].secs;
                const double with_camera = call[i].cpu_per_s / (limit + camera);
                cam_lo[i] = std::min(cam_lo[i], with_camera), cam_hi[i] = std::max(cam_hi[i], with_camera);
                printf("  client %.1f ms CPU/s; codecs alone %.1f ms/s (encode %.1f, decode %.1f, sound %.1f; %.1f "
                       "kbit/s coded); x%.2f\n",
                       call[i].cpu_per_s, limit, codec.enc_s * 1000 / call[i].secs, codec.dec_s * 1000 / call[i].secs,
                       codec.sound_s * 1000 / call[i].secs, codec.bytes * 8 / 1000.0 / call[i].secs, ratio);
                printf("  beside it, the camera path for the pictures sent (640x480 scaled to 320x240, to YUV): %.1f "
                       "ms/s; the client x%.2f of codecs and camera path together\n",
                       camera, with_camera);
                std::vector<std::pair<double, std::string>> threads;
                for (const auto& [tid, t] : call[i].by_thread)
                    threads.push_back({t.second, "tid " + std::to_string(tid) + " " + t.first});
                std::sort(threads.rbegin(), threads.rend());
                for (const auto& [ms, name] : threads)
                    if (ms > 0) printf("    %7.1f ms CPU/s  %s\n", ms, name.c_str());
            }
        }
        for (int i = 0; i < 2; ++i)
            printf("%s: client CPU / codecs alone, min..max of 3 runs: x%.2f..%.2f (target at most x1.5); / codecs "
                   "and camera path x%.2f..%.2f (load %.1f)\n",
                   users[i]->name, lo[i], hi[i], cam_lo[i], cam_hi[i], load_average());
        rc = 0;
        for (User* u : users)
            if (const int status = u->p.quit(); status != 0) {
                fprintf(stderr, "%s's dornak quit with %d\n", u->name, status);
                rc = 1;
            }
    }
out:
    if (rc == 0) fs::remove_all(base);
    else fprintf(stderr, "folders kept in %s\n", base.c_str());
    return rc;
}
