// Access lists, contact modes and PINs: words set about a user come back in
// that user's access queries (also when set while it was offline), the
// per-entry answers 15, 16 and 17, decisions from modes, words and follower
// records (which expire after an hour), PIN rules for guests, temporary
// contact modes restored at logoff, and user location.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cim/cim_bodies.h"
#include "host/clock.h"
#include "platform/bytes.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cim_world.h"

namespace {

using namespace cim_world;

struct Answer {
    uint32_t account;
    uint8_t index, call, message;
};

Bytes acl_set(uint32_t account, uint32_t word, uint8_t index)
{
    uint8_t b[16];
    uint8_t* e = cim_clt_pack_acl_set(b, b + sizeof b, kDomainId, account, word, index);
    return statement(kCim_AclSet, Bytes(b, e));
}

Bytes acl_query_pins(uint32_t account, const std::vector<std::string>& pins)
{
    Bytes body;
    for (const std::string& pin : pins) {
        uint8_t b[16];
        uint8_t* e = cim_clt_pack_acl_query(b, b + sizeof b, kDomainId, account,
                                            reinterpret_cast<const uint8_t*>(pin.data()), 0);
        body.insert(body.end(), b, e);
    }
    return statement(kCim_AclQuery, body);
}

Bytes acl_query(std::initializer_list<std::pair<uint32_t, uint8_t>> targets, const char* pin = "1234")
{
    Bytes body;
    for (auto [account, index] : targets) {
        uint8_t b[16];
        uint8_t* e = cim_clt_pack_acl_query(b, b + sizeof b, kDomainId, account,
                                            reinterpret_cast<const uint8_t*>(pin), index);
        body.insert(body.end(), b, e);
    }
    return statement(kCim_AclQuery, body);
}

std::vector<Answer> answers(const Bytes& reply)
{
    std::vector<Answer> out;
    Bytes body;
    if (!find_statement(reply, kCim_AclAnswer, &body)) return out;
    const uint8_t* p = body.data();
    const uint8_t* lim = p + body.size();
    while (lim - p >= 12) {
        uint32_t d = 0, a = 0;
        Answer x{};
        p = cim_clt_unpack_acl_response(p, lim, &d, &a, &x.index, &x.call, &x.message);
        x.account = a;
        out.push_back(x);
    }
    return out;
}

class CimAcl : public ::testing::Test {
protected:
    Conn* logon(uint32_t account, const char* name)
    {
        Who who;
        who.account = account;
        who.name = name;
        who.build = 40;   // below the open-mark upgrade: modes stay as set
        Conn* c = w.logon(who);
        EXPECT_EQ(c->result, 0);
        return c;
    }
    T_CimCu* user(Conn* c) { return static_cast<T_CimCu*>(c->tc.owner); }
    // A guest of the account, logged on.
    T_CimCu* guest_of(uint32_t account)
    {
        Who g;
        g.account = account;
        g.guest = true;
        Conn* c = w.logon(g);
        EXPECT_EQ(c->result, 0);
        return c->result == 0 ? user(c) : nullptr;
    }
    World w;
};

TEST_F(CimAcl, AWordAboutBComesBackInBsQuery)
{
    Conn* a = logon(5, "alice");
    Conn* b = logon(7, "bob");
    // Without a word, A's mode 2 reports "accept" and message 0.
    auto r = answers(w.request(b, acl_query({{5, 0}})));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].call, kAcl_Accept);
    EXPECT_EQ(r[0].message, 0);
    // A blocks B's calls and refuses B's messages: A's call mode 2 and
    // message mode 0 pick the word's bits 6-8 and 16-17.
    const uint32_t word = (4u << 6) | (2u << 16);
    EXPECT_EQ(reply_code(w.request(a, acl_set(7, word, 0))), 0);
    r = answers(w.request(b, acl_query({{5, 0}, {5, 3}, {99, 0}})));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].call, kAcl_Blocked);
    EXPECT_EQ(r[0].message, 2);
    EXPECT_EQ(r[1].call, 16) << "A has one name";
    EXPECT_EQ(r[2].call, kAcl_NoUser);
    EXPECT_EQ(answers(w.request(b, acl_query({{5, 0}}, "9999")))[0].call, kAcl_BadPin);
    // A word of 0 deletes it again.
    w.request(a, acl_set(7, 0, 0));
    EXPECT_EQ(answers(w.request(b, acl_query({{5, 0}})))[0].call, kAcl_Accept);
}

TEST_F(CimAcl, AWordSetWhileTheSubjectIsOfflineIsSeenAtItsNextLogonAndAfterARestart)
{
    Conn* b = logon(7, "bob");
    b->tc.handler(&b->tc, nullptr, b->tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0);
    Conn* a = logon(5, "alice");
    w.request(a, acl_set(7, 4u << 6, 0));
    a->tc.handler(&a->tc, nullptr, a->tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0);
    w.restart();
    logon(5, "alice");
    b = logon(7, "bob");
    EXPECT_EQ(answers(w.request(b, acl_query({{5, 0}})))[0].call, kAcl_Blocked);
}

TEST_F(CimAcl, DecisionsFollowModesWordsAndAnHourOfFollowing)
{
    Conn* x = logon(5, "xena");
    Conn* y = logon(7, "yann");
    T_CimCu* ux = user(x);
    T_CimCu* uy = user(y);
    struct Case {
        uint8_t mode;
        uint32_t word;
        int32_t call;
    } cases[] = {{3, 0, 3}, {2, 0, 2}, {1, 0x20, 4}, {0, 0, 0}};
    for (const Case& c : cases) {
        uy->cmm[0] = c.mode;
        cim_acl_set_account(uy, 0, kDomainId, 5, c.word);
        EXPECT_EQ(cim_acl_connect(ux, 0, uy, 0), c.call) << int(c.mode) << " " << c.word;
        cim_aclf_delete_all(ux);
    }
    cim_acl_set_account(uy, 0, kDomainId, 5, 0);
    // Y (busy) calls X; within the hour X gets through to Y, after it not.
    uy->cmm[0] = 3;
    cim_acl_connect(uy, 0, ux, 0);
    EXPECT_EQ(cim_acl_connect(ux, 0, uy, 0), kAcl_Accept);
    cim_aclf_delete_aclf(ux, 0, kDomainId, 7);
    host_clock_fake_calendar(kNow + 3601);
    EXPECT_EQ(cim_acl_connect(ux, 0, uy, 0), kAcl_Busy);
}

TEST_F(CimAcl, GuestsNeedTheRoomPinExceptForTheirOwnHost)
{
    logon(5, "host");
    Conn* other = logon(7, "other");
    T_CimCu* guest = guest_of(5);
    ASSERT_NE(guest, nullptr);
    T_CimCu* host = cim_db_select_user(kDomainId, 5);
    const uint8_t wrong[4] = {9, 9, 9, 9};
    EXPECT_TRUE(cim_pin_valid(guest, host, 0, wrong));
    EXPECT_FALSE(cim_pin_valid(guest, user(other), 0, wrong));
    EXPECT_TRUE(cim_pin_valid(guest, user(other), 0, user(other)->room_pin));
    // Room PIN set by request 25 counts for members too.
    EXPECT_EQ(reply_code(w.request(other, statement(kCim_SetPin, {4, 3, 2, 1}))), 0);
    const uint8_t room[4] = {4, 3, 2, 1};
    EXPECT_TRUE(cim_pin_valid(host, user(other), 0, room));
    cim_db_return_user(host);
}

TEST_F(CimAcl, TemporaryModesAreRestoredAtLogoffAndTheMarkCleared)
{
    Conn* a = logon(5, "alice");
    // Full list (flag 0), then a temporary change of names 0 and 2 (flag 1).
    uint8_t buf[16];
    const uint8_t full[8] = {1, 2, 3, 1, 2, 3, 1, 2};
    uint8_t* e = cim_pack_cmm(buf, buf + sizeof buf, full, 8, 0);
    EXPECT_EQ(reply_code(w.request(a, statement(kCim_Cmm, Bytes(buf, e), 0))), 0);
    const uint8_t temp[3] = {3 | kCmmTemp, 2, 0 | kCmmTemp};
    e = cim_pack_cmm(buf, buf + sizeof buf, temp, 3, 0);
    EXPECT_EQ(reply_code(w.request(a, statement(kCim_Cmm, Bytes(buf, e), 1))), 0);
    T_CimCu* u = user(a);
    EXPECT_EQ(u->cmm[0], 3);
    EXPECT_EQ(u->cmm[2], 0);
    a->tc.handler(&a->tc, nullptr, a->tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0);
    u = cim_db_select_user(kDomainId, 5);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->cmm[0], 1);
    EXPECT_EQ(u->cmm[1], 2);
    EXPECT_EQ(u->cmm[2], 3) << "restored past a byte without the mark";
    for (uint8_t s : u->cmm_saved) EXPECT_EQ(s, 0);
    cim_db_return_user(u);
}

TEST_F(CimAcl, UserLocationFindsNamesWithoutCase)
{
    Conn* a = logon(5, "Alice");
    Bytes body;
    for (const char* n : {"ALICE", "nobody"}) {
        T_UName name{};
        strcpy(name.name, n);
        uint8_t b[64];
        uint8_t* e = cim_clt_pack_uls_query(b, b + sizeof b, kDomain, &name);
        body.insert(body.end(), b, e);
    }
    Bytes reply = w.request(a, statement(kCim_UlsQuery, body));
    ASSERT_TRUE(find_statement(reply, kCim_UlsReply, &body));
    const uint8_t* p = body.data();
    uint32_t d = 0, acc = 0;
    uint8_t idx = 9;
    p = cim_clt_unpack_uls_reply(p, body.data() + body.size(), &d, &acc, &idx);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(d, kDomainId);
    EXPECT_EQ(idx, 0);
    cim_clt_unpack_uls_reply(p, body.data() + body.size(), &d, &acc, &idx);
    EXPECT_EQ(acc, 0u);
}

}  // namespace

namespace {

// The calls of one guess: its answer per PIN given, in order.
std::vector<uint8_t> calls(World& w, Conn* c, uint32_t account, const std::vector<std::string>& pins)
{
    std::vector<uint8_t> out;
    for (const Answer& a : answers(w.request(c, acl_query_pins(account, pins)))) out.push_back(a.call);
    return out;
}

// Every user's PIN in the world is "1234".
TEST_F(CimAcl, PinGuessesAreHeldBackAfterThreeWrongOnesWithDoublingDelays)
{
    logon(5, "alice");
    Conn* b = logon(7, "bob");
    Conn* c = logon(9, "carl");
    LogCapture log;
    constexpr uint8_t kBad = kAcl_BadPin, kOk = kAcl_Accept;

    // One request carrying many guesses: the right one, after three wrong
    // ones, is answered as a wrong one.
    std::vector<std::string> sweep;
    for (int i = 0; i < 300; i++) sweep.push_back(std::to_string(1000 + i));
    sweep.push_back("1234");
    std::vector<uint8_t> r = calls(w, b, 5, sweep);
    ASSERT_EQ(r.size(), sweep.size());
    for (uint8_t x : r) EXPECT_EQ(x, kBad);
    EXPECT_EQ(log.count("held back"), 1) << "the lock-out is logged once, not per guess";
    EXPECT_EQ(log.count("cim_pin_valid invalid pin"), 3) << "only compared guesses are logged";
    // Another requester, and B's queries about others, are not held back.
    EXPECT_EQ(calls(w, c, 5, {"1234"}), std::vector<uint8_t>{kOk});
    EXPECT_EQ(calls(w, b, 9, {"1234"}), std::vector<uint8_t>{kOk});

    struct Step {
        uint32_t at;   // seconds after the sweep
        const char* pin;
        uint8_t call;
    } steps[] = {
        {19, "1234", kBad},   // the first delay (20 s) has not passed
        {20, "0000", kBad},   // compared and wrong: the delay doubles to 40 s
        {59, "1234", kBad},
        {60, "0001", kBad},   // wrong again: 80 s
        {139, "1234", kBad},
        {140, "1234", kOk},   // compared and right: the pair is forgotten
        {140, "0002", kBad},
        {140, "0003", kBad},
        {140, "1234", kOk},   // two wrong ones are still free
    };
    for (const Step& s : steps) {
        host_clock_fake_calendar(kNow + s.at);
        EXPECT_EQ(calls(w, b, 5, {s.pin}), std::vector<uint8_t>{s.call}) << s.at << " " << s.pin;
    }
    EXPECT_EQ(log.count("held back"), 1);
}

// Every PIN check (queries, calls, messages) goes through the guard, and a
// host's guests share the host's allowance.
TEST_F(CimAcl, TheGuardCoversEveryPinCheckAndGuestsCountAsTheirHost)
{
    Conn* a = logon(5, "alice");
    logon(7, "bob");
    T_CimCu* guest = guest_of(7);
    ASSERT_NE(guest, nullptr);
    T_CimCu* target = user(a);
    T_CimCu* bob = cim_db_select_user(kDomainId, 7);
    const uint8_t wrong[4] = {'0', '0', '0', '0'};
    for (int i = 0; i < 3; i++) EXPECT_FALSE(cim_pin_valid(guest, target, 0, wrong));
    EXPECT_FALSE(cim_pin_valid(bob, target, 0, target->tku.names[0].pin)) << "wrong guesses of bob's guest count";
    EXPECT_FALSE(cim_pin_valid(guest, target, 0, target->room_pin));
    EXPECT_TRUE(cim_pin_valid(guest, bob, 0, wrong)) << "a guest needs no PIN for its own host";
    cim_db_return_user(bob);
}

}  // namespace
