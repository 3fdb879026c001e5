// Datagrams per second through the receive thread (select, reads into pooled
// buffers, stamping, the read dispatch, hand-off to the client and the
// buffer's return) against a bare recvfrom loop on the same socket in the
// same run. Each iteration queues a batch of datagrams in the socket from one
// sender while both readers are parked, then times how long the reader under
// test takes to drain it. Both readers are threads of their own that wait
// blocked while the sender fills the socket, so each finds the datagrams
// where the other does (sent from another core); the same bare loop on the
// sender's own thread, which reads what is still in its own cache, is printed
// beside them for reference. Prints the ratio of the rates (target >= 0.8).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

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

T_PioStream* g_stream = nullptr;
uint16_t g_port = 0;
UdpPeer* g_sender = nullptr;
double g_items[3] = {}, g_secs[3] = {};  // by Peer
enum Peer { kOurs, kBareThread, kBareSender };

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

void bench_periodic(uint32_t)
{
    // Blocked, not spinning, so that the parked reader takes nothing from the
    // one being measured. Every park and unpark moves the generation, which
    // is what the wait watches; a new request may come before this thread saw
    // the last one end.
    while (g_pause_req.load(std::memory_order_acquire)) {
        const uint32_t gen = g_pause_gen.load(std::memory_order_acquire);
        g_paused_id.store(g_pause_id.load(std::memory_order_acquire), std::memory_order_release);
        g_pause_gen.wait(gen, std::memory_order_acquire);
    }
}

void quiet(int32_t, const unsigned char*) {}

// The bare loop's reader thread: parked blocked, like the receive thread,
// until asked to read a batch with plain recvfrom calls.
struct BareReader {
    std::thread thread;
    std::atomic<uint32_t> asked{0}, done{0};
    std::atomic<bool> stop{false};
};
BareReader* g_bare = nullptr;

void bare_recvfrom_loop(int fd)
{
    uint8_t buf[kPIO_PayloadSize];
    int got = 0;
    while (got < kBatch) {
        sockaddr_storage from;
        socklen_t len = sizeof from;
        if (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) > 0) got++;
    }
}

void bare_reader_main(int fd)
{
    // The receive thread's priority, where the system grants it.
    set_thread_priority(SCHED_FIFO, 34);
    uint32_t seen = 0;
    while (!g_bare->stop.load(std::memory_order_acquire)) {
        const uint32_t asked = g_bare->asked.load(std::memory_order_acquire);
        if (asked == seen) {
            g_bare->asked.wait(seen, std::memory_order_acquire);
            continue;
        }
        seen = asked;
        if (g_bare->stop.load(std::memory_order_acquire)) break;
        bare_recvfrom_loop(fd);
        g_bare->done.store(seen, std::memory_order_release);
    }
}

void setup()
{
    if (g_stream) return;
    log_set_sink(quiet);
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

void fill()
{
    uint8_t d[kLen] = {0};
    be_put16(d, static_cast<uint16_t>(0x1400 | (kLen / 4)));  // kind 10: to the client
    for (int i = 0; i < kBatch; ++i) g_sender->send(g_port, d, kLen);
}

void account(benchmark::State& state, Peer p, double s)
{
    state.SetIterationTime(s);
    g_items[p] += kBatch;
    g_secs[p] += s;
}

void BM_BareRecvfrom(benchmark::State& state)
{
    setup();
    for (auto _ : state) {
        park();
        fill();
        auto t0 = std::chrono::steady_clock::now();
        const uint32_t id = g_bare->asked.load() + 1;
        g_bare->asked.store(id, std::memory_order_release);
        g_bare->asked.notify_all();
        while (g_bare->done.load(std::memory_order_acquire) != id) std::this_thread::yield();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        unpark();
        account(state, kBareThread, s);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_BareRecvfromOnSenderThread(benchmark::State& state)
{
    setup();
    const int fd = g_stream->udp->fd.load();
    for (auto _ : state) {
        park();
        fill();
        auto t0 = std::chrono::steady_clock::now();
        bare_recvfrom_loop(fd);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        unpark();
        account(state, kBareSender, s);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ReceiveThreadDispatch(benchmark::State& state)
{
    setup();
    for (auto _ : state) {
        park();
        fill();
        // The receive thread is parked: these plain writes reach it through
        // the release of unpark().
        g_forwarded = 0;
        g_forward_goal = kBatch;
        g_forward_done.store(false, std::memory_order_relaxed);
        auto t0 = std::chrono::steady_clock::now();
        unpark();
        while (!g_forward_done.load(std::memory_order_acquire)) std::this_thread::yield();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        account(state, kOurs, s);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_BareRecvfrom)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_BareRecvfromOnSenderThread)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_ReceiveThreadDispatch)->UseManualTime()->MinTime(1.0);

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
    if (++g_forwarded == g_forward_goal) g_forward_done.store(true, std::memory_order_release);
}

// The client's other hooks, which the engine's control plane calls.
int32_t RFP_I_Schedule_Maint(int32_t value) { return value; }
void RFP_I_ReturnOldReads(uint32_t) {}
int32_t RFP_I_User_PT(int32_t value) { return value; }

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double rate[3] = {};
    for (int p = 0; p < 3; ++p) rate[p] = g_secs[p] > 0 ? g_items[p] / g_secs[p] : 0;
    printf("bare recvfrom loop, reader thread: %.0f datagrams/s\n", rate[kBareThread]);
    printf("bare recvfrom loop, sender's thread (reference): %.0f datagrams/s\n",
           rate[kBareSender]);
    printf("receive thread + dispatch + return: %.0f datagrams/s\n", rate[kOurs]);
    if (rate[kBareThread] > 0 && rate[kOurs] > 0)
        printf("ratio (receive thread / bare recvfrom): %.2f (target >= 0.80)\n",
               rate[kOurs] / rate[kBareThread]);
    if (rate[kBareSender] > 0 && rate[kOurs] > 0)
        printf("ratio against the sender's-thread loop (reference): %.2f\n",
               rate[kOurs] / rate[kBareSender]);
    int rc = 0;
    if (g_stream) {
        rc = buffers_all_back() ? 0 : 1;
        g_bare->stop.store(true);
        g_bare->asked.fetch_add(1);
        g_bare->asked.notify_all();
        g_bare->thread.join();
    }
    return rc;
}
