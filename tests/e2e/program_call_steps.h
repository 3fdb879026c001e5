// Steps of a call between programs driven through their windows, shared
// by the end-to-end scenarios: a tone for the clocked microphone and what
// the output WAV holds, the picture a window shows as a grid of mean
// colours and how well it matches another, a party window's state and
// buttons, the call windows' popups, and hands-free talk. Alice calls bob
// through the address book and bob accepts in the party window that rings.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"

constexpr int kToneRate = 16000;   // the tone files' rate

// One second of a sine tone, mono 16-bit (a whole number of periods, so
// the device's loop is seamless).
inline void write_tone(const std::filesystem::path& path, int hz)
{
    std::vector<int16_t> s(kToneRate);
    for (int i = 0; i < kToneRate; ++i) s[size_t(i)] = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * i / kToneRate)));
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(s.size() * 2);
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(kToneRate), u32(kToneRate * 2),
        u16(2), u16(16), f.write("data", 4), u32(bytes);
    f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(bytes));
}

// The first channel of a 16-bit WAV the clocked device wrote, and its rate.
inline std::vector<double> read_wav(const std::filesystem::path& path, int* rate)
{
    const std::string d = program_slurp(path);
    std::vector<double> out;
    if (d.size() < 44 || d.compare(0, 4, "RIFF") || d.compare(36, 4, "data")) return out;
    auto u = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(d[at + size_t(i)]);
        return v;
    };
    const uint32_t channels = u(22, 2);
    *rate = int(u(24, 4));
    if (channels < 1 || u(34, 2) != 16) return out;
    for (size_t at = 44; at + 2 * channels <= d.size(); at += 2 * channels)
        out.push_back(int16_t(u(at, 2)) / 32768.0);
    return out;
}

// Each output stream's last second (one stream per party heard): its
// frequency by zero crossings and its RMS level; streams without such a
// second yet are left out.
struct Heard {
    double hz = 0, rms = 0;
    std::string file;
};
inline std::vector<Heard> listen_each(const std::filesystem::path& sound_dir)
{
    std::vector<Heard> heard;
    for (const auto& e : std::filesystem::directory_iterator(sound_dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("out-", 0) != 0) continue;
        int rate = 0;
        const std::vector<double> s = read_wav(e.path(), &rate);
        if (rate <= 0 || s.size() < size_t(rate) * 2) continue;
        const size_t from = s.size() - size_t(rate);
        double sum = 0;
        int crossings = 0;
        for (size_t i = from; i < s.size(); ++i) {
            sum += s[i] * s[i];
            if (i > from && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
        }
        heard.push_back({crossings / 2.0, std::sqrt(sum / rate), name});
    }
    return heard;
}

// The strongest output stream's last second (0 when there is none yet).
inline Heard listen(const std::filesystem::path& sound_dir)
{
    Heard best;
    for (const Heard& h : listen_each(sound_dir))
        if (h.rms > best.rms) best = h;
    return best;
}

using Grid = std::vector<double>;

// The picture line of that kind in a read-out as a grid, each cell's red,
// green and blue in turn (empty when there is none).
inline Grid grid_of(const FeedDump& d, const std::string& kind)
{
    const FeedLine* f = feed_find(d, {kind});
    Grid g;
    if (!f || f->size() != 8) return g;
    std::istringstream in((*f)[7]);
    for (std::string cell; in >> cell;) {
        std::istringstream rgb(cell);
        for (std::string v; std::getline(rgb, v, ',');) g.push_back(std::stod(v));
    }
    return g;
}

// The picture grid of a party window or the self-view.
inline Grid picture(FeedProgram& p, const std::string& title) { return grid_of(p.dump(title), "picture"); }

inline double psnr(const Grid& a, const Grid& b)
{
    if (a.empty() || a.size() != b.size()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// Whether a grid is one colour (no picture decoded yet), or empty.
inline bool uniform(const Grid& g)
{
    for (size_t i = 3; i < g.size(); ++i)
        if (g[i] != g[i % 3]) return false;
    return true;
}

// Whether a picture played back is one a window showed live, given shown,
// the window's pictures sampled in order through the feed: within the
// codec's error of a sample (25 dB), or, for a picture that came between
// two samples while the scene moved, about as near each of the two as they
// are to each other (3 dB of codec error allowed) and no farther than
// 18 dB from either. *best is its best match among the samples.
inline bool shown_live(const Grid& g, const std::vector<Grid>& shown, double* best)
{
    *best = 0;
    for (const Grid& s : shown) *best = std::max(*best, psnr(g, s));
    if (*best >= 25) return true;
    for (size_t k = 0; k + 1 < shown.size(); ++k) {
        const double gap = psnr(shown[k], shown[k + 1]), before = psnr(g, shown[k]), after = psnr(g, shown[k + 1]);
        if (std::min(before, after) >= std::max(18.0, gap - 3)) return true;
    }
    return false;
}

inline bool lit(const Grid& g)
{
    for (double v : g)
        if (v > 0) return true;
    return false;
}

// How well the picture a party window of the viewer shows matches a
// picture that a self-view of the source (the sender, or the viewer itself)
// showed over the second and a half before (the picture travels that far
// behind at most): the best PSNR, and the grid shown.
inline double shown_match(FeedProgram& source, const std::string& self, FeedProgram& viewer, const std::string& party,
                   Grid* shown)
{
    std::vector<Grid> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        Grid g = picture(source, self);
        if (!g.empty() && (seen.empty() || g != seen.back())) seen.push_back(std::move(g));
    }
    *shown = picture(viewer, party);
    double best = 0;
    for (const Grid& g : seen) best = std::max(best, psnr(g, *shown));
    return best;
}

// Waits (as wait_until does) until the viewer's window for party shows a
// picture the source's self-view showed, within the codec's error, and,
// when other is given, one that differs from it (the picture moves): on a
// busy machine pictures may come later than the match allows for at once.
inline bool sees_shown(FeedProgram& source, const std::string& self, FeedProgram& viewer, const std::string& party,
                       Grid* shown, double* best, const Grid* other = nullptr)
{
    return viewer.wait_until([&] {
        *best = shown_match(source, self, viewer, party, shown);
        return *best >= 25 && (!other || *shown != *other);
    });
}

// The party line of a party window: name, button mode, status code,
// connected, status text.
inline FeedLine party_line(FeedProgram& p, const std::string& title)
{
    const FeedDump d = p.dump(title);
    const FeedLine* f = feed_find(d, {"party"});
    return f && f->size() == 6 ? *f : FeedLine{};
}

inline void click_button(FeedProgram& p, const std::string& title, const std::string& id)
{
    const FeedDump d = p.dump(title);
    const FeedLine* b = feed_find(d, {"button", id});
    ASSERT_NE(b, nullptr) << all_windows(p);
    ASSERT_TRUE(p.click_in(title, *b, 2));
}

// Popup menus of the call windows.
constexpr int kPartyPopup = 230, kSelfVideoPopup = 199, kSelfAudioPopup = 210;

// Opens the popup whose rectangle a dump line gives from field first, and
// chooses the item of that text in it.
inline void choose_in_popup(FeedProgram& p, const std::string& title, const FeedLine& popup, size_t first, int menu,
                     const std::string& item)
{
    ASSERT_TRUE(p.click_in(title, popup, first));
    std::vector<std::string> items;
    std::string why;
    ASSERT_TRUE(p.ask("menu\t" + std::to_string(menu), &items, &why)) << why;
    for (const std::string& line : items) {
        const FeedLine f = feed_split(line);
        if (f.size() != 5 || f[4] != item) continue;
        ASSERT_TRUE(p.ask("choose\t" + std::to_string(menu) + "\t" + f[1], nullptr, &why)) << why;
        return;
    }
    FAIL() << "no item " << item << " in menu " << menu << "\n" << all_windows(p);
}

// The self-view's panel line of that number, open.
inline const FeedLine* open_panel(const FeedDump& view, const std::string& n)
{
    const FeedLine* f = feed_find(view, {"panel", n});
    return f && f->size() == 11 && (*f)[10] == "1" ? f : nullptr;
}

// Sends sound while the microphone hears any ("Squelch" in the self-view's
// audio popup; the talk button is the other way, held down), and turns the
// voice gate off there: both parties' tones sound at once all the time,
// and the gate would turn down whichever side is the quieter.
inline void talk_hands_free(FeedProgram& p, const std::string& self)
{
    const FeedDump view = p.dump(self);
    const FeedLine* audio = open_panel(view, "1");
    ASSERT_NE(audio, nullptr) << dump_text(view);
    for (const char* item : {"Squelch", "Voice Gate"})
        ASSERT_NO_FATAL_FAILURE(choose_in_popup(p, self, *audio, 6, kSelfAudioPopup, item));
}

// The caller picks the callee in the People page, which lists the
// callee's commands, and clicks "Call <callee>"; the callee's party window
// for the caller rings with its answer bar and the callee accepts. Returns
// once both party windows show the call connected with a picture.
inline void call_and_accept(FeedProgram& caller, const std::string& caller_name, FeedProgram& callee,
                            const std::string& callee_name)
{
    FeedDump book = caller.dump("Address Book");
    const FeedLine* row = book_row(book, callee_name);
    ASSERT_NE(row, nullptr) << dump_text(book);
    ASSERT_TRUE(caller.click_in("Address Book", *row, 2));
    book = caller.dump("Address Book");
    const FeedLine* call = book_row(book, "Call " + callee_name);
    ASSERT_NE(call, nullptr) << dump_text(book);
    ASSERT_TRUE(caller.click_in("Address Book", *call, 2));
    ASSERT_TRUE(callee.wait_until([&] {
        const FeedLine line = party_line(callee, caller_name);
        return line.size() && line[2] == "2";
    })) << all_windows(callee) << callee.log_text();
    ASSERT_NO_FATAL_FAILURE(click_button(callee, caller_name, "8"));
    for (auto [p, other] : {std::pair{&caller, callee_name}, std::pair{&callee, caller_name}}) {
        FeedLine line;
        ASSERT_TRUE(p->wait_until([&] {
            line = party_line(*p, other);
            return line.size() && line[2] == "0" && line[4] == "1" && lit(picture(*p, other));
        })) << dump_text({line}) << all_windows(*p) << p->log_text();
    }
}

// A user of a call scenario: the account and the tone of the microphone.
struct CallUser {
    const char* name;
    const char* password;
    int tone;
    FeedProgram p;
};

// Starts each user's program in a folder of their name under base, with
// their tone in the clocked microphone, and logs each on to the domain
// through the logon dialog.
inline void start_and_log_on(const std::filesystem::path& base, const std::string& domain,
                             const std::vector<CallUser*>& users)
{
    for (CallUser* u : users) {
        std::filesystem::create_directories(base / u->name / "sound");
        write_tone(base / u->name / "sound" / "in.wav", u->tone);
        ASSERT_TRUE(u->p.start(base / u->name, program_free_udp_port()));
    }
    for (CallUser* u : users) ASSERT_TRUE(u->p.wait_log("Input feed on descriptor")) << u->p.log_text();
    for (CallUser* u : users) ASSERT_NO_FATAL_FAILURE(log_on(u->p, domain, u->name, u->password));
    for (CallUser* u : users) ASSERT_TRUE(u->p.wait_log("CIM logon complete")) << u->p.log_text();
}


// The two-party scenarios' opening: a fresh folder led by lead, the three
// services up in it, alice (440 Hz) and bob (660 Hz) started, logged on
// through their windows and seeing each other online.
struct TwoCallers {
    std::filesystem::path base;
    ProgramService service;
    CallUser alice{"alice", "apw", 440, {}}, bob{"bob", "bpw", 660, {}};
};

inline void two_callers_online(TwoCallers* t, const std::string& lead)
{
    t->base = scenario_folder(lead);
    ASSERT_FALSE(t->base.empty());
    ASSERT_TRUE(t->service.up(t->base));
    ASSERT_NO_FATAL_FAILURE(start_and_log_on(t->base, t->service.domain(), {&t->alice, &t->bob}));
    ASSERT_NO_FATAL_FAILURE(find_each_other(t->alice.p, "alice", t->bob.p, "bob"));
}
