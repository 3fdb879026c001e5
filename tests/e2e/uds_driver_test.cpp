// The real client against the real user-directory server: the server
// program, provisioned, and client drivers, each a child process with its
// own folder and its own loopback address on a subnet picked at run time
// (the server at .1, port 9946; the UDS host name mapped to it). Tickets are
// saved and reused, refusals reported, the presence and place-directory
// tickets fetched, the operator administers accounts (one by one and from
// batch files), passwords change and cut off older tickets, and guests log
// on with the host's guest password. Every wait is for a line of a child
// (or its exit), with a failure bound.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "core/tkt_sections.h"
#include "core/uds/uds_bodies.h"
#include "host/file_test_root.h"
#include "tests/e2e/driver_child.h"
#include "tests/e2e/server_child.h"

namespace {

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The last line read so far that begins with prefix.
std::string last_line(const Driver& d, const std::string& prefix)
{
    for (auto l = d.lines().rbegin(); l != d.lines().rend(); ++l)
        if (l->compare(0, prefix.size(), prefix) == 0) return *l;
    return "";
}

// A provisioned server for example.org on 127.x.y.1:9946, its presence and
// place-directory hosts named on the same address; op (account 1) is the
// super user, and watch (when provisioned) a super user who may only query.
class World {
public:
    bool up(const std::vector<std::string>& accounts)
    {
        setenv("TZ", "UTC", 1);
        tzset();
        base_ = root_.base();
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        cfg_ = base_ + "/srv.cfg";
        std::ofstream(cfg_) << "DOMAIN=example.org;CIM_NAME=cim.example.org;CIM_IP=" << net_ << "1;CIM_PORT=9947;\n"
                            << "CDS_NAME=cds.example.org;CDS_IP=" << net_ << "1;CDS_PORT=9948;\n"
                            << "UDS_PATH=" << base_ << "/uds;UDS_IP=" << net_ << "1;UDS_PORT=9946;UDS_DB_PASS=pw;\n"
                            << "UDS_SUPER=op@example.org;UDS_SUPER=watch@example.org query;\n"
                            << "SRV_LOG_FILE=" << base_ << "/srv.log;\n";
        std::vector<std::string> all{"op@example.org", "oppass"};
        all.insert(all.end(), accounts.begin(), accounts.end());
        std::string out;
        if (server_provision(cfg_, all, &out) != 0) {
            ADD_FAILURE() << out;
            return false;
        }
        server_ = server_start({"--config", cfg_, "--service", "uds"});
        return server_read_line(server_.out) == "listening " + net_ + "1:9946";
    }
    ~World()
    {
        if (server_.pid <= 0) return;
        kill(server_.pid, SIGTERM);
        EXPECT_EQ(server_exit_code(server_.pid), 0);
        close(server_.out);
    }
    // A driver on this subnet's address .n, logged in as the identity line
    // says ("id ..." or "guest ..."), its UDS at the server; home "" for a
    // folder of its own.
    std::unique_ptr<Driver> client(int n, const std::string& identity, const std::string& home = "")
    {
        auto d = std::make_unique<Driver>();
        EXPECT_TRUE(d->start(home, net_ + std::to_string(n)));
        EXPECT_NE(d->wait_for("result start 1 "), "");
        EXPECT_EQ(d->run(identity), "1");
        EXPECT_EQ(d->run("uds_at " + net_ + "1 9946"), "1 dir.example.org");
        return d;
    }
    std::string home(const std::string& name)
    {
        std::string h = base_ + "/" + name;
        mkdir(h.c_str(), 0700);
        return h;
    }
    std::string server_log() const { return read_file(base_ + "/srv.log"); }
    const std::string& config() const { return cfg_; }
    const std::string& base() const { return base_; }
    pid_t server_pid() const { return server_.pid; }
    // Stops the service (exit 0) and starts it again.
    bool restart()
    {
        kill(server_.pid, SIGTERM);
        EXPECT_EQ(server_exit_code(server_.pid), 0);
        close(server_.out);
        server_ = server_start({"--config", cfg_, "--service", "uds"});
        return server_read_line(server_.out) == "listening " + net_ + "1:9946";
    }

private:
    HostFileTestRoot root_;
    std::string base_, net_, cfg_;
    ServerChild server_;
};

void quit(std::unique_ptr<Driver>& d)
{
    EXPECT_EQ(d->run("quit"), "1");
    EXPECT_TRUE(d->exited_ok());
    d.reset();
}

const char kUdsTicket[] = "event ticket uds 1 example.org 9946";
const char kCimTicket[] = "event ticket cim 1 cim.example.org 9947";
const char kCdsTicket[] = "event ticket cds 1 cds.example.org 9948";

// Two clients get their ticket-granting tickets and save them; run again,
// each finds its ticket in its folder and uses it for a presence ticket
// with no new ticket-granting request. Wrong passwords and unknown users
// are reported with their codes and texts.
TEST(UdsDriver, TicketsAreSavedAndReusedAndRefusalsReported)
{
    World w;
    ASSERT_TRUE(w.up({"alice@example.org", "secret", "bob@example.org", "bobpw"}));
    struct User {
        const char* name;
        const char* password;
        std::string home;
    } users[] = {{"alice", "secret", w.home("alice")}, {"bob", "bobpw", w.home("bob")}};

    for (int run = 0; run < 2; run++) {
        std::unique_ptr<Driver> d[2];
        for (int i = 0; i < 2; i++)
            d[i] = w.client(2 + i, std::string("id ") + users[i].name + " example.org " + users[i].password,
                            users[i].home);
        for (int i = 0; i < 2; i++) {
            if (run == 0) {
                EXPECT_EQ(d[i]->run("tgt"), "1");
                EXPECT_EQ(d[i]->wait_for("event ticket uds "), kUdsTicket) << users[i].name;
            } else {
                // The saved ticket is back with the identity's records.
                EXPECT_EQ(d[i]->wait_for_ever("event ticket uds "), kUdsTicket) << users[i].name;
                EXPECT_EQ(d[i]->run("cim_ticket"), "1");
                EXPECT_EQ(d[i]->wait_for("event ticket cim "), kCimTicket) << users[i].name;
                EXPECT_EQ(count_of(d[i]->log(), "uds_get_TGT_ticket ready"), 0u) << d[i]->log();
            }
        }
        for (auto& one : d) quit(one);
        const std::string log = w.server_log();
        for (const User& u : users)
            EXPECT_EQ(count_of(log, std::string("UDS issue tgt ") + u.name + "."), 1u) << u.name << " run " << run;
    }

    struct Refusal {
        const char* identity;
        const char* status;
        int code;
    } refusals[] = {
        {"id alice example.org wrong", "Logon failed", kTk_BadSession},
        {"id ALICE example.org wrong", "Logon failed", kTk_BadSession},
        {"id nobody example.org secret", "Logon failed:  unknown user", kUdsR_UnknownAccount},
    };
    int n = 10;
    for (const Refusal& r : refusals) {
        std::unique_ptr<Driver> d = w.client(n++, r.identity);
        EXPECT_EQ(d->run("tgt"), "1");
        EXPECT_EQ(d->wait_for("call com_ui_logon_complete "), "call com_ui_logon_complete 0 " + std::to_string(r.code))
            << r.identity;
        EXPECT_EQ(last_line(*d, "call ui_com_logon_set_status "), std::string("call ui_com_logon_set_status ") + r.status)
            << r.identity;
        // The UDS is unavailable and holds no ticket; both sessions wait to retry.
        EXPECT_EQ(d->run("state"), "8 8 1 0") << r.identity;
        quit(d);
    }
}

// The presence and place-directory tickets name the provisioned hosts and
// ports and are saved with the records; the operator makes, queries and
// disables an account, asks the time and fetches the account list; an
// account that is not a super user is refused.
TEST(UdsDriver, ServiceTicketsAndTheOperatorsRequests)
{
    World w;
    ASSERT_TRUE(w.up({"bob@example.org", "bobpw"}));
    const std::string op_home = w.home("op");
    std::unique_ptr<Driver> op = w.client(2, "id op example.org oppass", op_home);
    EXPECT_EQ(op->run("cim_ticket"), "1");
    EXPECT_EQ(op->wait_for("event ticket cim "), kCimTicket);
    EXPECT_EQ(op->run("cds_ticket"), "1");
    EXPECT_EQ(op->wait_for("event ticket cds "), kCdsTicket);
    quit(op);
    op = w.client(2, "id op example.org oppass", op_home);   // the records come back from "services"
    for (const char* t : {kUdsTicket, kCimTicket, kCdsTicket})
        EXPECT_EQ(op->wait_for_ever(std::string(t).substr(0, 17)), t);

    const std::string result = "call ui_com_ab_display_text ";
    EXPECT_EQ(op->run("admin_create 5 example.org carol cpw - carol@mail.org"), "1");
    EXPECT_EQ(op->wait_for(result), result + "carol@example.org active account 3. 0");
    EXPECT_NE(last_line(*op, "call ui_com_ab_set_up 1 ").find("/Result"), std::string::npos);
    for (const char* query : {"admin_query 2 - example.org carol", "admin_query 2 carol@mail.org example.org -"}) {
        EXPECT_EQ(op->run(query), "1");
        std::string line = op->wait_for(result);
        EXPECT_EQ(line.compare(0, result.size() + 6, result + "carol."), 0) << line;
        EXPECT_NE(line.find("@example.org carol@mail.org d=0 "), std::string::npos) << line;
    }
    EXPECT_EQ(op->run("admin_delete 1 - example.org carol"), "1");
    EXPECT_EQ(op->wait_for(result), result + "Disabled 0");
    EXPECT_EQ(op->run("admin_query 2 carol@mail.org example.org -"), "1");
    EXPECT_NE(op->wait_for(result).find(" carol@mail.org d=1 "), std::string::npos);
    EXPECT_EQ(op->run("admin_query 11 - - -"), "1");
    std::string time_line = op->wait_for(result);
    ASSERT_EQ(time_line.compare(0, result.size() + 5, result + "time="), 0) << time_line;
    const long server_time = strtol(time_line.c_str() + result.size() + 5, nullptr, 10);
    EXPECT_LT(std::labs(server_time - static_cast<long>(time(nullptr))), 5L);

    EXPECT_EQ(op->run("fetch Dornak:accounts.txt 255 0 10"), "1");
    EXPECT_EQ(op->wait_for(result), result + "Fetch complete 0");
    const std::string list = op_home + "/accounts.txt";
    FILE* py = popen(("python3 -c 'import csv,sys\nfor r in csv.reader(open(sys.argv[1])): print(r[0], r[1].split(\".\")[0], r[3], len(r))' " + list).c_str(), "r");
    ASSERT_NE(py, nullptr);
    std::string rows;
    char buf[256];
    while (fgets(buf, sizeof buf, py)) rows += buf;
    EXPECT_EQ(pclose(py), 0);
    EXPECT_EQ(rows, "1 op *op@example.org 7\n2 bob *bob@example.org 7\n3 carol carol@mail.org 7\n") << read_file(list);
    quit(op);

    // bob is no super user: every administrator request is refused.
    std::unique_ptr<Driver> bob = w.client(3, "id bob example.org bobpw");
    struct Refused {
        const char* command;
        const char* what;
    } refused[] = {
        {"admin_create 5 example.org dave dpw - dave@mail.org", "create"},
        {"admin_query 2 - example.org carol", "query"},
        {"admin_delete 1 - example.org op", "delete"},
        {"fetch Dornak:accounts.txt 255 0 10", "fetch"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(bob->run(r.command), "1");
        EXPECT_EQ(bob->wait_for(result), result + "Not authorized 0") << r.command;
        EXPECT_NE(bob->log().find(std::string("uds_admin_") + r.what + "_complete return = 18"), std::string::npos)
            << r.command;
    }
    quit(bob);
}

// After a password change the old password is refused and the new one
// logs on. The guests' password set by its host comes back to it, and
// guests log on with it (and only with it) and get their service tickets,
// but nothing else.
TEST(UdsDriver, PasswordChangesAndGuests)
{
    World w;
    ASSERT_TRUE(w.up({"alice@example.org", "secret"}));
    std::unique_ptr<Driver> a = w.client(3, "id alice example.org secret");
    EXPECT_EQ(a->run("change_pass newsecret"), "1");
    EXPECT_EQ(a->wait_for("call com_ui_reg_complete "), "call com_ui_reg_complete 1 0 -");
    EXPECT_EQ(last_line(*a, "call com_reg_set_status "), "call com_reg_set_status Your logon password has been changed");
    EXPECT_EQ(a->run("change_pass guestpw guest"), "1");
    EXPECT_EQ(a->wait_for("call com_ui_reg_complete "), "call com_ui_reg_complete 1 0 -");
    EXPECT_EQ(last_line(*a, "call com_reg_set_status "), "call com_reg_set_status Your guest password has been changed");
    EXPECT_EQ(a->run("invite_pass_is -"), "0");
    quit(a);

    // The old password is refused.
    std::unique_ptr<Driver> old = w.client(2, "id alice example.org secret");
    EXPECT_EQ(old->run("tgt"), "1");
    EXPECT_EQ(old->wait_for("call com_ui_logon_complete "), "call com_ui_logon_complete 0 17");
    quit(old);

    std::unique_ptr<Driver> b = w.client(4, "id alice example.org newsecret");
    EXPECT_EQ(b->run("gpass"), "1");
    EXPECT_EQ(b->wait_for("call com_set_invite_pass "), "call com_set_invite_pass (password) \"\"");
    EXPECT_EQ(b->wait_for_ever("event ticket uds "), kUdsTicket);
    EXPECT_EQ(b->run("invite_pass_is guestpw"), "1");
    quit(b);

    std::unique_ptr<Driver> g = w.client(5, "guest visitor alice example.org guestpw");
    EXPECT_EQ(g->run("tgt"), "1");
    EXPECT_EQ(g->wait_for("event ticket uds "), kUdsTicket);
    EXPECT_NE(g->log().find("uds_compose_get_TGT type 44 name alice"), std::string::npos);
    EXPECT_EQ(g->run("cds_ticket"), "1");
    EXPECT_EQ(g->wait_for("event ticket cds "), kCdsTicket);
    quit(g);
    std::unique_ptr<Driver> wrong = w.client(6, "guest visitor alice example.org secret");
    EXPECT_EQ(wrong->run("tgt"), "1");
    EXPECT_EQ(wrong->wait_for("call com_ui_logon_complete "), "call com_ui_logon_complete 0 17");
    quit(wrong);

    // A guest's ticket asks for service tickets and nothing else: each other
    // request is refused with 52, and its host's passwords stay as they were.
    struct GuestRefusal {
        const char* command;
        const char* wait;
        const char* line;
    } guest_refusals[] = {
        {"change_pass hacked", "call com_ui_reg_complete ", "call com_ui_reg_complete 0 52 -"},
        {"change_pass other guest", "call com_ui_reg_complete ", "call com_ui_reg_complete 0 52 -"},
        {"gpass", "call com_set_invite_pass ",
         "call com_set_invite_pass (password) Guest logons are not current available."},
        {"admin_query 11 - - -", "call ui_com_ab_display_text ", "call ui_com_ab_display_text admin_query error = 52 0"},
    };
    std::unique_ptr<Driver> guest = w.client(7, "guest visitor alice example.org guestpw");
    for (const GuestRefusal& r : guest_refusals) {
        EXPECT_EQ(guest->run(r.command), "1");
        EXPECT_EQ(guest->wait_for(r.wait), r.line) << r.command;
    }
    quit(guest);
    for (const char* identity : {"id alice example.org newsecret", "guest visitor alice example.org guestpw"}) {
        std::unique_ptr<Driver> d = w.client(8, identity);
        EXPECT_EQ(d->run("tgt"), "1");
        EXPECT_EQ(d->wait_for("event ticket uds "), kUdsTicket) << identity;
        quit(d);
    }
}

// Writes a batch file into the driver's folder and runs it; the run's log
// once the run has ended.
std::string run_batch(Driver& d, const std::string& lines)
{
    std::ofstream(d.home() + "/batch.txt") << lines;
    if (d.run("batch Dornak:batch.txt") != "1") return "(not started)";
    if (d.wait_for("event batch ") != "event batch 1" || d.wait_for("event batch ") != "event batch 0")
        return "(not ended)";
    return read_file(d.home() + "/batch_log.txt");
}

const char kResult[] = "call ui_com_ab_display_text ";

// The text an administrator request shows, without its editable flag.
std::string admin_text(Driver& d, const std::string& command)
{
    if (d.run(command) != "1") return "(not started)";
    std::string line = d.wait_for(kResult);
    const std::string title = " 0";   // not editable
    if (line.size() < sizeof kResult - 1 + title.size()) return "(none)";
    return line.substr(sizeof kResult - 1, line.size() - (sizeof kResult - 1) - title.size());
}

// The operator's batch file: plain lines make accounts, command word lines
// switch what the next lines do, and the log beside the file holds every
// line with its outcome, the server's refusals as error lines, and the run
// goes on past them; a line the client cannot send (an address longer than
// an account holds) ends the run there, and the line after it runs
// nothing. A user who is no super user gets "Not authorized" for
// each line, a super user who may only query for all but the queries.
// Afterwards the server's accounts are as the logs say.
TEST(UdsDriver, BatchFilesRunAgainstTheServerAndLogEachLine)
{
    World w;
    ASSERT_TRUE(w.up({"bob@example.org", "bobpw", "watch@example.org", "watchpw"}));
    std::unique_ptr<Driver> op = w.client(2, "id op example.org oppass");
    const std::string long_address = std::string(53, 'f') + "@example.com";   // one more than an address holds
    const std::string op_log = run_batch(*op, "carol@example.org?cpw#carol@mail.org\n"
                                              "   dave@example.org?dpw#dave@mail.org  \r\n"
                                              "bob@example.org?other\n"
                                              "bad name@example.org?pw\n"
                                              "\n \t\n"
                                              "*qe=\n"
                                              "carol@mail.org\n"
                                              "*reset_pass=\n"
                                              "bob@example.org?newbob\n"
                                              "*disable_u=\n"
                                              "dave@example.org\n"
                                              "nobody@example.org\n"
                                              "*fcu\n"
                                              "erin@example.org?epw\n"
                                              "*qu=\n"
                                              "dave@example.org\n"
                                              "*cpu=\n"
                                              "frank@example.org?fpw#" + long_address + "\n"
                                              "carol@example.org?again");

    // Users who may not change accounts: each such line is refused and the
    // run goes on.
    struct Other {
        const char* identity;
        const char* lines;
        std::string log;
    } others[] = {
        {"id bob example.org newbob", "erin@example.org?epw\n*disable_u=\nop@example.org\n*qu=\ncarol@example.org\n",
         ""},
        {"id watch example.org watchpw",
         "*qu=\ncarol@example.org\n*disable_u=\ncarol@example.org\nerin@example.org?epw\n", ""},
    };
    int n = 3;
    for (Other& o : others) {
        std::unique_ptr<Driver> d = w.client(n++, o.identity);
        o.log = run_batch(*d, o.lines);
        quit(d);
    }

    // The accounts as the server now has them (the text names each with its PIN).
    const std::string carol = admin_text(*op, "admin_query 2 - example.org carol");
    const std::string dave = admin_text(*op, "admin_query 2 - example.org dave");
    EXPECT_EQ(carol.compare(0, 6, "carol."), 0) << carol;
    EXPECT_NE(carol.find("@example.org carol@mail.org d=0 "), std::string::npos) << carol;
    EXPECT_EQ(dave.compare(0, 5, "dave."), 0) << dave;
    EXPECT_NE(dave.find("@example.org dave@mail.org d=1 "), std::string::npos) << dave;
    EXPECT_NE(admin_text(*op, "admin_query 2 - example.org op").find(" d=0 "), std::string::npos);
    for (const char* none : {"erin", "frank"})
        EXPECT_EQ(admin_text(*op, std::string("admin_query 2 - example.org ") + none), "Not found") << none;
    quit(op);

    EXPECT_EQ(op_log, "carol@example.org?***#carol@mail.org --> carol@example.org active account 4.\n"
                      "dave@example.org?***#dave@mail.org --> dave@example.org active account 5.\n"
                      "bob@example.org?*** --> error 19 Sorry, bob is already in use.  Please try another.\n"
                      "bad name@example.org?*** --> error 21 Sorry, bad name is not a valid user name.  "
                      "Please try another.\n"
                      "*qe= --> Ready\n"
                      "carol@mail.org --> " + carol + "\n"
                      "*reset_pass= --> Ready\n"
                      "bob@example.org?*** --> bob@example.org password reset account 2.\n"
                      "*disable_u= --> Ready\n"
                      "dave@example.org --> Disabled\n"
                      "nobody@example.org --> error 40 Not found\n"
                      "*fcu --> Not supported\n"
                      "erin@example.org?*** --> Unknown command\n"
                      "*qu= --> Ready\n"
                      "dave@example.org --> " + dave + "\n"
                      "*cpu= --> Ready\n"
                      "frank@example.org?***#" + long_address + " --> Transactions aborted!\n");
    EXPECT_EQ(others[0].log, "erin@example.org?*** --> error 18 Not authorized\n"
                             "*disable_u= --> Ready\n"
                             "op@example.org --> error 18 Not authorized\n"
                             "*qu= --> Ready\n"
                             "carol@example.org --> error 18 Not authorized\n");
    EXPECT_EQ(others[1].log, "*qu= --> Ready\n"
                             "carol@example.org --> " + carol + "\n"
                             "*disable_u= --> Ready\n"
                             "carol@example.org --> error 18 Not authorized\n"
                             "erin@example.org?*** --> error 18 Not authorized\n");

    // The passwords are the ones the batch gave.
    struct Logon {
        const char* identity;
        const char* wait;
        const char* line;
    } logons[] = {
        {"id carol example.org cpw", "event ticket uds ", kUdsTicket},
        {"id bob example.org newbob", "event ticket uds ", kUdsTicket},
        {"id bob example.org other", "call com_ui_logon_complete ", "call com_ui_logon_complete 0 17"},
        {"id bob example.org bobpw", "call com_ui_logon_complete ", "call com_ui_logon_complete 0 17"},
        {"id dave example.org dpw", "call com_ui_logon_complete ", "call com_ui_logon_complete 0 8"},
    };
    n = 10;
    for (const Logon& l : logons) {
        std::unique_ptr<Driver> d = w.client(n++, l.identity);
        EXPECT_EQ(d->run("tgt"), "1");
        EXPECT_EQ(d->wait_for(l.wait), l.line) << l.identity;
        quit(d);
    }
}

// A command file of "*cu=" and two accounts, run by the super user: both
// accounts then log on with the passwords the file gave, and the log beside
// the file shows each line and its answer but neither password. Hostile
// files run nothing they do not ask for: a line longer than a line holds is
// refused whole (and the run goes on), a line cut by a NUL, a line of only
// '?' and one that begins with '#' start no request.
TEST(UdsDriver, ACommandFileMakesAccountsThatLogOnAndHostileLinesRunNothing)
{
    World w;
    ASSERT_TRUE(w.up({}));
    std::unique_ptr<Driver> op = w.client(2, "id op example.org oppass");
    const std::string log = run_batch(*op, "*cu=\nkim@example.org?kimpw1#kim@mail.org\nlee@example.org?leepw2\n");
    EXPECT_EQ(log, "*cu= --> Ready\n"
                   "kim@example.org?***#kim@mail.org --> kim@example.org active account 2.\n"
                   "lee@example.org?*** --> lee@example.org active account 3.\n");
    for (const char* secret : {"kimpw1", "leepw2"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    // Each file first queries op (so that its run starts with a request),
    // then turns to making accounts.
    const std::string lead = "*qu=\nop@example.org\n*cu=\n";
    const std::string lead_log = "*qu= --> Ready\nop@example.org --> " +
                                 admin_text(*op, "admin_query 2 - example.org op") + "\n*cu= --> Ready\n";
    const std::string long_line = "long@example.org?longpw#" + std::string(276, 'e');   // 300 characters
    struct Hostile {
        std::string lines;
        std::string log;
    } hostile[] = {
        {lead + long_line + "\n*qu=\nlong@example.org\n",
         lead_log + "long@example.org?***#" + std::string(231, 'e') +
             " --> line too long\n*qu= --> Ready\nlong@example.org --> error 40 Not found\n"},
        {lead + std::string("mid\0@example.org?midpw\n", 23), lead_log + "mid@example.org?*** --> line holds a NUL\n"},
        {lead + "?\n", lead_log + "?*** --> Transactions aborted!\n"},
        {lead + "#nobody@mail.org\n", lead_log + "#nobody@mail.org --> Transactions aborted!\n"},
    };
    for (const Hostile& h : hostile) {
        const std::string log = run_batch(*op, h.lines);
        EXPECT_EQ(log, h.log);
        EXPECT_EQ(log.find("pw"), std::string::npos) << log;
    }
    for (const char* none : {"long", "mid", "nobody"})
        EXPECT_EQ(admin_text(*op, std::string("admin_query 2 - example.org ") + none), "Not found") << none;
    quit(op);

    int n = 3;
    for (const char* identity : {"id kim example.org kimpw1", "id lee example.org leepw2"}) {
        std::unique_ptr<Driver> d = w.client(n++, identity);
        EXPECT_EQ(d->run("tgt"), "1");
        EXPECT_EQ(d->wait_for("event ticket uds "), kUdsTicket) << identity;
        quit(d);
    }
}

// An account list longer than one reply: the server ends each page where
// its reply is full and the client asks on from the record after the last
// one sent, so the file holds every account once and in order, disabled
// ones marked; a count or a start index cuts the list where asked.
TEST(UdsDriver, AccountListOfSeveralRepliesComesWholeAndInOrder)
{
    World w;
    ASSERT_TRUE(w.up({"bob@example.org", "bobpw"}));
    std::unique_ptr<Driver> op = w.client(2, "id op example.org oppass");
    // Accounts 3 to 202 are u1000 to u1199; u1100 (account 103) is disabled.
    std::string lines;
    for (int i = 1000; i < 1200; i++) lines += "u" + std::to_string(i) + "@example.org?pw\n";
    const std::string made = run_batch(*op, lines + "*disable_u=\nu1100@example.org\n");
    EXPECT_NE(made.find("u1199@example.org?*** --> u1199@example.org active account 202.\n"
                        "*disable_u= --> Ready\n"
                        "u1100@example.org --> Disabled\n"),
              std::string::npos);
    auto name_of = [](int account) {
        return account == 1 ? std::string("op") : account == 2 ? std::string("bob") : "u" + std::to_string(997 + account);
    };

    struct Fetch {
        const char* command;
        const char* file;
        int first, last;   // the accounts the file must list
        size_t fields;     // fields per line
    } fetches[] = {
        {"fetch Dornak:all.txt 15 0 4096", "all.txt", 1, 202, 7},
        {"fetch Dornak:some.txt 1 0 100", "some.txt", 1, 100, 4},
        {"fetch Dornak:tail.txt 0 150 4096", "tail.txt", 151, 202, 3},
    };
    for (const Fetch& f : fetches) {
        EXPECT_EQ(op->run(f.command), "1");
        EXPECT_EQ(op->wait_for(kResult), std::string(kResult) + "Fetch complete 0") << f.command;
        std::istringstream in(read_file(op->home() + "/" + f.file));
        int account = f.first;
        for (std::string line; std::getline(in, line); account++) {
            std::vector<std::string> field;
            std::istringstream parts(line);
            for (std::string one; std::getline(parts, one, ',');) field.push_back(one);
            const bool right = field.size() == f.fields && field[0] == std::to_string(account) &&
                               field[1].substr(0, field[1].find('.')) == name_of(account) &&
                               field[2] == (account == 103 ? "D" : "A") &&
                               (f.fields < 4 || field[3] == "*" + name_of(account) + "@example.org");
            EXPECT_TRUE(right) << f.command << ": account " << account << " is \"" << line << "\"";
            if (!right) break;   // one wrong line is enough to show
        }
        EXPECT_EQ(account, f.last + 1) << f.command;
    }
    // The whole list did take more than one reply.
    EXPECT_NE(w.server_log().find("done = 0"), std::string::npos);
    quit(op);
}

// The server's time in whole seconds, asked by the operator.
long server_time(Driver& op)
{
    const std::string text = admin_text(op, "admin_query 11 - - -");
    return text.compare(0, 5, "time=") == 0 ? strtol(text.c_str() + 5, nullptr, 10) : -1;
}

// The first line of a log that begins with prefix.
std::string first_log_line(const std::string& log, const std::string& prefix)
{
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
    return "";
}

// A change of the logon password (24) or of the guests' password (45) from
// one client cuts off every ticket-granting ticket issued in an earlier
// second: another client's old ticket gets 12 on its next use, drops it and
// asks for a new one with the password it has, which the logon password's
// change refuses and the guest password's change leaves good.
TEST(UdsDriver, PasswordChangeCutsOffOlderTickets)
{
    World w;
    ASSERT_TRUE(w.up({"alice@example.org", "secret", "bob@example.org", "bobpw"}));
    std::unique_ptr<Driver> op = w.client(2, "id op example.org oppass");
    struct Change {
        const char* identity;
        const char* command;
        const char* wait;   // what the old ticket's holder shows after the 12
        const char* line;
    } changes[] = {
        {"id alice example.org secret", "change_pass newsecret", "call com_ui_logon_complete ",
         "call com_ui_logon_complete 0 17"},
        {"id bob example.org bobpw", "change_pass guestpw guest", "event ticket cim ", kCimTicket},
    };
    int n = 10;
    for (const Change& c : changes) {
        std::unique_ptr<Driver> holder = w.client(n++, c.identity);
        EXPECT_EQ(holder->run("tgt"), "1");
        ASSERT_EQ(holder->wait_for("event ticket uds "), kUdsTicket) << c.command;

        // The cut-off counts whole seconds: the change must come in a later
        // second than the holder's ticket, which is no later than this.
        const long issued_by = server_time(*op);
        ASSERT_GT(issued_by, 0);
        const uint32_t start = host_clock_ms();
        long now = issued_by;
        while (now == issued_by && host_ms_diff(host_clock_ms(), start) < 60000) now = server_time(*op);
        ASSERT_GT(now, issued_by) << c.command;

        std::unique_ptr<Driver> changer = w.client(n++, c.identity);
        EXPECT_EQ(changer->run(c.command), "1");
        EXPECT_EQ(changer->wait_for("call com_ui_reg_complete "), "call com_ui_reg_complete 1 0 -") << c.command;
        quit(changer);

        EXPECT_EQ(holder->run("cim_ticket"), "1");
        EXPECT_EQ(holder->wait_for(c.wait), c.line) << c.command;
        const std::string log = holder->log();
        EXPECT_EQ(first_log_line(log, "uds_get_CIM_ticket_complete return = "),
                  "uds_get_CIM_ticket_complete return = 12") << c.command << "\n" << log;
        EXPECT_NE(log.find("uds_get_CIM_ticket_complete return = 12\nAuthentication error, get new TGT\n"),
                  std::string::npos) << c.command;
        quit(holder);
    }
    quit(op);
}

}  // namespace

namespace {

// One store, one process: while the service runs, a second service on its
// data folder (on another port) and provisioning both end with 1 and name
// the running process; what the running service made is all there after
// its restart, and the next account gets the next number.
TEST(UdsDriver, ASecondProcessOnTheStoreIsRefusedAndTheAccountsStay)
{
    World w;
    ASSERT_TRUE(w.up({}));
    std::unique_ptr<Driver> op = w.client(2, "id op example.org oppass");
    const std::string result = "call ui_com_ab_display_text ";
    EXPECT_EQ(op->run("admin_create 5 example.org carol cpw - carol@mail.org"), "1");
    EXPECT_EQ(op->wait_for(result), result + "carol@example.org active account 2. 0");
    quit(op);

    const std::string holder = "is in use by process " + std::to_string(w.server_pid()) + ": stop it first";
    std::string second = w.base() + "/second.cfg";
    // The same store on another port (a tag is given once only).
    std::ofstream(second) << std::regex_replace(read_file(w.config()), std::regex("UDS_PORT *=[^;]*;"),
                                                "UDS_PORT=9949;");
    std::string out;
    ServerChild c = server_start({"--config", second, "--service", "uds"}, true);
    out = server_read_to_end(c.out);
    close(c.out);
    if (out.find("listening") != std::string::npos) kill(c.pid, SIGTERM);   // it must not serve
    EXPECT_EQ(server_exit_code(c.pid), 1) << out;
    EXPECT_NE(out.find("UDS_PATH " + w.base() + "/uds " + holder), std::string::npos) << out;
    EXPECT_EQ(server_provision(w.config(), {"dave@example.org", "dpw"}, &out, {}, true), 1) << out;
    EXPECT_NE(out.find(holder), std::string::npos) << out;

    ASSERT_TRUE(w.restart());
    op = w.client(2, "id op example.org oppass");
    EXPECT_EQ(op->run("admin_query 2 carol@mail.org example.org -"), "1");
    std::string line = op->wait_for(result);
    EXPECT_EQ(line.compare(0, result.size() + 6, result + "carol."), 0) << line;
    EXPECT_EQ(op->run("admin_create 5 example.org erin epw - erin@mail.org"), "1");
    EXPECT_EQ(op->wait_for(result), result + "erin@example.org active account 3. 0");
    quit(op);
}

}  // namespace
