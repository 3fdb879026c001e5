// What the benchmarks that run the whole program share: a local service
// (dornak-server's three directory services on a loopback subnet of their
// own, provisioned with alice and any extra users), the program dornak as a
// child with its own folders and a logon document, the client driver as a
// child fed commands on a pipe, and bounded waits on a log file's text or a
// driver's line. Every wait is for an event (inotify, a pipe, a pidfd) with
// a failure bound; nothing sleeps for time.
//
// DORNAK_PROGRAM, DORNAK_SERVER and CLIENT_DRIVER name the three programs.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/program_child.h"
#include "tests/e2e/server_child.h"

namespace bench_sides {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A fresh folder under the system's temporary folder.
inline fs::path temp_folder(const char* stem)
{
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    return mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
}

// dornak-server's three services for example.org on net ("127.x.y."): the
// user directory at .1, presence at .2, places at .3; alice (apw) and the
// extra users (name, password in turn) its users.
class LocalService {
public:
    bool up(const fs::path& base, const std::vector<std::string>& extra_users = {})
    {
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        const std::string b = base.string(), cfg = b + "/srv.cfg";
        std::ofstream(cfg) << "DOMAIN=example.org;CIM_NAME=" << net_ << "2;CIM_IP=" << net_ << "2;CIM_PORT=9947;\n"
                           << "CIM_PATH=" << b << "/cim;CIM_DB_PASS=cpw;\n"
                           << "CDS_NAME=" << net_ << "3;CDS_IP=" << net_ << "3;CDS_PORT=9948;\n"
                           << "CDS_PATH=" << b << "/cds;CDS_DB_PASS=dpw;\n"
                           << "UDS_PATH=" << b << "/uds;UDS_IP=" << net_ << "1;UDS_PORT=9946;UDS_DB_PASS=pw;\n";
        std::vector<std::string> accounts{"op@example.org", "oppass", "alice@example.org", "apw"};
        for (size_t i = 0; i + 1 < extra_users.size(); i += 2) {
            accounts.push_back(extra_users[i] + "@example.org");
            accounts.push_back(extra_users[i + 1]);
        }
        std::string out;
        if (server_provision(cfg, accounts, &out) != 0) {
            fprintf(stderr, "local service: provisioning failed: %s\n", out.c_str());
            return false;
        }
        const char* names[3] = {"uds", "cim", "cds"};
        for (int i = 0; i < 3; ++i) {
            s_[i] = server_start({"--config", cfg, "--service", names[i]});
            const std::string want = "listening " + net_ + std::to_string(i + 1) + ":" + std::to_string(9946 + i);
            if (server_read_line(s_[i].out) != want) {
                fprintf(stderr, "local service: %s did not start\n", names[i]);
                return false;
            }
        }
        return true;
    }
    const std::string& net() const { return net_; }
    ~LocalService()
    {
        for (ServerChild& s : s_) {
            if (s.pid <= 0) continue;
            kill(s.pid, SIGTERM);
            server_exit_code(s.pid);
            close(s.out);
        }
    }

private:
    std::string net_;
    ServerChild s_[3];
};

// The logon document for alice at the service's user directory.
inline bool write_logon_document(const fs::path& file, const LocalService& service)
{
    return static_cast<bool>(std::ofstream(file) << "s=1\nlogon=y\ndomain=example.org#" << service.net()
                                                 << "1\nuser=alice\npass=apw\n");
}

// The folders of one program under base (data, home, conf, sound) with a
// configuration file that gives it a UDP port free now.
inline bool program_folders(const fs::path& base)
{
    std::error_code ec;
    for (const char* d : {"data", "home", "conf", "sound"}) fs::create_directories(base / d, ec);
    fs::permissions(base / "data", fs::perms::owner_all, fs::perm_options::replace, ec);
    const uint16_t port = program_free_udp_port();
    return port != 0 && static_cast<bool>(std::ofstream(base / "data" / "config.dkm") << "local_port=" << port << "\n");
}

// A child: its pid and a pidfd that reads ready once it has ended.
struct Child {
    pid_t pid = -1;
    int done = -1;
};

// dornak with its folders under base, given a document ("" for none);
// report_paint_fd, when not negative, becomes its descriptor 3, on which
// it reports its first paint. Without camera it looks for a real camera
// (and runs on without one where there is none).
inline Child start_program(const fs::path& base, const fs::path& document, int report_paint_fd = -1,
                           bool camera = true)
{
    Child c;
    const std::string err = (base / "stderr").string();
    c.pid = fork();
    if (c.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a benchmark that dies leaves no program behind
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || dup2(e, 2) < 0 || dup2(e, 1) < 0 || chdir(base.c_str()) != 0) _exit(126);
        if (report_paint_fd >= 0) {
            if (dup2(report_paint_fd, 3) < 0) _exit(126);
            setenv("DORNAK_REPORT_FIRST_PAINT_FD", "3", 1);
        }
        close_range(report_paint_fd >= 0 ? 4 : 3, ~0u, 0);
        setenv("HOME", (base / "home").c_str(), 1);
        setenv("DORNAK_HOME", (base / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base / "conf").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DORNAK_OPEN_MESSAGE_WINDOW", "1", 1);
        if (camera)
            setenv("DORNAK_CAMERA", "synthetic", 1);
        else
            unsetenv("DORNAK_CAMERA");
        setenv("DORNAK_SOUND_DIR", (base / "sound").c_str(), 1);
        if (document.empty())
            execl(DORNAK_PROGRAM, DORNAK_PROGRAM, static_cast<char*>(nullptr));
        else
            execl(DORNAK_PROGRAM, DORNAK_PROGRAM, document.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    c.done = static_cast<int>(syscall(SYS_pidfd_open, c.pid, 0));
    return c;
}

// Ends a child with SIGTERM and waits for it (SIGKILL after bound_ms);
// its wait status.
inline int stop_child(Child* c, int bound_ms = 60000)
{
    if (c->pid <= 0) return -1;
    kill(c->pid, SIGTERM);
    pollfd p{c->done, POLLIN, 0};
    if (c->done < 0 || poll(&p, 1, bound_ms) != 1) kill(c->pid, SIGKILL);
    int ws = 0;
    waitpid(c->pid, &ws, 0);
    if (c->done >= 0) close(c->done);
    c->pid = c->done = -1;
    return ws;
}

// Waits until file holds text, or the child ends, or bound_s pass without
// it; true when it came. inotify reports each write to the folder.
inline bool wait_for_text(const fs::path& folder, const fs::path& file, const std::string& text, int done,
                          int bound_s = 60)
{
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || inotify_add_watch(in, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) < 0) {
        if (in >= 0) close(in);
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(bound_s);
    bool found = false;
    for (;;) {
        if (program_slurp(file).find(text) != std::string::npos) {
            found = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p[2] = {{in, POLLIN, 0}, {done, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(left)) <= 0) break;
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

// The client driver as a child: its data folder home (its configuration
// folder beside the program's when conf is given), any port, every address.
class DriverChild {
public:
    bool start(const fs::path& home, const fs::path& conf)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        const std::string log = (home / "driver.log").string();
        c_.pid = fork();
        if (c_.pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int e = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (e >= 0) dup2(e, 2);
            setenv("DORNAK_HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", conf.c_str(), 1);
            execl(CLIENT_DRIVER, CLIENT_DRIVER, "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        c_.done = static_cast<int>(syscall(SYS_pidfd_open, c_.pid, 0));
        return c_.pid > 0;
    }
    bool send(const std::string& line)
    {
        const std::string l = line + "\n";
        return write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    // The next line that begins with prefix, or "" when the child ends or
    // bound_ms pass first.
    std::string wait_for(const std::string& prefix, int bound_ms = 60000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
        for (;;) {
            size_t nl;
            while ((nl = partial_.find('\n')) != std::string::npos) {
                std::string l = partial_.substr(0, nl);
                partial_.erase(0, nl + 1);
                if (l.compare(0, prefix.size(), prefix) == 0) return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{from_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "";
            char buf[4096];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return "";
            partial_.append(buf, static_cast<size_t>(n));
        }
    }
    // A command's result: the rest of its "result <word> " line.
    std::string run(const std::string& command)
    {
        if (!send(command)) return "(none)";
        const std::string word = command.substr(0, command.find(' '));
        const std::string line = wait_for("result " + word + " ");
        return line.empty() ? "(none)" : line.substr(word.size() + 8);
    }
    // Logs on as alice at the service; true once the presence logon completed.
    bool log_on(const LocalService& service)
    {
        return !wait_for("result start 1 ").empty() && run("id alice example.org apw") == "1" &&
               run("uds_at " + service.net() + "1 9946").compare(0, 1, "1") == 0 &&
               run("logon").compare(0, 1, "1") == 0 &&
               wait_for("call com_ui_logon_complete ") == "call com_ui_logon_complete 1 0";
    }
    // Quits as the driver's own command does (logging off), then waits.
    bool quit()
    {
        const bool ok = send("quit") && wait_for("result quit ") == "result quit 1";
        int ws = 0;
        pollfd p{c_.done, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) kill(c_.pid, SIGKILL);
        waitpid(c_.pid, &ws, 0);
        c_.pid = -1;
        return ok && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
    }
    pid_t pid() const { return c_.pid; }
    int done() const { return c_.done; }
    ~DriverChild()
    {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (c_.pid > 0) {
            kill(c_.pid, SIGKILL);
            waitpid(c_.pid, nullptr, 0);
        }
        if (c_.done >= 0) close(c_.done);
    }

private:
    Child c_;
    int to_ = -1, from_ = -1;
    std::string partial_;
};

inline std::string read_line(const fs::path& p)
{
    std::ifstream f(p);
    std::string l;
    std::getline(f, l);
    return l;
}

// What a blocked thread waits in, from its current system call.
inline std::string wait_of(const fs::path& task)
{
    const std::string sc = read_line(task / "syscall");
    const long nr = strtol(sc.c_str(), nullptr, 10);
    if (sc.compare(0, 7, "running") == 0) return "running";
    switch (nr) {
    case 7: return "poll";
    case 271: return "ppoll";
    case 23: return "select";
    case 232: return "epoll_wait";
    case 202: return "futex";
    case 0: return "read";
    case 230: return "clock_nanosleep";
    default: return "syscall " + std::to_string(nr);
    }
}

// The one-minute load average now, for the figures' margins.
inline double load_average()
{
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace bench_sides
