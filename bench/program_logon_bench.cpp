// Start to logged on: dornak from fork and exec, given a logon document for
// the local service, to the presence logon line in its log ("CIM logon
// complete"), against what the parts cost alone: the client driver from
// fork and exec to its presence logon complete (the same core logging on
// to the same service, its commands written at once) plus dornak's own
// launch to its first paint with no document. Every launch has fresh
// folders, so each logon is a first one.
//
// A run is three rounds of the three launches in turn (ours, driver, first
// paint); each side keeps its best round, and the run's ratio is ours over
// the driver's plus the first paint's (target at most 1.5). Three runs;
// min and max printed with the load average. Start-up keeps its splash up
// 4 s (240 ticks) before the logon begins, which the first paint does not
// wait for; the ratio is also printed without that hold.
#include "bench/program_sides.h"

namespace {

using namespace bench_sides;

constexpr int kRounds = 3, kRuns = 3;
// Start-up keeps the splash up 240 ticks in all before it ends; the peer's
// first paint comes before that hold.
#ifdef NDEBUG
constexpr const char* kBuild = "release";
#else
constexpr const char* kBuild = "debug";
#endif
constexpr double kSplashHoldMs = 240 * 1000.0 / 60;

// ms from fork to the logon line; negative when it never came. *started:
// ms from fork to the start of the document's logon (start-up done, the
// splash's 240-tick hold included).
double launch_ours(const LocalService& service, const fs::path& base, double* started)
{
    const fs::path doc = base / "alice.dka";
    if (!program_folders(base) || !write_logon_document(doc, service)) return -1;
    const fs::path log = base / "data" / "dornak_log";
    const auto t0 = Clock::now();
    Child prog = start_program(base, doc);
    bool on = wait_for_text(base / "data", log, "Logon document: logon of", prog.done);
    *started = ms_since(t0);
    on = on && wait_for_text(base / "data", log, "CIM logon complete", prog.done);
    const double ms = ms_since(t0);
    const int ws = stop_child(&prog);
    if (!on) fprintf(stderr, "dornak did not log on:\n%s\n", program_slurp(base / "data" / "dornak_log").c_str());
    else if (!(WIFEXITED(ws) && WEXITSTATUS(ws) == 0)) fprintf(stderr, "dornak quit with status %d\n", ws);
    return on ? ms : -1;
}

// ms from fork to the driver's presence logon; negative when it failed.
double launch_driver(const LocalService& service, const fs::path& base)
{
    std::error_code ec;
    fs::create_directories(base / "conf", ec);
    DriverChild d;
    const auto t0 = Clock::now();
    const bool on = d.start(base, base / "conf") && d.log_on(service);
    const double ms = ms_since(t0);
    if (!on) fprintf(stderr, "the driver did not log on:\n%s\n", program_slurp(base / "driver.log").c_str());
    return d.quit() && on ? ms : -1;
}

// ms from fork to dornak's first paint with no document; negative when
// it never painted.
double launch_first_paint(const fs::path& base)
{
    int p[2];
    if (!program_folders(base) || pipe2(p, O_CLOEXEC) != 0) return -1;
    const auto t0 = Clock::now();
    Child prog = start_program(base, "", p[1]);
    close(p[1]);
    char b = 0;
    pollfd w{p[0], POLLIN, 0};
    const bool painted = poll(&w, 1, 60000) == 1 && read(p[0], &b, 1) == 1;
    const double ms = ms_since(t0);
    close(p[0]);
    stop_child(&prog);
    return painted ? ms : -1;
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
    const fs::path base = temp_folder("dk_bench_logon");
    if (base.empty()) return 1;
    int rc = 1;
    {
        LocalService service;
        if (!service.up(base)) {
            fs::remove_all(base);
            return 1;
        }
        printf("ours: dornak under Qt offscreen (%s build), a logon document for alice, message window open, "
               "synthetic camera, clocked sound device, to \"CIM logon complete\" in its log; peer: the client "
               "driver's presence logon to the same service (commands sent at once) plus dornak's launch to its "
               "first paint with no document; fresh folders each launch; best of %d rounds a run\n",
               kBuild, kRounds);
        double lo = 1e30, hi = 0, lo_held = 1e30, hi_held = 0;
        int n = 0;
        for (int run = 0; run < kRuns; ++run) {
            double ours = 1e30, started = 1e30, driver = 1e30, paint = 1e30;
            bool ok = true;
            for (int r = 0; r < kRounds && ok; ++r) {
                const std::string tag = std::to_string(run) + "_" + std::to_string(r);
                double s = 0;
                const double a = launch_ours(service, base / ("ours" + tag), &s);
                const double d = launch_driver(service, base / ("driver" + tag));
                const double f = launch_first_paint(base / ("paint" + tag));
                ok = a >= 0 && d >= 0 && f >= 0;
                if (a < ours) ours = a, started = s;
                driver = std::min(driver, d), paint = std::min(paint, f);
            }
            if (!ok) break;
            const double ratio = ours / (driver + paint);
            const double unheld = (ours - kSplashHoldMs) / (driver + paint);
            lo = std::min(lo, ratio), hi = std::max(hi, ratio);
            lo_held = std::min(lo_held, unheld), hi_held = std::max(hi_held, unheld);
            ++n;
            printf("run %d: dornak %.1f ms (start-up %.1f, logon %.1f); driver logon %.1f ms + first paint %.1f ms "
                   "= %.1f ms; ratio %.2f, %.2f without the splash's 4-s hold (load %.1f)\n",
                   run + 1, ours, started, ours - started, driver, paint, driver + paint, ratio,
                   unheld, load_average());
        }
        if (n == kRuns) {
            printf("start to logged on: ratio min %.2f max %.2f over %d runs (target <= 1.5); without the splash's "
                   "hold min %.2f max %.2f\n",
                   lo, hi, kRuns, lo_held, hi_held);
            rc = 0;
        }
    }
    fs::remove_all(base);
    return rc;
}
