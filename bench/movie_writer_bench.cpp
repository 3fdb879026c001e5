// The export movie's writer against libavformat's mov muxer with the same
// encoders, on a recorded call's decoded media: four parties for 20 s, two
// at 320x240 and two at 160x120, 15 pictures a second each, sound in 20-ms
// frames (the larger parties 44.1 kHz stereo, the smaller 8 kHz mono).
// Both sides scale/convert each picture with one libswscale pass, compress
// it with the H.263+ encoder at the same fixed quantiser and key rate, pack
// sound into 'ima4' packets of 64 frames, and write a QuickTime file; the
// peer hands each packet to av_write_frame (no interleaving queue: its
// cheapest path). Sides are interleaved (ours, peer, ...) over 5 rounds and
// each side's best round (thread CPU time) is kept; the files must agree in
// size but for their boxes. Printed: each side's settings, CPU and wall
// seconds per side, and the ratio peer/ours (above 1: ours is cheaper); the
// run fails below 1.0.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "host/file_test_root.h"
#include "host/movie/mov_write.h"
#include "platform/log.h"
#include "record/qtmm_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Party {
    int w, h, rate, channels;
};
constexpr Party kParties[] = {{320, 240, 44100, 2}, {320, 240, 44100, 2}, {160, 120, 8000, 1}, {160, 120, 8000, 1}};
constexpr int kParties_n = 4;
constexpr int kSeconds = 20;
constexpr int kPictureMs = 66;      // about 15 a second
constexpr int kSoundMs = 20;
constexpr int kDistinct = 16;       // pictures cycled per party
constexpr int kQuality = 768;       // the default settings' quality
constexpr int kQuantiser = 4;       // what that quality maps to
constexpr int kKeyRate = 24;
constexpr int kRounds = 5;

// Decoded pictures of each party (bytes 0, R, G, B) and 20-ms PCM frames.
struct Media {
    std::vector<std::vector<uint8_t>> pictures[kParties_n];
    std::vector<uint8_t> pcm[kParties_n];   // kSeconds of big-endian PCM
};

Media make_media()
{
    Media m;
    for (int p = 0; p < kParties_n; ++p) {
        const Party& P = kParties[p];
        for (int n = 0; n < kDistinct; ++n) {
            std::vector<uint8_t> px(size_t(P.w) * P.h * 4);
            for (int y = 0; y < P.h; ++y)
                for (int x = 0; x < P.w; ++x) {
                    uint8_t* q = &px[(size_t(y) * P.w + x) * 4];
                    const double u = double(x) / P.w, v = double(y) / P.h;
                    q[0] = 0;
                    q[1] = uint8_t(128 + 100 * std::sin(6 * u + n * 0.3 + p));
                    q[2] = uint8_t(128 + 100 * std::cos(5 * v - n * 0.2));
                    // A little sensor noise, as a camera gives.
                    q[3] = uint8_t(120 + 80 * std::sin(4 * (u + v) + n * 0.25) + ((x * 31 + y * 17 + n * 7) % 9));
                }
            m.pictures[p].push_back(std::move(px));
        }
        const int frames = P.rate * kSeconds;
        for (int i = 0; i < frames; ++i) {
            const auto s = int16_t(8000 * std::sin(2 * M_PI * (300 + 100 * p) * i / P.rate) + (i * 7919 % 401) - 200);
            for (int c = 0; c < P.channels; ++c) m.pcm[p].insert(m.pcm[p].end(), {uint8_t(uint16_t(s) >> 8), uint8_t(s)});
        }
    }
    return m;
}

// Calls the callbacks in the order a playback delivers them.
template <class Picture, class Sound>
void play(const Media& m, Picture picture, Sound sound)
{
    int next_picture[kParties_n] = {}, next_sound[kParties_n] = {};
    for (int t = 0; t < kSeconds * 1000; t += 2) {
        for (int p = 0; p < kParties_n; ++p) {
            if (t >= next_picture[p] * kPictureMs) {
                picture(p, t, m.pictures[p][size_t(next_picture[p]) % kDistinct]);
                ++next_picture[p];
            }
            if (t >= next_sound[p] * kSoundMs) {
                const size_t bytes = size_t(kParties[p].rate / 50 * kParties[p].channels * 2);
                sound(p, t, m.pcm[p].data() + size_t(next_sound[p]) * bytes, bytes);
                ++next_sound[p];
            }
        }
    }
}

void null_sink(int32_t, const unsigned char*) {}

// Ours: the export's writer, default settings ('h263' quality 768, key
// rate 24; 'ima4' at each party's own format).
uint64_t ours(const Media& media, const std::string& path)
{
    T_QTMM_User users[kParties_n];
    const uint16_t tiles[kParties_n][2] = {{0, 0}, {0, 320}, {240, 0}, {240, 160}};
    for (int p = 0; p < kParties_n; ++p)
        users[p] = {uint16_t(kParties[p].w), uint16_t(kParties[p].h), tiles[p][0], tiles[p][1], 1, 1};
    T_QTMM_Movie* m = QTMM_CreateVideoMovieAt(path.c_str(), users, kParties_n);
    if (!m) std::exit(1);
    int last[kParties_n] = {};
    play(media,
        [&](int p, int t, const std::vector<uint8_t>& px) {
            QTMM_AddVideoFrame(m, p + 1, t, t - last[p], px.data(), kParties[p].w * 4, kParties[p].w, kParties[p].h);
            last[p] = t;
        },
        [&](int p, int t, const uint8_t* pcm, size_t bytes) {
            QTMM_AddAudioFrame(m, p + 1, kParties[p].rate, kParties[p].channels, t, t == 0, pcm, int32_t(bytes));
        });
    for (int p = 0; p < kParties_n; ++p) QTMM_AddVideoFrame(m, p + 1, kSeconds * 1000, kSeconds * 1000 - last[p], nullptr, 0, 0, 0);
    if (QTMM_Close(m) != 0) std::exit(1);
    QTMM_Dispose(m);
    return std::filesystem::file_size(path);
}

// The peer: the same encoders and conversions into libavformat's muxer.
struct PeerVideo {
    AVCodecContext* enc;
    SwsContext* sws;
    AVFrame* frame;
};
struct PeerSound {
    AVCodecContext* enc;
    AVFrame* frame;
    std::vector<int16_t> held;
};

uint64_t peer(const Media& media, const std::string& path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "mov", path.c_str()) < 0) std::exit(1);
    PeerVideo v[kParties_n];
    PeerSound s[kParties_n];
    AVPacket* pkt = av_packet_alloc();
    for (int p = 0; p < kParties_n; ++p) {
        const Party& P = kParties[p];
        const AVCodec* venc = avcodec_find_encoder(AV_CODEC_ID_H263P);
        v[p].enc = avcodec_alloc_context3(venc);
        v[p].enc->width = P.w;
        v[p].enc->height = P.h;
        v[p].enc->time_base = {1, 1000};
        v[p].enc->pix_fmt = AV_PIX_FMT_YUV420P;
        v[p].enc->gop_size = kKeyRate;
        v[p].enc->max_b_frames = 0;
        v[p].enc->flags |= AV_CODEC_FLAG_QSCALE;
        v[p].enc->global_quality = FF_QP2LAMBDA * kQuantiser;
        v[p].enc->thread_count = 1;
        if (avcodec_open2(v[p].enc, venc, nullptr) < 0) std::exit(1);
        v[p].sws = sws_getContext(P.w, P.h, AV_PIX_FMT_0RGB, P.w, P.h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                  nullptr, nullptr);
        v[p].frame = av_frame_alloc();
        v[p].frame->format = AV_PIX_FMT_YUV420P;
        v[p].frame->width = P.w;
        v[p].frame->height = P.h;
        av_frame_get_buffer(v[p].frame, 0);
        AVStream* st = avformat_new_stream(fmt, nullptr);
        st->time_base = {1, 1000};
        avcodec_parameters_from_context(st->codecpar, v[p].enc);
        st->codecpar->codec_id = AV_CODEC_ID_H263;   // the H.263+ stream under the 'h263' tag
        st->codecpar->codec_tag = MKTAG('h', '2', '6', '3');
    }
    for (int p = 0; p < kParties_n; ++p) {
        const Party& P = kParties[p];
        const AVCodec* aenc = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
        s[p].enc = avcodec_alloc_context3(aenc);
        s[p].enc->sample_rate = P.rate;
        s[p].enc->sample_fmt = AV_SAMPLE_FMT_S16P;
        s[p].enc->time_base = {1, P.rate};
        av_channel_layout_default(&s[p].enc->ch_layout, P.channels);
        if (avcodec_open2(s[p].enc, aenc, nullptr) < 0) std::exit(1);
        s[p].frame = av_frame_alloc();
        s[p].frame->format = AV_SAMPLE_FMT_S16P;
        s[p].frame->nb_samples = 64;
        s[p].frame->sample_rate = P.rate;
        av_channel_layout_copy(&s[p].frame->ch_layout, &s[p].enc->ch_layout);
        av_frame_get_buffer(s[p].frame, 0);
        AVStream* st = avformat_new_stream(fmt, nullptr);
        st->time_base = {1, P.rate};
        avcodec_parameters_from_context(st->codecpar, s[p].enc);
    }
    if (avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(fmt, nullptr) < 0) std::exit(1);
    int64_t sound_pts[kParties_n] = {};
    play(media,
        [&](int p, int t, const std::vector<uint8_t>& px) {
            const uint8_t* src[1] = {px.data()};
            const int stride[1] = {kParties[p].w * 4};
            av_frame_make_writable(v[p].frame);
            sws_scale(v[p].sws, src, stride, 0, kParties[p].h, v[p].frame->data, v[p].frame->linesize);
            v[p].frame->pts = t;
            v[p].frame->quality = v[p].enc->global_quality;
            avcodec_send_frame(v[p].enc, v[p].frame);
            while (avcodec_receive_packet(v[p].enc, pkt) == 0) {
                pkt->stream_index = p;
                pkt->duration = 0;
                av_packet_rescale_ts(pkt, v[p].enc->time_base, fmt->streams[p]->time_base);
                av_write_frame(fmt, pkt);
            }
        },
        [&](int p, int, const uint8_t* pcm, size_t bytes) {
            PeerSound& S = s[p];
            const int ch = kParties[p].channels;
            for (size_t i = 0; i < bytes; i += 2) S.held.push_back(int16_t(uint16_t(pcm[i] << 8 | pcm[i + 1])));
            size_t at = 0;
            while (S.held.size() - at >= size_t(64 * ch)) {
                av_frame_make_writable(S.frame);
                for (int c = 0; c < ch; ++c) {
                    auto* d = reinterpret_cast<int16_t*>(S.frame->data[c]);
                    for (int n = 0; n < 64; ++n) d[n] = S.held[at + size_t(n * ch + c)];
                }
                at += size_t(64 * ch);
                S.frame->pts = sound_pts[p];
                sound_pts[p] += 64;
                avcodec_send_frame(S.enc, S.frame);
                while (avcodec_receive_packet(S.enc, pkt) == 0) {
                    pkt->stream_index = kParties_n + p;
                    av_packet_rescale_ts(pkt, S.enc->time_base, fmt->streams[kParties_n + p]->time_base);
                    av_write_frame(fmt, pkt);
                }
            }
            S.held.erase(S.held.begin(), S.held.begin() + ptrdiff_t(at));
        });
    av_write_trailer(fmt);
    avio_closep(&fmt->pb);
    for (int p = 0; p < kParties_n; ++p) {
        avcodec_free_context(&v[p].enc);
        sws_freeContext(v[p].sws);
        av_frame_free(&v[p].frame);
        avcodec_free_context(&s[p].enc);
        av_frame_free(&s[p].frame);
    }
    av_packet_free(&pkt);
    avformat_free_context(fmt);
    return std::filesystem::file_size(path);
}

// CPU seconds of this thread (user and system): both sides run on the
// calling thread (encoders with one thread), and on a shared machine the
// wall clock mostly measures the neighbours.
double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main()
{
    av_log_set_level(AV_LOG_ERROR);
    log_set_sink(null_sink);
    HostFileTestRoot root;
    const std::string dir = root.data();
    std::filesystem::create_directories(dir);
    const std::string a = dir + "/ours.mov", b = dir + "/peer.mov";
    const Media media = make_media();
    std::printf("call: 4 parties, %d s; 2 x 320x240 + 2 x 160x120 pictures every %d ms; sound in %d-ms frames, "
                "2 x 44.1 kHz stereo + 2 x 8 kHz mono\n", kSeconds, kPictureMs, kSoundMs);
    std::printf("ours: QTMM writer, 'h263' (H.263+ encoder) quality %d -> quantiser %d, key rate %d, 'ima4' "
                "at the input format; own container, 256-KB write buffer\n", kQuality, kQuantiser, kKeyRate);
    std::printf("peer: libavformat mov muxer via av_write_frame (no interleave queue), same encoders, quantiser %d, "
                "gop %d, same libswscale pass, 'ima4' 64-frame packets; default avio buffer\n", kQuantiser, kKeyRate);
    double best_ours = 1e9, best_peer = 1e9, wall_ours = 1e9, wall_peer = 1e9;
    uint64_t size_ours = 0, size_peer = 0;
    for (int round = 0; round < kRounds; ++round) {
        Clock::time_point w = Clock::now();
        double t = cpu_now();
        size_ours = ours(media, a);
        best_ours = std::min(best_ours, cpu_now() - t);
        wall_ours = std::min(wall_ours, std::chrono::duration<double>(Clock::now() - w).count());
        w = Clock::now();
        t = cpu_now();
        size_peer = peer(media, b);
        best_peer = std::min(best_peer, cpu_now() - t);
        wall_peer = std::min(wall_peer, std::chrono::duration<double>(Clock::now() - w).count());
    }
    std::printf("ours %.3f s CPU (%.3f s wall, %llu bytes), peer %.3f s CPU (%.3f s wall, %llu bytes)\n", best_ours,
                wall_ours, (unsigned long long)size_ours, best_peer, wall_peer, (unsigned long long)size_peer);
    // Same pictures and sound through the same encoders: the files may
    // differ only by their container boxes.
    const double diff = std::fabs(double(size_ours) - double(size_peer)) / double(size_peer);
    if (diff > 0.02) {
        std::printf("FAIL: the files' sizes differ by %.1f%%\n", diff * 100);
        return 1;
    }
    const double ratio = best_peer / best_ours;
    std::printf("ratio %.3fx (peer/ours CPU time, best of %d interleaved rounds each)\n", ratio, kRounds);
    if (ratio < 1.0) {
        std::printf("FAIL: below 1.0x\n");
        return 1;
    }
    return 0;
}
