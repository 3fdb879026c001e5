// A private X server for a test or benchmark: Xvfb on the first free
// display, its number read from the pipe it writes once it accepts clients
// (an event, bounded by 20 s), stopped by its own process id at the end.
// Header-only.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct XvfbServer {
    pid_t pid = -1;
    std::string display;   // ":N"
    // screen: "WxHxD".
    bool start(const char* screen)
    {
        int p[2];
        if (pipe(p) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            const std::string fd = std::to_string(p[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        pollfd pf{p[0], POLLIN, 0};
        std::string number;
        while (poll(&pf, 1, 20000) == 1) {
            char c;
            if (read(p[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(p[0]);
        if (number.empty()) return false;
        display = ":" + number;
        return true;
    }
    ~XvfbServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
