// A call recorded whole, played back and exported, driven through dornak's
// windows only: alice (440 Hz) and bob (660 Hz) talk hands-free in a call;
// bob lets others record him (his recording panel), alice chooses to record
// her connections over herself in hers, records a few seconds of the call
// while the pictures her self-view and her window for bob show are kept,
// stops and names the file in the save dialog. Bob leaves. The recording
// menu's replay brings up a playback window for each of them, whose
// pictures match what was shown live, and alice's speaker carries both
// tones; its export writes a movie with a picture and a sound track for
// each, as long as the recording, that ffmpeg decodes without a complaint.
// Everyone quits on SIGTERM with exit 0, and on the next start the
// recording is whole and plays both parties to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/program_call_steps.h"
#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_record_steps.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"
#include "tests/support/video/movie_probe.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecordSeconds = 4;   // at least, by the self-view's clock
constexpr int kAliceHz = 440, kBobHz = 660;

// Keeps g when it differs from the last one kept.
void keep(std::vector<Grid>* seen, Grid g)
{
    if (!uniform(g) && (seen->empty() || g != seen->back())) seen->push_back(std::move(g));
}

// The level of each of two tones in what the output files took since
// `before`, each from the file where it is loudest (the device writes each
// party's sound to a file of its own).
std::pair<double, double> tones_since(const fs::path& dir, const std::map<std::string, size_t>& before, double hz1,
                                      double hz2)
{
    std::pair<double, double> best{0, 0};
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("out-", 0) != 0) continue;
        int rate = 0;
        const std::vector<double> s = read_wav(e.path(), &rate);
        const auto was = before.find(name);
        const size_t from = was == before.end() ? 0 : was->second;
        if (s.size() <= from) continue;
        best.first = std::max(best.first, tone_level(s, from, s.size(), rate, hz1));
        best.second = std::max(best.second, tone_level(s, from, s.size(), rate, hz2));
    }
    return best;
}

TEST(ProgramSessionRecord, RecordsTheCallPlaysItBackAsIfPresentAndExportsAMovieThroughTheWindows)
{
    if (!movie_probe::have_tools()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    const fs::path base = scenario_folder("dk_program_session_record"), home = base / "alice" / "home";
    ASSERT_FALSE(base.empty());
    ProgramService service;
    ASSERT_TRUE(service.up(base));

    struct User {
        const char* name;
        const char* password;
        int tone;
        FeedProgram p;
    } alice{"alice", "apw", kAliceHz, {}}, bob{"bob", "bpw", kBobHz, {}};
    const uint16_t alice_port = program_free_udp_port();
    for (User* u : {&alice, &bob}) {
        fs::create_directories(base / u->name / "sound");
        write_tone(base / u->name / "sound" / "in.wav", u->tone);
        ASSERT_TRUE(u->p.start(base / u->name, u == &alice ? alice_port : program_free_udp_port()));
    }
    FeedProgram &a = alice.p, &b = bob.p;
    for (FeedProgram* p : {&a, &b}) ASSERT_TRUE(p->wait_log("Input feed on descriptor")) << p->log_text();
    const std::string domain = service.domain();
    for (User* u : {&alice, &bob}) ASSERT_NO_FATAL_FAILURE(log_on(u->p, domain, u->name, u->password));
    for (FeedProgram* p : {&a, &b}) ASSERT_TRUE(p->wait_log("CIM logon complete")) << p->log_text();
    ASSERT_NO_FATAL_FAILURE(find_each_other(a, "alice", b, "bob"));
    for (User* u : {&alice, &bob}) {
        ASSERT_NO_FATAL_FAILURE(talk_hands_free(u->p, u->name));
        ASSERT_NO_FATAL_FAILURE(open_record_panel(u->p, u->name));
    }
    // Alice zooms her camera in, so her picture can be told from bob's.
    {
        const FeedDump view = a.dump("alice");
        const FeedLine* video = open_panel(view, "0");
        ASSERT_NE(video, nullptr) << dump_text(view);
        ASSERT_NO_FATAL_FAILURE(choose_in_popup(a, "alice", *video, 6, kSelfVideoPopup, "Zoom In"));
    }
    // Bob lets others record him; alice will record her connections.
    ASSERT_NO_FATAL_FAILURE(click_record_button(b, "bob", kOthersMayRecord));
    ASSERT_NO_FATAL_FAILURE(click_record_button(a, "alice", kRecordConnections));

    ASSERT_NO_FATAL_FAILURE(call_and_accept(a, "alice", b, "bob"));

    // Record: what alice's self-view and her window for bob show meanwhile
    // is kept to compare with, from just before the start (the recording
    // opens with the pictures on show).
    std::map<std::string, std::vector<Grid>> shown;
    keep(&shown["alice"], picture(a, "alice"));
    keep(&shown["bob"], picture(a, "bob"));
    ASSERT_NO_FATAL_FAILURE(click_record_button(a, "alice", kRecordButton));
    ASSERT_TRUE(a.wait_log("Begin session record")) << a.log_text();
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        FeedLine r;
        while (std::chrono::steady_clock::now() < until) {
            const FeedDump self = a.dump("alice");
            keep(&shown["alice"], grid_of(self, "picture"));
            keep(&shown["bob"], picture(a, "bob"));
            const FeedLine* f = feed_find(self, {"recording"});
            r = f ? *f : FeedLine{};
            if (r.size() == 4 && r[1] == "1" && atoi(r[2].c_str()) >= kRecordSeconds) break;
        }
        ASSERT_TRUE(r.size() == 4 && atoi(r[2].c_str()) >= kRecordSeconds) << dump_text({r});
    }
    ASSERT_NO_FATAL_FAILURE(click_record_button(a, "alice", kRecordButton));
    // What the windows show as the recording stops (its last pictures may
    // have come after the last look).
    keep(&shown["alice"], picture(a, "alice"));
    keep(&shown["bob"], picture(a, "bob"));
    const fs::path recording = home / "call.dkm";
    ASSERT_NO_FATAL_FAILURE(answer_file_dialog(a, "Save As", recording));
    ASSERT_TRUE(a.wait_until([&] {
        const FeedLine r = self_line(a, {"recording"});
        return r.size() == 4 && r[1] == "0" && fs::exists(recording) && read_recording(recording).whole;
    })) << a.log_text();
    for (const char* who : {"alice", "bob"}) ASSERT_GT(shown[who].size(), 10u) << who << "'s picture moves";
    const RecordingFacts facts = read_recording(recording);
    EXPECT_EQ(facts.kind, 132) << "a session recording";
    EXPECT_GE(facts.escapes, 1u) << "bob joins the recording";
    EXPECT_GE(facts.last_cs - facts.first_cs, kRecordSeconds * 100 - 100);

    // Bob leaves; alice's window for him shows the call ended.
    quit_cleanly(b, {"apw", "bpw"});
    ASSERT_TRUE(a.wait_until([&] {
        const FeedLine l = party_line(a, "bob");
        return l.size() && l[2] != "0" && l[5] == "Disconnected";
    })) << all_windows(a);

    // Replay from the recording menu: a playback window for each of them,
    // whose pictures are each within the codec's error of one shown live,
    // moving, until the recording ends; alice hears both tones meanwhile.
    const fs::path sound = base / "alice" / "sound";
    const std::map<std::string, size_t> heard_before = output_lengths(sound);
    ASSERT_NO_FATAL_FAILURE(choose_popup(a, 2, kMenuRecord, kItemReplay));
    std::map<std::string, std::string> windows;
    ASSERT_TRUE(a.wait_until([&] {
        windows = playback_windows(a);
        return windows.size() == 2;
    })) << all_windows(a);
    EXPECT_EQ(windows.count("alice") + windows.count("bob"), 2u) << all_windows(a);
    // The live pictures were sampled through the feed, not every one of
    // them: each played picture must be its own party's (nearer to that
    // party's live pictures than to the other's), and nine in ten must be
    // one shown live.
    std::map<std::string, std::vector<Grid>> played;
    std::string worst, wrong;
    size_t matched = 0, compared = 0;
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < until) {
            ended = !playing(a);
            for (const auto& [who, title] : windows) {
                std::vector<Grid>& got = played[who];
                const size_t had = got.size();
                keep(&got, picture(a, title));
                if (got.size() == had) continue;
                double db = 0, other = 0;
                const bool live = shown_live(got.back(), shown[who], &db);
                shown_live(got.back(), shown[who == std::string("alice") ? "bob" : "alice"], &other);
                ++compared;
                if (live) ++matched;
                else worst += who + " " + std::to_string(db) + " dB at picture " + std::to_string(got.size()) + "\n";
                if (other >= db) wrong += who + " picture " + std::to_string(got.size()) + " is nearer the other party's\n";
            }
        }
        EXPECT_TRUE(ended) << "playback ends";
    }
    for (const char* who : {"alice", "bob"}) EXPECT_GT(played[who].size(), 5u) << who << "'s playback picture moves";
    EXPECT_EQ(wrong, "") << "a party plays the other's pictures";
    EXPECT_GE(matched * 10, compared * 9) << matched << " of " << compared << " played pictures were shown live\n"
                                          << worst;
    EXPECT_NE(a.log_text().find("End of file"), std::string::npos);
    const std::pair<double, double> heard = tones_since(sound, heard_before, kAliceHz, kBobHz);
    EXPECT_GT(heard.first, 0.03) << "alice's tone is played back (" << heard.second << " for bob's)";
    EXPECT_GT(heard.second, 0.03) << "bob's tone is played back (" << heard.first << " for alice's)";

    // Export from the same menu: a picture and a sound track for each, as
    // long as the recording, each sound track carrying one of the tones.
    const fs::path movie = home / "call.mov";
    MovieTracks tracks;
    ASSERT_NO_FATAL_FAILURE(export_movie(a, movie, &tracks));
    EXPECT_EQ(tracks.video, 2);
    EXPECT_EQ(tracks.audio, 2);
    EXPECT_NEAR(movie_probe::duration(movie), (facts.last_cs - facts.first_cs) / 100.0, 0.2);
    std::vector<double> pitches;
    for (const Pitch& p : sound_track_pitches(movie, tracks)) {
        EXPECT_GT(p.loud, 0.25) << "each sound track is heard";
        pitches.push_back(p.hz);
    }
    std::sort(pitches.begin(), pitches.end());
    EXPECT_EQ(pitches.size(), 2u);
    if (pitches.size() == 2) {
        EXPECT_NEAR(pitches[0], kAliceHz, kAliceHz * 0.1);
        EXPECT_NEAR(pitches[1], kBobHz, kBobHz * 0.1);
    }

    quit_cleanly(a, {"apw", "bpw"});

    // The next start, with the recording as its document: the same whole
    // file, playing both parties to its end without a read error.
    FeedProgram again;
    ASSERT_NO_FATAL_FAILURE(start_with_recording(again, base / "alice", alice_port, recording, facts));
    std::map<std::string, bool> pictures;
    EXPECT_TRUE(again.wait_until([&] {
        windows = playback_windows(again);
        for (const auto& [who, title] : windows) pictures[who] = pictures[who] || !uniform(picture(again, title));
        return pictures["alice"] && pictures["bob"];
    })) << all_windows(again);
    EXPECT_TRUE(again.wait_log("End of file")) << again.log_text();
    EXPECT_TRUE(again.wait_until([&] { return playback_ended(again); })) << all_windows(again);
    expect_read_whole(again.log_text());
    quit_cleanly(again, {"apw", "bpw"});
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
