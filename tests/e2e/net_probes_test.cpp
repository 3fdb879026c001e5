// Two processes on 127.0.0.1: this one probes a next hop that runs in a
// child, and the child's engine answers. The prober runs on the fake clock,
// stepped by the test; its receive thread does all the engine's work and
// publishes what it saw, and the test waits on those events (and on the
// far end's answers) before it lets time move on. The far end is stopped
// with SIGSTOP to see the hop paused after five unanswered probes, and
// continued to see it resume.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "host/clock.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_probes.h"
#include "tests/e2e/net_node.h"
#include "tests/support/common/test_wait.h"

namespace {

const uint32_t kLo = kPIO_Loopback;
const uint32_t kStepMs = 100;
const uint32_t kDataBytes = 1400;

// Receive-thread state of the prober; the atomics are what the test reads.
struct Prober {
    T_dbND* nd = nullptr;
    uint32_t seen_probes = 0;
    std::atomic<uint16_t> far_port{0};
    std::atomic<uint32_t> ran_at{0};       // ms of the last maintenance run
    std::atomic<uint32_t> probes{0};       // probes sent so far
    std::atomic<uint32_t> answered{0};     // probes sent when the latest one was answered
    std::array<std::atomic<uint32_t>, 64> sizes{};
    std::atomic<uint32_t> paused{0};
    std::atomic<uint32_t> unanswered_at_pause{0};
    std::atomic<uint32_t> data{0};         // 1400-byte packets sent
    std::atomic<uint32_t> packet_size{0};
    // The test waits here for the atomics to move; the receive thread
    // notifies after each store it waits for.
    std::mutex lock;
    std::condition_variable changed;

    void notify()
    {
        { std::lock_guard<std::mutex> g(lock); }
        changed.notify_all();
    }
    // Waits until done holds; false when it does not within the bound.
    bool wait(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_until(g, test_wait_deadline(), done);
    }
};
Prober g_p;

// Every probe the engine sent since the last look.
void note_probes()
{
    if (!g_p.nd) return;
    const uint32_t n = g_p.nd->bw.probes_sent;
    for (; g_p.seen_probes < n; ++g_p.seen_probes)
        if (g_p.seen_probes < g_p.sizes.size()) g_p.sizes[g_p.seen_probes].store(g_p.nd->bw.last_probe_size);
    g_p.probes.store(n);
    g_p.notify();
}

void prober_read(T_udpRead* r)
{
    T_dbND* nd = g_p.nd;
    const bool latest_answer = nd && r->length == kBWR_Size && be_get16(r->data) == kBWR_Word &&
                               be_get32(r->data + kBWR_Time) == nd->bw.last_probe_time;
    const uint32_t sent = nd ? nd->bw.probes_sent : 0;
    RFP_I_ReadPacket(r);
    if (latest_answer) {
        g_p.answered.store(sent);
        g_p.notify();
    }
    note_probes();
}

// The engine's tick, then as much data as the hop's bucket lets go, as
// admission would.
void prober_tick(uint32_t now)
{
    if (!g_p.nd && g_p.far_port.load()) g_p.nd = RFP_Create_dbND(kLo, g_p.far_port.load());
    RFP_Maint(now);
    T_dbND* nd = g_p.nd;
    if (nd) {
        static uint8_t packet[kDataBytes];  // kind 0: the far end counts and drops it
        be_put16(packet, RFP_Word(0, kDataBytes));
        for (int i = 0; i < 8 && !nd->bw.mtu_probe && gRFP_transmit_packet_size == kDataBytes &&
                        !nd->bw.bucket.paused &&
                        rfp_bw_level(&nd->bw.bucket) >= int32_t{kDataBytes * 8};
             ++i) {
            RFP_BW_I_dbND_Sent(nd, kDataBytes, true);
            rfp_send(packet, kDataBytes, nd->address, nd->port);
            g_p.data.fetch_add(1);
        }
        const uint32_t paused = nd->bw.bucket.paused;
        if (paused && !g_p.paused.load())
            g_p.unanswered_at_pause.store(nd->bw.probes_sent - g_p.answered.load());
        g_p.paused.store(paused);
    }
    note_probes();
    g_p.packet_size.store(gRFP_transmit_packet_size.load());
    g_p.ran_at.store(now);
    g_p.notify();
}

// Lets kStepMs pass and waits for the tick that ran at the new time.
[[nodiscard]] bool step()
{
    host_clock_fake_advance(kStepMs);
    const uint32_t now = ttp_os_time();
    return g_p.wait([&] { return static_cast<int32_t>(g_p.ran_at.load() - now) >= 0; });
}

// Waits for the far end's answer to the latest probe.
[[nodiscard]] bool wait_answered()
{
    return g_p.wait([] { return g_p.answered.load() == g_p.probes.load(); });
}

// The far end: a real engine that answers probes, until told to stop.
void far_end(int up, int down)
{
    OT_Init();
    UDP_Init();
    PIO_Init(kLo);
    net_fake::reset();
    LogCapture log;
    uint16_t port = 0;
    if (RFP_Init_Tables(kRFP_DefaultPort) != 0 || RFP_Init_Stream(&port) != 0) _exit(2);
    e2e::write_all(up, &port, sizeof port);
    char c;
    if (!e2e::read_all(down, &c, 1)) _exit(3);
    RFP_ShutdownBegin();
    RFP_Shutdown();
    e2e::Result r{};
    r.ok = log.count("creating dbNS for");
    e2e::write_all(up, &r, sizeof r);
    _exit(0);
}

TEST(NetProbes, HopIsProbedToFullSizePausedWhenSilentAndResumed)
{
    e2e::Child far = e2e::spawn(far_end);
    ASSERT_GT(far.pid, 0);
    uint16_t far_port = 0;
    ASSERT_TRUE(e2e::read_all(far.up, &far_port, sizeof far_port));

    LogCapture log;
    host_clock_fake_on(1000000);
    OT_Init();
    UDP_Init();
    PIO_Init(kLo);
    net_fake::reset();
    ASSERT_EQ(RFP_Init_Tables(kRFP_DefaultPort), 0);
    uint16_t port = 0;
    gRFP_Stream = PIO_OpenStream(&port, prober_read, RFP_DT, prober_tick, 10, kRFP_ReadBuffers);
    ASSERT_NE(gRFP_Stream, nullptr);
    gRFP_port = port;
    ppx_init(gRFP_Stream);
    g_p.far_port.store(far_port);

    // Size probing, each probe answered before time moves on; then data.
    for (int i = 0; i < 600 && !(g_p.packet_size.load() == kDataBytes && g_p.data.load() >= 5); ++i) {
        ASSERT_TRUE(wait_answered());
        ASSERT_TRUE(step());
    }
    ASSERT_GE(g_p.probes.load(), 3u);
    EXPECT_EQ(g_p.sizes[0].load(), 12u);
    EXPECT_EQ(g_p.sizes[1].load(), 1000u);
    EXPECT_EQ(g_p.sizes[2].load(), 1400u);
    EXPECT_EQ(g_p.packet_size.load(), kDataBytes);
    ASSERT_GE(g_p.data.load(), 5u);

    // The far end stops: after five probes without an answer the hop pauses
    // and no more data leaves, though probing goes on.
    ASSERT_TRUE(wait_answered());
    ASSERT_EQ(kill(far.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(far.pid, &status, WUNTRACED), far.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    for (int i = 0; i < 600 && !g_p.paused.load(); ++i) ASSERT_TRUE(step());
    ASSERT_EQ(g_p.paused.load(), 1u);
    EXPECT_EQ(g_p.unanswered_at_pause.load(), 5u);
    const uint32_t data_at_pause = g_p.data.load(), probes_at_pause = g_p.probes.load();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(step());
    EXPECT_EQ(g_p.data.load(), data_at_pause);
    EXPECT_GT(g_p.probes.load(), probes_at_pause);

    // It continues: the next probe is answered, the hop resumes, data flows.
    ASSERT_EQ(kill(far.pid, SIGCONT), 0);
    for (int i = 0; i < 600 && !(g_p.paused.load() == 0 && g_p.data.load() > data_at_pause + 3); ++i) {
        ASSERT_TRUE(wait_answered());
        ASSERT_TRUE(step());
    }
    EXPECT_EQ(g_p.paused.load(), 0u);
    EXPECT_GT(g_p.data.load(), data_at_pause + 3);

    RFP_ShutdownBegin();
    RFP_Shutdown();
    PIO_Shutdown();
    UDP_Shutdown();
    host_clock_fake_off();
    EXPECT_EQ(log.count("!!!Pausing outgoing data to 1"), 1);
    EXPECT_EQ(log.count("!!!Resuming outgoing data to 1"), 1);
    EXPECT_EQ(log.count("packet limit reached set mtu_probe false"), 1);

    e2e::write_all(far.down, "e", 1);
    e2e::Result r{};
    ASSERT_TRUE(e2e::finish(far, &r));
    EXPECT_EQ(r.ok, 1);  // one network source: the prober
}

}  // namespace
