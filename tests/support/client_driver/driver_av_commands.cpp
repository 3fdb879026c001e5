// The client driver's decodable media: pictures coded by the program's own
// video encoder and a tone coded by the audio path's ADPCM coder, sent as
// the program's video packets and sound frames; and the decoding a party
// window and a movie export do with what a party receives (the driver's
// video and audio taps hand it here). Pictures are decoded by the codec
// itself: the driver taps the decoder control, and linking that would bring
// in the capture pipeline and the windows it calls.
// Commands (each prints "result <command> ..."):
//   picture                 codes the next synthetic picture n (the scene
//                           of tests/support/video/movie_probe.h at
//                           160 x 120, moved by n) as an intra frame and
//                           sends it as the pipeline's bulk-data video
//                           packets, stamped with the driver's clock in cs:
//                           "0 <n> <stamp> <coded bytes>"; "-1" (nothing
//                           sent, n kept) while no peer takes video. The
//                           self-view then shows it.
//   tone on|off             the transmit tick sends a 440-Hz tone in 8-kHz
//                           mono ADPCM frames of 50 ms, stamped from the
//                           clock at "on", as many as the clock has passed
//   tone                    "<frames sent> <first stamp>"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/au_codec.h"
#include "audio/codecs/adpcm.h"
#include "audio/upper_calls.h"
#include "net/rfp_bdt.h"
#include "platform/timebase.h"
#include "record/avf_export.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/video/movie_probe.h"
#include "video/h263/h263.h"
#include "video/media_calls.h"
#include "video/pixel_convert.h"
#include "video/party.h"
#include "video/vp_image.h"
#include "video/vp_packets.h"
#include "video/vp_records.h"

namespace {

constexpr int kPictureWidth = 160, kPictureHeight = 120;
constexpr int kPictureQuant = 7;          // the program's quantiser at its default quality

constexpr int32_t kToneRate = 8000;
constexpr int32_t kToneFrameCs = kAdpcmFrameSamples * 100 / kToneRate;   // 5
constexpr double kToneHz = 440, kToneAmplitude = 8000;
constexpr uint8_t kAudioStream = 2;

H263Encoder* g_encoder = nullptr;
T_VP_Image g_self_view{};   // the latest picture sent, as the self-view shows it
uint32_t g_next_picture = 0;

// The tone: set by commands on the main thread, sent by the tick on the
// receive thread.
std::atomic<bool> g_tone_on{false};
std::atomic<uint32_t> g_tone_generation{0};
std::atomic<uint32_t> g_tone_start{0};   // stamp of frame 0, cs
std::atomic<uint32_t> g_tone_sent{0};

uint16_t clock_cs() { return static_cast<uint16_t>(ttp_os_time() / 10); }

std::string send_picture()
{
    if (g_encoder == nullptr) {
        g_encoder = encoderInit(kPictureWidth, kPictureHeight);
        if (g_encoder == nullptr) return "0";
        setFrameQuant(g_encoder, kPictureQuant);
    }
    // Nobody takes video yet: nothing is sent and the number stays.
    const uint32_t mask = VT_RFP_Local_SendMask();
    if (!(mask & kVP_VideoBits)) return "-1";
    const uint32_t n = g_next_picture++;
    const std::vector<uint8_t> xrgb = movie_probe::scene(kPictureWidth, kPictureHeight, int(n));
    std::vector<uint8_t> y(kPictureWidth * kPictureHeight), u(y.size() / 4), v(y.size() / 4);
    VP_RGB32_to_YUV411(xrgb.data(), kPictureHeight, kPictureWidth, kPictureWidth * 4, y.data(), u.data(), v.data());
    if (g_self_view.pixels == nullptr && VP_OS_InitImage(&g_self_view, kPictureHeight, kPictureWidth, 32) != 1)
        return "0";
    for (int row = 0; row < kPictureHeight; row++)
        std::copy_n(xrgb.begin() + row * kPictureWidth * 4, kPictureWidth * 4,
                    g_self_view.pixels + row * g_self_view.row_bytes);
    const uint8_t* coded = nullptr;
    int length = 0;
    if (!encodeFrame(g_encoder, y.data(), u.data(), v.data(), 0, &coded, &length) || length <= 0) return "0";
    const uint16_t stamp = clock_cs();
    VP_Transmit_HFrame(kPictureWidth, coded, length, 0, stamp, stamp, mask, false);
    return "0 " + std::to_string(n) + " " + std::to_string(stamp) + " " + std::to_string(length);
}

// One 50-ms frame of the tone from sample `from`, 16-bit big-endian.
std::vector<uint8_t> tone_pcm(int64_t from)
{
    return movie_probe::tone(kToneRate, 1, kAdpcmFrameSamples, kToneHz, from, kToneAmplitude);
}

// ---- what a playback party receives, decoded for a running export

struct Decoding {
    const T_cP* party = nullptr;
    H263Decoder* decoder = nullptr;
    int width = 0;
    T_VP_Image picture{};
};
std::vector<Decoding> g_decoding;   // main thread

void end_decoding()
{
    for (Decoding& d : g_decoding) {
        if (d.decoder != nullptr) decoderDispose(d.decoder);
        VP_OS_DisposeImage(&d.picture);
    }
    g_decoding.clear();
}

// Sound parties of the running export (receive thread): a party's first
// frame starts its sound, the rest continue it.
constexpr size_t kSoundParties = 16;
const T_cP* g_sounding[kSoundParties];
size_t g_sounding_n = 0;

}  // namespace

bool driver_av_command(const std::vector<std::string>& w, std::string* out)
{
    const size_t n = w.size();
    if (n == 0) return false;
    if (w[0] == "picture" && n == 1) {
        *out = send_picture();
    } else if (w[0] == "tone" && n == 2 && (w[1] == "on" || w[1] == "off")) {
        if (w[1] == "on" && !g_tone_on.load()) {
            g_tone_start.store(clock_cs());
            g_tone_sent.store(0);
            g_tone_generation.fetch_add(1);
        }
        g_tone_on.store(w[1] == "on");
        *out = "1";
    } else if (w[0] == "tone" && n == 1) {
        *out = std::to_string(g_tone_sent.load()) + " " + std::to_string(g_tone_start.load());
    } else {
        return false;
    }
    return true;
}

void driver_av_close()
{
    for (const T_cP* p = gCPListHead; p; p = p->next)
        if (p->vr != nullptr) p->vr->shown = nullptr;
    end_decoding();
    VP_OS_DisposeImage(&g_self_view);
    if (g_encoder != nullptr) encoderDispose(g_encoder);
    g_encoder = nullptr;
}

// Receive thread, every 10 ms: the tone's frames the clock has passed.
bool driver_av_tone_tick()
{
    if (!g_tone_on.load()) return false;
    static uint32_t generation = 0;
    static T_Adpcm4State coder{};
    if (generation != g_tone_generation.load()) {
        generation = g_tone_generation.load();
        coder = T_Adpcm4State{};
    }
    const uint32_t start = g_tone_start.load();
    const auto due = static_cast<uint32_t>(static_cast<uint16_t>(clock_cs() - start)) / kToneFrameCs;
    for (uint32_t k = g_tone_sent.load(); k < due; k = g_tone_sent.load()) {
        int32_t room = 0, header = 0;
        uint8_t* payload = VT_Audio_Payload_Get(&room, &header);
        if (payload == nullptr) break;
        if (room < kAdpcmFrameBytes) {
            RFP_I_WriteBDTAbort(payload - header, kAudioStream);
            break;
        }
        const std::vector<uint8_t> pcm = tone_pcm(int64_t(k) * kAdpcmFrameSamples);
        const int32_t n = adpcm4_code(&coder, pcm.data(), payload, int32_t(pcm.size()));
        VT_Audio_Payload_Write(payload, header, n, kAuAdpcm, start + k * kToneFrameCs);
        g_tone_sent.store(k + 1);
    }
    return true;
}

// Main thread: a party's whole key frame, decoded by the program's decoder
// into 32-bit pixels that the party's window shows and a running export
// takes.
void driver_av_picture(T_cP* party, const uint8_t* data, uint32_t length, uint16_t stamp, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    Decoding* d = nullptr;
    for (Decoding& e : g_decoding)
        if (e.party == party) d = &e;
    if (d == nullptr) {
        d = &g_decoding.emplace_back();
        d->party = party;
    }
    if (d->width != width) {
        if (d->decoder != nullptr) decoderDispose(d->decoder);
        VP_OS_DisposeImage(&d->picture);
        d->decoder = decoderInit(width, height);
        d->width = width;
        if (d->decoder == nullptr || VP_OS_InitImage(&d->picture, height, width, 32) != 1) {
            d->width = 0;
            return;
        }
    }
    if (decodeFrame(d->decoder, data, int(length)) != 0) return;
    VP_YUV411_to_RGB32(getDecLum(d->decoder), getDecCb(d->decoder), getDecCr(d->decoder), d->picture.pixels, height,
                       width, d->picture.row_bytes);
    // The party window shows it (a session recording takes the party's
    // picture from there).
    if (party->vr != nullptr) party->vr->shown = &d->picture;
    AVF_QTRecordVFrame(party, &d->picture, stamp);
}

const T_VP_Image* driver_av_self_view() { return g_self_view.pixels != nullptr ? &g_self_view : nullptr; }

// Receive thread: a party's sound frame, decoded for a running export.
void driver_av_sound_in(T_cP* party, const uint8_t* data, int32_t length, uint16_t codec, uint16_t stamp)
{
    if (!AVF_QTExportRunning()) {
        g_sounding_n = 0;
        return;
    }
    if ((codec & 0xFFFC) != kAuAdpcm || length != kAdpcmFrameBytes) return;
    uint8_t pcm[kAdpcmFrameSamples * 2];
    const int32_t bytes = adpcm4_decoder(data, pcm, length);
    bool seen = false;
    for (size_t i = 0; i < g_sounding_n; i++) seen = seen || g_sounding[i] == party;
    if (!seen && g_sounding_n < kSoundParties) g_sounding[g_sounding_n++] = party;
    AVF_QTRecordAFrame(party, seen ? 1 : 0, stamp, kToneRate, 1, pcm, bytes);
}
