// Steps of the recording scenarios that drive dornak through its windows:
// finding a window by a line of its read-out (the self-view, playback
// windows), answering the save dialog, reading a recording file's facts,
// the pitch and loudness of sound, and the tracks of an exported movie.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/program_call_steps.h"
#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_steps.h"
#include "tests/support/video/movie_probe.h"

// The window whose read-out has a line led by lead, named "title#n" (a
// playback window bears the name of the party it plays); "" when none.
inline std::string window_with(FeedProgram& p, const std::vector<std::string>& lead)
{
    std::map<std::string, int> seen;
    for (const std::string& t : p.window_titles()) {
        const std::string name = t + "#" + std::to_string(++seen[t]);
        const FeedDump d = p.dump(name);
        if (feed_find(d, lead)) return name;
    }
    return "";
}

inline std::string playback_window(FeedProgram& p) { return window_with(p, {"party", "playback"}); }

// Every playback window by the name of the party it plays ("title#n").
inline std::map<std::string, std::string> playback_windows(FeedProgram& p)
{
    std::map<std::string, std::string> out;
    std::map<std::string, int> seen;
    for (const std::string& t : p.window_titles()) {
        const std::string name = t + "#" + std::to_string(++seen[t]);
        const FeedDump d = p.dump(name);
        const FeedLine* f = feed_find(d, {"party", "playback"});
        if (f && f->size() == 5) out[(*f)[2]] = name;
    }
    return out;
}

// The self-view's recording popup and its items.
constexpr int16_t kMenuRecord = 220, kItemReplay = 1, kItemExport = 3;
// The recording panel's buttons: record, pause, "Record self", "Record
// connections", "Others may record me".
constexpr int kRecordButton = 0, kRecordSelf = 2, kRecordConnections = 3, kOthersMayRecord = 4;

// Opens the self-view's recording panel with its collapsor when it is
// closed; returns once its buttons are laid out.
inline void open_record_panel(FeedProgram& p, const std::string& self)
{
    const FeedDump view = p.dump(self);
    const FeedLine* panel = feed_find(view, {"panel", "2"});
    ASSERT_TRUE(panel && panel->size() == 11u) << dump_text(view);
    if ((*panel)[10] != "1") {
        ASSERT_TRUE(p.click_in(self, *panel, 2));
    }
    const FeedDump after = p.dump(self);
    const FeedLine* record = feed_find(after, {"record", "0"});
    ASSERT_TRUE(record && record->size() == 6u) << dump_text(after);
}

// Clicks one of the recording panel's buttons.
inline void click_record_button(FeedProgram& p, const std::string& self, int button)
{
    const FeedDump view = p.dump(self);
    const FeedLine* b = feed_find(view, {"record", std::to_string(button)});
    ASSERT_TRUE(b && b->size() == 6u) << dump_text(view);
    ASSERT_TRUE(p.click_in(self, *b, 2));
}

// A line of the self-view's read-out, e.g. {"record", "0"}.
inline FeedLine self_line(FeedProgram& p, const std::vector<std::string>& lead)
{
    const FeedDump d = p.dump(window_with(p, {"panel", "0"}));
    const FeedLine* f = feed_find(d, lead);
    return f ? *f : FeedLine{};
}

// Opens a self-view panel's popup menu with a click on its icon and
// chooses the item there.
inline void choose_popup(FeedProgram& p, int panel_index, int16_t menu, int16_t item)
{
    const std::string view = window_with(p, {"panel", "0"});
    const FeedLine panel = self_line(p, {"panel", std::to_string(panel_index)});
    ASSERT_EQ(panel.size(), 11u) << all_windows(p);
    ASSERT_TRUE(p.click_in(view, panel, 6));
    std::vector<std::string> items;
    ASSERT_TRUE(p.ask("menu\t" + std::to_string(menu), &items));
    std::string listed;
    for (const std::string& l : items) listed += l + "\n";
    ASSERT_TRUE(p.ask("choose\t" + std::to_string(menu) + "\t" + std::to_string(item))) << listed;
}

// Whether a recording plays, as the self-view's read-out says.
inline bool playing(FeedProgram& p)
{
    const FeedLine r = self_line(p, {"recording"});
    return r.size() == 4 && r[3] == "1";
}

// Waits for the file dialog, checks its title, replaces its name field
// with path and presses Return.
inline void answer_file_dialog(FeedProgram& p, const std::string& title, const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    ASSERT_TRUE(p.wait_until([&] { return p.ask("filedialog", &lines); })) << all_windows(p);
    std::string shown;
    ASSERT_TRUE(enter_in_file_dialog(p, path.string(), &shown)) << all_windows(p);
    EXPECT_EQ(shown, title);
}

// What a recording file holds: its kind (131 self, 132 session), the
// information record's duration (cs; -1 when there is none, as in a
// session recording), whether every entry after the header section is
// whole up to the file's end, its packets, the record sections escaped
// among them (a session's joining parties), and the first and last
// packet's recording time (cs).
struct RecordingFacts {
    int kind = -1;
    long duration_cs = -1;
    bool whole = false;
    size_t entries = 0, escapes = 0;
    long first_cs = -1, last_cs = -1;
};

inline RecordingFacts read_recording(const std::filesystem::path& path)
{
    const std::string b = program_slurp(path);
    auto u8 = [&](size_t at) { return uint32_t(uint8_t(b[at])); };
    auto u16 = [&](size_t at) { return u8(at) << 8 | u8(at + 1); };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    RecordingFacts r;
    if (b.size() < 8) return r;
    r.kind = int(u8(0));
    // A section's records up to its end record; false when one is cut.
    auto section = [&](size_t* at) {
        for (;;) {
            if (*at + 4 > b.size()) return false;
            const uint32_t type = u8(*at), len = u32(*at) & 0xFFFFFF;
            if (*at + 4 + len > b.size()) return false;
            if (type == 15 && len >= 8) r.duration_cs = long(u32(*at + 8));
            *at += 4 + len;
            if (type == 6) return true;
        }
    };
    size_t at = 8;   // the file header
    if (!section(&at)) return r;
    while (at + 4 <= b.size()) {   // entries: time, length, packet or escape
        const uint32_t time = u16(at), len = u16(at + 2);
        if (len == 0xFFFF) {
            at += 4;
            if (!section(&at)) return r;
            ++r.escapes;
            continue;
        }
        if (len == 0 || len > 1400 || at + 4 + len > b.size()) return r;
        if (r.first_cs < 0) r.first_cs = long(time);
        r.last_cs = long(time);
        at += 4 + len;
        ++r.entries;
    }
    r.whole = at == b.size();
    return r;
}

// The pitch (Hz, by zero crossings) and the share of loud samples (above
// about -20 dB) of interleaved 16-bit sound.
struct Pitch {
    double hz = 0, loud = 0;
};

inline Pitch pitch(const std::vector<int16_t>& pcm, int channels, double rate)
{
    Pitch p;
    const long frames = long(pcm.size()) / channels;
    if (frames < 2) return p;
    long crossings = 0, loud = 0;
    for (long i = 1; i < frames; ++i) {
        const int16_t x = pcm[size_t(i * channels)], y = pcm[size_t((i - 1) * channels)];
        crossings += (x >= 0) != (y >= 0);
        loud += std::abs(x) > 3000;
    }
    p.hz = double(crossings) * rate / 2 / double(frames);
    p.loud = double(loud) / double(frames);
    return p;
}

// The RMS level (full scale 1) of one frequency in a stretch of samples,
// by correlation with a sine and a cosine of it: a mix of tones gives each
// its own level.
inline double tone_level(const std::vector<double>& s, size_t from, size_t to, int rate, double hz)
{
    if (to <= from || rate <= 0) return 0;
    double c = 0, q = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * M_PI * hz * double(i - from) / rate;
        c += s[i] * std::cos(w), q += s[i] * std::sin(w);
    }
    const double n = double(to - from);
    return std::sqrt(2 * (c * c + q * q)) / n;
}

// How many samples each output file of the sound device holds now.
inline std::map<std::string, size_t> output_lengths(const std::filesystem::path& dir)
{
    std::map<std::string, size_t> n;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        int rate = 0;
        if (name.rfind("out-", 0) == 0) n[name] = read_wav(e.path(), &rate).size();
    }
    return n;
}

// How long (seconds, in quarters) one output file carried the tone since
// `before`: the most of any file, each quarter second counted where the
// tone is clearly there.
inline double seconds_heard(const std::filesystem::path& dir, const std::map<std::string, size_t>& before, double hz)
{
    double best = 0;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("out-", 0) != 0) continue;
        int rate = 0;
        const std::vector<double> s = read_wav(e.path(), &rate);
        const auto was = before.find(name);
        const size_t step = size_t(rate / 4);
        int quarters = 0;
        for (size_t at = was == before.end() ? 0 : was->second; step && at + step <= s.size(); at += step)
            quarters += tone_level(s, at, at + step, rate, hz) > 0.03;
        best = std::max(best, quarters / 4.0);
    }
    return best;
}

// An exported movie's tracks by kind, and the index of its first sound
// stream (-1 when none).
struct MovieTracks {
    int video = 0, audio = 0, first_audio = -1;
    std::vector<movie_probe::Stream> streams;
};

inline MovieTracks movie_tracks(const std::filesystem::path& movie)
{
    MovieTracks t;
    t.streams = movie_probe::streams(movie);
    for (size_t i = 0; i < t.streams.size(); ++i) {
        const std::string kind = t.streams[i].get("codec_type");
        t.video += kind == "video";
        if (kind == "audio" && t.audio++ == 0) t.first_audio = int(i);
    }
    return t;
}

// Exports the recording from the self-view's recording menu into movie
// through the save dialog: the recording plays into it and the movie is
// written when playback ends. Its tracks in tracks.
inline void export_movie(FeedProgram& p, const std::filesystem::path& movie, MovieTracks* tracks)
{
    ASSERT_NO_FATAL_FAILURE(choose_popup(p, 2, kMenuRecord, kItemExport));
    ASSERT_NO_FATAL_FAILURE(answer_file_dialog(p, "Save As", movie));
    ASSERT_TRUE(p.wait_until([&] { return playing(p); })) << p.log_text();
    ASSERT_TRUE(p.wait_until([&] { return !playing(p); })) << p.log_text();
    ASSERT_TRUE(p.wait_until([&] { return std::filesystem::exists(movie) && std::filesystem::file_size(movie) > 0; }))
        << p.log_text();
    *tracks = movie_tracks(movie);
    EXPECT_EQ(movie_probe::decode_errors(movie), "");
}

// The pitch of each of a movie's sound tracks, in track order.
inline std::vector<Pitch> sound_track_pitches(const std::filesystem::path& movie, const MovieTracks& tracks)
{
    std::vector<Pitch> out;
    for (size_t i = 0; i < tracks.streams.size(); ++i) {
        const movie_probe::Stream& st = tracks.streams[i];
        if (st.get("codec_type") != "audio") continue;
        out.push_back(pitch(movie_probe::sound_pcm(movie, int(i)), std::max(1, int(st.num("channels"))),
                            st.num("sample_rate")));
    }
    return out;
}

// Starts the program again in home with the recording as its document:
// the file is still the whole one written before (facts), and the program
// comes up to take input.
inline void start_with_recording(FeedProgram& again, const std::filesystem::path& home, uint16_t port,
                                 const std::filesystem::path& recording, const RecordingFacts& facts)
{
    ASSERT_TRUE(again.start(home, port, {recording.string()}));
    const RecordingFacts after = read_recording(recording);
    EXPECT_TRUE(after.whole);
    EXPECT_EQ(after.entries, facts.entries);
    ASSERT_TRUE(again.wait_log("Input feed on descriptor")) << again.log_text();
}

// Whether a playback window of p has played to its end.
inline bool playback_ended(FeedProgram& p)
{
    const FeedDump d = p.dump(playback_window(p));
    const FeedLine* party = feed_find(d, {"party", "playback"});
    return party && party->size() == 5 && (*party)[4] == "0";
}

// The log shows no read error of the recording.
inline void expect_read_whole(const std::string& log)
{
    for (const char* bad : {"bad length error", "Read header error", "Read length error", "bad AVF_Open error"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad;
}
