// Three users meet in a room, each running dornak, driven through the
// program's windows only: the three directory services run here as
// children; alice, bob and carol start the program on the offscreen
// desktop with a data folder of their own, the synthetic camera and the
// clocked sound device. They log on and add alice as a contact; alice
// joins her home's chat room from the Places tab, and bob and carol join it
// from alice's row in the People page ("Join room"). Each program then
// shows the other two members in party windows with their moving pictures
// (compared with each sender's self-view on a grid of mean colours; alice's
// camera is zoomed in, so hers differs from the other two), and
// each program's output holds the other two's tones (440 Hz for alice,
// 660 Hz for bob, 880 Hz for carol, each party in a stream of its own). Bob
// leaves the room; alice and carol stay connected to each other. All quit
// on SIGTERM with exit 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/program_call_steps.h"
#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"

namespace {

namespace fs = std::filesystem;

// The address book once it lists a row that starts with text.
FeedDump wait_row(FeedProgram& p, const std::string& text)
{
    FeedDump book;
    EXPECT_TRUE(p.wait_until([&] {
        book = p.dump("Address Book");
        return row_starting(book, text) != nullptr;
    })) << text << "?\n" << dump_text(book) << p.log_text();
    return book;
}

// Two clicks on one row position within the desktop's double-click time
// are a double click on the entry clicked first, even when the page changed
// between them, so a user pauses before clicking the row that took the
// place of the last one. A row is clicked only once that time (the
// offscreen desktop's 400 ms, with the window's ten ticks) has passed since
// the program took the test's last click (its answer comes after it took
// it); false while it has not.
bool click_after_pause(FeedProgram& p, const FeedLine& row)
{
    static std::chrono::steady_clock::time_point last;
    if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(700)) return false;
    const bool clicked = p.click_in("Address Book", row, 2);
    last = std::chrono::steady_clock::now();
    return clicked;
}

// Clicks the row of the address book that starts with text once it is
// listed.
void click_row(FeedProgram& p, const std::string& text)
{
    FeedDump book;
    ASSERT_TRUE(p.wait_until([&] {
        book = p.dump("Address Book");
        const FeedLine* row = row_starting(book, text);
        return row && click_after_pause(p, *row);
    })) << text << "?\n" << dump_text(book) << p.log_text();
}

// Raises the party window of a member of the joined room by clicking the
// member's row in the room's page (a click just after a push reloaded the
// page is ignored, so it is clicked again until the window shows the
// member connected).
void raise_member(FeedProgram& p, const std::string& who)
{
    FeedLine line;
    ASSERT_TRUE(p.wait_until([&] {
        line = party_line(p, who);
        if (line.size() && line[4] == "1") return true;
        const FeedDump book = p.dump("Address Book");
        if (const FeedLine* row = book_row(book, who)) click_after_pause(p, *row);
        return false;
    })) << who << "\n" << all_windows(p) << p.log_text();
}

void click_tab(FeedProgram& p, const std::string& title)
{
    const FeedDump book = p.dump("Address Book");
    for (const FeedLine& f : book)
        if (f.size() == 8 && f[0] == "tab" && f[7] == title) {
            ASSERT_TRUE(p.click_in("Address Book", f, 2));
            return;
        }
    FAIL() << "no tab " << title << "\n" << dump_text(book);
}

TEST(ProgramRoom, ThreeUsersMeetInARoomEachSeesTwoAndOneLeaves)
{
    const fs::path base = scenario_folder("dk_program_room");
    ASSERT_FALSE(base.empty());
    ProgramService service;
    ASSERT_TRUE(service.up(base, {"carol", "cpw"}));

    struct User {
        const char* name;
        const char* password;
        int tone;
        FeedProgram p;
    } alice{"alice", "apw", 440, {}}, bob{"bob", "bpw", 660, {}}, carol{"carol", "cpw", 880, {}};
    User* users[] = {&alice, &bob, &carol};
    for (User* u : users) {
        fs::create_directories(base / u->name / "sound");
        write_tone(base / u->name / "sound" / "in.wav", u->tone);
        ASSERT_TRUE(u->p.start(base / u->name, program_free_udp_port()));
    }
    for (User* u : users) ASSERT_TRUE(u->p.wait_log("Input feed on descriptor")) << u->p.log_text();
    const std::string domain = service.domain();
    for (User* u : users) ASSERT_NO_FATAL_FAILURE(log_on(u->p, domain, u->name, u->password));
    for (User* u : users) ASSERT_TRUE(u->p.wait_log("CIM logon complete")) << u->p.log_text();
    FeedProgram &a = alice.p, &b = bob.p, &c = carol.p;
    ASSERT_NO_FATAL_FAILURE(find_each_other(a, "alice", b, "bob"));
    ASSERT_NO_FATAL_FAILURE(find_each_other(a, "alice", c, "carol"));

    for (User* u : users) ASSERT_NO_FATAL_FAILURE(talk_hands_free(u->p, u->name));
    // The three cameras show the same moving pattern; alice zooms hers in
    // (the self-view's video popup), so her picture can be told from the
    // other two.
    {
        const FeedDump view = a.dump("alice");
        const FeedLine* video = open_panel(view, "0");
        ASSERT_NE(video, nullptr) << dump_text(view);
        ASSERT_NO_FATAL_FAILURE(choose_in_popup(a, "alice", *video, 6, kSelfVideoPopup, "Zoom In"));
    }

    // Alice joins her home's chat room from the Places tab.
    ASSERT_NO_FATAL_FAILURE(click_tab(a, "Places"));
    ASSERT_NO_FATAL_FAILURE(click_row(a, "home.alice"));
    ASSERT_NO_FATAL_FAILURE(click_row(a, "Chat room"));
    ASSERT_NO_FATAL_FAILURE(click_row(a, "Join this room"));
    ASSERT_NE(row_starting(wait_row(a, "Leave room"), "Leave room"), nullptr);

    // Bob and carol join it from alice's row in their People pages.
    for (FeedProgram* p : {&b, &c}) {
        ASSERT_NO_FATAL_FAILURE(click_row(*p, "alice"));
        ASSERT_NO_FATAL_FAILURE(click_row(*p, "Join room"));
        ASSERT_NE(row_starting(wait_row(*p, "Leave room"), "Leave room"), nullptr);
    }

    // Each member raises the other two's party windows from the room's page;
    // each shows its member connected, with a picture that is the sender's
    // own within the codec's error, and moves.
    for (User* viewer : users) {
        for (User* sender : users) {
            if (sender == viewer) continue;
            SCOPED_TRACE(std::string(viewer->name) + "'s window for " + sender->name);
            ASSERT_NO_FATAL_FAILURE(raise_member(viewer->p, sender->name));
            // A busy machine may hold a picture back longer than the match
            // looks behind, so each match is waited for: a first one, then
            // a later different one (the picture moves).
            Grid first, later, own;
            double best = 0;
            EXPECT_TRUE(sees_shown(sender->p, sender->name, viewer->p, sender->name, &first, &best))
                << best << "\n" << all_windows(viewer->p);
            EXPECT_TRUE(sees_shown(sender->p, sender->name, viewer->p, sender->name, &later, &best, &first))
                << "the picture does not move: " << best;
            if (viewer == &alice || sender == &alice) {
                EXPECT_LT(shown_match(viewer->p, viewer->name, viewer->p, sender->name, &own), 20)
                    << "it shows its own user's picture";
            }
        }
    }

    // Each one's output holds the other two's tones, each party's in a
    // stream of its own.
    for (User* me : users) {
        for (User* other : users) {
            if (other == me) continue;
            std::string heard;
            EXPECT_TRUE(me->p.wait_until([&] {
                heard.clear();
                bool found = false;
                for (const Heard& h : listen_each(base / me->name / "sound")) {
                    heard += h.file + " " + std::to_string(h.hz) + " Hz at " + std::to_string(h.rms) + "\n";
                    found |= h.rms > 0.1 && std::abs(h.hz - other->tone) < other->tone * 0.03;
                }
                return found;
            })) << me->name << " hears " << other->name << "?\n" << heard;
        }
    }

    // Bob leaves the room from its page. A room member's connection ends
    // without a disconnect statement, so no reason travels: bob's windows
    // for the two close, theirs for him close, his row leaves their room's
    // page, and the two stay connected to each other.
    ASSERT_NO_FATAL_FAILURE(click_row(b, "Leave room"));
    EXPECT_TRUE(b.wait_until([&] { return b.dump("alice").empty() && b.dump("carol").empty(); })) << all_windows(b);
    for (User* u : {&alice, &carol}) {
        FeedDump book;
        EXPECT_TRUE(u->p.wait_until([&] {
            book = u->p.dump("Address Book");
            return u->p.dump("bob").empty() && !book_row(book, "bob");
        })) << u->name << "\n" << all_windows(u->p);
    }
    for (auto [viewer, sender] : {std::pair{&alice, &carol}, std::pair{&carol, &alice}}) {
        const FeedLine line = party_line(viewer->p, sender->name);
        EXPECT_TRUE(line.size() && line[4] == "1") << dump_text({line});
        Grid shown;
        double best = 0;
        EXPECT_TRUE(sees_shown(sender->p, sender->name, viewer->p, sender->name, &shown, &best)) << best;
    }

    for (User* u : users) quit_cleanly(u->p, {"apw", "bpw", "cpw"});
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
