// Local bandwidth reports, network statistics and the pools' queue counts.
#include "net/rfp_reports.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_probes.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/transport_calls.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/net_calls.h"

// An entry travels as seven words, each read and written whole, so that the
// receive thread's refill and the debug window's read never race on a byte.
namespace {

// Collects bandwidth figures for the debug window and builds bandwidth reports for the local
// client. Once statistics are activated, each update adds the growth of the hops' and sources'
// byte counters to running totals and rewrites a shared table with the active local destinations.
// Readers get a private copy of that table, or overall rates worked out from the totals. The table
// is allocated on first activation and stays until rfp_bw_netstats_free().
constexpr int kWords = 7;
using Words = std::atomic<uint32_t>[kWords];

struct Table {
    Words e[kBW_NS_Entries];
};

std::atomic<Table*> gRFP_BW_NS{nullptr};  // allocated on first activation
std::atomic<int32_t> gRFP_BW_NS_n{0};
std::atomic<uint8_t> gRFP_BW_NS_active{0};
std::atomic<uint8_t> gRFP_BW_NS_init{0};
std::atomic<uint32_t> gRFP_BW_Total_Sent{0}, gRFP_BW_Total_Recv{0};

// The main thread's copy handed to the debug window, and the last rates.
T_BW_NS g_copy[kBW_NS_Entries];
uint32_t g_kbps_time = 0, g_kbps_sent = 0, g_kbps_recv = 0;
uint16_t g_send_kbps = 0, g_recv_kbps = 0;

// The layout must stay in step with unpack() and kWords. The words are stored relaxed; the release
// store of the count in refill() comes after them.
void pack(const T_BW_NS& v, std::atomic<uint32_t>* w)
{
    w[0].store(v.d_addr, std::memory_order_relaxed);
    w[1].store(v.r_addr, std::memory_order_relaxed);
    w[2].store(uint32_t{v.d_port} << 16 | v.r_port, std::memory_order_relaxed);
    w[3].store(uint32_t{v.send_kbps} << 16 | v.allowed_kbps, std::memory_order_relaxed);
    // Both values pass through uint16_t so that a negative one cannot spread its sign bits over
    // its neighbour: loss 5 and sloss -1 make 0x0005FFFF.
    w[4].store(uint32_t{static_cast<uint16_t>(v.loss)} << 16 | static_cast<uint16_t>(v.sloss),
               std::memory_order_relaxed);
    w[5].store(v.srtt, std::memory_order_relaxed);
    w[6].store(v.relay, std::memory_order_relaxed);
}

T_BW_NS unpack(const std::atomic<uint32_t>* w)
{
    T_BW_NS v{};
    v.d_addr = w[0].load(std::memory_order_relaxed);
    v.r_addr = w[1].load(std::memory_order_relaxed);
    const uint32_t ports = w[2].load(std::memory_order_relaxed);
    v.d_port = static_cast<uint16_t>(ports >> 16);
    v.r_port = static_cast<uint16_t>(ports);
    const uint32_t rates = w[3].load(std::memory_order_relaxed);
    v.send_kbps = static_cast<uint16_t>(rates >> 16);
    v.allowed_kbps = static_cast<uint16_t>(rates);
    const uint32_t loss = w[4].load(std::memory_order_relaxed);
    // The casts back to int16_t restore the sign.
    v.loss = static_cast<int16_t>(loss >> 16);
    v.sloss = static_cast<int16_t>(loss);
    v.srtt = w[5].load(std::memory_order_relaxed);
    v.relay = static_cast<uint8_t>(w[6].load(std::memory_order_relaxed));
    return v;
}

// The destination must have a next hop; refill() skips those without one before calling this.
T_BW_NS entry_of(const T_dbD* d)
{
    const T_dbND* nd = d->d_nd;
    T_BW_NS v{};
    v.d_addr = d->d_addr;
    v.d_port = d->d_port;
    v.r_addr = nd->address;
    v.r_port = nd->port;
    // A hop on the relay port is shown with the relay's network endpoint in place of the hop's own
    // address.
    if (nd->port == kPIO_RelayPort) {
        v.relay = 1;
        ppx_get_network_ep(&v.r_addr, &v.r_port);
    }
    v.send_kbps = nd->bw.send_kbps;
    // The lower of the hop's and the destination's rate applies: 800 and 500 give 500. A paused
    // bucket allows nothing.
    v.allowed_kbps = nd->bw.bucket.paused ? 0 : std::min(nd->bw.kbps, d->bw.cur_rate);
    v.loss = nd->bw.loss;
    v.sloss = nd->bw.sloss;
    v.srtt = static_cast<uint32_t>(nd->bw.srtt);
    return v;
}

// With no active local source the count is still stored, as 0, so entries from an earlier refill
// disappear. Destinations beyond kBW_NS_Entries are left out.
void refill(Table* t)
{
    int32_t n = 0;
    T_dbS* s = RFP_Find_LocalS();
    T_dbAC* ac = s ? s->active : nullptr;
    if (ac && ac->active) {
        for (T_dbD* d = ac->d_head; d && n < kBW_NS_Entries; d = d->next) {
            if (!d->d_nd || (d->local_d && !d->local_s))
                continue;
            pack(entry_of(d), t->e[n++]);
        }
    }
    // Stored last, with release, so a reader that acquires this count sees the entries it covers.
    gRFP_BW_NS_n.store(n, std::memory_order_release);
}

}  // namespace

void RFP_BW_BWR_ToLocal(T_dbD* d)
{
    if (!d->d_nd)
        return;
    const T_NDBW* b = &d->d_nd->bw;
    uint8_t p[kBWR_Size];
    be_put16(p, kBWR_Word);
    be_put16(p + 2, 0);
    be_put32(p + 4, d->d_nd->bytes_sent);
    be_put32(p + 8, b->base_sent);
    // Widened to 64 bits so the multiplication cannot overflow; 1234 becomes 123.
    be_put32(p + 12, static_cast<uint32_t>(static_cast<int64_t>(b->srtt) * 10 / 100));
    be_put32(p + 16, b->base_recv);
    // Handle 0 is passed when the destination's chain of owners is incomplete.
    RFP_RFP_ToLocal(p, d->owner && d->owner->owner ? d->owner->owner->handle : 0, 0);
}

void RFP_BW_Activate_NetStats(bool on)
{
    if (on && !gRFP_BW_NS.load()) {
        Table* t = new (std::nothrow) Table();
        if (!t)
            return;  // statistics stay off
        // The table is published before the active switch is set, so whoever sees statistics
        // active also finds a table.
        gRFP_BW_NS.store(t);
    }
    // Only a change from off to on asks for a reset; activating again while on keeps the totals.
    if (on && !gRFP_BW_NS_active.load())
        gRFP_BW_NS_init.store(1);
    gRFP_BW_NS_active.store(on ? 1 : 0);
}

void RFP_BW_Update_NetStats()
{
    Table* t = gRFP_BW_NS.load(std::memory_order_acquire);
    if (!gRFP_BW_NS_active.load() || !t)
        return;
    uint32_t sent = 0, recv = 0;
    for (T_dbND* nd = gdbNDListHead; nd; nd = nd->next) {
        // Only growth since the last pass counts: 5000 bytes against a snapshot of 3000 adds 2000.
        sent += nd->bytes_sent - nd->bw.stat_snapshot;
        nd->bw.stat_snapshot = nd->bytes_sent;
    }
    for (T_dbNS* ns = gdbNSListHead; ns; ns = ns->next) {
        recv += ns->bytes - ns->stat_snapshot;
        ns->stat_snapshot = ns->bytes;
    }
    // Right after an activation the snapshots are stale: start from zero.
    if (gRFP_BW_NS_init.exchange(0)) {
        // The loops above have just renewed the snapshots, so the next pass counts from this
        // moment. The exchange clears the request, making the reset happen once per activation.
        gRFP_BW_Total_Sent.store(0);
        gRFP_BW_Total_Recv.store(0);
    } else {
        gRFP_BW_Total_Sent.fetch_add(sent);
        gRFP_BW_Total_Recv.fetch_add(recv);
    }
    refill(t);
}

// Null means statistics are off; a valid pointer with count 0 means there is nothing to list. The
// array is shared and overwritten by the next call, so use it before calling again.
const T_BW_NS* RFP_BW_Get_NetStats(int32_t* count)
{
    Table* t = gRFP_BW_NS.load(std::memory_order_acquire);
    *count = 0;
    if (!t || !gRFP_BW_NS_active.load())
        return nullptr;
    const int32_t n = std::clamp(gRFP_BW_NS_n.load(std::memory_order_acquire), 0, int32_t{kBW_NS_Entries});
    for (int32_t i = 0; i < n; ++i)
        g_copy[i] = unpack(t->e[i]);
    *count = n;
    return g_copy;
}

// Rates are worked out anew only after at least 100 cs; calls in between repeat the last result.
void RFP_BW_GetTotalKbpsSentRecv(uint16_t* send_kbps, uint16_t* recv_kbps)
{
    const uint32_t now = rfp_now();
    const int32_t elapsed = static_cast<int32_t>(now - g_kbps_time);
    if (elapsed >= 100) {
        uint32_t tun_sent = 0, tun_recv = 0;
        ttp_os_sr_bytes(&tun_sent, &tun_recv);
        // The transport's own byte counts are added, so a rate can show even while statistics are
        // off and the totals stand still.
        const uint32_t sent = gRFP_BW_Total_Sent.load() + tun_sent;
        const uint32_t recv = gRFP_BW_Total_Recv.load() + tun_recv;
        // bytes per cs × 800 / 1024 = kbps
        const auto kbps = [&](uint32_t grown) {
            // 25/32 is 800/1024 in lowest terms. 128000 bytes in 100 cs give 100000, then 1000
            // kbps. The product is 64 bits wide, and the result is capped at 65535 to fit the
            // return type.
            return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{grown} * 25 / 32 / static_cast<uint32_t>(elapsed), 0xFFFF));
        };
        g_send_kbps = kbps(sent - g_kbps_sent);
        g_recv_kbps = kbps(recv - g_kbps_recv);
        g_kbps_sent = sent;
        g_kbps_recv = recv;
        g_kbps_time = now;
    }
    *send_kbps = g_send_kbps;
    *recv_kbps = g_recv_kbps;
}

void rfp_bw_netstats_free()
{
    // Taking the pointer out first makes later calls find null, and a second call deletes nothing.
    // No update or read may be using the table at this point.
    delete gRFP_BW_NS.exchange(nullptr);
    gRFP_BW_NS_active.store(0);
    gRFP_BW_NS_n.store(0);
    gRFP_BW_Total_Sent.store(0);
    gRFP_BW_Total_Recv.store(0);
    g_kbps_time = g_kbps_sent = g_kbps_recv = 0;
    g_send_kbps = g_recv_kbps = 0;
}

void DEBUG_RFP_QCount()
{
    // The array size and the seven fields of the log format must both match what rfp_pool_free()
    // fills in.
    int32_t f[7];
    rfp_pool_free(f);
    ttp_os_log("RFP db: %d %d %d %d %d %d %d\n", f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}
