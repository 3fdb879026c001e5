// The movie writer's container. The file is a 'qt  ' type box, then one
// media data box with a 64-bit size that grows as samples are written
// (patched at close), then the movie resource. Samples are buffered and
// written in large blocks; a chunk is a run of samples of one track that
// lie back to back in the file.
//
// Sound follows the QuickTime layout: every sample frame is a sample of
// duration 1 and size 1 in the tables, and the sound description says how
// many bytes a frame (or an 'ima4' packet of 64 frames) takes.
#include "host/movie/mov_write.h"

#include "host/file_at.h"
#include "host/file_sidecar.h"
#include "host/movie/mov.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// A movie written here can be dropped back in as a source.
static_assert(kMovWriteMaxSide <= kMovReadMaxSide && kMovWriteMaxChannels <= kMovReadMaxChannels);

namespace {

constexpr size_t kWriteBuffer = 1 << 18;
constexpr uint32_t kIma4FramesPerPacket = 64;
constexpr uint32_t kIma4BytesPerPacket = 34;   // per channel
// Seconds from 1904 (the movie header's epoch) to 1970.
constexpr uint64_t kMacEpochOffset = 2082844800;

struct Chunk {
    uint64_t offset;
    uint32_t samples;
};

// One edit: a movie time span showing media from media_time (-1: empty).
struct Edit {
    int64_t duration;     // movie units
    int64_t media_time;   // media units, -1 for an empty edit
};

struct Track {
    bool video = false;
    MovVideoTrack v{};
    MovAudioTrack a{};
    uint32_t scale = 1000;
    // Pictures: one size and one duration per sample.
    std::vector<uint32_t> sizes;
    std::vector<std::pair<uint32_t, uint32_t>> stts;   // (count, delta)
    std::vector<uint32_t> sync;                        // 1-based numbers of key pictures
    uint64_t samples = 0;     // pictures, or sound frames
    int64_t media_duration = 0;
    std::vector<Chunk> chunks;
    std::vector<Edit> edits;
};

// Big-endian box builder for the movie resource.
class Out {
public:
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(uint8_t(v)); }
    void u16(uint32_t v) { u8(v >> 8); u8(v); }
    void u32(uint32_t v) { u16(v >> 16); u16(v); }
    void u64(uint64_t v) { u32(uint32_t(v >> 32)); u32(uint32_t(v)); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    size_t begin(uint32_t type)
    {
        size_t at = b.size();
        u32(0);
        u32(type);
        return at;
    }
    void end(size_t at)
    {
        uint32_t n = uint32_t(b.size() - at);
        b[at] = uint8_t(n >> 24); b[at + 1] = uint8_t(n >> 16); b[at + 2] = uint8_t(n >> 8); b[at + 3] = uint8_t(n);
    }
    void full(uint32_t version_flags) { u32(version_flags); }
    // The unity matrix moved by (tx, ty) pixels.
    void matrix(int tx, int ty)
    {
        u32(0x00010000); u32(0); u32(0);
        u32(0); u32(0x00010000); u32(0);
        u32(uint32_t(tx) << 16); u32(uint32_t(ty) << 16); u32(0x40000000);
    }
    // A Pascal string in a field of size bytes (0: just the string).
    void pstring(const char* s, size_t size)
    {
        size_t n = std::min(strlen(s), size ? size - 1 : size_t(255));
        u8(uint32_t(n));
        b.insert(b.end(), s, s + n);
        if (size) zeros(size - 1 - n);
    }
};

uint32_t fourcc(const char (&s)[5]) { return mov_fourcc(s); }

int64_t movie_units(int64_t media, uint32_t media_scale, uint32_t movie_scale)
{
    // Rounded to the nearest movie unit.
    return (media * int64_t(movie_scale) + media_scale / 2) / int64_t(media_scale);
}

}  // namespace

struct MovWriter {
    int fd = -1;
    std::string path;
    uint32_t scale = 1000;
    std::vector<Track> tracks;
    std::vector<uint8_t> buf;     // bytes not yet written, at file offset pos - buf.size()
    uint64_t pos = 0;             // file length including buf
    uint64_t mdat_at = 0;
    int last_track = -1;          // the track whose chunk is open
    int32_t error = kMovOk;
};

namespace {

bool flush(MovWriter* w)
{
    size_t done = 0;
    while (done < w->buf.size()) {
        ssize_t n = ::write(w->fd, w->buf.data() + done, w->buf.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w->error = kMovErrIo;
            return false;
        }
        done += size_t(n);
    }
    w->buf.clear();
    return true;
}

bool put(MovWriter* w, const uint8_t* data, size_t n)
{
    if (w->buf.size() + n > kWriteBuffer && !flush(w)) return false;
    if (n >= kWriteBuffer) {
        // Large samples go straight through.
        w->buf.assign(data, data + n);
        if (!flush(w)) return false;
    } else {
        w->buf.insert(w->buf.end(), data, data + n);
    }
    w->pos += n;
    return true;
}

Track* track_of(MovWriter* w, int32_t track)
{
    if (!w || track < 1 || track > int32_t(w->tracks.size())) return nullptr;
    return &w->tracks[size_t(track - 1)];
}

// Appends sample data, extending the track's open chunk when the previous
// write was its own.
bool append(MovWriter* w, int32_t track, Track* t, const uint8_t* data, uint32_t bytes, uint32_t samples)
{
    uint64_t at = w->pos;
    if (!put(w, data, bytes)) return false;
    if (w->last_track == track && !t->chunks.empty())
        t->chunks.back().samples += samples;
    else
        t->chunks.push_back({at, samples});
    w->last_track = track;
    t->samples += samples;
    return true;
}

}  // namespace

MovWriter* mov_write_create(const char* path, uint32_t time_scale, std::string* reason)
{
    if (!path || !*path || time_scale == 0) {
        if (reason) *reason = "no file name or time scale";
        return nullptr;
    }
    // Through the file service: inside its volumes, no link followed.
    int fd = host_at_open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (reason) *reason = std::string("cannot create the movie file: ") + strerror(errno);
        return nullptr;
    }
    auto* w = new MovWriter;
    w->fd = fd;
    w->path = path;
    w->scale = time_scale;
    w->buf.reserve(kWriteBuffer);
    Out o;
    size_t ftyp = o.begin(fourcc("ftyp"));
    o.u32(fourcc("qt  "));
    o.u32(0x20050300);
    o.u32(fourcc("qt  "));
    o.end(ftyp);
    w->mdat_at = o.b.size();
    o.u32(1);
    o.u32(fourcc("mdat"));
    o.u64(0);   // patched at close
    put(w, o.b.data(), o.b.size());
    return w;
}

int32_t mov_write_new_video_track(MovWriter* w, const MovVideoTrack& t)
{
    if (!w || w->tracks.size() >= size_t(kMovMaxTracks)) return kMovErrParam;
    if (t.width < 1 || t.height < 1 || t.width > kMovWriteMaxSide || t.height > kMovWriteMaxSide) return kMovErrParam;
    if (t.left < 0 || t.top < 0 || t.left > 0x7FFF || t.top > 0x7FFF) return kMovErrParam;
    if (t.codec != kMovH263 && t.codec != kMovJpeg) return kMovErrParam;
    Track tr;
    tr.video = true;
    tr.v = t;
    tr.v.temporal_quality = std::min<uint16_t>(t.temporal_quality, 1024);
    tr.v.spatial_quality = std::min<uint16_t>(t.spatial_quality, 1024);
    tr.scale = 1000;
    w->tracks.push_back(std::move(tr));
    return int32_t(w->tracks.size());
}

int32_t mov_write_new_audio_track(MovWriter* w, const MovAudioTrack& t)
{
    if (!w || w->tracks.size() >= size_t(kMovMaxTracks)) return kMovErrParam;
    if (t.rate < 1 || t.rate > kMovMaxRate || t.channels < 1 || t.channels > kMovWriteMaxChannels) return kMovErrParam;
    if (t.codec != kMovTwos && t.codec != kMovIma4) return kMovErrParam;
    Track tr;
    tr.a = t;
    tr.scale = uint32_t(t.rate);
    w->tracks.push_back(std::move(tr));
    return int32_t(w->tracks.size());
}

int32_t mov_write_add_picture(MovWriter* w, int32_t track, const uint8_t* data, uint32_t bytes,
                              uint32_t duration, bool sync)
{
    Track* t = track_of(w, track);
    if (!t || !t->video || !data || bytes == 0 || duration == 0 || duration > 0x7FFFFFFF) return kMovErrParam;
    if (w->error) return kMovErrState;
    if (t->samples >= 0xFFFFFFFEu) return kMovErrParam;
    if (!append(w, track, t, data, bytes, 1)) return w->error;
    t->sizes.push_back(bytes);
    if (!t->stts.empty() && t->stts.back().second == duration)
        ++t->stts.back().first;
    else
        t->stts.push_back({1, duration});
    if (sync) t->sync.push_back(uint32_t(t->samples));
    t->media_duration += duration;
    return kMovOk;
}

int32_t mov_write_add_sound(MovWriter* w, int32_t track, const uint8_t* data, uint32_t bytes, uint32_t frames)
{
    Track* t = track_of(w, track);
    if (!t || t->video || !data || frames == 0) return kMovErrParam;
    if (w->error) return kMovErrState;
    const uint64_t ch = uint64_t(t->a.channels);
    if (t->a.codec == kMovTwos) {
        if (uint64_t(bytes) != uint64_t(frames) * ch * 2) return kMovErrParam;
    } else {
        if (frames % kIma4FramesPerPacket != 0 ||
            uint64_t(bytes) != uint64_t(frames / kIma4FramesPerPacket) * kIma4BytesPerPacket * ch)
            return kMovErrParam;
    }
    if (t->samples + frames >= 0xFFFFFFFFu) return kMovErrParam;
    if (!append(w, track, t, data, bytes, frames)) return w->error;
    t->media_duration += frames;
    return kMovOk;
}

int64_t mov_write_media_duration(const MovWriter* w, int32_t track)
{
    if (!w || track < 1 || track > int32_t(w->tracks.size())) return 0;
    return w->tracks[size_t(track - 1)].media_duration;
}

int64_t mov_write_track_duration(const MovWriter* w, int32_t track)
{
    if (!w || track < 1 || track > int32_t(w->tracks.size())) return 0;
    int64_t d = 0;
    for (const Edit& e : w->tracks[size_t(track - 1)].edits) d += e.duration;
    return d;
}

int32_t mov_write_insert_media(MovWriter* w, int32_t track, int64_t at, int64_t media_start, int64_t media_length)
{
    Track* t = track_of(w, track);
    if (!t || at < 0 || at > 0x7FFFFFFF || media_start < 0 || media_length <= 0 ||
        media_start + media_length > t->media_duration)
        return kMovErrParam;
    const int64_t length = movie_units(media_length, t->scale, w->scale);
    if (length <= 0) return kMovOk;   // shorter than a movie unit: nothing shows
    if (mov_write_track_duration(w, track) + length + std::max<int64_t>(0, at - mov_write_track_duration(w, track)) >
        0x7FFFFFFF)
        return kMovErrParam;   // the track would outgrow its 32-bit edit times
    const Edit add{length, media_start};
    std::vector<Edit>& ed = t->edits;
    int64_t start = 0;
    size_t i = 0;
    for (; i < ed.size(); ++i) {
        if (at < start + ed[i].duration) break;
        start += ed[i].duration;
    }
    if (i == ed.size()) {
        if (at > start) ed.push_back({at - start, -1});
        ed.push_back(add);
    } else if (at == start) {
        ed.insert(ed.begin() + ptrdiff_t(i), add);
    } else {
        // Split the edit that holds the time; its second half follows the new one.
        Edit first = ed[i], second = ed[i];
        first.duration = at - start;
        second.duration = ed[i].duration - first.duration;
        if (second.media_time >= 0)
            second.media_time += (first.duration * int64_t(t->scale) + w->scale / 2) / w->scale;
        ed[i] = first;
        ed.insert(ed.begin() + ptrdiff_t(i + 1), {add, second});
    }
    // Media added from here on starts a chunk of its own: a reader that
    // takes a track's media a chunk at a time (compressed sound) can then
    // cut it where the next inserted range begins.
    if (w->last_track == track) w->last_track = -1;
    return kMovOk;
}

namespace {

// Opens the sample description table with its one entry, up to the entry's
// data reference index; returns the two box starts (table, entry).
std::pair<size_t, size_t> begin_description(Out& o, uint32_t format)
{
    size_t stsd = o.begin(fourcc("stsd"));
    o.full(0);
    o.u32(1);
    size_t d = o.begin(format);
    o.zeros(6);
    o.u16(1);            // data reference index
    return {stsd, d};
}

void write_stsd_video(Out& o, const Track& t)
{
    auto [stsd, d] = begin_description(o, t.v.codec);
    o.u16(0);            // version
    o.u16(0);            // revision
    o.u32(kMovCreator);  // vendor
    o.u32(t.v.temporal_quality);
    o.u32(t.v.spatial_quality);
    o.u16(uint32_t(t.v.width));
    o.u16(uint32_t(t.v.height));
    o.u32(0x00480000);   // 72 dpi
    o.u32(0x00480000);
    o.u32(0);            // data size
    o.u16(1);            // frames per sample
    o.pstring(t.v.codec == kMovH263 ? "H.263" : "Photo - JPEG", 32);
    o.u16(24);           // depth
    o.u16(0xFFFF);       // no colour table
    o.end(d);
    o.end(stsd);
}

void write_stsd_sound(Out& o, const Track& t)
{
    auto [stsd, d] = begin_description(o, t.a.codec);
    const bool ima4 = t.a.codec == kMovIma4;
    o.u16(ima4 ? 1 : 0);                 // version
    o.u16(0);
    o.u32(0);                            // vendor
    o.u16(uint32_t(t.a.channels));
    o.u16(16);
    o.u16(ima4 ? 0xFFFE : 0);            // compression id: -2 for compressed sound
    o.u16(0);                            // packet size
    o.u32(uint32_t(t.a.rate) << 16);     // 16.16
    if (ima4) {
        o.u32(kIma4FramesPerPacket);
        o.u32(kIma4BytesPerPacket);
        o.u32(kIma4BytesPerPacket * uint32_t(t.a.channels));
        o.u32(2);
    }
    o.end(d);
    o.end(stsd);
}

void write_stbl(Out& o, const Track& t, bool co64)
{
    size_t stbl = o.begin(fourcc("stbl"));
    if (t.video) write_stsd_video(o, t); else write_stsd_sound(o, t);

    size_t b = o.begin(fourcc("stts"));
    o.full(0);
    if (t.video) {
        o.u32(uint32_t(t.stts.size()));
        for (auto [count, delta] : t.stts) { o.u32(count); o.u32(delta); }
    } else if (t.samples) {
        o.u32(1);
        o.u32(uint32_t(t.samples));
        o.u32(1);
    } else {
        o.u32(0);
    }
    o.end(b);

    if (t.video && t.sync.size() != t.samples) {
        b = o.begin(fourcc("stss"));
        o.full(0);
        o.u32(uint32_t(t.sync.size()));
        for (uint32_t s : t.sync) o.u32(s);
        o.end(b);
    }

    // Runs of chunks with equal sample counts.
    b = o.begin(fourcc("stsc"));
    o.full(0);
    size_t count_at = o.b.size();
    o.u32(0);
    uint32_t runs = 0, last = 0;
    for (size_t i = 0; i < t.chunks.size(); ++i) {
        if (i && t.chunks[i].samples == last) continue;
        last = t.chunks[i].samples;
        o.u32(uint32_t(i + 1));
        o.u32(last);
        o.u32(1);
        ++runs;
    }
    o.b[count_at] = uint8_t(runs >> 24); o.b[count_at + 1] = uint8_t(runs >> 16);
    o.b[count_at + 2] = uint8_t(runs >> 8); o.b[count_at + 3] = uint8_t(runs);
    o.end(b);

    b = o.begin(fourcc("stsz"));
    o.full(0);
    if (t.video) {
        o.u32(0);
        o.u32(uint32_t(t.sizes.size()));
        for (uint32_t s : t.sizes) o.u32(s);
    } else {
        o.u32(1);
        o.u32(uint32_t(t.samples));
    }
    o.end(b);

    b = o.begin(co64 ? fourcc("co64") : fourcc("stco"));
    o.full(0);
    o.u32(uint32_t(t.chunks.size()));
    for (const Chunk& c : t.chunks) {
        if (co64) o.u64(c.offset); else o.u32(uint32_t(c.offset));
    }
    o.end(b);
    o.end(stbl);
}

void write_trak(Out& o, const MovWriter* w, const Track& t, uint32_t id, uint32_t stamp, bool co64)
{
    int64_t duration = 0;
    for (const Edit& e : t.edits) duration += e.duration;
    size_t trak = o.begin(fourcc("trak"));

    size_t b = o.begin(fourcc("tkhd"));
    o.full(0x0000000F);   // enabled, in movie, preview and poster
    o.u32(stamp);
    o.u32(stamp);
    o.u32(id);
    o.u32(0);
    o.u32(uint32_t(duration));
    o.zeros(8);
    o.u16(0);             // layer
    o.u16(0);             // alternate group
    o.u16(t.video ? 0 : 0x0100);
    o.u16(0);
    if (t.video) o.matrix(t.v.left, t.v.top); else o.matrix(0, 0);
    o.u32(t.video ? uint32_t(t.v.width) << 16 : 0);
    o.u32(t.video ? uint32_t(t.v.height) << 16 : 0);
    o.end(b);

    if (!t.edits.empty()) {
        size_t edts = o.begin(fourcc("edts"));
        b = o.begin(fourcc("elst"));
        o.full(0);
        o.u32(uint32_t(t.edits.size()));
        for (const Edit& e : t.edits) {
            o.u32(uint32_t(e.duration));
            o.u32(e.media_time < 0 ? 0xFFFFFFFFu : uint32_t(e.media_time));
            o.u32(0x00010000);   // rate 1.0
        }
        o.end(b);
        o.end(edts);
    }

    size_t mdia = o.begin(fourcc("mdia"));
    b = o.begin(fourcc("mdhd"));
    o.full(0);
    o.u32(stamp);
    o.u32(stamp);
    o.u32(t.scale);
    o.u32(uint32_t(std::min<int64_t>(t.media_duration, 0xFFFFFFFF)));
    o.u16(0);             // language
    o.u16(0);             // quality
    o.end(b);

    b = o.begin(fourcc("hdlr"));
    o.full(0);
    o.u32(fourcc("mhlr"));
    o.u32(t.video ? fourcc("vide") : fourcc("soun"));
    o.zeros(12);
    o.pstring(t.video ? "Video Media Handler" : "Sound Media Handler", 0);
    o.end(b);

    size_t minf = o.begin(fourcc("minf"));
    if (t.video) {
        b = o.begin(fourcc("vmhd"));
        o.full(1);
        o.u16(0x40);      // dither copy
        o.u16(0x8000); o.u16(0x8000); o.u16(0x8000);
        o.end(b);
    } else {
        b = o.begin(fourcc("smhd"));
        o.full(0);
        o.u16(0);         // balance
        o.u16(0);
        o.end(b);
    }
    b = o.begin(fourcc("hdlr"));
    o.full(0);
    o.u32(fourcc("dhlr"));
    o.u32(fourcc("alis"));
    o.zeros(12);
    o.pstring("Data Handler", 0);
    o.end(b);
    size_t dinf = o.begin(fourcc("dinf"));
    size_t dref = o.begin(fourcc("dref"));
    o.full(0);
    o.u32(1);
    b = o.begin(fourcc("alis"));
    o.full(1);            // the media is in this file
    o.end(b);
    o.end(dref);
    o.end(dinf);
    write_stbl(o, t, co64);
    o.end(minf);
    o.end(mdia);
    o.end(trak);
    (void)w;
}

bool pwrite_all(int fd, const uint8_t* p, size_t n, uint64_t off)
{
    while (n) {
        ssize_t k = ::pwrite(fd, p, n, off_t(off));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
        off += uint64_t(k);
    }
    return true;
}

}  // namespace

int32_t mov_write_close(MovWriter* w)
{
    if (!w) return kMovErrParam;
    int32_t rc = w->error;
    if (rc == kMovOk && !flush(w)) rc = kMovErrIo;
    if (rc == kMovOk) {
        const uint64_t mdat_size = w->pos - w->mdat_at;
        const bool co64 = w->pos > 0xFFFFFFFFu;
        const uint32_t stamp = uint32_t(uint64_t(time(nullptr)) + kMacEpochOffset);
        int64_t duration = 0;
        for (size_t i = 0; i < w->tracks.size(); ++i)
            duration = std::max(duration, mov_write_track_duration(w, int32_t(i + 1)));
        Out o;
        size_t moov = o.begin(fourcc("moov"));
        size_t b = o.begin(fourcc("mvhd"));
        o.full(0);
        o.u32(stamp);
        o.u32(stamp);
        o.u32(w->scale);
        o.u32(uint32_t(duration));
        o.u32(0x00010000);    // rate
        o.u16(0x0100);        // volume
        o.zeros(10);
        o.matrix(0, 0);
        o.zeros(24);          // preview, poster, selection and current times
        o.u32(uint32_t(w->tracks.size() + 1));
        o.end(b);
        uint32_t id = 0;
        for (const Track& t : w->tracks) {
            ++id;
            // A track that never got media into the movie is left out.
            if (t.edits.empty() || t.samples == 0) continue;
            write_trak(o, w, t, id, stamp, co64);
        }
        o.end(moov);
        uint8_t size[8];
        for (int i = 0; i < 8; ++i) size[i] = uint8_t(mdat_size >> (56 - 8 * i));
        if (!put(w, o.b.data(), o.b.size()) || !flush(w) || !pwrite_all(w->fd, size, 8, w->mdat_at + 8))
            rc = kMovErrIo;
    }
    if (::close(w->fd) != 0 && rc == kMovOk) rc = kMovErrIo;
    if (rc == kMovOk)
        host_sidecar_create(w->path.c_str(), kMovFileType, kMovCreator, uint32_t(time(nullptr)));
    delete w;
    return rc;
}

void mov_write_abandon(MovWriter* w)
{
    if (!w) return;
    ::close(w->fd);
    delete w;
}
