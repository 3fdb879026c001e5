// The movie writer's compressors. One libavcodec encoder per track; a
// picture is converted (and scaled when its size differs) by one libswscale
// pass straight into the encoder's frame. Quality maps to a fixed
// quantiser, doubling for every quarter of the scale given up: 1024 -> 2,
// 768 -> 4, 512 -> 8, 256 -> 16, 0 -> 31.
#include "host/movie/mov_codec.h"

#include "host/movie/mov_write.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

namespace {

// Sample frames in one 'ima4' packet, per channel; mov_scoder_new refuses an encoder whose
// frame_size differs, since drain_packets cuts the held sound by this number.
constexpr int kIma4Frames = 64;
// Bound on the picture handed in, not on the track's own size, which mov_vcoder_new holds to
// kMovWriteMaxSide. It also keeps width * 4 small: 8192 * 4 = 32768.
constexpr int kMaxPictureSide = 8192;

// Clamps quality to 0..1024, then takes 2 * 2^((1024 - quality) / 256), rounded. Quality 640 gives
// 2 * 2^1.5 = 5.66, so 6; quality 0 would give 32 and is held to 31, the coarsest step H.263 has.
int quantiser(int quality)
{
    if (quality < 0) quality = 0;
    if (quality > 1024) quality = 1024;
    const double q = 2.0 * std::pow(2.0, (1024 - quality) / 256.0);
    return std::min(31, std::max(2, int(std::lround(q))));
}

}  // namespace

// One picture track's encoder with the frame and packet it reuses for every picture. sws stays
// null until the first picture shows what size it has to convert from.
struct MovVideoCoder {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    SwsContext* sws = nullptr;
    // The source size sws was built for; another size makes mov_vcoder_encode build a new
    // converter.
    int src_w = 0, src_h = 0;
    int64_t pts = 0;
};

// One sound track's state. For 'twos' the ctx, frame and pkt pointers stay null, because nothing
// is encoded.
struct MovSoundCoder {
    uint32_t codec = 0;
    int channels = 0;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    std::vector<int16_t> held;     // interleaved frames waiting for a whole packet
    // Packets from the latest encode or flush; the caller's *out points in here, so the next call
    // overwrites it.
    std::vector<uint8_t> out;
};

MovVideoCoder* mov_vcoder_new(uint32_t codec, int width, int height, int quality, int key_rate, std::string* reason)
{
    const bool h263 = codec == kMovH263;
    if ((!h263 && codec != kMovJpeg) || width < 1 || height < 1 || width > kMovWriteMaxSide || height > kMovWriteMaxSide) {
        if (reason) *reason = "unsupported picture compression or size";
        return nullptr;
    }
    // H.263+ custom pictures are 4..2048 wide and 4..1152 high in steps of 4.
    if (h263 && (width % 4 || height % 4 || width > 2048 || height > 1152)) {
        if (reason) *reason = "H.263 pictures must be multiples of 4 up to 2048x1152";
        return nullptr;
    }
    const AVCodec* enc = avcodec_find_encoder(h263 ? AV_CODEC_ID_H263P : AV_CODEC_ID_MJPEG);
    if (!enc) {
        if (reason) *reason = "libavcodec lacks the encoder";
        return nullptr;
    }
    // From here each failure goes through mov_vcoder_free, which copes with a half-built coder.
    auto* c = new MovVideoCoder;
    c->ctx = avcodec_alloc_context3(enc);
    c->frame = av_frame_alloc();
    c->pkt = av_packet_alloc();
    if (!c->ctx || !c->frame || !c->pkt) {
        mov_vcoder_free(c);
        if (reason) *reason = "out of memory";
        return nullptr;
    }
    AVCodecContext* x = c->ctx;
    x->width = width;
    x->height = height;
    x->time_base = AVRational{1, 1000};
    // JPEG takes the full-range form of 4:2:0 YUV, H.263 the ordinary limited range.
    x->pix_fmt = h263 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P;
    // Rates of 0 and 1 both become 1, which makes every picture a key picture.
    x->gop_size = key_rate > 1 ? key_rate : 1;
    // Without B-frames no picture waits for a later one, so each picture sent can give its packet
    // at once, as mov_vcoder_encode expects.
    x->max_b_frames = 0;
    // Switches the encoder from a target bit rate to a fixed quantiser, given in lambda units:
    // quantiser 4 becomes 4 * FF_QP2LAMBDA.
    x->flags |= AV_CODEC_FLAG_QSCALE;
    x->global_quality = FF_QP2LAMBDA * quantiser(quality);
    x->thread_count = 1;
    if (avcodec_open2(x, enc, nullptr) < 0) {
        mov_vcoder_free(c);
        if (reason) *reason = "the encoder refused the settings";
        return nullptr;
    }
    // av_frame_get_buffer sizes its planes from these three fields, so they have to be set first.
    c->frame->format = x->pix_fmt;
    c->frame->width = width;
    c->frame->height = height;
    if (av_frame_get_buffer(c->frame, 0) < 0) {
        mov_vcoder_free(c);
        if (reason) *reason = "out of memory";
        return nullptr;
    }
    return c;
}

// Works on a coder at any stage of building: the library's free functions accept members that are
// still null.
void mov_vcoder_free(MovVideoCoder* c)
{
    if (!c) return;
    avcodec_free_context(&c->ctx);
    av_frame_free(&c->frame);
    av_packet_free(&c->pkt);
    sws_freeContext(c->sws);
    delete c;
}

int32_t mov_vcoder_encode(MovVideoCoder* c, const uint8_t* pixels, int row_bytes, int width, int height,
                          const uint8_t** out, uint32_t* bytes, bool* sync)
{
    if (!c || !pixels || width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
        row_bytes < width * 4)
        return -1;
    // The converter is kept while pictures come in one size. Should building a new one fail, sws
    // is left null and the next call tries again.
    if (!c->sws || c->src_w != width || c->src_h != height) {
        sws_freeContext(c->sws);
        c->sws = sws_getContext(width, height, AV_PIX_FMT_0RGB, c->ctx->width, c->ctx->height, c->ctx->pix_fmt,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!c->sws) return -1;
        c->src_w = width;
        c->src_h = height;
    }
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is drawn over.
    if (av_frame_make_writable(c->frame) < 0) return -1;
    const uint8_t* src[1] = {pixels};
    const int stride[1] = {row_bytes};
    sws_scale(c->sws, src, stride, 0, height, c->frame->data, c->frame->linesize);
    // Counts pictures, not time; how long a picture shows is passed to mov_write_add_picture
    // separately.
    c->frame->pts = c->pts++;
    // The fixed quantiser is read from each picture, not from the context.
    c->frame->quality = c->ctx->global_quality;
    // Leaves the choice between key and predicted picture to the encoder, which follows gop_size;
    // the outcome is read back from the packet's flags.
    c->frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(c->ctx, c->frame) < 0) return -1;
    av_packet_unref(c->pkt);
    // One picture in, one packet out: an encoder asking for more input counts as an error here
    // too. The bytes handed out belong to pkt, so they last until the next call.
    if (avcodec_receive_packet(c->ctx, c->pkt) < 0) return -1;
    *out = c->pkt->data;
    *bytes = uint32_t(c->pkt->size);
    *sync = (c->pkt->flags & AV_PKT_FLAG_KEY) != 0;
    return 0;
}

MovSoundCoder* mov_scoder_new(uint32_t codec, int rate, int channels, std::string* reason)
{
    if ((codec != kMovTwos && codec != kMovIma4) || rate < 1 || rate > kMovMaxRate || channels < 1 ||
        channels > kMovWriteMaxChannels) {
        if (reason) *reason = "unsupported sound compression or format";
        return nullptr;
    }
    auto* c = new MovSoundCoder;
    c->codec = codec;
    c->channels = channels;
    // Big-endian PCM is stored as it comes, so no encoder is opened.
    if (codec == kMovTwos) return c;
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
    c->ctx = enc ? avcodec_alloc_context3(enc) : nullptr;
    c->frame = av_frame_alloc();
    c->pkt = av_packet_alloc();
    if (!c->ctx || !c->frame || !c->pkt) {
        mov_scoder_free(c);
        if (reason) *reason = "libavcodec lacks the IMA encoder";
        return nullptr;
    }
    c->ctx->sample_rate = rate;
    // Planar samples, one plane a channel, which is why drain_packets has to take the interleaved
    // sound apart.
    c->ctx->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&c->ctx->ch_layout, channels);
    if (avcodec_open2(c->ctx, enc, nullptr) < 0 || c->ctx->frame_size != kIma4Frames) {
        mov_scoder_free(c);
        if (reason) *reason = "the IMA encoder refused the format";
        return nullptr;
    }
    c->frame->format = AV_SAMPLE_FMT_S16P;
    c->frame->nb_samples = kIma4Frames;
    c->frame->sample_rate = rate;
    av_channel_layout_copy(&c->frame->ch_layout, &c->ctx->ch_layout);
    if (av_frame_get_buffer(c->frame, 0) < 0) {
        mov_scoder_free(c);
        if (reason) *reason = "out of memory";
        return nullptr;
    }
    return c;
}

void mov_scoder_free(MovSoundCoder* c)
{
    if (!c) return;
    avcodec_free_context(&c->ctx);
    av_frame_free(&c->frame);
    av_packet_free(&c->pkt);
    delete c;
}

namespace {

// Encodes whole packets from the held frames into c->out.
int32_t drain_packets(MovSoundCoder* c, uint32_t* frames)
{
    const size_t ch = size_t(c->channels);
    // Counted in single samples: 100 stereo frames are 200 samples, and 200 / (2 * 64) gives 1
    // packet, leaving 72 samples (36 frames) held.
    const size_t whole = c->held.size() / (ch * kIma4Frames);
    size_t i = 0;
    for (; i < whole; ++i) {
        if (av_frame_make_writable(c->frame) < 0) return -1;
        const int16_t* src = c->held.data() + i * ch * kIma4Frames;
        for (size_t k = 0; k < ch; ++k) {
            auto* dst = reinterpret_cast<int16_t*>(c->frame->data[k]);
            // Picks every ch-th sample, starting at k, into channel k's plane.
            for (int n = 0; n < kIma4Frames; ++n) dst[n] = src[size_t(n) * ch + k];
        }
        if (avcodec_send_frame(c->ctx, c->frame) < 0) return -1;
        av_packet_unref(c->pkt);
        if (avcodec_receive_packet(c->ctx, c->pkt) < 0) return -1;
        c->out.insert(c->out.end(), c->pkt->data, c->pkt->data + c->pkt->size);
        *frames += kIma4Frames;
    }
    // Removed in one go after the loop, so that i can index from an unmoved start; the partial
    // packet moves to the front for the next call.
    c->held.erase(c->held.begin(), c->held.begin() + ptrdiff_t(whole * ch * kIma4Frames));
    return 0;
}

}  // namespace

int32_t mov_scoder_encode(MovSoundCoder* c, const uint8_t* pcm, uint32_t bytes, const uint8_t** out,
                          uint32_t* out_bytes, uint32_t* frames)
{
    // Refuses a split sample frame, which would shift the channels of all later sound. Null pcm is
    // accepted with 0 bytes.
    if (!c || (!pcm && bytes) || bytes % (uint32_t(c->channels) * 2) != 0) return -1;
    *frames = 0;
    if (c->codec == kMovTwos) {
        // Already the stored form.
        *out = pcm;
        *out_bytes = bytes;
        *frames = bytes / (uint32_t(c->channels) * 2);
        return 0;
    }
    c->out.clear();
    const size_t n = bytes / 2;
    const size_t had = c->held.size();
    c->held.resize(had + n);
    // Appends behind the leftover samples, from big-endian to native order: bytes FF FE become -2.
    for (size_t i = 0; i < n; ++i) c->held[had + i] = int16_t(uint16_t(pcm[2 * i] << 8 | pcm[2 * i + 1]));
    if (drain_packets(c, frames) < 0) return -1;
    *out = c->out.data();
    *out_bytes = uint32_t(c->out.size());
    return 0;
}

// Leaves the held buffer empty, so a second flush hands out nothing. The padding is counted in
// *frames as sound. The encoder is never told to finish, so more sound can follow.
int32_t mov_scoder_flush(MovSoundCoder* c, const uint8_t** out, uint32_t* out_bytes, uint32_t* frames)
{
    if (!c) return -1;
    *frames = 0;
    *out_bytes = 0;
    *out = nullptr;
    if (c->codec == kMovTwos || c->held.empty()) return 0;
    const size_t packet = size_t(c->channels) * kIma4Frames;
    // Rounds up to whole packets, filling with zeros: 72 stereo samples become (72 + 127) / 128 *
    // 128 = 128, which is 28 silent frames at the end.
    c->held.resize((c->held.size() + packet - 1) / packet * packet, 0);
    c->out.clear();
    if (drain_packets(c, frames) < 0) return -1;
    *out = c->out.data();
    *out_bytes = uint32_t(c->out.size());
    return 0;
}
