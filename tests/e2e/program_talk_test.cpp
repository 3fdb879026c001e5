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

#include "tests/e2e/program_call_steps.h"
#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramTalk, TwoUsersCallSeeAndHearEachOtherAndOneHangsUpWithAReason)
{
    TwoCallers t;
    ASSERT_NO_FATAL_FAILURE(two_callers_online(&t, "dk_program_talk"));
    const fs::path& base = t.base;
    CallUser &alice = t.alice, &bob = t.bob;
    FeedProgram &a = alice.p, &b = bob.p;

    for (CallUser* u : {&alice, &bob}) ASSERT_NO_FATAL_FAILURE(talk_hands_free(u->p, u->name));
    // Both cameras show the same moving pattern; alice zooms hers in (the
    // self-view's video popup), so each picture can be told from the other.
    {
        const FeedDump view = a.dump("alice");
        const FeedLine* video = open_panel(view, "0");
        ASSERT_NE(video, nullptr) << dump_text(view);
        ASSERT_NO_FATAL_FAILURE(choose_in_popup(a, "alice", *video, 6, kSelfVideoPopup, "Zoom In"));
    }

    ASSERT_NO_FATAL_FAILURE(call_and_accept(a, "alice", b, "bob"));
    ASSERT_FALSE(HasFailure());
    // Each status line shows the call up, no longer its set-up text.
    for (auto [p, other] : {std::pair{&a, "bob"}, std::pair{&b, "alice"}}) {
        const FeedLine line = party_line(*p, other);
        ASSERT_EQ(line.size(), 6u) << all_windows(*p);
        EXPECT_EQ(line[5], "Connected") << dump_text({line});
    }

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
        double best = 0;
        EXPECT_TRUE(sees_shown(*s.from, s.sender, *s.to, s.sender, &first, &best)) << best;
        EXPECT_LT(shown_match(*s.to, s.receiver, *s.to, s.sender, &again), 20) << "it shows its own user's picture";
        EXPECT_TRUE(sees_shown(*s.from, s.sender, *s.to, s.sender, &later, &best, &first))
            << "the picture does not move: " << best;
    }

    // The pictures one sends are the pictures the other receives: alice's
    // count of pictures handed to her coder and bob's count of pictures
    // from her both grow, bob's never ahead of hers.
    {
        const auto count = [](FeedProgram& p, const std::string& title, const char* line) -> long long {
            const FeedDump d = p.dump(title);
            const FeedLine* f = feed_find(d, {line});
            return f && f->size() == 3 ? std::stoll((*f)[1]) : -1;
        };
        const long long received = count(b, "alice", "recv"), sent = count(a, "alice", "sent");
        ASSERT_GT(received, 0);
        EXPECT_GE(sent, received);
        EXPECT_TRUE(b.wait_until([&] { return count(b, "alice", "recv") > received; })) << "bob receives no more";
        EXPECT_TRUE(a.wait_until([&] { return count(a, "alice", "sent") > sent; })) << "alice sends no more";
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
    EXPECT_EQ(shown.size() ? shown[4] : "", "0") << "the ended call still reads as connected";

    for (CallUser* u : {&alice, &bob}) quit_cleanly(u->p, {"apw", "bpw"});
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
