// Two processes on 127.0.0.1, each a whole transport on its own UDP socket
// and receive thread: this one connects, a forked child accepts and answers
// every request with its bytes reversed. Every wait is for an event: the
// transport's wake-up of the main thread (an eventfd), with the pump's own
// 10-ms maintenance tick driving the timers, or a report from the child.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "host/clock.h"
#include "net/impair.h"
#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "net/transport_calls.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"
#include "tests/support/transport/ttp_pump.h"
#include "transport/ttp.h"
#include "transport/ttp_cc.h"

namespace {

// Checks connecting, exchanging and closing over real sockets, first on a clean link and then on
// one that loses packets. tunnel_read passes well-formed tunnel datagrams on to the transport and
// returns others with kRet_BadHeader; the resulting messages come out of Node::pump, which the
// child answers in acceptor and the parent mostly collects in an inbox. Two pipes beside the
// sockets carry the child's port and reports one way and one-letter commands the other. A test
// calls start, which forks before opening its own Node, and ends with finish, which checks the
// child's exit status and that lent receive buffers came back in both processes.
void tunnel_read(T_udpRead* r)
{
    if (r->length >= 4 && RFP_Kind(be_get16(r->data)) == kRFP_Tunnel && RFP_LengthOK(r->data, r->length))
        RFP_I_Read_Tunnel(r);
    else
        UDP_I_Return_TCP(kRet_BadHeader, r);
}

// One process's transport on a real socket.
struct Node {
    T_PioStream* s = nullptr;
    uint16_t port = 0;
    // The eventfd exists, and the transport is told of it, before ttp_init, so no wake-up can come
    // earlier than the descriptor.
    int wake = -1;

    bool open(const T_UdpImpair* impair)
    {
        OT_Init();
        udp_set_read_priority(0);
        UDP_Init();
        PIO_Init(kPIO_Loopback);
        // Set before the stream opens, so that it covers the first datagram; null means an
        // unimpaired link.
        udp_impair_set(impair);
        ttp_double::reset_wire();
        wake = eventfd(0, EFD_NONBLOCK);
        ttp_double::set_wake_fd(wake);
        if (ttp_init() != 0) return false;
        // As large as the biggest message the tests send, 65504 bytes.
        ttp_set_sizes_rr_recv(65504, 65504);
        s = PIO_OpenStream(&port, tunnel_read, nullptr, nullptr, 0, 512);
        if (!s || !s->udp) return false;
        ttp_double::set_stream(s);
        return true;
    }

    // Returns true when every buffer came back.
    bool close()
    {
        ttp_disconnect_all();
        // Gives the closing exchange at most 200 waits of 10 ms, about two seconds, and then goes
        // on regardless.
        for (int i = 0; i < 200 && !ttp_disconnect_all_complete(); i++) {
            pollfd p{wake, POLLIN, 0};
            poll(&p, 1, 10);
        }
        PIO_CloseStreamBegin(s);
        UDP_CloseStream(s->udp);
        s->udp = nullptr;
        ttp_double::set_stream(nullptr);
        ttp_shutdown();
        T_PioReturnCounts rc;
        // Read after ttp_shutdown, when the transport has let go of its buffers, and before
        // PIO_CloseStream ends the stream that holds the counts.
        PIO_GetReturnCounts(s, &rc);
        PIO_CloseStream(s);
        PIO_Shutdown();
        UDP_Shutdown();
        udp_impair_set(nullptr);
        ttp_double::set_wake_fd(-1);
        ::close(wake);
        return rc.lent == rc.returned && rc.double_returns == 0;
    }

    // Pumps until done() holds; extra is one more descriptor to wake on (-1:
    // none). The bound only keeps a broken run from hanging.
    bool pump(const std::function<void(T_TtpMsg*)>& on_msg, const std::function<bool()>& done, int extra = -1,
              uint32_t bound_ms = 60000)
    {
        return ttp_pump(wake, on_msg, done, extra, bound_ms);
    }
};

// The child: accepts, answers, and ends its connection when told ('D');
// reports each disconnect message ('8') on up; leaves on 'Q'.
[[noreturn]] void acceptor(int up, int down, const T_UdpImpair* impair)
{
    // Ends a hung child by signal, so that the parent's waitpid cannot block for good. The exit
    // codes below tell finish which step failed: 2 open, 3 port report, 4 pump, 5 command read, 6
    // disconnect, 7 buffers not returned.
    alarm(getenv("DK_TTP_SOAK") ? 7200 : 120);
    Node n;
    if (!n.open(impair)) _exit(2);
    // Also tells the parent that this side is open and can be connected to.
    if (write(up, &n.port, 2) != 2) _exit(3);
    uint32_t cid = 0;
    bool quit = false;
    auto on_msg = [&](T_TtpMsg* m) {
        switch (m->type) {
        case kMsg_ConnectRequest:
            // Kept for the 'D' command, which therefore ends the latest connection.
            cid = m->cid;
            ttp_reply_connect(m, 0, nullptr, nullptr, 0);
            break;
        case kMsg_Request: {
            std::vector<uint8_t> v = ttp_body_of(m, false);
            std::reverse(v.begin(), v.end());
            ttp_reply_send(m, v.data(), static_cast<uint32_t>(v.size()));
            break;
        }
        default:
            // A time-out is reported as '7', so a parent expecting '8' can tell a proper close
            // from a peer that was given up.
            if (m->type == kMsg_Disconnected || m->type == kMsg_Timeout) {
                const char c = m->type == kMsg_Disconnected ? '8' : '7';
                (void)!write(up, &c, 1);
            }
            ttp_reply_return(m);
            break;
        }
    };
    const bool soak = getenv("DK_TTP_SOAK") != nullptr;
    while (!quit) {
        // The condition never holds, so the pump ends well only when a command arrives on down; in
        // a soak run it doubles as a hook for the periodic dump.
        if (!n.pump(on_msg, [&] { if (soak) ttp_dump(0, 10000); return false; }, down, soak ? 7200000 : 100000)) _exit(4);
        char c;
        if (read(down, &c, 1) != 1) _exit(5);
        if (c == 'Q') quit = true;
        if (c == 'D') {
            uint16_t code;
            T_TtpMsg* chain = ttp_request_disconnect(cid, &code);
            while (chain) {
                // Read before the message is returned, since it is not ours afterwards.
                T_TtpMsg* next = chain->next;
                ttp_reply_return(chain);
                chain = next;
            }
            if (code) _exit(6);
        }
    }
    // _exit, because a forked copy must not run the parent's exit handlers or write out its
    // buffered output a second time.
    _exit(n.close() ? 0 : 7);
}

struct TwoProcesses : ::testing::Test {
    int up[2] = {-1, -1}, down[2] = {-1, -1};
    pid_t child = -1;
    uint16_t child_port = 0;
    Node n;
    // Messages received and not yet returned. They count against the buffer check, so whatever
    // take hands out must go to ttp_reply_return.
    std::vector<T_TtpMsg*> inbox;

    void start(const T_UdpImpair* impair)
    {
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(down), 0);
        // A forked child keeps only the calling thread, and a lock held by another one would stay
        // locked in it.
        child = fork();  // before this process starts any thread
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(up[0]);
            ::close(down[1]);
            // Does not return, so the child never runs on into the test body.
            acceptor(up[1], down[0], impair);
        }
        ::close(up[1]);
        ::close(down[0]);
        pollfd p{up[0], POLLIN, 0};
        // The parent has closed its own write end, so a child that dies early shows up here as end
        // of file and fails the read below instead of using up the wait.
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        ASSERT_EQ(read(up[0], &child_port, 2), 2);
        ASSERT_TRUE(n.open(impair));
    }

    void say(char c) { ASSERT_EQ(write(down[1], &c, 1), 1); }

    void finish()
    {
        // Leftover messages go back first, or n.close() would find fewer buffers returned than
        // lent.
        for (T_TtpMsg* m : inbox) ttp_reply_return(m);
        inbox.clear();
        say('Q');
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        EXPECT_TRUE(n.close()) << "every receive buffer back once";
        ::close(up[0]);
        ::close(down[1]);
    }

    bool wait_for(const std::function<bool()>& done)
    {
        return n.pump([&](T_TtpMsg* m) { inbox.push_back(m); }, done);
    }
    T_TtpMsg* take(uint8_t type)
    {
        // Takes the oldest message of the type out of the inbox, or gives null if there is none;
        // the caller then has to return it.
        auto it = std::find_if(inbox.begin(), inbox.end(), [&](T_TtpMsg* m) { return m->type == type; });
        if (it == inbox.end()) return nullptr;
        T_TtpMsg* m = *it;
        inbox.erase(it);
        return m;
    }
    bool has(uint8_t type) const
    {
        return std::any_of(inbox.begin(), inbox.end(), [&](T_TtpMsg* m) { return m->type == type; });
    }
    // The child's next report.
    char report()
    {
        char c = 0;
        pollfd p{up[0], POLLIN, 0};
        // Pumps while waiting, because the child's report may depend on this side's timers and
        // answers. Messages that arrive meanwhile are kept for later.
        n.pump([&](T_TtpMsg* m) { inbox.push_back(m); }, [] { return false; }, up[0], 30000);
        // Checked without waiting, so that a pump that ran into its bound gives 0 instead of
        // blocking in read.
        if (poll(&p, 1, 0) == 1) (void)!read(up[0], &c, 1);
        return c;
    }

    uint32_t connect_to_child(uint32_t candidates)
    {
        // Ports that never answer stand beside the child's.
        int dead[2];
        T_TtpEp eps[3];
        for (int i = 0; i < 2; i++) {
            // Bound but never read: the port is taken, so datagrams to it vanish without an error
            // coming back.
            dead[i] = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            bind(dead[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(dead[i], reinterpret_cast<sockaddr*>(&a), &len);
            eps[i == 0 ? 0 : 2] = T_TtpEp{kPIO_Loopback, ntohs(a.sin_port), 0};
        }
        eps[1] = T_TtpEp{kPIO_Loopback, child_port, 0};
        // The child always stands at index 1. Three candidates put it between the two dead ports;
        // one candidate passes it alone.
        const T_TtpEp* list = candidates == 1 ? &eps[1] : eps;
        uint32_t cid = 0;
        EXPECT_EQ(ttp_request_connect(0, 0, candidates, list, nullptr, nullptr, nullptr, &cid, nullptr, 0), 0);
        EXPECT_TRUE(wait_for([&] { return has(kMsg_Accepted) || has(kMsg_Timeout); }));
        T_TtpMsg* m = take(kMsg_Accepted);
        EXPECT_NE(m, nullptr);
        if (m) ttp_reply_return(m);
        for (int fd : dead) ::close(fd);
        return cid;
    }

    // Sends a request and waits for its reply; true when it came back reversed.
    bool round_trip(uint32_t cid, const std::vector<uint8_t>& data)
    {
        if (ttp_request_send(cid, nullptr, data.data(), static_cast<uint32_t>(data.size())) != 0) return false;
        if (!wait_for([&] { return has(kMsg_Reply); })) return false;
        T_TtpMsg* r = take(kMsg_Reply);
        std::vector<uint8_t> back = ttp_body_of(r, true);
        ttp_reply_return(r);
        std::reverse(back.begin(), back.end());
        std::vector<uint8_t> want = data;
        // The child receives a request filled up with zeros to a multiple of four and reverses it
        // with the filling, so 1 byte comes back as 4 and 4097 as 4100.
        want.resize((want.size() + 3) & ~3u, 0);
        return back == want;
    }
};

std::vector<uint8_t> random_bytes(std::mt19937& rng, uint32_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST_F(TwoProcesses, ConnectToTheCandidateThatAnswersExchangeAndClose)
{
    start(nullptr);
    const uint32_t cid = connect_to_child(3);
    ASSERT_NE(cid, 0u);
    EXPECT_EQ(ttp_is_connected(cid), 1);
    // A fixed seed, so that each run sends the same bytes.
    std::mt19937 rng(7);
    for (uint32_t size : {1u, 4u, 500u, 4096u, 4097u, 20000u, 65504u})
        EXPECT_TRUE(round_trip(cid, random_bytes(rng, size))) << size;
    // This side closes: both end with a disconnect message.
    uint16_t code = 0;
    // Null means the disconnect is still under way; its message arrives later through the pump.
    EXPECT_EQ(ttp_request_disconnect(cid, &code), nullptr);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(wait_for([&] { return has(kMsg_Disconnected); }));
    EXPECT_EQ(ttp_reply_return(take(kMsg_Disconnected)), 0);
    EXPECT_EQ(report(), '8');
    EXPECT_EQ(ttp_get_connect_count(), 0u);
    // A second connection, which the other side closes.
    const uint32_t again = connect_to_child(1);
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(round_trip(again, random_bytes(rng, 3000)));
    // The closing side is now the child, which covers the same exchange from the other end.
    say('D');
    ASSERT_TRUE(wait_for([&] { return has(kMsg_Disconnected); }));
    EXPECT_EQ(ttp_reply_return(take(kMsg_Disconnected)), 0);
    EXPECT_EQ(report(), '8');
    EXPECT_EQ(ttp_get_connect_count(), 0u);
    finish();
}

// `make soak` runs this with DK_TTP_SOAK set: 20% drop, 10,000 requests.
TEST_F(TwoProcesses, ImpairedLinkCompletesEveryRequestOnce)
{
    const bool soak = getenv("DK_TTP_SOAK") != nullptr;
    // The second field is the drop rate in thousandths: 200 is the soak's 20%, 100 is 10%. Both
    // processes get the same settings, so each direction loses packets.
    const T_UdpImpair impair{20261214, static_cast<uint16_t>(soak ? 200 : 100), 50, 50, 0, 0, 0};
    start(&impair);
    const uint32_t cid = connect_to_child(1);
    ASSERT_NE(cid, 0u);
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> size_of(1, 1500);
    std::map<uintptr_t, std::vector<uint8_t>> sent;
    // Counted by handle, so that a request answered twice shows as 2 instead of passing for
    // another one's reply.
    std::map<uintptr_t, int> replies;
    // Handles start at 1, which keeps them apart from a null handle.
    uintptr_t next = 1;
    const uintptr_t kTotal = soak ? 10000 : 200;
    const uint32_t began = ttp_os_time();
    uint32_t bad = 0;
    ASSERT_TRUE(n.pump(
        [&](T_TtpMsg* m) {
            if (m->type != kMsg_Reply) {
                inbox.push_back(m);
                return;
            }
            const uintptr_t h = reinterpret_cast<uintptr_t>(m->request_handle);
            std::vector<uint8_t> back = ttp_body_of(m, true);
            std::reverse(back.begin(), back.end());
            // A reply with an unknown handle finds an empty entry here, so its bytes do not match
            // and it counts as bad.
            std::vector<uint8_t> want = sent[h];
            want.resize((want.size() + 3) & ~3u, 0);
            if (back != want) bad++;
            replies[h]++;
            ttp_reply_return(m);
        },
        [&] {
            // The stop condition also does the sending: each time the pump asks, it refills the
            // send window as far as the transport allows.
            while (next <= kTotal && ttp_request_send_available(cid) > 0) {
                // Stored before the send, so the bytes to compare with are there when the reply
                // comes. If the send is refused, next stays and the entry is overwritten on the
                // next attempt.
                std::vector<uint8_t>& d = sent[next] = random_bytes(rng, size_of(rng));
                if (ttp_request_send(cid, reinterpret_cast<void*>(next), d.data(), static_cast<uint32_t>(d.size())))
                    break;
                next++;
            }
            // A time-out stops the wait at once, and the count check below then fails.
            return replies.size() == kTotal || has(kMsg_Timeout);
        },
        -1, soak ? 3600000 : 100000));
    if (soak) {
        uint32_t sent_bytes = 0, resent = 0, rtt = 0;
        ttp_get_send_stats(cid, &sent_bytes, &resent, &rtt);
        printf("soak: %u request/replies in %u ms, %u bytes sent, %u resent, rtt %u ms\n",
               static_cast<unsigned>(replies.size()), ttp_os_time() - began, sent_bytes, resent, rtt);
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(replies.size(), kTotal);
    for (const auto& [h, count] : replies) EXPECT_EQ(count, 1) << h;
    // Under loss the last acknowledgement of a close may be lost, and the
    // keep-alive time-out would end it: shutdown's disconnect ends it here.
    finish();
}

}  // namespace
