// One transport node per fuzz process, fed datagrams through the media flow
// read dispatch, and reset between inputs so that every input starts from
// the same state: the same clock, the same random stream (so the same CIDs
// and keys), empty tables. What the node sends to its peer is kept, so an
// input can hand it back: the node then talks to itself, and a connection it
// opens is accepted by itself, with endpoint tickets, acknowledgements and
// replies carrying valid MACs whatever the input changes in them.
//
// An input is a list of operations, each a kind byte (low 3 bits the
// operation, the others its flags) and its arguments:
//   0, 6, 7  a datagram: a length byte (below 200 the length, else
//            200 + 22 x (byte - 200)) and the bytes. Flags: 0x08 a tunnel
//            prefix that passes the dispatch, 0x30 aim it at a connection
//            (the CID patched in; 1 the opened one, 2 the accepted one, 3
//            another the layer above knows of), 0x40 a MAC under that
//            connection's key, 0x80 from another address.
//   1        the oldest datagram the node sent to itself: a position.
//            Flags: 0x08 hand a copy and keep it, 0x10 XOR a mask byte
//            (which follows) in at the position, 0x20 a fresh MAC under the
//            key of the connection it names, 0x40 from another address,
//            0x80 lose it.
//   2        time passes: a byte t, (t + 1) << (flags & 15) ms.
//   3        the layer above sends a request: a length byte (x 64 with flag
//            0x08), 0x30 the connection, 0x40 as the last one.
//   4        the layer above disconnects the connection 0x30.
//   5        a byte that sets how the layer above answers (bits 0-1
//            requests: reply, abort; bits 2-3 connect requests: accept,
//            refuse, abort; the target may use more).
// After the input the layer above, then the transport, end every
// connection: one still there after 27 minutes (of the fake clock) fails
// the input, as does a receive buffer not given back exactly once.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/random.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/net/net_fakes.h"
#include "transport/ttp.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_calls.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"

namespace ttp_node {

constexpr uint32_t kPeer = 0x0A000001;
constexpr uint16_t kPort = 9946;
constexpr uint32_t kPrefix = 4;          // the tunnel prefix in front of a packet
constexpr size_t kKeptMax = 512;         // datagrams sent and kept at most
constexpr uint32_t kRemoteCid = 0x1234;  // the accepted connection's peer

// What the layer above does; the harness calls it.
struct Upper {
    void (*init)();   // starts the transport (once per process)
    void (*pump)();   // takes and answers every delivered message
    // Opens a connection to the peer; its CID.
    uint32_t (*open)();
    void (*request)(uint32_t cid, const uint8_t* data, uint32_t length, bool last);
    void (*disconnect)(uint32_t cid);
    void (*policy)(uint8_t bits);
    void (*reset)();   // before the transport's tables are made again
};

inline T_PioStream* g_stream = nullptr;
inline std::deque<std::vector<uint8_t>> g_sent;
inline uint32_t g_opened = 0, g_accepted = 0;

inline long keep_sent(int, const void* data, unsigned long length, uint32_t address, uint16_t port)
{
    const auto* p = static_cast<const uint8_t*>(data);
    // What goes to the accepted connection's made-up peer is not kept.
    const bool to_self = length < kPrefix + 4 || ttp_cw_cid(be_get32(p + kPrefix)) != kRemoteCid;
    if (address == kPeer && port == kPort && to_self) {
        if (g_sent.size() == kKeptMax) g_sent.pop_front();
        g_sent.emplace_back(p, p + length);
    }
    return static_cast<long>(length);
}

inline void hand(const uint8_t* bytes, uint32_t n, uint32_t address, const Upper& up)
{
    T_udpRead* r = PIO_udpRead_Get(g_stream);
    if (!r) abort();  // a receive buffer leaked
    if (n > kPIO_PayloadSize) n = kPIO_PayloadSize;
    memcpy(r->data, bytes, n);
    r->length = n;
    r->address = address;
    r->port = kPort;
    RFP_I_ReadPacket(r);
    up.pump();
}

// A connection the layer above knows of (it was not given a connect
// request not yet delivered), other than the opened and the accepted one;
// 0 when there is none.
inline bool known(const T_TtpCc* cc) { return cc->state != kCc_New; }
inline uint32_t other_cid()
{
    for (T_TtpCc* cc = ttp_find_cid_next(nullptr); cc; cc = ttp_find_cid_next(cc))
        if (known(cc) && cc->cid != g_opened && cc->cid != g_accepted) return cc->cid;
    return 0;
}

inline uint32_t cid_of(uint8_t which)
{
    ttp_os_api_enter();
    const uint32_t cid = which == 1 ? g_opened : which == 2 ? g_accepted : which == 3 ? other_cid() : 0;
    ttp_os_api_exit();
    return cid;
}

// A MAC under the key of the connection the packet names, as its peer would write it.
inline void sign(uint8_t* packet, uint32_t n)
{
    if (n < kTtp_HeaderLen) return;
    ttp_os_api_enter();
    if (T_TtpCc* cc = ttp_find_cid_local(ttp_cw_cid(be_get32(packet)))) ttp_auth_outgoing(&cc->auth, packet, n);
    ttp_os_api_exit();
}

// The tables made again from a fixed clock and random stream.
inline void fresh_tables()
{
    host_clock_fake_on(1000);
    host_random_fix(0x7a11);
    ttp_delete_tsk_queue();
    ttp_delete_cc_array();
    ttp_ipr_delete();
    if (ttp_new_tsk_queue() || ttp_new_cc_array() || ttp_ipr_new() || ttp_auth_init_ep_ticket()) abort();
    ttp_init_agg_fc();
    ttp_init_sizes();
    ttp_set_sizes_rr_recv(65504, 65504);
}

// The connection the node opened (it asks for an endpoint ticket first) and
// one it accepted from a connect request carrying a valid ticket.
inline void open_connections(const Upper& up)
{
    g_opened = up.open();
    uint8_t d[kPrefix + 12 + 16] = {};
    uint8_t* p = d + kPrefix;
    be_put32(p, 4u << kCw_OptShift);  // a connect request with 16 bytes of options
    be_put16(p + 4, 100);
    p[7] = 1;
    p[12] = kOpt_Connect;
    p[13] = kOptLen_Connect;
    be_put32(p + 14, kRemoteCid);
    ttp_os_api_enter();
    const T_TtpEp src{kPeer, kPort, 0};
    ttp_auth_get_ep_ticket(&src, 0, p + 18, kRemoteCid, 1);
    ttp_os_api_exit();
    be_put16(d, static_cast<uint16_t>(0x1600 | (sizeof d / 4)));
    d[2] = d[3] = 1;
    hand(d, sizeof d, kPeer, up);
    g_accepted = 0;
    g_accepted = cid_of(3);
}

inline void start()
{
    // TTP_FUZZ_LOG=1 shows the node's log, to follow an input.
    if (!getenv("TTP_FUZZ_LOG")) log_set_sink([](int32_t, const unsigned char*) {});
    host_clock_fake_on(1000);
    host_random_fix(0x7a11);
    udp_set_sendto(keep_sent);
    OT_Init();
    PIO_Init(kPIO_Loopback);
    // A socket of its own, so that what the engine sends reaches keep_sent;
    // nothing is ever sent to it.
    uint16_t port = 0;
    g_stream = PIO_OpenStream(&port, RFP_I_ReadPacket, nullptr, nullptr, 0, 512);
    if (!g_stream) abort();
    gRFP_Stream = g_stream;
}

// Ends every connection (the layer above first, then the transport), checks
// that every receive buffer came back once, and makes the tables again.
inline void finish(const Upper& up)
{
    up.reset();
    ttp_disconnect_all();
    bool done = false;
    for (int i = 0; i < 8 && !(done = ttp_disconnect_all_complete()); i++) host_clock_fake_advance(200000);
    if (!done) abort();   // a connection that never ends
    // Local-forward carriers handed to the client come back through the
    // return stack the receive thread empties before its next read.
    while (T_localFwd* lf = net_fake::take_held()) UDP_I_ReturnLF(lf);
    UDP_I_ReturnLF_Complete();
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(g_stream, &rc);
    if (rc.double_returns != 0 || rc.lent != rc.returned) abort();
    g_sent.clear();
    fresh_tables();
}

// Inputs to start a corpus from: the node connects to itself (its ticket
// request, the ticket, its connect request, the acceptance handed back),
// then sends short and long requests over the connection, whose replies
// and acknowledgements are handed back too, with time passing; the last
// one ends the connection.
inline void write_seeds(const char* dir)
{
    auto replays = [](std::vector<uint8_t>& v, int n) {
        for (int i = 0; i < n; i++) v.insert(v.end(), {1, 0});
    };
    std::vector<uint8_t> handshake;
    replays(handshake, 10);
    std::vector<uint8_t> request = handshake;
    request.insert(request.end(), {0x13, 40});
    replays(request, 6);
    request.insert(request.end(), {2, 10});
    replays(request, 4);
    std::vector<uint8_t> long_request = handshake;
    long_request.insert(long_request.end(), {0x1B, 100});
    for (int round = 0; round < 8; round++) {
        replays(long_request, 12);
        long_request.insert(long_request.end(), {2, 40});
    }
    std::vector<uint8_t> closing = request;
    closing.insert(closing.end(), {0x14, 0});
    replays(closing, 6);
    closing.insert(closing.end(), {2 | 0x60, 255});
    const std::pair<const char*, const std::vector<uint8_t>*> seeds[] = {
        {"handshake", &handshake}, {"request", &request}, {"long_request", &long_request}, {"closing", &closing}};
    for (const auto& [name, bytes] : seeds) {
        FILE* f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
        if (!f) continue;
        fwrite(bytes->data(), 1, bytes->size(), f);
        fclose(f);
    }
}

inline void datagram(uint8_t kind, const uint8_t* bytes, uint32_t n, const Upper& up)
{
    uint8_t d[kPIO_PayloadSize];
    memcpy(d, bytes, n);
    if ((kind & 0x08) && n >= kPrefix) {
        be_put16(d, static_cast<uint16_t>(0x1600 | ((n / 4) & 0x1FF)));
        d[2] = d[3] = 1;
    }
    if (const uint8_t which = (kind >> 4) & 3; which && n >= kPrefix + 4) {
        be_put32(d + kPrefix, (be_get32(d + kPrefix) & ~uint32_t{kCw_CidMask}) | cid_of(which));
        if (kind & 0x40) sign(d + kPrefix, n - kPrefix);
    }
    hand(d, n, (kind & 0x80) ? kPeer + 1 : kPeer, up);
}

inline void replay(uint8_t kind, uint8_t at, uint8_t mask, const Upper& up)
{
    if (g_sent.empty()) return;
    std::vector<uint8_t> d = g_sent.front();
    if (!(kind & 0x08)) g_sent.pop_front();
    if (kind & 0x80) return;  // lost on the way
    if ((kind & 0x10) && !d.empty()) d[at % d.size()] ^= mask;
    if ((kind & 0x20) && d.size() > kPrefix) sign(d.data() + kPrefix, static_cast<uint32_t>(d.size() - kPrefix));
    hand(d.data(), static_cast<uint32_t>(d.size()), (kind & 0x40) ? kPeer + 1 : kPeer, up);
}

inline void run(const uint8_t* data, size_t size, const Upper& up)
{
    open_connections(up);
    static uint8_t payload[255 * 64];
    for (uint32_t i = 0; i < sizeof payload; i++) payload[i] = static_cast<uint8_t>(i * 7 + i / 256);
    while (size >= 2) {
        const uint8_t kind = data[0], arg = data[1];
        data += 2;
        size -= 2;
        switch (kind & 7) {
        case 1: {
            uint8_t mask = 0;
            if ((kind & 0x10) && size) mask = *data++, size--;
            replay(kind, arg, mask, up);
            break;
        }
        case 2:
            // At most 2.3 hours at once: the transport's clock wraps, and a
            // stop of more than 24 days between two of its runs cannot be told
            // from none.
            host_clock_fake_advance((uint32_t{arg} + 1) << ((kind >> 3) & 15));
            up.pump();
            break;
        case 3:
            if (const uint32_t cid = cid_of((kind >> 4) & 3))
                up.request(cid, payload, (kind & 0x08) ? arg * 64u : arg, (kind & 0x40) != 0);
            up.pump();
            break;
        case 4:
            if (const uint32_t cid = cid_of((kind >> 4) & 3)) up.disconnect(cid);
            up.pump();
            break;
        case 5: up.policy(arg); break;
        default: {
            uint32_t n = arg < 200 ? arg : 200 + 22u * (arg - 200u);
            if (n > size) n = static_cast<uint32_t>(size);
            if (n > kPIO_PayloadSize) n = kPIO_PayloadSize;
            datagram(kind, data, n, up);
            data += n;
            size -= n;
            break;
        }
        }
    }
}

// The fuzzer's entry points of a target. With TTP_FUZZ_SEEDS set to a
// folder, the first writes the seeds there and ends the process.
inline int initialize()
{
    if (const char* dir = getenv("TTP_FUZZ_SEEDS")) {
        write_seeds(dir);
        exit(0);
    }
    return 0;
}

inline void one_input(const uint8_t* data, size_t size, const Upper& up)
{
    static bool started = [&up] {
        start();
        up.init();
        fresh_tables();
        return true;
    }();
    (void)started;
    run(data, size, up);
    finish(up);
}

}  // namespace ttp_node
