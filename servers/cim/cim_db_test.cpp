// The presence user store: the stored record's layout, new records, names
// found without case in their own domain only, the logged-on queue's
// order, records kept across a restart, and push queues.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bytes.h"
#include "servers/cim/cim_db.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cim_world.h"

namespace {

using namespace cim_world;

// Fields other than the id and the name stay zero. strcpy needs a name that fits the record's
// array.
T_TkDomain domain(uint32_t id, const char* name)
{
    T_TkDomain d{};
    d.domain_id = id;
    strcpy(d.name, name);
    return d;
}

// The one name, counted in name_count, is what the store's name lookups go by.
T_TkUser account(uint32_t id, const char* name)
{
    T_TkUser u{};
    u.account_id = id;
    u.issue = kNow;
    u.name_count = 1;
    strcpy(u.names[0].name, name);
    return u;
}

// gtest builds a new fixture for each test, so no test works on the World object of another.
class CimDb : public ::testing::Test {
protected:
    World w;
};

// The offsets are written out as numbers, so a field that moves in cim_cu_store fails here even
// when cim_cu_load moves with it. A round trip alone would not show that.
TEST_F(CimDb, TheStoredRecordKeepsItsFieldsAtTheirOffsets)
{
    T_CimCu u{};
    u.tkd = domain(2, "example.org");
    u.tku = account(77, "alice");
    u.ticket_reset = 0x01020304;
    u.online_seconds = 0x11;
    u.cmm[7] = 0x42;
    u.room_pin[0] = 0x99;
    u.status = 3;
    u.cmm_saved[0] = 0x0B;
    u.session.key[0] = 0xEE;   // never stored
    u.logged_on = 1;
    uint8_t rec[kCimCuStored];
    cim_cu_store(&u, rec);
    EXPECT_EQ(be_get32(rec + 28), 2u);
    EXPECT_EQ(be_get32(rec + 104), 77u);
    EXPECT_EQ(be_get32(rec + 84), 0x01020304u);
    EXPECT_EQ(be_get32(rec + 288), 0x11u);
    EXPECT_EQ(rec[305 + 7], 0x42);
    EXPECT_EQ(rec[364], 0x99);
    EXPECT_EQ(rec[515], 3);
    EXPECT_EQ(rec[666], 0x0B);
    EXPECT_EQ(rec[432], 0) << "the session key stays in memory";
    EXPECT_EQ(rec[512], 0) << "memory-only fields read back as zero";
    // back starts as zeros, so the values checked below can only come out of rec.
    T_CimCu back{};
    cim_cu_load(&back, rec);
    EXPECT_EQ(back.ticket_reset, 0x01020304u);
    EXPECT_EQ(back.tku.account_id, 77u);
    EXPECT_STREQ(back.tku.names[0].name, "alice");
    EXPECT_EQ(back.cmm_saved[0], 0x0B);
}

TEST_F(CimDb, NewRecordsSurviveARestartAndNamesMatchWithoutCaseInTheirDomain)
{
    T_TkDomain d = domain(2, "example.org");
    T_TkUser a = account(5, "Alice");
    T_CimCu* u = cim_db_create_user(&d, &a);
    ASSERT_NE(u, nullptr);
    for (uint8_t m : u->cmm) EXPECT_EQ(m, 2);
    T_TkUser b = account(6, "bob");
    T_CimCu* v = cim_db_create_user(&d, &b);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(memcmp(u->room_pin, v->room_pin, 4), 0);
    // The PIN is copied because u must not be used after its last return.
    uint8_t pin[4];
    memcpy(pin, u->room_pin, 4);
    u->logon_count = 3;
    // With now false the record is only marked. The write comes with cim_db_return_user below, and
    // the logon_count of 3 found after the restart proves it.
    cim_db_update_user(u, false);
    cim_db_return_user(u);
    cim_db_return_user(v);
    EXPECT_EQ(cim_db_loaded_count(), 0);

    w.restart();
    u = cim_db_select_name("example.org", "alice");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->tku.account_id, 5u);
    EXPECT_EQ(u->logon_count, 3u) << "a dirty record is written at its last return";
    EXPECT_EQ(memcmp(u->room_pin, pin, 4), 0);
    cim_db_return_user(u);
    // The name part matches without case, as alice found Alice above, but the domain must match
    // exactly.
    EXPECT_EQ(cim_db_select_name("EXAMPLE.org", "alice"), nullptr);
}

TEST_F(CimDb, TheLoggedOnQueueIsSortedByAccountThenDomain)
{
    T_CimCu x[4]{};
    // Account 4 comes twice and its domain 3 goes in before domain 2, so only a comparison of
    // domain ids can put (4, 2) ahead of (4, 3).
    const uint32_t ids[4][2] = {{9, 1}, {4, 3}, {4, 2}, {1, 7}};   // account, domain
    for (int i = 0; i < 4; i++) {
        x[i].tku.account_id = ids[i][0];
        x[i].tkd.domain_id = ids[i][1];
        cim_cuq_insert(&x[i]);
    }
    cim_cuq_insert(&x[1]);   // already queued: ignored
    EXPECT_EQ(g_cim_cuq.count, 4u);
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (T_CimCu* u = cim_cuq_head(); u; u = u->next) order.push_back({u->tku.account_id, u->tkd.domain_id});
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 7}, {4, 2}, {4, 3}, {9, 1}}));
    // The records live on this test's stack, and the global queue would otherwise keep pointers to
    // them after it ends.
    for (T_CimCu& u : x) cim_cuq_remove(&u);
    EXPECT_EQ(cim_cuq_head(), nullptr);
}

TEST_F(CimDb, PushesNotSentNowGoOutInOrderAtTheNextSubmission)
{
    Conn* c = w.logon(Who{});
    ASSERT_EQ(c->result, 0);
    T_CimCu* u = static_cast<T_CimCu*>(c->tc.owner);
    core_fake::request_result = kComTtp_NotNow;
    for (uint8_t i = 1; i <= 3; i++) {
        T_Transaction* tr = cim_tr_new(u, nullptr);
        // The message byte numbers the push, so the order of sending can be read back from
        // data[0].
        tr->message[0] = i;
        tr->message_length = 1;
        cim_tr_queue(u, tr);
    }
    core_fake::request_result = kComTtp_Sent;
    // Drops what was sent earlier, so that sent[0] to sent[2] are the three pushes.
    core_fake::sent.clear();
    cim_tr_submit_transq(u);
    ASSERT_EQ(core_fake::sent.size(), 3u);
    for (uint8_t i = 0; i < 3; i++) EXPECT_EQ(core_fake::sent[i].data[0], i + 1);
    // The reply to the first completes it and leaves the others waiting.
    T_TtpMsg msg{};
    uint8_t ok[8];
    c->tc.handler(&c->tc, &msg, core_fake::sent[0].context, kMsg_Reply, nullptr, 0, ok, 0);
    EXPECT_EQ(u->trq.count, 2u);
    EXPECT_EQ(core_fake::returned.size(), 1u);
    // A reply whose context is no push of this user changes nothing.
    int stranger = 0;
    c->tc.handler(&c->tc, &msg, &stranger, kMsg_Reply, nullptr, 0, ok, 0);
    EXPECT_EQ(u->trq.count, 2u);
}

TEST_F(CimDb, TheLastReferenceFreesQueuedPushesWithoutCompletingThem)
{
    T_TkDomain d = domain(2, "example.org");
    T_TkUser a = account(5, "alice");
    T_CimCu* u = cim_db_create_user(&d, &a);
    ASSERT_NE(u, nullptr);
    // Static, so that the lambda can reach it without a capture. It is zeroed separately because
    // it keeps its value if the test runs again in the same process.
    static int completed;
    completed = 0;
    core_fake::request_result = kComTtp_NotNow;
    T_Transaction* tr = cim_tr_new(u, [](T_Transaction*, const uint8_t*, int32_t) { completed++; });
    tr->message_length = 1;
    cim_tr_queue(u, tr);
    core_fake::request_result = kComTtp_Sent;
    cim_db_return_user(u);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(cim_db_loaded_count(), 0);
}

}  // namespace
