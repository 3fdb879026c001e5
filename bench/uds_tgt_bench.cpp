// Ticket-granting tickets on loopback: the user-directory server against
// MIT krb5kdc (both set up as uds_bench_sides.h says), each issuing
// tickets to one client in this process, one request at a time. Rounds
// alternate (ours, krb5kdc, ours, ...) so machine noise falls on both; each
// side's figure is its median round. Prints tickets per second and the
// server's CPU time (user + system, from /proc) per ticket, and both ratios
// (targets: >= 1.0 x krb5kdc on tickets per second, <= 1.0 x on CPU per
// ticket).
//
// Ours: ticket-granting requests made by the core's encoder; each ticket
// is opened with the client's reader under its session key. krb5kdc:
// libkrb5's krb5_get_init_creds_keytab (the key from a keytab, so no
// password hashing on the client) with the encrypted timestamp sent at
// once, so that each side serves one exchange per ticket; both servers'
// logs are counted to show it (requests answered, tickets issued). Our
// server closes a client connection that answers its keep-alive, so a
// client idle that long (while the other side runs) logs on again, as the
// client program does; those logons are counted too.
//
// A second run has several clients at once, each a process of its own
// (this program started again with --client) that gets its tickets one at
// a time; ours bind to addresses of their own (127.0.0.2, ...), krb5kdc's
// send from 127.0.0.1 on ports of their own (libkrb5 binds no address).
// The clients wait, set up and warmed, for each round to start; rounds
// alternate between the sides as above.
//
// Both runs are made twice: on a quiet disk, and while a third process
// writes steadily to the file system both sides keep their stores on (1-MiB
// blocks, each followed by fdatasync, into a file in the same folder). A
// side whose tickets wait for the disk then waits behind the writer's
// flushes. The load average is printed before and after.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/uds_bench_sides.h"

namespace {

using namespace uds_bench;

constexpr int kRounds = 7;
constexpr int kPerRound = 400;
constexpr int kClients = 4;     // in the concurrent run
constexpr int kPerClient = 100;  // tickets per client per round there

bool our_ticket(Ours& ours)
{
    T_Ticket t;
    uint8_t s[16];
    if (ours.tgt(&t, s)) return true;
    fprintf(stderr, "ours: a ticket did not open\n");
    return false;
}

bool kdc_ticket(Kdc& kdc)
{
    krb5_creds creds;
    if (!kdc.tgt(&creds)) {
        fprintf(stderr, "krb5kdc: no ticket\n");
        return false;
    }
    krb5_free_cred_contents(kdc.ctx, &creds);
    return true;
}

// A client process: set up, warmed, then kPerClient tickets for each 'G'
// read on standard input, answered by 'D' ('F' on a failure), until the
// input ends. argv: "ours" port address, or "kdc" keytab.
int client_main(int argc, char** argv)
{
    if (argc < 4 || !client_begin()) return 2;
    Ours ours;
    Kdc kdc;
    const bool is_ours = strcmp(argv[2], "ours") == 0;
    std::function<bool()> one;
    if (is_ours) {
        const uint16_t port = argc < 5 ? 0 : static_cast<uint16_t>(atoi(argv[3]));
        if (port == 0 || !ours.connect(port, static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)))) return 2;
        one = [&] { return our_ticket(ours); };
    } else {
        if (!kdc.client_setup(argv[3])) return 2;
        one = [&] { return kdc_ticket(kdc); };
    }
    for (int i = 0; i < kWarmUp / 2; i++)
        if (!one()) return 2;
    char c = 'R';
    if (write(1, &c, 1) != 1) return 2;
    while (read(0, &c, 1) == 1) {
        bool ok = true;
        for (int i = 0; i < kPerClient && ok; i++) ok = one();
        c = ok ? 'D' : 'F';
        if (write(1, &c, 1) != 1) return 2;
    }
    if (!is_ours) kdc.stop();
    return 0;
}

// The client processes of one side.
struct Clients {
    std::vector<pid_t> pids;
    std::vector<int> to, from;

    bool start(const std::vector<std::vector<std::string>>& args)
    {
        for (const auto& a : args) {
            std::vector<char*> argv;  // made before the fork: the child only execs
            for (const auto& x : a) argv.push_back(const_cast<char*>(x.c_str()));
            argv.push_back(nullptr);
            int down[2], up[2];
            if (pipe2(down, O_CLOEXEC) || pipe2(up, O_CLOEXEC)) return false;  // no other client holds them
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(down[0], 0);
                dup2(up[1], 1);
                close(down[1]);
                close(up[0]);
                execv("/proc/self/exe", argv.data());
                _exit(127);
            }
            close(down[0]);
            close(up[1]);
            pids.push_back(pid);
            to.push_back(down[1]);
            from.push_back(up[0]);
        }
        return wait_all('R');
    }
    bool wait_all(char want)
    {
        for (int fd : from) {
            char c = 0;
            if (read(fd, &c, 1) != 1 || c != want) return false;
        }
        return true;
    }
    // One round: every client's tickets at once.
    Result round(pid_t server)
    {
        const double c0 = cpu_seconds(server);
        const auto t0 = Clock::now();
        for (int fd : to)
            if (write(fd, "G", 1) != 1) return Result{0, 0};
        if (!wait_all('D')) return Result{0, 0};
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        const double n = double(kPerClient) * to.size();
        return Result{n / secs, (cpu_seconds(server) - c0) * 1e6 / n};
    }
    void stop()
    {
        for (int fd : to) close(fd);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
        for (int fd : from) close(fd);
    }
};

// The concurrent run: kClients clients a side, rounds alternating.
bool concurrent(const char* self, const Ours& ours, const Kdc& kdc, Rounds* r)
{
    std::vector<std::vector<std::string>> oa, ka;
    for (int i = 0; i < kClients; i++) {
        const uint32_t address = 0x7F000002u + static_cast<uint32_t>(i);
        oa.push_back({self, "--client", "ours", std::to_string(ours.port), std::to_string(address)});
        ka.push_back({self, "--client", "kdc", kdc.keytab});
    }
    Clients oc, kc;
    bool ok = oc.start(oa) && kc.start(ka);
    for (int i = 0; ok && i < kRounds; i++) {
        r->ours.push_back(oc.round(ours.server));
        r->kdc.push_back(kc.round(kdc.server));
        ok = r->ours.back().per_sec > 0 && r->kdc.back().per_sec > 0;
    }
    oc.stop();
    kc.stop();
    if (!ok) fprintf(stderr, "the concurrent run failed\n");
    return ok;
}

// The disk writer, a process of its own (forked, so it makes only system
// calls): kWriterBlock bytes written and fdatasync'ed at a time, appended
// to one file that is cut back to nothing every kWriterCut bytes.
constexpr size_t kWriterBlock = 1 << 20;
constexpr off_t kWriterCut = off_t{256} << 20;

struct Writer {
    pid_t pid = -1;
    volatile uint64_t* blocks = nullptr;   // shared with the writer: blocks written
    Clock::time_point t0;
    std::string path;

    bool start(const std::string& file)
    {
        path = file;
        void* shared = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return false;
        blocks = static_cast<volatile uint64_t*>(shared);
        std::vector<char> block(kWriterBlock, 'w');
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        t0 = Clock::now();
        pid = fork();
        if (pid == 0) {
            for (off_t at = 0;; at += static_cast<off_t>(kWriterBlock)) {
                if (at >= kWriterCut) {
                    if (ftruncate(fd, 0) != 0) _exit(1);
                    at = 0;
                }
                if (pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size()) ||
                    fdatasync(fd) != 0)
                    _exit(1);
                *blocks = *blocks + 1;
            }
        }
        close(fd);
        return pid > 0;
    }
    // Stops the writer; its rate in MB/s over its life.
    double stop()
    {
        if (pid <= 0) return 0;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        unlink(path.c_str());
        return static_cast<double>(*blocks) * kWriterBlock / 1e6 / secs;
    }
};

void print_load(const char* when)
{
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) == 3) printf("load average %s: %.2f %.2f %.2f\n", when, l[0], l[1], l[2]);
    fflush(stdout);   // before any child is forked: a child that reopens stdout would print it again
}

// What each server's log says it did: requests answered, tickets issued,
// and the third figure: for ours, connections closed for answering a
// keep-alive; for krb5kdc, requests answered "preauth required".
struct Counts {
    long requests = 0, tickets = 0, other = 0;
    Counts operator-(const Counts& o) const { return {requests - o.requests, tickets - o.tickets, other - o.other}; }
};

Counts ours_counts()
{
    return {log_lines("uds.log", "uds_proc_request"), log_lines("uds.log", "UDS issue tgt"),
            log_lines("uds.log", "unexpected keep alive")};
}

Counts kdc_counts()
{
    return {log_lines("krb5/kdc.log", "AS_REQ"), log_lines("krb5/kdc.log", ": ISSUE:"),
            log_lines("krb5/kdc.log", "NEEDED_PREAUTH")};
}

// One run's rounds and what the servers logged over it (warm-up included).
struct Run {
    Rounds r;
    Counts ours, kdc;

    template <class F>
    bool measure(F f)
    {
        const Counts o = ours_counts(), k = kdc_counts();
        const bool ok = f(&r);
        ours = ours_counts() - o;
        kdc = kdc_counts() - k;
        return ok;
    }
};

void report(const char* what, const Run& run)
{
    const Rounds& r = run.r;
    const double orate = median(r.ours, &Result::per_sec), krate = median(r.kdc, &Result::per_sec);
    const double ocpu = median(r.ours, &Result::cpu_us), kcpu = median(r.kdc, &Result::cpu_us);
    printf("%s\n", what);
    printf("  exchanges (servers' logs): ours %ld requests for %ld tickets, %ld connections closed on a keep-alive "
           "and logged on again; krb5kdc %ld requests for %ld tickets, %ld answered \"preauth required\"\n",
           run.ours.requests, run.ours.tickets, run.ours.other, run.kdc.requests, run.kdc.tickets, run.kdc.other);
    printf("  tickets/s:            ours %.0f  krb5kdc %.0f\n", orate, krate);
    printf("  server CPU per ticket: ours %.1f us  krb5kdc %.1f us\n", ocpu, kcpu);
    printf("  ratio tickets/s ours/krb5kdc %.2f (target >= 1.0)\n", orate / krate);
    printf("  ratio CPU per ticket krb5kdc/ours %.2f (target >= 1.0)\n", kcpu / ocpu);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--client") == 0) return client_main(argc, argv);
    if (!begin()) return 1;
    Ours ours;
    Kdc kdc;
    if (!ours.setup(DORNAK_SERVER_PROGRAM) || !kdc.setup()) {
        fprintf(stderr, "set-up failed\n");
        ours.stop();
        kdc.stop();
        end(false);
        return 1;
    }
    print_load("before");
    Run one, many, one_disk, many_disk;
    auto one_client = [&](Rounds* out) {
        return alternate(ours.server, [&] { return our_ticket(ours); }, kdc.server, [&] { return kdc_ticket(kdc); },
                         kRounds, kPerRound, out);
    };
    auto several = [&](Rounds* out) { return concurrent(argv[0], ours, kdc, out); };
    bool ok = one.measure(one_client) && many.measure(several);
    Writer writer;
    double writer_mbs = 0;
    if (ok) {
        ok = writer.start(dir() + "/writer.dat");
        ok = ok && one_disk.measure(one_client) && many_disk.measure(several);
        writer_mbs = writer.stop();
    }
    ours.stop();
    kdc.stop();
    end(ok);
    if (!ok) return 1;
    print_load("after");
    printf("krb5kdc's client: libkrb5's krb5_get_init_creds_keytab, the encrypted timestamp with the first request "
           "(preauth list ENC_TIMESTAMP); ours: the core's request on one connection per client, logged on at its start and again only after the server "
           "closed it\n");
    char what[320];
    snprintf(what, sizeof what,
             "ticket-granting tickets on loopback, one client, %d per round, median of %d rounds, stores in %s, %s:",
             kPerRound, kRounds, store_base(), pinning());
    report(what, one);
    snprintf(what, sizeof what,
             "the same with %d clients at once (processes of their own; ours on 127.0.0.2-%d), %d tickets each a "
             "round, median of %d rounds:",
             kClients, 1 + kClients, kPerClient, kRounds);
    report(what, many);
    printf("disk writer: another process appending %zu-KiB blocks, fdatasync after each, to a file beside both "
           "stores (cut back every %lld MiB), unpinned, normal priority: %.1f MB/s over the runs below\n",
           kWriterBlock >> 10, static_cast<long long>(kWriterCut >> 20), writer_mbs);
    report("one client while the writer writes:", one_disk);
    snprintf(what, sizeof what, "%d clients at once while the writer writes:", kClients);
    report(what, many_disk);
    return 0;
}
