// The reliable transport against ENet's reliable channel on loopback, with
// raw UDP beside them as the limit: goodput of 65,504-byte request/replies
// and the round trip of 100-byte request/replies. Rounds alternate between
// the sides (ours, ENet, raw UDP, ours, ...) in one run, so machine noise
// falls on all, after a warm-up long enough for both sides' windows to open
// fully; each side's figure is its median round. Prints the ratios
// (targets: goodput >= 1.0 x ENet, round trip <= 1.0 x ENet). With
// DK_TTP_HIST set it also prints percentiles of each side's round trips.
//
// Ours: two processes, the acceptor a forked child, each a transport on its
// own UDP socket with the real engine send entry and read dispatch, the
// receive thread running the worker and the main thread woken by an
// eventfd; segments of 1376 bytes, the size a measured path gets. ENet: a
// client and a server host, the server on its own thread, both waiting in
// enet_host_service. Raw UDP: an echo thread, datagrams sent as segmented
// messages and read coalesced; the limit for 65,504 bytes is 47 datagrams
// of 1,394 bytes each way.
//
// Tuning, the same for both sides: the receive threads (ours' in both
// processes, ENet's server thread) ask for the 400-us time slice ours asks
// for at normal priority, and the main threads (ours' pumps, ENet's client
// and its server thread, which is its main loop too) spin 50 us after
// traffic before they sleep. The tuned pair and the untuned pair (default
// slices, no spin) are measured in turn within each round, and every
// thread's setting is read back and printed. With DK_TTP_RX_RT set the
// tuned receive threads ask for SCHED_FIFO at the engine's receive
// priority instead of the slice (it takes the right to, as root).
// With DK_TTP_ONLY=ours or DK_TTP_ONLY=enet it runs only that side's 100-byte
// round trips, tuned (untuned with DK_TTP_UNTUNED set), so that a counter
// run around it (perf stat) gives one side's cost per round trip. With
// DK_TTP_STAGES set as well, ours' round trips are stamped at each stage
// (request sent, read on the acceptor's receive thread, message queued for
// its main thread, picked up there, reply sent, and the same back on the
// requester) and the median of each stage is printed in nanoseconds.
// DK_TTP_ROUNDS sets how many round trips that run makes (1 to 10,000,000;
// 20,000 otherwise): two counts under an instruction counter give the
// instructions of one round trip by their difference.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <dirent.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/peers/enet_pair.h"
#include "bench/thread_tuning.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBig = 65504, kSmall = 100;
constexpr int kWarmRounds = 60, kBigRounds = 30, kSmallRounds = 400, kDefaultOnlyRounds = 20000;

int g_wake = -1;
std::atomic<bool> g_maint_pending{false};
// The pumps sleep until the transport asks for the main thread, and at most
// 200 ms, the program's maintenance period (its timers need no finer tick).
// With DK_TTP_SPIN set they never sleep: the ceiling of the design once
// thread wake-ups cost nothing.
int g_wait_ms = 200;
uint32_t g_sleeps = 0;  // waits in poll of this process's pump
std::atomic<bool> g_wake_me{false};  // the pump announced its wait

bool maint_pending() { return g_maint_pending.load(std::memory_order_seq_cst); }

// --- tuning, the same for both sides ------------------------------------------------


// Shared by both processes (mapped before the fork): how long every main
// loop spins after traffic, 0 in the untuned pair's rounds.
// Stages of one of ours' round trips, stamped in both processes on the
// monotonic clock (one clock for all processes): each side's receive
// thread's read, the message queued for its main thread, the pick-up there,
// and the acceptor's reply about to be sent or the requester's reply
// delivered.
enum Stage { kRead, kQueued, kPickup, kDone, kStages };
struct Shared {
    std::atomic<uint32_t> spin_us;
    std::atomic<bool> stamping;
    std::atomic<int64_t> stamp[2][kStages];  // [0] requester, [1] acceptor
};
Shared* g_shared = nullptr;
uint32_t spin_us() { return g_shared->spin_us.load(std::memory_order_relaxed); }
int g_role = 0;  // this process's row of stamps: 0 requester, 1 acceptor

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Keeps the first stamp of a stage in a round; a queueing or a wake-up
// counts only after the round's datagram was read.
void stamp(Stage s)
{
    if (!g_shared->stamping.load(std::memory_order_relaxed)) return;
    auto& row = g_shared->stamp[g_role];
    if ((s == kQueued || s == kPickup) && row[s - 1].load(std::memory_order_relaxed) == 0) return;
    int64_t none = 0;
    row[s].compare_exchange_strong(none, now_ns(), std::memory_order_relaxed);
}

// The stream's read routine: stamps, then the engine's dispatch.
void stamped_read(T_udpRead* r)
{
    stamp(kRead);
    RFP_I_ReadPacket(r);
}

// The threads of a process other than its main thread.
std::vector<pid_t> threads_of(pid_t pid)
{
    std::vector<pid_t> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const pid_t tid = static_cast<pid_t>(atoi(e->d_name));
            if (tid > 0 && tid != pid) out.push_back(tid);
        }
        closedir(d);
    }
    return out;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void quiet(int32_t, const unsigned char*) {}

// --- ours -----------------------------------------------------------------------

struct Ours {
    T_PioStream* s = nullptr;
    uint32_t requester = 0, acceptor = 0;
    std::vector<uint8_t> echo;

    template <class F>
    void pump(F done)
    {
        while (!done()) {
            // As the program's loop: right after traffic a short spin for a
            // maintenance request, then the announced wait, skipped when a
            // request already waits; the request is taken before the
            // network pass.
            ttp_spin_after_traffic(maint_pending, spin_us());
            g_wake_me.store(true, std::memory_order_seq_cst);
            if (!g_maint_pending.load(std::memory_order_seq_cst)) {
                pollfd p{g_wake, POLLIN, 0};
                poll(&p, 1, g_wait_ms);
                g_sleeps++;
                uint64_t v;
                (void)!read(g_wake, &v, sizeof v);
            }
            g_wake_me.store(false, std::memory_order_seq_cst);
            g_maint_pending.exchange(false, std::memory_order_acq_rel);
            stamp(kPickup);
            uint16_t code;
            while (T_TtpMsg* chain = ttp_recv(&code)) {
                while (chain) {
                    T_TtpMsg* next = chain->next;
                    chain->next = nullptr;
                    handle(chain);
                    chain = next;
                }
            }
        }
    }

    bool got_reply = false;
    void handle(T_TtpMsg* m)
    {
        switch (m->type) {
        case kMsg_ConnectRequest:
            acceptor = m->cid;
            ttp_reply_connect(m, 0, nullptr, nullptr, 0);
            break;
        case kMsg_Request: {
            const uint32_t n = m->request_length;
            if (m->request_parts) {
                uint32_t got = n;
                ttp_msg_assemble(m->request_parts, echo.data(), &got);
            } else if (n) {
                std::memcpy(echo.data(), m->request_data, n);
            }
            stamp(kDone);
            ttp_reply_send(m, echo.data(), n);
            break;
        }
        case kMsg_Reply:
            stamp(kDone);  // the requester's last stage ends at delivery
            got_reply = true;
            ttp_reply_return(m);
            break;
        default:
            ttp_reply_return(m);
            break;
        }
    }

    uint16_t start()
    {
        echo.resize(kBig);
        OT_Init();
        UDP_Init();
        PIO_Init(0x7F000001);
        if (ttp_init() != 0) return 0;
        ttp_set_sizes_rr_recv(kBig, kBig);
        uint16_t port = 0;
        s = PIO_OpenStream(&port, stamped_read, nullptr, nullptr, 0, 512);
        if (!s) return 0;
        gRFP_Stream = s;
        return port;
    }

    // The acceptor: answers until the parent closes the pipe.
    [[noreturn]] void serve(int up, int down)
    {
        g_role = 1;
        const uint16_t port = start();
        if (write(up, &port, 2) != 2) _exit(2);
        // Until the parent closes its end. A run that uses only the peer's
        // side may end before the acceptor counts as connected.
        pollfd p{down, POLLIN, 0};
        auto parent_done = [&] { return poll(&p, 1, 0) != 0; };
        pump([&] { return (acceptor && ttp_is_connected(acceptor)) || parent_done(); });
        if (acceptor) ttp_set_segsize(acceptor, 1376);
        while (!parent_done()) pump(parent_done);
        _exit(0);
    }

    bool open(uint16_t peer_port)
    {
        if (!start()) return false;
        const T_TtpEp ep{0x7F000001, peer_port, 0};
        if (ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &requester, nullptr, 0)) return false;
        pump([&] { return ttp_is_connected(requester) == 1; });
        ttp_set_segsize(requester, 1376);
        return true;
    }

    double round(const std::vector<uint8_t>& data)
    {
        const auto t = Clock::now();
        got_reply = false;
        if (ttp_request_send(requester, nullptr, data.data(), static_cast<uint32_t>(data.size()))) abort();
        pump([&] { return got_reply; });
        return ms_since(t);
    }

    // A round with every stage stamped; each stage's length in ns into
    // stages (kStageNames order). False when a stage went unstamped, and the
    // round is then not counted: mostly a request that came while the
    // acceptor's main thread was still in the transport, which then ran the
    // worker itself (no hand-over).
    bool stamped_round(const std::vector<uint8_t>& data, std::vector<int64_t>* stages)
    {
        for (auto& row : g_shared->stamp)
            for (auto& x : row) x.store(0, std::memory_order_relaxed);
        g_shared->stamping.store(true, std::memory_order_seq_cst);
        got_reply = false;
        const int64_t t0 = now_ns();
        if (ttp_request_send(requester, nullptr, data.data(), static_cast<uint32_t>(data.size()))) abort();
        pump([&] { return got_reply; });
        const int64_t t1 = now_ns();
        g_shared->stamping.store(false, std::memory_order_seq_cst);
        std::vector<int64_t> points{t0};
        for (int role : {1, 0}) {
            auto& row = g_shared->stamp[role];
            // A main thread that finds the message without waiting picks it up as it is queued.
            if (!row[kPickup].load()) row[kPickup].store(row[kQueued].load());
            for (int st = 0; st < kStages; st++) points.push_back(row[st].load());
        }
        points.push_back(t1);
        for (size_t i = 1; i < points.size(); i++)
            if (points[i] < points[i - 1]) return false;
        for (size_t i = 1; i < points.size(); i++) stages[i - 1].push_back(points[i] - points[i - 1]);
        stages[points.size() - 1].push_back(t1 - t0);
        return true;
    }

    void close()
    {
        ttp_disconnect_all();
        while (!ttp_disconnect_all_complete()) {
            pollfd p{g_wake, POLLIN, 0};
            poll(&p, 1, 10);
        }
        PIO_CloseStreamBegin(s);
        ttp_shutdown();
        PIO_CloseStream(s);
        gRFP_Stream = nullptr;
    }
};

// --- raw UDP ------------------------------------------------------------------------

// The limit: datagrams leave as segmented messages (as many as one message
// may carry) and are read coalesced, one echo thread sending each message
// back as it came.
struct Raw {
    int a = -1, b = -1;
    sockaddr_in to_b{}, to_a{};
    std::thread t;
    std::atomic<bool> stop{false};
    static constexpr int kMsgs = 8;
    std::vector<uint8_t> in_a = std::vector<uint8_t>(kMsgs * 65536), in_b = std::vector<uint8_t>(kMsgs * 65536);

    static int bound(sockaddr_in* out)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof s;
        bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
        const int big = 1 << 21, one = 1;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        setsockopt(fd, IPPROTO_UDP, UDP_GRO, &one, sizeof one);
        *out = s;
        return fd;
    }

    // One message: length bytes cut into datagrams of segment bytes.
    static void send_cut(int fd, const uint8_t* data, size_t length, uint16_t segment, sockaddr_in* to)
    {
        iovec iov{const_cast<uint8_t*>(data), length};
        alignas(cmsghdr) uint8_t control[kUDP_SegmentControl] = {};
        msghdr h{};
        h.msg_name = to;
        h.msg_namelen = sizeof *to;
        h.msg_iov = &iov;
        h.msg_iovlen = 1;
        if (segment < length) udp_mark_segmented(&h, control, segment);
        (void)sendmsg(fd, &h, 0);
    }

    // Reads what is queued: each message's length and datagram size.
    static int read_cut(int fd, uint8_t* room, size_t* length, uint16_t* segment)
    {
        mmsghdr m[kMsgs];
        iovec v[kMsgs];
        alignas(cmsghdr) uint8_t control[kMsgs][CMSG_SPACE(sizeof(int))];
        for (int i = 0; i < kMsgs; i++) {
            v[i] = {room + i * 65536, 65536};
            m[i] = {};
            m[i].msg_hdr.msg_iov = &v[i];
            m[i].msg_hdr.msg_iovlen = 1;
            m[i].msg_hdr.msg_control = control[i];
            m[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        const int n = recvmmsg(fd, m, kMsgs, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < n; i++) {
            length[i] = m[i].msg_len;
            segment[i] = static_cast<uint16_t>(length[i]);
            for (cmsghdr* c = CMSG_FIRSTHDR(&m[i].msg_hdr); c; c = CMSG_NXTHDR(&m[i].msg_hdr, c)) {
                int g = 0;
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) std::memcpy(&g, CMSG_DATA(c), sizeof g);
                if (g > 0) segment[i] = static_cast<uint16_t>(g);
            }
        }
        return n;
    }

    void open()
    {
        a = bound(&to_a);
        b = bound(&to_b);
        t = std::thread([this] {
            size_t length[kMsgs];
            uint16_t segment[kMsgs];
            while (!stop.load()) {
                pollfd p{b, POLLIN, 0};
                if (poll(&p, 1, 10) != 1) continue;
                const int n = read_cut(b, in_b.data(), length, segment);
                for (int i = 0; i < n; i++) send_cut(b, in_b.data() + i * 65536, length[i], segment[i], &to_a);
            }
        });
    }

    // count datagrams of size bytes out and back.
    double round(uint32_t count, uint32_t size)
    {
        static uint8_t out[65536 * 2] = {};
        const uint32_t per = 65507 / size;  // datagrams one message may carry
        const auto t0 = Clock::now();
        for (uint32_t sent = 0; sent < count; sent += per)
            send_cut(a, out, size * std::min(per, count - sent), static_cast<uint16_t>(size), &to_b);
        size_t length[kMsgs];
        uint16_t segment[kMsgs];
        for (uint32_t got = 0; got < count;) {
            pollfd p{a, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) return -1;
            const int n = read_cut(a, in_a.data(), length, segment);
            for (int i = 0; i < n; i++) got += static_cast<uint32_t>((length[i] + segment[i] - 1) / segment[i]);
        }
        return ms_since(t0);
    }

    void close()
    {
        stop = true;
        t.join();
        ::close(a);
        ::close(b);
    }
};

}  // namespace

// The client hooks of a program without a client: local-forward records go
// back at once, a wake-up of the main thread counts up the eventfd.
void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }
int32_t RFP_I_Schedule_Maint(int32_t value)
{
    // One wake per request, until the pump takes it, and only when the pump
    // announced its wait (as the program does).
    stamp(kQueued);
    if (!g_maint_pending.exchange(true, std::memory_order_seq_cst) && g_wake_me.load(std::memory_order_seq_cst)) {
        const uint64_t one = 1;
        (void)!write(g_wake, &one, sizeof one);
    }
    return value;
}
void RFP_I_ReturnOldReads(uint32_t) {}
int32_t RFP_I_User_PT(int32_t value) { return value; }
void RFP_I_Encrypt(uint8_t*, uint32_t, const uint8_t*) {}
void RFP_I_Decrypt(uint8_t*, uint32_t, const uint8_t*) {}

namespace {

struct Figures {
    double mean, p5, p50;
};

// The stages of a stamped round, in order, and the whole round last.
constexpr const char* kStageNames[] = {
    "request send call, wire, acceptor receive thread woken and reading",
    "acceptor receive thread: dispatch and worker until the message is queued",
    "acceptor hand-over: queued until its main thread picks up",
    "acceptor main thread: message taken until its reply is sent",
    "reply send call, wire, requester receive thread woken and reading",
    "requester receive thread: dispatch and worker until the message is queued",
    "requester hand-over: queued until its main thread picks up",
    "requester main thread: reply taken and delivered",
    "requester main thread: back from its loop",
    "whole round trip",
};
constexpr int kStagePoints = static_cast<int>(sizeof kStageNames / sizeof kStageNames[0]);

Figures figures_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return Figures{sum / v.size() * 1e3, v[v.size() * 5 / 100] * 1e3, v[v.size() / 2] * 1e3};
}

}  // namespace

int main()
{
    log_set_sink(quiet);
    if (getenv("DK_TTP_SPIN")) g_wait_ms = 0;
    const bool real_time = getenv("DK_TTP_RX_RT") != nullptr;
    udp_set_read_priority(0);  // the threads are tuned from here, round by round
    void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return 1;
    g_shared = new (map) Shared{};
    g_shared->spin_us = kTtp_SpinUs;
    int up[2], down[2];
    if (pipe(up) || pipe(down)) return 1;
    const pid_t child = fork();  // before any thread starts
    g_wake = eventfd(0, EFD_NONBLOCK);  // each process its own
    if (child == 0) {
        ::close(up[0]);
        ::close(down[1]);
        Ours().serve(up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    uint16_t peer_port = 0;
    if (read(up[0], &peer_port, 2) != 2) return 1;
    Ours ours;
    EnetPair enet(spin_us);
    Raw raw;
    if (!ours.open(peer_port)) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    // Ours' receive threads: every thread of the acceptor but its main one,
    // and those this process has before ENet's and raw UDP's start.
    std::vector<pid_t> ours_rx = threads_of(child), mine = threads_of(getpid());
    ours_rx.insert(ours_rx.end(), mine.begin(), mine.end());
    if (!enet.open()) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    raw.open();
    // Both sides' threads and main loops at one setting; printed once per setting.
    bool printed[2] = {};
    auto tune = [&](bool on) {
        const Tuning t{on, real_time};
        for (pid_t tid : ours_rx) tune_thread(tid, t);
        tune_thread(enet.server_tid, t);
        g_shared->spin_us = on ? uint32_t{kTtp_SpinUs} : 0u;
        if (printed[on]) return;
        printed[on] = true;
        std::string rx;
        for (pid_t tid : ours_rx) rx += (rx.empty() ? "" : ", ") + describe(tid);
        printf("%s pair: ours receive threads %s, main threads spin %u us; ENet server thread %s, client and "
               "server spin %u us\n",
               on ? "tuned" : "untuned", rx.c_str(), spin_us(), describe(enet.server_tid).c_str(), spin_us());
    };
    std::vector<uint8_t> big(kBig), small(kSmall);
    for (uint32_t i = 0; i < kBig; i++) big[i] = static_cast<uint8_t>(i * 7);
    if (const char* only = getenv("DK_TTP_ONLY")) {
        // One side's 100-byte round trips alone, for counting what a round
        // trip costs (perf stat around the whole run; the set-up is small).
        const bool on = getenv("DK_TTP_UNTUNED") == nullptr;
        int rounds = kDefaultOnlyRounds;
        if (const char* n = getenv("DK_TTP_ROUNDS")) {
            const long v = strtol(n, nullptr, 10);
            if (v >= 1 && v <= 10000000) rounds = static_cast<int>(v);
        }
        tune(on);
        const bool enet_side = strcmp(only, "enet") == 0;
        if (!enet_side && getenv("DK_TTP_STAGES")) {
            std::vector<int64_t> stages[kStagePoints];
            int lost = 0;
            for (int i = 0; i < rounds; i++) lost += !ours.stamped_round(small, stages);
            printf("ours, %s, stages of %d 100-byte round trips (%d not counted: the worker ran on a main thread), ns:\n",
                   on ? "tuned" : "untuned", rounds - lost, lost);
            for (int i = 0; i < kStagePoints && !stages[i].empty(); i++) {
                std::sort(stages[i].begin(), stages[i].end());
                const auto& v = stages[i];
                printf("  p5 %7lld  median %7lld  p95 %7lld  %s\n", static_cast<long long>(v[v.size() * 5 / 100]),
                       static_cast<long long>(v[v.size() / 2]), static_cast<long long>(v[v.size() * 95 / 100]),
                       kStageNames[i]);
            }
        } else {
            std::vector<double> v;
            for (int i = 0; i < rounds; i++) v.push_back(enet_side ? enet.round(small) : ours.round(small));
            const Figures f = figures_of(v);
            printf("%s alone, %s: %d round trips, mean %.1f  p5 %.1f  p50 %.1f us\n", enet_side ? "ENet" : "ours",
                   on ? "tuned" : "untuned", rounds, f.mean, f.p5, f.p50);
        }
        raw.close();
        enet.close();
        ours.close();
        ::close(down[1]);
        waitpid(child, nullptr, 0);
        return 0;
    }
    // Index 1: the tuned pair, 0: the untuned pair.
    std::vector<double> t_ours[2], t_enet[2], t_raw, r_ours[2], r_enet[2], r_raw;
    // Warm-up, then alternate round by round. Both sides open their windows
    // over the first few dozen big rounds (ours by one segment per round,
    // ENet's throttle likewise), so the figures are the steady state.
    tune(true);
    for (int i = 0; i < kWarmRounds; i++) {
        ours.round(big);
        enet.round(big);
    }
    const uint32_t sleeps_big = g_sleeps;
    for (int i = 0; i < kBigRounds; i++) {
        for (int on : {1, 0}) {
            tune(on);
            t_ours[on].push_back(ours.round(big));
            t_enet[on].push_back(enet.round(big));
        }
        t_raw.push_back(raw.round(47, 1394));
    }
    const uint32_t sleeps_small = g_sleeps;
    for (int i = 0; i < kSmallRounds; i++) {
        for (int on : {1, 0}) {
            tune(on);
            r_ours[on].push_back(ours.round(small));
            r_enet[on].push_back(enet.round(small));
        }
        r_raw.push_back(raw.round(1, kSmall));
    }
    const double mb = 2.0 * kBig / 1e6;  // request and reply
    auto goodput = [mb](const std::vector<double>& v) { return mb / (median(v) / 1e3); };
    printf("65504-byte request/reply goodput, MB/s (median of %d rounds):\n", kBigRounds);
    for (int on : {1, 0})
        printf("  %-7s ours %.1f  ENet %.1f  ratio ours/ENet %.2f (target >= 1.0)\n", on ? "tuned" : "untuned",
               goodput(t_ours[on]), goodput(t_enet[on]), goodput(t_ours[on]) / goodput(t_enet[on]));
    printf("  raw UDP %.1f\n", goodput(t_raw));
    printf("100-byte request/reply round trip, us (%d rounds; mean, 5th and 50th percentile):\n", kSmallRounds);
    auto line = [](const char* name, const std::vector<double>& v) {
        const Figures f = figures_of(v);
        printf("    %-5s mean %.1f  p5 %.1f  p50 %.1f\n", name, f.mean, f.p5, f.p50);
    };
    for (int on : {1, 0}) {
        printf("  %s:\n", on ? "tuned" : "untuned");
        line("ours", r_ours[on]);
        line("ENet", r_enet[on]);
        printf("    ratio ours/ENet (medians) %.2f (target <= 1.0)\n", median(r_ours[on]) / median(r_enet[on]));
    }
    line("raw", r_raw);
    if (getenv("DK_TTP_HIST")) {
        for (auto* v : {&r_ours[1], &r_enet[1], &r_ours[0], &r_enet[0], &r_raw}) {
            std::sort(v->begin(), v->end());
            printf("  pct:");
            for (int q : {5, 10, 25, 50, 75, 90, 95}) printf(" %.0f", (*v)[v->size() * q / 100] * 1e3);
            printf("\n");
        }
    }
    printf("ours: the requester's main thread slept %.2f times per big round, %.2f per small round\n",
           double(sleeps_small - sleeps_big) / (2 * kBigRounds),
           double(g_sleeps - sleeps_small) / (2 * kSmallRounds));
    uint32_t sent = 0, resent = 0, rtt = 0;
    ttp_get_send_stats(ours.requester, &sent, &resent, &rtt);
    printf("ours: %u bytes sent, %u resent, rtt_ave %u ms\n", sent, resent, rtt);
    raw.close();
    enet.close();
    ours.close();
    ::close(down[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
