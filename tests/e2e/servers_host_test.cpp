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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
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
// answers to a logon that carries no ticket or names no known domain.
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
        {9947, kSt_ServiceHeader, kSvc_Cim, "cim.example.org", kCom_Unknown},   // presence: no ticket statement
        {9948, kSt_ServiceHeader, kSvc_Cds, "cds.example.org", kCom_Unknown},   // place directory: the same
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

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What provisioning refuses and how it reports: a domain is only made with
// the presence and place-directory names (else none of their tickets would
// ever work); names are refused rather than cut, an existing one is
// reported as existing; the domain matches without case; passwords come
// from a file or standard input, never the command line, and appear
// nowhere; the log lines go to SRV_LOG_FILE, created private.
TEST(ServersHost, ProvisioningRules)
{
    HostFileTestRoot root;
    const std::string base = root.base();
    const std::string common = "DOMAIN=example.org;UDS_PATH=" + base + "/uds;UDS_DB_PASS=pw;SRV_LOG_FILE=" + base +
                               "/srv.log;\n";
    struct Refused {
        std::string names;
        std::string line;
    } missing[] = {{"CDS_NAME=cds.example.org;", "CIM_NAME is required for the domain's first provision"},
                   {"CIM_NAME=cim.example.org;", "CDS_NAME is required for the domain's first provision"}};
    std::string out;
    for (const Refused& r : missing) {
        std::ofstream(base + "/part.cfg") << common << r.names;
        EXPECT_EQ(server_provision(base + "/part.cfg", {"op@example.org", "p1"}, &out, {}, true), 1) << r.names;
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
        EXPECT_EQ(out.find("account"), std::string::npos) << out;
    }

    const std::string cfg = base + "/srv.cfg";
    std::ofstream(cfg) << common << "CIM_NAME=cim.example.org;CDS_NAME=cds.example.org;\n";
    ASSERT_EQ(server_provision(cfg, {"op@example.org", "secret-one"}, &out, {}, true), 0) << out;
    EXPECT_NE(out.find("account 1 op."), std::string::npos) << out;

    struct Case {
        std::string who;
        int code;
        std::string line;
    } cases[] = {
        {"abcdefghijklmnop@example.org", 1, "abcdefghijklmnop@example.org: a name has 2 to 15 letters"},
        {"a@example.org", 1, "a@example.org: a name has 2 to 15"},
        {"op@example.org", 1, "op@example.org exists with another password (code 19)"},
        {"op@example.org.evil", 1, "op@example.org.evil is not in example.org"},
        {"Bob@EXAMPLE.Org", 0, "account 2 Bob."},
        {"abcdefghijklmno@example.org", 0, "account 3 abcdefghijklmno."},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(server_provision(cfg, {k.who, "secret-two"}, &out, {}, true), k.code) << k.who;
        EXPECT_NE(out.find(k.line), std::string::npos) << k.who << "\n" << out;
        EXPECT_EQ(out.find("secret-"), std::string::npos) << out;
    }
    EXPECT_EQ(server_run({"provision", "--config", cfg, "carl@example.org", "secret-three"}, &out, true), 1);
    EXPECT_NE(out.find("never from the command line"), std::string::npos) << out;

    // Standard input: the accounts as the operator pipes them in.
    const std::string result = base + "/stdin.out";
    FILE* p = popen(("'" DORNAK_SERVER "' provision --config '" + cfg + "' --accounts - >'" + result + "' 2>&1").c_str(), "w");
    ASSERT_NE(p, nullptr);
    fputs("# operators\n\ncarl@example.org   secret four\n", p);
    EXPECT_EQ(pclose(p), 0) << read_all(result);
    EXPECT_NE(read_all(result).find("account 4 carl."), std::string::npos) << read_all(result);

    // Run again with what exists: nothing made, each found and counted.
    ASSERT_EQ(server_provision(cfg, {"op@example.org", "secret-one", "carl@example.org", "secret four"}, &out, {},
                               true),
              0)
        << out;
    EXPECT_NE(out.find("0 accounts made, 2 already there with the same password"), std::string::npos) << out;

    const std::string log = read_all(base + "/srv.log");
    EXPECT_NE(log.find("uds_db"), std::string::npos) << "the stores' lines are in the log:\n" << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    struct stat st{};
    ASSERT_EQ(stat((base + "/srv.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

std::string config_under(const std::string& top)
{
    return "DOMAIN=example.org;CIM_NAME=cim.example.org;CDS_NAME=cds.example.org;\n"
           "UDS_PATH=" + top + "/lib/uds;UDS_DB_PASS=u;UDS_ACC_LOG=" + top + "/log/accounts.log;\n"
           "CIM_PATH=" + top + "/lib/cim;CIM_DB_PASS=c;\nCDS_PATH=" + top + "/lib/cds;CDS_DB_PASS=d;\n"
           "SRV_LOG_FILE=" + top + "/log/server.log;\n";
}

// A first provision on a machine where nothing is made yet: the data and
// log folders are made, 0700; where one cannot be made, the line names it
// and the system's reason.
TEST(ServersHost, ProvisioningMakesItsFoldersPrivate)
{
    HostFileTestRoot root;
    const std::string top = root.base() + "/fresh";
    const std::string cfg = root.base() + "/srv.cfg";
    std::ofstream(cfg) << config_under(top);
    std::string out;
    ASSERT_EQ(server_provision(cfg, {"op@example.org", "pw"}, &out, {}, true), 0) << out;
    for (const char* f : {"", "/lib", "/lib/uds", "/lib/cim", "/lib/cds", "/log"}) {
        struct stat st{};
        ASSERT_EQ(stat((top + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
    }
    // A file where a folder should be.
    const std::string blocked = root.base() + "/blocked";
    std::ofstream(blocked) << "a file";
    std::ofstream(cfg, std::ios::trunc) << config_under(blocked);
    EXPECT_EQ(server_provision(cfg, {"op@example.org", "pw"}, &out, {}, true), 1);
    EXPECT_NE(out.find("the folder " + blocked + "/lib cannot be made: Not a directory"), std::string::npos) << out;
}

// Provisioning killed part-way through a long list (the lines printed so
// far reach the reader as each account is made) is run again with the same
// list: what exists with its password is counted and skipped, the rest is
// made, and every account is there once.
TEST(ServersHost, ProvisioningStoppedPartWayResumes)
{
    HostFileTestRoot root;
    const std::string top = root.base() + "/d";
    const std::string cfg = root.base() + "/srv.cfg";
    std::ofstream(cfg) << config_under(top);
    std::vector<std::string> accounts;
    for (int i = 0; i < 100; i++) {   // under 4 KiB of lines: kept whole in an unflushed buffer
        accounts.push_back("u" + std::to_string(i) + "@example.org");
        accounts.push_back("pw" + std::to_string(i));
    }
    const std::string file = cfg + ".accounts";
    {
        std::ofstream f(file);
        for (size_t i = 0; i < accounts.size(); i += 2) f << accounts[i] << " " << accounts[i + 1] << "\n";
    }
    ServerChild c = server_start({"provision", "--config", cfg, "--accounts", file});
    std::string first = server_read_line(c.out);
    ASSERT_EQ(first.rfind("account ", 0), 0u) << first;
    kill(c.pid, SIGKILL);
    std::string rest = server_read_to_end(c.out);
    close(c.out);
    int status = 0;
    ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
    // Lines held back until the end would have come with the closing count
    // (and the kill might then land in the exit itself).
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(rest.find("accounts made"), std::string::npos) << "the lines came only at the end:\n" << rest;

    std::string out;
    ASSERT_EQ(server_provision(cfg, accounts, &out, {}, true), 0) << out;
    int made = 0, there = 0;
    ASSERT_NE(out.find(" accounts made, "), std::string::npos) << out;
    sscanf(out.c_str() + out.rfind('\n', out.find(" accounts made, ")) + 1, "%d accounts made, %d already there",
           &made, &there);
    EXPECT_GE(there, 1) << out;
    EXPECT_EQ(made + there, 100) << out;
    ASSERT_EQ(server_provision(cfg, accounts, &out, {}, true), 0) << out;
    EXPECT_NE(out.find("0 accounts made, 100 already there"), std::string::npos) << out;
}

}  // namespace
