// Movie export of a playing recording: the scan of the file for its users,
// the tiles, and the timing that turns the parties' centisecond stamps into
// movie time. Sound frames come from the render threads through a pool of
// 20 records and a queue; the main thread moves them into the movie from
// media maintenance. A render thread that is copying a frame holds the
// in-flight count, so closing can wait for it before the pool goes away.
#include "record/avf_export.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "host/movie/mov_write.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/file_dialogs.h"
#include "platform/file_record.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "record/qtmm_writer.h"
#include "session/cc_records.h"
#include "video/party.h"
#include "video/vp_image.h"

T_QTUser g_qtu[kQTU_Max];
int32_t g_qtu_n = 0;
int32_t gAVF_QT_time = 0;
T_QTMM_Movie* g_mmv = nullptr;

namespace {

constexpr int32_t kMovieWidth = 640;
constexpr int32_t kLastPictureExtra = 3;   // cs added to the last picture's duration
constexpr int32_t kBigVideoDelta = 1000;   // cs: logged, not refused
constexpr int32_t kMaxRepeats = 3;         // a sound gap up to this many frames is filled

// Bulk-data part head: 0 word, 2 S port, 4 S address, 8 stream bit,
// 12 flags, 13 short (7) and group, 14 position; the payload type follows.
constexpr uint32_t kPart_SPort = 2;
constexpr uint32_t kPart_SAddr = 4;
constexpr uint32_t kPart_Short = 13;
constexpr uint32_t kPart_Type = 16;
constexpr uint32_t kPart_Slot = 32;        // a short part's bytes on the wire
constexpr uint32_t kPart_MaxParts = 5;
constexpr uint16_t kAudioTypeFirst = 0x2000, kAudioTypeLast = 0x3FFF;
constexpr uint16_t kVideoTypeFirst = 4, kVideoTypeLast = 4095;

// A sound frame on its way from a render thread (the pool's element; the
// link word first).
struct QTAudioRecord {
    void* link;
    T_cP* party;
    uint16_t stamp;
    uint8_t continuing;
    uint8_t channels;
    int32_t rate;
    int32_t bytes;
    uint8_t pcm[kQT_FrameBytes];
};

T_QU_LIFO gAVF_QTAudioRecord_Pool;
T_QU_Q gAVF_QTAudioRecord_PendingQ;
std::atomic<bool> gAVF_QTRecord{false};   // export running
std::atomic<int32_t> g_in_flight{0};      // render threads inside AVF_QTRecordAFrame
bool g_pool_made = false;
T_AvFile g_movie_file{};                  // where the running export's movie goes

}  // namespace

void strip_dkm_extension(char* name)
{
    if (!name) return;
    const size_t n = strlen(name);
    if (n < 4 || name[n - 4] != '.') return;
    const char a = char(tolower(uint8_t(name[n - 3]))), b = char(tolower(uint8_t(name[n - 2])));
    const char c = char(tolower(uint8_t(name[n - 1])));
    if (a == 'd' && b == 'k' && (c == 'm' || c == 'f')) name[n - 4] = 0;
}

// ---- Scan ----

static int32_t find_user(uint32_t address, uint16_t port)
{
    for (int32_t i = 0; i < g_qtu_n; ++i)
        if (g_qtu[i].address == address && g_qtu[i].port == port) return i;
    return -1;
}

static T_QTUser* add_user(uint32_t address, uint16_t port)
{
    const int32_t i = find_user(address, port);
    if (i >= 0) return &g_qtu[i];
    if (g_qtu_n >= kQTU_Max) return nullptr;
    T_QTUser* u = &g_qtu[g_qtu_n++];
    *u = T_QTUser{};
    u->address = address;
    u->port = port;
    return u;
}

// Only sizes playback shows count; any other format leaves the default.
static void take_picture_format(T_QTUser* u, const T_AvfParty& p)
{
    if (!u || !p.has_picfmt || !avf_picture_format_ok(p.height, p.width, p.bits)) return;
    u->width = p.width;
    u->height = p.height;
    u->bits = p.bits;
}

// A section of a session recording: its first naming record makes the user
// with the key playback gives it.
static void session_user(const T_AvfParty& p)
{
    T_QTUser* u = nullptr;
    switch (p.key_type) {
    case kNwX_Addr: u = add_user(p.address, kQT_SelfPort); break;
    case kNwX_AddrPort: u = add_user(p.address, p.port); break;   // the reader flipped the port
    case kNwX_Route: u = add_user(p.route_remote, uint16_t(p.route_rport ^ kAVF_SessionPortFlip)); break;
    default: return;
    }
    take_picture_format(u, p);
}

// Reads sections while they end with the session record; false on a read
// failure.
static bool session_sections(T_AvfReader* r)
{
    uint8_t term = kNwX_Session;
    while (term == kNwX_Session) {
        T_AvfParty p{};
        if (avf_read_section(r, true, &p, nullptr, &term) != kAvfRead_Ok) return false;
        session_user(p);
        if (term == 0) return false;   // the file ended inside the section
    }
    return true;
}

// Marks the senders of a bulk-data datagram's parts as sending sound or
// pictures. Parts are walked inside the packet only.
static void mark_sender(const uint8_t* packet, uint32_t length, bool session)
{
    uint32_t at = 0;
    for (uint32_t n = 0; n < kPart_MaxParts && at + kPart_Type + 2 <= length; ++n) {
        const uint16_t word = be_get16(packet + at);
        if (RFP_Kind(word) != kRFP_BDT) return;
        const bool slot = packet[at + kPart_Short] & 0x80;
        const uint32_t part = slot ? kPart_Slot : RFP_Bytes(word);
        const uint32_t address = be_get32(packet + at + kPart_SAddr);
        uint16_t port = be_get16(packet + at + kPart_SPort);
        port = session ? uint16_t(port ^ kAVF_SessionPortFlip) : kQT_SelfPort;
        const uint16_t type = be_get16(packet + at + kPart_Type);
        const int32_t i = find_user(address, port);
        if (i < 0) {
            ttp_os_log("QTSetUser addr port not found %X %u\n", address, uint32_t{port});
        } else if (type >= kAudioTypeFirst && type <= kAudioTypeLast) {
            g_qtu[i].has_audio = 1;
        } else if (type >= kVideoTypeFirst && type <= kVideoTypeLast) {
            g_qtu[i].has_video = 1;
        }
        if (part < kPart_Type + 2) return;
        at += part;
    }
}

int32_t AVF_QTGetUsers(T_AvfReader* r)
{
    g_qtu_n = 0;
    T_AVF_fH h{};
    if (avf_read_header(r, &h) != kAvfRead_Ok) return 0;
    const bool session = h.kind == kAVF_KindSession;
    uint8_t term = 0;
    T_AvfParty first{};
    if (avf_read_section(r, session, &first, nullptr, &term) != kAvfRead_Ok) return 1;
    if (!session) {
        take_picture_format(add_user(h.laddr, kQT_SelfPort), first);
    } else {
        // Nothing before the session record names a party; the local
        // user's section follows it.
        if (term != kNwX_Session || !session_sections(r)) return 1;
    }
    static uint8_t packet[kAVF_MaxPacket];
    for (;;) {
        T_AvfEntry e;
        if (avf_read_entry(r, &e, packet) != kAvfRead_Ok) return 1;
        if (e.escape) {
            if (session ? !session_sections(r) : avf_read_section(r, false, &first, nullptr, &term) != kAvfRead_Ok)
                return 1;
            continue;
        }
        if (e.length >= 2 && RFP_Kind(be_get16(packet)) == kRFP_BDT) mark_sender(packet, e.length, session);
    }
}

// ---- Tiles ----

namespace {
struct Tile {
    uint16_t top, left;
};
constexpr Tile k320[] = {{0, 0}, {0, 320}, {240, 0}, {240, 320}};
constexpr Tile k160TopLeft[] = {{0, 0}, {0, 160}, {120, 0}, {120, 160}};
constexpr Tile k160TopRight[] = {{0, 320}, {120, 320}, {0, 480}, {120, 480}};   // column by column
constexpr Tile k160Bottom[] = {{240, 0}, {240, 160}, {240, 320}, {240, 480},
                               {360, 0}, {360, 160}, {360, 320}, {360, 480}};
constexpr Tile k160BottomRight[] = {{240, 320}, {240, 480}, {360, 320}, {360, 480}};
}  // namespace

static void place(T_QTUser* u, Tile t)
{
    u->top = t.top;
    u->left = t.left;
    u->placed = 1;
}

void AVF_QTTileRects()
{
    for (int32_t i = 0; i < g_qtu_n; ++i) g_qtu[i].placed = 0;
    for (int32_t i = 0; i < g_qtu_n; ++i) {
        if (g_qtu[i].width == kMovieWidth) {
            place(&g_qtu[i], {0, 0});
            return;
        }
    }
    size_t n320 = 0;
    for (int32_t i = 0; i < g_qtu_n && n320 < std::size(k320); ++i)
        if (g_qtu[i].width == 320) place(&g_qtu[i], k320[n320++]);
    // The free 160 x 120 tiles, in the order they are handed out.
    std::vector<Tile> free;
    if (n320 == 0) free.insert(free.end(), std::begin(k160TopLeft), std::end(k160TopLeft));
    if (n320 <= 1) free.insert(free.end(), std::begin(k160TopRight), std::end(k160TopRight));
    if (n320 <= 2) free.insert(free.end(), std::begin(k160Bottom), std::end(k160Bottom));
    if (n320 == 3) free.insert(free.end(), std::begin(k160BottomRight), std::end(k160BottomRight));
    size_t next = 0;
    for (int32_t i = 0; i < g_qtu_n && next < free.size(); ++i)
        if (g_qtu[i].width == 160) place(&g_qtu[i], free[next++]);
}

// ---- Opening and closing ----

static void free_audio_records()
{
    if (!g_pool_made) return;
    QU_Shutdown_Q(&gAVF_QTAudioRecord_PendingQ);
    QU_Shutdown_LIFO(&gAVF_QTAudioRecord_Pool);
    g_pool_made = false;
}

// Export off, then wait until no render thread is still copying a frame
// (they test the flag inside the in-flight count).
static void stop_taking_frames()
{
    gAVF_QTRecord.store(false);
    while (g_in_flight.load() != 0) std::this_thread::yield();
}

static void dispose_movie()
{
    stop_taking_frames();
    if (g_mmv) QTMM_Dispose(g_mmv);
    g_mmv = nullptr;
    free_audio_records();
}

// The users, their tiles and the movie for a recording at its start; false
// when the file is no recording, nobody got a tile or the movie failed.
static bool make_export(T_AvFile* recording, const T_FileSpec* movie)
{
    g_qtu_n = 0;
    memset(g_qtu, 0, sizeof g_qtu);
    T_AvfReader r;
    avf_reader_file(&r, recording);
    const bool scanned = av_File_SetPosition(recording, 0) == 0 && AVF_QTGetUsers(&r);
    av_File_SetPosition(recording, 0);
    if (!scanned) return false;
    for (int32_t i = 0; i < g_qtu_n; ++i) {
        T_QTUser& u = g_qtu[i];
        if (!u.width || !u.height) {
            u.width = 160;
            u.height = 120;
            u.bits = 32;
        }
    }
    AVF_QTTileRects();
    T_QTMM_User users[kQTU_Max];
    bool any = false;
    for (int32_t i = 0; i < g_qtu_n; ++i) {
        const T_QTUser& u = g_qtu[i];
        users[i] = {u.width, u.height, u.top, u.left, u.placed, u.has_video};
        any = any || u.placed;
    }
    if (!any) return false;
    gAVF_QT_time = 0;
    g_mmv = QTMM_CreateVideoMovie(movie, users, g_qtu_n);
    if (!g_mmv) return false;
    if (!QU_Init_LIFO(&gAVF_QTAudioRecord_Pool, int32_t((sizeof(QTAudioRecord) + 7) / 8 * 8), kQT_AudioRecords)) {
        dispose_movie();
        return false;
    }
    QU_Init_Q(&gAVF_QTAudioRecord_PendingQ);
    g_pool_made = true;
    return true;
}

int32_t AVF_QTOpen(T_AvFile* recording)
{
    if (!recording) return 0;
    char name[64] = "";
    av_File_GetFileName(recording, name, sizeof name - 4);
    strip_dkm_extension(name);
    if (!name[0]) strcpy(name, "recording");
    strcat(name, ".mov");
    T_AvFile movie;
    av_File_InitFile(&movie);
    if (!PutAFile(&movie.fss, name, "Choose a name for output movie file", kMovFileType, kMovCreator)) return 0;
    dispose_movie();
    if (!make_export(recording, &movie.fss)) {
        // No movie comes of it: the file the dialog made goes again.
        av_File_DeleteFile(&movie);
        g_qtu_n = 0;
        return 0;
    }
    g_movie_file = movie;
    gAVF_QTRecord.store(true);
    return 1;
}

void AVF_QTAbandon()
{
    if (!g_mmv) return;
    ttp_os_log("Abandon movie\n");
    dispose_movie();
    av_File_DeleteFile(&g_movie_file);
    g_qtu_n = 0;
}

void AVF_QTClose()
{
    if (!g_mmv) return;
    stop_taking_frames();
    AVF_QTRecordAClear();
    for (int32_t i = 0; i < g_qtu_n; ++i) {
        const T_QTUser& u = g_qtu[i];
        if (!u.shown) continue;
        const int32_t duration = gAVF_QT_time - u.video_time + kLastPictureExtra;
        ttp_os_log("Add last frame i duration %d %d\n", i + 1, duration);
        QTMM_AddVideoFrame(g_mmv, i + 1, u.video_time * 10, duration * 10, nullptr, 0, 0, 0);
    }
    const int32_t rc = QTMM_Close(g_mmv);
    dispose_movie();
    if (rc != 0) {
        ttp_os_log("Movie not written %d\n", rc);
        av_File_DeleteFile(&g_movie_file);
    }
    g_qtu_n = 0;
}

bool AVF_QTExportRunning() { return gAVF_QTRecord.load(std::memory_order_relaxed); }

int32_t AVF_QTGetTrack(uint32_t address, uint16_t port)
{
    if (!gAVF_QTRecord.load()) return 0;
    return find_user(address, port) + 1;
}

// The party's export user (-1 none): the track playback gave its
// call-control record, else the user with its key.
static int32_t user_of(const T_cP* party)
{
    if (!party) return -1;
    const T_CC* cc = party->cc;
    if (cc && cc->export_track > 0 && cc->export_track <= g_qtu_n) return cc->export_track - 1;
    return find_user(party->routing_address, party->routing_port);
}

// ---- Sound ----

void AVF_QTRecordAFrame(T_cP* party, int32_t continuing, uint16_t stamp, int32_t rate, int32_t channels,
                        const uint8_t* pcm, int32_t bytes)
{
    g_in_flight.fetch_add(1);
    if (gAVF_QTRecord.load() && party && pcm && bytes > 0 && bytes <= kQT_FrameBytes && channels > 0 &&
        channels <= kMovWriteMaxChannels && rate > 0 && rate <= kMovMaxRate) {
        auto* rec = static_cast<QTAudioRecord*>(QU_I_Dequeue_LIFO(&gAVF_QTAudioRecord_Pool));
        if (!rec) {
            ttp_os_log("Could not get AFrame\n");
        } else {
            rec->party = party;
            rec->stamp = stamp;
            rec->continuing = continuing ? 1 : 0;
            rec->channels = uint8_t(channels);
            rec->rate = rate;
            rec->bytes = bytes;
            memcpy(rec->pcm, pcm, size_t(bytes));
            QU_I_Append_Q(&gAVF_QTAudioRecord_PendingQ, rec);
        }
    }
    g_in_flight.fetch_sub(1);
}

// Where a party's sound (re)starts: in step with its pictures when it has
// shown one, else at the export's time.
static int32_t sound_start(T_QTUser* u, uint16_t stamp)
{
    if (!u->shown) return gAVF_QT_time;
    int32_t t = u->video_time + int16_t(uint16_t(stamp - u->last_video_stamp));
    if (t < 0) {
        ttp_os_log("Negative audio init %d\n", t);
        t = 0;
    }
    return t;
}

static void add_sound(int32_t track, T_QTUser* u, const QTAudioRecord* rec)
{
    const int32_t b = rec->channels * rec->rate / 50;   // bytes per centisecond
    int32_t n = 1;
    bool segment = false;
    if (!rec->continuing || !u->played) {
        u->audio_time = sound_start(u, rec->stamp);
        u->sync_time = u->audio_time;
        u->audio_bytes = 0;
        ttp_os_log("ar_playing false sync ts vt at %d %u %d %d\n", track, uint32_t{rec->stamp}, u->video_time,
                   u->audio_time);
        ttp_os_log("rate channels %d %d\n", rec->rate, int32_t{rec->channels});
        segment = true;
    } else {
        const int32_t d = int16_t(uint16_t(rec->stamp - u->last_audio_stamp));
        if (d <= 0) {
            ttp_os_log("QTRecord skip out of order %d\n", d);
            return;
        }
        const int32_t frame_cs = b > 0 ? rec->bytes / b : 0;
        n = frame_cs > 0 ? d / frame_cs : 1;
        if (n > kMaxRepeats) {
            u->audio_time = sound_start(u, rec->stamp);
            u->sync_time = u->audio_time;
            u->audio_bytes = 0;
            ttp_os_log("ar_playing big dif sync vt at %d %d\n", u->video_time, u->audio_time);
            n = 1;
            segment = true;
        } else {
            if (n > 1) ttp_os_log("QTRecord repeat count delta %d %d\n", n, d);
            n = std::max(n, 1);
            u->audio_bytes += rec->bytes;
            u->audio_time = b > 0 ? u->audio_bytes / b + u->sync_time : u->sync_time;
        }
    }
    u->last_audio_stamp = rec->stamp;
    u->played = 1;
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) {
            u->audio_bytes += rec->bytes;
            u->audio_time = u->audio_bytes / b + u->sync_time;
        }
        QTMM_AddAudioFrame(g_mmv, track, rec->rate, rec->channels, u->audio_time * 10, segment && i == 0, rec->pcm,
                           rec->bytes);
    }
    gAVF_QT_time = std::max(gAVF_QT_time, u->audio_time);
}

void AVF_QTRecordAClear()
{
    if (!g_pool_made) return;
    while (auto* rec = static_cast<QTAudioRecord*>(QU_I_Dequeue_Q(&gAVF_QTAudioRecord_PendingQ))) {
        // Not through AVF_QTGetTrack: closing drains the queue after the
        // export stopped taking frames.
        const int32_t i = g_mmv ? user_of(rec->party) : -1;
        if (i >= 0) add_sound(i + 1, &g_qtu[i], rec);
        QU_I_Enqueue_LIFO(&gAVF_QTAudioRecord_Pool, rec);
    }
}

// ---- Pictures ----

// The picture as 32-bit pixels (0, R, G, B): its own, or a copy widened
// from 16 bits. Null for a picture without pixels of those depths.
static const uint8_t* picture_pixels(const T_VP_Image* p, int32_t* row_bytes)
{
    static std::vector<uint8_t> wide;
    if (!p->pixels || !p->width || !p->height) return nullptr;
    if (p->depth == 32) {
        *row_bytes = p->row_bytes;
        return p->pixels;
    }
    if (p->depth != 16) return nullptr;
    wide.resize(size_t(p->width) * p->height * 4);
    for (uint32_t y = 0; y < p->height; ++y) {
        const uint8_t* s = p->pixels + size_t(y) * p->row_bytes;
        uint8_t* d = wide.data() + size_t(y) * p->width * 4;
        for (uint32_t x = 0; x < p->width; ++x, s += 2, d += 4) {
            const uint16_t v = be_get16(s);
            const auto c5 = [](uint32_t c) { return uint8_t(c << 3 | c >> 2); };
            d[0] = 0;
            d[1] = c5(v >> 10 & 31);
            d[2] = c5(v >> 5 & 31);
            d[3] = c5(v & 31);
        }
    }
    *row_bytes = p->width * 4;
    return wide.data();
}

void AVF_QTRecordVFrame(T_cP* party, T_VP_Image* picture, uint16_t stamp)
{
    if (!gAVF_QTRecord.load() || !g_mmv || !picture) return;
    const int32_t track = user_of(party) + 1;
    if (track == 0) return;
    T_QTUser* u = &g_qtu[track - 1];
    int32_t row_bytes = 0;
    const uint8_t* pixels = picture_pixels(picture, &row_bytes);
    if (!pixels) return;
    int32_t h = 0;
    if (u->shown) {
        h = int16_t(uint16_t(stamp - u->last_video_stamp));
        if (h < 0) {
            ttp_os_log("Skip Negative vduration %d\n", h);
            return;
        }
        if (h > kBigVideoDelta) ttp_os_log("Big vdelta %d\n", h);
        u->last_video_stamp = stamp;
    } else {
        u->last_video_stamp = stamp;
        if (u->played) {
            int32_t t = u->audio_time + int16_t(uint16_t(stamp - u->last_audio_stamp));
            if (t < 0) {
                ttp_os_log("Init vtrack negative vtime %d\n", t);
                u->last_video_stamp = uint16_t(u->last_video_stamp - t);
                t = 0;
            }
            u->video_time = t;
        } else {
            u->video_time = gAVF_QT_time;
        }
        ttp_os_log("Init vtrack i ts atime vtime %d %u %d %d\n", track, uint32_t{stamp}, u->audio_time,
                   u->video_time);
    }
    u->shown = 1;
    QTMM_AddVideoFrame(g_mmv, track, u->video_time * 10, h * 10, pixels, row_bytes, picture->width,
                       picture->height);
    u->video_time += h;
    gAVF_QT_time = std::max(gAVF_QT_time, u->video_time);
}
