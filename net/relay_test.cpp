#include "net/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_wait.h"
#include "tests/support/net/net_fakes.h"
#include "tests/support/net/relay_datagram.h"
#include "tests/support/net/udp_peer.h"

namespace {

const uint32_t kA = 1001, kB = 1002, kDom = 7, kKeyA = 0xA1A1, kKeyB = 0xB2B2;
const uint32_t kMe = 3003, kMyKey = 0xC3C3;
// A datagram the relay should have forwarded fails the test after this long
// instead of hanging it.
const int kWaitMs = static_cast<int>(std::chrono::milliseconds(kTestWaitBound).count());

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
    EXPECT_EQ(log.count("ppx_read_ppx_header bad hlen"), 1);  // once for the one sender
    // Nothing went to B: the next datagram it gets is a good one sent now.
    deliver(marker(kA, kKeyA, kB, kKeyB), 0x0A000001, 5000);
    EXPECT_EQ(b.recv().size(), kMarkerSize);
    T_PpxDst a{};
    ASSERT_TRUE(ppx_select_dst(kA, kDom, &a));
    EXPECT_EQ(a.address, 0x0A000001u);  // nothing learnt from stale bytes
    EXPECT_EQ(a.port, 5000);
    EXPECT_TRUE(g_engine_got.empty());
}

// A datagram passes between two registered clients, on either client's
// key, only when it comes from its source client's registered address.
TEST_F(Relay, ForwardsOnEitherKeyFromTheSourcesOwnAddressOnly)
{
    UdpPeer a, b;
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, 0, false, kPIO_Loopback, a.port));  // a target: no key
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));

    // A, keyless, writes to B on B's key.
    deliver(relay_datagram(1, kA, kDom, 0x1234, kB, kDom, kKeyB), kPIO_Loopback, a.port);
    auto got = b.recv(kWaitMs);
    ASSERT_EQ(got.size(), 36u);
    EXPECT_EQ(got[kPPX_OffType], 0);  // "to be forwarded" cleared
    // B replies on its own key (A has none).
    deliver(relay_datagram(3, kB, kDom, kKeyB, kA, kDom, 0), kPIO_Loopback, b.port);
    EXPECT_EQ(a.recv(kWaitMs).size(), 36u);

    struct Case { const char* name; std::vector<uint8_t> d; uint16_t from; const char* logged; };
    const Case cases[] = {
        {"neither key", relay_datagram(1, kA, kDom, 0, kB, kDom, 0xBAD), a.port, "key mismatch"},
        {"unknown destination", relay_datagram(1, kA, kDom, 0, 999, kDom, kKeyB), a.port, "dst account not found"},
        {"unknown source", relay_datagram(1, 998, kDom, 0, kB, kDom, kKeyB), a.port, "src account not found"},
        {"in A's name from elsewhere", relay_datagram(1, kA, kDom, 0, kB, kDom, kKeyB), 4444,
         "not from the src account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_udpRead* r = deliver(c.d, kPIO_Loopback, c.from);
        EXPECT_EQ(r->reason, kRet_ReadFailed);
        EXPECT_EQ(log.count(std::string("ppx_read_ppx_header ") + c.logged), 1);
        // Nothing went to B: the next datagram it gets is a good one sent now.
        deliver(marker(kA, 0, kB, kKeyB), kPIO_Loopback, a.port);
        EXPECT_EQ(b.recv(kWaitMs).size(), kMarkerSize);
    }
    EXPECT_EQ(log.count("BAD"), 0);  // no key reaches the log
}

// Nothing a relayed datagram holds moves a client, whatever its keys: every
// forwarded header carries its sender's key, so each peer of a client knows
// it. A peer that replays a client's header from its own socket, to move
// that client's traffic to itself, is refused whether the client is active,
// fresh (nothing forwarded from it yet) or idle for longer than the relay
// keeps an unseen client; the client keeps its address and its traffic.
TEST_F(Relay, NoRelayedDatagramMovesAClientOrSpeaksInItsName)
{
    host_clock_fake_on(10000);
    UdpPeer b, thief;
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));
    struct Case { const char* name; uint32_t account; bool spoke; uint32_t wait; };
    const Case cases[] = {{"active", 1011, true, 0},
                          {"fresh", 1012, false, 0},
                          {"idle past the relay's bound", 1013, true, kPPX_IdleMs + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPeer a;
        ASSERT_TRUE(ppx_insert_dst(c.account, kDom, kKeyA, false, kPIO_Loopback, a.port));
        const auto from_a = relay_datagram(1, c.account, kDom, kKeyA, kB, kDom, kKeyB);
        if (c.spoke) {
            deliver(from_a, kPIO_Loopback, a.port);
            EXPECT_EQ(b.recv(kWaitMs).size(), 36u);
        }
        host_clock_fake_advance(c.wait);
        ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));  // B stays in use
        // The thief sends on A's key, and on B's, in A's name.
        for (const auto& d : {from_a, relay_datagram(1, c.account, kDom, 0, kB, kDom, kKeyB)})
            EXPECT_EQ(deliver(d, kPIO_Loopback, thief.port)->reason, kRet_ReadFailed);
        T_PpxDst e{};
        ASSERT_TRUE(ppx_select_dst(c.account, kDom, &e));
        EXPECT_EQ(e.port, a.port);
        deliver(marker(kB, kKeyB, c.account, kKeyA), kPIO_Loopback, b.port);
        EXPECT_EQ(a.recv(kWaitMs).size(), kMarkerSize);
    }
}

// A client moves only when the main thread registers it again at its new
// address (its connection's authenticated address); until then its
// datagrams from there are refused, once logged however many come.
TEST_F(Relay, AClientMovesByItsRegistrationAndRefusalsAreLoggedOnce)
{
    UdpPeer a, a_moved, b;
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, kKeyA, false, kPIO_Loopback, a.port));
    ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, b.port));
    const auto from_a = relay_datagram(1, kA, kDom, kKeyA, kB, kDom, kKeyB);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(deliver(from_a, kPIO_Loopback, a_moved.port)->reason, kRet_ReadFailed);
    EXPECT_EQ(log.count("ppx_read_ppx_header not from the src account"), 1);
    ppx_activity_monitor(true, 0);
    EXPECT_EQ(log.count("ppx_activity_monitor refused 50 datagrams"), 1);

    ASSERT_TRUE(ppx_insert_dst(kA, kDom, 0, true, kPIO_Loopback, a_moved.port));
    T_PpxDst e{};
    ASSERT_TRUE(ppx_select_dst(kA, kDom, &e));
    EXPECT_EQ(e.key, kKeyA);  // a registration without a key keeps the key
    deliver(from_a, kPIO_Loopback, a_moved.port);
    EXPECT_EQ(b.recv(kWaitMs).size(), 36u);
    deliver(marker(kB, kKeyB, kA, kKeyA), kPIO_Loopback, b.port);
    EXPECT_EQ(a_moved.recv(kWaitMs).size(), kMarkerSize);
    // Its old address now speaks in its name no more.
    EXPECT_EQ(deliver(from_a, kPIO_Loopback, a.port)->reason, kRet_ReadFailed);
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
    ASSERT_TRUE(ppx_insert_dst(kA, kDom, kKeyA, false, kPIO_Loopback, 4444));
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
