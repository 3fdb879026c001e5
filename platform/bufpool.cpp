// Growable record pools: a free list over blocks that are allocated lazily,
// one at a time, up to each pool's block limit, and freed together when the
// pool is deleted. Pools run on whichever thread owns them (the transport's
// under its API lock); nothing here is shared except the allocator hook,
// which is set once at start-up before the pools that use it are made.
#include "platform/bufpool.h"

#include <atomic>
#include <cstdlib>

#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/queue.h"

static void* bufpool_malloc(size_t bytes) { return std::malloc(bytes); }
static void bufpool_free(void* block) { std::free(block); }

// Allocator handed to pools made from now on.
static std::atomic<T_BufAllocFn> gBufAlloc{bufpool_malloc};
static std::atomic<T_BufFreeFn> gBufFree{bufpool_free};

void bufpool_set_allocator(T_BufAllocFn alloc_fn, T_BufFreeFn free_fn)
{
    if (!alloc_fn || !free_fn) {
        alloc_fn = bufpool_malloc;
        free_fn = bufpool_free;
    }
    gBufAlloc.store(alloc_fn, std::memory_order_release);
    gBufFree.store(free_fn, std::memory_order_release);
}

T_BufPool* ttp_new_bufpool(T_BufPool* pool, int32_t elem_size, int32_t per_block,
                           int32_t block_limit)
{
    *pool = T_BufPool{};
    // Free elements hold an 8-byte link, so sizes round to 8 rather than 4;
    // every size that is a multiple of 8 is kept as asked.
    if (elem_size < static_cast<int32_t>(sizeof(void*)))
        elem_size = sizeof(void*);
    pool->elem_size = static_cast<int32_t>((static_cast<int64_t>(elem_size) + 7) & ~int64_t{7});
    pool->per_block = per_block;
    pool->blocks_left = block_limit;
    pool->alloc_fn = gBufAlloc.load(std::memory_order_acquire);
    pool->free_fn = gBufFree.load(std::memory_order_acquire);
    return ttp_buf_alloc_block(pool);
}

T_BufPool* ttp_buf_alloc_block(T_BufPool* pool)
{
    if (pool->blocks_left <= 0)
        return pool;
    if (pool->per_block < 0)
        return nullptr;
    // Totals are 32-bit counters; a block that would overflow them fails
    // like a refused allocation.
    int64_t elems = static_cast<int64_t>(pool->total) + pool->per_block;
    int64_t payload = static_cast<int64_t>(pool->per_block) * pool->elem_size;
    if (elems > INT32_MAX || payload > INT32_MAX)
        return nullptr;
    auto* block = static_cast<unsigned char*>(
        pool->alloc_fn(kBufBlockHeader + static_cast<size_t>(payload)));
    if (!block)
        return nullptr;
    qu_set_link(block, pool->block_list);
    pool->block_list = block;
    pool->blocks_left--;
    pool->total += pool->per_block;
    // Address order, so the block's last element is handed out first.
    unsigned char* elem = block + kBufBlockHeader;
    for (int32_t i = 0; i < pool->per_block; ++i, elem += pool->elem_size)
        ttp_delete_buf(pool, elem);
    return pool;
}

void* ttp_new_buf(T_BufPool* pool)
{
    if (!pool->free_head)
        ttp_buf_alloc_block(pool);
    void* elem = pool->free_head;
    if (elem) {
        pool->free_head = qu_link(elem);
        pool->free_count--;
    }
    int32_t inuse = pool->total - pool->free_count;
    if (inuse > pool->max_inuse)
        pool->max_inuse = inuse;
    return elem;
}

// The free list never holds more elements than the pool's blocks: one more
// means an element was freed twice or into the wrong pool.
void ttp_delete_buf(T_BufPool* pool, void* elem)
{
    DK_ASSERT_MSG(pool->free_count < pool->total, "an element freed twice or into another pool");
    qu_set_link(elem, pool->free_head);
    pool->free_head = elem;
    pool->free_count++;
}

void ttp_delete_bufpool(T_BufPool* pool)
{
    if (!pool)
        return;
    for (void* block = pool->block_list; block;) {
        void* prev = qu_link(block);
        pool->free_fn(block);
        block = prev;
    }
    pool->block_list = nullptr;
    pool->free_head = nullptr;
    pool->free_count = 0;
}

void ttp_buf_dump(T_BufPool* pool, int32_t pool_number)
{
    auto mem_k = static_cast<int32_t>(static_cast<int64_t>(pool->total) * pool->elem_size / 1024);
    ttp_os_log("pool %d memK %d alloc %d inuse = %d max_inuse = %d\n",
               static_cast<int16_t>(pool_number), mem_k, pool->total,
               pool->total - pool->free_count, pool->max_inuse);
}
