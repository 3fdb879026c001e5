// A TCP copy under one-way delay, for the file transfer benchmark: socat
// from a file in one network namespace to a file in another, the two joined
// by a tun device in each whose packets a relay holds for the delay before
// handing them to the other side, both ways. The kernel's TCP runs end to
// end over that link with its usual settings (window scaling, buffer
// autotuning), so its figure is what TCP makes of the round trip.
// Needs root (namespaces and tun devices); gives -1 when the link cannot be
// made or the copy differs.
#pragma once
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace delayed_tcp {

// A tun device named name in the calling thread's network namespace, up,
// with address self and peer point to point; its descriptor, or -1.
inline int tun_up(const char* name, const char* self, const char* peer)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq r{};
    r.ifr_flags = IFF_TUN | IFF_NO_PI;
    strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    const std::string setup = std::string("ip link set lo up && ip addr add ") + self + " peer " + peer + " dev " + name +
                              " && ip link set " + name + " mtu 65000 up";
    if (ioctl(fd, TUNSETIFF, &r) != 0 || system(setup.c_str()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Packets read from one tun, each written to the other once it is due.
struct Direction {
    int from = -1, to = -1;
    struct Held {
        std::chrono::steady_clock::time_point due;
        std::vector<char> bytes;
    };
    std::deque<Held> held;

    void read_all(std::chrono::milliseconds delay)
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0) return;
            held.push_back({std::chrono::steady_clock::now() + delay, std::vector<char>(buf, buf + n)});
        }
    }
    void write_due()
    {
        const auto now = std::chrono::steady_clock::now();
        while (!held.empty() && held.front().due <= now) {
            (void)!write(to, held.front().bytes.data(), held.front().bytes.size());   // a full queue drops, as a link would
            held.pop_front();
        }
    }
};

inline pid_t run_in(int netns, const std::string& command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) _exit(126);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The link's process: makes both namespaces and tuns, runs the receiving
// socat in the second and the sending one in the first, relays until the
// receiver ends (both are killed after bound_s), and exits 0 with the
// copy's seconds written to result.
[[noreturn]] inline void link_process(const std::string& from, const std::string& to, int delay_ms, int bound_s,
                                      int result)
{
    if (unshare(CLONE_NEWNET) != 0) _exit(1);
    const int ns_a = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int tun_a = tun_up("dkdelay0", "10.77.0.1", "10.77.0.2");
    if (ns_a < 0 || tun_a < 0 || unshare(CLONE_NEWNET) != 0) _exit(1);
    const int tun_b = tun_up("dkdelay1", "10.77.0.2", "10.77.0.1");
    if (tun_b < 0) _exit(1);
    const auto start = std::chrono::steady_clock::now();
    const pid_t receiver = run_in(-1, "socat -u -b 32768 TCP-LISTEN:9900,bind=10.77.0.2,reuseaddr 'OPEN:" + to +
                                          ",creat,trunc'");
    const pid_t sender = run_in(ns_a, "socat -u -b 32768 'OPEN:" + from +
                                          "' TCP:10.77.0.2:9900,retry=2000,interval=0.001");
    const int done = static_cast<int>(syscall(SYS_pidfd_open, receiver, 0));
    const int sender_done = static_cast<int>(syscall(SYS_pidfd_open, sender, 0));
    if (receiver < 0 || sender < 0 || done < 0 || sender_done < 0) _exit(1);
    int sent = 0;
    bool sender_ended = false;
    const std::chrono::milliseconds delay(delay_ms);
    Direction ab{tun_a, tun_b, {}}, ba{tun_b, tun_a, {}};
    for (;;) {
        ab.write_due();
        ba.write_due();
        int wait_ms = -1;
        for (const Direction* d : {&ab, &ba})
            if (!d->held.empty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(d->held.front().due -
                                                                               std::chrono::steady_clock::now());
                const int ms = static_cast<int>(std::max<long>(0, left.count()));
                wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
            }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(bound_s)) {
            kill(sender, SIGKILL);
            kill(receiver, SIGKILL);
            break;
        }
        if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
        pollfd p[4] = {{tun_a, POLLIN, 0}, {tun_b, POLLIN, 0}, {done, POLLIN, 0}, {sender_done, POLLIN, 0}};
        poll(p, sender_ended ? 3 : 4, wait_ms);
        if (p[2].revents & POLLIN) break;
        if (!sender_ended && (p[3].revents & POLLIN)) {
            // A sender that failed leaves the receiver waiting for ever.
            sender_ended = true;
            waitpid(sender, &sent, 0);
            if (!WIFEXITED(sent) || WEXITSTATUS(sent) != 0) {
                kill(receiver, SIGKILL);
                break;
            }
        }
        if (p[0].revents & POLLIN) ab.read_all(delay);
        if (p[1].revents & POLLIN) ba.read_all(delay);
    }
    int status = 0;
    waitpid(receiver, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sender_ended) waitpid(sender, &sent, 0);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && WIFEXITED(sent) && WEXITSTATUS(sent) == 0;
    (void)!write(result, &seconds, sizeof seconds);
    _exit(ok ? 0 : 1);
}

// Seconds for socat's copy of the file from to the file to over TCP with
// delay_ms each way, or -1 when the link failed or the copy took over bound_s.
inline double copy(const std::string& from, const std::string& to, int delay_ms, int bound_s)
{
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        link_process(from, to, delay_ms, bound_s, p[1]);
    }
    close(p[1]);
    double seconds = -1;
    if (read(p[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = -1;
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace delayed_tcp
