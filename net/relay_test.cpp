#include "net/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/net/net_fakes.h"
#include "tests/support/net/relay_datagram.h"
#include "tests/support/net/udp_peer.h"

namespace {

const uint32_t kA = 1001, kB = 1002, kDom = 7, kKeyA = 0xA1A1, kKeyB = 0xB2B2;
const uint32_t kMe = 3003, kMyKey = 0xC3C3;

std::vector<T_udpRead*> g_engine_got;
void engine_read(T_udpRead* r) { g_engine_got.push_back(r); }

// A datagram that passes the relay, 40 bytes long, unlike the datagrams the
// tests send otherwise: its arrival shows that none came before it.
const size_t kMarkerSize = kPPX_HeaderLen + 12;
std::vector<uint8_t> marker(uint32_t sa, uint32_t sk, uint32_t da, uint32_t dk)
{
    return relay_datagram(1, sa, kDom, sk, da, kDom, dk, 12);
}

// The relay's engine stream has a socket (forwarding sends through it); the
// test delivers datagrams as the receive path does, through buffers of a
// second stream without socket, so no other thread touches them.
class Relay : public ::testing::Test {
protected:
    LogCapture log;  // the log of the whole test, from every thread
    void SetUp() override
    {
        net_fake::reset();
        g_engine_got.clear();
        UDP_Init();
        PIO_Init(kPIO_Loopback);
        uint16_t port = 0;
        engine = PIO_OpenStream(&port, engine_read, nullptr, nullptr, 10, 4);
        ASSERT_NE(engine->udp, nullptr);
        local = PIO_OpenStream(nullptr, engine_read, nullptr, nullptr, 10, 4);
        ppx_init(engine);
        ppx_set_account(kMe, kDom, kMyKey);
    }
    void TearDown() override
    {
        for (T_udpRead* r : g_engine_got) UDP_I_Return_TCP(kRet_ControlDone, r);
        int32_t reads, writes, z1, z2, lf;
        PIO_GetPoolCounts(local, &reads, &writes, &z1, &z2, &lf);
        EXPECT_EQ(reads, 4);
        ppx_shutdown();
        PIO_CloseStreamBegin(engine);
        PIO_CloseStream(engine);
        EXPECT_EQ(gUDP_udpWrite_Pool.count.load(), int32_t{kPIO_WritePool});
        PIO_CloseStream(local);
        PIO_Shutdown();
        UDP_Shutdown();
        host_clock_fake_off();
    }
    // Delivers a datagram from (address, port); returns its buffer.
    T_udpRead* deliver(const std::vector<uint8_t>& d, uint32_t address, uint16_t port,
                       uint32_t length = 0)
    {
        T_udpRead* r = PIO_udpRead_Get(local);
        memcpy(r->payload, d.data(), std::min<size_t>(d.size(), kPIO_PayloadSize));
        PIO_Read_Complete(r, length ? static_cast<int32_t>(length) : static_cast<int32_t>(d.size()),
                          address, port, 0);
        return r;
    }
    T_PioStream* engine = nullptr;
    T_PioStream* local = nullptr;
};

TEST_F(Relay, TheHeaderIsCheckedBeforeAnyOfItsFieldsIsRead)
{
    UdpPeer b;
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, kKeyA, false, 0x0A000001, 5000));
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));
    auto good = relay_datagram(1, kA, kDom, kKeyA, kB, kDom, kKeyB);
    auto short_hlen = good;
    short_hlen[kPPX_OffHlen] = 24;
    auto long_hlen = good;
    long_hlen[kPPX_OffHlen] = 40;
    struct Case { const char* name; std::vector<uint8_t> d; uint32_t length; };
    const Case cases[] = {
        {"header length 24", short_hlen, 0},
        {"header length 40", long_hlen, 0},
        {"31 bytes", good, 31},
        {"28 bytes", good, 28},
        {"header word only", good, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same buffer first carried a whole good datagram: its bytes are stale.
        T_udpRead* r = deliver(c.d, 0x0A000009, 6000, c.length);
        EXPECT_EQ(r->reason, kRet_ReadFailed);
    }
    EXPECT_EQ(log.count("ppx_read_ppx_header bad hlen"), 5);
    // Nothing went to B: the next datagram it gets is a good one sent now.
    deliver(marker(kA, kKeyA, kB, kKeyB), 0x0A000001, 5000);
    EXPECT_EQ(b.recv().size(), kMarkerSize);
    T_PpxDst a{};
    ASSERT_TRUE(ppx_select_dst(kA, kDom, &a));
    EXPECT_EQ(a.address, 0x0A000001u);  // nothing learnt from stale bytes
    EXPECT_EQ(a.port, 5000);
    EXPECT_TRUE(g_engine_got.empty());
}

// A client registered without a key (a target the relay was asked to reach)
// sends on its peer's key; nothing proves such a datagram came from it, so
// its address stays the registered one, however long that one is silent.
TEST_F(Relay, ForwardsOnEitherKeyAndLearnsNoAddressOfAKeylessClient)
{
    host_clock_fake_on(10000);
    UdpPeer a, b;
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, 0, false, kPIO_Loopback, a.port));  // no key
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));

    // A datagram in A's name passes on B's key, from an address A never had.
    deliver(relay_datagram(1, kA, kDom, 0x1234, kB, kDom, kKeyB), kPIO_Loopback, 4444);
    auto got = b.recv();
    ASSERT_EQ(got.size(), 36u);
    EXPECT_EQ(got[kPPX_OffType], 0);  // "to be forwarded" cleared
    T_PpxDst ea{};
    ASSERT_TRUE(ppx_select_dst(kA, kDom, &ea));
    ASSERT_EQ(ea.port, a.port);
    // B replies on its own key (A has none); it reaches A where it registered.
    deliver(relay_datagram(3, kB, kDom, kKeyB, kA, kDom, 0), kPIO_Loopback, b.port);
    EXPECT_EQ(a.recv().size(), 36u);

    // Not even once A's address has been silent for long.
    host_clock_fake_advance(kPPX_RebindSilenceMs * 10);
    UdpPeer other;
    deliver(relay_datagram(1, kA, kDom, 0, kB, kDom, kKeyB), kPIO_Loopback, other.port);
    EXPECT_EQ(b.recv().size(), 36u);
    ASSERT_TRUE(ppx_select_dst(kA, kDom, &ea));
    ASSERT_EQ(ea.port, a.port);
    deliver(marker(kB, kKeyB, kA, 0), kPIO_Loopback, b.port);
    EXPECT_EQ(a.recv().size(), kMarkerSize);

    // Neither key matches: dropped and logged without the keys.
    T_udpRead* r = deliver(relay_datagram(1, kA, kDom, 0, kB, kDom, 0xBAD), kPIO_Loopback, 4444);
    EXPECT_EQ(r->reason, kRet_ReadFailed);
    EXPECT_EQ(log.count("ppx_read_ppx_header key mismatch"), 1);
    EXPECT_EQ(log.count("BAD"), 0);
    deliver(marker(kA, 0, kB, kKeyB), kPIO_Loopback, 4444);
    EXPECT_EQ(b.recv().size(), kMarkerSize);

    // An unknown destination: dropped, logged, nothing sent back.
    r = deliver(relay_datagram(1, kA, kDom, 0, 999, kDom, kKeyB), kPIO_Loopback, 4444);
    EXPECT_EQ(r->reason, kRet_ReadFailed);
    EXPECT_EQ(log.count("dst account not found"), 1);
}

// A datagram that passes on the destination's key alone is forwarded, but
// teaches the relay nothing about its claimed source: otherwise any client
// could send one to itself under another client's name and so move that
// client's address, and with it the client's traffic, to its own socket.
TEST_F(Relay, OnlyADatagramOnTheSourcesOwnKeyMovesTheSource)
{
    host_clock_fake_on(10000);
    const uint32_t kC = 1003, kKeyC = 0xC4C4;
    UdpPeer a, b, c;
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, kKeyA, false, kPIO_Loopback, a.port));
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));
    ASSERT_TRUE(ppx_insert_dst(kC, kDom, kKeyC, false, kPIO_Loopback, c.port));

    // C writes to itself in A's name, with its own key as the destination's.
    deliver(relay_datagram(1, kA, kDom, 0, kC, kDom, kKeyC), kPIO_Loopback, c.port);
    EXPECT_EQ(c.recv().size(), 36u);  // still forwarded
    T_PpxDst ea{};
    ASSERT_TRUE(ppx_select_dst(kA, kDom, &ea));
    ASSERT_EQ(ea.port, a.port);  // A stays where it registered
    // B's traffic for A still reaches A.
    deliver(marker(kB, kKeyB, kA, kKeyA), kPIO_Loopback, b.port);
    EXPECT_EQ(a.recv().size(), kMarkerSize);

    // A datagram on A's own key, from A's new address once its old one has
    // been silent long enough, moves A.
    host_clock_fake_advance(kPPX_RebindSilenceMs);
    UdpPeer a_moved;
    deliver(relay_datagram(1, kA, kDom, kKeyA, kB, kDom, 0), kPIO_Loopback, a_moved.port);
    EXPECT_EQ(b.recv().size(), 36u);
    ASSERT_TRUE(ppx_select_dst(kA, kDom, &ea));
    ASSERT_EQ(ea.port, a_moved.port);
    deliver(marker(kB, kKeyB, kA, 0), kPIO_Loopback, b.port);
    EXPECT_EQ(a_moved.recv().size(), kMarkerSize);
}

// Every forwarded datagram carries its sender's key, so each peer of a relay
// client learns that key. B replays a header it got from A, from a second
// socket of its own: the datagram is forwarded (it is on A's key), but A,
// heard from at its address within the silence bound, keeps its address
// and its traffic.
TEST_F(Relay, AKeyReplayedFromForwardedTrafficDoesNotMoveAnActiveClient)
{
    host_clock_fake_on(10000);
    UdpPeer a, b, thief;
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, kKeyA, false, kPIO_Loopback, a.port));
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));
    for (uint32_t wait : {0u, 1u, kPPX_RebindSilenceMs - 1}) {
        SCOPED_TRACE(wait);
        // A writes to B; B takes the bytes the relay forwarded.
        deliver(relay_datagram(1, kA, kDom, kKeyA, kB, kDom, kKeyB), kPIO_Loopback, a.port);
        std::vector<uint8_t> replay = b.recv();
        ASSERT_EQ(replay.size(), 36u);
        ASSERT_EQ(be_get32(&replay[kPPX_OffSrcKey]), kKeyA);
        // After A was last heard, B sends the header back, to be forwarded.
        host_clock_fake_advance(wait);
        replay[kPPX_OffType] |= 1;
        deliver(replay, kPIO_Loopback, thief.port);
        EXPECT_EQ(b.recv().size(), 36u);
        T_PpxDst ea{};
        ASSERT_TRUE(ppx_select_dst(kA, kDom, &ea));
        ASSERT_EQ(ea.port, a.port);
        // Traffic for A still reaches A.
        deliver(marker(kB, kKeyB, kA, kKeyA), kPIO_Loopback, b.port);
        EXPECT_EQ(a.recv().size(), kMarkerSize);
    }
}

// A client behind a translating router may reappear at a new address on the
// same key. Its datagrams from there are forwarded at once; its address
// moves with the first of them that comes once the old address has been
// silent for the bound (a registration of that address counts as hearing it).
TEST_F(Relay, AClientWhoseAddressChangesMovesOnceItsOldAddressIsSilent)
{
    host_clock_fake_on(10000);
    UdpPeer b;
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));
    enum Heard { kRegistered, kSpoke, kRegisteredAgain };
    struct Case { const char* name; uint32_t account; Heard last; };
    const Case cases[] = {{"last heard at registration", 1011, kRegistered},
                          {"last heard by a datagram", 1012, kSpoke},
                          {"last heard at a repeated registration", 1013, kRegisteredAgain}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPeer old_addr, new_addr;
        ASSERT_TRUE(ppx_insert_dst(c.account, kDom, kKeyA, false, kPIO_Loopback, old_addr.port));
        const auto from_a = relay_datagram(1, c.account, kDom, kKeyA, kB, kDom, kKeyB);
        host_clock_fake_advance(kPPX_RebindSilenceMs / 2);
        if (c.last == kSpoke) {
            deliver(from_a, kPIO_Loopback, old_addr.port);
            EXPECT_EQ(b.recv().size(), 36u);
        } else if (c.last == kRegisteredAgain) {
            ASSERT_TRUE(ppx_insert_dst(c.account, kDom, kKeyA, false, kPIO_Loopback, old_addr.port));
        }
        // Until the bound from the last hearing, A's datagrams from the new
        // address are forwarded but leave its address; the one at the bound
        // moves it.
        const uint32_t silent = c.last == kRegistered ? kPPX_RebindSilenceMs / 2 : 0;
        const struct { uint32_t wait; bool moved; } steps[] = {
            {kPPX_RebindSilenceMs - 1 - silent, false}, {1, true}};
        for (const auto& step : steps) {
            host_clock_fake_advance(step.wait);
            deliver(from_a, kPIO_Loopback, new_addr.port);
            EXPECT_EQ(b.recv().size(), 36u);
            T_PpxDst e{};
            ASSERT_TRUE(ppx_select_dst(c.account, kDom, &e));
            ASSERT_EQ(e.port, step.moved ? new_addr.port : old_addr.port);
        }
        deliver(marker(kB, kKeyB, c.account, kKeyA), kPIO_Loopback, b.port);
        EXPECT_EQ(new_addr.recv().size(), kMarkerSize);
    }
}

TEST_F(Relay, LimiterAllowsItsRateAndASecondOfBurstAndNoMore)
{
    struct Case { uint32_t kbps, rate, maximum; };
    const Case cases[] = {{0, 0, 0}, {1000, 128, 128000}, {5, 1, 1000}, {1, 1, 1000}, {8, 1, 1000},
                          {100, 12, 12000}};
    for (const Case& c : cases) {
        ppx_bw_set_kbps(c.kbps);
        T_PpxBwCounts bw;
        ppx_bw_counts(&bw);
        EXPECT_EQ(bw.rate, c.rate) << c.kbps;
        EXPECT_EQ(bw.maximum, c.maximum) << c.kbps;
    }

    host_clock_fake_on(5000);
    ppx_bw_set_kbps(5);  // 1 byte per ms: a real limit, not "unlimited"
    UdpPeer b;
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, kKeyA, false, kPIO_Loopback, 1));
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));
    auto d = relay_datagram(1, kA, kDom, kKeyA, kB, kDom, kKeyB, 472);  // 500 bytes
    // The limiter decides while the datagram is delivered: its counts say
    // at once whether it was forwarded.
    auto dropped = [] {
        T_PpxBwCounts bw;
        ppx_bw_counts(&bw);
        return bw.dropped;
    };
    for (int i = 0; i < 3; ++i) deliver(d, kPIO_Loopback, 4444);
    EXPECT_EQ(dropped(), 1u);  // a second of burst: 1000 bytes
    host_clock_fake_advance(499);
    deliver(d, kPIO_Loopback, 4444);
    EXPECT_EQ(dropped(), 2u);
    host_clock_fake_advance(1);
    deliver(d, kPIO_Loopback, 4444);
    EXPECT_EQ(dropped(), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.recv().size(), 500u) << i;
    T_PpxBwCounts bw;
    ppx_bw_counts(&bw);
    EXPECT_EQ(bw.counted, 5u);
}

TEST_F(Relay, EndpointStripsTheHeaderAndKeepsItForRepliesFromUnknownPeers)
{
    UdpPeer relay;
    // A datagram from B through the relay, B not registered here.
    auto d = relay_datagram(0, kB, kDom, kKeyB, kMe, kDom, kMyKey);
    T_udpRead* r = deliver(d, kPIO_Loopback, relay.port);
    ASSERT_EQ(g_engine_got.size(), 1u);
    const uint32_t b_id = ppx_id(kB, kDom, 3);
    EXPECT_EQ(r->address, b_id);
    EXPECT_EQ(r->port, kPIO_RelayPort);
    EXPECT_EQ(r->length, 8u);
    EXPECT_EQ(be_get16(r->data), 0x1402);
    ASSERT_NE(r->client_handle, 0u);
    const auto* saved = reinterpret_cast<const uint8_t*>(r->client_handle);
    EXPECT_EQ(be_get32(saved + kPPX_OffDstAccount), kPIO_Loopback);
    EXPECT_EQ(be_get32(saved + kPPX_OffDstDomain), relay.port);
    // A copy outlives the buffer, by B's relay id only.
    uint8_t copy[kPPX_HeaderLen];
    ASSERT_TRUE(ppx_saved_header(b_id, copy));
    EXPECT_EQ(memcmp(copy, saved, kPPX_HeaderLen), 0);
    EXPECT_FALSE(ppx_saved_header(b_id + 1, copy));

    // The reply goes to the saved relay endpoint with B as its destination.
    uint8_t out[kPPX_HeaderLen + 8] = {0};
    be_put16(out + kPPX_HeaderLen, 0x1402);
    EXPECT_EQ(PIO_Write_Sync(engine, out + kPPX_HeaderLen, 8, b_id, kPIO_RelayPort, saved), 0);
    auto got = relay.recv();
    ASSERT_EQ(got.size(), 36u);
    EXPECT_EQ(be_get16(got.data()), 0x1E00 | 9);
    EXPECT_EQ(got[kPPX_OffType], 3);  // forward, reverse direction
    EXPECT_EQ(be_get32(&got[kPPX_OffSrcAccount]), kMe);
    EXPECT_EQ(be_get32(&got[kPPX_OffSrcKey]), kMyKey);
    EXPECT_EQ(be_get32(&got[kPPX_OffDstAccount]), kB);
    EXPECT_EQ(be_get32(&got[kPPX_OffDstKey]), kKeyB);
    // A reply header for another id is refused.
    EXPECT_EQ(PIO_Write_Sync(engine, out + kPPX_HeaderLen, 8, b_id + 1, kPIO_RelayPort, saved), -1);

    // Once B is registered, its datagrams carry no saved header.
    ppx_register_ep(b_id, kPIO_RelayPort, 0);
    PIO_ppx_pt(engine);
    T_PpxSd e{};
    ASSERT_TRUE(ppx_select_sd_id(b_id, &e));
    EXPECT_EQ(e.relay_port, relay.port);
    r = deliver(d, kPIO_Loopback, relay.port);
    EXPECT_EQ(r->address, b_id);
    EXPECT_EQ(r->client_handle, 0u);
}

TEST_F(Relay, APeerInTheFirstProbedSlotIsReplacedAndReleasedPeersStayFound)
{
    UdpPeer relay;
    const uint32_t id1 = ppx_register_sd(1, 1, 0, 11, kPIO_Loopback, relay.port);
    PIO_ppx_pt(engine);
    T_PpxSd e{};
    ASSERT_TRUE(ppx_select_sd_id(id1, &e));
    EXPECT_EQ(e.key, 11u);
    // 257 + 2^30 probes the same first slot as 1 + 2^30.
    const uint32_t id2 = ppx_register_sd(1, 257, 0, 22, kPIO_Loopback, relay.port);
    PIO_ppx_pt(engine);
    EXPECT_TRUE(ppx_select_sd_id(id2, &e));
    EXPECT_FALSE(ppx_select_sd_id(id1, &e));
    uint8_t out[kPPX_HeaderLen + 4] = {0};
    EXPECT_EQ(PIO_Write_Sync(engine, out + kPPX_HeaderLen, 4, id1, kPIO_RelayPort, nullptr), -1);
    EXPECT_EQ(log.count("PIO_Write_PPX_Header addr not found"), 1);

    // A send to a registered peer gets its header in the room in front.
    EXPECT_EQ(PIO_Write_Sync(engine, out + kPPX_HeaderLen, 4, id2, kPIO_RelayPort, nullptr), 0);
    auto got = relay.recv();
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got[kPPX_OffType], 1);
    EXPECT_EQ(be_get32(&got[kPPX_OffDstAccount]), 257u);
    EXPECT_EQ(be_get32(&got[kPPX_OffDstKey]), 22u);

    ppx_unregister_sd(id2);
    PIO_ppx_pt(engine);
    ASSERT_TRUE(ppx_select_sd_id(id2, &e));
    EXPECT_EQ(e.flags & 1, 1);
    EXPECT_EQ(ppx_register_sd(1, 0, 0, 1, kPIO_Loopback, relay.port), 0u);  // no account
}

}  // namespace
