// Lock-free stack and many-producer queue, and the two single-thread
// containers beside them. Any thread pushes and enqueues; popping a stack, and
// the consumer side of a queue that a second thread reclaims from, go through
// a short spin lock that producers never take, so the receive thread is never
// held up by a consumer when it hands something off. The pool forms own one
// zeroed element block each.
#include "platform/queue.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/atomic.h"
#include "platform/dk_assert.h"

// Spins briefly, then yields, then sleeps: the holder only moves a few
// pointers, but on a loaded machine it may have been preempted inside the
// critical section. The receive thread runs at a fixed real-time priority,
// and a yield gives the processor only to threads of its own priority, so a
// holder of normal priority on the same core would never run again; the
// short sleep lets it finish.
static void qu_backoff(int spins)
{
    if (spins >= 256)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    else if (spins >= 64)
        std::this_thread::yield();
}


static void qu_lock(QU_PopLock* lock)
{
    for (int spins = 0;; ++spins) {
        if (!lock->held.load(std::memory_order_relaxed) &&
            !lock->held.exchange(true, std::memory_order_acquire))
            return;
        qu_backoff(spins);
    }
}

static void qu_unlock(QU_PopLock* lock)
{
    lock->held.store(false, std::memory_order_release);
}

// Lock-free push of a chain from first to last (one element: both the
// same): the last link takes the current top, then one compare-and-swap puts
// the first element on top; retried when another push won.
static void qu_push(std::atomic<void*>& top, void* first, void* last)
{
    void* old = top.load(std::memory_order_relaxed);
    do {
        qu_set_link(last, old);
    } while (!top.compare_exchange_weak(old, first, std::memory_order_release,
                                        std::memory_order_relaxed));
}

// Bytes of a pool form's element block; 0 when there is nothing to allocate.
static size_t qu_block_bytes(int32_t size, int32_t count)
{
    if (size <= 0 || count <= 0)
        return 0;
    DK_ASSERT_MSG(size % alignof(void*) == 0, "elements hold an aligned link word first");
    return static_cast<size_t>(size) * static_cast<size_t>(count);
}

int32_t QU_Init_LIFO(T_QU_LIFO* stack, int32_t size, int32_t count)
{
    stack->top.store(nullptr, std::memory_order_relaxed);
    stack->count.store(0, std::memory_order_relaxed);
    stack->block = nullptr;
    stack->pop_lock.held.store(false, std::memory_order_relaxed);
    stack->live = 1;
    size_t bytes = qu_block_bytes(size, count);
    if (bytes == 0)
        return 1;  // a return stack, filled with elements of other pools
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!block)
        return 0;
    stack->block = block;
    // Address order, so the last element ends on top and is handed out first.
    for (int32_t i = 0; i < count; ++i)
        QU_I_Enqueue_LIFO(stack, block + static_cast<size_t>(i) * size);
    return 1;
}

void QU_Shutdown_LIFO(T_QU_LIFO* stack)
{
    std::free(stack->block);
    stack->block = nullptr;
    stack->top.store(nullptr, std::memory_order_relaxed);
    stack->count.store(0, std::memory_order_relaxed);
    stack->live = 0;
}

int32_t QU_I_Enqueue_LIFO(T_QU_LIFO* stack, void* elem)
{
    qu_push(stack->top, elem, elem);
    return host_atomic_add32(stack->count, 1);
}

int32_t QU_I_Enqueue_Chain_LIFO(T_QU_LIFO* stack, void* first, void* last, int32_t n)
{
    if (!first || n <= 0)
        return stack->count.load(std::memory_order_relaxed);
    qu_push(stack->top, first, last);
    return host_atomic_add32(stack->count, n);
}

// Only one popper at a time reads top and its link. While it holds the lock
// no other thread can take the top element away, reuse it and push it back,
// so the link it read is still that element's link when the swap succeeds;
// a failed swap only means a push added elements above it.
void* QU_I_Dequeue_LIFO(T_QU_LIFO* stack)
{
    qu_lock(&stack->pop_lock);
    void* elem = stack->top.load(std::memory_order_acquire);
    while (elem && !stack->top.compare_exchange_weak(elem, qu_link(elem),
                                                     std::memory_order_acquire,
                                                     std::memory_order_acquire)) {
    }
    qu_unlock(&stack->pop_lock);
    if (elem)
        host_atomic_add32(stack->count, -1);
    return elem;
}

void* QU_I_Take_All_LIFO(T_QU_LIFO* stack)
{
    if (!stack->top.load(std::memory_order_relaxed))
        return nullptr;
    // Under the pop lock, so that no popper is between reading a link and
    // its swap while the elements move on.
    qu_lock(&stack->pop_lock);
    void* all = stack->top.exchange(nullptr, std::memory_order_acquire);
    qu_unlock(&stack->pop_lock);
    int32_t n = 0;
    for (void* e = all; e; e = qu_link(e))
        ++n;
    if (n)
        host_atomic_add32(stack->count, -n);
    return all;
}

// Under the pop lock the elements below top stay where they are (pushes
// only add above it), so the run walked from top is still whole when the
// swap succeeds; a failed swap means a push came, and the walk starts again
// from the new top.
void* QU_I_Take_LIFO(T_QU_LIFO* stack, int32_t max, int32_t* n)
{
    *n = 0;
    if (max <= 0 || !stack->top.load(std::memory_order_relaxed))
        return nullptr;
    qu_lock(&stack->pop_lock);
    void* first = stack->top.load(std::memory_order_acquire);
    void* last = nullptr;
    int32_t k = 0;
    while (first) {
        last = first;
        k = 1;
        for (void* next = qu_link(last); k < max && next; next = qu_link(last)) {
            last = next;
            ++k;
        }
        if (stack->top.compare_exchange_weak(first, qu_link(last), std::memory_order_acquire,
                                             std::memory_order_acquire))
            break;
    }
    qu_unlock(&stack->pop_lock);
    if (!first)
        return nullptr;
    qu_set_link(last, nullptr);
    host_atomic_add32(stack->count, -k);
    *n = k;
    return first;
}

// The input's two words are read one at a time; a torn pair only makes the
// compare-and-swap fail and hand back the current pair.
static QU_QInput qu_input_read(const QU_QInput* in)
{
    return {__atomic_load_n(&in->top, __ATOMIC_ACQUIRE), __atomic_load_n(&in->enqueued, __ATOMIC_RELAXED)};
}

// One 16-byte compare-and-swap of the input pair; on failure *expected
// becomes the pair found.
static bool qu_input_cas(QU_QInput* in, QU_QInput* expected, QU_QInput desired)
{
    unsigned __int128 want, next;
    std::memcpy(&want, expected, sizeof want);
    std::memcpy(&next, &desired, sizeof next);
    unsigned __int128 found =
        __sync_val_compare_and_swap(reinterpret_cast<unsigned __int128*>(in), want, next);
    if (found == want)
        return true;
    std::memcpy(expected, &found, sizeof found);
    return false;
}

// Letting a second consumer thread in. The owning consumer announces an
// unlocked take with a plain store and then looks whether the queue has gone
// shared, with no fence between the two; the thread that makes the queue
// shared stores the flag and then runs a barrier on every thread of the
// process (membarrier), after which either the owner sees the flag or the
// sharer sees the announcement and waits for that take to end. The states:
enum : int32_t {
    kQuUnshared = 0,  // one consumer at a time, no lock
    kQuSharing = 1,   // a thread is waiting out the last unlocked take
    kQuShared = 2,    // every consumer call takes the lock
};

static bool qu_barrier_ready()
{
    static const bool ready =
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return ready;
}

// A memory barrier on every running thread of the process. A forked child
// may have to register again; the global form needs no registration but
// waits longer. Without any, the queue cannot be shared safely.
static void qu_process_barrier()
{
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0)
        return;
    std::abort();
}

static void qu_share(T_QU_Q* q)
{
    int32_t state = q->shared.load(std::memory_order_acquire);
    if (state == kQuShared)
        return;
    if (state == kQuUnshared && q->shared.compare_exchange_strong(state, kQuSharing)) {
        qu_process_barrier();
        for (int spins = 0; q->in_take.load(std::memory_order_acquire); ++spins)
            qu_backoff(spins);
        q->shared.store(kQuShared, std::memory_order_release);
        return;
    }
    for (int spins = 0; q->shared.load(std::memory_order_acquire) != kQuShared; ++spins)
        qu_backoff(spins);
}

// True when the caller may take without the lock; it then ends with
// qu_leave_unlocked.
static bool qu_enter_unlocked(T_QU_Q* q)
{
    if (q->shared.load(std::memory_order_relaxed) != kQuUnshared)
        return false;
    q->in_take.store(1, std::memory_order_relaxed);
    // Only the compiler is held back here: the sharer's process-wide
    // barrier does the processor's part.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (q->shared.load(std::memory_order_acquire) == kQuUnshared)
        return true;
    q->in_take.store(0, std::memory_order_release);
    return false;
}

static void qu_leave_unlocked(T_QU_Q* q)
{
    q->in_take.store(0, std::memory_order_release);
}

int32_t QU_QCount::load(std::memory_order) const
{
    // Removed first: whatever was removed had been enqueued before, so the
    // difference never goes below zero.
    uint64_t removed = q->removed.load(std::memory_order_acquire);
    uint64_t enqueued = __atomic_load_n(&q->input.enqueued, __ATOMIC_ACQUIRE);
    return static_cast<int32_t>(enqueued - removed);
}

void QU_Init_Q(T_QU_Q* q)
{
    q->input = {nullptr, 0};
    q->output = nullptr;
    q->taken = 0;
    q->output_left = 0;
    q->removed.store(0, std::memory_order_relaxed);
    q->in_take.store(0, std::memory_order_relaxed);
    q->shared.store(qu_barrier_ready() ? kQuUnshared : kQuShared, std::memory_order_relaxed);
    q->consumer_lock.held.store(false, std::memory_order_relaxed);
    q->live = 1;
}

void QU_Shutdown_Q(T_QU_Q*) {}

// One compare-and-swap puts the element on top of input and counts it;
// returns the enqueued count it reached.
static uint64_t qu_append(T_QU_Q* q, void* elem)
{
    QU_QInput seen = qu_input_read(&q->input);
    QU_QInput next;
    do {
        qu_set_link(elem, seen.top);
        next = {elem, seen.enqueued + 1};
    } while (!qu_input_cas(&q->input, &seen, next));
    return next.enqueued;
}

void QU_I_Append_Q(T_QU_Q* q, void* elem)
{
    qu_append(q, elem);
}

// The removal count is read after the swap: read before, its line (which
// the consumer writes on every removal) would have to arrive before the
// locked swap could start, and every hand-over would wait for it. Removals
// made meanwhile may then include elements enqueued after this one by
// other producers; the count returned never goes below zero.
int32_t QU_I_Enqueue_Q(T_QU_Q* q, void* elem)
{
    const uint64_t enqueued = qu_append(q, elem);
    const uint64_t removed = q->removed.load(std::memory_order_relaxed);
    return removed < enqueued ? static_cast<int32_t>(enqueued - removed) : 0;
}

// Consumer side (unlocked or locked). When output is empty, takes the whole
// input stack with one compare-and-swap and turns it around, so output
// holds it oldest first. The enqueued count says how many elements were
// taken; a single one was pushed onto an empty input and is handed out as
// it is, without touching it: its line is still on its way from the
// producer, and the caller will be the first to need it.
static void* qu_head(T_QU_Q* q)
{
    if (q->output)
        return q->output;
    // A plain read first: a consumer polling an empty queue must not keep
    // pulling the input line away from the producers with empty swaps.
    QU_QInput seen = qu_input_read(&q->input);
    if (!seen.top)
        return nullptr;
    while (!qu_input_cas(&q->input, &seen, QU_QInput{nullptr, seen.enqueued})) {
    }
    const uint64_t n = seen.enqueued - q->taken;
    q->taken = seen.enqueued;
    q->output_left = n;
    void* taken = seen.top;
    if (n == 1) {
        q->output = taken;
        return taken;
    }
    void* ordered = nullptr;
    while (taken) {
        void* next = qu_link(taken);
        qu_set_link(taken, ordered);
        ordered = taken;
        taken = next;
    }
    q->output = ordered;
    return ordered;
}

// Removes the head found by qu_head. Only one consumer call runs at a time.
// Output is taken only when empty, so everything taken before is removed
// and the removal count is the enqueued count at the last take less what is
// left on output: the consumer computes it from its own line and only
// stores to the count's line (checking builds also load it for the check).
// A load there would wait for the line to come back from a producer that
// read the count. The last element on output is not read for its link.
static void qu_remove_head(T_QU_Q* q, void* elem)
{
    q->output = --q->output_left ? qu_link(elem) : nullptr;
    DK_ASSERT_MSG(q->removed.load(std::memory_order_relaxed) + 1 == q->taken - q->output_left,
                  "one more removal than before");
    q->removed.store(q->taken - q->output_left, std::memory_order_release);
}

void* QU_I_Dequeue_Q(T_QU_Q* q)
{
    const bool unlocked = qu_enter_unlocked(q);
    if (!unlocked)
        qu_lock(&q->consumer_lock);
    void* elem = qu_head(q);
    if (elem)
        qu_remove_head(q, elem);
    if (unlocked)
        qu_leave_unlocked(q);
    else
        qu_unlock(&q->consumer_lock);
    return elem;
}

void* QU_I_Peek_Q(T_QU_Q* q)
{
    qu_share(q);
    qu_lock(&q->consumer_lock);
    void* elem = qu_head(q);
    qu_unlock(&q->consumer_lock);
    return elem;
}

// Output is only changed under the consumer lock, so "still the oldest" is
// a plain comparison with its first element. Elements enqueued after a peek
// land on input, behind output, and never make the peeked one younger.
void* QU_I_Dequeue_QP(T_QU_Q* q, void* elem)
{
    if (!elem)
        return nullptr;
    qu_share(q);
    qu_lock(&q->consumer_lock);
    bool head = q->output == elem;
    if (head)
        qu_remove_head(q, elem);
    qu_unlock(&q->consumer_lock);
    return head ? elem : nullptr;
}

void QU_Init_QNP(T_QU_QNP* q)
{
    q->head = nullptr;
    q->tail = nullptr;
    q->count = 0;
}

void QU_Shutdown_QNP(T_QU_QNP*) {}

void QU_Enqueue_QNP(T_QU_QNP* q, void* elem)
{
    qu_set_link(elem, nullptr);
    if (q->tail)
        qu_set_link(q->tail, elem);
    else
        q->head = elem;
    q->tail = elem;
    q->count++;
}

void* QU_Dequeue_QNP(T_QU_QNP* q)
{
    void* elem = q->head;
    if (!elem)
        return nullptr;
    q->head = qu_link(elem);
    if (!q->head)
        q->tail = nullptr;
    q->count--;
    return elem;
}

void* QU_Dequeue_QNPE(T_QU_QNP* q, void* elem)
{
    void* prev = nullptr;
    for (void* cur = q->head; cur; prev = cur, cur = qu_link(cur)) {
        if (cur != elem)
            continue;
        void* next = qu_link(cur);
        if (prev)
            qu_set_link(prev, next);
        else
            q->head = next;
        if (q->tail == cur)
            q->tail = prev;
        q->count--;
        return elem;
    }
    return nullptr;
}

void* QU_InitBuffC(T_QU_BuffC* list, int32_t size, int32_t count)
{
    list->free_head = nullptr;
    list->free_count = 0;
    list->block = nullptr;
    size_t bytes = qu_block_bytes(size, count);
    if (bytes == 0)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!block)
        return nullptr;
    list->block = block;
    for (int32_t i = 0; i < count; ++i)
        QU_ReturnBuffC(list, block + static_cast<size_t>(i) * size);
    return block;
}

void QU_ShutdownBuffC(T_QU_BuffC* list)
{
    std::free(list->block);
    list->block = nullptr;
    list->free_head = nullptr;
    list->free_count = 0;
}

void* QU_GetBuffC(T_QU_BuffC* list)
{
    void* elem = list->free_head;
    if (!elem)
        return nullptr;
    list->free_head = qu_link(elem);
    list->free_count--;
    return elem;
}

void QU_ReturnBuffC(T_QU_BuffC* list, void* elem)
{
    qu_set_link(elem, list->free_head);
    list->free_head = elem;
    list->free_count++;
}
