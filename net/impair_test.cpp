#include "net/impair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "net/udp_socket.h"
#include "tests/support/common/test_wait.h"
#include "tests/support/net/udp_peer.h"

namespace {

struct Sink {
    std::mutex lock;
    std::condition_variable woke;  // after every wake of the receive thread
    std::vector<uint32_t> seqs;
    std::vector<int64_t> at_ms;
    std::vector<int32_t> errors;   // of datagrams not 4 bytes long
    uint8_t buf[1428];
};

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sink_begin(void* user, void** h, uint8_t** b, uint32_t* n)
{
    auto* s = static_cast<Sink*>(user);
    *h = s;
    *b = s->buf;
    *n = sizeof s->buf;
}

void sink_complete(void* h, int32_t length, uint32_t, uint16_t, int32_t error)
{
    auto* s = static_cast<Sink*>(h);
    if (length != 4) {
        std::lock_guard<std::mutex> g(s->lock);
        if (length >= 0) s->errors.push_back(error);
        return;
    }
    uint32_t v;
    memcpy(&v, s->buf, 4);
    std::lock_guard<std::mutex> g(s->lock);
    s->seqs.push_back(v);
    s->at_ms.push_back(now_ms());
}

int32_t sink_periodic(void* user)
{
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->lock);
    s->woke.notify_all();
    return 5;
}

// Sends n numbered datagrams through a filter with the setting and returns the
// numbers in the order they were handed up, with their delays.
struct Outcome {
    std::vector<uint32_t> seqs;
    std::vector<int64_t> delays;
    T_UdpImpairCounts counts;
};

// Waits, wake by wake, until the filter has read n datagrams and handed up
// every copy it did not drop.
bool wait_settled(Sink& sink, T_UdpStream* s, uint32_t n)
{
    std::unique_lock<std::mutex> g(sink.lock);
    return sink.woke.wait_until(g, test_wait_deadline(), [&] {
        T_UdpImpairCounts c;
        udp_impair_counts(s->impair, &c);
        return c.seen >= n && c.handed_up == c.seen - c.dropped + c.duplicated;
    });
}

// A stream whose reads go through a filter with the setting.
T_UdpStream* open_filtered(const T_UdpImpair& setting, Sink* sink, uint16_t* port)
{
    UDP_Init();
    udp_impair_set(&setting);
    *port = 0;
    T_UdpStream* s = UDP_OpenStream(0, port, sink, sink_begin, sink_complete, sink_periodic);
    udp_impair_set(nullptr);
    return s;
}

Outcome run(const T_UdpImpair& setting, uint32_t n)
{
    Sink sink;
    uint16_t port = 0;
    T_UdpStream* s = open_filtered(setting, &sink, &port);
    EXPECT_NE(s, nullptr);
    UdpPeer peer;
    std::vector<int64_t> sent(n);
    for (uint32_t i = 0; i < n; ++i) {
        sent[i] = now_ms();
        peer.send(port, &i, 4);
    }
    EXPECT_TRUE(wait_settled(sink, s, n));
    Outcome r;
    udp_impair_counts(s->impair, &r.counts);
    UDP_CloseStreamBegin(s);
    UDP_CloseStream(s);
    UDP_Shutdown();
    std::lock_guard<std::mutex> g(sink.lock);
    r.seqs = sink.seqs;
    for (size_t i = 0; i < sink.seqs.size(); ++i) r.delays.push_back(sink.at_ms[i] - sent[sink.seqs[i]]);
    return r;
}

TEST(Impair, OffUnlessTheSettingIsOn)
{
    UDP_Init();
    Sink sink;
    uint16_t port = 0;
    T_UdpStream* s = UDP_OpenStream(0, &port, &sink, sink_begin, sink_complete, sink_periodic);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->impair, nullptr);
    UDP_CloseStreamBegin(s);
    UDP_CloseStream(s);
    UDP_Shutdown();
}

// The filter's slot holds a little more than a receive buffer: a datagram
// longer than the buffer must come up marked as cut, like one read directly.
TEST(Impair, ADatagramLongerThanTheBufferComesUpMarkedAsCut)
{
    Sink sink;
    uint16_t port = 0;
    T_UdpStream* s = open_filtered(T_UdpImpair{1, 0, 0, 0, 0, 0, 0}, &sink, &port);
    ASSERT_NE(s, nullptr);
    UdpPeer peer;
    for (uint32_t len : {1430u, 2000u}) {
        std::vector<uint8_t> big(len, 1);
        peer.send(port, big.data(), len);
    }
    EXPECT_TRUE(wait_settled(sink, s, 2));
    UDP_CloseStreamBegin(s);
    UDP_CloseStream(s);
    UDP_Shutdown();
    EXPECT_EQ(sink.errors, (std::vector<int32_t>{EMSGSIZE, EMSGSIZE}));
}

TEST(Impair, SameSeedDropsTheSameDatagrams)
{
    T_UdpImpair drop{7, 300, 0, 0, 0, 0, 0};
    Outcome a = run(drop, 40);
    Outcome b = run(drop, 40);
    EXPECT_EQ(a.seqs, b.seqs);
    EXPECT_EQ(a.counts.dropped, 40u - a.seqs.size());
    EXPECT_GT(a.counts.dropped, 0u);
    EXPECT_LT(a.counts.dropped, 40u);
    T_UdpImpair other = drop;
    other.seed = 8;
    EXPECT_NE(run(other, 40).seqs, a.seqs);
}

TEST(Impair, DuplicateDeliversEachTwiceAndDelayHoldsThemBack)
{
    Outcome d = run(T_UdpImpair{1, 0, 1000, 0, 0, 0, 0}, 10);
    ASSERT_EQ(d.seqs.size(), 20u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(d.seqs[2 * i], i);
        EXPECT_EQ(d.seqs[2 * i + 1], i);
    }
    Outcome late = run(T_UdpImpair{1, 0, 0, 0, 1000, 40, 60}, 10);
    ASSERT_EQ(late.seqs.size(), 10u);
    for (int64_t ms : late.delays) EXPECT_GE(ms, 39);
}

TEST(Impair, ReorderLetsALaterDatagramOvertakeWithoutLosingAny)
{
    Outcome r = run(T_UdpImpair{3, 0, 0, 400, 0, 0, 0}, 30);
    ASSERT_EQ(r.seqs.size(), 30u);
    std::vector<uint32_t> sorted = r.seqs;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(sorted[i], i);
    EXPECT_NE(sorted, r.seqs);
    EXPECT_GT(r.counts.reordered, 0u);
}

TEST(Impair, DropRulesCutOffOneSourceAndLeaveTheOthers)
{
    Sink sink;
    uint16_t port = 0;
    T_UdpStream* s = open_filtered(T_UdpImpair{1, 0, 0, 0, 0, 0, 0}, &sink, &port);
    ASSERT_NE(s, nullptr);
    UdpPeer cut, kept, any_port;
    const uint32_t loopback = 0x7F000001;
    ASSERT_TRUE(udp_impair_drop_from(loopback, cut.port));
    for (uint32_t i = 0; i < 6; ++i) {
        const UdpPeer& from = i % 2 ? kept : cut;
        from.send(port, &i, 4);
    }
    EXPECT_TRUE(wait_settled(sink, s, 6));
    {
        std::lock_guard<std::mutex> g(sink.lock);
        EXPECT_EQ(sink.seqs, (std::vector<uint32_t>{1, 3, 5}));
    }
    // A rule with port 0 drops every port of its address.
    ASSERT_TRUE(udp_impair_drop_from(loopback, 0));
    uint32_t v = 6;
    any_port.send(port, &v, 4);
    EXPECT_TRUE(wait_settled(sink, s, 7));
    udp_impair_drop_clear();
    v = 7;
    cut.send(port, &v, 4);
    EXPECT_TRUE(wait_settled(sink, s, 8));
    T_UdpImpairCounts c;
    udp_impair_counts(s->impair, &c);
    UDP_CloseStreamBegin(s);
    UDP_CloseStream(s);
    UDP_Shutdown();
    EXPECT_EQ(c.dropped, 4u);
    std::lock_guard<std::mutex> g(sink.lock);
    EXPECT_EQ(sink.seqs, (std::vector<uint32_t>{1, 3, 5, 7}));
}

}  // namespace
