// The UDS client against a recorded user-directory peer: the test answers
// at the transport's interface (the double of the core's glue) with replies
// the server-side encoders make, so the tickets the client keeps are real.
// The logon chain runs backwards from a service-ticket request (lookup,
// logon through two redirects, TGT, ticket), records are saved, a second
// run reuses the TGT, and the result rows end or retry as they should; the
// handler ignores old connections and answers pushes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "core/uds/uds_admin.h"
#include "core/uds/uds_client.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/random.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/strings.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/ttp/com_ttp_double.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace cf = core_fake;

void fill(uint8_t* k, uint8_t seed)
{
    for (int i = 0; i < 16; i++) k[i] = static_cast<uint8_t>(seed * 31 + i);
}

// The statements of a message, type by type.
struct St {
    T_ComSt h;
    const uint8_t* body;
};
std::vector<St> statements(const Bytes& m)
{
    std::vector<St> out;
    const uint8_t* p = m.data();
    const uint8_t* end = p + m.size();
    while (p < end) {
        St s{};
        const uint8_t* b = com_unpack_com_st(p, end, &s.h);
        if (b > end || s.h.length > end - b) break;
        s.body = b;
        out.push_back(s);
        p = b + s.h.length;
    }
    return out;
}

// The user-directory peer: its domain, an account "alice" with password
// "pw", and the tickets it issues.
struct Peer {
    T_TkAuthority authority{7, "uds.example.org"};
    uint8_t authority_key[16];
    T_TkDomain domain{};
    T_TkDomainInfo info{};
    T_TkUser user{};
    uint8_t k[16], p[16];
    uint8_t s[16] = {};          // the client's session key, from its TGT request
    uint32_t tgt_flags = 0;
    int tgt_requests = 0;

    void init(uint32_t now)
    {
        fill(authority_key, 1);
        domain.issue = now - 100;
        domain.expiry = now + 86400;
        fill(domain.key, 2);
        domain.domain_id = 42;
        domain.account_limit = 1000;
        strcpy(domain.name, "example.org");
        tkt_make_domain_info(&info, &domain, authority_key);
        user.issue = now - 50;
        user.expiry = now + 3600;
        fill(user.key, 3);
        user.account_id = 500;
        user.creation_time = now - 1000;
        user.name_count = 1;
        strcpy(user.names[0].name, "alice");
        tkt_set_keys("pw", "example.org", k, p);
    }

    // Reads a TGT request as the server does: the names in clear, the
    // session sealed under P carrying S under K. Empty when it does not open.
    bool read_tgt_request(const Bytes& m, uint8_t type)
    {
        auto st = statements(m);
        if (st.size() != 1 || st[0].h.type != type || st[0].h.flag != 1) return false;
        T_Ticket t{};
        T_TkMachine machine{};
        int32_t code = -1;
        tkt_decode_ticket(st[0].body, st[0].body + st[0].h.length, &code, &t, &machine, nullptr);
        if (code != 0 || strcmp(t.user.names[0].name, "alice") != 0) return false;
        T_TkSession ses{};
        tkt_decode_session(t.s6_body, t.s6_hdr.length, &code, &ses, p);
        if (code != 0) return false;
        sec_decrypt(ses.key, 16, k);
        memcpy(s, ses.key, 16);
        tgt_requests++;
        return true;
    }

    Bytes tgt_reply()
    {
        T_TkUser u = user;
        u.flags = tgt_flags;
        T_TkUser client_user = u;   // the client's copy carries the same user key
        Bytes out(2048);
        uint8_t* end = uds_statement(out.data(), out.data() + out.size(), kUds_Tgt, 0, [&](uint8_t* b, uint8_t* l) {
            return tkt_encode_tgt(b, l, &authority, &info, "alice@example.org", &u, &client_user, s);
        });
        out.resize(static_cast<size_t>(end - out.data()));
        return out;
    }

    // Reads an authenticated request as the server does: the held TGT
    // opened with the authority's key, the session under its user key,
    // then the operation's statement.
    bool read_auth(const Bytes& m, uint8_t type)
    {
        auto st = statements(m);
        if (st.size() != 2 || st[0].h.type != kUds_Auth || st[1].h.type != type) return false;
        uint8_t master[16];
        fill(master, 8);
        T_AkLu* table = tkt_ak_lu_new(nullptr, nullptr, master);
        tkt_ak_lu_new_ak(table, authority.name, authority.id, authority_key);
        T_Ticket seen{};
        int32_t code = -1;
        tkt_decode_ticket(st[0].body, st[0].body + st[0].h.length, &code, &seen, nullptr, table);
        tkt_ak_lu_delete(table);
        if (code != 0 || tkt_validate_ticket(&seen) != 0 || seen.user.account_id != user.account_id) return false;
        memcpy(s, seen.session.key, 16);
        return true;
    }

    Bytes svt_reply(uint8_t type, const char* host, uint16_t port)
    {
        T_Svcl svcl{0, port, 2, {}};
        strcpy(svcl.host, host);
        T_TkUser svc_user = user;
        fill(svc_user.key, 22);
        T_TkKeyList keys{1, 20, {}};
        Bytes out(2048);
        uint8_t* end = uds_statement(out.data(), out.data() + out.size(), type, 0, [&](uint8_t* b, uint8_t* l) {
            return tkt_encode_svt(b, l, &authority, &info, &svc_user, &svcl, &keys, s);
        });
        out.resize(static_cast<size_t>(end - out.data()));
        return out;
    }
};

Bytes error_reply(int32_t code)
{
    Bytes out(16);
    out.resize(static_cast<size_t>(com_return_error(out.data(), 16, code)));
    return out;
}

Bytes time_reply(uint32_t t)
{
    Bytes out(8);
    int32_t n = 8;
    com_return_time(out.data(), &n);
    be_put32(out.data() + 4, t);
    out.resize(static_cast<size_t>(n));
    return out;
}

class UdsClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_random_fix(16);
        sec_init(5, 6);
        host_clock_fake_on(0);
        host_clock_fake_calendar(1800000000);
        now = com_local_time();
        cf::reset();
        cf::reset_ttp();
        peer.init(now);
        tr_new_pool(16, 8);
        tr_init_transQ(&g_com_transQ);
        memset(&g_uds_admin_state, 0, sizeof g_uds_admin_state);
        memset(g_uds_clt_admin_key, 0, sizeof g_uds_clt_admin_key);
        g_uds_change_pass = 0;

        com_client_init_id(&g_myID);
        strcpy(g_myID.domain, "example.org");
        strcpy(g_myID.logon_name.name, "alice");
        strcpy(g_myID.password, "pw");
        tkt_set_keys("pw", "example.org", g_client_key, g_client_key_part);
        ASSERT_NE(com_service_init("Dornak:"), nullptr);
        load_records();
    }
    void TearDown() override
    {
        tr_delete_transQ(&g_com_transQ);
        free_records();
        com_service_shutdown(g_client_svc_dbh);
        tr_delete_pool();
        host_clock_fake_off();
        host_random_unfix();
    }

    void load_records()
    {
        g_uds = com_load_service(g_client_svc_dbh, kSvType_Uds, "example.org", kPortUds, "alice", "example.org",
                                 g_client_key);
        g_hcim = com_load_service(g_client_svc_dbh, kSvType_Cim, "", kPortCim, "alice", "example.org", g_client_key);
        g_hcds = com_load_service(g_client_svc_dbh, kSvType_Cds, "", kPortCds, "alice", "example.org", g_client_key);
        ASSERT_TRUE(g_uds && g_hcim && g_hcds);
    }
    void free_records()
    {
        for (T_Service** sv : {&g_uds, &g_hcim, &g_hcds}) {
            if (*sv) com_delete_service(*sv);
            *sv = nullptr;
        }
    }
    // A new run of the program: the queue, the records and the transport start afresh.
    void restart()
    {
        tr_delete_transQ(&g_com_transQ);
        free_records();
        cf::reset_ttp();
        load_records();
    }

    void pump()
    {
        for (int i = 0; i < 4; i++) com_submit_transQ(&g_com_transQ);
    }

    // Answers the last name lookup with 10.0.0.1.
    void answer_lookup()
    {
        ASSERT_FALSE(cf::lookups.empty());
        cf::Lookup l = cf::lookups.back();
        cf::lookups.clear();
        uint8_t a[4] = {10, 0, 0, 1};
        l.callback(l.owner, a, 4, 0);
        pump();
    }
    // The transport's outcome of the last connect: accepted with the reply,
    // or refused carrying it.
    cf::Connect last_connect()
    {
        EXPECT_FALSE(cf::connects.empty());
        return cf::connects.empty() ? cf::Connect{} : cf::connects.back();
    }
    void deliver_connect(int32_t type, const Bytes& reply)
    {
        cf::Connect c = last_connect();
        Bytes r = reply;
        c.handler(c.tc, nullptr, c.context, type, nullptr, 0, r.data(), static_cast<uint32_t>(r.size()));
        pump();
    }
    // Answers the last request sent on the UDS connection.
    void deliver_reply(const Bytes& reply)
    {
        ASSERT_FALSE(cf::sent.empty());
        cf::Sent s = cf::sent.back();
        Bytes r = reply;
        uds_client_connect_handler(s.tc, nullptr, s.context, kMsg_Reply, nullptr, 0, r.data(),
                                   static_cast<uint32_t>(r.size()));
        pump();
    }
    // The transport closes the connection after a last request.
    void disconnect()
    {
        ASSERT_NE(g_uds->tc, nullptr);
        uds_client_connect_handler(g_uds->tc, nullptr, g_uds, kMsg_Disconnected, nullptr, 0, nullptr, 0);
        pump();
    }
    uint8_t last_sent_type(size_t index)
    {
        auto st = statements(cf::sent.back().data);
        return index < st.size() ? st[index].h.type : 0;
    }
    // Logs on at the current endpoint (accepted with the server's time).
    void accept_logon()
    {
        cf::Connect c = last_connect();
        auto st = statements(c.data);
        ASSERT_EQ(st.size(), 1u);
        ASSERT_EQ(st[0].h.type, kUds_Logon);
        deliver_connect(kMsg_Accepted, time_reply(now + 30));
    }
    // Gets the TGT for a request that waits on it: lookup, logon, TGT.
    void run_to_tgt(uint32_t flags = 0)
    {
        answer_lookup();
        accept_logon();
        ASSERT_EQ(last_sent_type(0), kUds_GetTgt);
        ASSERT_TRUE(peer.read_tgt_request(cf::sent.back().data, kUds_GetTgt));
        peer.tgt_flags = flags;
        deliver_reply(peer.tgt_reply());
    }

    HostFileTestRoot root;
    Peer peer;
    uint32_t now = 0;
};

TEST_F(UdsClient, LogonFollowsRedirectsThenGetsTgtAndBothTicketsAndASecondRunReusesTheTgt)
{
    ASSERT_TRUE(uds_get_CIM_ticket_begin(1));
    pump();
    // The CIM request waits on the TGT, which waits on the logon, which
    // waits on the name lookup.
    ASSERT_EQ(cf::lookups.size(), 1u);
    EXPECT_TRUE(cf::sent.empty());
    answer_lookup();
    ASSERT_EQ(cf::connects.size(), 1u);
    EXPECT_EQ(cf::connects[0].ep.address, 0x0A000001u);
    EXPECT_EQ(cf::connects[0].ep.port, kPortUds);
    EXPECT_FALSE(cf::connects[0].has_key);

    // Redirect 1: address 0, raw port 0, port bytes 0x26 0xDA: same address, port 0xDA26.
    Bytes r(16);
    r.resize(static_cast<size_t>(com_return_redirect(r.data(), 16, 0, 0x26DA, 0)));
    be_put16(r.data() + 14, 0);   // raw port 0
    deliver_connect(kMsg_Refused, r);
    ASSERT_EQ(cf::connects.size(), 2u);
    EXPECT_EQ(cf::connects[1].ep.address, 0x0A000001u);
    EXPECT_EQ(cf::connects[1].ep.port, 0xDA26);
    // Redirect 2: another address, raw port 9950.
    r.resize(16);
    r.resize(static_cast<size_t>(com_return_redirect(r.data(), 16, 0x0A000002, 1234, 0)));
    be_put16(r.data() + 14, 9950);
    deliver_connect(kMsg_Refused, r);
    ASSERT_EQ(cf::connects.size(), 3u);
    EXPECT_EQ(cf::connects[2].ep.address, 0x0A000002u);
    EXPECT_EQ(cf::connects[2].ep.port, 9950);
    EXPECT_EQ(cf::count("com_ui_logon_complete"), 0);

    // Logged on: the server's time sets the clock offset; the TGT goes out.
    accept_logon();
    EXPECT_EQ(g_uds->clock_offset, 30);
    EXPECT_EQ(cf::last("ui_com_logon_set_status"), "ui_com_logon_set_status Getting credentials...");
    ASSERT_EQ(cf::sent.size(), 1u);
    ASSERT_TRUE(peer.read_tgt_request(cf::sent[0].data, kUds_GetTgt));
    EXPECT_EQ(cf::sent[0].last, 0);
    peer.tgt_flags = 0x20;
    deliver_reply(peer.tgt_reply());
    EXPECT_EQ(g_uds->ticket.held, 1);
    EXPECT_EQ(g_uds->last_good.address, 0x0A000002u);
    EXPECT_EQ(g_uds->last_good.port, 9950);
    EXPECT_EQ(g_myID.account_id, 500u);
    EXPECT_EQ(g_uds_change_pass, 1);

    // The CIM ticket is asked for on the same connection, which then closes.
    ASSERT_EQ(cf::sent.size(), 2u);
    auto st = statements(cf::sent[1].data);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].h.type, kUds_Auth);
    EXPECT_EQ(st[1].h.type, kUds_GetCimTicket);
    EXPECT_EQ(cf::sent[1].last, 1);
    ASSERT_TRUE(peer.read_auth(cf::sent[1].data, kUds_GetCimTicket));
    deliver_reply(peer.svt_reply(kUds_CimTicket, "cim.example.org", 9947));
    EXPECT_EQ(g_hcim->ticket.held, 1);
    EXPECT_EQ(g_hcim->ep.port, 9947);
    EXPECT_STREQ(g_hcim->host, "cim.example.org");
    EXPECT_EQ(g_hcim->ticket.user.account_id, 500u);
    disconnect();
    EXPECT_EQ(g_uds->tc, nullptr);

    // The CDS ticket, asked for directly: a new logon, then 18 and 21.
    ASSERT_TRUE(uds_get_CDS_ticket_begin(1));
    pump();
    EXPECT_TRUE(cf::lookups.empty());   // the address is known
    ASSERT_EQ(cf::connects.size(), 4u);
    EXPECT_EQ(cf::connects[3].ep.port, 9950);
    accept_logon();
    ASSERT_EQ(cf::sent.size(), 3u);
    ASSERT_TRUE(peer.read_auth(cf::sent.back().data, kUds_GetCdsTicket));
    deliver_reply(peer.svt_reply(kUds_CdsTicket, "cds.example.org", 9948));
    EXPECT_EQ(g_hcds->ticket.held, 1);
    EXPECT_STREQ(g_hcds->host, "cds.example.org");
    EXPECT_EQ(cf::count("com_ui_logon_complete"), 0);

    // The records were saved: a second run finds the TGT and asks for the
    // CIM ticket without a new TGT request.
    restart();
    EXPECT_EQ(g_uds->ticket.held, 1);
    EXPECT_EQ(g_hcim->ticket.held, 1);
    EXPECT_EQ(g_hcds->ticket.held, 1);
    EXPECT_EQ(g_uds->last_good.port, 9950);
    ASSERT_TRUE(uds_get_CIM_ticket_begin(1));
    pump();
    answer_lookup();
    accept_logon();
    ASSERT_EQ(cf::sent.size(), 1u);
    ASSERT_TRUE(peer.read_auth(cf::sent.back().data, kUds_GetCimTicket));
    EXPECT_EQ(peer.tgt_requests, 1);
    deliver_reply(peer.svt_reply(kUds_CimTicket, "cim.example.org", 9947));
    EXPECT_EQ(g_hcim->ticket.held, 1);
}

TEST_F(UdsClient, TgtReplyOfAnotherStatementEndsTheLogonWithCode2)
{
    ASSERT_TRUE(uds_get_TGT_ticket_begin(1));
    pump();
    answer_lookup();
    accept_logon();
    ASSERT_TRUE(peer.read_tgt_request(cf::sent.back().data, kUds_GetTgt));
    deliver_reply(peer.svt_reply(kUds_CimTicket, "cim.example.org", 9947));
    EXPECT_EQ(g_uds->ticket.held, 0);
    EXPECT_EQ(cf::last("com_ui_logon_complete"), "com_ui_logon_complete 0 2");
    EXPECT_EQ(cf::last("ui_com_logon_set_status"), "ui_com_logon_set_status Logon failed");
    EXPECT_EQ(g_uds->state, kSv_Unavailable);
    EXPECT_EQ(cf::sent.size(), 1u);
}

TEST_F(UdsClient, Code17EndsATgtRequestButACimTicketRequestDropsTheTgtAndRetries)
{
    ASSERT_TRUE(uds_get_TGT_ticket_begin(1));
    pump();
    answer_lookup();
    accept_logon();
    deliver_reply(error_reply(kTk_BadSession));
    EXPECT_EQ(cf::last("com_ui_logon_complete"), "com_ui_logon_complete 0 17");
    EXPECT_EQ(cf::sent.size(), 1u);
    EXPECT_EQ(g_uds->state, kSv_Unavailable);

    // A new run: the CIM ticket answered 17 drops the TGT and asks again,
    // which sends a fresh TGT request first.
    restart();
    cf::reset();
    ASSERT_TRUE(uds_get_CIM_ticket_begin(1));
    pump();
    run_to_tgt();
    ASSERT_EQ(g_uds->ticket.held, 1);
    ASSERT_EQ(last_sent_type(1), kUds_GetCimTicket);
    deliver_reply(error_reply(kTk_BadSession));
    EXPECT_EQ(cf::count("com_ui_logon_complete"), 0);
    EXPECT_EQ(g_uds->ticket.held, 0);
    // The connection closes after the CIM request; the retry logs on again.
    disconnect();
    accept_logon();
    EXPECT_EQ(last_sent_type(0), kUds_GetTgt);
    ASSERT_TRUE(peer.read_tgt_request(cf::sent.back().data, kUds_GetTgt));
    deliver_reply(peer.tgt_reply());
    EXPECT_EQ(last_sent_type(1), kUds_GetCimTicket);
}

TEST_F(UdsClient, LogonFailuresReportToBothDialogs)
{
    struct {
        int32_t type;       // transport outcome of the connect
        Bytes reply;
        std::string reg;    // the account dialog's report
        std::string status; // the logon dialog's status, "" when none
    } rows[] = {
        {kMsg_Refused, error_reply(kTk_UnknownUser), "com_ui_reg_complete 0 8 Failure", "ui_com_logon_set_status Logon failed"},
        // A redirect to port 0 fails like any refusal.
        {kMsg_Refused, [] {
             Bytes r(16);
             com_return_redirect(r.data(), 16, 0x0A000003, 0, 0);
             return r;
         }(),
         "com_ui_reg_complete 0 29 Failure", "ui_com_logon_set_status Logon failed"},
        {kMsg_Aborted, {}, "com_ui_reg_complete 0 33 Can't contact example.org.  Check your network or try later.",
         "ui_com_logon_set_status Can't contact example.org.  Check your network or try later."},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.reg);
        cf::reset();
        restart();
        g_uds->ep.address = 0x0A000001;
        ASSERT_TRUE(uds_logon_begin(g_uds, 1));
        pump();
        ASSERT_EQ(cf::connects.size(), 1u);
        deliver_connect(row.type, row.reply);
        EXPECT_EQ(cf::last("com_ui_reg_complete"), row.reg);
        EXPECT_EQ(cf::last("ui_com_logon_set_status"), row.status);
        EXPECT_EQ(cf::count("com_ui_logon_complete"), 1);
        EXPECT_EQ(cf::connects.size(), 1u);
    }
}

// The presence logon waits on its ticket, which waits on the TGT, which
// waits on the directory logon: when that logon fails, the failure is
// reported once, by the logon that failed, and not again by each request
// that waited on it.
TEST_F(UdsClient, AFailedLogonIsReportedOnceNotAgainByTheRequestsWaitingOnIt)
{
    g_uds->ep.address = 0x0A000001;
    ASSERT_TRUE(cim_home_logon_begin(nullptr, 0));
    pump();
    ASSERT_EQ(cf::connects.size(), 1u);
    deliver_connect(kMsg_Aborted, {});
    pump();
    EXPECT_EQ(cf::count("com_ui_logon_complete"), 1);
    EXPECT_EQ(cf::last("com_ui_logon_complete"), "com_ui_logon_complete 0 33");
    EXPECT_EQ(cf::count("ui_com_logon_set_status"), 1);
    // Nothing waits any more: the requests ended with the logon.
    for (T_Transaction* x = g_com_transQ.head; x != nullptr; x = x->next) EXPECT_NE(x->state, kTrs_Waiting);

    // A directory address that cannot be looked up is reported once too.
    cf::reset();
    restart();
    ASSERT_TRUE(cim_home_logon_begin(nullptr, 0));
    pump();
    ASSERT_FALSE(cf::lookups.empty());
    cf::Lookup l = cf::lookups.back();
    l.callback(l.owner, nullptr, 0, 0);
    pump();
    EXPECT_EQ(cf::count("com_ui_logon_complete"), 1);
    EXPECT_EQ(cf::last("ui_com_logon_set_status"),
              "ui_com_logon_set_status Can't contact example.org.  Check your network or try later.");
}

TEST_F(UdsClient, ServerThatAlwaysRedirectsEndsTheLogonAfterSixTries)
{
    g_uds->ep.address = 0x0A000001;
    ASSERT_TRUE(uds_logon_begin(g_uds, 1));
    pump();
    Bytes r(16);
    com_return_redirect(r.data(), 16, 0x0A000009, 9950, 0);
    for (int i = 0; i < 10 && cf::count("com_ui_logon_complete") == 0; i++) deliver_connect(kMsg_Refused, r);
    EXPECT_EQ(cf::connects.size(), 6u);
    EXPECT_EQ(cf::last("com_ui_logon_complete"), "com_ui_logon_complete 0 29");
    EXPECT_EQ(cf::last("com_ui_reg_complete"), "com_ui_reg_complete 0 29 Failure");
}

TEST_F(UdsClient, ReplyOnAnOldConnectionCompletesNothing)
{
    ASSERT_TRUE(uds_get_TGT_ticket_begin(1));
    pump();
    answer_lookup();
    accept_logon();
    ASSERT_EQ(cf::sent.size(), 1u);
    cf::Sent s = cf::sent.back();
    T_ComTtpTc old{};
    g_com_transQ.submit = 0;
    Bytes reply = peer.tgt_reply();
    uds_client_connect_handler(&old, nullptr, s.context, kMsg_Reply, nullptr, 0, reply.data(),
                               static_cast<uint32_t>(reply.size()));
    EXPECT_EQ(g_com_transQ.submit, 1);
    EXPECT_EQ(static_cast<T_Transaction*>(s.context)->state, kTrs_Sent);
    EXPECT_EQ(g_uds->ticket.held, 0);
    // A request on it is answered empty.
    uint8_t push[4] = {kUds_ConfirmPuser, 0, 0, 0};
    T_TtpMsg msg{};
    uds_client_connect_handler(&old, &msg, nullptr, kMsg_Request, push, 4, nullptr, 0);
    ASSERT_EQ(cf::replies.size(), 1u);
    EXPECT_TRUE(cf::replies[0].data.empty());
}

TEST_F(UdsClient, PushesAreAnsweredWithTheFirstNonZeroCode)
{
    T_ComTtpTc tc{};
    g_uds->tc = &tc;
    uint8_t admin_key[16];
    fill(admin_key, 12);
    T_UdsConfirmPuser c{};
    c.kind = 1;
    strcpy(c.email, "new@example.org");
    strcpy(c.password1, "hidden-one");
    strcpy(c.password2, "hidden-two");
    Bytes good(512);
    uint8_t* end = uds_statement(good.data(), good.data() + good.size(), kUds_ConfirmPuser, 0,
                                 [&](uint8_t* b, uint8_t* l) { return uds_srv_pack_confirm_puser(b, l, &c, admin_key); });
    good.resize(static_cast<size_t>(end - good.data()));
    Bytes bad = good;
    bad[kStHeader + 6] ^= 1;
    Bytes unknown = {60, 0, 0, 4, 1, 2, 3, 4};
    Bytes cut = {kUds_ConfirmPuser, 0, 0, 40, 1, 2, 3, 4};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    struct {
        const char* name;
        bool key_set;
        Bytes push;
        int32_t code;
    } rows[] = {
        {"no administrator key", false, good, 2},
        {"confirmation", true, good, 0},
        {"confirmation then unknown", true, join({good, unknown}), 2},
        {"bad confirmation then unknown", true, join({bad, unknown}), 15},
        {"unknown then a statement past the end", true, join({unknown, cut}), 2},
        {"a statement past the end", true, cut, 3},
    };
    LogCapture log;
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        cf::reset_ttp();
        if (row.key_set) memcpy(g_uds_clt_admin_key, admin_key, 16);
        else memset(g_uds_clt_admin_key, 0, 16);
        T_TtpMsg msg{};
        uds_client_connect_handler(&tc, &msg, g_uds, kMsg_Request, row.push.data(),
                                   static_cast<uint32_t>(row.push.size()), nullptr, 0);
        ASSERT_EQ(cf::replies.size(), 1u);
        int32_t code = -1;
        const Bytes& d = cf::replies[0].data;
        com_unpack_error(d.data(), d.data() + d.size(), &code);
        EXPECT_EQ(code, row.code);
    }
    // Confirmations are logged (twice: alone and before the unknown push),
    // never their passwords; without the key nothing of them is.
    EXPECT_EQ(log.count("uds confirm puser kind 1 email new@example.org"), 2);
    EXPECT_FALSE(log.has("hidden"));
    g_uds->tc = nullptr;
}

}  // namespace
