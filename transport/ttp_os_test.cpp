// The tunnel binding in one process: the prefix on the way out, the send
// pool's bound, refused prefixes, packets waiting while the lock is held,
// the need-memory hand-over, and chains that wait for a message entry
// instead of being dropped.
#include "transport/ttp_os.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/transport_calls.h"
#include "net/udp_socket.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/transport/ttp_fixture.h"
#include "transport/ttp.h"
#include "transport/ttp_records.h"

namespace {

using D = ttp_double::Call;

TEST_F(TtpFixture, PacketLeavesBehindTheTunnelPrefix)
{
    ttp_os_api_enter();
    uint8_t* area = nullptr;
    T_TtpSendBuf* b = ttp_os_get_send_pkt(&area);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 512; i++) area[i] = static_cast<uint8_t>(i);
    ttp_os_send_pkt(b, 512, 0, 0x7F000001, 7000);
    ttp_os_return_send_pkt(b);
    ttp_os_api_exit();
    EXPECT_EQ(ttp_double::last_write_length(), 516u);
    const uint8_t* w = ttp_double::last_write_bytes();
    EXPECT_EQ(w[0], 0x16);
    EXPECT_EQ(w[1], 0x81);
    EXPECT_EQ(w[2], 1);
    EXPECT_EQ(w[3], 1);
    EXPECT_EQ(w[4], 0);
    EXPECT_EQ(w[5], 1);
    EXPECT_EQ(ttp_double::last_write_port(), 7000);
    uint32_t sent, received;
    ttp_os_sr_bytes(&sent, &received);
    EXPECT_EQ(sent, 516u);
    ttp_os_send_pkt(nullptr, 512, 0, 0x7F000001, 7000);
    EXPECT_EQ(ttp_double::count(D::kWrite), 1u) << "a null buffer sends nothing";
}

// What left: the first byte after the prefix and the datagram's length.
std::vector<std::pair<uint8_t, uint32_t>> g_left;

void note_left(const uint8_t* datagram, uint32_t length, uint32_t, uint16_t)
{
    g_left.emplace_back(datagram[kTtpOs_PrefixLen], length);
}

TEST_F(TtpFixture, SendsUnderTheLockLeaveInOrderWhenTheOutermostHoldEnds)
{
    using Left = std::vector<std::pair<uint8_t, uint32_t>>;
    g_left.clear();
    ttp_double::set_tap(note_left);
    ttp_os_api_enter();
    ttp_os_api_enter();
    uint8_t* area[3];
    T_TtpSendBuf* b[3];
    for (int i = 0; i < 3; i++) {
        b[i] = ttp_os_get_send_pkt(&area[i]);
        ASSERT_NE(b[i], nullptr);
        area[i][0] = static_cast<uint8_t>(10 + i);
        ttp_os_send_pkt(b[i], 16 + 4 * i, 0, 0x7F000001, 7000);
    }
    ttp_os_api_exit();
    EXPECT_TRUE(g_left.empty()) << "nothing leaves while the lock is still held";

    area[0][0] = 20;  // a newer try, written over the waiting one
    ttp_os_send_pkt(b[0], 40, 0, 0x7F000001, 7000);
    EXPECT_TRUE(g_left.empty());
    ttp_os_return_send_pkt(b[1]);
    EXPECT_EQ(g_left, (Left{{11, 24}, {12, 28}, {20, 44}}))
        << "a buffer given back while waiting goes out first, and the older try never leaves";

    area[2][0] = 30;
    ttp_os_send_pkt(b[2], 32, 0, 0x7F000001, 7000);
    ttp_os_return_send_pkt(b[0]);
    EXPECT_EQ(g_left.size(), 3u) << "a buffer that is not waiting goes back without sending";
    ttp_os_api_exit();
    EXPECT_EQ(g_left, (Left{{11, 24}, {12, 28}, {20, 44}, {30, 36}}));

    ttp_os_api_enter();
    ttp_os_return_send_pkt(b[2]);
    ttp_os_api_exit();
    ttp_double::set_tap(nullptr);
}

TEST_F(TtpFixture, AFullBurstLeavesBeforeTheNextDatagramWaits)
{
    g_left.clear();
    ttp_double::set_tap(note_left);
    ttp_os_api_enter();
    std::vector<T_TtpSendBuf*> bufs;
    for (uint32_t i = 0; i <= kUDP_WriteMany; i++) {
        uint8_t* area = nullptr;
        bufs.push_back(ttp_os_get_send_pkt(&area));
        ASSERT_NE(bufs.back(), nullptr);
        area[0] = static_cast<uint8_t>(i);
        ttp_os_send_pkt(bufs.back(), 16, 0, 0x7F000001, 7000);
    }
    ASSERT_EQ(g_left.size(), size_t{kUDP_WriteMany});
    EXPECT_EQ(g_left.back().first, kUDP_WriteMany - 1);
    ttp_os_api_exit();
    ASSERT_EQ(g_left.size(), size_t{kUDP_WriteMany} + 1);
    EXPECT_EQ(g_left.back().first, kUDP_WriteMany);
    ttp_os_api_enter();
    for (T_TtpSendBuf* b : bufs) ttp_os_return_send_pkt(b);
    ttp_os_api_exit();
    ttp_double::set_tap(nullptr);
}

TEST_F(TtpFixture, SendPoolHoldsTwoHundredFiftySixBuffers)
{
    ttp_os_api_enter();
    std::vector<T_TtpSendBuf*> taken;
    uint8_t* area;
    while (T_TtpSendBuf* b = ttp_os_get_send_pkt(&area)) taken.push_back(b);
    EXPECT_EQ(taken.size(), 256u);
    EXPECT_EQ(ttp_os_send_free(), 0u);
    uint32_t inuse, peak;
    ttp_os_send_inuse(&inuse, &peak);
    EXPECT_EQ(peak, 256u);
    for (auto* b : taken) ttp_os_return_send_pkt(b);
    EXPECT_EQ(ttp_os_send_free(), 256u);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, TunnelHandsTheTransportThePacketAfterThePrefix)
{
    auto packet = ttp_packet(0, {}, 500);
    ASSERT_EQ(packet.size(), 512u);
    RFP_I_Read_Tunnel(wire(tunnelled(packet)));
    ASSERT_EQ(ttp_double::count(D::kConnect), 1u);
    EXPECT_EQ(ttp_double::last_length(), 512u);
    EXPECT_EQ(0, memcmp(ttp_double::last_packet(), packet.data(), 16));
    uint32_t sent, received;
    ttp_os_sr_bytes(&sent, &received);
    EXPECT_EQ(received, 512u);
    // A length that is no multiple of 4 arrives cut to whole words.
    auto odd = ttp_packet(0, {}, 2);
    RFP_I_Read_Tunnel(wire(tunnelled(odd)));
    EXPECT_EQ(ttp_double::last_length(), 12u);
}

TEST_F(TtpFixture, ForeignPrefixGoesBackWithReason24)
{
    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 8), 2)));
    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 8), 1)));
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(s, &rc);
    EXPECT_EQ(rc.by_reason[kRet_TunnelNotTransport], 1u);
    EXPECT_EQ(rc.by_reason[kRet_TunnelReturned], 1u);
    EXPECT_EQ(ttp_double::count(D::kConnect), 1u) << "the foreign one never reached the transport";
}

TEST_F(TtpFixture, PacketsWaitWhileTheLockIsHeld)
{
    std::vector<T_udpRead*> reads;
    for (int i = 0; i < 3; i++) reads.push_back(wire(tunnelled(ttp_packet(0, {}, 8))));
    ttp_os_api_enter();
    std::thread other([&] {
        for (auto* r : reads) RFP_I_Read_Tunnel(r);
    });
    other.join();
    EXPECT_EQ(ttp_double::count(D::kConnect), 0u);
    EXPECT_EQ(ttp_os_tunnel_count(), 3u);
    EXPECT_EQ(ttp_os_tunnel_peak(), 3u);
    ttp_os_api_exit();
    uint16_t code = 1;
    EXPECT_EQ(ttp_recv(&code), nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ttp_double::count(D::kConnect), 3u) << "the main thread's pump ran the worker";
    EXPECT_EQ(ttp_os_tunnel_count(), 0u);
}

// Within one read of the receive thread packets only queue; the end of the
// read runs the worker once for all of them.
TEST_F(TtpFixture, TheEndOfAReadRunsTheWorkerForWhatItQueued)
{
    std::vector<T_udpRead*> reads;
    for (int i = 0; i < 3; i++) reads.push_back(wire(tunnelled(ttp_packet(0, {}, 8))));
    ttp_os_api_enter();
    std::thread([&] {
        for (auto* r : reads) RFP_I_Read_Tunnel(r);
    }).join();
    ttp_os_api_exit();
    EXPECT_EQ(ttp_double::count(D::kConnect), 0u);
    std::thread([] { RFP_I_Read_Tunnel_Done(); }).join();
    EXPECT_EQ(ttp_double::count(D::kConnect), 3u) << "one pass of the worker took the queued packets";
    EXPECT_EQ(ttp_os_tunnel_count(), 0u);
}

// A packet that the receive thread queues while the pump's empty pass
// clears the pending flag is either taken by that pass's worker or left
// with a wake-up for the main thread; never stranded in the tunnel queue
// with nobody told (it would wait for the next maintenance pass). The
// threads meet once per round, the arrival swept across the pass.
TEST_F(TtpFixture, APacketQueuedDuringThePumpsEmptyPassIsNeverStranded)
{
    constexpr int kRounds = 20000;
    std::atomic<int> go{0}, done{0};
    std::atomic<T_udpRead*> packet{nullptr};
    std::thread receive([&] {
        for (int i = 1; i <= kRounds; i++) {
            while (go.load(std::memory_order_acquire) != i) {
            }
            std::atomic<int> delay{i % 199};  // up to a microsecond or so
            while (delay.fetch_sub(1, std::memory_order_relaxed) > 0) {
            }
            RFP_I_Read_Tunnel(packet.load(std::memory_order_relaxed));
            done.store(i, std::memory_order_release);
        }
    });
    int stranded = 0;
    uint16_t code;
    for (int i = 1; i <= kRounds; i++) {
        packet.store(wire(tunnelled(ttp_packet(0, {}, 8))), std::memory_order_relaxed);
        ttp_os_msg_pending_set(1);  // a message was handed over before
        const uint32_t wakes = ttp_double::count(D::kScheduleMaint);
        go.store(i, std::memory_order_release);
        EXPECT_EQ(ttp_recv(&code), nullptr);
        while (done.load(std::memory_order_acquire) != i) {
        }
        if (ttp_os_tunnel_count() > 0 && ttp_double::count(D::kScheduleMaint) == wakes) stranded++;
        while (ttp_os_tunnel_count() > 0) ttp_recv(&code);  // its buffer goes back
    }
    receive.join();
    EXPECT_EQ(stranded, 0) << "packets left queued with neither a worker pass nor a wake-up";
    EXPECT_EQ(ttp_double::count(D::kConnect), uint32_t{kRounds});
}

TEST_F(TtpFixture, NeedMemoryStopsTheWorkerUntilThePumpGrowsThePools)
{
    ttp_os_api_enter();
    std::vector<void*> held;
    T_BufPool* msgs = ttp_pool(kPool_Msg);
    while (msgs->free_count > 3) held.push_back(ttp_new_msg());
    ttp_os_api_exit();
    ttp_os_need_memory_set(1);
    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 8))));
    EXPECT_EQ(ttp_double::count(D::kConnect), 0u);
    const int32_t before = msgs->total;
    uint16_t code;
    EXPECT_EQ(ttp_recv(&code), nullptr);
    EXPECT_EQ(ttp_os_need_memory_get(), 0);
    EXPECT_EQ(msgs->total, before + 16) << "the pump grew the pool";
    EXPECT_EQ(ttp_double::count(D::kConnect), 1u);
    EXPECT_EQ(ttp_double::count(D::kPregrowTsk), 1u);
    ttp_os_api_enter();
    for (void* m : held) ttp_delete_msg(static_cast<T_TtpMsg*>(m));
    ttp_os_api_exit();
}

TEST_F(TtpFixture, ChainWaitsForAMessageEntryAndGoesFirst)
{
    LogCapture log;
    ttp_os_api_enter();
    std::vector<T_TtpMsg*> fillers;
    for (int i = 0; i < 256; i++) {
        fillers.push_back(ttp_new_msg());
        ASSERT_EQ(ttp_os_enqueue_msg(fillers.back(), 0), 0);
    }
    T_TtpMsg* delivered = ttp_new_msg();
    T_TtpMsg* later = ttp_new_msg();
    ttp_os_api_exit();

    ttp_double::next_result(delivered, 0);
    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 8))));
    EXPECT_TRUE(log.has("ttp_error! could not enqueue msg"));
    EXPECT_TRUE(ttp_recv_chain_waiting());
    const uint32_t services = ttp_double::count(D::kService);
    EXPECT_EQ(services, 0u) << "the wheel is skipped while a chain waits";
    // Further packets are not taken while the chain waits.
    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 8))));
    EXPECT_EQ(ttp_double::count(D::kConnect), 1u);
    EXPECT_EQ(ttp_os_tunnel_count(), 1u);

    // The pump hands out the queued entries as they are; once the queue is
    // empty its worker run queues the waiting chain first, then takes the
    // next packet.
    ttp_double::next_result(later, 0);
    uint16_t code;
    for (int i = 0; i < 256; i++) EXPECT_EQ(ttp_recv(&code), fillers[i]);
    EXPECT_TRUE(ttp_recv_chain_waiting());
    EXPECT_EQ(ttp_recv(&code), delivered);
    EXPECT_FALSE(ttp_recv_chain_waiting());
    EXPECT_EQ(ttp_double::count(D::kConnect), 2u);
    EXPECT_EQ(ttp_recv(&code), later);
    EXPECT_EQ(ttp_recv(&code), nullptr);
    ttp_os_api_enter();
    for (auto* m : fillers) ttp_delete_msg(m);
    ttp_delete_msg(delivered);
    ttp_delete_msg(later);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, PumpReturnsABareCodeAndThenTheNextEntry)
{
    ttp_os_api_enter();
    T_TtpMsg* m = ttp_new_msg();
    ttp_os_api_exit();
    ttp_double::next_result(nullptr, kTtp_AckNotQueued);
    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 8))));
    EXPECT_EQ(ttp_os_msg_pending_get(), 1);
    // A message that arrives while one waits stays queued behind it.
    ttp_double::next_result(m, 0);
    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 8))));
    EXPECT_EQ(ttp_double::count(D::kConnect), 1u) << "message pending: the receive side only queues";
    uint16_t code = 0;
    EXPECT_EQ(ttp_recv(&code), nullptr);
    EXPECT_EQ(code, kTtp_AckNotQueued);
    EXPECT_EQ(ttp_recv(&code), m);
    EXPECT_EQ(code, 0);
    ttp_os_api_enter();
    ttp_delete_msg(m);
    ttp_os_api_exit();
}

// The main loop's wait spins only right after traffic of the transport, in
// either direction, and ends as soon as the maintenance request comes, or
// without it once its time is up; with no traffic since the last look it
// neither spins nor asks. The spins that must last until the request are
// given a time no preemption of the test outlasts.
int g_ready_calls = 0;
int g_ready_after = 0;  // ready() turns true on this call (0: never)
bool ready_probe() { return ++g_ready_calls == g_ready_after; }

const uint32_t kLongSpinUs = 30u * 1000 * 1000;

int spin_calls(int ready_after, bool* result, uint32_t spin_us = kLongSpinUs)
{
    g_ready_calls = 0;
    g_ready_after = ready_after;
    *result = ttp_spin_after_traffic(ready_probe, spin_us);
    return g_ready_calls;
}

void send_one()
{
    ttp_os_api_enter();
    uint8_t* area = nullptr;
    T_TtpSendBuf* b = ttp_os_get_send_pkt(&area);
    ASSERT_NE(b, nullptr);
    ttp_os_send_pkt(b, 16, 0, 0x7F000001, 7000);
    ttp_os_return_send_pkt(b);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, MainLoopSpinsOnlyRightAfterTraffic)
{
    bool r = true;
    spin_calls(1, &r);  // forgets what earlier tests sent
    EXPECT_EQ(spin_calls(1, &r), 0) << "no traffic: no spin";
    EXPECT_FALSE(r);

    send_one();
    EXPECT_EQ(spin_calls(3, &r), 3) << "a send: spins until the request comes";
    EXPECT_TRUE(r);
    EXPECT_EQ(spin_calls(1, &r), 0) << "nothing since: no spin";

    RFP_I_Read_Tunnel(wire(tunnelled(ttp_packet(0, {}, 20))));
    EXPECT_EQ(spin_calls(3, &r), 3) << "a receipt: spins until the request comes";
    EXPECT_TRUE(r);

    send_one();
    EXPECT_GE(spin_calls(0, &r, 1), 1) << "no request: gives up once its time is up";
    EXPECT_FALSE(r);
    EXPECT_EQ(spin_calls(1, &r), 0);
}

// A thread woken onto the spinning thread's processor runs during the spin:
// the spin gives the processor up between looks rather than holding it until
// its time is up. Both threads are pinned to one processor; the first look
// wakes the other thread, which brings the request.
int g_wake_fd = -1;
std::atomic<bool> g_brought{false};
int g_looks = 0;
bool wake_then_look()
{
    if (g_looks++ == 0) {
        const uint64_t one = 1;
        EXPECT_EQ(write(g_wake_fd, &one, sizeof one), 8);
        return false;
    }
    return g_brought.load();
}

TEST_F(TtpFixture, TheSpinLetsAThreadWokenOntoItsProcessorRun)
{
    g_wake_fd = eventfd(0, 0);
    ASSERT_GE(g_wake_fd, 0);
    cpu_set_t was, one;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof was, &was), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    g_brought = false;
    g_looks = 0;
    std::thread other([] {  // inherits the one processor
        uint64_t v;
        EXPECT_EQ(read(g_wake_fd, &v, sizeof v), 8);
        g_brought = true;
    });
    bool r = false;
    spin_calls(1, &r);  // forgets earlier traffic
    send_one();
    EXPECT_TRUE(ttp_spin_after_traffic(wake_then_look, kLongSpinUs));
    const uint64_t one_more = 1;  // lets the other thread end even if no look woke it
    EXPECT_EQ(write(g_wake_fd, &one_more, sizeof one_more), 8);
    other.join();
    close(g_wake_fd);
    pthread_setaffinity_np(pthread_self(), sizeof was, &was);
    EXPECT_LT(g_looks, 1000) << "the woken thread waited for the spinner to lose its processor";
}

}  // namespace
