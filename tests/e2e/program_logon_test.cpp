// The program as a user starts it: dornak on the offscreen desktop, with
// its own folders and UDP port, given a logon document for a service whose
// three directory servers run here as children (on a loopback subnet of
// their own). It logs on, logs on again by itself when its services
// restart, and quits on SIGTERM with exit 0 after "cleanup complete",
// every buffer back. What the program does is read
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

// Waits until the file holds text at least times over, or the program
// ends, or bound_s pass without it; true when it came. inotify reports each
// write to the folder.
bool wait_for_text(const fs::path& folder, const fs::path& file, const std::string& text, int done, int times = 1,
                   int bound_s = 60)
{
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || inotify_add_watch(in, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) < 0) return false;
    auto holds = [&] {
        const std::string t = program_slurp(file);
        int n = 0;
        for (size_t at = t.find(text); at != std::string::npos && n < times; at = t.find(text, at + text.size())) ++n;
        return n >= times;
    };
    const time_t deadline = time(nullptr) + bound_s;
    bool found = false;
    for (;;) {
        if (holds()) {
            found = true;
            break;
        }
        const int left = static_cast<int>(deadline - time(nullptr));
        if (left <= 0) break;
        pollfd p[2] = {{in, POLLIN, 0}, {done, POLLIN, 0}};
        if (poll(p, 2, left * 1000) <= 0) break;
        if (p[1].revents) {
            found = holds();
            break;
        }
        char buf[4096];
        while (read(in, buf, sizeof buf) > 0) {
        }
    }
    close(in);
    return found;
}

// The service, the program's folders with a free UDP port and alice's logon
// document, and the program started with it.
struct ProgramLogon : ::testing::Test {
    fs::path base;
    ProgramService service;
    uint16_t port = 0;
    Program prog;
    fs::path log;

    void SetUp() override
    {
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        std::string tmpl = (fs::temp_directory_path() / "dk_program_logon_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base = tmpl;
        ASSERT_TRUE(service.up(base));
        for (const char* d : {"data", "home", "conf", "sound"}) fs::create_directories(base / d);
        fs::permissions(base / "data", fs::perms::owner_all, fs::perm_options::replace);
        port = program_free_udp_port();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(std::ofstream(base / "data" / "config.dkm") << "local_port=" << port << "\n");
        const fs::path document = base / "alice.dka";
        ASSERT_TRUE(std::ofstream(document) << "s=1\nlogon=y\ndomain=example.org#" << service.net()
                                            << "1\nuser=alice\npass=apw\n");
        prog = start_program(base, document);
        ASSERT_GT(prog.pid, 0);
        ASSERT_GE(prog.done, 0);
        log = base / "data" / "dornak_log";
    }
    void TearDown() override
    {
        if (prog.pid > 0) {
            kill(prog.pid, SIGKILL);
            waitpid(prog.pid, nullptr, 0);
        }
        if (prog.done >= 0) close(prog.done);
        if (!base.empty()) fs::remove_all(base);
    }
    // Presence, then (by itself) the place directory, logged on count times.
    void expect_logged_on(int times, int bound_s)
    {
        EXPECT_TRUE(wait_for_text(base / "data", log, "CIM logon complete", prog.done, times, bound_s))
            << program_slurp(log);
        EXPECT_TRUE(wait_for_text(base / "data", log, "CDS logon complete", prog.done, times, bound_s))
            << program_slurp(log);
    }
    // SIGTERM ends the program with 0 after a whole clean-up.
    void quit_cleanly()
    {
        kill(prog.pid, SIGTERM);
        pollfd p{prog.done, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 60000), 1) << "the program did not quit";
        int ws = 0;
        if (waitpid(prog.pid, &ws, WNOHANG) != prog.pid) {
            kill(prog.pid, SIGKILL);
            waitpid(prog.pid, &ws, 0);
        }
        prog.pid = -1;
        const std::string text = program_slurp(log);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws << program_slurp(base / "stderr");
        EXPECT_EQ(program_slurp(base / "stderr"), "") << "diagnostics belong in the log";
        EXPECT_NE(text.find("cleanup complete"), std::string::npos) << text;
        EXPECT_EQ(text.find("shutdown timeout"), std::string::npos) << text;
        EXPECT_NE(text.find("Network stopped, every buffer back"), std::string::npos) << text;
        EXPECT_EQ(text.find("apw"), std::string::npos) << "the password reached the log";
    }
};

TEST_F(ProgramLogon, LogsOnFromALogonDocumentAndQuitsCleanlyOnSigterm)
{
    EXPECT_TRUE(wait_for_text(base / "data", log, "Network started on UDP port " + std::to_string(port), prog.done))
        << program_slurp(log);
    expect_logged_on(1, 60);
    quit_cleanly();
}

// The services restart under a logged-on program: its sessions time out,
// the services are marked unavailable, and once the retry interval has
// passed (30 to 61 s after a success) it logs on to both again by itself.
TEST_F(ProgramLogon, LogsOnAgainByItselfAfterItsServicesRestart)
{
    expect_logged_on(1, 60);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(service.restart());
    // The transport's request time-out, then the retry interval.
    expect_logged_on(2, 420);
    EXPECT_NE(program_slurp(log).find("com_sv_unavailable"), std::string::npos) << "the loss was not noticed";
    quit_cleanly();
}

}  // namespace
