// The floor that the transport's thread structure puts under a small round
// trip. Ours reads the socket on a receive thread, which hands each message
// to the main thread through a lock-free queue and wakes it when it waits;
// ENet's loop reads the socket on the thread that answers. Both are reduced
// here to the same bare UDP ping-pong of 116-byte datagrams (ours' 100-byte
// request with its headers), with no protocol at all:
//   direct    each side's answering thread reads its socket itself, spinning
//             on non-blocking reads (yielding between them) after traffic,
//             then waiting in poll;
//   hand-over each side's receive thread waits in poll, reads with recvmmsg
//             into pooled records, appends them to a T_QU_Q and wakes the
//             main thread by an eventfd only when it announced its wait; the
//             main thread spins on the pending flag after traffic (yielding
//             between looks, as the transport's spin does), then
//             announces its wait and sleeps (the transport's pump).
// ENet's reliable round trip runs beside them. Rounds alternate (direct,
// hand-over, ENet, for the tuned and then the untuned setting) in one run.
// The hand-over's cost per round trip is the median of each round's
// hand-over less its direct neighbour; against ENet's median round trip it
// gives the floor of ours/ENet for a transport whose own work cost no more
// than ENet's.
//
// Tuning as in ttp_bench: tuned, the threads that wait on a socket (the
// receive threads, the direct echo thread, ENet's server thread) ask for
// the receive thread's 400-us slice and every main loop spins 50 us after
// traffic; untuned, default slices and no spin. Each setting is printed.
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_udp.h"
#include "bench/peers/enet_pair.h"
#include "bench/thread_tuning.h"
#include "platform/queue.h"
#include "transport/ttp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kDatagram = 116, kRoom = 128;
constexpr int kWarmRounds = 300, kRounds = 3000, kBatch = 4;

std::atomic<uint32_t> g_spin{kTtp_SpinUs};
std::atomic<bool> g_stop{false};
uint32_t spin_us() { return g_spin.load(std::memory_order_relaxed); }

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

// A non-blocking UDP socket on 127.0.0.1 at a port the system picks.
int bound_socket(sockaddr_in* address) { return loopback_udp_socket(SOCK_NONBLOCK, address); }

void send_to(int fd, const uint8_t* data, uint32_t length, const sockaddr_in& to)
{
    if (sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != ssize_t(length)) {
        perror("sendto");
        exit(1);
    }
}

// --- direct: the answering thread reads the socket ---------------------------------

struct DirectEnd {
    int fd = -1;
    sockaddr_in self{}, peer{};

    // One datagram into room: non-blocking reads while the spin lasts, then
    // waits in poll. 0 once the run stops.
    uint32_t receive(uint8_t* room)
    {
        const Clock::time_point end = Clock::now() + std::chrono::microseconds(spin_us());
        for (;;) {
            const ssize_t n = recv(fd, room, kRoom, 0);
            if (n > 0) return static_cast<uint32_t>(n);
            if (g_stop.load(std::memory_order_relaxed)) return 0;
            if (Clock::now() < end) {
                sched_yield();
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 100);
        }
    }
};

struct Direct {
    DirectEnd requester, echo;
    std::thread t;
    std::atomic<pid_t> echo_tid{0};

    void open()
    {
        requester.fd = bound_socket(&requester.self);
        echo.fd = bound_socket(&echo.self);
        requester.peer = echo.self;
        echo.peer = requester.self;
        t = std::thread([this] {
            echo_tid = thread_id();
            uint8_t room[kRoom];
            while (const uint32_t n = echo.receive(room)) send_to(echo.fd, room, n, echo.peer);
        });
        while (!echo_tid.load()) std::this_thread::yield();
    }

    double round(const uint8_t* data)
    {
        const Clock::time_point t0 = Clock::now();
        send_to(requester.fd, data, kDatagram, requester.peer);
        uint8_t room[kRoom];
        if (requester.receive(room) != kDatagram) abort();
        return us_since(t0);
    }

    void close()
    {
        t.join();
        ::close(requester.fd);
        ::close(echo.fd);
    }
};

// --- hand-over: a receive thread queues for the main thread -----------------------

// A datagram on its way from the receive thread to the main thread; the
// first word is the queue's link.
struct Held {
    Held* link;
    uint32_t length;
    uint32_t pad;
    uint8_t data[kRoom];
};

struct HandoverEnd {
    int fd = -1;
    int wake = -1;
    sockaddr_in self{}, peer{};
    T_QU_LIFO pool;
    T_QU_Q q;
    std::atomic<bool> pending{false};  // set by the receive thread after queueing
    std::atomic<bool> wake_me{false};  // the main thread announced its wait
    std::thread rx;
    std::atomic<pid_t> rx_tid{0};

    void open()
    {
        fd = bound_socket(&self);
        wake = eventfd(0, EFD_NONBLOCK);
        if (wake < 0 || !QU_Init_LIFO(&pool, sizeof(Held), 64)) exit(1);
        QU_Init_Q(&q);
        rx = std::thread([this] { receive_thread(); });
        while (!rx_tid.load()) std::this_thread::yield();
    }

    // Waits in poll, reads what is queued in one recvmmsg into pooled
    // records, queues them and wakes the main thread once if it waits.
    void receive_thread()
    {
        rx_tid = thread_id();
        while (!g_stop.load(std::memory_order_relaxed)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            Held* held[kBatch];
            mmsghdr m[kBatch];
            iovec v[kBatch];
            int lent = 0;
            while (lent < kBatch && (held[lent] = static_cast<Held*>(QU_I_Dequeue_LIFO(&pool)))) {
                v[lent] = {held[lent]->data, kRoom};
                m[lent] = {};
                m[lent].msg_hdr.msg_iov = &v[lent];
                m[lent].msg_hdr.msg_iovlen = 1;
                lent++;
            }
            const int n = std::max(0, recvmmsg(fd, m, static_cast<unsigned>(lent), MSG_DONTWAIT, nullptr));
            for (int i = 0; i < lent; i++) {
                if (i < n) {
                    held[i]->length = m[i].msg_len;
                    QU_I_Append_Q(&q, held[i]);
                } else {
                    QU_I_Enqueue_LIFO(&pool, held[i]);
                }
            }
            if (n > 0 && !pending.exchange(true, std::memory_order_seq_cst) && wake_me.load(std::memory_order_seq_cst)) {
                const uint64_t one = 1;
                (void)!write(wake, &one, sizeof one);
            }
        }
    }

    // The main thread's wait for one datagram, as the transport's pump:
    // take what is queued; else spin on the pending flag, then announce the
    // wait and sleep unless something came meanwhile. Null once the run stops.
    Held* take()
    {
        for (;;) {
            if (auto* h = static_cast<Held*>(QU_I_Dequeue_Q(&q))) return h;
            if (g_stop.load(std::memory_order_relaxed)) return nullptr;
            const Clock::time_point end = Clock::now() + std::chrono::microseconds(spin_us());
            while (!pending.load(std::memory_order_seq_cst) && Clock::now() < end) sched_yield();
            wake_me.store(true, std::memory_order_seq_cst);
            if (!pending.load(std::memory_order_seq_cst)) {
                pollfd p{wake, POLLIN, 0};
                poll(&p, 1, 100);
                uint64_t value;
                (void)!read(wake, &value, sizeof value);
            }
            wake_me.store(false, std::memory_order_seq_cst);
            pending.exchange(false, std::memory_order_acq_rel);
        }
    }

    void give_back(Held* h) { QU_I_Enqueue_LIFO(&pool, h); }

    void close()
    {
        rx.join();
        ::close(fd);
        ::close(wake);
        while (QU_I_Dequeue_Q(&q)) {
        }
        QU_Shutdown_Q(&q);
        QU_Shutdown_LIFO(&pool);
    }
};

struct Handover {
    HandoverEnd requester, echo;
    std::thread main;  // the echo side's main thread
    std::atomic<bool> main_up{false};

    void open()
    {
        requester.open();
        echo.open();
        requester.peer = echo.self;
        echo.peer = requester.self;
        main = std::thread([this] {
            main_up = true;
            while (Held* h = echo.take()) {
                send_to(echo.fd, h->data, h->length, echo.peer);
                echo.give_back(h);
            }
        });
        while (!main_up.load()) std::this_thread::yield();
    }

    double round(const uint8_t* data)
    {
        const Clock::time_point t0 = Clock::now();
        send_to(requester.fd, data, kDatagram, requester.peer);
        Held* h = requester.take();
        if (!h || h->length != kDatagram) abort();
        requester.give_back(h);
        return us_since(t0);
    }

    void close()
    {
        main.join();
        requester.close();
        echo.close();
    }
};

struct Figures {
    double p5, p50, mean;
};

Figures figures_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return Figures{v[v.size() * 5 / 100], v[v.size() / 2], sum / static_cast<double>(v.size())};
}

}  // namespace

int main()
{
    Direct direct;
    Handover handover;
    EnetPair enet(spin_us);
    direct.open();
    handover.open();
    if (!enet.open()) {
        fprintf(stderr, "ENet set-up failed\n");
        return 1;
    }
    const std::vector<pid_t> waiting_threads{direct.echo_tid, handover.requester.rx_tid, handover.echo.rx_tid,
                                             enet.server_tid};
    bool printed[2] = {};
    auto tune = [&](bool on) {
        for (pid_t tid : waiting_threads) tune_thread(tid, Tuning{on, false});
        g_spin = on ? uint32_t{kTtp_SpinUs} : 0u;
        if (printed[on]) return;
        printed[on] = true;
        printf("%s: direct echo thread %s; hand-over receive threads %s, %s; ENet server thread %s; every main "
               "loop spins %u us\n",
               on ? "tuned" : "untuned", describe(direct.echo_tid).c_str(),
               describe(handover.requester.rx_tid).c_str(), describe(handover.echo.rx_tid).c_str(),
               describe(enet.server_tid).c_str(), spin_us());
    };
    uint8_t data[kDatagram];
    for (uint32_t i = 0; i < kDatagram; i++) data[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> request(100, 7);  // ENet's 100-byte request
    std::vector<double> d[2], h[2], e[2];  // [1] tuned, [0] untuned; microseconds
    for (int i = 0; i < kWarmRounds + kRounds; i++) {
        for (int on : {1, 0}) {
            tune(on);
            const double a = direct.round(data), b = handover.round(data), c = enet.round(request) * 1e3;
            if (i < kWarmRounds) continue;
            d[on].push_back(a);
            h[on].push_back(b);
            e[on].push_back(c);
        }
    }
    printf("round trips of %u-byte datagrams (bare loops) and 100-byte ENet requests, us (%d rounds each):\n",
           kDatagram, kRounds);
    for (int on : {1, 0}) {
        const Figures fd = figures_of(d[on]), fh = figures_of(h[on]), fe = figures_of(e[on]);
        printf("  %s:\n", on ? "tuned" : "untuned");
        printf("    direct     p5 %6.1f  p50 %6.1f  mean %6.1f\n", fd.p5, fd.p50, fd.mean);
        printf("    hand-over  p5 %6.1f  p50 %6.1f  mean %6.1f\n", fh.p5, fh.p50, fh.mean);
        printf("    ENet       p5 %6.1f  p50 %6.1f  mean %6.1f\n", fe.p5, fe.p50, fe.mean);
        // Each round's hand-over less its direct neighbour: load that comes
        // and goes falls on both of a pair, so its median is steadier than
        // the difference of the medians.
        std::vector<double> paired(h[on].size());
        for (size_t i = 0; i < paired.size(); i++) paired[i] = h[on][i] - d[on][i];
        const double cost = figures_of(paired).p50;
        printf("    hand-over cost per round trip (two hand-overs; median of paired differences) %.1f us = %.2f of "
               "ENet's median (difference of medians %.1f us); hand-over/direct %.2f, ENet/direct %.2f\n",
               cost, cost / fe.p50, fh.p50 - fd.p50, fh.p50 / fd.p50, fe.p50 / fd.p50);
        printf("    floor of ours/ENet for a transport whose own work costs what ENet's does: %.2f\n",
               (fe.p50 + cost) / fe.p50);
    }
    g_stop = true;
    // The echo sides leave their waits within their poll timeouts.
    direct.close();
    handover.close();
    enet.close();
    return 0;
}
