#include "platform/dlist.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/common/assert_death.h"

namespace {

std::vector<T_ComLLNode*> walk(const T_ComLL& l)
{
    std::vector<T_ComLLNode*> out;
    const T_ComLLNode* prev = nullptr;
    for (T_ComLLNode* n = l.head; n != nullptr; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        prev = n;
        out.push_back(n);
    }
    EXPECT_EQ(l.tail, prev);
    return out;
}

TEST(ComList, InsertAtHeadAndRemoveAnywhere)
{
    T_ComLL l{};
    T_ComLLNode a{}, b{}, c{};
    com_ll_insert_head(&l, &a);
    EXPECT_EQ(l.tail, &a);
    com_ll_insert_head(&l, &b);
    com_ll_insert_head(&l, &c);
    EXPECT_EQ(walk(l), (std::vector<T_ComLLNode*>{&c, &b, &a}));
    EXPECT_EQ(l.count, 12);

    com_ll_remove(&l, &b);   // middle
    EXPECT_EQ(walk(l), (std::vector<T_ComLLNode*>{&c, &a}));
    com_ll_remove(&l, nullptr);
    EXPECT_EQ(l.count, 8);
    com_ll_remove(&l, &a);   // tail
    EXPECT_EQ(walk(l), (std::vector<T_ComLLNode*>{&c}));
    com_ll_remove(&l, &c);   // last one
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.tail, nullptr);
    EXPECT_EQ(l.count, 0);
    com_ll_insert_head(&l, &b);
    EXPECT_EQ(walk(l), (std::vector<T_ComLLNode*>{&b}));
}

// Removing a node that is not on the list (here: twice) would cut the list
// off at its head; the list stops the program instead.
TEST(ComListDeathTest, RemovingANodeNotOnTheListStops)
{
    T_ComLL l{};
    T_ComLLNode a{}, b{};
    com_ll_insert_head(&l, &a);
    com_ll_insert_head(&l, &b);
    com_ll_remove(&l, &a);
    DK_EXPECT_ASSERT("list->head == node", com_ll_remove(&l, &a));
    T_ComLL other{};
    DK_EXPECT_ASSERT("list->count >= 4", com_ll_remove(&other, &b));
}

}  // namespace
