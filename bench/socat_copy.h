// The TCP side of the file transfer benchmarks: a pattern file, socat's copy
// of it over TCP on 127.0.0.1 (optionally enciphered at both ends by
// `openssl enc`, or over a link with a one-way delay), and the helpers both
// benchmarks use around it (shell commands, file comparison, load average).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/delayed_tcp_link.h"

namespace socat_copy {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A file of bytes pseudo-random bytes drawn from seed.
inline bool write_pattern(const std::string& path, size_t bytes, uint32_t seed)
{
    std::ofstream f(path, std::ios::binary);
    std::vector<uint32_t> block(1 << 16);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t done = 0; done < bytes; done += block.size() * 4) {
        for (uint32_t& w : block) w = x = x * 1103515245u + 12345u;
        const size_t n = std::min(bytes - done, block.size() * 4);
        f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    }
    return static_cast<bool>(f);
}

inline int sh(const std::string& command)
{
    const int r = system(command.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

inline bool same_file(const std::string& a, const std::string& b) { return sh("cmp -s '" + a + "' '" + b + "'") == 0; }

inline std::string load_average()
{
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The peer's settings, for the benchmarks' headers.
constexpr const char* kPlainSettings = "socat -u -b 32768 file -> TCP 127.0.0.1 -> file";

// Seconds for socat's copy of a bytes-long file over TCP on 127.0.0.1,
// enciphered at both ends when asked, or, with delay_ms, plain over a link
// with that delay each way; -1 when the copy differs. The file is written
// in dir and read once before the copy, so that both ends work from the
// page cache.
inline double tcp_copy(const std::string& dir, size_t bytes, uint32_t seed, bool encrypt, int delay_ms = 0)
{
    const std::string from = dir + "/tcp_from.bin", to = dir + "/tcp_to.bin";
    if (!write_pattern(from, bytes, seed)) return -1;
    sh("cat '" + from + "' > /dev/null");
    if (delay_ms > 0) {
        const double s = delayed_tcp::copy(from, to, delay_ms, 900);
        const bool whole = s > 0 && same_file(from, to);
        unlink(from.c_str());
        unlink(to.c_str());
        return whole ? s : -1;
    }
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    const std::string cipher = " -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv 0f0e0d0c0b0a09080706050403020100";
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    const std::string connect = "TCP:127.0.0.1:" + std::to_string(port) + ",retry=2000,interval=0.001";
    const std::string recv = encrypt ? "socat -u -b 32768 " + listen + " STDOUT | openssl enc -d" + cipher + " -out '" + to + "'"
                                     : "socat -u -b 32768 " + listen + " 'OPEN:" + to + ",creat,trunc'";
    const std::string send = encrypt ? "openssl enc" + cipher + " -in '" + from + "' | socat -u -b 32768 STDIN " + connect
                                     : "socat -u -b 32768 'OPEN:" + from + "' " + connect;
    const Clock::time_point t = Clock::now();
    const int r = sh("(" + recv + ") & (" + send + ") && wait $!");
    const double s = seconds_since(t);
    const bool whole = r == 0 && same_file(from, to);
    unlink(from.c_str());
    unlink(to.c_str());
    return whole ? s : -1;
}

}  // namespace socat_copy
