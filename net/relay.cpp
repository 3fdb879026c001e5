// Relaying through a third client. As an endpoint this node writes the relay
// header for peers it reaches through a relay (the relayed-peer table, written
// only by the receive thread from a registration queue the main thread fills,
// and read by any thread under a per-entry sequence count), and strips it from
// datagrams that arrive through a relay. As a relay it checks each datagram
// that asks to be forwarded against the relay-client table (the main thread
// registers clients; one short lock guards the table and the forwarding
// limiter), and forwards it without a copy. A datagram is forwarded only
// between two registered clients and only when it comes from its source
// client's registered address; nothing in a relayed datagram moves a client.
// Every forwarded header carries its sender's key, so a client's peers know
// it and a key proves nothing about where a datagram came from: a client's
// address is what the main thread registers, from the address its own
// connection's authenticated packets come from. Refusals are logged once
// for each reason and sender, never once a datagram.
#include "net/relay.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"

namespace {
// One relayed peer. The receive thread is the only writer; a reader on
// another thread retries while seq is odd or changed under it. The writer
// makes seq odd, then stores each field with release, so a reader that sees
// any new field sees the odd count when it reads seq again; the reader loads
// each field with acquire, so that second read of seq comes after them.
struct SdEntry {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> id{0};  // 0 = empty
    std::atomic<uint32_t> account{0}, domain{0}, key{0}, relay_address{0};
    std::atomic<uint16_t> relay_port{0};
    std::atomic<uint8_t> type{0}, flags{0};  // flags bit 0: released
};

// The last relay header saved from an unregistered peer. The transport keeps
// a 32-bit relay word per peer, not the header, and the header itself goes
// back with its receive buffer; a reply or a later registration finds this
// copy by the peer's relay id. Same single writer and sequence count as
// SdEntry.
struct SavedEntry {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> id{0};  // 0 = empty
    std::atomic<uint32_t> words[kPPX_HeaderLen / 4] = {};
};

struct DstEntry {
    uint32_t account, domain, key, address;  // account 0 = empty
    uint16_t port;
    uint8_t flags;  // bit 0: reusable
    uint32_t last_seen, last_forwarded;  // ms
};

// A refusal already logged: its reason (a log text) and the sender.
struct Refusal {
    const char* what;
    uint32_t address;
    uint16_t port;
};

struct Limiter {
    uint32_t last;     // ms
    uint32_t rate;     // bytes per ms; 0 = unlimited
    uint64_t level;    // bytes
    uint64_t maximum;  // bytes
    uint32_t counted, dropped;
};
}  // namespace

// Set last by ppx_init (after the registration queue is ready), cleared
// first by ppx_shutdown; the receive thread touches the relay's queue only
// while it is set.
static std::atomic<T_PioStream*> g_ppx_pio_stream{nullptr};
static std::atomic<uint32_t> g_ppx_local_nw_account{0};
static std::atomic<uint32_t> g_ppx_local_nw_domain{0};
static std::atomic<uint32_t> g_ppx_local_nw_src_key{0};
static std::atomic<uint32_t> g_ppx_addr{0};
static std::atomic<uint16_t> g_ppx_port{0};

static SdEntry g_ppx_sd[kPPX_TableSize];
static SavedEntry g_ppx_saved[kPPX_TableSize];  // by relay id, one slot each
static const uint32_t g_ppx_sd_id_max = kPPX_TableSize - 1;
static T_QU_Q g_ppx_sd_Q;  // registration messages in send buffers

static std::mutex g_ppx_dst_lock;  // guards g_ppx_dst, g_ppx_dst_time, g_ppx_bw
static DstEntry g_ppx_dst[kPPX_TableSize];
static const uint32_t g_ppx_dst_id_max = kPPX_TableSize - 1;
static uint32_t g_ppx_dst_time = 0;       // ms of the last forwarded datagram
static uint32_t g_ppx_monitor_last = 0;   // ms of the last activity report
static Limiter g_ppx_bw;

// Receive thread only: the refusals logged lately, and those counted since
// the activity monitor last reported them.
static Refusal g_ppx_refused[kPPX_RefusalsKept];
static uint32_t g_ppx_refused_next = 0;
static std::atomic<uint32_t> g_ppx_refused_count{0};

// Message layout in a registration buffer.
enum : uint32_t { kMsgType = 2, kMsgAccount = 4, kMsgDomain = 8, kMsgKey = 12, kMsgAddr = 16,
                  kMsgPort = 20, kMsgLen = 28 };

#define PPX_IP(a) ((a) >> 24) & 255, ((a) >> 16) & 255, ((a) >> 8) & 255, (a) & 255

uint32_t ppx_id(uint32_t account, uint32_t domain, uint32_t type)
{
    return account + domain * 65536u + (type & 3u) * 0x40000000u;
}

static uint32_t sd_slot(uint32_t id, uint32_t k)
{
    return (id + k + ((id + k) >> 29)) & g_ppx_sd_id_max;
}

static uint32_t dst_slot(uint32_t account, uint32_t domain, uint32_t k)
{
    return (account + domain + k) & g_ppx_dst_id_max;
}

static void bw_init(uint32_t kbps)
{
    uint64_t rate = ((static_cast<uint64_t>(kbps) * 128u) & ~static_cast<uint64_t>(1023)) / 1000u;
    // A limit of 1 to 7 kbps rounds to 0, which would mean "unlimited".
    if (kbps != 0 && rate == 0) rate = 1;
    if (rate > 0xFFFFFFFFu) rate = 0xFFFFFFFFu;
    g_ppx_bw.rate = static_cast<uint32_t>(rate);
    g_ppx_bw.maximum = rate * 1000u;
    g_ppx_bw.level = g_ppx_bw.maximum;
    g_ppx_bw.counted = 0;
    g_ppx_bw.dropped = 0;
    g_ppx_bw.last = ttp_os_time();
}

// Lock held. True when the datagram may be forwarded.
static bool ppx_bw_forward_bytes(uint32_t length)
{
    g_ppx_bw.counted++;
    if (g_ppx_bw.rate == 0) return true;
    uint32_t now = ttp_os_time();
    uint64_t elapsed = static_cast<uint32_t>(now - g_ppx_bw.last);
    g_ppx_bw.level += static_cast<uint64_t>(g_ppx_bw.rate) * elapsed;
    if (g_ppx_bw.level > g_ppx_bw.maximum) g_ppx_bw.level = g_ppx_bw.maximum;
    g_ppx_bw.last = now;
    if (g_ppx_bw.level < length) {
        g_ppx_bw.dropped++;
        if ((g_ppx_bw.dropped & 63) == 0)
            ttp_os_log("ppx_bw_forward_bytes drop packet %d percent %d\n", g_ppx_bw.dropped,
                       static_cast<uint32_t>(static_cast<uint64_t>(g_ppx_bw.dropped) * 100 /
                                             g_ppx_bw.counted));
        return false;
    }
    g_ppx_bw.level -= length;
    return true;
}

void ppx_bw_set_kbps(uint32_t kbps)
{
    ttp_os_log("ppx_bw_set_kbps %u\n", kbps);
    std::lock_guard<std::mutex> g(g_ppx_dst_lock);
    bw_init(kbps);
}

void ppx_bw_counts(T_PpxBwCounts* out)
{
    std::lock_guard<std::mutex> g(g_ppx_dst_lock);
    out->rate = g_ppx_bw.rate;
    out->level = static_cast<uint32_t>(g_ppx_bw.level);
    out->maximum = static_cast<uint32_t>(g_ppx_bw.maximum);
    out->counted = g_ppx_bw.counted;
    out->dropped = g_ppx_bw.dropped;
}

static void sd_clear_all()
{
    for (auto& e : g_ppx_saved) {
        e.id.store(0);
        for (auto& w : e.words) w.store(0);
    }
    for (auto& e : g_ppx_sd) {
        e.seq.store(0);
        e.id.store(0);
        e.account.store(0);
        e.domain.store(0);
        e.key.store(0);
        e.relay_address.store(0);
        e.relay_port.store(0);
        e.type.store(0);
        e.flags.store(0);
    }
}

void ppx_init(T_PioStream* stream)
{
    sd_clear_all();
    {
        std::lock_guard<std::mutex> g(g_ppx_dst_lock);
        memset(g_ppx_dst, 0, sizeof g_ppx_dst);
        g_ppx_dst_time = 0;
        g_ppx_monitor_last = ttp_os_time();
        bw_init(0);
    }
    memset(g_ppx_refused, 0, sizeof g_ppx_refused);
    g_ppx_refused_next = 0;
    g_ppx_refused_count.store(0);
    QU_Init_Q(&g_ppx_sd_Q);
    g_ppx_pio_stream.store(stream, std::memory_order_release);
}

void ppx_shutdown()
{
    g_ppx_pio_stream.store(nullptr, std::memory_order_release);
    while (auto* w = static_cast<T_udpWrite*>(QU_I_Dequeue_Q(&g_ppx_sd_Q))) UDP_I_Return_Write(w);
    QU_Shutdown_Q(&g_ppx_sd_Q);
    sd_clear_all();
}

void ppx_set_account(uint32_t account, uint32_t domain, uint32_t key)
{
    g_ppx_local_nw_account.store(account);
    g_ppx_local_nw_domain.store(domain);
    g_ppx_local_nw_src_key.store(key);
}

uint32_t ppx_local_key() { return g_ppx_local_nw_src_key.load(); }

void ppx_register_home_ppx(uint32_t address, uint16_t port)
{
    ttp_os_log("ppx_register_home_ppx %u.%u.%u.%u:%u\n", PPX_IP(address), port);
    g_ppx_addr.store(address);
    g_ppx_port.store(port);
}

bool ppx_get_home_ppx(uint32_t* address, uint16_t* port)
{
    *address = g_ppx_addr.load();
    *port = g_ppx_port.load();
    return *address != 0;
}

// ---- relayed-peer table (endpoint side) ----

// Consistent copy of one entry; any thread.
static void sd_read(const SdEntry& e, T_PpxSd* out)
{
    for (;;) {
        uint32_t s1 = e.seq.load(std::memory_order_acquire);
        if (s1 & 1) continue;
        out->id = e.id.load(std::memory_order_acquire);
        out->account = e.account.load(std::memory_order_acquire);
        out->domain = e.domain.load(std::memory_order_acquire);
        out->key = e.key.load(std::memory_order_acquire);
        out->relay_address = e.relay_address.load(std::memory_order_acquire);
        out->relay_port = e.relay_port.load(std::memory_order_acquire);
        out->type = e.type.load(std::memory_order_acquire);
        out->flags = e.flags.load(std::memory_order_acquire);
        if (e.seq.load(std::memory_order_relaxed) == s1) return;
    }
}

bool ppx_select_sd_id(uint32_t id, T_PpxSd* out)
{
    if (id == 0) return false;
    for (uint32_t k = 0; k < kPPX_TableSize; ++k) {
        T_PpxSd e;
        sd_read(g_ppx_sd[sd_slot(id, k)], &e);
        if (e.id == 0) return false;
        if (e.id == id) {
            *out = e;
            return true;
        }
    }
    return false;
}

// Receive thread only.
static void ppx_insert_sd(uint32_t type, uint32_t account, uint32_t domain, uint32_t key,
                          uint32_t relay_address, uint16_t relay_port)
{
    const uint32_t id = ppx_id(account, domain, type);
    for (uint32_t k = 0; k < kPPX_TableSize; ++k) {
        SdEntry& e = g_ppx_sd[sd_slot(id, k)];
        const uint32_t old = e.id.load(std::memory_order_relaxed);
        // A different peer in the first probed slot is replaced.
        if (old != id ||
            (e.account.load(std::memory_order_relaxed) == account &&
             e.domain.load(std::memory_order_relaxed) == domain) ||
            (e.flags.load(std::memory_order_relaxed) & 1)) {
            uint32_t s = e.seq.load(std::memory_order_relaxed);
            e.seq.store(s + 1, std::memory_order_relaxed);
            e.type.store(static_cast<uint8_t>(type), std::memory_order_release);
            e.flags.store(0, std::memory_order_release);
            e.account.store(account, std::memory_order_release);
            e.domain.store(domain, std::memory_order_release);
            e.key.store(key, std::memory_order_release);
            e.relay_address.store(relay_address, std::memory_order_release);
            e.relay_port.store(relay_port, std::memory_order_release);
            e.id.store(id, std::memory_order_release);
            e.seq.store(s + 2, std::memory_order_release);
            ttp_os_log("ppx_insert_sd ID id %x type %d account %u relay %u.%u.%u.%u:%u\n", id,
                       type, account, PPX_IP(relay_address), relay_port);
            return;
        }
    }
}

static void ppx_release_sd(uint32_t id)
{
    for (uint32_t k = 0; k < kPPX_TableSize; ++k) {
        uint32_t idx = sd_slot(id, k);
        SdEntry& e = g_ppx_sd[idx];
        uint32_t cur = e.id.load(std::memory_order_relaxed);
        if (cur == 0) return;
        if (cur == id) {
            uint32_t s = e.seq.load(std::memory_order_relaxed);
            e.seq.store(s + 1, std::memory_order_relaxed);
            e.flags.store(e.flags.load(std::memory_order_relaxed) | 1, std::memory_order_release);
            e.seq.store(s + 2, std::memory_order_release);
            ttp_os_log("ppx_delete_sd_id ppx_id %x idx %d\n", id, idx);
            return;
        }
    }
}

void ppx_wakeup_udp()
{
    T_PioStream* s = g_ppx_pio_stream.load(std::memory_order_acquire);
    uint32_t address = 0;
    uint16_t port = 0;
    if (!s || !PIO_GetEP(s, &address, &port)) return;
    uint8_t empty[kPPX_HeaderLen + 4];
    PIO_Write_Sync(s, empty + kPPX_HeaderLen, 0, kPIO_Loopback, port, nullptr);
}

static bool ppx_queue_message(uint32_t type, uint32_t account, uint32_t domain, uint32_t key,
                              uint32_t address, uint16_t port)
{
    uint8_t msg[kMsgLen] = {0};
    be_put8(msg + kMsgType, static_cast<uint8_t>(type));
    be_put32(msg + kMsgAccount, account);
    be_put32(msg + kMsgDomain, domain);
    be_put32(msg + kMsgKey, key);
    be_put32(msg + kMsgAddr, address);
    be_put16(msg + kMsgPort, port);
    T_udpWrite* w = UDP_I_Set_Write(msg, kMsgLen);
    if (!w) return false;
    QU_I_Append_Q(&g_ppx_sd_Q, w);
    ppx_wakeup_udp();
    return true;
}

uint32_t ppx_register_sd(uint32_t type, uint32_t account, uint32_t domain, uint32_t key,
                         uint32_t relay_address, uint16_t relay_port)
{
    if (relay_address == 0 || relay_port == 0 || account == 0) return 0;
    const uint32_t id = ppx_id(account, domain, type);
    ttp_os_log("ppx_register_sd ppx_id %x type %d account %u relay %u.%u.%u.%u:%u\n", id, type,
               account, PPX_IP(relay_address), relay_port);
    if (!ppx_queue_message(type, account, domain, key, relay_address, relay_port)) return 0;
    return id;
}

void ppx_unregister_sd(uint32_t id)
{
    ttp_os_log("ppx_unregister enqueue\n");
    ppx_queue_message(kPPX_Release, 0, 0, 0, id, 0);
}

// Receive thread: keeps a copy of the header saved from peer id.
static void saved_put(uint32_t id, const uint8_t* h)
{
    SavedEntry& e = g_ppx_saved[sd_slot(id, 0)];
    const uint32_t s = e.seq.load(std::memory_order_relaxed);
    e.seq.store(s + 1, std::memory_order_relaxed);
    e.id.store(id, std::memory_order_release);
    for (uint32_t i = 0; i < kPPX_HeaderLen / 4; ++i)
        e.words[i].store(be_get32(h + 4 * i), std::memory_order_release);
    e.seq.store(s + 2, std::memory_order_release);
}

bool ppx_saved_header(uint32_t id, uint8_t* out)
{
    const SavedEntry& e = g_ppx_saved[sd_slot(id, 0)];
    for (;;) {
        const uint32_t s = e.seq.load(std::memory_order_acquire);
        if (s & 1) continue;  // a write is under way
        const bool mine = e.id.load(std::memory_order_acquire) == id && id != 0;
        for (uint32_t i = 0; i < kPPX_HeaderLen / 4; ++i)
            be_put32(out + 4 * i, e.words[i].load(std::memory_order_acquire));
        if (e.seq.load(std::memory_order_relaxed) == s) return mine;
    }
}

void ppx_register_ep(uint32_t id, uint16_t port, uint32_t)
{
    uint8_t saved[kPPX_HeaderLen];
    if (port != kPIO_RelayPort) return;
    ttp_os_log("ppx_insert_ep ppx_id %x\n", id);
    if (!ppx_saved_header(id, saved)) {
        ttp_os_log("ppx_register_ep no saved header %x\n", id);
        return;
    }
    const uint8_t t = saved[kPPX_OffType];
    const uint32_t saved_id = ppx_id(be_get32(saved + kPPX_OffSrcAccount),
                                     be_get32(saved + kPPX_OffSrcDomain), (t ^ 2u) | 1u);
    if (saved_id != id) {
        ttp_os_log("ppx_register_ep ppx_id mismatch %x %x\n", saved_id, id);
        return;
    }
    ppx_register_sd((t | 1u) ^ 2u, be_get32(saved + kPPX_OffSrcAccount),
                    be_get32(saved + kPPX_OffSrcDomain), be_get32(saved + kPPX_OffSrcKey),
                    be_get32(saved + kPPX_OffDstAccount),
                    static_cast<uint16_t>(be_get32(saved + kPPX_OffDstDomain)));
}

void ppx_get_network_ep(uint32_t* address, uint16_t* port)
{
    if (*port != kPIO_RelayPort) return;
    T_PpxSd e;
    if (ppx_select_sd_id(*address, &e)) {
        *address = e.relay_address;
        *port = e.relay_port;
    } else {
        *address = 0;
        *port = 0;
    }
}

static void put_header(uint8_t* h, uint32_t packet_length, uint8_t type, uint32_t src_account,
                       uint32_t src_domain, uint32_t src_key, uint32_t dst_account,
                       uint32_t dst_domain, uint32_t dst_key)
{
    be_put16(h + kPPX_OffWord,
             static_cast<uint16_t>(0x1E00u | (((packet_length + kPPX_HeaderLen) / 4) & 0x1FFu)));
    be_put8(h + kPPX_OffType, type);
    be_put8(h + kPPX_OffHlen, kPPX_HeaderLen);
    be_put32(h + kPPX_OffSrcAccount, src_account);
    be_put32(h + kPPX_OffSrcDomain, src_domain);
    be_put32(h + kPPX_OffSrcKey, src_key);
    be_put32(h + kPPX_OffDstAccount, dst_account);
    be_put32(h + kPPX_OffDstDomain, dst_domain);
    be_put32(h + kPPX_OffDstKey, dst_key);
}

uint32_t PIO_Write_PPX_Header(uint8_t* header, uint32_t packet_length, uint32_t* address,
                              uint16_t* port)
{
    T_PpxSd e;
    if (!ppx_select_sd_id(*address, &e)) {
        ttp_os_log("PIO_Write_PPX_Header addr not found %x\n", *address);
        return 0;
    }
    put_header(header, packet_length, e.type, g_ppx_local_nw_account.load(),
               g_ppx_local_nw_domain.load(), g_ppx_local_nw_src_key.load(), e.account, e.domain,
               e.key);
    *address = e.relay_address;
    *port = e.relay_port;
    return kPPX_HeaderLen;
}

uint32_t PIO_Write_PPX_Header_Reply(uint8_t* header, uint32_t packet_length, uint32_t* address,
                                    uint16_t* port, const uint8_t* saved)
{
    const uint8_t t = saved[kPPX_OffType];
    const uint32_t id = ppx_id(be_get32(saved + kPPX_OffSrcAccount),
                               be_get32(saved + kPPX_OffSrcDomain), (t ^ 2u) | 1u);
    if (id != *address) {
        ttp_os_log("PIO_Write_PPX_Header_Reply ppx_id mismatch %x %x\n", id, *address);
        return 0;
    }
    const uint8_t dtype = static_cast<uint8_t>((t | 1u) ^ 2u);
    // The saved header's destination fields hold the relay endpoint (see receiving).
    const uint32_t relay_address = be_get32(saved + kPPX_OffDstAccount);
    const uint16_t relay_port = static_cast<uint16_t>(be_get32(saved + kPPX_OffDstDomain));
    put_header(header, packet_length, dtype, g_ppx_local_nw_account.load(),
               g_ppx_local_nw_domain.load(), g_ppx_local_nw_src_key.load(),
               be_get32(saved + kPPX_OffSrcAccount), be_get32(saved + kPPX_OffSrcDomain),
               be_get32(saved + kPPX_OffSrcKey));
    *address = relay_address;
    *port = relay_port;
    ttp_os_log("PIO_Write_PPX_Header_Reply %x ppx_id %x dtype %x forward %u.%u.%u.%u:%u\n",
               t, id, dtype, PPX_IP(relay_address), relay_port);
    return kPPX_HeaderLen;
}

// ---- relay-client table (relay side) ----

static DstEntry* dst_find(uint32_t account, uint32_t domain)
{
    for (uint32_t k = 0; k < kPPX_TableSize; ++k) {
        DstEntry& e = g_ppx_dst[dst_slot(account, domain, k)];
        if (e.account == 0) return nullptr;
        if (e.account == account && e.domain == domain) return &e;
    }
    return nullptr;
}

bool ppx_insert_dst(uint32_t account, uint32_t domain, uint32_t key, bool force,
                    uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> g(g_ppx_dst_lock);
    const uint32_t now = ttp_os_time();
    for (uint32_t k = 0; k < kPPX_TableSize; ++k) {
        DstEntry& e = g_ppx_dst[dst_slot(account, domain, k)];
        if (e.account == account && e.domain == domain && account != 0) {
            if (address && port && (address != e.address || port != e.port) &&
                (force || (e.flags & 1) || now - e.last_forwarded > kPPX_IdleMs)) {
                ttp_os_log("ppx_insert_dst addr changed!!!\n");
                e.address = address;
                e.port = port;
            }
            if (key) e.key = key;
            e.last_seen = now;
            ttp_os_log("ppx_insert_dst existing account %u %u.%u.%u.%u:%u\n", account,
                       PPX_IP(e.address), e.port);
            return true;
        }
        if (e.account == 0 || (e.flags & 1) || now - e.last_seen > kPPX_IdleMs) {
            e = DstEntry{account, domain, key, address, port, 0, now, 0};
            ttp_os_log("ppx_insert_dst new account %u %u.%u.%u.%u:%u\n", account,
                       PPX_IP(address), port);
            return true;
        }
    }
    return false;
}

bool ppx_select_dst(uint32_t account, uint32_t domain, T_PpxDst* out)
{
    std::lock_guard<std::mutex> g(g_ppx_dst_lock);
    DstEntry* e = dst_find(account, domain);
    if (!e) return false;
    *out = T_PpxDst{e->account, e->domain, e->key, e->address, e->port, e->flags,
                    e->last_seen, e->last_forwarded};
    return true;
}

void ppx_activity_monitor(bool forced, uint32_t interval_ms)
{
    std::lock_guard<std::mutex> g(g_ppx_dst_lock);
    const uint32_t now = ttp_os_time();
    if (!forced && now - g_ppx_monitor_last < interval_ms) return;
    g_ppx_monitor_last = now;
    uint32_t n = 0;
    for (const auto& e : g_ppx_dst)
        if (e.account != 0 && !(e.flags & 1) && now - e.last_seen <= kPPX_IdleMs + 1) n++;
    ttp_os_log("ppx_activity_monitor entries %u idle sec %u\n", n, (now - g_ppx_dst_time) / 1000);
    if (const uint32_t refused = g_ppx_refused_count.exchange(0, std::memory_order_relaxed))
        ttp_os_log("ppx_activity_monitor refused %u datagrams\n", refused);
}

// Logs a refusal unless the same one from the same sender was logged
// lately: a peer that floods the relay fills the log with one line.
static void ppx_refuse(const char* what, uint32_t address, uint16_t port, uint32_t account)
{
    g_ppx_refused_count.fetch_add(1, std::memory_order_relaxed);
    for (const Refusal& f : g_ppx_refused)
        if (f.what == what && f.address == address && f.port == port) return;
    g_ppx_refused[g_ppx_refused_next] = Refusal{what, address, port};
    g_ppx_refused_next = (g_ppx_refused_next + 1) % kPPX_RefusalsKept;
    ttp_os_log("ppx_read_ppx_header %s %d from %u.%u.%u.%u:%u\n", what, account, PPX_IP(address), port);
}

// Relay role: checks and forwards one datagram. Returns true when it
// was handed to the sends (the buffer then returns through them).
static bool ppx_relay_forward(T_udpRead* r)
{
    uint8_t* h = r->data;
    const uint32_t src_account = be_get32(h + kPPX_OffSrcAccount);
    const uint32_t src_domain = be_get32(h + kPPX_OffSrcDomain);
    const uint32_t dst_account = be_get32(h + kPPX_OffDstAccount);
    const uint32_t dst_domain = be_get32(h + kPPX_OffDstDomain);
    uint32_t to_address = 0;
    uint16_t to_port = 0;
    {
        std::lock_guard<std::mutex> g(g_ppx_dst_lock);
        DstEntry* dst = dst_find(dst_account, dst_domain);
        if (!dst) {
            ppx_refuse("dst account not found", r->address, r->port, dst_account);
            return false;
        }
        DstEntry* src = dst_find(src_account, src_domain);
        if (!src) {
            ppx_refuse("src account not found", r->address, r->port, src_account);
            return false;
        }
        // Only the source client itself, from where it registered, sends in
        // its name: a peer cannot reach another client's peers under its name.
        if (r->address != src->address || r->port != src->port) {
            ppx_refuse("not from the src account", r->address, r->port, src_account);
            return false;
        }
        // Either key may match: targets registered without a key are let through
        // on the destination's key.
        const bool dst_ok = dst->key != 0 && be_get32(h + kPPX_OffDstKey) == dst->key;
        const bool src_ok = src->key != 0 && be_get32(h + kPPX_OffSrcKey) == src->key;
        if (!dst_ok && !src_ok) {
            ppx_refuse("key mismatch", r->address, r->port, src_account);
            return false;
        }
        const uint32_t now = ttp_os_time();
        to_address = dst->address;
        to_port = dst->port;
        h[kPPX_OffType] &= static_cast<uint8_t>(~1u);
        src->last_seen = now;
        dst->last_seen = now;
        src->last_forwarded = now;
        g_ppx_dst_time = now;
        if (!ppx_bw_forward_bytes(r->length)) return false;
    }
    PIO_Write_MRead_Init(r);
    PIO_Write_MRead(r, r->data, r->length, g_ppx_pio_stream.load(std::memory_order_acquire), to_address, to_port);
    PIO_Write_MRead_Done(r);
    return true;
}

int32_t PIO_Read_PPX_Header(T_udpRead* r)
{
    // Nothing of the header is read before its length and the datagram's are
    // known good: stale bytes of an earlier datagram must never pass a test.
    if (r->length < kPPX_MinDatagram || r->data[kPPX_OffHlen] != kPPX_HeaderLen) {
        ppx_refuse("bad hlen", r->address, r->port, r->length >= kPPX_OffHlen + 1 ? r->data[kPPX_OffHlen] : 0);
        UDP_I_Return_TCP(kRet_ReadFailed, r);
        return 0;
    }
    uint8_t* h = r->data;
    const uint8_t t = h[kPPX_OffType];
    if (t & 1) {
        if (!ppx_relay_forward(r)) UDP_I_Return_TCP(kRet_ReadFailed, r);
        return 0;
    }
    r->data += kPPX_HeaderLen;
    r->length -= kPPX_HeaderLen;
    const uint32_t src_account = be_get32(h + kPPX_OffSrcAccount);
    const uint32_t src_domain = be_get32(h + kPPX_OffSrcDomain);
    const uint32_t src_key = be_get32(h + kPPX_OffSrcKey);
    const uint8_t peer_type = static_cast<uint8_t>((t ^ 2u) | 1u);
    const uint32_t id = ppx_id(src_account, src_domain, peer_type);
    T_PpxSd e;
    const bool known = ppx_select_sd_id(id, &e);
    const bool registered = known && e.type == peer_type && e.relay_address == r->address &&
                            e.relay_port == r->port && e.key == src_key &&
                            e.account == src_account && e.domain == src_domain;
    if (!registered) {
        if (!known) {
            ttp_os_log("ppx_read_ppx_header %x ppx_id %x not found %u.%u.%u.%u:%u\n", t, id,
                       PPX_IP(r->address), r->port);
        } else {
            ttp_os_log("ppx_read_ppx_header ppx_id invalid %x\n", id);
            ttp_os_log("ppx_read_ppx_header table %u %u %u.%u.%u.%u:%u header %u %u "
                       "%u.%u.%u.%u:%u\n",
                       e.account, e.domain, PPX_IP(e.relay_address), e.relay_port, src_account,
                       src_domain, PPX_IP(r->address), r->port);
        }
        // The header now records the relay endpoint for replies.
        be_put32(h + kPPX_OffDstAccount, r->address);
        be_put32(h + kPPX_OffDstDomain, r->port);
        r->client_handle = reinterpret_cast<uintptr_t>(h);
        saved_put(id, h);
    }
    r->address = id;
    r->port = kPIO_RelayPort;
    return 1;
}

void PIO_ppx_pt(T_PioStream*)
{
    if (!g_ppx_pio_stream.load(std::memory_order_acquire))
        return;  // relay not started (or stopped): its queue is not ours to read
    while (auto* w = static_cast<T_udpWrite*>(QU_I_Dequeue_Q(&g_ppx_sd_Q))) {
        const uint8_t* m = w->data;
        const uint32_t type = be_get8(m + kMsgType);
        if (type == kPPX_Release)
            ppx_release_sd(be_get32(m + kMsgAddr));
        else
            ppx_insert_sd(type, be_get32(m + kMsgAccount), be_get32(m + kMsgDomain),
                          be_get32(m + kMsgKey), be_get32(m + kMsgAddr), be_get16(m + kMsgPort));
        UDP_I_Return_Write(w);
    }
    ppx_activity_monitor(false, kPPX_MonitorMs);
}
