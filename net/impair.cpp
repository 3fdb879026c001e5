// Seeded impairment filter of the socket layer. When the setting is on, the
// receive thread reads each datagram into a slot of its own instead of the
// layer above's buffer, decides with a seeded generator whether to drop,
// delay, duplicate or hold it back behind the next one, and later copies due
// slots into buffers lent by the layer above as if they had just arrived.
// Slots are allocated when the stream opens, so the receive thread still
// allocates nothing.
#include "net/impair.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "net/udp_socket.h"
#include "platform/timebase.h"

namespace {
// Datagrams held at once: room for a whole window of segment messages (three
// of 32 KB, over 70 datagrams) delayed together, with room to spare.
const int kImpairSlots = 256;
const uint32_t kImpairReorderHoldMs = 50; // a held-back datagram waits at most this

struct Slot {
    uint8_t used;
    uint8_t copies;       // deliveries left (2 for a duplicated datagram)
    uint8_t behind_next;  // released once a later datagram was delivered
    uint32_t seq;         // arrival order
    uint32_t due_ms;
    int32_t length;
    uint32_t address;
    uint16_t port;
    uint8_t data[kUDP_GatherSize];
};
}  // namespace

// Written by the receive thread, read by tests while it runs.
struct T_UdpImpairCounters {
    std::atomic<uint32_t> seen{0}, dropped{0}, delayed{0}, duplicated{0}, reordered{0},
        overflow{0}, handed_up{0};
};

struct T_UdpImpairState {
    T_UdpImpair cfg;
    uint64_t rng;
    uint32_t next_seq;
    T_UdpImpairCounters counts;
    Slot slots[kImpairSlots];
};

// Drop rules: (address << 16 | port) + 1, 0 for a free rule; read by the
// receive thread without a lock.
static std::atomic<uint64_t> g_drop_rules[kUdpImpairDropRules];

bool udp_impair_drop_from(uint32_t address, uint16_t port)
{
    const uint64_t rule = ((static_cast<uint64_t>(address) << 16) | port) + 1;
    for (auto& r : g_drop_rules) {
        uint64_t free_rule = 0;
        if (r.load(std::memory_order_acquire) == rule) return true;
        if (r.compare_exchange_strong(free_rule, rule, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void udp_impair_drop_clear()
{
    for (auto& r : g_drop_rules) r.store(0, std::memory_order_release);
}

static bool impair_dropped_source(uint32_t address, uint16_t port)
{
    const uint64_t exact = ((static_cast<uint64_t>(address) << 16) | port) + 1;
    const uint64_t any = (static_cast<uint64_t>(address) << 16) + 1;
    for (auto& r : g_drop_rules) {
        const uint64_t v = r.load(std::memory_order_acquire);
        if (v != 0 && (v == exact || v == any)) return true;
    }
    return false;
}

static std::mutex g_impair_lock;  // guards the setting; main thread only
static bool g_impair_on = false;
static T_UdpImpair g_impair{};

void udp_impair_set(const T_UdpImpair* setting)
{
    std::lock_guard<std::mutex> g(g_impair_lock);
    g_impair_on = setting != nullptr;
    if (setting) g_impair = *setting;
}

T_UdpImpairState* udp_impair_open()
{
    T_UdpImpair cfg;
    {
        std::lock_guard<std::mutex> g(g_impair_lock);
        if (!g_impair_on) return nullptr;
        cfg = g_impair;
    }
    auto* st = new (std::nothrow) T_UdpImpairState{};
    if (!st) return nullptr;
    st->cfg = cfg;
    st->rng = cfg.seed * 0x9E3779B97F4A7C15ull + 1;
    return st;
}

void udp_impair_close(T_UdpImpairState* st) { delete st; }

void udp_impair_counts(const T_UdpImpairState* st, T_UdpImpairCounts* out)
{
    if (!st) {
        *out = T_UdpImpairCounts{};
        return;
    }
    const auto& c = st->counts;
    *out = T_UdpImpairCounts{c.seen.load(std::memory_order_relaxed),
                             c.dropped.load(std::memory_order_relaxed),
                             c.delayed.load(std::memory_order_relaxed),
                             c.duplicated.load(std::memory_order_relaxed),
                             c.reordered.load(std::memory_order_relaxed),
                             c.overflow.load(std::memory_order_relaxed),
                             c.handed_up.load(std::memory_order_relaxed)};
}

// xorshift64*: one draw per decision, so a seed fixes the decisions.
static uint32_t impair_draw(T_UdpImpairState* st, uint32_t range)
{
    uint64_t x = st->rng;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    st->rng = x;
    return static_cast<uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32) % range;
}

static bool impair_hit(T_UdpImpairState* st, uint16_t per_mille)
{
    // Always draw, so every datagram uses the same number of draws.
    return impair_draw(st, 1000) < per_mille;
}

void udp_impair_read(T_UdpStream* s, T_UdpImpairState* st)
{
    const int fd = s->fd.load(std::memory_order_acquire);
    Slot* slot = nullptr;
    for (auto& sl : st->slots)
        if (!sl.used) {
            slot = &sl;
            break;
        }
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    if (!slot) {
        uint8_t none;
        (void)recvfrom(fd, &none, 0, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        st->counts.overflow++;
        return;
    }
    // MSG_TRUNC: the datagram's whole length, even when the slot cut it.
    ssize_t n = recvfrom(fd, slot->data, sizeof slot->data, MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    st->counts.seen++;
    const uint32_t now = ttp_os_time();
    const bool drop = impair_hit(st, st->cfg.drop_pm);
    const bool dup = impair_hit(st, st->cfg.duplicate_pm);
    const bool reorder = impair_hit(st, st->cfg.reorder_pm);
    const bool delay = impair_hit(st, st->cfg.delay_pm);
    const uint32_t span = st->cfg.delay_max_ms >= st->cfg.delay_min_ms
                              ? st->cfg.delay_max_ms - st->cfg.delay_min_ms + 1u
                              : 1u;
    const uint32_t delay_ms = st->cfg.delay_min_ms + impair_draw(st, span);
    if ((drop || impair_dropped_source(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port))) && n >= 0) {
        st->counts.dropped++;
        return;
    }
    slot->used = 1;
    slot->seq = st->next_seq++;
    slot->length = static_cast<int32_t>(n);
    slot->address = ntohl(from.sin_addr.s_addr);
    slot->port = ntohs(from.sin_port);
    slot->copies = dup ? 2 : 1;
    slot->behind_next = reorder ? 1 : 0;
    slot->due_ms = now;
    if (dup) st->counts.duplicated++;
    if (delay) {
        slot->due_ms = now + delay_ms;
        st->counts.delayed++;
    }
    if (reorder) {
        slot->due_ms += kImpairReorderHoldMs;
        st->counts.reordered++;
    }
}

static void impair_hand_up(T_UdpStream* s, Slot* sl)
{
    void* handle = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    if (s->read_begin) s->read_begin(s->user, &handle, &buffer, &size);
    if (!handle) return;
    int32_t n = sl->length;
    int32_t error = n < 0 ? EIO : 0;
    // Longer than the buffer lent (or than the slot): handed up as cut.
    const uint32_t fits = size < sizeof sl->data ? size : static_cast<uint32_t>(sizeof sl->data);
    if (n > 0 && static_cast<uint32_t>(n) > fits) {
        n = static_cast<int32_t>(fits);
        error = EMSGSIZE;
    }
    if (n > 0) memcpy(buffer, sl->data, static_cast<size_t>(n));
    s->read_complete(handle, n, sl->address, sl->port, error);
}

void udp_impair_deliver_due(T_UdpStream* s, T_UdpImpairState* st)
{
    for (;;) {
        const uint32_t now = ttp_os_time();
        // The oldest due slot first, so that undelayed datagrams keep their order.
        Slot* next = nullptr;
        for (auto& sl : st->slots) {
            if (!sl.used || static_cast<int32_t>(now - sl.due_ms) < 0) continue;
            if (!next || static_cast<int32_t>(sl.seq - next->seq) < 0) next = &sl;
        }
        if (!next) return;
        impair_hand_up(s, next);
        st->counts.handed_up++;
        if (--next->copies == 0) next->used = 0;
        // A datagram held back behind the next one goes right after it.
        for (auto& sl : st->slots)
            if (sl.used && sl.behind_next && static_cast<int32_t>(next->seq - sl.seq) > 0) {
                sl.behind_next = 0;
                sl.due_ms = now;
            }
    }
}

int32_t udp_impair_next_wait(T_UdpImpairState* st, int32_t wait)
{
    const uint32_t now = ttp_os_time();
    for (auto& sl : st->slots) {
        if (!sl.used) continue;
        int32_t d = static_cast<int32_t>(sl.due_ms - now);
        if (d < 0) d = 0;
        if (d < wait) wait = d;
    }
    return wait;
}
