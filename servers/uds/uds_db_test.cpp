/*
 * Runs the user-directory database against store files in a test directory, from making an account
 * to deleting it. The fixture opens an empty database and derives the counters by a scan, since
 * new account numbers come from those globals; its helper makes accounts under one domain with
 * fixed keys. Tests then look accounts up by name, address or number, change them, and give the
 * fetched copy back. Several make file calls fail on purpose or reopen the store, to show that a
 * refused or failed step leaves records and counters as they were.
 */
#include "servers/uds/uds_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/tkt_sections.h"
#include "core/uds/uds_bodies.h"
#include "crypto/sec_hash.h"
#include "host/file_fault.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "tests/support/common/assert_death.h"
#include "tests/support/core/stored_records.h"

namespace {

// The two keys hold different bytes, so a swap of K and P would show in the comparisons. Neither
// is all zero, because an account that can log on is refused with a zero key.
const uint8_t kK[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kP[16] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};

// googletest builds a new fixture for each test, so the tests share no files through it. The
// globals do outlive a test, which is why the settings are reset both before and after.
class UdsDb : public ::testing::Test {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so the database is closed
    // before the test directory goes.
    HostFileTestRoot root;

    void SetUp() override
    {
        sec_init(1, 2);   // password keys need the checksum context
        uds_settings_reset();
        ASSERT_TRUE(uds_db_open("Dornak:"));
        // Sets the highest number and the active count from the stored records. Creation takes its
        // number by adding one to that highest number, so this has to come before the first
        // account.
        uds_db_scan_counters();
    }
    void TearDown() override
    {
        // Comes first, so that a fault still armed by a test that stopped early cannot hit the
        // close.
        host_file_fault_clear();
        uds_db_close();
        uds_settings_reset();
    }

    // Stands for a server restart: the records stay in the files while the counters in memory are
    // spoiled and must be derived again.
    void reopen()
    {
        uds_db_close();
        g_uds_max_account = g_uds_active_accounts = 12345;   // the scan must set both
        ASSERT_TRUE(uds_db_open("Dornak:"));
        uds_db_scan_counters();
    }

    // Returns the new account number, or 0 when refused. The name is cut to 15 characters, and the
    // zeroed struct supplies its NUL; the zero PIN in it makes creation draw one. The e-mail slot
    // count and index are both 0, so the address is an ordinary single entry.
    uint32_t make(const char* name, const char* email, int32_t* error = nullptr, const char* guest = nullptr)
    {
        T_UName n{};
        strncpy(n.name, name, 15);
        int32_t e = 0;
        uint32_t number = uds_db_create_account("example.org", &n, kK, kP, email, nullptr, 0, nullptr, guest, 0, 0,
                                                error ? error : &e);
        return number;
    }

    // True when nothing of the account of this name and address is stored.
    bool nothing_of(const char* name, const char* email, uint32_t number)
    {
        // Three separate lookups, because the name entry, the address entry and the account record
        // are inserted as separate steps and one could be left without the others. On the passing
        // path all three results are null and still go to the return call, which has to accept
        // null.
        T_UdsAccount* a = uds_db_select_name("example.org", name);
        T_UdsAccount* b = uds_db_select_email(email, nullptr, nullptr, nullptr, nullptr);
        T_UdsAccount* c = uds_db_select_account(g_uds_tkd_account, number);
        bool none = a == nullptr && b == nullptr && c == nullptr;
        uds_db_return_uu(a);
        uds_db_return_uu(b);
        uds_db_return_uu(c);
        return none;
    }
};

TEST_F(UdsDb, AccountIsFoundByNumberNameAndAddressAndKeepsItsFields)
{
    // Has to be set before the account is made: creation copies the current presence class into
    // the record, and a later change of the global would not reach it.
    g_cim_svcl = T_Svcl{0x7F000001, 9947, 2, "cim.example.org"};
    g_uds_guest_limit = 8;
    uint32_t n = make("alice", "alice@example.org", nullptr, "12345678");
    ASSERT_EQ(n, 1u);

    T_UdsAccount* a = uds_db_select_name("example.org", "ALICE");   // names compare without case
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->head.account_id, 1u);
    EXPECT_STREQ(a->head.names[0].name, "alice");
    EXPECT_EQ(a->head.name_count, 1);
    EXPECT_EQ(memcmp(a->k, kK, 16), 0);
    EXPECT_EQ(memcmp(a->p, kP, 16), 0);
    EXPECT_EQ(a->made_mark, 4);
    // Creation stamps the account with g_uds_tkd_account, so 2 is that global's value after the
    // settings reset.
    EXPECT_EQ(a->domain_id, 2u);
    EXPECT_STREQ(a->cim_svcl.host, "cim.example.org");
    EXPECT_EQ(a->cim_svcl.port, 9947);
    EXPECT_STREQ(a->guest_pass, "12345678");
    uint8_t gk[16], gp[16];
    // Creation derives the guest keys from the guest password and the domain in the same way, so
    // deriving them here must give equal bytes. The check against zeros below rules out two empty
    // results that merely match.
    tkt_set_keys("12345678", "example.org", gk, gp);
    EXPECT_EQ(memcmp(a->guest_k, gk, 16), 0);
    const uint8_t zeros[16] = {};
    EXPECT_NE(memcmp(gk, zeros, 16), 0);
    EXPECT_EQ(memcmp(a->guest_p, gp, 16), 0);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(a->head.names[0].pin[i] >= '0' && a->head.names[0].pin[i] <= '9');

    // Stored offsets: number at 28, K at 212, domain at 288, e-mail at 320,
    // presence class host at 408, made mark at 440, guest password at 556.
    uint8_t rec[kUdsAccountSize];
    // Packing zero-fills the record and ends each text field in a NUL, which lets the checks below
    // read the fields as C strings.
    uds_account_pack(rec, a);
    EXPECT_EQ(be_get32(rec + 28), 1u);
    EXPECT_EQ(memcmp(rec + 212, kK, 16), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(rec + 288), "example.org");
    EXPECT_STREQ(reinterpret_cast<char*>(rec + 320), "alice@example.org");
    // The type byte of the presence class: the class starts at 400 with a 4-byte address and a
    // 2-byte port, so its type is at 406 and its host at 408.
    EXPECT_EQ(rec[406], 2);
    EXPECT_STREQ(reinterpret_cast<char*>(rec + 408), "cim.example.org");
    EXPECT_EQ(rec[440], 4);
    EXPECT_STREQ(reinterpret_cast<char*>(rec + 556), "12345678");
    // The account is fetched at this point and holds a database entry, yet packing leaves these
    // four bytes zero, so a handle from memory never reaches the file.
    EXPECT_EQ(be_get32(rec + 584), 0u);

    // A change written back is what the next fetch sees.
    a->disabled = 1;
    a->head.expiry = 777;
    // Writes the changed copy while it is still held; after the give-back the pointer must not be
    // used, so the next check fetches the account again, this time by address.
    EXPECT_TRUE(uds_db_update_user(a));
    uds_db_return_uu(a);
    T_UdsAccount* b = uds_db_select_email("alice@example.org", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->disabled, 1);
    EXPECT_EQ(b->head.expiry, 777u);
    uds_db_return_uu(b);

    // The store files hold keys: only their owner may read them.
    struct stat st{};
    ASSERT_EQ(stat((root.data() + "/accounts.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The domain and user records keep, in the server's domain and account
// records, the bytes a held ticket stores them as.
TEST_F(UdsDb, DomainAndUserRecordsAreStoredAsInAHeldTicket)
{
    static T_Ticket t;
    // The user record is compared below as a whole struct, padding included, so the ticket starts
    // from zero bytes just as unpacking clears its target.
    memset(&t, 0, sizeof t);
    t.domain = test_stored_domain();
    t.user = test_stored_user();
    const T_TkDomain& d = t.domain;
    const T_TkUser& u = t.user;
    uint8_t held[kTicketStored];
    tkt_store_ticket(held, &t);

    static T_UdsAccount acc;
    memset(&acc, 0, sizeof acc);
    acc.head = u;
    uint8_t rec[kUdsAccountSize];
    uds_account_pack(rec, &acc);
    // The account record opens with the 212-byte user record, which a stored ticket holds from
    // offset 276. Equal bytes here mean that both forms share one layout, so changing it for one
    // changes it for the other.
    EXPECT_EQ(memcmp(rec, held + 276, 212), 0);
    static T_UdsAccount back;
    uds_account_unpack(&back, rec);
    EXPECT_EQ(memcmp(&back.head, &u, sizeof u), 0);

    static T_UdsDbtkd dom;
    memset(&dom, 0, sizeof dom);
    dom.svc_type = 1;
    strcpy(dom.svc_host, "uds.example.org");
    dom.info.rec = d;
    ASSERT_TRUE(uds_db_put_dbtkd(&dom));
    uint32_t key[kUdsDbtkdKeyWords];
    uds_dbtkd_dbkey(key, 1, "uds.example.org", "example.org");
    T_Dbl* dbl = nullptr;
    const uint8_t* raw = db_search(g_uds_dbtkd, key, &dbl);
    ASSERT_NE(raw, nullptr);
    // The domain record takes 76 bytes: from 72 in the server's domain record and from 112 in a
    // stored ticket.
    EXPECT_EQ(memcmp(raw + 72, held + 112, 76), 0);
    db_return_data(g_uds_dbtkd, dbl, true);
    // The key is built from type, host and domain, so address and port can stay zero in this
    // lookup.
    const T_Svcl svcl{0, 0, 1, "uds.example.org"};
    T_UdsDbtkd* got = uds_db_select_dbtkd("example.org", &svcl);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(memcmp(&got->info.rec, &d, sizeof d), 0);
    uds_db_return_dbtkd(got);
}

// A fetched account holds its database entry until it is given back, once;
// a second give-back of the same entry would let a later holder's copy go.
using UdsDbDeathTest = UdsDb;

// googletest runs suites whose name ends in DeathTest ahead of the others, which is what the
// second name for the fixture gives.
TEST_F(UdsDbDeathTest, AccountGivenBackTwiceStops)
{
    ASSERT_EQ(make("carol", "carol@example.org"), 1u);
    T_UdsAccount* a = uds_db_select_name("example.org", "carol");
    ASSERT_NE(a, nullptr);
    // The byte copy carries the same entry handle, so the second give-back can name the entry
    // without touching the account already given back.
    auto* copy = static_cast<T_UdsAccount*>(malloc(sizeof *a));
    memcpy(copy, a, sizeof *a);
    uds_db_return_uu(a);
    DK_EXPECT_ASSERT("holders >= 0", uds_db_return_uu(copy));
    free(copy);
}

TEST_F(UdsDb, RestartDerivesCountersAndTheNextAccountGetsTheNextNumber)
{
    ASSERT_EQ(make("alice", "a@x.org"), 1u);
    ASSERT_EQ(make("bob", "b@x.org"), 2u);
    ASSERT_EQ(make("carol", "c@x.org"), 3u);
    T_UdsAccount* b = uds_db_select_name("example.org", "bob");
    ASSERT_NE(b, nullptr);
    // A disabled account keeps its number but is not counted as active, so after the scan the
    // highest number is 3 and the active count 2.
    b->disabled = 1;
    ASSERT_TRUE(uds_db_update_user(b));
    uds_db_return_uu(b);

    reopen();
    EXPECT_EQ(g_uds_max_account, 3u);
    EXPECT_EQ(g_uds_active_accounts, 2u);
    T_UdsAccount* a = uds_db_select_name("example.org", "alice");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(memcmp(a->k, kK, 16), 0);
    uds_db_return_uu(a);
    // The next number follows the highest one in use, not the active count: counting from 2 would
    // hand out 3, which is carol's.
    EXPECT_EQ(make("dave", "d@x.org"), 4u);
}

TEST_F(UdsDb, AccountLimitsRefuseAndLeaveTheCountersAlone)
{
    ASSERT_EQ(make("alice", "a@x.org"), 1u);
    struct Case {
        uint32_t user_limit, active_limit;
        int32_t error;
    } cases[] = {{1, 100, kUdsR_TotalLimit}, {100, 1, kUdsR_ActiveLimit}};
    for (const Case& c : cases) {
        g_uds_tkd_user_limit = c.user_limit;
        g_uds_active_limit = c.active_limit;
        int32_t error = 0;
        EXPECT_EQ(make("bob", "b@x.org", &error), 0u);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(g_uds_max_account, 1u);
        EXPECT_EQ(g_uds_active_accounts, 1u);
        // Number 2 is the one bob would have been given.
        EXPECT_TRUE(nothing_of("bob", "b@x.org", 2));
    }
}

// Every write or sync of a creation fails in turn: the creation either
// succeeds whole or leaves nothing and the number unused.
TEST_F(UdsDb, CreationIsAllOrNothingWhateverStepFails)
{
    ASSERT_EQ(make("alice", "a@x.org"), 1u);
    int failures = 0;
    for (HostFileOp op : {kFopWrite, kFopFsync}) {
        host_file_fault_clear();
        // A creation without faults counts how many calls of this kind one account takes; the loop
        // then fails the first, the second and so on up to that count. The clear before it starts
        // the count anew.
        ASSERT_NE(make(op == kFopWrite ? "probew" : "probef", op == kFopWrite ? "pw@x.org" : "pf@x.org"), 0u);
        uint32_t calls = host_file_fault_calls(op);
        ASSERT_GT(calls, 2u);
        for (uint32_t nth = 1; nth <= calls; nth++) {
            // The name carries both the operation and the position, so no round meets a name or
            // address left by an earlier one, and a refusal can come only from the fault.
            std::string name = "u" + std::to_string(op) + "x" + std::to_string(nth);
            std::string email = name + "@x.org";
            host_file_fault_clear();
            host_file_fault_fail(op, nth);
            int32_t error = 0;
            uint32_t before = g_uds_max_account;
            uint32_t n = make(name.c_str(), email.c_str(), &error);
            // Disarmed before the lookups, so that they see what the creation left behind and not
            // a fresh fault.
            host_file_fault_clear();
            // Either outcome is accepted, as long as it is complete: on failure the number is back
            // and all three lookups are empty, on success name and address lead to the same
            // account.
            if (n == 0) {
                failures++;
                EXPECT_EQ(error, kUdsR_WriteFailed);
                EXPECT_EQ(g_uds_max_account, before);
                EXPECT_TRUE(nothing_of(name.c_str(), email.c_str(), before + 1)) << "nth " << nth;
            } else {
                T_UdsAccount* a = uds_db_select_name("example.org", name.c_str());
                T_UdsAccount* b = uds_db_select_email(email.c_str(), nullptr, nullptr, nullptr, nullptr);
                EXPECT_TRUE(a && b && a->head.account_id == n && b->head.account_id == n) << "nth " << nth;
                uds_db_return_uu(a);
                uds_db_return_uu(b);
            }
        }
    }
    // Guards against a run in which the faults never took effect and all the rounds simply
    // succeeded.
    EXPECT_GT(failures, 2);
    uint32_t before = g_uds_max_account;
    reopen();   // nothing half made comes back either
    EXPECT_EQ(g_uds_max_account, before);
    // No account here is disabled and a failed creation takes both counters back by one, so the
    // active count equals the highest number.
    EXPECT_EQ(g_uds_active_accounts, before);
}

// Zero keys are an empty password's: no writer may store them for an
// account that can log on. A disabled account is still written.
TEST_F(UdsDb, ZeroKeysAreStoredOnlyForADisabledAccount)
{
    ASSERT_EQ(make("alice", "a@x.org"), 1u);
    const uint8_t zero[16] = {};
    // One zero key is enough for a refusal, so the pairs cover both keys zero, K alone and P
    // alone.
    const struct {
        const uint8_t* k;
        const uint8_t* p;
    } pairs[] = {{zero, zero}, {zero, kP}, {kK, zero}};
    for (const auto& pair : pairs) {
        T_UName n{};
        strcpy(n.name, "bob");
        int32_t error = 0;
        EXPECT_EQ(uds_db_create_account("example.org", &n, pair.k, pair.p, "b@x.org", nullptr, 0, nullptr, nullptr, 0,
                                        0, &error),
                  0u);
        EXPECT_EQ(error, kUdsR_WriteFailed);
        EXPECT_TRUE(nothing_of("bob", "b@x.org", 2));
        // Creation takes number 2 before the keys are checked in packing, so the counters are back
        // at 1 only because the refusal gives the number back.
        EXPECT_EQ(g_uds_max_account, 1u);
        EXPECT_EQ(g_uds_active_accounts, 1u);

        T_UdsAccount* a = uds_db_select_name("example.org", "alice");
        ASSERT_NE(a, nullptr);
        memcpy(a->k, pair.k, 16);
        memcpy(a->p, pair.p, 16);
        EXPECT_FALSE(uds_db_update_user(a));
        uds_db_return_uu(a);
        // Fetched anew to show that the refused update left the stored keys alone, although the
        // copy given back held the bad ones.
        a = uds_db_select_name("example.org", "alice");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(memcmp(a->k, kK, 16), 0);
        EXPECT_EQ(memcmp(a->p, kP, 16), 0);
        uds_db_return_uu(a);
    }
    T_UdsAccount* a = uds_db_select_name("example.org", "alice");
    ASSERT_NE(a, nullptr);
    memset(a->k, 0, 16);
    memset(a->p, 0, 16);
    // The same zero keys now pass, and the disabled flag is the difference.
    a->disabled = 1;
    EXPECT_TRUE(uds_db_update_user(a));
    uds_db_return_uu(a);
    a = uds_db_select_name("example.org", "alice");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->disabled, 1);
    uds_db_return_uu(a);
    EXPECT_EQ(make("bob", "b@x.org"), 2u) << "the refusals gave their numbers back";
}

TEST_F(UdsDb, ANameOrAddressInUseRefusesTheWholeAccount)
{
    ASSERT_EQ(make("alice", "a@x.org"), 1u);
    int32_t error = 0;
    // The name key is built from the lower-cased name, so "Alice" collides with the stored
    // "alice".
    EXPECT_EQ(make("Alice", "other@x.org", &error), 0u);
    EXPECT_EQ(error, kUdsR_WriteFailed);
    // The name bob is free and goes in before the address is refused, so this failure has to take
    // the name entry and the account record out again.
    EXPECT_EQ(make("bob", "a@x.org", &error), 0u);
    EXPECT_EQ(error, kUdsR_WriteFailed);
    EXPECT_TRUE(nothing_of("bob", "nothing@x.org", 2));
    EXPECT_EQ(g_uds_max_account, 1u);
    EXPECT_EQ(make("bob", "b@x.org"), 2u);
}

TEST_F(UdsDb, AddressesDieWhenChangedAndGoWhenTheirAccountIsDeleted)
{
    ASSERT_EQ(make("alice", "a@x.org"), 1u);
    ASSERT_EQ(make("bob", "b@x.org"), 2u);

    // Changing alice's address leaves the old one dead.
    T_UdsAccount* a = uds_db_select_name("example.org", "alice");
    // Changes the address index and the address in the fetched copy; the update that follows
    // writes the copy itself.
    ASSERT_TRUE(uds_db_update_email(a, "new@x.org"));
    EXPECT_STREQ(a->email, "new@x.org");
    ASSERT_TRUE(uds_db_update_user(a));
    uds_db_return_uu(a);
    int32_t dead = 0, count = 0, slot = 0;
    EXPECT_EQ(uds_db_select_email("a@x.org", &dead, &count, &slot, nullptr), nullptr);
    // A null result has two meanings, told apart by this flag: 1 for an entry that exists but
    // names no account, 0 for an address with no entry.
    EXPECT_EQ(dead, 1);
    T_UdsAccount* again = uds_db_select_email("new@x.org", &dead, nullptr, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dead, 0);
    EXPECT_EQ(again->head.account_id, 1u);
    uds_db_return_uu(again);
    int32_t error = 0;
    EXPECT_EQ(make("carol", "a@x.org", &error), 3u) << "a dead address is given to a new account";

    // Deleting bob (slot count 0) removes his address entirely.
    T_UdsAccount* b = uds_db_select_name("example.org", "bob");
    ASSERT_NE(b, nullptr);
    // Takes the fetched account over, so no give-back follows.
    uds_db_delete_account(b);
    EXPECT_TRUE(nothing_of("bob", "b@x.org", 2));
    EXPECT_EQ(uds_db_select_email("b@x.org", &dead, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(dead, 0);
    // Deleting bob does not free his number: the highest number stays 3 after carol, and the next
    // account gets 4.
    EXPECT_EQ(make("bob2", "b@x.org"), 4u);
}

TEST_F(UdsDb, LaterSlotsNameAccountsWhenSlotZeroIsDead)
{
    ASSERT_EQ(make("alice", "a@x.org"), 1u);
    ASSERT_EQ(make("bob", "b@x.org"), 2u);
    // The fields are domain id, account, address, slot, slot count and last byte; account 0 marks
    // the entry dead. The slot is part of the key, so the three entries of one address are
    // separate records.
    T_UdsEmail zero{2, 0, "shared@x.org", 0, 2, 0};     // dead, two further slots
    T_UdsEmail one{2, 0, "shared@x.org", 1, 0, 0};      // dead too
    T_UdsEmail two{2, 2, "shared@x.org", 2, 0, 7};      // bob
    ASSERT_TRUE(uds_db_create_email_ema(&zero));
    ASSERT_TRUE(uds_db_create_email_ema(&one));
    ASSERT_TRUE(uds_db_create_email_ema(&two));
    int32_t dead = -1, count = -1, slot = -1;
    uint8_t last = 0;
    // Slot 0 is dead but announces two further slots, so the search goes on: slot 1 is dead too,
    // and slot 2 names bob. The count reported is the one from slot 0, while slot and last byte
    // come from the entry that matched.
    T_UdsAccount* a = uds_db_select_email("shared@x.org", &dead, &count, &slot, &last);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->head.account_id, 2u);
    EXPECT_EQ(dead, 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(last, 7);
    uds_db_return_uu(a);

    // Another account may not take a live entry; a dead one comes back to life.
    T_UdsEmail steal{2, 1, "shared@x.org", 2, 0, 0};
    EXPECT_FALSE(uds_db_create_email_ema(&steal));
    T_UdsEmail revive{2, 1, "shared@x.org", 1, 0, 0};
    EXPECT_TRUE(uds_db_create_email_ema(&revive));
    // Asks for slot 1 directly; a search from slot 0 would not show which entry had answered.
    T_UdsAccount* r = uds_db_select_email_i("shared@x.org", 1, &dead, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->head.account_id, 1u);
    uds_db_return_uu(r);
}

TEST_F(UdsDb, AFailedAddressChangeKeepsTheOldAddressLive)
{
    int failures = 0;
    // Each round uses a new account and fails a later write, so the change is stopped at different
    // steps. A round whose fault comes after the last write succeeds, and the checks follow
    // whichever result was returned.
    for (uint32_t nth = 1; nth <= 5; nth++) {
        std::string name = "u" + std::to_string(nth), old_mail = name + "@x.org", new_mail = name + "@new.org";
        ASSERT_NE(make(name.c_str(), old_mail.c_str()), 0u);
        T_UdsAccount* a = uds_db_select_name("example.org", name.c_str());
        ASSERT_NE(a, nullptr);
        host_file_fault_fail(kFopWrite, nth);
        bool ok = uds_db_update_email(a, new_mail.c_str());
        host_file_fault_clear();
        EXPECT_STREQ(a->email, ok ? new_mail.c_str() : old_mail.c_str());
        uds_db_return_uu(a);
        int32_t dead = 0;
        T_UdsAccount* old_acc = uds_db_select_email(old_mail.c_str(), &dead, nullptr, nullptr, nullptr);
        EXPECT_EQ(old_acc != nullptr, !ok) << "nth " << nth;
        // After a successful change the old entry stays as a dead one; after a failed change it is
        // live.
        EXPECT_EQ(dead, ok ? 1 : 0);
        T_UdsAccount* new_acc = uds_db_select_email(new_mail.c_str(), &dead, nullptr, nullptr, nullptr);
        EXPECT_EQ(new_acc != nullptr, ok) << "nth " << nth;
        EXPECT_EQ(dead, 0) << "a failed change leaves the new address absent";
        uds_db_return_uu(old_acc);
        uds_db_return_uu(new_acc);
        if (!ok) failures++;
    }
    EXPECT_GT(failures, 0);
}

TEST_F(UdsDb, ReservedNames)
{
    ASSERT_TRUE(com_db_rname_add("Admin"));
    struct Case {
        const char* name;
        // The built-in word is matched anywhere in a name and without case, so "xDorNaky" is
        // reserved while "dornal" is not. An added name is matched whole, so "admins" stays free
        // beside "Admin".
        bool reserved;
    } cases[] = {{"dornak", true}, {"DORNAK", true}, {"xDorNaky", true}, {"dornakfan", true},
                 {"dornal", false}, {"admin", true},  {"ADMIN", true},     {"admins", false}};
    for (const Case& c : cases) EXPECT_EQ(com_db_rname_is_reserved(c.name), c.reserved) << c.name;
}

TEST_F(UdsDb, PinCodesAreFourDigits)
{
    struct Case {
        uint16_t value;
        const char* pin;
    } cases[] = {{65535, "6553"}, {7, "1007"}, {999, "1999"}, {1000, "1000"}, {12345, "1234"}};
    for (const Case& c : cases) {
        unsigned char pin[4];
        uds_pin_code(c.value, pin);
        // The PIN has no NUL after it, so the length is passed.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), 4), c.pin);
    }
    // All four bytes are set, so the PIN is kept; one zero byte among them would have a new one
    // drawn.
    T_UName kept{"x", {'4', '2', '4', '2'}};
    uds_make_pin(&kept);
    EXPECT_EQ(memcmp(kept.pin, "4242", 4), 0);
    // Eight digits and the NUL that is written at index n, so the buffer needs one byte more than
    // the count.
    char pass[9];
    uds_make_digit_pass(pass, 8);
    EXPECT_EQ(strlen(pass), 8u);
    EXPECT_EQ(strspn(pass, "0123456789"), 8u);
}

TEST_F(UdsDb, ProvisionalUsersAndVirtualDomains)
{
    T_UdsPuser pu{};
    pu.time = 1000;
    pu.address = 0x0A000001;
    strcpy(pu.name, "Newbie");
    strcpy(pu.email, "n@x.org");
    strcpy(pu.email_pass, "123456");
    pu.state = kUdsPu_New;
    ASSERT_TRUE(uds_db_create_puser(&pu));
    T_UdsPuser* got = uds_db_select_puser("NEWBIE");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->email_pass, "123456");
    got->state = kUdsPu_Expired;
    EXPECT_TRUE(uds_db_update_puser(got));
    // The second argument decides what becomes of the record: false keeps it for the next lookup,
    // true further down removes it.
    uds_db_return_puser(got, false);
    got = uds_db_select_puser("newbie");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->state, kUdsPu_Expired);
    uds_db_return_puser(got, true);
    EXPECT_EQ(uds_db_select_puser("newbie"), nullptr);

    uint32_t addr = 0;
    uint16_t port = 0;
    EXPECT_FALSE(uds_db_select_virtd("other.org", &addr, &port));
    ASSERT_TRUE(uds_db_put_virtd("other.org", 0x7F000102, 9946));
    EXPECT_TRUE(uds_db_select_virtd("other.org", &addr, &port));
    EXPECT_EQ(addr, 0x7F000102u);
    EXPECT_EQ(port, 9946);
    // Closes ahead of TearDown, which closes again, so a second close has to be harmless.
    uds_db_close();
    EXPECT_FALSE(uds_db_select_virtd("other.org", &addr, &port));   // no database: no answer
}

TEST_F(UdsDb, AccountLogLinesHaveElevenFieldsAndNoKeys)
{
    std::string path = root.base() + "/acc.log";
    ASSERT_TRUE(uds_acc_log_open(path.c_str()));
    // The address contains a comma and a line break, the two characters that would add a field or
    // split the line if they were logged as they are. The guest password is there to be searched
    // for in the log.
    ASSERT_EQ(make("alice", "a,b\n1@x.org", nullptr, "secretguest"), 1u);
    T_UdsAccount* a = uds_db_select_name("example.org", "alice");
    ASSERT_NE(a, nullptr);
    uds_db_delete_account(a);
    // Closing flushes the buffered lines before the file is read back, and clearing the pointer
    // keeps later log calls off the closed stream.
    fclose(g_uds_acc_log);
    g_uds_acc_log = nullptr;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& l : lines) {
        // Ten commas separate eleven fields.
        EXPECT_EQ(std::count(l.begin(), l.end(), ','), 10) << l;
        EXPECT_EQ(l.find("secretguest"), std::string::npos);
    }
    // The first field is the kind of event: 0 for the account made, 3 for the account deleted.
    EXPECT_EQ(lines[0].rfind("0,", 0), 0u);
    EXPECT_EQ(lines[1].rfind("3,", 0), 0u);
    EXPECT_NE(lines[0].find(",2,1,"), std::string::npos);   // domain id, account number
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
