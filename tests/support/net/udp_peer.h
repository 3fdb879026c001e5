// A plain UDP socket on 127.0.0.1 for the net tests: the far end of what a
// stream sends, or the sender of what a stream receives.
#pragma once
#include <cstdint>
#include <vector>

struct UdpPeer {
    int fd = -1;
    uint16_t port = 0;  // bound port, chosen by the system

    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool send(uint16_t to_port, const void* data, uint32_t length) const;
    // Waits for one datagram (with timeout_ms >= 0 at most that long; an
    // empty vector on time-out). Tests wait without a bound: an arrival is
    // the event they wait for, and a datagram that must not arrive is shown
    // by a later one that must, arriving first.
    std::vector<uint8_t> recv(int timeout_ms = -1) const;
};

// Installs a sendto replacement that fails with EAGAIN while blocked is set,
// counting the refusals, and passes through otherwise.
namespace net_fake {
// The system's sendto, in the shape of a replacement.
long plain_sendto(int fd, const void* data, unsigned long length, uint32_t address, uint16_t port);
void block_sends(bool on);
uint32_t blocked_sends();
// Waits until more than n sends were refused; false when that does not
// happen within the bound of tests/support/common/test_wait.h.
[[nodiscard]] bool wait_blocked_sends_above(uint32_t n);
}  // namespace net_fake
