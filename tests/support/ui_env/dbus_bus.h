// A private session bus for a test: dbus-daemon with the given config
// file, its address read from the pipe it writes once it accepts clients
// (an event, bounded by 20 s), stopped by its own process id at the end.
// Header-only.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct DbusBus {
    pid_t pid = -1;
    std::string address;
    bool start(const std::string& config)
    {
        int p[2];
        if (pipe(p) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            const int null = open("/dev/null", O_RDWR);   // its own messages stay out of the test's output
            dup2(null, 1);
            dup2(null, 2);
            const std::string conf = "--config-file=" + config;
            const std::string out = "--print-address=" + std::to_string(p[1]);
            execlp("dbus-daemon", "dbus-daemon", conf.c_str(), "--nofork", out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        pollfd pf{p[0], POLLIN, 0};
        while (poll(&pf, 1, 20000) == 1) {
            char c;
            if (read(p[0], &c, 1) != 1 || c == '\n') break;
            address += c;
        }
        close(p[0]);
        return !address.empty();
    }
    ~DbusBus()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
