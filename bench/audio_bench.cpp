// Sound codecs against the codecs users know, in one run, one thread:
// encode and decode speed in seconds of audio per CPU second. LUV and
// MDFT-64 (8 kHz speech) and MDFT-512 mono and stereo (44.1 kHz) run against
// libopus at the same channels and at the bit rate ours made on the same
// clip (libopus takes the clip at 8 kHz, or at 48 kHz beside our 44.1);
// IMA ADPCM runs against FFmpeg's adpcm_ima_qt, the same algorithm at 4
// bits a sample. Sides alternate (ours, peer, ours, peer ...) and each
// keeps its best round. The ratios printed are our speed over the peer's,
// so above 1 means faster; the target is 1.0 for each.
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "audio/codecs/adpcm.h"
#include "audio/codecs/luv.h"
#include "audio/codecs/mdft512.h"
#include "audio/codecs/mdft64.h"
#include "audio/codecs/pcm_be.h"

namespace {

constexpr int kRounds = 5;

double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Interleaved 16-bit samples of the clip at a rate and channel count.
struct Clip {
    int rate = 0, channels = 0;
    std::vector<int16_t> s;
    double seconds() const { return double(s.size()) / channels / rate; }
};

// Speech spoken by espeak-ng and resampled by sox; a synthetic voice-like
// signal when the tools are missing.
Clip make_clip(int rate, int channels)
{
    Clip c;
    c.rate = rate;
    c.channels = channels;
    std::string dir = "/tmp/dk_audio_bench";
    std::string wav = dir + "/speech.wav";
    std::string raw = dir + "/speech_" + std::to_string(rate) + "_" + std::to_string(channels) + ".raw";
    std::string cmd = "mkdir -p " + dir + " && { [ -f " + wav +
                      " ] || espeak-ng -s 165 -w " + wav +
                      " 'Good morning. The quick brown fox jumps over the lazy dog, and seven silver swans swam "
                      "south in the summer sun while we talked about the plans for next week.'; } && sox " + wav +
                      " -r " + std::to_string(rate) + " -b 16 -e signed-integer -L " + raw +
                      (channels == 2 ? " remix 1 1v0.6" : "") + " 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) {
        if (FILE* f = std::fopen(raw.c_str(), "rb")) {
            int16_t b;
            while (std::fread(&b, 2, 1, f) == 1) c.s.push_back(b);
            std::fclose(f);
        }
    }
    if (c.s.empty()) {
        std::fprintf(stderr, "audio_bench: no espeak-ng/sox, using a synthetic clip\n");
        for (int i = 0; i < rate * 8; i++) {
            double t = double(i) / rate;
            double v = 6000 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                       2000 * std::sin(2 * M_PI * 720 * t) + 800 * std::sin(2 * M_PI * 2500 * t);
            for (int ch = 0; ch < channels; ch++) c.s.push_back(static_cast<int16_t>(ch ? v * 0.6 : v));
        }
    }
    // Repeat to at least 20 s so each round is long enough to time.
    size_t one = c.s.size();
    while (c.seconds() < 20) c.s.insert(c.s.end(), c.s.begin(), c.s.begin() + static_cast<long>(one));
    return c;
}

// A codec side: encode the whole clip into packets, then decode them all.
struct Side {
    std::function<void()> encode;
    std::function<void()> decode;
};

struct Result {
    double enc = 1e30, dec = 1e30;
};

void race(const char* name, double seconds, double peer_seconds, Side ours, Side peer)
{
    Result a, b;
    for (int r = 0; r < kRounds; r++) {
        for (int which = 0; which < 2; which++) {
            Side& s = which ? peer : ours;
            Result& res = which ? b : a;
            double t0 = cpu_now();
            s.encode();
            double t1 = cpu_now();
            s.decode();
            double t2 = cpu_now();
            if (t1 - t0 < res.enc) res.enc = t1 - t0;
            if (t2 - t1 < res.dec) res.dec = t2 - t1;
        }
    }
    std::printf("%-28s encode ours %8.0f x  peer %8.0f x  ratio %5.2f | decode ours %8.0f x  peer %8.0f x  ratio %5.2f\n",
                name, seconds / a.enc, peer_seconds / b.enc, (seconds / a.enc) / (peer_seconds / b.enc), seconds / a.dec,
                peer_seconds / b.dec, (seconds / a.dec) / (peer_seconds / b.dec));
}

// Big-endian frames of our PCM path from the clip.
std::vector<std::vector<uint8_t>> be_frames(const Clip& c, int samples_per_channel)
{
    std::vector<std::vector<uint8_t>> out;
    size_t per = static_cast<size_t>(samples_per_channel * c.channels);
    for (size_t f = 0; f + per <= c.s.size(); f += per) {
        std::vector<uint8_t> p(2 * per);
        for (size_t i = 0; i < per; i++) pcm_put(p.data(), static_cast<int32_t>(i), c.s[f + i]);
        out.push_back(std::move(p));
    }
    return out;
}

struct Packets {
    std::vector<std::vector<uint8_t>> p;
    size_t bytes() const
    {
        size_t n = 0;
        for (auto& x : p) n += x.size();
        return n;
    }
};

// libopus at a bit rate, 20-ms frames.
Side opus_side(const Clip& c, int bitrate, int application, Packets* pk)
{
    int err;
    OpusEncoder* enc = opus_encoder_create(c.rate, c.channels, application, &err);
    OpusDecoder* dec = opus_decoder_create(c.rate, c.channels, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    int frame = c.rate / 50;
    static std::vector<int16_t> pcm_out(static_cast<size_t>(48000 / 50 * 2));
    Side s;
    s.encode = [=, &c]() {
        pk->p.clear();
        uint8_t buf[4000];
        size_t per = static_cast<size_t>(frame * c.channels);
        for (size_t f = 0; f + per <= c.s.size(); f += per) {
            int n = opus_encode(enc, c.s.data() + f, frame, buf, sizeof buf);
            pk->p.emplace_back(buf, buf + (n > 0 ? n : 0));
        }
    };
    s.decode = [=]() {
        int bad = 0;
        for (auto& p : pk->p) bad += opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm_out.data(), frame, 0) < 0;
        if (bad) std::fprintf(stderr, "audio_bench: opus refused %d packets\n", bad);
    };
    return s;
}

template <class Enc, class Dec>
Side ours_side(const std::vector<std::vector<uint8_t>>& frames, int max_frame, int pcm_bytes, Enc enc, Dec dec,
               Packets* pk)
{
    Side s;
    s.encode = [=, &frames]() {
        pk->p.clear();
        std::vector<uint8_t> buf(static_cast<size_t>(max_frame));
        for (auto& f : frames) {
            int32_t n = enc(f.data(), buf.data());
            pk->p.emplace_back(buf.begin(), buf.begin() + n);
        }
    };
    s.decode = [=]() {
        std::vector<uint8_t> out(static_cast<size_t>(pcm_bytes));
        for (auto& p : pk->p) dec(p.data(), static_cast<int32_t>(p.size()), out.data());
    };
    return s;
}

// FFmpeg's adpcm_ima_qt, 64-sample packets of 34 bytes.
Side ffmpeg_side(const Clip& c, Packets* pk)
{
    const AVCodec* ec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_QT);
    AVCodecContext* e = avcodec_alloc_context3(ec);
    AVCodecContext* d = avcodec_alloc_context3(dc);
    for (AVCodecContext* x : {e, d}) {
        x->sample_rate = c.rate;
        av_channel_layout_default(&x->ch_layout, 1);
        x->sample_fmt = AV_SAMPLE_FMT_S16P;
    }
    if (avcodec_open2(e, ec, nullptr) < 0 || avcodec_open2(d, dc, nullptr) < 0) {
        std::fprintf(stderr, "audio_bench: adpcm_ima_qt not available\n");
        std::exit(1);
    }
    AVFrame* in = av_frame_alloc();
    in->nb_samples = e->frame_size;
    in->format = AV_SAMPLE_FMT_S16P;
    av_channel_layout_copy(&in->ch_layout, &e->ch_layout);
    av_frame_get_buffer(in, 0);
    AVFrame* out = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    Side s;
    s.encode = [=, &c]() {
        pk->p.clear();
        size_t fs = static_cast<size_t>(e->frame_size);
        for (size_t f = 0; f + fs <= c.s.size(); f += fs) {
            av_frame_make_writable(in);
            std::copy(c.s.begin() + static_cast<long>(f), c.s.begin() + static_cast<long>(f + fs), reinterpret_cast<int16_t*>(in->data[0]));
            avcodec_send_frame(e, in);
            while (avcodec_receive_packet(e, pkt) == 0) {
                pk->p.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        }
    };
    s.decode = [=]() {
        AVPacket* p = av_packet_alloc();
        for (auto& x : pk->p) {
            p->data = const_cast<uint8_t*>(x.data());
            p->size = static_cast<int>(x.size());
            avcodec_send_packet(d, p);
            while (avcodec_receive_frame(d, out) == 0) av_frame_unref(out);
        }
        p->data = nullptr;
        p->size = 0;
        av_packet_free(&p);
    };
    return s;
}

}  // namespace

int main()
{
    Clip c8 = make_clip(8000, 1), c44 = make_clip(44100, 1), c44s = make_clip(44100, 2);
    Clip c48 = make_clip(48000, 1), c48s = make_clip(48000, 2);
    std::printf("clip: %.1f s of speech (seconds of audio per CPU second, best of %d rounds each)\n", c8.seconds(), kRounds);

    {  // IMA ADPCM against adpcm_ima_qt
        auto frames = be_frames(c8, kAdpcmFrameSamples);
        static T_Adpcm4State st;
        Packets ours, peer;
        race("IMA ADPCM 8k vs adpcm_ima_qt", c8.seconds(), c8.seconds(),
             ours_side(frames, kAdpcmFrameBytes, 2 * kAdpcmFrameSamples,
                       [](const uint8_t* p, uint8_t* o) { return adpcm4_code(&st, p, o, 2 * kAdpcmFrameSamples); },
                       [](const uint8_t* f, int32_t n, uint8_t* o) { return adpcm4_decoder(f, o, n); }, &ours),
             ffmpeg_side(c8, &peer));
    }
    auto kbps_of = [](const Packets& p, double seconds) { return static_cast<int>(p.bytes() * 8 / seconds); };
    {  // LUV at 8 kHz
        auto frames = be_frames(c8, kLuvFrameSamples);
        T_LuvEnc* e = wv_luve_new();
        T_LuvDec* d = wv_luvd_new();
        Packets ours, peer;
        Side s = ours_side(frames, kLuvMaxFrame, 2 * kLuvFrameSamples,
                           [e](const uint8_t* p, uint8_t* o) { return wv_luve_encode_50ms(e, p, o); },
                           [d](const uint8_t* f, int32_t n, uint8_t* o) { return wv_luvd_decode_50ms(d, f, n, o); }, &ours);
        s.encode();
        int rate = kbps_of(ours, c8.seconds());
        std::printf("LUV makes %.1f kbps\n", rate / 1000.0);
        race("LUV 8k vs opus 8k", c8.seconds(), c8.seconds(), s, opus_side(c8, rate, OPUS_APPLICATION_VOIP, &peer));
    }
    {  // MDFT-64 at 8 kHz
        auto frames = be_frames(c8, kMdft64FrameSamples);
        T_Mdft64Enc* e = mdft64_encode_new();
        T_Mdft64Dec* d = mdft64_decode_new();
        Packets ours, peer;
        Side s = ours_side(frames, kMdft64MaxFrame, 2 * kMdft64FrameSamples,
                           [e](const uint8_t* p, uint8_t* o) { return mdft64_encode_48ms(e, p, o); },
                           [d](const uint8_t* f, int32_t n, uint8_t* o) { return mdft64_decode_48ms(d, f, n, o); }, &ours);
        s.encode();
        int rate = kbps_of(ours, c8.seconds());
        std::printf("MDFT-64 makes %.1f kbps\n", rate / 1000.0);
        race("MDFT-64 8k vs opus 8k", c8.seconds(), c8.seconds(), s, opus_side(c8, rate, OPUS_APPLICATION_VOIP, &peer));
    }
    for (int ch = 1; ch <= 2; ch++) {  // MDFT-512 at 44.1 kHz against opus at 48 kHz
        const Clip& ours_clip = ch == 1 ? c44 : c44s;
        const Clip& peer_clip = ch == 1 ? c48 : c48s;
        auto frames = be_frames(ours_clip, kMdft512FrameSamples);
        T_Mdft512Enc* e = mdft512_encode_new();
        T_Mdft512Dec* d = mdft512_decode_new();
        Packets ours, peer;
        Side s = ch == 1 ? ours_side(frames, kMdft512MonoMax, 2 * kMdft512FrameSamples,
                                     [e](const uint8_t* p, uint8_t* o) { return mdft512_encode_70ms(e, p, o); },
                                     [d](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512_decode_70ms(d, f, n, o); }, &ours)
                         : ours_side(frames, kMdft512StereoMax, 4 * kMdft512FrameSamples,
                                     [e](const uint8_t* p, uint8_t* o) { return mdft512s_encode_70ms(e, p, o); },
                                     [d](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512s_decode_70ms(d, f, n, o); }, &ours);
        s.encode();
        int rate = kbps_of(ours, ours_clip.seconds());
        std::printf("MDFT-512 %s makes %.1f kbps\n", ch == 1 ? "mono" : "stereo", rate / 1000.0);
        race(ch == 1 ? "MDFT-512 mono vs opus 48k" : "MDFT-512 stereo vs opus 48k", ours_clip.seconds(),
             peer_clip.seconds(), s,
             opus_side(peer_clip, rate, OPUS_APPLICATION_AUDIO, &peer));
    }
    return 0;
}
