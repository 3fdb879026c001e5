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
#include "tests/e2e/program_steps.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramCall, TwoUsersLogOnThroughTheirWindowsAndSeeEachOthersPresence)
{
    const fs::path base = scenario_folder("dk_program_call");
    ASSERT_FALSE(base.empty());
    ProgramService service;
    ASSERT_TRUE(service.up(base));

    FeedProgram a, b;
    ASSERT_TRUE(a.start(base / "alice", program_free_udp_port()));
    ASSERT_TRUE(b.start(base / "bob", program_free_udp_port()));
    for (FeedProgram* p : {&a, &b}) ASSERT_TRUE(p->wait_log("Input feed on descriptor")) << p->log_text();
    const std::string domain = service.domain();
    ASSERT_NO_FATAL_FAILURE(log_on(a, domain, "alice", "apw"));
    ASSERT_NO_FATAL_FAILURE(log_on(b, domain, "bob", "bpw"));
    for (FeedProgram* p : {&a, &b}) EXPECT_TRUE(p->wait_log("CIM logon complete")) << p->log_text();

    // Each finds the other: the name typed into the address book's input
    // line and Return, which adds the contact and opens it (its address is
    // looked up, and the presence list sent again with it). Bob goes first
    // and alice once his list is sent, so her announcement finds him
    // knowing her.
    ASSERT_NO_FATAL_FAILURE(find_each_other(a, "alice", b, "bob"));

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

    for (FeedProgram* p : {&a, &b}) quit_cleanly(*p, {"apw", "bpw"});
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
