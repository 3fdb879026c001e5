// Connection records and the two CID tables. A CID is 20 bits: the slot
// index in bits 12-0 and a generation in bits 19-13 that advances each time
// the slot is reused, so a packet for an old connection in the same slot
// finds nothing. The remote-CID table is open-addressed by the peer's CID;
// each home entry keeps the farthest probe distance still in use from it
// (its reach), so lookups stop early. Under the lock.
#include "transport/ttp_cc.h"

#include <atomic>
#include <cstring>

#include "host/random.h"
#include "platform/bufpool.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_calls.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_records.h"

// A CID is the slot index under a 7-bit generation.
static_assert(kCid_SlotMask == kCid_Slots - 1 && (kCid_Slots & kCid_SlotMask) == 0);
static_assert(kCid_Mask == (kCid_Slots << 7) - 1);
static_assert(kCc_MaxLive <= kCc_PerBlock * kCc_Blocks, "the pool holds every live connection");

namespace {

struct CidSlot {
    uint32_t cid;
    T_TtpCc* cc;
};

struct RemoteEntry {
    uint32_t remote;  // 0 = free
    uint32_t local;
    uint32_t reach;   // kept in the home entry
};

CidSlot* g_cid = nullptr;           // kCid_Slots
RemoteEntry* g_rcid = nullptr;      // kCid_Slots
uint32_t g_rcid_max = 0;            // largest probe distance ever used
// Connection records in use; read without the lock by ttp_timers_needed.
std::atomic<uint32_t> g_live{0};
uint32_t g_live_max = 0;
T_BufPool g_cc_pool;

uint16_t random16()
{
    uint16_t v = 0;
    host_random_bytes(&v, sizeof v);
    return v;
}

// Element: the record, then room to place a UMAC context on a 32-byte
// boundary. Pool elements are only 16-byte aligned, so the full 31 bytes of
// slack stay in the element rather than being cut to a multiple of 32.
int32_t cc_elem_size()
{
    return static_cast<int32_t>(sizeof(T_TtpCc) + ttp_auth_umac_store_size());
}

uint8_t* umac_storage(T_TtpCc* cc) { return reinterpret_cast<uint8_t*>(cc + 1); }

}  // namespace

int32_t ttp_new_cc_array()
{
    g_live = 0;
    g_live_max = kCc_MaxLive;
    bufpool_set_allocator(ttp_os_malloc, ttp_os_free);
    T_BufPool* pool = ttp_new_bufpool(&g_cc_pool, cc_elem_size(), kCc_PerBlock, kCc_Blocks);
    bufpool_set_allocator(nullptr, nullptr);
    g_cid = static_cast<CidSlot*>(ttp_os_malloc(sizeof(CidSlot) * kCid_Slots));
    g_rcid = static_cast<RemoteEntry*>(ttp_os_malloc(sizeof(RemoteEntry) * kCid_Slots));
    if (!pool || !g_cid || !g_rcid) {
        ttp_delete_cc_array();
        return kTtp_NoTableMemory;
    }
    // Slots start at a random generation, so a restarted node hands out
    // CIDs that differ from those of its earlier run; the generations come
    // from one request to the kernel, not one per slot.
    uint16_t generation[kCid_Slots] = {};
    host_random_bytes(generation, sizeof generation);
    for (uint32_t i = 0; i < kCid_Slots; i++) {
        g_cid[i].cid = (i + static_cast<uint32_t>(generation[i]) * kCid_Slots) & kCid_Mask;
        g_cid[i].cc = nullptr;
    }
    std::memset(g_rcid, 0, sizeof(RemoteEntry) * kCid_Slots);
    g_rcid_max = 0;
    return 0;
}

void ttp_delete_cc_array()
{
    ttp_delete_bufpool(&g_cc_pool);
    ttp_os_free(g_cid);
    ttp_os_free(g_rcid);
    g_cid = nullptr;
    g_rcid = nullptr;
    g_live = 0;
}

void ttp_pregrow_cc_pool()
{
    T_BufPool* p = &g_cc_pool;
    if (p->free_count >= p->per_block / 2 || p->blocks_left <= 0) return;
    if (ttp_buf_alloc_block(p)) ttp_os_log("Enlarged pool cc count %d alloc_n %d\n", p->free_count, p->total);
}

void ttp_init_fc(T_TtpFc* fc)
{
    fc->deadline = ttp_os_time() + 0x7FFFFFFF;
    fc->rtt_ave = 400;
    fc->rtt_dev = 400;
    fc->retry_wait = 500;
    fc->inf_segs = 0;
    fc->max_segs = 1;
    fc->inf_bytes = 0;
    fc->max_bytes = kTtp_MaxPacket;
}

void ttp_init_sr(T_TtpCc* cc)
{
    ttp_init_mcq(&cc->sr_mcq);
    cc->send_wind = 0;
    cc->window = 5;
    cc->window_edge = 5;
    cc->sr_base = 0;
    cc->disc_boundary = 0;
    cc->last_reply = ttp_os_time();
    cc->unanswered_sends = 0;
    cc->reply_pending_wait = 0;
}

void ttp_init_rr(T_TtpCc* cc)
{
    ttp_init_mcq(&cc->rr_mcq);
    cc->last_answered = 0;
    cc->disc_request = 0;
    cc->reply_ack_pending = 0;
}

void ttp_init_cc(T_TtpCc* cc)
{
    const uint32_t cid = cc->cid;
    std::memset(cc, 0, sizeof *cc);
    cc->cid = cid;
    ttp_auth_init(&cc->auth, umac_storage(cc));
    ttp_init_fc(&cc->fc);
    ttp_init_sr(cc);
    ttp_init_rr(cc);
    const uint32_t now = ttp_os_time();
    cc->last_recv = now;
    cc->last_send = now;
    cc->ka_timeout = 60000;
    cc->remote_ka = 30000;
    cc->disc_timeout = 180000;
    cc->n.service_time = now;
    cc->peer_max_request = 4096;
    cc->peer_max_reply = 4096;
    cc->segsize = 512;
    cc->peer_max_packet = kTtp_MaxPacket;
    cc->state = kCc_New;
}

void ttp_init_mseq(T_TtpCc* cc, uint16_t n)
{
    cc->next_mseq = n;
    cc->sr_base = n;
    cc->rr_base = n;
    cc->next_deliver = n;
    cc->reply_next = n;
    cc->window_edge = static_cast<uint16_t>(n + 5);
    ttp_auth_init_seq(&cc->auth, n);
}

// CID 0 (slot 0, generation 0) marks connect requests on the wire, so that
// slot skips to generation 1.
uint32_t ttp_cid_next(uint32_t cid)
{
    const uint32_t next = (cid + kCid_Slots) & kCid_Mask;
    return next ? next : kCid_Slots;
}

T_TtpCc* ttp_new_cc()
{
    DK_ASSERT(ttp_os_api_held());
    if (g_live >= g_live_max) return nullptr;
    const uint32_t start = random16();
    uint32_t slot = kCid_Slots;
    for (uint32_t k = 0; k < kCid_Slots; k++) {
        const uint32_t s = (start + k) & kCid_SlotMask;
        if (!g_cid[s].cc) {
            slot = s;
            break;
        }
    }
    if (slot == kCid_Slots) return nullptr;
    auto* cc = static_cast<T_TtpCc*>(ttp_new_buf(&g_cc_pool));
    if (!cc) return nullptr;
    const uint32_t cid = ttp_cid_next(g_cid[slot].cid);
    // The slot's next generation: same slot, never 0, never the CID it had.
    DK_ASSERT((cid & kCid_SlotMask) == slot && cid != 0 && cid != g_cid[slot].cid && cid <= kCid_Mask);
    g_cid[slot].cid = cid;
    g_cid[slot].cc = cc;
    cc->cid = cid;
    ttp_init_cc(cc);
    g_live++;
    return cc;
}

void ttp_delete_cc(T_TtpCc* cc)
{
    DK_ASSERT(ttp_os_api_held());
    DK_ASSERT(g_live > 0 && cc->state != kCc_Free);
    ttp_os_log("CID %d delete\n", cc->cid);
    if (cc->fc.inf_segs) {
        ttp_os_log("CID %d afc_error disposing cc status %d with inf_segs = %d\n", cc->cid, cc->state,
                   cc->fc.inf_segs);
        g_ttp_afc.fc.inf_segs = static_cast<int16_t>(g_ttp_afc.fc.inf_segs - cc->fc.inf_segs);
        g_ttp_afc.fc.inf_bytes -= cc->fc.inf_bytes;
    }
    if (cc->agg_ss || g_ttp_afc.q_head == cc) ttp_remove_afc_pending(cc);
    ttp_cid_remote_delete(cc->remote_cid, cc->cid);
    if (cc->ticket_ss) {
        ttp_os_return_send_pkt(cc->ticket_ss->send_buf);
        ttp_delete_tcq(&cc->ticket_ss->tcq);
        cc->ticket_ss->state = kSs_Complete;
        ttp_delete_ss(cc->ticket_ss);
        cc->ticket_ss = nullptr;
    }
    if (cc->held_msg) {
        ttp_delete_msg(cc->held_msg);
        cc->held_msg = nullptr;
    }
    if (cc->tsk) ttp_unschedule_cc(cc);
    g_live--;
    cc->state = kCc_Free;
    CidSlot& slot = g_cid[cc->cid & kCid_SlotMask];
    if (slot.cc == cc) {
        slot.cc = nullptr;
    } else {
        ttp_os_log("CID %d delete addr did not match index addr %x %x\n", cc->cid,
                   reinterpret_cast<uintptr_t>(cc), reinterpret_cast<uintptr_t>(slot.cc));
    }
    ttp_delete_buf(&g_cc_pool, cc);
}

T_TtpCc* ttp_find_cid_local(uint32_t cid)
{
    if (!g_cid || cid == 0 || cid > kCid_Mask) return nullptr;
    const CidSlot& s = g_cid[cid & kCid_SlotMask];
    return s.cc && s.cid == cid ? s.cc : nullptr;
}

T_TtpCc* ttp_find_cid_next(const T_TtpCc* cc)
{
    uint32_t slot = cc ? (cc->cid & kCid_SlotMask) + 1 : 0;
    for (; slot < kCid_Slots; slot++)
        if (g_cid[slot].cc) return g_cid[slot].cc;
    return nullptr;
}

uint32_t ttp_get_connect_count() { return g_live; }

void ttp_cid_slot_set(uint32_t slot, uint32_t cid) { g_cid[slot & kCid_SlotMask].cid = cid & kCid_Mask; }

// --- remote-CID table ------------------------------------------------------------

static uint32_t home_of(uint32_t remote) { return remote % kCid_Slots; }

uint32_t ttp_cid_remote_reach(uint32_t remote_cid) { return g_rcid[home_of(remote_cid)].reach; }

void ttp_cid_remote_insert(uint32_t remote_cid, uint32_t local_cid)
{
    if (remote_cid == 0) return;
    const uint32_t home = home_of(remote_cid);
    for (uint32_t d = 0; d < kCid_Slots - 1; d++) {
        RemoteEntry& e = g_rcid[(home + d) % kCid_Slots];
        if (e.remote != 0) continue;
        e.remote = remote_cid;
        e.local = local_cid;
        if (d > g_rcid_max) {
            g_rcid_max = d;
            ttp_os_log("RCID_MAX = %d\n", d);
        }
        if (d > g_rcid[home].reach) {
            g_rcid[home].reach = d;
            ttp_os_log("Remote CID %d increase rcid_max_i = %d\n", remote_cid, d);
        }
        return;
    }
}

void ttp_cid_remote_delete(uint32_t remote_cid, uint32_t local_cid)
{
    if (remote_cid == 0) return;
    const uint32_t home = home_of(remote_cid);
    const uint32_t reach = g_rcid[home].reach;
    uint32_t last_same_home = 0;  // distance of the last other entry of this home seen
    uint32_t d = 0;
    for (; d <= reach; d++) {
        RemoteEntry& e = g_rcid[(home + d) % kCid_Slots];
        if (e.remote == remote_cid && e.local == local_cid) {
            e.remote = 0;
            break;
        }
        if (e.remote != 0 && home_of(e.remote) == home) last_same_home = d;
    }
    // Only a walk that reached the end of the run can lower the reach.
    if (d >= reach && last_same_home != reach) {
        g_rcid[home].reach = last_same_home;
        ttp_os_log("Remote CID %d Reduce rcid_max_i = %d\n", remote_cid, last_same_home);
    }
}

T_TtpCc* ttp_find_cid_null(uint32_t* position, uint32_t remote_cid, const T_TtpEp* source)
{
    if (remote_cid == 0) return nullptr;
    const uint32_t home = home_of(remote_cid);
    const uint32_t reach = g_rcid[home].reach;
    for (uint32_t d = *position; d <= reach; d++) {
        const RemoteEntry& e = g_rcid[(home + d) % kCid_Slots];
        if (e.remote != remote_cid) continue;
        T_TtpCc* cc = ttp_find_cid_local(e.local);
        if (!cc) {
            ttp_os_log("CC not found for CID local remote %d %d in rcid table\n", e.local, remote_cid);
            continue;
        }
        if (cc->remote_cid != remote_cid) {
            ttp_os_log("cc_cid_remote = %d does not match rcid table %d\n", cc->remote_cid, remote_cid);
            continue;
        }
        if (cc->ep.address == source->address) {
            *position = d + 1;
            return cc;
        }
    }
    *position = reach + 1;
    return nullptr;
}
