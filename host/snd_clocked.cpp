// The clocked sound device: every running stream (the input and each output)
// has a thread of its own that runs one 10-ms block per clock step, on the
// real clock or, in manual mode, when snd_clocked_pump grants the step. The
// input reads its WAV samples (looped) or silence in the current format;
// each output writes 16-bit little-endian WAV with its header kept valid at
// every stop. The device's own mutex guards its bookkeeping and keeps a
// format change out of a running input block; the callbacks run unlocked.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/snd_backend.h"

namespace {

constexpr int32_t kInputDevice = 1;

std::mutex g_mu;                 // bookkeeping below
std::condition_variable g_cv;       // the streams wait here: a step granted, or stop
std::condition_variable g_done_cv;  // a pump waits here for the steps it granted
bool g_manual = false;

struct Stream {
    std::thread th;
    bool run = false;
    uint64_t granted = 0, done = 0;
    virtual void block() = 0;
    virtual ~Stream() = default;
};
std::vector<Stream*> g_running;

void worker(Stream* s)
{
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(g_mu);
            if (g_manual) {
                g_cv.wait(lk, [&] { return !s->run || s->granted > s->done; });
            } else {
                next += std::chrono::milliseconds(10);
                g_cv.wait_until(lk, next, [&] { return !s->run; });
            }
            if (!s->run) return;
        }
        s->block();
        {
            std::lock_guard<std::mutex> lk(g_mu);
            ++s->done;
        }
        // Only a pump waits for blocks done; the other streams sleep on
        // their own clock and need no wake.
        g_done_cv.notify_all();
    }
}

void start(Stream* s)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (s->run) return;
    s->run = true;
    s->granted = s->done = 0;
    g_running.push_back(s);
    s->th = std::thread(worker, s);
}

void stop(Stream* s)
{
    {
        std::lock_guard<std::mutex> lk(g_mu);
        if (!s->run) return;
        s->run = false;
        std::erase(g_running, s);
    }
    g_cv.notify_all();
    g_done_cv.notify_all();  // a pump no longer waits for this stream
    s->th.join();
}

// ---- input ----

struct Input : Stream {
    std::mutex block_mu;          // a format change waits for a running block
    SndFormat fmt{48000, 2, kSndFloat32, false};
    std::vector<std::vector<float>> src;  // per channel; empty: silence
    size_t pos = 0;
    std::vector<uint8_t> bufs[8];
    SndInputFn io = nullptr;
    SndFormatFn changed = nullptr;
    void* ref = nullptr;
    bool open = false;

    void block() override
    {
        std::lock_guard<std::mutex> lk(block_mu);
        const int32_t frames = int32_t(fmt.rate / 100 + 0.5);
        const int32_t sb = fmt.sample == kSndInt16 ? 2 : 4, nch = fmt.channels;
        const int32_t nbuf = fmt.planar ? nch : 1;
        SndBuf b[8];
        for (int32_t i = 0; i < nbuf; ++i) {
            bufs[i].resize(size_t(frames) * sb * (fmt.planar ? 1 : nch));  // sized at format set; no growth here
            b[i] = {fmt.planar ? 1 : nch, int32_t(bufs[i].size()), bufs[i].data()};
        }
        const size_t n = src.empty() ? 0 : src[0].size();
        for (int32_t j = 0; j < frames; ++j) {
            for (int32_t c = 0; c < nch; ++c) {
                const float v = n ? src[size_t(c) < src.size() ? c : 0][(pos + j) % n] : 0.0f;
                uint8_t* p = fmt.planar ? &bufs[c][size_t(j) * sb] : &bufs[0][(size_t(j) * nch + c) * sb];
                if (fmt.sample == kSndFloat32) {
                    std::memcpy(p, &v, 4);
                } else if (fmt.sample == kSndInt16) {
                    const int16_t x = int16_t(std::max(-32768.0f, std::min(32767.0f, v * 32768.0f)));
                    std::memcpy(p, &x, 2);
                } else {
                    const int32_t x = int32_t(std::max(-2147483648.0, std::min(2147483647.0, double(v) * 2147483648.0)));
                    std::memcpy(p, &x, 4);
                }
            }
        }
        if (n) pos = (pos + frames) % n;
        if (io) io(ref, b, nbuf);
    }
    void size_buffers()
    {
        const int32_t frames = int32_t(fmt.rate / 100 + 0.5);
        const int32_t sb = fmt.sample == kSndInt16 ? 2 : 4;
        for (int32_t i = 0; i < 8; ++i)
            bufs[i].reserve(size_t(frames) * sb * (fmt.planar ? 1 : fmt.channels));
    }
};
Input g_in;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A program run on the clocked device takes its sound from "in.wav" in
// DORNAK_SOUND_DIR when the file is there and nothing chose another input.
bool g_in_chosen = false;

void take_folder_input()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* dir = std::getenv("DORNAK_SOUND_DIR");
        if (g_in_chosen || !dir) return;
        const std::string wav = std::string(dir) + "/in.wav";
        if (FILE* f = std::fopen(wav.c_str(), "rb")) {
            std::fclose(f);
            snd_clocked_set_input(wav.c_str(), false);
        }
    });
}

int32_t in_default(int32_t* device)
{
    take_folder_input();
    *device = kInputDevice;
    return 0;
}
int32_t in_format(int32_t device, SndFormat* fmt)
{
    if (device != kInputDevice) return 0;
    std::lock_guard<std::mutex> lk(g_in.block_mu);
    *fmt = g_in.fmt;
    return 1;
}
int32_t in_open(int32_t device, SndInputFn io, SndFormatFn changed, void* ref)
{
    if (device != kInputDevice) return 0;
    std::lock_guard<std::mutex> lk(g_in.block_mu);
    g_in.io = io;
    g_in.changed = changed;
    g_in.ref = ref;
    g_in.open = true;
    g_in.size_buffers();
    return 1;
}
void in_close(int32_t device)
{
    if (device != kInputDevice) return;
    stop(&g_in);
    std::lock_guard<std::mutex> lk(g_in.block_mu);
    g_in.io = nullptr;
    g_in.changed = nullptr;
    g_in.open = false;
}
int32_t in_start(int32_t device)
{
    if (device != kInputDevice || !g_in.open) return 0;
    start(&g_in);
    return 1;
}
void in_stop(int32_t device)
{
    if (device == kInputDevice) stop(&g_in);
}

// ---- outputs ----

struct Output : Stream {
    SndOut* so = nullptr;
    FILE* f = nullptr;
    uint32_t data_bytes = 0;
    std::vector<uint8_t> buf;
    void block() override
    {
        const int32_t bytes = so->rate / 100 * so->channels * 2;
        so->render(so->ref, buf.data(), bytes);
        for (int32_t i = 0; i + 1 < bytes; i += 2) std::swap(buf[i], buf[i + 1]);  // to little-endian
        if (f && std::fwrite(buf.data(), 1, size_t(bytes), f) == size_t(bytes)) data_bytes += uint32_t(bytes);
    }
    void header()
    {
        if (!f) return;
        uint8_t h[44];
        auto put32 = [&](int o, uint32_t v) { for (int i = 0; i < 4; ++i) h[o + i] = uint8_t(v >> (8 * i)); };
        auto put16 = [&](int o, uint16_t v) { h[o] = uint8_t(v), h[o + 1] = uint8_t(v >> 8); };
        std::memcpy(h, "RIFF", 4);
        put32(4, 36 + data_bytes);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, uint16_t(so->channels));
        put32(24, uint32_t(so->rate));
        put32(28, uint32_t(so->rate * so->channels * 2));
        put16(32, uint16_t(so->channels * 2));
        put16(34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(40, data_bytes);
        const long at = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, f);
        std::fseek(f, at < 44 ? 44 : at, SEEK_SET);
        std::fflush(f);
    }
};
uint32_t g_out_count = 0;

SndOut* out_open(int32_t rate, int32_t channels, SndRenderFn render, void* ref)
{
    if (rate < 100 || rate > 384000 || channels < 1 || channels > 2 || !render) return nullptr;
    const char* dir = std::getenv("DORNAK_SOUND_DIR");
    auto* o = new Output;
    auto* so = new SndOut{rate, channels, render, ref, o, {}};
    o->so = so;
    o->buf.resize(size_t(rate / 100) * channels * 2);
    uint32_t n;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        n = ++g_out_count;
    }
    so->file = std::string(dir ? dir : ".") + "/out-" + std::to_string(n) + ".wav";
    o->f = std::fopen(so->file.c_str(), "w+b");
    o->header();
    return so;
}
int32_t out_start(SndOut* so)
{
    start(static_cast<Output*>(so->impl));
    return 1;
}
void out_stop(SndOut* so)
{
    auto* o = static_cast<Output*>(so->impl);
    stop(o);
    o->header();
}
void out_close(SndOut* so)
{
    auto* o = static_cast<Output*>(so->impl);
    out_stop(so);
    if (o->f) std::fclose(o->f);
    delete o;
    delete so;
}

}  // namespace

const SndBackend kSndClocked = {in_default, in_format, in_open, in_close, in_start, in_stop,
                                out_open,   out_start, out_stop, out_close};

void snd_clocked_manual(bool on)
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_manual = on;
}

void snd_clocked_pump(uint32_t ms)
{
    for (uint32_t t = 0; t + 10 <= ms; t += 10) {
        std::unique_lock<std::mutex> lk(g_mu);
        for (Stream* s : g_running) ++s->granted;
        g_cv.notify_all();
        g_done_cv.wait(lk, [&] {
            for (Stream* s : g_running)
                if (s->done < s->granted) return false;
            return true;
        });
    }
}

int32_t snd_clocked_set_input(const char* path, bool planar)
{
    std::vector<std::vector<float>> src;
    SndFormat fmt{48000, 2, kSndFloat32, planar};
    if (path) {
        FILE* f = std::fopen(path, "rb");
        if (!f) return 0;
        std::vector<uint8_t> d;
        uint8_t tmp[65536];
        size_t n;
        while ((n = std::fread(tmp, 1, sizeof tmp, f)) > 0) d.insert(d.end(), tmp, tmp + n);
        std::fclose(f);
        if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) return 0;
        uint16_t tag = 0, ch = 0, bits = 0;
        uint32_t rate = 0;
        const uint8_t* data = nullptr;
        size_t data_len = 0;
        for (size_t off = 12; off + 8 <= d.size();) {
            const uint32_t len = le32(&d[off + 4]);
            const size_t body = off + 8, avail = std::min<size_t>(len, d.size() - body);
            if (!std::memcmp(&d[off], "fmt ", 4) && avail >= 16) {
                tag = le16(&d[body]);
                ch = le16(&d[body + 2]);
                rate = le32(&d[body + 4]);
                bits = le16(&d[body + 14]);
                if (tag == 0xFFFE && avail >= 26) tag = le16(&d[body + 24]);
            } else if (!std::memcmp(&d[off], "data", 4)) {
                data = &d[body];
                data_len = avail;
            }
            off = body + len + (len & 1);
        }
        const bool flt = tag == 3 && bits == 32, pcm = tag == 1 && (bits == 16 || bits == 32);
        if (!data || !(flt || pcm) || ch < 1 || ch > 8 || rate < 1000 || rate > 384000) return 0;
        const size_t sb = bits / 8, frames = data_len / (sb * ch);
        src.assign(ch, std::vector<float>(frames));
        for (size_t j = 0; j < frames; ++j) {
            for (size_t c = 0; c < ch; ++c) {
                const uint8_t* p = data + (j * ch + c) * sb;
                float v;
                if (flt) {
                    const uint32_t u = le32(p);
                    std::memcpy(&v, &u, 4);
                } else if (bits == 16) {
                    v = float(int16_t(le16(p))) / 32768.0f;
                } else {
                    v = float(double(int32_t(le32(p))) / 2147483648.0);
                }
                src[c][j] = v;
            }
        }
        fmt = {double(rate), ch, flt ? kSndFloat32 : bits == 16 ? kSndInt16 : kSndInt32, planar};
    }
    std::lock_guard<std::mutex> lk(g_in.block_mu);
    g_in_chosen = true;
    g_in.src = std::move(src);
    g_in.pos = 0;
    g_in.fmt = fmt;
    g_in.size_buffers();
    return 1;
}

void snd_clocked_change_format(const SndFormat& fmt)
{
    SndFormatFn changed;
    void* ref;
    {
        std::lock_guard<std::mutex> lk(g_in.block_mu);
        g_in.fmt = fmt;
        g_in.size_buffers();
        changed = g_in.changed;
        ref = g_in.ref;
    }
    if (changed) changed(ref);
}

std::string snd_out_file(const SndOut* out) { return out ? out->file : std::string(); }
