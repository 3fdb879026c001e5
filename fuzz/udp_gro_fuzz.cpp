// Feeds the UDP socket layer's receive path messages as the kernel hands
// them over, with and without coalesced reads: any length, any datagram
// size in the UDP_GRO control message, read errors, and a layer above that
// has few buffers, buffers of any size, or refuses to lend. Every lent
// buffer must come back once, those with a datagram in the order lent (the
// ones a read did not fill may come back after buffers lent later, for what
// waited behind a coalesced message); every datagram handed up
// must be one of the datagrams the messages carry, whole or (when longer
// than its buffer) cut and marked, in order; and when no lend was refused,
// every one of them must come up.
//
// Input: a byte of buffers (bit 0 coalescing on, bits 1-3 how many the
// layer above has, bits 4-5 their size), a byte of refusals (bit i refuses
// every lend whose number is i modulo 8), then messages of five bytes each:
// length (2), datagram size (2, 0 for no control message) and a flag byte
// (bit 0 a read error instead, bit 1 a wake after it, bit 2 a datagram size
// of -1).
#include <netinet/in.h>
#include <netinet/udp.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/udp_socket.h"
#include "platform/log.h"

namespace {

struct Message {
    uint32_t length;
    int32_t segment;   // 0: no control message
    bool error;
};

struct Datagram {
    uint32_t message;
    uint32_t offset;
    uint32_t length;
};

constexpr uint32_t kSizes[4] = {64, 1500, kUDP_GroHead + 700, 65536};
// Per input, so that a run stays short.
constexpr size_t kDatagramsMax = 20000;
constexpr uint64_t kBytesMax = 8u << 20;

std::vector<Message> g_kernel;   // the socket's queue
size_t g_next = 0;
std::vector<std::vector<uint8_t>> g_bufs;
std::vector<bool> g_busy;
std::vector<uint32_t> g_lent_at; // per buffer: the lend's number while lent, else 0
uint32_t g_last_filled = 0;      // lend number of the last buffer that came back with a datagram
uint8_t g_refuse = 0;
uint32_t g_lends = 0;
bool g_refused = false;
std::vector<Datagram> g_expected;
size_t g_matched = 0;            // expected datagrams up to here are past
uint32_t g_size = 0;

uint8_t byte_of(uint32_t message, uint32_t i)
{
    uint32_t h = (message + 1) * 2654435761u ^ (i + 1) * 40503u;
    h ^= h >> 13;
    return static_cast<uint8_t>(h ^ (i >> 8));
}

void fill(uint8_t* to, uint32_t message, uint32_t from, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) to[i] = byte_of(message, from + i);
}

int fake_recvmmsg(int, mmsghdr* msgs, unsigned count)
{
    if (g_next == g_kernel.size()) {
        errno = EAGAIN;
        return -1;
    }
    unsigned got = 0;
    for (; got < count && g_next < g_kernel.size(); ++got) {
        const uint32_t k = static_cast<uint32_t>(g_next);
        const Message& m = g_kernel[g_next];
        if (m.error) {
            if (got > 0) break;   // the error comes with the next call
            g_next++;
            errno = ECONNREFUSED;
            return -1;
        }
        g_next++;
        msghdr& h = msgs[got].msg_hdr;
        uint32_t at = 0;
        for (size_t v = 0; v < h.msg_iovlen && at < m.length; ++v) {
            const uint32_t room = static_cast<uint32_t>(h.msg_iov[v].iov_len);
            const uint32_t n = m.length - at < room ? m.length - at : room;
            fill(static_cast<uint8_t*>(h.msg_iov[v].iov_base), k, at, n);
            at += n;
        }
        msgs[got].msg_len = at;
        h.msg_flags = at < m.length ? MSG_TRUNC : 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x0A000000u + k);
        a.sin_port = htons(static_cast<uint16_t>(1000 + k));
        if (h.msg_name != nullptr && h.msg_namelen >= sizeof a) memcpy(h.msg_name, &a, sizeof a);
        if (h.msg_control != nullptr && m.segment != 0 && h.msg_controllen >= CMSG_SPACE(sizeof(int))) {
            cmsghdr* c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_GRO;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(c), &m.segment, sizeof(int));
            h.msg_controllen = CMSG_SPACE(sizeof(int));
        } else {
            h.msg_controllen = 0;
        }
    }
    return static_cast<int>(got);
}

void lend(void*, void** handle, uint8_t** buffer, uint32_t* size)
{
    *handle = nullptr;
    const uint32_t n = g_lends++;
    if (g_refuse & (1u << (n % 8))) {
        g_refused = true;
        return;
    }
    for (size_t i = 0; i < g_bufs.size(); ++i) {
        if (g_busy[i]) continue;
        g_busy[i] = true;
        g_lent_at[i] = g_lends;
        *handle = reinterpret_cast<void*>(i + 1);
        *buffer = g_bufs[i].data();
        *size = g_size;
        return;
    }
    g_refused = true;   // ran out: a read may drop a datagram
}

void complete(void* handle, int32_t length, uint32_t address, uint16_t port, int32_t error)
{
    const size_t i = reinterpret_cast<uintptr_t>(handle) - 1;
    if (i >= g_bufs.size() || !g_busy[i]) abort();   // not lent, or back twice
    g_busy[i] = false;
    const uint32_t lent_at = g_lent_at[i];
    g_lent_at[i] = 0;
    if (length < 0) {
        if (error == 0) abort();
        return;
    }
    if (lent_at <= g_last_filled) abort();   // filled out of the order lent
    g_last_filled = lent_at;
    const uint32_t k = static_cast<uint32_t>(port) - 1000;
    if (port < 1000 || k >= g_kernel.size() || address != 0x0A000000u + k) abort();
    const uint8_t* got = g_bufs[i].data();
    for (size_t j = g_matched; j < g_expected.size(); ++j) {
        const Datagram& d = g_expected[j];
        if (d.message != k) continue;
        const bool cut = d.length > g_size;
        const uint32_t n = cut ? g_size : d.length;
        if (static_cast<uint32_t>(length) != n || error != (cut ? EMSGSIZE : 0)) continue;
        bool same = true;
        for (uint32_t b = 0; b < n && same; ++b) same = got[b] == byte_of(k, d.offset + b);
        if (!same) continue;
        if (j != g_matched && !g_refused) abort();   // a datagram skipped with buffers to spare
        g_matched = j + 1;
        return;
    }
    abort();   // no datagram of its message, or out of order
}

void wake(T_UdpStream* s)
{
    for (int i = 0; i < 100000; ++i) {
        if (g_next == g_kernel.size() && s->gro_next >= s->gro_count) return;
        UDP_Read_Wake(s);
    }
    abort();   // the reads stopped moving
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static T_UdpStream* s = [] {
        log_set_sink([](int32_t, const unsigned char*) {});
        udp_set_recvmmsg(fake_recvmmsg);
        auto* st = new T_UdpStream;
        st->gro = new uint8_t[static_cast<size_t>(kUDP_ReadBatch) * (kUDP_GroHead + kUDP_GroReadSize)];
        st->read_begin = lend;
        st->read_complete = complete;
        return st;
    }();
    static uint8_t* const rooms = s->gro;
    if (size < 2) return 0;
    const bool gro = data[0] & 1;
    const size_t buffers = ((data[0] >> 1) & 7) + 1;
    g_size = kSizes[(data[0] >> 4) & 3];
    g_refuse = data[1];
    data += 2;
    size -= 2;

    s->gro = gro ? rooms : nullptr;
    s->gro_count = s->gro_next = 0;
    s->read_hint = 2;
    g_bufs.assign(buffers, std::vector<uint8_t>(g_size));
    g_busy.assign(buffers, false);
    g_lent_at.assign(buffers, 0);
    g_last_filled = 0;
    g_lends = 0;
    g_refused = false;
    g_kernel.clear();
    g_next = 0;
    g_expected.clear();
    g_matched = 0;

    uint64_t bytes = 0;
    for (; size >= 5; data += 5, size -= 5) {
        Message m{static_cast<uint32_t>(data[0] << 8 | data[1]), static_cast<int32_t>(data[2] << 8 | data[3]),
                  (data[4] & 1) != 0};
        if (data[4] & 4) m.segment = -1;
        const uint32_t k = static_cast<uint32_t>(g_kernel.size());
        if (g_expected.size() >= kDatagramsMax || bytes > kBytesMax) break;
        bytes += m.length;
        g_kernel.push_back(m);
        if (!m.error) {
            // What the layer above must see: the kernel's datagrams, each
            // as if read alone.
            const uint32_t seg = gro && m.segment > 0 && static_cast<uint32_t>(m.segment) < m.length
                                     ? static_cast<uint32_t>(m.segment) : 0;
            if (seg == 0) {
                g_expected.push_back({k, 0, m.length});
            } else {
                for (uint32_t at = 0; at < m.length; at += seg)
                    g_expected.push_back({k, at, m.length - at < seg ? m.length - at : seg});
            }
        }
        if (data[4] & 2) wake(s);
    }
    wake(s);
    for (bool busy : g_busy)
        if (busy) abort();   // a buffer never came back
    if (!g_refused && g_matched != g_expected.size()) abort();
    return 0;
}
