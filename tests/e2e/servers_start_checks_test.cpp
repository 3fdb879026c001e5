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
#include <iterator>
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
    // The good configuration with tag's entry given value instead, or
    // added when it has none (a tag may be given once only).
    std::string with(const std::string& tag, const std::string& value) const
    {
        std::string text = good_;
        for (size_t at = 0; (at = text.find(tag + "=", at)) != std::string::npos; at++) {
            if (at != 0 && text[at - 1] != ';' && text[at - 1] != '\n') continue;
            size_t end = text.find(';', at);
            return text.replace(at, end + 1 - at, tag + "=" + value + ";");
        }
        return text + tag + "=" + value + ";";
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
        std::string text;   // the configuration
        std::string line;
    } cases[] = {
        {"uds", with("UDS_DB_PASS", "wrong"), "UDS_DB_PASS does not open the \"ak_lu\" in " + base_ + "/uds"},
        {"cim", with("CIM_DB_PASS", "upw"), "CIM_DB_PASS does not open the \"ak_lu\" in " + base_ + "/cim"},
        {"uds", with("UDS_PATH", base_ + "/fresh"), "UDS_PATH " + base_ + "/fresh was never provisioned"},
        {"cds", with("CDS_PATH", base_ + "/fresh"), "CDS_PATH " + base_ + "/fresh was never provisioned"},
        {"cim", with("SRV_LOG_FILE", base_ + "/a-folder"), "SRV_LOG_FILE " + base_ + "/a-folder cannot be opened for appending: Is a directory"},
        {"uds", with("UDS_ACC_LOG", base_ + "/none/acc.log"), "UDS_ACC_LOG " + base_ + "/none/acc.log cannot be opened for appending: No such file"},
        {"uds", good_ + "UDS_PROT=9950;", "unknown tag UDS_PROT"},
        {"uds", with("UDS_PORT", "  \n"), "no value for UDS_PORT"},
        {"uds", good_ + "UDS_DB_PASS=upw;", "UDS_DB_PASS is given twice, on lines 2 and 6"},
        {"cim", good_, "CIM_PORT 9947 on " + ip_ + " cannot be used: Address already in use"},
        {"cds", with("CDS_IP", "192.0.2.1"), "CDS_IP 192.0.2.1 is not an address of this machine: Cannot assign requested address"},
    };
    for (const Case& k : cases) {
        const std::string& extra = k.text;
        Outcome o = start(write(k.text), k.service);
        EXPECT_FALSE(o.served) << extra;
        EXPECT_EQ(o.code, 1) << extra;
        EXPECT_EQ(o.output.find("dornak-server: "), 0u) << o.output;
        EXPECT_NE(o.output.find(k.line), std::string::npos) << extra << "\n" << o.output;
        EXPECT_EQ(o.output.find('\n'), o.output.size() - 1) << "one line: " << o.output;
    }
    close(taken);
    // No configuration file at all: its path and the system's reason.
    Outcome none = start(base_ + "/none.cfg", "uds");
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.output.find(base_ + "/none.cfg cannot be read: No such file or directory"), std::string::npos)
        << none.output;

    // The good configuration serves, each service on its own port.
    for (const char* service : {"uds", "cim", "cds"}) {
        Outcome o = start(write(good_), service);
        EXPECT_TRUE(o.served) << service << " " << o.output;
        EXPECT_EQ(o.code, 0) << service;
    }
    // Both logs were created private; one an operator made readable to all
    // is made private again at the next start.
    for (const char* log : {"/srv.log", "/acc.log"}) {
        struct stat st{};
        ASSERT_EQ(stat((base_ + log).c_str(), &st), 0) << log;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << log;
        ASSERT_EQ(chmod((base_ + log).c_str(), 0644), 0);
    }
    Outcome o = start(write(good_), "uds");
    EXPECT_TRUE(o.served) << o.output;
    for (const char* log : {"/srv.log", "/acc.log"}) {
        struct stat st{};
        ASSERT_EQ(stat((base_ + log).c_str(), &st), 0) << log;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << log;
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A store file damaged on disk (cut, emptied, a header word flipped), with
// the good copy of the last start beside it: the service does not start,
// and says which file and what it would do; with --accept-damaged-store it
// starts from the good copy, and every account and key the copy held is
// there (provisioning the same accounts again finds all of them). A cut
// storage key stops the presence service, naming the file.
TEST_F(StartChecks, DamagedStoresStopTheStartUntilTheOperatorAccepts)
{
    const std::string cfg = write(good_);
    std::string out;
    const std::vector<std::string> accounts = {"op@example.org", "oppass", "alice@example.org", "apw",
                                               "bob@example.org", "bpw", "carol@example.org", "cpw"};
    ASSERT_EQ(server_provision(cfg, accounts, &out), 0) << out;
    for (const char* service : {"uds", "cim", "cds"}) {   // each ".bak" now the good copy
        Outcome o = start(cfg, service);
        ASSERT_TRUE(o.served) << service << " " << o.output;
    }
    auto cut = [](std::string* f) { f->resize(f->size() / 2); };
    auto empty = [](std::string* f) { f->clear(); };
    auto flip_version = [](std::string* f) { (*f)[3] = static_cast<char>((*f)[3] ^ 0x01); };
    // (every header word and each store kind: the stores' own tests)
    auto flip_size = [](std::string* f) { (*f)[6] = static_cast<char>((*f)[6] ^ 0x10); };
    struct Case {
        const char* service;
        const char* file;
        void (*damage)(std::string*);
    } cases[] = {
        {"uds", "uds/accounts.dat", cut},   {"uds", "uds/accounts.dat", flip_version},
        {"uds", "uds/ak_lu.dat", empty},    {"cim", "cim/ak_lu.dat", flip_size},
        {"cds", "cds/ak_lu.dat", cut},
    };
    for (const Case& k : cases) {
        const std::string path = base_ + "/" + k.file;
        SCOPED_TRACE(path);
        const std::string good = read_file(path);
        const std::string bak = read_file(path.substr(0, path.size() - 4) + ".bak");
        std::string damaged = good;
        k.damage(&damaged);
        write_file(path, damaged);

        Outcome o = start(cfg, k.service);
        EXPECT_FALSE(o.served);
        EXPECT_EQ(o.code, 1);
        EXPECT_NE(o.output.find(path), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("--accept-damaged-store"), std::string::npos) << o.output;
        EXPECT_EQ(read_file(path), damaged);

        ServerChild c = server_start({"--config", cfg, "--service", k.service, "--accept-damaged-store"}, true);
        std::string said;
        for (std::string line; (line = server_read_line(c.out)).find("listening") == std::string::npos;) {
            if (line.empty()) break;
            said += line;
        }
        kill(c.pid, SIGTERM);
        close(c.out);
        EXPECT_EQ(server_exit_code(c.pid), 0) << said;
        EXPECT_NE(said.find(path + ": "), std::string::npos) << said;
        EXPECT_NE(said.find("opened from its backup"), std::string::npos) << said;
        EXPECT_EQ(read_file(path.substr(0, path.size() - 4) + ".bak"), bak);
    }
    ASSERT_EQ(server_provision(cfg, accounts, &out), 0) << out;
    EXPECT_NE(out.find("0 accounts made, 4 already there"), std::string::npos) << out;

    const std::string key = base_ + "/cim/cim_storage.key";
    write_file(key, read_file(key).substr(0, 9));
    Outcome o = start(cfg, "cim");
    EXPECT_FALSE(o.served);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.output.find(key + " is damaged (9 bytes, not 16)"), std::string::npos) << o.output;
}

}  // namespace
