// Logon documents as a user opens them: the three directory services run
// here as children; dornak starts with alice's logon document and logs her
// on without a dialog. While it runs, a second document naming her home's
// chat room with "join" is opened the way the desktop opens one (a later
// launch of dornak hands it to the running copy), and the program lands in
// that room at once. It quits on SIGTERM with exit 0.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"

namespace {

namespace fs = std::filesystem;

// dornak launched again on the same folders with one document, as the
// desktop opens a document: its exit status (-1 when it did not end within
// 60 s and was killed).
int open_in_running_copy(const fs::path& base, const fs::path& document)
{
    const pid_t pid = fork();
    if (pid == 0) {
        close_range(3, ~0u, 0);
        program_child_env(base);
        execl(DORNAK_PROGRAM, DORNAK_PROGRAM, document.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int done = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{done, POLLIN, 0};
    const bool ended = done >= 0 && poll(&p, 1, 60000) == 1;
    if (!ended) kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (done >= 0) close(done);
    return ended && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST(ProgramDocument, ALogonDocumentsJoinLandsInItsRoom)
{
    const fs::path base = scenario_folder("dk_program_document");
    ASSERT_FALSE(base.empty());
    ProgramService service;
    ASSERT_TRUE(service.up(base));
    const fs::path logon = base / "alice.dka";
    ASSERT_TRUE(std::ofstream(logon) << "s=1\nlogon=y\ndomain=" << service.domain() << "\nuser=alice\npass=apw\n");
    FeedProgram a;
    ASSERT_TRUE(a.start(base / "alice", program_free_udp_port(), {logon.string()}));
    ASSERT_TRUE(a.wait_log("CDS logon complete")) << a.log_text();
    EXPECT_TRUE(a.dump("Logon").empty()) << "the document logs on without the dialog";

    // Her home's path carries her calling code, which the program logs as
    // it files her own name (four characters as one big-endian number).
    const std::string named = "uc_db_name_insert example.org alice pin ";
    ASSERT_TRUE(a.wait_log(named)) << a.log_text();
    const std::string log = a.log_text();
    const unsigned long code = std::stoul(log.substr(log.find(named) + named.size()));
    std::string home = "home.alice.";
    for (int shift = 24; shift >= 0; shift -= 8) home += static_cast<char>((code >> shift) & 0xFF);

    const fs::path join = base / "room.dka";
    ASSERT_TRUE(std::ofstream(join) << "s=1\njoin=" << home << "/\n");
    EXPECT_EQ(open_in_running_copy(base / "alice", join), 0);
    EXPECT_TRUE(a.wait_log("com_pl_open_path " + home + "/")) << a.log_text();
    FeedDump room;
    EXPECT_TRUE(a.wait_until([&] {
        room = a.dump("Address Book");
        return row_starting(room, "Leave room") != nullptr;
    })) << dump_text(room) << a.log_text();
    quit_cleanly(a, {"apw"});
}

}  // namespace
