// Plain loopback sockets and a switchable would-block for the net tests.
#include "tests/support/net/udp_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "net/udp_socket.h"
#include "tests/support/common/test_wait.h"

UdpPeer::UdpPeer()
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
}

UdpPeer::~UdpPeer()
{
    if (fd >= 0) close(fd);
}

bool UdpPeer::send(uint16_t to_port, const void* data, uint32_t length) const
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to_port);
    return sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(length);
}

std::vector<uint8_t> UdpPeer::recv(int timeout_ms) const
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    std::vector<uint8_t> buf(2048);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

namespace net_fake {
namespace {
std::atomic<bool> g_blocked{false};
std::mutex g_refused_lock;
std::condition_variable g_refused_changed;
uint32_t g_refused = 0;  // under g_refused_lock

long blocking_sendto(int fd, const void* data, unsigned long length, uint32_t address,
                     uint16_t port)
{
    if (g_blocked.load()) {
        std::lock_guard<std::mutex> g(g_refused_lock);
        g_refused++;
        g_refused_changed.notify_all();
        errno = EAGAIN;
        return -1;
    }
    return plain_sendto(fd, data, length, address, port);
}
}  // namespace

long plain_sendto(int fd, const void* data, unsigned long length, uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void block_sends(bool on)
{
    g_blocked.store(on);
    udp_set_sendto(blocking_sendto);
}

uint32_t blocked_sends()
{
    std::lock_guard<std::mutex> g(g_refused_lock);
    return g_refused;
}

bool wait_blocked_sends_above(uint32_t n)
{
    std::unique_lock<std::mutex> g(g_refused_lock);
    return g_refused_changed.wait_until(g, test_wait_deadline(), [&] { return g_refused > n; });
}
}  // namespace net_fake
