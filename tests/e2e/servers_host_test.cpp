// The server program as an operator runs it: provisioning makes the
// operator's account and the named ones; the user-directory service opens
// its socket on the configured loopback address, says so on standard
// output and ends with 0 on SIGTERM; after a restart a newly provisioned
// account gets the next number. Each wait is for an event (a line on a
// pipe, the child's exit, an answer), with a failure bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "tests/e2e/server_child.h"
#include "tests/e2e/server_client_net.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "tests/support/core/logon_request.h"
#include "transport/com_ttp.h"

namespace {

// True when the address and port are taken (the server holds them).
bool port_taken(const std::string& ip, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// A loopback subnet of this run's own, and a configuration whose services
// all listen there.
std::string write_config(const std::string& base, std::string* ip_out)
{
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    std::string ip = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".1";
    std::string cfg = base + "/srv.cfg";
    std::ofstream(cfg) << "DOMAIN=Example.org;\nCIM_NAME=cim.example.org;CIM_PATH=" << base << "/cim;CIM_IP=" << ip
                       << ";\nCDS_NAME=cds.example.org;CDS_PATH=" << base << "/cds;CDS_IP=" << ip
                       << ";\nUDS_PATH=" << base << "/uds;UDS_IP=" << ip << ";UDS_PORT=9946;UDS_DB_PASS=pw;\n";
    *ip_out = ip;
    return cfg;
}

TEST(ServersHost, ProvisionServeStopAndRestart)
{
    HostFileTestRoot root;
    std::string base = root.base();
    std::string ip;
    std::string cfg = write_config(base, &ip);

    std::string out;
    ASSERT_EQ(server_provision(cfg, {"op@example.org", "p1", "alice@example.org", "p2"}, &out), 0);
    EXPECT_NE(out.find("account 1 op."), std::string::npos) << out;
    EXPECT_NE(out.find("account 2 alice."), std::string::npos) << out;
    EXPECT_EQ(server_provision(cfg, {"alice@example.org", "again"}, &out), 1) << "a name is made once";
    EXPECT_EQ(server_provision(cfg, {"eve@other.org", "p"}, &out), 1);
    EXPECT_EQ(server_run({"--config", cfg, "--service", "nothing"}, &out), 2);

    for (int round = 0; round < 2; round++) {
        ServerChild s = server_start({"--config", cfg, "--service", "uds"});
        ASSERT_EQ(server_read_line(s.out), "listening " + ip + ":9946");
        EXPECT_TRUE(port_taken(ip, 9946));
        kill(s.pid, SIGTERM);
        EXPECT_EQ(server_exit_code(s.pid), 0);
        close(s.out);
        EXPECT_FALSE(port_taken(ip, 9946));
    }
    // After the restarts the next account gets the next number.
    ASSERT_EQ(server_provision(cfg, {"bob@example.org", "p3"}, &out), 0);
    EXPECT_NE(out.find("account 3 bob."), std::string::npos) << out;
}

struct Answer {
    bool called = false;
    int32_t failed = -1;
    std::vector<uint8_t> data;
};

// Each service's logon over the real engine and transport: what the host
// answers before the services' logon handling is linked in.
TEST(ServersHost, RefusedLogonsAreAnsweredWithTheirCodes)
{
    HostFileTestRoot root;
    std::string ip;
    std::string cfg = write_config(root.base(), &ip);
    std::string out;
    ASSERT_EQ(server_provision(cfg, {}, &out), 0) << out;   // a service starts only on a provisioned folder
    struct Server {
        const char* service;
        uint16_t port;
        ServerChild child;
    } servers[] = {{"uds", 9946, {}}, {"cim", 9947, {}}, {"cds", 9948, {}}};
    for (Server& s : servers) {   // before this process starts a thread
        s.child = server_start({"--config", cfg, "--service", s.service});
        ASSERT_EQ(server_read_line(s.child.out), "listening " + ip + ":" + std::to_string(s.port));
    }

    ASSERT_TRUE(test_client_net_start());

    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    struct Case {
        uint16_t port;
        uint8_t statement, service;
        const char* name;
        int32_t code;
    } cases[] = {
        {9946, kSt_ServiceHeader, kSvc_Peer, "example.org", kCom_Unknown},      // no peer sessions here
        {9946, kSt_ServiceHeader, kSvc_Uds, "unknown.org", kCom_Redirect},      // no such domain
        {9946, kSt_Version, kSvc_Uds, "example.org", kCom_Unknown},             // not a service header
        {9947, kSt_ServiceHeader, kSvc_Cim, "cim.example.org", kCom_Redirect},  // presence: refuses for now
        {9948, kSt_ServiceHeader, kSvc_Cds, "cds.example.org", kCom_Redirect},  // place directory: the same
    };
    for (const Case& c : cases) {
        T_TtpEp ep{ntohl(a.s_addr), c.port, 0};
        std::vector<uint8_t> req = test_logon_request(c.service, c.name, c.statement);
        Answer answer;
        ASSERT_EQ(com_ttp_request(&ep,
                                  [](void* o, const uint8_t* d, int32_t n, int32_t failed) {
                                      auto* r = static_cast<Answer*>(o);
                                      r->called = true;
                                      r->failed = failed;
                                      if (d && n > 0) r->data.assign(d, d + n);
                                  },
                                  &answer, req.data(), static_cast<uint32_t>(req.size())),
                  1);
        const uint32_t started = host_clock_ms();
        while (!answer.called && host_ms_diff(host_clock_ms(), started) < 15000) {
            com_ttp_maint();
            poll(nullptr, 0, 5);
        }
        ASSERT_TRUE(answer.called) << c.port << " " << int(c.service);
        EXPECT_EQ(answer.failed, 1);
        int32_t code = -1;
        ASSERT_GE(answer.data.size(), 4u);
        com_unpack_error(answer.data.data(), answer.data.data() + answer.data.size(), &code);
        EXPECT_EQ(code, c.code) << c.port << " " << int(c.service) << " " << c.name;
    }
    com_ttp_shutdown();

    for (Server& s : servers) {
        kill(s.child.pid, SIGTERM);
        EXPECT_EQ(server_exit_code(s.child.pid), 0) << s.service;
        close(s.child.out);
    }
}

}  // namespace
