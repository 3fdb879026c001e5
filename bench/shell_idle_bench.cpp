// Idle cost of the shell: after start-up, the event loop with nothing to do
// for 10 seconds, measured by getrusage (user plus system time of the whole
// process). The loop sleeps until an event or a wake, so the figure should
// stay near zero (target under 10 ms; the limit is 0). A helper thread ends
// the loop with SIGTERM, as a user's kill would, after taking the reading.
// The program's network runs on a UDP port found free at run time (given to
// it in its configuration file); when the network is not up after start-up
// the run fails rather than measure a program without it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/shell/app_main.h"
#include "host/file_root.h"
#include "host/ui/ui_events.h"
#include "host/wake.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"

namespace {

double cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A UDP port no socket holds now (bound once, released for the program).
uint16_t free_udp_port()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t n = sizeof a;
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    if (fd >= 0) close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace

int main()
{
    namespace fs = std::filesystem;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string tmpl = (fs::temp_directory_path() / "dk_idle_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const uint16_t port = free_udp_port();
    if (port == 0 || mkdir((tmpl + "/data").c_str(), 0700) != 0 ||
        !(std::ofstream(tmpl + "/data/config.dkm") << "local_port=" << port << "\n")) {
        fprintf(stderr, "idle shell: no free UDP port or no configuration file\n");
        fs::remove_all(tmpl);
        return 1;
    }
    host_file_root_set((tmpl + "/data").c_str(), (tmpl + "/prefs").c_str());
    if (!host_wake_init() || !ui_init()) return 1;
    av_InstallQuitSignals();
    av_InitializeApp();
    if (!gRFP_Stream || !gRFP_Stream->udp || gRFP_port.load() != port) {
        fprintf(stderr, "idle shell: the network did not start on UDP port %u; not measured\n", unsigned(port));
        av_ShutdownApp();
        fs::remove_all(tmpl);
        return 1;
    }
    printf("idle shell: network up on UDP port %u\n", unsigned(port));
    // Reads are taken by the stopper, so the quit that follows is not counted.
    double used = 0, secs = 0;
    uint32_t passes = 0;
    std::thread stopper([&used, &secs, &passes] {
        // The loop's first pass shows the windows; idling starts after it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = cpu_ms();
        const AppLoopStats s0 = av_LoopStats();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        used = cpu_ms() - before;
        passes = av_LoopStats().network_passes - s0.network_passes;
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        kill(getpid(), SIGTERM);
    });
    av_EventLoop();
    stopper.join();
    av_ShutdownApp();
    fs::remove_all(tmpl);
    printf("idle shell: %.2f ms of CPU over %.1f s of idling, %u loop passes (target under 10 ms)\n", used, secs,
           passes);
    return used < 10 ? 0 : 1;
}
