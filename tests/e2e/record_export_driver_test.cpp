// A call recorded and exported to a movie: two client drivers send each
// other pictures coded by the program's video encoder and a tone coded by
// the audio path's ADPCM coder, Alice records the session, a fresh Alice
// exports the recording with the driver's `export`, and ffprobe and ffmpeg
// check the movie: one video and one sound track per party, time base
// 1/1000, the sound's rate, each party's tile in its track matrix, the
// duration, a clean decode, and pictures that match the ones sent. A self
// recording is exported the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/presence_drivers.h"
#include "tests/support/video/movie_probe.h"

namespace {

constexpr int kSeconds = 5;      // recorded
constexpr int kStepMs = 50;      // one tone frame per step
constexpr int kPlayStepMs = 100;
// The clock moves no more than this at once while a recording plays: the
// player takes a packet released over 50 ms late as a missed time and
// moves its origin to it, so a coarser stepped clock would slip the origin
// on nearly every step and playback would fall behind the clock for good.
constexpr int kReleaseStepMs = 50;
constexpr int kW = 160, kH = 120;

// Both sides past the delayed start of their reception (masks' fifth word,
// then the sixth after the 3-s delay).
void reception_started(Driver& d, const std::string& user)
{
    auto until = [&](int word, const char* not_value) {
        const uint32_t start = host_clock_ms();
        while (host_ms_diff(host_clock_ms(), start) < 10000) {
            const std::vector<std::string> f = fields(d.run("masks " + user));
            if (f.size() == 9 && f[word] != not_value) return true;
        }
        return false;
    };
    ASSERT_TRUE(until(4, "00000000")) << d.log();
    EXPECT_EQ(d.run("advance 3100"), "1");
    ASSERT_TRUE(until(5, "0")) << d.log();
}

// The driver's clock in ms ("audio"'s last word).
long clock_ms(Driver& d)
{
    const std::vector<std::string> f = fields(d.run("audio"));
    return f.size() == 4 ? atol(f[3].c_str()) : -1;
}

// Sends the next picture once the peers take video (bounded); its number
// n, or -1.
int picture(Driver& d)
{
    const uint32_t start = host_clock_ms();
    std::vector<std::string> f = fields(d.run("picture"));
    while (f.size() == 1 && f[0] == "-1" && host_ms_diff(host_clock_ms(), start) < 10000) f = fields(d.run("picture"));
    EXPECT_EQ(f.size(), 4u) << d.log();
    return f.size() == 4 && f[0] == "0" ? atoi(f[1].c_str()) : -1;
}

// Tone frames sent so far.
long tone_sent(Driver& d)
{
    const std::vector<std::string> f = fields(d.run("tone"));
    return f.size() == 2 ? atol(f[0].c_str()) : -1;
}

// Waits (bounded) until the driver has sent this many tone frames.
bool tone_reaches(Driver& d, long frames)
{
    const uint32_t start = host_clock_ms();
    while (host_ms_diff(host_clock_ms(), start) < 10000)
        if (tone_sent(d) >= frames) return true;
    return false;
}

// The file of that name under the driver's home, "" when there is none.
std::string find_file(const std::string& home, const std::string& name)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name) return it->path().string();
    return "";
}

// Plays the recording into the movie, the driver's clock moving a step at a
// time in release-sized moves (each step waits for the sound it released,
// so the export's hand-over records never run out) until playback ends; the
// movie's path.
std::string export_movie(Driver& d, const std::string& recording, const std::string& movie)
{
    const size_t from = d.lines().size();
    EXPECT_EQ(d.run("export " + recording + " " + movie), "1") << d.log();
    bool ended = false;
    for (int i = 0; i < 4 * kSeconds * 1000 / kPlayStepMs && !ended; i++) {
        const size_t before = d.lines().size();
        for (int ms = 0; ms < kPlayStepMs; ms += kReleaseStepMs)
            EXPECT_EQ(d.run("advance " + std::to_string(kReleaseStepMs)), "1");
        d.wait_for("event audio ", 500);
        for (size_t j = before; j < d.lines().size(); j++) ended = ended || d.lines()[j] == "event play end";
    }
    for (size_t j = from; j < d.lines().size(); j++) ended = ended || d.lines()[j] == "event play end";
    EXPECT_TRUE(ended) << d.log();
    return find_file(d.home(), movie);
}

// Every picture of a video stream, decoded by ffmpeg in stored order, as
// 160 x 120 RGB24 pictures.
std::vector<std::vector<uint8_t>> all_pictures(const std::string& path, int stream)
{
    const movie_probe::Run r =
        movie_probe::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:" + std::to_string(stream),
                          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<std::vector<uint8_t>> out;
    const size_t size = size_t(kW) * kH * 3;
    if (!r.ok) return out;
    for (size_t at = 0; at + size <= r.out.size(); at += size)
        out.emplace_back(r.out.begin() + ptrdiff_t(at), r.out.begin() + ptrdiff_t(at + size));
    return out;
}

struct Track {
    std::string kind;   // "video" or "audio"
    int index = -1;
};

// The number of the sent picture a decoded one is (0..most), -1 when it
// matches none to 30 dB or is not told from the next best by 3 dB.
int picture_number(const std::vector<uint8_t>& rgb, int most)
{
    int best = -1;
    double best_db = 0, next_db = 0;
    for (int n = 0; n <= most; n++) {
        const double db = movie_probe::psnr(rgb, movie_probe::rgb_of(movie_probe::scene(kW, kH, n)));
        if (db > best_db) {
            next_db = best_db;
            best_db = db;
            best = n;
        } else if (db > next_db) {
            next_db = db;
        }
    }
    return best_db >= 30 && best_db >= next_db + 3 ? best : -1;
}

// What a movie of parties' tracks must show: the tracks' kinds and time
// bases, the sound's rate, distinct tiles on the 640 x 480 picture, the
// duration, a clean decode, and in each video track pictures that are the
// pictures sent (to 30 dB), in the order sent, ending with one party's
// pictures of the steady part of the call (tails: each party's last
// numbers, in any order of parties).
void check_movie(const std::string& path, std::vector<std::vector<int>> tails, int most, double seconds)
{
    ASSERT_NE(path, "");
    const size_t parties = tails.size();
    const std::vector<movie_probe::Stream> s = movie_probe::streams(path);
    size_t video = 0, audio = 0;
    std::vector<std::pair<int, int>> tiles;
    std::vector<int> video_streams;
    for (size_t i = 0; i < s.size(); i++) {
        const std::string kind = s[i].get("codec_type");
        if (kind == "video") {
            video++;
            video_streams.push_back(int(i));
            EXPECT_EQ(s[i].get("time_base"), "1/1000") << i;
            EXPECT_EQ(s[i].get("width"), std::to_string(kW));
            EXPECT_EQ(s[i].get("height"), std::to_string(kH));
            EXPECT_EQ(s[i].tx % kW, 0) << s[i].tx;
            EXPECT_EQ(s[i].ty % kH, 0) << s[i].ty;
            EXPECT_TRUE(s[i].tx >= 0 && s[i].tx + kW <= 640 && s[i].ty >= 0 && s[i].ty + kH <= 480);
            tiles.push_back({s[i].tx, s[i].ty});
        } else if (kind == "audio") {
            audio++;
            EXPECT_EQ(s[i].get("sample_rate"), "8000") << i;
            EXPECT_EQ(s[i].get("channels"), "1") << i;
            EXPECT_EQ(s[i].get("time_base"), "1/8000") << i;
        }
    }
    EXPECT_EQ(video, parties);
    EXPECT_EQ(audio, parties);
    std::sort(tiles.begin(), tiles.end());
    EXPECT_EQ(std::unique(tiles.begin(), tiles.end()), tiles.end()) << "each party has its own tile";
    EXPECT_NEAR(movie_probe::duration(path), seconds, 0.1);
    EXPECT_EQ(movie_probe::decode_errors(path), "");
    std::vector<std::vector<int>> got_tails;
    for (int v : video_streams) {
        std::vector<int> numbers;
        for (const std::vector<uint8_t>& rgb : all_pictures(path, v)) numbers.push_back(picture_number(rgb, most));
        for (size_t i = 0; i < numbers.size(); i++) {
            EXPECT_GE(numbers[i], 0) << "stream " << v << " picture " << i << " is none sent";
            if (i > 0) {
                EXPECT_GT(numbers[i], numbers[i - 1]) << "stream " << v << " in the order sent";
            }
        }
        const size_t keep = std::min(numbers.size(), tails.empty() ? 0 : tails[0].size());
        got_tails.emplace_back(numbers.end() - ptrdiff_t(keep), numbers.end());
    }
    std::sort(tails.begin(), tails.end());
    std::sort(got_tails.begin(), got_tails.end());
    EXPECT_EQ(got_tails, tails);
}

// Sends pictures until the other side shows one (at most ten, a second
// each): the first bulk-data packets after a recording started can be lost
// on the way (left open); the recording holds Alice's own all the same.
// The number shown, or -1.
int until_shown(Driver& from, Driver& to, const std::string& sender)
{
    for (int i = 0; i < 10; i++) {
        const int n = picture(from);
        if (to.wait_for("event keyframe " + sender + " ", 1000) != "") return n;
    }
    return -1;
}

// Alice records a session with Bob: both send pictures and the tone; the
// recording is exported by a fresh Alice.
TEST(RecordExportDriver, ASessionRecordingExportsToAMovieThatProbesAndDecodesClean)
{
    if (!movie_probe::have_tools()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    }
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    call_and_accept(*a, *b);
    reception_started(*a, "bob");
    reception_started(*b, "alice");

    // Each shows a picture before the recording starts, as a call does: the
    // recording opens with the pictures on show.
    ASSERT_GE(until_shown(*a, *b, "alice"), 0) << b->log();
    ASSERT_GE(until_shown(*b, *a, "bob"), 0) << a->log();
    ASSERT_EQ(a->run("record session session.dkm"), "1") << a->log();
    const long t0 = clock_ms(*a);
    // The recording announces Alice's streams anew: Bob takes them again
    // after the delayed start of his reception.
    reception_started(*b, "alice");
    EXPECT_EQ(a->run("advance 3100"), "1");
    const long m0 = clock_ms(*a);
    const int a_settled = until_shown(*a, *b, "alice");
    const int b_settled = until_shown(*b, *a, "bob");
    ASSERT_GE(a_settled, 1);
    ASSERT_GE(b_settled, 1);
    EXPECT_EQ(a->run("tone on"), "1");
    EXPECT_EQ(b->run("tone on"), "1");
    // The steady part: a picture a second from each, each shown by the
    // other before the clocks move on, and the tone a frame at a time.
    std::vector<int> a_tail, b_tail;
    const int steps_per_second = 1000 / kStepMs;
    for (int step = 0; step < kSeconds * steps_per_second; step++) {
        if (step % steps_per_second == steps_per_second / 2) {
            a_tail.push_back(picture(*a));
            ASSERT_NE(b->wait_for("event keyframe alice "), "") << b->log();
            b_tail.push_back(picture(*b));
            ASSERT_NE(a->wait_for("event keyframe bob "), "") << a->log();
        }
        EXPECT_EQ(a->run("advance " + std::to_string(kStepMs)), "1");
        EXPECT_EQ(b->run("advance " + std::to_string(kStepMs)), "1");
        ASSERT_TRUE(tone_reaches(*a, step + 1)) << a->log();
        ASSERT_TRUE(tone_reaches(*b, step + 1)) << b->log();
        // Each side heard the other's frame before the clocks move on.
        ASSERT_NE(a->wait_for("event audio "), "") << a->log();
        ASSERT_NE(b->wait_for("event audio "), "") << b->log();
    }
    EXPECT_EQ(a->run("tone off"), "1");
    EXPECT_EQ(b->run("tone off"), "1");
    const std::vector<std::string> stop = fields(a->run("record-stop"));
    ASSERT_EQ(stop.size(), 3u);
    const long recorded_cs = atol(stop[1].c_str());
    const long t1 = clock_ms(*a);
    EXPECT_NEAR(recorded_cs, (t1 - t0) / 10, 5);

    const std::string home = a->home();
    EXPECT_EQ(a->run("quit"), "1");
    EXPECT_TRUE(a->exited_ok());
    std::unique_ptr<Driver> a2 = w.logged_on(6, "alice", "apw", {}, home);
    const std::string movie = export_movie(*a2, "session.dkm", "session.mov");
    // The movie runs from the first picture recorded to the last sound.
    check_movie(movie, {a_tail, b_tail}, std::max(a_tail.back(), b_tail.back()), double(t1 - m0) / 1000);
    quit(a2);
    quit(b);
}

// Alice records herself: her pictures and tone alone, exported the same
// way. The recording is what takes her video, so it starts first.
TEST(RecordExportDriver, ASelfRecordingExportsToAMovieThatProbesAndDecodesClean)
{
    if (!movie_probe::have_tools()) {
        GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    }
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw");
    ASSERT_EQ(a->run("record self self.dkm"), "1") << a->log();
    const long t0 = clock_ms(*a);
    EXPECT_EQ(picture(*a), 0);
    EXPECT_EQ(a->run("tone on"), "1");
    const int steps_per_second = 1000 / kStepMs;
    for (int step = 0; step < kSeconds * steps_per_second; step++) {
        if (step % steps_per_second == steps_per_second / 2) {
            EXPECT_EQ(picture(*a), 1 + step / steps_per_second);
        }
        EXPECT_EQ(a->run("advance " + std::to_string(kStepMs)), "1");
        ASSERT_TRUE(tone_reaches(*a, step + 1)) << a->log();
    }
    EXPECT_EQ(a->run("tone off"), "1");
    const std::vector<std::string> stop = fields(a->run("record-stop"));
    ASSERT_EQ(stop.size(), 3u);
    const long recorded_cs = atol(stop[1].c_str());
    EXPECT_NEAR(recorded_cs, (clock_ms(*a) - t0) / 10, 5);
    const std::string movie = export_movie(*a, "self.dkm", "self.mov");
    std::vector<int> tail;
    for (int n = 1; n <= kSeconds; n++) tail.push_back(n);
    check_movie(movie, {tail}, kSeconds, recorded_cs / 100.0);
    quit(a);
}

}  // namespace
