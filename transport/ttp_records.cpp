// Transport records and pools. Each record type has its own growable pool
// (platform/bufpool.h) made with the transport's allocator, which refuses on
// the receive thread: a pool that runs dry there fails the operation with
// its resource code and the main thread's ttp_recv grows it before the
// worker takes further packets. Records are taken and freed under the lock.
#include "transport/ttp_records.h"

#include <algorithm>
#include <cstring>

#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_os.h"

namespace {

// The three values go to ttp_new_bufpool in this order: bytes per element, elements per block,
// number of blocks.
struct PoolShape {
    int32_t elem, per_block, blocks;
};

// ttp_new_msg_parts takes its records from the request buffer pool, so an element must be large
// enough for either a data buffer or a T_TtpPart.
constexpr int32_t kBufElem = std::max<int32_t>(kTtp_BufSize, sizeof(T_TtpPart));

// Row i shapes g_pools[i], so the rows must stay in the order of the kPool_ constants; a swapped
// row would hand out elements of the wrong size.
const PoolShape kPools[kPool_Count] = {
    {sizeof(T_TtpMsg), 16, 32},  {sizeof(T_TtpMc), 64, 32},  {sizeof(T_TtpRs), 128, 32},
    {sizeof(T_TtpSs), 128, 32},  {sizeof(T_TtpTc), 128, 32}, {kBufElem, 4, 32},
    {kBufElem, 16, 64},
};

T_BufPool g_pools[kPool_Count];
T_TtpMc* g_dead_mc = nullptr;    // mc records whose message the application still holds
uint32_t g_dead_count = 0;
uint32_t g_last_dump = 0;        // ms
bool g_dumped = false;

void* take(int32_t which)
{
    DK_ASSERT(ttp_os_api_held());
    return ttp_new_buf(&g_pools[which]);
}

void give(int32_t which, void* p)
{
    DK_ASSERT(ttp_os_api_held());
    ttp_delete_buf(&g_pools[which], p);
}

}  // namespace

T_BufPool* ttp_pool(int32_t which) { return &g_pools[which]; }

int32_t ttp_new_buffer_pools()
{
    // The allocator is set only while these pools are made and is cleared again on both the
    // failure and the success path.
    bufpool_set_allocator(ttp_os_malloc, ttp_os_free);
    for (int32_t i = 0; i < kPool_Count; i++) {
        if (!ttp_new_bufpool(&g_pools[i], kPools[i].elem, kPools[i].per_block, kPools[i].blocks)) {
            // Only the pools before i exist at this point: a failure at i = 3 deletes pools 0, 1
            // and 2.
            for (int32_t j = 0; j < i; j++) ttp_delete_bufpool(&g_pools[j]);
            bufpool_set_allocator(nullptr, nullptr);
            return kTtp_NoTableMemory;
        }
    }
    bufpool_set_allocator(nullptr, nullptr);
    g_dead_mc = nullptr;
    g_dead_count = 0;
    g_dumped = false;
    return 0;
}

// Drops the dead list without walking it, so received packets held by those records are not
// returned here. ttp_delete_all_dead_mc does return them, and it needs the pools still alive.
void ttp_delete_buffer_pools()
{
    for (auto& p : g_pools) ttp_delete_bufpool(&p);
    g_dead_mc = nullptr;
    g_dead_count = 0;
}

void ttp_pregrow_buffer_pools()
{
    for (int32_t i = 0; i < kPool_Count; i++) {
        T_BufPool* p = &g_pools[i];
        // A pool is left alone while at least half a block is free or when it has no blocks left.
        // With 16 per block, 8 free elements skip it and 7 add a block. Each call adds at most one
        // block per pool.
        if (p->free_count >= p->per_block / 2 || p->blocks_left <= 0) continue;
        if (ttp_buf_alloc_block(p))
            ttp_os_log("Enlarged pool %d count %d alloc_n %d\n", i, p->free_count, p->total);
    }
}

// --- messages and data -----------------------------------------------------

T_TtpMsg* ttp_new_msg()
{
    auto* m = static_cast<T_TtpMsg*>(take(kPool_Msg));
    if (!m) return nullptr;
    // Zeroing makes the mc, data and part pointers null, which ttp_delete_msg relies on for a
    // message that was never filled in.
    std::memset(m, 0, sizeof *m);
    m->type = kMsg_Unused;
    return m;
}

// Gives back the packets but keeps the piece records. Clearing recv_buf stops a later
// ttp_delete_rsq from returning the same packet twice.
void ttp_release_rsq(T_TtpRsq* q)
{
    for (T_TtpRs* rs = q->head; rs; rs = rs->next) {
        if (rs->recv_buf) ttp_os_return_recv_pkt(rs->recv_buf);
        rs->recv_buf = nullptr;
        rs->packet = nullptr;
    }
}

// Frees the parts and data according to the message type, then the record. The mc survives and
// stays the caller's to free. A kMsg_Unused message owns nothing that is freed here beyond its own
// record.
void ttp_delete_msg(T_TtpMsg* m)
{
    if (!m) return;
    T_TtpMc* mc = m->mc;
    // If the mc does not point back to this message, its packets may belong to another one, so
    // nothing is freed.
    if (mc && mc->msg != m) {
        ttp_os_log("Disposing message with bad msg_mc = %x\n", reinterpret_cast<uintptr_t>(mc));
        return;
    }
    // A one-piece received message lies in its packet: the packet goes back.
    const bool in_packet = mc && mc->pieces == 1 && mc->last_seg == 0;
    const bool request_side = m->type == kMsg_Request || m->type == kMsg_ConnectRequest;
    // The range test depends on the reply-like types lying together between kMsg_Accepted and
    // kMsg_ConnectAborted in the enum.
    const bool reply_side = m->type == kMsg_Reply || (m->type >= kMsg_Accepted && m->type <= kMsg_ConnectAborted);
    // The piece records stay with the mc (they still tell repeats apart).
    if (request_side) {
        ttp_delete_msg_parts(m->request_parts);
        if (in_packet) ttp_release_rsq(&mc->rsq);
        else if (m->request_data) ttp_delete_msmbuf(0, m->request_data);
    } else if (reply_side) {
        // Part records of replies come from the request buffer pool too; only the data buffer
        // differs by side, hence kind 1 below.
        ttp_delete_msg_parts(m->reply_parts);
        if (in_packet) ttp_release_rsq(&mc->rsq);
        else if (m->reply_data) ttp_delete_msmbuf(1, m->reply_data);
    }
    // The link is cleared before the record goes back, so the mc never points at a reused message
    // and ttp_delete_mc finds no message left.
    if (mc) mc->msg = nullptr;
    give(kPool_Msg, m);
}

// Gives back the record alone. Data, parts and any mc->msg link are untouched, so the caller must
// have moved or freed them already.
void ttp_delete_msg_nolink(T_TtpMsg* m)
{
    if (m) give(kPool_Msg, m);
}

// Returns the last message itself, or null for an empty chain.
T_TtpMsg* ttp_msg_tail_addr(T_TtpMsg* chain)
{
    while (chain && chain->next) chain = chain->next;
    return chain;
}

// Kind 0 takes a request buffer, any other value a reply buffer. The same kind must be passed to
// ttp_delete_msmbuf, or the buffer lands in the wrong pool. The contents are not cleared.
uint8_t* ttp_new_msmbuf(int kind)
{
    return static_cast<uint8_t*>(take(kind ? kPool_RepBuf : kPool_ReqBuf));
}

void ttp_delete_msmbuf(int kind, void* buffer)
{
    if (buffer) give(kind ? kPool_RepBuf : kPool_ReqBuf, buffer);
}

T_TtpPart* ttp_new_msg_parts()
{
    auto* p = static_cast<T_TtpPart*>(take(kPool_ReqBuf));
    if (!p) return nullptr;
    // Only the link and the used count are set; the rest of the record holds whatever was there
    // before.
    p->next = nullptr;
    p->used = 0;
    return p;
}

void ttp_delete_msg_parts(void* chain)
{
    auto* p = static_cast<T_TtpPart*>(chain);
    while (p) {
        // The link is read first because the record belongs to the pool once given back.
        T_TtpPart* next = p->next;
        give(kPool_ReqBuf, p);
        p = next;
    }
}

// --- mc --------------------------------------------------------------------

T_TtpMc* ttp_new_mc()
{
    auto* mc = static_cast<T_TtpMc*>(take(kPool_Mc));
    if (!mc) return nullptr;
    std::memset(mc, 0, sizeof *mc);
    // Zero would be a real last segment number: ttp_delete_msg takes last_seg 0 with one piece to
    // mean the data lies in the packet. These fields therefore start at 255.
    mc->last_seg = 255;
    mc->accum = 255;
    mc->segments = 255;
    ttp_init_rsq(&mc->rsq);
    return mc;
}

// The two checks only log, and the record is freed regardless. Neither the ssq nor the message is
// freed here, so the caller must deal with both first.
void ttp_delete_mc(T_TtpMc* mc)
{
    if (!mc) return;
    if (mc->ssq) ttp_os_log("ttp_delete_mc_error:  ssq non-null\n");
    if (mc->msg) ttp_os_log("ttp_delete_mc_error:  msg buffer non-null\n");
    ttp_delete_rsq(&mc->rsq);
    give(kPool_Mc, mc);
}

// Parks the record with its message and received pieces intact, since the message data may lie in
// one of those packets. The dead list reuses mc->next, so the record must already be off its
// T_TtpMcq.
void ttp_dead_mc(T_TtpMc* mc)
{
    if (mc->ssq) ttp_os_log("ttp_dead_mc_error:  ssq non-null\n");
    mc->state = kMc_Dead;
    mc->next = g_dead_mc;
    g_dead_mc = mc;
    g_dead_count++;
}

void ttp_delete_dead_mc(T_TtpMc* mc)
{
    // Walking the address of each link lets the head and later records be unlinked the same way.
    T_TtpMc** at = &g_dead_mc;
    while (*at && *at != mc) at = &(*at)->next;
    if (!*at) {
        ttp_os_log("WARNING tried to delete dead mc not found on dead queue!\n");
        return;
    }
    *at = mc->next;
    g_dead_count--;
    // The message goes first because its deletion reads the mc's pieces and clears mc->msg.
    ttp_delete_msg(mc->msg);
    ttp_delete_mc(mc);
}

uint32_t ttp_dead_mc_count() { return g_dead_count; }

// Each call unlinks the current head, so the loop ends with an empty list.
void ttp_delete_all_dead_mc()
{
    while (g_dead_mc) ttp_delete_dead_mc(g_dead_mc);
}

// --- mc queues -------------------------------------------------------------

void ttp_init_mcq(T_TtpMcq* q) { *q = T_TtpMcq{}; }

// The sequence number is not checked here. The caller must pass the one after tail_mseq, as
// ttp_find_mc and ttp_append_mc take the queue to be a run without gaps.
void ttp_append_tail_mc(T_TtpMcq* q, T_TtpMc* mc)
{
    mc->next = nullptr;
    if (!q->head) {
        q->head = q->tail = mc;
        q->head_mseq = q->tail_mseq = mc->mseq;
        return;
    }
    q->tail->next = mc;
    q->tail = mc;
    q->tail_mseq = mc->mseq;
}

// The signed 16-bit result orders numbers across the wrap: seq_diff(2, 65534) is 4, so 2 counts as
// later than 65534.
static int16_t seq_diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b); }

// Returns the record for mseq, creating it and any records missing between it and the queue. With
// a tail of 10, asking for 13 adds 11, 12 and 13; with a head of 5, asking for 3 adds 3 and 4. An
// empty queue gets just the one record.
T_TtpMc* ttp_append_mc(T_TtpMcq* q, uint16_t mseq)
{
    if (T_TtpMc* found = ttp_find_mc(q, mseq)) return found;
    // Build the missing run apart, then splice it in whole.
    uint16_t from, to;
    if (!q->head) {
        from = to = mseq;
    } else if (seq_diff(mseq, q->tail_mseq) > 0) {
        from = static_cast<uint16_t>(q->tail_mseq + 1);
        to = mseq;
    } else {
        // Not found and not past the tail means it lies before the head, so the run ends just
        // below head_mseq.
        from = mseq;
        to = static_cast<uint16_t>(q->head_mseq - 1);
    }
    T_TtpMc* first = nullptr;
    T_TtpMc* last = nullptr;
    // The end is tested by equality after linking, because n may wrap: a run from 65534 to 1
    // visits 65534, 65535, 0 and 1.
    for (uint16_t n = from;; n++) {
        T_TtpMc* mc = ttp_new_mc();
        if (!mc) {
            // The queue has not been touched yet, so giving back the partial run leaves it as it
            // was.
            while (first) {
                T_TtpMc* next = first->next;
                ttp_delete_mc(first);
                first = next;
            }
            return nullptr;
        }
        mc->mseq = n;
        if (last) last->next = mc;
        else first = mc;
        last = mc;
        if (n == to) break;
    }
    if (!q->head) {
        q->head = first;
        q->tail = last;
        q->head_mseq = from;
        q->tail_mseq = to;
    } else if (from == static_cast<uint16_t>(q->tail_mseq + 1)) {
        q->tail->next = first;
        q->tail = last;
        q->tail_mseq = to;
    } else {
        last->next = q->head;
        q->head = first;
        q->head_mseq = from;
    }
    // A run put before the head starts with mseq and a run put after the tail ends with it. A run
    // of one record has first equal to last, so either answer is right.
    return from == mseq ? first : last;
}

T_TtpMc* ttp_find_mc(const T_TtpMcq* q, uint16_t mseq)
{
    // The bounds are compared with seq_diff, so a queue spanning the wrap works and numbers
    // outside it are rejected without a walk.
    if (!q->head || seq_diff(mseq, q->head_mseq) < 0 || seq_diff(mseq, q->tail_mseq) > 0) return nullptr;
    for (T_TtpMc* mc = q->head; mc; mc = mc->next)
        if (mc->mseq == mseq) return mc;
    return nullptr;
}

// --- ss, rs, tc --------------------------------------------------------------

T_TtpSs* ttp_new_ss()
{
    auto* ss = static_cast<T_TtpSs*>(take(kPool_Ss));
    if (ss) std::memset(ss, 0, sizeof *ss);
    return ss;
}

// An in-flight segment is logged but still freed; the caller must have unlinked it from its queue.
void ttp_delete_ss(T_TtpSs* ss)
{
    if (!ss) return;
    if (ss->state == kSs_InFlight) ttp_os_log("ss_error:  deleting ss inflight\n");
    give(kPool_Ss, ss);
}

void ttp_init_ssq(T_TtpSs** q) { *q = nullptr; }

// The early exit relies on the head having the highest segment number: with a head of 5, asking
// for 6 fails at once.
T_TtpSs* ttp_find_ss(T_TtpSs* q, uint8_t seg)
{
    if (!q || seg > q->seg) return nullptr;
    for (; q; q = q->next)
        if (q->seg == seg) return q;
    return nullptr;
}

void ttp_init_rsq(T_TtpRsq* q) { *q = T_TtpRsq{}; }

T_TtpRs* ttp_new_rs()
{
    auto* rs = static_cast<T_TtpRs*>(take(kPool_Rs));
    if (rs) std::memset(rs, 0, sizeof *rs);
    return rs;
}

void ttp_delete_rs(T_TtpRs* rs)
{
    if (rs) give(kPool_Rs, rs);
}

// Returns packets still held, frees the piece records and leaves the queue empty for reuse. Pieces
// already passed through ttp_release_rsq have no packet left to return.
void ttp_delete_rsq(T_TtpRsq* q)
{
    T_TtpRs* rs = q->head;
    while (rs) {
        T_TtpRs* next = rs->next;
        if (rs->recv_buf) ttp_os_return_recv_pkt(rs->recv_buf);
        ttp_delete_rs(rs);
        rs = next;
    }
    ttp_init_rsq(q);
}

T_TtpTc* ttp_new_tc()
{
    auto* tc = static_cast<T_TtpTc*>(take(kPool_Tc));
    if (tc) std::memset(tc, 0, sizeof *tc);
    return tc;
}

T_TtpTc* ttp_find_tc(T_TtpTc* list, uint8_t try_no)
{
    for (; list; list = list->next)
        if (list->try_no == try_no) return list;
    return nullptr;
}

// Clearing the caller's head afterwards makes a second call do nothing.
void ttp_delete_tcq(T_TtpTc** list)
{
    T_TtpTc* tc = *list;
    while (tc) {
        T_TtpTc* next = tc->next;
        give(kPool_Tc, tc);
        tc = next;
    }
    *list = nullptr;
}

// --- dumps -------------------------------------------------------------------

void ttp_dump_buffer_counts()
{
    ttp_os_log("Dumping buffer pool counts\n");
    for (int32_t i = 0; i < kPool_Count; i++) ttp_buf_dump(&g_pools[i], i);
    uint32_t s_in, s_peak, r_in, r_peak;
    ttp_os_send_inuse(&s_in, &s_peak);
    ttp_os_recv_inuse(&r_in, &r_peak);
    ttp_os_log("send inuse = %d %d recv inuse = %d %d\n", s_in, s_peak, r_in, r_peak);
}

// Returns 1 if a dump was written and 0 if it was held back by the interval. The lock is held
// throughout, as ttp_scan_cc walks connections and queues without taking it itself.
int32_t ttp_dump(int32_t force, uint32_t interval_ms)
{
    ttp_os_api_enter();
    const uint32_t now = ttp_os_time();
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
    // g_dumped lets the first dump through whatever the clock says.
    if (!force && g_dumped && now - g_last_dump < interval_ms) {
        ttp_os_api_exit();
        return 0;
    }
    // A forced dump restarts the interval as well.
    g_last_dump = now;
    g_dumped = true;
    ttp_dump_buffer_counts();
    ttp_os_log("Active connections = %d\n", ttp_get_connect_count());
    ttp_scan_cc();
    ttp_os_api_exit();
    return 1;
}

// Adds to the counters rather than setting them, so one set of totals can cover both queues of a
// connection.
static void count_flight(const T_TtpMcq& q, uint32_t* segs, uint32_t* inf, uint32_t* inf_bytes)
{
    for (T_TtpMc* mc = q.head; mc; mc = mc->next) {
        for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next) {
            (*segs)++;
            if (ss->state == kSs_InFlight) {
                (*inf)++;
                *inf_bytes += ss->pkt_len;
            }
        }
    }
}

void ttp_scan_cc()
{
    const uint32_t now = ttp_os_time();
    uint32_t per_state[9] = {};
    const T_TtpCc* oldest = nullptr;
    uint32_t oldest_age = 0, all_segs = 0, all_inf = 0, all_bytes = 0;
    for (T_TtpCc* cc = ttp_find_cid_next(nullptr); cc; cc = ttp_find_cid_next(cc)) {
        const uint32_t age = now - cc->n.service_time;
        // Only connections unserviced for 4 to 15 minutes are logged; older ones are passed over
        // here but still count for the oldest.
        if (age >= 240000 && age <= 900000)
            ttp_os_log("Dead cc cid %d ts %d rr_head %x sr_head %x\n", cc->cid, age,
                       reinterpret_cast<uintptr_t>(cc->rr_mcq.head),
                       reinterpret_cast<uintptr_t>(cc->sr_mcq.head));
        // The bound protects the nine-entry array; a higher state is left out of the status line.
        if (cc->state < 9) per_state[cc->state]++;
        if (!oldest || age > oldest_age) {
            oldest = cc;
            oldest_age = age;
        }
        uint32_t segs = 0, inf = 0, bytes = 0;
        count_flight(cc->rr_mcq, &segs, &inf, &bytes);
        count_flight(cc->sr_mcq, &segs, &inf, &bytes);
        // Recounts what the queues really hold and compares it with the running flow control
        // counters. A mismatch is logged, not corrected.
        if (static_cast<int32_t>(inf) != cc->fc.inf_segs || static_cast<int32_t>(bytes) != cc->fc.inf_bytes)
            ttp_os_log("CID %d status %d inflight error fc %d a %d fc %d a %d\n", cc->cid, cc->state,
                       cc->fc.inf_segs, inf, cc->fc.inf_bytes, bytes);
        all_segs += segs;
        all_inf += inf;
        all_bytes += bytes;
    }
    uint32_t waiting = 0, waiting_bytes = 0;
    for (T_TtpCc* cc = g_ttp_afc.q_head; cc; cc = cc->agg_link) {
        waiting++;
        // A waiting connection without an agg_ss is counted but adds no bytes.
        if (cc->agg_ss) waiting_bytes += cc->agg_ss->pkt_len;
    }
    // si and bi are the recounted totals, while gai and gabi are the aggregate's own counters, so
    // each pair can be compared. ai and abi describe the waiting list.
    ttp_os_log("last svc max CID %d t %d ss %d si %d ai %d gai %d bi %d abi %d gabi %d\n",
               oldest ? oldest->cid : 0, oldest_age, all_segs, all_inf, waiting,
               g_ttp_afc.fc.inf_segs, all_bytes, waiting_bytes, g_ttp_afc.fc.inf_bytes);
    ttp_os_log("cc_status %d %d %d %d %d %d %d %d %d\n", per_state[0], per_state[1], per_state[2],
               per_state[3], per_state[4], per_state[5], per_state[6], per_state[7], per_state[8]);
}

// Takes the lock itself. sT and rT are the times elapsed since the last send and receive, not
// timestamps.
void ttp_dump_cid(uint32_t cid)
{
    ttp_os_api_enter();
    const T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc) {
        ttp_os_log("CID %d dump not found\n", cid);
    } else {
        const uint32_t now = ttp_os_time();
        ttp_os_log("CID %d dump sT %d rT %d sS %d sR %d rS %d rR %d rtt %d\n", cid,
                   now - cc->last_send, now - cc->last_recv, cc->n.segs_sent, cc->n.segs_resent,
                   cc->n.segs_rcvd, cc->n.rcvd_retries, cc->fc.rtt_ave);
    }
    ttp_os_api_exit();
}
