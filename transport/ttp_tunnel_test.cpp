// The tunnel between two processes on 127.0.0.1: this process runs the
// transport over a packet stream with its real receive thread; a forked
// child is a bare UDP peer that reports what it receives and sends what it
// is told. Every wait is for an event: the child's report on a pipe, or the
// stream's read callback counting a datagram on an eventfd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "net/transport_calls.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"
#include "tests/support/transport/tunnel_io.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_recv.h"

namespace {

using D = ttp_double::Call;

bool take_reads(int n)
{
    for (int i = 0; i < n; i++) {
        uint64_t v;
        if (!wait_fd(g_tunnel_reads) || read(g_tunnel_reads, &v, sizeof v) != sizeof v) return false;
    }
    return true;
}

// A transport packet behind the tunnel prefix: CID 0, no flags (a connect
// request to the dispatch), 8 bytes of payload.
std::vector<uint8_t> tunnel_datagram(uint8_t third)
{
    std::vector<uint8_t> d(4 + 20, 0);
    be_put16(d.data(), static_cast<uint16_t>(0x1600 | (d.size() / 4)));
    d[2] = third;
    d[3] = 1;
    return d;
}

// The child: a UDP socket on 127.0.0.1. Commands from the parent: 'R'
// receive one datagram and report {length, first 8 bytes}; 'B' send one
// datagram whose prefix has third byte 2; 'G' n send n good ones; 'Q' quit.
void peer(int up, int down)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        _exit(2);
    const uint16_t my_port = ntohs(a.sin_port);
    uint16_t to_port = 0;
    if (write(up, &my_port, 2) != 2 || !read_all(down, &to_port, 2)) _exit(3);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(to_port);
    for (;;) {
        uint8_t cmd[2];
        if (!read_all(down, cmd, 2)) _exit(4);
        if (cmd[0] == 'Q') _exit(0);
        if (cmd[0] == 'R') {
            uint8_t buf[1500];
            if (!wait_fd(fd)) _exit(5);
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            uint32_t report[3] = {static_cast<uint32_t>(n), 0, 0};
            memcpy(&report[1], buf, 8);
            if (write(up, report, sizeof report) != sizeof report) _exit(6);
            continue;
        }
        const uint8_t third = cmd[0] == 'B' ? 2 : 1;
        const int count = cmd[0] == 'B' ? 1 : cmd[1];
        for (int i = 0; i < count; i++) {
            auto d = tunnel_datagram(third);
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
}

TEST(TtpTunnel, TwoProcessesOnLoopback)
{
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    const pid_t child = fork();  // before this process starts any thread
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        alarm(30);
        peer(up[1], down[0]);
        _exit(1);
    }
    close(up[1]);
    close(down[0]);
    auto say = [&](char c, uint8_t n = 0) {
        const uint8_t cmd[2] = {static_cast<uint8_t>(c), n};
        return write(down[1], cmd, 2) == 2;
    };
    uint16_t peer_port = 0;
    ASSERT_TRUE(read_all(up[0], &peer_port, 2));

    g_tunnel_reads = eventfd(0, EFD_SEMAPHORE);
    ASSERT_GE(g_tunnel_reads, 0);
    OT_Init();
    udp_set_read_priority(0);
    UDP_Init();
    PIO_Init(kPIO_Loopback);
    ttp_double::reset();
    ASSERT_EQ(ttp_init(), 0);
    uint16_t port = 0;
    T_PioStream* s = PIO_OpenStream(&port, tunnel_read, nullptr, nullptr, 0, 64);
    ASSERT_TRUE(s && s->udp);
    ttp_double::set_stream(s);
    ASSERT_TRUE(write(down[1], &port, 2) == 2);

    // A 512-byte packet leaves as a 516-byte datagram "16 81 01 01".
    ttp_os_api_enter();
    uint8_t* area;
    T_TtpSendBuf* b = ttp_os_get_send_pkt(&area);
    ASSERT_NE(b, nullptr);
    memset(area, 0, 512);
    be_put32(area, 0x12345678);
    ASSERT_TRUE(say('R'));
    ttp_os_send_pkt(b, 512, 0, kPIO_Loopback, peer_port);
    ttp_os_return_send_pkt(b);
    ttp_os_api_exit();
    uint32_t report[3];
    ASSERT_TRUE(read_all(up[0], report, sizeof report));
    uint8_t first[8];
    memcpy(first, &report[1], 8);
    EXPECT_EQ(report[0], 516u);
    const uint8_t want[8] = {0x16, 0x81, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, memcmp(first, want, 8));

    // A prefix with third byte 2 goes back with reason 24, unseen.
    ASSERT_TRUE(say('B'));
    ASSERT_TRUE(take_reads(1));
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(s, &rc);
    EXPECT_EQ(rc.by_reason[kRet_TunnelNotTransport], 1u);
    EXPECT_EQ(ttp_double::count(D::kConnect), 0u);

    // While this thread holds the lock, datagrams only queue.
    ttp_os_api_enter();
    ASSERT_TRUE(say('G', 3));
    ASSERT_TRUE(take_reads(3));
    EXPECT_EQ(ttp_double::count(D::kConnect), 0u);
    EXPECT_EQ(ttp_os_tunnel_count(), 3u);
    EXPECT_GE(ttp_os_tunnel_peak(), 3u);
    ttp_os_api_exit();
    uint16_t code;
    EXPECT_EQ(ttp_recv(&code), nullptr);
    EXPECT_EQ(ttp_double::count(D::kConnect), 3u);

    // An allocation by the worker on the receive thread is refused and sets
    // need-memory; the pump clears it.
    ttp_double::alloc_in_handler(true);
    const uint32_t wakes = ttp_double::count(D::kScheduleMaint);
    ASSERT_TRUE(say('G', 1));
    ASSERT_TRUE(take_reads(1));
    EXPECT_EQ(ttp_double::count(D::kConnect), 4u) << "the worker ran on the receive thread";
    EXPECT_EQ(ttp_double::allocs_refused(), 1u);
    EXPECT_EQ(ttp_os_need_memory_get(), 1);
    EXPECT_GT(ttp_double::count(D::kScheduleMaint), wakes) << "the main thread was woken";
    // Until the pump has run, the receive thread leaves packets queued.
    ASSERT_TRUE(say('G', 1));
    ASSERT_TRUE(take_reads(1));
    EXPECT_EQ(ttp_double::count(D::kConnect), 4u);
    EXPECT_EQ(ttp_recv(&code), nullptr);
    EXPECT_EQ(ttp_os_need_memory_get(), 0);
    EXPECT_EQ(ttp_double::count(D::kConnect), 5u);
    EXPECT_EQ(ttp_double::allocs_granted(), 1u) << "the same allocation on the main thread is granted";
    uint32_t sent, received;
    ttp_os_sr_bytes(&sent, &received);
    EXPECT_EQ(sent, 516u);
    EXPECT_EQ(received, 5u * 20);

    ASSERT_TRUE(say('Q'));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    PIO_CloseStreamBegin(s);
    UDP_CloseStream(s->udp);
    s->udp = nullptr;
    ttp_shutdown();
    PIO_GetReturnCounts(s, &rc);
    EXPECT_EQ(rc.lent, rc.returned);
    EXPECT_EQ(rc.double_returns, 0u);
    PIO_CloseStream(s);
    PIO_Shutdown();
    UDP_Shutdown();
    close(g_tunnel_reads);
}

}  // namespace
