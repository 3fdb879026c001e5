// Two users, each running dornak, meet through the program's windows only:
// the three directory services run here as children (a loopback subnet of
// their own); alice and bob each start the program on the offscreen
// desktop with an empty data folder of their own, log on by typing into
// the logon dialog, add each other by typing the other's name into the
// address book's input line, and see each other online there; alice going
// offline with the address book's online button reaches bob's address
// book. Both quit on SIGTERM with exit 0 after "cleanup complete".
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"

namespace {

namespace fs = std::filesystem;

std::string dump_text(const FeedDump& d)
{
    std::string s;
    for (const FeedLine& f : d) {
        for (size_t i = 0; i < f.size(); ++i) s += (i ? " | " : "") + f[i];
        s += "\n";
    }
    return s;
}

std::string all_windows(FeedProgram& p)
{
    std::string s;
    for (const std::string& t : p.window_titles()) s += "[" + t + "]\n" + dump_text(p.dump(t));
    return s;
}

// Logs on as a first-time user does: the new-account offer is cancelled
// with Escape, then the logon dialog's fields are clicked and typed into
// (the domain's default text erased first) and Return submits.
void log_on(FeedProgram& p, const std::string& domain, const std::string& user, const std::string& pass)
{
    // The message window is in front: a click brings each dialog forward.
    const FeedDump offer = p.dump("New Account");
    const FeedLine* label = feed_find(offer, {"item", "4"});
    ASSERT_NE(label, nullptr) << all_windows(p);
    ASSERT_TRUE(p.click_in("New Account", *label, 3));
    ASSERT_TRUE(p.ask("key\tNew Account\tescape\t-")) << all_windows(p);
    ASSERT_EQ(p.dump("New Account"), FeedDump{}) << "Escape cancels the new account";
    const FeedDump logon = p.dump("Logon");
    const FeedLine* domain_label = feed_find(logon, {"item", "12"});
    const FeedLine* field = feed_find(logon, {"item", "3"});
    const FeedLine* user_field = feed_find(logon, {"item", "5"});
    const FeedLine* pass_field = feed_find(logon, {"item", "7"});
    ASSERT_TRUE(domain_label && field && user_field && pass_field) << all_windows(p);
    ASSERT_TRUE(p.click_in("Logon", *domain_label, 3));
    // At the field's right end, so the caret follows the default text.
    const int v = (std::stoi((*field)[3]) + std::stoi((*field)[5])) / 2, h = std::stoi((*field)[6]) - 3;
    ASSERT_TRUE(p.ask("click\tLogon\t" + std::to_string(h) + "\t" + std::to_string(v) + "\t-"));
    for (size_t i = 0; i < field->back().size(); ++i) ASSERT_TRUE(p.ask("key\tLogon\tbackspace\t-"));
    ASSERT_TRUE(p.ask("type\tLogon\t" + domain));
    ASSERT_TRUE(p.click_in("Logon", *user_field, 3));
    ASSERT_TRUE(p.ask("type\tLogon\t" + user));
    ASSERT_TRUE(p.click_in("Logon", *pass_field, 3));
    ASSERT_TRUE(p.ask("type\tLogon\t" + pass));
    const FeedDump typed = p.dump("Logon");
    ASSERT_TRUE(feed_find(typed, {"item", "3"}) && feed_find(typed, {"item", "5"}) && feed_find(typed, {"item", "7"}))
        << all_windows(p);
    EXPECT_EQ(feed_find(typed, {"item", "3"})->back(), domain);
    EXPECT_EQ(feed_find(typed, {"item", "5"})->back(), user);
    EXPECT_EQ(feed_find(typed, {"item", "7"})->back(), std::string(pass.size(), '*')) << "the password is not shown";
    ASSERT_TRUE(p.ask("key\tLogon\treturn\t-"));
}

// A row of the address book's list naming who, or null.
const FeedLine* book_row(const FeedDump& d, const std::string& who)
{
    for (const FeedLine& f : d)
        if (f.size() >= 8 && f[0] == "row" && f[7] == who) return &f;
    return nullptr;
}

TEST(ProgramCall, TwoUsersLogOnThroughTheirWindowsAndSeeEachOthersPresence)
{
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    std::string tmpl = (fs::temp_directory_path() / "dk_program_call_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path base = tmpl;
    ProgramService service;
    ASSERT_TRUE(service.up(base));

    FeedProgram a, b;
    ASSERT_TRUE(a.start(base / "alice", program_free_udp_port()));
    ASSERT_TRUE(b.start(base / "bob", program_free_udp_port()));
    for (FeedProgram* p : {&a, &b}) ASSERT_TRUE(p->wait_log("Input feed on descriptor")) << p->log_text();
    const std::string domain = "example.org#" + service.net() + "1";
    ASSERT_NO_FATAL_FAILURE(log_on(a, domain, "alice", "apw"));
    ASSERT_NO_FATAL_FAILURE(log_on(b, domain, "bob", "bpw"));
    for (FeedProgram* p : {&a, &b}) EXPECT_TRUE(p->wait_log("CIM logon complete")) << p->log_text();

    // Each finds the other: the name typed into the address book's input
    // line and Return, which adds the contact and opens it (its address is
    // looked up, and the presence list sent again with it). Bob goes first
    // and alice once his list is sent, so her announcement finds him
    // knowing her.
    struct Pair { FeedProgram* p; const char* other; } pairs[] = {{&b, "alice"}, {&a, "bob"}};
    for (const Pair& x : pairs) {
        const FeedDump book = x.p->dump("Address Book");
        const FeedLine* input = feed_find(book, {"input"});
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(x.p->click_in("Address Book", *input, 1));
        ASSERT_TRUE(x.p->ask(std::string("type\tAddress Book\t") + x.other));
        ASSERT_TRUE(x.p->ask("key\tAddress Book\treturn\t-"));
        ASSERT_TRUE(x.p->wait_until([&] {
            const std::string log = x.p->log_text();
            const size_t opened = log.find(std::string("com_open_user ") + x.other);
            return opened != std::string::npos && log.find("cim_query_notify_complete", opened) != std::string::npos;
        })) << x.p->log_text();
    }
    for (const Pair& x : pairs) {
        FeedDump seen;
        EXPECT_TRUE(x.p->wait_until([&] {
            seen = x.p->dump("Address Book");
            const FeedLine* row = book_row(seen, x.other);
            return row && (*row)[6] == "1";
        })) << x.other << " online?\n" << dump_text(seen);
    }

    // Alice goes offline with her online button; bob's book shows it.
    const FeedDump book = a.dump("Address Book");
    const FeedLine* online = feed_find(book, {"button", "4"});
    ASSERT_NE(online, nullptr);
    ASSERT_TRUE(a.click_in("Address Book", *online, 2));
    FeedDump seen;
    EXPECT_TRUE(b.wait_until([&] {
        seen = b.dump("Address Book");
        const FeedLine* row = book_row(seen, "alice");
        return row && (*row)[6] == "0";
    })) << dump_text(seen) << all_windows(a);

    for (FeedProgram* p : {&a, &b}) {
        EXPECT_EQ(p->quit(), 0) << p->stderr_text();
        const std::string log = p->log_text();
        EXPECT_NE(log.find("cleanup complete"), std::string::npos) << log;
        EXPECT_EQ(log.find("shutdown timeout"), std::string::npos) << log;
        EXPECT_NE(log.find("Network stopped, every buffer back"), std::string::npos) << log;
        for (const char* secret : {"apw", "bpw"}) EXPECT_EQ(log.find(secret), std::string::npos) << "a password was logged";
    }
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
