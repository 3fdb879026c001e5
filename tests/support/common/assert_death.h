// Death tests of DK_ASSERT (host/dk_assert.h): the statements must end
// the process with a failed assertion whose condition matches the regular
// expression cond. Builds with the asserts off skip the test. The
// child is re-executed ("threadsafe"), so tests whose process already runs
// threads (receive threads, Qt, the sanitizers' own) die cleanly.
#pragma once
#include <gtest/gtest.h>

#include "host/dk_assert.h"

#define DK_EXPECT_ASSERT(cond, ...)                                          \
    do {                                                                    \
        if (!DK_ASSERTS) GTEST_SKIP() << "DK_ASSERT is off in this build";  \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                     \
        auto dk_statements = [&] { __VA_ARGS__; };                          \
        EXPECT_DEATH(dk_statements(), "DK_ASSERT failed: .*" cond);         \
    } while (0)
