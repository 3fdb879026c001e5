#include "net/rfp_engine.h"

#include <functional>
#include <thread>

#include "net/pio_streams.h"
#include "net/rfp_handlers.h"
#include "net/udp_socket.h"
#include "platform/timebase.h"
#include "tests/support/common/assert_death.h"
#include "tests/support/common/test_wait.h"
#include "tests/support/net/rfp_world.h"

namespace {

using namespace rfp_world;

class Engine : public World {};

// Neighbour kN1 asks for kSrc through this node; kUp announces it.
TEST_F(Engine, SilentSessionExpiresSixteenRepeatIntervalsAfterItsLastAnnouncement)
{
    route_middle(kN1);
    from(kN1, kPort, Req{}.bytes());
    ASSERT_EQ(sent_to(kUp, kPort, kRFP_REQ).size(), 1u);
    from(kUp, kPort, Saa{}.bytes());
    ASSERT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 1u);
    ASSERT_NE(session(), nullptr);
    EXPECT_TRUE(session()->active);

    // The destination keeps asking; the source falls silent for 80 s.
    for (int t = 0; t < 15; ++t) {
        advance(5000);
        from(kN1, kPort, Req{}.bytes());
    }
    advance(4000);  // 79 s
    ASSERT_NE(session(), nullptr);
    sent().clear();
    advance(2000);
    EXPECT_EQ(session(), nullptr);
    EXPECT_EQ(log.count("SAA timeout for S = "), 1);
    auto errs = sent_to(kN1, kPort, kRFP_ERR);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].bytes[18], kERR_SessionGone);
    EXPECT_EQ(be_get32(errs[0].bytes.data() + 12), kN1);  // the destination it ends
    EXPECT_EQ(be_get16(errs[0].bytes.data() + 16), kPort);
    // The source record goes at the next check.
    advance(1000);
    EXPECT_EQ(RFP_Find_dbS(kSrc, kPort), nullptr);
}

TEST_F(Engine, SilentDestinationExpiresAndTheOthersRequestGoesAtOnce)
{
    route_middle(kN1);
    route_middle(kN2);
    from(kN1, kPort, Req{}.bytes());
    from(kUp, kPort, Saa{}.bytes());
    Req r2;
    r2.repeat = 3;
    from(kN2, kPort, r2.bytes());
    ASSERT_EQ(session()->d_count, 2);
    // kN2 and the source stay; kN1 is silent from now.
    uint32_t t = 0;
    while (t < 79000) {
        advance(1000);
        t += 1000;
        if (t % 3000 == 0) from(kN2, kPort, r2.bytes());
        if (t % 5000 == 0) from(kUp, kPort, Saa{}.bytes());
    }
    ASSERT_NE(RFP_Find_dbD(session(), kN1, kPort), nullptr);
    sent().clear();
    advance(2000);
    EXPECT_EQ(RFP_Find_dbD(session(), kN1, kPort), nullptr);
    EXPECT_EQ(log.count("REQ timeout for D = "), 1);
    // kN2's own request leaves at that check, behind the RCA that cancels
    // the consolidated one upstream.
    auto up = sent_to(kUp, kPort, kRFP_RCA);
    ASSERT_GE(up.size(), 1u);
    const auto& d = up[0].bytes;
    const uint32_t req_at = kRCA_Dests + d[kRCA_N] * kRCA_DestSize;
    ASSERT_EQ(d[kRCA_M], 1);
    ASSERT_GE(d.size(), req_at + kREQ_AckArea);
    EXPECT_EQ(be_get32(d.data() + req_at + kHead_DAddr), kN2);
    EXPECT_EQ(d[req_at + kREQ_Repeat], 3);
}

TEST_F(Engine, LocalDestinationLivesTwoHundredFortySecondsWithoutRequests)
{
    RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, kSelf, kPort, kUp, kPort, 0, 0);
    RFP_Local_WriteREQ(Req{}.bytes().data(), 77, 0, 0, nullptr);
    wake();
    ASSERT_EQ(sent_to(kUp, kPort, kRFP_REQ).size(), 1u);
    from(kUp, kPort, Saa{}.bytes());
    EXPECT_EQ(drain_client().size(), 1u);  // the announcement
    for (int t = 0; t < 47; ++t) {
        advance(5000);
        from(kUp, kPort, Saa{}.bytes());
    }
    advance(4000);  // 239 s
    ASSERT_NE(RFP_Find_dbD(session(), kSelf, kPort), nullptr);
    sent().clear();
    advance(2000);
    EXPECT_EQ(session(), nullptr);
    // The session ends upstream with a one-destination cancel.
    auto rca = sent_to(kUp, kPort, kRFP_RCA);
    ASSERT_EQ(rca.size(), 1u);
    EXPECT_EQ(rca[0].bytes.size(), 24u);
}

TEST_F(Engine, TwentyFirstSourceIsRefused)
{
    for (uint32_t i = 0; i < kRFP_PoolS; ++i) {
        Req r;
        r.s = kSrc + 0x100 + i;
        from(kN1, kPort, r.bytes());
    }
    EXPECT_TRUE(sent_to(kN1, kPort, kRFP_ERR).empty());
    Req r21;
    r21.s = kSrc + 0x200;
    from(kN1, kPort, r21.bytes());
    auto errs = sent_to(kN1, kPort, kRFP_ERR);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].bytes[18], kERR_NoEntry);
    EXPECT_EQ(RFP_Find_dbS(r21.s, kPort), nullptr);
}

TEST_F(Engine, EveryLocalAliasFindsTheOneLocalSourceRecord)
{
    RFP_Set_LAddr(0x0A0000AA, 5000);
    T_dbS* s = RFP_Create_dbS(0x0A0000AA, 5000);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->local);
    EXPECT_EQ(RFP_Find_dbS(kSelf, kPort), s);
    EXPECT_EQ(RFP_Find_dbS(kN1, kPort), nullptr);
}

// A table record unlinked when it is not on its list (here: deleted twice)
// would cut the list at its head and lose every record after it.
using EngineDeathTest = Engine;

TEST_F(EngineDeathTest, RecordDeletedTwiceStops)
{
    T_dbNS* kept = RFP_Create_dbNS(kN1, kPort);
    T_dbNS* gone = RFP_Create_dbNS(kN1 + 1, kPort);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(gone, nullptr);
    RFP_Delete_dbNS(gone);
    DK_EXPECT_ASSERT("\\*head == r", RFP_Delete_dbNS(gone));
    EXPECT_EQ(RFP_Find_dbNS(kN1, kPort), kept);
}

TEST_F(Engine, FifthForwardingAddressReplacesTheFourth)
{
    T_dbS* s = RFP_Create_dbS(kSrc, kPort);
    for (uint32_t a = 1; a <= 4; ++a) RFP_FAddr_Set(s, a, 10);
    // A hit moves to the front; the others move down one.
    EXPECT_TRUE(RFP_FAddr_Get(s, 3, 10));
    EXPECT_EQ(s->faddr[0], 3u);
    EXPECT_EQ(s->faddr[1], 1u);
    EXPECT_EQ(s->faddr[3], 4u);
    RFP_FAddr_Set(s, 5, 10);
    EXPECT_EQ(s->faddr[3], 5u);
    EXPECT_FALSE(RFP_FAddr_Get(s, 4, 10));
    EXPECT_TRUE(RFP_FAddr_Get(s, 1, 10));
}


// The engine's own tick on a socket-less stream: PIO_PT stands for each wake
// of the receive thread and returns the wait it asks for.
class EngineTick : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        PIO_CloseStream(stream);
        stream = PIO_OpenStream(nullptr, RFP_I_ReadPacket, RFP_DT, [](uint32_t now) { RFP_Maint(now); }, 10, 8);
        ASSERT_NE(stream, nullptr);
        gRFP_Stream = stream;
        PIO_SetRest(stream, RFP_Idle, kRFP_RestMs);
    }
    void TearDown() override
    {
        gRFP_Stream = nullptr;
        World::TearDown();
    }
};

// With nothing to do the tick waits 200 ms; work that arrives on a wake
// (a neighbour's request that makes a destination, or the client's
// request that makes a session from the main thread) brings the 10-ms
// tick back on that wake, and the tick rests again once the work is gone.
TEST_F(EngineTick, AnIdleTickRestsUntilWorkArrives)
{
    struct Case {
        const char* what;
        std::function<void()> work;
    };
    const Case cases[] = {
        {"a request from a neighbour", [this] { from(kN1, kPort, Req{}.bytes()); }},
        {"the client's request", [] { RFP_Local_WriteREQ(Req{}.bytes().data(), 0, 0, 0, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RFP_Idle());
        const uint32_t ran = net_fake::count(net_fake::kUserPT);
        host_clock_fake_advance(kRFP_RestMs);
        EXPECT_EQ(PIO_PT(stream), int32_t{kRFP_RestMs});
        EXPECT_EQ(net_fake::count(net_fake::kUserPT), ran + 1);
        host_clock_fake_advance(30);
        EXPECT_EQ(PIO_PT(stream), int32_t{kRFP_RestMs} - 30);  // a wake with nothing to do
        EXPECT_EQ(net_fake::count(net_fake::kUserPT), ran + 1);
        c.work();
        EXPECT_EQ(PIO_PT(stream), 10);  // the tick ran on this wake
        EXPECT_EQ(net_fake::count(net_fake::kUserPT), ran + 2);
        EXPECT_NE(gdbSListHead, nullptr);
        host_clock_fake_advance(10);
        EXPECT_EQ(PIO_PT(stream), 10);
        // The session and its network source expire; then the tick rests.
        for (int i = 0; i < 400 && !RFP_Idle(); ++i) {
            host_clock_fake_advance(1000);
            PIO_PT(stream);
        }
        ASSERT_TRUE(RFP_Idle());
    }
}

// Every structure the tick walks keeps it busy: a receive buffer the client
// still holds, and a control record queued without a wake yet.
TEST_F(EngineTick, HeldBuffersAndQueuedRecordsKeepTheTickBusy)
{
    ASSERT_TRUE(RFP_Idle());
    T_udpRead* r = PIO_udpRead_Get(stream);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(RFP_Idle());
    EXPECT_EQ(PIO_PT(stream), 10);
    PIO_udpRead_Return(stream, r);
    EXPECT_TRUE(RFP_Idle());
    RFP_Local_WriteSAA(Saa{}.bytes().data(), nullptr);
    EXPECT_FALSE(RFP_Idle());
}

// The real stream on the loopback: its receive thread ticks from the
// moment it opens, each tick reading and rescheduling the engine's clocks,
// while the main thread is still returning from the start. Nothing the tick
// reads may be written by the start after the thread is running (a
// ThreadSanitizer build reports it if it is).
TEST(EngineStart, TheReceiveThreadTicksFromTheOpeningOnWhatTheStartSetBeforeIt)
{
    net_fake::reset();
    OT_Init();
    UDP_Init();
    PIO_Init(kPIO_Loopback);
    ASSERT_EQ(RFP_Init_Tables(kRFP_DefaultPort), 0);
    uint16_t port = 0;
    ASSERT_EQ(RFP_Init_Stream(&port), 0);
    EXPECT_NE(port, 0);
    EXPECT_EQ(gRFP_port.load(), port);
    const uint32_t ticks = net_fake::count(net_fake::kUserPT);
    const auto until = test_wait_deadline();
    while (net_fake::count(net_fake::kUserPT) < ticks + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_GE(net_fake::count(net_fake::kUserPT), ticks + 3) << "the receive thread's tick did not run";
    RFP_ShutdownBegin();
    RFP_Shutdown();
    EXPECT_EQ(gRFP_Stream, nullptr);
    PIO_Shutdown();
    UDP_Shutdown();
}

}  // namespace
