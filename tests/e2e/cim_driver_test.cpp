// Two real clients on our own presence server: the user-directory and
// presence services of the server program, provisioned, and two client
// drivers, every one a child process on its own loopback address of a
// subnet picked at run time (the directory at .1, the presence server at
// .2 and named by that address, so that no lookup is needed and its entry
// in the clients' "ak_lu" differs from the place directory's). Each driver
// logs on through com_client_logon and shows the welcome; they find and
// watch each other, a status change reaches the watcher, and an access word
// comes back in the other's query. Then messages and calls through the
// server: stored messages and missed calls reach a later logon once, a call
// is rung, accepted and both tickets check out at the other side, and the
// callee's decisions answer the caller. Every wait is for a line of a
// child, with a failure bound.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/presence_drivers.h"

namespace {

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
    EXPECT_EQ(b->wait_for("event online alice 1"), "event online alice 1") << b->log();
    EXPECT_EQ(contact(*b, "alice").online, 1);

    // Alice's new status reaches Bob as a push.
    EXPECT_EQ(a->run("online_status 4"), "1");
    EXPECT_EQ(b->wait_for("event online alice 4"), "event online alice 4") << b->log();
    int online = contact(*b, "alice").online;
    EXPECT_EQ(online, 4) << b->log();

    // Alice's word about Bob: 4 (blocked) in bits 6-8, which her call mode
    // reads, and 2 in bits 16-17, which her message mode reads. Bob's access
    // query reads the server's answers once her next status change shows
    // that the word was taken.
    EXPECT_EQ(a->run("access bob 0x20100"), "1");
    EXPECT_EQ(a->run("online_status 1"), "1");
    EXPECT_EQ(b->wait_for("event online alice 1"), "event online alice 1") << b->log();
    online = contact(*b, "alice").online;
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

// A lookup queued before the first presence logon lends its contact; the
// logon's completion opens the user's data afresh and frees every contact
// of the earlier opening. The lookup must not run on the freed contact:
// it is dropped with it, and the same lookup asked again then succeeds.
TEST(CimDriver, ALookupQueuedBeforeTheFirstLogonOutlivesItsContactSafely)
{
    // A driver that ended on the report must fail the test, not end it with
    // the next command written to it.
    signal(SIGPIPE, SIG_IGN);
    Deployment w;
    ASSERT_TRUE(w.up());
    Driver d;
    ASSERT_TRUE(d.start("", w.address(4)));
    ASSERT_NE(d.wait_for("result start 1 "), "");
    EXPECT_EQ(d.run("id alice example.org apw"), "1");
    EXPECT_EQ(d.run("uds_at " + w.address(1) + " 9946"), "1 dir.example.org");
    EXPECT_EQ(d.run("tgt"), "1");
    EXPECT_EQ(d.run("cim_ticket"), "1");
    EXPECT_EQ(d.run("locate bob"), "1");
    // A driver that ran on the freed contact has ended here with the report.
    ASSERT_EQ(d.wait_for_ever("call com_ui_logon_complete "), "call com_ui_logon_complete 1 0") << d.log();
    locate(d, "bob");
    EXPECT_EQ(d.run("quit"), "1") << d.log();
    EXPECT_TRUE(d.exited_ok()) << d.log();
    EXPECT_EQ(d.log().find("AddressSanitizer"), std::string::npos) << d.log();
}

// "<messages> <missed>" of the last welcome a driver showed.
std::string welcome_counts(const Driver& d)
{
    std::string found = "none";
    for (const std::string& l : d.lines()) {
        int messages = 0, missed = 0;
        if (sscanf(l.c_str(), "%d messages.  %d missed calls.", &messages, &missed) == 2)
            found = std::to_string(messages) + " " + std::to_string(missed);
    }
    return found;
}

// Bob's record exists; he has logged off. So soon after his logon, his
// connect to the place directory (not running here) may still hold up
// the end of his shutdown past its bound; the presence server has his
// logoff either way, and anything pushed to him meanwhile is stored.
void bob_once(Deployment& w)
{
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw");
    settle(*b, "alice");
    EXPECT_NE(b->run("quit"), "(none)");
    EXPECT_TRUE(b->exited_ok());
}

std::string connect_cmd(Driver& a, const std::string& user)
{
    const Contact c = contact(a, user);
    return "connect " + user + " 0 " + c.domain_id + " " + c.account_id;
}

// A contact's call as "status" prints it.
struct CallStatus {
    int st = -1, status = -1;
    std::string cc, client, server, in_use, text;
};

CallStatus call_status(Driver& d, const std::string& user)
{
    std::istringstream s(d.run("status " + user));
    CallStatus c;
    s >> c.st >> c.status >> c.cc >> c.client >> c.server >> c.in_use;
    std::getline(s >> std::ws, c.text);
    return c;
}

constexpr int kStatusReason = 18;   // the status line shows the peer's reason

// Alice's next call is logged among Bob's blocked calls and does not ring
// (his one ring so far was her first call).
void expect_next_call_blocked(Driver& a, Driver& b)
{
    EXPECT_EQ(a.run("call bob"), "1");
    EXPECT_NE(b.wait_for("event log Blocked calls/"), "") << b.log();
    settle(b, "alice");
    EXPECT_EQ(count_lines(b, sound(kSoundRing)), 1) << "the blocked call did not ring";
}

// Both sides' SACs: each side's routes carry its own and the other's, and
// each shows the other's configuration with the SAC the other uses.
void expect_routes_match(Driver& a, const std::string& a_name, Driver& b, const std::string& b_name)
{
    std::string na, nb;
    const std::vector<std::string> ra = printed(a, "routes", "event route ", &na);
    const std::vector<std::string> rb = printed(b, "routes", "event route ", &nb);
    EXPECT_EQ(na, "2") << a.log();
    EXPECT_EQ(nb, "2") << b.log();
    const std::vector<std::string> ca = printed(a, "routes", "event rfpcfg " + b_name + " ");
    const std::vector<std::string> cb = printed(b, "routes", "event rfpcfg " + a_name + " ");
    ASSERT_EQ(ca.size(), 1u);
    ASSERT_EQ(cb.size(), 1u);
    // "<peer's sac> <address> <port> <seen address> <port> <own sac>"
    auto field = [](const std::string& l, int i) {
        std::istringstream s(l);
        std::string w;
        for (int k = 0; k <= i; k++) s >> w;
        return w;
    };
    const std::string sac_a = field(ca[0], 5), sac_b = field(cb[0], 5);
    EXPECT_NE(sac_a, sac_b);
    EXPECT_EQ(field(ca[0], 0), sac_b) << "Alice holds Bob's SAC";
    EXPECT_EQ(field(cb[0], 0), sac_a) << "Bob holds Alice's SAC";
    for (const auto& [routes, own, other] : {std::tuple{ra, sac_a, sac_b}, std::tuple{rb, sac_b, sac_a}}) {
        std::vector<std::string> sacs;
        for (const std::string& r : routes) sacs.push_back(field(r, 2));
        std::sort(sacs.begin(), sacs.end());
        std::vector<std::string> want{own, other};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sacs, want);
    }
}

// Both sides connected over one connection each: the one Alice keeps is
// the one Bob keeps (her "<cid>:<remote>" is his "<remote>:<cid>"), her
// client being his server or the other way round, and no second one left.
void expect_one_connection(Driver& a, Driver& b)
{
    const CallStatus ca = call_status(a, "bob"), cb = call_status(b, "alice");
    for (const CallStatus* c : {&ca, &cb}) {
        EXPECT_EQ(c->st, kUcConnected);
        EXPECT_EQ(c->cc, std::to_string(kCcConnected));
        ASSERT_TRUE(c->in_use == "client" || c->in_use == "server") << c->in_use;
        EXPECT_EQ(c->in_use == "client" ? c->server : c->client, "-") << "the other connection is dropped";
    }
    EXPECT_NE(ca.in_use, cb.in_use) << "one side's client is the other's server";
    auto kept = [](const CallStatus& c) { return c.in_use == "client" ? c.client : c.server; };
    auto flipped = [](const std::string& pair) {
        const size_t colon = pair.find(':');
        return pair.substr(colon + 1) + ":" + pair.substr(0, colon);
    };
    EXPECT_EQ(kept(ca), flipped(kept(cb)));
}

// Whether the driver's call with user comes down to one connection within
// a few seconds (each status command waits for a pass of its loop).
bool one_connection_left(Driver& d, const std::string& user)
{
    const uint32_t start = host_clock_ms();
    while (host_ms_diff(host_clock_ms(), start) < 10000) {
        const CallStatus c = call_status(d, user);
        if (c.st == kUcConnected && (c.client == "-") != (c.server == "-")) return true;
    }
    return false;
}

TEST(CimDriver, ACallRingsConnectsWithMatchingRoutesAndHangsUp)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    call_and_accept(*a, *b);
    expect_one_connection(*a, *b);
    expect_routes_match(*a, "alice", *b, "bob");

    EXPECT_EQ(a->run("hangup bob"), "1");
    EXPECT_EQ(b->wait_for(sound(kSoundEnd)), sound(kSoundEnd)) << b->log();
    const CallStatus ended = call_status(*b, "alice");
    EXPECT_EQ(ended.st, 0);
    EXPECT_EQ(ended.text, "Disconnected");
    EXPECT_EQ(a->run("hangup bob"), "0") << "nothing left to end";
    quit(a);
    quit(b);
}

TEST(CimDriver, BlockingFromTheAnswerRowFilesTheCallerAndSilencesHerNextCall)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    EXPECT_EQ(a->run("call bob"), "1");
    ASSERT_EQ(b->wait_for(sound(kSoundRing)), sound(kSoundRing)) << b->log();
    EXPECT_EQ(b->run("answer alice block"), "1");
    EXPECT_EQ(b->run("book people/Blocked").substr(0, 6), "alice.") << b->log();
    // Alice sees his refusal in her own wording, and his new word about her
    // (call result 4) leaves her connect button up.
    EXPECT_NE(a->wait_for("call CC_com_set_status bob Blocked"), "") << a->log();
    const CallStatus refused = call_status(*a, "bob");
    EXPECT_EQ(refused.st, 0);
    EXPECT_EQ(refused.status, kStatusReason);
    EXPECT_EQ(refused.text, "Blocked");
    EXPECT_EQ(a->run("get_access bob"), "1");
    EXPECT_EQ(a->wait_for("call com_uc_acl_update bob"), "call com_uc_acl_update bob") << a->log();
    EXPECT_EQ(contact(*a, "bob").call, 4);
    EXPECT_EQ(a->run("buttons bob").substr(0, 2), "1 ");

    // Her next call is logged among his blocked calls and does not ring.
    expect_next_call_blocked(*a, *b);
    quit(a);
    quit(b);
}

TEST(CimDriver, BlockingAConnectedCallerEndsTheCallWithTheReasonAndSilencesHerNextCall)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    call_and_accept(*a, *b);
    EXPECT_EQ(b->run("block alice"), "1");
    EXPECT_EQ(a->wait_for(sound(kSoundEnd)), sound(kSoundEnd)) << a->log();
    // His disconnect carries the reason and his call result about her.
    const CallStatus ended = call_status(*a, "bob");
    EXPECT_EQ(ended.st, 0);
    EXPECT_EQ(ended.status, kStatusReason);
    EXPECT_EQ(ended.text, "Blocked");
    EXPECT_EQ(contact(*a, "bob").call, 4);
    EXPECT_EQ(call_status(*b, "alice").st, 0);
    EXPECT_EQ(b->run("book people/Blocked").substr(0, 6), "alice.") << b->log();

    // Past the guard against calling straight back after the peer hung up.
    EXPECT_EQ(a->run("advance 2000"), "1");
    expect_next_call_blocked(*a, *b);
    quit(a);
    quit(b);
}

TEST(CimDriver, RemoteControlOpensThePeersChatWindowAndTheCallerIsTold)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    call_and_accept(*a, *b);
    EXPECT_EQ(a->run("remote-ctrl bob 1"), "1");
    EXPECT_NE(b->wait_for("call av_UI_ChatWindow_Open"), "") << b->log();
    std::string told;
    do told = a->wait_for("call VT_com_display_message ");
    while (!told.empty() && told.find(" bob has opened chat window") == std::string::npos);
    EXPECT_NE(told, "") << a->log();
    EXPECT_EQ(a->run("remote-ctrl bob 4"), "0");
    quit(a);
    quit(b);
}

TEST(CimDriver, HangingUpWhileItRingsWithdrawsTheCall)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    EXPECT_EQ(a->run("call bob"), "1");
    ASSERT_EQ(b->wait_for(sound(kSoundRing)), sound(kSoundRing)) << b->log();
    EXPECT_EQ(a->run("hangup bob"), "1");
    EXPECT_EQ(call_status(*a, "bob").st, 0);
    EXPECT_NE(b->wait_for("call CC_com_set_status alice Caller ended"), "") << b->log();
    const CallStatus withdrawn = call_status(*b, "alice");
    EXPECT_EQ(withdrawn.st, 0);
    EXPECT_EQ(withdrawn.text, "Caller ended");
    quit(a);
    quit(b);
}

TEST(CimDriver, CrossedCallsKeepOneConnectionOnBothSides)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    EXPECT_EQ(a->run("call bob"), "1");
    EXPECT_EQ(b->run("call alice"), "1");
    EXPECT_NE(a->wait_for("call av_UI_CPWindow_NotifyConnection"), "") << a->log();
    EXPECT_NE(b->wait_for("call av_UI_CPWindow_NotifyConnection"), "") << b->log();
    // The next status check on each side drops the duplicate.
    for (Driver* d : {a.get(), b.get()}) EXPECT_EQ(d->run("advance 5001"), "1");
    EXPECT_TRUE(one_connection_left(*a, "bob")) << a->log();
    EXPECT_TRUE(one_connection_left(*b, "alice")) << b->log();
    expect_one_connection(*a, *b);
    expect_routes_match(*a, "alice", *b, "bob");
    quit(a);
    quit(b);
}

TEST(CimDriver, BusyHoldsTheNextCallUnrungForSixtySeconds)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    EXPECT_EQ(a->run("call bob"), "1");
    ASSERT_EQ(b->wait_for(sound(kSoundRing)), sound(kSoundRing)) << b->log();
    EXPECT_EQ(b->run("answer alice busy"), "1");
    EXPECT_NE(a->wait_for("call CC_com_set_status bob Busy now"), "") << a->log();
    EXPECT_EQ(call_status(*a, "bob").st, 0);

    // Within the minute: busy again, and Bob's client does not ring.
    EXPECT_EQ(b->run("advance 50000"), "1");
    EXPECT_EQ(a->run("call bob"), "1");
    EXPECT_NE(a->wait_for("call CC_com_set_status bob Busy"), "") << a->log();
    settle(*b, "alice");
    EXPECT_EQ(count_lines(*b, sound(kSoundRing)), 1) << b->log();

    // After it: the call rings.
    EXPECT_EQ(b->run("advance 11000"), "1");
    EXPECT_EQ(a->run("call bob"), "1");
    EXPECT_EQ(b->wait_for(sound(kSoundRing)), sound(kSoundRing)) << b->log();
    quit(a);
    quit(b);
}

TEST(CimDriver, MessagesToAnOfflineUserArriveOnceAtItsNextLogonPlainAndEnciphered)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw");
    bob_once(w);
    locate(*a, "bob");
    EXPECT_EQ(a->run("message bob plain words"), "1");
    EXPECT_EQ(a->run("encrypt 1"), "1");
    EXPECT_EQ(a->run("message bob sealed words"), "1");
    settle(*a, "bob");

    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw");
    EXPECT_EQ(welcome_counts(*b), "2 0") << b->log();
    EXPECT_NE(b->wait_for_ever("call com_user_recv_cmh alice plain words "), "") << b->log();
    EXPECT_NE(b->wait_for_ever("call com_user_recv_cmh alice sealed words "), "") << b->log();
    settle(*b, "alice");
    EXPECT_EQ(count_lines(*b, "call com_user_recv_cmh "), 2);
    // Both are in his archive of her messages, deciphered.
    EXPECT_EQ(b->run("archive alice"), "1");
    // The chat window's lines: "<sender> <text> <style>", the sender her
    // name with its calling code.
    for (const char* text : {" plain words ", " sealed words "}) {
        int shown = 0;
        for (const std::string& l : b->lines())
            shown += l.rfind("call av_UI_ChatWindow_AppendMessage alice", 0) == 0 && l.find(text) != std::string::npos;
        EXPECT_EQ(shown, 1) << text << b->log();
    }
    quit(b);

    b = w.logged_on(5, "bob", "bpw");
    EXPECT_EQ(welcome_counts(*b), "0 0") << "delivered once";
    quit(a);
    quit(b);
}

TEST(CimDriver, ACallIsRungAcceptedAndEachSidesTicketChecksOutAtTheOther)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));

    EXPECT_EQ(count_lines(*a, "event uu_ticket "), 0);

    // A call Bob accepts: each side gets a ticket for a logon to the other,
    // which the other checks under its own table (even when only one logon
    // runs: a side whose peer's logon came first starts none), and one
    // connection carries the call.
    call_and_accept(*a, *b);
    const std::string from_b = b->wait_for_ever("event uu_ticket alice ");
    const std::string from_a = a->wait_for_ever("event uu_ticket bob ");
    ASSERT_NE(from_b, "") << b->log();
    ASSERT_NE(from_a, "") << a->log();
    EXPECT_EQ(b->run("check-ticket " + from_a.substr(from_a.rfind(' ') + 1)), "0 0 alice");
    EXPECT_EQ(a->run("check-ticket " + from_b.substr(from_b.rfind(' ') + 1)), "0 0 bob");
    expect_one_connection(*a, *b);
    EXPECT_EQ(a->run("hangup bob"), "1");
    EXPECT_EQ(b->wait_for(sound(kSoundEnd)), sound(kSoundEnd)) << b->log();

    // Bob goes away: a call becomes a missed call that his welcome counts
    // and his log delivery returns; three of them make one record.
    quit(b);
    // One at a time: the client's queue merges a request with a pending twin.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a->run(connect_cmd(*a, "bob")), "1");
        settle(*a, "bob");
    }
    b = w.logged_on(5, "bob", "bpw");
    EXPECT_EQ(welcome_counts(*b), "0 3") << b->log();
    EXPECT_NE(b->wait_for_ever("call com_user_recv_cmh alice - "), "") << b->log();
    settle(*b, "alice");
    EXPECT_EQ(count_lines(*b, "call com_user_recv_cmh "), 1);
    quit(a);
    quit(b);
}

TEST(CimDriver, ADeliveryThatFindsTheTransactionsTakenWaitsWholeForTheNextRequest)
{
    // Eight transactions in all; six are held by pushes to a client that
    // does not answer, so Bob's delivery of three transactions' worth of
    // messages finds two.
    Deployment w;
    ASSERT_TRUE(w.up("SRV_TRANS_PER_BLOCK=4;SRV_TRANS_BLOCKS=2;"));
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw");
    bob_once(w);
    std::unique_ptr<Driver> op = w.logged_on(6, "op", "oppass");
    settle(*op, "alice");
    locate(*a, "bob");
    locate(*a, "op");
    const int kMessages = 9;
    for (int i = 0; i < kMessages; i++) {
        EXPECT_EQ(a->run("message bob long" + std::to_string(i) + " " + std::string(900, 'x')), "1");
        settle(*a, "bob");
    }
    ASSERT_EQ(kill(op->pid(), SIGSTOP), 0);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(a->run("message op held" + std::to_string(i)), "1");
        settle(*a, "op");
    }

    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw");
    EXPECT_EQ(welcome_counts(*b), std::to_string(kMessages) + " 0");
    settle(*b, "alice");   // after the log request of the logon
    EXPECT_EQ(count_lines(*b, "call com_user_recv_cmh "), 0) << "part of the delivery went out";

    // The held pushes are answered; the next request delivers everything once.
    ASSERT_EQ(kill(op->pid(), SIGCONT), 0);
    for (int i = 0; i < 6; i++) EXPECT_NE(op->wait_for("call com_user_recv_cmh alice held"), "") << op->log();
    settle(*op, "alice");
    EXPECT_EQ(b->run("get_log"), "1");
    for (int i = 0; i < kMessages; i++)
        EXPECT_NE(b->wait_for("call com_user_recv_cmh alice long" + std::to_string(i) + " "), "") << b->log();
    EXPECT_EQ(b->run("get_log"), "1");
    settle(*b, "alice");
    EXPECT_EQ(count_lines(*b, "call com_user_recv_cmh "), kMessages);
    quit(a);
    quit(b);
    quit(op);
}

TEST(CimDriver, TheCalleesDecisionsAnswerTheCaller)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));

    // Busy (3 in the bits Bob's call mode reads): "Busy", and Bob's client
    // logs the marked request without ringing.
    EXPECT_EQ(b->run("access alice 0xC0"), "1");
    settle(*b, "alice");
    EXPECT_EQ(a->run(connect_cmd(*a, "bob")), "1");
    EXPECT_EQ(a->wait_for("call CC_com_set_status "), "call CC_com_set_status - Busy") << a->log();
    EXPECT_NE(b->wait_for("event log alice"), "") << b->log();

    // Blocked: "Blocked", and no ring.
    EXPECT_EQ(b->run("access alice 0x100"), "1");
    settle(*b, "alice");
    EXPECT_EQ(a->run(connect_cmd(*a, "bob")), "1");
    EXPECT_EQ(a->wait_for("call CC_com_set_status "), "call CC_com_set_status - Blocked") << a->log();
    EXPECT_NE(b->wait_for("event log Blocked calls/"), "") << b->log();   // made for the first blocked call

    // Bob's names need their PIN now, which Alice does not know: 31.
    EXPECT_EQ(b->run("access alice 0"), "1");
    EXPECT_EQ(b->run("cmm 2"), "1");
    settle(*b, "alice");
    EXPECT_EQ(a->run(connect_cmd(*a, "bob")), "1");
    EXPECT_EQ(a->wait_for("call com_uc_acl_update bob"), "call com_uc_acl_update bob") << a->log();
    EXPECT_EQ(contact(*a, "bob").call, 17);
    EXPECT_NE(b->wait_for("event log Wrong calling code/"), "") << b->log();
    EXPECT_EQ(count_lines(*b, "call CC_com_remote_open "), 0) << "nothing rang";
    quit(a);
    quit(b);
}

}  // namespace
