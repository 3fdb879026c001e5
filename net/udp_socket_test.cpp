#include "net/udp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_wait.h"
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
    int32_t error;
    int periodic_runs = 0;  // periodic runs before it came up
    bool more = false;      // UDP_Read_More() during its completion
};
struct Above {
    std::mutex lock;
    std::condition_variable changed;  // a datagram came up, or the periodic ran
    std::vector<Got> got;
    std::atomic<int> refuse_next{0};  // lend no buffer for this many datagrams
    int periodic_runs = 0;            // under lock
    static const int kSlots = 40;
    Slot slots[kSlots];
    std::atomic<int> lendable{kSlots};  // slots the layer above may lend
    std::atomic<int32_t> period_ms{20};  // read by the receive thread
    bool hold = false;                  // under lock: the periodic callback waits while set
    bool holding = false;               // under lock: it is waiting
    // Receive thread: runs after each datagram came up, with its index.
    std::function<void(size_t)> on_datagram;

    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return got.size();
    }
    // Waits until the receive thread has handed up n datagrams.
    [[nodiscard]] bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_until(g, test_wait_deadline(), [&] { return got.size() >= n; });
    }
    int runs()
    {
        std::lock_guard<std::mutex> g(lock);
        return periodic_runs;
    }
    // Keeps the receive thread waiting in the periodic callback, with what
    // came up so far forgotten, so that datagrams sent now queue; release()
    // lets it read them and returns the periodic runs until then.
    [[nodiscard]] bool hold_thread()
    {
        std::unique_lock<std::mutex> g(lock);
        hold = true;
        if (!changed.wait_until(g, test_wait_deadline(), [&] { return holding; })) return false;
        got.clear();
        return true;
    }
    int release()
    {
        std::lock_guard<std::mutex> g(lock);
        hold = false;
        changed.notify_all();
        return periodic_runs;
    }
    // Waits until the periodic callback has run more than `runs` times.
    [[nodiscard]] bool wait_runs_above(int runs)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_until(g, test_wait_deadline(), [&] { return periodic_runs > runs; });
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

void above_complete(void* handle, int32_t length, uint32_t, uint16_t port, int32_t error)
{
    auto* sl = static_cast<Slot*>(handle);
    Above* a = sl->above;
    if (length >= 0) {
        size_t index;
        {
            std::lock_guard<std::mutex> g(a->lock);
            a->got.push_back({std::vector<uint8_t>(sl->buf, sl->buf + length), port, error,
                              a->periodic_runs, UDP_Read_More()});
            index = a->got.size() - 1;
            a->changed.notify_all();
        }
        if (a->on_datagram) a->on_datagram(index);
    }
    sl->used = false;  // lent for a read that found nothing queued, or consumed
}

int32_t above_periodic(void* user)
{
    auto* a = static_cast<Above*>(user);
    std::unique_lock<std::mutex> g(a->lock);
    a->periodic_runs++;
    a->holding = a->hold;
    a->changed.notify_all();
    // Bounded, so that a test that fails while holding still closes.
    a->changed.wait_until(g, test_wait_deadline(), [&] { return !a->hold; });
    a->holding = false;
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
    // One sender's datagrams keep their order: "second" first means "first"
    // was dropped.
    std::lock_guard<std::mutex> g(above.lock);
    EXPECT_EQ(std::string(above.got[0].data.begin(), above.got[0].data.end()), "second");
}

// A datagram longer than the buffer lent for it is read cut; the layer above
// is told so (EMSGSIZE), and the next datagram arrives whole.
TEST_F(UdpSocket, ADatagramLongerThanItsBufferComesUpMarkedAsCut)
{
    UdpPeer peer;
    std::vector<uint8_t> big(sizeof above.slots[0].buf + 100, 7);
    ASSERT_TRUE(peer.send(port, big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_TRUE(peer.send(port, "next", 4));
    ASSERT_TRUE(above.wait_for(2));
    std::lock_guard<std::mutex> g(above.lock);
    EXPECT_EQ(above.got[0].error, EMSGSIZE);
    EXPECT_EQ(above.got[0].data.size(), sizeof above.slots[0].buf);
    EXPECT_EQ(above.got[1].error, 0);
    EXPECT_EQ(std::string(above.got[1].data.begin(), above.got[1].data.end()), "next");
}

// A queue read in several reads of several datagrams: during each datagram's
// completion the layer above learns whether more of the same read follow,
// so the last of every read (and so the last of all) says no, and reads of
// several datagrams say yes before it. Elsewhere the answer is no.
TEST_F(UdpSocket, EachReadTellsItsDatagramsWhetherMoreFollow)
{
    UdpPeer a;
    ASSERT_TRUE(a.send(port, "x", 1));  // out of the long first wait
    ASSERT_TRUE(above.wait_for(1));
    ASSERT_TRUE(above.hold_thread());
    const int kN = 20;
    for (int i = 0; i < kN; ++i) ASSERT_TRUE(a.send(port, "abcd", 4));
    above.release();
    ASSERT_TRUE(above.wait_for(kN));
    std::lock_guard<std::mutex> g(above.lock);
    int last_of_read = 0;
    for (const Got& got : above.got) last_of_read += got.more ? 0 : 1;
    EXPECT_FALSE(above.got.back().more);
    EXPECT_LT(last_of_read, kN) << "the queued datagrams came in reads of several";
    EXPECT_FALSE(UDP_Read_More());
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
        above.lendable = lendable;  // the thread is idle in poll: no datagram queued
        UdpPeer a, b;
        const int kN = 100;
        for (int i = 0; i < kN; ++i) {
            uint8_t d[64];
            memset(d, i, sizeof d);
            const UdpPeer& from = i % 3 == 0 ? b : a;
            ASSERT_TRUE(from.send(port, d, 1 + static_cast<uint32_t>(i % 64)));
        }
        ASSERT_TRUE(above.wait_for(kN));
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

// A queue longer than one wake reads comes up whole and in order, and the
// periodic task still runs between the wakes that read it.
TEST_F(UdpSocket, AQueueLongerThanAWakeReadsIsReadWholeWithPeriodicRunsBetween)
{
    const int kN = 2 * kUDP_ReadPerWake + 5;   // three wakes' reads
    int room = 1 << 20;                        // room for all of them (the system caps it)
    setsockopt(s->fd.load(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    UdpPeer a;
    // A first datagram brings the thread out of its long first wait; then
    // it waits in the periodic callback while the queue fills.
    ASSERT_TRUE(a.send(port, "x", 1));
    ASSERT_TRUE(above.wait_for(1));
    ASSERT_TRUE(above.hold_thread());
    for (int i = 0; i < kN; ++i) {
        uint8_t d[8];
        be_put32(d, static_cast<uint32_t>(i));
        be_put32(d + 4, ~static_cast<uint32_t>(i));
        ASSERT_TRUE(a.send(port, d, sizeof d));
    }
    const int runs = above.release();
    ASSERT_TRUE(above.wait_for(kN));
    std::lock_guard<std::mutex> g(above.lock);
    ASSERT_EQ(above.got.size(), size_t{kN});
    for (int i = 0; i < kN; ++i) {
        const Got& got = above.got[static_cast<size_t>(i)];
        ASSERT_EQ(got.data.size(), 8u) << i;
        EXPECT_EQ(be_get32(got.data.data()), static_cast<uint32_t>(i));
        EXPECT_EQ(be_get32(got.data.data() + 4), ~static_cast<uint32_t>(i));
    }
    // A wake reads at most kUDP_ReadPerWake: the periodic task ran before
    // the first datagram past each wake's share came up.
    for (int i = 1; i < kN; ++i) {
        const int before = above.got[static_cast<size_t>(i - 1)].periodic_runs;
        const int at = above.got[static_cast<size_t>(i)].periodic_runs;
        if (i % kUDP_ReadPerWake == 0) {
            EXPECT_GT(at, before) << "a wake reads at most " << kUDP_ReadPerWake << "; datagram " << i;
        }
    }
    EXPECT_EQ(above.got[0].periodic_runs, runs);
}

// One message that the kernel cuts into datagrams of segment bytes (the last
// may be shorter); false when it was not sent whole.
bool send_segmented(const UdpPeer& from, uint16_t to_port, const std::vector<uint8_t>& data, uint16_t segment)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoop);
    to.sin_port = htons(to_port);
    iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
    alignas(cmsghdr) uint8_t control[kUDP_SegmentControl] = {};
    msghdr h{};
    h.msg_name = &to;
    h.msg_namelen = sizeof to;
    h.msg_iov = &iov;
    h.msg_iovlen = 1;
    udp_mark_segmented(&h, control, segment);
    return sendmsg(from.fd, &h, 0) == static_cast<ssize_t>(data.size());
}

std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> v(length);
    for (size_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return v;
}

// Datagrams the kernel hands over as one coalesced message come up one by
// one, in order, with their sender, whether the layer above has buffers for
// all of them or only a few at a time; a message that queued behind them
// follows. The last of each handed run says no more follow.
TEST_F(UdpSocket, ACoalescedReadComesUpAsItsDatagramsInOrder)
{
    ASSERT_NE(s->gro, nullptr) << "the stream reads coalesced messages";
    struct Case {
        uint16_t segment;
        size_t length;
        int lendable;
    } cases[] = {{100, 1037, Above::kSlots}, {1400, 46 * 1400, Above::kSlots}, {1400, 46 * 1400, 3},
                 {7, 7 * 64, 5}, {1, 3, Above::kSlots}};
    UdpPeer a, b;
    ASSERT_TRUE(a.send(port, "x", 1));  // out of the long first wait
    ASSERT_TRUE(above.wait_for(1));
    for (const Case& c : cases) {
        ASSERT_TRUE(above.hold_thread());
        above.lendable = c.lendable;
        s->read_hint = 2;  // the coalesced message and the one behind it
        const std::vector<uint8_t> data = pattern(c.length, static_cast<uint8_t>(c.segment));
        ASSERT_TRUE(send_segmented(a, port, data, c.segment)) << c.segment;
        ASSERT_TRUE(b.send(port, "after", 5));
        above.release();
        const size_t n = (c.length + c.segment - 1) / c.segment;
        ASSERT_TRUE(above.wait_for(n + 1));
        std::lock_guard<std::mutex> g(above.lock);
        ASSERT_EQ(above.got.size(), n + 1) << c.segment;
        for (size_t i = 0; i < n; ++i) {
            const size_t at = i * c.segment, len = std::min<size_t>(c.segment, c.length - at);
            const Got& got = above.got[i];
            EXPECT_EQ(got.data, std::vector<uint8_t>(data.begin() + at, data.begin() + at + len))
                << c.segment << " " << i;
            EXPECT_EQ(got.port, a.port);
            EXPECT_EQ(got.error, 0);
        }
        EXPECT_EQ(std::string(above.got[n].data.begin(), above.got[n].data.end()), "after");
        EXPECT_EQ(above.got[n].port, b.port);
        EXPECT_FALSE(above.got[n].more);
        if (c.lendable == Above::kSlots) {
            // The read takes the rest of the message, and the one behind
            // it, into the slots its two own buffers leave: one read, whose
            // last datagram says so.
            const size_t one_read = std::min<size_t>(n + 1, Above::kSlots - 1);
            for (size_t i = 0; i < one_read; ++i)
                EXPECT_EQ(above.got[i].more, i + 1 < one_read) << c.segment << " " << i;
        }
    }
}

// A coalesced datagram longer than the buffer lent for it comes up cut and
// marked, the shorter last one whole; with no buffer at all, one datagram is
// dropped and the rest come up, as for datagrams read one at a time.
TEST_F(UdpSocket, CoalescedDatagramsCutOrDroppedAsSingleOnesWouldBe)
{
    UdpPeer a;
    ASSERT_TRUE(a.send(port, "x", 1));
    ASSERT_TRUE(above.wait_for(1));
    const uint16_t big = sizeof above.slots[0].buf + 100;
    // The first comes up in the read's own buffer, the others in buffers
    // lent for what waits behind it: each is cut alike.
    const std::vector<uint8_t> data = pattern(2 * big + 10, 1);
    ASSERT_TRUE(above.hold_thread());
    ASSERT_TRUE(send_segmented(a, port, data, big));
    above.release();
    ASSERT_TRUE(above.wait_for(3));
    {
        std::lock_guard<std::mutex> g(above.lock);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(above.got[i].error, EMSGSIZE) << i;
            EXPECT_EQ(above.got[i].data.size(), sizeof above.slots[0].buf) << i;
        }
        EXPECT_EQ(above.got[2].error, 0);
        EXPECT_EQ(above.got[2].data, std::vector<uint8_t>(data.begin() + 2 * big, data.end()));
    }
    ASSERT_TRUE(above.hold_thread());
    above.refuse_next = 1;
    ASSERT_TRUE(send_segmented(a, port, {'a', 'a', 'b', 'b', 'c', 'c'}, 2));
    above.release();
    ASSERT_TRUE(above.wait_for(2));
    std::lock_guard<std::mutex> g(above.lock);
    ASSERT_EQ(above.got.size(), 2u);
    EXPECT_EQ(std::string(above.got[0].data.begin(), above.got[0].data.end()), "bb");
    EXPECT_EQ(std::string(above.got[1].data.begin(), above.got[1].data.end()), "cc");
}

// A layer above that lends buffers longer than the part of a buffer a
// coalescing read fills first: datagrams longer than that part still come up
// whole, read alone or coalesced.
struct BigLender {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> got;
    std::vector<int32_t> errors;
    uint8_t bufs[4][kUDP_GroHead * 2];
    bool used[4] = {};
};

void big_begin(void* user, void** handle, uint8_t** buffer, uint32_t* size)
{
    auto* b = static_cast<BigLender*>(user);
    *handle = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (b->used[i]) continue;
        b->used[i] = true;
        *handle = &b->used[i];
        *buffer = b->bufs[i];
        *size = sizeof b->bufs[i];
        return;
    }
}

BigLender* g_big = nullptr;

void big_complete(void* handle, int32_t length, uint32_t, uint16_t, int32_t error)
{
    auto* flag = static_cast<bool*>(handle);
    BigLender* b = g_big;
    if (length >= 0) {
        std::lock_guard<std::mutex> g(b->lock);
        b->got.emplace_back(b->bufs[flag - b->used], b->bufs[flag - b->used] + length);
        b->errors.push_back(error);
        b->changed.notify_all();
    }
    *flag = false;
}

TEST_F(UdpSocket, BuffersLongerThanTheFirstPartOfACoalescingReadGetWholeDatagrams)
{
    BigLender big;
    g_big = &big;
    uint16_t big_port = 0;
    T_UdpStream* reader = UDP_OpenStream(0, &big_port, &big, big_begin, big_complete, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->gro, nullptr);
    UdpPeer a;
    const std::vector<uint8_t> alone = pattern(kUDP_GroHead + 1900, 3), cut = pattern(kUDP_GroHead + 900 + 1000, 5);
    ASSERT_TRUE(a.send(big_port, alone.data(), static_cast<uint32_t>(alone.size())));
    ASSERT_TRUE(send_segmented(a, big_port, cut, kUDP_GroHead + 900));
    {
        std::unique_lock<std::mutex> g(big.lock);
        ASSERT_TRUE(big.changed.wait_until(g, test_wait_deadline(), [&] { return big.got.size() >= 3; }));
        EXPECT_EQ(big.got[0], alone);
        EXPECT_EQ(big.got[1], std::vector<uint8_t>(cut.begin(), cut.begin() + kUDP_GroHead + 900));
        EXPECT_EQ(big.got[2], std::vector<uint8_t>(cut.begin() + kUDP_GroHead + 900, cut.end()));
        EXPECT_EQ(big.errors, (std::vector<int32_t>{0, 0, 0}));
    }
    UDP_CloseStream(reader);
}

// UDP_Write_Many sends runs to one address of one length (the last may be
// shorter) as one message: a reader that coalesces (a stream) and one that
// does not (a plain socket) both get every datagram, whole and in order,
// whatever breaks the runs (another address, a longer datagram, an empty
// one, a run longer than one message may carry).
TEST_F(UdpSocket, WriteManyRunsArriveAsTheirDatagramsAtEitherKindOfReader)
{
    Above sender_above;
    uint16_t sender_port = 0;
    T_UdpStream* sender = UDP_OpenStream(0, &sender_port, &sender_above, above_begin, above_complete, above_periodic);
    ASSERT_NE(sender, nullptr);
    UdpPeer far;
    ASSERT_TRUE(far.send(port, "x", 1));  // the stream out of its long first wait
    ASSERT_TRUE(above.wait_for(1));
    {
        std::lock_guard<std::mutex> g(above.lock);
        above.got.clear();
    }
    // (length, to the stream rather than the plain socket)
    const std::pair<uint32_t, bool> plan[] = {
        {1200, true}, {1200, true}, {1200, true}, {300, true}, {1200, true}, {1200, false}, {1200, false},
        {1300, false}, {0, true}, {1200, true}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false}, {1400, false},
        {1400, false}, {10, false}};
    const uint32_t n = sizeof plan / sizeof plan[0];
    static_assert(sizeof plan / sizeof plan[0] == kUDP_WriteMany, "one full call");
    std::vector<std::vector<uint8_t>> data;
    std::vector<T_UdpOut> out;
    for (uint32_t i = 0; i < n; ++i) data.push_back(pattern(plan[i].first, static_cast<uint8_t>(i)));
    for (uint32_t i = 0; i < n; ++i)
        out.push_back({data[i].data(), plan[i].first, kLoop, plan[i].second ? port : far.port});
    EXPECT_EQ(UDP_Write_Many(sender, out.data(), n), n);
    EXPECT_TRUE(sender->gso.load());
    size_t to_stream = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (plan[i].second) {
            to_stream++;
            continue;
        }
        EXPECT_EQ(far.recv(), data[i]) << i;
    }
    ASSERT_TRUE(above.wait_for(to_stream));
    std::lock_guard<std::mutex> g(above.lock);
    ASSERT_EQ(above.got.size(), to_stream);
    size_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!plan[i].second) continue;
        EXPECT_EQ(above.got[k].data, data[i]) << i;
        EXPECT_EQ(above.got[k++].port, sender_port);
    }
    UDP_CloseStream(sender);
}

// A socket whose messages the kernel will not cut (here: checksums turned
// off) has its first run refused whole; from then on it sends one datagram
// per message, and every datagram the caller sends again arrives.
TEST_F(UdpSocket, ASocketThatCannotSegmentFallsBackToOneDatagramPerMessage)
{
    const int on = 1;
    ASSERT_EQ(setsockopt(s->fd.load(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
    UdpPeer far;
    std::vector<std::vector<uint8_t>> data;
    std::vector<T_UdpOut> out;
    for (uint8_t i = 0; i < 6; ++i) data.push_back(pattern(500, i));
    for (auto& d : data) out.push_back({d.data(), 500, kLoop, far.port});
    const uint32_t taken = UDP_Write_Many(s, out.data(), 6);
    EXPECT_EQ(taken, 0u);
    EXPECT_FALSE(s->gso.load());
    EXPECT_EQ(UDP_Write_Many(s, out.data() + taken, 6 - taken), 6 - taken);
    for (auto& d : data) EXPECT_EQ(far.recv(), d);
}

struct Completions {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, int32_t>> done;  // (user index, result)

    [[nodiscard]] bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_until(g, test_wait_deadline(), [&] { return done.size() >= n; });
    }
};
Completions g_completions;
int g_users[128];

int32_t record_done(void* user, int32_t result)
{
    std::lock_guard<std::mutex> g(g_completions.lock);
    g_completions.done.emplace_back(static_cast<int>(static_cast<int*>(user) - g_users), result);
    g_completions.changed.notify_all();
    return result;
}

TEST_F(UdpSocket, ThirtyThreeBlockedWritesParkThirtyTwoAndFlushInOrder)
{
    g_completions.done.clear();
    UdpPeer far;
    // Static: parked writes point into it, and must stay valid even when an
    // assertion below ends the test before they are flushed.
    static uint8_t data[33][4];
    const uint32_t refused_before = net_fake::blocked_sends();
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
    ASSERT_TRUE(net_fake::wait_blocked_sends_above(refused_before + 33));
    {
        std::lock_guard<std::mutex> g(g_completions.lock);
        EXPECT_EQ(g_completions.done.size(), 1u);
    }
    net_fake::block_sends(false);
    for (int i = 0; i < 32; ++i) {
        auto d = far.recv();
        ASSERT_EQ(d.size(), 4u) << i;
        int v;
        memcpy(&v, d.data(), 4);
        EXPECT_EQ(v, i);
    }
    // A write's completion runs just after its datagram left, so the last
    // one may still be on its way when the datagram has already arrived.
    ASSERT_TRUE(g_completions.wait_for(33));
    std::lock_guard<std::mutex> g(g_completions.lock);
    ASSERT_EQ(g_completions.done.size(), 33u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(g_completions.done[i + 1], std::make_pair(i, 0));
}

// A parked write keeps a copy of its header, in a room of fixed size: a
// longer header is refused at once, never sent without its header later.
TEST_F(UdpSocket, AHeaderLongerThanAParkedWriteKeepsIsRefused)
{
    g_completions.done.clear();
    UdpPeer far;
    static uint8_t data[4] = {9, 9, 9, 9};
    static uint8_t header[kUDP_PendingHeaderMax + 1];
    memset(header, 0xAB, sizeof header);
    net_fake::block_sends(true);
    // Off the receive thread, but nothing is parked yet: the gather buffer is ours.
    EXPECT_FALSE(UDP_Write_Async(s, record_done, &g_users[0], data, 4, kLoop, far.port, header,
                                 kUDP_PendingHeaderMax + 1, nullptr)
                     .taken);
    EXPECT_TRUE(log.has("UDP_Write_Async header too long 33"));
    EXPECT_TRUE(UDP_Write_Async(s, record_done, &g_users[1], data, 4, kLoop, far.port, header,
                                kUDP_PendingHeaderMax, nullptr)
                    .taken);
    net_fake::block_sends(false);
    auto d = far.recv();
    ASSERT_EQ(d.size(), size_t{kUDP_PendingHeaderMax} + 4);
    EXPECT_EQ(d[0], 0xAB);
    EXPECT_EQ(d[kUDP_PendingHeaderMax], 9);
    ASSERT_TRUE(g_completions.wait_for(1));
    std::lock_guard<std::mutex> g(g_completions.lock);
    ASSERT_EQ(g_completions.done.size(), 1u);
    EXPECT_EQ(g_completions.done[0], std::make_pair(1, 0));
}

// The receive thread's asynchronous writes made while a read's datagrams
// come up wait and leave together: still in the order made, each with its
// header (copied, or in the room in front of its data), behind the earlier
// ones when a plain send or a full batch cuts in, and each completed once.
// A caller that needs what they hold sends them at once.
TEST_F(UdpSocket, WritesMadeDuringAReadLeaveInOrderWithTheirHeaders)
{
    g_completions.done.clear();
    UdpPeer a, far;
    // Several reads, with more writes in some than one batch holds.
    const int kN = 40, kPer = 3, kWrites = kN * kPer, kSyncAfter = 5 * kPer + kPer - 1;
    static uint8_t data[kWrites][8];
    bool sent_on_demand = false;
    ASSERT_TRUE(a.send(port, "x", 1));  // out of the long first wait
    ASSERT_TRUE(above.wait_for(1));
    ASSERT_TRUE(above.hold_thread());
    above.on_datagram = [&](size_t index) {
        for (int j = 0; j < kPer; ++j) {
            const int w = static_cast<int>(index) * kPer + j;
            uint8_t* room = data[w];
            uint8_t* payload = data[w] + 4;
            be_put32(payload, static_cast<uint32_t>(w));
            const uint8_t header[3] = {0xEE, static_cast<uint8_t>(w), 0xEE};
            const uint32_t header_length = w % 2 ? 3 : 0;
            EXPECT_TRUE(UDP_Write_Async(s, record_done, &g_users[w], payload, 4, kLoop, far.port,
                                        header_length ? header : nullptr, header_length,
                                        w % 4 == 3 ? room + 1 : nullptr)
                            .taken);
            if (w == kSyncAfter) {
                EXPECT_EQ(UDP_Write_Sync(s, reinterpret_cast<const uint8_t*>("sync"), 4, kLoop, far.port), 0);
                // Written after the sync send, so waiting behind nothing.
                EXPECT_TRUE(UDP_Write_Async(s, nullptr, nullptr, reinterpret_cast<const uint8_t*>("wait"), 4,
                                            kLoop, far.port, nullptr, 0, nullptr)
                                .taken);
                const T_UdpOut many{reinterpret_cast<const uint8_t*>("many"), 4, kLoop, far.port};
                EXPECT_EQ(UDP_Write_Many(s, &many, 1), 1u);
            }
        }
        if (index == 7) {
            UDP_Send_Waiting();
            std::lock_guard<std::mutex> g(g_completions.lock);
            sent_on_demand = !g_completions.done.empty() && g_completions.done.back().first == 7 * kPer + kPer - 1;
        }
    };
    for (int i = 0; i < kN; ++i) ASSERT_TRUE(a.send(port, "abcd", 4));
    above.release();
    // Plain sends cut in after the writes made before them: "sync", then
    // "wait" (made after it) before "many".
    const char* cut_in[] = {"sync", "wait", "many"};
    for (int i = 0; i < kWrites + 3; ++i) {
        auto d = far.recv();
        if (i > kSyncAfter && i <= kSyncAfter + 3) {
            EXPECT_EQ(std::string(d.begin(), d.end()), cut_in[i - kSyncAfter - 1]);
            continue;
        }
        const int want = i <= kSyncAfter ? i : i - 3;
        const size_t h = want % 2 ? 3 : 0;
        ASSERT_EQ(d.size(), h + 4) << i;
        if (h) {
            EXPECT_EQ(d[0], 0xEE);
            EXPECT_EQ(d[1], static_cast<uint8_t>(want));
        }
        EXPECT_EQ(be_get32(d.data() + h), static_cast<uint32_t>(want)) << i;
    }
    ASSERT_TRUE(g_completions.wait_for(kWrites));
    above.on_datagram = nullptr;  // no more datagrams come: the thread is idle
    std::lock_guard<std::mutex> g(g_completions.lock);
    ASSERT_EQ(g_completions.done.size(), size_t{kWrites});
    std::vector<int> seen(kWrites, 0);
    for (const auto& c : g_completions.done) {
        EXPECT_EQ(c.second, 0);
        seen[static_cast<size_t>(c.first)]++;
    }
    EXPECT_EQ(seen, std::vector<int>(kWrites, 1));
    EXPECT_TRUE(sent_on_demand);
}

// Writes made during a read while the socket would block park in the order
// made, with their headers, and leave in that order once it drains; past
// the parked writes' room the rest fail at once.
TEST_F(UdpSocket, WritesOfAReadThatWouldBlockParkInOrder)
{
    g_completions.done.clear();
    UdpPeer a, far;
    const int kN = kUDP_PendingMax + 2;
    static uint8_t data[kN][4];
    ASSERT_TRUE(a.send(port, "x", 1));  // out of the long first wait
    ASSERT_TRUE(above.wait_for(1));
    ASSERT_TRUE(above.hold_thread());
    above.on_datagram = [&](size_t index) {
        const int i = static_cast<int>(index);
        be_put32(data[i], static_cast<uint32_t>(i));
        const uint8_t header[2] = {0xEE, static_cast<uint8_t>(i)};
        EXPECT_TRUE(UDP_Write_Async(s, record_done, &g_users[i], data[i], 4, kLoop, far.port,
                                    i % 2 ? header : nullptr, i % 2 ? 2 : 0, nullptr)
                        .taken);
    };
    const uint32_t refused_before = net_fake::blocked_sends();
    net_fake::block_sends(true);
    for (int i = 0; i < kN; ++i) ASSERT_TRUE(a.send(port, "abcd", 4));
    above.release();
    // Every write was tried once, and the first parked one again.
    ASSERT_TRUE(net_fake::wait_blocked_sends_above(refused_before + kN));
    {
        std::lock_guard<std::mutex> g(g_completions.lock);
        ASSERT_EQ(g_completions.done.size(), 2u);
        EXPECT_EQ(g_completions.done[0], std::make_pair(kN - 2, int32_t{kUDP_NoPending}));
        EXPECT_EQ(g_completions.done[1], std::make_pair(kN - 1, int32_t{kUDP_NoPending}));
    }
    net_fake::block_sends(false);
    for (int i = 0; i < kUDP_PendingMax; ++i) {
        auto d = far.recv();
        const size_t h = i % 2 ? 2 : 0;
        ASSERT_EQ(d.size(), h + 4) << i;
        if (h) {
            EXPECT_EQ(d[1], i);
        }
        EXPECT_EQ(be_get32(d.data() + h), static_cast<uint32_t>(i));
    }
    ASSERT_TRUE(g_completions.wait_for(kN));
    above.on_datagram = nullptr;
    std::lock_guard<std::mutex> g(g_completions.lock);
    for (int i = 0; i < kUDP_PendingMax; ++i)
        EXPECT_EQ(g_completions.done[static_cast<size_t>(i) + 2], std::make_pair(i, 0));
}

// A write of a read that the socket refuses outright (a destination port of
// 0) fails alone: those before and after it in the same batch still leave,
// in order, and every callback runs once with its own result.
TEST_F(UdpSocket, AWriteTheSocketRefusesFailsAloneInItsBatch)
{
    g_completions.done.clear();
    UdpPeer a, far;
    static uint8_t data[3][4];
    above.on_datagram = [&](size_t) {
        for (int i = 0; i < 3; ++i) {
            be_put32(data[i], static_cast<uint32_t>(i));
            EXPECT_TRUE(UDP_Write_Async(s, record_done, &g_users[i], data[i], 4, kLoop,
                                        i == 1 ? uint16_t{0} : far.port, nullptr, 0, nullptr)
                            .taken);
        }
    };
    ASSERT_TRUE(a.send(port, "x", 1));
    EXPECT_EQ(be_get32(far.recv().data()), 0u);
    EXPECT_EQ(be_get32(far.recv().data()), 2u);
    ASSERT_TRUE(g_completions.wait_for(3));
    above.on_datagram = nullptr;
    std::lock_guard<std::mutex> g(g_completions.lock);
    ASSERT_EQ(g_completions.done.size(), 3u);
    EXPECT_EQ(g_completions.done[0], std::make_pair(0, 0));
    EXPECT_EQ(g_completions.done[1], std::make_pair(1, int32_t{kUDP_SendError}));
    EXPECT_EQ(g_completions.done[2], std::make_pair(2, 0));
}

// A send buffer wanted while every one is out comes back from a write that
// waits for the end of the read.
TEST_F(UdpSocket, AnEmptySendPoolGetsBackTheBuffersOfWaitingWrites)
{
    PIO_Init(kLoop);
    UdpPeer a, far;
    bool refilled = false, left = true;
    std::promise<void> ran;
    above.on_datagram = [&](size_t) {
        std::vector<T_udpWrite*> all;
        while (T_udpWrite* w = PIO_Take_Write()) all.push_back(w);
        left = PIO_Writes_Left();
        T_udpWrite* w = all.back();
        all.pop_back();
        w->data = w->area();
        memcpy(w->data, "pool", 4);
        EXPECT_TRUE(UDP_Write_Async(s, PIO_Write_Complete, w, w->data, 4, kLoop, far.port,
                                    nullptr, 0, nullptr)
                        .taken);
        T_udpWrite* again = PIO_Take_Write();
        refilled = again == w;
        if (again) all.push_back(again);
        for (T_udpWrite* x : all) UDP_I_Return_Write(x);
        ran.set_value();
    };
    ASSERT_TRUE(a.send(port, "x", 1));
    auto d = far.recv();
    EXPECT_EQ(std::string(d.begin(), d.end()), "pool");
    ASSERT_EQ(ran.get_future().wait_until(test_wait_deadline()), std::future_status::ready);
    above.on_datagram = nullptr;
    EXPECT_FALSE(left);
    EXPECT_TRUE(refilled);
    PIO_Shutdown();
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

// Closing wakes the receive thread at once: it leaves its wait without
// waiting out the time the periodic callback asked for (a minute here), and
// so without running that callback again.
TEST_F(UdpSocket, CloseEndsTheThreadAtOnceWhateverItsWait)
{
    above.period_ms = 60000;
    // A datagram wakes the thread; the periodic run after it asks for the
    // long wait.
    const int runs_before = above.runs();
    UdpPeer peer;
    ASSERT_TRUE(peer.send(port, "wake", 4));
    ASSERT_TRUE(above.wait_for(1));
    ASSERT_TRUE(above.wait_runs_above(runs_before));
    const int runs = above.runs();
    UDP_CloseStreamBegin(s);
    UDP_CloseStream(s);
    s = nullptr;
    EXPECT_EQ(above.runs(), runs);
}

T_SchedAttr thread_sched()
{
    T_SchedAttr a{};
    EXPECT_EQ(syscall(SYS_sched_getattr, 0, &a, sizeof a, 0), 0);
    return a;
}

// A receive thread without real-time priority (as in these tests) asks for
// a short slice, so that woken onto a busy processor it runs at once; it
// keeps the policy and nice value it inherited from the thread that opened
// its stream. Kernels without per-thread slices report none and keep theirs.
TEST(UdpReadThread, WithoutRealTimePriorityItAsksForAShortSliceAndKeepsItsNice)
{
    // Does this kernel honour a slice asked for? A scratch thread tries.
    bool slices = false;
    std::thread([&] {
        T_SchedAttr a = thread_sched();
        a.size = sizeof a;
        a.sched_flags = 0;
        a.sched_runtime = 500000;
        slices = syscall(SYS_sched_setattr, 0, &a, 0) == 0 && thread_sched().sched_runtime == 500000;
    }).join();

    UDP_Init();
    int opener_nice = 0;
    T_SchedAttr seen{};
    std::thread([&] {
        // Raising one's own nice value needs no privilege.
        opener_nice = std::min(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) + 3, 19);
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), opener_nice), 0);
        Above a;
        a.on_datagram = [&](size_t index) {
            if (index == 0) seen = thread_sched();
        };
        uint16_t port = 0;
        T_UdpStream* s = UDP_OpenStream(0, &port, &a, above_begin, above_complete, above_periodic);
        ASSERT_NE(s, nullptr);
        UdpPeer peer;
        EXPECT_TRUE(peer.send(port, "x", 1));
        EXPECT_TRUE(a.wait_for(1));
        UDP_CloseStreamBegin(s);
        UDP_CloseStream(s);
    }).join();
    UDP_Shutdown();

    EXPECT_EQ(seen.sched_policy, static_cast<uint32_t>(SCHED_OTHER));
    EXPECT_EQ(seen.sched_nice, opener_nice);
    if (slices) {
        EXPECT_EQ(seen.sched_runtime, uint64_t{kUDP_ReadSliceUs} * 1000);
    }
}

// Counts the lookup threads that finished, through the hook each calls last.
class UdpNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> g(lock);
        finished = 0;
        udp_set_lookup_finished(on_finished);
    }
    void TearDown() override { udp_set_lookup_finished(nullptr); }

    static void on_finished()
    {
        std::lock_guard<std::mutex> g(lock);
        finished++;
        changed.notify_all();
    }
    // Waits until n lookup threads in all have finished.
    static bool wait_finished(int n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_until(g, test_wait_deadline(), [&] { return finished >= n; });
    }
    // Waits for the n-th lookup, then polls its result into r.
    static bool wait_lookup(T_UdpLookup* r, int n)
    {
        if (!wait_finished(n)) return false;
        UDP_Resolve_Addr_Cont(r);
        return r->done;
    }

    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline int finished = 0;
};

TEST_F(UdpNames, DottedAddressesParseOrFail)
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

TEST_F(UdpNames, LookupsResolveAtOnceOnAThreadOrFail)
{
    T_UdpLookup r{};
    ASSERT_TRUE(UDP_Resolve_Addr("10.0.0.1:9940", &r));
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.numeric);
    EXPECT_EQ(r.address, 0x0A000001u);
    EXPECT_EQ(r.port, 9940);

    EXPECT_FALSE(UDP_Resolve_Addr("somehost:70000", &r));

    ASSERT_TRUE(UDP_Resolve_Addr("localhost:80", &r));
    ASSERT_TRUE(wait_lookup(&r, 1));
    EXPECT_EQ(r.address, 0x7F000001u);
    EXPECT_EQ(r.port, 80);
    EXPECT_FALSE(r.numeric);

    // Not a dotted address, so the name service is asked, and it fails.
    ASSERT_TRUE(UDP_Resolve_Addr("10.0.0.256", &r));
    ASSERT_TRUE(wait_lookup(&r, 2));
    EXPECT_EQ(r.address, 0xFFFFFFFFu);
}

TEST_F(UdpNames, ACallerMayDropItsRecordWhileTheLookupRuns)
{
    auto* r = new T_UdpLookup{};
    ASSERT_TRUE(UDP_Resolve_Addr("localhost", r));
    UDP_Resolve_Addr_Cancel(r);
    delete r;  // the thread writes only its own record (ASan sees any other write)
    ASSERT_TRUE(wait_finished(1));
}

}  // namespace
