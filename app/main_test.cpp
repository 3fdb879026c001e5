// The program as a user meets it: its options, the environment that places
// its folders, and how it ends when a folder or a UDP port cannot be had.
// Each case runs the built program as a child process in a temporary folder
// with its own environment and waits for it to exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Variables the program reads; a case sets them or leaves them unset.
const char* const kPlaceVars[] = {"HOME", "DORNAK_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

using EnvSet = std::map<std::string, std::optional<std::string>>;

struct Result {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class App : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "dk_app_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
    }
    void TearDown() override { fs::remove_all(base_); }

    // Folders under the temporary one for every place, unless a case says
    // otherwise (a value of nullopt unsets the variable).
    EnvSet places() const
    {
        return {{"HOME", (base_ / "home").string()},
                {"DORNAK_HOME", (base_ / "data").string()},
                {"XDG_DATA_HOME", std::nullopt},
                {"XDG_CONFIG_HOME", (base_ / "conf").string()}};
    }

    // Runs the program with args in base_, the environment of this test
    // without the place variables plus env, and at most nofile descriptors
    // when given.
    Result run(const std::vector<std::string>& args, const EnvSet& env, rlim_t nofile = 0)
    {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            bool place = false;
            for (const char* v : kPlaceVars)
                place |= strncmp(*e, v, strlen(v)) == 0 && (*e)[strlen(v)] == '=';
            if (!place)
                vars.emplace_back(*e);
        }
        for (const auto& [name, value] : env)
            if (value)
                vars.push_back(name + "=" + *value);
        std::vector<char*> envp, argv{const_cast<char*>(DORNAK_PROGRAM)};
        for (auto& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<std::string> args_copy = args;
        for (auto& a : args_copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = base_ / "stdout", err = base_ / "stderr";
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(out_fd, 0);
        EXPECT_GE(err_fd, 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || chdir(base_.c_str()) != 0)
                _exit(126);
            close_range(3, ~0u, 0);
            if (nofile) {
                rlimit lim{nofile, nofile};
                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out_fd);
        close(err_fd);
        Result r;
        int ws = 0;
        EXPECT_GT(pid, 0);
        if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws))
            r.status = WEXITSTATUS(ws);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    fs::path base_;
};

TEST_F(App, OptionsAreAnsweredOrRefusedBeforeAnythingStarts)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        bool on_stderr;
        std::vector<std::string> says;
    } cases[] = {
        {{"--help"}, 0, false, {"Usage: dornak", "--version", "DORNAK_HOME"}},
        {{"-h"}, 0, false, {"Usage: dornak"}},
        {{"--version"}, 0, false, {"dornak " DORNAK_VERSION "\n"}},
        {{"--bogus"}, 2, true, {"unknown option \"--bogus\"", "Usage: dornak"}},
        {{"stray"}, 2, true, {"unknown option \"stray\"", "Usage: dornak"}},
        {{"--version", "--bogus"}, 0, false, {"dornak " DORNAK_VERSION}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Result r = run(c.args, places());
        EXPECT_EQ(r.status, c.status);
        for (const std::string& s : c.says)
            EXPECT_NE((c.on_stderr ? r.err : r.out).find(s), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(fs::exists(base_ / "data")) << "an option started the program";
    }
}

TEST_F(App, AnEnvironmentWithoutAPlaceForTheFoldersIsRefusedClearly)
{
    ASSERT_TRUE(std::ofstream(base_ / "file") << "x");
    const std::string b = base_.string();
    const std::string notdir = strerror(ENOTDIR);
    struct Case {
        const char* what;
        EnvSet env;
        std::vector<std::string> says;
        const char* stays_absent;  // below base_, or null
    } cases[] = {
        {"relative DORNAK_HOME", {{"DORNAK_HOME", "data"}}, {"DORNAK_HOME", "\"data\""}, "data"},
        {"no HOME at all",
         {{"HOME", std::nullopt}, {"DORNAK_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}},
         {"HOME is not set", "data folder"},
         nullptr},
        {"no HOME for the preferences",
         {{"HOME", std::nullopt}, {"DORNAK_HOME", b + "/dk"}, {"XDG_CONFIG_HOME", std::nullopt}},
         {"HOME is not set", "preferences folder"},
         "dk"},
        {"relative HOME",
         {{"HOME", "home"}, {"DORNAK_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}},
         {"HOME is not an absolute folder"},
         "home"},
        {"data folder under a file", {{"DORNAK_HOME", b + "/file/data"}}, {"data folder " + b + "/file/data", notdir},
         nullptr},
        {"preferences folder under a file",
         {{"XDG_CONFIG_HOME", b + "/file"}},
         {"preferences folder " + b + "/file/dornak", notdir},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvSet env = places();
        for (const auto& [k, v] : c.env)
            env[k] = v;
        Result r = run({}, env);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& s : c.says)
            EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("UDP port"), std::string::npos) << "it went on: " << r.err;
        if (c.stays_absent) {
            EXPECT_FALSE(fs::exists(base_ / c.stays_absent));
        }
    }
}

// The descriptor limit leaves room for the program's wake-up only, so no
// socket can be made on either try.
TEST_F(App, NoUdpPortEndsTheProgramWithTheReason)
{
    Result r = run({}, places(), 4);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no UDP port can be opened: port 9940: " + std::string(strerror(EMFILE))),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("a port chosen by the system: " + std::string(strerror(EMFILE))), std::string::npos)
        << r.err;
}

// With the usual port taken, the program takes a port the kernel hands out.
// Every port of the high range 49152-65535 is held here, so a port drawn
// from that range could never be opened; the kernel still has the lower
// part of its own range to give.
TEST_F(App, TheFallbackPortComesFromTheKernel)
{
    unsigned low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low == 0 || low >= 49152)
        GTEST_SKIP() << "the kernel's port range lies inside 49152-65535";
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const rlimit saved = lim;
    const rlim_t need = 16384 + 256;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < need)
        GTEST_SKIP() << "too few descriptors to hold the high port range";
    lim.rlim_cur = need;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);

    std::vector<int> held;
    auto hold = [&](unsigned port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            held.push_back(fd);
        else
            close(fd);  // someone else holds it, which serves as well
    };
    hold(9940);
    for (unsigned port = 49152; port <= 65535; ++port)
        hold(port);

    Result r = run({}, places());
    for (int fd : held)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("UDP port ([0-9]+) open"))) << r.err;
    unsigned port = static_cast<unsigned>(std::stoul(m[1]));
    EXPECT_NE(port, 9940u);
    EXPECT_GE(port, low);
    EXPECT_LE(port, high);
}

}  // namespace
