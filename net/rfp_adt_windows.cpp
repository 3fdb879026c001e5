// Acknowledged-data windows: the source's announcements carry per stream
// the oldest number it still holds and the last it sent; every request
// carries per stream the next number its sender needs and where its window
// ends. Reading them starts and stops reception and delivery, releases
// packets nobody needs, moves lagging destinations up on a purge, resets a
// session that announces a new ADT session, and resends what a destination
// still lacks. Receive thread, except RFP_Ack_InitSAA and RFP_Ack_InitREQ.
#include <cstring>

#include "net/rfp_adt.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_queues.h"
#include "platform/bytes.h"
#include "platform/log.h"

void rfp_ack_resend(T_dbD* d, T_WFAck* w, const char* no_buffer);
void RFP_Ack_Reset_Delivery(T_dbAC* ac, uint8_t s, bool remote_only);
void RFP_Ack_Init_Reception(T_dbAC* ac, uint8_t s);
void RFP_Ack_Stop_Reception(T_dbAC* ac, uint8_t s);
void RFP_Ack_Init_Remote_Delivery(T_dbAC* ac, T_dbD* d, uint8_t s);
void RFP_Ack_Stop_Remote_Delivery(T_dbD* d, uint8_t s);
void RFP_Ack_Init_Local_Delivery(T_dbAC* ac, T_dbD* d, uint8_t s);
void RFP_Ack_Stop_Local_Delivery(T_dbD* d, uint8_t s);
void RFP_Ack_Reset_dbAC(T_dbAC* ac, bool local, uint8_t open);
void RFP_Ack_Local_Reset(uint8_t open);
void RFP_Ack_Clear_LocalPending(T_dbAC* ac);
bool RFP_Ack_SAA_Update(T_dbAC* ac, uint32_t mask);
bool RFP_Ack_REQ_Outbound_Remote(T_dbAC* ac, uint8_t* req);
void RFP_Ack_Consolidate_dA(T_dbAC* ac, uint8_t* area);
void RFP_Ack_DRetry(T_dbD* d);
void RFP_Ack_InitSAA(uint8_t* saa);
void RFP_Ack_InitREQ(uint8_t* req);

static const uint8_t gAck_N[4] = {0, 4, 8, 16};
static const uint32_t gAck_mask[4] = {0, 0xF0000000u, 0xFF000000u, 0xFFFF0000u};

static uint8_t low(uint32_t a) { return static_cast<uint8_t>(a & 0xFF); }

void RFP_Ack_InitSAA(uint8_t* saa) { memset(saa + kSAA_Windows, 0, gAck_N[saa[kSAA_Class] & 3] * 4u); }
void RFP_Ack_InitREQ(uint8_t* req) { memset(req + kREQ_AckArea, 0, gAck_N[req[kREQ_Class] & 3] * 4u); }

void RFP_Ack_Clear_LocalPending(T_dbAC*)
{
    T_QU_QNP keep{};
    while (auto* rs = static_cast<T_Resend*>(QU_Dequeue_QNP(&gRFP_Resend_LocalPending))) {
        if (rfp_ack_refs(rs) <= 0) rfp_ack_give_resend(rs);
        else QU_Enqueue_QNP(&keep, rs);
    }
    gRFP_Resend_LocalPending = keep;
}

// Releases holders from the head of a stream while release(holder) says so;
// oldest held is then the first left, or the last released when none is.
template <class F>
static void release_head(T_AckStream& st, bool local, F release)
{
    bool any = false;
    uint16_t last = 0;
    while (auto* rs = static_cast<T_Resend*>(st.held.head)) {
        if (!release(rs)) break;
        QU_Dequeue_QNP(&st.held);
        last = rs->seq;
        any = true;
        if (local) gAck_LS.st[rs->stream & 15].released.store(last);
        rfp_ack_give_resend(rs);
    }
    if (st.held.head) st.oldest = static_cast<T_Resend*>(st.held.head)->seq;
    else st.oldest = any ? last : 0;
}

// Nothing claims the holder and no remote destination still needs it.
static bool unclaimed(const T_dbAC* ac, T_Resend* rs)
{
    return rfp_ack_refs(rs) == 0 && rs->local == 0 && !rfp_ack_needed(ac, rs);
}

static void set_class(T_dbAC* ac, uint8_t cls)
{
    ac->adt.cls = cls;
    ac->adt.n = gAck_N[cls];
    ac->adt.class_mask = gAck_mask[cls];
    ac->adt.ann_mask = 0;
}

void RFP_Ack_WriteSAA(T_dbAC* ac, uint8_t* saa)
{
    RFP_Ack_Clear_LocalPending(ac);
    const uint8_t cls = saa[kSAA_Class] & 3;
    if (cls == 0) return;
    if (saa[kSAA_Session] != ac->adt.session) {
        ttp_os_log("Writing new ADT session %u\n", saa[kSAA_Session]);
        ac->adt.session = saa[kSAA_Session];
        RFP_Ack_Reset_dbAC(ac, true, 1);
    }
    if (cls != ac->adt.cls) {
        set_class(ac, cls);
        gAck_LS.n.store(ac->adt.n);
    }
    ac->adt.ann_mask = be_get32(saa + kHead_Mask) & ac->adt.class_mask;
    for (uint8_t s = 0; s < ac->adt.n; ++s) {
        T_AckStream& st = ac->adt.st[s];
        if (ac->adt.ann_mask & ack_bit(s)) {
            be_put16(saa + kSAA_Windows + 4 * s, st.ssa_min);
            be_put16(saa + kSAA_Windows + 4 * s + 2, st.ssa_max);
            release_head(st, true, [&](T_Resend* rs) {
                return ack_before(rs->seq, st.ssa_min) && unclaimed(ac, rs);
            });
        } else {
            release_head(st, true, [&](T_Resend* rs) { return unclaimed(ac, rs); });
        }
    }
}

bool RFP_Ack_Proc_SAA(T_dbAC* ac, const uint8_t* saa)
{
    RFP_Ack_Clear_LocalPending(ac);
    const uint8_t cls = saa[kSAA_Class] & 3;
    if (cls == 0) return false;
    if (saa[kSAA_Session] != ac->adt.session) {
        ttp_os_log("Receiving new ADT session %u\n", saa[kSAA_Session]);
        ac->adt.session = saa[kSAA_Session];
        RFP_Ack_Reset_dbAC(ac, false, 0);
    }
    if (cls != ac->adt.cls) set_class(ac, cls);
    for (uint8_t s = 0; s < ac->adt.n; ++s) {
        ac->adt.st[s].ssa_min = be_get16(saa + kSAA_Windows + 4 * s);
        ac->adt.st[s].ssa_max = be_get16(saa + kSAA_Windows + 4 * s + 2);
    }
    const uint32_t mask = be_get32(saa + kHead_Mask) & ac->adt.class_mask;
    const bool result = RFP_Ack_SAA_Update(ac, mask);
    if (!ac->request_adt) return result;
    for (uint8_t s = 0; s < ac->adt.n; ++s) {
        T_AckStream& st = ac->adt.st[s];
        auto free_to_go = [&](T_Resend* rs) { return unclaimed(ac, rs); };
        if (mask & ack_bit(s)) {
            if (gRFP_Ack_SAA_Purge[s].load() && ack_before(st.rcv_next, st.ssa_min)) {
                ttp_os_log("Advance rcv_window per SAA %u %u\n", st.rcv_next, st.ssa_min);
                st.rcv_next = st.ssa_min;
                RFP_Ack_Reset_Delivery(ac, s, false);
            }
            release_head(st, false, [&](T_Resend* rs) {
                return ack_before(rs->seq, st.ssa_min) && ack_before(rs->seq, st.rcv_next) &&
                       free_to_go(rs);
            });
            st.rcv_end = static_cast<uint16_t>((st.held.head ? st.oldest : st.rcv_next) + kAck_Window);
        } else {
            release_head(st, false, free_to_go);
        }
    }
    return result;
}

// Starts or stops one destination's delivery of the streams in changed.
static void delivery_changes(T_dbAC* ac, T_dbD* d, uint32_t changed, uint32_t now_on)
{
    for (uint8_t s = 0; s < ac->adt.n; ++s) {
        if (!(changed & ack_bit(s))) continue;
        const bool on = (now_on & ack_bit(s)) != 0;
        if (d->local_d) {
            if (on) RFP_Ack_Init_Local_Delivery(ac, d, s);
            else RFP_Ack_Stop_Local_Delivery(d, s);
        } else {
            if (on) RFP_Ack_Init_Remote_Delivery(ac, d, s);
            else RFP_Ack_Stop_Remote_Delivery(d, s);
        }
    }
}

// Starts or stops reception of each stream whose requested-and-announced
// state changed; true when any did.
static bool reception_changes(T_dbAC* ac, uint32_t before)
{
    const uint32_t now = ac->adt.req_mask & ac->adt.ann_mask;
    const uint32_t changed = before ^ now;
    bool any = false;
    for (uint8_t s = 0; s < ac->adt.n; ++s) {
        if (!(changed & ack_bit(s))) continue;
        any = true;
        if (now & ack_bit(s)) RFP_Ack_Init_Reception(ac, s);
        else RFP_Ack_Stop_Reception(ac, s);
    }
    return any;
}

bool RFP_Ack_SAA_Update(T_dbAC* ac, uint32_t mask)
{
    const uint32_t before = ac->adt.req_mask & ac->adt.ann_mask;
    ac->adt.ann_mask = mask;
    if (!ac->request_adt) return false;
    const bool any = reception_changes(ac, before);
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        const uint32_t nd = d->adt.wanted & mask;
        if (nd == d->adt.delivery) continue;
        const uint32_t changed = nd ^ d->adt.delivery;
        d->adt.delivery = nd;
        delivery_changes(ac, d, changed, nd);
    }
    return any;
}

void RFP_Ack_Keep(T_dbAC* ac)
{
    // Reception starts at the earliest number a destination still needs, so
    // that the source, which still holds it, can send it again.
    for (uint8_t s = 0; s < ac->adt.n; ++s) {
        if (!(ac->adt.req_mask & ac->adt.ann_mask & ack_bit(s))) continue;
        RFP_Ack_Init_Reception(ac, s);
        T_AckStream& st = ac->adt.st[s];
        // A destination whose requests carried no window yet has no claim.
        for (T_dbD* d = ac->d_head; d; d = d->next)
            if ((d->adt.wanted & ack_bit(s)) && d->adt.end[s] != 0 &&
                ack_before(d->adt.next[s], st.rcv_next))
                st.rcv_next = d->adt.next[s];
        st.rcv_end = static_cast<uint16_t>(st.rcv_next + kAck_Window);
    }
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        const uint32_t nd = d->adt.wanted & ac->adt.ann_mask;
        d->adt.delivery = nd;
        delivery_changes(ac, d, nd, nd);
    }
}

void RFP_Ack_Init_Reception(T_dbAC* ac, uint8_t s)
{
    if (ac->owner->local) return;
    T_AckStream& st = ac->adt.st[s];
    st.rcv_next = st.ssa_min;
    st.rcv_end = static_cast<uint16_t>(st.ssa_min + kAck_Window);
    ttp_os_log("init stream receipt, SA SP seqNum %X %u %u\n", low(ac->owner->s_addr),
               ac->owner->s_port, st.ssa_min);
}

void RFP_Ack_Stop_Reception(T_dbAC* ac, uint8_t s)
{
    ttp_os_log("Stop reception %X\n", low(ac->owner->s_addr));
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        if (d->local_d) RFP_Ack_Stop_Local_Delivery(d, s);
        else RFP_Ack_Stop_Remote_Delivery(d, s);
    }
    T_AckStream& st = ac->adt.st[s];
    while (auto* rs = static_cast<T_Resend*>(QU_Dequeue_QNP(&st.held))) rfp_ack_dispose(rs);
}

void RFP_Ack_Init_Remote_Delivery(T_dbAC* ac, T_dbD* d, uint8_t s)
{
    ttp_os_log("Init Remote Delivery S D %X %u %X %u\n", low(ac->owner->s_addr), ac->owner->s_port,
               low(d->d_addr), d->d_port);
    for (auto* rs = static_cast<T_Resend*>(ac->adt.st[s].held.head); rs; rs = rs->link)
        if (!ack_before(rs->seq, d->adt.next[s]) && rs->length)
            RFP_Ack_I_FirstForward(d, rs, d->adt.end[s], &d->adt.wait[s]);
}

void RFP_Ack_Stop_Remote_Delivery(T_dbD* d, uint8_t s)
{
    ttp_os_log("Stop remote delivery D %X\n", low(d->d_addr));
    RFP_BW_DelayADTQ_Done(d);
    rfp_ack_drop_waiting(d, s);
}

static void set_local_flags(T_dbAC* ac, uint8_t s, uint16_t from)
{
    for (auto* rs = static_cast<T_Resend*>(ac->adt.st[s].held.head); rs; rs = rs->link)
        std::atomic_ref<uint8_t>(rs->local).store(ack_before(rs->seq, from) ? 0 : 1);
}

void RFP_Ack_Init_Local_Delivery(T_dbAC* ac, T_dbD* d, uint8_t s)
{
    T_AckStream& st = ac->adt.st[s];
    const uint16_t c = st.ssa_min;
    ttp_os_log("init local delivery S D %X %X %u\n", low(ac->owner->s_addr), low(d->d_addr), c);
    d->adt.next[s] = c;
    d->adt.end[s] = static_cast<uint16_t>(c + kAck_LocalWindow);
    st.first_delivery = 0;
    for (auto* rs = static_cast<T_Resend*>(st.held.head); rs; rs = rs->link)
        if (!ack_before(rs->seq, c)) std::atomic_ref<uint8_t>(rs->local).store(1);
    RFP_Ack_I_LocalD(ac, d, s);
}

void RFP_Ack_Stop_Local_Delivery(T_dbD* d, uint8_t s)
{
    ttp_os_log("Stop local delivery\n");
    if (!d->owner) return;
    for (auto* rs = static_cast<T_Resend*>(d->owner->adt.st[s].held.head); rs; rs = rs->link)
        std::atomic_ref<uint8_t>(rs->local).store(0);
}

void RFP_Ack_Reset_Delivery(T_dbAC* ac, uint8_t s, bool remote_only)
{
    const uint16_t c = ac->adt.st[s].ssa_min;
    ttp_os_log("Ack_Reset_Delivery seqNum = %u\n", c);
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        if (!ack_before(d->adt.next[s], c)) continue;
        if (!d->local_d) {
            ttp_os_log("Reset Advance remote delivery seqNum %u\n", c);
            d->adt.end[s] = static_cast<uint16_t>(d->adt.end[s] + (c - d->adt.next[s]));
            d->adt.next[s] = c;
        } else if (!remote_only) {
            ttp_os_log("Reset Advance Local delivery seqNum %u\n", c);
            d->adt.next[s] = c;
            d->adt.end[s] = static_cast<uint16_t>(c + kAck_LocalWindow);
            set_local_flags(ac, s, c);
            RFP_Ack_I_LocalD(ac, d, s);
        }
    }
}

void RFP_Ack_Local_Reset(uint8_t open)
{
    gAck_LS.open.store(open);
    for (T_AckLSStream& st : gAck_LS.st) {
        st.released.store(0xFFFF);
        st.start.store(0);
        st.next.store(0);
    }
    if (!gAck_LS.sendq.live) return;
    while (auto* rs = static_cast<T_Resend*>(QU_I_Dequeue_Q(&gAck_LS.sendq))) rfp_ack_give_resend(rs);
}

void RFP_Ack_Reset_dbAC(T_dbAC* ac, bool local, uint8_t open)
{
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        RFP_BW_DelayADTQ_Done(d);
        d->adt.last_req = 0;
        for (uint8_t s = 0; s < kAck_Streams; ++s) {
            d->adt.next[s] = d->adt.end[s] = 0;
            rfp_ack_drop_waiting(d, s);
        }
    }
    for (T_AckStream& st : ac->adt.st) {
        while (auto* rs = static_cast<T_Resend*>(QU_Dequeue_QNP(&st.held))) rfp_ack_dispose(rs);
        st = T_AckStream{};
    }
    if (local) RFP_Ack_Local_Reset(open);
}

void RFP_Ack_AVF_Adjust_SAA(T_dbAC* ac, uint8_t* saa)
{
    const uint8_t n = gAck_N[saa[kSAA_Class] & 3];
    for (uint8_t s = 0; s < n; ++s) {
        const uint16_t next = ac->adt.st[s].rcv_next;
        for (uint32_t at : {kSAA_Windows + 4u * s, kSAA_Windows + 4u * s + 2})
            if (ack_before(be_get16(saa + at), next)) be_put16(saa + at, next);
    }
}

// ---- requests

bool RFP_Ack_REQ_Outbound_Remote(T_dbAC* ac, uint8_t* req)
{
    const uint32_t before = ac->adt.req_mask & ac->adt.ann_mask;
    const uint32_t mask = be_get32(req + kHead_Mask);
    ac->adt.req_mask = mask & ac->adt.class_mask;
    be_put32(req + kHead_Mask, (mask & ~ac->adt.class_mask) | (ac->adt.req_mask & ac->adt.ann_mask));
    if (!ac->request_adt) return false;
    return reception_changes(ac, before);
}

void RFP_Ack_REQ_Outbound_Local(T_dbAC* ac, uint8_t* req)
{
    const uint32_t mask = be_get32(req + kHead_Mask);
    ac->adt.req_mask = mask & ac->adt.class_mask;
    be_put32(req + kHead_Mask, (mask & ~ac->adt.class_mask) | (ac->adt.req_mask & ac->adt.ann_mask));
}

void RFP_Ack_Consolidate_dA(T_dbAC* ac, uint8_t* area)
{
    memset(area, 0, ac->adt.n * 4u);
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        for (uint8_t s = 0; s < ac->adt.n; ++s) {
            if (d->adt.delivery & ack_bit(s)) continue;
            uint8_t* pair = area + 4 * s;
            if (be_get32(pair) == 0) {
                be_put16(pair, d->adt.next[s]);
                be_put16(pair + 2, d->adt.end[s]);
                continue;
            }
            if (ack_before(d->adt.next[s], be_get16(pair))) be_put16(pair, d->adt.next[s]);
            if (ack_before(be_get16(pair + 2), d->adt.end[s])) be_put16(pair + 2, d->adt.end[s]);
        }
    }
}

void RFP_Ack_REQ_Write(T_dbAC* ac, uint8_t* req)
{
    const uint8_t cls = req[kREQ_Class] & 3;
    if (cls != ac->adt.cls) {
        const uint32_t mask = be_get32(req + kHead_Mask) & ~gAck_mask[cls];
        be_put32(req + kHead_Mask, mask);
        ttp_os_log("REQ_Write no SAA DT = %X\n", mask);
        return;
    }
    RFP_Ack_REQ_Outbound_Remote(ac, req);
    uint8_t* area = req + kREQ_AckArea;
    if (ac->request_adt) {
        for (uint8_t s = 0; s < ac->adt.n; ++s) {
            be_put16(area + 4 * s, ac->adt.st[s].rcv_next);
            be_put16(area + 4 * s + 2, ac->adt.st[s].rcv_end);
        }
    } else if (ac->d_count == 1) {
        for (uint8_t s = 0; s < ac->adt.n; ++s) {
            be_put16(area + 4 * s, ac->d_head->adt.next[s]);
            be_put16(area + 4 * s + 2, ac->d_head->adt.end[s]);
        }
    } else {
        RFP_Ack_Consolidate_dA(ac, area);
    }
}

// The destination's class and wanted streams from its stored request.
static void take_request_class(T_dbAC* ac, T_dbD* d)
{
    d->adt.last_req = rfp_now();
    const uint8_t cls = d->req[kREQ_Class] & 3;
    if (cls != d->adt.cls) {
        d->adt.cls = cls;
        d->adt.n = gAck_N[cls];
        d->adt.class_mask = gAck_mask[cls];
    }
    if (ac->adt.class_mask == 0) {
        ac->adt.class_mask = d->adt.class_mask;
        ac->adt.n = d->adt.n;
    }
    d->adt.wanted = d->adt.class_mask & d->mask_force;
}

bool RFP_Ack_REQ_Inbound_Remote(T_dbAC* ac, T_dbD* d)
{
    take_request_class(ac, d);
    const uint8_t n = d->req_len >= kREQ_AckArea ? d->adt.n : 0;
    for (uint8_t s = 0; s < n && kREQ_AckArea + 4u * s + 4 <= d->req_len; ++s) {
        uint16_t next = be_get16(d->req + kREQ_AckArea + 4 * s);
        uint16_t end = be_get16(d->req + kREQ_AckArea + 4 * s + 2);
        const uint16_t min = ac->adt.st[s].ssa_min;
        if (gRFP_Ack_SAA_Purge[s].load() && ack_before(next, min)) {
            end = static_cast<uint16_t>(end + (min - next));
            next = min;
        }
        d->adt.next[s] = next;
        d->adt.end[s] = end;
    }
    if (!ac->request_adt) return false;
    const uint32_t nd = d->adt.wanted & ac->adt.ann_mask;
    bool result = false;
    if (nd != d->adt.delivery) {
        const uint32_t changed = nd ^ d->adt.delivery;
        d->adt.delivery = nd;
        delivery_changes(ac, d, changed, nd);
        result = true;
    }
    RFP_Ack_DRetry(d);
    return result;
}

bool RFP_Ack_REQ_Inbound_Local(T_dbAC* ac, T_dbD* d)
{
    take_request_class(ac, d);
    for (uint8_t s = 0; s < d->adt.n && kREQ_AckArea + 4u * s + 4 <= d->req_len; ++s) {
        be_put16(d->req + kREQ_AckArea + 4 * s, d->adt.next[s]);
        be_put16(d->req + kREQ_AckArea + 4 * s + 2, d->adt.end[s]);
    }
    const uint32_t nd = d->adt.wanted & ac->adt.ann_mask;
    if (nd == d->adt.delivery) {
        // A delivery that stopped for want of an entry goes on.
        for (uint8_t s = 0; s < ac->adt.n; ++s)
            if (nd & ack_bit(s)) RFP_Ack_I_LocalD(ac, d, s);
        return false;
    }
    const uint32_t changed = nd ^ d->adt.delivery;
    d->adt.delivery = nd;
    delivery_changes(ac, d, changed, nd);
    return true;
}

void RFP_Ack_DRetry(T_dbD* d)
{
    T_dbAC* ac = d->owner;
    if (!ac) return;
    const uint32_t now = rfp_now();
    for (uint8_t s = 0; s < d->adt.n; ++s) {
        if (!(d->adt.wanted & ack_bit(s))) continue;
        const uint16_t avail = rfp_ack_avail(ac, s);
        const uint16_t need = d->adt.next[s];
        if (ack_before(need, avail)) {
            RFP_Ack_WriteErrorADT(d, need, s);
            ttp_os_log("D request Not available %X %u %u\n", low(d->d_addr),
                       static_cast<uint16_t>(need + 1), avail);
        }
        T_QU_QNP* q = &d->adt.wait[s];
        for (auto* w = static_cast<T_WFAck*>(q->head); w;) {
            T_WFAck* next = w->link;
            const uint16_t n = w->rs->seq;
            if (w->delay) {
                if (ack_before(n, need)) w->delay->deadline = now;  // acknowledged: it goes
            } else if (ack_before(n, need)) {
                QU_Dequeue_QNPE(q, w);
                rfp_ack_give_wfack(w);
            } else if (w->rs->length && ack_before(n, d->adt.end[s]) &&
                       static_cast<int32_t>(d->adt.last_req - w->last_send) > static_cast<int32_t>(d->adt.retry)) {
                rfp_ack_resend(d, w, "RFP_Ack_DRetry could not get T_udpWrite buffer\n");
            }
            w = next;
        }
        rfp_ack_recover(ac, d, s, need, d->adt.end[s]);
    }
}
