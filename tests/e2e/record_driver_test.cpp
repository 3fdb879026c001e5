// Recording on two client drivers in a call over the real media engine,
// media glue and recorder: a session recording that a fresh driver on the
// recorder's data folder plays back with the pictures (key frames) and
// sound (audio frames) as they were shown live, stamp by stamp; a paused
// self recording whose duration leaves the pause out; a size limit that
// ends the file after its last whole entry. The drivers' clocks run ahead
// so that twenty recorded seconds take a fraction of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/presence_drivers.h"

namespace {

// The request bits of a party's sound.
constexpr unsigned long kSoundRequest = 0x00300100;

// Asks until the answer is yes, for at most ten seconds.
bool within_ten_seconds(const std::function<bool()>& yes)
{
    const uint32_t start = host_clock_ms();
    while (host_ms_diff(host_clock_ms(), start) < 10000)
        if (yes()) return true;
    return false;
}

// Polls "masks <user>" until the word given passes the test.
bool masks_until(Driver& d, const std::string& user, int word, const std::function<bool(const std::string&)>& ok)
{
    return within_ten_seconds([&] {
        const std::vector<std::string> f = fields(d.run("masks " + user));
        return f.size() == 9 && ok(f[word]);
    });
}

// Both sides past the delayed start of their reception: the party's
// announcement came (masks' fifth word), then the clock runs past the 3-s
// delay until reception is on (the sixth).
void reception_started(Driver& d, const std::string& user)
{
    auto is_not = [](const char* value) { return [value](const std::string& w) { return w != value; }; };
    ASSERT_TRUE(masks_until(d, user, 4, is_not("00000000"))) << d.log();
    EXPECT_EQ(d.run("advance 3100"), "1");
    ASSERT_TRUE(masks_until(d, user, 5, is_not("0"))) << d.log();
}

// The sending side holds the party's request for its sound (masks' fourth
// word): the request goes out when the party's reception starts and may
// still be on its way then, and until it is in, the source sends its sound
// to nobody, while a session recording keeps every frame sent.
void sound_requested(Driver& d, const std::string& user)
{
    ASSERT_TRUE(masks_until(d, user, 3, [](const std::string& w) {
        return (strtoul(w.c_str(), nullptr, 16) & kSoundRequest) == kSoundRequest;
    })) << d.log();
}

// The driver's clock in ms ("audio"'s last word).
long clock_ms(Driver& d)
{
    const std::vector<std::string> f = fields(d.run("audio"));
    return f.size() == 4 ? atol(f[3].c_str()) : -1;
}

// "record-info": kind, duration cs, entries, whole, end.
struct Info {
    int kind = -1;
    long duration = -1, entries = -1, end = -1;
    bool whole = false;
};

Info info(Driver& d, const std::string& path)
{
    const std::vector<std::string> f = fields(d.run("record-info " + path));
    Info i;
    if (f.size() != 5) return i;
    i.kind = atoi(f[0].c_str());
    i.duration = atol(f[1].c_str());
    i.entries = atol(f[2].c_str());
    i.whole = f[3] == "1";
    i.end = atol(f[4].c_str());
    return i;
}

// Lines from index from on that begin with prefix, the prefix cut.
std::vector<std::string> lines_from(const Driver& d, size_t from, const std::string& prefix)
{
    std::vector<std::string> out;
    for (size_t i = from; i < d.lines().size(); i++)
        if (d.lines()[i].compare(0, prefix.size(), prefix) == 0) out.push_back(d.lines()[i].substr(prefix.size()));
    return out;
}

// Sends an n-byte key frame: "<sha> <size code> <stamp> <n>", as the
// receiving side's "event keyframe <sender> ..." line ends.
std::string keyframe(Driver& d, int n)
{
    const std::vector<std::string> f = fields(d.run("keyframe " + std::to_string(n)));
    EXPECT_EQ(f.size(), 4u);
    EXPECT_EQ(f.empty() ? "" : f[0], "0") << d.log();
    return f.size() == 4 ? f[1] + " " + f[2] + " " + f[3] + " " + std::to_string(n) : "";
}

// The first key frame of a self recording: the loop-back request reaches
// the engine through its control queue, and only then does the local
// source take acknowledged data, so the frame is offered until it is.
bool first_keyframe(Driver& d, int n)
{
    return within_ten_seconds([&] {
        const std::vector<std::string> f = fields(d.run("keyframe " + std::to_string(n)));
        return !f.empty() && f[0] == "0";
    });
}

// Alice and Bob in a call, past the delayed start of their reception.
void in_a_call(Deployment& w, std::unique_ptr<Driver>* a, std::unique_ptr<Driver>* b)
{
    ASSERT_TRUE(both_on(w, a, b));
    call_and_accept(**a, **b);
    reception_started(**a, "bob");
    reception_started(**b, "alice");
    sound_requested(**a, "bob");
    sound_requested(**b, "alice");
}

// A session recording takes in a party from the announcement the engine
// repeats for it once recording began, which may come after the command's
// answer: until then what the party sends is not recorded.
bool party_recorded(Driver& d, const std::string& user)
{
    return within_ten_seconds([&] { return d.run("recorded " + user) == "1"; });
}

// Twenty seconds of Alice's recording time, a second at a time: each
// second both show a picture, and Alice's picture reaches Bob and Bob's
// Alice before the clocks move on; Alice talks first. What was shown goes
// to the vectors as the receiving side prints it; heard gets the audio
// frames Bob heard from Alice.
void twenty_seconds(Driver& a, Driver& b, std::vector<std::string>* alice_shown, std::vector<std::string>* bob_shown,
                    std::vector<std::string>* heard)
{
    const size_t b_from = b.lines().size();
    EXPECT_EQ(a.run("audio on"), "1");
    for (int i = 0; i < 9; i++) EXPECT_NE(b.wait_for("event audio "), "") << b.log();
    EXPECT_EQ(a.run("audio off"), "1");
    for (int s = 0; s < 20; s++) {
        alice_shown->push_back("alice " + keyframe(a, 3000 + 100 * s));
        EXPECT_EQ(b.wait_for("event keyframe alice "), "event keyframe " + alice_shown->back()) << b.log();
        bob_shown->push_back("bob " + keyframe(b, 1500 + 50 * s));
        EXPECT_EQ(a.wait_for("event keyframe bob "), "event keyframe " + bob_shown->back()) << a.log();
        EXPECT_EQ(a.run("advance 1000"), "1");
        EXPECT_EQ(b.run("advance 1000"), "1");
    }
    *heard = lines_from(b, b_from, "event audio ");
}

// A 20-s session recording: the recorded time is the clock's, every byte
// the recorder counted is in the file and its entries end with it; a fresh
// Alice on the same data folder opens a playback party for each recorded
// party.
TEST(RecordDriver, ASessionRecordingIsWholeAndAFreshDriverOpensItsParties)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    in_a_call(w, &a, &b);
    ASSERT_EQ(a->run("record session session.dkm"), "1") << a->log();
    const long t0 = clock_ms(*a);
    std::vector<std::string> alice_shown, bob_shown, heard;
    twenty_seconds(*a, *b, &alice_shown, &bob_shown, &heard);
    ASSERT_GE(heard.size(), 9u);
    const std::vector<std::string> stop = fields(a->run("record-stop"));
    const long t1 = clock_ms(*a);
    ASSERT_EQ(stop.size(), 3u);
    EXPECT_EQ(stop[0], "1");
    const long recorded = atol(stop[1].c_str());
    EXPECT_GE(recorded, 2000);
    EXPECT_NEAR(recorded, (t1 - t0) / 10, 5);
    const Info rec = info(*a, "session.dkm");
    EXPECT_EQ(rec.kind, 0x84);
    EXPECT_TRUE(rec.whole);
    EXPECT_GT(rec.entries, 40);
    EXPECT_EQ(rec.end, atol(stop[2].c_str())) << "every byte the recorder counted is in the file";

    const std::string home = a->home();
    EXPECT_EQ(a->run("quit"), "1");
    EXPECT_TRUE(a->exited_ok());
    std::unique_ptr<Driver> a2 = w.logged_on(6, "alice", "apw", {}, home);
    ASSERT_EQ(a2->run("play session.dkm"), "1") << a2->log();
    EXPECT_EQ(a2->wait_for("event play party bob", 10000), "event play party bob") << a2->log();
    EXPECT_EQ(a2->run("play-stop"), "1");
    EXPECT_EQ(a2->wait_for_ever("event play end", 10000), "event play end");
    quit(a2);
    quit(b);
}

// A session recording played in a fresh Alice: each playback party shows
// the pictures, and Alice's plays the audio frames, as they were shown and
// heard live.
TEST(RecordDriver, ASessionRecordingPlaysBackInAFreshDriverAsItWasShownLive)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    in_a_call(w, &a, &b);
    ASSERT_EQ(a->run("record session session.dkm"), "1") << a->log();
    ASSERT_TRUE(party_recorded(*a, "bob")) << a->log();
    std::vector<std::string> alice_shown, bob_shown, heard;
    twenty_seconds(*a, *b, &alice_shown, &bob_shown, &heard);
    EXPECT_EQ(fields(a->run("record-stop")).size(), 3u);

    // A fresh Alice on the same data folder plays it. Her clock runs ahead
    // half a second at a time until playback ends.
    const std::string home = a->home();
    EXPECT_EQ(a->run("quit"), "1");
    EXPECT_TRUE(a->exited_ok());
    std::unique_ptr<Driver> a2 = w.logged_on(6, "alice", "apw", {}, home);
    const size_t from = a2->lines().size();
    ASSERT_EQ(a2->run("play session.dkm"), "1") << a2->log();
    bool ended = false;
    for (int i = 0; i < 120 && !ended; i++) {
        EXPECT_EQ(a2->run("advance 500"), "1");
        ended = !lines_from(*a2, from, "event play end").empty();
    }
    ASSERT_TRUE(ended);
    // Each party's pictures, in order, digest and stamp as shown live.
    std::vector<std::string> alice_played, bob_played;
    for (const std::string& k : lines_from(*a2, from, "event keyframe ")) {
        if (k.rfind("alice ", 0) == 0) alice_played.push_back(k);
        else if (k.rfind("bob ", 0) == 0) bob_played.push_back(k);
    }
    EXPECT_EQ(alice_played, alice_shown) << a2->log();
    EXPECT_EQ(bob_played, bob_shown) << a2->log();
    // Alice's sound: the frames Bob heard, in order, stamps and lengths.
    EXPECT_EQ(lines_from(*a2, from, "event audio "), heard) << a2->log();
    quit(a2);
    quit(b);
}

// A 1-KB limit on a session recording: a key frame far past it stops the
// recorder, and the file ends where its last whole entry does.
TEST(RecordDriver, ALimitEndsTheFileAfterItsLastWholeEntry)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    in_a_call(w, &a, &b);
    ASSERT_EQ(a->run("record session small.dkm 1024"), "1") << a->log();
    EXPECT_EQ(a->run("audio on"), "1");
    std::string stopped;
    for (int i = 0; i < 10 && stopped.empty(); i++) {
        keyframe(*a, 1200);
        keyframe(*b, 1200);
        EXPECT_EQ(a->run("advance 1000"), "1");
        EXPECT_EQ(b->run("advance 1000"), "1");
        // The event may have come in while a command's result was awaited.
        stopped = a->wait_for_ever("event record stopped ", 1000);
    }
    EXPECT_EQ(a->run("audio off"), "1");
    ASSERT_NE(stopped, "") << a->log();
    EXPECT_EQ(a->run("record-stop"), "0") << "nothing records any more";
    const Info small = info(*a, "small.dkm");
    EXPECT_EQ(small.kind, 0x84);
    EXPECT_TRUE(small.whole);
    EXPECT_GT(small.entries, 0);
    EXPECT_LE(small.end, 1024);
    EXPECT_EQ(std::to_string(small.end), stopped.substr(strlen("event record stopped ")));
    quit(a);
    quit(b);
}

// A self recording: the local source sends to this node through the
// loop-back request, paused for ten of its twenty seconds.
TEST(RecordDriver, APausedSelfRecordingLeavesThePauseOut)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw");

    // Five seconds, ten paused, five more: ten seconds recorded. Every
    // command that starts or ends the running time is bracketed by clock
    // readings, so the recorded time is bounded on both sides however long
    // the commands take.
    const long start_before = clock_ms(*a);
    ASSERT_EQ(a->run("record self self.dkm"), "1") << a->log();
    const long start_after = clock_ms(*a);
    EXPECT_EQ(a->run("audio on"), "1");
    EXPECT_TRUE(first_keyframe(*a, 2000)) << a->log();
    EXPECT_EQ(a->run("advance 5000"), "1");
    const long pause_before = clock_ms(*a);
    EXPECT_EQ(a->run("pause on"), "1");
    const long pause_after = clock_ms(*a);
    EXPECT_EQ(a->run("advance 10000"), "1");
    const long resume_before = clock_ms(*a);
    EXPECT_EQ(a->run("pause off"), "1");
    const long resume_after = clock_ms(*a);
    keyframe(*a, 2000);
    EXPECT_EQ(a->run("advance 5000"), "1");
    EXPECT_EQ(a->run("audio off"), "1");
    const long stop_before = clock_ms(*a);
    const std::vector<std::string> stop = fields(a->run("record-stop"));
    const long stop_after = clock_ms(*a);
    ASSERT_EQ(stop.size(), 3u);
    const Info self = info(*a, "self.dkm");
    EXPECT_EQ(self.kind, 0x83);
    EXPECT_TRUE(self.whole);
    EXPECT_GT(self.entries, 0) << a->log();
    // Two running parts, each in centiseconds rounded once at either end.
    EXPECT_GE(resume_before - pause_after, 10000);
    const long least = ((pause_before - start_after) + (stop_before - resume_after)) / 10 - 2;
    const long most = ((pause_after - start_before) + (stop_after - resume_before)) / 10 + 2;
    EXPECT_GE(least, 1000 - 2);
    EXPECT_GE(self.duration, least);
    EXPECT_LE(self.duration, most);
    EXPECT_LE(self.duration, (stop_after - start_before) / 10 - 1000 + 2) << "the pause is left out";
    EXPECT_EQ(self.duration, atol(stop[1].c_str()));

    quit(a);
}

}  // namespace
