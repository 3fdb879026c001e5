// The contacts database in a temporary user folder: lookups without regard
// to case, guests told apart by their calling code, the active list's
// slots and end, the cleanup of released records, the missed list and the
// blocked machine ids.
#include "addressbook/uc_db.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/com_trans.h"
#include "db/record_db.h"
#include "tests/support/addressbook/ab_fixture.h"

namespace {

class Contacts : public AbWorld {};

std::vector<T_UcMissed*> missed()
{
    std::vector<T_UcMissed*> out;
    for (T_UcMissed* m = uc_db_missed_next(nullptr, false); m != nullptr; m = uc_db_missed_next(m, false))
        out.push_back(m);
    return out;
}

TEST_F(Contacts, CapitalsAndSmallLettersFindOneActiveRecord)
{
    T_UName lower = ab_member("ann"), upper = ab_member("ANN"), mixed = ab_member("aNn");
    T_Uc* a = uc_db_active_get("example.org", &lower);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(uc_db_active_get("EXAMPLE.org", &upper), a);
    EXPECT_EQ(uc_db_active_get("", &mixed), a);   // the default domain
    EXPECT_EQ(uc_db_active_select("Example.Org", &mixed), a);
    // The key folds case too, so a one-use lend is the same loaded record.
    T_Uc* lent = uc_db_name_select("example.org", &upper);
    EXPECT_EQ(lent, a);
    uc_db_return_uc(lent);
    EXPECT_STREQ(a->uid.name.name, "ann");        // stored as first met
    EXPECT_EQ(uc_db_active_end(), 1);
}

TEST_F(Contacts, GuestsOfOneNicknameWithDifferentCodesAreTwoRecords)
{
    T_UName kim1 = ab_guest("kim", 1001), kim2 = ab_guest("Kim", 2002);
    T_Uc* a = uc_db_active_get("example.org", &kim1);
    T_Uc* b = uc_db_active_get("example.org", &kim2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(uc_db_active_select("example.org", &kim2), b);
    T_UName kim3 = ab_guest("kim", 3003);
    EXPECT_EQ(uc_db_active_select("example.org", &kim3), nullptr);
    // Two missed entries; inserting one again leaves it once.
    uc_db_missed_insert("example.org", &kim1);
    uc_db_missed_insert("example.org", &kim2);
    uc_db_missed_insert("example.org", &kim1);
    std::vector<T_UcMissed*> list = missed();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(be_get32(list[0]->user.pin), 1001u);
    EXPECT_EQ(be_get32(list[1]->user.pin), 2002u);
    // Removing while walking unlinks the entry given.
    EXPECT_EQ(uc_db_missed_next(list[0], true), list[1]);
    EXPECT_EQ(missed(), std::vector<T_UcMissed*>{list[1]});
    // Both survive a reopen as two records.
    reopen();
    T_Uc* c = uc_db_name_select("example.org", &kim1);
    T_Uc* d = uc_db_name_select("example.org", &kim2);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(c, d);
    uc_db_return_uc(c);
    uc_db_return_uc(d);
}

TEST_F(Contacts, ActiveEndFollowsTheLastUsedSlotAndNewRecordsFillTheLowestFree)
{
    std::vector<T_Uc*> uc;
    for (const char* n : {"a0", "a1", "a2", "a3", "a4"}) {
        T_UName u = ab_member(n);
        uc.push_back(uc_db_active_get("example.org", &u));
    }
    EXPECT_EQ(uc_db_active_end(), 5);
    struct Step {
        int remove;
        int end;
    } steps[] = {
        {2, 5},   // a slot inside: the end stays
        {4, 4},   // the last slot: one past a3
        {3, 2},   // the last again: past the gap at 2, one past a1
    };
    for (const Step& s : steps) {
        uc_db_active_remove(uc[s.remove]);
        EXPECT_EQ(uc_db_active_end(), s.end) << "after removing a" << s.remove;
        EXPECT_EQ(uc[s.remove]->on_active_list, 0);
    }
    T_UName b = ab_member("b");
    T_Uc* nb = uc_db_active_get("example.org", &b);
    int32_t index = 2;
    EXPECT_EQ(uc_db_active_next(&index), nb);   // slot 2, the lowest free
    EXPECT_EQ(index, 3);
    EXPECT_EQ(uc_db_active_end(), 3);
    index = 0;
    std::vector<T_Uc*> walk;
    while (T_Uc* x = uc_db_active_next(&index)) walk.push_back(x);
    EXPECT_EQ(walk, (std::vector<T_Uc*>{uc[0], uc[1], nb}));
    for (int i : {2, 3, 4}) uc_db_return_uc(uc[i]);   // the list's lends of the removed ones
}

TEST_F(Contacts, SixtyFifthActiveGetLendsARecordThatIsNotActive)
{
    std::vector<T_Uc*> held;
    for (int i = 0; i < kUcActiveMax; i++) {
        T_UName u = ab_member(("m" + std::to_string(i)).c_str());
        T_Uc* x = uc_db_active_get("example.org", &u);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->on_active_list, 1);
    }
    T_UName extra = ab_member("extra");
    T_Uc* x = uc_db_active_get("example.org", &extra);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->on_active_list, 0);
    EXPECT_NE(x->lend, 0u);
    EXPECT_EQ(uc_db_active_select("example.org", &extra), nullptr);
    EXPECT_EQ(uc_db_active_end(), kUcActiveMax);
    uc_db_return_uc(x);
    EXPECT_EQ(x->lend, 0u);   // the last lend given back
}

int g_given_back;

TEST_F(Contacts, CleanupReturnsOnlyReleasedRecordsAndClearsTheirTransactions)
{
    tr_new_pool(16, 8);
    tr_init_transQ(&g_com_transQ);
    T_UName names[3] = {ab_member("p"), ab_member("q"), ab_member("r")};
    T_Uc* uc[3];
    for (int i = 0; i < 3; i++) uc[i] = uc_db_active_get("example.org", &names[i]);
    T_Transaction* tr[3];
    for (int i = 0; i < 3; i++) {
        tr[i] = tr_new_tr();
        tr[i]->state = kTrs_Waiting;
        tr_lend_data(tr[i], uc[i], [](void*) { g_given_back++; });
        tr_enqueue_tr(&g_com_transQ, tr[i]);
    }
    uc[1]->st = kUcst_Deleted;
    uc[2]->st = kUcst_Connected;
    uc_db_active_cleanup();   // not marked dirty: nothing happens
    EXPECT_EQ(uc[1]->on_active_list, 1);
    uc_db_active_dirty();
    uc_db_active_cleanup();
    EXPECT_EQ(uc[1]->on_active_list, 0);
    EXPECT_EQ(uc[1]->st, kUcst_Idle);
    EXPECT_EQ(uc[1]->lend, 0u);   // its one lend, the list's, is back
    EXPECT_EQ(tr[1]->user_data, nullptr);
    EXPECT_EQ(g_given_back, 1);
    for (int i : {0, 2}) {
        EXPECT_EQ(uc[i]->on_active_list, 1);
        EXPECT_EQ(tr[i]->user_data, uc[i]);
    }
    EXPECT_EQ(uc_db_active_end(), 3);
    int32_t index = 0;
    EXPECT_EQ(uc_db_active_next(&index), uc[0]);
    EXPECT_EQ(uc_db_active_next(&index), uc[2]);
    tr_delete_transQ(&g_com_transQ);
}

// The stored time of the blocked record (20 bytes: id, domain, account, time).
uint32_t blocked_time(const std::string& file)
{
    std::string d = ab_read_file(file);
    return d.size() >= kDbFirstRecord + 20 ? be_get32(reinterpret_cast<const uint8_t*>(d.data()) + kDbFirstRecord + 16)
                                           : 0;
}

TEST_F(Contacts, ABlockedMachineIdRefreshesItsTimeWhenMet)
{
    T_UName u = ab_member("mallory");
    T_Uc* uc = uc_db_name_get("example.org", &u);
    memcpy(uc->uid.id, "MACHINE1", 8);
    uc->did.domain_id = 3;
    uc->uid.account_id = 44;
    EXPECT_FALSE(uc_db_mid_is_blocked(false, uc));   // not blocked, nothing stored
    EXPECT_TRUE(uc_db_mid_is_blocked(true, uc));
    uint32_t first = blocked_time(path("blocked.dat"));
    EXPECT_NE(first, 0u);
    host_clock_fake_calendar(1700000000 + 3600);
    uc->uid.account_id = 45;                          // the same machine, another account
    EXPECT_TRUE(uc_db_mid_is_blocked(false, uc));
    EXPECT_EQ(blocked_time(path("blocked.dat")), first + 3600);
    std::string d = ab_read_file(path("blocked.dat"));
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t*>(d.data()) + kDbFirstRecord + 12), 45u);
    uc_db_mid_remove_block(uc);
    EXPECT_FALSE(uc_db_mid_is_blocked(false, uc));
    uc_db_return_uc(uc);
}

}  // namespace
