// Launch to the first paint: dornak (its splash) against a bare Qt program
// that shows one window of the same size (bench/peers/bare_window.cpp).
// Each launch is a fresh process on the offscreen desktop with a data
// folder of its own; it reports its first paint by one byte on a pipe, and
// the time from fork to that byte is taken. The two sides alternate
// (A, B, A, B), seven launches each; the best of each side is kept. The
// ratio printed is ours over the bare one (target at most 1.5).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Milliseconds from fork to the first paint; negative when it never came.
double launch(const char* program, const fs::path& home)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 3);
        setenv("DORNAK_REPORT_FIRST_PAINT_FD", "3", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DORNAK_HOME", home.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    char b = 0;
    const bool painted = read(p[0], &b, 1) == 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    close(p[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return painted ? ms : -1;
}

}  // namespace

int main()
{
    std::string tmpl = (fs::temp_directory_path() / "dk_launch_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path base = tmpl;
    double best_ours = 1e30, best_bare = 1e30;
    for (int round = 0; round < 7; ++round) {
        const fs::path home = base / std::to_string(round);
        const double ours = launch(DORNAK_PROGRAM, home);
        const double bare = launch(BARE_WINDOW_PROGRAM, home);
        if (ours < 0 || bare < 0) {
            fprintf(stderr, "launch_bench: a program never painted\n");
            return 1;
        }
        best_ours = std::min(best_ours, ours);
        best_bare = std::min(best_bare, bare);
    }
    fs::remove_all(base);
    printf("launch to first paint: dornak %.1f ms, bare Qt window %.1f ms, ratio %.2f (target <= 1.5)\n",
           best_ours, best_bare, best_ours / best_bare);
    return 0;
}
