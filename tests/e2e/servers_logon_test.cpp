// The first real logon: a provisioned user-directory server run as its own
// process, and this process as a client over the real engine and
// transport. The service logon is accepted with the server's time; a
// ticket-granting request made with the client's encoder from the
// password opens under its session key and names the provisioned account;
// a wrong password and an unknown user get their codes; after the server
// restarts the same account logs on again. Each wait is for an event (a
// line on a pipe, a transport message, the child's exit), with a failure
// bound.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "core/tkt_sections.h"
#include "core/uds/uds_bodies.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "tests/e2e/server_child.h"
#include "tests/e2e/server_client_net.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "tests/support/core/logon_request.h"
#include "tests/support/servers/uds_world.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

// Plays the client in one thread against server child processes, logging on, asking for tickets
// and checking the replies. pump runs the transport's dispatch until a condition holds or 15
// seconds pass; wait_for uses it to look for a message type in g_seen, the list the tests share
// with the client callback. Callers note the size of g_seen before they send, so that an earlier
// message of the same type is not taken for the answer. One test repeats its logon across a server
// restart; the other follows a redirect from one server to a second.
bool pump(const std::function<bool()>& done)
{
    const uint32_t started = host_clock_ms();
    while (!done()) {
        if (host_ms_diff(host_clock_ms(), started) > 15000) return false;
        com_ttp_maint();
        // Given no descriptors, poll is a plain 5 ms sleep between dispatch rounds. The condition
        // is tested before the clock, so one that already holds succeeds without any dispatch.
        poll(nullptr, 0, 5);
    }
    return true;
}

// The first message of the type seen from now on.
const Seen* wait_for(int32_t type, size_t from)
{
    const Seen* found = nullptr;
    pump([&] {
        // The scan restarts at from in each round, since messages are appended while pump runs.
        // The pointer found refers into g_seen, and the callers here finish with it before they
        // pump again.
        for (size_t i = from; i < g_seen.size(); i++)
            if (g_seen[i].type == type) {
                found = &g_seen[i];
                return true;
            }
        return false;
    });
    return found;
}

// What code means depends on ticket: when false it is the server's error code, when true the
// result of opening the ticket, 0 for success. A code of -1 with ticket false means that no
// request went out or no reply came in time.
struct Tgt {
    int32_t code = -1;      // error code, or the ticket reader's code
    bool ticket = false;
    T_Ticket t{};
};

// Encodes the request, sends it on the open connection and sorts the reply into an error or a
// ticket. The request fills s with the session key, which is needed again to open the ticket.
Tgt ask_tgt(T_ComTtpTc* tc, const char* name, const char* password)
{
    uds_world::TgtAsk ask;
    ask.name = name;
    ask.password = password;
    uint8_t req[512], s[16];
    uint32_t n = uds_world::tgt_request(ask, req, sizeof req, s);
    Tgt out;
    size_t from = g_seen.size();
    if (n == 0 || com_ttp_connected_request(tc, 0, nullptr, req, n) != 0) return out;
    const Seen* r = wait_for(kMsg_Reply, from);
    if (r == nullptr) return out;
    out.code = uds_world::reply_code(r->reply.data(), static_cast<uint32_t>(r->reply.size()));
    // A negative reply_code means the reply carries no error, so it is opened as a ticket and the
    // reader's result replaces the code.
    if (out.code < 0) {
        out.ticket = true;
        out.code = uds_world::open_tgt(r->reply.data(), static_cast<uint32_t>(r->reply.size()), s, &out.t);
    }
    return out;
}

TEST(ServersLogon, ProvisionedAccountsGetTheirTicketsBeforeAndAfterARestart)
{
    setenv("TZ", "UTC", 1);   // the session time is checked against the server's UTC clock
    tzset();
    HostFileTestRoot root;
    std::string base = root.base();
    // The port is fixed, so the pid and the time pick a loopback address that runs on one machine
    // are unlikely to share. For example, rand() values 205 and 250 give 20 + 5 and 1 + 0, hence
    // 127.25.1.1.
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    std::string ip = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".1";
    std::string cfg = base + "/srv.cfg";
    // The temporary stream closes at the end of the statement, so the whole file is written before
    // provisioning reads it.
    std::ofstream(cfg) << "DOMAIN=example.org;CIM_NAME=cim.example.org;CDS_NAME=cds.example.org;\n"
                       << "UDS_PATH=" << base << "/uds;UDS_IP=" << ip << ";UDS_PORT=9946;UDS_DB_PASS=pw;\n";
    std::string out;
    // Arguments go in pairs of address and password. Accounts are numbered in that order, so op is
    // 1 and alice is 2, the id the ticket must carry below.
    ASSERT_EQ(server_provision(cfg, {"op@example.org", "oppass", "alice@example.org", "secret"}, &out), 0) << out;
    ASSERT_NE(out.find("account 2 alice."), std::string::npos) << out;

    // Both runs of the server are forked before this process starts threads.
    ServerChild first = server_start({"--config", cfg, "--service", "uds"});
    // This line also serves as the ready signal: connecting before it could reach a port nobody
    // listens on yet.
    ASSERT_EQ(server_read_line(first.out), "listening " + ip + ":9946");

    sec_init(7, 8);   // the client's password keys and checksums
    ASSERT_TRUE(test_client_net_start());
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    // The endpoint holds its address in host byte order, while inet_pton writes network order.
    const T_TtpEp ep{ntohl(a.s_addr), 9946, 0};
    std::vector<uint8_t> logon = test_logon_request(kSvc_Uds, "example.org");
    int owner = 0;

    for (int run = 0; run < 2; run++) {
        size_t from = g_seen.size();
        T_ComTtpTc* tc = com_ttp_connect(0, 0, 1, &ep, nullptr, client, &owner, nullptr, logon.data(),
                                         static_cast<uint32_t>(logon.size()));
        ASSERT_NE(tc, nullptr);
        const Seen* accepted = wait_for(kMsg_Accepted, from);
        ASSERT_NE(accepted, nullptr) << "run " << run;
        uint32_t server_time = 0;
        const uint8_t* rb = accepted->reply.data();
        ASSERT_LE(com_unpack_time(rb, rb + accepted->reply.size(), &server_time), rb + accepted->reply.size());
        // The subtraction is signed and 64 bits wide, so either clock may be ahead: 1000 against
        // 1003 gives -3, then 3, which passes. A difference of 5 seconds fails.
        EXPECT_LT(static_cast<uint32_t>(std::abs(static_cast<int64_t>(server_time) - time(nullptr))), 5u);

        Tgt ok = ask_tgt(tc, "alice", "secret");
        ASSERT_TRUE(ok.ticket) << "run " << run << " code " << ok.code;
        EXPECT_EQ(ok.code, 0);
        EXPECT_EQ(ok.t.user.account_id, 2u);
        EXPECT_STREQ(ok.t.user.names[0].name, "alice");
        EXPECT_STREQ(ok.t.auth_name, "example.org");   // the authority provisioning made
        // The upper-case name must not get the unknown-account code that "nobody" gets below, so
        // this also checks that names match regardless of case.
        EXPECT_EQ(ask_tgt(tc, "ALICE", "wrong").code, kTk_BadSession);
        EXPECT_EQ(ask_tgt(tc, "nobody", "secret").code, kUdsR_UnknownAccount);
        com_ttp_disconnect_tc(tc);

        if (run == 0) {
            // The exit is awaited before the next start, because the second run needs the same
            // port and the same store folder.
            kill(first.pid, SIGTERM);
            EXPECT_EQ(server_exit_code(first.pid), 0);
            close(first.out);
            first = server_start({"--config", cfg, "--service", "uds"});
            ASSERT_EQ(server_read_line(first.out), "listening " + ip + ":9946");
        }
    }
    kill(first.pid, SIGTERM);
    EXPECT_EQ(server_exit_code(first.pid), 0);
    close(first.out);
    // Provisioning runs on the existing store once the server has ended. Number 3 for carol shows
    // that the first two accounts were kept.
    ASSERT_EQ(server_provision(cfg, {"carol@example.org", "c"}, &out), 0) << out;
    EXPECT_NE(out.find("account 3 carol."), std::string::npos) << out;
}

// A client asking the first server for a virtual domain is sent to that
// domain's own server and gets its ticket there.
TEST(ServersLogon, AVirtualDomainIsRedirectedToItsOwnServer)
{
    setenv("TZ", "UTC", 1);
    tzset();
    HostFileTestRoot root;
    std::string base = root.base();
    srand(static_cast<unsigned>(getpid()) * 40503u + static_cast<unsigned>(time(nullptr)));
    std::string net = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
    std::string cfg1 = base + "/one.cfg", cfg2 = base + "/two.cfg";
    // Neither configuration sets UDS_PORT; both servers are expected on 9946 and differ only in
    // the last part of the address.
    std::ofstream(cfg1) << "DOMAIN=example.org;CIM_NAME=cim.example.org;CDS_NAME=cds.example.org;UDS_PATH=" << base << "/uds1;UDS_IP=" << net << "1;UDS_DB_PASS=a;\n";
    std::ofstream(cfg2) << "DOMAIN=other.org;CIM_NAME=cim.other.org;CDS_NAME=cds.other.org;UDS_PATH=" << base << "/uds2;UDS_IP=" << net << "2;UDS_DB_PASS=b;\n";
    std::string out;
    // The first server learns here where other.org lives, which is what it must hand out in the
    // redirect.
    ASSERT_EQ(server_provision(cfg1, {"op@example.org", "p"}, &out, {"--virtual", "other.org@" + net + "2:9946"}), 0) << out;
    ASSERT_EQ(server_provision(cfg2, {"dave@other.org", "davepw"}, &out), 0) << out;
    ServerChild one = server_start({"--config", cfg1, "--service", "uds"});
    ServerChild two = server_start({"--config", cfg2, "--service", "uds"});
    ASSERT_EQ(server_read_line(one.out), "listening " + net + "1:9946");
    ASSERT_EQ(server_read_line(two.out), "listening " + net + "2:9946");

    sec_init(7, 8);
    ASSERT_TRUE(test_client_net_start());
    in_addr a{};
    inet_pton(AF_INET, (net + "1").c_str(), &a);
    const T_TtpEp first{ntohl(a.s_addr), 9946, 0};
    std::vector<uint8_t> logon = test_logon_request(kSvc_Uds, "other.org");
    // A separate flag marks the callback, so an answer without data still ends the wait and fails
    // on its content rather than on the time bound. The lambda captures nothing, so the struct
    // reaches it through the owner pointer.
    struct Answer {
        bool called = false;
        std::vector<uint8_t> data;
    } answer;
    ASSERT_EQ(com_ttp_request(&first,
                              [](void* o, const uint8_t* d, int32_t n, int32_t) {
                                  auto* r = static_cast<Answer*>(o);
                                  r->called = true;
                                  if (d && n > 0) r->data.assign(d, d + n);
                              },
                              &answer, logon.data(), static_cast<uint32_t>(logon.size())),
              1);
    ASSERT_TRUE(pump([&] { return answer.called; }));
    const uint8_t* p = answer.data.data();
    const uint8_t* lim = p + answer.data.size();
    int32_t code = -1;
    // The redirect's fields follow the error code, so reading goes on from the position returned
    // here.
    p = com_unpack_error(p, lim, &code);
    EXPECT_EQ(code, kCom_Redirect);
    uint32_t address = 0;
    uint16_t port = 0, raw = 0;
    ASSERT_LE(com_unpack_redirect(p, lim, &address, &port, &raw), lim);
    inet_pton(AF_INET, (net + "2").c_str(), &a);
    EXPECT_EQ(address, ntohl(a.s_addr));
    EXPECT_EQ(port, 9946);

    // Built from the address and port just unpacked, not from the configuration, so the logon
    // below shows that the redirect can really be followed.
    const T_TtpEp second{address, port, 0};
    size_t from = g_seen.size();
    int owner = 0;
    T_ComTtpTc* tc = com_ttp_connect(0, 0, 1, &second, nullptr, client, &owner, nullptr, logon.data(),
                                     static_cast<uint32_t>(logon.size()));
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(wait_for(kMsg_Accepted, from), nullptr);
    uds_world::TgtAsk ask;
    ask.domain = "other.org";
    ask.name = "dave";
    ask.password = "davepw";
    uint8_t req[512], s[16];
    uint32_t n = uds_world::tgt_request(ask, req, sizeof req, s);
    from = g_seen.size();
    ASSERT_EQ(com_ttp_connected_request(tc, 0, nullptr, req, n), 0);
    const Seen* r = wait_for(kMsg_Reply, from);
    ASSERT_NE(r, nullptr);
    T_Ticket t{};
    EXPECT_EQ(uds_world::open_tgt(r->reply.data(), static_cast<uint32_t>(r->reply.size()), s, &t), 0);
    // Each server numbers its own accounts: dave is 1 here although op is the first account on the
    // other server.
    EXPECT_EQ(t.user.account_id, 1u);
    EXPECT_STREQ(t.user.names[0].name, "dave");
    EXPECT_STREQ(t.auth_name, "other.org");
    com_ttp_disconnect_tc(tc);

    for (ServerChild* c : {&one, &two}) {
        kill(c->pid, SIGTERM);
        EXPECT_EQ(server_exit_code(c->pid), 0);
        close(c->out);
    }
}

}  // namespace
