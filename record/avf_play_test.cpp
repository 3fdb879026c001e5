// Playback on the fake stream and clock: how packets are rewritten, when
// they are released (on time, late, held, across the 655.36-s wrap), self
// and session recordings opening their parties, the end of the file,
// looping to the peers, files that must not play, and the messages,
// photos, icons and welcome recording that ride on playback.
#include "record/avf_play.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "core/uc_calls.h"
#include "crypto/sec_hash.h"
#include "host/dialog.h"
#include "host/file_test_root.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/messages.h"
#include "record/avf_export.h"
#include "record/avf_record.h"
#include "record/avf_record_id.h"
#include "record/avf_welcome.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/record/play_fakes.h"
#include "tests/support/record/movie_settings.h"
#include "tests/support/record/record_fakes.h"
#include "tests/support/video/movie_probe.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRecorder = 0x0A000009;
constexpr uint32_t kBob = 0x0A000022;

Bytes rec(uint8_t type, const Bytes& data)
{
    Bytes b(4);
    be_put32(b.data(), avf_nwx_head(type, static_cast<uint32_t>(data.size())));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes entry(uint16_t time, const Bytes& packet)
{
    Bytes b(4);
    be_put16(b.data(), time);
    be_put16(b.data() + 2, static_cast<uint16_t>(packet.size()));
    b.insert(b.end(), packet.begin(), packet.end());
    return b;
}

Bytes escape(uint16_t time)
{
    return {static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time), 0xFF, 0xFF};
}

// A media-flow packet of kind and n bytes from (address, port); byte 12 on
// carries fill.
Bytes packet(uint32_t kind, size_t n, uint32_t address, uint16_t port, uint8_t fill = 0)
{
    Bytes p(n, fill);
    be_put16(p.data(), RFP_Word(kind, static_cast<uint32_t>(n)));
    be_put16(p.data() + kHead_SPort, port);
    be_put32(p.data() + kHead_SAddr, address);
    if (n > kHead_AC + 4) be_put32(p.data() + kHead_AC, 0xACACACAC);
    return p;
}

Bytes user(const char* name)
{
    Bytes u(kNwX_UserBytes, 0);
    memcpy(u.data(), name, strlen(name));
    return u;
}

Bytes picfmt(uint16_t h, uint16_t w, uint8_t bits)
{
    Bytes d(8, 0);
    be_put16(d.data(), h);
    be_put16(d.data() + 2, w);
    d[4] = bits;
    return d;
}

Bytes route(uint32_t remote, uint32_t local, uint16_t rport, uint16_t lport)
{
    Bytes d(12, 0);
    be_put32(d.data(), remote);
    be_put32(d.data() + 4, local);
    be_put16(d.data() + 8, rport);
    be_put16(d.data() + 10, lport);
    return d;
}

// A self recording by kRecorder: its header section, then one entry per
// time (the first a source announcement, then acknowledged data, whose
// byte 12 is 'K' for a key frame).
Bytes self_recording(const std::vector<uint16_t>& times, bool first_saa = true)
{
    Bytes f = {0x83, 1, 0, 0};
    f.resize(8);
    be_put32(f.data() + 4, kRecorder);
    f = cat({f, rec(kNwX_Vers, Bytes(32, 0)), rec(kNwX_User, user("alice")),
             rec(kNwX_Info, {0, 0, 0, 50, 0, 0, 0x07, 0xD0, 0, 0, 0, 0}), rec(kNwX_PicFmt, picfmt(120, 160, 16)),
             rec(kNwX_End, {})});
    for (size_t i = 0; i < times.size(); i++) {
        const bool saa = i == 0 && first_saa;
        f = cat({f, entry(times[i], saa ? packet(kRFP_SAA, 28, kRecorder, 0x1234)
                                        : packet(kRFP_ADT, 16, kRecorder, 0x1234, i == 1 ? 'K' : 7))});
    }
    return f;
}

// A session by kRecorder whose second section is bob's (his route and
// then his record id, sealed as the recorder seals it), with an
// announcement and bulk data from him.
Bytes session_naming_bob()
{
    sec_init(1, 2);   // the statement's checksum
    T_AvfRecordId id{};
    strncpy(id.user.name, "bob", sizeof id.user.name - 1);
    memcpy(id.user.pin, "1234", 4);
    strncpy(id.display, "example.org", kAvfDisplayMax);
    id.code = 2;
    Bytes st(128);
    st.resize(avf_compose_record_id(st.data(), static_cast<uint32_t>(st.size()), kAvfSt_RecordId, &id, false));
    Bytes f = {0x84, 1, 0x03, 0xE8, 0, 0, 0, 0};
    be_put32(f.data() + 4, kRecorder);
    return cat({f, rec(kNwX_Session, {}), rec(kNwX_Route, route(kRecorder, kRecorder, 7000, 7000)),
                rec(kNwX_Vers, Bytes(32, 0)), rec(kNwX_User, user("me")), rec(kNwX_End, {}),
                entry(1000, packet(kRFP_SAA, 28, kRecorder, 7000)), escape(0),
                rec(kNwX_Route, route(kBob, kRecorder, 0x1234, 7000)), rec(kNwX_Statement, st),
                rec(kNwX_Vers, Bytes(32, 0)), rec(kNwX_User, user("bob")), rec(kNwX_End, {}),
                entry(1010, packet(kRFP_SAA, 28, kBob, 0x1234)), entry(1020, packet(kRFP_BDT, 16, kBob, 0x1234))});
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        record_fake::reset();
        play_fake::reset();
        AVF_Init(0, 0, 0, 1);
    }
    void TearDown() override
    {
        AVF_Stop_Playout(0);
        gAVF_playToNet = 0;
        AVF_Shutdown();
        record_fake::reset();
    }
    void write(const char* name, const Bytes& b)
    {
        std::ofstream(root.data() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static bool exists(const HostFileTestRoot& r, const char* name)
    {
        return std::ifstream(r.data() + "/" + name).good();
    }
    // A fresh start for a row of a table: no playback, no parties.
    static void fresh()
    {
        AVF_Stop_Playout(0);
        record_fake::reset();
        play_fake::reset();
    }
    int32_t play(const char* name, int32_t export_flag = 0)
    {
        T_AvFile f;
        av_File_InitFile(&f);
        if (av_File_FromPath(&f, (std::string("Dornak:") + name).c_str()) != 0) return 0;
        return AVF_OpenPlayFile(&f, export_flag);
    }
    // One 10-ms release tick per cs for n cs, the maintenance every 20.
    void run(uint32_t n, const std::function<void(uint32_t)>& each = nullptr)
    {
        for (uint32_t i = 0; i < n; i++) {
            if (each) each(i);
            if (i % 20 == 0) AVF_Maint();
            AVF_I_PlayOutPackets(0);
            record_fake::advance_cs(1);
        }
    }
    // Release times relative to the first release.
    static std::vector<uint32_t> offsets()
    {
        std::vector<uint32_t> out;
        const auto& r = play_fake::state().released;
        for (const auto& x : r) out.push_back(x.at - r.front().at);
        return out;
    }
    HostFileTestRoot root;
    LogCapture log;
};

TEST_F(Playback, PacketsAreRewrittenToComeFromTheirPlaybackParty)
{
    struct Case {
        uint32_t kind;
        bool self;
        uint16_t port;       // the source port afterwards
        bool to_local;       // an announcement's destination and access code
    } cases[] = {
        {kRFP_BDT, true, kAVF_SelfPort, false},     {kRFP_ADT, true, kAVF_SelfPort, false},
        {kRFP_BDT_Enc, false, 0xED34, false},       {kRFP_ADT_Enc, false, 0xED34, false},
        {kRFP_SAA, true, kAVF_SelfPort, true},      {kRFP_SAA, false, 0xED34, true},
        {kRFP_REQ, false, 0x1234, false},           {kRFP_ERR, true, 0x1234, false},
    };
    for (const Case& c : cases) {
        Bytes p = packet(c.kind, 28, kRecorder, 0x1234);
        avf_rewrite_packet(p.data(), static_cast<uint32_t>(p.size()), c.self, 0x0A000001, 9100);
        EXPECT_EQ(be_get16(p.data() + kHead_SPort), c.port) << c.kind;
        EXPECT_EQ(be_get32(p.data() + kHead_SAddr), kRecorder) << c.kind;
        EXPECT_EQ(be_get32(p.data() + kHead_AC), c.to_local ? 0u : 0xACACACACu) << c.kind;
        EXPECT_EQ(be_get32(p.data() + kHead_DAddr), c.to_local ? 0x0A000001u : 0u) << c.kind;
    }
    // A packet too short for the port is left alone.
    Bytes tiny = {0x02, 0x01, 0x12};
    avf_rewrite_packet(tiny.data(), 3, true, 1, 2);
    EXPECT_EQ(tiny, (Bytes{0x02, 0x01, 0x12}));
}

// Each row plays a self recording whose entries have the given file times
// while something holds release for a while; the release times say whether
// the origin moved and whether anything was skipped.
TEST_F(Playback, ReleaseKeepsRecordedSpacingAndResynchronisesLatePackets)
{
    enum Hold { kNone, kNoLocalFwd, kDeferred, kPaused };
    struct Case {
        const char* name;
        std::vector<uint16_t> times;
        Hold hold;
        uint32_t from, to;     // cs after the first release
        std::vector<uint32_t> expected;
    } cases[] = {
        {"on time", {100, 110, 150, 400}, kNone, 0, 0, {0, 10, 50, 300}},
        {"3 cs late stays on the origin", {100, 110, 120}, kNoLocalFwd, 5, 13, {0, 13, 20}},
        {"30 cs late moves the origin", {100, 110, 120, 200, 210}, kNoLocalFwd, 5, 40, {0, 40, 50, 130, 140}},
        {"deferred packets hold release", {100, 110, 120, 200}, kDeferred, 5, 40, {0, 40, 50, 130}},
        {"a pause skips nothing", {100, 110, 120, 130}, kPaused, 5, 100, {0, 100, 110, 120}},
        {"the 655.36-s wrap", {65500, 65530, 20, 40}, kNone, 0, 0, {0, 30, 30, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        write("self.dkm", self_recording(c.times));
        ASSERT_EQ(play("self.dkm"), 1);
        uint32_t first = 0;
        run(600, [&](uint32_t) {
            const auto& rel = play_fake::state().released;
            if (rel.empty()) return;
            if (!first) first = rel.front().at;
            const uint32_t t = record_fake::state().now_cs - first;
            const bool held = c.hold != kNone && t >= c.from && t < c.to;
            play_fake::state().local_fwd = !(held && c.hold == kNoLocalFwd);
            play_fake::state().deferred = held && c.hold == kDeferred ? kAVF_MaxDeferred + 1 : 0;
            if (c.hold == kPaused && t == c.from) AVF_com_playout_pause(1);
            if (c.hold == kPaused && t == c.to) AVF_com_playout_pause(0);
        });
        EXPECT_EQ(offsets(), c.expected);
        EXPECT_FALSE(AVF_Playing()) << "the file ended and its party closed";
    }
    EXPECT_TRUE(log.has("AVF missed playout time -30"));
    EXPECT_TRUE(log.has("Pause playout no LocalFw"));
    EXPECT_TRUE(log.has("Pause playout ndb 9"));
}

// Data recorded right behind its source's announcement waits until the
// client has answered the announcement; then it keeps its spacing from
// that moment and nothing is lost.
TEST_F(Playback, DataBehindAnAnnouncementWaitsForTheClientsAnswer)
{
    write("self.dkm", self_recording({100, 100, 100, 130}));
    play_fake::state().client_caught_up = false;
    ASSERT_EQ(play("self.dkm"), 1);
    run(60);
    const auto& rel = play_fake::state().released;
    ASSERT_EQ(rel.size(), 1u) << "only the announcement";
    EXPECT_EQ(RFP_Kind(be_get16(rel[0].bytes.data())), kRFP_SAA);
    play_fake::state().client_caught_up = true;
    run(200);
    ASSERT_EQ(rel.size(), 4u);
    EXPECT_EQ(rel[2].at, rel[1].at);
    EXPECT_EQ(rel[3].at - rel[1].at, 30u);
    for (size_t i = 1; i < rel.size(); i++) EXPECT_EQ(RFP_Kind(be_get16(rel[i].bytes.data())), kRFP_ADT) << i;
    EXPECT_FALSE(AVF_Playing());
}

TEST_F(Playback, SelfRecordingOpensOneMarkedPartyAndClosesItAtTheEnd)
{
    write("self.dkm", self_recording({100, 110, 120}));
    ASSERT_EQ(play("self.dkm"), 1);
    EXPECT_TRUE(AVF_Playing());
    EXPECT_TRUE(play_fake::state().capture_paused);
    T_CC* cc = CC_FindCC(kRecorder, kAVF_SelfPort);
    ASSERT_NE(cc, nullptr);
    ASSERT_NE(cc->cp, nullptr);
    EXPECT_STREQ(cc->name, "alice");
    EXPECT_EQ(cc->local_laddr, gUDP_Local_IP);
    EXPECT_EQ(cc->cp->requested_mask, 0xFFFFFFFFu);
    EXPECT_EQ(cc->cp->display_mode, 2) << "grown to the 160 x 120 picture";
    run(100);
    ASSERT_EQ(play_fake::state().released.size(), 3u);
    for (const auto& r : play_fake::state().released) {
        EXPECT_EQ(r.address, gUDP_Local_IP);
        EXPECT_EQ(r.port, kAVF_ReadPort);
        EXPECT_EQ(be_get16(r.bytes.data() + kHead_SPort), kAVF_SelfPort);
    }
    EXPECT_EQ(cc->state, kCC_PlaybackClosed);
    EXPECT_FALSE(AVF_Playing());
    EXPECT_FALSE(play_fake::state().capture_paused);
    EXPECT_EQ(play_fake::state().free_reads.size(), 50u) << "every buffer went back";
}

TEST_F(Playback, FilesThatMustNotPlay)
{
    Bytes content = self_recording({100, 110});
    content[0] = 0xC3;
    Bytes long_entry = cat({self_recording({100, 110}), {0, 120, 0x05, 0x79}});
    const Bytes whole = self_recording({100});
    const Bytes cut(whole.begin(), whole.begin() + 30);
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t result;
        const char* line;   // logged
        size_t released;
    } cases[] = {
        {"no_saa.dkm", self_recording({100, 110}, false), 0, "PlayFile_V3 no SAA failure", 0},
        {"content.dkm", content, 0, nullptr, 0},
        {"cut.dkm", cut, 0, "End of file", 0},
        {"long.dkm", long_entry, 1, "bad length error", 2},
        {"header_cut.dkm", cat({self_recording({100, 110}), {0, 120}}), 1, "Read header error", 2},
        {"packet_cut.dkm", cat({self_recording({100, 110}), {0, 120, 0, 50, 1, 2, 3}}), 1, "Read length error", 2},
        {"kind.dkm", Bytes{0x85, 1, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        log.clear();
        write(c.name, c.bytes);
        EXPECT_EQ(play(c.name), c.result);
        run(100);
        if (c.line) {
            EXPECT_TRUE(log.has(c.line));
        }
        if (c.result) {
            const std::vector<std::string> lines = log.lines();
            EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l == "Set iTrack fH_RID" || l == "Set iTrack fH_RID\n"; }),
                      lines.end())
                << "the self section's track line";
        }
        EXPECT_EQ(play_fake::state().released.size(), c.released);
        EXPECT_FALSE(AVF_Playing());
        EXPECT_FALSE(gAVF_read_file.open);
    }
    fresh();
    EXPECT_EQ(play("content.dkm"), 0);
    EXPECT_EQ(play_fake::state().content_files, std::vector<std::string>{"content.dkm"});
}

TEST_F(Playback, SessionRecordingMakesAPartyPerSectionWithFlippedPorts)
{
    Bytes pixels(160 * 120 * 2);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 13);
    Bytes f = {0x84, 1, 0x03, 0xE8, 0, 0, 0, 0};
    be_put32(f.data() + 4, kRecorder);
    f = cat({f, rec(kNwX_Session, {}), rec(kNwX_Route, route(kRecorder, kRecorder, 7000, 7000)),
             rec(kNwX_Vers, Bytes(32, 0)), rec(kNwX_User, user("me")), rec(kNwX_End, {}),
             entry(1000, packet(kRFP_SAA, 28, kRecorder, 7000)),
             // bob joins: a picture of an accepted size, a key-frame store,
             // then a second section with an unaccepted picture format.
             escape(0), rec(kNwX_Route, route(kBob, kRecorder, 0x1234, 7000)), rec(kNwX_Addr, {0, 0, 0, 1}),
             rec(kNwX_Vers, Bytes(32, 0)), rec(kNwX_User, user("bob")), rec(kNwX_PicFmt, picfmt(120, 160, 16)),
             rec(kNwX_Picture, pixels), rec(kNwX_KeyStore, {1, 2, 3}), rec(kNwX_End, {}),
             entry(1010, packet(kRFP_SAA, 28, kBob, 0x1234)), entry(1020, packet(kRFP_BDT, 16, kBob, 0x1234)),
             escape(0), rec(kNwX_Route, route(kBob + 1, kRecorder, 0x2222, 7000)), rec(kNwX_User, user("carol")),
             rec(kNwX_PicFmt, picfmt(31, 40, 16)), rec(kNwX_Picture, Bytes(40 * 31 * 2, 1)), rec(kNwX_End, {})});
    write("session.dkm", f);
    ASSERT_EQ(play("session.dkm"), 1);
    T_CC* me = CC_FindCC(kRecorder, 7000 ^ kAVF_SessionPortFlip);
    ASSERT_NE(me, nullptr);
    ASSERT_NE(me->cp, nullptr);
    EXPECT_TRUE(me->cp->records_local) << "the first section is the recorder's own";
    run(200);
    T_CC* bob = CC_FindCC(kBob, 0x1234 ^ kAVF_SessionPortFlip);
    T_CC* carol = CC_FindCC(kBob + 1, 0x2222 ^ kAVF_SessionPortFlip);
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(carol, nullptr);
    ASSERT_NE(bob->cp, nullptr);
    EXPECT_FALSE(bob->cp->records_local);
    ASSERT_NE(bob->cp->vr, nullptr);
    const T_VP_Image& pic = bob->cp->vr->picture;
    ASSERT_EQ(pic.width, 160);
    EXPECT_EQ(Bytes(pic.pixels, pic.pixels + pixels.size()), pixels);
    EXPECT_EQ(record_fake::state().stores[bob->cp->vr], (Bytes{1, 2, 3}));
    ASSERT_NE(carol->cp, nullptr);
    EXPECT_EQ(carol->cp->vr, nullptr) << "40 x 31 is no picture a party takes";
    const auto& rel = play_fake::state().released;
    ASSERT_EQ(rel.size(), 3u);
    EXPECT_EQ(be_get16(rel[1].bytes.data() + kHead_SPort), 0x1234 ^ kAVF_SessionPortFlip);
    EXPECT_EQ(be_get32(rel[1].bytes.data() + kHead_DAddr), gUDP_Local_IP);
    EXPECT_EQ(offsets(), (std::vector<uint32_t>{0, 10, 20}));
}

// A session played after its call: the record-id statement of bob's
// section names a contact whose call-control record the live call left
// behind, with the access code that call gave. The party plays on that
// record, under the section's own code (as a contact made for the playback
// would), not the live one: the engine takes the played packets only from
// a source of the code its route was set with.
TEST_F(Playback, APartyNamedByALiveCallsContactTakesThePlayedAccessCode)
{
    T_Uc* bob_uc = record_fake::add_contact("example.org", "bob");
    memcpy(bob_uc->uid.name.pin, "1234", 4);
    record_fake::state().contacts.back().user = bob_uc->uid.name;
    bob_uc->cc = CC_com_open_user(bob_uc, "bob", "", 2);
    ASSERT_NE(bob_uc->cc, nullptr);
    bob_uc->cc->remote_sac = 0x5A5A5A5A;   // from the call that ended
    write("after_call.dkm", session_naming_bob());
    ASSERT_EQ(play("after_call.dkm"), 1);
    run(200);
    T_CC* bob = bob_uc->cc;
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(bob->cp, nullptr);
    EXPECT_TRUE(bob->cp->playback) << "the contact's own record plays bob";
    EXPECT_EQ(bob->remote_addr, kBob);
    EXPECT_EQ(bob->remote_port, 0x1234 ^ kAVF_SessionPortFlip);
    EXPECT_EQ(bob->remote_sac, 0u) << "the live call's access code stayed";
}

// A session whose bob section names a contact in a live call, by record id
// or by the endpoint of that call: the call's record, its state and its
// connection stay as they were; the named party plays apart or not at all.
TEST_F(Playback, APlayedPartyNeverTakesALiveCall)
{
    const struct {
        const char* what;
        bool same_endpoint;   // the file names the live call's own endpoint
    } cases[] = {{"named by its record id", false}, {"named by its endpoint", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        T_Uc* bob_uc = record_fake::add_contact("example.org", "bob");
        memcpy(bob_uc->uid.name.pin, "1234", 4);
        record_fake::state().contacts.back().user = bob_uc->uid.name;
        T_CC* call = CC_com_open_user(bob_uc, "bob", "", 2);
        ASSERT_NE(call, nullptr);
        bob_uc->cc = call;
        bob_uc->st = kUcst_Connected;
        bob_uc->tc = reinterpret_cast<T_ComTtpTc*>(&record_fake::state());
        call->state = kCC_Connected;
        call->remote_addr = kBob;
        call->remote_port = c.same_endpoint ? (0x1234 ^ kAVF_SessionPortFlip) : 9940;
        call->remote_sac = 0x5A5A5A5A;
        const T_CC before = *call;
        write("live.dkm", session_naming_bob());
        play("live.dkm");
        run(200);
        EXPECT_EQ(bob_uc->cc, call);
        EXPECT_EQ(call->state, kCC_Connected);
        EXPECT_EQ(call->cp, before.cp);
        EXPECT_EQ(call->remote_addr, before.remote_addr);
        EXPECT_EQ(call->remote_port, before.remote_port);
        EXPECT_EQ(call->remote_sac, before.remote_sac);
        EXPECT_EQ(call->local_laddr, before.local_laddr);
        EXPECT_EQ(bob_uc->st, kUcst_Connected);
        EXPECT_FALSE(record_fake::called("com_user_disconnect_uc"));
        bob_uc->tc = nullptr;
    }
}

TEST_F(Playback, PlayingToThePeersLoopsTheFile)
{
    write("loop.dkm", self_recording({100, 110}));
    AVF_PlayFileToNet("Dornak:loop.dkm");
    run(300);
    EXPECT_GE(play_fake::state().released.size(), 4u);
    EXPECT_GE(log.count("Auto loop back"), 1);
    int opens = 0;
    for (const std::string& c : record_fake::state().calls) opens += c == "CC_AVF_PB_Open alice";
    EXPECT_GE(opens, 2) << "the party closes and opens again";
    T_CC* cc = CC_FindCC(kRecorder, kAVF_SelfPort);
    ASSERT_NE(cc, nullptr);
    EXPECT_TRUE(cc->cp->video_reflected) << "its media go on to the peers";
    AVF_Stop_Playout(0);
    gAVF_playToNet = 0;
    run(100);
    EXPECT_FALSE(AVF_Playing());
}

TEST_F(Playback, MessageKindsByNameIgnoreCase)
{
    const struct {
        const char* path;
        uint8_t kind;
    } cases[] = {
        {"Dornak:m:0001a.DKM", 'A'}, {"Dornak:m:0001A.dkm", 'A'}, {"x:v.DkM", 'V'},
        {"photo.JPG", 'P'},          {"a.dkm.txt", 0},            {"dkm", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(avf_message_kind(c.path), c.kind) << c.path;
}

TEST_F(Playback, AnAudioMessagePlaysInThePartyWindowAndReportsItsEnd)
{
    write("0001a.DKM", self_recording({100, 110, 120}));
    T_Uc* bob = record_fake::add_contact("example.org", "bob");
    T_CC cc{};
    T_cP cp{};
    strcpy(cp.name, "bob");
    cc.cp = &cp;
    cc.uc = bob;
    cp.cc = &cc;
    AVF_com_play_path("Dornak:0001a.DKM", &cc, 1600000000, 0, 9, 2);
    EXPECT_TRUE(AVF_Playing());
    auto& panels = play_fake::state().panels;
    ASSERT_EQ(panels.count(&cp), 1u);
    EXPECT_EQ(panels[&cp].kind, 'A');
    EXPECT_EQ(panels[&cp].status, 9);
    EXPECT_EQ(panels[&cp].kb, 1u);
    EXPECT_TRUE(panels[&cp].playing);
    EXPECT_EQ(play_fake::state().video_text[&cp], uss(kAVF_AudioMessageText));
    EXPECT_EQ(cp.status_mode, kAVF_StatusMessage);
    EXPECT_FALSE(AVF_Record_Local_Replay()) << "no replay remains of a message";
    run(100);
    EXPECT_EQ(play_fake::state().completed, std::vector<T_Uc*>{bob});
    AVF_com_play_status_change(&cc, 1600000000, 10, 1);
    EXPECT_EQ(panels[&cp].status, 10);
    AVF_com_play_status_change(&cc, 1, 11, 1);
    EXPECT_EQ(panels[&cp].status, 10) << "another message's change leaves the panel";
    AVF_com_play_none(&cc);
    EXPECT_EQ(panels.count(&cp), 0u);
    EXPECT_EQ(cp.status_mode, 0);
    // A message file that is not there is reported at the next pass.
    AVF_com_play_path("Dornak:gone_A.dkm", &cc, 1, 0, 9, 0);
    run(25);
    EXPECT_EQ(play_fake::state().completed.size(), 2u);
}

TEST_F(Playback, PhotosShowInTheWindowOrTheContentWindow)
{
    write("snap.jpg", {'J', 'P', 'G', 10, 20, 30});
    EXPECT_TRUE(AVF_Play_JPG("Dornak:snap.jpg", nullptr, 0));
    EXPECT_EQ(play_fake::state().photos, std::vector<std::string>{"Dornak:snap.jpg"});
    T_CC cc{};
    T_cP cp{};
    cc.cp = &cp;
    ASSERT_TRUE(AVF_Play_JPG("Dornak:snap.jpg", &cc, 1));
    ASSERT_NE(cp.vr, nullptr);
    const T_VP_Image& pic = cp.vr->picture;
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.height, 240);
    EXPECT_EQ(pic.depth, 32);
    EXPECT_EQ(pic.pixels[4 * 100 + 1], 10);
    EXPECT_EQ(pic.pixels[4 * 100 + 3], 30);
}

TEST_F(Playback, IconsComeFromPhotosAndVideoMessagesOnlyAtFourToThree)
{
    write("snap.jpg", {'J', 'P', 'G', 0xF8, 0x00, 0x08});
    write("m_V.dkm", self_recording({100, 110}));   // its second entry is a key frame
    write("m_A.dkm", self_recording({100, 110}));
    write("bad.jpg", {'X'});
    const struct {
        const char* path;
        int32_t w, h, bits;
        int32_t made;
    } cases[] = {
        {"Dornak:snap.jpg", 40, 30, 16, 1}, {"Dornak:snap.jpg", 40, 31, 16, 0}, {"Dornak:snap.jpg", 0, 0, 16, 0},
        {"Dornak:snap.jpg", -4, -3, 16, 0}, {"Dornak:m_V.dkm", 40, 30, 16, 1},  {"Dornak:m_V.dkm", 200, 150, 16, 0},
        {"Dornak:m_A.dkm", 40, 30, 16, 0},  {"Dornak:bad.jpg", 40, 30, 16, 0},  {"Dornak:none.jpg", 40, 30, 16, 0},
    };
    for (const auto& c : cases) {
        T_VP_Image icon{};
        EXPECT_EQ(AVF_Extract_Icon(c.path, c.w, c.h, c.bits, &icon), c.made) << c.path << " " << c.w << "x" << c.h;
        if (c.made) {
            EXPECT_EQ(icon.width, c.w);
            EXPECT_EQ(icon.depth, 16);
        }
        // The photo is red with a little blue; the key frame's picture
        // grey 'K' in every channel.
        constexpr uint16_t k5 = 'K' >> 3;
        if (c.made) {
            EXPECT_EQ(be_get16(icon.pixels), c.path[7] == 's' ? 0x7C01 : k5 << 10 | k5 << 5 | k5) << c.path;
        }
        if (icon.pixels) VP_OS_DisposeImage(&icon);
    }
}

TEST_F(Playback, TheWelcomeRecording)
{
    // The old recording's second packet comes 800 cs after its first, the
    // automatic one's 10 cs: the release times tell which one played.
    const std::vector<uint32_t> kOld = {0}, kAuto = {0, 10}, kNothing = {};
    const struct {
        const char* name;
        bool auto_file, old_file;
        int32_t automatic;
        int32_t result;
        std::vector<uint32_t> played;
    } cases[] = {
        {"both at start-up", true, true, 1, 1, kAuto},
        {"only the automatic one", true, false, 1, 1, kAuto},
        {"only the old one at start-up", false, true, 1, 0, kNothing},
        {"the menu plays the old one", false, true, 0, 1, kOld},
        {"none from the menu", false, false, 0, 0, kNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::remove((root.data() + "/Welcome.DKM").c_str());
        std::remove((root.data() + "/Auto_Welcome.DKM").c_str());
        if (c.old_file) write("Welcome.DKM", self_recording({100, 900}));
        if (c.auto_file) write("Auto_Welcome.DKM", self_recording({100, 110}));
        EXPECT_EQ(AVF_Play_Welcome(c.automatic), c.result);
        if (c.auto_file) {
            run(150);
            EXPECT_TRUE(exists(root, "Auto_Welcome.DKM")) << "nothing happens before 200 cs";
            EXPECT_TRUE(play_fake::state().released.empty());
        }
        run(150);
        std::vector<uint32_t> played;
        if (!play_fake::state().released.empty()) played = offsets();
        EXPECT_EQ(played, c.played);
        EXPECT_FALSE(exists(root, "Auto_Welcome.DKM"));
        EXPECT_EQ(exists(root, "Welcome.DKM"), c.auto_file || c.old_file);
    }
}

// ---- Export through playback ----

constexpr uint16_t kVideoType = 100, kAudioType = 0x2030;
constexpr uint16_t kMePort = 7000, kBobPort = 0x1234;

// A bulk-data packet from (address, port) of a payload type, carrying the
// stamp its decoder gives the picture or sound frame.
Bytes media(uint32_t address, uint16_t port, uint16_t type, uint16_t stamp)
{
    Bytes p = packet(kRFP_BDT, 24, address, port);
    be_put32(p.data() + 8, 1);
    be_put16(p.data() + 16, type);
    be_put16(p.data() + 18, stamp);
    return p;
}

// A session recording from 1000 cs: the recorder ("me", 160 x 120, sound
// every 2 cs and pictures every 10 cs from 1010 to 1200) and bob (320 x 240,
// pictures only), who joins at once.
Bytes two_party_session()
{
    Bytes f = {0x84, 1, 0x03, 0xE8, 0, 0, 0, 0};
    be_put32(f.data() + 4, kRecorder);
    f = cat({f, rec(kNwX_Session, {}), rec(kNwX_Route, route(kRecorder, kRecorder, kMePort, kMePort)),
             rec(kNwX_Vers, Bytes(32, 0)), rec(kNwX_User, user("me")), rec(kNwX_PicFmt, picfmt(120, 160, 32)),
             rec(kNwX_End, {}), entry(1000, packet(kRFP_SAA, 28, kRecorder, kMePort)), escape(0),
             rec(kNwX_Route, route(kBob, kRecorder, kBobPort, kMePort)), rec(kNwX_Vers, Bytes(32, 0)),
             rec(kNwX_User, user("bob")), rec(kNwX_PicFmt, picfmt(240, 320, 32)), rec(kNwX_End, {}),
             entry(1005, packet(kRFP_SAA, 28, kBob, kBobPort))});
    for (uint16_t t = 1010; t <= 1200; t += 2) {
        if (t % 10 == 0) {
            f = cat({f, entry(t, media(kRecorder, kMePort, kVideoType, t))});
            f = cat({f, entry(t, media(kBob, kBobPort, kVideoType, t))});
        }
        f = cat({f, entry(t, media(kRecorder, kMePort, kAudioType, t))});
    }
    return f;
}

// Playback with a movie export, the decoders played by the test: each
// released bulk-data packet becomes its party's picture (the moving scene,
// numbered by its stamp) or a 20-ms tone frame, handed over as the video
// and audio paths hand theirs.
class PlaybackExport : public Playback {
protected:
    void SetUp() override
    {
        if (!movie_probe::have_tools()) GTEST_SKIP() << "ffprobe/ffmpeg missing (tools/install-deps installs them)";
        Playback::SetUp();
        host_dialog_reset();
        movie = root.data() + "/out.mov";
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        AVF_QTClose();
        Playback::TearDown();
        host_dialog_reset();
    }
    static int picture_number(uint16_t stamp) { return (stamp - 1010) / 10; }
    void decode_released()
    {
        const auto& rel = play_fake::state().released;
        for (; decoded < rel.size(); decoded++) {
            const Bytes& p = rel[decoded].bytes;
            if (p.size() < 20 || RFP_Kind(be_get16(p.data())) != kRFP_BDT) continue;
            T_CC* cc = CC_FindCC(be_get32(p.data() + kHead_SAddr), be_get16(p.data() + kHead_SPort));
            ASSERT_TRUE(cc && cc->cp) << "a released packet comes from a playback party";
            const uint16_t stamp = be_get16(p.data() + 18);
            if (be_get16(p.data() + 16) == kVideoType) {
                const int w = cc->remote_addr == kBob ? 320 : 160;
                std::vector<uint8_t> px = movie_probe::scene(w, w * 3 / 4, picture_number(stamp));
                T_VP_Image img{};
                img.pixels = px.data();
                img.row_bytes = static_cast<uint16_t>(w * 4);
                img.width = static_cast<uint16_t>(w);
                img.height = static_cast<uint16_t>(w * 3 / 4);
                img.depth = 32;
                AVF_QTRecordVFrame(cc->cp, &img, stamp);
            } else {
                const Bytes pcm = movie_probe::tone(8000, 1, 160, 440, int64_t(stamp) * 80, 8000);
                AVF_QTRecordAFrame(cc->cp, sounded++ != 0, stamp, 8000, 1, pcm.data(), int32_t(pcm.size()));
                AVF_QTRecordAClear();
            }
        }
    }
    void run_decoding(uint32_t n)
    {
        run(n, [&](uint32_t) { decode_released(); });
    }
    bool movie_exists() const { return std::ifstream(movie).good(); }

    TestMovieSettings kept;
    std::string movie;
    size_t decoded = 0;
    int sounded = 0;
};

TEST_F(PlaybackExport, ASessionPlayedThroughBecomesAMovieOfItsParties)
{
    write("call.dkm", two_party_session());
    host_dialog_queue_save("Dornak:out.mov", false);
    ASSERT_EQ(play("call.dkm", 1), 1);
    EXPECT_TRUE(AVF_QTExportRunning());
    T_CC* me = CC_FindCC(kRecorder, kMePort ^ kAVF_SessionPortFlip);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->export_track, 1);
    run_decoding(400);
    T_CC* bob = CC_FindCC(kBob, kBobPort ^ kAVF_SessionPortFlip);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->export_track, 2);
    EXPECT_FALSE(AVF_Playing());
    EXPECT_FALSE(AVF_QTExportRunning()) << "the end of playback closed the export";
    ASSERT_TRUE(movie_exists());
    EXPECT_EQ(movie_probe::decode_errors(movie), "");
    const std::vector<movie_probe::Stream> s = movie_probe::streams(movie);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].get("codec_type"), "video");
    EXPECT_EQ(s[1].get("codec_type"), "video");
    EXPECT_EQ(s[2].get("codec_type"), "audio");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(s[i].get("time_base"), "1/1000");
        EXPECT_EQ(s[i].num("nb_frames"), 20) << "a picture every 10 cs from 1010 to 1200";
    }
    // bob's 320-wide tile takes the top left; mine the top right.
    EXPECT_EQ(s[0].tx, 320);
    EXPECT_EQ(s[1].tx, 0);
    EXPECT_EQ(s[2].num("sample_rate"), 8000);
    EXPECT_NEAR(movie_probe::duration(movie), 1.9, 0.1);
    // Pictures stay at their recorded times: the one stamped 1010 + 100 t
    // shows from t seconds, in both tracks (the scene repeats every 10
    // pictures, so the times are picked apart within that).
    const auto psnr = [&](int stream, int w, double t, int n) {
        return movie_probe::psnr(movie_probe::frame_rgb(movie, stream, t),
                                 movie_probe::rgb_of(movie_probe::scene(w, w * 3 / 4, n)));
    };
    for (const double t : {0.7, 1.5}) {
        const int n = picture_number(uint16_t(1010 + std::lround(t * 100)));
        EXPECT_GE(psnr(0, 160, t, n), 30.0) << t;
        EXPECT_GE(psnr(1, 320, t, n), 30.0) << t;
    }
}

// A stop halfway writes what played; a movie the disk refuses is deleted.
TEST_F(PlaybackExport, StoppingWritesWhatPlayedAndAnUnwritableMovieGoes)
{
    write("call.dkm", two_party_session());
    host_dialog_queue_save("Dornak:out.mov", false);
    ASSERT_EQ(play("call.dkm", 1), 1);
    run_decoding(150);
    AVF_Stop_Playout(0);
    EXPECT_FALSE(AVF_Playing());
    EXPECT_FALSE(AVF_QTExportRunning());
    EXPECT_EQ(movie_probe::decode_errors(movie), "");
    const double played = movie_probe::duration(movie);
    EXPECT_GT(played, 0.5);
    EXPECT_LT(played, 1.2);

    fresh();
    decoded = 0;
    sounded = 0;
    host_dialog_queue_save("Dornak:out.mov", true);
    ASSERT_EQ(play("call.dkm", 1), 1);
    // The movie may grow no further than 1 KB from here on.
    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
    auto* old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = kept;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    run_decoding(400);
    setrlimit(RLIMIT_FSIZE, &kept);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(AVF_QTExportRunning());
    EXPECT_TRUE(log.has("Movie not written"));
    EXPECT_FALSE(movie_exists()) << "no unplayable movie is left behind";
}

// Exports that never start: nothing plays, no movie file is left and
// playback is idle again.
TEST_F(PlaybackExport, AnExportThatDoesNotStartLeavesNoFile)
{
    Bytes content = self_recording({100, 110});
    content[0] = 0xC3;
    write("call.dkm", two_party_session());
    write("no_saa.dkm", self_recording({100, 110}, false));
    write("content.dkm", content);
    struct Case {
        const char* name;
        const char* file;
        bool cancel;            // the save dialog is cancelled
        bool party_fails;       // a playback party cannot be opened
    } cases[] = {
        {"the save dialog cancelled", "call.dkm", true, false},
        {"no recording", "content.dkm", false, false},
        {"a self recording without its announcement", "no_saa.dkm", false, false},
        {"a party that cannot open", "call.dkm", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::remove(movie.c_str());
        host_dialog_reset();
        if (c.cancel) host_dialog_queue_cancel();
        else host_dialog_queue_save("Dornak:out.mov", false);
        play_fake::state().pb_open_fails = c.party_fails;
        EXPECT_EQ(play(c.file, 1), 0);
        EXPECT_FALSE(AVF_QTExportRunning());
        EXPECT_EQ(g_mmv, nullptr);
        run(100);
        EXPECT_TRUE(play_fake::state().released.empty());
        EXPECT_FALSE(AVF_Playing());
        EXPECT_FALSE(gAVF_read_file.open);
        EXPECT_FALSE(movie_exists());
        EXPECT_TRUE(play_fake::state().content_files.empty()) << "an export opens nothing else";
    }
}

}  // namespace
