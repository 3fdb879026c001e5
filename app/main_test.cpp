// The program as a user meets it: its options, the environment that places
// its folders and the display, and the one copy per data folder.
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

#include <algorithm>
#include <cerrno>
#include <csignal>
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

#include "platform/version.h"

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
    // without the place variables and those env names (set to env's values
    // where given), and at most nofile descriptors when given.
    Result run(const std::vector<std::string>& args, const EnvSet& env, rlim_t nofile = 0)
    {
        Result r;
        pid_t pid = spawn(args, env, "", nofile);
        int ws = 0;
        EXPECT_GT(pid, 0);
        if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws))
            r.status = WEXITSTATUS(ws);
        r.out = slurp(base_ / "stdout");
        r.err = slurp(base_ / "stderr");
        return r;
    }

    // Starts the program; its output goes to stdout/stderr (with the tag)
    // in base_. keep_fd stays open in the child.
    pid_t spawn(const std::vector<std::string>& args, const EnvSet& env, const std::string& tag, rlim_t nofile = 0,
                int keep_fd = -1)
    {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string name(*e, strcspn(*e, "="));
            bool replaced = env.count(name) > 0;
            for (const char* v : kPlaceVars)
                replaced |= name == v;
            if (!replaced)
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
        const fs::path out = base_ / ("stdout" + tag), err = base_ / ("stderr" + tag);
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(out_fd, 0);
        EXPECT_GE(err_fd, 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || chdir(base_.c_str()) != 0)
                _exit(126);
            if (keep_fd >= 0) {
                if (dup2(keep_fd, 3) < 0)
                    _exit(126);
                close_range(4, ~0u, 0);
            } else {
                close_range(3, ~0u, 0);
            }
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
        return pid;
    }

    // Starts the program on the offscreen desktop and returns once its
    // first window has been painted (it writes a byte to a pipe then).
    pid_t start_running(const EnvSet& env, const std::string& tag)
    {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        EnvSet e = env;
        e["QT_QPA_PLATFORM"] = "offscreen";
        e["DORNAK_REPORT_FIRST_PAINT_FD"] = "3";
        pid_t pid = spawn({}, e, tag, 0, p[1]);
        close(p[1]);
        char b = 0;
        EXPECT_EQ(read(p[0], &b, 1), 1) << slurp(base_ / ("stderr" + tag));
        close(p[0]);
        return pid;
    }

    static int stop(pid_t pid)
    {
        int ws = 0;
        kill(pid, SIGTERM);
        if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return -1;
        return WEXITSTATUS(ws);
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
        {{"--version"}, 0, false, {std::string("dornak ") + kDornakVersion + "\n"}},
        {{"--bogus"}, 2, true, {"unknown option \"--bogus\"", "Usage: dornak"}},
        {{"-x", "doc"}, 2, true, {"unknown option \"-x\"", "Usage: dornak"}},
        {{"doc", "--bogus"}, 2, true, {"unknown option \"--bogus\""}},
        {{"--version", "--bogus"}, 0, false, {std::string("dornak ") + kDornakVersion}},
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

TEST_F(App, WithoutADisplayItSaysSoInOneLine)
{
    EnvSet env = places();
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = std::nullopt;
    Result r = run({}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

// A DISPLAY naming an X server nobody runs ends the program with 1 and one
// line saying so, before it claims the data folder: no socket is left.
TEST_F(App, AnUnreachableDisplayIsRefusedInOneLine)
{
    const std::string sockets = slurp("/proc/net/unix");
    int n = 90;
    auto served = [&](int d) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(d);
        return fs::exists(name) || fs::exists("/tmp/.X" + std::to_string(d) + "-lock") ||
               sockets.find(name + "\n") != std::string::npos;
    };
    while (served(n))
        ++n;
    EnvSet env = places();
    env["DISPLAY"] = ":" + std::to_string(n);
    for (const char* v : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env[v] = std::nullopt;
    Result r = run({}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("\":" + std::to_string(n) + "\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(base_ / "data" / "dornak.sock")) << "a socket outlived the refused start";
}

// A second launch for the same data folder hands its documents to the
// running copy and ends with 0; a copy with its own data folder runs beside
// it. SIGTERM ends each running copy cleanly.
TEST_F(App, ASecondLaunchHandsOverAndOwnDataFoldersCoexist)
{
    ASSERT_TRUE(std::ofstream(base_ / "a.dka") << "s=1\nlogon=y\nuser=ann\npass=pw\n");
    pid_t first = start_running(places(), "1");
    ASSERT_GT(first, 0);
    EnvSet env = places();
    env["QT_QPA_PLATFORM"] = "offscreen";
    // As a desktop launcher starts it, with a startup id to pass on.
    env["DESKTOP_STARTUP_ID"] = "launcher-1-host_TIME4242";
    Result r = run({"a.dka", (base_ / "b.dka").string()}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    env["DESKTOP_STARTUP_ID"] = "launcher-2-host_TIME4243";
    r = run({}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    EnvSet other = places();
    other["DORNAK_HOME"] = (base_ / "data2").string();
    pid_t second = start_running(other, "2");
    ASSERT_GT(second, 0);
    EXPECT_EQ(stop(second), 0) << slurp(base_ / "stderr2");
    EXPECT_EQ(stop(first), 0) << slurp(base_ / "stderr1");
    EXPECT_FALSE(fs::exists(base_ / "data" / "dornak.sock")) << "the socket outlived its copy";
}

}  // namespace

namespace {

// A UDP socket on a port the system picks; its port through *port.
int udp_socket_on_free_port(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The network starts on the port of the configuration file; when another
// program holds that port (a second copy on this machine), it starts on a
// free one after it and its line in the message window (and so in
// "dornak_log") names both. Either way the program ends cleanly.
TEST_F(App, NetworkRunsOnTheConfiguredPortOrTheNextFreeOne)
{
    struct Case {
        const char* tag;
        bool taken;
    };
    const Case cases[] = {{"free", false}, {"taken", true}};
    struct Running {
        pid_t pid;
        uint16_t port;
        int holder;
    };
    std::vector<Running> running;
    for (const Case& c : cases) {
        uint16_t port = 0;
        int holder = udp_socket_on_free_port(&port);
        ASSERT_GE(holder, 0);
        if (!c.taken) {
            close(holder);
            holder = -1;
        }
        EnvSet env = places();
        const fs::path data = base_ / c.tag;
        env["DORNAK_HOME"] = data.string();
        env["DORNAK_OPEN_MESSAGE_WINDOW"] = "1";   // the whole log in "dornak_log"
        fs::create_directories(data);
        ASSERT_TRUE(std::ofstream(data / "config.dkm") << "local_port=" << port << "\n");
        running.push_back({start_running(env, c.tag), port, holder});
        ASSERT_GT(running.back().pid, 0);
    }
    for (size_t i = 0; i < running.size(); ++i) {
        const Case& c = cases[i];
        const Running& r = running[i];
        SCOPED_TRACE(c.tag);
        const std::string err_file = std::string("stderr") + c.tag;
        EXPECT_EQ(stop(r.pid), 0) << slurp(base_ / err_file);
        if (r.holder >= 0) close(r.holder);
        const std::string err = slurp(base_ / err_file);
        const std::string log = slurp(base_ / c.tag / "dornak_log");
        EXPECT_EQ(log.find("Network not started"), std::string::npos) << log;
        EXPECT_NE(log.find("cleanup complete"), std::string::npos) << log;
        const std::string started = "Network started on UDP port ";
        const size_t at = log.find(started);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const unsigned on = unsigned(std::stoul(line.substr(started.size())));
        const std::string in_use = "port " + std::to_string(r.port) + " is in use";
        if (c.taken) {
            EXPECT_GT(on, r.port) << line;
            EXPECT_LT(on, r.port + 32u) << line;
            EXPECT_NE(line.find(in_use), std::string::npos) << line;
        } else {
            EXPECT_EQ(on, r.port) << line;
            EXPECT_EQ(line.find("in use"), std::string::npos) << line;
        }
        EXPECT_EQ(err, "") << "diagnostics belong in the log";
    }
}

// Standard output carries only what the command line asks for (--help,
// --version), standard error only why a start failed: a run that starts and
// quits writes to neither. Its diagnostics, Qt's among them, go to the log.
TEST_F(App, ARunWritesNothingOnItsOutputs)
{
    uint16_t port = 0;
    int holder = udp_socket_on_free_port(&port);
    ASSERT_GE(holder, 0);
    close(holder);
    fs::create_directories(base_ / "data");
    ASSERT_TRUE(std::ofstream(base_ / "data" / "config.dkm") << "local_port=" << port << "\n");
    pid_t pid = start_running(places(), "run");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(slurp(base_ / "stdoutrun"), "");
    EXPECT_EQ(slurp(base_ / "stderrrun"), "");
}

}  // namespace
