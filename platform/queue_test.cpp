// Tests of the hand-off containers: order and counts of each form, and the
// concurrent patterns the program relies on (stacks popped by two threads
// that reuse what they take; a queue fed by several producers and drained by
// its owner while a second thread peeks and removes its oldest element).
#include "platform/queue.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Node {
    Node* link;
    int32_t id;
};

unsigned char* block_of(T_QU_LIFO& s) { return static_cast<unsigned char*>(s.block); }

// ---- T_QU_LIFO ----

TEST(QuLifo, PoolHandsOutElementsFromTheLastAddressDown)
{
    T_QU_LIFO stack;
    ASSERT_NE(QU_Init_LIFO(&stack, 16, 3), 0);
    EXPECT_EQ(stack.live, 1);
    EXPECT_EQ(stack.count.load(), 3);
    ASSERT_NE(stack.block, nullptr);

    void* a = QU_I_Dequeue_LIFO(&stack);
    void* b = QU_I_Dequeue_LIFO(&stack);
    void* c = QU_I_Dequeue_LIFO(&stack);
    EXPECT_EQ(a, block_of(stack) + 32);
    EXPECT_EQ(b, block_of(stack) + 16);
    EXPECT_EQ(c, block_of(stack) + 0);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), nullptr);
    EXPECT_EQ(stack.count.load(), 0);

    // The block is zeroed apart from the links.
    for (void* e : {a, b, c}) {
        unsigned char rest[8];
        std::memcpy(rest, static_cast<unsigned char*>(e) + 8, 8);
        for (unsigned char byte : rest)
            EXPECT_EQ(byte, 0);
    }

    // Pushes return the new count and pop newest first.
    EXPECT_EQ(QU_I_Enqueue_LIFO(&stack, c), 1);
    EXPECT_EQ(QU_I_Enqueue_LIFO(&stack, a), 2);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), a);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), c);

    // Taking all pops every element at once, newest first.
    EXPECT_EQ(QU_I_Take_All_LIFO(&stack), nullptr);
    for (void* e : {a, b, c})
        QU_I_Enqueue_LIFO(&stack, e);
    void* all = QU_I_Take_All_LIFO(&stack);
    EXPECT_EQ(all, c);
    EXPECT_EQ(qu_link(c), b);
    EXPECT_EQ(qu_link(b), a);
    EXPECT_EQ(qu_link(a), nullptr);
    EXPECT_EQ(stack.count.load(), 0);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), nullptr);

    // A chain taken at once goes back with one push, its first element on
    // top, above what the stack held; an empty chain changes nothing.
    QU_I_Enqueue_LIFO(&stack, b);
    EXPECT_EQ(QU_I_Enqueue_Chain_LIFO(&stack, nullptr, nullptr, 0), 1);
    qu_set_link(c, a);
    EXPECT_EQ(QU_I_Enqueue_Chain_LIFO(&stack, c, a, 2), 3);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), c);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), a);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), b);
    EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), nullptr);
    EXPECT_EQ(stack.count.load(), 0);

    QU_I_Enqueue_LIFO(&stack, b);
    QU_Shutdown_LIFO(&stack);
    EXPECT_EQ(stack.block, nullptr);
    EXPECT_EQ(stack.top.load(), nullptr);
    EXPECT_EQ(stack.count.load(), 0);
    EXPECT_EQ(stack.live, 0);
}

// A take of up to max pops the newest elements as a chain cut after its
// last, lowers the count by as many and leaves the rest in order.
TEST(QuLifo, ATakeOfUpToMaxPopsTheNewestAsAChainAndLeavesTheRest)
{
    struct Case { int32_t held, max, taken; };
    const Case cases[] = {{4, 2, 2}, {4, 4, 4}, {4, 9, 4}, {4, 1, 1}, {4, 0, 0}, {4, -3, 0}, {0, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << " max " << c.max);
        T_QU_LIFO stack;
        ASSERT_NE(QU_Init_LIFO(&stack, 0, 0), 0);
        std::array<Node, 4> nodes{};
        for (int32_t i = 0; i < c.held; ++i) {
            nodes[i].id = i;
            QU_I_Enqueue_LIFO(&stack, &nodes[i]);
        }
        int32_t n = -1;
        auto* got = static_cast<Node*>(QU_I_Take_LIFO(&stack, c.max, &n));
        EXPECT_EQ(n, c.taken);
        EXPECT_EQ(stack.count.load(), c.held - c.taken);
        // Newest first, cut after the last taken.
        int32_t walked = 0;
        for (Node* e = got; e; e = static_cast<Node*>(qu_link(e)), ++walked)
            EXPECT_EQ(e->id, c.held - 1 - walked);
        EXPECT_EQ(walked, c.taken);
        for (int32_t i = c.held - c.taken - 1; i >= 0; --i)
            EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), &nodes[i]);
        EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), nullptr);
        QU_Shutdown_LIFO(&stack);
    }
}

TEST(QuLifo, ZeroSizeOrCountMakesAnEmptyReturnStack)
{
    const std::array<std::array<int32_t, 2>, 3> cases = {{{0, 4}, {16, 0}, {0, 0}}};
    for (auto [size, count] : cases) {
        SCOPED_TRACE(testing::Message() << "size " << size << " count " << count);
        T_QU_LIFO stack;
        ASSERT_NE(QU_Init_LIFO(&stack, size, count), 0);
        EXPECT_EQ(stack.block, nullptr);
        EXPECT_EQ(stack.count.load(), 0);
        EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), nullptr);

        Node n1{nullptr, 1}, n2{nullptr, 2};
        QU_I_Enqueue_LIFO(&stack, &n1);
        QU_I_Enqueue_LIFO(&stack, &n2);
        EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), &n2);
        EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), &n1);
        EXPECT_EQ(QU_I_Dequeue_LIFO(&stack), nullptr);
        QU_Shutdown_LIFO(&stack);
    }
}

// A stack used as a pool of a few records, popped by two threads that write
// into what they take and push it back, beside a third thread that keeps
// pushing and popping too, and a fourth that takes all at once or a few at
// a time, in turn. With few
// elements and constant reuse, a pop that swapped a stale top would hand one
// element to two holders at once (or lose or resurrect one); each holder
// marks its element exclusively to catch that.
TEST(QuLifo, TwoPoppersReusingPoolElementsNeverShareOne)
{
    struct Slot {
        Slot* link;
        std::atomic<int32_t> holder;
        int32_t payload;
    };
    constexpr int kSlots = 4;
    constexpr int kThreads = 3;
    constexpr int kRounds = 30000;

    std::array<Slot, kSlots> slots{};
    T_QU_LIFO pool;
    ASSERT_NE(QU_Init_LIFO(&pool, 0, 0), 0);
    for (Slot& s : slots) {
        s.holder.store(0);
        QU_I_Enqueue_LIFO(&pool, &s);
    }

    std::atomic<int> shared{0}, foreign{0}, taken{0};
    auto hold = [&](Slot* s, int32_t me, int i) {
        taken.fetch_add(1, std::memory_order_relaxed);
        if (s < slots.data() || s >= slots.data() + kSlots)
            foreign.fetch_add(1);
        if (s->holder.exchange(me) != 0)
            shared.fetch_add(1);
        s->payload = me * 1000000 + i;  // a second holder would race here
    };
    auto release = [&](Slot* s, int32_t me) {
        if (s->holder.exchange(0) != me)
            shared.fetch_add(1);
        QU_I_Enqueue_LIFO(&pool, s);
    };
    auto worker = [&](int32_t me) {
        for (int i = 0; i < kRounds; ++i) {
            auto* s = static_cast<Slot*>(QU_I_Dequeue_LIFO(&pool));
            if (!s)
                continue;  // all slots lent out for the moment
            hold(s, me, i);
            release(s, me);
        }
    };
    auto taker = [&](int32_t me) {
        for (int i = 0; i < kRounds; ++i) {
            int32_t n = 0;
            auto* all = static_cast<Slot*>(i % 2 ? QU_I_Take_LIFO(&pool, 2, &n) : QU_I_Take_All_LIFO(&pool));
            for (Slot* s = all; s; s = static_cast<Slot*>(qu_link(s)))
                hold(s, me, i);
            while (Slot* s = all) {
                all = static_cast<Slot*>(qu_link(s));
                release(s, me);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int32_t t = 1; t <= kThreads; ++t)
        threads.emplace_back(worker, t);
    threads.emplace_back(taker, kThreads + 1);
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_GT(taken.load(), kRounds);
    // Every slot is back exactly once.
    EXPECT_EQ(pool.count.load(), kSlots);
    std::array<int, kSlots> seen{};
    for (int i = 0; i < kSlots; ++i) {
        auto* s = static_cast<Slot*>(QU_I_Dequeue_LIFO(&pool));
        ASSERT_NE(s, nullptr);
        seen[s - slots.data()]++;
    }
    EXPECT_EQ(QU_I_Dequeue_LIFO(&pool), nullptr);
    for (int n : seen)
        EXPECT_EQ(n, 1);
    QU_Shutdown_LIFO(&pool);
}

// ---- T_QU_Q ----

TEST(QuQueue, DequeuesInArrivalOrderAcrossRefills)
{
    T_QU_Q q;
    QU_Init_Q(&q);
    EXPECT_EQ(q.live, 1);
    Node a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3}, d{nullptr, 4};
    EXPECT_EQ(QU_I_Enqueue_Q(&q, &a), 1);
    EXPECT_EQ(QU_I_Enqueue_Q(&q, &b), 2);
    EXPECT_EQ(QU_I_Enqueue_Q(&q, &c), 3);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), &a);
    // D arrives while B and C wait on the output side: it comes after C.
    EXPECT_EQ(QU_I_Enqueue_Q(&q, &d), 3);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), &b);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), &c);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), &d);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), nullptr);
    EXPECT_EQ(q.count.load(), 0);
    // An empty queue refills again from new arrivals.
    QU_I_Enqueue_Q(&q, &c);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), &c);
    EXPECT_EQ(q.count.load(), 0);
    QU_Shutdown_Q(&q);
}

// Refills of one element and of several, with peeks and removals of the
// head between them: a run of steps mixing them must keep arrival order and
// the count. Elements come in through both enqueues; the counting one must
// return the count reached.
TEST(QuQueue, LoneArrivalsAndBatchesKeepOrderAndCount)
{
    struct Step {
        int enqueue;      // elements enqueued first (ids continue)
        bool counted;     // through QU_I_Enqueue_Q, else QU_I_Append_Q
        bool peek;        // then peek and remove the head if it is the oldest
        int dequeue;      // then plain dequeues
        int32_t count;    // elements left afterwards
    };
    const Step steps[] = {
        {1, true, false, 1, 0},  {1, false, true, 0, 0}, {3, true, false, 1, 2}, {1, false, false, 2, 1},
        {1, true, true, 1, 0},   {2, false, true, 0, 1}, {1, true, false, 1, 1},  {0, false, false, 1, 0},
        {1, false, false, 0, 1}, {0, false, true, 0, 0}, {2, true, false, 0, 2},  {1, false, false, 3, 0},
    };
    std::array<Node, 16> nodes{};
    T_QU_Q q;
    QU_Init_Q(&q);
    int next_in = 0, next_out = 0;
    for (const Step& st : steps) {
        for (int i = 0; i < st.enqueue; ++i) {
            nodes[next_in].id = next_in;
            if (st.counted)
                EXPECT_EQ(QU_I_Enqueue_Q(&q, &nodes[next_in]), next_in + 1 - next_out);
            else
                QU_I_Append_Q(&q, &nodes[next_in]);
            ++next_in;
        }
        if (st.peek) {
            auto* head = static_cast<Node*>(QU_I_Peek_Q(&q));
            ASSERT_EQ(head, &nodes[next_out]);
            ASSERT_EQ(QU_I_Dequeue_QP(&q, head), head);
            ++next_out;
        }
        for (int i = 0; i < st.dequeue; ++i) {
            auto* n = static_cast<Node*>(QU_I_Dequeue_Q(&q));
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->id, next_out++);
        }
        EXPECT_EQ(q.count.load(), st.count);
        EXPECT_EQ(next_in - next_out, st.count);
    }
    EXPECT_EQ(QU_I_Dequeue_Q(&q), nullptr);
}

TEST(QuQueue, PeekThenDequeueIfHeadRemovesOnlyTheOldest)
{
    T_QU_Q q;
    QU_Init_Q(&q);
    EXPECT_EQ(QU_I_Peek_Q(&q), nullptr);
    EXPECT_EQ(q.count.load(), 0);
    EXPECT_EQ(QU_I_Dequeue_QP(&q, nullptr), nullptr);

    Node a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3};
    QU_I_Enqueue_Q(&q, &a);
    QU_I_Enqueue_Q(&q, &b);
    EXPECT_EQ(QU_I_Peek_Q(&q), &a);
    EXPECT_EQ(QU_I_Peek_Q(&q), &a);
    EXPECT_EQ(q.count.load(), 2);

    // Not the head: nothing changes.
    EXPECT_EQ(QU_I_Dequeue_QP(&q, &b), nullptr);
    EXPECT_EQ(q.count.load(), 2);
    EXPECT_EQ(QU_I_Dequeue_QP(&q, nullptr), nullptr);

    // A later arrival does not displace the peeked element.
    QU_I_Enqueue_Q(&q, &c);
    EXPECT_EQ(QU_I_Dequeue_QP(&q, &a), &a);
    EXPECT_EQ(q.count.load(), 2);

    // Once the owner has taken the head, the stale peek no longer matches.
    EXPECT_EQ(QU_I_Peek_Q(&q), &b);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), &b);
    EXPECT_EQ(QU_I_Dequeue_QP(&q, &b), nullptr);
    EXPECT_EQ(QU_I_Dequeue_QP(&q, &a), nullptr);
    EXPECT_EQ(q.count.load(), 1);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), &c);
    EXPECT_EQ(QU_I_Peek_Q(&q), nullptr);
    EXPECT_EQ(q.count.load(), 0);
}

// Several producers; the owning consumer dequeues while a second thread
// peeks at the oldest element, reads it, and removes it only if it is still
// the head. Every element must come out exactly once, and each consumer must
// see each producer's elements in the order they were enqueued. Either the
// reclaimer comes first, or the owner drains alone (without the consumer
// lock) until the reclaimer joins in the middle of its work.
void producers_owner_and_reclaimer(bool owner_first)
{
    struct Item {
        Item* link;
        int32_t producer;
        int32_t seq;
    };
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 20000;
    constexpr int kTotal = kProducers * kPerProducer;

    std::vector<Item> items(kTotal);
    std::vector<std::atomic<int>> seen(kTotal);
    for (auto& s : seen)
        s.store(0);
    T_QU_Q q;
    QU_Init_Q(&q);

    std::atomic<int> removed{0}, reclaimed{0}, owned{0};
    // With the owner first, producers hold back half their elements until
    // the reclaimer has joined, so it joins while elements still flow.
    std::atomic<bool> joined{!owner_first};
    std::atomic<int> order_faults{0}, bad_peeks{0}, bad_counts{0};
    // A queue that loses elements would leave the consumers waiting for
    // them; the deadline turns that into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto running = [&] {
        return removed.load() < kTotal && std::chrono::steady_clock::now() < deadline;
    };

    auto take = [&](Item* it, std::array<int32_t, kProducers>& last) {
        int index = it->producer * kPerProducer + it->seq;
        seen[index].fetch_add(1);
        if (it->seq <= last[it->producer])
            order_faults.fetch_add(1);
        last[it->producer] = it->seq;
        removed.fetch_add(1);
    };

    std::thread reclaimer([&] {
        std::array<int32_t, kProducers> last;
        last.fill(-1);
        while (owner_first && owned.load() < 1000 && running())
            std::this_thread::yield();
        joined.store(true);
        while (running()) {
            auto* head = static_cast<Item*>(QU_I_Peek_Q(&q));
            if (!head) {
                std::this_thread::yield();
                continue;
            }
            // The reclaimer looks at the element before deciding, as the
            // media engine checks a packet's age.
            if (head->producer < 0 || head->producer >= kProducers)
                bad_peeks.fetch_add(1);
            if (QU_I_Dequeue_QP(&q, head) == head) {
                take(head, last);
                reclaimed.fetch_add(1);
                std::this_thread::yield();
            }
        }
    });

    std::thread owner([&] {
        std::array<int32_t, kProducers> last;
        last.fill(-1);
        // Start once the reclaimer has proved itself, so both really race.
        while (!owner_first && reclaimed.load() == 0 && running())
            std::this_thread::yield();
        while (running()) {
            auto* it = static_cast<Item*>(QU_I_Dequeue_Q(&q));
            if (!it) {
                std::this_thread::yield();
                continue;
            }
            take(it, last);
            owned.fetch_add(1);
        }
    });

    std::vector<std::thread> producers;
    for (int32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int32_t s = 0; s < kPerProducer; ++s) {
                while (s == kPerProducer / 2 && !joined.load() && running())
                    std::this_thread::yield();
                Item* it = &items[p * kPerProducer + s];
                it->producer = p;
                it->seq = s;
                if (p == 0) {
                    QU_I_Append_Q(&q, it);
                    continue;
                }
                const int32_t n = QU_I_Enqueue_Q(&q, it);
                if (n < 0 || n > kTotal)
                    bad_counts.fetch_add(1);
            }
        });
    }
    for (auto& t : producers)
        t.join();
    owner.join();
    reclaimer.join();

    EXPECT_EQ(removed.load(), kTotal);
    EXPECT_EQ(order_faults.load(), 0);
    EXPECT_EQ(bad_peeks.load(), 0);
    EXPECT_EQ(bad_counts.load(), 0);
    if (!owner_first) {
        EXPECT_GT(reclaimed.load(), 0);
    }
    EXPECT_GT(owned.load(), 0);
    int wrong = 0;
    for (auto& s : seen)
        wrong += s.load() != 1;
    EXPECT_EQ(wrong, 0) << "elements lost or seen twice";
    EXPECT_EQ(q.count.load(), 0);
    EXPECT_EQ(QU_I_Dequeue_Q(&q), nullptr);
}

TEST(QuQueue, ProducersOwnerAndReclaimerNeitherLoseNorDuplicate)
{
    producers_owner_and_reclaimer(false);
}

TEST(QuQueue, ReclaimerJoiningAnUnlockedOwnerNeitherLosesNorDuplicates)
{
    producers_owner_and_reclaimer(true);
}

// ---- single-thread forms ----

TEST(QuSingle, QnpKeepsOrderAndTail)
{
    T_QU_QNP q;
    QU_Init_QNP(&q);
    EXPECT_EQ(QU_Dequeue_QNP(&q), nullptr);
    Node a{&a, 1}, b{&a, 2};  // stale links are cleared on enqueue
    QU_Enqueue_QNP(&q, &a);
    QU_Enqueue_QNP(&q, &b);
    EXPECT_EQ(q.count, 2);
    EXPECT_EQ(b.link, nullptr);
    EXPECT_EQ(QU_Dequeue_QNP(&q), &a);
    EXPECT_EQ(QU_Dequeue_QNP(&q), &b);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(q.count, 0);
    // The cleared tail lets the queue fill again from empty.
    QU_Enqueue_QNP(&q, &b);
    EXPECT_EQ(q.head, &b);
    EXPECT_EQ(q.tail, &b);
    EXPECT_EQ(QU_Dequeue_QNP(&q), &b);
    QU_Shutdown_QNP(&q);
}

TEST(QuSingle, QnpRemovesAnElementWhereverItIs)
{
    struct Case {
        const char* name;
        int fill;        // queue holds nodes 0..fill-1
        int remove;      // index to remove; -1: a node not in the queue
        std::vector<int> left;
    };
    const std::vector<Case> cases = {
        {"last", 3, 2, {0, 1}},
        {"first", 3, 0, {1, 2}},
        {"middle", 3, 1, {0, 2}},
        {"only", 1, 0, {}},
        {"absent", 2, -1, {0, 1}},
        {"empty", 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<Node, 3> nodes{};
        Node stranger{nullptr, 99};
        T_QU_QNP q;
        QU_Init_QNP(&q);
        for (int i = 0; i < c.fill; ++i)
            QU_Enqueue_QNP(&q, &nodes[i]);
        Node* target = c.remove < 0 ? &stranger : &nodes[c.remove];
        EXPECT_EQ(QU_Dequeue_QNPE(&q, target), c.remove < 0 ? nullptr : target);
        EXPECT_EQ(q.count, static_cast<int32_t>(c.left.size()));
        EXPECT_EQ(q.tail, c.left.empty() ? nullptr : &nodes[c.left.back()]);
        // The tail stays usable: a new element follows the survivors.
        Node extra{nullptr, 7};
        QU_Enqueue_QNP(&q, &extra);
        for (int i : c.left)
            EXPECT_EQ(QU_Dequeue_QNP(&q), &nodes[i]);
        EXPECT_EQ(QU_Dequeue_QNP(&q), &extra);
        EXPECT_EQ(QU_Dequeue_QNP(&q), nullptr);
    }
}

TEST(QuSingle, BuffCHandsOutLastFirstUntilExhausted)
{
    T_QU_BuffC list;
    auto* block = static_cast<unsigned char*>(QU_InitBuffC(&list, 16, 3));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(list.block, block);
    EXPECT_EQ(list.free_count, 3);
    void* e1 = QU_GetBuffC(&list);
    EXPECT_EQ(e1, block + 32);
    EXPECT_EQ(QU_GetBuffC(&list), block + 16);
    EXPECT_EQ(QU_GetBuffC(&list), block);
    EXPECT_EQ(QU_GetBuffC(&list), nullptr);
    EXPECT_EQ(list.free_count, 0);

    // A returned element comes back with its contents past the link word.
    const uint64_t mark = 0x1122334455667788u;
    std::memcpy(static_cast<unsigned char*>(e1) + 8, &mark, 8);
    QU_ReturnBuffC(&list, e1);
    EXPECT_EQ(list.free_count, 1);
    void* again = QU_GetBuffC(&list);
    ASSERT_EQ(again, e1);
    uint64_t kept;
    std::memcpy(&kept, static_cast<unsigned char*>(again) + 8, 8);
    EXPECT_EQ(kept, mark);

    QU_ShutdownBuffC(&list);
    EXPECT_EQ(list.block, nullptr);
    EXPECT_EQ(list.free_head, nullptr);
    EXPECT_EQ(list.free_count, 0);
}

}  // namespace
