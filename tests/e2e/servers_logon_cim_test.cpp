// The presence server as its own process beside the user-directory server:
// this process is the client of both over the real engine and transport.
// Two provisioned users get presence tickets from the user-directory server
// and log on to the presence server with them; they watch each other, see
// each other online, a status change reaches the watcher as push 57, an
// access word comes back in the other's query, a log string lands in the
// presence folder's log-string folder; an account the operator makes with a
// join path reaches the presence server before its first logon; a restarted
// presence server keeps its records. Each wait is for an event (a line on a pipe, a
// transport message, the child's exit), with a failure bound.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/cim/cim_bodies.h"
#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/calendar.h"
#include "tests/e2e/server_child.h"
#include "tests/e2e/server_client_net.h"
#include "tests/support/core/logon_request.h"
#include "tests/support/servers/cim_logon_request.h"
#include "tests/support/servers/statement_bytes.h"
#include "tests/support/servers/uds_auth_ask.h"
#include "tests/support/servers/uds_world.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

using Bytes = std::vector<uint8_t>;
using statement_bytes::code_of;
using statement_bytes::find_statement;
using statement_bytes::statement;

bool pump(const std::function<bool()>& done)
{
    const uint32_t started = host_clock_ms();
    while (!done()) {
        if (host_ms_diff(host_clock_ms(), started) > 15000) return false;
        com_ttp_maint();
        poll(nullptr, 0, 5);
    }
    return true;
}

// One connection's events: replies and accepts, and the server's pushes
// (answered with code 0).
struct Link {
    T_ComTtpTc* tc = nullptr;
    std::vector<Seen> events;
    std::vector<Bytes> pushes;
};

int32_t on_event(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                 uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    Link* l = static_cast<Link*>(com_ttp_get_tc_user(tc));
    if (l == nullptr) l = static_cast<Link*>(context);
    if (type == kMsg_Request) {
        if (l) l->pushes.emplace_back(request, request + request_length);
        uint8_t ok[8];
        int32_t n = com_return_error(ok, sizeof ok, 0);
        com_ttp_reply_send(tc, msg, ok, static_cast<uint32_t>(n));
        return 0;
    }
    if (l) {
        Seen s{type, {}};
        if (reply && reply_length) s.reply.assign(reply, reply + reply_length);
        l->events.push_back(s);
    }
    if (type != kMsg_Timeout && type != kMsg_Disconnected) ttp_reply_return(msg);
    return 0;
}

// Links outlive every connection: the transport may report a disconnect
// after the test has moved on.
Link& new_link()
{
    static auto* links = new std::deque<Link>();
    links->emplace_back();
    return links->back();
}

const Seen* wait_event(Link& l, int32_t type, size_t from)
{
    const Seen* found = nullptr;
    pump([&] {
        for (size_t i = from; i < l.events.size(); i++)
            if (l.events[i].type == type) {
                found = &l.events[i];
                return true;
            }
        return false;
    });
    return found;
}

Bytes ask(Link& l, const Bytes& req)
{
    size_t from = l.events.size();
    // Right after the accept the connection may not take requests yet.
    int32_t sent = kComTtp_NotNow;
    pump([&] {
        sent = com_ttp_connected_request(l.tc, 0, &l, req.data(), static_cast<uint32_t>(req.size()));
        return sent != kComTtp_NotNow;
    });
    if (sent != kComTtp_Sent) return {};
    const Seen* r = wait_event(l, kMsg_Reply, from);
    return r ? r->reply : Bytes{};
}

class Deployment {
public:
    bool up()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        base_ = root_.base();
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        cfg_ = base_ + "/srv.cfg";
        std::string out;
        if (!server_presence_deployment(cfg_, base_, net_, "LOG_STRING=calls;", &uds_, &cim_, &out)) {
            ADD_FAILURE() << out;
            return false;
        }
        sec_init(7, 8);
        return test_client_net_start();
    }

    // The presence server is stopped and started again (the child calls
    // only async-signal-safe functions before exec).
    bool restart_cim()
    {
        kill(cim_.pid, SIGTERM);
        if (server_exit_code(cim_.pid) != 0) return false;
        close(cim_.out);
        cim_ = server_start({"--config", cfg_, "--service", "cim"});
        return server_read_line(cim_.out) == "listening " + net_ + "2:9947";
    }

    ~Deployment() { down(); }

    void down()
    {
        for (ServerChild* c : {&uds_, &cim_}) {
            if (c->pid <= 0) continue;
            kill(c->pid, SIGTERM);
            EXPECT_EQ(server_exit_code(c->pid), 0);
            close(c->out);
            c->pid = -1;
        }
    }

    T_TtpEp ep(int host, uint16_t port) const
    {
        in_addr a{};
        inet_pton(AF_INET, (net_ + std::to_string(host)).c_str(), &a);
        return T_TtpEp{ntohl(a.s_addr), port, 0};
    }

    // A user-directory connection with the user's TGT; the presence ticket.
    bool presence_ticket(const char* name, const char* password, T_Ticket* out, Bytes* admin = nullptr)
    {
        Link& l = new_link();
        std::vector<uint8_t> logon = test_logon_request(kSvc_Uds, "example.org");
        const T_TtpEp e = ep(1, 9946);
        l.tc = com_ttp_connect(0, 0, 1, &e, nullptr, on_event, &l, &l, logon.data(), static_cast<uint32_t>(logon.size()));
        if (l.tc == nullptr || wait_event(l, kMsg_Accepted, 0) == nullptr) return false;
        uds_world::TgtAsk t;
        t.name = name;
        t.password = password;
        uint8_t req[512], s[16];
        uint32_t n = uds_world::tgt_request(t, req, sizeof req, s);
        Bytes r = ask(l, Bytes(req, req + n));
        T_Ticket tgt{};
        bool ok = uds_world::open_tgt(r.data(), static_cast<uint32_t>(r.size()), s, &tgt) == 0;
        if (ok) {
            r = ask(l, uds_world::auth_block(tgt, s, com_local_time(), uds_world::sub_empty(20)));
            ok = uds_world::open_svt(r, 30, s, out) == 0;
        }
        if (ok && admin != nullptr) {
            r = ask(l, uds_world::auth_block(tgt, s, com_local_time(), uds_world::sub_admin(*admin, s)));
            ok = code_of(r) == 0;
        }
        com_ttp_disconnect_tc(l.tc);
        return ok;
    }

    // The presence logon as the client composes it; the reply, or empty.
    Bytes cim_logon(Link& l, const T_Ticket& t)
    {
        T_TkSession session{};
        session.time = com_local_time();
        for (int i = 0; i < 16; i++) session.key[i] = static_cast<uint8_t>(rand());
        const Bytes m = cim_logon_request(t, session);
        const T_TtpEp e = ep(2, 9947);
        l.tc = com_ttp_connect(0, 0, 1, &e, session.key, on_event, &l, &l, m.data(), static_cast<uint32_t>(m.size()));
        if (l.tc == nullptr) return {};
        const Seen* r = wait_event(l, kMsg_Accepted, 0);
        return r ? r->reply : Bytes{};
    }

    std::string base_, net_, cfg_;

private:
    HostFileTestRoot root_;
    ServerChild uds_, cim_;
};

Bytes query(uint8_t status, uint32_t domain_id, uint32_t account)
{
    Bytes b{1, status};
    uint8_t x[9];
    cim_pack_query_notify(x, x + 9, domain_id, account, 0x80);
    b.insert(b.end(), x, x + 9);
    return statement(kCim_Query, b);
}

TEST(ServersLogonCim, TwoUsersSeeEachOtherOnOurOwnPresenceServer)
{
    Deployment d;
    ASSERT_TRUE(d.up());
    T_Ticket ta{}, tb{};
    ASSERT_TRUE(d.presence_ticket("alice", "apw", &ta));
    ASSERT_TRUE(d.presence_ticket("bob", "bpw", &tb));
    EXPECT_STREQ(ta.svcl.host, (d.net_ + "2").c_str());
    Link& a = new_link();
    Link& b = new_link();
    Bytes ra = d.cim_logon(a, ta);
    Bytes rb = d.cim_logon(b, tb);
    ASSERT_EQ(code_of(ra), 0);
    ASSERT_EQ(code_of(rb), 0);
    Bytes body;
    ASSERT_TRUE(find_statement(ra, kCim_Welcome, &body));
    T_CimWelcome w{};
    cim_clt_unpack_welcome(body.data(), body.data() + body.size(), &w);
    EXPECT_EQ(w.last_logon, 0u) << "a new record";
    EXPECT_GT(w.ticket_left, 0u);
    EXPECT_TRUE(find_statement(ra, kCim_LogString, &body));

    // The users' numbers, as the user-location request tells them.
    uint32_t dom = 0;
    auto locate = [&](const char* name) {
        T_UName n{};
        strcpy(n.name, name);
        uint8_t q[64];
        uint8_t* qe = cim_clt_pack_uls_query(q, q + sizeof q, "example.org", &n);
        Bytes r;
        uint32_t id = 0;
        uint8_t idx = 0;
        if (find_statement(ask(a, statement(kCim_UlsQuery, Bytes(q, qe))), kCim_UlsReply, &r))
            cim_clt_unpack_uls_reply(r.data(), r.data() + r.size(), &dom, &id, &idx);
        return id;
    };
    const uint32_t alice = locate("alice"), bob = locate("bob");
    ASSERT_NE(alice, 0u);
    ASSERT_NE(bob, 0u);
    ask(a, query(1, dom, bob));
    Bytes rq = ask(b, query(1, dom, alice));
    ASSERT_TRUE(find_statement(rq, kCim_QueryReply, &body));
    ASSERT_GE(body.size(), 10u);
    T_CimQueryReply e{};
    cim_unpack_query_reply(body.data(), body.data() + body.size(), &e);
    EXPECT_EQ(e.account_id, alice);
    EXPECT_EQ(e.status, 1);

    size_t seen = b.pushes.size();
    EXPECT_EQ(code_of(ask(a, statement(kCim_OnlineStatus, {4}))), 0);
    ASSERT_TRUE(pump([&] {
        for (size_t i = seen; i < b.pushes.size(); i++)
            if (!b.pushes[i].empty() && b.pushes[i][0] == kCim_Notify) return true;
        return false;
    }));
    Bytes push;
    for (size_t i = seen; i < b.pushes.size(); i++)
        if (b.pushes[i][0] == kCim_Notify) push = b.pushes[i];
    char dname[32], user[16];
    uint8_t status = 0;
    cim_unpack_notify(push.data() + kStHeader, push.data() + push.size(), dname, user, &status);
    EXPECT_STREQ(user, "alice");
    EXPECT_EQ(status, 4);

    // Alice blocks Bob's calls on her name 0 (her call mode 2 picks bits 6-8).
    uint8_t x[16];
    uint8_t* xe = cim_clt_pack_acl_set(x, x + sizeof x, dom, bob, 4u << 6, 0);
    EXPECT_EQ(code_of(ask(a, statement(kCim_AclSet, Bytes(x, xe)))), 0);
    const uint8_t any_pin[4] = {};   // alice's name is open (logged on with a recent build)
    xe = cim_clt_pack_acl_query(x, x + sizeof x, dom, alice, any_pin, 0);
    Bytes acl = ask(b, statement(kCim_AclQuery, Bytes(x, xe)));
    ASSERT_TRUE(find_statement(acl, kCim_AclAnswer, &body));
    uint32_t did = 0, aid = 0;
    uint8_t idx = 0, call = 0, msg = 0;
    cim_clt_unpack_acl_response(body.data(), body.data() + body.size(), &did, &aid, &idx, &call, &msg);
    EXPECT_EQ(aid, alice);
    EXPECT_EQ(call, kAcl_Blocked);

    // Log strings: only a prefixed name inside their folder, one line.
    for (const char* f : {"calls/x", "calls/../y", "CALLS.txt"}) {
        uint8_t ls[600];
        uint8_t* le = cim_pack_log_string(ls, ls + sizeof ls, f, "one\r\ntwo");
        EXPECT_EQ(code_of(ask(a, Bytes(ls, le))), 0);
    }
    std::ifstream calls(d.base_ + "/cim/log_strings/CALLS.txt");
    std::string line, more;
    ASSERT_TRUE(std::getline(calls, line));
    EXPECT_FALSE(std::getline(calls, more));
    EXPECT_EQ(line.substr(line.find(',')), "," + std::to_string(alice) + ",one  two");
    EXPECT_NE(access((d.base_ + "/y").c_str(), F_OK), 0);

    com_ttp_disconnect_tc(a.tc);
    com_ttp_disconnect_tc(b.tc);
    d.down();
}

TEST(ServersLogonCim, AnOperatorsNewAccountReachesThePresenceServerAndRecordsSurviveARestart)
{
    Deployment d;
    ASSERT_TRUE(d.up());
    // The operator makes carol with a join path: the user-directory server
    // tells the presence server (request 63) before carol ever logs on.
    Bytes create = uds_world::admin_create("example.org", "carol", "cpw", "carol@mail.org", 0, "Lobby");
    T_Ticket op{};
    ASSERT_TRUE(d.presence_ticket("op", "oppass", &op, &create));
    T_Ticket ta{};
    ASSERT_TRUE(d.presence_ticket("alice", "apw", &ta));
    Link& a = new_link();
    ASSERT_EQ(code_of(d.cim_logon(a, ta)), 0);
    uint32_t carol = 0;
    ASSERT_TRUE(pump([&] {
        T_UName n{};
        strcpy(n.name, "carol");
        uint8_t q[64];
        uint8_t* qe = cim_clt_pack_uls_query(q, q + sizeof q, "example.org", &n);
        Bytes body;
        if (!find_statement(ask(a, statement(kCim_UlsQuery, Bytes(q, qe))), kCim_UlsReply, &body)) return false;
        uint32_t did = 0;
        uint8_t idx = 0;
        cim_clt_unpack_uls_reply(body.data(), body.data() + body.size(), &did, &carol, &idx);
        return carol != 0;
    })) << "request 63 never arrived";
    com_ttp_disconnect_tc(a.tc);

    ASSERT_TRUE(d.restart_cim());
    Link& again = new_link();
    Bytes r = d.cim_logon(again, ta);
    ASSERT_EQ(code_of(r), 0);
    Bytes body;
    ASSERT_TRUE(find_statement(r, kCim_Welcome, &body));
    T_CimWelcome w{};
    cim_clt_unpack_welcome(body.data(), body.data() + body.size(), &w);
    EXPECT_NE(w.last_logon, 0u) << "the record kept alice's last logoff";
    com_ttp_disconnect_tc(again.tc);
    d.down();
}

}  // namespace
