// The program logged on and idle with 1,000 contacts: wake-ups per second
// by thread (each thread's voluntary context switches from /proc), CPU per
// minute and resident memory, against the client driver logged on with the
// same book (the core, sessions and address book without the shell, its
// windows or Qt: what the parts cost alone).
//
// Ours runs twice a run: with the synthetic camera (the self-view's
// preview captures and codes a frame on idle passes) and with no camera.
//
// Set-up, once: the local service provisioned with alice and user0000 ..
// user0999; a client driver logged on as alice types the thousand names
// into its address book's input line (filed, not called) and quits; the
// program's folders and the peer's are copies of that seeded folder.
// Then three runs, each side in turn (ours, ours without a camera, peer,
// ours, ...): the side starts and logs on, is left alone for the warm-up
// (its presence requests for the contacts answered), then measured over
// the window.
//
// Each thread is named by what it waits in at the window's end and what it
// is: the main thread (the event loop), the receive thread (blocked in
// poll on the socket and its wake descriptor), and any other, printed with
// its name and wait so that an unexpected cause shows. Beside each thread
// the timers that ask for its wake-ups are printed with their rates. After
// the window the main thread is traced for 10 s and its waits split by
// what ended them: the wake descriptor other threads signal, a Qt timer,
// or any other descriptor.
//
// DK_IDLE_WINDOW_S and DK_IDLE_WARMUP_S set the window (60 s) and warm-up
// (10 s).
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "bench/program_sides.h"

namespace {

using namespace bench_sides;

constexpr int kContacts = 1000;
#ifdef NDEBUG
constexpr const char* kBuild = "release";
#else
constexpr const char* kBuild = "debug";
#endif

struct ThreadSample {
    uint64_t voluntary = 0, involuntary = 0, cpu_ns = 0;
    std::string name, wait;
};
using Sample = std::map<pid_t, ThreadSample>;

uint64_t status_field(const std::string& status, const std::string& key)
{
    const size_t at = status.find(key + ":");
    return at == std::string::npos ? 0 : strtoull(status.c_str() + at + key.size() + 1, nullptr, 10);
}

Sample sample(pid_t pid)
{
    Sample s;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(tasks, ec)) {
        const pid_t tid = static_cast<pid_t>(atoi(e.path().filename().c_str()));
        ThreadSample t;
        const std::string status = program_slurp(e.path() / "status");
        t.voluntary = status_field(status, "voluntary_ctxt_switches");
        t.involuntary = status_field(status, "nonvoluntary_ctxt_switches");
        t.cpu_ns = strtoull(read_line(e.path() / "schedstat").c_str(), nullptr, 10);
        t.name = read_line(e.path() / "comm");
        t.wait = wait_of(e.path());
        s[tid] = t;
    }
    return s;
}

uint64_t rss_kb(pid_t pid) { return status_field(program_slurp("/proc/" + std::to_string(pid) + "/status"), "VmRSS"); }

// The timers that ask a thread for its wake-ups, by what the thread is.
std::string causes(pid_t pid, pid_t tid, const ThreadSample& t)
{
    if (tid == pid)
        return "main thread, event loop: the media task's wake (at most once per 3 cs, <= 33.3/s) and maintenance "
               "requests; each wake runs the network pass, the full idle pass at most once per 2 ticks (<= 30/s)";
    if (t.name.rfind("Q", 0) == 0 || t.name.find("dbus") != std::string::npos || t.name.find("gmain") != std::string::npos)
        return "Qt's own thread: OTHER CAUSE";
    if (t.wait == "poll" || t.wait == "ppoll")
        return "receive thread: the engine's 10-ms tick (100/s), on whose wakes ride the audio task, the media "
               "maintenance request, the transport's timer wheel (16-ms slots: retries, keep-alives) and the relay's step";
    if (t.wait == "futex") return "waits on a condition (sound device clock or worker): OTHER CAUSE unless its rate is 0";
    return "OTHER CAUSE";
}

// What ended the main thread's waits, over trace_s after the window: each
// blocking poll traced (strace on that thread alone; skipped where strace is
// missing) is counted by the descriptor that woke it, named by what it is,
// or as a time-out (a Qt timer). The tracing slows the thread, so this
// runs outside the measured window and gives shares, not the rates.
void main_thread_causes(pid_t pid, int trace_s, const fs::path& scratch)
{
    const fs::path out = scratch / "main_thread.strace";
    const std::string target = std::to_string(pid);
    Child tracer;
    tracer.pid = fork();
    if (tracer.pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execlp("strace", "strace", "-qq", "-p", target.c_str(), "-e", "trace=poll,ppoll", "-o", out.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    tracer.done = static_cast<int>(syscall(SYS_pidfd_open, tracer.pid, 0));
    // strace detaches and ends on SIGTERM once the trace time is up.
    pollfd p{tracer.done, POLLIN, 0};
    const bool ended_early = tracer.done < 0 || poll(&p, 1, trace_s * 1000) != 0;
    const int ws = stop_child(&tracer);
    if (ended_early) {
        printf("    (strace did not run, status %d: the main thread's wake-ups are not split by cause)\n", ws);
        return;
    }
    std::ifstream in(out);
    std::map<std::string, int> by;
    int waits = 0;
    for (std::string l; std::getline(in, l);) {
        // A wait is a poll with a timeout other than 0: "poll([...], n, t) = r ...".
        const size_t close = l.find("], ");
        if (close == std::string::npos) continue;
        const char* t = l.c_str() + close + 3;
        while (*t && *t != ',') ++t;
        // The wait the trace's end cut short has no result.
        if (*t == '\0' || atoi(t + 1) == 0 || l.find(") = ") == std::string::npos) continue;
        ++waits;
        const size_t woke = l.find("revents=", l.find(") = "));
        if (l.find("Timeout") != std::string::npos) {
            ++by["time-out (a Qt timer)"];
        } else if (woke != std::string::npos) {
            const size_t fd_at = l.rfind("fd=", woke);
            const std::string fd = l.substr(fd_at + 3, l.find(',', fd_at) - fd_at - 3);
            std::error_code ec;
            const std::string what =
                fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "fd" / fd, ec).string();
            ++by["descriptor " + fd + " (" + what + ")"];
        } else {
            ++by["other: " + l.substr(0, 80)];
        }
    }
    printf("    main thread's %d waits over %d s (traced after the window), ended by:\n", waits, trace_s);
    for (const auto& [cause, n] : by) printf("      %5.1f%%  %s\n", 100.0 * n / std::max(waits, 1), cause.c_str());
}

struct Figures {
    double cpu_ms_per_min = 0, wakes_per_s = 0, rss_mb = 0;
};

// Measures pid over the window; false when it ended during it.
bool measure(const char* side, pid_t pid, int done, int window_s, Figures* f)
{
    const Sample a = sample(pid);
    const auto t0 = Clock::now();
    pollfd p{done, POLLIN, 0};
    if (poll(&p, 1, window_s * 1000) != 0) {
        fprintf(stderr, "%s ended during the window\n", side);
        return false;
    }
    const Sample b = sample(pid);
    const double secs = ms_since(t0) / 1000;
    uint64_t cpu = 0, vol = 0;
    printf("  %s (pid %d), %.1f s, load %.1f:\n", side, pid, secs, load_average());
    for (const auto& [tid, t] : b) {
        const auto old = a.find(tid);
        const ThreadSample z{};
        // A thread id reused within the window counts from zero.
        const bool same = old != a.end() && old->second.voluntary <= t.voluntary &&
                          old->second.involuntary <= t.involuntary && old->second.cpu_ns <= t.cpu_ns;
        const ThreadSample& o = same ? old->second : z;
        const uint64_t dv = t.voluntary - o.voluntary, dn = t.involuntary - o.involuntary, dc = t.cpu_ns - o.cpu_ns;
        cpu += dc;
        vol += dv;
        printf("    tid %-7d %-15s in %-10s %8.1f wake-ups/s %6.1f preempted/s %8.2f ms CPU/min  %s\n", tid,
               t.name.c_str(), t.wait.c_str(), dv / secs, dn / secs, dc / 1e6 / secs * 60,
               dv == 0 ? "(no wake-ups)" : causes(pid, tid, t).c_str());
    }
    for (const auto& [tid, t] : a)
        if (b.count(tid) == 0)
            printf("    tid %-7d %-15s ended during the window%s\n", tid, t.name.c_str(),
                   t.name == "Thread (pooled)" ? " (Qt's thread pool retires a thread idle for 30 s: one wake-up)"
                                               : ": OTHER CAUSE");
    f->cpu_ms_per_min = cpu / 1e6 / secs * 60;
    f->wakes_per_s = vol / secs;
    f->rss_mb = rss_kb(pid) / 1024.0;
    printf("    all threads: %.1f wake-ups/s, %.1f ms CPU per minute, resident %.1f MB\n", f->wakes_per_s,
           f->cpu_ms_per_min, f->rss_mb);
    return true;
}

// Waits warm_s, ending early (false) when the child ends.
bool settle(int done, int warm_s)
{
    pollfd p{done, POLLIN, 0};
    return poll(&p, 1, warm_s * 1000) == 0;
}

int env_seconds(const char* name, int fallback)
{
    const char* v = getenv(name);
    const int n = v ? atoi(v) : 0;
    return n > 0 ? n : fallback;
}

std::string user_name(int i)
{
    char b[16];
    snprintf(b, sizeof b, "user%04d", i);
    return b;
}

// A client driver logged on as alice files the contacts in the book under
// seed/data, then quits; true when the book holds them all.
bool seed_book(const LocalService& service, const fs::path& seed)
{
    DriverChild d;
    if (!d.start(seed / "data", seed / "conf") || !d.log_on(service)) {
        fprintf(stderr, "seeding: the driver did not log on\n%s\n", program_slurp(seed / "data" / "driver.log").c_str());
        return false;
    }
    for (int i = 0; i < kContacts; ++i)
        if (d.run("input shift " + user_name(i) + "\\r") != "1 ") {
            fprintf(stderr, "seeding: %s was not filed\n", user_name(i).c_str());
            return false;
        }
    const std::string people = d.run("book people");
    const long filed = std::count(people.begin(), people.end(), '|');  // alice, the contacts, Trash
    if (filed != kContacts + 1) {
        fprintf(stderr, "seeding: the book holds %ld entries besides alice, not %d\n", filed, kContacts);
        return false;
    }
    return d.quit();
}

// A copy of the seeded folders for one side's run, with a port of its own.
fs::path copy_seed(const fs::path& seed, const fs::path& to)
{
    std::error_code ec;
    fs::copy(seed, to, fs::copy_options::recursive, ec);
    fs::remove(to / "data" / "driver.log", ec);
    return !ec && program_folders(to) ? to : fs::path();
}

bool run_ours(const LocalService& service, const fs::path& base, bool camera, int warm_s, int window_s, Figures* f)
{
    const fs::path doc = base / "alice.dka";
    if (!write_logon_document(doc, service)) return false;
    Child prog = start_program(base, doc, -1, camera);
    const fs::path log = base / "data" / "dornak_log";
    const bool on = wait_for_text(base / "data", log, "CIM logon complete", prog.done) &&
                    wait_for_text(base / "data", log, "CDS logon complete", prog.done);
    if (on && !camera && program_slurp(log).find("Camera open synthetic") != std::string::npos) {
        fprintf(stderr, "dornak opened the synthetic camera when told not to\n");
        stop_child(&prog);
        return false;
    }
    const bool ok = on && settle(prog.done, warm_s) &&
                    measure(camera ? "dornak" : "dornak, no camera", prog.pid, prog.done, window_s, f);
    if (ok) main_thread_causes(prog.pid, 10, base);
    if (!on) fprintf(stderr, "dornak did not log on:\n%s\n", program_slurp(log).c_str());
    const int ws = stop_child(&prog);
    if (ok && !(WIFEXITED(ws) && WEXITSTATUS(ws) == 0)) fprintf(stderr, "dornak quit with status %d\n", ws);
    return ok;
}

bool run_peer(const LocalService& service, const fs::path& base, int warm_s, int window_s, Figures* f)
{
    DriverChild d;
    if (!d.start(base / "data", base / "conf") || !d.log_on(service)) {
        fprintf(stderr, "the driver did not log on\n");
        return false;
    }
    const bool ok = settle(d.done(), warm_s) && measure("client driver", d.pid(), d.done(), window_s, f);
    d.quit();
    return ok;
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
    const int window_s = env_seconds("DK_IDLE_WINDOW_S", 60), warm_s = env_seconds("DK_IDLE_WARMUP_S", 10);
    const fs::path base = temp_folder("dk_bench_idle");
    if (base.empty()) return 1;
    std::vector<std::string> users;
    for (int i = 0; i < kContacts; ++i) {
        users.push_back(user_name(i));
        users.push_back("pw" + user_name(i));
    }
    int rc = 1;
    {
        LocalService service;
        const auto t0 = Clock::now();
        if (!service.up(base, users)) goto out;
        printf("local service with alice and %d users up in %.1f s\n", kContacts, ms_since(t0) / 1000);
        const fs::path seed = base / "seed";
        const auto t1 = Clock::now();
        if (!program_folders(seed) || !seed_book(service, seed)) goto out;
        printf("alice's book seeded with %d contacts in %.1f s\n", kContacts, ms_since(t1) / 1000);
        printf("ours: dornak under Qt offscreen (%s build), logged on from a logon document, message window open, "
               "clocked sound device, with the synthetic camera and with none; peer: the client driver (the core, sessions, address book and media "
               "glue on the real engine, no shell, windows or Qt), logged on the same way; both with the same "
               "%d-contact book; warm-up %d s, window %d s\n",
               kBuild, kContacts, warm_s, window_s);
        Figures ours[3], bare[3], peer[3];
        for (int r = 0; r < 3; ++r) {
            printf("run %d:\n", r + 1);
            const std::string n = std::to_string(r);
            const fs::path a = copy_seed(seed, base / ("ours" + n)), c = copy_seed(seed, base / ("bare" + n));
            const fs::path b = copy_seed(seed, base / ("peer" + n));
            if (a.empty() || b.empty() || c.empty() || !run_ours(service, a, true, warm_s, window_s, &ours[r]) ||
                !run_ours(service, c, false, warm_s, window_s, &bare[r]) ||
                !run_peer(service, b, warm_s, window_s, &peer[r]))
                goto out;
        }
        printf("idle with %d contacts, min..max of 3 runs (load %.1f):\n", kContacts, load_average());
        struct Side {
            const char* name;
            const Figures* f;
        } sides[] = {{"dornak", ours}, {"dornak, no camera", bare}, {"client driver", peer}};
        for (const Side& side : sides) {
            double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {0, 0, 0}, rlo = 1e30, rhi = 0;
            for (int r = 0; r < 3; ++r) {
                const double v[3] = {side.f[r].wakes_per_s, side.f[r].cpu_ms_per_min, side.f[r].rss_mb};
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
                const double ratio = side.f[r].cpu_ms_per_min / std::max(peer[r].cpu_ms_per_min, 1e-3);
                rlo = std::min(rlo, ratio), rhi = std::max(rhi, ratio);
            }
            printf("  %-18s %6.1f..%6.1f wake-ups/s  %8.1f..%8.1f ms CPU/min (x%.2f..%.2f the driver's)  "
                   "resident %.1f..%.1f MB\n",
                   side.name, lo[0], hi[0], lo[1], hi[1], rlo, rhi, lo[2], hi[2]);
        }
        rc = 0;
    }
out:
    fs::remove_all(base);
    return rc;
}
