// Containers that carry every hand-off between the program's threads and most
// fixed pools of records. Elements are records whose first word is a link
// pointer (8 bytes, so elements are 8-byte aligned); the containers own that
// word while an element is in them and never touch the rest of the record.
//
// T_QU_LIFO and T_QU_Q are shared between threads. Producers (push, enqueue)
// never wait: they swap the element in with one compare-and-swap. Poppers of
// a stack are serialised by a short spin lock that producers never take, so
// a stack stays correct when two threads pop it and reuse what they took. A
// queue's consumer side (dequeue, peek, dequeue-if-head) belongs to one
// thread at a time, except that a second thread may peek at and remove the
// oldest element beside the owning consumer; from the first such call on,
// the queue's consumer side takes the same kind of lock. T_QU_QNP and
// T_QU_BuffC belong to one thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

// An element's link is its first word. It is read and written through memcpy
// because the element's own type for that word is the caller's. Also used by
// the record pools of platform/bufpool.h, which chain free elements the same
// way.
inline void* qu_link(const void* elem)
{
    void* next;
    std::memcpy(&next, elem, sizeof next);
    return next;
}

inline void qu_set_link(void* elem, void* next)
{
    std::memcpy(elem, &next, sizeof next);
}

// Short lock for the popping side of a stack and the consuming side of a
// queue. Held only for a few pointer moves (or one walk of a queue's input).
struct QU_PopLock {
    std::atomic<bool> held{false};
};

// Lock-free stack, used as a thread-safe pool of equal-sized elements or as a
// return stack for elements of other pools.
struct T_QU_LIFO {
    std::atomic<void*> top{nullptr};     // newest element; null when empty
    std::atomic<int32_t> count{0};       // elements on the stack; atomic add only
    void* block = nullptr;               // element block of QU_Init_LIFO, or null
    int32_t live = 0;                    // 1 after init, 0 after shutdown
    QU_PopLock pop_lock;                 // taken by poppers, never by pushers
};

struct T_QU_Q;

// Elements in a queue: enqueued minus removed, so neither producers nor the
// consumer keep a shared counter up to date. Reads like an atomic counter;
// it may briefly disagree with the contents while threads are at work.
struct QU_QCount {
    const T_QU_Q* q;
    int32_t load(std::memory_order order = std::memory_order_seq_cst) const;
    operator int32_t() const { return load(); }
};

// Top of a queue's input stack and the number of elements ever enqueued,
// swapped together by one 16-byte compare-and-swap.
struct alignas(16) QU_QInput {
    void* top;
    uint64_t enqueued;
};

// First-in-first-out queue for any number of producers. Producers push onto
// input with one compare-and-swap that also counts the element; the consumer
// takes the whole input with one compare-and-swap per batch and hands it out
// in arrival order from output with plain loads and stores. The consumer
// lock serialises the consumer side only once a second thread has peeked at
// or removed the head (see QU_I_Peek_Q); a queue drained by one consumer at
// a time never takes it.
struct T_QU_Q {
    alignas(64) QU_QInput input{nullptr, 0};        // producers' line
    alignas(64) void* output = nullptr;             // oldest first; consumer side
    uint64_t taken = 0;                             // enqueued count at the last take
    uint64_t output_left = 0;                       // elements on output
    std::atomic<int32_t> shared{2};                 // 2: consumer side takes the lock
    std::atomic<int32_t> in_take{0};                // unlocked consumer at work
    QU_PopLock consumer_lock;                       // never taken by producers
    int32_t live = 0;                               // 1 after init
    // Stored by the consumer side on every removal and read only by those who
    // ask for the count, so it has a line of its own: the consumer's other
    // fields never travel to a producer.
    alignas(64) std::atomic<uint64_t> removed{0};
    QU_QCount count{this};                          // elements in the queue
};

// Single-thread FIFO with a tail pointer.
struct T_QU_QNP {
    void* head = nullptr;
    void* tail = nullptr;
    int32_t count = 0;
};

// Single-thread free list carved from one allocation.
struct T_QU_BuffC {
    void* free_head = nullptr;
    int32_t free_count = 0;
    void* block = nullptr;
};

// Stack. With a non-zero size and count, allocates one zeroed block of
// size * count bytes (size a multiple of 8) and pushes every element in
// address order, so the last one is on top. Returns 0 when the block cannot
// be allocated, non-zero otherwise.
int32_t QU_Init_LIFO(T_QU_LIFO* stack, int32_t size, int32_t count);
// Frees the block if there is one; elements lent out from it become invalid.
void QU_Shutdown_LIFO(T_QU_LIFO* stack);
// Pushes elem; returns the new count. Any thread, never waits.
int32_t QU_I_Enqueue_LIFO(T_QU_LIFO* stack, void* elem);
// Pushes a chain of n elements linked (qu_link) from first to last, with
// one compare-and-swap and one count update; first ends on top. Returns the
// new count. Any thread, never waits.
int32_t QU_I_Enqueue_Chain_LIFO(T_QU_LIFO* stack, void* first, void* last, int32_t n);
// Pops the newest element, or null when empty. Any thread.
void* QU_I_Dequeue_LIFO(T_QU_LIFO* stack);
// Pops every element at once: the newest, linked (qu_link) to the next
// newest and so on to null; null when empty. Any thread.
void* QU_I_Take_All_LIFO(T_QU_LIFO* stack);
// Pops up to max elements at once with one lock and one count update: the
// newest, linked (qu_link) to the next newest and so on, the last one's link
// null; *n says how many (0 and null when empty or max <= 0). Any thread.
void* QU_I_Take_LIFO(T_QU_LIFO* stack, int32_t max, int32_t* n);

// Queue.
void QU_Init_Q(T_QU_Q* q);
// Leaves the queue's elements where they are.
void QU_Shutdown_Q(T_QU_Q* q);
// Appends elem; returns the new count. Any thread, never waits. Reading the
// count costs a producer a look at the consumer's removal count; a caller
// that does not use it appends with QU_I_Append_Q.
int32_t QU_I_Enqueue_Q(T_QU_Q* q, void* elem);
// Appends elem and touches nothing the consumer writes. Any thread, never
// waits.
void QU_I_Append_Q(T_QU_Q* q, void* elem);
// Removes and returns the oldest element, or null.
void* QU_I_Dequeue_Q(T_QU_Q* q);
// Returns the oldest element without removing it, or null. The first call
// (or the first QU_I_Dequeue_QP) on a queue lets a second consumer thread in
// and costs one process-wide memory barrier; after it the queue's consumer
// side is locked.
void* QU_I_Peek_Q(T_QU_Q* q);
// Removes elem only if it is still the oldest element; returns it, or null
// (also for a null elem).
void* QU_I_Dequeue_QP(T_QU_Q* q, void* elem);

// Single-thread FIFO.
void QU_Init_QNP(T_QU_QNP* q);
void QU_Shutdown_QNP(T_QU_QNP* q);
// Clears elem's link and appends it at the tail.
void QU_Enqueue_QNP(T_QU_QNP* q, void* elem);
// Removes the head, or returns null when empty.
void* QU_Dequeue_QNP(T_QU_QNP* q);
// Removes elem wherever it is (linear search); returns it, or null when it
// is not in the queue.
void* QU_Dequeue_QNPE(T_QU_QNP* q, void* elem);

// Single-thread free list. Allocates one zeroed block of size * count bytes
// (size a multiple of 8) and pushes every element in address order, so the
// last one is handed out first. Returns the block, or null on failure.
void* QU_InitBuffC(T_QU_BuffC* list, int32_t size, int32_t count);
// Frees the block and clears the fields.
void QU_ShutdownBuffC(T_QU_BuffC* list);
// Pops a free element or returns null. The element keeps what it held when
// it was returned, except its first word.
void* QU_GetBuffC(T_QU_BuffC* list);
void QU_ReturnBuffC(T_QU_BuffC* list, void* elem);
