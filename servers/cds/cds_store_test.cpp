/*
 * Exercises the table of logged-on users by itself, then the opened stores against a test folder.
 * The table tests make their own small tables and check lookup, walking, deletion and the pool's
 * limit. The fixture opens all stores before each test and closes them after it, and its reopen
 * step shows what was really kept in the files. Tests on the fixture work through the global store
 * pointers, which change with every reopen.
 */
#include "servers/cds/cds_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "host/file_test_root.h"
#include "servers/cds/cds_hn.h"

namespace {

constexpr T_LndbSizes kSizes = {{8, 8, 4, 4}, 9};

T_TkDomain domain(uint32_t id)
{
    T_TkDomain d{};
    d.domain_id = id;
    return d;
}

T_TkUser user(uint32_t account)
{
    T_TkUser u{};
    u.account_id = account;
    return u;
}

TEST(CdsDu, UsersAreFoundByDomainAccountAndNameIndex)
{
    T_CdsDui* t = cds_dui_new(2, 8);   // 4 buckets: many users share one
    ASSERT_NE(t, nullptr);
    T_TkDomain d2 = domain(2), d3 = domain(3);
    T_TkUser u5 = user(5), u4 = user(4);
    T_CdsDu* a = cds_du_new(t, &d2, &u5, 0);
    T_CdsDu* b = cds_du_new(t, &d3, &u5, 0);    // same account, another domain
    T_CdsDu* c = cds_du_new(t, &d2, &u5, 17);   // a guest of that account
    // Domain and account add up to 7 for both, 2 + 5 and 3 + 4, so the lookup has to compare the
    // ids themselves and not just their sum.
    T_CdsDu* d = cds_du_new(t, &d3, &u4, 0);    // same bucket sum as a
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(cds_du_select(t, 2, 5, 0), a);
    EXPECT_EQ(cds_du_select(t, 3, 5, 0), b);
    EXPECT_EQ(cds_du_select(t, 2, 5, 17), c);
    EXPECT_EQ(cds_du_select(t, 3, 4, 0), d);
    // Domain 2 and account 4 are both in the table, but never in the same user.
    EXPECT_EQ(cds_du_select(t, 2, 4, 0), nullptr);
    std::set<T_CdsDu*> seen;
    // The insert fails if the walk meets a user twice; the set comparison after it finds one that
    // was left out.
    for (T_CdsDu* x = cds_du_next(t, nullptr); x; x = cds_du_next(t, x)) EXPECT_TRUE(seen.insert(x).second);
    EXPECT_EQ(seen, (std::set<T_CdsDu*>{a, b, c, d}));
    // Puts the shared walk position on the user about to go, since deletion must not leave it
    // pointing at a freed record.
    g_du_walk = d;
    cds_du_delete(t, d);
    EXPECT_EQ(g_du_walk, nullptr);
    EXPECT_EQ(cds_du_select(t, 3, 4, 0), nullptr);
    // This user shares the deleted one's bucket sum, so it shows that the rest of the chain is
    // still reachable.
    EXPECT_EQ(cds_du_select(t, 2, 5, 0), a);
    EXPECT_EQ(t->count, 3u);
    cds_dui_delete(t);
}

TEST(CdsDu, PoolBoundsTheTable)
{
    T_CdsDui* t = cds_dui_new(4, 64);
    ASSERT_NE(t, nullptr);
    T_TkDomain d = domain(2);
    int made = 0;
    // 100 different accounts meet a pool of 64, so 36 requests must return null. The 16 buckets
    // set no limit, as users can share one.
    for (uint32_t i = 0; i < 100; i++) {
        T_TkUser u = user(i);
        if (cds_du_new(t, &d, &u, 0)) made++;
    }
    EXPECT_EQ(made, 64);
    cds_dui_delete(t);
}

class CdsStore : public ::testing::Test {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so the stores are closed
    // while their folder still exists.
    HostFileTestRoot root;
    void SetUp() override { ASSERT_TRUE(cds_store_open("Dornak:", &kSizes, 16)); }
    void TearDown() override { cds_store_close(); }
    void reopen()
    {
        cds_store_close();
        ASSERT_TRUE(cds_store_open("Dornak:", &kSizes, 16));
    }
};

TEST_F(CdsStore, OpensRootBanListAndUserTable)
{
    ASSERT_NE(g_cds_root, nullptr);
    ASSERT_NE(g_cds_root_ban, nullptr);
    EXPECT_EQ(g_cds_root->id, kLndbRootId);
    EXPECT_EQ(g_cds_root_ban->flags & kNfClassMask, kClassBanList);
    ASSERT_NE(g_cds_dui, nullptr);
    // The id is copied out because reopening replaces the node behind the pointer.
    uint32_t ban = g_cds_root_ban->id;
    reopen();
    EXPECT_EQ(g_cds_root_ban->id, ban);
}

TEST_F(CdsStore, HomeNamesAreCaseFreeAndSurviveReopen)
{
    // The same name in two domains makes two separate entries.
    ASSERT_EQ(cds_db_hn_create(2, "Alice", 100, 200), 1);
    ASSERT_EQ(cds_db_hn_create(3, "Alice", 300, 400), 1);
    uint32_t home = 0, mbr = 0;
    ASSERT_EQ(cds_db_hn_select(2, "aLICE", &home, &mbr), 1);
    EXPECT_EQ(home, 100u);
    EXPECT_EQ(mbr, 200u);
    EXPECT_EQ(cds_db_hn_select_home(3, "home.alice"), 300u);
    EXPECT_EQ(cds_db_hn_select_home(2, "Home.alice"), 0u);   // the prefix is exact
    EXPECT_EQ(cds_db_hn_select(2, "bob", &home, &mbr), 0);
    // Returns the home id it replaced and leaves the member id alone, as the 200 read after the
    // reopen confirms.
    EXPECT_EQ(cds_db_hn_update_home(2, "alice", 101), 100u);
    EXPECT_EQ(cds_db_hn_update(3, "ALICE", 301, 401), 1);
    EXPECT_EQ(cds_db_hn_update(2, "bob", 1, 1), 0);
    reopen();
    ASSERT_EQ(cds_db_hn_select(2, "alice", &home, &mbr), 1);
    EXPECT_EQ(home, 101u);
    EXPECT_EQ(mbr, 200u);
    ASSERT_EQ(cds_db_hn_select(3, "alice", &home, &mbr), 1);
    EXPECT_EQ(home, 301u);
    EXPECT_EQ(mbr, 401u);
    EXPECT_EQ(cds_db_hn_delete_key(2, "Alice"), 1);
    EXPECT_EQ(cds_db_hn_select(2, "alice", &home, &mbr), 0);
    EXPECT_EQ(cds_db_hn_select(3, "alice", &home, &mbr), 1);
}

}  // namespace
