// dornak-server's three services for the tests that run the program: one
// deployment of example.org on a loopback subnet of its own, each service a
// child, stopped (and checked to end with 0) when the object goes. Their
// logs go to "service.log" in the scenario's folder, so that a failing
// scenario's own messages lead its output.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/server_child.h"

// dornak-server's three services for example.org on net ("127.x.y."): the
// user directory at .1, presence at .2, places at .3; alice (apw) and bob
// (bpw) its users, and any more given to up() as name and password pairs.
class ProgramService {
public:
    bool up(const std::filesystem::path& base, const std::vector<std::string>& more_users = {})
    {
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        const std::string b = base.string(), cfg = b + "/srv.cfg";
        std::ofstream(cfg) << "DOMAIN=example.org;CIM_NAME=" << net_ << "2;CIM_IP=" << net_ << "2;CIM_PORT=9947;\n"
                           << "CIM_PATH=" << b << "/cim;CIM_DB_PASS=cpw;\n"
                           << "CDS_NAME=" << net_ << "3;CDS_IP=" << net_ << "3;CDS_PORT=9948;\n"
                           << "CDS_PATH=" << b << "/cds;CDS_DB_PASS=dpw;\n"
                           << "UDS_PATH=" << b << "/uds;UDS_IP=" << net_ << "1;UDS_PORT=9946;UDS_DB_PASS=pw;\n";
        std::string out;
        std::vector<std::string> users{"op@example.org", "oppass", "alice@example.org", "apw", "bob@example.org", "bpw"};
        for (size_t i = 0; i + 1 < more_users.size(); i += 2) {
            users.push_back(more_users[i] + "@example.org");
            users.push_back(more_users[i + 1]);
        }
        if (server_provision(cfg, users, &out, {}, true) != 0) {
            ADD_FAILURE() << out;
            return false;
        }
        cfg_ = cfg;
        log_ = b + "/service.log";
        return start();
    }
    // Stops the three services (each must end with 0) and starts them again
    // on their stores, as an operator's restart does: the clients' sessions
    // are gone, their accounts stay.
    bool restart()
    {
        stop();
        return start();
    }
    const std::string& net() const { return net_; }
    // What a user types as the domain in the logon dialog: the service's
    // domain with the address of its user directory.
    std::string domain() const { return "example.org#" + net_ + "1"; }
    ~ProgramService() { stop(); }

private:
    bool start()
    {
        const char* names[3] = {"uds", "cim", "cds"};
        for (int i = 0; i < 3; ++i) {
            s_[i] = server_start({"--config", cfg_, "--service", names[i]}, false, log_);
            const std::string want = "listening " + net_ + std::to_string(i + 1) + ":" + std::to_string(9946 + i);
            if (server_read_line(s_[i].out) != want) return false;
        }
        return true;
    }
    void stop()
    {
        for (ServerChild& s : s_) {
            if (s.pid <= 0) continue;
            kill(s.pid, SIGTERM);
            EXPECT_EQ(server_exit_code(s.pid), 0);
            close(s.out);
            s = ServerChild{};
        }
    }

    std::string net_, cfg_, log_;
    ServerChild s_[3];
};
