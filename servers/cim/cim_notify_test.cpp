// Presence: queries report the watched users who watch back, announce the
// sender to those it watches, and status changes reach watchers as push 57
// once per change; the walk needs entries in the logged-on queue's order.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cim/cim_bodies.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cim_world.h"

namespace {

using namespace cim_world;

struct Entry {
    uint32_t account;
    uint8_t flag;
};

Bytes query(uint8_t flag, uint8_t status, std::initializer_list<Entry> entries)
{
    Bytes b{flag, status};
    for (const Entry& e : entries) {
        uint8_t x[9];
        cim_pack_query_notify(x, x + 9, kDomainId, e.account, e.flag);
        b.insert(b.end(), x, x + 9);
    }
    return statement(kCim_Query, b);
}

std::vector<T_CimQueryReply> entries_of(const Bytes& reply)
{
    std::vector<T_CimQueryReply> out;
    Bytes body;
    if (!find_statement(reply, kCim_QueryReply, &body)) return out;
    const uint8_t* p = body.data();
    const uint8_t* lim = p + body.size();
    while (lim - p >= 10) {
        T_CimQueryReply r{};
        p = cim_unpack_query_reply(p, lim, &r);
        out.push_back(r);
    }
    return out;
}

// The pushes 57 sent to a connection since the last clear: status bytes.
std::vector<uint8_t> pushes_to(const Conn* c, const char* from)
{
    std::vector<uint8_t> out;
    for (const auto& s : core_fake::sent) {
        if (s.tc != &c->tc || s.data.size() < kStHeader || s.data[0] != kCim_Notify) continue;
        char domain[32], user[16];
        uint8_t status = 0;
        cim_unpack_notify(s.data.data() + kStHeader, s.data.data() + s.data.size(), domain, user, &status);
        EXPECT_STREQ(domain, kDomain);
        if (strcmp(user, from) == 0) out.push_back(status);
    }
    return out;
}

class CimNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        Who who;
        who.account = 5;
        who.name = "alice";
        a = w.logon(who);
        who.account = 7;
        who.name = "bob";
        b = w.logon(who);
        ASSERT_EQ(a->result, 0);
        ASSERT_EQ(b->result, 0);
        core_fake::sent.clear();
    }
    World w;
    Conn* a = nullptr;
    Conn* b = nullptr;
};

TEST_F(CimNotify, MutualWatchersSeeEachOtherAndStatusChangesArePushedOnce)
{
    // A watches B; B is not online yet in A's eyes (status 0).
    auto r = entries_of(w.request(a, query(1, 1, {{7, 0x80}})));
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(pushes_to(b, "alice") == std::vector<uint8_t>{1}) << "A announced to B, whom it watches";
    // B watches A: A watches B back and is online, so B's reply holds A.
    core_fake::sent.clear();
    r = entries_of(w.request(b, query(1, 2, {{5, 0x80}})));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].account_id, 5u);
    EXPECT_EQ(r[0].domain_id, kDomainId);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_TRUE(pushes_to(a, "bob") == std::vector<uint8_t>{2});

    core_fake::sent.clear();
    EXPECT_EQ(reply_code(w.request(a, statement(kCim_OnlineStatus, {3}))), 0);
    EXPECT_EQ(reply_code(w.request(a, statement(kCim_OnlineStatus, {3}))), 0);
    EXPECT_TRUE(pushes_to(b, "alice") == std::vector<uint8_t>{3}) << "the same status twice pushes once";

    // A's logoff pushes status 0 to B.
    core_fake::sent.clear();
    a->tc.handler(&a->tc, nullptr, a->tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(pushes_to(b, "alice") == std::vector<uint8_t>{0});
}

TEST_F(CimNotify, OneSidedWatchingAndUnsortedOrOfflineEntries)
{
    // B does not watch A: A's reply has no B, but B still gets A's pushes.
    Bytes reply = w.request(b, query(1, 1, {{5, 0}}));
    EXPECT_EQ(statement_types(reply), std::vector<uint8_t>{kCim_QueryReply}) << "no error statement before it";
    auto r = entries_of(w.request(a, query(1, 1, {{7, 0x80}})));
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(pushes_to(b, "alice").size(), 1u);
    // Both watch each other now; an unsorted list misses B.
    w.request(b, query(1, 1, {{5, 0x80}}));
    EXPECT_EQ(entries_of(w.request(a, query(1, 1, {{7, 0x80}, {3, 0x80}}))).size(), 1u);
    EXPECT_TRUE(entries_of(w.request(a, query(1, 1, {{9, 0x80}, {7, 0x80}}))).empty());
    // An offline account before B: B still matches and is notified once.
    core_fake::sent.clear();
    EXPECT_EQ(entries_of(w.request(a, query(1, 1, {{6, 0x80}, {7, 0x80}}))).size(), 1u);
    EXPECT_EQ(pushes_to(b, "alice").size(), 1u);
}

TEST_F(CimNotify, AQueryKeepsTheFirst200Entries)
{
    Bytes b{1, 1};
    for (uint32_t i = 0; i < 250; i++) {
        uint8_t x[9];
        cim_pack_query_notify(x, x + 9, kDomainId, 100 + i, 0x80);
        b.insert(b.end(), x, x + 9);
    }
    w.request(a, statement(kCim_Query, b));
    const T_CimCu* u = static_cast<const T_CimCu*>(a->tc.owner);
    ASSERT_EQ(u->cual_n, 200);
    EXPECT_EQ(u->cual[2 * 199], 299u);
}

}  // namespace
