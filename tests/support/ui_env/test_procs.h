// Programs a desktop test brings up around itself: whether a tool is
// installed, a tool run to its end for its output, children started quietly and stopped by their own process ids
// in the reverse order, a file awaited as an event (inotify, bounded by
// 20 s), and the configuration of a private session bus that activates
// nothing. Header-only.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline bool on_path(const char* tool)
{
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Starts argv with its standard output on a pipe, whose read end goes to
// *out; the child's process id, or -1.
inline pid_t spawn_for_output(const std::vector<std::string>& argv, int* out)
{
    *out = -1;
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        return -1;
    }
    *out = p[0];
    return pid;
}

// Runs argv to its end; its standard output, and its wait status in *status.
inline std::string run_for_output(const std::vector<std::string>& argv, int* status)
{
    *status = -1;
    int fd = -1;
    const pid_t pid = spawn_for_output(argv, &fd);
    if (pid < 0) return {};
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fd);
    waitpid(pid, status, 0);
    return out;
}

struct Children {
    std::vector<pid_t> pids;
    void start(const std::vector<std::string>& argv)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
        if (pid > 0) pids.push_back(pid);
    }
    ~Children()
    {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
    }
};

inline bool wait_for_file(const std::string& dir, const std::string& name)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    bool found = access((dir + "/" + name).c_str(), F_OK) == 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !found && std::chrono::steady_clock::now() < end;) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 1000) == 1) {
            char buf[4096];
            (void)!read(fd, buf, sizeof buf);
        }
        found = access((dir + "/" + name).c_str(), F_OK) == 0;
    }
    close(fd);
    return found;
}

// Writes dir/bus.conf: a session bus listening in dir, open to all, with
// no services to activate; its path.
inline std::string private_bus_conf(const std::string& dir)
{
    const std::string conf = dir + "/bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                           "</policy></busconfig>\n";
    return conf;
}
