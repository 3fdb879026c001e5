// Wiping: exactly the named bytes become zero, whatever their alignment and
// length, and the neighbours keep theirs; the scope guard wipes on every way
// out of its scope, an early return and an exception included.
#include "crypto/sec_wipe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint8_t kFill = 0xA5;

// Every byte of b[0, n) outside [from, to) still holds kFill and every byte
// inside is zero.
::testing::AssertionResult wiped_exactly(const uint8_t* b, size_t n, size_t from, size_t to)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t want = i >= from && i < to ? 0 : kFill;
        if (b[i] != want)
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(b[i]) << ", want " << int(want);
    }
    return ::testing::AssertionSuccess();
}

TEST(SecWipe, ZeroesExactlyTheRangeAtAnyAlignment)
{
    struct Case {
        size_t offset, length;
    };
    // Lengths around the word and vector sizes a wipe may step by, starting
    // on and off alignment.
    const Case cases[] = {{0, 1},  {1, 1},  {0, 15}, {0, 16}, {3, 16}, {7, 17},
                          {1, 31}, {0, 32}, {5, 33}, {8, 64}, {3, 65}, {0, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " length " << c.length);
        alignas(64) uint8_t b[256];
        memset(b, kFill, sizeof b);
        sec_wipe(b + c.offset, c.length);
        EXPECT_TRUE(wiped_exactly(b, sizeof b, c.offset, c.offset + c.length));
    }
}

TEST(SecWipe, EmptyRangeTouchesNothing)
{
    uint8_t b[8];
    memset(b, kFill, sizeof b);
    sec_wipe(b + 4, 0);
    sec_wipe(nullptr, 0);
    EXPECT_TRUE(wiped_exactly(b, sizeof b, 0, 0));
}

// A key held the way callers hold one, in the middle of a larger buffer so
// the guard's size is checked too.
struct Holder {
    uint8_t before[4];
    uint8_t key[16];
    uint8_t after[4];
};

int leave_early(Holder* h, bool early)
{
    SecWipe w(h->key);
    if (early) return 1;
    h->key[0] ^= 1;
    return 0;
}

void leave_by_throwing(Holder* h)
{
    SecWipe w(h->key);
    throw std::runtime_error("refused");
}

TEST(SecWipe, GuardWipesOnEveryWayOut)
{
    constexpr size_t kKey = offsetof(Holder, key);
    struct Case {
        const char* way;
        void (*leave)(Holder*);
        size_t from, to;
    };
    const Case cases[] = {
        {"early return", [](Holder* h) { leave_early(h, true); }, kKey, kKey + 16},
        {"last return", [](Holder* h) { leave_early(h, false); }, kKey, kKey + 16},
        {"exception", [](Holder* h) { EXPECT_THROW(leave_by_throwing(h), std::runtime_error); }, kKey, kKey + 16},
        {"pointer and length", [](Holder* h) { SecWipe w(h->key + 2, 5); }, kKey + 2, kKey + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        Holder h;
        memset(&h, kFill, sizeof h);
        c.leave(&h);
        EXPECT_TRUE(wiped_exactly(reinterpret_cast<const uint8_t*>(&h), sizeof h, c.from, c.to));
    }
}

}  // namespace
