// Bad input over the wire, against the user-directory server program run
// as a child: a logon from build 14 is refused with 1; on an accepted
// connection statement 20 gets 2, a body past its end 3, a registration
// while registration is off 48, and the connection keeps serving: a
// ticket-granting request still gets a ticket that opens. An empty request
// from a client is answered and the connection ends. Each wait is for an
// event (a line on a pipe, a transport message, the child's exit), with a
// failure bound.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "servers/uds/uds_logon.h"
#include "tests/e2e/server_child.h"
#include "tests/e2e/server_client_net.h"
#include "tests/support/core/logon_request.h"
#include "tests/support/servers/uds_world.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

// Runs the core's dispatch until a message of either type arrives from
// index from on, or the bound passes.
const Seen* wait_for(size_t from, int32_t type, int32_t or_type = -1)
{
    const uint32_t started = host_clock_ms();
    for (;;) {
        for (size_t i = from; i < g_seen.size(); i++)
            if (g_seen[i].type == type || g_seen[i].type == or_type) return &g_seen[i];
        if (host_ms_diff(host_clock_ms(), started) > 15000) return nullptr;
        com_ttp_maint();
        poll(nullptr, 0, 2);
    }
}

// Sends one request on tc; the reply (empty when none came).
std::vector<uint8_t> ask(T_ComTtpTc* tc, const std::vector<uint8_t>& req, bool* got = nullptr)
{
    size_t from = g_seen.size();
    if (com_ttp_connected_request(tc, 0, nullptr, req.data(), static_cast<uint32_t>(req.size())) != 0) return {};
    const Seen* r = wait_for(from, kMsg_Reply);
    if (got) *got = r != nullptr;
    return r ? r->reply : std::vector<uint8_t>{};
}

int32_t code_of(const std::vector<uint8_t>& reply)
{
    return uds_world::reply_code(reply.data(), static_cast<uint32_t>(reply.size()));
}

TEST(ServersLogonBadInput, CodesOverTheWireAndTheServerKeepsServing)
{
    setenv("TZ", "UTC", 1);   // the session time is checked against the server's UTC clock
    tzset();
    HostFileTestRoot root;
    const std::string base = root.base();
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    const std::string ip = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".1";
    const std::string cfg = base + "/srv.cfg";
    std::ofstream(cfg) << "DOMAIN=example.org;CIM_NAME=cim.example.org;CDS_NAME=cds.example.org;\n"
                       << "UDS_PATH=" << base << "/uds;UDS_IP=" << ip << ";UDS_PORT=9946;UDS_DB_PASS=pw;\n";
    std::string out;
    ASSERT_EQ(server_provision(cfg, {"alice@example.org", "secret"}, &out), 0) << out;
    ServerChild server = server_start({"--config", cfg, "--service", "uds"});   // before any thread
    ASSERT_EQ(server_read_line(server.out), "listening " + ip + ":9946");

    sec_init(9, 10);
    ASSERT_TRUE(test_client_net_start());
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    const T_TtpEp ep{ntohl(a.s_addr), 9946, 0};

    // Build 14: refused with 1.
    std::vector<uint8_t> old = test_logon_request(kSvc_Uds, "example.org");
    old[6] = 14;
    size_t from = g_seen.size();
    ASSERT_NE(com_ttp_connect(0, 0, 1, &ep, nullptr, client, nullptr, nullptr, old.data(),
                              static_cast<uint32_t>(old.size())),
              nullptr);
    const Seen* refused = wait_for(from, kMsg_Refused);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(code_of(refused->reply), kUdsR_OldBuild);

    std::vector<uint8_t> logon = test_logon_request(kSvc_Uds, "example.org");
    from = g_seen.size();
    T_ComTtpTc* tc = com_ttp_connect(0, 0, 1, &ep, nullptr, client, nullptr, nullptr, logon.data(),
                                     static_cast<uint32_t>(logon.size()));
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(wait_for(from, kMsg_Accepted), nullptr);

    EXPECT_EQ(code_of(ask(tc, {20, 1, 0, 0})), kUdsR_NotHandled);
    EXPECT_EQ(code_of(ask(tc, {17, 1, 0, 40, 9, 0, 0, 0})), kUdsR_BadFormat);
    uint8_t reg[512];
    uint32_t n = uds_world::reg_request(uds_world::RegAsk{}, reg, sizeof reg);
    EXPECT_EQ(code_of(ask(tc, std::vector<uint8_t>(reg, reg + n))), kUdsR_TotalLimit);

    uds_world::TgtAsk t;
    uint8_t req[512], s[16];
    n = uds_world::tgt_request(t, req, sizeof req, s);
    std::vector<uint8_t> reply = ask(tc, std::vector<uint8_t>(req, req + n));
    T_Ticket ticket{};
    EXPECT_EQ(uds_world::open_tgt(reply.data(), static_cast<uint32_t>(reply.size()), s, &ticket), 0);
    EXPECT_EQ(ticket.user.account_id, 1u);

    // A client's empty request: answered, then the connection ends.
    bool answered = false;
    EXPECT_TRUE(ask(tc, {}, &answered).empty());
    EXPECT_TRUE(answered);
    EXPECT_NE(wait_for(0, kMsg_Disconnected, kMsg_Timeout), nullptr);

    com_ttp_shutdown();
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server_exit_code(server.pid), 0);
    close(server.out);
    sec_shutdown();
}

}  // namespace
