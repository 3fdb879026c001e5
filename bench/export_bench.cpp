// The whole movie export against its limit, per recorded second. A session
// recording of four parties for 20 s (two at 320x240, two at 160x120, 15
// pictures a second each, IMA ADPCM sound at 8 kHz mono in 50-ms frames)
// is played into both sides from the same coded media:
//   export: our H.263 and ADPCM decoders, then the export (scan, timing,
//           the sound queue, the movie writer with its encoders, the file);
//   limit:  the same decoders, then only the movie's encoders (H.263+ at the
//           default settings' quality and key rate, 'ima4'), nothing written.
// Sides are interleaved (limit, export, ...) over 5 rounds; each side's best
// round of thread CPU time counts. Printed: each side's settings, CPU ms per
// recorded second, and export/limit (target at most 1.3); the run fails
// above 1.3.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/codecs/adpcm.h"
#include "host/dialog.h"
#include "host/file_test_root.h"
#include "host/movie/mov_codec.h"
#include "host/movie/mov_write.h"
#include "platform/bytes.h"
#include "platform/file_record.h"
#include "platform/log.h"
#include "record/avf_export.h"
#include "record/avf_write.h"
#include "record/qtmm_writer.h"
#include "video/h263/h263.h"
#include "video/party.h"
#include "video/pixel_convert.h"
#include "video/vp_image.h"

namespace {

// One simulated sender: its picture size, plus the address and port that tie its entries in the
// recording to its record in the export.
struct PartyDef {
    int w, h;
    uint32_t address;
    uint16_t port;
};
// Party 0 doubles as the far end of every route in write_recording, its own included. The sizes
// are also spelled out in main's printed text, so change both together.
constexpr PartyDef kParties[] = {
    {320, 240, 0x0A000001, 4000}, {320, 240, 0x0A000002, 300}, {160, 120, 0x0A000003, 400}, {160, 120, 0x0A000004, 500}};
// Must equal the number of entries in kParties, since every per-party array is sized by it and
// every loop indexes kParties with it.
constexpr int kN = 4;
constexpr int kSeconds = 20;
constexpr int kPictureCs = 7;       // about 15 a second
// 5 cs at 8000 samples a second is 400 samples, the figure code_media uses to keep its tone
// continuous.
constexpr int kSoundCs = 5;         // one ADPCM frame
constexpr int kRate = 8000;
constexpr int kRounds = 5;
constexpr double kTarget = 1.3;

// One byte vector per coded picture or sound frame, indexed by party. Built once and passed on as
// const, so every round decodes identical bytes.
struct Coded {
    std::vector<std::vector<uint8_t>> pictures[kN];
    std::vector<std::vector<uint8_t>> sound[kN];
};

// Counts only the calling thread's CPU time in seconds: time spent waiting, or worked by another
// thread, does not show up.
double thread_cpu()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A moving smooth scene as 4:2:0 planes.
void scene(int w, int h, int n, std::vector<uint8_t>* yuv)
{
    // At 320x240 this is 115,200 bytes: 76,800 of luma, then 19,200 for each chroma plane. The
    // resize has to precede the pointers below, as it may move the buffer.
    yuv->resize(size_t(w) * h * 3 / 2);
    uint8_t* y = yuv->data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + w * h / 4;
    // The amplitudes keep each value inside a byte: luma runs from 28 to 228, chroma from 88 to
    // 168. The picture number n shifts the phase, which makes the scene move.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y[r * w + c] = uint8_t(128 + 100 * std::sin(0.05 * (c + r) + 0.2 * n));
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            u[r * w / 2 + c] = uint8_t(128 + 40 * std::sin(0.07 * c + 0.1 * n));
            v[r * w / 2 + c] = uint8_t(128 + 40 * std::cos(0.06 * r + 0.1 * n));
        }
}

Coded code_media()
{
    Coded m;
    initCodec();
    // Integer division: 2000 / 7 gives 285 pictures per party.
    const int pictures = kSeconds * 100 / kPictureCs;
    for (int p = 0; p < kN; ++p) {
        H263Encoder* e = encoderInit(kParties[p].w, kParties[p].h);
        std::vector<uint8_t> yuv;
        for (int i = 0; i < pictures; ++i) {
            scene(kParties[p].w, kParties[p].h, i, &yuv);
            const int w = kParties[p].w, h = kParties[p].h;
            const uint8_t* data;
            int length;
            // The coded bytes are copied out, so they outlive encoderDispose. A picture the
            // encoder turns down is left out, and later ones then move up one slot in play.
            if (encodeFrame(e, yuv.data(), yuv.data() + w * h, yuv.data() + w * h * 5 / 4, i % 24 == 0 ? 0 : 3, &data,
                            &length))
                m.pictures[p].emplace_back(data, data + length);
        }
        encoderDispose(e);
        // The state is carried through all of a party's frames and starts afresh for the next
        // party.
        T_Adpcm4State st{};
        for (int i = 0; i < kSeconds * 100 / kSoundCs; ++i) {
            std::vector<uint8_t> pcm(kAdpcmFrameSamples * 2);
            // Samples are stored big-endian. Counting from i * 400 + s lets the 440 Hz tone run on
            // across frame borders without a jump.
            for (int s = 0; s < kAdpcmFrameSamples; ++s)
                be_put16(pcm.data() + 2 * s, uint16_t(int16_t(6000 * std::sin(2 * M_PI * 440 * (i * 400 + s) / kRate))));
            std::vector<uint8_t> out(kAdpcmFrameBytes);
            // The buffer starts at full frame size and is then cut to the length the coder
            // reports.
            out.resize(size_t(adpcm4_code(&st, pcm.data(), out.data(), int32_t(pcm.size()))));
            m.sound[p].push_back(std::move(out));
        }
    }
    return m;
}

// The recording the export scans: the four parties with their formats.
bool write_recording(const char* name)
{
    T_AvFile folder, f;
    av_File_GetAppDir(&folder);
    if (av_File_CreateFile(&folder, name, &f) != 0) return false;
    const T_AVF_fH h{kAVF_KindSession, 1, 0, kParties[0].address};
    avf_write_header(&f, &h);
    AVF_Write_nwX(&f, kNwX_Session, 0, nullptr);
    for (int p = 0; p < kN; ++p) {
        // The escape separates one party's block from the one before, so the first party gets
        // none.
        if (p) avf_write_escape(&f, 0);
        uint8_t route[12], fmt[8] = {};
        be_put32(route, kParties[p].address);
        be_put32(route + 4, kParties[0].address);
        be_put16(route + 8, kParties[p].port);
        be_put16(route + 10, kParties[0].port);
        // Height goes before width here, and the 32 in byte 4 matches the image depth that play
        // hands to the export.
        be_put16(fmt, uint16_t(kParties[p].h));
        be_put16(fmt + 2, uint16_t(kParties[p].w));
        fmt[4] = 32;
        AVF_Write_nwX(&f, kNwX_Route, 12, route);
        AVF_Write_nwX(&f, kNwX_PicFmt, 8, fmt);
        AVF_Write_nwX(&f, kNwX_End, 0, nullptr);
        // Two packet entries per party, alike except for the type at offset 16. Both carry the
        // party's own port and address.
        for (uint16_t type : {uint16_t(0x2030), uint16_t(100)}) {
            uint8_t packet[20] = {};
            be_put16(packet, uint16_t(1 << 9 | 5));
            be_put16(packet + 2, kParties[p].port);
            be_put32(packet + 4, kParties[p].address);
            be_put16(packet + 16, type);
            avf_write_entry(&f, 1, sizeof packet, packet);
        }
    }
    av_File_CloseFile(&f);
    // Success means the closed file can be opened again; the comma expression closes that trial
    // handle and yields true.
    return av_File_OpenFile(&f, 0) == 0 && (av_File_CloseFile(&f), true);
}

// Only one half is in use per run: exporting picks party, otherwise the coders in vc and sc must
// have been created before play.
struct Sinks {
    // export side
    T_cP party[kN];
    // limit side
    MovVideoCoder* vc[kN] = {};
    MovSoundCoder* sc[kN] = {};
    bool exporting = false;
    int32_t pictures = 0;   // decoded and handed on
};

// Plays the coded media in time order into one side.
void play(const Coded& m, Sinks* s)
{
    // Decoders are made anew on every call, so no decoding state leaks from one round into the
    // next.
    H263Decoder* dec[kN];
    std::vector<uint8_t> rgb[kN];
    for (int p = 0; p < kN; ++p) {
        dec[p] = decoderInit(kParties[p].w, kParties[p].h);
        rgb[p].resize(size_t(kParties[p].w) * kParties[p].h * 4);
    }
    uint8_t pcm[kAdpcmFrameSamples * 2];
    size_t next_picture[kN] = {}, next_sound[kN] = {};
    // t is the recording's clock in centiseconds, 0 to 1999, so it fits the 16-bit times given to
    // the export. Where both are due, as at t = 35, a party's sound goes before its picture.
    for (int t = 0; t < kSeconds * 100; ++t) {
        for (int p = 0; p < kN; ++p) {
            const int w = kParties[p].w, h = kParties[p].h;
            if (t % kSoundCs == 0 && next_sound[p] < m.sound[p].size()) {
                const std::vector<uint8_t>& f = m.sound[p][next_sound[p]++];
                const int32_t bytes = adpcm4_decoder(f.data(), pcm, int32_t(f.size()));
                if (s->exporting) {
                    // The second argument is false only for the frames at t = 0.
                    AVF_QTRecordAFrame(&s->party[p], t != 0, uint16_t(t), kRate, 1, pcm, bytes);
                } else {
                    const uint8_t* out;
                    uint32_t ob, frames;
                    mov_scoder_encode(s->sc[p], pcm, uint32_t(bytes), &out, &ob, &frames);
                }
            }
            // Ticks 0 to 1995 make 286 picture slots for at most 285 coded pictures, so the size
            // check is what ends the series.
            if (t % kPictureCs == 0 && next_picture[p] < m.pictures[p].size()) {
                const std::vector<uint8_t>& f = m.pictures[p][next_picture[p]++];
                // The index has already moved on, so an undecodable picture is dropped and the
                // loop goes to the next party; this party's sound for the tick is already done.
                if (decodeFrame(dec[p], f.data(), int(f.size())) != 0) continue;
                ++s->pictures;
                VP_YUV411_to_RGB32(getDecLum(dec[p]), getDecCb(dec[p]), getDecCr(dec[p]), rgb[p].data(), h, w, w * 4);
                if (s->exporting) {
                    T_VP_Image img{};
                    img.pixels = rgb[p].data();
                    img.row_bytes = uint16_t(w * 4);
                    img.width = uint16_t(w);
                    img.height = uint16_t(h);
                    img.depth = 32;
                    AVF_QTRecordVFrame(&s->party[p], &img, uint16_t(t));
                } else {
                    const uint8_t* out;
                    uint32_t ob;
                    bool sync;
                    // The output is discarded: this side pays for the compression alone.
                    mov_vcoder_encode(s->vc[p], rgb[p].data(), w * 4, w, h, &out, &ob, &sync);
                }
            }
        }
        // Called once per tick, after all four parties have handed over their sound and pictures.
        if (s->exporting) AVF_QTRecordAClear();
    }
    for (int p = 0; p < kN; ++p) decoderDispose(dec[p]);
}

double run_export(const Coded& m, T_AvFile* recording)
{
    Sinks s;
    s.exporting = true;
    for (int p = 0; p < kN; ++p) {
        s.party[p] = T_cP{};
        s.party[p].routing_address = kParties[p].address;
        // The recording holds the plain port, while the party record gets it XORed with
        // kAVF_SessionPortFlip.
        s.party[p].routing_port = uint16_t(kParties[p].port ^ kAVF_SessionPortFlip);
    }
    // The clock starts before the open and stops after the close, so the work done in both counts
    // towards the export.
    const double t0 = thread_cpu();
    host_dialog_queue_save("Dornak:bench.mov", true);
    if (!AVF_QTOpen(recording)) {
        fprintf(stderr, "export did not open\n");
        exit(1);
    }
    play(m, &s);
    AVF_QTClose();
    return thread_cpu() - t0;
}

// Taken from the limit side only and overwritten each round; main prints the last value.
int32_t g_pictures = 0;   // pictures the last limit round decoded

double run_limit(const Coded& m)
{
    Sinks s;
    const T_QTMM_VideoSettings v = QTMM_GetVideoDefaults();
    std::string why;
    const double t0 = thread_cpu();
    for (int p = 0; p < kN; ++p) {
        // The settings come from the same defaults call that main prints from. Creating the coders
        // falls inside the timed span, as opening does for the export.
        s.vc[p] = mov_vcoder_new(v.codec_type, kParties[p].w, kParties[p].h, v.spatial_quality, v.key_frame_rate, &why);
        s.sc[p] = mov_scoder_new(kMovIma4, kRate, 1, &why);
    }
    play(m, &s);
    g_pictures = s.pictures;
    for (int p = 0; p < kN; ++p) {
        const uint8_t* out;
        uint32_t ob, frames;
        // Drains what the sound coder still holds before it is freed, so that work is timed too.
        mov_scoder_flush(s.sc[p], &out, &ob, &frames);
        mov_vcoder_free(s.vc[p]);
        mov_scoder_free(s.sc[p]);
    }
    return thread_cpu() - t0;
}

// Drops log lines, so printing them adds nothing to the timings or the output.
void null_sink(int32_t, const unsigned char*) {}

}  // namespace

int main()
{
    log_set_sink(null_sink);
    HostFileTestRoot root;
    std::string why;
    // Coding the media and writing the recording happen before any timing starts.
    const Coded m = code_media();
    if (!write_recording("bench.dkm")) {
        fprintf(stderr, "no recording\n");
        return 1;
    }
    // Opened once here, then the same open handle is lent to run_export in every round.
    T_AvFile recording;
    av_File_InitFile(&recording);
    if (av_File_FromPath(&recording, "Dornak:bench.dkm") != 0 || av_File_OpenFile(&recording, 0) != 0) return 1;
    const T_QTMM_VideoSettings v = QTMM_GetVideoDefaults();
    printf("media: %d parties (2x 320x240, 2x 160x120), %d s, a picture every %d cs, ADPCM 8 kHz mono %d-cs frames\n",
           kN, kSeconds, kPictureCs, kSoundCs);
    printf("both sides: our H.263 decoder and ADPCM decoder, one thread, interleaved, best of %d rounds\n", kRounds);
    printf("export: scan, timing, sound queue, movie writer to a file; video 'h263' quality %u key rate %d, "
           "sound 'ima4' (the default settings)\n",
           unsigned(v.spatial_quality), int(v.key_frame_rate));
    printf("limit: the same encoders ('h263' quality %u key rate %d, 'ima4' 8 kHz mono), nothing written\n",
           unsigned(v.spatial_quality), int(v.key_frame_rate));
    // Starting values far above any real round, so the first round replaces them.
    double best_export = 1e9, best_limit = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        // Taking turns within a round lets slow drift in the machine's speed touch both sides
        // alike.
        best_limit = std::min(best_limit, run_limit(m));
        best_export = std::min(best_export, run_export(m, &recording));
    }
    av_File_CloseFile(&recording);
    const double ratio = best_export / best_limit;
    printf("pictures decoded and compressed per round: %d\n", int(g_pictures));
    // Seconds for the whole run become milliseconds per recorded second: 0.4 s of CPU over 20 s
    // gives 20 ms.
    printf("limit: %.2f ms CPU per recorded second\n", best_limit * 1000 / kSeconds);
    printf("export: %.2f ms CPU per recorded second\n", best_export * 1000 / kSeconds);
    printf("export/limit: %.3f (target at most %.1f)\n", ratio, kTarget);
    // A best export of 0.48 s against a limit of 0.40 s gives 1.2 and exit code 0; a ratio of
    // exactly kTarget also passes.
    return ratio <= kTarget ? 0 : 1;
}
