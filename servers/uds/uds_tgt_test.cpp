// Ticket-granting tickets end to end: requests made with the client's
// encoder, answered by the server, opened with the client's reader under
// the session key; which key pair a request matches (main, provisional,
// equal partial keys, guest, a provisional user confirming its address);
// refusals with their codes; machine identifiers and their kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "host/clock.h"
#include "host/file_fault.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_machine_id.h"
#include "servers/uds/uds_tgt.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/uds_world.h"

namespace {

using uds_world::TgtAsk;

struct Answer {
    int32_t code;        // the error code, or the client reader's code for a ticket
    bool ticket;
    T_Ticket t;
    uint32_t length;
};

class UdsTgt : public ::testing::Test {
protected:
    void SetUp() override
    {
        core_fake::reset_ttp();
        alice = w.add_account("alice", "secret", "alice@example.org", "guestpw");
        ASSERT_NE(alice, 0u);
    }

    Answer ask(const TgtAsk& a)
    {
        uint8_t req[512], s[16], reply[kUdsReplyBuffer];
        uint32_t n = uds_world::tgt_request(a, req, sizeof req, s);
        uint32_t len = sizeof reply;
        uds_proc_request(w.client(), nullptr, req, req + n, reply, &len);
        Answer out{};
        out.length = len;
        out.code = uds_world::reply_code(reply, len);
        if (out.code < 0) {
            out.ticket = true;
            out.code = uds_world::open_tgt(reply, len, s, &out.t);
        }
        return out;
    }

    // The stored account (a copy).
    T_UdsAccount stored(const char* name = "alice")
    {
        T_UdsAccount* a = uds_db_select_name(uds_world::kDomain, name);
        T_UdsAccount copy{};
        if (a) copy = *a;
        uds_db_return_uu(a);
        return copy;
    }

    template <class F>
    void edit(F f, const char* name = "alice")
    {
        T_UdsAccount* a = uds_db_select_name(uds_world::kDomain, name);
        ASSERT_NE(a, nullptr);
        f(a);
        ASSERT_TRUE(uds_db_update_user(a));
        uds_db_return_uu(a);
    }

    // A live password recovery of the name, its password mailed to it.
    void recovery(const char* name, const char* email_pass)
    {
        g_uds_puser_expire_secs = 86400;
        T_UdsPuser pu{};
        pu.time = uds_world::kNow;
        pu.state = kUdsPu_RecoverByName;
        snprintf(pu.name, sizeof pu.name, "%s", name);
        snprintf(pu.email, sizeof pu.email, "%s@example.org", name);
        snprintf(pu.email_pass, sizeof pu.email_pass, "%s", email_pass);
        ASSERT_TRUE(uds_db_create_puser(&pu));
    }

    uds_world::World w;
    uint32_t alice = 0;
};

TEST_F(UdsTgt, IssuedTicketOpensWithTheClientReaderUnderItsSessionKey)
{
    TgtAsk a;
    memcpy(a.machine_id, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    Answer r = ask(a);
    ASSERT_TRUE(r.ticket);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.t.user.account_id, alice);
    EXPECT_STREQ(r.t.user.names[0].name, "alice");
    EXPECT_EQ(r.t.user.flags & (kUdsFlagCreated | kUdsFlagGuest), 0u);
    EXPECT_EQ(r.t.user.expiry, uds_world::kNow + kUdsTgtLifetime);
    EXPECT_STREQ(r.t.email, "alice@example.org");
    EXPECT_EQ(r.t.auth_id, 1u);

    T_UdsAccount acc = stored();
    EXPECT_EQ(acc.tgt_issued, 1);
    EXPECT_EQ(acc.head.issue, uds_world::kNow);
    EXPECT_EQ(memcmp(acc.head.key, r.t.user.key, 16), 0);
    // The client part carries the private identifier, the store both.
    EXPECT_EQ(memcmp(r.t.user.id, acc.private_id, 8), 0);
    EXPECT_NE(memcmp(acc.private_id, acc.head.id, 8), 0);
    EXPECT_EQ(acc.id_kind, kUdsMidOther);
    EXPECT_EQ(acc.head.id[0] & 0xC0, 0);
}

TEST_F(UdsTgt, RefusalsCarryTheirCodes)
{
    edit([](T_UdsAccount* a) { a->disabled = 1; }, "alice");
    ASSERT_NE(w.add_account("carol", "secret", "carol@example.org"), 0u);   // no guest password
    struct Case {
        const char* what;
        TgtAsk ask;
        int32_t code;
    } cases[] = {
        {"wrong password", TgtAsk{uds_world::kDomain, "carol", "wrong"}, kUdsR_GuestRefused},
        {"unknown user", TgtAsk{uds_world::kDomain, "nobody", "secret"}, kUdsR_UnknownAccount},
        {"disabled account", TgtAsk{uds_world::kDomain, "alice", "secret"}, kUdsR_UnknownAccount},
        {"guest of an account without a guest key", TgtAsk{uds_world::kDomain, "carol", "", 0, {}, {}, true},
         kUdsR_GuestRefused},
        {"181 s ahead", TgtAsk{uds_world::kDomain, "carol", "secret", uds_world::kNow + 181}, kUdsR_ClockSkew},
        {"181 s behind", TgtAsk{uds_world::kDomain, "carol", "secret", uds_world::kNow - 181}, kUdsR_ClockSkew},
    };
    for (const Case& c : cases) {
        Answer r = ask(c.ask);
        EXPECT_FALSE(r.ticket) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
        if (c.code == kUdsR_ClockSkew) {
            EXPECT_EQ(r.length, 12u) << "the server's time follows";
        }
    }
    EXPECT_EQ(stored("carol").tgt_issued, 0) << "a refused request stores nothing";
    Answer r = ask(TgtAsk{uds_world::kDomain, "carol", "secret", uds_world::kNow - 180});
    EXPECT_TRUE(r.ticket);
    EXPECT_EQ(r.code, 0);
}

TEST_F(UdsTgt, GuestTicketUsesTheGuestPairAndStoresNothing)
{
    T_UdsAccount before = stored();
    Answer r = ask(TgtAsk{uds_world::kDomain, "alice", "guestpw", 0, {}, {}, true});
    ASSERT_TRUE(r.ticket);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.t.user.flags, kUdsFlagGuest);
    T_UdsAccount after = stored();
    EXPECT_EQ(memcmp(before.head.key, after.head.key, 16), 0);
    EXPECT_EQ(after.head.issue, before.head.issue);
    EXPECT_EQ(after.tgt_issued, 0);

    g_uds_guest_limit = 0;
    r = ask(TgtAsk{uds_world::kDomain, "alice", "guestpw", 0, {}, {}, true});
    EXPECT_EQ(r.code, kUdsR_GuestRefused);
}

TEST_F(UdsTgt, EqualPartialKeysAlternateBetweenTheTwoPasswords)
{
    // The partial key reads only the first five characters: both give one.
    uint8_t pk[16], pp[16];
    tkt_set_keys("secretzz", uds_world::kDomain, pk, pp);
    edit([&](T_UdsAccount* a) {
        ASSERT_EQ(memcmp(pp, a->p, 16), 0);
        memcpy(a->prov_k, pk, 16);
        memcpy(a->prov_p, pp, 16);
        a->prov_time = uds_world::kNow - 10;
        a->partials_equal = 1;
    });
    // Turns start with the main key and then alternate; a client opens its
    // ticket only when the turn's key is its own.
    EXPECT_EQ(ask(TgtAsk{uds_world::kDomain, "alice", "secret"}).code, 0);
    EXPECT_NE(ask(TgtAsk{uds_world::kDomain, "alice", "secret"}).code, 0);
    EXPECT_NE(ask(TgtAsk{uds_world::kDomain, "alice", "secretzz"}).code, 0);
    EXPECT_EQ(ask(TgtAsk{uds_world::kDomain, "alice", "secretzz"}).code, 0);
    EXPECT_EQ(stored().partials_equal, 1);
}

TEST_F(UdsTgt, ProvisionalPairIsPromotedOnlyAfterFourteenDays)
{
    uint8_t nk[16], np[16];
    tkt_set_keys("another", uds_world::kDomain, nk, np);
    for (uint32_t age : {kUdsProvPromoteAge, kUdsProvPromoteAge + 1}) {
        edit([&](T_UdsAccount* a) {
            tkt_set_keys("secret", uds_world::kDomain, a->k, a->p);
            memcpy(a->prov_k, nk, 16);
            memcpy(a->prov_p, np, 16);
            a->prov_time = uds_world::kNow - age;
            a->partials_equal = 0;
        });
        Answer r = ask(TgtAsk{uds_world::kDomain, "alice", "another"});
        ASSERT_TRUE(r.ticket);
        EXPECT_EQ(r.code, 0);
        T_UdsAccount acc = stored();
        const bool promoted = age > kUdsProvPromoteAge;
        EXPECT_EQ(memcmp(acc.k, nk, 16) == 0, promoted) << age;
        EXPECT_EQ(acc.prov_time == 0, promoted) << age;
        EXPECT_EQ(acc.alternation, 1);
    }
    // A logon with the main password cancels a pending provisional pair.
    edit([&](T_UdsAccount* a) {
        memcpy(a->prov_k, nk, 16);
        memcpy(a->prov_p, np, 16);
        a->prov_time = uds_world::kNow - 5;
    });
    EXPECT_EQ(ask(TgtAsk{uds_world::kDomain, "alice", "another"}).code, 0);   // now the main password
    EXPECT_EQ(stored().prov_time, 0u);
    EXPECT_EQ(stored().alternation, 0);
}

// A ticket's own fields (its user key, issue time, machine identifiers)
// are written without waiting for the disk: a repeat logon makes no sync,
// and a power loss then leaves an account that still logs on, with the
// last ticket's key or the one before. Every change to the account itself
// waits for the disk.
TEST_F(UdsTgt, OnlyAccountChangesWaitForTheDisk)
{
    auto syncs_of = [&](const TgtAsk& a, int32_t* code) {
        host_file_fault_clear();
        *code = ask(a).code;
        return host_file_fault_calls(kFopFsync);
    };
    int32_t code = -1;
    EXPECT_GT(syncs_of(TgtAsk{}, &code), 0u) << "the first ticket marks the account";
    EXPECT_EQ(code, 0);
    const T_UdsAccount first = stored();

    host_file_crash_arm(0, 7, kCrashDrop);
    EXPECT_EQ(syncs_of(TgtAsk{}, &code), 0u) << "a repeat logon";
    EXPECT_EQ(code, 0);
    const T_UdsAccount second = stored();
    ASSERT_NE(memcmp(first.head.key, second.head.key, 16), 0);
    host_file_crash_now();
    uds_db_close();
    ASSERT_TRUE(uds_db_open("Dornak:"));
    const T_UdsAccount after = stored();
    EXPECT_EQ(memcmp(after.k, first.k, 16), 0);
    EXPECT_EQ(memcmp(after.p, first.p, 16), 0);
    EXPECT_TRUE(memcmp(after.head.key, first.head.key, 16) == 0 || memcmp(after.head.key, second.head.key, 16) == 0);
    EXPECT_EQ(ask(TgtAsk{}).code, 0);

    // Account changes: a password reset by a recovery, a provisional pair
    // promoted, a pending one dropped by a logon with the main password.
    uint8_t nk[16], np[16];
    tkt_set_keys("another", uds_world::kDomain, nk, np);
    struct Case {
        const char* what;
        std::function<void()> before;
        const char* password;
    } cases[] = {
        {"recovery", [&] { recovery("alice", "135791"); }, "135791"},
        {"promotion",
         [&] {
             edit([&](T_UdsAccount* a) {
                 memcpy(a->prov_k, nk, 16);
                 memcpy(a->prov_p, np, 16);
                 a->prov_time = uds_world::kNow - kUdsProvPromoteAge - 1;
             });
         },
         "another"},
        {"provisional pair dropped",
         [&] {
             edit([&](T_UdsAccount* a) {
                 memcpy(a->prov_k, nk, 16);
                 memcpy(a->prov_p, np, 16);
                 a->prov_time = uds_world::kNow - 5;
             });
         },
         "another"},
    };
    for (const Case& c : cases) {
        c.before();
        const T_UdsAccount was = stored();
        EXPECT_GT(syncs_of(TgtAsk{uds_world::kDomain, "alice", c.password}, &code), 0u) << c.what;
        EXPECT_EQ(code, 0) << c.what;
        const T_UdsAccount now = stored();
        EXPECT_TRUE(memcmp(now.k, was.k, 16) != 0 || now.prov_time != was.prov_time) << c.what;
    }
}

TEST_F(UdsTgt, ConfirmedProvisionalUserGetsAnAccountAndEmptyKeysNeverResetIt)
{
    T_UdsPuser pu{};
    pu.time = uds_world::kNow - 60;
    strcpy(pu.name, "bob");
    strcpy(pu.email, "bob@example.org");
    strcpy(pu.email_pass, "123456");
    strcpy(pu.user_pass, "654321");
    ASSERT_TRUE(uds_db_create_puser(&pu));
    g_uds_puser_expire_secs = 86400;

    Answer r = ask(TgtAsk{uds_world::kDomain, "bob", "123456"});
    ASSERT_TRUE(r.ticket);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.t.user.flags & kUdsFlagCreated, kUdsFlagCreated);
    EXPECT_STREQ(r.t.email, "bob@example.org");
    T_UdsAccount bob = stored("bob");
    EXPECT_EQ(bob.head.account_id, r.t.user.account_id);
    EXPECT_EQ(strlen(bob.guest_pass), 8u);

    // The notice was not queued: the provisional user stays, its e-mail
    // password cleared, its user password now the guest password.
    T_UdsPuser* kept = uds_db_select_puser("bob");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->state, kUdsPu_MadeConfirmed);
    EXPECT_EQ(kept->email_pass[0], '\0');
    EXPECT_STREQ(kept->user_pass, bob.guest_pass);
    uds_db_return_puser(kept, false);

    // An empty password's all-zero keys match the cleared e-mail password:
    // refused, the account's keys untouched.
    r = ask(TgtAsk{uds_world::kDomain, "bob", ""});
    EXPECT_FALSE(r.ticket);
    EXPECT_EQ(r.code, kTk_BadSession);
    EXPECT_EQ(memcmp(stored("bob").k, bob.k, 16), 0);
    EXPECT_EQ(ask(TgtAsk{uds_world::kDomain, "bob", "123456"}).code, 0);
}

// A zero pair, as an older server could store one, is what an empty
// password gives: a logon with it is refused as a wrong password is, and
// nothing is stored.
TEST_F(UdsTgt, ZeroKeyPairRefusesTheEmptyPassword)
{
    ASSERT_NE(w.add_account("carol", "secret", "carol@example.org"), 0u);
    ASSERT_TRUE(uds_world::store_without_keys("carol"));
    edit([](T_UdsAccount* a) {
        memset(a->prov_k, 0, 16);
        memset(a->prov_p, 0, 16);
        a->prov_time = uds_world::kNow - 10;
    });
    for (const char* name : {"carol", "alice"}) {   // main pair zero, provisional pair zero
        Answer r = ask(TgtAsk{uds_world::kDomain, name, ""});
        EXPECT_FALSE(r.ticket) << name;
        EXPECT_EQ(r.code, kTk_BadSession) << name;
        EXPECT_EQ(stored(name).tgt_issued, 0) << name;
    }
    EXPECT_EQ(ask(TgtAsk{uds_world::kDomain, "alice", "secret"}).code, 0) << "its main pair still opens";

    // A recovery through e-mail still gives the keyless account a password.
    recovery("carol", "123456");
    EXPECT_EQ(ask(TgtAsk{uds_world::kDomain, "carol", "123456"}).code, 0);
    T_UdsAccount carol = stored("carol");
    EXPECT_FALSE(uds_keys_zero(carol.k, carol.p));
}

TEST_F(UdsTgt, ProvisionalUserConfirmsWithItsUserPasswordOrMeetsAnAddressInUse)
{
    g_uds_puser_expire_secs = 86400;
    T_UdsPuser pu{};
    pu.time = uds_world::kNow;
    strcpy(pu.name, "dave");
    strcpy(pu.email, "dave@example.org");
    // Partial keys read digits by two bits: 1 and 8 tell them apart.
    strcpy(pu.email_pass, "111111");
    strcpy(pu.user_pass, "888888");
    ASSERT_TRUE(uds_db_create_puser(&pu));
    Answer r = ask(TgtAsk{uds_world::kDomain, "dave", "888888"});
    ASSERT_EQ(r.code, 0);
    EXPECT_STREQ(r.t.email, "*dave@example.org") << "the address was never confirmed";

    strcpy(pu.name, "eve");
    strcpy(pu.email, "alice@example.org");   // alice's
    ASSERT_TRUE(uds_db_create_puser(&pu));
    r = ask(TgtAsk{uds_world::kDomain, "eve", "111111"});
    EXPECT_EQ(r.code, kUdsR_UnknownAccount);
    T_UdsAccount* none = uds_db_select_name(uds_world::kDomain, "eve");
    EXPECT_EQ(none, nullptr);
    uds_db_return_uu(none);
}

TEST_F(UdsTgt, MachineIdentifiersByKind)
{
    TgtAsk a;
    memcpy(a.machine_id, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    ASSERT_EQ(ask(a).code, 0);
    T_UdsAccount first = stored();
    ASSERT_EQ(ask(a).code, 0);
    T_UdsAccount second = stored();
    EXPECT_EQ(memcmp(first.head.id, second.head.id, 8), 0) << "same client identifier, same public one";
    EXPECT_EQ(second.id_kind, kUdsMidOther);
    EXPECT_EQ(second.id_changes, 0) << "an all-zero stored identifier never counts";

    memcpy(a.hw_hash, "\xA0\xB1\xC2\xD3\xE4\xF5\x06\x17", 8);
    ASSERT_EQ(ask(a).code, 0);
    T_UdsAccount hw = stored();
    EXPECT_EQ(hw.id_kind, kUdsMidHardware);
    EXPECT_EQ(hw.head.id[0] & 0x80, 0x80);
    EXPECT_EQ(hw.id_changes, 1);

    memcpy(a.hw_hash, "\xA0\xB1\xC2\xD3\xE4\xF5\x06\x18", 8);
    ASSERT_EQ(ask(a).code, 0);
    EXPECT_EQ(stored().id_changes, 2) << "another machine";

    // A refused hardware hash: made from the address and the time, so a
    // new one at every logon.
    memset(a.hw_hash, 0xFF, 8);
    ASSERT_EQ(ask(a).code, 0);
    T_UdsAccount r1 = stored();
    host_clock_fake_advance(1000);
    ASSERT_EQ(ask(a).code, 0);
    T_UdsAccount r2 = stored();
    EXPECT_EQ(r2.id_kind, kUdsMidOther);
    EXPECT_EQ(r2.head.id[0] & 0xC0, 0);
    EXPECT_NE(memcmp(r1.private_id, r2.private_id, 8), 0);
}

}  // namespace

namespace {

TEST(UdsMachineId, KeysAreSettingsThatChangeEveryDerivedIdentifier)
{
    uds_world::World w;
    uint8_t hw[16], pub[16];
    memcpy(hw, g_uds_mid_hw_key, 16);
    memcpy(pub, g_uds_mid_pub_key, 16);
    auto derive = [&](uint8_t first[8], uint8_t* kind) {
        uint8_t section[16] = {9, 8, 7, 6, 5, 4, 3, 2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x12};
        uds_make_machineID(w.client(), section, first, kind);
    };
    uint8_t a[8], b[8], c[8], kind = 0;
    derive(a, &kind);
    EXPECT_EQ(kind, kUdsMidHardware);
    uint8_t other[16] = {1};
    uds_set_machine_id_keys(other, pub);
    derive(b, &kind);
    uds_set_machine_id_keys(hw, other);
    derive(c, &kind);
    uds_set_machine_id_keys(hw, pub);
    EXPECT_NE(memcmp(a, b, 8), 0);
    EXPECT_NE(memcmp(a, c, 8), 0);
    derive(b, &kind);
    EXPECT_EQ(memcmp(a, b, 8), 0);
}

}  // namespace
