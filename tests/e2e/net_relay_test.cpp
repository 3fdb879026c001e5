// Three processes on 127.0.0.1: a relay and two peers registered with it.
// Peer A reaches B through the relay by B's relay id; B, which has not
// registered A, answers with the header saved from A's datagram; then A sends
// a burst that the relay forwards only within its bandwidth limit, and last a
// closing ping, repeated until answered: its answer shows that everything A
// sent before it has been through the relay and taken by B. A second scenario
// answers an unregistered A with relay word 0, then registers it.
#include <gtest/gtest.h>

#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "tests/e2e/net_node.h"

namespace {

const uint32_t kDom = 5, kAccA = 71, kAccB = 72, kKeyA = 0x5151, kKeyB = 0x6262;
const uint32_t kPings = 5, kBurst = 200, kBurstLen = 1000, kPingLen = 40;
const uint32_t kRelayKbps = 200;  // 25 bytes per ms, 25000 bytes of burst
const uint32_t kClosing = 9999;
const uint8_t kClosingTag = 4;

struct Ports {
    uint16_t relay, a, b;
};

void relay_node(int up, int down)
{
    e2e::Node n;
    e2e::Result r{};
    if (!n.open()) _exit(2);
    e2e::write_all(up, &n.port, sizeof n.port);
    Ports p{};
    if (!e2e::read_all(down, &p, sizeof p)) _exit(3);
    r.ok = ppx_insert_dst(kAccA, kDom, kKeyA, true, kPIO_Loopback, p.a) &&
           ppx_insert_dst(kAccB, kDom, kKeyB, true, kPIO_Loopback, p.b);
    ppx_bw_set_kbps(kRelayKbps);
    const uint32_t start = ttp_os_time();
    e2e::write_all(up, &r.ok, sizeof r.ok);
    uint8_t stop;
    e2e::read_all(down, &stop, 1);
    T_PpxBwCounts bw;
    ppx_bw_counts(&bw);
    T_PpxDst a{}, b{};
    ppx_select_dst(kAccA, kDom, &a);
    ppx_select_dst(kAccB, kDom, &b);
    uint32_t last = a.last_forwarded - start > b.last_forwarded - start ? a.last_forwarded : b.last_forwarded;
    r.extra[0] = bw.counted;
    r.extra[1] = bw.dropped;
    r.extra[2] = last - start;  // ms from the limiter's start to the last forward
    r.extra[3] = bw.rate;
    n.close(&r);
    e2e::write_all(up, &r, sizeof r);
}

// A peer's start: open its node, tell the parent its port, learn everyone's
// ports, and take its relay account.
Ports peer_start(e2e::Node& n, int up, int down, uint32_t account, uint32_t key)
{
    if (!n.open()) _exit(2);
    net_fake::hold_local_forward(true);
    e2e::write_all(up, &n.port, sizeof n.port);
    Ports p{};
    if (!e2e::read_all(down, &p, sizeof p)) _exit(3);
    ppx_set_account(account, kDom, key);
    return p;
}

// A registers B with the relay; B's id once the receive thread applied it
// on one of its wakes, or 0.
uint32_t register_b(const Ports& p)
{
    const uint32_t b_id = ppx_register_sd(1, kAccB, kDom, kKeyB, kPIO_Loopback, p.relay);
    T_PpxSd e{};
    while (b_id != 0 && !ppx_select_sd_id(b_id, &e)) e2e::wait_wake();
    return b_id;
}

// Waits for the next packet the client holds.
T_localFwd* next_held()
{
    T_localFwd* lf = nullptr;
    while (!(lf = net_fake::wait_held_or_poke())) {
    }
    return lf;
}

void peer_a(int up, int down)
{
    e2e::Node n;
    e2e::Result r{};
    const Ports p = peer_start(n, up, down, kAccA, kKeyA);
    const uint32_t b_id = register_b(p);
    r.ok = b_id != 0;
    uint8_t buf[kPIO_RelayRoom + kBurstLen];
    // Pings, each answered by B through the relay.
    for (uint32_t i = 0; i < kPings; ++i) {
        e2e::make_packet(buf, kPingLen, i, 1);
        if (PIO_Write_Sync(n.s, buf + kPIO_RelayRoom, kPingLen, b_id, kPIO_RelayPort, nullptr) != 0) r.ok = 0;
        // Every ping must be answered (a lost one leaves the node to its alarm).
        T_localFwd* lf = next_held();
        // A registered B: the answer comes from (B's id, 4) without a saved header.
        if (lf->read->address == b_id && lf->read->port == kPIO_RelayPort && lf->client_handle == 0 &&
            e2e::packet_intact(lf->packet, lf->length) && be_get32(lf->packet + 4) == i)
            r.extra[0]++;
        UDP_I_ReturnLF(lf);
    }
    // The burst, far above the relay's limit.
    for (uint32_t i = 0; i < kBurst; ++i) {
        e2e::make_packet(buf, kBurstLen, 1000 + i, 2);
        PIO_Write_Sync(n.s, buf + kPIO_RelayRoom, kBurstLen, b_id, kPIO_RelayPort, nullptr);
    }
    // The closing ping, sent again on every wake (the limiter may drop it)
    // until its answer comes.
    bool answered = false;
    while (!answered) {
        e2e::make_packet(buf, kPingLen, kClosing, kClosingTag);
        PIO_Write_Sync(n.s, buf + kPIO_RelayRoom, kPingLen, b_id, kPIO_RelayPort, nullptr);
        while (T_localFwd* lf = net_fake::wait_held_or_poke()) {
            answered = answered || be_get8(lf->packet + 2) == kClosingTag;
            UDP_I_ReturnLF(lf);
        }
    }
    uint8_t stop;
    e2e::read_all(down, &stop, 1);
    n.close(&r);
    e2e::write_all(up, &r, sizeof r);
}

void peer_b(int up, int down)
{
    e2e::Node n;
    e2e::Result r{};
    peer_start(n, up, down, kAccB, kKeyB);  // peer b only answers; it needs no ports
    r.ok = 1;
    const uint32_t a_id = ppx_id(kAccA, kDom, 3);
    uint8_t buf[kPIO_RelayRoom + kPingLen];
    // The stop comes from the parent on the pipe; a thread of its own waits
    // for it and ends the main thread's wait for datagrams.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        uint8_t stop;
        e2e::read_all(down, &stop, 1);
        stopped.store(true);
        net_fake::poke_held_waiters();
    });
    while (!stopped.load()) {
        T_localFwd* lf = net_fake::wait_held_or_poke();
        if (!lf) continue;
        if (lf->read->address != a_id || lf->read->port != kPIO_RelayPort || lf->client_handle == 0 ||
            !e2e::packet_intact(lf->packet, lf->length))
            r.ok = 0;
        r.got++;
        r.got_bytes += lf->length + kPPX_HeaderLen;
        const uint8_t tag = be_get8(lf->packet + 2);
        if (tag == 1 || tag == kClosingTag) {
            // A ping: answer it through the relay with the saved header.
            if (tag == 1) r.extra[0]++;
            e2e::make_packet(buf, kPingLen, be_get32(lf->packet + 4), tag == 1 ? 3 : kClosingTag);
            const auto* saved = reinterpret_cast<const uint8_t*>(lf->client_handle);
            if (PIO_Write_Sync(n.s, buf + kPIO_RelayRoom, kPingLen, a_id, kPIO_RelayPort, saved) != 0) r.ok = 0;
        } else {
            r.extra[1]++;
        }
        UDP_I_ReturnLF(lf);
    }
    stopper.join();
    n.close(&r);
    e2e::write_all(up, &r, sizeof r);
}

TEST(NetRelay, ARelayForwardsBetweenRegisteredPeersWithinItsLimit)
{
    e2e::Child x = e2e::spawn(relay_node);
    e2e::Child a = e2e::spawn(peer_a);
    e2e::Child b = e2e::spawn(peer_b);
    Ports p{};
    ASSERT_TRUE(e2e::read_all(x.up, &p.relay, sizeof p.relay));
    ASSERT_TRUE(e2e::read_all(a.up, &p.a, sizeof p.a));
    ASSERT_TRUE(e2e::read_all(b.up, &p.b, sizeof p.b));
    ASSERT_TRUE(e2e::write_all(x.down, &p, sizeof p));
    int32_t registered = 0;
    ASSERT_TRUE(e2e::read_all(x.up, &registered, sizeof registered));
    ASSERT_EQ(registered, 1);
    ASSERT_TRUE(e2e::write_all(b.down, &p, sizeof p));
    ASSERT_TRUE(e2e::write_all(a.down, &p, sizeof p));
    // A ends once its closing ping was answered; only then do B and the
    // relay stop.
    uint8_t stop = 1;
    e2e::write_all(a.down, &stop, 1);
    e2e::Result ra{}, rb{}, rx{};
    ASSERT_TRUE(e2e::finish(a, &ra));
    for (e2e::Child* c : {&b, &x}) e2e::write_all(c->down, &stop, 1);
    ASSERT_TRUE(e2e::finish(b, &rb));
    ASSERT_TRUE(e2e::finish(x, &rx));

    EXPECT_EQ(ra.ok, 1);
    EXPECT_EQ(rb.ok, 1);
    EXPECT_EQ(rx.ok, 1);
    EXPECT_EQ(rb.extra[0], kPings);   // every ping arrived
    EXPECT_EQ(ra.extra[0], kPings);   // and every answer came back
    // The burst: some passed, the rest were dropped by the limiter, and what
    // passed fits one second of burst plus the rate over the time it took.
    EXPECT_GT(rb.extra[1], 0u);
    EXPECT_GT(rx.extra[1], 0u);
    EXPECT_EQ(rx.extra[3], 25u);
    const uint64_t allowed = 25000u + uint64_t{rx.extra[3]} * rx.extra[2];
    EXPECT_LE(rb.got_bytes, allowed) << rx.extra[2] << " ms";
    EXPECT_LT(rb.extra[1], kBurst);
    for (const e2e::Result* r : {&ra, &rb, &rx}) {
        EXPECT_TRUE(e2e::pools_whole(*r)) << r->free_reads << " " << r->free_writes << " "
                                          << r->free_lf << " " << r->lent << "/" << r->returned
                                          << " " << r->double_returns;
    }
    EXPECT_GT(rx.lent, kPings * 2);
}

// A pings B twice. B, which has not registered A, answers the first ping
// through the transport's send entry with relay word 0 after the ping's
// buffer (and the header saved in it) went back: the engine uses the copy of
// A's last header. B then registers A from that copy and answers the second
// ping from its relayed-peer table.
void peer_a_twice(int up, int down)
{
    e2e::Node n;
    e2e::Result r{};
    const Ports p = peer_start(n, up, down, kAccA, kKeyA);
    const uint32_t b_id = register_b(p);
    r.ok = b_id != 0;
    uint8_t buf[kPIO_RelayRoom + kPingLen];
    for (uint32_t i = 0; i < 2; ++i) {
        e2e::make_packet(buf, kPingLen, i, 1);
        if (PIO_Write_Sync(n.s, buf + kPIO_RelayRoom, kPingLen, b_id, kPIO_RelayPort, nullptr) != 0) r.ok = 0;
        T_localFwd* lf = next_held();
        if (lf->read->address == b_id && lf->read->port == kPIO_RelayPort &&
            e2e::packet_intact(lf->packet, lf->length) && be_get32(lf->packet + 4) == i)
            r.extra[0]++;
        UDP_I_ReturnLF(lf);
    }
    uint8_t stop;
    e2e::read_all(down, &stop, 1);
    n.close(&r);
    e2e::write_all(up, &r, sizeof r);
}

void peer_b_word0(int up, int down)
{
    e2e::Node n;
    e2e::Result r{};
    peer_start(n, up, down, kAccB, kKeyB);
    gRFP_Stream = n.s;  // the transport's send entry writes on this stream
    LogCapture log;     // answers built from a saved header are logged
    r.ok = 1;
    const uint32_t a_id = ppx_id(kAccA, kDom, 3);
    uint8_t buf[kPIO_RelayRoom + kPingLen];
    for (uint32_t i = 0; i < 2; ++i) {
        T_localFwd* lf = next_held();
        if (lf->read->address != a_id || lf->read->port != kPIO_RelayPort ||
            (i == 0 && lf->client_handle == 0))
            r.ok = 0;
        const uint32_t seq = be_get32(lf->packet + 4);
        UDP_I_ReturnLF(lf);
        e2e::make_packet(buf, kPingLen, seq, 3);
        if (RFP_Local_WritePacket(buf + kPIO_RelayRoom, kPingLen, a_id, kPIO_RelayPort, nullptr) != 0)
            r.ok = 0;
        r.extra[i] = static_cast<uint32_t>(log.count("PIO_Write_PPX_Header_Reply "));
        if (i == 0) {
            ppx_register_ep(a_id, kPIO_RelayPort, 0);
            T_PpxSd e{};
            while (!ppx_select_sd_id(a_id, &e)) e2e::wait_wake();
        }
    }
    uint8_t stop;
    e2e::read_all(down, &stop, 1);
    gRFP_Stream = nullptr;
    n.close(&r);
    e2e::write_all(up, &r, sizeof r);
}

TEST(NetRelay, UnregisteredPeerIsAnsweredFromItsSavedHeaderThenFromTheTable)
{
    e2e::Child x = e2e::spawn(relay_node);
    e2e::Child a = e2e::spawn(peer_a_twice);
    e2e::Child b = e2e::spawn(peer_b_word0);
    Ports p{};
    ASSERT_TRUE(e2e::read_all(x.up, &p.relay, sizeof p.relay));
    ASSERT_TRUE(e2e::read_all(a.up, &p.a, sizeof p.a));
    ASSERT_TRUE(e2e::read_all(b.up, &p.b, sizeof p.b));
    ASSERT_TRUE(e2e::write_all(x.down, &p, sizeof p));
    int32_t registered = 0;
    ASSERT_TRUE(e2e::read_all(x.up, &registered, sizeof registered));
    ASSERT_EQ(registered, 1);
    ASSERT_TRUE(e2e::write_all(b.down, &p, sizeof p));
    ASSERT_TRUE(e2e::write_all(a.down, &p, sizeof p));
    // Each child reads its stop only once its pings are done.
    uint8_t stop = 1;
    e2e::Result ra{}, rb{}, rx{};
    for (e2e::Child* c : {&a, &b, &x}) {
        e2e::write_all(c->down, &stop, 1);
        e2e::Result* r = c == &a ? &ra : c == &b ? &rb : &rx;
        ASSERT_TRUE(e2e::finish(*c, r));
    }
    EXPECT_EQ(ra.ok, 1);
    EXPECT_EQ(rb.ok, 1);
    EXPECT_EQ(ra.extra[0], 2u);  // both answers reached A
    EXPECT_EQ(rb.extra[0], 1u);  // the first answer's header came from the copy
    EXPECT_EQ(rb.extra[1], 1u);  // the second one's from the table
    for (const e2e::Result* r : {&ra, &rb, &rx}) EXPECT_TRUE(e2e::pools_whole(*r));
}

}  // namespace
