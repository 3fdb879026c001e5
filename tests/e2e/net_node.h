// One media-flow node per process for the multi-process net tests: a child
// the test forks runs a packet stream with its receive thread over 127.0.0.1
// (port chosen at run time), talks to the parent over pipes, and reports what
// it saw, including whether every buffer came back to its pool once.
#pragma once
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <functional>
#include <thread>

#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
// The engine's other modules and the client are recording fakes here
// (tests/support/net, tests/support/client).
#include "tests/support/common/log_capture.h"
#include "tests/support/net/net_fakes.h"
#include "tests/support/net/udp_peer.h"

namespace e2e {

struct Result {
    int32_t ok;
    uint32_t got;           // datagrams the node's client took
    uint32_t got_bytes;
    uint32_t extra[4];      // scenario-specific numbers
    int32_t free_reads, free_writes, free_lf;
    uint32_t lent, returned, double_returns;
    char note[96];
};

struct Child {
    pid_t pid = -1;
    int up = -1;    // child -> parent
    int down = -1;  // parent -> child
};

// Reads n bytes; false when the other side ended first (a child that hangs
// is ended by its own alarm, which closes its pipe).
inline bool read_all(int fd, void* p, size_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        ssize_t r = read(fd, b, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool write_all(int fd, const void* p, size_t n)
{
    return write(fd, p, n) == static_cast<ssize_t>(n);
}

// Forks a child that runs body(up, down) and exits; the child is killed by
// its own alarm if it hangs.
inline Child spawn(const std::function<void(int up, int down)>& body)
{
    int up[2], down[2];
    Child c;
    if (pipe(up) != 0 || pipe(down) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        close(up[0]);
        close(down[1]);
        alarm(30);
        body(up[1], down[0]);
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    c.up = up[0];
    c.down = down[1];
    return c;
}

// Forks n nodes, node(i, up, down) each, and hands every node the ports all
// of them reported; false when one could not start.
inline bool spawn_nodes(int n, Child* c, uint16_t* ports, void (*node)(int, int, int))
{
    for (int i = 0; i < n; ++i) {
        c[i] = spawn([i, node](int up, int down) { node(i, up, down); });
        if (c[i].pid <= 0) return false;
    }
    for (int i = 0; i < n; ++i)
        if (!read_all(c[i].up, &ports[i], sizeof ports[i])) return false;
    for (int i = 0; i < n; ++i)
        if (!write_all(c[i].down, ports, n * sizeof *ports)) return false;
    return true;
}

inline bool finish(Child& c, Result* r)
{
    bool ok = read_all(c.up, r, sizeof *r);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(c.up);
    close(c.down);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The stream's free pools and its buffers' returns, into r.
inline void take_counts(T_PioStream* s, Result* r)
{
    int32_t z1, z2;
    PIO_GetPoolCounts(s, &r->free_reads, &r->free_writes, &z1, &z2, &r->free_lf);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(s, &rc);
    r->lent = rc.lent;
    r->returned = rc.returned;
    r->double_returns = rc.double_returns;
}

// Wakes of the node's receive thread (at least one per 10-ms period): the
// events a node's main thread waits on for what the receive thread does.
inline std::atomic<uint32_t> g_wakes{0};
inline T_PioPerWake g_node_per_wake = nullptr;

inline void node_per_wake()
{
    if (g_node_per_wake) g_node_per_wake();
    g_wakes.fetch_add(1, std::memory_order_acq_rel);
    g_wakes.notify_all();
    net_fake::poke_held_waiters();
}

// Waits until the receive thread has begun two more wakes, so that one whole
// wake ran after the call.
inline void wait_wake()
{
    const uint32_t goal = g_wakes.load(std::memory_order_acquire) + 2;
    for (uint32_t w = g_wakes.load(std::memory_order_acquire); w - goal > 0x80000000u;
         w = g_wakes.load(std::memory_order_acquire))
        g_wakes.wait(w, std::memory_order_acquire);
}

// The node's engine stream: reads go through the real dispatch.
struct Node {
    T_PioStream* s = nullptr;
    uint16_t port = 0;

    bool open(T_PioPerWake per_wake = nullptr)
    {
        OT_Init();
        UDP_Init();
        PIO_Init(kPIO_Loopback);
        net_fake::reset();
        static LogCapture* log = new LogCapture;  // the node's log stays in its own ring
        (void)log;
        g_node_per_wake = per_wake;
        s = PIO_OpenStream(&port, RFP_I_ReadPacket, node_per_wake, [](uint32_t) {}, 10, 200);
        if (!s || !s->udp) return false;
        ppx_init(s);
        return true;
    }

    // Ends the receive thread and checks every pool and every return.
    void close(Result* r)
    {
        PIO_CloseStreamBegin(s);
        PIO_CloseSocket(s);
        UDP_I_ReturnLF_Complete();
        PIO_Return_PacketRecord_Complete();
        ppx_shutdown();
        take_counts(s, r);
        PIO_CloseStream(s);
        PIO_Shutdown();
        UDP_Shutdown();
    }
};

// Starts the whole engine on its own port, reports the port to the parent
// and takes every node's port back; a node that cannot ends.
inline uint16_t open_engine(int up, int down, uint16_t* ports, int n)
{
    uint16_t port = 0;
    if (RFP_Init_Tables(kRFP_DefaultPort) != 0 || RFP_Init_Stream(&port) != 0) _exit(2);
    write_all(up, &port, sizeof port);
    if (!read_all(down, ports, n * sizeof *ports)) _exit(3);
    return port;
}

// Ends a node that runs the whole engine (RFP_Init_Stream): the receive
// thread first, then what the client still holds; pools and returns go into
// r, which is marked ok.
inline void close_engine(Result* r)
{
    RFP_ShutdownBegin();
    PIO_CloseSocket(gRFP_Stream);
    while (T_localFwd* lf = net_fake::take_held()) UDP_I_ReturnLF(lf);
    UDP_I_ReturnLF_Complete();
    take_counts(gRFP_Stream, r);
    r->ok = 1;
    RFP_Shutdown();
    PIO_Shutdown();
    UDP_Shutdown();
}

inline bool pools_whole(const Result& r)
{
    return r.free_reads == 200 && r.free_writes == int32_t{kPIO_WritePool} &&
           r.free_lf == int32_t{kPIO_LocalFwdPool} && r.lent == r.returned &&
           r.double_returns == 0;
}

// A kind-10 datagram of len bytes (multiple of 4) carrying seq and a pattern,
// written after 28 bytes of relay room.
inline uint32_t make_packet(uint8_t* room_and_data, uint32_t len, uint32_t seq, uint8_t tag)
{
    uint8_t* d = room_and_data + kPIO_RelayRoom;
    be_put16(d, static_cast<uint16_t>(0x1400 | (len / 4)));
    d[2] = tag;
    be_put32(d + 4, seq);
    for (uint32_t i = 8; i < len; ++i) d[i] = static_cast<uint8_t>(seq + i);
    return len;
}

inline bool packet_intact(const uint8_t* d, uint32_t len)
{
    if (len < 8 || be_get16(d) != (0x1400 | (len / 4))) return false;
    uint32_t seq = be_get32(d + 4);
    for (uint32_t i = 8; i < len; ++i)
        if (d[i] != static_cast<uint8_t>(seq + i)) return false;
    return true;
}

}  // namespace e2e
