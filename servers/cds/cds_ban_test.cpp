/*
 * Runs the ban list functions against a real database under a fake clock. The fixture opens the
 * database and links an empty ban list below the root place; tests then add bans through ban(),
 * move the time and ask through banned(). Results are checked both by the answer and by what
 * stands in the list: the links, the entry data and the stored count. Expected times are offsets
 * from t0, the local time at set-up.
 */
#include "servers/cds/cds_ban.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/calendar.h"

namespace {

constexpr T_LndbSizes kSizes = {{8, 8, 12, 4}, 12};
constexpr uint32_t kDomain = 2;
constexpr uint32_t kNet = 0x0A000000;   // 10.0.0.0/24

// mid is stored big-endian, so the hex digits read in the same order as the eight bytes of the
// identifier.
struct User {
    uint32_t account;
    uint64_t mid;
    uint32_t address;
    const char* name;
};

class CdsBan : public ::testing::Test {
protected:
    // As a member it exists before SetUp opens the database and outlives TearDown, which closes
    // it.
    HostFileTestRoot root;
    T_Lndb* db = nullptr;
    T_LndbNode* list = nullptr;
    uint32_t t0 = 0;

    void SetUp() override
    {
        // The fake clock has to be on before t0 is read and before the database is opened.
        host_clock_fake_on(0);
        host_clock_fake_calendar(1700000000);
        t0 = com_local_time();
        db = lndb_open("Dornak:", "ban_", &kSizes);
        ASSERT_NE(db, nullptr);
        // The class flags matter: cds_ban_add_ban and cds_ban_remove_ban refuse a node that is not
        // a ban list.
        list = lndb_node_create(db, kLndbPlace | kClassBanList, nullptr);
        ASSERT_NE(list, nullptr);
        T_LndbLink t{};
        strcpy(t.name, "Banned users");
        t.flags = kClassBanList;
        ASSERT_NE(lndb_node_lnk_create(db, lndb_node_select(&db->node[kLndbPlace], kLndbRootId, true), list, &t),
                  nullptr);
    }
    void TearDown() override
    {
        lndb_close(db);
        host_clock_fake_off();
    }
    // Takes an offset from t0, not a step: advance_to(901) after advance_to(900) moves the clock
    // by one second. It cannot go back. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    void advance_to(uint32_t seconds_after_t0)
    {
        int32_t d = static_cast<int32_t>(t0 + seconds_after_t0 - com_local_time());
        ASSERT_GE(d, 0);
        host_clock_fake_advance(static_cast<uint32_t>(d) * 1000u);
    }
    static void member_data(uint8_t* d, const User& u)
    {
        memset(d, 0, 76);
        be_put32(d + kMbrAccount, u.account);
        be_put32(d + kMbrDomain, kDomain);
        be_put64(d + kMbrMachine, u.mid);
        be_put32(d + kMbrAddress, u.address);
        // Copies at most 15 characters into the zeroed buffer, so the 16-byte name field stays
        // terminated.
        strncpy(reinterpret_cast<char*>(d + kMbrName), u.name, 15);
    }
    // The member id is always 1000 plus the account, which is how the lifting test names alice.
    int32_t ban(const User& u, uint32_t duration)
    {
        uint8_t d[76];
        member_data(d, u);
        return cds_ban_add_ban(db, list, 1000 + u.account, d, duration, &moderator);
    }
    // A logged-on user; created is the account's creation time.
    bool banned(const User& u, uint32_t created)
    {
        // Fills just the fields that cds_ban_is_banned reads. If that function comes to read
        // another one, it must be set here too.
        T_CdsDu du{};
        du.user.account_id = u.account;
        du.dom.domain_id = kDomain;
        du.user.creation_time = created;
        be_put64(du.user.id, u.mid);
        du.pub_addr = u.address;
        strcpy(du.user.names[0].name, u.name);
        return cds_ban_is_banned(db, list, &du) == 1;
    }
    uint32_t entries() const { return list->c_count; }
    // Counts entries with a nonzero account, expired ones included. Every link must lead to a
    // node, as the result of the lookup is not tested.
    uint32_t account_entries()
    {
        uint32_t n = 0;
        for (T_LndbLink* l = list->c_first; l; l = l->c_next)
            n += be_get32(lndb_data(lndb_lnk_c_node(db, l)) + kBanAccount) != 0;
        return n;
    }
    // The count as stored in the list's data, which may lag behind the entries until the next add
    // or full walk.
    uint16_t count_field() const { return be_get16(lndb_data(list) + kPlcCount); }

    T_CdsDu moderator = [] {
        T_CdsDu m{};
        strcpy(m.user.names[0].name, "mod");
        return m;
    }();
};

const User kA{11, 0x1111222233334444ull, kNet | 1, "alice"};
const User kB{12, 0x1111222233334444ull, 0x0B000001, "bob"};     // alice's machine, another network
const User kC{13, 0x1111222233334444ull, 0x0C000001, "carol"};   // the same machine again

TEST_F(CdsBan, RemovalLastsNineHundredSecondsAndSaysRemoved)
{
    ASSERT_EQ(ban(kA, 900), 1);
    ASSERT_EQ(entries(), 1u);
    EXPECT_EQ(std::string(list->c_first->text), "Removed by mod");
    EXPECT_STREQ(list->c_first->name, "alice");
    EXPECT_TRUE(banned(kA, 1));
    // The age equals the duration here and the entry still bans; one second later it does not.
    advance_to(900);
    EXPECT_TRUE(banned(kA, 1));
    advance_to(901);
    EXPECT_FALSE(banned(kA, 1));
    EXPECT_EQ(count_field(), 0u);   // the walk found no active account entry
}

TEST_F(CdsBan, SecondAccountFromOneMachineBecomesMachineBan)
{
    ASSERT_EQ(ban(kA, 86400), 1);
    EXPECT_EQ(entries(), 1u);
    advance_to(20000);   // past the account entry's machine window
    EXPECT_FALSE(banned(kC, 1));
    // Alice's entry is still active, so bob's ban finds one machine match and no
    // machine-and-address entry. It adds his account entry and a machine-and-address one, three in
    // all.
    ASSERT_EQ(ban(kB, 86400), 1);
    EXPECT_EQ(entries(), 3u);
    EXPECT_EQ(account_entries(), 2u);
    EXPECT_EQ(std::string(list->c_first->text), "Banned by mod");
    // Bob's account entry is now 20000 seconds old, past its machine window of 14400, so only the
    // machine-and-address entry can refuse carol.
    advance_to(40000);
    EXPECT_TRUE(banned(kC, 1));   // never banned itself
    EXPECT_EQ(count_field(), 2u);
}

TEST_F(CdsBan, AccountEntryWindowsForMachineAndAddress)
{
    ASSERT_EQ(ban(kA, 86400), 1);
    const User same_mid{20, kA.mid, 0x0D000001, "m"};
    // Each user shares one thing with alice, either machine or address, so a row tests a single
    // window.
    const User same_ip{21, 0x99, kA.address, "i"};
    struct Case {
        const User* u;
        bool same_age;     // the account was made when the ban was
        uint32_t at;
        bool refused;
    } cases[] = {
        {&same_mid, true, 7199, true},  {&same_mid, true, 7200, false},
        {&same_mid, false, 14399, true}, {&same_mid, false, 14400, false},
        {&same_ip, true, 3599, true},   {&same_ip, true, 3600, false},
        {&same_ip, false, 7199, true},  {&same_ip, false, 7200, false},
    };
    for (const Case& c : cases) {
        // The difference between local time and calendar seconds is the local offset; taking it
        // out sets local time to t0 plus c.at. Setting the calendar outright is needed because the
        // rows also go back in time, from 14400 to 3599.
        host_clock_fake_calendar(t0 - (com_local_time() - host_calendar_seconds()) + c.at);
        EXPECT_EQ(banned(*c.u, c.same_age ? t0 : t0 - 5), c.refused) << c.u->name << " at " << c.at;
    }
}

TEST_F(CdsBan, MachineBanAddressWindowsDependOnAccountAge)
{
    ASSERT_EQ(ban(kA, 864000), 1);
    const User b2{12, kA.mid, kNet | 2, "bob"};
    ASSERT_EQ(ban(b2, 864000), 1);   // same machine: machine-and-address entry for 10.0.0.0/24
    ASSERT_EQ(entries(), 3u);
    // Dave has another machine and an address that is neither alice's nor bob's. Only the network
    // in the machine-and-address entry can refuse him.
    const User other{30, 0x7777, kNet | 77, "dave"};
    struct Case {
        int32_t created;   // relative to the ban
        uint32_t at;
        bool refused;
    } cases[] = {
        {+10, 259199, true}, {+10, 259200, false},   // made after the ban
        {-10, 14399, true},  {-10, 14400, false},     // older
        {0, 14399, true},    {0, 14400, false},       // made in the same second
    };
    for (const Case& c : cases) {
        host_clock_fake_calendar(t0 - (com_local_time() - host_calendar_seconds()) + c.at);
        EXPECT_EQ(banned(other, t0 + c.created), c.refused) << c.created << " at " << c.at;
    }
    const User elsewhere{31, 0x7777, kNet + 256 + 77, "erin"};
    host_clock_fake_calendar(t0 - (com_local_time() - host_calendar_seconds()) + 10);
    EXPECT_FALSE(banned(elsewhere, t0 + 10));
}

TEST_F(CdsBan, ExemptMachineIsNeverMatchedButAddressStillIs)
{
    uint64_t exempt = be_get64(g_cds_ban_exempt[0]);
    const User a{11, exempt, kNet | 1, "alice"};
    ASSERT_EQ(ban(a, 86400), 1);
    const User b{12, exempt, 0x0B000001, "bob"};
    // Bob is on another network, so the exempt machine is the only thing he shares with alice.
    ASSERT_EQ(ban(b, 86400), 1);
    EXPECT_EQ(entries(), 2u);   // no machine match counted: no machine ban
    advance_to(100);
    EXPECT_FALSE(banned({13, exempt, 0x0C000001, "carol"}, 1));
    EXPECT_TRUE(banned({14, exempt, kNet | 1, "dan"}, 1));   // alice's exact address, within 7200 s
}

TEST_F(CdsBan, MachineIdZeroNeverMatches)
{
    const User a{11, 0, kNet | 1, "alice"};
    const User b{12, 0, 0x0B000001, "bob"};
    ASSERT_EQ(ban(a, 86400), 1);
    ASSERT_EQ(ban(b, 86400), 1);
    EXPECT_EQ(entries(), 2u);   // zero identifiers counted no machine match
    advance_to(100);
    EXPECT_FALSE(banned({13, 0, 0x0C000001, "carol"}, 1));
    // A machine-and-address entry holding identifier 0 (made by an address
    // match) refuses the network, never every user without an identifier.
    const User a2{15, 0, kNet | 9, "al"};
    ASSERT_EQ(ban(a2, 86400), 1);
    ASSERT_EQ(entries(), 4u);
    advance_to(200);
    EXPECT_FALSE(banned({16, 0, 0x0E000001, "fay"}, 1));
    EXPECT_TRUE(banned({17, 0, kNet | 50, "gus"}, 1));
}

TEST_F(CdsBan, RenewalKeepsOneEntryAndTheLongerDuration)
{
    ASSERT_EQ(ban(kA, 1000), 1);
    advance_to(500);
    ASSERT_EQ(ban(kA, 5000), 1);
    ASSERT_EQ(entries(), 1u);
    const uint8_t* d = lndb_data(lndb_lnk_c_node(db, list->c_first));
    EXPECT_EQ(be_get32(d + kBanDuration), 5000u);
    EXPECT_EQ(be_get32(d + kBanTime), t0 + 500);
    // A shorter ban on the same account is a renewal: the time restarts and the longer duration
    // stays.
    ASSERT_EQ(ban(kA, 10), 1);
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(be_get32(lndb_data(lndb_lnk_c_node(db, list->c_first)) + kBanDuration), 5000u);
}

TEST_F(CdsBan, ExpiredEntriesGoWhenTheNextBanIsAdded)
{
    ASSERT_EQ(ban(kA, 100), 1);
    advance_to(100);
    EXPECT_EQ(entries(), 1u);
    // The new user shares neither machine nor network with alice, so the add does nothing but
    // purge her entry and make one.
    ASSERT_EQ(ban({40, 0x5, 0x0F000001, "x"}, 100), 1);
    EXPECT_EQ(entries(), 1u);   // alice's entry reached its end: (now - time - duration) = 0
}

TEST_F(CdsBan, ListKeepsAThousandAccountBansDroppingTheNextToExpire)
{
    for (uint32_t i = 0; i < kCdsBanListMax; i++) {
        // Each user gets a machine and a /24 of its own, since a shared one would add
        // machine-and-address entries and upset the totals.
        const User u{100 + i, 0x100000000ull + i, (i + 1) << 8, "u"};
        ASSERT_EQ(ban(u, 100000 - i), 1);   // the last one made expires first
    }
    ASSERT_EQ(entries(), kCdsBanListMax);
    // The clock stands still, so the time left equals the duration. The last user, account 1099,
    // has 99001 seconds and is the shortest.
    uint32_t soonest = 100 + kCdsBanListMax - 1;
    ASSERT_EQ(ban({5000, 0x5000, 0xFE000001, "new"}, 100000), 1);
    EXPECT_EQ(entries(), kCdsBanListMax);
    EXPECT_EQ(count_field(), kCdsBanListMax);
    bool found = false;
    for (T_LndbLink* l = list->c_first; l; l = l->c_next)
        found |= be_get32(lndb_data(lndb_lnk_c_node(db, l)) + kBanAccount) == soonest;
    EXPECT_FALSE(found);
}

TEST_F(CdsBan, LiftRemovesTheMachineAndNetworkEntriesToo)
{
    ASSERT_EQ(ban(kA, 86400), 1);
    ASSERT_EQ(ban(kB, 86400), 1);
    ASSERT_EQ(entries(), 3u);
    // The first pass removes alice's entry. The second removes the machine-and-address entry,
    // which was made under bob's member id but holds the same machine.
    cds_ban_remove_ban(db, list, 1000 + kA.account);
    ASSERT_EQ(entries(), 1u);   // bob's own entry stays
    EXPECT_STREQ(list->c_first->name, "bob");
    EXPECT_EQ(count_field(), 1u);
    // Bob's remaining entry also holds that machine, so the clock has to pass its 14400 window
    // before carol and alice get in.
    advance_to(40000);
    EXPECT_FALSE(banned(kC, 1));
    EXPECT_FALSE(banned(kA, 1));
}

TEST_F(CdsBan, WalkStoppedAtItsBoundAnswersNotBanned)
{
    // Entries stand newest first; the one made first lies past step 2048.
    auto machine_entry = [&](uint64_t mid) {
        // Account and domain stay 0, which makes these machine-and-address entries, and address 0
        // leaves the machine as the only match. Making them directly keeps cds_ban_add_ban from
        // purging or renewing.
        uint8_t d[72] = {};
        be_put64(d + kBanMachine, mid);
        be_put32(d + kBanTime, t0);
        be_put32(d + kBanDuration, 86400);
        T_LndbNode* n = lndb_node_create(db, kLndbBan, d);
        ASSERT_NE(n, nullptr);
        T_LndbLink t{};
        t.flags = kLndbBan;
        ASSERT_NE(lndb_node_lnk_create(db, list, n, &t), nullptr);
    };
    machine_entry(0xAAAA);
    for (uint64_t i = 0; i < kLndbWalkMax + 10; i++) machine_entry(0x10000 + i);
    machine_entry(0xBBBB);
    EXPECT_TRUE(banned({50, 0xBBBB, 0x0F000001, "near"}, 1));
    EXPECT_FALSE(banned({51, 0xAAAA, 0x0F000001, "far"}, 1));
    // Adding refuses rather than work from half a list.
    EXPECT_EQ(ban(kA, 1000), 0);
}

TEST_F(CdsBan, DamagedListHoldingItselfAsAnExpiredEntryStays)
{
    // A ban-table node that is a ban list and its own (expired) entry, as
    // only a damaged file makes it: the purge must not delete the list.
    uint8_t d[72] = {};
    be_put32(d + kBanAccount, 99);
    // 1000 seconds old with a duration of 1 gives 999, so the add gathers the entry for deletion.
    be_put32(d + kBanTime, t0 - 1000);
    be_put32(d + kBanDuration, 1);
    T_LndbNode* self = lndb_node_create(db, kLndbBan | kNfBanList, d);
    ASSERT_NE(self, nullptr);
    T_LndbLink t{};
    t.flags = kLndbBan;
    ASSERT_NE(lndb_node_lnk_create(db, self, self, &t), nullptr);
    uint32_t id = self->id;
    uint8_t m[76];
    member_data(m, kA);
    EXPECT_EQ(cds_ban_add_ban(db, self, 5, m, 1000, nullptr), 1);
    // Only the link may go: delete_entries sees that the entry is the list itself and keeps the
    // node.
    ASSERT_EQ(lndb_node_select(&db->node[kLndbBan], id, false), self);
    EXPECT_EQ(self->c_count, 1u);   // alice's entry; the self-link went
}

TEST_F(CdsBan, OnlyBanListsTakeBans)
{
    // A place part whose flags are not those of a ban list. Both calls must return before they
    // touch it.
    T_LndbNode* room = lndb_node_create(db, kLndbPlace | 0x1010, nullptr);
    ASSERT_NE(room, nullptr);
    uint8_t d[76];
    member_data(d, kA);
    EXPECT_EQ(cds_ban_add_ban(db, room, 1, d, 1000, nullptr), 0);
    EXPECT_EQ(room->c_count, 0u);
    cds_ban_remove_ban(db, room, 1);
    EXPECT_EQ(room->c_count, 0u);
}

}  // namespace
