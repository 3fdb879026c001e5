// The client driver as a child process: a real core with its main loop on
// 127.0.0.1 asks for a ticket-granting ticket from a loopback address where
// nothing listens, and reports "no answer" (code 33) with the network-error
// text through the logon's completion and the dialog's status line. The
// test reads the child's output line by line as it comes and waits for the
// lines it expects (with a failure bound), never for time to pass.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <vector>

#include "core/com_service.h"
#include "host/clock.h"

namespace {

// One driver child: its input, its output split into lines, its folder.
class Driver {
public:
    bool start()
    {
        char tmpl[] = "/tmp/dornak-driver-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        home_ = tmpl;
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            int err = open("/dev/null", O_WRONLY);
            if (err >= 0) dup2(err, 2);   // the log
            setenv("DORNAK_HOME", home_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
            alarm(120);
            execl(CLIENT_DRIVER, CLIENT_DRIVER, "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return true;
    }
    ~Driver()
    {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            int status;
            if (!exited_) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (from_ >= 0) close(from_);
        if (!home_.empty())
            nftw(home_.c_str(), [](const char* p, const struct stat*, int type, struct FTW*) {
                return type == FTW_DP ? rmdir(p) : unlink(p); }, 16, FTW_PHYS | FTW_DEPTH);
    }
    void send(const std::string& line) { ASSERT_EQ(write(to_, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1)); }
    // The first line from the next unread one on that begins with prefix,
    // or "" when the child ends or the bound passes first.
    std::string wait_for(const std::string& prefix, uint32_t bound_ms = 60000)
    {
        const uint32_t start = host_clock_ms();
        for (;;) {
            while (seen_ < lines_.size()) {
                const std::string& l = lines_[seen_++];
                if (l.compare(0, prefix.size(), prefix) == 0) return l;
            }
            int left = static_cast<int>(bound_ms) - host_ms_diff(host_clock_ms(), start);
            if (left <= 0) return "";
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return "";
            char buf[4096];
            ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return "";
            partial_.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = partial_.find('\n')) != std::string::npos) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        }
    }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }
    bool exited_ok()
    {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return false;
        exited_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool exited_ = false;
    std::string home_, partial_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};

// A loopback port with nothing behind it: bound here and never read, so
// datagrams to it are taken and dropped (no "unreachable" comes back).
int silent_port(int* fd)
{
    *fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (*fd < 0 || bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

TEST(CoreDriver, TicketFromNowhereReportsNoAnswerWithTheNetworkError)
{
    int fd = -1;
    int port = silent_port(&fd);
    ASSERT_NE(port, 0);
    Driver d;
    ASSERT_TRUE(d.start());
    ASSERT_NE(d.wait_for("result start 1 "), "");
    d.send("id alice example.org secret");
    EXPECT_EQ(d.wait_for("result id "), "result id 1");
    d.send("uds_at 127.0.0.1 " + std::to_string(port));
    EXPECT_EQ(d.wait_for("result uds_at "), "result uds_at 1 dir.example.org");
    d.send("tgt");
    EXPECT_EQ(d.wait_for("result tgt "), "result tgt 1");

    // The network-error text names the directory service's host.
    T_Service sv{};
    strcpy(sv.host, "example.org");
    const std::string text = com_network_error(&sv);
    ASSERT_NE(text, "");
    std::string status = d.wait_for("call ui_com_logon_set_status ", 90000);
    EXPECT_EQ(status, "call ui_com_logon_set_status " + text);
    EXPECT_EQ(d.wait_for("call com_ui_logon_complete "), "call com_ui_logon_complete 0 33");

    // The directory service is unavailable (1) and both sessions wait to retry (8).
    d.send("state");
    EXPECT_EQ(d.wait_for("result state "), "result state 8 8 1 0");
    d.send("quit");
    EXPECT_EQ(d.wait_for("result quit "), "result quit 1");
    EXPECT_TRUE(d.exited_ok());
    close(fd);
}

}  // namespace
