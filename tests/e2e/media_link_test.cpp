// Two processes carry a call over the media link (one node each on the real
// engine over 127.0.0.1): A feeds the synthetic clip to the frame pipeline,
// B reads what arrives through the packet reader and the decoder; one test
// sends audio frames and an icon instead.
// Frame by frame, the parent has A send one picture and then asks B what it
// shows: from the first key frame on, B's picture must equal A's encoder
// reconstruction of the same stamp, byte for byte. A also sends a banner
// with the number of pictures it has sent, again and again while it waits;
// B, once it holds a banner that far, has read everything A sent before it.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "host/clock.h"
#include "net/impair.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "platform/timebase.h"
#include "tests/e2e/net_node.h"
#include "tests/support/media_link/media_link.h"
#include "tests/support/video/synthetic_clip.h"
#include "video/h263/h263.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/vp_henc.h"
#include "video/vp_image.h"
#include "video/vp_packets.h"
#include "video/vp_pipeline.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

namespace {

enum Role { kA, kB, kRoles };

// What a run sends and how B's network behaves.
struct Scenario {
    int width = 160, height = 120;
    int frames = 18;      // clip length (the scene cuts half way)
    int quality = 8;
    bool still = false;   // A sends frame 0 again and again
    bool mobile = false;  // A's receiver is a mobile one
    uint32_t seed = 0;    // B's impairment (0: none)
    uint16_t drop_pm = 0;
};
Scenario g_run;  // set by the parent before it forks

struct Cmd {
    char op;
    int32_t n;
    uint16_t stamp;
};

// A's answer to a picture: its stamp and importance, and what its encoder
// reconstructed.
struct Sent {
    int32_t ok;
    uint16_t stamp;
    int16_t importance;
    uint64_t recon;
    uint32_t new_groups;   // times a frame went on in a new send group so far
    uint32_t no_buffer;    // send buffers refused so far
    uint32_t part_size;    // the engine's bulk-data part size when it went
};

// B's answer: whether it shows that stamp now and the picture's digest.
struct Seen {
    int32_t ok;
    int32_t shown;        // the stamp asked for was shown
    int32_t paused;       // the peer's video is paused (resync)
    uint32_t lag_drops;   // importance-3 pictures the reader dropped while its queue lagged
    uint64_t picture;
    media_link::Counts counts;
};

uint64_t digest(const T_VP_Image* img)
{
    uint64_t h = 1469598103934665603ull;
    if (!img->pixels) return 0;
    for (int y = 0; y < img->height; ++y) {
        const uint8_t* row = img->pixels + static_cast<size_t>(y) * img->row_bytes;
        for (int x = 0; x < img->width * 4; ++x) h = (h ^ row[x]) * 1099511628211ull;
    }
    return h;
}

uint32_t banner_number()
{
    const char* b = media_link::peer_banner();
    return b[0] ? static_cast<uint32_t>(std::strtoul(b, nullptr, 10)) : 0;
}

// Pumps the link until ready() holds; the client's pace is the pipe poll.
template <typename F>
void pump_until(int down, F ready, void (*idle)() = nullptr)
{
    (void)down;
    for (;;) {
        media_link::pump();
        if (ready()) return;
        if (idle) idle();
        pollfd pf{down, 0, 0};
        poll(&pf, 1, 2);
    }
}

// ---- A: the sender

struct Sender {
    video_test::SyntheticClip clip{g_run.width, g_run.height, g_run.frames};
    std::vector<uint8_t> yuv;
    T_VP_Image pic{};
    uint16_t last_stamp = 0xFFFF;
    uint32_t sent = 0;
    uint32_t last_fence_ms = 0;
    LogCapture* log;

    explicit Sender(LogCapture* l) : log(l)
    {
        const int w = g_run.width, h = g_run.height;
        VP_Init(nullptr);
        VP_HEnc_Set_Quality(g_run.quality);
        gVP_encode_width = static_cast<uint16_t>(w);
        gVP_encode_height = static_cast<uint16_t>(h);
        VP_HEnc_Init_Instance(h, w);
        gShowPureVideo = false;
        gLocal_VP->shown = &gLocal_VP->picture;
        VP_OS_DisposeImage(&gLocal_VP->picture);
        VP_OS_InitImage(&gLocal_VP->picture, h, w, 32);
        yuv.resize(static_cast<size_t>(w) * h * 3 / 2);
        VP_OS_InitImage(&pic, h, w, 32);
        pic.yuv = yuv.data();
        pic.yuv_size = static_cast<int32_t>(yuv.size());
        media_link::set_mobile_receiver(g_run.mobile);
    }
    ~Sender()
    {
        pic.yuv = nullptr;
        VP_OS_DisposeImage(&pic);
    }

    static bool sent_all()
    {
        int32_t fr, fw, z1, z2, fl;
        PIO_GetPoolCounts(gRFP_Stream, &fr, &fw, &z1, &z2, &fl);
        return fw == int32_t{kPIO_WritePool};
    }

    // The banner that tells B how many pictures went before it.
    void fence()
    {
        const uint32_t now = host_clock_ms();
        if (now - last_fence_ms < 20) return;
        last_fence_ms = now;
        media_link::send_banner(std::to_string(sent).c_str());
    }

    Sent picture(int n, int down)
    {
        const int w = g_run.width, h = g_run.height;
        // A stamp of its own for every picture: the next centisecond.
        pump_until(down, [&] { return static_cast<uint16_t>(ttp_os_time() / 10) != last_stamp; });
        clip.frame(g_run.still ? 0 : n, yuv.data(), yuv.data() + w * h, yuv.data() + w * h * 5 / 4);
        Sent s{};
        s.stamp = static_cast<uint16_t>(ttp_os_time() / 10);
        const uint16_t before_stamp = gHEnc->ref_stamp[3];
        VP_ProcVideoFrame(&pic);
        // A coded picture carries the stamp the pipeline gave it: a busy
        // machine can cross into the next centisecond between reading the
        // clock here and there. A marker for an unchanged picture leaves
        // the encoder as it was and keeps the stamp read here.
        if (gHEnc->ref_stamp[3] != before_stamp) s.stamp = gHEnc->ref_stamp[3];
        last_stamp = s.stamp;
        s.importance = gHEnc->last_importance;
        s.recon = digest(gLocal_VP->shown);
        ++sent;
        // Everything written has left before the fence follows it.
        pump_until(down, sent_all);
        last_fence_ms = 0;
        fence();
        s.new_groups = static_cast<uint32_t>(log->count("start new group"));
        s.no_buffer = static_cast<uint32_t>(log->count("GetBDT_WriteBuffer failed"));
        s.part_size = gRFP_BDT_packet_size.load();
        s.ok = 1;
        return s;
    }
};

Sender* g_sender = nullptr;

// ---- audio: A sends frames whose bytes, codec and stamp follow from their
// number; B's sink (on its receive thread) checks each.

constexpr uint16_t kCodec = 0x2040;

uint8_t audio_byte(uint32_t frame, uint32_t i) { return static_cast<uint8_t>(frame * 13 + i * 7); }
uint32_t audio_length(uint32_t frame) { return 37 + frame % 5; }  // every pad count

std::atomic<uint32_t> g_audio_seen{0}, g_audio_bad{0};

// B's answer: frames the sink took, those with wrong bytes, codec or stamp,
// and the link's own count.
struct AudioSeen {
    int32_t ok;
    uint32_t seen, bad, counted;
};

void audio_sink(void*, T_cP* party, const uint8_t* data, uint32_t length, uint16_t codec, uint16_t stamp,
                bool is_private)
{
    const uint32_t frame = stamp;
    bool ok = party == media_link::peer() && codec == kCodec && !is_private && length == audio_length(frame);
    for (uint32_t i = 0; ok && i < length; ++i) ok = data[i] == audio_byte(frame, i);
    if (!ok) g_audio_bad.fetch_add(1);
    g_audio_seen.fetch_add(1);
}

// A: n frames, each as soon as a send buffer is free.
uint32_t send_audio(int down, uint32_t n)
{
    uint32_t sent = 0;
    for (uint32_t f = 0; f < n; ++f) {
        uint32_t room = 0, head = 0;
        uint8_t* p = nullptr;
        pump_until(down, [&] { return (p = media_link::audio_payload_get(&room, &head)) != nullptr; });
        const uint32_t length = audio_length(f);
        if (room < length) return sent;
        for (uint32_t i = 0; i < length; ++i) p[i] = audio_byte(f, i);
        sent += media_link::audio_payload_write(p, head, length, kCodec, static_cast<uint16_t>(f));
    }
    return sent;
}

// ---- the icon: 40x30 pixels of 16 bits, a pattern both sides know.

constexpr int kIconBytes = 2400;

uint8_t icon_byte(int i) { return static_cast<uint8_t>(i * 29 + (i >> 7)); }

bool icon_matches(const T_VP_Image& icon)
{
    if (!icon.pixels || icon.width != 40 || icon.height != 30) return false;
    for (int r = 0; r < 30; ++r)
        for (int x = 0; x < 80; ++x)
            if (icon.pixels[static_cast<size_t>(r) * icon.row_bytes + x] != icon_byte(r * 80 + x)) return false;
    return true;
}

// ---- B: the receiver

std::map<uint16_t, uint64_t> g_shown;  // stamp -> digest of the picture shown

void on_shown(void*, uint16_t stamp) { g_shown[stamp] = digest(&media_link::peer()->vr->picture); }

// Waits until the stamp was shown, or (wait_fence) until A's banner says
// that picture n went before it.
Seen settle(int down, const Cmd& c, bool wait_fence)
{
    pump_until(down, [&] {
        return g_shown.count(c.stamp) || (wait_fence && banner_number() >= static_cast<uint32_t>(c.n) + 1);
    });
    Seen s{};
    s.ok = 1;
    auto it = g_shown.find(c.stamp);
    s.shown = it != g_shown.end();
    s.picture = s.shown ? it->second : 0;
    s.counts = media_link::counts();
    s.paused = media_link::peer()->video_paused;
    s.lag_drops = g_vqueue_drop;
    return s;
}

void node(int role, int up, int down)
{
    alarm(100);  // a node that hangs ends, and the parent fails on its pipe
    static LogCapture* log = new LogCapture;
    T_UdpImpair lossy{g_run.seed, g_run.drop_pm, 0, 0, 0, 0, 0};
    uint16_t port = 0;
    if (!media_link::start(&port, role == kB && g_run.seed ? &lossy : nullptr)) _exit(2);
    uint16_t ports[kRoles];
    e2e::write_all(up, &port, sizeof port);
    if (!e2e::read_all(down, ports, sizeof ports)) _exit(3);
    media_link::connect(ports[role == kA ? kB : kA]);
    media_link::open_bandwidth(true);
    if (role == kA) g_sender = new Sender(log);
    media_link::set_shown_hook(on_shown, nullptr);
    media_link::set_audio_sink(audio_sink, nullptr);
    for (;;) {
        Cmd c{};
        pump_until(down, [&] {
            pollfd pf{down, POLLIN, 0};
            return poll(&pf, 1, 0) > 0;
        }, role == kA ? +[] { g_sender->fence(); } : nullptr);
        if (!e2e::read_all(down, &c, sizeof c)) break;
        if (c.op == 'w') {
            // The link is up both ways once A holds B's request and B has
            // had bulk data from A: one of the banners A sends while idle.
            if (role == kA)
                pump_until(down, [] { return media_link::peer_seen() && media_link::peer_requests(); });
            else
                pump_until(down, [] { return media_link::peer_seen() && media_link::peer_banner()[0] != 0; });
            int32_t ok = 1;
            e2e::write_all(up, &ok, sizeof ok);
        } else if (c.op == 'a') {
            Sent s{};
            s.ok = send_audio(down, static_cast<uint32_t>(c.n)) == static_cast<uint32_t>(c.n);
            ++g_sender->sent;  // the banner now says the frames went before it
            e2e::write_all(up, &s, sizeof s);
        } else if (c.op == 'A') {
            // Until every frame came, or A's banner (after them) did.
            pump_until(down, [&] {
                return g_audio_seen.load() >= static_cast<uint32_t>(c.n) || banner_number() >= 1;
            });
            const AudioSeen s{1, g_audio_seen.load(), g_audio_bad.load(), media_link::counts().audio_frames};
            e2e::write_all(up, &s, sizeof s);
        } else if (c.op == 'i') {
            uint8_t block[kIconBytes];
            for (int i = 0; i < kIconBytes; ++i) block[i] = icon_byte(i);
            const int32_t ok = VT_AuxWrite(block, 2, kIconBytes, 1, nullptr, 0) == 0;
            e2e::write_all(up, &ok, sizeof ok);
        } else if (c.op == 'I') {
            pump_until(down, [] { return media_link::counts().icons >= 1; });
            const int32_t ok = icon_matches(media_link::peer()->icon);
            e2e::write_all(up, &ok, sizeof ok);
        } else if (c.op == 'f') {
            Sent s = g_sender->picture(c.n, down);
            e2e::write_all(up, &s, sizeof s);
        } else if (c.op == 'k' || c.op == 's') {
            Seen s = settle(down, c, c.op == 's');
            e2e::write_all(up, &s, sizeof s);
        } else {
            break;
        }
    }
    if (role == kA) {
        delete g_sender;
        VP_HEnc_Delete_Instance();
    }
    if (const char* dir = getenv("DK_E2E_LOGS")) {
        const std::string path = std::string(dir) + "/media" + std::to_string(role) + ".log";
        if (FILE* f = fopen(path.c_str(), "w")) {
            for (const auto& l : log->lines()) fprintf(f, "%s\n", l.c_str());
            fclose(f);
        }
    }
    e2e::Result r{};
    r.ok = media_link::stop();
    e2e::write_all(up, &r, sizeof r);
}

class MediaLink : public ::testing::Test {
protected:
    void start(const Scenario& s)
    {
        g_run = s;
        ASSERT_TRUE(e2e::spawn_nodes(kRoles, c, ports, [](int i, int up, int down) { node(i, up, down); }));
        started = true;
        for (int i = 0; i < kRoles; ++i) {
            Cmd w{'w', 0, 0};
            int32_t ok = 0;
            ASSERT_TRUE(e2e::write_all(c[i].down, &w, sizeof w) && e2e::read_all(c[i].up, &ok, sizeof ok)) << i;
        }
    }
    void TearDown() override
    {
        if (!started) return;
        for (int i = 0; i < kRoles; ++i) {
            Cmd e{'e', 0, 0};
            e2e::write_all(c[i].down, &e, sizeof e);
            e2e::Result r{};
            EXPECT_TRUE(e2e::finish(c[i], &r)) << "node " << i;
            EXPECT_TRUE(r.ok) << "node " << i << ": engine buffers not all back";
        }
    }
    Sent send(int n)
    {
        Cmd cmd{'f', n, 0};
        Sent s{};
        EXPECT_TRUE(e2e::write_all(c[kA].down, &cmd, sizeof cmd) && e2e::read_all(c[kA].up, &s, sizeof s));
        return s;
    }
    // Key frames: B waits until shown (acknowledged data always arrives);
    // other pictures: until shown or A's banner has passed them.
    Seen seen(int n, uint16_t stamp, bool key)
    {
        Cmd cmd{key ? 'k' : 's', n, stamp};
        Seen s{};
        EXPECT_TRUE(e2e::write_all(c[kB].down, &cmd, sizeof cmd) && e2e::read_all(c[kB].up, &s, sizeof s));
        return s;
    }

    e2e::Child c[kRoles];
    uint16_t ports[kRoles] = {};
    bool started = false;
};

class EverySize : public MediaLink, public ::testing::WithParamInterface<int> {};

TEST_P(EverySize, PictureEqualsTheSendersReconstructionStampByStamp)
{
    Scenario s;
    s.width = GetParam();
    s.height = s.width * 3 / 4;
    ASSERT_NO_FATAL_FAILURE(start(s));
    std::vector<int> levels;
    uint32_t lag_drops = 0;
    bool dropped = false;  // since the last importance 0-2 picture
    for (int n = 0; n < s.frames; ++n) {
        const Sent a = send(n);
        ASSERT_TRUE(a.ok) << n;
        levels.push_back(a.importance);
        const Seen b = seen(n, a.stamp, n == 0);
        ASSERT_TRUE(b.ok) << n;
        // On a busy machine B's reading can lag; the reader then drops an
        // importance-3 picture, as it should, and those that depend on it
        // wait for the next importance 0-2 picture.
        if (b.lag_drops != lag_drops) {
            lag_drops = b.lag_drops;
            dropped = true;
            continue;
        }
        if (dropped && a.importance == 3 && !b.shown) continue;
        if (a.importance < 3) dropped = false;
        EXPECT_TRUE(b.shown) << "picture " << n << " importance " << a.importance << " parts " << b.counts.video_parts
                             << " shown " << b.counts.shown << " resyncs " << b.counts.resyncs;
        EXPECT_EQ(b.picture, a.recon) << "picture " << n << " importance " << a.importance;
    }
    RecordProperty("lag_drops", static_cast<int>(lag_drops));
    // Every level was carried: a key frame first, then 1, 2 and 3.
    EXPECT_EQ(levels[0], 0);
    for (int level : {1, 2, 3}) EXPECT_NE(std::count(levels.begin(), levels.end(), level), 0) << level;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EverySize, ::testing::Values(80, 160, 320, 640),
                         [](const auto& i) { return "W" + std::to_string(i.param); });

TEST_F(MediaLink, LargeFrameGoesInSeveralGroupsAndArrivesWhole)
{
    // At the best quality the cut to the second scene makes a 640x480
    // picture of more than 16380 bytes.
    Scenario s;
    s.width = 640;
    s.height = 480;
    s.frames = 6;
    s.quality = 10;
    ASSERT_NO_FATAL_FAILURE(start(s));
    uint32_t groups = 0, most = 0, new_groups = 0, no_buffer = 0, part_size = 0;
    for (int n = 0; n < s.frames; ++n) {
        const Sent a = send(n);
        ASSERT_TRUE(a.ok) << n;
        const Seen b = seen(n, a.stamp, n == 0);
        ASSERT_TRUE(b.ok) << n;
        EXPECT_TRUE(b.shown) << "picture " << n;
        EXPECT_EQ(b.picture, a.recon) << "picture " << n;
        most = std::max(most, b.counts.video_groups - groups);
        groups = b.counts.video_groups;
        new_groups = a.new_groups;
        no_buffer = a.no_buffer;
        part_size = a.part_size;
    }
    RecordProperty("part_size", static_cast<int>(part_size));
    EXPECT_GE(new_groups, 1u);
    EXPECT_GE(most, 2u) << "no picture came in more than one group";
    EXPECT_EQ(no_buffer, 0u) << "the sender ran out of send buffers";
}

TEST_F(MediaLink, StillPictureToAMobileReceiverSendsFifteenMarkersThenAPicture)
{
    Scenario s;
    s.still = true;
    s.mobile = true;
    ASSERT_NO_FATAL_FAILURE(start(s));
    Seen b{};
    uint16_t last = 0;
    uint64_t last_recon = 0;
    for (int n = 0; n < 17; ++n) {
        const Sent a = send(n);
        ASSERT_TRUE(a.ok) << n;
        b = seen(n, a.stamp, n == 0);
        ASSERT_TRUE(b.ok) << n;
        EXPECT_EQ(b.counts.markers, n == 0 ? 0u : std::min(n, 15)) << n;
        EXPECT_EQ(b.counts.shown, n < 16 ? 1u : 2u) << n;
        last = a.stamp;
        last_recon = a.recon;
    }
    EXPECT_TRUE(b.shown) << last;
    EXPECT_EQ(b.picture, last_recon);
}

// B loses a tenth of what it receives (seeded), and parts the engine could
// not send at once may come later, so which picture a loss hits is left to
// the run. What must hold whatever it hits: a picture B shows is always A's
// reconstruction of that stamp, never a broken one; a lost importance-3
// picture stops only the pictures that depend on it, and pictures resume
// at the next importance 0-2 picture; and the resync never comes, since an
// importance-1 picture refers to the key frame, which acknowledged data
// always delivers. A runs until it has seen a lost importance-3 picture and
// the recovery after it.
TEST_F(MediaLink, LostPicturesNeverShowBrokenOnesAndRecoverAtTheNextSafeLevel)
{
    Scenario s;
    s.frames = 240;
    s.seed = 20261215;
    s.drop_pm = 100;
    ASSERT_NO_FATAL_FAILURE(start(s));
    uint32_t lost3 = 0, recovered = 0;
    bool gap = false;  // an importance-3 picture did not show since the last importance 0-2 one that did
    Seen b{};
    for (int n = 0; n < s.frames && !(lost3 && recovered); ++n) {
        const Sent a = send(n);
        ASSERT_TRUE(a.ok) << n;
        b = seen(n, a.stamp, n == 0);
        ASSERT_TRUE(b.ok) << n;
        if (b.shown) {
            EXPECT_EQ(b.picture, a.recon) << "picture " << n << " importance " << a.importance;
        }
        if (a.importance == 3 && !b.shown) {
            ++lost3;
            gap = true;
        } else if (a.importance < 3 && b.shown) {
            recovered += gap;
            gap = false;
        }
    }
    EXPECT_GT(lost3, 0u);
    EXPECT_GT(recovered, 0u);
    EXPECT_EQ(b.counts.resyncs, 0u);
    EXPECT_FALSE(b.paused);
}

TEST_F(MediaLink, AudioFramesAndAnIconArriveWhole)
{
    ASSERT_NO_FATAL_FAILURE(start(Scenario{}));
    constexpr int kFrames = 50;
    Cmd cmd{'a', kFrames, 0};
    Sent a{};
    ASSERT_TRUE(e2e::write_all(c[kA].down, &cmd, sizeof cmd) && e2e::read_all(c[kA].up, &a, sizeof a));
    EXPECT_TRUE(a.ok);
    cmd = Cmd{'A', kFrames, 0};
    AudioSeen b{};
    ASSERT_TRUE(e2e::write_all(c[kB].down, &cmd, sizeof cmd) && e2e::read_all(c[kB].up, &b, sizeof b));
    EXPECT_EQ(b.seen, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(b.bad, 0u);
    EXPECT_EQ(b.counted, static_cast<uint32_t>(kFrames));
    // The icon as an acknowledged-data object in pieces, put together at B.
    for (const char op : {'i', 'I'}) {
        cmd = Cmd{op, 0, 0};
        int32_t ok = 0;
        ASSERT_TRUE(e2e::write_all(c[op == 'i' ? kA : kB].down, &cmd, sizeof cmd) &&
                    e2e::read_all(c[op == 'i' ? kA : kB].up, &ok, sizeof ok));
        EXPECT_TRUE(ok) << op;
    }
}

}  // namespace
