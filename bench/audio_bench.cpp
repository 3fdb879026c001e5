// Sound codecs against the codecs users know, in one run, one thread:
// encode and decode speed in seconds of audio per CPU second. LUV and
// MDFT-64 (8 kHz speech) and MDFT-512 mono and stereo (44.1 kHz) run against
// libopus at the same channels and at the bit rate ours made on the same
// clip (libopus takes the clip at 8 kHz, or at 48 kHz beside our 44.1),
// once at its default complexity and once at complexity 0, its fastest;
// IMA ADPCM runs against FFmpeg's adpcm_ima_wav, the same algorithm at 4
// bits a sample: its decoder takes the same 204-byte blocks ours does (our
// blocks rewritten in its layout outside the clock, so both decode the same
// codes, and its output is checked against ours), its encoder writes
// 256-byte blocks (it takes only powers of two). Sides alternate (ours,
// peer, ours, peer ...) and each keeps its best round. The ratios printed
// are our speed over the peer's, so above 1 means faster; the target is 1.0
// for each. Beside each line: each side's settings and the signal-to-noise
// ratio of its decoded output against the clip it coded (at the delay that
// lines them up best; a waveform measure, which favours waveform coders).
#include <opus/opus.h>

#include <algorithm>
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
#include <libavutil/opt.h>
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

// A codec side: encode the whole clip into packets, then decode them all;
// pcm decodes them once more into interleaved samples (outside the clock).
struct Side {
    std::string name;  // with its settings
    std::function<void()> encode;
    std::function<void()> decode;
    std::function<std::vector<int16_t>()> pcm;
};

struct Result {
    double enc = 1e30, dec = 1e30;
};

// The signal-to-noise ratio of out against the clip, in dB, at the delay
// (at most 200 ms) that lines the two up best.
double snr_db(const Clip& c, const std::vector<int16_t>& out)
{
    const size_t ch = static_cast<size_t>(c.channels), frames = std::min(c.s.size(), out.size()) / ch;
    const size_t max_lag = static_cast<size_t>(c.rate / 5), from = static_cast<size_t>(c.rate);
    const size_t window = static_cast<size_t>(c.rate);
    if (frames < from + window + max_lag) return 0;
    size_t best = 0;
    double least = 1e300;
    for (size_t lag = 0; lag <= max_lag; lag++) {
        double e = 0;
        for (size_t i = from * ch; i < (from + window) * ch; i++) {
            const double d = double(c.s[i]) - out[i + lag * ch];
            e += d * d;
        }
        if (e < least) least = e, best = lag;
    }
    double sig = 0, err = 0;
    for (size_t i = 0; i + best * ch < frames * ch; i++) {
        const double d = double(c.s[i]) - out[i + best * ch];
        sig += double(c.s[i]) * c.s[i];
        err += d * d;
    }
    return err > 0 ? 10 * std::log10(sig / err) : 99;
}

// Ours against each peer, sides interleaved (ours, peer 1, peer 2, ours,
// ...); a line per peer. seconds: audio in ours' clip, and in the peers'.
void race(const char* name, const Clip& ours_clip, const Clip& peer_clip, Side ours, std::vector<Side> peers)
{
    Result a;
    std::vector<Result> b(peers.size());
    for (int r = 0; r < kRounds; r++) {
        for (size_t which = 0; which <= peers.size(); which++) {
            Side& s = which ? peers[which - 1] : ours;
            Result& res = which ? b[which - 1] : a;
            double t0 = cpu_now();
            s.encode();
            double t1 = cpu_now();
            s.decode();
            double t2 = cpu_now();
            if (t1 - t0 < res.enc) res.enc = t1 - t0;
            if (t2 - t1 < res.dec) res.dec = t2 - t1;
        }
    }
    const double seconds = ours_clip.seconds(), peer_seconds = peer_clip.seconds();
    const double ours_snr = snr_db(ours_clip, ours.pcm());
    for (size_t p = 0; p < peers.size(); p++) {
        std::printf("%-28s encode ours %8.0f x  peer %8.0f x  ratio %5.2f | decode ours %8.0f x  peer %8.0f x  "
                    "ratio %5.2f | SNR ours %5.1f dB  peer %5.1f dB\n",
                    name, seconds / a.enc, peer_seconds / b[p].enc, (seconds / a.enc) / (peer_seconds / b[p].enc),
                    seconds / a.dec, peer_seconds / b[p].dec, (seconds / a.dec) / (peer_seconds / b[p].dec), ours_snr,
                    snr_db(peer_clip, peers[p].pcm()));
        std::printf("  ours: %s; peer: %s\n", ours.name.c_str(), peers[p].name.c_str());
    }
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

// libopus at a bit rate, 20-ms frames, at a complexity (-1: its default).
Side opus_side(const Clip& c, int bitrate, int application, int complexity, Packets* pk)
{
    int err;
    OpusEncoder* enc = opus_encoder_create(c.rate, c.channels, application, &err);
    OpusDecoder* dec = opus_decoder_create(c.rate, c.channels, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    if (complexity >= 0) opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    opus_int32 got = -1;
    opus_encoder_ctl(enc, OPUS_GET_COMPLEXITY(&got));
    int frame = c.rate / 50;
    static std::vector<int16_t> pcm_out(static_cast<size_t>(48000 / 50 * 2));
    Side s;
    s.name = "libopus complexity " + std::to_string(got) + ", " + std::to_string(bitrate / 1000) + " kbps, " +
             std::to_string(c.rate) + " Hz, 20-ms frames";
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
    s.pcm = [=, &c]() {
        OpusDecoder* d = opus_decoder_create(c.rate, c.channels, nullptr);
        std::vector<int16_t> out, one(static_cast<size_t>(frame * c.channels));
        for (auto& p : pk->p) {
            const int n = opus_decode(d, p.data(), static_cast<opus_int32>(p.size()), one.data(), frame, 0);
            if (n > 0) out.insert(out.end(), one.begin(), one.begin() + n * c.channels);
        }
        opus_decoder_destroy(d);
        return out;
    };
    return s;
}

template <class Enc, class Dec, class NewDec>
Side ours_side(const char* name, const std::vector<std::vector<uint8_t>>& frames, int max_frame, int pcm_bytes,
               Enc enc, Dec dec, NewDec fresh_dec, Packets* pk)
{
    Side s;
    s.name = name;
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
    s.pcm = [=]() {
        auto d = fresh_dec();
        std::vector<uint8_t> one(static_cast<size_t>(pcm_bytes));
        std::vector<int16_t> out;
        for (auto& p : pk->p) {
            d(p.data(), static_cast<int32_t>(p.size()), one.data());
            for (int32_t i = 0; i < pcm_bytes / 2; i++) out.push_back(static_cast<int16_t>(pcm_get(one.data(), i)));
        }
        return out;
    };
    return s;
}

// One of our ADPCM blocks in the WAV layout: the same state, little-endian,
// and the first sample of each pair in the low nibble. Its decoder puts out
// the state's sample first, then the 400 coded ones.
std::vector<uint8_t> wav_block(const std::vector<uint8_t>& ours)
{
    std::vector<uint8_t> w(ours.size());
    w[0] = ours[1];
    w[1] = ours[0];
    w[2] = ours[2];
    w[3] = 0;
    for (size_t i = kAdpcmHeaderBytes; i < ours.size(); i++) w[i] = static_cast<uint8_t>(ours[i] << 4 | ours[i] >> 4);
    return w;
}

AVCodecContext* ima_wav_decoder(const Clip& c, int block_align)
{
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    AVCodecContext* d = avcodec_alloc_context3(dc);
    d->sample_rate = c.rate;
    av_channel_layout_default(&d->ch_layout, 1);
    d->block_align = block_align;
    d->bits_per_coded_sample = 4;
    if (avcodec_open2(d, dc, nullptr) < 0) {
        std::fprintf(stderr, "audio_bench: adpcm_ima_wav decoder not available\n");
        std::exit(1);
    }
    return d;
}

// Decodes blocks with d; each frame's samples are passed to each().
template <class Each>
void ima_wav_decode(AVCodecContext* d, const std::vector<std::vector<uint8_t>>& blocks, AVFrame* out, Each each)
{
    AVPacket* p = av_packet_alloc();
    for (auto& x : blocks) {
        p->data = const_cast<uint8_t*>(x.data());
        p->size = static_cast<int>(x.size());
        avcodec_send_packet(d, p);
        while (avcodec_receive_frame(d, out) == 0) {
            each(reinterpret_cast<const int16_t*>(out->data[0]), out->nb_samples);
            av_frame_unref(out);
        }
    }
    p->data = nullptr;
    p->size = 0;
    av_packet_free(&p);
}

constexpr int kPeerEncodeBlock = 256;  // adpcm_ima_wav's encoder takes powers of two only

// FFmpeg's adpcm_ima_wav: its encoder on the clip in 256-byte blocks; its
// decoder on our 204-byte blocks, rewritten in its layout (*wav).
Side ffmpeg_side(const Clip& c, const std::vector<std::vector<uint8_t>>* wav, Packets* pk)
{
    const AVCodec* ec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    AVCodecContext* e = avcodec_alloc_context3(ec);
    e->sample_rate = c.rate;
    av_channel_layout_default(&e->ch_layout, 1);
    e->sample_fmt = AV_SAMPLE_FMT_S16P;
    AVDictionary* opts = nullptr;
    av_dict_set_int(&opts, "block_size", kPeerEncodeBlock, 0);
    if (avcodec_open2(e, ec, &opts) < 0) {
        std::fprintf(stderr, "audio_bench: adpcm_ima_wav encoder not available\n");
        std::exit(1);
    }
    av_dict_free(&opts);
    AVCodecContext* d = ima_wav_decoder(c, kAdpcmFrameBytes);
    AVFrame* in = av_frame_alloc();
    in->nb_samples = e->frame_size;
    in->format = AV_SAMPLE_FMT_S16P;
    av_channel_layout_copy(&in->ch_layout, &e->ch_layout);
    av_frame_get_buffer(in, 0);
    AVFrame* out = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    Side s;
    s.name = "adpcm_ima_wav, encoder blocks of " + std::to_string(e->block_align) + " bytes (" +
             std::to_string(e->frame_size) + " samples), decoder blocks of " + std::to_string(d->block_align) +
             " bytes";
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
    s.decode = [=]() { ima_wav_decode(d, *wav, out, [](const int16_t*, int) {}); };
    // Quality: its own encoding decoded.
    s.pcm = [=, &c]() {
        AVCodecContext* q = ima_wav_decoder(c, kPeerEncodeBlock);
        std::vector<int16_t> pcm;
        ima_wav_decode(q, pk->p, out, [&](const int16_t* x, int n) { pcm.insert(pcm.end(), x, x + n); });
        avcodec_free_context(&q);
        return pcm;
    };
    return s;
}

}  // namespace

int main()
{
    Clip c8 = make_clip(8000, 1), c44 = make_clip(44100, 1), c44s = make_clip(44100, 2);
    Clip c48 = make_clip(48000, 1), c48s = make_clip(48000, 2);
    std::printf("clip: %.1f s of speech (seconds of audio per CPU second, best of %d rounds each)\n", c8.seconds(), kRounds);

    {  // IMA ADPCM against adpcm_ima_wav
        auto frames = be_frames(c8, kAdpcmFrameSamples);
        static T_Adpcm4State st;
        Packets ours, peer;
        auto dec = [](const uint8_t* f, int32_t n, uint8_t* o) { return adpcm4_decoder(f, o, n); };
        Side s = ours_side("ours, blocks of 204 bytes (400 samples)", frames, kAdpcmFrameBytes,
                           2 * kAdpcmFrameSamples,
                           [](const uint8_t* p, uint8_t* o) { return adpcm4_code(&st, p, o, 2 * kAdpcmFrameSamples); },
                           dec, [dec] { return dec; }, &ours);
        s.encode();
        std::vector<std::vector<uint8_t>> wav;
        for (const auto& b : ours.p) wav.push_back(wav_block(b));
        {  // Both decoders on the same codes: how close the peer's samples (after each block's first) come to ours.
            AVCodecContext* d = ima_wav_decoder(c8, kAdpcmFrameBytes);
            AVFrame* f = av_frame_alloc();
            std::vector<int16_t> theirs;
            ima_wav_decode(d, wav, f, [&](const int16_t* x, int n) { theirs.insert(theirs.end(), x + 1, x + n); });
            const std::vector<int16_t> mine = s.pcm();
            size_t equal = 0;
            int worst = 0;
            for (size_t i = 0; i < std::min(mine.size(), theirs.size()); i++) {
                equal += mine[i] == theirs[i];
                worst = std::max(worst, std::abs(mine[i] - theirs[i]));
            }
            std::printf("adpcm_ima_wav decoding our 204-byte blocks: %zu of %zu samples (ours %zu) equal to ours, "
                        "largest difference %d\n",
                        equal, theirs.size(), mine.size(), worst);
            av_frame_free(&f);
            avcodec_free_context(&d);
        }
        race("IMA ADPCM 8k vs adpcm_ima_wav", c8, c8, s, {ffmpeg_side(c8, &wav, &peer)});
    }
    auto kbps_of = [](const Packets& p, double seconds) { return static_cast<int>(p.bytes() * 8 / seconds); };
    // libopus at its default complexity and at 0, its fastest.
    auto opus_peers = [](const Clip& c, int rate, int application, Packets* a, Packets* b) {
        return std::vector<Side>{opus_side(c, rate, application, -1, a), opus_side(c, rate, application, 0, b)};
    };
    {  // LUV at 8 kHz
        auto frames = be_frames(c8, kLuvFrameSamples);
        T_LuvEnc* e = wv_luve_new();
        T_LuvDec* d = wv_luvd_new();
        Packets ours, peer, peer0;
        Side s = ours_side("ours, 50-ms frames", frames, kLuvMaxFrame, 2 * kLuvFrameSamples,
                           [e](const uint8_t* p, uint8_t* o) { return wv_luve_encode_50ms(e, p, o); },
                           [d](const uint8_t* f, int32_t n, uint8_t* o) { return wv_luvd_decode_50ms(d, f, n, o); },
                           [] {
                               T_LuvDec* q = wv_luvd_new();
                               return [q](const uint8_t* f, int32_t n, uint8_t* o) { return wv_luvd_decode_50ms(q, f, n, o); };
                           },
                           &ours);
        s.encode();
        int rate = kbps_of(ours, c8.seconds());
        std::printf("LUV makes %.1f kbps\n", rate / 1000.0);
        race("LUV 8k vs opus 8k", c8, c8, s, opus_peers(c8, rate, OPUS_APPLICATION_VOIP, &peer, &peer0));
    }
    {  // MDFT-64 at 8 kHz
        auto frames = be_frames(c8, kMdft64FrameSamples);
        T_Mdft64Enc* e = mdft64_encode_new();
        T_Mdft64Dec* d = mdft64_decode_new();
        Packets ours, peer, peer0;
        Side s = ours_side("ours, 48-ms frames", frames, kMdft64MaxFrame, 2 * kMdft64FrameSamples,
                           [e](const uint8_t* p, uint8_t* o) { return mdft64_encode_48ms(e, p, o); },
                           [d](const uint8_t* f, int32_t n, uint8_t* o) { return mdft64_decode_48ms(d, f, n, o); },
                           [] {
                               T_Mdft64Dec* q = mdft64_decode_new();
                               return [q](const uint8_t* f, int32_t n, uint8_t* o) { return mdft64_decode_48ms(q, f, n, o); };
                           },
                           &ours);
        s.encode();
        int rate = kbps_of(ours, c8.seconds());
        std::printf("MDFT-64 makes %.1f kbps\n", rate / 1000.0);
        race("MDFT-64 8k vs opus 8k", c8, c8, s, opus_peers(c8, rate, OPUS_APPLICATION_VOIP, &peer, &peer0));
    }
    for (int ch = 1; ch <= 2; ch++) {  // MDFT-512 at 44.1 kHz against opus at 48 kHz
        const Clip& ours_clip = ch == 1 ? c44 : c44s;
        const Clip& peer_clip = ch == 1 ? c48 : c48s;
        auto frames = be_frames(ours_clip, kMdft512FrameSamples);
        T_Mdft512Enc* e = mdft512_encode_new();
        T_Mdft512Dec* d = mdft512_decode_new();
        Packets ours, peer, peer0;
        auto fresh_mono = [] {
            T_Mdft512Dec* q = mdft512_decode_new();
            return [q](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512_decode_70ms(q, f, n, o); };
        };
        auto fresh_stereo = [] {
            T_Mdft512Dec* q = mdft512_decode_new();
            return [q](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512s_decode_70ms(q, f, n, o); };
        };
        Side s = ch == 1 ? ours_side("ours, 70-ms frames, 44100 Hz", frames, kMdft512MonoMax, 2 * kMdft512FrameSamples,
                                     [e](const uint8_t* p, uint8_t* o) { return mdft512_encode_70ms(e, p, o); },
                                     [d](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512_decode_70ms(d, f, n, o); },
                                     fresh_mono, &ours)
                         : ours_side("ours, 70-ms frames, 44100 Hz", frames, kMdft512StereoMax, 4 * kMdft512FrameSamples,
                                     [e](const uint8_t* p, uint8_t* o) { return mdft512s_encode_70ms(e, p, o); },
                                     [d](const uint8_t* f, int32_t n, uint8_t* o) { return mdft512s_decode_70ms(d, f, n, o); },
                                     fresh_stereo, &ours);
        s.encode();
        int rate = kbps_of(ours, ours_clip.seconds());
        std::printf("MDFT-512 %s makes %.1f kbps\n", ch == 1 ? "mono" : "stereo", rate / 1000.0);
        race(ch == 1 ? "MDFT-512 mono vs opus 48k" : "MDFT-512 stereo vs opus 48k", ours_clip, peer_clip, s,
             opus_peers(peer_clip, rate, OPUS_APPLICATION_AUDIO, &peer, &peer0));
    }
    return 0;
}
