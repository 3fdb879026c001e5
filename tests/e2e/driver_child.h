// The client driver (CLIENT_DRIVER names it) run as a child of an
// end-to-end test: commands written to its input, its output split into
// lines as they come, its log (standard error) kept in a file of its own
// folder. Each wait is for a line, with a failure bound, never for time.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/clock.h"

// Seconds a driver child lives before its alarm ends it, should a test hang:
// DK_DRIVER_LIFETIME_S when it holds a whole number from 1 to 86,400 (a
// benchmark's long transfer outlives the usual bound), else 120.
inline unsigned driver_lifetime_s()
{
    const char* s = getenv("DK_DRIVER_LIFETIME_S");
    if (s == nullptr || *s == '\0') return 120;
    char* end = nullptr;
    const unsigned long v = strtoul(s, &end, 10);
    return *end == '\0' && s[0] != '-' && v >= 1 && v <= 86400 ? static_cast<unsigned>(v) : 120;
}

class Driver {
public:
    // home: the driver's data folder (made when empty; kept when given, so
    // that a second run finds what the first saved). address: the dotted
    // address its socket binds to ("" for every address). drop_from: the
    // dotted addresses, comma-separated, whose datagrams its socket drops.
    bool start(const std::string& home = "", const std::string& address = "", const std::string& drop_from = "")
    {
        if (home.empty()) {
            char tmpl[] = "/tmp/dornak-driver-XXXXXX";
            if (!mkdtemp(tmpl)) return false;
            home_ = owned_home_ = tmpl;
        } else {
            home_ = home;
        }
        const std::string log = log_path();
        const unsigned lifetime = driver_lifetime_s();
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            setenv("DORNAK_HOME", home_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
            if (!drop_from.empty()) setenv("DORNAK_DRIVER_DROP_FROM", drop_from.c_str(), 1);
            alarm(lifetime);
            if (address.empty())
                execl(CLIENT_DRIVER, CLIENT_DRIVER, "0", static_cast<char*>(nullptr));
            else
                execl(CLIENT_DRIVER, CLIENT_DRIVER, "0", address.c_str(), static_cast<char*>(nullptr));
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
        if (!owned_home_.empty())
            nftw(owned_home_.c_str(), [](const char* p, const struct stat*, int type, struct FTW*) {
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
    // The first line ever read that begins with prefix, else the next one
    // to come (as wait_for).
    std::string wait_for_ever(const std::string& prefix, uint32_t bound_ms = 60000)
    {
        for (const std::string& l : lines_)
            if (l.compare(0, prefix.size(), prefix) == 0) return l;
        return wait_for(prefix, bound_ms);
    }
    // Sends a command and gives its result line's rest.
    std::string run(const std::string& command)
    {
        send(command);
        const std::string word = command.substr(0, command.find(' '));
        const std::string line = wait_for("result " + word + " ");
        return line.empty() ? "(none)" : line.substr(word.size() + 8);
    }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }
    // The log written so far.
    std::string log() const
    {
        std::ifstream f(log_path());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    const std::string& home() const { return home_; }
    pid_t pid() const { return pid_; }
    bool exited_ok()
    {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return false;
        exited_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string log_path() const { return home_ + "/driver.log"; }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool exited_ = false;
    std::string home_, owned_home_, partial_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};
