// Two or three processes on 127.0.0.1 exchange datagrams through the packet
// stream layer: synchronously, through the pending queue of parked writes,
// and from one send buffer to many destinations. Afterwards every node's
// buffers are back in their pools, each returned once with its reason.
#include <gtest/gtest.h>

#include "tests/e2e/net_node.h"

namespace {

const uint32_t kSync = 50, kParked = 20, kMany = 20, kLen = 200;

// A receiving node: its client takes every local-forward record on the main
// thread, checks the packet and gives the record back.
void receiver(int up, int down, uint32_t expect)
{
    e2e::Node n;
    e2e::Result r{};
    if (!n.open()) _exit(2);
    net_fake::hold_local_forward(true);
    e2e::write_all(up, &n.port, sizeof n.port);
    r.ok = 1;
    // Every datagram must come (a lost one leaves the node to its alarm).
    while (r.got < expect) {
        T_localFwd* lf = net_fake::wait_held_or_poke();
        if (!lf) continue;
        if (!e2e::packet_intact(lf->packet, lf->length) || lf->read->port == 0) r.ok = 0;
        r.got++;
        r.got_bytes += lf->length;
        r.extra[be_get8(lf->packet + 2) & 3]++;
        UDP_I_ReturnLF(lf);
    }
    uint8_t stop;
    e2e::read_all(down, &stop, 1);
    n.close(&r);
    e2e::write_all(up, &r, sizeof r);
}

std::atomic<int> g_many_left{0};
uint16_t g_dest_ports[2];
T_PioStream* g_sender_stream = nullptr;
uint32_t g_many_seq = 1000;

// On the sender's receive thread: one send buffer to both receivers.
void send_many()
{
    if (g_many_left.load() <= 0) return;
    uint8_t tmp[kPIO_RelayRoom + kLen];
    e2e::make_packet(tmp, kLen, g_many_seq, 2);
    T_udpWrite* w = UDP_I_Set_Write(tmp + kPIO_RelayRoom, kLen);
    if (!w) return;
    g_many_seq++;
    PIO_Write_MWrite_Init(w);
    for (uint16_t p : g_dest_ports) PIO_Write_MWrite(w, w->data, w->length, g_sender_stream, kPIO_Loopback, p);
    PIO_Write_MWrite_Done(w);
    g_many_left--;
}

// Waits, wake by wake of the receive thread, until the to-many sends are done
// and every parked write was flushed.
void wait_sends_done()
{
    while (g_many_left.load() > 0 || gUDP_udpWrite_Pool.count.load() != int32_t{kPIO_WritePool})
        e2e::wait_wake();
}

void sender(int up, int down)
{
    e2e::Node n;
    e2e::Result r{};
    if (!n.open(send_many)) _exit(2);
    g_sender_stream = n.s;
    e2e::write_all(up, &n.port, sizeof n.port);
    if (!e2e::read_all(down, g_dest_ports, sizeof g_dest_ports)) _exit(3);
    uint8_t buf[kPIO_RelayRoom + kLen];
    r.ok = 1;
    // Synchronous writes to one destination.
    for (uint32_t i = 0; i < kSync; ++i) {
        e2e::make_packet(buf, kLen, i, 0);
        if (PIO_Write_Sync(n.s, buf + kPIO_RelayRoom, kLen, kPIO_Loopback, g_dest_ports[0], nullptr) != 0) r.ok = 0;
    }
    // Writes that would block are parked and flushed by the receive thread.
    net_fake::block_sends(true);
    for (uint32_t i = 0; i < kParked; ++i) {
        e2e::make_packet(buf, kLen, 500 + i, 1);
        if (PIO_Write_Sync(n.s, buf + kPIO_RelayRoom, kLen, kPIO_Loopback, g_dest_ports[0], nullptr) != 0) r.ok = 0;
    }
    r.extra[0] = static_cast<uint32_t>(kPIO_WritePool - gUDP_udpWrite_Pool.count.load());  // parked
    r.extra[1] = net_fake::blocked_sends();
    net_fake::block_sends(false);
    // One buffer to many destinations, from the receive thread.
    g_many_left = kMany;
    wait_sends_done();
    uint8_t stop;
    e2e::read_all(down, &stop, 1);
    n.close(&r);
    e2e::write_all(up, &r, sizeof r);
}

TEST(NetStreams, TwoProcessesExchangeDatagramsSyncParkedAndToMany)
{
    e2e::Child r1 = e2e::spawn([](int up, int down) { receiver(up, down, kSync + kParked + kMany); });
    e2e::Child r2 = e2e::spawn([](int up, int down) { receiver(up, down, kMany); });
    e2e::Child s = e2e::spawn(sender);
    uint16_t p1 = 0, p2 = 0, ps = 0;
    ASSERT_TRUE(e2e::read_all(r1.up, &p1, sizeof p1));
    ASSERT_TRUE(e2e::read_all(r2.up, &p2, sizeof p2));
    ASSERT_TRUE(e2e::read_all(s.up, &ps, sizeof ps));
    uint16_t dests[2] = {p1, p2};
    ASSERT_TRUE(e2e::write_all(s.down, dests, sizeof dests));
    // Each node finishes its own part before it reads the stop: the
    // receivers once every datagram came, the sender once all were sent.
    uint8_t stop = 1;
    for (e2e::Child* c : {&s, &r1, &r2}) e2e::write_all(c->down, &stop, 1);
    e2e::Result rs{}, rr1{}, rr2{};
    ASSERT_TRUE(e2e::finish(s, &rs));
    ASSERT_TRUE(e2e::finish(r1, &rr1));
    ASSERT_TRUE(e2e::finish(r2, &rr2));

    EXPECT_EQ(rs.ok, 1);
    EXPECT_EQ(rs.extra[0], kParked);      // each parked in a send buffer
    EXPECT_GE(rs.extra[1], kParked);      // each first refused as would-block
    EXPECT_EQ(rr1.ok, 1);
    EXPECT_EQ(rr1.got, kSync + kParked + kMany);
    EXPECT_EQ(rr1.extra[0], kSync);
    EXPECT_EQ(rr1.extra[1], kParked);
    EXPECT_EQ(rr1.extra[2], kMany);
    EXPECT_EQ(rr2.ok, 1);
    EXPECT_EQ(rr2.got, kMany);
    EXPECT_EQ(rr2.extra[2], kMany);
    for (const e2e::Result* r : {&rs, &rr1, &rr2}) {
        EXPECT_TRUE(e2e::pools_whole(*r)) << r->free_reads << " " << r->free_writes << " "
                                          << r->free_lf << " " << r->lent << "/" << r->returned
                                          << " " << r->double_returns;
    }
}

}  // namespace
