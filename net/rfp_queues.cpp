// Admission of bulk and acknowledged data and the delayed send queues.
#include "net/rfp_queues.h"

#include "net/pio_streams.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_probes.h"
#include "net/rfp_reports.h"
#include "platform/bytes.h"
#include "platform/log.h"

static T_QU_LIFO g_BDelayQ_Pool;
static T_QU_LIFO g_ADelayQ_Pool;

bool rfp_bw_queues_init()
{
    if (QU_Init_LIFO(&g_BDelayQ_Pool, sizeof(T_BDelayQ), kBW_DelayEntries) == 0)
        return false;
    if (QU_Init_LIFO(&g_ADelayQ_Pool, sizeof(T_ADelayQ), kBW_DelayEntries) == 0) {
        QU_Shutdown_LIFO(&g_BDelayQ_Pool);
        return false;
    }
    return true;
}

void rfp_bw_queues_shutdown()
{
    QU_Shutdown_LIFO(&g_BDelayQ_Pool);
    QU_Shutdown_LIFO(&g_ADelayQ_Pool);
}

int32_t rfp_bw_bdelay_free() { return g_BDelayQ_Pool.count.load(); }
int32_t rfp_bw_adelay_free() { return g_ADelayQ_Pool.count.load(); }

static T_Bucket* hop_bucket(T_dbD* d) { return &d->d_nd->bw.bucket; }

// Level changes are bracketed so that a fill pass never runs in between.
static void charge(T_Bucket* b, uint32_t bits, uint32_t* count, uint32_t length)
{
    gBW_Avail_Invalid = 1;
    rfp_bw_charge(b, static_cast<int32_t>(bits));
    *count += length;
    gBW_Avail_Invalid = 0;
}

// True when the bucket's level above the threshold of p holds bits.
static bool holds(T_Bucket* b, uint8_t p, uint32_t bits)
{
    return static_cast<int64_t>(bits) <= static_cast<int64_t>(rfp_bw_level(b)) - b->t[p & 3];
}

static bool hop_holds(T_dbD* d, uint32_t bits) { return static_cast<int64_t>(bits) <= rfp_bw_level(hop_bucket(d)); }

static void give_back(T_BDelayQ* e)
{
    UDP_I_Return_Write(e->w);
    QU_I_Enqueue_LIFO(&g_BDelayQ_Pool, e);
}

int32_t RFP_BW_I_BDTAvail(T_dbD* d, T_BDTBlock* k, uint8_t p, uint32_t length)
{
    T_SDBW* bw = &d->bw;
    if (bw->q_in_use) {
        ttp_os_log("!SDBW_qInUse\n");
        return kBW_NotNow;
    }
    if (gBW_Avail_Invalid) {
        ttp_os_log("!BW_Avail_Inalid\n");
        return kBW_NotNow;
    }
    // Without a route hop there is nowhere to send: the data waits.
    if (!d->d_nd)
        return kBW_NotNow;
    const uint32_t bits = length * 8;
    RFP_BW_I_FillBucketD(d);
    if (RFP_BW_I_DelayADTQ_Fwd(d, p, true))
        return kBW_NotNow;
    RFP_BW_I_DelayBDTQ_Fwd(d, p, true);
    if (RFP_BW_I_DelayBDTQ_DropPriority(k, p))
        return kBW_NotNow;
    if (!holds(&bw->bucket, p, bits))
        return kBW_NotNow;
    charge(&bw->bucket, bits, &bw->offered, length);
    if (!hop_holds(d, bits))
        return kBW_HopShort;
    charge(hop_bucket(d), bits, &bw->passed, length);
    return kBW_SentNow;
}

bool RFP_BW_I_DelayBDTQ(T_BDTBlock* k, T_udpWrite* w, uint8_t group, uint8_t priority,
                        uint32_t max_delay_cs, int16_t state)
{
    if (!w)
        return false;
    auto* e = static_cast<T_BDelayQ*>(QU_I_Dequeue_LIFO(&g_BDelayQ_Pool));
    if (!e) {
        ttp_os_log("RFP_BW_I_DelayBDTQ could not get T_BDelayQ buffer\n");
        UDP_I_Return_Write(w);
        return false;
    }
    e->group = group;
    e->priority = priority;
    e->length = w->length;
    e->state = state;
    e->deadline = rfp_now() + max_delay_cs;
    e->bits = static_cast<uint32_t>(w->length) * 8;
    e->w = w;
    QU_Enqueue_QNP(&k->delayed, e);
    return true;
}

// Sends what may leave from the head of one stream's queue; stops at the
// first entry that must keep waiting.
static void forward_stream(T_dbD* d, T_BDTBlock* k, uint8_t p, bool forward, uint32_t now)
{
    T_SDBW* bw = &d->bw;
    while (auto* e = static_cast<T_BDelayQ*>(k->delayed.head)) {
        if (e->state == kBW_Dropped) {
            give_back(static_cast<T_BDelayQ*>(QU_Dequeue_QNP(&k->delayed)));
            continue;
        }
        if (rfp_due(e->deadline, now)) {
            // Later parts of an expired group are worthless: they go with it.
            const uint8_t g = e->group;
            if (k->cur_group == g)
                k->cur_group = 255;
            while (k->delayed.head && static_cast<T_BDelayQ*>(k->delayed.head)->group == g)
                give_back(static_cast<T_BDelayQ*>(QU_Dequeue_QNP(&k->delayed)));
            continue;
        }
        if (!forward || e->priority < p || !d->d_nd)
            return;
        const bool uncharged = e->state == kBW_Uncharged;
        if (uncharged) {
            if (!holds(&bw->bucket, e->priority, e->bits))
                return;
            charge(&bw->bucket, e->bits, &bw->offered, e->length);
            e->state = kBW_Charged;
        }
        if (!hop_holds(d, e->bits))
            return;
        uint32_t ignored = 0;
        charge(hop_bucket(d), e->bits, uncharged ? &bw->passed : &ignored, e->length);
        QU_Dequeue_QNP(&k->delayed);
        d->d_nd->bytes_sent += e->length;
        rfp_send_write(e->w, d->rd_addr, d->rd_port);
        QU_I_Enqueue_LIFO(&g_BDelayQ_Pool, e);
    }
}

void RFP_BW_I_DelayBDTQ_Fwd(T_dbD* d, uint8_t p, bool forward)
{
    T_SDBW* bw = &d->bw;
    const uint8_t start = bw->rr_stream & 7;
    bw->rr_stream = (start + 1) & 7;
    // Called for every destination of every datagram, mostly with nothing
    // delayed: the clock is read only when something waits.
    bool waiting = false;
    for (const T_BDTBlock& k : bw->bdt)
        waiting |= k.delayed.head != nullptr;
    if (!waiting)
        return;
    const uint32_t now = rfp_now();
    for (uint8_t i = 0; i < 8; ++i)
        forward_stream(d, &bw->bdt[(start + i) & 7], p, forward, now);
}

bool RFP_BW_I_DelayBDTQ_DropPriority(T_BDTBlock* k, uint8_t p)
{
    bool waits = false;
    const T_BDelayQ* last = nullptr;
    for (auto* e = static_cast<T_BDelayQ*>(k->delayed.head); e; e = e->link) {
        if (e->state == kBW_Dropped)
            continue;
        if (e->priority >= p) {
            waits = true;
        } else {
            e->state = kBW_Dropped;
            last = e;
        }
    }
    if (last && k->cur_group == last->group)
        k->cur_group = 255;
    return waits;
}

void RFP_BW_I_DelayBDTQ_DropGroup(T_BDTBlock* k, uint8_t g)
{
    for (auto* e = static_cast<T_BDelayQ*>(k->delayed.head); e; e = e->link)
        if (e->state != kBW_Dropped && e->group == g)
            e->state = kBW_Dropped;
}

// ---- acknowledged data

static uint16_t seq_of(const uint8_t* packet) { return be_get16(packet + 14); }

static uint16_t claim_seq(const T_WFAck* w)
{
    uint32_t length = 0;
    return seq_of(RFP_Ack_I_ClaimPacket(w, &length));
}

int32_t RFP_BW_I_ADTAvail(T_dbD* d, const uint8_t* packet, uint32_t length, T_WFAck* w)
{
    T_SDBW* bw = &d->bw;
    if (bw->q_in_use || gBW_Avail_Invalid)
        return kBW_NotNow;
    const uint8_t p = (packet[12] >> 4) & 3;
    const uint32_t bits = length * 8;
    int32_t answer = kBW_NotNow;
    RFP_BW_I_FillBucketD(d);
    if (RFP_BW_I_DelayADTQ_Fwd(d, p, true)) {
        ttp_os_log("RFP_BW_I_ADTAvail DelayADTQ pending ADT seqNum %u\n", seq_of(packet));
    } else if (d->d_nd) {
        RFP_BW_I_DelayBDTQ_Fwd(d, p, true);
        if (!holds(&bw->bucket, p, bits)) {
            ttp_os_log("No BW for ADT seqNum = %u\n", seq_of(packet));
        } else {
            charge(&bw->bucket, bits, &bw->offered, length);
            if (!hop_holds(d, bits)) {
                ttp_os_log("No BW for ADT seqNum = %u\n", seq_of(packet));
                answer = kBW_HopShort;
            } else {
                charge(hop_bucket(d), bits, &bw->passed, length);
                return kBW_SentNow;
            }
        }
    }
    // Without a route hop there is nowhere to send: the packet waits.
    if (w)
        RFP_BW_I_DelayADTQ(&bw->adt[p], w, bits, static_cast<int16_t>(answer));
    return answer;
}

bool RFP_BW_I_DelayADTQ(T_QU_QNP* q, T_WFAck* w, uint32_t bits, int16_t state)
{
    auto* e = static_cast<T_ADelayQ*>(QU_I_Dequeue_LIFO(&g_ADelayQ_Pool));
    if (!e) {
        // The packet still waits for its acknowledgement and is sent again then.
        ttp_os_log("RFP_BW_I_DelayADTQ could not get T_ADelqyQ buffer\n");
        return false;
    }
    e->state = state;
    e->deadline = rfp_now() + kBW_ADTMaxDelay;
    e->bits = bits;
    e->claim = w;
    RFP_Ack_I_SetDelay(w, e);
    QU_Enqueue_QNP(q, e);
    return true;
}

static void unlink_claim(T_QU_QNP* q)
{
    auto* e = static_cast<T_ADelayQ*>(QU_Dequeue_QNP(q));
    RFP_Ack_I_SetDelay(e->claim, nullptr);
    QU_I_Enqueue_LIFO(&g_ADelayQ_Pool, e);
}

// Sends what may leave from the head of one priority's queue; true when an
// entry must keep waiting and newer data must wait behind it.
static bool forward_adt(T_dbD* d, uint8_t q, bool forward, uint32_t now)
{
    T_SDBW* bw = &d->bw;
    T_QU_QNP* queue = &bw->adt[q];
    while (auto* e = static_cast<T_ADelayQ*>(queue->head)) {
        if (rfp_due(e->deadline, now)) {
            // The acknowledgement logic sends it again at its next retry.
            ttp_os_log("Delayed ADT has expired %u\n", claim_seq(e->claim));
            unlink_claim(queue);
            continue;
        }
        if (!forward || !d->d_nd)
            return true;
        if (e->state == kBW_Uncharged) {
            if (!holds(&bw->bucket, q, e->bits))
                return true;
            charge(&bw->bucket, e->bits, &bw->offered, e->bits / 8);
            e->state = kBW_Charged;
            if (!hop_holds(d, e->bits))
                return false;
            charge(hop_bucket(d), e->bits, &bw->passed, e->bits / 8);
        } else {
            if (!hop_holds(d, e->bits))
                return true;
            uint32_t ignored = 0;
            charge(hop_bucket(d), e->bits, &ignored, 0);
        }
        // Without a send buffer the entry stays, already charged.
        if (!RFP_Ack_I_SendClaim(d, e->claim)) {
            ttp_os_log("RFP_BW_I_DelayADTQ_Fwd could not get T_udpWrite buffer\n");
            return false;
        }
        const uint16_t seq = claim_seq(e->claim);
        unlink_claim(queue);
        ttp_os_log("Writing delayed ADT %u\n", seq);
    }
    return false;
}

bool RFP_BW_I_DelayADTQ_Fwd(T_dbD* d, uint8_t p, bool forward)
{
    // As for bulk data: no clock read when nothing waits (an empty queue
    // blocks nothing).
    bool waiting = false;
    for (int q = 3; q >= (p & 3); --q)
        waiting |= d->bw.adt[q].head != nullptr;
    if (!waiting)
        return false;
    const uint32_t now = rfp_now();
    bool blocked = false;
    for (int q = 3; q >= (p & 3); --q)
        blocked |= forward_adt(d, static_cast<uint8_t>(q), forward, now);
    return blocked;
}

void RFP_BW_DelayADTQ_Done(T_dbD* d)
{
    for (T_QU_QNP& q : d->bw.adt)
        while (q.head)
            unlink_claim(&q);
}

// Every 10 ms: dropped and expired entries go, and what the buckets now
// allow leaves, highest priority first. Waiting data must not depend on
// newer data being offered: a source whose acknowledged-data window is full
// offers none until what waits here has gone out and been acknowledged.
void RFP_BW_DelayQ_Clear(T_dbD* d)
{
    d->bw.q_in_use = 1;
    bool blocked = false;
    for (int p = 3; p >= 0; --p) {
        blocked = RFP_BW_I_DelayADTQ_Fwd(d, static_cast<uint8_t>(p), !blocked) || blocked;
        RFP_BW_I_DelayBDTQ_Fwd(d, static_cast<uint8_t>(p), !blocked);
    }
    d->bw.q_in_use = 0;
}

void rfp_bw_done_queues(T_dbD* d)
{
    RFP_BW_DeleteBucket(&d->bw.bucket);
    RFP_BW_DelayADTQ_Done(d);
    for (T_BDTBlock& k : d->bw.bdt) {
        while (auto* e = static_cast<T_BDelayQ*>(QU_Dequeue_QNP(&k.delayed)))
            give_back(e);
        while (auto* lf = static_cast<T_localFwd*>(QU_Dequeue_QNP(&k.held)))
            UDP_I_ReturnLF(lf);
    }
}

void RFP_BW_Done_dbD(T_dbD* d) { rfp_bw_done_queues(d); }

void RFP_BW_Init()
{
    rfp_bw_queues_init();
    gBucketListHead = nullptr;
    gBucketsValid.store(1);
    g_rfp_bw_min_bps_send = 16384;
    rfp_bw_maint_init();
}

void RFP_BW_Shutdown()
{
    gBucketsValid.store(0);
    // The records that held the buckets go with the engine's tables.
    gBucketListHead = nullptr;
    rfp_bw_queues_shutdown();
    rfp_bw_netstats_free();
}
