// Authenticated requests against a small world: service tickets opened by
// the client's reader, password, guest-password and PIN changes, and the
// administrator envelope from a super user and from an ordinary account.
#include <gtest/gtest.h>

#include <cstring>

#include "core/com_service.h"
#include "host/clock.h"
#include "host/file_fault.h"
#include "platform/calendar.h"
#include "servers/uds/uds_auth.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_notices.h"
#include "tests/support/servers/uds_auth_ask.h"
#include "tests/support/servers/uds_world.h"

using namespace uds_world;

namespace {

// What only the target server can read: the user record under the domain key.
T_TkUser server_part(const T_Ticket& svt)
{
    uint8_t key[16];
    domain_key(key);
    T_TkUser u{};
    int32_t code = -1;
    tkt_decode_user(svt.user_body, svt.user_hdr.length, &code, &u, key);
    EXPECT_EQ(code, 0);
    return u;
}

// "name.pin@domain address d=..." with any pin.
bool account_line(const std::string& text, const char* name, const char* rest)
{
    return text.rfind(std::string(name) + ".", 0) == 0 && text.find(rest) == strlen(name) + 5;
}

struct Held {
    T_Ticket t;
    uint8_t s[16];
};

class UdsAuth : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.serve_tickets();
        op = w.add_account("op", "oppass", "op@example.org");
        alice = w.add_account("alice", "secret", "alice@example.org", "guest123");
        memcpy(g_uds_super[0], "op\0example.org", 15);
        g_uds_super_n = 1;
    }

    Bytes send(const Bytes& request)
    {
        Bytes reply(kUdsReplyBuffer);
        uint32_t n = kUdsReplyBuffer;
        uds_proc_request(w.client(), nullptr, request.data(), request.data() + request.size(), reply.data(), &n);
        reply.resize(n);
        return reply;
    }
    Held tgt(const char* name, const char* password, bool guest = false)
    {
        Held h{};
        TgtAsk ask;
        ask.name = name;
        ask.password = password;
        ask.guest = guest;
        Bytes req(1024);
        req.resize(tgt_request(ask, req.data(), 1024, h.s));
        Bytes reply = send(req);
        EXPECT_EQ(open_tgt(reply.data(), static_cast<uint32_t>(reply.size()), h.s, &h.t), 0) << name;
        return h;
    }
    // The code of a refused ticket-granting request, or -1 for a ticket.
    int32_t tgt_refusal(const char* name, const char* password)
    {
        TgtAsk a;
        a.name = name;
        a.password = password;
        uint8_t s[16];
        Bytes req(1024);
        req.resize(tgt_request(a, req.data(), 1024, s));
        Bytes reply = send(req);
        return reply_code(reply.data(), static_cast<uint32_t>(reply.size()));
    }
    Bytes ask(const Held& h, const Bytes& subs) { return send(auth_block(h.t, h.s, com_local_time(), subs)); }
    int32_t code(const Bytes& reply, std::string* text = nullptr) { return reply_text(reply, text); }

    World w;
    uint32_t op = 0, alice = 0;
};

TEST_F(UdsAuth, ServiceTicketsOpenWithTheClientsReaderAndNameTheirServers)
{
    Held h = tgt("alice", "secret");
    const struct {
        uint8_t sub, reply;
        uint16_t port;
        const char* host;
    } cases[] = {{20, 30, 9957, "cim.example.org"}, {21, 34, 9958, "cds.example.org"}};
    for (const auto& c : cases) {
        T_Ticket svt{};
        ASSERT_EQ(open_svt(ask(h, sub_empty(c.sub)), c.reply, h.s, &svt), 0) << int(c.sub);
        EXPECT_EQ(svt.svcl.port, c.port);
        EXPECT_STREQ(svt.svcl.host, c.host);
        const T_TkUser u = server_part(svt);
        EXPECT_EQ(u.account_id, alice);
        EXPECT_EQ(u.expiry - u.issue, kUdsSvtLifetime);
        EXPECT_EQ(u.issue, kNow);
        EXPECT_EQ(memcmp(u.key, svt.user.key, 16), 0);
    }
    // The count of presence tickets is kept, without waiting for the disk.
    host_file_fault_clear();
    T_Ticket again{};
    ASSERT_EQ(open_svt(ask(h, sub_empty(20)), 30, h.s, &again), 0);
    EXPECT_EQ(host_file_fault_calls(kFopFsync), 0u);
    T_UdsAccount* acc = uds_db_select_account(g_uds_tkd_account, alice);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->cim_tickets, 2u);
    uds_db_return_uu(acc);

    // A guest ticket gets the guest flag on both, and nothing else.
    Held g = tgt("alice", "guest123", true);
    T_Ticket svt{};
    ASSERT_EQ(open_svt(ask(g, sub_empty(20)), 30, g.s, &svt), 0);
    EXPECT_EQ(server_part(svt).flags, kUdsFlagGuest);
    // Sub-request 24 from a guest is refused and the 20 after it never runs.
    Bytes subs = sub_change_pass(false, "stolen", kDomain, g.s);
    Bytes cimt = sub_empty(20);
    subs.insert(subs.end(), cimt.begin(), cimt.end());
    EXPECT_EQ(code(ask(g, subs)), kUdsR_GuestNotAllowed);
    tgt("alice", "secret");   // the password is unchanged
}

TEST_F(UdsAuth, PasswordChangeCutsOffOldTicketsAndGuestPasswordComesBack)
{
    Held h = tgt("alice", "secret");
    host_clock_fake_advance(1000);
    // An empty password's zero keys are refused and change nothing.
    EXPECT_EQ(code(ask(h, sub_change_pass(false, "", kDomain, h.s))), kUdsR_BadFormat);
    T_Ticket kept{};
    EXPECT_EQ(open_svt(ask(h, sub_empty(21)), 34, h.s, &kept), 0) << "no cut-off was set";
    EXPECT_EQ(tgt_refusal("alice", ""), kTk_BadSession);
    EXPECT_EQ(code(ask(h, sub_change_pass(false, "newer", kDomain, h.s))), 0);
    EXPECT_EQ(code(ask(h, sub_empty(21))), kUdsR_TicketCutOff);
    Held n = tgt("alice", "newer");
    T_Ticket svt{};
    EXPECT_EQ(open_svt(ask(n, sub_empty(21)), 34, n.s, &svt), 0);

    host_clock_fake_advance(1000);
    EXPECT_EQ(code(ask(n, sub_change_pass(true, "visit42", kDomain, n.s))), 0);
    Held again = tgt("alice", "newer");
    EXPECT_EQ(open_gpass(ask(again, sub_empty(47)), again.s), "visit42");
    tgt("alice", "visit42", true);

    // PIN codes: index 7 is the last, 8 and a bad code are refused.
    EXPECT_EQ(code(ask(again, sub_pin("ab-9", 7))), 0);
    EXPECT_EQ(code(ask(again, sub_pin("ab-9", 8))), kUdsR_BadFormat);
    EXPECT_EQ(code(ask(again, sub_pin("a b!", 0))), kUdsR_BadFormat);
    T_UdsAccount* acc = uds_db_select_account(g_uds_tkd_account, alice);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(memcmp(acc->head.names[7].pin, "ab-9", 4), 0);
    uds_db_return_uu(acc);
}

TEST_F(UdsAuth, OperatorManagesAccountsAndOthersAreRefused)
{
    Held o = tgt("op", "oppass");
    std::string text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "carol", "carolpw", "Carol@Example.org"), o.s)), &text), 0);
    EXPECT_NE(text.find("carol@example.org active account"), std::string::npos) << text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_name(kDomain, "carol"), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "carol", "@example.org carol@example.org d=0 (0/0)")) << text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email("carol@example.org"), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "carol", "@example.org carol@example.org d=0 (0/0)")) << text;
    tgt("carol", "carolpw");
    EXPECT_EQ(code(ask(o, sub_admin(admin_disable_name(kDomain, "carol", 0), o.s))), 0);
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_name(kDomain, "carol"), o.s)), &text), 0);
    EXPECT_NE(text.find(" d=1"), std::string::npos) << text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_empty(43), o.s)), &text), 0);
    EXPECT_EQ(text, "time=" + std::to_string(com_local_time()));
    std::vector<uint32_t> accounts;
    std::vector<std::string> emails;
    bool done = false;
    ASSERT_TRUE(open_fetch(ask(o, sub_admin(admin_fetch(0, 1), o.s)), &accounts, &emails, &done));
    EXPECT_TRUE(done);
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(emails[2], "carol@example.org");

    // Not a super user: the same requests get 18.
    Held a = tgt("alice", "secret");
    for (const Bytes& inner : {admin_query_name(kDomain, "carol"), admin_empty(43), admin_fetch(0, 1),
                               admin_create(kDomain, "dave", "pw", nullptr)})
        EXPECT_EQ(code(ask(a, sub_admin(inner, a.s))), kUdsR_AdminRefused);
    // A query-only super user may only query.
    g_uds_super_query[0] = 1;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_name(kDomain, "carol"), o.s))), 0);
    EXPECT_EQ(code(ask(o, sub_admin(admin_disable_name(kDomain, "alice", 0), o.s))), kUdsR_AdminRefused);
    g_uds_super_query[0] = 0;
    // A broken checksum: 18; an envelope sealed under another key is the same.
    Bytes bad = sub_admin(admin_empty(43), o.s);
    bad[bad.size() - 1] ^= 1;
    EXPECT_EQ(code(ask(o, bad)), kUdsR_AdminRefused);
}

// An address or a join path longer than its field is refused with 3, never
// cut: cut, the address below is carol's, and the request would act on her
// account (or on a place the administrator did not name).
TEST_F(UdsAuth, OverLongAddressesAndJoinPathsAreRefusedNotCut)
{
    Held o = tgt("op", "oppass");
    const std::string fits = std::string(52, 'c') + "@example.com";   // 64 characters, the most a field holds
    const std::string longer = fits + ".au";
    std::string text;
    ASSERT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "carol", "carolpw", fits.c_str()), o.s)), &text), 0)
        << text;
    const std::string path(256, 'j');
    struct Case {
        const char* what;
        Bytes inner;
    } cases[] = {
        {"query", admin_query_email(longer.c_str())},
        {"disable", admin_disable_email(longer.c_str(), 0)},
        {"remove", admin_disable_email(longer.c_str(), 1)},
        {"create with the address", admin_create(kDomain, "dave", "pw", longer.c_str())},
        {"new password and address", admin_create(kDomain, "alice", "pw", longer.c_str(), 1)},
        {"create with the join path", admin_create(kDomain, "erin", "pw", nullptr, 0, path.c_str())},
    };
    for (const Case& c : cases) EXPECT_EQ(code(ask(o, sub_admin(c.inner, o.s))), kUdsR_BadFormat) << c.what;

    // Nothing changed.
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email(fits.c_str()), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "carol", ("@example.org " + fits + " d=0 ").c_str())) << text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_name(kDomain, "alice"), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "alice", "@example.org alice@example.org d=0 ")) << text;
    tgt("alice", "secret");
    for (const char* name : {"dave", "erin"})
        EXPECT_EQ(code(ask(o, sub_admin(admin_query_name(kDomain, name), o.s))), kUdsR_AdminNoUser) << name;
    // What fits is served.
    EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "erin", "pw", nullptr, 0, path.substr(1).c_str()), o.s))),
              0);
    EXPECT_EQ(code(ask(o, sub_admin(admin_disable_email(fits.c_str(), 0), o.s))), 0);
}

TEST_F(UdsAuth, FailedAddressChangeStoresNothingAndAnswers23)
{
    Held o = tgt("op", "oppass");
    Held a = tgt("alice", "secret");
    host_clock_fake_advance(1000);
    // The first write of the update is the new address entry.
    host_file_fault_fail(kFopWrite, 1);
    EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "alice", "other", "new@example.org", 1), o.s))),
              kUdsR_WriteFailed);
    host_file_fault_clear();
    std::string text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email("alice@example.org"), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "alice", "@example.org alice@example.org d=0")) << text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email("new@example.org"), o.s))), kUdsR_UnknownEmail);
    T_Ticket svt{};
    EXPECT_EQ(open_svt(ask(a, sub_empty(21)), 34, a.s, &svt), 0) << "no cut-off was set";
    tgt("alice", "secret");
    // The same request without the fault updates both and cuts the tickets off.
    EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "alice", "other", "new@example.org", 1), o.s)), &text), 0);
    EXPECT_NE(text.find("password reset account"), std::string::npos) << text;
    EXPECT_EQ(code(ask(a, sub_empty(21))), kUdsR_TicketCutOff);
    tgt("alice", "other");
}

// Statement 39 with the zero keys of an empty password (how an address
// change is sent) never leaves an account that the empty password opens:
// a missing name is made with keys no password gives, an existing account
// keeps its own.
TEST_F(UdsAuth, CreateRequestsWithoutKeysNeverStoreZeroKeys)
{
    Held o = tgt("op", "oppass");
    const struct {
        const char* what;
        const char* name;
        const char* email;
        uint8_t reset;
        int32_t code;
    } cases[] = {
        {"address for a missing name", "nora", "nora@example.org", 0, 0},
        {"keys marked given for a missing name", "nick", nullptr, 1, 0},
        {"address for an account", "alice", "alice2@example.org", 0, 0},
        {"keys marked given for an account", "alice", nullptr, 1, kUdsR_UserExists},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, c.name, "", c.email, c.reset), o.s)), &text), c.code)
            << c.what;
        EXPECT_EQ(text.find("password reset"), std::string::npos) << c.what << ": " << text;
        T_UdsAccount* acc = uds_db_select_name(kDomain, c.name);
        ASSERT_NE(acc, nullptr) << c.what;
        EXPECT_FALSE(uds_keys_zero(acc->k, acc->p)) << c.what;
        uds_db_return_uu(acc);
        EXPECT_EQ(tgt_refusal(c.name, ""), kTk_BadSession) << c.what;
    }
    std::string text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email("nora@example.org"), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "nora", "@example.org nora@example.org d=0")) << text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email("alice2@example.org"), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "alice", "@example.org alice2@example.org d=0")) << text;
    tgt("alice", "secret");
    // A password reset gives the made account a password.
    EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "nora", "norapw", nullptr, 1), o.s))), 0);
    tgt("nora", "norapw");
}

// An account an older server stored without keys takes no update but the
// one that gives it keys; it can still be disabled.
TEST_F(UdsAuth, AccountStoredWithoutKeysIsRepairedByAPasswordReset)
{
    Held o = tgt("op", "oppass");
    ASSERT_TRUE(store_without_keys("alice"));
    EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "alice", "", "new@example.org"), o.s))),
              kUdsR_WriteFailed);
    std::string text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email("alice@example.org"), o.s)), &text), 0);
    EXPECT_TRUE(account_line(text, "alice", "@example.org alice@example.org d=0")) << text;
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_email("new@example.org"), o.s))), kUdsR_UnknownEmail);

    EXPECT_EQ(code(ask(o, sub_admin(admin_disable_name(kDomain, "alice", 0), o.s))), 0);
    EXPECT_EQ(code(ask(o, sub_admin(admin_query_name(kDomain, "alice"), o.s)), &text), 0);
    EXPECT_NE(text.find(" d=1 "), std::string::npos) << text;

    EXPECT_EQ(code(ask(o, sub_admin(admin_create(kDomain, "alice", "fresh", nullptr, 1), o.s)), &text), 0);
    EXPECT_NE(text.find("password reset account"), std::string::npos) << text;
    tgt("alice", "fresh");
    EXPECT_EQ(tgt_refusal("alice", ""), kTk_BadSession);
}

TEST_F(UdsAuth, ServiceTicketsAreIssuedInTheirServersClock)
{
    // Each server's record carries the offset its last logon reported.
    T_Service cim{}, cds{};
    cim.clock_offset = 500;
    cds.clock_offset = -70;
    g_uds_hcim = &cim;
    g_uds_hcds = &cds;
    Held h = tgt("alice", "secret");
    const struct {
        uint8_t sub, reply;
        int32_t offset;
    } cases[] = {{20, 30, 500}, {21, 34, -70}};
    for (const auto& c : cases) {
        T_Ticket svt{};
        ASSERT_EQ(open_svt(ask(h, sub_empty(c.sub)), c.reply, h.s, &svt), 0) << int(c.sub);
        const T_TkUser u = server_part(svt);
        EXPECT_EQ(u.issue, kNow + static_cast<uint32_t>(c.offset)) << int(c.sub);
        EXPECT_EQ(u.expiry - u.issue, kUdsSvtLifetime);
    }
    g_uds_hcim = nullptr;
    g_uds_hcds = nullptr;
}

TEST_F(UdsAuth, ServiceTicketNeverOutlivesTheDomain)
{
    const uint32_t domain_expiry = kNow + 10u * 365 * 86400;
    host_clock_fake_calendar(domain_expiry - 2 * 86400);
    Held h = tgt("alice", "secret");
    T_Ticket svt{};
    ASSERT_EQ(open_svt(ask(h, sub_empty(20)), 30, h.s, &svt), 0);
    EXPECT_EQ(server_part(svt).expiry, domain_expiry);
}

}  // namespace
