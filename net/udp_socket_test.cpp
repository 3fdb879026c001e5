#include "net/udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/common/log_capture.h"
#include "tests/support/net/net_fakes.h"
#include "tests/support/net/udp_peer.h"

namespace {

const uint32_t kLoop = 0x7F000001;

// The layer above, recording what the receive thread hands it. It lends
// distinct buffers from a few slots (the receive thread may hold several at
// once) and frees a slot when its buffer comes back.
struct Above;
struct Slot {
    Above* above = nullptr;
    bool used = false;
    uint8_t buf[1500];
};
struct Got {
    std::vector<uint8_t> data;
    uint16_t port;
};
struct Above {
    std::mutex lock;
    std::vector<Got> got;
    std::atomic<int> refuse_next{0};  // lend no buffer for this many datagrams
    std::atomic<int> periodic_runs{0};
    static const int kSlots = 40;
    Slot slots[kSlots];
    std::atomic<int> lendable{kSlots};  // slots the layer above may lend
    std::atomic<int32_t> period_ms{20};  // read by the receive thread

    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return got.size();
    }
    bool wait_for(size_t n, int ms = 3000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (count() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count() >= n;
    }
};

void above_begin(void* user, void** handle, uint8_t** buffer, uint32_t* size)
{
    auto* a = static_cast<Above*>(user);
    *handle = nullptr;
    if (a->refuse_next.load() > 0) {
        a->refuse_next--;
        return;
    }
    for (int i = 0; i < a->lendable; ++i) {
        Slot& sl = a->slots[i];
        if (sl.used) continue;
        sl.used = true;
        sl.above = a;
        *handle = &sl;
        *buffer = sl.buf;
        *size = sizeof sl.buf;
        return;
    }
}

void above_complete(void* handle, int32_t length, uint32_t, uint16_t port, int32_t)
{
    auto* sl = static_cast<Slot*>(handle);
    Above* a = sl->above;
    if (length >= 0) {
        std::lock_guard<std::mutex> g(a->lock);
        a->got.push_back({std::vector<uint8_t>(sl->buf, sl->buf + length), port});
    }
    sl->used = false;  // lent for a read that found nothing queued, or consumed
}

int32_t above_periodic(void* user)
{
    auto* a = static_cast<Above*>(user);
    a->periodic_runs++;
    return a->period_ms;
}

class UdpSocket : public ::testing::Test {
protected:
    LogCapture log;  // the log of the whole test, from every thread
    void SetUp() override
    {
        UDP_Init();
        uint16_t port = 0;
        s = UDP_OpenStream(0, &port, &above, above_begin, above_complete, above_periodic);
        ASSERT_NE(s, nullptr);
        this->port = port;
    }
    void TearDown() override
    {
        net_fake::block_sends(false);
        udp_set_sendto(nullptr);
        UDP_CloseStreamBegin(s);
        UDP_CloseStream(s);
        UDP_Shutdown();
    }
    Above above;
    T_UdpStream* s = nullptr;
    uint16_t port = 0;
};

TEST_F(UdpSocket, PortZeroBindsASystemPortThatGetEPReports)
{
    EXPECT_NE(port, 0);
    uint32_t a = 1;
    uint16_t p = 0;
    EXPECT_EQ(UDP_GetEP(s, &a, &p), 1);
    EXPECT_EQ(p, port);
    EXPECT_EQ(UDP_GetEP(nullptr, &a, &p), 0);
    EXPECT_EQ(p, 0);
}

TEST_F(UdpSocket, DatagramWithoutABufferIsDroppedAndTheNextReadNormally)
{
    above.refuse_next = 1;
    UdpPeer peer;
    ASSERT_TRUE(peer.send(port, "first", 5));
    ASSERT_TRUE(peer.send(port, "second", 6));
    ASSERT_TRUE(above.wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard<std::mutex> g(above.lock);
    ASSERT_EQ(above.got.size(), 1u);
    EXPECT_EQ(std::string(above.got[0].data.begin(), above.got[0].data.end()), "second");
}

// The receive thread reads several datagrams per call: each must land in its
// own buffer with its own sender, in arrival order, across many wakes, and
// running short of buffers mid-batch must not drop what the layer above can
// take once the read ones are handed back.
TEST_F(UdpSocket, BurstsArriveWholeInOrderWithTheirSendersEvenWithFewBuffers)
{
    for (int lendable : {Above::kSlots, 3}) {
        {
            std::lock_guard<std::mutex> g(above.lock);
            above.got.clear();
        }
        above.lendable = lendable;  // the thread is idle in select: no datagram queued
        UdpPeer a, b;
        const int kN = 100;
        for (int i = 0; i < kN; ++i) {
            uint8_t d[64];
            memset(d, i, sizeof d);
            const UdpPeer& from = i % 3 == 0 ? b : a;
            ASSERT_TRUE(from.send(port, d, 1 + static_cast<uint32_t>(i % 64)));
        }
        ASSERT_TRUE(above.wait_for(kN)) << lendable << ": " << above.count();
        std::lock_guard<std::mutex> g(above.lock);
        ASSERT_EQ(above.got.size(), size_t{kN});
        for (int i = 0; i < kN; ++i) {
            const Got& got = above.got[i];
            EXPECT_EQ(got.data, std::vector<uint8_t>(1 + i % 64, static_cast<uint8_t>(i)))
                << lendable << " " << i;
            EXPECT_EQ(got.port, i % 3 == 0 ? b.port : a.port) << lendable << " " << i;
        }
    }
}

struct Completions {
    std::mutex lock;
    std::vector<std::pair<int, int32_t>> done;  // (user index, result)
};
Completions g_completions;
int g_users[64];

int32_t record_done(void* user, int32_t result)
{
    std::lock_guard<std::mutex> g(g_completions.lock);
    g_completions.done.emplace_back(static_cast<int>(static_cast<int*>(user) - g_users), result);
    return result;
}

TEST_F(UdpSocket, ThirtyThreeBlockedWritesParkThirtyTwoAndFlushInOrder)
{
    g_completions.done.clear();
    UdpPeer far;
    // Static: parked writes point into it, and must stay valid even when an
    // assertion below ends the test before they are flushed.
    static uint8_t data[33][4];
    net_fake::block_sends(true);
    for (int i = 0; i < 33; ++i) {
        memcpy(data[i], &i, 4);
        T_UdpWriteResult r = UDP_Queue_Write(s, record_done, &g_users[i], data[i], 4, kLoop, far.port);
        EXPECT_TRUE(r.taken) << i;
        EXPECT_EQ(r.result, i < 32 ? 0 : kUDP_NoPending) << i;
    }
    {
        std::lock_guard<std::mutex> g(g_completions.lock);
        ASSERT_EQ(g_completions.done.size(), 1u);  // only the 33rd, at once
        EXPECT_EQ(g_completions.done[0], std::make_pair(32, int32_t{kUDP_NoPending}));
    }
    // The receive thread retries while the socket still would block: the
    // first parked write stays first.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
        std::lock_guard<std::mutex> g(g_completions.lock);
        EXPECT_EQ(g_completions.done.size(), 1u);
    }
    net_fake::block_sends(false);
    for (int i = 0; i < 32; ++i) {
        auto d = far.recv(5000);
        ASSERT_EQ(d.size(), 4u) << i;
        int v;
        memcpy(&v, d.data(), 4);
        EXPECT_EQ(v, i);
    }
    // A write's completion runs just after its datagram left, so the last
    // one may still be on its way when the datagram has already arrived.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard<std::mutex> g(g_completions.lock);
            if (g_completions.done.size() >= 33u) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(g_completions.lock);
    ASSERT_EQ(g_completions.done.size(), 33u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(g_completions.done[i + 1], std::make_pair(i, 0));
}

TEST_F(UdpSocket, WritesToAClosingStreamAreRefused)
{
    UdpPeer far;
    EXPECT_EQ(UDP_Write_Sync(s, reinterpret_cast<const uint8_t*>("x"), 1, kLoop, far.port), 0);
    UDP_CloseStreamBegin(s);
    EXPECT_EQ(UDP_Write_Sync(s, reinterpret_cast<const uint8_t*>("x"), 1, kLoop, far.port), -1);
    EXPECT_FALSE(UDP_Queue_Write(s, record_done, &g_users[0],
                                 reinterpret_cast<const uint8_t*>("x"), 1, kLoop, far.port)
                     .taken);
}

TEST_F(UdpSocket, CloseEndsTheThreadWithinOnePeriodWithoutTraffic)
{
    above.period_ms = 100;
    // Wait for a wake that began after the period was set (the first select
    // waits up to 1000 ms; more on a loaded machine), so the thread now
    // waits 100 ms at a time.
    const int runs_before = above.periodic_runs.load();
    for (int i = 0; i < 1000 && above.periodic_runs.load() <= runs_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(above.periodic_runs.load(), runs_before);
    auto t0 = std::chrono::steady_clock::now();
    UDP_CloseStreamBegin(s);
    UDP_CloseStream(s);
    s = nullptr;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0)
                  .count();
    EXPECT_LT(ms, 500);
}

TEST(UdpNames, DottedAddressesParseOrFail)
{
    struct Case { const char* text; bool ok; uint32_t address; uint16_t port; };
    const Case cases[] = {
        {"10.0.0.1", true, 0x0A000001, 0},
        {"10.0.0.1:9940", true, 0x0A000001, 9940},
        {"192.168.1.255 rest", true, 0xC0A801FF, 0},
        {"1..2.", true, 0x01000200, 0},  // empty groups count as 0
        {"10.0.0.256", false, 0, 0},
        {"10.0.0", false, 0, 0},
        {"10.0.0.1:65536", false, 0, 0},
        {"10.0.0.1x", false, 0, 0},
        {"host.example", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t a = 0;
        uint16_t p = 0;
        EXPECT_EQ(DNS_DotNotationToIP(c.text, &a, &p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.address) << c.text;
            EXPECT_EQ(p, c.port) << c.text;
        }
    }
}

bool wait_lookup(T_UdpLookup* r)
{
    for (int i = 0; i < 1000 && !r->done; ++i) {
        UDP_Resolve_Addr_Cont(r);
        if (!r->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return r->done;
}

TEST(UdpNames, LookupsResolveAtOnceOnAThreadOrFail)
{
    T_UdpLookup r{};
    ASSERT_TRUE(UDP_Resolve_Addr("10.0.0.1:9940", &r));
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.numeric);
    EXPECT_EQ(r.address, 0x0A000001u);
    EXPECT_EQ(r.port, 9940);

    EXPECT_FALSE(UDP_Resolve_Addr("somehost:70000", &r));

    ASSERT_TRUE(UDP_Resolve_Addr("localhost:80", &r));
    ASSERT_TRUE(wait_lookup(&r));
    EXPECT_EQ(r.address, 0x7F000001u);
    EXPECT_EQ(r.port, 80);
    EXPECT_FALSE(r.numeric);

    // Not a dotted address, so the name service is asked, and it fails.
    ASSERT_TRUE(UDP_Resolve_Addr("10.0.0.256", &r));
    ASSERT_TRUE(wait_lookup(&r));
    EXPECT_EQ(r.address, 0xFFFFFFFFu);
}

TEST(UdpNames, ACallerMayDropItsRecordWhileTheLookupRuns)
{
    auto* r = new T_UdpLookup{};
    ASSERT_TRUE(UDP_Resolve_Addr("localhost", r));
    UDP_Resolve_Addr_Cancel(r);
    delete r;  // the thread writes only its own record
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
