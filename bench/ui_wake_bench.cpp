// Wake latency of the desktop's event wait: another thread signals the
// wake descriptor (host/wake.h) and the main thread, asleep in
// ui_wait_next_event with Qt's loop, returns; the peer is a bare eventfd
// ping-pong between the same two threads. Both measure a full round trip
// (main -> helper over an eventfd, helper -> main over the path measured),
// alternate in rounds, and keep their best round. The ratio printed is our
// round trip over the bare one (target at most 3x).
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/ui/ui_events.h"
#include "host/wake.h"

namespace {

using Clock = std::chrono::steady_clock;

void put(int fd)
{
    uint64_t one = 1;
    if (write(fd, &one, sizeof one) != sizeof one) std::abort();
}

void take(int fd)
{
    uint64_t v;
    if (read(fd, &v, sizeof v) != sizeof v) std::abort();
}

}  // namespace

int main()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!ui_init()) return 1;
    int to_helper = eventfd(0, EFD_CLOEXEC), to_main = eventfd(0, EFD_CLOEXEC);
    std::atomic<int> mode{0};   // 0 bare, 1 ours, 2 stop
    std::thread helper([&] {
        for (;;) {
            take(to_helper);
            int m = mode.load();
            if (m == 2) return;
            if (m == 0) put(to_main);
            else host_wake_signal();
        }
    });
    const int iters = 2000;
    double best_bare = 1e30, best_ours = 1e30;
    T_UiEvent ev;
    for (int round = 0; round < 7; ++round) {
        mode = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < iters; ++i) {
            put(to_helper);
            take(to_main);
        }
        auto t1 = Clock::now();
        mode = 1;
        for (int i = 0; i < iters; ++i) {
            put(to_helper);
            while (ui_wait_next_event(kUiEveryEvent, &ev, 0x7FFFFFFF)) {}   // returns on the wake
        }
        auto t2 = Clock::now();
        best_bare = std::min(best_bare, std::chrono::duration<double, std::micro>(t1 - t0).count() / iters);
        best_ours = std::min(best_ours, std::chrono::duration<double, std::micro>(t2 - t1).count() / iters);
    }
    mode = 2;
    put(to_helper);
    helper.join();
    std::printf("wake round trip: ours %.2f us  bare eventfd %.2f us  ratio %.2fx (target <= 3x)\n", best_ours,
                best_bare, best_ours / best_bare);
    return 0;
}
