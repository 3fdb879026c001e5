// Acknowledged data: holders, the client's writing and reading, the send
// path, the receive path with storing, forwarding and in-order local
// delivery, NAKs and error packets.
#include "net/rfp_adt.h"

#include <cstring>
#include <mutex>

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_handlers.h"
#include "net/rfp_queues.h"
#include "platform/bytes.h"
#include "platform/log.h"

T_AckLS gAck_LS;
T_QU_QNP gRFP_Resend_LocalPending;
std::atomic<uint8_t> gRFP_Ack_SAA_Purge[32];
uint8_t gRFP_Ack_bytes[4] = {0, 16, 32, 64};

static T_QU_LIFO gRFP_Resend_Pool;
static T_QU_LIFO gRFP_Ack_WFAck_Pool;
// In-order delivery to the local client: the receive thread appends and
// removes one client's entries, the main thread takes; each holds the lock
// for the list operation only.
static T_QU_QNP gRFP_Ack_LocalD_WFAck_Q;
static std::mutex g_deliver_lock;

enum : uint16_t { kADT_Word = 0x0400, kADT_EncWord = 0x1C00, kNAK_Word = 0x1204, kERR_ADT_Word = 0x0404 };

// ---- holders and claims

static std::atomic_ref<int16_t> refs_of(T_Resend* rs) { return std::atomic_ref<int16_t>(rs->refs); }
static std::atomic_ref<uint8_t> local_of(T_Resend* rs) { return std::atomic_ref<uint8_t>(rs->local); }
int16_t rfp_ack_refs(T_Resend* rs) { return refs_of(rs).load(std::memory_order_acquire); }

T_Resend* rfp_ack_take_resend()
{
    auto* rs = static_cast<T_Resend*>(QU_I_Dequeue_LIFO(&gRFP_Resend_Pool));
    if (!rs) return nullptr;
    rs->link = nullptr;
    rs->seq = rs->length = 0;
    refs_of(rs).store(0);
    local_of(rs).store(0);
    rs->stream = 0;
    rs->handle = 0;
    rs->lent = nullptr;
    return rs;
}

void rfp_ack_give_resend(T_Resend* rs) { QU_I_Enqueue_LIFO(&gRFP_Resend_Pool, rs); }

T_WFAck* rfp_ack_take_wfack(T_Resend* rs)
{
    auto* w = static_cast<T_WFAck*>(QU_I_Dequeue_LIFO(&gRFP_Ack_WFAck_Pool));
    if (!w) return nullptr;
    w->link = nullptr;
    w->rs = rs;
    w->last_send = 0;
    w->delay = nullptr;
    refs_of(rs).fetch_add(1, std::memory_order_acq_rel);
    return w;
}

void rfp_ack_give_wfack(T_WFAck* w)
{
    refs_of(w->rs).fetch_sub(1, std::memory_order_acq_rel);
    QU_I_Enqueue_LIFO(&gRFP_Ack_WFAck_Pool, w);
}

void rfp_ack_drop_waiting(T_dbD* d, uint8_t s)
{
    while (auto* w = static_cast<T_WFAck*>(QU_Dequeue_QNP(&d->adt.wait[s]))) rfp_ack_give_wfack(w);
}

uint16_t rfp_ack_avail(const T_dbAC* ac, uint8_t s)
{
    const T_AckStream& st = ac->adt.st[s];
    if (st.held.head) return st.oldest;
    // A node that receives the stream has everything before its next number
    // behind it; what lies from there on may still come.
    return ac->owner->local ? st.ssa_min : st.rcv_next;
}

void rfp_ack_dispose(T_Resend* rs)
{
    if (rfp_ack_refs(rs) != 0) QU_Enqueue_QNP(&gRFP_Resend_LocalPending, rs);
    else rfp_ack_give_resend(rs);
}

// ---- life cycle

void RFP_Ack_Init()
{
    QU_Init_LIFO(&gRFP_Resend_Pool, sizeof(T_Resend), kAck_Pool);
    QU_Init_LIFO(&gRFP_Ack_WFAck_Pool, sizeof(T_WFAck), kAck_Pool);
    gRFP_Ack_LocalD_WFAck_Q = T_QU_QNP{};
    gRFP_Resend_LocalPending = T_QU_QNP{};
    for (auto& f : gRFP_Ack_SAA_Purge) f.store(0);
    gAck_LS.open.store(0);
    gAck_LS.n.store(0);
    for (auto& st : gAck_LS.st) {
        st.released.store(0xFFFF);
        st.start.store(0);
        st.next.store(0);
    }
    QU_Init_Q(&gAck_LS.sendq);
}

void RFP_Ack_Shutdown()
{
    if (gAck_LS.sendq.live) QU_Shutdown_Q(&gAck_LS.sendq);
    QU_Shutdown_LIFO(&gRFP_Resend_Pool);
    QU_Shutdown_LIFO(&gRFP_Ack_WFAck_Pool);
    gRFP_Ack_LocalD_WFAck_Q = T_QU_QNP{};
    gRFP_Resend_LocalPending = T_QU_QNP{};
}

void RFP_Ack_Init_dbAC(T_dbAC* ac) { ac->adt = T_AckAC{}; }

void RFP_Ack_Done_dbAC(T_dbAC* ac)
{
    for (T_AckStream& st : ac->adt.st)
        while (auto* rs = static_cast<T_Resend*>(QU_Dequeue_QNP(&st.held))) rfp_ack_dispose(rs);
}

void RFP_Ack_Init_dbD(T_dbD* d)
{
    d->adt = T_AckD{};
    d->adt.retry = kAck_Retry;
}

void RFP_Ack_Done_dbD(T_dbD* d)
{
    RFP_BW_DelayADTQ_Done(d);
    for (uint8_t s = 0; s < kAck_Streams; ++s) rfp_ack_drop_waiting(d, s);
}

// ---- the client's writing

static int32_t write_check(uint8_t s)
{
    if (!gAck_LS.open.load(std::memory_order_acquire)) return 1;
    if (s >= gAck_LS.n.load(std::memory_order_acquire)) return -2;
    return 0;
}

int32_t RFP_Ack_WriteStatus(uint16_t, uint8_t s)
{
    if (int32_t c = write_check(s)) return c;
    if (gRFP_Resend_Pool.count.load(std::memory_order_relaxed) <= 0) return -3;
    T_AckLSStream& st = gAck_LS.st[s];
    const uint16_t start = st.start.load(), next = st.next.load();
    if (!ack_before(next, start) && static_cast<uint16_t>(next - start) >= kAck_Window) return -4;
    return 0;
}

int32_t RFP_Ack_WriteADTPacket(uint16_t, const uint8_t* head, uint32_t head_length,
                               const uint8_t* data, uint32_t data_length, uint16_t* seq,
                               uint8_t s, uint8_t priority_bits)
{
    const uint64_t words = (uint64_t{head_length} + data_length + 3) / 4;
    if (words * 4 + kAck_Head > gRFP_transmit_packet_size || words * 4 + kAck_Head > kAck_PacketMax)
        return -1;
    if (int32_t c = write_check(s)) return c;
    T_Resend* rs = rfp_ack_take_resend();
    if (!rs) {
        ttp_os_log("RFP_Ack_WriteADTPacket could not get T_Resend buffer\n");
        return -3;
    }
    T_AckLSStream& st = gAck_LS.st[s];
    uint16_t start = st.start.load();
    const uint16_t next = st.next.load();
    const uint16_t released = st.released.load();
    if (!ack_before(released, start)) start = static_cast<uint16_t>(released + 1);
    rs->stream = s;
    if (head_length == 0 && data_length == 0) {
        if (ack_before(next, start)) {
            start = 0;
            rs->seq = next;
        } else {
            rs->seq = ack_later(*seq, start);
        }
        st.start.store(start);
        *seq = next;
        rs->length = 0;
        QU_I_Append_Q(&gAck_LS.sendq, rs);
        RFP_Wake();
        return 0;
    }
    uint16_t minimum;
    if (ack_before(next, start)) {
        minimum = start = next;
    } else if (static_cast<uint16_t>(next - start) >= kAck_Window) {
        st.start.store(start);
        rfp_ack_give_resend(rs);
        return -4;
    } else {
        minimum = ack_later(*seq, start);
    }
    const uint16_t number = next;
    st.start.store(start);
    st.next.store(static_cast<uint16_t>(next + 1));
    *seq = number;
    uint8_t* p = rs->packet;
    const uint32_t bytes = static_cast<uint32_t>(words * 4);
    be_put16(p, static_cast<uint16_t>(kADT_Word | (words + 4)));
    be_put16(p + 2, 0);
    be_put32(p + 4, 0);
    be_put32(p + 8, ack_bit(s));
    p[12] = static_cast<uint8_t>(s | (priority_bits & 0x30));
    p[13] = static_cast<uint8_t>(bytes - head_length - data_length);
    be_put16(p + 14, number);
    if (head_length) memcpy(p + kAck_Head, head, head_length);
    if (data_length) memcpy(p + kAck_Head + head_length, data, data_length);
    memset(p + kAck_Head + head_length + data_length, 0, p[13]);
    rs->seq = number;
    rs->length = static_cast<uint16_t>(bytes + kAck_Head);
    rs->handle = minimum;
    QU_I_Append_Q(&gAck_LS.sendq, rs);
    RFP_Wake();
    return 0;
}

void RFP_Ack_Set_SAA_Purge(uint32_t s, uint8_t flag)
{
    if (s < 32) gRFP_Ack_SAA_Purge[s].store(flag);
}

// ---- the client's reading

const uint8_t* RFP_Ack_GetPacket(uintptr_t* handle)
{
    T_WFAck* w;
    {
        std::lock_guard<std::mutex> g(g_deliver_lock);
        w = static_cast<T_WFAck*>(QU_Dequeue_QNP(&gRFP_Ack_LocalD_WFAck_Q));
    }
    if (!w) return nullptr;
    w->rs->lent = w;
    if (handle) *handle = w->rs->handle;
    return w->rs->packet;
}

void RFP_Ack_ReturnPacket(const uint8_t* packet)
{
    if (!packet) return;
    auto* rs = reinterpret_cast<T_Resend*>(const_cast<uint8_t*>(packet) - offsetof(T_Resend, packet));
    T_WFAck* w = rs->lent;
    if (!w) return;
    rs->lent = nullptr;
    local_of(rs).store(0);
    rfp_ack_give_wfack(w);
}

void RFP_Ack_ClearUserPackets(uintptr_t handle)
{
    if (handle == 0) return;
    std::lock_guard<std::mutex> g(g_deliver_lock);
    T_QU_QNP keep{};
    while (auto* w = static_cast<T_WFAck*>(QU_Dequeue_QNP(&gRFP_Ack_LocalD_WFAck_Q))) {
        if (w->rs->handle == handle) {
            local_of(w->rs).store(0);
            rfp_ack_give_wfack(w);
        } else {
            QU_Enqueue_QNP(&keep, w);
        }
    }
    gRFP_Ack_LocalD_WFAck_Q = keep;
}

// ---- sending a claim

void RFP_Ack_I_SetDelay(T_WFAck* w, T_ADelayQ* e) { w->delay = e; }

const uint8_t* RFP_Ack_I_ClaimPacket(const T_WFAck* w, uint32_t* length)
{
    *length = w->rs->length;
    return w->rs->packet;
}

// The packet goes out from a copy (the holder may be released while a
// parked send still waits), with the source the destination's request named.
bool RFP_Ack_I_SendClaim(T_dbD* d, T_WFAck* w)
{
    T_Resend* rs = w->rs;
    T_udpWrite* b = UDP_I_Set_Write(rs->packet, rs->length);
    if (!b) return false;
    if (be_get32(b->data + 4) != d->s_addr || be_get16(b->data + 2) != d->s_port) {
        be_put16(b->data + 2, d->s_port);
        be_put32(b->data + 4, d->s_addr);
    }
    w->last_send = rfp_now();
    if (d->d_nd) d->d_nd->bytes_sent += rs->length;
    rfp_send_write(b, d->rd_addr, d->rd_port);
    return true;
}

// Admits and sends one claim; what the admission refuses it queued or
// leaves for a retry.
static void admit_and_send(T_dbD* d, T_WFAck* w, const char* no_buffer)
{
    if (!PIO_Writes_Left()) {
        ttp_os_log(no_buffer);
        return;
    }
    if (RFP_BW_I_ADTAvail(d, w->rs->packet, w->rs->length, w) != kBW_SentNow) return;
    if (!RFP_Ack_I_SendClaim(d, w)) ttp_os_log(no_buffer);
}

void RFP_Ack_I_FirstForward(T_dbD* d, T_Resend* rs, uint16_t window_end, T_QU_QNP* wait)
{
    T_WFAck* w = rfp_ack_take_wfack(rs);
    if (!w) {
        ttp_os_log("RFP_Ack_I_FirstForward could not get T_WFAck buffer\n");
        return;
    }
    QU_Enqueue_QNP(wait, w);
    if (!ack_before(rs->seq, window_end)) return;
    admit_and_send(d, w, "RFP_Ack_I_FirstForward could not get T_udpWrite buffer\n");
}

void rfp_ack_resend(T_dbD* d, T_WFAck* w, const char* no_buffer) { admit_and_send(d, w, no_buffer); }

bool rfp_ack_needed(const T_dbAC* ac, const T_Resend* rs)
{
    const uint8_t s = rs->stream & 15;
    for (const T_dbD* d = ac->d_head; d; d = d->next)
        if (!d->local_d && (d->adt.delivery & ack_bit(s)) && !ack_before(rs->seq, d->adt.next[s])) return true;
    return false;
}

// Sends a held packet once without a claim, as an error packet goes.
static void send_unclaimed(T_dbD* d, T_Resend* rs)
{
    T_udpWrite* b = UDP_I_Set_Write(rs->packet, rs->length);
    if (!b) return;
    if (RFP_BW_I_ADTAvail(d, rs->packet, rs->length, nullptr) != kBW_SentNow) {
        UDP_I_Return_Write(b);
        return;
    }
    be_put16(b->data + 2, d->s_port);
    be_put32(b->data + 4, d->s_addr);
    if (d->d_nd) d->d_nd->bytes_sent += rs->length;
    rfp_send_write(b, d->rd_addr, d->rd_port);
}

void rfp_ack_recover(T_dbAC* ac, T_dbD* d, uint8_t s, uint16_t from, uint16_t to)
{
    if (d->local_d || !(d->adt.delivery & ack_bit(s))) return;
    T_QU_QNP* wait = &d->adt.wait[s];
    for (auto* rs = static_cast<T_Resend*>(ac->adt.st[s].held.head); rs; rs = rs->link) {
        if (!rs->length || ack_before(rs->seq, from) || !ack_before(rs->seq, to)) continue;
        bool claimed = false;
        for (auto* w = static_cast<T_WFAck*>(wait->head); w && !claimed; w = w->link) claimed = w->rs == rs;
        if (claimed) continue;
        if (gRFP_Ack_WFAck_Pool.count.load(std::memory_order_relaxed) > 0)
            RFP_Ack_I_FirstForward(d, rs, d->adt.end[s], wait);
        else
            send_unclaimed(d, rs);
    }
}


static bool in_force(const T_dbD* d, uint8_t s) { return (d->mask_force & ack_bit(s)) != 0; }

// ---- the local source's packets

void RFP_Ack_Reset_Delivery(T_dbAC* ac, uint8_t s, bool remote_only);

static void send_local(T_Resend* rs)
{
    T_dbS* s = RFP_Find_LocalS();
    T_dbAC* ac = s ? s->active : nullptr;
    if (!ac) {
        rfp_ack_give_resend(rs);
        return;
    }
    const uint8_t k = rs->stream & 15;
    T_AckStream& st = ac->adt.st[k];
    if (rs->length == 0) {
        if (!st.held.head) {
            st.ssa_min = st.rcv_next;
            st.oldest = 0;
        } else {
            st.ssa_min = ack_later(rs->seq, st.oldest);
        }
        rfp_ack_give_resend(rs);
        return;
    }
    const uint16_t m = static_cast<uint16_t>(rs->handle), n = rs->seq;
    rs->handle = 0;
    if (!st.held.head) {
        st.ssa_min = st.oldest = n;
    } else {
        const uint16_t v = ack_later(m, st.oldest);
        if (v != st.ssa_min) {
            st.ssa_min = v;
            ttp_os_log("Advance SAA min = %u\n", n);
            if (gRFP_Ack_SAA_Purge[k].load()) RFP_Ack_Reset_Delivery(ac, k, true);
        }
    }
    st.ssa_max = n;
    QU_Enqueue_QNP(&st.held, rs);
    uint8_t* p = rs->packet;
    be_put16(p + 2, s->s_port);
    be_put32(p + 4, s->s_addr);
    if (gRFP_Record_outgoing.load(std::memory_order_relaxed)) RFP_AVF_I_RecordADT_outgoing(p);
    if (s->key_set) {
        if (rs->length < 32) {
            memset(p + rs->length, 0, 32 - rs->length);
            p[13] = 0;
            rs->length = 32;
        }
        RFP_I_Encrypt(p + kAck_Head, rs->length - kAck_Head, s->key);
        be_put16(p, static_cast<uint16_t>(kADT_EncWord | rs->length / 4));
    }
    rfp_each_destination(ac, [&](T_dbD* d) {
        if (!d->local_d && in_force(d, k) && !ack_before(n, d->adt.next[k]))
            RFP_Ack_I_FirstForward(d, rs, d->adt.end[k], &d->adt.wait[k]);
    });
}

void RFP_Ack_Clear_SendQ()
{
    if (!gAck_LS.sendq.live) return;
    while (auto* rs = static_cast<T_Resend*>(QU_I_Dequeue_Q(&gAck_LS.sendq))) send_local(rs);
}

// ---- receiving

static void log_no_resend(const char* what) { ttp_os_log(what); }

// Fills a placeholder with the received packet; false when it already had one.
static bool fill(T_Resend* rs, const T_udpRead* r, uint32_t length)
{
    if (rs->length) return false;
    memcpy(rs->packet, r->data, length);
    rs->length = static_cast<uint16_t>(length);
    rs->handle = r->client_handle;
    return true;
}

static T_Resend* placeholder(uint16_t seq, uint8_t s)
{
    T_Resend* rs = rfp_ack_take_resend();
    if (!rs) return nullptr;
    rs->seq = seq;
    rs->stream = s;
    return rs;
}

T_Resend* RFP_Ack_I_Packet(T_dbAC* ac, T_udpRead* r)
{
    const uint8_t* p = r->data;
    const uint8_t s = p[12] & 15;
    const uint16_t n = be_get16(p + 14);
    const uint32_t length = RFP_Bytes(be_get16(p));
    T_AckStream& st = ac->adt.st[s];
    T_Resend* result = nullptr;
    if (!(ac->adt.req_mask & ack_bit(s))) {
        ttp_os_log("Unwanted ack packet, DT = %X\n", ack_bit(s));
        return nullptr;
    }
    if (ack_before(n, st.rcv_next)) return nullptr;
    if (!st.held.head) {
        T_Resend* rs = placeholder(st.rcv_next, s);
        if (!rs) {
            log_no_resend("RFP_Ack_I_Packet could not get T_Resend buffer\n");
            return nullptr;
        }
        QU_Enqueue_QNP(&st.held, rs);
        st.oldest = rs->seq;
    }
    const uint16_t last = static_cast<T_Resend*>(st.held.tail)->seq;
    const uint16_t first = static_cast<T_Resend*>(st.held.head)->seq;
    if (ack_before(n, last)) {
        if (ack_before(n, first)) {
            st.rcv_next = first;
            return nullptr;
        }
        T_Resend* rs = static_cast<T_Resend*>(st.held.head);
        while (rs && rs->seq != n) rs = rs->link;
        if (!rs || !fill(rs, r, length)) return nullptr;
        result = rs;
        if (n == st.rcv_next) {
            T_Resend* gap = rs->link;
            while (gap && gap->length) gap = gap->link;
            st.rcv_next = gap ? gap->seq : static_cast<uint16_t>(last + 1);
        }
    } else {
        if (static_cast<uint16_t>(n - last) > kAck_Ahead) return nullptr;
        for (uint16_t q = static_cast<uint16_t>(last + 1); q != static_cast<uint16_t>(n + 1); ++q) {
            T_Resend* rs = placeholder(q, s);
            if (!rs) {
                log_no_resend("RFP_Ack_I_Packet could not get T_Resend buffer 2\n");
                return nullptr;
            }
            QU_Enqueue_QNP(&st.held, rs);
        }
        T_Resend* rs = static_cast<T_Resend*>(st.held.tail);
        if (!fill(rs, r, length)) return nullptr;
        result = rs;
        if (n == st.rcv_next) {
            st.rcv_next = static_cast<uint16_t>(st.rcv_next + 1);
        } else if (n != last) {
            ttp_os_log("NAK last next seqNum %u %u %u\n", last, st.rcv_next, n);
            RFP_Ack_I_Write_NAK(be_get32(p + 4), be_get16(p + 2), ac->ac, s, 0, st.rcv_next,
                                r->address, r->port);
        }
    }
    st.rcv_end = static_cast<uint16_t>((st.held.head ? st.oldest : st.rcv_next) + kAck_Window);
    return result;
}

void RFP_I_ProcADTPacket(T_udpRead* r)
{
    if (gRFP_dbInvalid.load(std::memory_order_acquire)) {
        gRFP_dbInvalidLoss.fetch_add(1, std::memory_order_relaxed);
        UDP_I_Return_TCP(kRet_ADT_TablesEdited, r);
        return;
    }
    uint8_t* p = r->data;
    const uint16_t word = be_get16(p);
    const uint32_t length = RFP_Bytes(word);
    const bool enc = RFP_Kind(word) == kRFP_ADT_Enc;
    // The head always, and for the cipher at least 16 bytes behind it.
    if (length < kAck_Head || length > r->length || (enc && length < kAck_Head + 16)) {
        UDP_I_Return_TCP(kRet_ADT_Done, r);
        return;
    }
    if (p[13] >= kAck_ErrorPad) ttp_os_log("!Got Error Packet = %u\n", be_get16(p + 14));
    T_dbS* s = RFP_Find_dbS(be_get32(p + 4), be_get16(p + 2));
    if (!s || s->local) {
        UDP_I_Return_TCP(kRet_ADT_Done, r);
        return;
    }
    if (!RFP_FAddr_Get(s, r->address, r->port)) {
        ttp_os_log("Ignoring ADT from wrong src addr port %X %u\n", r->address & 0xFF, r->port);
        UDP_I_Return_TCP(kRet_ADT_Done, r);
        return;
    }
    r->client_handle = s->handle;
    T_dbAC* ac = s->active;
    if (!ac) {
        UDP_I_Return_TCP(kRet_ADT_Done, r);
        return;
    }
    if (enc && s->key_set) {
        RFP_I_Decrypt(p + kAck_Head, length - kAck_Head, s->key);
        be_put16(p, static_cast<uint16_t>((word & 0x1FFu) | (kADT_Word & 0xFE00u)));
    }
    const uint8_t k = p[12] & 15;
    const uint16_t n = be_get16(p + 14);
    if (!ac->request_adt) {
        // A session that keeps no acknowledged data passes it through.
        rfp_each_destination(ac, [&](T_dbD* d) {
            if (d->local_d || !in_force(d, k) || ack_before(n, d->adt.next[k])) return;
            T_udpWrite* b = UDP_I_Set_Write(p, length);
            if (!b) return;
            be_put16(b->data + 2, d->s_port);
            be_put32(b->data + 4, d->s_addr);
            if (d->d_nd) d->d_nd->bytes_sent += length;
            rfp_send_write(b, d->rd_addr, d->rd_port);
        });
        UDP_I_Return_TCP(kRet_ADT_Done, r);
        return;
    }
    T_Resend* rs = RFP_Ack_I_Packet(ac, r);
    if (rs) {
        rfp_each_destination(ac, [&](T_dbD* d) {
            if (!in_force(d, k) || ack_before(n, d->adt.next[k])) return;
            if (d->local_d) {
                local_of(rs).store(1);
                RFP_Ack_I_LocalD(ac, d, k);
            } else {
                RFP_Ack_I_FirstForward(d, rs, d->adt.end[k], &d->adt.wait[k]);
            }
        });
    }
    UDP_I_Return_TCP(kRet_ADT_Done, r);
}

// ---- local delivery

void RFP_Ack_I_LocalD(T_dbAC* ac, T_dbD* d, uint8_t s)
{
    T_AckStream& st = ac->adt.st[s];
    uint16_t need = d->adt.next[s];
    for (auto* rs = static_cast<T_Resend*>(st.held.head); rs; rs = rs->link) {
        if (rs->seq != need) continue;
        if (rs->length == 0) {
            ttp_os_log("packet not available %u\n", need);
            break;
        }
        const bool error = rs->packet[13] >= kAck_ErrorPad;
        if (!st.first_delivery && error && ack_before(rs->seq, st.ssa_min)) {
            ttp_os_log("skipping error delivery, seqNum %u\n", rs->seq);
            local_of(rs).store(0);
            need++;
            continue;
        }
        st.first_delivery = 1;
        T_WFAck* w = rfp_ack_take_wfack(rs);
        if (!w) {
            // The packet stays flagged, so it stays held until the client
            // has it: delivery resumes at the next arrival or request.
            ttp_os_log("!wfA not available %u\n", need);
            break;
        }
        if (error) ttp_os_log("!Local deliver error packet %u\n", rs->seq);
        {
            std::lock_guard<std::mutex> g(g_deliver_lock);
            QU_Enqueue_QNP(&gRFP_Ack_LocalD_WFAck_Q, w);
        }
        need++;
    }
    d->adt.next[s] = need;
    d->adt.end[s] = static_cast<uint16_t>(need + kAck_LocalWindow);
}

// ---- NAKs and error packets

void RFP_Ack_I_Write_NAK(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint8_t s, uint8_t extra,
                         uint16_t first, uint32_t to_addr, uint16_t to_port)
{
    uint8_t p[16];
    be_put16(p, kNAK_Word);
    be_put16(p + 2, s_port);
    be_put32(p + 4, s_addr);
    be_put32(p + 8, ac);
    p[12] = s;
    p[13] = extra;
    be_put16(p + 14, first);
    rfp_send(p, sizeof p, to_addr, to_port);
    RFP_BW_I_Misc_Sent(to_addr, to_port, sizeof p);
}

void RFP_Ack_WriteErrorADT(T_dbD* d, uint16_t seq, uint8_t s)
{
    uint8_t p[16];
    be_put16(p, kERR_ADT_Word);
    be_put16(p + 2, d->s_port);
    be_put32(p + 4, d->s_addr);
    be_put32(p + 8, ack_bit(s));
    p[12] = static_cast<uint8_t>(s | 0x30);
    p[13] = kAck_ErrorPad;
    be_put16(p + 14, seq);
    T_udpWrite* b = UDP_I_Set_Write(p, sizeof p);
    if (!b) {
        ttp_os_log("RFP_Ack_WriteErrorADT could not get T_udpWrite buffer\n");
        return;
    }
    ttp_os_log("writing ADT error, addr port seqNum= %X %u %u\n", d->d_addr & 0xFF, d->d_port, seq);
    if (RFP_BW_I_ADTAvail(d, p, sizeof p, nullptr) != kBW_SentNow) {
        UDP_I_Return_Write(b);
        return;
    }
    if (d->d_nd) d->d_nd->bytes_sent += sizeof p;
    rfp_send_write(b, d->rd_addr, d->rd_port);
}

void RFP_Ack_ProcessNAK(const uint8_t* nak, uint32_t address, uint16_t port)
{
    ttp_os_log("Got NAK from %X\n", address & 0xFF);
    T_dbS* s = RFP_Find_dbS(be_get32(nak + 4), be_get16(nak + 2));
    T_dbAC* ac = s ? s->active : nullptr;
    if (!ac || ac->ac != be_get32(nak + 8)) return;
    T_dbD* d = nullptr;
    for (T_dbD* x = ac->d_head; x && !d; x = x->next)
        if (x->req_addr == address && x->req_port == port) d = x;
    const uint8_t k = nak[12];
    if (!d || k >= ac->adt.n || k >= kAck_Streams) return;
    uint16_t f = be_get16(nak + 14);
    const uint16_t l = static_cast<uint16_t>(f + nak[13]);
    const uint16_t avail = rfp_ack_avail(ac, k);
    ttp_os_log("Got NAK first last avail %u %u %u\n", f, l, avail);
    if (!ac->request_adt) {
        ttp_os_log("request_ADT false forward NAK S to R %X %X\n", s->s_addr & 0xFF, ac->r_addr & 0xFF);
        rfp_send(nak, 16, ac->r_addr, ac->r_port);
        return;
    }
    for (; !ack_before(l, f) && ack_before(f, avail); ++f) RFP_Ack_WriteErrorADT(d, f, k);
    for (auto* w = static_cast<T_WFAck*>(d->adt.wait[k].head); w; w = w->link) {
        const uint16_t n = w->rs->seq;
        if (ack_before(n, f) || ack_before(l, n) || w->delay || w->rs->length == 0) continue;
        admit_and_send(d, w, "RFP_Ack_ProcessNAK could not get T_udpWrite buffer\n");
    }
    if (!ack_before(l, f)) rfp_ack_recover(ac, d, k, f, static_cast<uint16_t>(l + 1));
}

void DEBUG_RFP_Ack_State()
{
    ttp_os_log("!Dumping Ack State\n");
    uint32_t in_use = 0;
    for (T_dbS* s = gdbSListHead; s; s = s->next) {
        for (T_dbAC* ac = s->ac_head; ac; ac = ac->next) {
            T_AckStream& st = ac->adt.st[0];
            auto* h = static_cast<T_Resend*>(st.held.head);
            auto* t = static_cast<T_Resend*>(st.held.tail);
            ttp_os_log("S: %X %u %d %d %u %u %u %u %u\n", s->s_addr & 0xFF, st.held.count,
                       h ? int32_t{h->seq} : -1, t ? int32_t{t->seq} : -1, st.oldest, st.ssa_min,
                       st.ssa_max, st.rcv_next, st.rcv_end);
            if (h) ttp_os_log("  rs: %u %u %d %u\n", h->seq, h->length, rfp_ack_refs(h), h->local);
            for (T_dbD* d = ac->d_head; d; d = d->next)
                ttp_os_log("  D: %X %u %u %u\n", d->d_addr & 0xFF, d->adt.wait[0].count,
                           d->adt.next[0], d->adt.end[0]);
            for (const T_AckStream& x : ac->adt.st) in_use += static_cast<uint32_t>(x.held.count);
        }
    }
    ttp_os_log("! rs_pool  free in_use %d %u\n", gRFP_Resend_Pool.count.load(), in_use);
}
