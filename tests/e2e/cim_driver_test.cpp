// Two real clients on our own presence server: the user-directory and
// presence services of the server program, provisioned, and two client
// drivers, every one a child process on its own loopback address of a
// subnet picked at run time (the directory at .1, the presence server at
// .2 and named by that address, so that no lookup is needed and its entry
// in the clients' "ak_lu" differs from the place directory's). Each driver
// logs on through com_client_logon and shows the welcome; they find and
// watch each other, a status change reaches the watcher, and an access word
// comes back in the other's query. Every wait is for a line of a child,
// with a failure bound.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/file_test_root.h"
#include "tests/e2e/driver_child.h"
#include "tests/e2e/server_child.h"

namespace {

class Deployment {
public:
    bool up()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        base_ = root_.base();
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        std::string out;
        if (!server_presence_deployment(base_ + "/srv.cfg", base_, net_, "", &uds_, &cim_, &out)) {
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
    // through com_client_logon, the welcome shown.
    std::unique_ptr<Driver> logged_on(int n, const std::string& name, const std::string& password)
    {
        auto d = std::make_unique<Driver>();
        EXPECT_TRUE(d->start("", net_ + std::to_string(n)));
        EXPECT_NE(d->wait_for("result start 1 "), "");
        EXPECT_EQ(d->run("id " + name + " example.org " + password), "1");
        EXPECT_EQ(d->run("uds_at " + net_ + "1 9946"), "1 dir.example.org");
        EXPECT_EQ(d->run("logon").substr(0, 1), "1");
        EXPECT_EQ(d->wait_for_ever("event ticket cim "), "event ticket cim 1 " + net_ + "2 9947");
        EXPECT_EQ(d->wait_for_ever("call com_ui_logon_complete "), "call com_ui_logon_complete 1 0") << d->log();
        EXPECT_NE(d->wait_for_ever("call ui_com_logon_set_status_welcome "), "") << d->log();
        return d;
    }

private:
    HostFileTestRoot root_;
    std::string base_, net_;
    ServerChild uds_, cim_;
};

// The contact's "<domain id> <account id> <online> <call> <message>".
struct Contact {
    std::string domain_id, account_id;
    int online = -1, call = -1, message = -1;
};

Contact contact(Driver& d, const std::string& user)
{
    std::istringstream s(d.run("contact " + user));
    Contact c;
    s >> c.domain_id >> c.account_id >> c.online >> c.call >> c.message;
    return c;
}

// Finds user's numbers through the presence server.
void locate(Driver& d, const std::string& user)
{
    EXPECT_EQ(d.run("locate " + user), "1");
    EXPECT_EQ(d.wait_for("call com_uc_acl_update " + user), "call com_uc_acl_update " + user) << d.log();
}

TEST(CimDriver, TwoClientsLogOnWatchEachOtherAndReadAccessWords)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw");
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw");

    locate(*a, "bob");
    locate(*b, "alice");
    const Contact bob = contact(*a, "bob"), alice = contact(*b, "alice");
    EXPECT_EQ(bob.domain_id, alice.domain_id);
    EXPECT_NE(bob.account_id, "0");
    EXPECT_NE(alice.account_id, "0");
    EXPECT_NE(bob.account_id, alice.account_id);

    // Each watches the other. A query reports only those who watch the
    // asker, so Alice's comes first and finds nobody; her next request's
    // answer shows that the server has taken it. Bob's query finds her online.
    EXPECT_EQ(a->run("watch bob"), "1");
    locate(*a, "bob");
    EXPECT_EQ(b->run("watch alice"), "1");
    EXPECT_EQ(b->wait_for("call com_ab_uc_update_online alice"), "call com_ab_uc_update_online alice") << b->log();
    EXPECT_EQ(contact(*b, "alice").online, 1);

    // Alice's new status reaches Bob as a push (one may already be on its
    // way from his query, so a few updates are read).
    EXPECT_EQ(a->run("online_status 4"), "1");
    int online = -1;
    for (int i = 0; i < 3 && online != 4; i++) {
        if (b->wait_for("call com_ab_uc_update_online alice") == "") break;
        online = contact(*b, "alice").online;
    }
    EXPECT_EQ(online, 4) << b->log();

    // Alice's word about Bob: 4 (blocked) in bits 6-8, which her call mode
    // reads, and 2 in bits 16-17, which her message mode reads. Bob's access
    // query reads the server's answers once her next status change shows
    // that the word was taken.
    EXPECT_EQ(a->run("access bob 0x20100"), "1");
    EXPECT_EQ(a->run("online_status 1"), "1");
    for (int i = 0; i < 3 && online != 1; i++) {
        if (b->wait_for("call com_ab_uc_update_online alice") == "") break;
        online = contact(*b, "alice").online;
    }
    ASSERT_EQ(online, 1) << b->log();
    EXPECT_EQ(b->run("get_access alice"), "1");
    EXPECT_EQ(b->wait_for("call com_uc_acl_update alice"), "call com_uc_acl_update alice") << b->log();
    const Contact answered = contact(*b, "alice");
    EXPECT_EQ(answered.call, 4);      // blocked
    EXPECT_EQ(answered.message, 2);

    for (auto* d : {&a, &b}) {
        EXPECT_EQ((*d)->run("quit"), "1");
        EXPECT_TRUE((*d)->exited_ok());
    }
}

}  // namespace
