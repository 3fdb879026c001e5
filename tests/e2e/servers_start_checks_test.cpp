// What the server program refuses at start: each bad configuration of a
// provisioned deployment ends the service with 1 and one line on standard
// error naming the setting's tag, before it serves. A service that starts
// anyway ("listening ...") is stopped and counts as a failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_test_root.h"
#include "tests/e2e/server_child.h"

namespace {

struct Outcome {
    int code = -1;
    std::string output;   // standard output and error
    bool served = false;
};

Outcome start(const std::string& cfg, const char* service)
{
    Outcome o;
    ServerChild c = server_start({"--config", cfg, "--service", service}, true);
    char buf[512];
    for (;;) {
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) break;
        o.output.append(buf, static_cast<size_t>(n));
        if (!o.served && o.output.find("listening ") != std::string::npos) {
            o.served = true;
            kill(c.pid, SIGTERM);
        }
    }
    close(c.out);
    o.code = server_exit_code(c.pid);
    return o;
}

class StartChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = root_.base();
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        ip_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".1";
        good_ = "DOMAIN=example.org;CIM_NAME=cim.example.org;CDS_NAME=cds.example.org;\n"
                "UDS_PATH=" + base_ + "/uds;UDS_IP=" + ip_ + ";UDS_DB_PASS=upw;UDS_ACC_LOG=" + base_ + "/acc.log;\n"
                "CIM_PATH=" + base_ + "/cim;CIM_IP=" + ip_ + ";CIM_DB_PASS=cpw;\n"
                "CDS_PATH=" + base_ + "/cds;CDS_IP=" + ip_ + ";CDS_DB_PASS=dpw;\n"
                "SRV_LOG_FILE=" + base_ + "/srv.log;\n";
        std::string out;
        ASSERT_EQ(server_provision(write(good_), {"op@example.org", "oppass"}, &out), 0) << out;
    }
    std::string write(const std::string& text)
    {
        std::string path = base_ + "/srv" + std::to_string(n_++) + ".cfg";
        std::ofstream(path) << text;
        return path;
    }

    HostFileTestRoot root_;
    std::string base_, ip_, good_;
    int n_ = 0;
};

TEST_F(StartChecks, EachBadConfigurationEndsTheServiceWithItsTag)
{
    // A socket of ours on the presence service's port.
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9947);
    inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    mkdir((base_ + "/a-folder").c_str(), 0700);

    struct Case {
        const char* service;
        std::string extra;   // appended to the good configuration: a later entry wins
        std::string line;
    } cases[] = {
        {"uds", "UDS_DB_PASS=wrong;", "UDS_DB_PASS does not open the \"ak_lu\" in " + base_ + "/uds"},
        {"cim", "CIM_DB_PASS=upw;", "CIM_DB_PASS does not open the \"ak_lu\" in " + base_ + "/cim"},
        {"uds", "UDS_PATH=" + base_ + "/fresh;", "UDS_PATH " + base_ + "/fresh was never provisioned"},
        {"cds", "CDS_PATH=" + base_ + "/fresh;", "CDS_PATH " + base_ + "/fresh was never provisioned"},
        {"cim", "SRV_LOG_FILE=" + base_ + "/a-folder;", "SRV_LOG_FILE " + base_ + "/a-folder cannot be opened for appending: Is a directory"},
        {"uds", "UDS_ACC_LOG=" + base_ + "/none/acc.log;", "UDS_ACC_LOG " + base_ + "/none/acc.log cannot be opened for appending: No such file"},
        {"uds", "UDS_PROT=9950;", "unknown tag UDS_PROT"},
        {"uds", "UDS_PORT=  \n;", "no value for UDS_PORT"},
        {"cim", "", "CIM_PORT 9947 on " + ip_ + " cannot be used: Address already in use"},
        {"cds", "CDS_IP=192.0.2.1;", "CDS_IP 192.0.2.1 is not an address of this machine: Cannot assign requested address"},
    };
    for (const Case& k : cases) {
        Outcome o = start(write(good_ + k.extra), k.service);
        EXPECT_FALSE(o.served) << k.extra;
        EXPECT_EQ(o.code, 1) << k.extra;
        EXPECT_EQ(o.output.find("dornak-server: "), 0u) << o.output;
        EXPECT_NE(o.output.find(k.line), std::string::npos) << k.extra << "\n" << o.output;
        EXPECT_EQ(o.output.find('\n'), o.output.size() - 1) << "one line: " << o.output;
    }
    close(taken);

    // The good configuration serves, each service on its own port.
    for (const char* service : {"uds", "cim", "cds"}) {
        Outcome o = start(write(good_), service);
        EXPECT_TRUE(o.served) << service << " " << o.output;
        EXPECT_EQ(o.code, 0) << service;
    }
    // Both logs were created private.
    for (const char* log : {"/srv.log", "/acc.log"}) {
        struct stat st{};
        ASSERT_EQ(stat((base_ + log).c_str(), &st), 0) << log;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << log;
    }
}

}  // namespace
