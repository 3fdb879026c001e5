// File transfer throughput on loopback: a file pushed from one client to
// another in a call, against a plain TCP copy of the same file by socat,
// and, enciphered, against the same copy with `openssl enc -aes-128-cbc`
// at both ends. Then the same push under 50 ms one-way delay (the socket
// layer's impairment filter at both clients), against the ceiling of the
// sender's fixed window: three 32-KB segments per round trip.
//
// Ours: the server program's directory and presence services and two
// client drivers, each a child on a loopback address of its own, logged on,
// in a call, encryption on at both ends for the enciphered side; the time
// runs from the push command to the receiver's content window opening the
// file. The driver pair is made anew for every round, outside the timed
// part, with a lifetime (DK_DRIVER_LIFETIME_S) long enough for its push. Peer: socat -u with 32-KB
// blocks (our segment size) from the file to a TCP listener on 127.0.0.1
// that writes the copy; timed from the sender's start to the listener's
// end. Both sides read the same file from the page cache and write their
// copy to the same disk; every copy is compared with the original.
//
// Each pair waits until the sender's call has its lasting segment size
// (the media packet size, set once the call is 30 s old; until then
// packets are 512 bytes and a segment message at most 11,936 bytes), so
// that a segment is the 32 KB the window is reckoned in. The window's
// ceiling on loopback is measured in the same pair: three segments' file
// bytes per round trip of one segment-long request (the driver's seg-rtt,
// the shortest of 20).
//
// Rounds alternate (ours plain, TCP, ours enciphered, TCP enciphered) so
// that machine noise falls on both; three rounds, min and max of each side
// and of the ratios, with the load average before and after and beside
// each round. Each push prints, per segment message, what each driver
// spent: waits ended by wake-ups, preemptions, and the CPU time of its main
// thread and of its other threads. A size of 0 leaves that measurement out.
//
//   ft_throughput_bench [MB] [delay MB] [rounds]   (defaults 256, 256 and 3)
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/socat_copy.h"
#include "tests/e2e/presence_drivers.h"

namespace {

using namespace socat_copy;

constexpr double kSegment = 32768;        // bytes per segment message
constexpr unsigned kSegmentHeaders = 16;  // a 22 with id and offset, the data statement's header
constexpr double kWindow = 3 * kSegment;  // segments unanswered at once
constexpr int kDelayMs = 50;              // one way, at each receiving end
// A pair's set-up (log-on, call, the call's lasting segment size, a first
// push) takes under a minute; a driver lives that long and its push's bound.
constexpr unsigned kSetUpS = 180;
constexpr uint32_t kLoopbackBoundMs = 110000;
constexpr unsigned kLoopbackLifetimeS = kSetUpS + kLoopbackBoundMs / 1000;

// CPU seconds in a /proc stat file (utime and stime, the 12th and 13th
// fields after the command's closing parenthesis).
double stat_cpu(const std::string& path)
{
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What one driver spent, summed over its threads: waits (voluntary context
// switches, each ended by a wake-up), preemptions, and CPU time of the main
// thread and of the others (the receive thread above all).
struct ProcUse {
    double waits = 0, preempted = 0, main_cpu = 0, other_cpu = 0;

    static ProcUse of(pid_t pid)
    {
        ProcUse u;
        const std::string base = "/proc/" + std::to_string(pid) + "/task/";
        DIR* d = opendir(base.c_str());
        if (!d) return u;
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(base + e->d_name + "/status");
            std::string key;
            double v;
            while (f >> key) {
                if (key == "voluntary_ctxt_switches:" && f >> v) u.waits += v;
                else if (key == "nonvoluntary_ctxt_switches:" && f >> v) u.preempted += v;
            }
            const double cpu = stat_cpu(base + e->d_name + "/stat");
            (std::to_string(pid) == e->d_name ? u.main_cpu : u.other_cpu) += cpu;
        }
        closedir(d);
        return u;
    }

    // "name: w waits, p preempted, m + o us CPU" per n segments.
    static std::string per(const char* name, const ProcUse& from, const ProcUse& to, double n)
    {
        char line[160];
        snprintf(line, sizeof line, "%s %.2f waits %.2f preempted, CPU %.0f us main + %.0f us other threads", name,
                 (to.waits - from.waits) / n, (to.preempted - from.preempted) / n, (to.main_cpu - from.main_cpu) / n * 1e6,
                 (to.other_cpu - from.other_cpu) / n * 1e6);
        return line;
    }
};

// Two clients in a call; impair: the drivers' DK_DRIVER_IMPAIR setting.
struct Pair {
    Deployment w;
    std::unique_ptr<Driver> a, b;

    // lifetime_s: how long each driver may live, set-up and push together.
    bool up(bool encrypt, const std::string& impair, unsigned lifetime_s)
    {
        if (!impair.empty()) setenv("DK_DRIVER_IMPAIR", impair.c_str(), 1);
        setenv("DK_DRIVER_LIFETIME_S", std::to_string(lifetime_s).c_str(), 1);
        const bool on = both_on(w, &a, &b);
        unsetenv("DK_DRIVER_IMPAIR");
        unsetenv("DK_DRIVER_LIFETIME_S");
        if (!on || !a || !b) return false;
        if (mkdir((a->home() + "/outbox").c_str(), 0700) != 0) return false;
        if (encrypt)
            for (Driver* d : {a.get(), b.get()})
                if (d->run("encrypt 1") != "1") return false;
        call_and_accept(*a, *b);
        // A call's connection takes the media packet size as its segment
        // size once the call is older than 30 s; before that its packets are
        // 512 bytes and a request holds at most 24 of them (11,936 bytes).
        // The measured pushes run at the call's lasting size, where a
        // segment message is the 32 KB the window is reckoned in.
        if (!segsize_set(*a, 60000)) return false;
        // The first push asks Bob; "always" lets the measured one come unasked.
        if (!write_pattern(a->home() + "/outbox/first.bin", 1000, 1)) return false;
        if (a->run("push outbox/first.bin") != "1") return false;
        if (b->wait_for("call ui_browser_permit_dialog alice ", 30000).empty()) return false;
        if (b->run("permit alice 3") != "1") return false;
        return arrived("first.bin", 30000);
    }

    // Waits for the transport's log line that sets d's segment size for the call.
    static bool segsize_set(Driver& d, uint32_t bound_ms)
    {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(bound_ms);
        while (Clock::now() < until) {
            if (d.log().find("ttp_set_segsize") != std::string::npos) return true;
            d.wait_for("\x01", 200);
        }
        return false;
    }

    // Waits for Bob's content window to open name. Alice's lines (her
    // progress in the status bar) are read meanwhile, so that her output
    // never fills its pipe and stops her.
    bool arrived(const std::string& name, uint32_t bound_ms)
    {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(bound_ms);
        while (Clock::now() < until) {
            a->wait_for("\x01", 1);
            const std::string l = b->wait_for("call ui_browser_navigate_file alice", 10);
            if (l.find(":" + name + "|") != std::string::npos) return true;
        }
        return false;
    }

    // The window's ceiling in MB/s: three segment messages' file bytes per
    // round trip of one segment-long request (the shortest of 20, Alice's
    // passes back to back while she waits: the timing the window would
    // have with no other work and no scheduling delay; the median is
    // printed beside it); 0 when not measured.
    double ceiling(std::string* shown)
    {
        unsigned length = 0, low = 0, median = 0;
        const std::string r = a->run("seg-rtt bob 20");
        if (sscanf(r.c_str(), "%u %u %u", &length, &low, &median) != 3 || low == 0 || length <= kSegmentHeaders)
            return 0;
        const double mbps = 3.0 * (length - kSegmentHeaders) / (low / 1e6) / 1e6;
        char line[160];
        snprintf(line, sizeof line, "3 x %u B per %u us (median %u us) = %.1f MB/s", length - kSegmentHeaders, low,
                 median, mbps);
        *shown = line;
        return mbps;
    }

    // Seconds for a push of a bytes-long file, or -1 when it did not arrive
    // whole within bound_ms.
    double push(size_t bytes, uint32_t seed, uint32_t bound_ms)
    {
        const std::string name = "f" + std::to_string(seed) + ".bin";
        const std::string from = a->home() + "/outbox/" + name;
        if (!write_pattern(from, bytes, seed)) return -1;
        sh("cat '" + from + "' > /dev/null");
        const ProcUse a0 = ProcUse::of(a->pid()), b0 = ProcUse::of(b->pid());
        const Clock::time_point t = Clock::now();
        if (a->run("push outbox/" + name) != "1") return -1;
        if (!arrived(name, bound_ms)) return -1;
        const double s = seconds_since(t);
        // Where the time went, per segment message of file data.
        const double segments = static_cast<double>(bytes) / (kSegment - kSegmentHeaders);
        printf("  per segment: %s;\n               %s\n", ProcUse::per("alice", a0, ProcUse::of(a->pid()), segments).c_str(),
               ProcUse::per("bob", b0, ProcUse::of(b->pid()), segments).c_str());
        // The copy lies in Bob's folder for Alice's files.
        std::string path;
        FILE* p = popen(("ls '" + b->home() + "'/*/*/*/files/alice/" + name + " 2>/dev/null").c_str(), "r");
        char line[1024];
        if (p && fgets(line, sizeof line, p)) path = std::string(line, strcspn(line, "\n"));
        if (p) pclose(p);
        const bool whole = !path.empty() && same_file(from, path);
        unlink(from.c_str());
        unlink(path.c_str());
        return whole ? s : -1;
    }

    ~Pair()
    {
        if (a) a->run("quit");
        if (b) b->run("quit");
    }
};

struct Side {
    std::vector<double> mbps;
    void add(size_t bytes, double seconds) { mbps.push_back(seconds > 0 ? bytes / seconds / 1e6 : 0); }
    double min() const { return *std::min_element(mbps.begin(), mbps.end()); }
    double max() const { return *std::max_element(mbps.begin(), mbps.end()); }
};

void print_ratio(const char* what, const Side& ours, const Side& peer, double target)
{
    std::vector<double> r;
    for (size_t i = 0; i < ours.mbps.size(); i++) r.push_back(peer.mbps[i] > 0 ? ours.mbps[i] / peer.mbps[i] : 0);
    char goal[32] = "beside";
    if (target > 0) snprintf(goal, sizeof goal, "target %.1f", target);
    printf("%-34s ours %8.3f-%8.3f MB/s  peer %8.3f-%8.3f MB/s  ratio %.3f-%.3f (%s)\n", what, ours.min(), ours.max(),
           peer.min(), peer.max(), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()), goal);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mb = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 256;
    const size_t delay_mb = argc > 2 ? static_cast<size_t>(atoi(argv[2])) : 256;
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    const size_t bytes = mb << 20, delay_bytes = delay_mb << 20;
    char tmpl[] = "/tmp/dornak-ftbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("file transfer throughput, %zu MB on loopback, %zu MB under %d ms one-way delay\n", mb, delay_mb, kDelayMs);
    printf("ours: two client drivers in a call on 127.x addresses, 32-KB segments, at most 3 unanswered,\n"
           "      ramp 1-4 segments a pass; enciphered: AES-128 data key at both ends; default priority\n");
    printf("peer: %s; enciphered: openssl enc -aes-128-cbc\n"
           "      before and after socat (pipes); default priority\n", kPlainSettings);
    printf("load average before: %s\n", load_average().c_str());

    Side ours, tcp, ours_enc, tcp_enc, window_lo, window_lo_enc;
    for (int round = 0; mb > 0 && round < rounds; round++) {
        const uint32_t seed = 100 + round;
        {
            Pair p;
            if (!p.up(false, "", kLoopbackLifetimeS)) return 2;
            std::string shown;
            window_lo.mbps.push_back(p.ceiling(&shown));
            printf("window ceiling on loopback: %s\n", shown.c_str());
            ours.add(bytes, p.push(bytes, seed, kLoopbackBoundMs));
        }
        tcp.add(bytes, tcp_copy(dir, bytes, seed, false));
        {
            Pair p;
            if (!p.up(true, "", kLoopbackLifetimeS)) return 2;
            std::string shown;
            window_lo_enc.mbps.push_back(p.ceiling(&shown));
            printf("window ceiling on loopback, enciphered: %s\n", shown.c_str());
            ours_enc.add(bytes, p.push(bytes, seed + 10, kLoopbackBoundMs));
        }
        tcp_enc.add(bytes, tcp_copy(dir, bytes, seed + 10, true));
        printf("round %d: ours %.1f, tcp %.1f, ours enciphered %.1f, tcp enciphered %.1f MB/s (load %s)\n", round + 1,
               ours.mbps.back(), tcp.mbps.back(), ours_enc.mbps.back(), tcp_enc.mbps.back(), load_average().c_str());
        fflush(stdout);
    }
    if (mb > 0) {
        print_ratio("plain", ours, tcp, 0.8);
        print_ratio("enciphered", ours_enc, tcp_enc, 0.8);
        print_ratio("plain, against the window ceiling", ours, window_lo, 0.9);
        print_ratio("enciphered, against the ceiling", ours_enc, window_lo_enc, 0.9);
    }

    // Under delay every round trip is at least 2 x 50 ms, so the window's
    // ceiling is 96 KB per 100 ms (the loopback's own round trip left out,
    // which only lowers the true ceiling).
    const double ceiling = kWindow / (2 * kDelayMs / 1000.0) / 1e6;
    // A push under delay may take up to twice its time at the ceiling.
    const uint32_t delay_bound_ms = static_cast<uint32_t>(2e3 * static_cast<double>(delay_bytes) / (ceiling * 1e6)) + 60000;
    Side delayed, window, tcp_delayed;
    const std::string impair = std::to_string(getpid()) + " 0 1000 " + std::to_string(kDelayMs) + " " +
                               std::to_string(kDelayMs);
    if (delay_mb > 0)
        printf("under delay, TCP: the same socat copy between two network namespaces joined by tun devices,\n"
               "      a relay holding each packet %d ms each way; MTU 65000, the kernel's TCP defaults\n", kDelayMs);
    for (int round = 0; delay_mb > 0 && round < rounds; round++) {
        {
            Pair p;
            if (!p.up(false, impair, delay_bound_ms / 1000 + kSetUpS)) return 3;
            delayed.add(delay_bytes, p.push(delay_bytes, 200 + round, delay_bound_ms));
        }
        window.mbps.push_back(ceiling);
        tcp_delayed.add(delay_bytes, tcp_copy(dir, delay_bytes, 200 + round, false, kDelayMs));
        printf("delay round %d: ours %.3f MB/s, tcp %.3f MB/s (load %s)\n", round + 1, delayed.mbps.back(),
               tcp_delayed.mbps.back(), load_average().c_str());
        fflush(stdout);
    }
    if (delay_mb > 0) {
        printf("window ceiling under delay: 3 x 32768 B per %d ms = %.3f MB/s\n", 2 * kDelayMs, ceiling);
        print_ratio("50 ms delay, against the ceiling", delayed, window, 0.8);
        print_ratio("50 ms delay, against TCP", delayed, tcp_delayed, 0);
    }
    printf("load average after: %s\n", load_average().c_str());
    rmdir(dir.c_str());
    return 0;
}
