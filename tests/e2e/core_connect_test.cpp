// The core's connections between two processes on 127.0.0.1: this process
// is a client, a forked child a server; both run the real transport over a
// packet stream with its receive thread and the core's dispatch
// (com_ttp_maint) with com_proc_connect_request as the connect-request
// handler. Connect requests go to a logon by their service byte, requests
// reach their connection's handler, and both ends drop the same connection
// of a double connection. Every wait is for an event (a datagram counted on
// an eventfd, a report on a pipe), with a failure bound.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "net/transport_calls.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/logon_request.h"
#include "tests/support/transport/ttp_double.h"
#include "tests/support/transport/tunnel_io.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

void quiet(int32_t, const unsigned char*) {}

// Starts this process's node; returns its port.
uint16_t start_node()
{
    log_set_sink(quiet);
    tunnel_node_init();
    com_ttp_init(64);
    com_ttp_set_conreq_handler(com_proc_connect_request);
    uint16_t port = 0;
    T_PioStream* s = PIO_OpenStream(&port, tunnel_read, nullptr, nullptr, 0, 64);
    if (s == nullptr) return 0;
    ttp_double::set_stream(s);
    return port;
}

// Runs the core's dispatch on every datagram (and at least every 20 ms for
// the transport's timers) until done() or the bound passes; also returns
// when the other fd (a command pipe) becomes readable.
bool pump(const std::function<bool()>& done, int other_fd = -1, uint32_t bound_ms = 15000)
{
    const uint32_t start = host_clock_ms();
    for (;;) {
        com_ttp_maint();
        if (done()) return true;
        if (host_ms_diff(host_clock_ms(), start) > static_cast<int32_t>(bound_ms)) return false;
        pollfd p[2] = {{g_tunnel_reads, POLLIN, 0}, {other_fd, POLLIN, 0}};
        int n = poll(p, other_fd >= 0 ? 2 : 1, 20);
        uint64_t v;
        (void)!read(g_tunnel_reads, &v, sizeof v);
        if (n > 0 && other_fd >= 0 && (p[1].revents & POLLIN)) return false;
    }
}

// The server's handler of accepted connections: answers "echo:" and the request.
int32_t g_server_requests = 0;
int32_t echo(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t* request, uint32_t length, uint8_t*,
             uint32_t)
{
    if (type == kMsg_Request) {
        g_server_requests++;
        std::string r = "echo:" + std::string(reinterpret_cast<const char*>(request), length);
        com_ttp_reply_send(tc, msg, reinterpret_cast<const uint8_t*>(r.data()), static_cast<uint32_t>(r.size()));
    } else if (type != kMsg_Timeout && type != kMsg_Disconnected) {
        ttp_reply_return(msg);
    }
    return 0;
}

struct Report {
    int32_t dropped_cid;     // local CID of the record the server would drop
    int32_t requests;        // requests its handler answered
    int32_t logons[6];       // logons reached, by service byte
};

// The child: serves until told to quit. Commands: 'D' resolve the double
// connection and report the local CID it drops; 'Q' report and quit.
void server(int up, int down)
{
    alarm(60);
    uint16_t port = start_node();
    if (port == 0 || write(up, &port, 2) != 2) _exit(2);
    core_fake::reset();
    core_fake::logon_result = 0;
    core_fake::logon_handler = echo;
    Report rep{};
    for (;;) {
        pump([] { return false; }, down, 60000);
        char cmd = 0;
        if (!read_all(down, &cmd, 1)) _exit(3);
        std::vector<T_ComTtpTc*> cim;
        for (const auto& l : core_fake::logons)
            if (l.service == kSvc_Cim) cim.push_back(l.tc);
        if (cmd == 'D') {
            T_ComTtpTc* drop = cim.size() >= 3 ? com_ttp_resolve_double_connect(cim[1], cim[2]) : nullptr;
            rep.dropped_cid = drop ? static_cast<int32_t>(com_ttp_get_cid(drop)) : -1;
            if (write(up, &rep.dropped_cid, 4) != 4) _exit(4);
            continue;
        }
        rep.requests = g_server_requests;
        for (const auto& l : core_fake::logons)
            if (l.service < 6) rep.logons[l.service]++;
        if (write(up, &rep, sizeof rep) != sizeof rep) _exit(5);
        _exit(0);
    }
}

struct Seen {
    int32_t type;
    std::string reply;
};
std::vector<Seen> g_client_seen;

int32_t client(T_ComTtpTc*, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t* reply,
               uint32_t reply_length)
{
    g_client_seen.push_back({type, reply ? std::string(reinterpret_cast<const char*>(reply), reply_length) : ""});
    if (type != kMsg_Timeout && type != kMsg_Disconnected) ttp_reply_return(msg);
    return 0;
}

bool seen(int32_t type)
{
    for (const Seen& s : g_client_seen)
        if (s.type == type) return true;
    return false;
}

TEST(CoreConnect, TwoProcessesOnLoopback)
{
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    const pid_t child = fork();   // before this process starts any thread
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        server(up[1], down[0]);
        _exit(1);
    }
    close(up[1]);
    close(down[0]);
    uint16_t server_port = 0;
    ASSERT_TRUE(read_all(up[0], &server_port, 2));
    ASSERT_NE(start_node(), 0);
    const T_TtpEp ep{kPIO_Loopback, server_port, 0};

    // A presence logon is accepted, and a request reaches the server's handler.
    std::vector<uint8_t> cim = test_logon_request(kSvc_Cim, "example.org");
    int owner = 0;
    T_ComTtpTc* a1 = com_ttp_connect(0, 0, 1, &ep, nullptr, client, &owner, nullptr, cim.data(),
                                     static_cast<uint32_t>(cim.size()));
    ASSERT_NE(a1, nullptr);
    ASSERT_TRUE(pump([] { return seen(kMsg_Accepted); }));
    ASSERT_EQ(com_ttp_connected_request(a1, 0, nullptr, reinterpret_cast<const uint8_t*>("ping"), 4), 0);
    ASSERT_TRUE(pump([] { return seen(kMsg_Reply); }));
    for (const Seen& s : g_client_seen) {
        if (s.type == kMsg_Reply) {
            EXPECT_STREQ(s.reply.c_str(), "echo:ping");
        }
    }

    // Service byte 3 names no service: the answer is an error statement with
    // code 2 and the connection is aborted.
    struct Answer {
        bool called = false;
        int32_t failed = -1;
        std::vector<uint8_t> data;
    } answer;
    std::vector<uint8_t> bad = test_logon_request(3, "example.org");
    ASSERT_EQ(com_ttp_request(&ep,
                              [](void* o, const uint8_t* d, int32_t n, int32_t failed) {
                                  auto* a = static_cast<Answer*>(o);
                                  a->called = true;
                                  a->failed = failed;
                                  if (d) a->data.assign(d, d + n);
                              },
                              &answer, bad.data(), static_cast<uint32_t>(bad.size())),
              1);
    ASSERT_TRUE(pump([&] { return answer.called; }));
    EXPECT_EQ(answer.failed, 1);
    ASSERT_GE(answer.data.size(), 4u);
    int32_t code = -1;
    com_unpack_error(answer.data.data(), answer.data.data() + answer.data.size(), &code);
    EXPECT_EQ(code, kCom_Unknown);

    // A double connection: both ends drop the same one.
    T_ComTtpTc* a2 = com_ttp_connect(0, 0, 1, &ep, nullptr, client, &owner, nullptr, cim.data(),
                                     static_cast<uint32_t>(cim.size()));
    T_ComTtpTc* a3 = com_ttp_connect(0, 0, 1, &ep, nullptr, client, &owner, nullptr, cim.data(),
                                     static_cast<uint32_t>(cim.size()));
    ASSERT_TRUE(a2 && a3);
    ASSERT_TRUE(pump([&] { return com_ttp_is_connected(a2) == 1 && com_ttp_is_connected(a3) == 1; }));
    T_ComTtpTc* mine = com_ttp_resolve_double_connect(a2, a3);
    ASSERT_NE(mine, nullptr);
    T_TtpCfg cfg{};
    ASSERT_EQ(ttp_get_cfg(mine->cid, &cfg), 0);
    ASSERT_EQ(write(down[1], "D", 1), 1);
    int32_t theirs = 0;
    ASSERT_TRUE(read_all(up[0], &theirs, 4));
    EXPECT_EQ(static_cast<uint32_t>(theirs), cfg.remote_cid);

    ASSERT_EQ(write(down[1], "Q", 1), 1);
    Report rep{};
    ASSERT_TRUE(read_all(up[0], &rep, sizeof rep));
    EXPECT_EQ(rep.requests, 1);
    EXPECT_EQ(rep.logons[kSvc_Cim], 3);
    EXPECT_EQ(rep.logons[3], 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    com_ttp_shutdown();
}

}  // namespace
