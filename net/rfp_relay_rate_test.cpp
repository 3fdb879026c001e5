// A hop's rate behind a relay's forwarding limiter, on the fake clock: the
// engine offers 1 Mbit/s of data to a next hop as its bucket admits it;
// every datagram it sends that way (data and probes) goes through the real
// relay and its limiter, and the far end answers each probe that got through
// with what it received. The limiter's counts tell at once whether a
// datagram was forwarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_probes.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/net/net_fakes.h"
#include "tests/support/net/relay_datagram.h"
#include "tests/support/net/udp_peer.h"

namespace {

const uint32_t kFar = 0x0A000005;
const uint16_t kPort = 9940;
const uint32_t kA = 1001, kB = 1002, kDom = 7, kKeyA = 0xA1A1, kKeyB = 0xB2B2;
const uint32_t kMe = 3003, kMyKey = 0xC3C3;
const uint32_t kOfferedBytesPerTick = 1250;  // 1 Mbit/s in 10-ms ticks
const uint32_t kData = 1400;

struct Datagram {
    std::vector<uint8_t> bytes;
};
std::deque<Datagram> g_out;  // what the engine sent towards the hop

void tap(const uint8_t* p, uint32_t length, uint32_t address, uint16_t port)
{
    if (address == kFar && port == kPort) g_out.push_back({std::vector<uint8_t>(p, p + length)});
}

void ignore_read(T_udpRead* r) { UDP_I_Return_TCP(kRet_ControlDone, r); }

class RelayRate : public ::testing::Test {
protected:
    LogCapture log;
    T_PioStream* engine = nullptr;  // the engine's reads, without socket
    T_PioStream* relay = nullptr;   // the relay's stream: forwarding sends through it
    T_PioStream* in = nullptr;      // buffers in which datagrams reach the relay
    UdpPeer far;                    // where the relay forwards to
    T_dbND* nd = nullptr;
    uint32_t far_received = 0;
    uint32_t credit = 0;

    void SetUp() override
    {
        net_fake::reset();
        host_clock_fake_on(5000);
        OT_Init();
        UDP_Init();
        PIO_Init(kPIO_Loopback);
        ASSERT_EQ(RFP_Init_Tables(kPort), 0);
        RFP_SetSendTap(tap);
        g_out.clear();
        engine = PIO_OpenStream(nullptr, RFP_I_ReadPacket, nullptr, nullptr, 10, 16);
        uint16_t port = 0;
        relay = PIO_OpenStream(&port, ignore_read, nullptr, nullptr, 10, 4);
        ASSERT_NE(relay->udp, nullptr);
        in = PIO_OpenStream(nullptr, ignore_read, nullptr, nullptr, 10, 32);
        ppx_init(relay);
        ppx_set_account(kMe, kDom, kMyKey);
        ASSERT_TRUE(ppx_insert_dst(kA, kDom, kKeyA, false, kPIO_Loopback, 4444));  // where its datagrams come from
        ASSERT_TRUE(ppx_insert_dst(kB, kDom, kKeyB, false, kPIO_Loopback, far.port));
        ppx_bw_set_kbps(0);
        nd = RFP_Create_dbND(kFar, kPort);
        ASSERT_NE(nd, nullptr);
        nd->forwarding = 1;
    }
    void TearDown() override
    {
        RFP_SetSendTap(nullptr);
        ppx_shutdown();
        PIO_CloseStreamBegin(relay);
        PIO_CloseStream(relay);
        PIO_CloseStream(in);
        PIO_CloseStream(engine);
        RFP_Shutdown_Tables();
        PIO_Shutdown();
        UDP_Shutdown();
        host_clock_fake_off();
    }

    // One datagram through the relay; true when its limiter let it pass.
    bool through_relay(const std::vector<uint8_t>& d)
    {
        std::vector<uint8_t> w =
            relay_datagram(1, kA, kDom, kKeyA, kB, kDom, kKeyB, static_cast<uint32_t>(d.size()));
        memcpy(&w[kPPX_HeaderLen], d.data(), d.size());
        T_PpxBwCounts before, after;
        ppx_bw_counts(&before);
        T_udpRead* r = PIO_udpRead_Get(in);
        if (!r) ADD_FAILURE() << "relay buffers all held";
        if (!r) return false;
        memcpy(r->payload, w.data(), w.size());
        PIO_Read_Complete(r, static_cast<int32_t>(w.size()), kPIO_Loopback, 4444, 0);
        ppx_bw_counts(&after);
        return after.dropped == before.dropped;
    }

    // The far end: counts what arrived and answers each probe at once.
    void far_end(const std::vector<uint8_t>& d)
    {
        far_received += static_cast<uint32_t>(d.size());
        if (RFP_Kind(be_get16(d.data())) != kRFP_BWM) return;
        uint8_t bwr[kBWR_Size] = {};
        be_put16(bwr, kBWR_Word);
        memcpy(bwr + kBWR_Time, &d[kBWM_Time], 8);
        be_put32(bwr + kBWR_Arrival, rfp_now());
        be_put32(bwr + kBWR_Recv, far_received);
        T_udpRead* r = PIO_udpRead_Get(engine);
        memcpy(r->data, bwr, sizeof bwr);
        r->length = sizeof bwr;
        r->address = kFar;
        r->port = kPort;
        r->arrival = rfp_now();
        PIO_udpRead_Read(engine, r);
    }

    // Ten ms: the engine's tick, the data its bucket admits, the path.
    void tick()
    {
        host_clock_fake_advance(10);
        RFP_Maint(0);
        credit = std::min(credit + kOfferedBytesPerTick, 4 * kData);
        while (credit >= kData) {
            credit -= kData;
            // Data the bucket has no room for is lost, as late media is.
            if (rfp_bw_level(&nd->bw.bucket) < int32_t{kData * 8}) continue;
            RFP_BW_I_dbND_Sent(nd, kData, true);
            std::vector<uint8_t> p(kData, 0);
            be_put16(p.data(), RFP_Word(0, kData));
            g_out.push_back({p});
        }
        // What the engine sends while this tick's answers arrive leaves on
        // the next tick: the path takes 10 ms.
        std::deque<Datagram> now;
        now.swap(g_out);
        for (const Datagram& d : now)
            if (through_relay(d.bytes)) far_end(d.bytes);
    }

    // Seconds until the hop's rate passes the limit the way wanted (at most limit_s).
    int seconds_until(bool below, uint32_t bps, int limit_s)
    {
        for (int t = 0; t < limit_s * 100; ++t) {
            tick();
            if (below ? nd->bw.rate < bps : nd->bw.rate > bps) return t / 100;
        }
        return -1;
    }
};

TEST_F(RelayRate, HopRateFollowsTheRelayLimitDownAndUpAgain)
{
    const uint32_t k300 = 300 * 1024;
    // A path of 1.25 Mbit/s: the fast start and the steady steps carry the
    // hop to about what is offered.
    ppx_bw_set_kbps(1250);
    EXPECT_GE(seconds_until(false, 1000000, 60), 0) << nd->bw.rate;
    for (int t = 0; t < 2000; ++t) tick();
    // The fast start left the hop near 1.9 Mbit/s; each report loses it at
    // most a quarter (q is taken as at least 750), and reports come every
    // five seconds or so: seven steps.
    EXPECT_GT(nd->bw.rate, 1500000u);
    ppx_bw_set_kbps(300);
    const int down = seconds_until(true, k300, 45);
    EXPECT_GE(down, 0) << nd->bw.rate;
    // It stays near the limit: not above it for long, not at the floor.
    uint32_t highest = 0;
    for (int t = 0; t < 3000; ++t) {
        tick();
        highest = std::max(highest, nd->bw.rate);
    }
    EXPECT_LT(highest, 2 * k300);
    EXPECT_GT(nd->bw.rate, 100u * 1024);
    ppx_bw_set_kbps(0);
    const int up = seconds_until(false, k300, 60);
    EXPECT_GE(up, 0) << nd->bw.rate;
    RecordProperty("seconds_down", down);
    RecordProperty("seconds_up", up);
}

}  // namespace
