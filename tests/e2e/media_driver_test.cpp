// Two client drivers in a call on the real media flow engine and media
// glue: the stream masks the requests settle on for a table of party-window
// switches; public and private chat; an icon and a key frame in many
// pieces; a banner; audio frames with their pad and stamps; a receive cap
// that holds the sender's audio to its rate; and the same media again with
// the media enciphered at both ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/presence_drivers.h"

namespace {

// What "masks <user>" reports.
struct Masks {
    uint32_t local_requested = 0, local_offered = 0, req = 0, requested = 0, announced = 0;
    int init = 0, send_cipher = 0, recv_cipher = 0, kbps = 0;
};

Masks masks(Driver& d, const std::string& user)
{
    const std::vector<std::string> f = fields(d.run("masks " + user));
    Masks m;
    if (f.size() != 9) return m;
    auto hex = [](const std::string& s) { return static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 16)); };
    m.local_requested = hex(f[0]);
    m.local_offered = hex(f[1]);
    m.req = hex(f[2]);
    m.requested = hex(f[3]);
    m.announced = hex(f[4]);
    m.init = atoi(f[5].c_str());
    m.send_cipher = atoi(f[6].c_str());
    m.recv_cipher = atoi(f[7].c_str());
    m.kbps = atoi(f[8].c_str());
    return m;
}

// Asks again (each answer waits for a pass of the driver's loop) until
// the masks satisfy done, for at most bound_ms.
template <class Done>
bool masks_until(Driver& d, const std::string& user, Done done, Masks* last, int32_t bound_ms = 10000)
{
    const uint32_t start = host_clock_ms();
    while (host_ms_diff(host_clock_ms(), start) < bound_ms) {
        *last = masks(d, user);
        if (done(*last)) return true;
    }
    return false;
}

// The party windows' switches for the peer, and the request they make of
// a peer whose source offers everything: the object stream always; video
// with frames of importance 0 to 3 (no picture size is wanted, the driver
// shows none, so 80x60 does); the audio group; chat; the banner; private
// conversations.
struct Switches {
    bool video, audio, chat, banner, priv;
};

uint32_t requested_by(const Switches& s)
{
    uint32_t m = 0x40000000;
    if (s.video) m |= 0x20000045;
    if (s.audio) m |= 0x00300100;
    if (s.chat) m |= 0x80000000;
    if (s.banner) m |= 0x00001000;
    if (s.priv) m |= 0x00400000;
    return m;
}

// What a driver's local source announces: video with 160x120 and the
// importance bits, the audio group, chat, URLs, the banner and objects.
constexpr uint32_t kOffered = 0xF0301345;

void set_switches(Driver& d, const std::string& user, const Switches& s)
{
    const std::pair<const char*, bool> all[] = {
        {"video", s.video}, {"audio", s.audio}, {"chat", s.chat}, {"banner", s.banner}, {"private", s.priv}};
    for (const auto& [name, on] : all)
        EXPECT_EQ(d.run("switch " + user + " " + name + (on ? " on" : " off")), "1") << name;
}

// Both sides past the delayed start of their reception: the first
// announcement has come (the announced mask is set), then the driver's
// clock runs past the 3-s delay.
void reception_started(Driver& d, const std::string& user)
{
    Masks m;
    ASSERT_TRUE(masks_until(d, user, [](const Masks& x) { return x.announced != 0; }, &m)) << d.log();
    EXPECT_EQ(d.run("advance 3100"), "1");
    ASSERT_TRUE(masks_until(d, user, [](const Masks& x) { return x.init == 1; }, &m)) << d.log();
    EXPECT_EQ(m.announced, kOffered);
}

// Alice calls Bob on a fresh deployment, both past the delayed start.
void call_settled(Deployment& w, std::unique_ptr<Driver>* a, std::unique_ptr<Driver>* b, bool encrypt)
{
    ASSERT_TRUE(both_on(w, a, b));
    if (encrypt) {
        EXPECT_EQ((*a)->run("encrypt on"), "1");
        EXPECT_EQ((*b)->run("encrypt on"), "1");
    }
    call_and_accept(**a, **b);
    reception_started(**a, "bob");
    reception_started(**b, "alice");
}

// The rest of a line after its prefix.
std::string after(const std::string& line, const std::string& prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : "(" + line + ")";
}

// Chat, the icon, a key frame, the banner and audio from Alice reach Bob
// as Alice sent them.
void expect_media_arrives(Driver& a, Driver& b)
{
    // Public chat: kind 0.
    EXPECT_EQ(a.run("chat good morning, all"), "0");
    EXPECT_EQ(after(b.wait_for("event chat "), "event chat "), "0000 alice good morning, all") << b.log();

    // Private chat: kind 0x0100, enciphered under the chat key Bob gave
    // Alice (Alice's send cipher and Bob's receive cipher are on, so the
    // line goes as type 5 and is deciphered on arrival).
    const std::vector<std::string> priv = fields(a.run("private bob"));
    ASSERT_EQ(priv.size(), 2u);
    EXPECT_EQ(priv[0], "1");
    EXPECT_EQ(masks(a, "bob").send_cipher, 1);
    EXPECT_EQ(masks(b, "alice").recv_cipher, 1);
    EXPECT_EQ(a.run("chat only for you"), "0");
    EXPECT_EQ(after(b.wait_for("event chat "), "event chat "), "0100 alice only for you") << b.log();
    EXPECT_EQ(a.run("public"), "1");
    EXPECT_EQ(a.run("chat back to all"), "0");
    EXPECT_EQ(after(b.wait_for("event chat "), "event chat "), "0000 alice back to all") << b.log();

    // The icon (2,400 bytes) and a key frame of 5,000 bytes, each in
    // several pieces, whole and in order.
    const std::vector<std::string> icon = fields(a.run("icon"));
    ASSERT_EQ(icon.size(), 2u);
    EXPECT_EQ(icon[0], "0");
    EXPECT_EQ(after(b.wait_for("event icon "), "event icon "), "alice " + icon[1]) << b.log();
    const std::vector<std::string> key = fields(a.run("keyframe 5000"));
    ASSERT_EQ(key.size(), 4u);
    EXPECT_EQ(key[0], "0");
    EXPECT_EQ(after(b.wait_for("event keyframe "), "event keyframe "),
              "alice " + key[1] + " " + key[2] + " " + key[3] + " 5000")
        << b.log();

    // A banner of 40 characters goes as its first 31 and is kept as 30.
    const std::string banner = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    EXPECT_EQ(a.run("banner " + banner), "0");
    EXPECT_EQ(after(b.wait_for("event banner "), "event banner "), "alice 30 " + banner.substr(0, 30)) << b.log();

    // Audio: 37-byte frames in 60-byte packets with pad 3, public, their
    // stamps rising.
    EXPECT_EQ(a.run("audio on"), "1");
    long last = -1;
    for (int i = 0; i < 8; i++) {
        const std::vector<std::string> f = fields(after(b.wait_for("event audio "), "event audio "));
        ASSERT_EQ(f.size(), 5u) << b.log();
        EXPECT_EQ(f[0], "60");
        EXPECT_EQ(f[1], "37");
        EXPECT_EQ(f[2], "3");
        EXPECT_EQ(f[4], "0");
        const long stamp = atol(f[3].c_str());
        EXPECT_GT(stamp, last);
        last = stamp;
    }
    EXPECT_EQ(a.run("audio off"), "1");
}

// "audio": frames offered, packets and bytes handed to the engine, clock.
struct Sent {
    long offered = 0, packets = 0, bytes = 0, ms = 0;
};

Sent sent(Driver& d)
{
    const std::vector<std::string> f = fields(d.run("audio"));
    Sent s;
    if (f.size() != 4) return s;
    s.offered = atol(f[0].c_str());
    s.packets = atol(f[1].c_str());
    s.bytes = atol(f[2].c_str());
    s.ms = atol(f[3].c_str());
    return s;
}

TEST(MediaDriver, RequestsFollowTheWindowSwitchesAndEveryMediaKindArrives)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_NO_FATAL_FAILURE(call_settled(w, &a, &b, false));

    // Bob's switches for Alice decide Bob's request; Alice's source takes
    // it as the local request and as what Bob requests of it.
    const Switches table[] = {
        {true, true, true, true, true},     {false, true, true, true, true},  {true, false, true, true, true},
        {true, true, false, true, true},    {true, true, true, false, true},  {true, true, true, true, false},
        {false, false, false, false, false}, {true, true, true, true, true},
    };
    for (const Switches& s : table) {
        SCOPED_TRACE(::testing::Message() << s.video << s.audio << s.chat << s.banner << s.priv);
        set_switches(*b, "alice", s);
        const uint32_t want = requested_by(s);
        Masks mb, ma;
        EXPECT_TRUE(masks_until(*b, "alice", [&](const Masks& m) { return m.req == want; }, &mb)) << std::hex << mb.req;
        EXPECT_TRUE(masks_until(*a, "bob", [&](const Masks& m) { return m.local_requested == want && m.requested == want; },
                                &ma))
            << std::hex << ma.local_requested << " " << ma.requested;
        EXPECT_EQ(ma.local_offered, kOffered);
    }

    expect_media_arrives(*a, *b);
    EXPECT_EQ(a->run("encrypt"), "0 0") << "clear media passes no cipher";
    EXPECT_EQ(b->run("encrypt"), "0 0");
    quit(a);
    quit(b);
}

TEST(MediaDriver, AReceiveCapHoldsTheSendersAudioToItsRate)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_NO_FATAL_FAILURE(call_settled(w, &a, &b, false));

    // Bob caps what he receives at 4 kbps and his request says so. A new
    // rate alone changes no stream, so each engine on the way passes it on
    // with its next repeat of the request (every 5 s). Alice's engine
    // gives no destination less than 5,120 bit/s, so the rate it hands her
    // source for Bob is 4 or, once it has adjusted, 5: Alice's source
    // comes down from the call's first rate to at most 5 x 1,024 bit/s.
    // Both clocks move on by a repeat at a time until it has.
    constexpr long kFloorKbps = 5;
    EXPECT_EQ(b->run("cap 4"), "1");
    Masks m;
    bool capped = false;
    for (int round = 0; round < 6 && !capped; round++) {
        EXPECT_EQ(b->run("advance 5100"), "1");
        EXPECT_EQ(a->run("advance 5100"), "1");
        capped = masks_until(*a, "bob", [](const Masks& x) { return x.kbps == 4 || x.kbps == kFloorKbps; }, &m, 2000);
    }
    ASSERT_TRUE(capped) << m.kbps;

    // Ten seconds on Alice's clock, in steps of one; within each the tick
    // offers more frames than the cap lets through.
    const Sent s0 = sent(*a);
    EXPECT_EQ(a->run("audio on"), "1");
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(a->run("advance 1000"), "1");
        const long from = sent(*a).offered;
        const uint32_t start = host_clock_ms();
        while (sent(*a).offered < from + 40 && host_ms_diff(host_clock_ms(), start) < 10000) {
        }
    }
    EXPECT_EQ(a->run("audio off"), "1");
    const Sent s1 = sent(*a);

    // The rate over the time passed, one bucket depth (24,000 bits: the
    // least depth) and one packet charged past the empty bucket.
    const long ms = s1.ms - s0.ms;
    ASSERT_GE(ms, 10000);
    const long allowed = (kFloorKbps * 1024 * ms / 1000 + 24000) / 8 + 57;
    const long bytes = s1.bytes - s0.bytes;
    EXPECT_LE(bytes, allowed);
    const long now_kbps = masks(*a, "bob").kbps;
    EXPECT_TRUE(now_kbps == 4 || now_kbps == kFloorKbps) << now_kbps;
    EXPECT_GT((s1.offered - s0.offered) * 57, allowed) << "the tick offered more than the cap carries";
    EXPECT_GE(bytes, kFloorKbps * 1024 * 10 / 8 / 2) << "the cap's rate is used";
    quit(a);
    quit(b);
}

TEST(MediaDriver, EncipheredMediaArrivesThroughTheCipherHooksOfBothEnds)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_NO_FATAL_FAILURE(call_settled(w, &a, &b, true));
    expect_media_arrives(*a, *b);
    // Alice's media went through her engine's cipher and Bob's decipher
    // (only Alice sent media).
    const std::vector<std::string> ca = fields(a->run("encrypt")), cb = fields(b->run("encrypt"));
    ASSERT_EQ(ca.size(), 2u);
    ASSERT_EQ(cb.size(), 2u);
    EXPECT_GT(atol(ca[0].c_str()), 0) << "Alice enciphered";
    EXPECT_GT(atol(cb[1].c_str()), 0) << "Bob deciphered";
    quit(a);
    quit(b);
}

}  // namespace
