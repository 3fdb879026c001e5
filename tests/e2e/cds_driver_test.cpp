// Real clients on our own place directory: the user-directory, presence
// and place-directory services of the server program, provisioned, and
// client drivers, every one a child process on its own loopback address of
// a subnet picked at run time (the directory at .1, the presence server at
// .2, the place directory at .3, each named by its address). Each driver
// logs on through com_client_logon, which goes on to the place directory, and
// gets its member node and home; the operator, provisioned first, logs on
// at level 3; a link made under a home is answered with its place; a ban
// keeps a home out of a place, also after the place directory restarts,
// until it is lifted; members and homes are found again after the restart.
// Through the Places tab, members of a home's chat room meet and connect
// to each other, come back after a dropped connection, are taken out from
// the contact menu, and leave every room and list they joined when they
// drag "Places I have joined" onto the Trash; lines, "*open"
// and broadcasts typed for the room reach it. Every wait is for a line of a child, with a failure bound.
#include <chrono>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/file_test_root.h"
#include "tests/e2e/driver_child.h"
#include "tests/e2e/server_child.h"

namespace {

// What the place directory told a driver at logon.
struct Place {
    std::string mbr_id, parents, home_id, home_flags;
    int level = -1;
};

class Deployment {
public:
    bool up()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        base_ = root_.base();
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        cfg_ = base_ + "/srv.cfg";
        std::ofstream(cfg_) << "DOMAIN=example.org;CIM_NAME=" << net_ << "2;CIM_IP=" << net_ << "2;CIM_PORT=9947;\n"
                            << "CIM_PATH=" << base_ << "/cim;CIM_DB_PASS=cpw;\n"
                            << "CDS_NAME=" << net_ << "3;CDS_IP=" << net_ << "3;CDS_PORT=9948;\n"
                            << "CDS_PATH=" << base_ << "/cds;CDS_DB_PASS=dpw;\n"
                            << "UDS_PATH=" << base_ << "/uds;UDS_IP=" << net_ << "1;UDS_PORT=9946;UDS_DB_PASS=pw;\n";
        std::string out;
        if (server_provision(cfg_, {"op@example.org", "oppass", "alice@example.org", "apw", "bob@example.org", "bpw"},
                             &out) != 0) {
            ADD_FAILURE() << out;
            return false;
        }
        uds_ = server_start({"--config", cfg_, "--service", "uds"});
        cim_ = server_start({"--config", cfg_, "--service", "cim"});
        return server_read_line(uds_.out) == "listening " + net_ + "1:9946" &&
               server_read_line(cim_.out) == "listening " + net_ + "2:9947" && start_cds();
    }
    bool start_cds()
    {
        cds_ = server_start({"--config", cfg_, "--service", "cds"});
        return server_read_line(cds_.out) == "listening " + net_ + "3:9948";
    }
    // Stops the place directory; its exit code.
    int stop_cds()
    {
        kill(cds_.pid, SIGTERM);
        const int rc = server_exit_code(cds_.pid);
        close(cds_.out);
        cds_ = {};
        return rc;
    }
    ~Deployment()
    {
        for (ServerChild* s : {&uds_, &cim_, &cds_}) {
            if (s->pid <= 0) continue;
            kill(s->pid, SIGTERM);
            EXPECT_EQ(server_exit_code(s->pid), 0);
            close(s->out);
        }
    }
    // A driver at this subnet's address .n, logged on as name with password
    // through com_client_logon, and so (by the presence logon) to the place
    // directory; before_logon are commands run once its identity is set.
    std::unique_ptr<Driver> logged_on(int n, const std::string& name, const std::string& password, Place* place,
                                      const std::vector<std::string>& before_logon = {})
    {
        auto d = std::make_unique<Driver>();
        EXPECT_TRUE(d->start("", net_ + std::to_string(n)));
        EXPECT_NE(d->wait_for("result start 1 "), "");
        EXPECT_EQ(d->run("id " + name + " example.org " + password), "1");
        for (const std::string& c : before_logon) EXPECT_EQ(d->run(c), "1") << c;
        EXPECT_EQ(d->run("uds_at " + net_ + "1 9946"), "1 dir.example.org");
        EXPECT_EQ(d->run("logon").substr(0, 1), "1");
        EXPECT_EQ(d->wait_for_ever("call com_ui_logon_complete "), "call com_ui_logon_complete 1 0") << d->log();
        // The presence logon starts the place-directory logon by itself;
        // a second start while it runs would be refused, so none is sent.
        std::istringstream m(rest(*d, "call com_pl_set_mbr_node "));
        m >> place->mbr_id >> place->parents >> place->level;
        std::istringstream h(rest(*d, "call com_pl_set_home_node "));
        h >> place->home_id >> place->home_flags;
        EXPECT_NE(place->home_id, "") << d->log();
        return d;
    }

private:
    // The rest of the first line that begins with prefix ("" when none comes).
    static std::string rest(Driver& d, const std::string& prefix)
    {
        const std::string line = d.wait_for_ever(prefix);
        return line.size() > prefix.size() ? line.substr(prefix.size()) : "";
    }

    HostFileTestRoot root_;
    std::string base_, net_, cfg_;
    ServerChild uds_, cim_, cds_;
};

TEST(CdsDriver, MembersHomesAndBansOutliveARestart)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    Place pa, pb, po;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw", &pa);
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw", &pb);
    std::unique_ptr<Driver> op = w.logged_on(6, "op", "oppass", &po);
    const std::string home_flags = std::to_string(0x2B0040);
    for (const Place* p : {&pa, &pb, &po}) {
        EXPECT_NE(p->mbr_id, "0");
        EXPECT_NE(p->home_id, "0");
        EXPECT_EQ(p->home_flags, home_flags);
    }
    EXPECT_NE(pa.mbr_id, pb.mbr_id);
    EXPECT_NE(pa.home_id, pb.home_id);
    EXPECT_EQ(pa.level, 1);
    EXPECT_EQ(pb.level, 1);
    EXPECT_EQ(po.level, 3) << "account 1 of the served domain is the operator";

    // Alice links Bob's home under hers: the answer lists it there.
    EXPECT_EQ(a->run("cds_link " + pa.home_id + " " + pb.home_id + " 0 Bob -"), "1");
    EXPECT_NE(a->wait_for("call com_pl_node_id_insert " + pa.home_id + " "), "") << a->log();

    // The operator opens Alice's home to other homes (and lists it under
    // the root); Alice bans Bob from it, so his home may not go there.
    EXPECT_EQ(op->run("cds_create 0 " + std::to_string(0x40000) + " 0 Open - " + pa.home_id), "1");
    EXPECT_NE(op->wait_for("call com_pl_node_id_insert 1 "), "") << op->log();
    EXPECT_EQ(a->run("cds_ban " + pa.home_id + " " + pb.mbr_id + " 86400 - -"), "1");
    EXPECT_EQ(a->run("cds_key " + pa.home_id + " 1234"), "1");   // answered after the ban
    EXPECT_NE(a->wait_for("call com_pl_set_node_key_complete " + pa.home_id), "") << a->log();
    // The key set that way is the PIN a path to the home names.
    EXPECT_EQ(op->run("cds_contents 8 0 " + std::to_string(0x1010) + " home.alice.1234/Chat room"), "1");
    EXPECT_EQ(op->wait_for("call com_pl_load_complete "), "call com_pl_load_complete 0 8") << op->log();
    const std::string refused =
        "call ui_com_ab_display_text You are currently prohibited from placing your home in this area 0";
    EXPECT_EQ(b->run("cds_link " + pa.home_id + " " + pb.home_id + " 0 Bobs -"), "1");
    EXPECT_EQ(b->wait_for("call ui_com_ab_display_text "), refused) << b->log();

    for (auto* d : {&a, &b, &op}) {
        EXPECT_EQ((*d)->run("quit"), "1");
        EXPECT_TRUE((*d)->exited_ok());
    }
    ASSERT_EQ(w.stop_cds(), 0);
    ASSERT_TRUE(w.start_cds());
    // The ban holds after the restart, until Alice lifts it.
    Place pb2;
    std::unique_ptr<Driver> b2 = w.logged_on(8, "bob", "bpw", &pb2);
    EXPECT_EQ(pb2.home_id, pb.home_id);
    EXPECT_EQ(b2->run("cds_link " + pa.home_id + " " + pb.home_id + " 0 Bobs -"), "1");
    EXPECT_EQ(b2->wait_for("call ui_com_ab_display_text "), refused) << b2->log();
    // A fresh client folder knows no ids: the server finds them by name.
    Place again;
    std::unique_ptr<Driver> a2 = w.logged_on(7, "alice", "apw", &again);
    EXPECT_EQ(again.mbr_id, pa.mbr_id);
    EXPECT_EQ(again.home_id, pa.home_id);
    EXPECT_EQ(again.parents, pa.parents);
    EXPECT_EQ(a2->run("cds_ban " + pa.home_id + " " + pb.mbr_id + " 0 - -"), "1");
    EXPECT_EQ(a2->run("cds_key " + pa.home_id + " 4321"), "1");
    EXPECT_NE(a2->wait_for("call com_pl_set_node_key_complete " + pa.home_id), "") << a2->log();
    EXPECT_EQ(b2->run("cds_link " + pa.home_id + " " + pb.home_id + " 0 Bobs -"), "1");
    EXPECT_NE(b2->wait_for("call com_pl_node_id_insert " + pa.home_id + " "), "") << b2->log();
    for (auto* d : {&a2, &b2}) {
        EXPECT_EQ((*d)->run("quit"), "1");
        EXPECT_TRUE((*d)->exited_ok());
    }
}

TEST(CdsDriver, HomeChatRoomMembersMeetWithTicketsAndABanPushesOneOut)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    Place pa, pb, pc;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw", &pa);
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw", &pb);
    std::unique_ptr<Driver> c = w.logged_on(6, "op", "oppass", &pc);
    const std::string room_flags = std::to_string(0x1010);

    // C watches Alice's home.
    EXPECT_EQ(c->run("cds_contents 7 " + pa.home_id + " " + std::to_string(0xFFFFAFFF)), "1");
    EXPECT_EQ(c->wait_for("call com_pl_load_complete "), "call com_pl_load_complete 0 7") << c->log();
    // B finds Alice's home by its path with her PIN and opens its chat room.
    const std::string pin = a->run("cds_my_pin");
    ASSERT_EQ(pin.size(), 4u) << pin;
    EXPECT_EQ(b->run("cds_contents 8 0 " + room_flags + " home.alice." + pin + "/Chat room"), "1");
    const std::string parent = b->wait_for("call com_pl_load_parent 8 ");
    ASSERT_NE(parent, "") << b->log();
    const std::string room = parent.substr(std::string("call com_pl_load_parent 8 ").size());
    EXPECT_EQ(b->wait_for("call com_pl_load_complete "), "call com_pl_load_complete 0 8") << b->log();

    // Both join; each gets the other's entry and a ticket the other accepts.
    EXPECT_EQ(a->run("cds_join 9 " + room + " " + room_flags), "1");
    EXPECT_EQ(a->wait_for("call com_pl_room_join_complete "), "call com_pl_room_join_complete 9 1") << a->log();
    EXPECT_EQ(c->wait_for("call com_pl_update_count " + pa.home_id + " " + room + " "),
              "call com_pl_update_count " + pa.home_id + " " + room + " 1")
        << c->log();
    EXPECT_EQ(b->run("cds_join 9 " + room + " " + room_flags), "1");
    EXPECT_EQ(b->wait_for_ever("call com_pl_room_join_complete "), "call com_pl_room_join_complete 9 1") << b->log();
    // Bob's join reply names Alice with a ticket, and he logs on to her. She
    // logs on to him too only when his logon has not reached her first (her
    // room then takes it by its join section).
    const std::string to_alice = b->wait_for_ever("event uu_ticket alice ");
    ASSERT_NE(to_alice, "") << b->log();
    EXPECT_EQ(a->run("check-ticket " + to_alice.substr(std::string("event uu_ticket alice ").size())).substr(0, 4), "0 0 ");
    EXPECT_EQ(a->wait_for_ever("event st bob 4"), "event st bob 4") << a->log();
    const std::string to_bob = a->wait_for_ever("event uu_ticket bob ", 0);
    if (!to_bob.empty()) {
        EXPECT_EQ(b->run("check-ticket " + to_bob.substr(std::string("event uu_ticket bob ").size())).substr(0, 4), "0 0 ");
    }
    EXPECT_EQ(c->wait_for("call com_pl_update_count " + pa.home_id + " " + room + " "),
              "call com_pl_update_count " + pa.home_id + " " + room + " 2")
        << c->log();

    // Alice bans Bob from the room: he is pushed out and kept out.
    EXPECT_EQ(a->run("cds_ban " + room + " " + pb.mbr_id + " 86400 - -"), "1");
    EXPECT_NE(b->wait_for("call com_pl_mbr_id_insert " + room + " "), "") << b->log();
    EXPECT_EQ(c->wait_for("call com_pl_update_count " + pa.home_id + " " + room + " "),
              "call com_pl_update_count " + pa.home_id + " " + room + " 1")
        << c->log();
    const std::string banned = "call ui_com_ab_display_text You are currently prohibited from entering this area 0";
    EXPECT_EQ(b->run("cds_join 9 " + room + " " + room_flags), "1");
    EXPECT_EQ(b->wait_for("call ui_com_ab_display_text "), banned) << b->log();
    EXPECT_EQ(b->run("cds_contents 8 0 " + room_flags + " home.alice." + pin + "/Chat room"), "1");
    EXPECT_EQ(b->wait_for("call ui_com_ab_display_text "), banned) << b->log();
    for (auto* d : {&a, &b, &c}) {
        EXPECT_EQ((*d)->run("quit"), "1") << (*d)->log();
        EXPECT_TRUE((*d)->exited_ok());
    }
}

}  // namespace

// The Places tab driven as its window would: pages listed with each row's
// kind, online mark and title, buttons, clicks with and without the option
// key, a typed line, a place dialog ended with new fields, and a path opened
// with a join.
TEST(CdsDriver, PlacesTabListsPagesAndActsAsItsWindow)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    Place pa;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw", &pa);
    const std::string pin = a->run("cds_my_pin");
    ASSERT_EQ(pin.size(), 4u) << pin;
    EXPECT_EQ(a->run("button places"), "1");
    // The root's counts come at its first idle step: only the rows' order
    // and kinds are fixed.
    const std::string root = a->run("places");
    // The logon's domain is the default one: no server row.
    EXPECT_EQ(root, "Places|19 -1 home.alice (0)");
    EXPECT_EQ(root.find("Places I have joined"), std::string::npos) << root;

    // A local folder typed on the root; a row that is not there.
    EXPECT_EQ(a->run("input /Friends\\r"), "1 ");
    EXPECT_NE(a->run("places").find("|4 -1 Friends|"), std::string::npos);
    EXPECT_EQ(a->run("click Strangers"), "0");
    EXPECT_EQ(a->run("click #40"), "0");
    EXPECT_EQ(a->run("dialog cancel"), "0") << "no dialog is open";

    EXPECT_EQ(a->run("click home.alice"), "1");
    EXPECT_NE(a->wait_for("call com_pl_load_complete 0 "), "") << a->log();
    const std::string home = "/home.alice|11 -1 Chat room (0)|13 -1 Connections (0)|21 -1 Banned users (0)|"
                             "4 -1 Moderators (0)|23 -1 Ban links|22 -1 Links to me|6 -1 Trash";
    EXPECT_EQ(a->run("places"), home);
    EXPECT_EQ(a->run("click option Chat room"), "1");
    EXPECT_EQ(a->run("places"), "/home.alice/Chat room|15 -1 Save shortcut|15 -1 Change name or comment|15 -1 Lock");
    EXPECT_EQ(a->run("click Change name or comment"), "1");
    EXPECT_EQ(a->wait_for_ever("call ui_com_pl_get_text "), "call ui_com_pl_get_text Choose a new name and/or new comment");
    EXPECT_EQ(a->run("dialog ok name=Lounge|colour=red"), "0") << "an unknown field ends nothing";
    EXPECT_EQ(a->run("dialog ok name=Lounge|comment=Sofas"), "1");
    EXPECT_NE(a->wait_for("call com_pl_node_id_insert " + pa.home_id + " "), "") << a->log();
    EXPECT_NE(a->run("places").find("|11 -1 Lounge (0)|"), std::string::npos);
    EXPECT_EQ(a->run("dialog cancel"), "0") << "the dialog ended";

    // Her own room by its path, joined: she is its one present member.
    EXPECT_EQ(a->run("open join home.alice." + pin + "/"), "1");
    const std::string joined = a->wait_for("call com_pl_room_join_complete ");
    EXPECT_EQ(joined.substr(joined.size() - 2), " 1") << joined;
    EXPECT_EQ(a->run("places"), "/Lounge|0 -1 Leave room|3 2 alice");
    EXPECT_EQ(a->run("button up double"), "1");
    const std::string after = a->run("places");
    EXPECT_NE(after.find("|4 -1 Places I have joined"), std::string::npos) << after;
    EXPECT_EQ(a->run("quit"), "1");
    EXPECT_TRUE(a->exited_ok());
}

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether d's log has a line that begins with prefix and ends with end.
bool logged(const Driver& d, const std::string& prefix, const std::string& end)
{
    std::istringstream log(d.log());
    for (std::string l; std::getline(log, l);)
        if (l.compare(0, prefix.size(), prefix) == 0 && ends_with(l, end)) return true;
    return false;
}

// The Places tab's root, which lists the user's home shortcut.
void root_lists_home(Driver& d, const std::string& user)
{
    EXPECT_EQ(d.run("button places"), "1");
    const std::string root = d.run("places");
    EXPECT_TRUE(has(root, "|19 -1 home." + user + " (")) << root;
}

// The next join's reply on d succeeded; the room d then holds.
std::string joined_room(Driver& d)
{
    const std::string done = d.wait_for("call com_pl_room_join_complete ");
    EXPECT_TRUE(ends_with(done, " 1")) << done << d.log();
    const std::string j = d.run("joined");
    return j.substr(0, j.find(' '));
}

// Alice opens her home from the Places tab's root and joins its chat room
// from the room's page; the room's node id.
std::string join_own_room(Driver& a, const Place& pa)
{
    root_lists_home(a, "alice");
    EXPECT_EQ(a.run("click home.alice"), "1");
    EXPECT_NE(a.wait_for("call com_pl_load_complete 0 "), "") << a.log();
    EXPECT_EQ(a.run("click Chat room"), "1");
    EXPECT_NE(a.wait_for("call com_pl_load_complete 0 "), "") << a.log();
    const std::string page = a.run("places");
    EXPECT_TRUE(has(page, "|0 -1 Join this room")) << page;
    EXPECT_EQ(a.run("click Join this room"), "1");
    const std::string room = joined_room(a);
    EXPECT_EQ(a.run("joined"), room + " " + pa.home_id);
    return room;
}

// d opens Alice's home by its path ("home.", her name, her code, "/") with
// join and lands in her room.
void join_by_path(Driver& d, const std::string& pin, const std::string& room)
{
    EXPECT_EQ(d.run("open join home.alice." + pin + "/"), "1");
    EXPECT_EQ(joined_room(d), room);
}

// Waits for d's line that says the contact's call state is st: the first
// ever, or with next the next one to come.
void wait_st(Driver& d, const std::string& user, int st, bool next = false)
{
    const std::string line = "event st " + user + " " + std::to_string(st);
    EXPECT_EQ(next ? d.wait_for(line) : d.wait_for_ever(line), line) << d.log();
}

// Whether d printed a line beginning with prefix from its line from on,
// waiting for the next one when none did yet.
bool printed_since(Driver& d, size_t from, const std::string& prefix)
{
    for (size_t i = from; i < d.lines().size(); i++)
        if (d.lines()[i].compare(0, prefix.size(), prefix) == 0) return true;
    return d.wait_for(prefix) != "";
}

// What d answers to command once it has come to want, within ms of wall
// time; asked again whenever d prints (pushes that take d out of a room may
// come in more than one pass).
std::string answers_within(Driver& d, const std::string& command, const std::string& want, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string got = d.run(command);
    while (got != want && std::chrono::steady_clock::now() < until) {
        d.wait_for("", 200);   // asks again after d's next line, or 200 ms
        got = d.run(command);
    }
    return got;
}

// The directory's push takes user out of the room's page on d, in the
// pass that ends d's connection to it.
void ended(Driver& d, const std::string& room, const std::string& user)
{
    EXPECT_NE(d.wait_for("call com_pl_mbr_id_insert " + room + " "), "") << d.log();
    const std::string st = d.run("status " + user);
    EXPECT_EQ(st.substr(0, 2), "0 ") << st;
}

}  // namespace

// Members of a home's chat room meet as the Places tab shows them: Alice
// joins her room from its page (its key registered with the presence
// service first), Bob by the path to her home; each lists the other as
// present, and their sessions connect through the peer logon with the
// directory's room-join tickets, as a third member's do with both. Bob's
// click on Alice raises her picture with her room, member and code set. A
// member whose connection drops ends it without the disconnect statement,
// and the status check calls it again once 30 s have passed.
TEST(CdsDriver, HomeRoomMembersMeetThroughThePlacesTabAndADroppedConnectionComesBack)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    Place pa, pb, pc;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw", &pa);
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw", &pb);
    const std::string pin = a->run("cds_my_pin");
    ASSERT_EQ(pin.size(), 4u) << pin;
    root_lists_home(*b, "bob");

    const std::string room = join_own_room(*a, pa);
    const std::string log = a->log();
    const size_t key = log.find("com_pl_reset_pin"), join = log.find("cds_room_join_begin join 1");
    ASSERT_NE(join, std::string::npos) << log;
    EXPECT_LT(key, join) << log;
    EXPECT_NE(a->wait_for_ever("call av_UI_PL_JoinConf"), "") << a->log();

    join_by_path(*b, pin, room);
    wait_st(*b, "alice", 4);
    wait_st(*a, "bob", 4);
    const std::string b_page = b->run("places");
    EXPECT_TRUE(has(b_page, "|3 2 alice") && has(b_page, "|3 2 bob")) << b_page;
    const std::string a_page = a->run("places");
    EXPECT_TRUE(has(a_page, "|3 2 alice") && has(a_page, "|3 2 bob")) << a_page;
    // One side took the other's logon by its room-join ticket.
    EXPECT_TRUE(has(a->log() + b->log(), "set room_id " + room + " place_id " + pa.home_id + " cds_clt_proc_uu_connect\n"));

    // Bob clicks Alice's row (a user's click comes well after the page's
    // last reload by a push).
    EXPECT_EQ(b->run("advance 1000"), "1");
    EXPECT_EQ(b->run("click alice"), "1");
    EXPECT_NE(b->wait_for_ever("call com_open_user_room alice"), "") << b->log();
    // Her calling code is known here when this side took her logon (its
    // ticket carries the code); the click then marks the room identity.
    const std::string met = b->run("room alice");
    const std::string where = room + " " + room + " " + pa.home_id + " " + pa.mbr_id + " ";
    EXPECT_TRUE(met == where + "1 " + pin || met == where + "0 -") << met;

    // A third member connects to both.
    std::unique_ptr<Driver> c = w.logged_on(6, "op", "oppass", &pc);
    join_by_path(*c, pin, room);
    wait_st(*c, "alice", 4);
    wait_st(*c, "bob", 4);
    wait_st(*a, "op", 4);
    const std::string c_page = c->run("places");
    EXPECT_TRUE(has(c_page, "|3 2 alice") && has(c_page, "|3 2 bob") && has(c_page, "|3 2 op")) << c_page;

    // Its connection to Alice drops: it ends without the disconnect
    // statement, and both keep each other as members of the room.
    EXPECT_EQ(c->run("drop alice"), "1");
    wait_st(*c, "alice", 0, true);
    wait_st(*a, "op", 0, true);
    EXPECT_FALSE(has(a->log(), "USER_ST_DISCONNECT")) << a->log();
    EXPECT_TRUE(has(a->run("places"), "|3 2 op"));
    // Alice's status check calls it again once 30 s have passed.
    EXPECT_EQ(a->run("advance 31000"), "1");
    wait_st(*a, "op", 4, true);
    wait_st(*c, "alice", 4, true);
    EXPECT_TRUE(has(a->log(), "Re-establish room connection op")) << a->log();
    for (auto* d : {&a, &b, &c}) {
        EXPECT_EQ((*d)->run("quit"), "1") << (*d)->log();
        EXPECT_TRUE((*d)->exited_ok());
    }
}

// Alice moderates her home's room from the contact menu of its members:
// "Remove from" takes the third member out, the 5-day ban takes Bob out and
// keeps him out with the directory's text.
TEST(CdsDriver, TheContactMenuTakesRoomMembersOutAndKeepsABannedOneOut)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    Place pa, pb, pc;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw", &pa);
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw", &pb);
    std::unique_ptr<Driver> c = w.logged_on(6, "op", "oppass", &pc);
    const std::string pin = a->run("cds_my_pin");
    ASSERT_EQ(pin.size(), 4u) << pin;
    const std::string room = join_own_room(*a, pa);
    join_by_path(*b, pin, room);
    join_by_path(*c, pin, room);
    wait_st(*a, "bob", 4);
    wait_st(*a, "op", 4);

    const std::string items = "1 5 day ban from home.alice|1 60 day ban from home.alice|1 Remove from home.alice";
    EXPECT_EQ(a->run("menu op"), items);
    EXPECT_EQ(a->run("menu bob"), items);
    EXPECT_EQ(b->run("menu alice"), "0 5 day ban from...|0 60 day ban from...|0 Remove from...");

    // Removed: the directory pushes the member out and Alice drops it.
    EXPECT_EQ(a->run("menu-hit op remove"), "1");
    EXPECT_NE(c->wait_for("call com_pl_mbr_id_insert " + room + " "), "") << c->log();
    ended(*a, room, "op");
    EXPECT_EQ(answers_within(*c, "joined", "0 0", 10000), "0 0") << c->log();
    EXPECT_TRUE(logged(*a, "cds_ban_user_begin node_id " + room + " ", " duration 900")) << a->log();

    // Banned for five days: out, and kept out. Bob has had the room's
    // earlier pushes too: only one that comes after the ban counts.
    const size_t b_seen = b->lines().size();
    EXPECT_EQ(a->run("menu-hit bob ban"), "1");
    EXPECT_TRUE(printed_since(*b, b_seen, "call com_pl_mbr_id_insert " + room + " ")) << b->log();
    ended(*a, room, "bob");
    EXPECT_EQ(answers_within(*b, "joined", "0 0", 10000), "0 0") << b->log();
    EXPECT_TRUE(logged(*a, "cds_ban_user_begin node_id " + room + " ", " duration 432000")) << a->log();
    EXPECT_EQ(b->run("open join home.alice." + pin + "/"), "1");
    EXPECT_EQ(b->wait_for("call ui_com_ab_display_text "),
              "call ui_com_ab_display_text You are currently prohibited from entering this area 0")
        << b->log();
    for (auto* d : {&a, &b, &c}) {
        EXPECT_EQ((*d)->run("quit"), "1") << (*d)->log();
        EXPECT_TRUE((*d)->exited_ok());
    }
}

namespace {

// The node ids of d's room and list joins (join 1) or leaves (join 0), in
// the order its log has them.
std::vector<std::string> joins_logged(const Driver& d, int join)
{
    const std::string prefix = "cds_room_join_begin join " + std::to_string(join) + " node_id ";
    std::vector<std::string> ids;
    std::istringstream log(d.log());
    for (std::string l; std::getline(log, l);)
        if (l.compare(0, prefix.size(), prefix) == 0)
            ids.push_back(l.substr(prefix.size(), l.find(' ', prefix.size()) - prefix.size()));
    return ids;
}

}  // namespace

// Alice, in her home's room and its list, drags "Places I have joined" onto
// the Places tab's Trash: she leaves both, the folder stays out of the
// Trash, and Bob, in the room with her, sees her go. The root has no Trash
// of its own at first; the joined page's Trash dragged onto the title row
// gives it one, as the window does.
TEST(CdsDriver, TrashingPlacesIHaveJoinedLeavesEveryJoin)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    Place pa, pb;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw", &pa);
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw", &pb);
    const std::string pin = a->run("cds_my_pin");
    ASSERT_EQ(pin.size(), 4u) << pin;
    const std::string room = join_own_room(*a, pa);
    join_by_path(*b, pin, room);
    wait_st(*a, "bob", 4);
    wait_st(*b, "alice", 4);

    EXPECT_EQ(a->run("button up double"), "1");
    EXPECT_EQ(a->run("click home.alice"), "1");
    EXPECT_NE(a->wait_for("call com_pl_load_complete 0 "), "") << a->log();
    EXPECT_EQ(a->run("click Connections"), "1");
    EXPECT_NE(a->wait_for("call com_pl_load_complete 0 "), "") << a->log();
    const std::string list_page = a->run("places");
    ASSERT_TRUE(has(list_page, "|0 -1 Join this list")) << list_page;
    EXPECT_EQ(a->run("click Join this list"), "1");
    const std::string listed = a->wait_for("call com_pl_room_join_complete ");
    EXPECT_TRUE(ends_with(listed, " 1")) << listed << a->log();
    const std::vector<std::string> joins = joins_logged(*a, 1);
    ASSERT_EQ(joins.size(), 2u) << a->log();
    EXPECT_EQ(joins[0], room);
    EXPECT_NE(joins[1], room);
    EXPECT_EQ(a->run("joined"), room + " " + pa.home_id);

    EXPECT_EQ(a->run("button up double"), "1");
    const std::string bare = a->run("places");
    EXPECT_TRUE(has(bare, "|4 -1 Places I have joined") && !has(bare, "|6 -1 Trash")) << bare;
    EXPECT_EQ(a->run("click Places I have joined"), "1");
    EXPECT_NE(a->wait_for("call com_pl_load_complete 0 "), "") << a->log();
    const std::string joined_page = a->run("places");
    EXPECT_TRUE(has(joined_page, "|6 -1 Trash")) << joined_page << a->log();
    EXPECT_EQ(a->run("drag Trash onto Trash"), "0") << "a Trash is never dragged onto a row";
    EXPECT_EQ(a->run("drag Trash up"), "1");
    EXPECT_EQ(a->run("button up double"), "1");
    const std::string root = a->run("places");
    ASSERT_TRUE(has(root, "|4 -1 Places I have joined") && ends_with(root, "|6 -1 Trash")) << root;

    const size_t b_seen = b->lines().size();
    EXPECT_EQ(a->run("drag Places I have joined onto Trash"), "1");
    for (int i = 0; i < 2; i++) {
        const std::string left = a->wait_for("call com_pl_room_join_complete ");
        EXPECT_TRUE(ends_with(left, " 1")) << left << a->log();
    }
    std::vector<std::string> left = joins_logged(*a, 0);
    std::sort(left.begin(), left.end());
    std::vector<std::string> both = joins;
    std::sort(both.begin(), both.end());
    EXPECT_EQ(left, both) << a->log();
    EXPECT_EQ(a->run("joined"), "0 0");
    // Bob's room page loses her, in the pass that ends her connection to
    // him if her own leave has not ended it first.
    EXPECT_TRUE(printed_since(*b, b_seen, "call com_pl_mbr_id_insert " + room + " ")) << b->log();
    const std::string st = b->run("status alice");
    EXPECT_EQ(st.substr(0, 2), "0 ") << st;
    EXPECT_FALSE(has(b->run("places"), "|3 2 alice")) << b->log();
    // The folder was not moved: the Trash holds nothing.
    EXPECT_EQ(a->run("click Trash"), "1");
    EXPECT_EQ(a->run("places"), "/Trash");
    for (auto* d : {&a, &b}) {
        EXPECT_EQ((*d)->run("quit"), "1") << (*d)->log();
        EXPECT_TRUE((*d)->exited_ok());
    }
}

// The chat lines that go through the place directory: a line typed in the
// room's tab reaches its other members, "*open" typed there asks the
// message target to open its chat window and goes to no one else, and an
// operator's armed broadcast reaches the room.
TEST(CdsDriver, PlaceLinesAndBroadcastsReachTheRoom)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    Place pa, pb, pc;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw", &pa);
    const std::string pin = a->run("cds_my_pin");
    ASSERT_EQ(pin.size(), 4u) << pin;
    const std::string room = join_own_room(*a, pa);
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw", &pb);
    join_by_path(*b, pin, room);
    wait_st(*a, "bob", 4);
    wait_st(*b, "alice", 4);

    EXPECT_EQ(a->run("say-in " + room + " hello room"), "1 alice|hello room");
    const std::string line = b->wait_for("call VT_com_display_message ");
    EXPECT_TRUE(has(line, " alice ") && ends_with(line, " hello room")) << line;

    EXPECT_EQ(a->run("locate bob"), "1");
    EXPECT_NE(a->wait_for("call com_uc_acl_update bob"), "") << a->log();
    EXPECT_EQ(a->run("target bob"), "bob");
    EXPECT_EQ(a->run("say-in " + room + " *open"), "1 alice|Open chat request pending...");
    EXPECT_NE(b->wait_for("call av_UI_ChatWindow_Open"), "") << b->log();
    const std::string opened = a->wait_for("call VT_com_display_message ");
    EXPECT_TRUE(has(opened, "bob has opened chat window")) << opened << a->log();
    // The directory keeps the order of one sender's lines: the next one
    // shows that "*open" never went to the room.
    EXPECT_EQ(a->run("say-in " + room + " after"), "1 alice|after");
    const std::string after = b->wait_for("call VT_com_display_message ");
    EXPECT_TRUE(ends_with(after, " after")) << after;
    for (const std::string& l : b->lines()) EXPECT_FALSE(has(l, "*open")) << l;

    // The operator arms a broadcast to the room from its controls.
    std::unique_ptr<Driver> c = w.logged_on(6, "op", "oppass", &pc);
    EXPECT_EQ(c->run("button places"), "1");
    EXPECT_EQ(c->run("open home.alice." + pin), "1");
    EXPECT_NE(c->wait_for("call com_pl_load_complete 0 "), "") << c->log();
    EXPECT_EQ(c->run("click option Chat room"), "1");
    EXPECT_EQ(c->run("click Broadcast message"), "1");
    EXPECT_EQ(c->run("say broadcast:all hands"), "1 ADMIN BROADCAST|broadcast:all hands");
    for (auto* d : {&a, &b}) {
        const std::string shown = (*d)->wait_for("call VT_com_display_text ");
        EXPECT_TRUE(has(shown, "all hands")) << shown << (*d)->log();
    }
    for (auto* d : {&a, &b, &c}) {
        EXPECT_EQ((*d)->run("quit"), "1") << (*d)->log();
        EXPECT_TRUE((*d)->exited_ok());
    }
}
