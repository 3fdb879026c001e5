// What the tests that run the program dornak as a child share: a file's
// whole text, a UDP port the system has free now, and the child's
// environment.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string program_slurp(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline uint16_t program_free_udp_port()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// The environment of the program as a child (set between fork and exec):
// its folders under base, the offscreen desktop, the message window open
// from the start (so "dornak_log" is written), the synthetic camera and
// the clocked sound device's folder.
inline void program_child_env(const std::filesystem::path& base)
{
    setenv("HOME", (base / "home").c_str(), 1);
    setenv("DORNAK_HOME", (base / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base / "conf").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("DORNAK_OPEN_MESSAGE_WINDOW", "1", 1);
    setenv("DORNAK_CAMERA", "synthetic", 1);
    setenv("DORNAK_SOUND_DIR", (base / "sound").c_str(), 1);
}
