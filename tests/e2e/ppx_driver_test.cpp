// The peer proxy between client drivers on our own presence server
// (tests/e2e/presence_drivers.h), each on its own loopback address: Alice
// and Bob drop each other's datagrams, Paul reaches both. Alice and Bob have
// Paul as their default proxy and register with him; her call to Bob fails directly
// within the short time-out a known proxy allows, goes through Paul (59
// type 1, the relay at port 4), connects and exchanges the media
// configuration; a datagram that claims to be Bob's moves nothing of Paul's
// relay entry for him. A wrong access code is refused, an ordinary call
// peer answers a 59 (entering only the asker), and a proxy that timed out is skipped for 180 s of
// the calendar. Every wait is for a line of a child, with a failure bound.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "tests/e2e/presence_drivers.h"

namespace {

constexpr int kAlice = 4, kBob = 5, kPaul = 6, kForger = 7;

// The contact's "<domain id> <account id>".
std::string numbers(Driver& d, const std::string& user)
{
    std::istringstream s(d.run("contact " + user));
    std::string domain, account;
    s >> domain >> account;
    return account + " " + domain;
}

// The port the driver's socket took.
uint16_t port_of(const Driver& d)
{
    for (const std::string& l : d.lines())
        if (l.rfind("result start 1 ", 0) == 0) return static_cast<uint16_t>(std::stoi(l.substr(15)));
    return 0;
}

// "<provider> <request> <st> <pst> ..." of a contact as ppx-state prints it.
struct PpxState {
    int provider = -1, request = -1, st = -1, pst = -1;
};
PpxState ppx_state(Driver& d, const std::string& user)
{
    std::istringstream s(d.run("ppx-state " + user));
    PpxState p;
    s >> p.provider >> p.request >> p.st >> p.pst;
    return p;
}

// Whether one of the two drivers prints its line within 10 s (either side
// may be the one that logs on).
bool on_either(Driver& a, const std::string& line_a, Driver& b, const std::string& line_b)
{
    const uint32_t start = host_clock_ms();
    while (host_ms_diff(host_clock_ms(), start) < 10000)
        if (a.wait_for_ever(line_a, 100) == line_a || b.wait_for_ever(line_b, 100) == line_b) return true;
    return false;
}

// A user (Alice unless named) registers with her default proxy Paul: he
// accepts her access code, one of them logs on to the other with the proxy
// logon (61 answers it, 62 follows), and his answer to her 59 makes him her
// home proxy.
void register_with_paul(Driver& a, Driver& p, const std::string& password, const std::string& user = "alice")
{
    EXPECT_EQ(a.run("proxy-default paul " + password), "1");
    locate(a, "paul");
    EXPECT_EQ(a.run("ppx-find -"), "1");
    EXPECT_EQ(p.wait_for("call com_user_ppx_accept_ppx_client " + user + " "),
              "call com_user_ppx_accept_ppx_client " + user + " 1")
        << p.log();
    EXPECT_EQ(a.wait_for("call com_user_ppx_proc_reply "), "call com_user_ppx_proc_reply paul 2 1") << a.log();
    EXPECT_TRUE(on_either(a, "call com_user_ppx_proc_accept paul", p, "call com_user_ppx_proc_accept " + user));
    EXPECT_TRUE(
        on_either(a, "call com_user_ppx_proc_connect_ppx paul", p, "call com_user_ppx_proc_connect_ppx " + user));
}

// A datagram from the forger's own address to the relay at port, in the
// relay's header: source and destination accounts, domains and keys.
void forge(const std::string& from, const std::string& to, uint16_t port, uint32_t src_account, uint32_t src_domain,
           uint32_t src_key, uint32_t dst_account, uint32_t dst_domain, uint32_t dst_key)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &me.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    uint8_t d[64] = {};
    auto put32 = [&d](int at, uint32_t v) {
        const uint32_t be = htonl(v);
        memcpy(d + at, &be, 4);
    };
    d[0] = 0x1E;
    d[1] = sizeof d / 4;
    d[2] = 1;    // to be forwarded
    d[3] = 28;   // header length
    put32(4, src_account);
    put32(8, src_domain);
    put32(12, src_key);
    put32(16, dst_account);
    put32(20, dst_domain);
    put32(24, dst_key);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_port = htons(port);
    inet_pton(AF_INET, to.c_str(), &relay.sin_addr);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sendto(fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay), ssize_t(sizeof d));
    close(fd);
}

TEST(PpxDriver, ACallTheTwoCannotMakeDirectlyGoesThroughTheProxy)
{
    signal(SIGPIPE, SIG_IGN);   // a driver that ended fails the test, not the program
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> p = w.logged_on(kPaul, "paul", "ppw", {"proxy-pass pxs"});
    std::unique_ptr<Driver> b = w.logged_on(kBob, "bob", "bpw", {}, "", {kAlice});
    std::unique_ptr<Driver> a = w.logged_on(kAlice, "alice", "apw", {}, "", {kBob});
    // The relay links only clients that registered themselves with it.
    register_with_paul(*a, *p, "pxs");
    register_with_paul(*b, *p, "pxs", "bob");
    locate(*a, "bob");
    locate(*b, "alice");

    EXPECT_EQ(a->run("call bob"), "1");
    ASSERT_EQ(b->wait_for(sound(kSoundRing)), sound(kSoundRing)) << b->log();
    EXPECT_EQ(b->run("answer alice accept"), "1");
    const uint32_t answered = host_clock_ms();
    // The direct logon gives up after the short time-out a known proxy
    // allows, and the search asks Paul for Bob.
    EXPECT_EQ(a->wait_for("call com_user_ppx_timeout bob "), "call com_user_ppx_timeout bob 0") << a->log();
    EXPECT_LT(host_ms_diff(host_clock_ms(), answered), 6000);
    EXPECT_EQ(p->wait_for("call com_user_ppx_proc_request_ppx alice 1 "), "call com_user_ppx_proc_request_ppx alice 1 1")
        << p->log();
    EXPECT_EQ(a->wait_for("call com_user_ppx_proc_reply paul 1 "), "call com_user_ppx_proc_reply paul 1 1") << a->log();
    EXPECT_EQ(a->wait_for_ever("call com_user_ppx_connect_uc "), "call com_user_ppx_connect_uc bob 4") << a->log();
    EXPECT_NE(a->wait_for("call av_UI_CPWindow_NotifyConnection"), "") << a->log();
    EXPECT_NE(b->wait_for("call av_UI_CPWindow_NotifyConnection"), "") << b->log();

    // Each side holds the other's media configuration.
    const std::vector<std::string> ca = printed(*a, "routes", "event rfpcfg bob ");
    const std::vector<std::string> cb = printed(*b, "routes", "event rfpcfg alice ");
    ASSERT_EQ(ca.size(), 1u) << a->log();
    ASSERT_EQ(cb.size(), 1u) << b->log();
    auto sacs = [](const std::string& l) {
        std::istringstream s(l);
        std::string peer, x, own;
        s >> peer >> x >> x >> x >> x >> own;
        return std::pair{peer, own};
    };
    EXPECT_EQ(sacs(ca[0]).first, sacs(cb[0]).second);
    EXPECT_EQ(sacs(cb[0]).first, sacs(ca[0]).second);

    // Paul relays to Bob where Bob registered, with Bob's key. Datagrams from
    // a third address that claim to come from Bob, keyed or not, and even
    // carry Alice's key as destination, are not forwarded and move nothing.
    const std::string bob_numbers = numbers(*a, "bob"), alice_numbers = numbers(*b, "alice");
    const std::string bob_at = w.address(kBob) + " " + std::to_string(port_of(*b)) + " 1";
    EXPECT_EQ(p->run("ppx-relay " + bob_numbers), bob_at);
    std::istringstream bn(bob_numbers), an(alice_numbers);
    uint32_t bob_account = 0, bob_domain = 0, alice_account = 0, alice_domain = 0;
    bn >> bob_account >> bob_domain;
    an >> alice_account >> alice_domain;
    const uint32_t alice_key = static_cast<uint32_t>(std::stoul(a->run("ppx-key"), nullptr, 16));
    for (uint32_t claimed : {0u, 0x5EC0DEu})
        forge(w.address(kForger), w.address(kPaul), port_of(*p), bob_account, bob_domain, claimed, alice_account,
              alice_domain, alice_key);
    EXPECT_EQ(p->run("ppx-relay " + bob_numbers), bob_at);
    // The relayed call still carries requests: Alice opens Bob's chat.
    EXPECT_EQ(a->run("remote-ctrl bob 1"), "1");
    EXPECT_NE(b->wait_for("call av_UI_ChatWindow_Open"), "") << b->log();
    EXPECT_EQ(p->run("ppx-relay " + bob_numbers), bob_at);
    quit(a);
    quit(b);
    quit(p);
}

TEST(PpxDriver, AWrongAccessCodeIsRefused)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> p = w.logged_on(kPaul, "paul", "ppw", {"proxy-pass pxs"});
    std::unique_ptr<Driver> a = w.logged_on(kAlice, "alice", "apw");
    EXPECT_EQ(a->run("proxy-default paul wrong"), "1");
    locate(*a, "paul");
    EXPECT_EQ(a->run("ppx-find -"), "1");
    EXPECT_EQ(p->wait_for("call com_user_ppx_accept_ppx_client alice "), "call com_user_ppx_accept_ppx_client alice 0")
        << p->log();
    EXPECT_EQ(ppx_state(*p, "alice").provider, 0) << "not a proxy client";
    settle(*p, "alice");
    EXPECT_EQ(count_lines(*p, "call com_user_ppx_proc_logon "), 0);
    quit(a);
    quit(p);
}

TEST(PpxDriver, AnOrdinaryCallPeerAnswersA59)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> p = w.logged_on(kPaul, "paul", "ppw");
    std::unique_ptr<Driver> b = w.logged_on(kBob, "bob", "bpw");
    std::unique_ptr<Driver> a = w.logged_on(kAlice, "alice", "apw");
    locate(*a, "paul");
    locate(*p, "alice");
    locate(*a, "bob");
    EXPECT_EQ(a->run("call paul"), "1");
    ASSERT_EQ(p->wait_for(sound(kSoundRing)), sound(kSoundRing)) << p->log();
    EXPECT_EQ(p->run("answer alice accept"), "1");
    EXPECT_NE(a->wait_for("call av_UI_CPWindow_NotifyConnection"), "") << a->log();
    EXPECT_NE(p->wait_for("call av_UI_CPWindow_NotifyConnection"), "") << p->log();
    // Without a default proxy, Alice asks her call peer for Bob; Paul never
    // made her a proxy client, and answers all the same.
    EXPECT_EQ(a->run("ppx-find bob"), "1");
    EXPECT_EQ(p->wait_for("call com_user_ppx_proc_request_ppx "), "call com_user_ppx_proc_request_ppx alice 1 1")
        << p->log();
    EXPECT_EQ(a->wait_for("call com_user_ppx_proc_reply "), "call com_user_ppx_proc_reply paul 1 1") << a->log();
    EXPECT_EQ(ppx_state(*p, "alice").provider, 0);
    // Alice is entered where her packets come from; Bob, who never spoke to
    // Paul, is not entered at the address Alice gave for him.
    EXPECT_EQ(p->run("ppx-relay " + numbers(*p, "alice")),
              w.address(kAlice) + " " + std::to_string(port_of(*a)) + " 1");
    EXPECT_EQ(p->run("ppx-relay " + numbers(*a, "bob")), "-") << "Bob is not registered at Paul";
    quit(a);
    quit(b);
    quit(p);
}

TEST(PpxDriver, AProxyThatTimedOutIsSkippedFor180Seconds)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> p = w.logged_on(kPaul, "paul", "ppw", {"proxy-pass pxs"}, "", {kAlice});
    std::unique_ptr<Driver> a = w.logged_on(kAlice, "alice", "apw");
    EXPECT_EQ(a->run("proxy-default paul pxs"), "1");
    locate(*a, "paul");
    EXPECT_EQ(a->run("ppx-find -"), "1");
    EXPECT_EQ(p->wait_for("call com_user_ppx_accept_ppx_client alice "), "call com_user_ppx_accept_ppx_client alice 1");
    // Paul hears nothing of Alice's logon: it times out and he is marked
    // failed.
    EXPECT_EQ(a->wait_for("call com_user_ppx_timeout paul "), "call com_user_ppx_timeout paul 2") << a->log();
    EXPECT_EQ(ppx_state(*a, "paul").provider, 7);
    // Until the proxy call's own wait is over (30 s of the driver's clock),
    // then for 180 s of the calendar, no new search calls him.
    // Each step waits for an answer of the presence server, so that her
    // connection to it hears from it within every keep-alive time.
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(a->run("advance 3000"), "1");
        settle(*a, "paul");
    }
    EXPECT_EQ(ppx_state(*a, "paul").pst, 0) << a->log();
    EXPECT_EQ(a->run("ppx-find -"), "0");
    EXPECT_EQ(ppx_state(*a, "paul").pst, 0);
    EXPECT_EQ(a->run("advance-calendar 150"), "1");
    EXPECT_EQ(a->run("ppx-find -"), "1");
    EXPECT_EQ(p->wait_for("call com_user_ppx_accept_ppx_client alice "), "call com_user_ppx_accept_ppx_client alice 1")
        << p->log();
    quit(a);
    quit(p);
}

}  // namespace
