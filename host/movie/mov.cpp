// The movie reader. One demuxer feeds two packet queues, one per stream we
// use, so the picture and the sound can be pulled at their own paces (the
// picture by the movie clock, the sound as the audio path takes frames).
// Decoding errors end the stream they hit; the other carries on.
#include "host/movie/mov.h"

#include "host/camera/cam.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <deque>
#include <vector>

namespace {

constexpr const char* kContainers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,wav,w64,aiff,mp3,ogg,flac,aac,mpeg,mpegts,flv,asf,au,caf";

struct Stream {
    int index = -1;
    AVCodecContext* codec = nullptr;
    std::deque<AVPacket*> queue;
    bool flushed = false;   // the decoder was told the stream ended
    bool over = false;
};

}  // namespace

struct MovSource {
    AVFormatContext* fmt = nullptr;
    Stream video, audio;
    AVFrame* frame = nullptr;    // the current picture
    AVFrame* next = nullptr;     // a decoded picture not yet due
    bool have_next = false, have_current = false;
    AVFrame* sound = nullptr;    // the sound frame being handed out
    int sound_pos = 0;           // sample frames of it already handed out
    bool demux_over = false;
    CamScaler scaler;
    MovInfo info;
};

namespace {

void drop_queue(Stream* s)
{
    for (AVPacket* p : s->queue) av_packet_free(&p);
    s->queue.clear();
}

// Reads packets until the stream has one queued; false at the end of the
// file. Packets of other streams are dropped.
bool fill_queue(MovSource* m, Stream* s)
{
    while (s->queue.empty() && !m->demux_over) {
        AVPacket* p = av_packet_alloc();
        if (!p) return false;
        if (av_read_frame(m->fmt, p) < 0) {
            av_packet_free(&p);
            m->demux_over = true;
            break;
        }
        Stream* to = p->stream_index == m->video.index ? &m->video
                     : p->stream_index == m->audio.index ? &m->audio
                                                          : nullptr;
        if (to) to->queue.push_back(p);
        else av_packet_free(&p);
    }
    return !s->queue.empty();
}

// The next decoded frame of the stream into f; false when it is over.
bool decode(MovSource* m, Stream* s, AVFrame* f)
{
    while (!s->over) {
        const int r = avcodec_receive_frame(s->codec, f);
        if (r == 0) return true;
        if (r != AVERROR(EAGAIN)) {
            s->over = true;
            break;
        }
        if (fill_queue(m, s)) {
            AVPacket* p = s->queue.front();
            s->queue.pop_front();
            const int sent = avcodec_send_packet(s->codec, p);
            av_packet_free(&p);
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) s->over = true;
        } else if (!s->flushed) {
            s->flushed = true;
            avcodec_send_packet(s->codec, nullptr);
        } else {
            s->over = true;
        }
    }
    return false;
}

bool open_stream(MovSource* m, Stream* s, AVMediaType type)
{
    const AVCodec* dec = nullptr;
    const int i = av_find_best_stream(m->fmt, type, -1, -1, &dec, 0);
    if (i < 0 || !dec) return false;
    s->codec = avcodec_alloc_context3(dec);
    if (!s->codec || avcodec_parameters_to_context(s->codec, m->fmt->streams[i]->codecpar) < 0 ||
        avcodec_open2(s->codec, dec, nullptr) < 0) {
        avcodec_free_context(&s->codec);
        return false;
    }
    s->index = i;
    return true;
}

int64_t pts_us(const MovSource* m, const AVFrame* f)
{
    const int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return 0;
    const AVStream* st = m->fmt->streams[m->video.index];
    int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    return av_rescale_q(pts - start, st->time_base, AVRational{1, 1000000});
}

float sample_at(const AVFrame* f, int ch, int i)
{
    const int chans = f->ch_layout.nb_channels;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
    const int k = planar ? i : i * chans + ch;
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (base[k] - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(base)[k] / 32768.0f;
    case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const int32_t*>(base)[k] / 2147483648.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[k];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(base)[k]);
    default: return 0;
    }
}

}  // namespace

void mov_close(MovSource* m)
{
    if (!m) return;
    drop_queue(&m->video);
    drop_queue(&m->audio);
    avcodec_free_context(&m->video.codec);
    avcodec_free_context(&m->audio.codec);
    av_frame_free(&m->frame);
    av_frame_free(&m->next);
    av_frame_free(&m->sound);
    cam_scaler_free(&m->scaler);
    avformat_close_input(&m->fmt);
    delete m;
}

MovSource* mov_open(const char* path, std::string* reason)
{
    auto* m = new MovSource;
    std::string why;
    // Only local files, and only containers that hold their own media: a
    // playlist or concatenation list would make a dropped file open other
    // files or network addresses.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", kContainers, 0);
    const int opened = avformat_open_input(&m->fmt, path, nullptr, &opts);
    av_dict_free(&opts);
    if (opened < 0) {
        why = "not a movie this program reads";
    } else if (avformat_find_stream_info(m->fmt, nullptr) < 0) {
        why = "the movie's streams cannot be read";
    } else {
        if (open_stream(m, &m->video, AVMEDIA_TYPE_VIDEO)) {
            const AVCodecParameters* p = m->fmt->streams[m->video.index]->codecpar;
            if (p->width <= 0 || p->height <= 0 || p->width > kMovReadMaxSide || p->height > kMovReadMaxSide)
                why = "picture size out of range (1 to 8192 a side)";
            m->info.width = p->width;
            m->info.height = p->height;
            const AVRational r = m->fmt->streams[m->video.index]->avg_frame_rate;
            m->info.fps = r.den > 0 ? av_q2d(r) : 0;
        }
        if (why.empty() && open_stream(m, &m->audio, AVMEDIA_TYPE_AUDIO)) {
            const AVCodecParameters* p = m->fmt->streams[m->audio.index]->codecpar;
            if (p->sample_rate <= 0) why = "sound track of 0 Hz";
            else if (p->ch_layout.nb_channels <= 0 || p->ch_layout.nb_channels > kMovReadMaxChannels)
                why = "sound track with more than 8 channels";
            m->info.rate = p->sample_rate;
            m->info.channels = p->ch_layout.nb_channels;
        }
        if (why.empty() && m->video.index < 0 && m->audio.index < 0) why = "neither picture nor sound";
    }
    m->frame = av_frame_alloc();
    m->next = av_frame_alloc();
    m->sound = av_frame_alloc();
    if (why.empty() && (!m->frame || !m->next || !m->sound)) why = "out of memory";
    if (!why.empty()) {
        if (reason) *reason = std::string(path) + ": " + why;
        mov_close(m);
        return nullptr;
    }
    m->video.over = m->video.index < 0;
    m->audio.over = m->audio.index < 0;
    return m;
}

MovInfo mov_info(const MovSource* m) { return m->info; }

bool mov_video_advance(MovSource* m, int64_t t_us)
{
    bool changed = false;
    for (;;) {
        if (!m->have_next) {
            av_frame_unref(m->next);
            if (!decode(m, &m->video, m->next)) break;
            // A decoded picture whose size is not the announced one (a
            // stream that changes size midway) is not drawn.
            if (m->next->width != m->info.width || m->next->height != m->info.height) continue;
            m->have_next = true;
        }
        if (pts_us(m, m->next) > t_us && m->have_current) break;
        std::swap(m->frame, m->next);
        m->have_next = false;
        m->have_current = changed = true;
    }
    return changed;
}

bool mov_video_over(const MovSource* m) { return m->video.over && !m->have_next; }

bool mov_video_draw(MovSource* m, const GfxRect& crop, uint8_t* pixels, int row_bytes, int width, int height)
{
    if (!m->have_current) return false;
    const AVFrame* f = m->frame;
    CamFrame cf{f->format, f->width, f->height, {f->data[0], f->data[1], f->data[2], f->data[3]},
                {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]}};
    return cam_scale_frame(&m->scaler, cf, crop, pixels, row_bytes, width, height);
}

int mov_audio_read(MovSource* m, float* out, int frames)
{
    int done = 0;
    const int chans = m->info.channels;
    while (done < frames) {
        if (m->sound_pos >= m->sound->nb_samples) {
            av_frame_unref(m->sound);
            m->sound_pos = 0;
            if (!decode(m, &m->audio, m->sound)) break;
            // A frame whose layout differs from the announced one ends the
            // sound rather than be read with the wrong stride.
            if (m->sound->ch_layout.nb_channels != chans || m->sound->sample_rate != m->info.rate) {
                m->audio.over = true;
                av_frame_unref(m->sound);
                break;
            }
        }
        const int n = std::min(frames - done, m->sound->nb_samples - m->sound_pos);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < chans; ++c) out[(done + i) * chans + c] = sample_at(m->sound, c, m->sound_pos + i);
        m->sound_pos += n;
        done += n;
    }
    return done;
}
