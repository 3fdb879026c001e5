// A user records herself, plays the recording back and exports it to a
// movie, all through dornak's windows: alice logs on (the self-view is
// titled with her name), opens the self-view's recording panel, records a
// few seconds of the synthetic camera and a tone from the clocked sound
// device, stops, and names the file in the save dialog. The self-view's
// recording menu replays it: a playback window shows pictures that match
// what the self-view showed, until the recording ends, and her tone is
// heard for the recording's whole length. The same menu's export
// asks for the movie's name and plays the recording into it; ffprobe
// finds one video and one sound track of the recorded duration and ffmpeg
// decodes it without a complaint. SIGTERM ends the program with 0 and
// "cleanup complete", and on the next start the recording, opened as a
// document, is whole and plays to its end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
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

constexpr int kRecordSeconds = 3;   // at least, by the self-view's clock
constexpr int kToneHz = 440;
constexpr int16_t kMenuAudio = 210, kItemVoiceOn = 4, kItemVoiceOff = 5;   // the self-view's menus

// A second of a sine tone (a whole number of cycles, so it loops clean).
void write_tone(const fs::path& path)
{
    const uint32_t rate = 44100, n = rate;
    std::vector<int16_t> s(n);
    for (uint32_t i = 0; i < n; ++i) s[i] = int16_t(12000 * std::sin(2 * M_PI * kToneHz * i / double(rate)));
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4), u32(36 + 2 * n), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate), u32(2 * rate);
    u16(2), u16(16), f.write("data", 4), u32(2 * n);
    f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(2 * n));
}

// The loudest of the sound device's output files (16-bit WAV) in dir.
Pitch loudest_output(const fs::path& dir)
{
    Pitch best;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const std::string b = program_slurp(e.path());
        if (name.rfind("out-", 0) != 0 || b.size() <= 44) continue;
        const int channels = uint8_t(b[22]);
        const double rate = double(uint8_t(b[24]) | uint8_t(b[25]) << 8 | uint8_t(b[26]) << 16);
        std::vector<int16_t> pcm((b.size() - 44) / 2);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = int16_t(uint16_t(uint8_t(b[44 + 2 * i]) | uint8_t(b[45 + 2 * i]) << 8));
        const Pitch p = pitch(pcm, std::max(1, channels), rate);
        if (p.loud > best.loud) best = p;
    }
    return best;
}

TEST(ProgramRecord, RecordsHerselfPlaysBackAndExportsAMovieThroughTheWindows)
{
    if (!movie_probe::have_tools()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    const fs::path base = scenario_folder("dk_program_record"), home = base / "alice" / "home";
    ASSERT_FALSE(base.empty());
    ProgramService service;
    ASSERT_TRUE(service.up(base));
    fs::create_directories(base / "alice" / "sound");
    write_tone(base / "alice" / "sound" / "in.wav");

    FeedProgram a;
    const uint16_t port = program_free_udp_port();
    ASSERT_TRUE(a.start(base / "alice", port));
    ASSERT_TRUE(a.wait_log("Input feed on descriptor")) << a.log_text();
    ASSERT_NO_FATAL_FAILURE(log_on(a, service.domain(), "alice", "apw"));
    ASSERT_TRUE(a.wait_log("CIM logon complete")) << a.log_text();

    // The self-view, titled with her name: from the Tools menu when it is
    // not up yet; its recording panel opened with its collapsor.
    const std::string me = "alice";
    if (a.dump(me).empty()) {
        ASSERT_TRUE(a.ask("choose\t132\t7")) << all_windows(a);
    }
    ASSERT_TRUE(a.wait_until([&] { return !a.dump(me).empty(); })) << all_windows(a);
    ASSERT_NO_FATAL_FAILURE(open_record_panel(a, me));
    const FeedLine record = self_line(a, {"record", "0"});
    // The self-view shows the camera before anything is recorded.
    ASSERT_TRUE(a.wait_until([&] { return !picture(a, me).empty(); })) << dump_text(a.dump(me));

    // She talks without holding the talk button: the audio menu's squelch
    // mode sends her sound while it is loud enough.
    ASSERT_NO_FATAL_FAILURE(choose_popup(a, 1, kMenuAudio, kItemVoiceOn));

    // Record: what the self-view shows meanwhile is kept to compare with.
    ASSERT_TRUE(a.click_in(me, record, 2));
    std::vector<Grid> shown;
    ASSERT_TRUE(a.wait_until([&] {
        const FeedDump d = a.dump(me);
        const Grid g = grid_of(d, "picture");
        if (!g.empty() && (shown.empty() || g != shown.back())) shown.push_back(g);
        const FeedLine* r = feed_find(d, {"recording"});
        return r && r->size() == 4 && (*r)[1] == "1" && atoi((*r)[2].c_str()) >= kRecordSeconds;
    })) << a.log_text();
    EXPECT_NE(a.log_text().find("Begin recording"), std::string::npos);
    ASSERT_TRUE(a.click_in(me, record, 2));
    const fs::path recording = home / "alice_self.dkm";
    ASSERT_NO_FATAL_FAILURE(answer_file_dialog(a, "Save As", recording));
    ASSERT_TRUE(a.wait_until([&] {
        const FeedLine r = self_line(a, {"recording"});
        return r.size() == 4 && r[1] == "0" && fs::exists(recording) && read_recording(recording).whole;
    })) << a.log_text();
    ASSERT_GT(shown.size(), 10u) << "the self-view's picture moves";
    const RecordingFacts facts = read_recording(recording);
    EXPECT_GE(facts.duration_cs, kRecordSeconds * 100);
    EXPECT_LT(facts.duration_cs, (kRecordSeconds + 30) * 100);

    // She stops talking to listen: while her microphone is loud the voice
    // gate turns down what she hears.
    ASSERT_NO_FATAL_FAILURE(choose_popup(a, 1, kMenuAudio, kItemVoiceOff));

    // Replay from the recording menu: a playback window shows the pictures
    // the self-view showed, moving, until the recording ends (they were
    // sampled through the feed, not every one of them: nine in ten played
    // must be one shown live).
    const std::map<std::string, size_t> before_replay = output_lengths(base / "alice" / "sound");
    ASSERT_NO_FATAL_FAILURE(choose_popup(a, 2, kMenuRecord, kItemReplay));
    ASSERT_TRUE(a.wait_until([&] { return !playback_window(a).empty(); })) << all_windows(a);
    std::vector<Grid> played;
    std::string worst;
    size_t matched = 0;
    EXPECT_TRUE(a.wait_until([&] {
        const Grid g = picture(a, playback_window(a));
        if (!uniform(g) && (played.empty() || g != played.back())) {
            played.push_back(g);
            double best = 0;
            if (shown_live(g, shown, &best)) ++matched;
            else worst += std::to_string(best) + " dB at picture " + std::to_string(played.size()) + "\n";
        }
        return !playing(a);
    })) << "playback ends";
    EXPECT_GT(played.size(), 5u) << "the playback window's picture moves";
    EXPECT_GE(matched * 10, played.size() * 9) << matched << " of " << played.size()
                                               << " played pictures were shown live\n"
                                               << worst;
    EXPECT_NE(a.log_text().find("End of file"), std::string::npos);
    // Her tone came out of the speaker for the whole recording, not a part.
    const double heard_for = seconds_heard(base / "alice" / "sound", before_replay, kToneHz);
    EXPECT_GE(heard_for, facts.duration_cs / 100.0 - 0.75)
        << "the tone is heard for " << heard_for << " s of a " << facts.duration_cs / 100.0 << " s recording";

    // Export from the same menu: one picture and one sound track, as long as
    // the recording, the sound carrying the tone.
    const fs::path movie = home / "alice_self.mov";
    MovieTracks tracks;
    ASSERT_NO_FATAL_FAILURE(export_movie(a, movie, &tracks));
    EXPECT_EQ(tracks.video, 1);
    EXPECT_EQ(tracks.audio, 1);
    EXPECT_NEAR(movie_probe::duration(movie), facts.duration_cs / 100.0, 0.2);
    for (const Pitch& p : sound_track_pitches(movie, tracks)) {
        EXPECT_GT(p.loud, 0.25) << "the tone is heard";
        EXPECT_NEAR(p.hz, kToneHz, kToneHz * 0.1);
    }

    quit_cleanly(a, {"apw"});
    // Her voice came out of the speaker as the pictures played (the sound
    // device's files are whole once the program has ended).
    const Pitch heard = loudest_output(base / "alice" / "sound");
    EXPECT_GT(heard.loud, 0.25) << "the tone is played back";
    EXPECT_NEAR(heard.hz, kToneHz, kToneHz * 0.1);

    // The next start, with the recording as its document: it is the same
    // whole file, and it plays to its end without a read error.
    FeedProgram again;
    ASSERT_NO_FATAL_FAILURE(start_with_recording(again, base / "alice", port, recording, facts));
    bool pictures = false;
    EXPECT_TRUE(again.wait_until([&] {
        pictures = pictures || !uniform(picture(again, playback_window(again)));
        return playback_ended(again) && pictures;
    })) << all_windows(again);
    EXPECT_NE(again.log_text().find("End of file"), std::string::npos) << again.log_text();
    expect_read_whole(again.log_text());
    quit_cleanly(again, {"apw"});
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
