// The program as a user starts it: dornak on the offscreen desktop, with
// its own folders and UDP port, given a logon document for a service whose
// three directory servers run here as children (on a loopback subnet of
// their own). It logs on, and quits on SIGTERM with exit 0 after
// "cleanup complete", every buffer back. What the program does is read
// from its log file (its message window is open from the start), waited
// for with inotify, each wait bounded.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/program_child.h"
#include "tests/e2e/program_service.h"

namespace {

namespace fs = std::filesystem;

// The program with its folders under base, given one document; done is a
// pidfd, readable once it has ended.
struct Program {
    pid_t pid = -1;
    int done = -1;
};

Program start_program(const fs::path& base, const fs::path& document)
{
    Program prog;
    const std::string err = (base / "stderr").string();
    prog.pid = fork();
    if (prog.pid == 0) {
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || dup2(e, 2) < 0 || dup2(e, 1) < 0 || chdir(base.c_str()) != 0) _exit(126);
        close_range(3, ~0u, 0);
        program_child_env(base);
        execl(DORNAK_PROGRAM, DORNAK_PROGRAM, document.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    prog.done = static_cast<int>(syscall(SYS_pidfd_open, prog.pid, 0));
    return prog;
}

// Waits until the file holds text, or the program ends, or 60 s pass
// without it; true when it came. inotify reports each write to the folder.
bool wait_for_text(const fs::path& folder, const fs::path& file, const std::string& text, int done)
{
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || inotify_add_watch(in, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) < 0) return false;
    const time_t deadline = time(nullptr) + 60;
    bool found = false;
    for (;;) {
        if (program_slurp(file).find(text) != std::string::npos) {
            found = true;
            break;
        }
        const int left = static_cast<int>(deadline - time(nullptr));
        if (left <= 0) break;
        pollfd p[2] = {{in, POLLIN, 0}, {done, POLLIN, 0}};
        if (poll(p, 2, left * 1000) <= 0) break;
        if (p[1].revents) {
            found = program_slurp(file).find(text) != std::string::npos;
            break;
        }
        char buf[4096];
        while (read(in, buf, sizeof buf) > 0) {
        }
    }
    close(in);
    return found;
}

TEST(ProgramLogon, LogsOnFromALogonDocumentAndQuitsCleanlyOnSigterm)
{
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    std::string tmpl = (fs::temp_directory_path() / "dk_program_logon_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path base = tmpl;
    ProgramService service;
    ASSERT_TRUE(service.up(base));
    for (const char* d : {"data", "home", "conf", "sound"}) fs::create_directories(base / d);
    fs::permissions(base / "data", fs::perms::owner_all, fs::perm_options::replace);
    const uint16_t port = program_free_udp_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(std::ofstream(base / "data" / "config.dkm") << "local_port=" << port << "\n");
    const fs::path document = base / "alice.dka";
    ASSERT_TRUE(std::ofstream(document) << "s=1\nlogon=y\ndomain=example.org#" << service.net()
                                        << "1\nuser=alice\npass=apw\n");

    Program prog = start_program(base, document);
    ASSERT_GT(prog.pid, 0);
    ASSERT_GE(prog.done, 0);
    const fs::path log = base / "data" / "dornak_log";
    EXPECT_TRUE(wait_for_text(base / "data", log, "Network started on UDP port " + std::to_string(port), prog.done))
        << program_slurp(log);
    // Logged on to presence, then (by itself) to the place directory.
    EXPECT_TRUE(wait_for_text(base / "data", log, "CIM logon complete", prog.done)) << program_slurp(log);
    EXPECT_TRUE(wait_for_text(base / "data", log, "CDS logon complete", prog.done)) << program_slurp(log);

    kill(prog.pid, SIGTERM);
    pollfd p{prog.done, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 60000), 1) << "the program did not quit";
    int ws = 0;
    if (waitpid(prog.pid, &ws, WNOHANG) != prog.pid) {
        kill(prog.pid, SIGKILL);
        waitpid(prog.pid, &ws, 0);
    }
    close(prog.done);
    const std::string text = program_slurp(log);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws << program_slurp(base / "stderr");
    EXPECT_EQ(program_slurp(base / "stderr"), "") << "diagnostics belong in the log";
    EXPECT_NE(text.find("cleanup complete"), std::string::npos) << text;
    EXPECT_EQ(text.find("shutdown timeout"), std::string::npos) << text;
    EXPECT_NE(text.find("Network stopped, every buffer back"), std::string::npos) << text;
    EXPECT_EQ(text.find("apw"), std::string::npos) << "the password reached the log";
    fs::remove_all(base);
}

}  // namespace
