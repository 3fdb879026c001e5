// The presence server's front door over the transport double: the logon's
// refusals in their order, the reply's statements and welcome, re-logon on
// a new connection, the logon limit and its exemptions, guests (limit,
// names, what they may send), keep-alives, and the user-directory server's
// requests 63 to 65 with their checks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/cim/cim_bodies.h"
#include "core/tkt_kinds.h"
#include "host/clock.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cim_world.h"

namespace {

using namespace cim_world;

// Drives the logon code through a simulated server and transport: a Who describes the client,
// World::logon sends its request, and the returned Conn holds the result, the reply and the
// connection's state. The tests then read the reply's statements, the global counters and the
// records directly. The transport double's switches and lists are shared state, so a test that
// changes or inspects them sets or clears them itself. The later fixture adds a master and an
// ordinary user to the same setup.
class CimLogon : public ::testing::Test {
protected:
    World w;
};

TEST_F(CimLogon, RefusalsComeInTheirOrder)
{
    // Cases with two faults at once pin the order: build 14 with a bad MAC must report the MAC,
    // and build 14 with a wrong service name must report the build.
    struct Case {
        const char* what;
        Who who;
        bool service;   // the server has its name
        bool mac;
        int32_t code;
    };
    Who old_build;
    old_build.build = 14;
    Who other_name;
    other_name.service = "other.example.org";
    Who no_ticket;
    no_ticket.ticket = false;
    Who stale;
    // One second past the age at which a ticket may still create a record. The account has no
    // record, so the age decides.
    stale.issued_ago = 301;
    stale.account = 6;
    Who bad_build_bad_name = old_build;
    bad_build_bad_name.service = "other.example.org";
    Who places_ticket;
    places_ticket.sealed_for = kSvc_Cds;
    Who directory_ticket;
    directory_ticket.sealed_for = kSvc_Uds;
    const Case cases[] = {
        {"no service", Who{}, false, true, kCimS_NoService},
        {"no ticket statement", no_ticket, true, true, kCimS_Unknown},
        {"MAC before build", old_build, true, false, kCimS_BadMac},
        {"build 14", old_build, true, true, kCimS_OldBuild},
        {"build before name", bad_build_bad_name, true, true, kCimS_OldBuild},
        {"another service name", other_name, true, true, kCimS_NoService},
        {"a place-directory ticket", places_ticket, true, true, kCimS_NoService},
        {"a user-directory ticket", directory_ticket, true, true, kCimS_NoService},
        {"new account, ticket 301 s old", stale, true, true, kCimS_NotMaster},
    };
    for (const Case& c : cases) {
        // Each case sets the name afresh, because the first one empties it and the following cases
        // need it back.
        if (!c.service) g_cim_my_name[0] = '\0';
        else strcpy(g_cim_my_name, kCimName);
        core_fake::auth_ok = c.mac;
        Conn* conn = w.logon(c.who);
        EXPECT_EQ(conn->result, 2) << c.what;
        EXPECT_EQ(reply_code(conn->reply), c.code) << c.what;
        // A refusal must leave the count alone; otherwise failed logons would use up the logon
        // limit.
        EXPECT_EQ(g_cim_logon_count, 0u) << c.what;
    }
    core_fake::auth_ok = true;
    // The accepted neighbours of two refused values: 300 seconds where 301 failed, and build 15
    // where 14 failed.
    Who fresh;
    fresh.issued_ago = 300;
    fresh.build = 15;
    EXPECT_EQ(w.logon(fresh)->result, 0);
    Who own;   // a ticket sealed for this service; one without a mark passes too (above)
    own.account = 7;
    own.sealed_for = kSvc_Cim;
    EXPECT_EQ(w.logon(own)->result, 0);
}

TEST_F(CimLogon, TheReplyCarriesTheWelcomeAndALaterLogonSeesTheLastLogoff)
{
    Conn* a = w.logon(Who{});
    ASSERT_EQ(a->result, 0);
    // The comparison is exact, so a statement that is added, dropped or moved in the reply fails
    // here. This user is no guest, so no guest statement appears.
    EXPECT_EQ(statement_types(a->reply), (std::vector<uint8_t>{kSt_Error, kSt_Version, kSt_Time, kCim_Welcome,
                                                               kCim_ServiceHeader, kCim_Cmm}));
    EXPECT_EQ(reply_code(a->reply), 0);
    Bytes body;
    ASSERT_TRUE(find_statement(a->reply, kCim_Welcome, &body));
    T_CimWelcome wel{};
    cim_clt_unpack_welcome(body.data(), body.data() + body.size(), &wel);
    // A new record has no logoff behind it, hence 0; the second half of the test sees a real time.
    EXPECT_EQ(wel.last_logon, 0u);
    EXPECT_EQ(wel.ticket_left, 432000u - 10u);
    EXPECT_EQ(wel.ep.address, a->tc.ep.address);
    ASSERT_TRUE(find_statement(a->reply, kCim_ServiceHeader, &body));
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 3), (Bytes{6, 42, 57}))
        << "clients offer files by message only to a server of version 42 or later, and this one relays them";
    uint8_t flag = 0;
    ASSERT_TRUE(find_statement(a->reply, kCim_Cmm, &body, &flag));
    EXPECT_EQ(flag, 1);
    // The body is a count byte of 8 followed by eight modes, nine bytes before padding.
    ASSERT_GE(body.size(), 9u);
    EXPECT_EQ(body[0], 8);
    EXPECT_EQ(body[1], 2 | 0x40) << "a new record's modes, marked open for build 52 and later";
    EXPECT_EQ(g_cim_logon_count, 1u);

    // The clock moves on so that the logoff time differs from the logon time; the next welcome
    // must show kNow + 50 and not kNow.
    host_clock_fake_calendar(kNow + 50);
    // Calls the handler that the logon installed on the connection, as the transport would when
    // the connection is lost.
    a->tc.handler(&a->tc, nullptr, a->tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0);
    EXPECT_EQ(g_cim_logon_count, 0u);
    EXPECT_EQ(cim_db_loaded_count(), 0) << "the logoff returned the logon's reference";
    Conn* again = w.logon(Who{});
    ASSERT_EQ(again->result, 0);
    ASSERT_TRUE(find_statement(again->reply, kCim_Welcome, &body));
    cim_clt_unpack_welcome(body.data(), body.data() + body.size(), &wel);
    EXPECT_EQ(wel.last_logon, kNow + 50);
    EXPECT_EQ(wel.prev_address, a->tc.ep.address);
}

TEST_F(CimLogon, ASecondLogonMovesTheUserAndFailsItsQueuedPushes)
{
    Conn* old = w.logon(Who{});
    ASSERT_EQ(old->result, 0);
    T_CimCu* u = static_cast<T_CimCu*>(old->tc.owner);
    // The callback is a plain function pointer, so its lambda cannot capture; a static variable is
    // how it reports back. It is set to 0 separately because the initial value of a static applies
    // only once.
    static int failed;
    failed = 0;
    core_fake::request_result = kComTtp_NotNow;   // the push stays queued
    // A callback with null data means that the push failed, and only that case is counted.
    T_Transaction* tr = cim_tr_new(u, [](T_Transaction*, const uint8_t* d, int32_t) { failed += d == nullptr; });
    ASSERT_NE(tr, nullptr);
    tr->message_length = 4;
    cim_tr_queue(u, tr);
    // Sending works again before the second logon, so that the logoff notice can leave, and the
    // list is emptied so that it holds only what the re-logon sends.
    core_fake::request_result = kComTtp_Sent;
    core_fake::sent.clear();

    Conn* now = w.logon(Who{});
    ASSERT_EQ(now->result, 0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(u->trq.count, 0u);
    EXPECT_EQ(now->tc.owner, u);
    EXPECT_EQ(old->tc.owner, nullptr);
    // Exactly one request goes out: the logoff notice, on the old connection and marked as its
    // last. The failed push must not be sent again there.
    ASSERT_EQ(core_fake::sent.size(), 1u);
    EXPECT_EQ(core_fake::sent[0].tc, &old->tc);
    EXPECT_EQ(core_fake::sent[0].last, 1);
    EXPECT_EQ(core_fake::sent[0].data[0], kCim_Logoff);
    Bytes body;
    ASSERT_TRUE(find_statement(now->reply, kCim_Welcome, &body));
    T_CimWelcome wel{};
    cim_clt_unpack_welcome(body.data(), body.data() + body.size(), &wel);
    EXPECT_EQ(wel.last_logon, 0xFFFFFFFFu);
    // The user moved and did not log on a second time, so both the logon count and the number of
    // loaded records stay at 1.
    EXPECT_EQ(g_cim_logon_count, 1u);
    EXPECT_EQ(cim_db_loaded_count(), 1);
    EXPECT_EQ(u->refs, 1) << "the re-logon's extra reference was returned";
}

TEST_F(CimLogon, TheLogonLimitSparesTheOperatorAndMasterAccounts)
{
    // Two ordinary users fill the limit. The operator, account 1, and the master still get in and
    // raise the count to 4, after which the next ordinary user is refused; the message names the
    // limit, not the count.
    g_cim_logon_limit = 2;
    Who a, b, op, master, other;
    a.account = 10;
    b.account = 11;
    b.name = "bob";
    op.account = 1;
    op.name = "op";
    master.account = 0xFFFFFFF0u;
    master.name = "uds";
    other.account = 12;
    other.name = "carol";
    ASSERT_EQ(w.logon(a)->result, 0);
    ASSERT_EQ(w.logon(b)->result, 0);
    EXPECT_EQ(w.logon(op)->result, 0);
    EXPECT_EQ(w.logon(master)->result, 0);
    Conn* refused = w.logon(other);
    char text[200] = "";
    EXPECT_EQ(reply_code(refused->reply, text, sizeof text), kCimS_LogonLimit);
    EXPECT_STREQ(text, "Simultaneous user limit exceeded (2).  Please contact your system administrator.");
}

TEST_F(CimLogon, AKeepAliveIsAnsweredEmpty)
{
    Conn* a = w.logon(Who{});
    ASSERT_EQ(a->result, 0);
    core_fake::replies.clear();
    // The port is changed behind the server's back, so the check below shows that a keep-alive
    // also refreshes the endpoint in the user's record.
    a->tc.ep.port = 40001;
    T_TtpMsg msg{};
    // A request without data is the keep-alive.
    a->tc.handler(&a->tc, &msg, a->tc.owner, kMsg_Request, nullptr, 0, nullptr, 0);
    ASSERT_EQ(core_fake::replies.size(), 1u);
    EXPECT_TRUE(core_fake::replies[0].data.empty());
    EXPECT_EQ(static_cast<T_CimCu*>(a->tc.owner)->ep.port, 40001);
    // An unknown statement gets 2; a request without a user 27.
    EXPECT_EQ(reply_code(w.request(a, statement(99, {}))), kCimS_Unknown);
    // Without an owner the handler has no user to act for, so the request is refused whatever its
    // type.
    a->tc.owner = nullptr;
    EXPECT_EQ(reply_code(w.request(a, statement(56, {1}))), kCimS_NoOwner);
}

// ---- Guests ----

Who guest_of(uint32_t account, const char* nickname)
{
    // A null nickname leads to the server's default name, "Guest".
    Who g;
    g.account = account;
    g.guest = true;
    g.guest_name = nickname;
    return g;
}

TEST_F(CimLogon, GuestsOfOneHostGetDistinctNamesAndTheLimitStopsTheNinth)
{
    // Guests start with a copy of the host's modes. A host without the open bit therefore proves
    // that each guest gets the bit from its own logon and does not inherit it.
    Who host;
    host.build = 51;   // too old for the contact-mode upgrade
    ASSERT_EQ(w.logon(host)->result, 0);   // the host's record
    std::vector<std::string> names;
    for (int i = 0; i < 8; i++) {
        Conn* g = w.logon(guest_of(5, nullptr));
        ASSERT_EQ(g->result, 0) << i;
        Bytes body;
        ASSERT_TRUE(find_statement(g->reply, kCim_Tkg, &body));
        T_TkGuest tkg{};
        cim_clt_unpack_tkg(body.data(), body.data() + body.size(), &tkg);
        // Indexes run upwards from 16 in order of logon, since no guest leaves in between.
        EXPECT_EQ(tkg.index, 16 + i);
        EXPECT_EQ(be_get32(tkg.name.pin), 5u) << "the host's number as the guests' code";
        names.push_back(tkg.name.name);
        // Like every user of build 52 and later, a guest's names are open.
        uint8_t flag = 0;
        ASSERT_TRUE(find_statement(g->reply, kCim_Cmm, &body, &flag));
        ASSERT_GE(body.size(), 9u);
        for (size_t n = 1; n < 9; n++) EXPECT_TRUE(body[n] & 0x40) << i << " name " << n;
    }
    EXPECT_EQ(names[0], "Guest");
    EXPECT_EQ(names[1], "\"Guest2\"");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // Eight guests are present and the limit is 8, so the check count >= limit stops this one.
    Conn* ninth = w.logon(guest_of(5, nullptr));
    char text[200] = "";
    EXPECT_EQ(reply_code(ninth->reply, text, sizeof text), kCimS_GuestLimit);
    EXPECT_STREQ(text, "Too many guests logged on now.  Limit is 8\nPlease try again later.");
    // The host and its eight guests; the refused ninth is not counted.
    EXPECT_EQ(g_cim_logon_count, 9u);

    // A limit of 0 has its own text, as "too many guests" would mislead where none are allowed.
    g_cim_guest_limit = 0;
    EXPECT_EQ(reply_code(w.logon(guest_of(5, nullptr))->reply, text, sizeof text), kCimS_GuestLimit);
    EXPECT_STREQ(text, "Guest logon not allowed");
    // The host is looked up before the limit is tested, so a missing record is reported as such
    // even with the limit at 0.
    EXPECT_EQ(reply_code(w.logon(guest_of(77, nullptr))->reply), kCimS_Guest) << "a host without a record";
}

TEST_F(CimLogon, GuestNamesStayWithinAUserNameForEveryNicknameLength)
{
    ASSERT_EQ(w.logon(Who{})->result, 0);
    // Above the eleven guests of each round, so that only the naming is under test.
    g_cim_guest_limit = 40;
    // Thirteen letters and two quotes make the longest nickname, 15 characters. Numbered with 2 it
    // has to shrink to 12 letters, and with 10 to 11, to stay at 15.
    for (size_t len = 1; len <= 13; len++) {
        std::string nick = "\"" + std::string(len, static_cast<char>('a' + len)) + "\"";
        std::set<std::string> seen;
        for (int i = 0; i < 11; i++) {   // numbers 2 to 11: one and two digits
            Conn* g = w.logon(guest_of(5, nick.c_str()));
            ASSERT_EQ(g->result, 0) << len << " " << i;
            Bytes body;
            ASSERT_TRUE(find_statement(g->reply, kCim_Tkg, &body));
            T_TkGuest tkg{};
            cim_clt_unpack_tkg(body.data(), body.data() + body.size(), &tkg);
            std::string name = tkg.name.name;
            EXPECT_LE(name.size(), 15u) << name;
            EXPECT_EQ(name.front(), '"') << name;
            EXPECT_EQ(name.back(), '"') << name;
            // Cutting a long nickname must not make two guests equal; the number has to survive
            // the cut.
            EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
        }
        // Log the guests off again: each logoff frees its name.
        T_CimCu* host = cim_db_select_user(kDomainId, 5);
        while (host->guests != nullptr) cim_srv_cu_logoff(host->guests);
        // Balances the select just above. The references of the guests were returned by their
        // logoffs.
        cim_db_return_user(host);
    }
    // After 13 rounds of 11 guests nothing may remain in the pool; a guest left behind in any
    // round would show here.
    EXPECT_EQ(cim_guest_pool_used(), 0);
}

TEST_F(CimLogon, AGuestMaySendOnlyItsOwnRequests)
{
    ASSERT_EQ(w.logon(Who{})->result, 0);
    Conn* g = w.logon(guest_of(5, nullptr));
    ASSERT_EQ(g->result, 0);
    // The unknown type 99 is in the list too: a guest is refused for being a guest before the type
    // is looked up, where an ordinary user gets kCimS_Unknown.
    for (uint8_t type : {23, 25, 48, 50, 51, 54, 56, 63, 64, 65, 99})
        EXPECT_EQ(reply_code(w.request(g, statement(type, Bytes(16, 0)))), kCimS_Guest) << int(type);
    // A type that guests may send gets through, so the refusals above are not a blanket ban.
    EXPECT_EQ(reply_code(w.request(g, statement(30, Bytes(8, 0)))), 0);
}

// ---- The user-directory server's requests ----

class CimAdmin : public CimLogon {
protected:
    // Two senders are logged on: the master, whose account number lies in the range the server
    // accepts for these requests, and an ordinary user who has to be refused the same requests.
    void SetUp() override
    {
        Who m;
        m.account = 0xFFFFFFF0u;
        m.name = "uds";
        master = w.logon(m);
        ASSERT_EQ(master->result, 0);
        Who plain;
        plain.account = 8;
        plain.name = "plain";
        ordinary = w.logon(plain);
        ASSERT_EQ(ordinary->result, 0);
    }
    // The domain number is a parameter while the domain's name stays fixed, so a test can present
    // a wrong number under the right name.
    Bytes create_body(uint32_t domain_id, uint32_t account, const char* name)
    {
        T_TkDomain d{};
        d.domain_id = domain_id;
        strcpy(d.name, kDomain);
        d.expiry = kNow + 86400;
        T_TkUser u{};
        u.account_id = account;
        u.issue = kNow;
        u.name_count = 1;
        strcpy(u.names[0].name, name);
        uint8_t buf[1024];
        uint8_t* end = tkt_encode_user_create(buf, buf + sizeof buf, &d, &u);
        return Bytes(buf, end);
    }
    Conn* master = nullptr;
    Conn* ordinary = nullptr;
};

TEST_F(CimAdmin, CreateUserMakesARecordBeforeTheFirstLogonAndChecksTheSender)
{
    // Even the master is refused for a domain other than its own.
    EXPECT_EQ(reply_code(w.request(master, statement(63, create_body(kDomainId + 1, 40, "carol")))),
              kCimS_WrongDomain);
    EXPECT_EQ(reply_code(w.request(ordinary, statement(63, create_body(kDomainId, 40, "carol")))), kCimS_NotMaster);
    // Four zero bytes after a complete body: the server must not ignore what follows the part it
    // understands.
    Bytes trailing = create_body(kDomainId, 40, "carol");
    trailing.insert(trailing.end(), 4, 0);
    EXPECT_EQ(reply_code(w.request(master, statement(63, trailing))), kCimS_Malformed);
    // None of the three refused requests may have left a record behind.
    EXPECT_EQ(cim_db_select_user(kDomainId, 40), nullptr);

    EXPECT_EQ(reply_code(w.request(master, statement(63, create_body(kDomainId, 40, "carol")))), 0);
    Who carol;
    carol.account = 40;
    carol.name = "carol";
    // A ticket this old is refused for an unknown account, so the successful logon proves that
    // request 63 made the record.
    carol.issued_ago = 3000;   // too old to make a record, but it exists now
    EXPECT_EQ(w.logon(carol)->result, 0);
}

TEST_F(CimAdmin, DeleteAndTicketResetCheckDomainAndSender)
{
    Who bob;
    bob.account = 30;
    bob.name = "bob";
    Conn* b = w.logon(bob);
    ASSERT_EQ(b->result, 0);
    // Requests 64 and 65 share their checks; 65 differs by a third word, the reset time.
    for (uint8_t type : {64, 65}) {
        Bytes body = type == 64 ? words({kDomainId + 1, 30}) : words({kDomainId + 1, 30, kNow});
        EXPECT_EQ(reply_code(w.request(master, statement(type, body))), kCimS_WrongDomain) << int(type);
        body = type == 64 ? words({kDomainId, 30}) : words({kDomainId, 30, kNow});
        EXPECT_EQ(reply_code(w.request(ordinary, statement(type, body))), kCimS_NotMaster) << int(type);
        // One word is too short for either request, and is refused even from the master in the
        // right domain.
        EXPECT_EQ(reply_code(w.request(master, statement(type, words({kDomainId})))), kCimS_Malformed) << int(type);
    }
    // A reset after the ticket's issue refuses that ticket with 12.
    EXPECT_EQ(reply_code(w.request(master, statement(65, words({kDomainId, 30, kNow})))), 0);
    // Bob logs on with the same description as before, so his ticket's issue time lies before the
    // reset at kNow.
    EXPECT_EQ(reply_code(w.logon(bob)->reply), kCimS_TicketReset);
    // Deleting logs the user off and removes the record.
    EXPECT_EQ(reply_code(w.request(master, statement(64, words({kDomainId, 30})))), 0);
    // All three traces have to go: the connection's link to the user, the record under its number
    // and the entry under its name.
    EXPECT_EQ(b->tc.owner, nullptr);
    EXPECT_EQ(cim_db_select_user(kDomainId, 30), nullptr);
    EXPECT_EQ(cim_db_select_name(kDomain, "bob"), nullptr);
}

}  // namespace
