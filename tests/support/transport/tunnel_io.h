// Pieces shared by the tests that run the transport over a real packet
// stream between processes: the read dispatch's tunnel branch, which counts
// each datagram on an eventfd, and waiting reads of a pipe. Header-only, for
// test programs.
#pragma once
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "net/transport_calls.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"

// eventfd: one count per datagram the stream handed on (set by the test).
inline int g_tunnel_reads = -1;

// Kind 11 with its words inside the datagram goes to the transport; the
// callback then counts the datagram.
inline void tunnel_read(T_udpRead* r)
{
    if (r->length >= 4 && RFP_Kind(be_get16(r->data)) == kRFP_Tunnel && RFP_LengthOK(r->data, r->length))
        RFP_I_Read_Tunnel(r);
    else
        UDP_I_Return_TCP(kRet_BadHeader, r);
    const uint64_t one = 1;
    (void)!write(g_tunnel_reads, &one, sizeof one);
}

// Readies this process's node before its stream opens: the datagram count,
// the time base, the socket layer at normal priority and the transport's
// send entry. The node's address is 127.0.0.1 with its stream bound to
// every address, or the given address (host order) with the stream bound
// to it alone.
inline void tunnel_node_init(uint32_t address = 0)
{
    g_tunnel_reads = eventfd(0, EFD_NONBLOCK);
    OT_Init();
    udp_set_read_priority(0);
    udp_set_bind_address(address);
    UDP_Init();
    PIO_Init(address ? address : kPIO_Loopback);
    ttp_double::reset_wire();
}

inline bool wait_fd(int fd, int ms = 20000)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Reads exactly n bytes, waiting at most 20 s for each piece.
inline bool read_all(int fd, void* p, size_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        if (!wait_fd(fd)) return false;
        const ssize_t r = read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
