// The running program as a transport peer meets it: a connect to its UDP
// port that carries no request the core knows is refused, and the program still quits
// on SIGTERM with every buffer back, as its log file says (its message
// window is open from the start). The program runs as a child on the
// offscreen desktop with its folders in a temporary one and its port chosen
// now; this process is a whole transport node of its own on 127.0.0.1.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/program_child.h"
#include "tests/e2e/ttp_node.h"

namespace {

namespace fs = std::filesystem;

struct Program {
    pid_t pid = -1;
    int done = -1;  // pidfd: readable once the program has ended
    int painted = -1;
};

// Starts the program with its folders under base; painted becomes readable
// when its first window is painted (it writes a byte to fd 3 then), or at
// its end.
Program start_program(const fs::path& base)
{
    Program prog;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return prog;
    const std::string err = (base / "stderr").string();
    prog.pid = fork();
    if (prog.pid == 0) {
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || dup2(e, 2) < 0 || dup2(e, 1) < 0 || dup2(p[1], 3) < 0 || chdir(base.c_str()) != 0)
            _exit(126);
        close_range(4, ~0u, 0);
        setenv("HOME", (base / "home").c_str(), 1);
        setenv("DORNAK_HOME", (base / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base / "conf").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DORNAK_REPORT_FIRST_PAINT_FD", "3", 1);
        setenv("DORNAK_OPEN_MESSAGE_WINDOW", "1", 1);
        execl(DORNAK_PROGRAM, DORNAK_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    prog.painted = p[0];
    prog.done = static_cast<int>(syscall(SYS_pidfd_open, prog.pid, 0));
    return prog;
}

TEST(ProgramAsPeer, ConnectIsRefusedAndTheProgramQuitsWithEveryBufferBack)
{
    std::string tmpl = (fs::temp_directory_path() / "dk_ttp_program_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path base = tmpl;
    fs::create_directories(base / "data");
    const uint16_t port = program_free_udp_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(std::ofstream(base / "data" / "config.dkm") << "local_port=" << port << "\n");

    Program prog = start_program(base);  // before this process starts a thread
    ASSERT_GT(prog.pid, 0);
    ASSERT_GE(prog.done, 0);
    pollfd up{prog.painted, POLLIN, 0};
    ASSERT_EQ(poll(&up, 1, 60000), 1);
    char b = 0;
    ASSERT_EQ(read(prog.painted, &b, 1), 1) << program_slurp(base / "stderr");
    close(prog.painted);

    ttp_e2e::Node n;
    ASSERT_TRUE(n.open());
    const T_TtpEp ep{kPIO_Loopback, port, 0};
    // The connect's outcome: refused, accepted, or timed out (its request is
    // then aborted first). The program answers only once its start-up is
    // over (the splash stays 4 s); on a busy machine that can outlast a
    // connect's 12-s time-out, and a peer then connects again.
    int outcome = -1;
    const uint32_t began = ttp_os_time();
    do {
        uint32_t cid = 0;
        ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, nullptr, 0), 0);
        outcome = -1;
        EXPECT_TRUE(n.pump(
            [&](T_TtpMsg* m) {
                if (outcome < 0 && m->type != kMsg_Aborted) outcome = m->type;
                ttp_e2e::give_back(m);
            },
            [&] { return outcome >= 0; }));
    } while (outcome == kMsg_Timeout && ttp_os_time() - began < 60000);
    EXPECT_EQ(outcome, kMsg_Refused) << program_slurp(base / "stderr");
    EXPECT_EQ(ttp_get_connect_count(), 0u);

    // The program quits while this side keeps running its transport.
    kill(prog.pid, SIGTERM);
    EXPECT_TRUE(n.pump(ttp_e2e::give_back, [] { return false; }, prog.done, 30000)) << "the program did not quit";
    int ws = 0;
    if (waitpid(prog.pid, &ws, WNOHANG) != prog.pid) {
        kill(prog.pid, SIGKILL);
        waitpid(prog.pid, &ws, 0);
    }
    close(prog.done);
    const std::string err = program_slurp(base / "stderr");
    const std::string log = program_slurp(base / "data" / "dornak_log");
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws << err;
    EXPECT_EQ(err, "") << "diagnostics belong in the log";
    const std::string report = "Network stopped, every buffer back (";
    const size_t at = log.find(report);
    ASSERT_NE(at, std::string::npos) << log;
    unsigned long lent = 0;
    char rest[8] = {};
    ASSERT_EQ(sscanf(log.c_str() + at + report.size(), "%lu %4s", &lent, rest), 2) << log;
    EXPECT_STREQ(rest, "lent");
    EXPECT_GT(lent, 0u) << "the connect never reached the program";
    EXPECT_TRUE(n.close()) << "every buffer of this side back once";
    fs::remove_all(base);
}

}  // namespace
