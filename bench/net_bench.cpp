// Datagrams per second through the receive thread (poll, batched reads into
// pooled buffers, stamping, the read dispatch, hand-off to the client and the
// buffer's return) against the bare peer: a plain loop on its own thread that
// reads the same socket with recvmmsg in batches of 32, as the receive thread
// does, and does nothing else. Each round queues a batch of datagrams in the
// socket from one sender while both readers are parked, then times how long
// the reader under test takes to drain it; the two sides alternate round by
// round (A, B, A, B), so that machine noise falls on both. Each side's rate
// is taken from its median round (a round that a busy machine stalled for
// milliseconds says nothing about either reader); the mean over all rounds
// is printed beside it. Prints the ratio of the rates (target >= 0.9) and
// checks that every buffer came back.
//
// Both readers run under the same conditions: the same scheduling policy and
// priority (SCHED_FIFO 34 where granted, else normal for both), pinned to the
// same core, with the sender (the main thread) pinned to another one, so that
// neither side gains from where the scheduler happens to wake it (a reader
// woken on the sender's core finds the queued datagrams in its cache; one
// woken elsewhere does not, which by itself halves or doubles the figure).
// Datagrams the socket dropped while a round was queued are counted for each
// side and the round waits only for those that arrived.
#include <linux/sock_diag.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>
#include <algorithm>

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_dispatch.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/net/udp_peer.h"

namespace {

const int kBatch = 1000;
const uint32_t kLen = 200;
const int kBuffers = 200;
enum Peer { kOurs, kBare };
const int kReadPriority = 34;  // SCHED_FIFO priority of both readers

// The sender's core and the readers' core, taken from the cores this process
// may use; the same core when only one is allowed.
int g_cpu_sender = -1, g_cpu_reader = -1;
uint64_t g_drops[2] = {};  // by Peer: datagrams the socket dropped in that side's rounds
int g_policy[2] = {-1, -1}, g_prio[2] = {};  // by Peer: what each reader thread runs at

void pin_to(int cpu)
{
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void note_sched(int peer)
{
    sched_param p{};
    pthread_getschedparam(pthread_self(), &g_policy[peer], &p);
    g_prio[peer] = p.sched_priority;
}

void choose_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        if (g_cpu_sender < 0) {
            g_cpu_sender = c;
        } else {
            g_cpu_reader = c;
            break;
        }
    }
    if (g_cpu_reader < 0) g_cpu_reader = g_cpu_sender;
}

// Datagrams the socket has dropped since it opened (a full receive queue).
uint32_t socket_drops(int fd)
{
    uint32_t mem[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof mem;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, mem, &len) != 0 || len <= SK_MEMINFO_DROPS * 4)
        return 0;
    return mem[SK_MEMINFO_DROPS];
}

T_PioStream* g_stream = nullptr;
uint16_t g_port = 0;
UdpPeer* g_sender = nullptr;
const int kRounds = 400;  // per side
double g_items[2] = {}, g_secs[2] = {};  // by Peer

// The receive thread parks inside the engine's periodic task while asked to,
// so that the bare loops have the socket to themselves.
std::atomic<bool> g_pause_req{false};
std::atomic<uint32_t> g_pause_id{0};   // raised by each park()
std::atomic<uint32_t> g_paused_id{0};  // the request the receive thread is parked for
std::atomic<uint32_t> g_pause_gen{0};  // raised by each park() and unpark()

// Local-forward records the client took this iteration; the receive thread
// alone counts (no atomic per datagram) and says once when all came.
uint32_t g_forwarded = 0;
uint32_t g_forward_goal = 0;
std::atomic<bool> g_forward_done{false};

// CPU time of the reading thread itself over one round: machine load that
// delays a thread does not count, only what reading costs it.
double thread_cpu_s()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}
double g_cpu_start = 0, g_cpu_round = 0;  // written by the reading thread

void bench_periodic(uint32_t)
{
    // Blocked, not spinning, so that the parked reader takes nothing from the
    // one being measured. Every park and unpark moves the generation, which
    // is what the wait watches; a new request may come before this thread saw
    // the last one end.
    bool parked = false;
    while (g_pause_req.load(std::memory_order_acquire)) {
        parked = true;
        const uint32_t gen = g_pause_gen.load(std::memory_order_acquire);
        g_paused_id.store(g_pause_id.load(std::memory_order_acquire), std::memory_order_release);
        g_pause_gen.wait(gen, std::memory_order_acquire);
    }
    static thread_local bool placed = false;
    if (!placed) {
        placed = true;
        pin_to(g_cpu_reader);
        note_sched(kOurs);
    }
    // A round starts when the thread leaves its park; the periodic task runs
    // again during a round that lasts past its period, and that must not
    // restart the count.
    if (parked)
        g_cpu_start = thread_cpu_s();
}

void quiet(int32_t, const unsigned char*) {}

// The bare loop's reader thread: parked blocked, like the receive thread,
// until asked to read a batch with recvmmsg.
struct BareReader {
    std::thread thread;
    std::atomic<uint32_t> asked{0}, done{0};
    int goal = 0;  // datagrams to read this round; written before asked moves
    std::atomic<bool> stop{false};
};
BareReader* g_bare = nullptr;

// Reads kBatch datagrams, up to 32 per recvmmsg, each into its own buffer.
void bare_recvmmsg_loop(int fd)
{
    const int kMmsg = 32;
    static uint8_t bufs[kMmsg][kPIO_PayloadSize];
    mmsghdr msgs[kMmsg];
    iovec iovs[kMmsg];
    sockaddr_in from[kMmsg];
    const int goal = g_bare->goal;
    int got = 0;
    while (got < goal) {
        const int want = goal - got < kMmsg ? goal - got : kMmsg;
        for (int i = 0; i < want; ++i) {
            iovs[i] = {bufs[i], sizeof bufs[i]};
            msgs[i].msg_hdr = {};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = recvmmsg(fd, msgs, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
        if (n > 0) {
            got += n;
        } else {
            pollfd p{fd, POLLIN, 0};  // none queued yet: wait, as the receive thread does
            poll(&p, 1, -1);
        }
    }
}

void bare_reader_main(int fd)
{
    // The receive thread's priority and core.
    pin_to(g_cpu_reader);
    set_thread_priority(SCHED_FIFO, kReadPriority);
    note_sched(kBare);
    uint32_t seen = 0;
    while (!g_bare->stop.load(std::memory_order_acquire)) {
        const uint32_t asked = g_bare->asked.load(std::memory_order_acquire);
        if (asked == seen) {
            g_bare->asked.wait(seen, std::memory_order_acquire);
            continue;
        }
        seen = asked;
        if (g_bare->stop.load(std::memory_order_acquire)) break;
        const double c0 = thread_cpu_s();
        bare_recvmmsg_loop(fd);
        g_cpu_round = thread_cpu_s() - c0;
        g_bare->done.store(seen, std::memory_order_release);
    }
}

void setup()
{
    if (g_stream) return;
    log_set_sink(quiet);
    choose_cpus();
    pin_to(g_cpu_sender);
    udp_set_read_priority(kReadPriority);
    OT_Init();
    UDP_Init();
    PIO_Init(kPIO_Loopback);
    g_stream = PIO_OpenStream(&g_port, RFP_I_ReadPacket, nullptr, bench_periodic, 1, kBuffers);
    ppx_init(g_stream);
    int size = 4 << 20;
    setsockopt(g_stream->udp->fd.load(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    g_sender = new UdpPeer;
    g_bare = new BareReader;
    g_bare->thread = std::thread(bare_reader_main, g_stream->udp->fd.load());
}

void park()
{
    const uint32_t id = g_pause_id.fetch_add(1, std::memory_order_acq_rel) + 1;
    g_pause_req.store(true, std::memory_order_release);
    g_pause_gen.fetch_add(1, std::memory_order_acq_rel);
    g_pause_gen.notify_all();
    while (g_paused_id.load(std::memory_order_acquire) != id) std::this_thread::yield();
}

void unpark()
{
    g_pause_req.store(false, std::memory_order_release);
    g_pause_gen.fetch_add(1, std::memory_order_acq_rel);
    g_pause_gen.notify_all();
}

// Queues a batch while both readers are parked; returns how many of it the
// socket kept, the drops counted for the side whose round it is.
int fill(int peer)
{
    uint8_t d[kLen] = {0};
    be_put16(d, static_cast<uint16_t>(0x1400 | (kLen / 4)));  // kind 10: to the client
    const int fd = g_stream->udp->fd.load();
    const uint32_t before = socket_drops(fd);
    int sent = 0;
    for (int i = 0; i < kBatch; ++i) sent += g_sender->send(g_port, d, kLen) ? 1 : 0;
    const uint32_t dropped = socket_drops(fd) - before;
    g_drops[peer] += dropped + static_cast<uint32_t>(kBatch - sent);
    return sent - static_cast<int>(dropped);
}

int g_round_items = 0;  // datagrams the last round read

double round_bare()
{
    park();
    g_bare->goal = fill(kBare);
    g_round_items = g_bare->goal;
    auto t0 = std::chrono::steady_clock::now();
    const uint32_t id = g_bare->asked.load() + 1;
    g_bare->asked.store(id, std::memory_order_release);
    g_bare->asked.notify_all();
    while (g_bare->done.load(std::memory_order_acquire) != id) std::this_thread::yield();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    unpark();
    return s;
}

double round_ours()
{
    park();
    const int queued = fill(kOurs);
    g_round_items = queued;
    if (queued <= 0) {
        g_cpu_round = 0;
        unpark();
        return 0;
    }
    // The receive thread is parked: these plain writes reach it through
    // the release of unpark().
    g_forwarded = 0;
    g_forward_goal = static_cast<uint32_t>(queued);
    g_forward_done.store(false, std::memory_order_relaxed);
    auto t0 = std::chrono::steady_clock::now();
    unpark();
    while (!g_forward_done.load(std::memory_order_acquire)) std::this_thread::yield();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// After the run every buffer must be back in its pool, each return counted
// once: the path measured is the whole one.
bool buffers_all_back()
{
    T_PioReturnCounts rc{};
    int32_t reads = 0, writes, z1, z2, lf = 0;
    for (int i = 0; i < 200; ++i) {
        PIO_GetPoolCounts(g_stream, &reads, &writes, &z1, &z2, &lf);
        PIO_GetReturnCounts(g_stream, &rc);
        if (reads == kBuffers && lf == int32_t{kPIO_LocalFwdPool} && rc.lent == rc.returned) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    printf("buffers back: %d/%d receive, %d/%d local-forward; lent %u, returned %u, twice %u\n",
           reads, kBuffers, lf, int32_t{kPIO_LocalFwdPool}, rc.lent, rc.returned,
           rc.double_returns);
    return reads == kBuffers && lf == int32_t{kPIO_LocalFwdPool} && rc.lent == rc.returned &&
           rc.double_returns == 0 && rc.by_reason[kRet_LocalFwdDone] >= g_items[kOurs];
}

}  // namespace

// The client's hook, as cheap as a client that takes the packet and gives
// the record straight back.
void RFP_I_LocalForward(T_localFwd* lf)
{
    UDP_I_ReturnLF(lf);
    if (++g_forwarded == g_forward_goal) {
        g_cpu_round = thread_cpu_s() - g_cpu_start;
        g_forward_done.store(true, std::memory_order_release);
    }
}

// The client's other hooks, which the engine's control plane calls.
int32_t RFP_I_Schedule_Maint(int32_t value) { return value; }
void RFP_I_ReturnOldReads(uint32_t) {}
int32_t RFP_I_User_PT(int32_t value) { return value; }
// Nothing here is enciphered.
void RFP_I_Encrypt(uint8_t*, uint32_t, const uint8_t*) {}
void RFP_I_Decrypt(uint8_t*, uint32_t, const uint8_t*) {}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : kRounds;
    setup();
    // Warm-up of both sides, not counted.
    round_bare();
    round_ours();
    g_drops[kOurs] = g_drops[kBare] = 0;
    std::vector<double> times[2];  // seconds per datagram, round by round
    double cpu[2] = {};
    auto record = [&](int peer, double secs) {
        cpu[peer] += g_cpu_round;
        g_secs[peer] += secs;
        g_items[peer] += g_round_items;
        if (g_round_items > 0) times[peer].push_back(secs / g_round_items);
    };
    g_items[kOurs] = g_items[kBare] = 0;
    for (int i = 0; i < rounds; ++i) {
        record(kBare, round_bare());
        record(kOurs, round_ours());
    }
    double mean[2] = {}, median[2] = {};
    for (int p = 0; p < 2; ++p) {
        mean[p] = g_secs[p] > 0 ? g_items[p] / g_secs[p] : 0;
        std::sort(times[p].begin(), times[p].end());
        median[p] = times[p].empty() ? 0 : 1 / times[p][times[p].size() / 2];
    }
    auto policy = [](int p) {
        return g_policy[p] == SCHED_FIFO ? "SCHED_FIFO" : g_policy[p] == SCHED_OTHER ? "normal" : "other";
    };
    printf("%d rounds of %d datagrams of %u bytes per side, interleaved\n", rounds, kBatch, kLen);
    printf("sender on cpu %d, both readers on cpu %d; bare reader %s %d, receive thread %s %d\n",
           g_cpu_sender, g_cpu_reader, policy(kBare), g_prio[kBare], policy(kOurs), g_prio[kOurs]);
    printf("datagrams dropped by the socket: bare rounds %llu, receive thread rounds %llu\n",
           static_cast<unsigned long long>(g_drops[kBare]),
           static_cast<unsigned long long>(g_drops[kOurs]));
    printf("bare recvmmsg loop (32 per call), reader thread: %.0f datagrams/s median round, "
           "%.0f mean\n", median[kBare], mean[kBare]);
    printf("receive thread + dispatch + return: %.0f datagrams/s median round, %.0f mean\n",
           median[kOurs], mean[kOurs]);
    printf("ratio (receive thread / bare recvmmsg): %.2f median rounds, %.2f mean (target >= 0.90)\n",
           median[kOurs] / median[kBare], mean[kOurs] / mean[kBare]);
    printf("reading thread's own CPU per datagram: bare %.0f ns, ours %.0f ns; ratio %.2f\n",
           g_items[kBare] > 0 ? cpu[kBare] * 1e9 / g_items[kBare] : 0,
           g_items[kOurs] > 0 ? cpu[kOurs] * 1e9 / g_items[kOurs] : 0,
           cpu[kBare] / cpu[kOurs]);
    if (g_items[kBare] > 0 && g_items[kOurs] > 0)
        printf("dispatch, stamping, hand-off and return per datagram (ours less bare): %.0f ns\n",
               cpu[kOurs] * 1e9 / g_items[kOurs] - cpu[kBare] * 1e9 / g_items[kBare]);
    int rc = buffers_all_back() ? 0 : 1;
    g_bare->stop.store(true);
    g_bare->asked.fetch_add(1);
    g_bare->asked.notify_all();
    g_bare->thread.join();
    return rc;
}
