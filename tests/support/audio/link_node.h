// A call node of the audio path on the media link, one per process, for the
// two-process audio tests and benchmarks (forked by e2e::spawn_nodes). The
// audio path's packets go over the link; the engine's receive thread hands
// each received frame to the jitter buffer and runs the 10-ms media task on
// its tick. The clocked sound device reads and writes in the node's own
// sound folder, pumped by the node (manual) or on the real clock. The node's
// main loop is pump_until, with a step of the node's own on every pass.
// Header only: the programs that use it link the media link in one group.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/au_capture.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "host/snd.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "tests/e2e/net_node.h"
#include "tests/support/audio/audio_fakes.h"
#include "tests/support/media_link/media_link.h"
#include "tests/support/media_link/media_link_glue.h"  // the audio header's length
#include "video/party.h"

namespace audio_link {

// The main loop's step besides the link (a receiver plays here).
inline void (*g_step)() = nullptr;

template <typename F>
void pump_until(F ready)
{
    for (;;) {
        media_link::pump();
        if (g_step) g_step();
        if (ready()) return;
        pollfd pf{-1, 0, 0};
        poll(&pf, 1, 1);  // the engine's receive thread works meanwhile
    }
}

// What went over the link: coded frames sent (silence not counted), the
// codec of the last coded frame received, and whether a silence packet came.
inline std::atomic<int32_t> g_frames_sent{0};
inline std::atomic<uint16_t> g_codec_heard{0};
inline std::atomic<bool> g_silence_heard{false};

inline uint8_t* payload_get(int32_t* room, int32_t* header)
{
    uint32_t r = 0, h = 0;
    uint8_t* p = media_link::audio_payload_get(&r, &h);
    *room = int32_t(r);
    *header = int32_t(h);
    return p;
}

// Benchmark hooks, each on the thread named: a coded frame leaving (the
// engine's receive thread, in its media task) and any frame arriving (the
// receive thread, before the jitter buffer takes it).
inline void (*g_sent)(uint16_t stamp) = nullptr;
inline void (*g_arrived)(uint16_t codec, uint16_t stamp) = nullptr;

inline void payload_write(uint8_t* payload, int32_t header, int32_t length, uint16_t codec, uint32_t stamp)
{
    if (codec != kAuSilence) ++g_frames_sent;
    if (codec != kAuSilence && g_sent) g_sent(uint16_t(stamp));
    media_link::audio_payload_write(payload, uint32_t(header), uint32_t(length), codec, uint16_t(stamp));
}

inline void media_task(void*)
{
    av_AU_Transmit_Ext_PT();
    av_AU_Transmit_DT();
}

inline void audio_sink(void*, T_cP* party, const uint8_t* data, uint32_t length, uint16_t codec, uint16_t stamp,
                       bool is_private)
{
    if (g_arrived) g_arrived(codec, stamp);
    if (codec != kAuSilence) g_codec_heard = codec;
    else g_silence_heard = true;
    av_AU_Receive_IncomingPacketCallback(party, nullptr, data, int32_t(length), codec, stamp, is_private);
}

// Starts the audio path and the link in this child: sounds in sound_dir,
// the clocked device manual or on the real clock; tells the parent this
// node's port over up, takes every node's port from down and connects to
// the node peer_role. False when the engine could not start or the parent
// went away.
inline bool start(int peer_role, int roles, int up, int down, const std::string& sound_dir, bool manual)
{
    std::filesystem::create_directories(sound_dir);
    setenv("DORNAK_SOUND_DIR", sound_dir.c_str(), 1);
    snd_clocked_manual(manual);
    audio_fake::reset();
    audio_fake::route_payloads(payload_get, payload_write);
    audio_fake::route_frames_ready([] { RFP_TickNow(); });
    av_AU_Digitizer_Initialize();
    av_AU_Transmit_Initialize();
    av_AU_Codec_Initialize();
    av_AU_Receive_Initialize();
    uint16_t port = 0;
    if (!media_link::start(&port)) return false;
    std::vector<uint16_t> ports(static_cast<size_t>(roles));
    e2e::write_all(up, &port, sizeof port);
    if (!e2e::read_all(down, ports.data(), ports.size() * sizeof port)) return false;
    media_link::connect(ports[size_t(peer_role)]);
    media_link::open_bandwidth(true);
    T_cP* peer = media_link::peer();
    peer->sw_audio = true;
    av_AU_Receive_CPData_Init(peer);
    media_link::set_audio_sink(audio_sink, nullptr);
    media_link::set_tick(media_task, nullptr);
    return true;
}

// Ends what start began; true when every engine buffer came back.
inline bool stop()
{
    media_link::set_tick(nullptr, nullptr);
    media_link::set_audio_sink(nullptr, nullptr);
    AU_Receive_CPData_Shutdown(media_link::peer());
    av_AU_ConfigureDevice(0);
    return media_link::stop();
}

// The node's command loop: runs the link (and the step) until the parent
// sends a one-byte command. 'w' waits for the peer's announcement and
// answers 1; any other goes to answer(op), which writes its answer to up and
// returns true, or false for the end. Then ends the node and sends its
// e2e::Result (ok: every engine buffer came back).
template <typename F>
void serve(int up, int down, F answer)
{
    for (;;) {
        pump_until([&] {
            pollfd pf{down, POLLIN, 0};
            return poll(&pf, 1, 0) > 0;
        });
        char op = 0;
        if (!e2e::read_all(down, &op, sizeof op)) break;
        if (op == 'w') {
            pump_until(media_link::peer_seen);
            const int32_t ok = 1;
            e2e::write_all(up, &ok, sizeof ok);
        } else if (!answer(op)) {
            break;
        }
    }
    e2e::Result r{};
    r.ok = stop();
    e2e::write_all(up, &r, sizeof r);
}

// A node of a pair, as e2e::spawn_nodes runs it: node 0 talks to node 1,
// which plays with listener_step on every pass of its main loop. Sounds
// under dir/a and dir/b; the clocked device manual or on the real clock.
// Serves the parent's commands (serve) and ends; exits with 2 when the
// link cannot start, and by its alarm when it hangs (the parent then fails
// on its pipe).
template <typename F>
void pair_node(int role, int up, int down, const std::string& dir, bool manual, void (*listener_step)(), F answer)
{
    alarm(100);
    if (!start(1 - role, 2, up, down, dir + (role == 0 ? "/a" : "/b"), manual)) _exit(2);
    if (role == 1) g_step = listener_step;
    serve(up, down, answer);
}

// How a talker's send codec is chosen: the device-input preferences, a
// compressor set explicitly (0: the preferences choose), and whether every
// peer decodes the transform codecs.
struct Talk {
    int32_t rate, channels;
    int32_t compressor;
    bool mdft_peers;
};

// The talker's input (wav, read planar) and codec choice; false for a file
// the clocked device cannot read.
inline bool talk_prepare(const std::string& wav, const Talk& k)
{
    if (!snd_clocked_set_input(wav.c_str(), true)) return false;
    av_AU_Codec_MDFT_compatible(k.mdft_peers);
    av_AU_Codec_SetPreferences(0, k.rate, k.channels, 6);
    if (k.compressor) av_AU_Codec_SetCompressor(k.compressor);
    return true;
}

// Starts the talk spurt once the link carries the codec's longest frame:
// the link's packets start small and grow as its probes answer, and a frame
// that does not fit goes out as a silence packet.
inline void talk_open(uint16_t codec)
{
    pump_until([&] {
        return int64_t{gRFP_transmit_packet_size.load()} - int64_t{media_link::kAudioHead} >=
               av_AU_Codec_MaxCodedBytes(codec);
    });
    av_AU_Transmit_StartTransmitting();
}

// Prepares, captures and opens the spurt: the send codec, or 0 when capture
// could not start.
inline uint16_t talk_start(const std::string& wav, const Talk& k)
{
    if (!talk_prepare(wav, k)) return 0;
    av_AU_Transmit_StartRecording();
    if (!av_AU_Transmit_GetRecordingStatus()) return 0;
    const uint16_t codec = uint16_t(av_AU_Codec_GetCompressor());
    talk_open(codec);
    return codec;
}

// Ends the spurt (its silence packet leaves) and the capture.
inline void talk_stop()
{
    av_AU_Transmit_StopTransmitting();
    pump_until([] {
        int32_t r, w, x, y, z;
        PIO_GetPoolCounts(gRFP_Stream, &r, &w, &x, &y, &z);
        return gAU_Transmit_Send_Queue.count == 0 && w == int32_t{kPIO_WritePool};
    });
    av_AU_Transmit_StopRecording();
}

// A 32-bit float WAV of interleaved samples.
inline bool write_float_wav(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<float>& x)
{
    const uint32_t bytes = uint32_t(x.size() * 4);
    std::vector<uint8_t> d(44 + size_t(bytes));
    auto put32 = [&](size_t o, uint32_t v) { for (int i = 0; i < 4; ++i) d[o + i] = uint8_t(v >> (8 * i)); };
    auto put16 = [&](size_t o, uint16_t v) { d[o] = uint8_t(v), d[o + 1] = uint8_t(v >> 8); };
    std::memcpy(&d[0], "RIFF", 4);
    put32(4, 36 + bytes);
    std::memcpy(&d[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 3);  // float
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels * 4);
    put16(32, uint16_t(channels * 4));
    put16(34, 32);
    std::memcpy(&d[36], "data", 4);
    put32(40, bytes);
    std::memcpy(&d[44], x.data(), bytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(d.data(), 1, d.size(), f) == d.size();
    return std::fclose(f) == 0 && ok;
}

// What an output stream of the clocked device wrote: 16-bit little-endian
// interleaved samples after a 44-byte header. False for anything else.
inline bool read_wav16(const std::string& path, int32_t* rate, int32_t* channels, std::vector<int16_t>* x)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> d;
    uint8_t tmp[65536];
    size_t n;
    while ((n = std::fread(tmp, 1, sizeof tmp, f)) > 0) d.insert(d.end(), tmp, tmp + n);
    std::fclose(f);
    if (d.size() < 44 || std::memcmp(&d[36], "data", 4) || (d[34] | d[35] << 8) != 16) return false;
    *channels = d[22] | d[23] << 8;
    *rate = int32_t(d[24] | d[25] << 8 | d[26] << 16 | uint32_t(d[27]) << 24);
    x->clear();
    for (size_t i = 44; i + 1 < d.size(); i += 2) x->push_back(int16_t(d[i] | d[i + 1] << 8));
    return true;
}

}  // namespace audio_link
