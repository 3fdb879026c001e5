// Driving the program dornak as a user would, for end-to-end tests: each
// copy runs on the offscreen desktop as a child with its own folders, UDP
// port, synthetic camera and clocked sound, and gets one end of a socket
// pair as its input feed (DORNAK_INPUT_FD). Through it the test clicks at
// window points, presses keys, types, and reads what a window shows (one
// line of tab-separated fields per item, row or button). Every read is
// bounded; waits for what a window shows follow the program's log writes
// (inotify), each wait bounded too.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/program_child.h"

using FeedLine = std::vector<std::string>;   // a dump line's fields
using FeedDump = std::vector<FeedLine>;

inline FeedLine feed_split(const std::string& line)
{
    FeedLine f;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

class FeedProgram {
public:
    // Starts dornak with its folders under base (made here) and the UDP
    // port in its config.dkm; documents, when given, are its arguments.
    bool start(const std::filesystem::path& base, uint16_t port, const std::vector<std::string>& documents = {})
    {
        namespace fs = std::filesystem;
        base_ = base;
        for (const char* d : {"data", "home", "conf", "sound"}) fs::create_directories(base / d);
        fs::permissions(base / "data", fs::perms::owner_all, fs::perm_options::replace);
        if (!(std::ofstream(base / "data" / "config.dkm") << "local_port=" << port << "\n")) return false;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        const std::string err = (base / "stderr").string();
        std::vector<std::string> args{DORNAK_PROGRAM};
        args.insert(args.end(), documents.begin(), documents.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (e < 0 || dup2(e, 2) < 0 || dup2(e, 1) < 0 || dup2(sv[1], 3) != 3 || chdir(base.c_str()) != 0)
                _exit(126);
            close_range(4, ~0u, 0);
            setenv("DORNAK_INPUT_FD", "3", 1);
            program_child_env(base);
            execv(DORNAK_PROGRAM, argv.data());
            _exit(127);
        }
        close(sv[1]);
        feed_ = sv[0];
        done_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        return pid_ > 0 && done_ >= 0;
    }

    pid_t pid() const { return pid_; }
    int done() const { return done_; }  // a pidfd that reads ready once it has ended
    std::filesystem::path log() const { return base_ / "data" / "dornak_log"; }
    std::string log_text() const { return program_slurp(log()); }
    std::string stderr_text() const { return program_slurp(base_ / "stderr"); }

    // One request: the answer's lines before "ok"; false on "error ..." (in
    // *why), on silence for 20 s, or when the program has ended.
    bool ask(const std::string& request, std::vector<std::string>* lines = nullptr, std::string* why = nullptr)
    {
        std::string sink;
        if (!why) why = &sink;
        const std::string line = request + "\n";
        if (send(feed_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            *why = "the feed is closed";
            return false;
        }
        std::vector<std::string> got;
        for (;;) {
            const size_t nl = in_.find('\n');
            if (nl != std::string::npos) {
                std::string l = in_.substr(0, nl);
                in_.erase(0, nl + 1);
                if (l == "ok") break;
                if (l.rfind("error", 0) == 0) {
                    *why = l;
                    return false;
                }
                got.push_back(l);
                continue;
            }
            pollfd p{feed_, POLLIN, 0};
            char buf[4096];
            const ssize_t n = poll(&p, 1, 20000) == 1 ? read(feed_, buf, sizeof buf) : -1;
            if (n <= 0) {
                *why = "no answer";
                return false;
            }
            in_.append(buf, static_cast<size_t>(n));
        }
        if (lines) *lines = got;
        return true;
    }

    // What a window shows (empty when there is no such window).
    FeedDump dump(const std::string& title)
    {
        std::vector<std::string> lines;
        FeedDump d;
        if (!ask("dump\t" + title, &lines)) return d;
        for (const std::string& l : lines) d.push_back(feed_split(l));
        return d;
    }

    std::vector<std::string> window_titles()
    {
        std::vector<std::string> lines, titles;
        ask("windows", &lines);
        for (const std::string& l : lines) {
            FeedLine f = feed_split(l);
            if (f.size() == 3 && f[1] == "1") titles.push_back(f[2]);
        }
        return titles;
    }

    // A click in the middle of a rectangle given as dump fields from first
    // (top, left, bottom, right).
    bool click_in(const std::string& title, const FeedLine& f, size_t first, const std::string& mods = "-")
    {
        if (f.size() < first + 4) return false;
        const int v = (std::stoi(f[first]) + std::stoi(f[first + 2])) / 2;
        const int h = (std::stoi(f[first + 1]) + std::stoi(f[first + 3])) / 2;
        return ask("click\t" + title + "\t" + std::to_string(h) + "\t" + std::to_string(v) + "\t" + mods);
    }

    // Waits until the log holds text (true), or the program ends, or 60 s
    // pass.
    bool wait_log(const std::string& text)
    {
        return wait_until([&] { return log_text().find(text) != std::string::npos; });
    }

    // Re-checks cond after each write to the data folder (the log is
    // written as the program works) and at least every quarter second, for
    // at most 60 s or until the program ends.
    bool wait_until(const std::function<bool()>& cond)
    {
        const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (in < 0 || inotify_add_watch(in, (base_ / "data").c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) < 0)
            return false;
        const time_t deadline = time(nullptr) + 60;
        bool met = false;
        while (!(met = cond()) && time(nullptr) < deadline) {
            pollfd p[2] = {{in, POLLIN, 0}, {done_, POLLIN, 0}};
            if (poll(p, 2, 250) < 0 || p[1].revents) {
                met = cond();
                break;
            }
            char buf[4096];
            while (read(in, buf, sizeof buf) > 0) {
            }
        }
        close(in);
        return met;
    }

    // SIGTERM, then the exit status (-1 when it did not end within 60 s and
    // was killed).
    int quit()
    {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        pollfd p{done_, POLLIN, 0};
        const bool ended = poll(&p, 1, 60000) == 1;
        int ws = 0;
        if (!ended) kill(pid_, SIGKILL);
        waitpid(pid_, &ws, 0);
        pid_ = -1;
        return ended && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }

    ~FeedProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (feed_ >= 0) close(feed_);
        if (done_ >= 0) close(done_);
    }

private:
    std::filesystem::path base_;
    pid_t pid_ = -1;
    int feed_ = -1, done_ = -1;
    std::string in_;
};

// The first line of a dump whose leading fields are these.
inline const FeedLine* feed_find(const FeedDump& d, const std::vector<std::string>& lead)
{
    for (const FeedLine& f : d) {
        if (f.size() < lead.size()) continue;
        bool same = true;
        for (size_t i = 0; i < lead.size() && same; ++i) same = f[i] == lead[i];
        if (same) return &f;
    }
    return nullptr;
}
// A line points into its dump, so the dump must outlive it.
const FeedLine* feed_find(FeedDump&&, const std::vector<std::string>&) = delete;
