// The media glue's receive hand-off against the strongest plain hand-off of
// the same records between the same two threads, sides interleaved (ours,
// peer, ours, ...) so machine noise falls on both.
//
// Ours: a thread in the receive thread's place hands video parts of one
// party to RFP_I_LocalForward, which sorts them onto the party's queue and
// asks for the main thread once per datagram (every fifth part closes
// one); the main thread waits for that wake-up and drains with
// VT_ReadPackets, handing each part to the video reader and giving it back.
// Peer: the producer appends to a std::vector under a std::mutex beside an
// atomic count and wakes the consumer the same way (a flag raised once per
// datagram, looked at before it is exchanged, as the glue's guard is); the
// consumer checks the count without locking, swaps out everything queued
// under one lock, and hands each part to the same video reader and gives it
// back. Both consumers poll the wake flag without sleeping and lower it
// with a full fence before their second drain; the parts come from, and go
// back to, one lock-free pool. With two CPUs to spare, both sides run their
// producer and consumer pinned to the same two CPUs.
//
// The engine's client calls and the video reader are the media test tap
// (linked with --wrap), which counts. Every run checks that each part came
// back exactly once; a fault ends the program with status 1. Three runs a
// side; records per second, ns per record, and the ratio of the minima and
// of the maxima are printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "tests/support/media/media_world.h"
#include "video/vp_packets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr int kRecords = 1000000;
constexpr int kPool = 4096;
constexpr int kPartsPerDatagram = 5;

struct Part {
    T_localFwd lf;
    uint8_t packet[40];
};

T_QU_LIFO g_pool;
std::vector<Part> g_parts(kPool);
std::atomic<uint32_t> g_back{0};
T_cP g_party;
T_CC g_cc;

void give_back(T_localFwd* lf)
{
    g_back.fetch_add(1, std::memory_order_relaxed);
    QU_I_Enqueue_LIFO(&g_pool, lf);
}

T_localFwd* take_part(int i)
{
    T_localFwd* lf;
    while (!(lf = static_cast<T_localFwd*>(QU_I_Dequeue_LIFO(&g_pool)))) std::this_thread::yield();
    lf->end_of_group = (i % kPartsPerDatagram) == kPartsPerDatagram - 1;
    return lf;
}

void quiet(int32_t, const unsigned char*) {}

// The two CPUs both sides' producer and consumer run on; -1 when the
// process may not use two (the threads then go where the kernel puts them).
int g_cpu_producer = -1, g_cpu_consumer = -1;

void choose_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (cpus.size() < 2) return;
    // The last two: the first CPUs are where other work tends to land.
    g_cpu_producer = cpus[cpus.size() - 2];
    g_cpu_consumer = cpus[cpus.size() - 1];
}

void pin(int cpu)
{
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The wake rule of both sides: look, then exchange only when it is down.
bool raise_wake(std::atomic<bool>& flag)
{
    if (flag.load(std::memory_order_seq_cst)) return false;
    return !flag.exchange(true, std::memory_order_acq_rel);
}

void setup()
{
    log_set_sink(quiet);
    OT_Init();
    QU_Init_LIFO(&g_pool, 0, 0);
    for (Part& p : g_parts) {
        be_put16(p.packet, RFP_Word(kRFP_BDT, sizeof p.packet));
        be_put16(p.packet + 16, 0x0008);
        p.lf.packet = p.packet;
        p.lf.length = sizeof p.packet;
        QU_I_Enqueue_LIFO(&g_pool, &p.lf);
    }
    media_world::reset();
    media_world::set_return_hook(give_back);
    gCC_Connected = 1;
    VT_RFP_Init_Glue(nullptr);
    g_cc.state = kCC_Connected;
    g_party.cc = &g_cc;
    gCPListHead = &g_party;
    VT_RFP_CP_Reset(&g_party, 0x0A000002, 9950, 0x77, "peer");
    VT_RFP_CP_Open(&g_party);
    for (Part& p : g_parts) p.lf.client_handle = static_cast<uintptr_t>(g_party.rfp_user_id);
}

void check(const char* side, uint32_t back)
{
    if (back != static_cast<uint32_t>(kRecords) || media_world::counts().video_read.load() != back) {
        std::fprintf(stderr, "%s: %u parts came back, %u read, of %d\n", side, back,
                     media_world::counts().video_read.load(), kRecords);
        std::exit(1);
    }
}

double run_ours()
{
    g_back = 0;
    media_world::counts().video_read = 0;
    const auto start = Clock::now();
    std::thread producer([] {
        pin(g_cpu_producer);
        for (int i = 0; i < kRecords; ++i) RFP_I_LocalForward(take_part(i));
    });
    pin(g_cpu_consumer);
    while (g_back.load(std::memory_order_relaxed) < static_cast<uint32_t>(kRecords)) {
        if (!gVT_RFP_maint_inprog.load(std::memory_order_acquire)) continue;
        VT_ReadPackets();
        gVT_RFP_maint_inprog.store(false, std::memory_order_seq_cst);
        VT_ReadPackets();  // what came in before the guard fell
    }
    producer.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    check("glue", g_back.load());
    return kRecords / s;
}

struct SwapQueue {
    std::mutex m;
    std::vector<T_localFwd*> items;
    std::atomic<int32_t> count{0};
    std::atomic<bool> wake{false};
};

double run_peer()
{
    g_back = 0;
    media_world::counts().video_read = 0;
    SwapQueue q;
    q.items.reserve(kPool);
    const auto start = Clock::now();
    std::thread producer([&q] {
        pin(g_cpu_producer);
        for (int i = 0; i < kRecords; ++i) {
            T_localFwd* lf = take_part(i);
            const bool last = lf->end_of_group != 0;
            {
                std::lock_guard<std::mutex> lock(q.m);
                q.items.push_back(lf);
            }
            q.count.fetch_add(1, std::memory_order_release);
            if (last) raise_wake(q.wake);
        }
    });
    std::vector<T_localFwd*> batch;
    batch.reserve(kPool);
    auto drain = [&] {
        if (q.count.load(std::memory_order_acquire) == 0) return;
        {
            std::lock_guard<std::mutex> lock(q.m);
            batch.swap(q.items);
        }
        q.count.fetch_sub(static_cast<int32_t>(batch.size()), std::memory_order_acq_rel);
        for (T_localFwd* lf : batch) {
            VP_ReadVideoPacket_cP(&g_party, lf, lf->arrival);
            UDP_I_ReturnLF(lf);
        }
        batch.clear();
    };
    pin(g_cpu_consumer);
    while (g_back.load(std::memory_order_relaxed) < static_cast<uint32_t>(kRecords)) {
        if (!q.wake.load(std::memory_order_acquire)) continue;
        drain();
        q.wake.store(false, std::memory_order_seq_cst);
        drain();
    }
    producer.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    check("mutex+swap", g_back.load());
    return kRecords / s;
}

}  // namespace

int main()
{
    setup();
    choose_cpus();
    char pinning[64] = "unpinned";
    if (g_cpu_producer >= 0)
        std::snprintf(pinning, sizeof pinning, "producer on CPU %d, consumer on CPU %d", g_cpu_producer, g_cpu_consumer);
    std::printf("%d video parts a run; both sides: a datagram of %d parts, a wake-up per datagram (flag looked at, "
                "then exchanged), 1 producer, 1 polling consumer, %s\n",
                kRecords, kPartsPerDatagram, pinning);
    std::printf("glue: RFP_I_LocalForward to the party's video queue (lock-free, one compare-and-swap a part), "
                "drained by VT_ReadPackets\n");
    std::printf("mutex+swap: std::vector under std::mutex with an atomic count, swapped out under one lock\n");
    std::vector<double> ours, peer;
    for (int r = 0; r < kRuns; ++r) {
        ours.push_back(run_ours());
        peer.push_back(run_peer());
        std::printf("run %d: glue %.2f M/s (%.1f ns/record), mutex+swap %.2f M/s (%.1f ns/record)\n", r + 1,
                    ours.back() / 1e6, 1e9 / ours.back(), peer.back() / 1e6, 1e9 / peer.back());
    }
    const double omin = *std::min_element(ours.begin(), ours.end()), omax = *std::max_element(ours.begin(), ours.end());
    const double pmin = *std::min_element(peer.begin(), peer.end()), pmax = *std::max_element(peer.begin(), peer.end());
    std::printf("ratio glue / mutex+swap records per second: min %.2fx (%.2f vs %.2f M/s), max %.2fx (%.2f vs %.2f M/s)\n",
                omin / pmin, omin / 1e6, pmin / 1e6, omax / pmax, omax / 1e6, pmax / 1e6);
    return 0;
}
