// Audio capture (see au_capture.h). The I/O callback hands each block of
// device input to the converter through the input procedure below, filling
// the current transmit frame and queueing each full one for the media task.
// Input the converter does not take yet (less than one output step) waits
// in a small tail for the next block. A format change stops the device's
// I/O (the service returns only when no I/O call runs) before the converter
// is disposed of and rebuilt on the notifying thread, so the I/O thread
// never allocates and never meets a converter being freed.
#include "audio/au_capture.h"

#include <atomic>
#include <cstring>

#include "audio/au_codec.h"
#include "audio/au_converter.h"
#include "audio/au_transmit.h"
#include "audio/upper_calls.h"
#include "platform/log.h"

int32_t gAU_Transmit_sampleRate = 0, gAU_Transmit_channels = 0;

namespace {

constexpr int32_t kTailBytes = 64;

// Shared by the I/O callback and the converter's input procedure.
struct T_cvio {
    int32_t out_bytes_per_frame;
    int32_t dev_bytes_per_packet;  // of one buffer
    int32_t buffers;               // 1 or 2
    AuBuffer block[2];
    AuBuffer tail[2];
    uint8_t tail_area[2][kTailBytes];
};

T_cvio g_cvio;
int32_t g_osx_device = 0;
AuConverter* g_osx_converter = nullptr;
T_AU_TransmitFrame* gAU_Transmit_CurrentFrame = nullptr;  // I/O thread while capture runs
std::atomic<uint8_t> g_capture_on{0};
std::atomic<uint32_t> g_tail_overflows{0}, g_rebuilds{0};
int32_t g_frame_bytes_built = 0;  // codec frame size the converter was built for

int32_t inputProc(void*, int32_t frames, AuBuffer* bufs)
{
    T_cvio& c = g_cvio;
    AuBuffer* from = c.tail[0].bytes > 0 ? c.tail : c.block;
    const int32_t bytes = std::min(frames * c.dev_bytes_per_packet, from[0].bytes);
    const int32_t packets = c.dev_bytes_per_packet > 0 ? bytes / c.dev_bytes_per_packet : 0;
    const int32_t given = packets * c.dev_bytes_per_packet;
    for (int32_t i = 0; i < c.buffers; ++i) {
        bufs[i] = {from[i].channels, given, from[i].data};
        from[i].data += given;
        from[i].bytes -= given;
    }
    return packets;
}

void captureInputIOProc(void*, const SndBuf* in, int32_t count)
{
    if (!g_osx_converter || count <= 0 || !g_capture_on) return;
    T_cvio& c = g_cvio;
    c.buffers = std::min(count, 2);
    for (int32_t i = 0; i < c.buffers; ++i) c.block[i] = {in[i].channels, in[i].bytes, in[i].data};
    T_AU_TransmitFrame* f = gAU_Transmit_CurrentFrame;
    if (!f) {
        f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_LIFO(&gAU_Transmit_Pool));
        if (!f) return;  // pool empty: the block is dropped
        f->bytes = 0;
    }
    const int32_t frame_bytes = std::min(g_frame_bytes_built, kAuTransmitPcm);
    bool queued = false;
    for (;;) {
        const int32_t avail = (c.tail[0].bytes + c.block[0].bytes) / c.dev_bytes_per_packet;
        int32_t n = au_conv_output_frames(g_osx_converter, avail);
        if (n == 0) break;
        n = std::min(n, (frame_bytes - int32_t(f->bytes)) / c.out_bytes_per_frame);
        const int32_t got = au_conv_fill(g_osx_converter, inputProc, nullptr, f->pcm + f->bytes, n);
        f->bytes += uint32_t(got * c.out_bytes_per_frame);
        if (int32_t(f->bytes) < frame_bytes) break;
        QU_I_Append_Q(&gAU_Transmit_Send_Queue, f);
        queued = true;
        f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_LIFO(&gAU_Transmit_Pool));
        if (!f) break;  // pool empty: the rest of the block is dropped
        f->bytes = 0;
    }
    gAU_Transmit_CurrentFrame = f;
    if (queued) VT_Audio_FramesReady();
    for (int32_t i = 0; i < c.buffers; ++i) {
        int32_t left = c.block[i].bytes;
        const int32_t kept = c.tail[i].bytes;
        if (kept > 0) std::memmove(c.tail_area[i], c.tail[i].data, size_t(kept));
        if (kept + left > kTailBytes) {
            ttp_os_log("cvio_tail overflow %d\n", kept + left);
            ++g_tail_overflows;
            left = kTailBytes - kept;
        }
        if (left > 0) std::memcpy(c.tail_area[i] + kept, c.block[i].data, size_t(left));
        c.tail[i] = {c.block[i].channels, kept + std::max(left, 0), c.tail_area[i]};
    }
}

AuConverter* InitAudioConverter(int32_t device)
{
    SndFormat d{};
    if (!snd_input_format(device, &d) || d.channels < 1) return nullptr;
    const int32_t sb = d.sample == kSndInt16 ? 2 : 4;
    const int32_t buffers = d.planar ? std::min(d.channels, 2) : 1;
    const int32_t bpp = d.planar ? sb : sb * d.channels;
    ttp_os_log("Audio input device \n");
    ttp_os_log("r %d fid %u flags %x bpp %d fpp %d cpf %d bpc %d\n", int32_t(d.rate), uint32_t(d.sample),
               uint32_t(d.planar ? 0x20 : 0), bpp, 1, d.channels, sb * 8);
    av_AU_Codec_SetInputCapability(0, int32_t(d.rate), d.channels);
    gAU_Transmit_sampleRate = gAU_Codec_sampleRate;
    gAU_Transmit_channels = gAU_Codec_channels;
    ttp_os_log("Capture format %d %d %d %d\n", gAU_Transmit_sampleRate, gAU_Transmit_channels,
               gAU_Codec_frame_samples.load(), gAU_Codec_bytes_per_csec.load());
    const AuFormat in{d.rate, d.planar ? buffers : d.channels, AuSampleType(d.sample), d.planar};
    AuConverter* conv = au_conv_new(in, gAU_Transmit_sampleRate, gAU_Transmit_channels);
    if (!conv) return nullptr;
    g_cvio.out_bytes_per_frame = gAU_Transmit_channels * 2;
    g_cvio.dev_bytes_per_packet = bpp;
    g_cvio.buffers = buffers;
    for (int32_t i = 0; i < 2; ++i) g_cvio.tail[i] = {1, 0, g_cvio.tail_area[i]};
    g_frame_bytes_built = gAU_Codec_frame_bytes;
    return conv;
}

void DisposeAudioConverter(AuConverter* conv) { au_conv_delete(conv); }

void deviceListenerProc(void*)
{
    if (!g_osx_device) return;
    const bool running = g_capture_on;
    snd_input_stop(g_osx_device);  // no I/O call runs from here on
    AuConverter* old = g_osx_converter;
    g_osx_converter = nullptr;
    DisposeAudioConverter(old);
    const int32_t frame_bytes = g_frame_bytes_built;
    g_osx_converter = InitAudioConverter(g_osx_device);
    ++g_rebuilds;
    // A partly filled frame stays when the codec frame is unchanged; else it
    // would be torn between two formats and goes back.
    if (gAU_Transmit_CurrentFrame && g_frame_bytes_built != frame_bytes) {
        QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, gAU_Transmit_CurrentFrame);
        gAU_Transmit_CurrentFrame = nullptr;
    }
    if (running && g_osx_converter) snd_input_start(g_osx_device);
}

}  // namespace

int32_t av_AU_ConfigureDevice(int32_t device)
{
    if (device == g_osx_device && gAU_Transmit_sampleRate == gAU_Codec_sampleRate &&
        gAU_Transmit_channels == gAU_Codec_channels)
        return device ? 1 : 0;
    if (g_osx_device) {
        au_capture_stop();
        snd_input_close(g_osx_device);
        g_osx_device = 0;
    }
    DisposeAudioConverter(g_osx_converter);
    g_osx_converter = nullptr;
    if (device == 0) return 0;
    g_osx_converter = InitAudioConverter(device);
    if (!g_osx_converter) return 0;
    if (!snd_input_open(device, captureInputIOProc, deviceListenerProc, nullptr)) {
        DisposeAudioConverter(g_osx_converter);
        g_osx_converter = nullptr;
        return 0;
    }
    g_osx_device = device;
    return 1;
}

void au_capture_start()
{
    if (!g_osx_device) return;
    g_capture_on = 1;
    snd_input_start(g_osx_device);
}

void au_capture_stop()
{
    if (g_osx_device) snd_input_stop(g_osx_device);
    g_capture_on = 0;
    if (gAU_Transmit_CurrentFrame) {
        QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, gAU_Transmit_CurrentFrame);
        gAU_Transmit_CurrentFrame = nullptr;
    }
}

uint32_t au_capture_tail_overflows() { return g_tail_overflows; }
uint32_t au_capture_rebuilds() { return g_rebuilds; }
