// The many-producer queue against two plain alternatives in the same run,
// the sides interleaved (ours, mutex, swap, ours, ...) so machine noise falls
// on all: a std::deque guarded by a std::mutex, locked on every take, and the
// strongest plain peer, a mutex-guarded vector beside an atomic count, whose
// consumer looks at the count without locking and, when records wait, swaps
// out everything queued under one lock and then takes from its own batch.
// Every consumer polls without sleeping.
//
// Throughput: two producer threads each enqueue a run of records while one
// consumer takes them one at a time; a run ends when the consumer has all
// of them. Five runs a side; the ratio of the medians is printed.
//
// Latency: one producer enqueues a record stamped with the time and waits
// until the consumer, polling the queue, has taken it; the consumer notes
// the time from stamp to take. Both threads of every side are pinned to the
// same pair of processors (printed), so no side gains or loses by where the
// scheduler happened to put it; several pairs are measured in turn, because
// a hand-over between two processors costs what their shared caches make it
// cost. Five runs a side per pair; the ratios of the medians of the runs'
// median latencies are printed per pair and over all pairs. Beside them, the
// floor: the same stamp handed over in one cache line that the consumer
// spins on, with no queue at all.
//
// Every run checks that each producer's records come out whole and in the
// order they went in; a fault ends the program with status 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "platform/queue.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kProducers = 2;
constexpr int kPerProducer = 200000;
constexpr int kTotal = kProducers * kPerProducer;
constexpr int kPings = 5000;

struct Rec {
    Rec* link;
    int32_t producer;
    int32_t seq;
    Clock::time_point stamp;
};

// Ours as most callers use it: appended without asking for the count.
struct OurQueue {
    static constexpr const char* kName = "T_QU_Q";
    T_QU_Q q;
    OurQueue() { QU_Init_Q(&q); }
    void put(Rec* r) { QU_I_Append_Q(&q, r); }
    Rec* take() { return static_cast<Rec*>(QU_I_Dequeue_Q(&q)); }
    int32_t size() const { return q.count.load(); }
};

// Ours enqueued with the count each enqueue returns, as the video receive
// path uses it; the count is checked so that it is not optimised away.
struct OurCountedQueue : OurQueue {
    static constexpr const char* kName = "T_QU_Q counted";
    void put(Rec* r)
    {
        if (QU_I_Enqueue_Q(&q, r) < 0)
            std::abort();
    }
};

struct MutexDeque {
    static constexpr const char* kName = "mutex+deque";
    std::mutex m;
    std::deque<Rec*> d;
    void put(Rec* r)
    {
        std::lock_guard<std::mutex> g(m);
        d.push_back(r);
    }
    Rec* take()
    {
        std::lock_guard<std::mutex> g(m);
        if (d.empty())
            return nullptr;
        Rec* r = d.front();
        d.pop_front();
        return r;
    }
    int32_t size()
    {
        std::lock_guard<std::mutex> g(m);
        return static_cast<int32_t>(d.size());
    }
};

struct MutexSwap {
    static constexpr const char* kName = "mutex+swap";
    std::mutex m;
    std::vector<Rec*> shared;
    std::atomic<int32_t> queued{0};
    std::vector<Rec*> batch;  // the consumer's own, taken from in order
    size_t next = 0;
    void put(Rec* r)
    {
        std::lock_guard<std::mutex> g(m);
        shared.push_back(r);
        queued.fetch_add(1, std::memory_order_release);
    }
    Rec* take()
    {
        if (next < batch.size())
            return batch[next++];
        if (queued.load(std::memory_order_acquire) == 0)
            return nullptr;
        batch.clear();
        next = 0;
        {
            std::lock_guard<std::mutex> g(m);
            batch.swap(shared);
            queued.fetch_sub(static_cast<int32_t>(batch.size()), std::memory_order_relaxed);
        }
        return batch.empty() ? nullptr : batch[next++];
    }
    int32_t size()
    {
        std::lock_guard<std::mutex> g(m);
        return static_cast<int32_t>(shared.size() + batch.size() - next);
    }
};

// The bare hand-over: the producer writes the record's address into one
// cache line of its own, the consumer spins on that line. What any queue
// adds to one-way latency is measured against this.
struct OneLine {
    static constexpr const char* kName = "one line";
    alignas(64) std::atomic<Rec*> slot{nullptr};
    void put(Rec* r) { slot.store(r, std::memory_order_release); }
    Rec* take()
    {
        if (!slot.load(std::memory_order_relaxed))
            return nullptr;
        return slot.exchange(nullptr, std::memory_order_acquire);
    }
    int32_t size() const { return slot.load() ? 1 : 0; }
};

[[noreturn]] void fault(const char* side, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", side, what);
    std::exit(1);
}

// Records per second for one run of two producers and one consumer.
template <class Queue>
double handoff_run(std::vector<Rec>& recs)
{
    Queue queue;
    std::atomic<int> ready{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            ready.fetch_add(1);
            while (ready.load() < kProducers + 1) {
            }
            for (int i = 0; i < kPerProducer; ++i) {
                Rec* r = &recs[p * kPerProducer + i];
                r->producer = p;
                r->seq = i;
                queue.put(r);
            }
        });
    }
    while (ready.load() < kProducers) {
    }
    const auto start = Clock::now();
    ready.fetch_add(1);
    int32_t next[kProducers] = {};
    int got = 0;
    while (got < kTotal) {
        Rec* r = queue.take();
        if (!r)
            continue;
        if (r->producer < 0 || r->producer >= kProducers || r->seq != next[r->producer])
            fault(Queue::kName, "a record came out of order, twice or damaged");
        ++next[r->producer];
        ++got;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : producers)
        t.join();
    if (queue.take() || queue.size() != 0)
        fault(Queue::kName, "records left over or a wrong count");
    return kTotal / seconds;
}

bool pin_self(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Pairs of processors to measure latency on: (first, second) of those this
// process may use, then the first with the one farthest from it, then two in
// the middle, so that pairs in one cache domain and across domains both
// appear where the machine has several.
std::vector<std::pair<int, int>> latency_pairs()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    std::vector<std::pair<int, int>> pairs;
    if (cpus.size() < 2)
        return pairs;
    const size_t n = cpus.size();
    const std::pair<size_t, size_t> picks[] = {{0, 1}, {0, n - 1}, {n / 2 - 1, n / 2}};
    for (auto [a, b] : picks) {
        std::pair<int, int> p{cpus[a], cpus[b]};
        if (a != b && std::find(pairs.begin(), pairs.end(), p) == pairs.end())
            pairs.push_back(p);
    }
    return pairs;
}

// Median one-way latency in nanoseconds for one run of one producer and one
// consumer, the producer on processor `cpus.first` and the consumer on
// `cpus.second`.
template <class Queue>
double latency_run(std::pair<int, int> cpus)
{
    Queue queue;
    Rec recs[2] = {};
    std::vector<double> ns(kPings);
    std::atomic<int> taken{0};
    if (!pin_self(cpus.first))
        fault(Queue::kName, "the producer cannot be pinned");
    std::thread consumer([&] {
        if (!pin_self(cpus.second))
            fault(Queue::kName, "the consumer cannot be pinned");
        for (int i = 0; i < kPings;) {
            Rec* r = queue.take();
            if (!r)
                continue;
            const auto now = Clock::now();
            if (r->seq != i)
                fault(Queue::kName, "a record came out of order");
            ns[i] = std::chrono::duration<double, std::nano>(now - r->stamp).count();
            ++i;
            taken.store(i, std::memory_order_release);
        }
    });
    for (int i = 0; i < kPings; ++i) {
        Rec* r = &recs[i & 1];
        r->seq = i;
        r->stamp = Clock::now();
        queue.put(r);
        while (taken.load(std::memory_order_acquire) <= i) {
        }
    }
    consumer.join();
    if (queue.take() || queue.size() != 0)
        fault(Queue::kName, "records left over or a wrong count");
    std::nth_element(ns.begin(), ns.begin() + kPings / 2, ns.end());
    return ns[kPings / 2];
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    std::vector<Rec> recs(kTotal);
    std::vector<double> ours_rate, counted_rate, peer_rate, swap_rate, ours_ns, counted_ns, peer_ns, swap_ns, line_ns;
    std::printf("T_QU_Q: appended without the count (QU_I_Append_Q), its own dequeue; T_QU_Q counted: enqueued "
                "with the count returned (QU_I_Enqueue_Q); mutex+deque: std::mutex locked on every take; "
                "mutex+swap: an atomic count looked at before locking, everything queued swapped out under one "
                "lock; every consumer polls without sleeping\n");
    for (int run = 0; run < kRuns; ++run) {
        ours_rate.push_back(handoff_run<OurQueue>(recs));
        counted_rate.push_back(handoff_run<OurCountedQueue>(recs));
        peer_rate.push_back(handoff_run<MutexDeque>(recs));
        swap_rate.push_back(handoff_run<MutexSwap>(recs));
        std::printf("2 producers, 1 consumer, run %d: T_QU_Q %.2f M/s, T_QU_Q counted %.2f M/s, mutex+deque "
                    "%.2f M/s, mutex+swap %.2f M/s\n",
                    run + 1, ours_rate.back() / 1e6, counted_rate.back() / 1e6, peer_rate.back() / 1e6,
                    swap_rate.back() / 1e6);
    }
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    const auto pairs = latency_pairs();
    if (pairs.empty())
        fault("latency", "fewer than two processors to pin to");
    std::printf("latency: every side's producer and consumer pinned to the same processors, pairs (producer->"
                "consumer):");
    for (auto [a, b] : pairs)
        std::printf(" %d->%d", a, b);
    std::printf("; floor: one cache line handed over, no queue\n");
    for (auto cpus : pairs) {
        std::vector<double> o, c, d, w, l;
        for (int run = 0; run < kRuns; ++run) {
            o.push_back(latency_run<OurQueue>(cpus));
            c.push_back(latency_run<OurCountedQueue>(cpus));
            d.push_back(latency_run<MutexDeque>(cpus));
            w.push_back(latency_run<MutexSwap>(cpus));
            l.push_back(latency_run<OneLine>(cpus));
            std::printf("1 producer, 1 consumer, cpus %d->%d, run %d: median one-way latency T_QU_Q %.0f ns, "
                        "T_QU_Q counted %.0f ns, mutex+deque %.0f ns, mutex+swap %.0f ns, one line %.0f ns\n",
                        cpus.first, cpus.second, run + 1, o.back(), c.back(), d.back(), w.back(), l.back());
        }
        std::printf("cpus %d->%d: T_QU_Q / mutex+swap one-way latency %.2f (counted %.2f), T_QU_Q above the "
                    "one-line floor %.0f ns (counted %.0f ns), mutex+swap above it %.0f ns\n",
                    cpus.first, cpus.second, median(o) / median(w), median(c) / median(w), median(o) - median(l),
                    median(c) - median(l), median(w) - median(l));
        ours_ns.insert(ours_ns.end(), o.begin(), o.end());
        counted_ns.insert(counted_ns.end(), c.begin(), c.end());
        peer_ns.insert(peer_ns.end(), d.begin(), d.end());
        swap_ns.insert(swap_ns.end(), w.begin(), w.end());
        line_ns.insert(line_ns.end(), l.begin(), l.end());
    }
    pthread_setaffinity_np(pthread_self(), sizeof all, &all);
    std::printf("ratio T_QU_Q / mutex+deque throughput (2 producers, 1 consumer, median of %d): %.2fx "
                "(target >= 2.0x)\n",
                kRuns, median(ours_rate) / median(peer_rate));
    std::printf("ratio T_QU_Q / mutex+deque one-way latency (1 producer, 1 consumer, pinned, median of %zu): "
                "%.2f (target <= 0.33)\n",
                ours_ns.size(), median(ours_ns) / median(peer_ns));
    std::printf("ratio T_QU_Q / mutex+swap throughput (2 producers, 1 consumer, median of %d): %.2fx, counted "
                "%.2fx (target >= 2.0x)\n",
                kRuns, median(ours_rate) / median(swap_rate), median(counted_rate) / median(swap_rate));
    std::printf("ratio T_QU_Q / mutex+swap one-way latency (1 producer, 1 consumer, pinned, median of %zu): "
                "%.2f, counted %.2f (target <= 0.4)\n",
                ours_ns.size(), median(ours_ns) / median(swap_ns), median(counted_ns) / median(swap_ns));
    std::printf("floor: one cache line handed over %.0f ns (median of %zu); T_QU_Q / floor %.2f, counted / floor "
                "%.2f, mutex+swap / floor %.2f\n",
                median(line_ns), line_ns.size(), median(ours_ns) / median(line_ns),
                median(counted_ns) / median(line_ns), median(swap_ns) / median(line_ns));
    return 0;
}
