// The export movie's writer, on the main thread. Each user has a slot with
// its video track (a compressor, the pending compressed picture and the
// time its media goes into the movie) and its current sound track (the
// input format, an optional converter to the kept sound settings, and the
// media position and movie time of the segment being written). A picture
// is held until the next call gives its duration; a sound segment is
// inserted into its track when the next segment starts or the track ends.
// Errors are logged and drop only the step or track they hit.
#include "record/qtmm_writer.h"

#include "audio/au_converter.h"
#include "host/file_path.h"
#include "host/movie/mov_codec.h"
#include "host/movie/mov_write.h"
#include "platform/file_spec.h"
#include "platform/log.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

T_QTMM_VideoSettings* g_mmv_video_settings = nullptr;
T_QTMM_AudioSettings* g_mmv_audio_settings = nullptr;

namespace {

constexpr uint32_t kRaw = mov_fourcc("raw ");
constexpr int32_t kMovieScale = 1000;
constexpr int32_t kFirstPictureLead = 9999;   // ms: earlier first pictures show from 0

T_QTMM_VideoSettings g_video_kept;
T_QTMM_AudioSettings g_audio_kept;

struct VideoSlot {
    int32_t track = 0;              // writer track, 0 none
    MovVideoCoder* coder = nullptr;
    uint16_t width = 0, height = 0;
    std::vector<uint8_t> pending;   // the compressed picture awaiting its duration
    bool pending_sync = false;
    bool started = false;
    bool size_logged = false;
    int32_t lead = 0;               // ms added to the first picture's duration
    int32_t start = 0;              // ms: where the media goes into the movie
};

struct AudioSlot {
    int32_t track = 0;              // writer track, 0 none
    int32_t rate = 0, channels = 0; // the input format
    int32_t out_rate = 0, out_channels = 0;
    MovSoundCoder* coder = nullptr;
    AuConverter* conv = nullptr;    // null when no rate or channel change is needed
    int64_t seg_start = 0;          // media units
    int32_t seg_at = 0;             // ms
    bool fill_gaps = false;         // compressed: gaps become coded silence
    int64_t silence = 0;            // media units of that silence in the track
};

struct ConvInput {
    const int16_t* samples;
    int32_t frames;
    int32_t channels;
};

int32_t conv_input(void* ref, int32_t frames, AuBuffer* bufs)
{
    auto* in = static_cast<ConvInput*>(ref);
    const int32_t n = std::min(frames, in->frames);
    bufs[0].channels = in->channels;
    bufs[0].bytes = n * in->channels * 2;
    bufs[0].data = reinterpret_cast<const uint8_t*>(in->samples);
    in->samples += n * in->channels;
    in->frames -= n;
    return n;
}

std::string fourcc_text(uint32_t t)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char(t >> (24 - 8 * i));
        s[size_t(i)] = c >= 32 && c < 127 ? c : '?';
    }
    return s;
}

}  // namespace

struct T_QTMM_Movie {
    MovWriter* w = nullptr;
    int32_t slots = 0;
    std::vector<uint8_t> work;      // converted and compressed sound
    VideoSlot video[kQTMM_MaxTracks];
    AudioSlot audio[kQTMM_MaxTracks];
    int32_t audio_tracks = 0;
};

T_QTMM_VideoSettings QTMM_GetVideoDefaults()
{
    T_QTMM_VideoSettings s{};
    s.codec_type = kMovH263;
    s.depth = 24;
    s.spatial_quality = 768;
    s.temporal_quality = 768;
    s.frame_rate = 0;
    s.key_frame_rate = 24;
    s.data_rate = 0;
    s.frame_duration = 0;
    s.min_spatial_quality = 512;
    s.min_temporal_quality = 512;
    return s;
}

T_QTMM_AudioSettings QTMM_MakeAudioSettings(int32_t rate, int32_t channels, uint32_t type)
{
    T_QTMM_AudioSettings s{};
    s.compression = type ? type : kMovIma4;
    s.channels = int16_t(channels ? channels : 2);
    s.sample_size = 16;
    s.input_rate = rate ? rate : 44100;
    s.output_rate = s.input_rate;
    s.variable_bit_rate = 1;
    s.rcok = 1;
    return s;
}

static void keep_defaults()
{
    if (!g_mmv_video_settings) {
        g_video_kept = QTMM_GetVideoDefaults();
        g_mmv_video_settings = &g_video_kept;
    }
    if (!g_mmv_audio_settings) {
        g_audio_kept = QTMM_MakeAudioSettings(0, 0, 0);
        g_mmv_audio_settings = &g_audio_kept;
    }
}

void QMM_GetSoundFormat(int32_t rate, int32_t channels, uint32_t* compression, int32_t* out_rate,
                        int32_t* out_channels)
{
    keep_defaults();
    const T_QTMM_AudioSettings& s = *g_mmv_audio_settings;
    uint32_t type = s.compression == kRaw ? 0 : s.compression;
    int32_t r = s.output_rate, c = s.channels;
    // ima4 never makes up channels or samples the input lacks.
    if (type == kMovIma4 && (c > channels || r > rate)) {
        r = rate;
        c = channels;
    }
    if (!type) {
        r = rate;
        c = channels;
    }
    *compression = type;
    *out_rate = r;
    *out_channels = c;
}

static T_QTMM_Movie* create_at(const char* posix, const T_QTMM_User* users, int32_t count)
{
    ttp_os_log("Open movie file users %d\n", count);
    if (!posix || (count > 0 && !users) || count < 0) return nullptr;
    keep_defaults();
    std::string why;
    MovWriter* w = mov_write_create(posix, kMovieScale, &why);
    if (!w) {
        ttp_os_log("!CreateMovieFile error %s\n", why.c_str());
        return nullptr;
    }
    ttp_os_log("Default timeScale %d\n", kMovieScale);
    auto* m = new T_QTMM_Movie;
    m->w = w;
    m->slots = std::min<int32_t>(count, kQTMM_MaxTracks);
    const T_QTMM_VideoSettings& vs = *g_mmv_video_settings;
    for (int32_t i = 0; i < m->slots; ++i) {
        const T_QTMM_User& u = users[i];
        if (!u.placed || !u.has_video) continue;
        VideoSlot& v = m->video[i];
        v.coder = mov_vcoder_new(vs.codec_type, u.width, u.height, vs.spatial_quality, vs.key_frame_rate, &why);
        if (!v.coder) {
            ttp_os_log("!Video compression for track %d: %s\n", i + 1, why.c_str());
            continue;
        }
        const int32_t t = mov_write_new_video_track(
            w, {u.width, u.height, u.left, u.top, vs.codec_type, vs.temporal_quality, vs.spatial_quality});
        if (t <= 0) {
            ttp_os_log("!NewMovieTrack error %d\n", t);
            mov_vcoder_free(v.coder);
            v.coder = nullptr;
            continue;
        }
        v.track = t;
        v.width = u.width;
        v.height = u.height;
    }
    m->work.reserve(kQTMM_WorkBytes);
    return m;
}

T_QTMM_Movie* QTMM_CreateVideoMovieAt(const char* posix, const T_QTMM_User* users, int32_t count)
{
    return create_at(posix, users, count);
}

T_QTMM_Movie* QTMM_CreateVideoMovie(const T_FileSpec* file, const T_QTMM_User* users, int32_t count)
{
    HostPath p;
    if (!file || file_spec_resolve(file, &p) != 0) return nullptr;
    return create_at(p.posix, users, count);
}

static VideoSlot* video_slot(T_QTMM_Movie* m, int32_t track)
{
    if (!m || track < 1 || track > m->slots) return nullptr;
    VideoSlot* v = &m->video[track - 1];
    return v->track ? v : nullptr;
}

static void compress(VideoSlot* v, const uint8_t* pixels, int32_t row_bytes, int32_t width, int32_t height,
                     const char* error_line)
{
    if ((width != v->width || height != v->height) && !v->size_logged) {
        ttp_os_log("Picture size mismatch %d %d track %d %d\n", width, height, v->width, v->height);
        v->size_logged = true;
    }
    const uint8_t* out;
    uint32_t bytes;
    bool sync;
    v->pending.clear();
    if (mov_vcoder_encode(v->coder, pixels, row_bytes, width, height, &out, &bytes, &sync) != 0) {
        ttp_os_log(error_line, -1);
        return;
    }
    v->pending.assign(out, out + bytes);
    v->pending_sync = sync;
}

void QTMM_AddVideoFrame(T_QTMM_Movie* m, int32_t track, int32_t at, int32_t duration, const uint8_t* pixels,
                        int32_t row_bytes, int32_t width, int32_t height)
{
    VideoSlot* v = video_slot(m, track);
    if (!v) return;
    if (!v->started) {
        if (!pixels) return;
        v->started = true;
        if (at <= kFirstPictureLead) {
            v->lead = std::max(at, 0);
            v->start = 0;
        } else {
            v->start = at;
        }
        compress(v, pixels, row_bytes, width, height, "!SCCompressSequenceBegin error %d\n");
        return;
    }
    if (!v->pending.empty()) {
        const int64_t d = int64_t(duration) + v->lead;
        const int32_t rc = d > 0 && d <= 0x7FFFFFFF
            ? mov_write_add_picture(m->w, v->track, v->pending.data(), uint32_t(v->pending.size()), uint32_t(d),
                                    v->pending_sync)
            : kMovErrParam;
        if (rc != kMovOk) ttp_os_log("!AddMediaSample error %d\n", rc);
        else v->lead = 0;
        v->pending.clear();
    }
    if (pixels) compress(v, pixels, row_bytes, width, height, "!SCCompressSequenceFrame error %d\n");
}

// Puts the segment's media into the track at its time; the next segment
// starts at the media's end. A time inside the sound the track already
// holds becomes the track's end: inserting there would split that sound and
// play its rest after this segment (a restart's time comes from stamps and
// the export time, which can fall inside the last frame, and a compressed
// segment ends on a whole packet).
static void insert_segment(T_QTMM_Movie* m, AudioSlot* a)
{
    const int64_t end = mov_write_media_duration(m->w, a->track);
    if (end > a->seg_start) {
        const int64_t length = end - a->seg_start;
        const int64_t track_end = mov_write_track_duration(m->w, a->track);
        int64_t at = a->seg_at;
        if (at < track_end) {
            ttp_os_log("InsertAudio moved past the sound before %d %d\n", a->seg_at, int32_t(track_end));
            at = track_end;
        }
        ttp_os_log("InsertAudio from at length %d %d %d\n", int32_t(a->seg_start / 8), int32_t(at),
                   int32_t(length / 8));
        const int32_t rc = mov_write_insert_media(m->w, a->track, at, a->seg_start, length);
        if (rc != kMovOk) ttp_os_log("!InsertMedia error %d\n", rc);
    }
    a->seg_start = end;
}

static void QTMM_AudioSCAddMedia(T_QTMM_Movie* m, AudioSlot* a, const uint8_t* data, uint32_t bytes, uint32_t frames)
{
    if (!frames) return;
    const int32_t rc = mov_write_add_sound(m->w, a->track, data, bytes, frames);
    if (rc != kMovOk) ttp_os_log("!AddMediaSample error %d\n", rc);
}

// Compressed sound: a segment that starts after a gap in the sound the
// track already holds starts with coded silence that fills the gap, instead
// of leaving an empty edit in mid-track: readers that decode compressed
// sound ahead of an edit (its pre-roll) misplace the sound that follows an
// empty edit. Raw sound keeps its empty edits, and so does a gap that would
// make the silence longer than the sound (stamps come from the recording:
// a crafted one must not grow the movie without bound).
static void fill_gap(T_QTMM_Movie* m, AudioSlot* a)
{
    const int64_t end = mov_write_track_duration(m->w, a->track);
    if (!a->fill_gaps || end <= 0 || a->seg_at <= end) return;
    constexpr int64_t kSilenceFrames = 8192;   // sample frames coded at a time
    int64_t left = (a->seg_at - end) * a->out_rate / 1000;
    const int64_t sound = mov_write_media_duration(m->w, a->track) - a->silence;
    if (a->silence + left > sound) return;
    a->silence += left;
    const std::vector<uint8_t> silence(size_t(kSilenceFrames) * size_t(a->out_channels) * 2, 0);
    while (left > 0) {
        const int64_t n = std::min(left, kSilenceFrames);
        const uint8_t* coded;
        uint32_t coded_bytes, frames;
        if (mov_scoder_encode(a->coder, silence.data(), uint32_t(n * a->out_channels * 2), &coded, &coded_bytes,
                              &frames) != 0)
            break;
        QTMM_AudioSCAddMedia(m, a, coded, coded_bytes, frames);
        left -= n;
    }
    ttp_os_log("Audio gap filled at length %d %d\n", int32_t(end), a->seg_at - int32_t(end));
    a->seg_at = int32_t(end);
}

static void flush_converter(T_QTMM_Movie* m, AudioSlot* a)
{
    const uint8_t* out;
    uint32_t bytes, frames;
    if (mov_scoder_flush(a->coder, &out, &bytes, &frames) == 0) QTMM_AudioSCAddMedia(m, a, out, bytes, frames);
    if (a->conv) au_conv_reset(a->conv);
}

static void QTMM_EndAudioTrack(T_QTMM_Movie* m, AudioSlot* a)
{
    if (!a->track) return;
    flush_converter(m, a);
    insert_segment(m, a);
    ttp_os_log("Audio track length %d\n", int32_t(mov_write_media_duration(m->w, a->track)));
    mov_scoder_free(a->coder);
    au_conv_delete(a->conv);
    a->coder = nullptr;
    a->conv = nullptr;
    a->track = 0;
}

// The compressor for the kept sound settings, and a converter in front of
// it when the rate or channels change; *type gets the stored compression.
// False (nothing left open) when either cannot be made.
static bool QTMM_OpenSoundConverter(AudioSlot* a, int32_t rate, int32_t channels, uint32_t* type)
{
    int32_t out_rate, out_channels;
    QMM_GetSoundFormat(rate, channels, type, &out_rate, &out_channels);
    if (*type) {
        ttp_os_log("QuickTime Audio Codec: %s\n", fourcc_text(*type).c_str());
        ttp_os_log("Converter rate %d\n", out_rate);
    } else {
        ttp_os_log("No audio compression for track \n");
        *type = kMovTwos;   // the raw sound description
    }
    a->fill_gaps = *type != kMovTwos && *type != kRaw;
    std::string why;
    a->coder = mov_scoder_new(*type, out_rate, out_channels, &why);
    if (!a->coder) {
        ttp_os_log("!SoundConverterOpen error %s\n", why.c_str());
        return false;
    }
    if (out_rate != rate || out_channels != channels) {
        a->conv = au_conv_new({double(rate), channels, kAuInt16, false}, out_rate, out_channels);
        if (!a->conv) {
            ttp_os_log("!SoundConverterOpen error rate %d\n", out_rate);
            mov_scoder_free(a->coder);
            a->coder = nullptr;
            return false;
        }
        ttp_os_log("BufferSize sf sb db %d %d %d\n", rate * channels * 2 / 5, out_rate, out_channels);
    }
    a->out_rate = out_rate;
    a->out_channels = out_channels;
    return true;
}

static void QTMM_NewAudioTrack(T_QTMM_Movie* m, AudioSlot* a, int32_t rate, int32_t channels)
{
    ttp_os_log("New audio track %d %d\n", rate, channels);
    a->rate = rate;
    a->channels = channels;
    uint32_t type;
    if (!QTMM_OpenSoundConverter(a, rate, channels, &type)) return;
    const int32_t t = mov_write_new_audio_track(m->w, {a->out_rate, a->out_channels, type});
    if (t <= 0) {
        ttp_os_log("!NewMovieTrack error %d\n", t);
        mov_scoder_free(a->coder);
        au_conv_delete(a->conv);
        a->coder = nullptr;
        a->conv = nullptr;
        return;
    }
    a->track = t;
    a->seg_start = 0;
    ++m->audio_tracks;
}

void QTMM_AddAudioFrame(T_QTMM_Movie* m, int32_t track, int32_t rate, int32_t channels, int32_t at,
                        bool new_segment, const uint8_t* pcm, int32_t bytes)
{
    if (!m || track < 1 || track > m->slots) return;
    // Sound from outside: a format the movie cannot hold, or a frame that
    // is not whole sample frames, is refused before anything changes.
    if (rate < 1 || rate > kMovMaxRate || channels < 1 || channels > kMovWriteMaxChannels || !pcm || bytes <= 0 ||
        bytes > kQTMM_WorkBytes || bytes % (channels * 2) != 0 || at < 0)
        return;
    AudioSlot* a = &m->audio[track - 1];
    if (rate != a->rate || channels != a->channels) {
        ttp_os_log("QTMM new format %d %d %d %d\n", rate, channels, int32_t(new_segment), at);
        QTMM_EndAudioTrack(m, a);
        QTMM_NewAudioTrack(m, a, rate, channels);
        a->seg_start = 0;
        a->silence = 0;
        a->seg_at = at;
    }
    if (!a->track) return;
    if (new_segment) {
        flush_converter(m, a);
        insert_segment(m, a);
        a->seg_at = at;
        fill_gap(m, a);
    }
    const uint8_t* coded;
    uint32_t coded_bytes, frames;
    if (!a->conv) {
        if (mov_scoder_encode(a->coder, pcm, uint32_t(bytes), &coded, &coded_bytes, &frames) == 0)
            QTMM_AudioSCAddMedia(m, a, coded, coded_bytes, frames);
        return;
    }
    // Rate or channels change: host-order samples through the converter,
    // big-endian out into the work buffer, then the compressor.
    const int32_t in_frames = bytes / (channels * 2);
    std::vector<int16_t> host(size_t(bytes / 2));
    for (size_t i = 0; i < host.size(); ++i) host[i] = int16_t(uint16_t(pcm[2 * i] << 8 | pcm[2 * i + 1]));
    ConvInput in{host.data(), in_frames, channels};
    const int32_t want = au_conv_output_frames(a->conv, in_frames);
    m->work.resize(size_t(std::max(want, 0)) * size_t(a->out_channels) * 2);
    const int32_t got = want > 0 ? au_conv_fill(a->conv, conv_input, &in, m->work.data(), want) : 0;
    if (got <= 0) return;
    if (mov_scoder_encode(a->coder, m->work.data(), uint32_t(got * a->out_channels * 2), &coded, &coded_bytes,
                          &frames) == 0)
        QTMM_AudioSCAddMedia(m, a, coded, coded_bytes, frames);
}

int32_t QTMM_Close(T_QTMM_Movie* m)
{
    if (!m || !m->w) return kMovErrParam;
    ttp_os_log("Close movie\n");
    for (int32_t i = 0; i < m->slots; ++i) {
        VideoSlot& v = m->video[i];
        if (v.track) {
            // A picture still pending never got its duration: it is dropped.
            v.pending.clear();
            const int64_t length = mov_write_media_duration(m->w, v.track);
            ttp_os_log("Video track i length %d %d\n", i + 1, int32_t(length));
            if (length > 0) {
                const int32_t rc = mov_write_insert_media(m->w, v.track, v.start, 0, length);
                if (rc != kMovOk) ttp_os_log("!InsertMediaIntoTrack error %d\n", rc);
            }
        }
        QTMM_EndAudioTrack(m, &m->audio[i]);
    }
    const int32_t rc = mov_write_close(m->w);
    m->w = nullptr;
    if (rc != kMovOk) ttp_os_log("!AddMovieResource error %d\n", rc);
    return rc;
}

void QTMM_Dispose(T_QTMM_Movie* m)
{
    if (!m) return;
    ttp_os_log("Dispose movie\n");
    for (int32_t i = 0; i < kQTMM_MaxTracks; ++i) {
        mov_vcoder_free(m->video[i].coder);
        mov_scoder_free(m->audio[i].coder);
        au_conv_delete(m->audio[i].conv);
    }
    mov_write_abandon(m->w);
    delete m;
}

int32_t QTMM_VideoTrackCount(const T_QTMM_Movie* m)
{
    int32_t n = 0;
    for (int32_t i = 0; m && i < m->slots; ++i) n += m->video[i].track != 0;
    return n;
}

int32_t QTMM_AudioTrackCount(const T_QTMM_Movie* m) { return m ? m->audio_tracks : 0; }
