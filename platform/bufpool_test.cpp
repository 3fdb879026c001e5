// Tests of the growable record pools: size rounding, lazy growth up to the
// block limit, hand-out order, the high-water mark and its report line, and
// the allocator hook that the transport uses to refuse growth.
#include "platform/bufpool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/common/assert_death.h"
#include "tests/support/common/log_capture.h"

namespace {

unsigned char* first_elem(const T_BufPool& pool)
{
    return static_cast<unsigned char*>(pool.block_list) + kBufBlockHeader;
}

TEST(BufPool, GrowsBlockByBlockUpToTheLimit)
{
    T_BufPool pool;
    ASSERT_EQ(ttp_new_bufpool(&pool, 30, 4, 2), &pool);
    EXPECT_EQ(pool.elem_size, 32);
    EXPECT_EQ(pool.total, 4);
    EXPECT_EQ(pool.blocks_left, 1);

    std::set<void*> got;
    for (int i = 0; i < 8; ++i) {
        void* e = ttp_new_buf(&pool);
        ASSERT_NE(e, nullptr) << "element " << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 8, 0u);
        got.insert(e);
    }
    EXPECT_EQ(got.size(), 8u);
    EXPECT_EQ(pool.total, 8);
    EXPECT_EQ(pool.blocks_left, 0);
    EXPECT_EQ(ttp_new_buf(&pool), nullptr);
    EXPECT_EQ(pool.max_inuse, 8);

    // With no blocks left, growing returns the pool unchanged.
    EXPECT_EQ(ttp_buf_alloc_block(&pool), &pool);
    EXPECT_EQ(pool.total, 8);

    // Returned elements are handed out again, newest return first.
    void* back = *got.begin();
    ttp_delete_buf(&pool, back);
    EXPECT_EQ(pool.free_count, 1);
    EXPECT_EQ(ttp_new_buf(&pool), back);
    ttp_delete_bufpool(&pool);
}

TEST(BufPool, FreshBlockHandsOutItsLastElementFirst)
{
    T_BufPool pool;
    ASSERT_NE(ttp_new_bufpool(&pool, 24, 3, 4), nullptr);
    unsigned char* base = first_elem(pool);
    EXPECT_EQ(ttp_new_buf(&pool), base + 2 * 24);
    EXPECT_EQ(ttp_new_buf(&pool), base + 1 * 24);
    EXPECT_EQ(ttp_new_buf(&pool), base);
    // The next call grows the pool and starts at the end of the new block.
    void* e = ttp_new_buf(&pool);
    EXPECT_EQ(e, first_elem(pool) + 2 * 24);
    EXPECT_NE(first_elem(pool), base);
    EXPECT_EQ(pool.total, 6);
    ttp_delete_bufpool(&pool);
}

TEST(BufPool, SizesRoundToWholeLinkWords)
{
    struct Case {
        int32_t asked, kept;
    };
    for (Case c : {Case{30, 32}, Case{32, 32}, Case{1, 8}, Case{0, 8}, Case{12, 16}, Case{40, 40}}) {
        T_BufPool pool;
        ASSERT_NE(ttp_new_bufpool(&pool, c.asked, 2, 1), nullptr);
        EXPECT_EQ(pool.elem_size, c.kept) << "asked " << c.asked;
        void* a = ttp_new_buf(&pool);
        void* b = ttp_new_buf(&pool);
        EXPECT_EQ(static_cast<unsigned char*>(b) - static_cast<unsigned char*>(a), -c.kept);
        ttp_delete_bufpool(&pool);
    }
}

TEST(BufPool, HighWaterMarkAndReportLine)
{
    LogCapture log;
    T_BufPool pool;
    ASSERT_NE(ttp_new_bufpool(&pool, 30, 4, 2), nullptr);
    std::vector<void*> taken;
    for (int i = 0; i < 5; ++i)
        taken.push_back(ttp_new_buf(&pool));
    for (void* e : taken)
        ttp_delete_buf(&pool, e);
    EXPECT_EQ(pool.max_inuse, 5);
    ttp_buf_dump(&pool, 3);

    // memK rounds down; the pool number is shown as a signed 16-bit value.
    T_BufPool big;
    ASSERT_NE(ttp_new_bufpool(&big, 100, 20, 3), nullptr);  // 104 * 20 = 2080 bytes
    ttp_new_buf(&big);
    ttp_buf_dump(&big, 0x18000);

    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "pool 3 memK 0 alloc 8 inuse = 0 max_inuse = 5");
    EXPECT_EQ(lines[1], "pool -32768 memK 2 alloc 20 inuse = 1 max_inuse = 1");
    ttp_delete_bufpool(&pool);
    ttp_delete_bufpool(&big);
}

TEST(BufPool, ZeroBlockLimitMakesAnEmptyPool)
{
    T_BufPool pool;
    ASSERT_EQ(ttp_new_bufpool(&pool, 16, 4, 0), &pool);
    EXPECT_EQ(pool.total, 0);
    EXPECT_EQ(pool.block_list, nullptr);
    EXPECT_EQ(ttp_new_buf(&pool), nullptr);
    EXPECT_EQ(pool.max_inuse, 0);
    ttp_delete_bufpool(&pool);
    ttp_delete_bufpool(nullptr);  // ignored
}

// A stand-in for the transport's allocator: counts what it hands out and
// frees, and refuses when told to (as the real one does on the receive
// thread).
struct FakeAllocator {
    static inline int allocs = 0, frees = 0;
    static inline bool refuse = false;
    static void* alloc(size_t bytes)
    {
        if (refuse)
            return nullptr;
        allocs++;
        return std::malloc(bytes);
    }
    static void release(void* block)
    {
        frees++;
        std::free(block);
    }
    FakeAllocator()
    {
        allocs = frees = 0;
        refuse = false;
        bufpool_set_allocator(alloc, release);
    }
    ~FakeAllocator() { bufpool_set_allocator(nullptr, nullptr); }
};

TEST(BufPool, RefusedGrowthIsATemporaryShortage)
{
    FakeAllocator fake;
    T_BufPool pool;
    ASSERT_NE(ttp_new_bufpool(&pool, 16, 2, 5), nullptr);
    EXPECT_EQ(FakeAllocator::allocs, 1);
    void* a = ttp_new_buf(&pool);
    void* b = ttp_new_buf(&pool);
    ASSERT_NE(b, nullptr);

    FakeAllocator::refuse = true;
    EXPECT_EQ(ttp_new_buf(&pool), nullptr);
    EXPECT_EQ(ttp_buf_alloc_block(&pool), nullptr);
    // The earlier block stays in use and the limit is not spent.
    EXPECT_EQ(pool.total, 2);
    EXPECT_EQ(pool.blocks_left, 4);
    EXPECT_EQ(pool.max_inuse, 2);
    ttp_delete_buf(&pool, a);
    EXPECT_EQ(ttp_new_buf(&pool), a);

    // Once memory is granted again the pool grows.
    FakeAllocator::refuse = false;
    EXPECT_NE(ttp_new_buf(&pool), nullptr);
    EXPECT_EQ(pool.total, 4);

    // Deleting frees every block and keeps the report figures.
    ttp_delete_bufpool(&pool);
    EXPECT_EQ(FakeAllocator::frees, 2);
    EXPECT_EQ(pool.block_list, nullptr);
    EXPECT_EQ(pool.free_head, nullptr);
    EXPECT_EQ(pool.free_count, 0);
    EXPECT_EQ(pool.total, 4);
    EXPECT_EQ(pool.max_inuse, 3);
}

TEST(BufPool, RefusedFirstBlockFailsThePool)
{
    FakeAllocator fake;
    FakeAllocator::refuse = true;
    T_BufPool pool;
    EXPECT_EQ(ttp_new_bufpool(&pool, 16, 2, 5), nullptr);
    ttp_delete_bufpool(&pool);
    EXPECT_EQ(FakeAllocator::frees, 0);
}

TEST(BufPool, PoolKeepsTheAllocatorItWasMadeWith)
{
    T_BufPool before;
    ASSERT_NE(ttp_new_bufpool(&before, 16, 1, 3), nullptr);
    {
        FakeAllocator fake;
        T_BufPool after;
        ASSERT_NE(ttp_new_bufpool(&after, 16, 1, 3), nullptr);
        // Growing the older pool does not reach the new allocator.
        ttp_new_buf(&before);
        ttp_new_buf(&before);
        EXPECT_EQ(before.total, 2);
        EXPECT_EQ(FakeAllocator::allocs, 1);
        ttp_delete_bufpool(&before);
        EXPECT_EQ(FakeAllocator::frees, 0);
        ttp_delete_bufpool(&after);
        EXPECT_EQ(FakeAllocator::frees, 1);
    }
    // With the default back, new pools use malloc again.
    T_BufPool later;
    ASSERT_NE(ttp_new_bufpool(&later, 16, 1, 1), nullptr);
    EXPECT_EQ(FakeAllocator::allocs, 1);
    ttp_delete_bufpool(&later);
    EXPECT_EQ(FakeAllocator::frees, 1);
}

// An element given back twice would be handed out twice: the pool stops
// the program at the second give-back rather than holding more free
// elements than it made.
TEST(BufPoolDeathTest, ElementFreedTwiceStops)
{
    T_BufPool pool;
    ASSERT_NE(ttp_new_bufpool(&pool, 16, 2, 1), nullptr);
    void* a = ttp_new_buf(&pool);
    ttp_delete_buf(&pool, a);
    DK_EXPECT_ASSERT("free_count < pool->total", ttp_delete_buf(&pool, a));
    ttp_delete_bufpool(&pool);
}

}  // namespace
