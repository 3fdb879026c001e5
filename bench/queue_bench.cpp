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
// the time from stamp to take. Five runs a side; the ratios of the medians
// of the runs' median latencies are printed.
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
#include <vector>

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

struct OurQueue {
    static constexpr const char* kName = "T_QU_Q";
    T_QU_Q q;
    OurQueue() { QU_Init_Q(&q); }
    void put(Rec* r) { QU_I_Enqueue_Q(&q, r); }
    Rec* take() { return static_cast<Rec*>(QU_I_Dequeue_Q(&q)); }
    int32_t size() const { return q.count.load(); }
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

// Median one-way latency in nanoseconds for one run of one producer and one
// consumer.
template <class Queue>
double latency_run()
{
    Queue queue;
    Rec recs[2] = {};
    std::vector<double> ns(kPings);
    std::atomic<int> taken{0};
    std::thread consumer([&] {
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
    std::vector<double> ours_rate, peer_rate, swap_rate, ours_ns, peer_ns, swap_ns;
    std::printf("T_QU_Q: its own enqueue and dequeue; mutex+deque: std::mutex locked on every take; mutex+swap: "
                "an atomic count looked at before locking, everything queued swapped out under one lock; every "
                "consumer polls without sleeping\n");
    for (int run = 0; run < kRuns; ++run) {
        ours_rate.push_back(handoff_run<OurQueue>(recs));
        peer_rate.push_back(handoff_run<MutexDeque>(recs));
        swap_rate.push_back(handoff_run<MutexSwap>(recs));
        std::printf("2 producers, 1 consumer, run %d: T_QU_Q %.2f M/s, mutex+deque %.2f M/s, mutex+swap %.2f M/s\n",
                    run + 1, ours_rate.back() / 1e6, peer_rate.back() / 1e6, swap_rate.back() / 1e6);
    }
    for (int run = 0; run < kRuns; ++run) {
        ours_ns.push_back(latency_run<OurQueue>());
        peer_ns.push_back(latency_run<MutexDeque>());
        swap_ns.push_back(latency_run<MutexSwap>());
        std::printf("1 producer, 1 consumer, run %d: median one-way latency T_QU_Q %.0f ns, mutex+deque %.0f ns, "
                    "mutex+swap %.0f ns\n",
                    run + 1, ours_ns.back(), peer_ns.back(), swap_ns.back());
    }
    std::printf("ratio T_QU_Q / mutex+deque throughput (2 producers, 1 consumer, median of %d): %.2fx "
                "(target >= 2.0x)\n",
                kRuns, median(ours_rate) / median(peer_rate));
    std::printf("ratio T_QU_Q / mutex+deque one-way latency (1 producer, 1 consumer, median of %d): %.2f "
                "(target <= 0.33)\n",
                kRuns, median(ours_ns) / median(peer_ns));
    std::printf("ratio T_QU_Q / mutex+swap throughput (2 producers, 1 consumer, median of %d): %.2fx "
                "(target >= 2.0x)\n",
                kRuns, median(ours_rate) / median(swap_rate));
    std::printf("ratio T_QU_Q / mutex+swap one-way latency (1 producer, 1 consumer, median of %d): %.2f "
                "(target <= 0.4)\n",
                kRuns, median(ours_ns) / median(swap_ns));
    return 0;
}
