#include "net/pio_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_wait.h"
#include "tests/support/net/net_fakes.h"
#include "tests/support/net/udp_peer.h"

namespace {

std::atomic<int> g_reads{0};
void count_read(T_udpRead* r)
{
    g_reads++;
    UDP_I_Return_TCP(kRet_ControlDone, r);
}

class PioLocal : public ::testing::Test {
protected:
    LogCapture log;  // the log of the whole test, from every thread
    void SetUp() override
    {
        net_fake::reset();
        g_reads = 0;
        PIO_Init(0x7F000001);
        s = PIO_OpenStream(nullptr, count_read, nullptr, nullptr, 10, 4);
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override
    {
        PIO_CloseStream(s);
        PIO_Shutdown();
    }
    T_PioStream* s = nullptr;
};

TEST_F(PioLocal, FailedEmptyOrSourcelessReadsReturnWithReason4)
{
    struct Case { int32_t length; uint32_t address; int32_t error; uint8_t reason; };
    const Case cases[] = {{0, 0x0A000001, 0, kRet_ReadFailed},
                          {20, 0, 0, kRet_ReadFailed},
                          {-1, 0x0A000001, ECONNREFUSED, kRet_ReadFailed},
                          {20, 0x0A000001, 5, kRet_ReadFailed},
                          {-1, 0, EAGAIN, kRet_Unused}};  // lent, but nothing was queued
    for (const Case& c : cases) {
        T_udpRead* r = PIO_udpRead_Get(s);
        ASSERT_NE(r, nullptr);
        PIO_Read_Complete(r, c.length, c.address, 9940, c.error);
        EXPECT_EQ(r->reason, c.reason);
    }
    EXPECT_EQ(g_reads.load(), 0);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(s, &rc);
    EXPECT_EQ(rc.by_reason[kRet_ReadFailed], 4u);
    EXPECT_EQ(rc.lent, rc.returned);
}

TEST_F(PioLocal, ASecondReturnIsLoggedAndLeavesThePoolIntact)
{
    T_udpRead* r = PIO_udpRead_Get(s);
    PIO_udpRead_Return(s, r);
    PIO_udpRead_Return(s, r);
    EXPECT_EQ(log.count("Returning updRead already returned!"), 1);
    int32_t reads, writes, z1, z2, lf;
    PIO_GetPoolCounts(s, &reads, &writes, &z1, &z2, &lf);
    EXPECT_EQ(reads, 4);
    std::vector<T_udpRead*> all;
    while (T_udpRead* x = PIO_udpRead_Get(s)) all.push_back(x);
    EXPECT_EQ(all.size(), 4u);  // each buffer once, none twice
    for (auto* x : all) PIO_udpRead_Return(s, x);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(s, &rc);
    EXPECT_EQ(rc.double_returns, 1u);
    EXPECT_EQ(rc.by_reason[kRet_Unused], 5u);
}

std::vector<uint32_t> g_periodic_at;
void record_periodic(uint32_t now) { g_periodic_at.push_back(now); }

TEST(PioPeriodic, ALateTaskRunsOnceAndThenOnePeriodLater)
{
    host_clock_fake_on(1000);
    OT_Init();
    PIO_Init(0x7F000001);
    g_periodic_at.clear();
    T_PioStream* s = PIO_OpenStream(nullptr, count_read, nullptr, record_periodic, 10, 1);
    EXPECT_EQ(PIO_PT(s), 10);  // due at once
    host_clock_fake_advance(4);
    EXPECT_EQ(PIO_PT(s), 6);
    host_clock_fake_advance(6);
    EXPECT_EQ(PIO_PT(s), 10);
    host_clock_fake_advance(55);  // five periods late
    EXPECT_EQ(PIO_PT(s), 10);
    host_clock_fake_advance(10);
    EXPECT_EQ(PIO_PT(s), 10);
    EXPECT_EQ(g_periodic_at, (std::vector<uint32_t>{0, 10, 65, 75}));
    EXPECT_EQ(PIO_PT(nullptr), 10000);
    PIO_CloseStream(s);
    PIO_Shutdown();
    host_clock_fake_off();
}

// A run brought forward from another thread comes on the next pass, and
// the period restarts from it; a second request before that pass is one run.
TEST(PioPeriodic, ARunBroughtForwardComesAtOnceAndThePeriodRestartsFromIt)
{
    host_clock_fake_on(1000);
    OT_Init();
    PIO_Init(0x7F000001);
    g_periodic_at.clear();
    T_PioStream* s = PIO_OpenStream(nullptr, count_read, nullptr, record_periodic, 10, 1);
    EXPECT_EQ(PIO_PT(s), 10);
    host_clock_fake_advance(4);
    PIO_RunNow(s);
    PIO_RunNow(s);
    EXPECT_EQ(PIO_PT(s), 10);
    EXPECT_EQ(PIO_PT(s), 10);  // not again
    host_clock_fake_advance(8);
    EXPECT_EQ(PIO_PT(s), 2);
    host_clock_fake_advance(2);
    EXPECT_EQ(PIO_PT(s), 10);
    EXPECT_EQ(g_periodic_at, (std::vector<uint32_t>{0, 4, 14}));
    PIO_CloseStream(s);
    PIO_Shutdown();
    host_clock_fake_off();
}

// Engine streams with a socket and a receive thread.
std::atomic<int> g_forward_mode{0};
UdpPeer* g_dests[3];
T_PioStream* g_engine = nullptr;
std::atomic<T_udpRead*> g_held_read{nullptr};
std::atomic<uint32_t> g_read_length{0};  // of the last datagram handed on

// Forwards the datagram to three destinations and hands it to the client.
void forward_and_keep(T_udpRead* r)
{
    auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_LIFO(&gUDP_localFwd_Pool));
    r->lf_count++;
    lf->read = r;
    PIO_Write_MRead_Init(r);
    for (UdpPeer* d : g_dests) PIO_Write_MRead(r, r->data, r->length, g_engine, kPIO_Loopback, d->port);
    PIO_Write_MRead_Done(r);
    UDP_I_ReturnLF(lf);  // given back at once, finished on the next wake
    g_held_read = r;
    g_read_length = r->length;
    g_reads++;
}

// Wakes of the engine's receive thread, counted by its per-wake callback.
std::mutex g_wake_lock;
std::condition_variable g_woke;
uint64_t g_wakes = 0;

void note_wake()
{
    std::lock_guard<std::mutex> g(g_wake_lock);
    g_wakes++;
    g_woke.notify_all();
}

// Waits for n more wakes, until the deadline at most.
[[nodiscard]] bool wait_wakes(uint64_t n, std::chrono::steady_clock::time_point deadline = test_wait_deadline())
{
    std::unique_lock<std::mutex> g(g_wake_lock);
    const uint64_t goal = g_wakes + n;
    return g_woke.wait_until(g, deadline, [&] { return g_wakes >= goal; });
}

std::atomic<uint32_t> g_runs{0};   // of the engine stream's periodic callback
std::atomic<bool> g_busy{false};   // work handed over by the test's thread

// The owner's idle test of the resting tests: idle until a datagram is read
// or the test's thread hands over work. Each call counts as a wake, so that a
// waiter sees the stream start resting.
bool idle_until_work()
{
    const bool idle = g_reads.load() == 0 && !g_busy.load();
    note_wake();
    return idle;
}

class PioEngine : public ::testing::Test {
protected:
    LogCapture log;  // the log of the whole test, from every thread
    void SetUp() override
    {
        net_fake::reset();
        g_reads = 0;
        UDP_Init();
        PIO_Init(0x7F000001);
        for (auto& d : g_dests) d = new UdpPeer;
        uint16_t port = 0;
        g_engine = PIO_OpenStream(&port, reader(), note_wake, [](uint32_t) { g_runs++; }, 10, 8);
        ASSERT_NE(g_engine, nullptr);
        ASSERT_NE(g_engine->udp, nullptr);
        this->port = port;
    }
    void TearDown() override
    {
        net_fake::block_sends(false);
        udp_set_sendto(nullptr);
        PIO_CloseStreamBegin(g_engine);
        PIO_CloseStream(g_engine);
        for (auto& d : g_dests) delete d;
        PIO_Shutdown();
        UDP_Shutdown();
    }
    // Waits, wake by wake of the receive thread (at least one per period),
    // until f holds; false when it does not within the bound. The wake count
    // is read before f, so a wake that makes f true between the two is never
    // taken for an old one (a resting thread may not wake again).
    bool wait(const std::function<bool()>& f)
    {
        const auto deadline = test_wait_deadline();
        std::unique_lock<std::mutex> g(g_wake_lock);
        for (;;) {
            const uint64_t seen = g_wakes;
            g.unlock();
            if (f()) return true;
            g.lock();
            if (!g_woke.wait_until(g, deadline, [&] { return g_wakes != seen; })) return false;
        }
    }
    virtual T_PioRead reader() { return forward_and_keep; }
    uint16_t port = 0;
};

std::atomic<uint32_t> g_send_calls{0};

// A socket that refuses its 3rd and 4th datagram (would block).
long refuse_third_and_fourth(int fd, const void* data, unsigned long length, uint32_t address, uint16_t port)
{
    const uint32_t n = ++g_send_calls;
    if (n == 3 || n == 4) {
        errno = EAGAIN;
        return -1;
    }
    return net_fake::plain_sendto(fd, data, length, address, port);
}

TEST_F(PioEngine, SeveralDatagramsLeaveInOrderAndOneTheSocketRefusesIsParked)
{
    UdpPeer dest;
    uint8_t bytes[5][8] = {};
    T_UdpOut out[5];
    for (uint8_t i = 0; i < 5; i++) {
        bytes[i][0] = i;
        out[i] = T_UdpOut{bytes[i], 1u + i, kPIO_Loopback, dest.port};
    }
    ASSERT_EQ(PIO_Write_Many(g_engine, out, 5), 0);
    for (uint8_t i = 0; i < 5; i++) {
        const std::vector<uint8_t> got = dest.recv();
        ASSERT_EQ(got.size(), 1u + i);
        EXPECT_EQ(got[0], i);
    }

    // The third is refused in the batch and again on its own: it goes the
    // way of a refused single send (parked), and the rest follow it.
    g_send_calls = 0;
    udp_set_sendto(refuse_third_and_fourth);
    ASSERT_EQ(PIO_Write_Many(g_engine, out, 5), 0);
    std::vector<uint8_t> got;
    for (int i = 0; i < 5; i++) got.push_back(dest.recv().at(0));
    EXPECT_GE(g_send_calls.load(), 5u);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 1);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 1, 2, 3, 4})) << "each once: none lost to the refusals, none sent twice";
}

TEST_F(PioEngine, AForwardedBufferReturnsOnceAfterItsLastSend)
{
    // The sends would block: the client's record comes back first, the sends last.
    net_fake::block_sends(true);
    UdpPeer src;
    ASSERT_TRUE(src.send(port, "media", 5));
    ASSERT_TRUE(wait([] { return g_reads.load() == 1; }));
    T_udpRead* r = g_held_read.load();
    ASSERT_TRUE(wait_wakes(4));
    EXPECT_EQ(r->reason, kRet_Lent);
    net_fake::block_sends(false);
    for (UdpPeer* d : g_dests) EXPECT_EQ(d->recv().size(), 5u);
    T_PioReturnCounts rc;
    ASSERT_TRUE(wait([&] {
        PIO_GetReturnCounts(g_engine, &rc);
        return rc.by_reason[kRet_MultiReadDone] + rc.by_reason[kRet_LocalFwdDone] > 0;
    }));
    PIO_GetReturnCounts(g_engine, &rc);
    EXPECT_EQ(rc.by_reason[kRet_MultiReadDone], 1u);
    EXPECT_EQ(rc.by_reason[kRet_LocalFwdDone], 0u);
    EXPECT_EQ(rc.double_returns, 0u);
}

TEST_F(PioEngine, ABufferWhoseSendsEndFirstReturnsWithTheClientsRecord)
{
    UdpPeer src;
    ASSERT_TRUE(src.send(port, "media", 5));
    for (UdpPeer* d : g_dests) EXPECT_EQ(d->recv().size(), 5u);
    T_PioReturnCounts rc;
    ASSERT_TRUE(wait([&] {
        PIO_GetReturnCounts(g_engine, &rc);
        return rc.by_reason[kRet_MultiReadDone] + rc.by_reason[kRet_LocalFwdDone] > 0;
    }));
    EXPECT_EQ(rc.by_reason[kRet_LocalFwdDone], 1u);
    EXPECT_EQ(rc.by_reason[kRet_MultiReadDone], 0u);
}

// A datagram longer than a receive buffer is dropped with its own reason,
// never handed on cut; the next one arrives whole.
TEST_F(PioEngine, ADatagramTooLongForItsBufferIsDroppedNotCut)
{
    UdpPeer src;
    std::vector<uint8_t> big(kPIO_PayloadSize + 1, 0x55);
    ASSERT_TRUE(src.send(port, big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_TRUE(src.send(port, "media", 5));
    ASSERT_TRUE(wait([] { return g_reads.load() >= 1; }));
    EXPECT_EQ(g_read_length.load(), 5u);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(g_engine, &rc);
    EXPECT_EQ(rc.by_reason[kRet_Truncated], 1u);
}

TEST_F(PioEngine, EachReadIsStampedWithTheClockAfterItArrived)
{
    host_clock_fake_on(500000);
    UdpPeer src;
    uint32_t expect[2];
    for (int i = 0; i < 2; ++i) {
        expect[i] = ttp_os_time() / 10;
        ASSERT_TRUE(src.send(port, "media", 5));
        ASSERT_TRUE(wait([i] { return g_reads.load() == i + 1; }));
        EXPECT_EQ(g_held_read.load()->arrival, expect[i]) << i;
        host_clock_fake_advance(1230);  // a later read must not keep the old stamp
    }
    EXPECT_EQ(expect[1] - expect[0], 123u);
    host_clock_fake_off();
}

TEST_F(PioEngine, ABlockedSyncWriteIsSentLaterOrFailsWithoutASendBuffer)
{
    UdpPeer far;
    uint8_t d[32] = {1, 2, 3};
    net_fake::block_sends(true);
    EXPECT_EQ(PIO_Write_Sync(g_engine, d + 28, 4, kPIO_Loopback, far.port, nullptr), 0);
    EXPECT_EQ(gUDP_udpWrite_Pool.count.load(), static_cast<int32_t>(kPIO_WritePool) - 1);
    net_fake::block_sends(false);
    EXPECT_EQ(far.recv().size(), 4u);
    ASSERT_TRUE(wait([] { return gUDP_udpWrite_Pool.count.load() == int32_t{kPIO_WritePool}; }));

    std::vector<T_udpWrite*> all;
    while (T_udpWrite* w = UDP_I_Set_Write(d, 4)) all.push_back(w);
    EXPECT_EQ(all.size(), size_t{kPIO_WritePool});
    net_fake::block_sends(true);
    EXPECT_EQ(PIO_Write_Sync(g_engine, d + 28, 4, kPIO_Loopback, far.port, nullptr), -1);
    EXPECT_EQ(log.count("PIO_Write_Sync no write buffer"), 1);
    for (auto* w : all) UDP_I_Return_Write(w);
}

// A resting tick (an hour's rest here) waits for nothing but events: a
// datagram that makes the owner busy, or the owner's PIO_Wake after it handed
// work over from another thread, brings the 10-ms period back on that wake.
TEST_F(PioEngine, ARestingTickResumesOnADatagramOrAWake)
{
    g_busy = false;
    PIO_SetRest(g_engine, idle_until_work, 3600000);
    ASSERT_TRUE(wait([] { return g_engine->resting.load(); }));
    uint32_t runs = g_runs.load();
    UdpPeer src;
    ASSERT_TRUE(src.send(port, "media", 5));
    ASSERT_TRUE(wait([&] { return g_runs.load() >= runs + 2; }));
    EXPECT_FALSE(g_engine->resting.load());

    g_reads = 0;
    ASSERT_TRUE(wait([] { return g_engine->resting.load(); }));
    runs = g_runs.load();
    g_busy = true;
    PIO_Wake(g_engine);
    ASSERT_TRUE(wait([&] { return g_runs.load() >= runs + 2; }));
    EXPECT_FALSE(g_engine->resting.load());
    PIO_SetRest(g_engine, nullptr, 0);
}

}  // namespace

// Local-forward records: the engine's stream takes one per datagram and the
// client gives it back, on the receive thread or on its own.
std::atomic<bool> g_give_back_elsewhere{false};
std::atomic<uint32_t> g_no_record{0};
T_QU_Q g_handed;  // records the client gives back on the test's thread

void take_record(T_udpRead* r)
{
    T_localFwd* lf = PIO_Take_LF(r->owner);
    if (!lf) {
        g_no_record++;
        UDP_I_Return_TCP(kRet_NoLocalFwd, r);
    } else {
        r->lf_count++;
        lf->read = r;
        if (g_give_back_elsewhere)
            QU_I_Append_Q(&g_handed, lf);
        else
            UDP_I_ReturnLF(lf);
    }
    g_reads++;
}

class PioForward : public PioEngine {
protected:
    T_PioRead reader() override { return take_record; }
};

// Many more datagrams than records: every record goes round several times,
// each datagram's buffer comes back once with the client's record, and the
// records the receive thread keeps count as free and are back in the pool
// once the stream is closed.
TEST_F(PioForward, RecordsGoRoundAndAllComeHomeWhereverTheyAreGivenBack)
{
    const uint32_t kSends = 3 * kPIO_LocalFwdPool;
    const uint32_t kBurst = 4;  // fewer than the stream's buffers
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "given back on another thread" : "given back on the receive thread");
        g_give_back_elsewhere = elsewhere;
        g_no_record = 0;
        g_reads = 0;
        QU_Init_Q(&g_handed);
        T_PioReturnCounts before;
        PIO_GetReturnCounts(g_engine, &before);
        UdpPeer src;
        for (uint32_t sent = 0; sent < kSends;) {
            for (uint32_t i = 0; i < kBurst; ++i, ++sent) ASSERT_TRUE(src.send(port, "media", 5));
            ASSERT_TRUE(wait([&] { return g_reads.load() == static_cast<int>(sent); }));
            while (auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_Q(&g_handed))) UDP_I_ReturnLF(lf);
        }
        T_PioReturnCounts rc;
        ASSERT_TRUE(wait([&] {
            PIO_GetReturnCounts(g_engine, &rc);
            return PIO_LF_Free(g_engine) == int32_t{kPIO_LocalFwdPool} && rc.lent == rc.returned;
        }));
        EXPECT_EQ(g_no_record.load(), 0u);
        EXPECT_EQ(rc.by_reason[kRet_LocalFwdDone] - before.by_reason[kRet_LocalFwdDone], kSends);
        EXPECT_EQ(rc.double_returns, 0u);
        EXPECT_TRUE(PIO_AllHome(g_engine));
    }
    PIO_CloseStreamBegin(g_engine);
    PIO_CloseStream(g_engine);
    g_engine = nullptr;
    EXPECT_EQ(gUDP_localFwd_Pool.count.load(), int32_t{kPIO_LocalFwdPool});
    EXPECT_EQ(gUDP_localFwd_Complete.count.load(), 0);
}

// A sound or video thread asks for runs while the owner closes the socket:
// its wakes go to the open socket or nowhere, never to one being freed (the
// sanitizer builds see such a wake).
TEST(PioClose, WakesFromAnotherThreadWhileTheSocketClosesReachNoFreedSocket)
{
    UDP_Init();
    PIO_Init(0x7F000001);
    for (int round = 0; round < 40; ++round) {
        uint16_t port = 0;
        T_PioStream* s = PIO_OpenStream(&port, count_read, nullptr, [](uint32_t) {}, 10, 2);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->udp, nullptr);
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> asked{0};
        std::thread waker([&] {
            while (!stop.load(std::memory_order_acquire)) {
                s->run_now.store(false, std::memory_order_release);  // every call wakes
                PIO_RunNow(s);
                asked.fetch_add(1, std::memory_order_release);
            }
        });
        while (asked.load(std::memory_order_acquire) < 16) std::this_thread::yield();
        PIO_CloseStreamBegin(s);
        PIO_CloseSocket(s);
        EXPECT_EQ(s->udp, nullptr);
        const uint32_t at_close = asked.load(std::memory_order_acquire);
        while (asked.load(std::memory_order_acquire) < at_close + 16) std::this_thread::yield();
        stop.store(true, std::memory_order_release);
        waker.join();
        PIO_CloseSocket(s);  // closed already: nothing to do
        PIO_CloseStream(s);
    }
    PIO_Shutdown();
    UDP_Shutdown();
}
