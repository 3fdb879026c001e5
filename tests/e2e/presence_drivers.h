// Client drivers on our own presence server: the user-directory and
// presence services of the server program, provisioned, on loopback
// addresses of a subnet picked at run time (the directory at .1, the
// presence server at .2 and named by that address, so that no lookup is
// needed), and each driver a child on an address of its own there, logged
// on through com_client_logon. Helpers for the scenarios that run them.
// Header-only, for the end-to-end test programs.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/file_test_root.h"
#include "tests/e2e/driver_child.h"
#include "tests/e2e/server_child.h"

class Deployment {
public:
    // cim_extra: more settings on the presence server's line.
    bool up(const std::string& cim_extra = "")
    {
        setenv("TZ", "UTC", 1);
        tzset();
        base_ = root_.base();
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        std::string out;
        if (!server_presence_deployment(base_ + "/srv.cfg", base_, net_, cim_extra, &uds_, &cim_, &out)) {
            ADD_FAILURE() << out;
            return false;
        }
        return true;
    }
    ~Deployment()
    {
        for (ServerChild* s : {&uds_, &cim_}) {
            if (s->pid <= 0) continue;
            kill(s->pid, SIGTERM);
            EXPECT_EQ(server_exit_code(s->pid), 0);
            close(s->out);
        }
    }
    // A driver at this subnet's address .n, logged on as name with password
    // through com_client_logon, the welcome shown; before_logon are
    // commands run once its identity is set; home as Driver::start; its
    // socket drops every datagram from the drivers at the subnet's addresses
    // .k for each k of drop_from.
    std::unique_ptr<Driver> logged_on(int n, const std::string& name, const std::string& password,
                                      const std::vector<std::string>& before_logon = {},
                                      const std::string& home = "", const std::vector<int>& drop_from = {})
    {
        auto d = std::make_unique<Driver>();
        std::string drops;
        for (int k : drop_from) drops += (drops.empty() ? "" : ",") + address(k);
        EXPECT_TRUE(d->start(home, address(n), drops));
        EXPECT_NE(d->wait_for("result start 1 "), "");
        EXPECT_EQ(d->run("id " + name + " example.org " + password), "1");
        for (const std::string& c : before_logon) EXPECT_EQ(d->run(c), "1") << c;
        EXPECT_EQ(d->run("uds_at " + net_ + "1 9946"), "1 dir.example.org");
        EXPECT_EQ(d->run("logon").substr(0, 1), "1");
        EXPECT_EQ(d->wait_for_ever("event ticket cim "), "event ticket cim 1 " + net_ + "2 9947");
        EXPECT_EQ(d->wait_for_ever("call com_ui_logon_complete "), "call com_ui_logon_complete 1 0") << d->log();
        EXPECT_NE(d->wait_for_ever("call ui_com_logon_set_status_welcome "), "") << d->log();
        return d;
    }

    // The dotted address .n of the subnet.
    std::string address(int n) const { return net_ + std::to_string(n); }

private:
    HostFileTestRoot root_;
    std::string base_, net_;
    ServerChild uds_, cim_;
};

// The words of a driver's line.
inline std::vector<std::string> fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Finds user's numbers through the presence server.
inline void locate(Driver& d, const std::string& user)
{
    EXPECT_EQ(d.run("locate " + user), "1");
    EXPECT_EQ(d.wait_for("call com_uc_acl_update " + user), "call com_uc_acl_update " + user) << d.log();
}

// Lines so far that begin with prefix.
inline int count_lines(const Driver& d, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : d.lines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

inline void quit(std::unique_ptr<Driver>& d)
{
    EXPECT_EQ(d->run("quit"), "1") << d->log();
    EXPECT_TRUE(d->exited_ok());
    d.reset();
}

// The lines a command printed before its result line.
inline std::vector<std::string> printed(Driver& d, const std::string& command, const std::string& prefix,
                                        std::string* result = nullptr)
{
    const size_t from = d.lines().size();
    const std::string r = d.run(command);
    if (result) *result = r;
    std::vector<std::string> out;
    for (size_t i = from; i < d.lines().size(); i++)
        if (d.lines()[i].compare(0, prefix.size(), prefix) == 0) out.push_back(d.lines()[i].substr(prefix.size()));
    return out;
}

// A's requests go one at a time on its connection to the server, so the
// answer to a later one shows that the earlier ones were handled.
inline void settle(Driver& d, const std::string& user) { locate(d, user); }

// Alice and Bob logged on, each knowing the other's numbers.
inline bool both_on(Deployment& w, std::unique_ptr<Driver>* a, std::unique_ptr<Driver>* b)
{
    if (!w.up()) return false;
    *a = w.logged_on(4, "alice", "apw");
    *b = w.logged_on(5, "bob", "bpw");
    locate(**a, "bob");
    locate(**b, "alice");
    return true;
}

constexpr int kUcConnected = 4;
constexpr int kCcConnected = 8;
constexpr int kSoundRing = 5, kSoundEnd = 28;

inline std::string sound(int index) { return "call av_UI_Sound_Play " + std::to_string(index); }

// Alice calls Bob and Bob accepts: both end connected.
inline void call_and_accept(Driver& a, Driver& b)
{
    EXPECT_EQ(a.run("call bob"), "1");
    ASSERT_EQ(b.wait_for(sound(kSoundRing)), sound(kSoundRing)) << b.log();
    EXPECT_EQ(b.run("answer alice accept"), "1");
    EXPECT_NE(a.wait_for("call av_UI_CPWindow_NotifyConnection"), "") << a.log();
    EXPECT_NE(b.wait_for("call av_UI_CPWindow_NotifyConnection"), "") << b.log();
}
