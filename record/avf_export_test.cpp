// The movie export against recordings written with the recording writer:
// the users the scan finds, the tiles, and the movie the export makes from
// pictures and sound handed in as the decoders would, checked with ffprobe
// and ffmpeg and by the movie's own edit lists.
#include "record/avf_export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/dialog.h"
#include "host/file_test_root.h"
#include "host/movie/mov_write.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/file_record.h"
#include "record/avf_write.h"
#include "record/qtmm_writer.h"
#include "tests/support/audio/audio_fakes.h"
#include "tests/support/video/movie_probe.h"
#include "video/party.h"
#include "video/vp_image.h"

namespace {

namespace probe = movie_probe;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLocal = 0x0A000001, kB = 0x0A000002, kC = 0x0A000003;
constexpr uint16_t kFlip = kAVF_SessionPortFlip;

// A recording file in the test volume, written with the recording writer.
class RecFile {
public:
    explicit RecFile(const char* name)
    {
        T_AvFile folder;
        av_File_GetAppDir(&folder);
        ok_ = av_File_CreateFile(&folder, name, &f_) == 0;
    }
    ~RecFile() { av_File_CloseFile(&f_); }
    bool ok() const { return ok_; }
    void header(uint8_t kind, uint32_t laddr)
    {
        const T_AVF_fH h{kind, 1, 0, laddr};
        avf_write_header(&f_, &h);
    }
    void rec(uint8_t type, const Bytes& data = {})
    {
        AVF_Write_nwX(&f_, type, uint32_t(data.size()), data.empty() ? nullptr : data.data());
    }
    void picfmt(uint16_t h, uint16_t w, uint8_t bits = 32)
    {
        Bytes d(8);
        be_put16(d.data(), h);
        be_put16(d.data() + 2, w);
        d[4] = bits;
        rec(kNwX_PicFmt, d);
    }
    void route(uint32_t remote, uint32_t local, uint16_t rport, uint16_t lport)
    {
        Bytes d(12);
        be_put32(d.data(), remote);
        be_put32(d.data() + 4, local);
        be_put16(d.data() + 8, rport);
        be_put16(d.data() + 10, lport);
        rec(kNwX_Route, d);
    }
    // A party joining a session: escape, its section, end.
    void party(uint32_t remote, uint16_t rport, uint16_t w, uint16_t h)
    {
        avf_write_escape(&f_, 0);
        route(remote, kLocal, rport, 5000);
        if (w) picfmt(h, w);
        rec(kNwX_End);
    }
    void entry(uint16_t time, const Bytes& packet)
    {
        avf_write_entry(&f_, time, uint16_t(packet.size()), packet.data());
    }
    // Closes the writing and opens the file again for reading.
    T_AvFile* for_reading()
    {
        av_File_CloseFile(&f_);
        ok_ = ok_ && av_File_OpenFile(&f_, 0) == 0;
        return &f_;
    }

private:
    T_AvFile f_{};
    bool ok_ = false;
};

// One bulk-data part from address and port with a payload type.
Bytes bdt(uint32_t address, uint16_t port, uint16_t type, uint32_t payload = 20)
{
    const uint32_t n = (18 + payload + 3) / 4 * 4;
    Bytes p(n);
    be_put16(p.data(), RFP_Word(kRFP_BDT, n));
    be_put16(p.data() + 2, port);
    be_put32(p.data() + 4, address);
    be_put32(p.data() + 8, 1);
    be_put16(p.data() + 16, type);
    return p;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint16_t kAudio = 0x2030, kVideo = 100;

// A session recording: the local user at 160 x 120 and the given parties.
struct PartyDesc {
    uint32_t address;
    uint16_t port;
    uint16_t w, h;
    bool audio, video;
};
void write_session(RecFile& f, const std::vector<PartyDesc>& parties)
{
    f.header(kAVF_KindSession, kLocal);
    f.rec(kNwX_Session);
    for (const PartyDesc& p : parties) {
        if (p.address == kLocal) {
            f.route(kLocal, kLocal, p.port, p.port);
            if (p.w) f.picfmt(p.h, p.w);
            f.rec(kNwX_End);
            break;
        }
    }
    for (const PartyDesc& p : parties) {
        if (p.address != kLocal) f.party(p.address, p.port, p.w, p.h);
        if (p.audio) f.entry(10, bdt(p.address, p.port, kAudio));
        if (p.video) f.entry(10, bdt(p.address, p.port, kVideo));
    }
}

int32_t scan(T_AvFile* file)
{
    T_AvfReader r;
    avf_reader_file(&r, file);
    return AVF_QTGetUsers(&r);
}

class ExportScan : public ::testing::Test {
protected:
    HostFileTestRoot root;
};

TEST(ExportNames, StripDkmExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a.DKM", "a"}, {"call.dkm", "call"}, {"b.Dkf", "b"}, {".dkm", ""},  {"c.dkmx", "c.dkmx"},
        {"x.mov", "x.mov"}, {"dkm", "dkm"}, {"adkm", "adkm"}, {"", ""},
    };
    for (const auto& [in, out] : cases) {
        char b[32];
        strcpy(b, in);
        strip_dkm_extension(b);
        EXPECT_STREQ(b, out) << in;
    }
}

// Widths in users' order and the tile each gets ({-1, -1}: none).
TEST(ExportTiles, Layouts)
{
    struct Tile {
        int top, left;
        bool operator==(const Tile& o) const { return top == o.top && left == o.left; }
    };
    constexpr Tile no{-1, -1};
    struct Case {
        const char* name;
        std::vector<uint16_t> widths;
        std::vector<Tile> tiles;
    };
    const Case cases[] = {
        {"two 320s, three 160s", {320, 160, 320, 160, 160},
         {{0, 0}, {240, 0}, {0, 320}, {240, 160}, {240, 320}}},
        {"a 640 alone", {160, 640, 320, 640}, {no, {0, 0}, no, no}},
        {"160s: top left row by row, top right column by column, then the bottom",
         {160, 160, 160, 160, 160, 160, 160, 160, 160, 160},
         {{0, 0}, {0, 160}, {120, 0}, {120, 160}, {0, 320}, {120, 320}, {0, 480}, {120, 480}, {240, 0}, {240, 160}}},
        {"one 320: 160s take the top right first", {160, 320, 160, 160, 160, 160},
         {{0, 320}, {0, 0}, {120, 320}, {0, 480}, {120, 480}, {240, 0}}},
        {"three 320s: 160s in the bottom right", {320, 320, 320, 160, 160, 160, 160, 160},
         {{0, 0}, {0, 320}, {240, 0}, {240, 320}, {240, 480}, {360, 320}, {360, 480}, no}},
        {"four 320s fill the picture", {320, 320, 320, 320, 320, 160},
         {{0, 0}, {0, 320}, {240, 0}, {240, 320}, no, no}},
        {"other widths get none", {176, 160, 0}, {no, {0, 0}, no}},
    };
    for (const Case& c : cases) {
        g_qtu_n = int32_t(c.widths.size());
        for (int32_t i = 0; i < g_qtu_n; ++i) {
            g_qtu[i] = T_QTUser{};
            g_qtu[i].width = c.widths[size_t(i)];
            g_qtu[i].placed = 1;   // stale marks must not survive
        }
        AVF_QTTileRects();
        std::vector<Tile> got;
        for (int32_t i = 0; i < g_qtu_n; ++i)
            got.push_back(g_qtu[i].placed ? Tile{g_qtu[i].top, g_qtu[i].left} : no);
        EXPECT_TRUE(got == c.tiles) << c.name;
    }
    g_qtu_n = 0;
}

TEST_F(ExportScan, SelfRecordingHasOneUser)
{
    RecFile f("self.dkm");
    ASSERT_TRUE(f.ok());
    f.header(kAVF_KindSelf, kLocal);
    f.picfmt(240, 320);
    f.rec(kNwX_End);
    f.entry(0, bdt(kLocal, 7777, kAudio));
    f.entry(5, bdt(kC, 7777, kVideo));   // another sender: no user
    f.entry(9, bdt(kLocal, 7777, kVideo));
    ASSERT_EQ(scan(f.for_reading()), 1);
    ASSERT_EQ(g_qtu_n, 1);
    EXPECT_EQ(g_qtu[0].address, kLocal);
    EXPECT_EQ(g_qtu[0].port, 2);
    EXPECT_EQ(g_qtu[0].width, 320);
    EXPECT_EQ(g_qtu[0].height, 240);
    EXPECT_TRUE(g_qtu[0].has_audio && g_qtu[0].has_video);
}

TEST_F(ExportScan, SessionPartiesKeyedAsPlaybackKeysThem)
{
    RecFile f("session.dkm");
    ASSERT_TRUE(f.ok());
    f.header(kAVF_KindSession, kLocal);
    f.rec(kNwX_Session);
    f.route(kLocal, kLocal, 4000, 4000);
    f.picfmt(120, 160);
    f.rec(kNwX_End);
    f.entry(1, bdt(kLocal, 4000, kVideo));
    f.party(kB, 0x1234, 320, 240);
    f.entry(2, bdt(kB, 0x1234, kAudio));
    f.party(kC, 0x2222, 176, 144);   // a size playback does not show
    // One datagram packing the local user's sound and C's picture, the
    // second part a 32-byte short slot.
    Bytes slot = bdt(kC, 0x2222, kVideo, 6);
    slot.resize(32);
    slot[13] = 0x80;
    f.entry(3, cat(bdt(kLocal, 4000, kAudio), slot));
    ASSERT_EQ(scan(f.for_reading()), 1);
    ASSERT_EQ(g_qtu_n, 3);
    struct Want {
        uint32_t address;
        uint16_t port, width;
        bool audio, video;
    };
    const Want want[] = {{kLocal, uint16_t(4000 ^ kFlip), 160, true, true},
                         {kB, uint16_t(0x1234 ^ kFlip), 320, true, false},
                         {kC, uint16_t(0x2222 ^ kFlip), 0, false, true}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_qtu[i].address, want[i].address) << i;
        EXPECT_EQ(g_qtu[i].port, want[i].port) << i;
        EXPECT_EQ(g_qtu[i].width, want[i].width) << i;
        EXPECT_EQ(bool(g_qtu[i].has_audio), want[i].audio) << i;
        EXPECT_EQ(bool(g_qtu[i].has_video), want[i].video) << i;
    }
}

TEST_F(ExportScan, SeventeenPartiesMakeSixteenUsers)
{
    RecFile f("many.dkm");
    std::vector<PartyDesc> parties = {{kLocal, 4000, 160, 120, false, true}};
    for (uint16_t i = 0; i < 16; ++i) parties.push_back({kB + i, uint16_t(100 + i), 160, 120, false, true});
    write_session(f, parties);
    ASSERT_EQ(scan(f.for_reading()), 1);
    EXPECT_EQ(g_qtu_n, kQTU_Max);
    EXPECT_EQ(g_qtu[15].address, kB + 14);
}

TEST_F(ExportScan, FilesThatAreNoRecording)
{
    for (uint8_t kind : {uint8_t(0x40), uint8_t(0xC3), uint8_t(0x85)}) {
        RecFile f("other.dkm");
        f.header(kind, kLocal);
        EXPECT_EQ(scan(f.for_reading()), 0) << int(kind);
    }
}

// ---- The movie ----

class ExportMovie : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe::have_tools()) GTEST_SKIP() << "ffprobe/ffmpeg missing (tools/install-deps installs them)";
        host_dialog_reset();
        video_kept = QTMM_GetVideoDefaults();
        audio_kept = QTMM_MakeAudioSettings(0, 0, 0);
        g_mmv_video_settings = &video_kept;
        g_mmv_audio_settings = &audio_kept;
        path = root.data() + "/out.mov";
    }
    void TearDown() override
    {
        AVF_QTClose();
        g_mmv_video_settings = nullptr;
        g_mmv_audio_settings = nullptr;
        host_dialog_reset();
    }
    int32_t open(T_AvFile* recording)
    {
        host_dialog_queue_save("Dornak:out.mov", false);
        return AVF_QTOpen(recording);
    }
    static T_cP party(uint32_t address, uint16_t port)
    {
        T_cP p{};
        p.routing_address = address;
        p.routing_port = port;
        return p;
    }
    // A picture of the moving scene, n-th of its party.
    static void picture(T_cP* p, int w, int h, int n, uint16_t stamp)
    {
        std::vector<uint8_t> px = probe::scene(w, h, n);
        T_VP_Image img{};
        img.pixels = px.data();
        img.row_bytes = uint16_t(w * 4);
        img.width = uint16_t(w);
        img.height = uint16_t(h);
        img.depth = 32;
        AVF_QTRecordVFrame(p, &img, stamp);
    }
    // A 20-ms frame of tone, as the render thread hands it over.
    static void sound(T_cP* p, int rate, int channels, bool continuing, uint16_t stamp)
    {
        const std::vector<uint8_t> pcm = probe::tone(rate, channels, rate / 50, 440, int64_t(stamp) * rate / 100, 8000);
        AVF_QTRecordAFrame(p, continuing, stamp, rate, channels, pcm.data(), int32_t(pcm.size()));
        AVF_QTRecordAClear();
    }

    HostFileTestRoot root;
    std::string path;
    T_QTMM_VideoSettings video_kept;
    T_QTMM_AudioSettings audio_kept;
};

TEST_F(ExportMovie, OpenRefusals)
{
    {
        RecFile f("gone.dkm");
        write_session(f, {{kLocal, 4000, 160, 120, true, true}});
        host_dialog_queue_cancel();
        EXPECT_EQ(AVF_QTOpen(f.for_reading()), 0);
    }
    {
        RecFile f("content.DKM");
        f.header(0xC3, kLocal);
        EXPECT_EQ(open(f.for_reading()), 0);
        EXPECT_EQ(host_dialog_shown().back().default_name, "content.mov");
    }
    {
        RecFile f(".dkm");
        f.header(kAVF_KindSession, kLocal);   // nobody named: no tile
        f.rec(kNwX_Session);
        f.rec(kNwX_End);
        EXPECT_EQ(open(f.for_reading()), 0);
        EXPECT_EQ(host_dialog_shown().back().default_name, "recording.mov");
    }
    EXPECT_FALSE(AVF_QTExportRunning());
    EXPECT_EQ(g_mmv, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a refused export leaves no movie file";
}

TEST_F(ExportMovie, TenUsersMakeEightVideoTracks)
{
    RecFile f("ten.dkm");
    std::vector<PartyDesc> parties = {{kLocal, 4000, 160, 120, true, true}};
    for (uint16_t i = 0; i < 9; ++i) parties.push_back({kB + i, uint16_t(100 + i), 160, 120, true, true});
    write_session(f, parties);
    ASSERT_EQ(open(f.for_reading()), 1);
    EXPECT_TRUE(AVF_QTExportRunning());
    EXPECT_EQ(QTMM_VideoTrackCount(g_mmv), 8);
    EXPECT_EQ(AVF_QTGetTrack(kB + 8, uint16_t(108 ^ kFlip)), 10);
    EXPECT_EQ(AVF_QTGetTrack(kB + 8, 108), 0);
    AVF_QTClose();
    EXPECT_FALSE(AVF_QTExportRunning());
    EXPECT_EQ(AVF_QTGetTrack(kB, uint16_t(100 ^ kFlip)), 0);
}

// One party's pictures and 8-kHz sound: a gap of three frames is filled by
// repeating the frame, a gap of four starts a new segment in step with the
// pictures; a picture older than the last is dropped.
TEST_F(ExportMovie, SoundGapsAndLatePictures)
{
    audio_kept = QTMM_MakeAudioSettings(0, 0, mov_fourcc("raw "));   // sample-exact segments
    RecFile f("self.dkm");
    f.header(kAVF_KindSelf, kLocal);
    f.picfmt(120, 160);
    f.rec(kNwX_End);
    f.entry(0, bdt(kLocal, 1, kAudio));
    f.entry(0, bdt(kLocal, 1, kVideo));
    ASSERT_EQ(open(f.for_reading()), 1);
    T_cP p = party(kLocal, 2);
    picture(&p, 160, 120, 0, 100);
    sound(&p, 8000, 1, false, 100);
    for (uint16_t s : {102, 104, 110, 112, 120, 122, 124}) sound(&p, 8000, 1, true, s);
    sound(&p, 8000, 1, true, 118);   // out of order: dropped
    picture(&p, 160, 120, 1, 150);
    picture(&p, 160, 120, 2, 140);   // older than the last: dropped
    picture(&p, 160, 120, 3, 200);
    AVF_QTClose();
    EXPECT_EQ(probe::decode_errors(path), "");
    const std::vector<probe::Stream> s = probe::streams(path);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].get("codec_type"), "video");
    EXPECT_EQ(s[0].num("nb_frames"), 3);
    EXPECT_EQ(s[1].num("sample_rate"), 8000);
    using E = probe::Edit;
    const std::vector<std::vector<E>> edits = probe::edit_lists(path);
    ASSERT_EQ(edits.size(), 2u);
    // Pictures at 0, 0.5 and 1 s, the last held 30 ms past the export's end.
    EXPECT_EQ(edits[0], (std::vector<E>{{1030, 0}}));
    // Sound 0..140 ms (4 frames and 3 repeats), then from 200 ms, the
    // picture time of stamp 120, 3 frames from media sample 1120.
    EXPECT_EQ(edits[1], (std::vector<E>{{140, 0}, {60, -1}, {60, 1120}}));
}

// A party with sound only that restarts after a gap restarts at the export
// time, which is where its last frame began: the new segment follows the
// sound already in the track instead of splitting it (which would play the
// last frame after the new sound), and the movie decodes in order.
TEST_F(ExportMovie, ASoundRestartInsideItsOwnSoundFollowsIt)
{
    RecFile f("self.dkm");
    f.header(kAVF_KindSelf, kLocal);
    f.picfmt(120, 160);
    f.rec(kNwX_End);
    f.entry(0, bdt(kLocal, 1, kAudio));
    ASSERT_EQ(open(f.for_reading()), 1);
    T_cP p = party(kLocal, 2);
    sound(&p, 8000, 1, false, 100);
    for (uint16_t s = 102; s <= 150; s += 2) sound(&p, 8000, 1, true, s);
    for (uint16_t s = 180; s <= 230; s += 2) sound(&p, 8000, 1, true, s);   // a gap of 14 frames
    AVF_QTClose();
    EXPECT_EQ(probe::decode_errors(path), "");
    using E = probe::Edit;
    const std::vector<std::vector<E>> edits = probe::edit_lists(path);
    ASSERT_EQ(edits.size(), 1u);
    // 26 frames of 20 ms from media 0, then 26 more from media sample 4160.
    EXPECT_EQ(edits[0], (std::vector<E>{{520, 0}, {520, 4160}}));
}

// Compressed sound with gaps (50-ms frames, as a call's ADPCM sends them):
// a restart after a gap starts with coded silence up to its time rather
// than an empty edit in mid-track, which readers that decode ahead of an
// edit misplace; the movie decodes in order and its sound keeps the times.
TEST_F(ExportMovie, CompressedSoundGapsDecodeInOrder)
{
    RecFile f("self.dkm");
    f.header(kAVF_KindSelf, kLocal);
    f.picfmt(120, 160);
    f.rec(kNwX_End);
    f.entry(0, bdt(kLocal, 1, kAudio));
    f.entry(0, bdt(kLocal, 1, kVideo));
    ASSERT_EQ(open(f.for_reading()), 1);
    T_cP p = party(kLocal, 2);
    bool first = true;
    auto frame = [&](uint16_t stamp) {
        const std::vector<uint8_t> pcm = probe::tone(8000, 1, 400, 440, int64_t(stamp) * 80, 8000);
        AVF_QTRecordAFrame(&p, first ? 0 : 1, stamp, 8000, 1, pcm.data(), int32_t(pcm.size()));
        AVF_QTRecordAClear();
        first = false;
    };
    picture(&p, 160, 120, 0, 500);
    // Runs of frames and the gaps between them, in frames.
    uint16_t stamp = 500;
    const int runs[][2] = {{14, 6}, {48, 4}, {1, 12}, {60, 0}};
    for (size_t r = 0; r < std::size(runs); r++) {
        for (int k = 0; k < runs[r][0]; k++, stamp += 5) frame(stamp);
        picture(&p, 160, 120, int(r + 1), stamp);
        stamp = uint16_t(stamp + 5 * runs[r][1]);
    }
    AVF_QTClose();
    EXPECT_EQ(probe::decode_errors(path), "");
    const std::vector<std::vector<probe::Edit>> edits = probe::edit_lists(path);
    ASSERT_EQ(edits.size(), 2u);
    for (const probe::Edit& e : edits[1]) EXPECT_GE(e.media_time, 0) << "no empty edit inside the sound";
    // The sound spans its first frame to its last: 123 frames and 22 of
    // gaps, 7.25 s (each restart lands on the stamps' time, to a packet).
    const std::vector<int16_t> pcm = probe::sound_pcm(path, 1);
    EXPECT_NEAR(double(pcm.size()) / 8000, 7.25, 0.02);
}

// A whole session: a party sending only sound (8-kHz mono, then 44.1-kHz
// stereo) and two parties whose first pictures come at 3 s and at 12 s.
TEST_F(ExportMovie, SessionExport)
{
    RecFile f("call.dkm");
    write_session(f, {{kLocal, 4000, 0, 0, true, false},
                      {kB, 300, 160, 120, false, true},
                      {kC, 400, 320, 240, false, true}});
    ASSERT_EQ(open(f.for_reading()), 1);
    T_cP a = party(kLocal, uint16_t(4000 ^ kFlip)), b = party(kB, uint16_t(300 ^ kFlip)),
         c = party(kC, uint16_t(400 ^ kFlip));
    int nb = 0, nc = 0;
    for (int t = 0; t < 1400; t += 2) {
        const bool high = t >= 700;
        sound(&a, high ? 44100 : 8000, high ? 2 : 1, t != 0 && t != 700, uint16_t(1000 + t));
        if (t >= 300 && t % 20 == 0) picture(&b, 160, 120, nb++, uint16_t(20000 + t));
        if (t >= 1200 && t % 20 == 0) picture(&c, 320, 240, nc++, uint16_t(40000 + t));
    }
    AVF_QTClose();
    EXPECT_EQ(probe::decode_errors(path), "");
    const std::vector<probe::Stream> s = probe::streams(path);
    std::vector<const probe::Stream*> video, audio;
    for (const probe::Stream& x : s) (x.get("codec_type") == "video" ? video : audio).push_back(&x);
    ASSERT_EQ(video.size(), 2u);
    ASSERT_EQ(audio.size(), 2u);
    for (const probe::Stream* v : video) EXPECT_EQ(v->get("time_base"), "1/1000");
    // The tiles: c's 320 wide at (0, 0); the 160s a (no track) and b down
    // the top right.
    EXPECT_EQ(video[0]->tx, 320);
    EXPECT_EQ(video[0]->ty, 120);
    EXPECT_EQ(video[1]->tx, 0);
    EXPECT_EQ(video[1]->ty, 0);
    EXPECT_NEAR(video[0]->num("start_time"), 0.0, 0.01);
    EXPECT_NEAR(video[1]->num("start_time"), 12.0, 0.01);
    EXPECT_EQ(audio[0]->num("sample_rate"), 8000);
    EXPECT_EQ(audio[0]->num("channels"), 1);
    EXPECT_EQ(audio[1]->num("sample_rate"), 44100);
    EXPECT_EQ(audio[1]->num("channels"), 2);
    EXPECT_EQ(audio[1]->get("codec_tag_string"), "ima4");
    EXPECT_NEAR(audio[1]->num("start_time"), 7.0, 0.05);
    EXPECT_NEAR(probe::duration(path), 14.0, 0.1);
    // b's first picture shows from 0 s; c's from 12 s.
    EXPECT_GE(probe::psnr(probe::frame_rgb(path, 0, 0.0), probe::rgb_of(probe::scene(160, 120, 0))), 30.0);
    EXPECT_GE(probe::psnr(probe::frame_rgb(path, 1, 12.0), probe::rgb_of(probe::scene(320, 240, 0))), 30.0);
}

// Two render threads hand over sound while the main thread moves it into
// the movie, and the export closes while they are still at it: closing
// waits for a frame being copied, later frames are refused, and the movie
// holds both parties' sound.
// This program also links the audio path's test fakes: the export's own
// hand-off runs, not the fake's.
TEST_F(ExportMovie, AudioPathFakeGivesWay)
{
    audio_fake::reset();
    audio_fake::state().exporting = true;
    EXPECT_FALSE(AVF_QTExportRunning()) << "no export is open";
    RecFile f("talk.dkm");
    write_session(f, {{kLocal, 4000, 0, 0, true, false}});
    ASSERT_EQ(open(f.for_reading()), 1);
    EXPECT_TRUE(AVF_QTExportRunning());
    T_cP a = party(kLocal, uint16_t(4000 ^ kFlip));
    for (int t = 0; t < 100; t += 2) sound(&a, 8000, 1, t != 0, uint16_t(1000 + t));
    AVF_QTClose();
    EXPECT_TRUE(audio_fake::state().exported.empty());
    const std::vector<probe::Stream> s = probe::streams(path);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].get("codec_type"), "audio");
    audio_fake::reset();
}

class ExportThreads : public ExportMovie {};

TEST_F(ExportThreads, CloseWhileRenderThreadsHandOver)
{
    RecFile f("two.dkm");
    write_session(f, {{kLocal, 4000, 160, 120, true, false}, {kB, 300, 160, 120, true, false}});
    ASSERT_EQ(open(f.for_reading()), 1);
    T_cP parties[2] = {party(kLocal, uint16_t(4000 ^ kFlip)), party(kB, uint16_t(300 ^ kFlip))};
    // Lockstep: each thread hands over one frame after each clear, the main
    // thread clears once both did; after the last clear it closes while the
    // threads hand over their next frames.
    constexpr int32_t kClears = 50;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> clears{0}, handed{0};
    std::vector<std::thread> render;
    for (T_cP& p : parties) {
        render.emplace_back([&stop, &clears, &handed, &p] {
            const std::vector<uint8_t> pcm = probe::tone(8000, 1, 160, 440, 0, 8000);
            int32_t seen = -1;
            for (uint16_t stamp = 0; !stop.load();) {
                const int32_t now = clears.load();
                if (now == seen) {
                    std::this_thread::yield();
                    continue;
                }
                seen = now;
                if (AVF_QTExportRunning())
                    AVF_QTRecordAFrame(&p, stamp != 0, stamp, 8000, 1, pcm.data(), int32_t(pcm.size()));
                stamp = uint16_t(stamp + 2);
                ++handed;
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int32_t k = 0; k < kClears; ++k) {
        while (handed.load() < 2 * (k + 1) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        AVF_QTRecordAClear();
        ++clears;
    }
    AVF_QTClose();
    EXPECT_FALSE(AVF_QTExportRunning());
    stop = true;
    for (std::thread& t : render) t.join();
    EXPECT_GE(handed.load(), 2 * kClears);
    EXPECT_EQ(probe::decode_errors(path), "");
    int sound = 0;
    for (const probe::Stream& x : probe::streams(path)) sound += x.get("codec_type") == "audio";
    EXPECT_EQ(sound, 2);
}

}  // namespace
