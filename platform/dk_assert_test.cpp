// DK_ASSERT itself: a failed check names its file, line, condition and text
// and aborts; with the asserts off the condition is never evaluated; and
// the platform's containers stop on a record whose size breaks their layout.
#include "platform/dk_assert.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/queue.h"
#include "tests/support/common/assert_death.h"

namespace {

TEST(DkAssert, ConditionIsEvaluatedOnlyWhenAssertsAreOn)
{
    int evaluated = 0;
    DK_ASSERT(++evaluated == 1);
    DK_ASSERT_MSG(++evaluated == 2, "second");
    EXPECT_EQ(evaluated, DK_ASSERTS ? 2 : 0);
}

TEST(DkAssertDeathTest, FailureNamesFileLineConditionAndText)
{
    const int line = __LINE__ + 1;
    auto fail = [] { DK_ASSERT_MSG(1 + 1 == 3, "arithmetic holds"); };
    const std::string where = std::string("dk_assert_test\\.cpp:") + std::to_string(line) +
                              ": DK_ASSERT failed: 1 \\+ 1 == 3: arithmetic holds";
    if (!DK_ASSERTS) GTEST_SKIP() << "DK_ASSERT is off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fail(), where);
}

// Elements begin with an aligned link word, so a record size that is not a
// multiple of it cannot be pooled.
TEST(DkAssertDeathTest, PoolOfMisalignedRecordsStops)
{
    T_QU_LIFO stack;
    DK_EXPECT_ASSERT("size % alignof\\(void\\*\\) == 0", QU_Init_LIFO(&stack, 12, 4));
}

}  // namespace
