// Chat and screen sharing during a call between two users, each running
// dornak, driven through the program's windows only: the three directory
// services run here as children; alice and bob log on, find each other,
// and alice calls bob, who accepts. In the chat window's public tab alice
// says a line that bob reads; she then clicks her party window's private
// button for bob, and her next line reaches bob marked private; bob's
// public reply reaches alice. Both open the sharing window from the Tools
// menu; alice shows the screen selection frame with its screen button and
// holds the send button down past the latch, which shares the region live;
// bob's sharing window then shows that region (compared, as a grid of mean
// colours, with what alice's captures held over the moments before). On
// the offscreen desktop the screen is what alice's own windows show. Both
// quit on SIGTERM with exit 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_call_steps.h"
#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMenuTools = 132;
constexpr int kPartyPrivateButton = 4;
constexpr int kShareSend = 5, kShareScreen = 8;
constexpr int kLatchTicks = 44;   // a press of the send button held longer latches it

bool has_line(const FeedDump& d, const std::string& text)
{
    for (const FeedLine& f : d)
        if (f.size() == 2 && f[0] == "line" && f[1] == text) return true;
    return false;
}

// Types a line into the chat window's input and sends it with Return
// (a click in the input first brings the window forward), once the chat
// of the call is ready to send (a line typed before that only shows).
void say(FeedProgram& p, const std::string& text)
{
    FeedDump chat;
    ASSERT_TRUE(p.wait_until([&] {
        chat = p.dump("Chat");
        const FeedLine* send = feed_find(chat, {"send"});
        return send && send->size() == 3 && (*send)[1] == "0";
    })) << dump_text(chat);
    const FeedLine* input = feed_find(chat, {"input"});
    ASSERT_NE(input, nullptr) << all_windows(p);
    ASSERT_TRUE(p.click_in("Chat", *input, 1));
    ASSERT_TRUE(p.ask("type\tChat\t" + text));
    ASSERT_TRUE(p.ask("key\tChat\treturn\t-"));
}

// Waits until the chat window's shown tab holds the line.
void expect_line(FeedProgram& p, const std::string& line)
{
    FeedDump chat;
    EXPECT_TRUE(p.wait_until([&] {
        chat = p.dump("Chat");
        return has_line(chat, line);
    })) << "no line \"" << line << "\"\n" << dump_text(chat);
}

// Opens the sharing window from the Tools menu.
void open_sharing(FeedProgram& p)
{
    std::vector<std::string> items;
    ASSERT_TRUE(p.ask("menu\t" + std::to_string(kMenuTools), &items));
    std::string item;
    for (const std::string& line : items) {
        const FeedLine f = feed_split(line);
        if (f.size() == 5 && f[4] == "Shared Content") item = f[1];
    }
    ASSERT_FALSE(item.empty()) << "no Shared Content in the Tools menu";
    ASSERT_TRUE(p.ask("choose\t" + std::to_string(kMenuTools) + "\t" + item));
    ASSERT_TRUE(p.wait_until([&] {
        const FeedDump d = p.dump("Sharing");
        return feed_find(d, {"switches"}) != nullptr;
    })) << all_windows(p);
}

const FeedLine* share_button(const FeedDump& d, int id)
{
    const FeedLine* b = feed_find(d, {"button", std::to_string(id)});
    return b && b->size() == 7 ? b : nullptr;
}

TEST(ProgramShare, ChatLinesPublicAndPrivateAndAScreenRegionReachTheOtherParty)
{
    TwoCallers t;
    ASSERT_NO_FATAL_FAILURE(two_callers_online(&t, "dk_program_share"));
    const fs::path& base = t.base;
    FeedProgram &a = t.alice.p, &b = t.bob.p;
    ASSERT_NO_FATAL_FAILURE(call_and_accept(a, "alice", b, "bob"));

    // Public chat: alice's line shows at bob under her name, and at her
    // own window the same way.
    ASSERT_NO_FATAL_FAILURE(say(a, "hello bob, all can read this"));
    expect_line(a, "alice: hello bob, all can read this");
    expect_line(b, "alice: hello bob, all can read this");

    // Private chat: alice's private button for bob makes him the one her
    // lines go to; bob's window marks the line private, hers names him.
    ASSERT_NO_FATAL_FAILURE(click_button(a, "bob", std::to_string(kPartyPrivateButton)));
    ASSERT_TRUE(a.wait_until([&] {
        const FeedDump w = a.dump("bob");
        const FeedLine* f = feed_find(w, {"button", std::to_string(kPartyPrivateButton)});
        return f && f->size() == 7 && (*f)[6] == "1";
    })) << all_windows(a);
    ASSERT_NO_FATAL_FAILURE(say(a, "just for you"));
    expect_line(a, "alice -> bob: just for you");
    expect_line(b, "alice: (private) just for you");

    // Bob's public reply reaches alice.
    ASSERT_NO_FATAL_FAILURE(say(b, "got both"));
    expect_line(a, "bob: got both");
    expect_line(b, "bob: got both");

    // Screen sharing: both open the sharing window; alice shows the frame
    // and holds her send button down past the latch.
    for (FeedProgram* p : {&b, &a}) ASSERT_NO_FATAL_FAILURE(open_sharing(*p));
    FeedDump share = a.dump("Sharing");
    const FeedLine* screen = share_button(share, kShareScreen);
    ASSERT_NE(screen, nullptr) << dump_text(share);
    ASSERT_TRUE(a.click_in("Sharing", *screen, 2));
    ASSERT_TRUE(a.wait_until([&] {
        const FeedDump d = a.dump("Sharing");
        const FeedLine* f = feed_find(d, {"frame"});
        return f && f->size() == 7 && (*f)[1] == "1";
    })) << dump_text(a.dump("Sharing"));
    share = a.dump("Sharing");
    const FeedLine* send = share_button(share, kShareSend);
    const FeedLine* ticks = feed_find(share, {"ticks"});
    ASSERT_TRUE(send && ticks && ticks->size() == 2) << dump_text(share);
    const int v = (std::stoi((*send)[2]) + std::stoi((*send)[4])) / 2, h = (std::stoi((*send)[3]) + std::stoi((*send)[5])) / 2;
    const std::string at = std::to_string(h) + "\t" + std::to_string(v) + "\t-";
    ASSERT_TRUE(a.ask("press\tSharing\t" + at));
    const long pressed = std::stol((*ticks)[1]);
    // Held on the program's own clock until the latch's time has passed.
    ASSERT_TRUE(a.wait_until([&] {
        const FeedDump d = a.dump("Sharing");
        const FeedLine* now = feed_find(d, {"ticks"});
        return now && now->size() == 2 && std::stol((*now)[1]) - pressed > kLatchTicks + 2;
    }));
    ASSERT_TRUE(a.ask("release\tSharing\t" + at));
    FeedDump mine;
    ASSERT_TRUE(a.wait_until([&] {
        mine = a.dump("Sharing");
        const FeedLine* f = feed_find(mine, {"frame"});
        const FeedLine* s = share_button(mine, kShareSend);
        return f && f->size() == 7 && (*f)[2] == "1" && s && (*s)[6] == "5" && !grid_of(mine, "shared").empty();
    })) << "live sharing does not run\n" << dump_text(mine) << a.log_text();

    // Bob's sharing window shows alice's region: what it shows matches one
    // of alice's captures (the region holds her moving self-view, so each
    // of bob's read-outs is held against every capture alice's read-outs
    // gave up to then). The coder is lossless: a match is exact but for
    // rounding.
    double best = 0;
    Grid shown;
    std::vector<Grid> sent;
    EXPECT_TRUE(b.wait_until([&] {
        Grid g = grid_of(a.dump("Sharing"), "shared");
        if (!g.empty() && (sent.empty() || g != sent.back())) sent.push_back(std::move(g));
        shown = grid_of(b.dump("Sharing"), "picture");
        for (const Grid& s : sent) best = std::max(best, psnr(s, shown));
        return best >= 40;
    })) << "best PSNR " << best << " over " << sent.size() << " captures\n"
        << dump_text(a.dump("Sharing")) << all_windows(b) << b.log_text();
    EXPECT_TRUE(lit(shown)) << "the region shared is all black";

    for (FeedProgram* p : {&a, &b}) quit_cleanly(*p, {"apw", "bpw"});
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
