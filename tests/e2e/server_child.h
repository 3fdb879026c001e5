// The server program run as a child of an end-to-end test (DORNAK_SERVER
// names it): started with its standard output on a pipe, read line by
// line or to its end, and waited for. Every read is bounded by 20 s so
// that a hung child fails the test instead of blocking it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

struct ServerChild {
    pid_t pid = -1;
    int out = -1;
};

// The child calls only async-signal-safe functions before exec, since the
// test may have threads by then.
// With with_stderr its standard error goes to the same pipe; else, with
// stderr_file, it is added to that file.
inline ServerChild server_start(const std::vector<std::string>& args, bool with_stderr = false,
                                const std::string& stderr_file = "")
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DORNAK_SERVER));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        if (with_stderr) {
            dup2(p[1], 2);
        } else if (!stderr_file.empty()) {
            const int e = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (e >= 0) dup2(e, 2);
        }
        close(p[0]);
        close(p[1]);
        execv(DORNAK_SERVER, argv.data());
        _exit(127);
    }
    close(p[1]);
    return {pid, p[0]};
}

// Everything the child writes until it closes its output.
inline std::string server_read_to_end(int fd)
{
    std::string s;
    char buf[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// The next line the child writes.
inline std::string server_read_line(int fd)
{
    std::string s;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        s += c;
    }
    return s;
}

inline int server_exit_code(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end: its exit code, its output in *out.
inline int server_run(const std::vector<std::string>& args, std::string* out, bool with_stderr = false)
{
    ServerChild c = server_start(args, with_stderr);
    *out = server_read_to_end(c.out);
    close(c.out);
    return server_exit_code(c.pid);
}

// Provisions with the configuration: the accounts, name and password in
// turn, go in a file beside the configuration (0600), never on the command
// line; extra arguments (--virtual ...) come before it.
inline int server_provision(const std::string& cfg, const std::vector<std::string>& accounts, std::string* out,
                            const std::vector<std::string>& extra = {}, bool with_stderr = false)
{
    const std::string file = cfg + ".accounts";
    {
        std::ofstream f(file, std::ios::trunc);
        for (size_t i = 0; i + 1 < accounts.size(); i += 2) f << accounts[i] << " " << accounts[i + 1] << "\n";
    }
    chmod(file.c_str(), 0600);
    std::vector<std::string> args{"provision", "--config", cfg};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--accounts", file});
    return server_run(args, out, with_stderr);
}

// A provisioned deployment of example.org on the loopback subnet net ("127.x.y."):
// the user directory at .1:9946, the presence server at .2:9947 named by
// that address (no lookup, and its key in the clients' tables differs from
// the place directory's), the place directory named at .3; op is the super
// user, alice (apw), bob (bpw) and paul (ppw) its users. cim_extra goes on the presence
// line. Both services started and listening.
inline bool server_presence_deployment(const std::string& cfg, const std::string& base, const std::string& net,
                                       const std::string& cim_extra, ServerChild* uds, ServerChild* cim,
                                       std::string* out)
{
    std::ofstream(cfg) << "DOMAIN=example.org;CIM_NAME=" << net << "2;CIM_IP=" << net << "2;CIM_PORT=9947;\n"
                       << "CIM_PATH=" << base << "/cim;CIM_DB_PASS=cpw;" << cim_extra << "\n"
                       << "CDS_NAME=cds.example.org;CDS_IP=" << net << "3;CDS_PORT=9948;\n"
                       << "UDS_PATH=" << base << "/uds;UDS_IP=" << net << "1;UDS_PORT=9946;UDS_DB_PASS=pw;\n"
                       << "UDS_SUPER=op@example.org;\n";
    if (server_provision(cfg, {"op@example.org", "oppass", "alice@example.org", "apw", "bob@example.org", "bpw",
                              "paul@example.org", "ppw"},
                         out) != 0)
        return false;
    *uds = server_start({"--config", cfg, "--service", "uds"});
    *cim = server_start({"--config", cfg, "--service", "cim"});
    return server_read_line(uds->out) == "listening " + net + "1:9946" &&
           server_read_line(cim->out) == "listening " + net + "2:9947";
}
