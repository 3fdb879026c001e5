// A call between two users, each running dornak, driven through the
// program's windows only: the three directory services run here as
// children; alice and bob start the program on the offscreen desktop with
// a data folder of their own, the synthetic camera and the clocked sound
// device, whose microphone plays a tone of each one's own (440 Hz for
// alice, 660 Hz for bob). They log on and find each other; alice calls bob
// from the address book and bob accepts in the party window that rings.
// Each party window then shows the other's moving picture (compared with
// the sender's self-view on a grid of mean colours; alice's camera is
// zoomed in, so the two pictures differ) and each program's output WAV
// holds the other's tone; the banner alice types over her picture shows in
// bob's window for her. Bob ends the call by blocking alice from the party
// window's menu, whose disconnect carries the reason, and alice's party
// window shows it. Both quit on SIGTERM with exit 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;

// One second of a sine tone, mono 16-bit (a whole number of periods, so
// the device's loop is seamless).
void write_tone(const fs::path& path, int hz)
{
    std::vector<int16_t> s(kRate);
    for (int i = 0; i < kRate; ++i) s[size_t(i)] = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * i / kRate)));
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(s.size() * 2);
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2),
        u16(2), u16(16), f.write("data", 4), u32(bytes);
    f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(bytes));
}

// The first channel of a 16-bit WAV the clocked device wrote, and its rate.
std::vector<double> read_wav(const fs::path& path, int* rate)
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

// The strongest output stream's last second: its frequency by zero
// crossings and its RMS level (0 when there is no such second yet).
struct Heard {
    double hz = 0, rms = 0;
    std::string file;
};
Heard listen(const fs::path& sound_dir)
{
    Heard best;
    for (const auto& e : fs::directory_iterator(sound_dir)) {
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
        const double rms = std::sqrt(sum / rate);
        if (rms > best.rms) best = {crossings / 2.0, rms, name};
    }
    return best;
}

using Grid = std::vector<double>;

// The picture grid of a party window or the self-view, each cell's red,
// green and blue in turn (empty when there is none).
Grid picture(FeedProgram& p, const std::string& title)
{
    const FeedDump d = p.dump(title);
    const FeedLine* f = feed_find(d, {"picture"});
    Grid g;
    if (!f || f->size() != 8) return g;
    std::istringstream in((*f)[7]);
    for (std::string cell; in >> cell;) {
        std::istringstream rgb(cell);
        for (std::string v; std::getline(rgb, v, ',');) g.push_back(std::stod(v));
    }
    return g;
}

double psnr(const Grid& a, const Grid& b)
{
    if (a.empty() || a.size() != b.size()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

bool lit(const Grid& g)
{
    for (double v : g)
        if (v > 0) return true;
    return false;
}

// How well the picture a party window of the viewer shows matches a
// picture that a self-view of the source (the sender, or the viewer itself)
// showed over the second and a half before (the picture travels that far
// behind at most): the best PSNR, and the grid shown.
double shown_match(FeedProgram& source, const std::string& self, FeedProgram& viewer, const std::string& party,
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

// The party line of a party window: name, button mode, status code,
// connected, status text.
FeedLine party_line(FeedProgram& p, const std::string& title)
{
    const FeedDump d = p.dump(title);
    const FeedLine* f = feed_find(d, {"party"});
    return f && f->size() == 6 ? *f : FeedLine{};
}

void click_button(FeedProgram& p, const std::string& title, const std::string& id)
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
void choose_in_popup(FeedProgram& p, const std::string& title, const FeedLine& popup, size_t first, int menu,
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
const FeedLine* open_panel(const FeedDump& view, const std::string& n)
{
    const FeedLine* f = feed_find(view, {"panel", n});
    return f && f->size() == 11 && (*f)[10] == "1" ? f : nullptr;
}

// Sends sound while the microphone hears any ("Squelch" in the self-view's
// audio popup; the talk button is the other way, held down), and turns the
// voice gate off there: both parties' tones sound at once all the time,
// and the gate would turn down whichever side is the quieter.
void talk_hands_free(FeedProgram& p, const std::string& self)
{
    const FeedDump view = p.dump(self);
    const FeedLine* audio = open_panel(view, "1");
    ASSERT_NE(audio, nullptr) << dump_text(view);
    for (const char* item : {"Squelch", "Voice Gate"})
        ASSERT_NO_FATAL_FAILURE(choose_in_popup(p, self, *audio, 6, kSelfAudioPopup, item));
}

TEST(ProgramTalk, TwoUsersCallSeeAndHearEachOtherAndOneHangsUpWithAReason)
{
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    std::string tmpl = (fs::temp_directory_path() / "dk_program_talk_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path base = tmpl;
    ProgramService service;
    ASSERT_TRUE(service.up(base));

    struct User {
        const char* name;
        const char* password;
        int tone;
        FeedProgram p;
    } alice{"alice", "apw", 440, {}}, bob{"bob", "bpw", 660, {}};
    for (User* u : {&alice, &bob}) {
        fs::create_directories(base / u->name / "sound");
        write_tone(base / u->name / "sound" / "in.wav", u->tone);
        ASSERT_TRUE(u->p.start(base / u->name, program_free_udp_port()));
    }
    FeedProgram &a = alice.p, &b = bob.p;
    for (FeedProgram* p : {&a, &b}) ASSERT_TRUE(p->wait_log("Input feed on descriptor")) << p->log_text();
    const std::string domain = "example.org#" + service.net() + "1";
    for (User* u : {&alice, &bob}) ASSERT_NO_FATAL_FAILURE(log_on(u->p, domain, u->name, u->password));
    for (FeedProgram* p : {&a, &b}) ASSERT_TRUE(p->wait_log("CIM logon complete")) << p->log_text();
    ASSERT_NO_FATAL_FAILURE(find_each_other(a, "alice", b, "bob"));

    for (User* u : {&alice, &bob}) ASSERT_NO_FATAL_FAILURE(talk_hands_free(u->p, u->name));
    // Both cameras show the same moving pattern; alice zooms hers in (the
    // self-view's video popup), so each picture can be told from the other.
    {
        const FeedDump view = a.dump("alice");
        const FeedLine* video = open_panel(view, "0");
        ASSERT_NE(video, nullptr) << dump_text(view);
        ASSERT_NO_FATAL_FAILURE(choose_in_popup(a, "alice", *video, 6, kSelfVideoPopup, "Zoom In"));
    }

    // Alice picks bob in the People page, which lists his commands, and
    // clicks "Call bob".
    {
        FeedDump book = a.dump("Address Book");
        const FeedLine* row = book_row(book, "bob");
        ASSERT_NE(row, nullptr) << dump_text(book);
        ASSERT_TRUE(a.click_in("Address Book", *row, 2));
        book = a.dump("Address Book");
        const FeedLine* call = book_row(book, "Call bob");
        ASSERT_NE(call, nullptr) << dump_text(book);
        ASSERT_TRUE(a.click_in("Address Book", *call, 2));
    }
    // Bob's party window for alice rings with its answer bar; he accepts.
    ASSERT_TRUE(b.wait_until([&] {
        const FeedLine line = party_line(b, "alice");
        return line.size() && line[2] == "2";
    })) << all_windows(b) << b.log_text();
    ASSERT_NO_FATAL_FAILURE(click_button(b, "alice", "8"));
    for (auto [p, other] : {std::pair{&a, "bob"}, std::pair{&b, "alice"}}) {
        FeedLine line;
        EXPECT_TRUE(p->wait_until([&] {
            line = party_line(*p, other);
            return line.size() && line[2] == "0" && line[4] == "1" && lit(picture(*p, other));
        })) << dump_text({line}) << all_windows(*p) << p->log_text();
    }
    ASSERT_FALSE(HasFailure());

    // Each party window shows the other's picture within the codec's
    // error, not its own user's, and it moves.
    struct Sight {
        FeedProgram* from;
        const char* sender;
        FeedProgram* to;
        const char* receiver;
    } sights[] = {{&a, "alice", &b, "bob"}, {&b, "bob", &a, "alice"}};
    for (const Sight& s : sights) {
        SCOPED_TRACE(std::string(s.receiver) + "'s window for " + s.sender);
        Grid first, later, again;
        EXPECT_GE(shown_match(*s.from, s.sender, *s.to, s.sender, &first), 25);
        EXPECT_LT(shown_match(*s.to, s.receiver, *s.to, s.sender, &again), 20) << "it shows its own user's picture";
        EXPECT_GE(shown_match(*s.from, s.sender, *s.to, s.sender, &later), 25);
        EXPECT_NE(first, later) << "the picture does not move";
    }

    // Each one's output holds the other's tone.
    for (auto [me, other] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}}) {
        Heard h;
        EXPECT_TRUE(me->p.wait_until([&] {
            h = listen(base / me->name / "sound");
            return h.rms > 0.1 && std::abs(h.hz - other->tone) < other->tone * 0.03;
        })) << me->name << " hears " << h.hz << " Hz at " << h.rms << " in " << h.file;
    }

    // Alice shows her banner when it is hidden (the self-view's video
    // popup), types a line into it and sends it with Return; bob's window
    // for her shows it.
    {
        FeedDump view = a.dump("alice");
        const FeedLine* video = open_panel(view, "0");
        ASSERT_NE(video, nullptr) << dump_text(view);
        if (feed_find(view, {"banner", "0"})) {
            ASSERT_NO_FATAL_FAILURE(choose_in_popup(a, "alice", *video, 6, kSelfVideoPopup, "Show Banner"));
        }
        view = a.dump("alice");
        const FeedLine* banner = feed_find(view, {"banner", "1"});
        ASSERT_TRUE(banner && banner->size() == 7) << dump_text(view);
        ASSERT_TRUE(a.click_in("alice", *banner, 2));
        ASSERT_TRUE(a.ask("type\talice\tHi bob"));
        ASSERT_TRUE(a.ask("key\talice\treturn\t-"));
        view = a.dump("alice");
        banner = feed_find(view, {"banner", "1"});
        ASSERT_TRUE(banner && banner->size() == 7) << dump_text(view);
        EXPECT_EQ((*banner)[6], std::string(18, ' ') + "Hi bob") << "the banner is 24 characters, typed in from the right";
        FeedDump seen;
        EXPECT_TRUE(b.wait_until([&] {
            seen = b.dump("alice");
            const FeedLine* got = feed_find(seen, {"banner", "1"});
            return got && got->size() == 3 && (*got)[2] == (*banner)[6];
        })) << dump_text(seen);
    }

    // Bob blocks alice from her party window's menu, which ends the call
    // with the reason "Blocked"; alice's window for bob shows it.
    {
        const FeedDump w = b.dump("alice");
        const FeedLine* popup = feed_find(w, {"popup"});
        ASSERT_NE(popup, nullptr) << dump_text(w);
        ASSERT_NO_FATAL_FAILURE(choose_in_popup(b, "alice", *popup, 1, kPartyPopup, "Block"));
    }
    FeedLine shown;
    EXPECT_TRUE(a.wait_until([&] {
        shown = party_line(a, "bob");
        return shown.size() && shown[2] != "0" && shown[5] == "Blocked";
    })) << dump_text({shown}) << a.log_text();

    for (User* u : {&alice, &bob}) quit_cleanly(u->p, {"apw", "bpw"});
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
