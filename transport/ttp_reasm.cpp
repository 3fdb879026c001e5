// Reassembly, acknowledgement generation and delivery. Received segments
// are filed by number in their message's queue of pieces (highest first,
// with placeholders for numbers not yet seen); complete messages go to the
// application strictly in mseq order: requests as new message records,
// replies in the record of the request they answer. Under the lock, on the
// thread that runs the worker.
#include <cstring>

#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_records.h"
#include "transport/ttp_upper.h"

namespace {

// The record found may be a placeholder; callers tell by a try_no of 0.
T_TtpRs* find_rs(const T_TtpRsq* q, uint8_t seg)
{
    for (T_TtpRs* rs = q->head; rs; rs = rs->next)
        if (rs->seg == seg) return rs;
    return nullptr;
}

// The gap pointer: the highest placeholder still open.
void update_gap(T_TtpRsq* q)
{
    // The queue runs from the highest number down, so the first record with try_no 0 is the
    // highest one missing. file_piece never stores 0 for a piece that has arrived.
    q->gap = nullptr;
    for (T_TtpRs* rs = q->head; rs; rs = rs->next)
        if (rs->try_no == 0) {
            q->gap = rs;
            return;
        }
}

void free_run(T_TtpRs* rs)
{
    while (rs) {
        // The link is read before the record is given back.
        T_TtpRs* next = rs->next;
        ttp_delete_rs(rs);
        rs = next;
    }
}

// Files a new piece number seg, with placeholders for the numbers between
// it and the pieces held. Returns the piece's record, or null (records ran
// out; nothing changed).
T_TtpRs* append_rs(T_TtpRsq* q, uint8_t seg, T_TtpRs* spare)
{
    // The first piece to arrive brings no placeholders, whatever its number. They are made later,
    // when a higher or lower number shows how far the message reaches.
    if (!q->head) {
        q->head = q->tail = spare;
        q->hi = q->lo = seg;
        spare->seg = seg;
        return spare;
    }
    spare->seg = seg;
    if (seg > q->hi) {
        // spare, placeholders hi+1 .. seg-1, then the old head.
        T_TtpRs* run_tail = spare;
        // With hi at 2 and seg at 5 this makes 4 and 3, giving 5, 4, 3, 2. The counter is an int,
        // so it cannot wrap as a byte would.
        for (int n = seg - 1; n > q->hi; n--) {
            T_TtpRs* p = ttp_new_rs();
            if (!p) {
                // The run is cut off before it is freed, and spare itself is kept, because the
                // caller deletes it. The queue has not been touched yet.
                run_tail->next = nullptr;
                free_run(spare->next);
                spare->next = nullptr;
                return nullptr;
            }
            p->seg = static_cast<uint8_t>(n);
            run_tail->next = p;
            run_tail = p;
        }
        // The new run joins the queue only after every record was obtained; this is what lets a
        // failure change nothing.
        run_tail->next = q->head;
        q->head = spare;
        q->hi = seg;
    } else if (seg < q->lo) {
        T_TtpRs* first = nullptr;
        T_TtpRs* last = nullptr;
        // With lo at 5 and seg at 2 this makes 4 and 3, then 2 goes behind them and the run is
        // hung on the tail.
        for (int n = q->lo - 1; n > seg; n--) {
            T_TtpRs* p = ttp_new_rs();
            if (!p) {
                free_run(first);
                return nullptr;
            }
            p->seg = static_cast<uint8_t>(n);
            if (last) last->next = p;
            else first = p;
            last = p;
        }
        if (last) last->next = spare;
        else first = spare;
        spare->next = nullptr;
        q->tail->next = first;
        q->tail = spare;
        q->lo = seg;
    } else {
        return nullptr;  // between hi and lo every number has a record
    }
    update_gap(q);
    return spare;
}

}  // namespace

// Gives the lowest number from which everything up to the highest has arrived. Holding 5, 4 and 2,
// the gap is 3 and the result is 4; holding 5, 4 and 3 it is 3. An empty queue gives 255.
uint8_t ttp_get_rsq_accum(const T_TtpRsq* q)
{
    if (!q->head) return 255;
    if (q->gap) return static_cast<uint8_t>(q->gap->seg + 1);
    return q->lo;
}

namespace {

// A cumulative acknowledgement held back while more received packets wait in
// this pass of the worker: the next segment of the same message brings a
// cumulative acknowledgement that covers everything this one does, so only
// the last of a burst goes out. Anything else sends it first; the end of the
// pass (the timer wheel's service) sends what is still held.
struct HeldAck {
    bool held = false;
    uint32_t cid = 0;
    uint32_t bits = 0;
    uint16_t mseq = 0;
    uint8_t seg = 0, try_byte = 0;
};
// There is one slot for all connections. It keeps the CID, not a pointer, because the connection
// may be gone when the acknowledgement is sent; send_held then finds none and drops it.
HeldAck g_held;

void send_held()
{
    if (!g_held.held) return;
    g_held.held = false;
    if (T_TtpCc* cc = ttp_find_cid_local(g_held.cid))
        ttp_send_ack(cc, g_held.bits, g_held.mseq, g_held.seg, g_held.try_byte, nullptr, 0);
}

void send_or_hold(T_TtpCc* cc, uint32_t bits, uint16_t mseq, uint8_t seg, uint8_t try_byte)
{
    const bool cumulative = (bits & kCw_Cumulative) != 0;
    // The control bits must match too, so an acknowledgement for a request never replaces one for
    // a reply with the same mseq.
    const bool same = g_held.held && g_held.cid == cc->cid && g_held.mseq == mseq && g_held.bits == bits;
    if (same && cumulative) g_held.held = false;  // superseded by this one
    else send_held();
    // Holding makes sense only while another packet waits. The last packet of a burst finds the
    // count at 0 and its acknowledgement goes out at once.
    if (cumulative && ttp_os_tunnel_count() > 0) {
        g_held = HeldAck{true, cc->cid, bits, mseq, seg, try_byte};
        return;
    }
    ttp_send_ack(cc, bits, mseq, seg, try_byte, nullptr, 0);
}

}  // namespace

void ttp_send_held_ack() { send_held(); }

// b is the accumulated number, c the segment just received and t its try. Segments count down to
// 0, so c below b means a gap lies between them and only c itself is acknowledged; otherwise one
// cumulative acknowledgement names b.
void ttp_generate_ack(T_TtpCc* cc, int reply, uint8_t b, uint16_t mseq, uint8_t c, uint8_t t)
{
    uint32_t bits = reply ? uint32_t{kCw_Reply} : 0u;
    uint8_t seg, try_byte;
    if (c < b) {
        seg = c;
        // The upper 4 bits carry the distance from c to b. With b = 4, c = 2 and t = 1 the byte is
        // 0x21. While b is 255 there is no accumulated number to measure from, so the distance is
        // 0.
        const uint8_t d = (b != 255 && b - c < 16) ? static_cast<uint8_t>(b - c) : 0;
        try_byte = static_cast<uint8_t>(d << 4 | t);
    } else {
        bits |= kCw_Cumulative;
        seg = b;
        const uint32_t d = static_cast<uint32_t>(c - b);
        // A distance above 15 does not fit in 4 bits, and here the try is dropped with it. With b
        // = 3, c = 5 and t = 1 the byte is 0x21.
        try_byte = d > 15 ? 0 : static_cast<uint8_t>(d << 4 | t);
    }
    send_or_hold(cc, bits, mseq, seg, try_byte);
}

// Answers a repeated request that has already been delivered. With nothing in the send queue the
// request is only acknowledged again; otherwise the first queued segment of the reply is queued
// for another send.
void ttp_nack_by_request(T_TtpCc* cc, T_TtpMc* mc, uint8_t t)
{
    T_TtpSs* first = mc->ssq;
    if (!first) {
        ttp_send_ack(cc, kCw_Cumulative, mc->mseq, mc->accum == 255 ? 0 : mc->accum, t, nullptr, 0);
        return;
    }
    const uint32_t now = ttp_os_time();
    // A segment that was never sent, or was sent less than one average round trip ago, is left
    // alone: the repeat may have crossed it on the way.
    if (!first->tcq || ttp_time_diff(now, first->tcq->send_time) < static_cast<int32_t>(cc->fc.rtt_ave)) return;
    mc->req_try = static_cast<uint8_t>(t << 4);
    ttp_os_log("CID %d m s t %d %d %d nack by request \n", cc->cid, mc->mseq, first->seg, first->tries);
    if (first->state == kSs_InFlight) ttp_requeue_lost(cc, first, true);
    else if (first->state == kSs_Lost) ttp_requeue_lost(cc, first, first->seg == 0);
}

// Copies the pieces of mc, in order, into dest (or into a chain of parts).
static void copy_pieces(T_TtpMc* mc, uint8_t* dest)
{
    // The highest number is the start of the message, so walking from the head gives the bytes in
    // order. dest must hold rcvd_bytes, which is the sum of these lengths.
    uint32_t at = 0;
    for (T_TtpRs* rs = mc->rsq.head; rs; rs = rs->next) {
        if (rs->packet && rs->data_len) std::memcpy(dest + at, rs->packet + rs->data_off, rs->data_len);
        at += rs->data_len;
    }
}

static T_TtpPart* pack_parts(T_TtpMc* mc)
{
    T_TtpPart* head = nullptr;
    T_TtpPart* cur = nullptr;
    for (T_TtpRs* rs = mc->rsq.head; rs; rs = rs->next) {
        uint32_t done = 0;
        while (done < rs->data_len) {
            // Parts are filled to the brim across piece boundaries, so only the last one can be
            // partly empty.
            if (!cur || cur->used == kTtp_PartData) {
                T_TtpPart* p = ttp_new_msg_parts();
                if (!p) {
                    // Only the new parts are freed. The pieces stay in the queue, so a later
                    // delivery can try again.
                    ttp_delete_msg_parts(head);
                    return nullptr;
                }
                if (cur) cur->next = p;
                else head = p;
                cur = p;
            }
            uint32_t n = rs->data_len - done;
            if (n > kTtp_PartData - cur->used) n = kTtp_PartData - cur->used;
            std::memcpy(cur->data + cur->used, rs->packet + rs->data_off + done, n);
            cur->used += n;
            done += n;
        }
    }
    return head;
}

// Kind 0 delivers requests, any other kind replies. The chain may hold messages even when a code
// is set: it then has those that were ready before a record or buffer ran out.
T_TtpMsg* ttp_msg_delivery(T_TtpCc* cc, int kind, uint16_t* code)
{
    // This is a reference, so counting next up moves sr_base or next_deliver itself. It wraps from
    // 65535 to 0 together with the mseq.
    uint16_t& next = kind ? cc->sr_base : cc->next_deliver;
    T_TtpMcq* q = kind ? &cc->sr_mcq : &cc->rr_mcq;
    T_TtpMsg* chain = nullptr;
    uint16_t fail = 0;
    *code = 0;
    // The loop stops at the first number that is missing or incomplete. With 7 and 9 complete,
    // only 7 is delivered and 9 waits for 8.
    for (T_TtpMc* mc = ttp_find_mc(q, next); mc && mc->mseq == next && mc->state == kMc_Complete;
         mc = mc->next) {
        T_TtpMsg* msg;
        if (kind == 0) {
            if (!(msg = ttp_new_msg())) {
                fail = kTtp_NoMsg;
                break;
            }
            msg->type = kMsg_Request;
        } else {
            msg = mc->msg;
            // The reply uses the record its request was sent with, so record and message must
            // still point to each other.
            if (!msg || msg->mc != mc) {
                fail = kTtp_NoRequestMsg;
                break;
            }
            msg->type = kMsg_Reply;
        }
        uint8_t** data = kind ? &msg->reply_data : &msg->request_data;
        uint32_t* len = kind ? &msg->reply_length : &msg->request_length;
        void** parts = kind ? &msg->reply_parts : &msg->request_parts;
        const uint32_t total = mc->rcvd_bytes;
        // A single piece is handed over without copying. The data pointer leads into the receive
        // buffer, so the piece queue is not released here as it is in the two copying cases.
        if (mc->pieces == 1) {
            *data = mc->rsq.head->packet + mc->rsq.head->data_off;
            *len = total;
        } else if (total > kTtp_BufSize) {
            T_TtpPart* p = pack_parts(mc);
            if (!p) {
                fail = kTtp_NoPart;
                // Only a request's record was made in this call. A reply's record belongs to its
                // request and must survive the failure.
                if (kind == 0) ttp_delete_msg_nolink(msg);
                break;
            }
            *parts = p;
            *data = nullptr;
            *len = total;
            // The data has been copied, so the receive buffers need not be kept.
            ttp_release_rsq(&mc->rsq);
        } else {
            uint8_t* buf = ttp_new_msmbuf(kind);
            if (!buf) {
                fail = kind ? kTtp_NoRepBuffer : kTtp_NoReqBuffer;
                if (kind == 0) ttp_delete_msg_nolink(msg);
                break;
            }
            copy_pieces(mc, buf);
            *data = buf;
            *len = total;
            ttp_release_rsq(&mc->rsq);
        }
        msg->ep = cc->ep;
        msg->cid = cc->cid;
        msg->owner = cc->owner;
        msg->request_handle = mc->request_handle;
        msg->mc = mc;
        msg->next = nullptr;
        mc->msg = msg;
        // The new state keeps this record from being delivered twice and makes ttp_recv_reply
        // refuse further pieces for it.
        mc->state = kMc_Delivered;
        chain = ttp_chain(chain, msg);
        next++;
    }
    uint8_t& pending = kind ? cc->replies_to_deliver : cc->requests_to_deliver;
    if (fail) {
        // The message stays complete in its queue. The flag and the scheduled timer bring a later
        // attempt, and for requests a repeated segment does so too.
        pending = 1;
        ttp_schedule_tsk(cc, ttp_os_time() + 2000);
        *code = fail;
    } else {
        pending = 0;
    }
    return chain;
}

// Replies go before requests in the chain. The codes are dropped here, since a failed delivery has
// already set its flag and its timer.
T_TtpMsg* ttp_deliver_complete(T_TtpCc* cc)
{
    uint16_t code;
    T_TtpMsg* chain = ttp_msg_delivery(cc, 1, &code);
    if (chain && (cc->state == kCc_Connecting || cc->state == kCc_Aborting)) chain = ttp_connect_outcome(cc, chain);
    return ttp_chain(chain, ttp_msg_delivery(cc, 0, &code));
}

// --- receiving segments -----------------------------------------------------------

namespace {

// The decoded header of one segment. read_seg leaves payload at 0, because it depends on the true
// length, which is known only after the options are parsed.
struct Seg {
    uint32_t cw;
    uint16_t mseq;
    uint8_t seg, t, dist;
    uint32_t area;
    uint32_t length;     // true length when option 9 gave one
    uint32_t payload;
};

// Use this only while the packet is not filed. Once file_piece has stored it, the piece's record
// holds the buffer, and giving it back here would pull it from under the queue.
T_TtpMsg* refuse(T_udpRead* pkt, uint16_t* code, uint16_t value)
{
    ttp_os_return_recv_pkt(pkt);
    *code = value;
    return nullptr;
}

bool mac_ok(T_TtpCc* cc, uint8_t* hdr, uint32_t length, const T_TtpEp* source)
{
    // ttp_recv_packet has already checked the area, so the -1 result does not occur here. mac is
    // null when the packet has no option 1, and the decision is left to ttp_auth_incoming.
    const uint32_t area = static_cast<uint32_t>(ttp_options_area(hdr, length));
    uint8_t* mac = const_cast<uint8_t*>(ttp_find_ot_mac(hdr + kTtp_HeaderLen, area));
    return ttp_auth_incoming(&cc->auth, source, mac, hdr, length);
}

// Files piece s.seg of mc: 0, or a refusal code; a repeat of a piece held
// with a lower try sets *repeat instead.
uint16_t file_piece(T_TtpCc* cc, T_TtpMc* mc, T_udpRead* pkt, uint8_t* hdr, const Seg& s, uint32_t max_total,
                    uint16_t too_large, bool* repeat, const char* kind)
{
    *repeat = false;
    T_TtpRs* rs = find_rs(&mc->rsq, s.seg);
    // The segment without the continuation bit opens the message and has its highest number. A
    // message of 3 segments comes as 2, 1, 0, with the bit set on 1 and 0.
    const bool first = !(s.cw & kCw_Cont);
    if (!rs) {
        // The limit is tested before a record is taken, so an oversized message costs nothing
        // more.
        if (mc->rcvd_bytes + s.payload > max_total) return too_large;
        // 255 means the opening segment has not been seen. Once it has, its number is the upper
        // bound for the rest.
        if (mc->last_seg != 255 && s.seg > mc->last_seg) return kTtp_BadPacket;
        // A first segment must be the highest number of its message.
        if (first && mc->rsq.head && s.seg < mc->rsq.hi) return kTtp_BadPacket;
        T_TtpRs* spare = ttp_new_rs();
        if (!spare) return kTtp_NoRs;
        rs = append_rs(&mc->rsq, s.seg, spare);
        if (!rs) {
            // append_rs leaves the spare record to its caller when it fails.
            ttp_delete_rs(spare);
            return kTtp_NoRs;
        }
    } else if (rs->try_no == 0) {
        if (mc->rcvd_bytes + s.payload > max_total) return too_large;
        if (first && s.seg != mc->rsq.hi) return kTtp_BadPacket;
    } else if (rs->try_no >= s.t) {
        ttp_os_log("CID %d m s t %d %d %d %s retry %d\n", cc->cid, s.mseq, s.seg, s.t, kind, rs->try_no);
        return kTtp_Repeated;
    } else {
        // A higher try means the sender is still waiting. Only the try is noted: the data held
        // stays, and the new packet remains the caller's to give back.
        rs->try_no = s.t;
        *repeat = true;
        return 0;
    }
    if (first) {
        mc->last_seg = s.seg;
        mc->first_seen = 1;
    }
    // From here on the record holds the packet, and the caller must not return it.
    rs->recv_buf = pkt;
    rs->packet = hdr;
    rs->data_off = static_cast<uint16_t>(kTtp_HeaderLen + s.area);
    rs->data_len = static_cast<uint16_t>(s.payload);
    // A try of 0 is stored as 1, because 0 marks a placeholder and the piece would be taken for a
    // gap.
    rs->try_no = s.t ? s.t : 1;
    // This has to follow the try_no above; until that is set, the new record itself can count as
    // the gap.
    update_gap(&mc->rsq);
    // Before the opening segment is here, higher numbers may still be missing, so no accumulated
    // number is given out.
    if (mc->first_seen) mc->accum = ttp_get_rsq_accum(&mc->rsq);
    mc->rcvd_bytes += s.payload;
    mc->pieces++;
    return 0;
}

Seg read_seg(const uint8_t* hdr, uint32_t length)
{
    Seg s{};
    s.cw = be_get32(hdr);
    s.mseq = be_get16(hdr + 4);
    s.seg = hdr[6];
    s.t = hdr[7] & 0xF;
    s.dist = hdr[7] >> 4;
    s.area = static_cast<uint32_t>(ttp_options_area(hdr, length));
    s.length = length;
    return s;
}

// Placeholders do not count as pieces. If the opening segment was number 2, the message is
// complete with 3 pieces.
bool complete(const T_TtpMc* mc) { return mc->first_seen && mc->pieces == mc->last_seg + 1u; }

// Takes msg out of chain; returns the new head.
T_TtpMsg* unchain(T_TtpMsg* chain, T_TtpMsg* msg)
{
    // The removed message keeps its own link, so callers clear msg->next before using it alone.
    if (chain == msg) return msg->next;
    for (T_TtpMsg* m = chain; m; m = m->next)
        if (m->next == msg) {
            m->next = msg->next;
            break;
        }
    return chain;
}

bool in_chain(const T_TtpMsg* chain, const T_TtpMsg* msg)
{
    for (; chain; chain = chain->next)
        if (chain == msg) return true;
    return false;
}

}  // namespace

T_TtpMsg* ttp_recv_request(T_TtpCc* cc, T_udpRead* pkt, const uint8_t* hdr_in, const T_TtpEp* source,
                           uint32_t length, uint16_t* code)
{
    uint8_t* hdr = const_cast<uint8_t*>(hdr_in);
    *code = 0;
    Seg s = read_seg(hdr, length);
    // The 16-bit difference handles the wrap: mseq 2 with rr_base 65534 is 4 ahead. A number
    // behind the base becomes very large and is refused as well. The limit here is wider than the
    // 5 tested below, so a request 6 to 10 ahead still has its options and acknowledgement used
    // before it is refused.
    if (static_cast<uint16_t>(s.mseq - cc->rr_base) > 10) return refuse(pkt, code, kTtp_BadPacket);
    if (cc->state != kCc_New && !mac_ok(cc, hdr, length, source)) return refuse(pkt, code, kTtp_BadMac);
    bool port_changed = false;
    if (!ttp_check_new_ep(cc, source, s.mseq, &port_changed)) return refuse(pkt, code, kTtp_RequestNewAddr);
    cc->n.segs_rcvd++;
    if (s.t > 1) cc->n.rcvd_retries++;
    cc->remote_disc = 0;
    const uint8_t old_after = cc->disc_after;
    const uint16_t old_boundary = cc->disc_boundary;
    // Both disconnect flags are cleared before parsing, so afterwards they tell what this packet
    // carried. The earlier disc_after is kept aside and put back if the packet has none.
    cc->disc_after = 0;
    s.length = length;
    // The result is not needed, since ttp_recv_packet made the same tests on this area. s.length
    // starts as the whole packet and shrinks only if option 9 says so.
    ttp_parse_options(cc, nullptr, 0, &s.length, length, hdr + kTtp_HeaderLen, s.area);
    if (cc->disc_after && cc->state == kCc_Disconnecting && !cc->own_disc_after) {
        // Our own disconnect is out and ends the connection; the peer's
        // disconnect-after lies past the last request we answer and is
        // refused below, and the peer takes our disconnect instead.
        ttp_os_log("CID %d got disconnect_after %d while disconnecting\n", cc->cid, s.mseq);
        cc->disc_after = old_after;
        cc->disc_boundary = old_boundary;
    } else if (cc->disc_after) {
        // Our own disconnect-after request is still out: both ends answer
        // each other's, each keeps sending its own until the answer comes,
        // and each ends once both answers have crossed.
        if (cc->state == kCc_Disconnecting && cc->sr_base != cc->next_mseq) cc->crossed_disc = 1;
        cc->state = kCc_RemoteDisconnecting;
        // last_answered now marks this request as the final one; any later mseq is dropped by the
        // test further down.
        cc->disc_request = cc->last_answered = s.mseq;
        if (!cc->crossed_disc) ttp_delete_ssq_after(cc, &cc->sr_mcq, cc->disc_boundary);
        ttp_os_log("CID %d got disconnect_after %d\n", cc->cid, s.mseq);
    } else {
        cc->disc_after = old_after;
    }
    // A connect request carries CID 0, so a nonzero one shows that the peer has learned our CID.
    if (ttp_cw_cid(s.cw) != 0) ttp_peer_has_accept(cc);
    if (cc->remote_disc) {
        ttp_remote_disconnect(cc, s.mseq);
    } else if ((cc->state == kCc_Disconnecting || cc->state == kCc_RemoteDisconnecting) &&
               ttp_seq_diff(s.mseq, cc->last_answered) > 0) {
        // A request past the last one to be answered is dropped with code 0, as this is expected
        // while disconnecting.
        return refuse(pkt, code, 0);
    } else if (cc->state == kCc_RemoteConnecting && ttp_cw_cid(s.cw) != 0) {
        // The first request that uses our CID completes the connect, and the send window opens to
        // its full size.
        cc->send_wind = cc->window;
        cc->state = kCc_Connected;
    }
    // The distance counts back from this mseq: a request 12 with distance 3 passes 9.
    ttp_recv_ack_by_request(cc, static_cast<uint16_t>(s.mseq - s.dist));
    if (static_cast<uint16_t>(s.mseq - cc->rr_base) > 5) return refuse(pkt, code, kTtp_BadPacket);
    // The old receive time is saved first, because ttp_ka_on_request needs it after last_recv has
    // moved on.
    const uint32_t previous = cc->last_recv;
    cc->last_recv = ttp_os_time();
    ttp_ka_on_request(cc, previous, port_changed);

    T_TtpMc* mc = ttp_find_mc(&cc->rr_mcq, s.mseq);
    if (!mc) {
        if (ttp_seq_diff(s.mseq, cc->next_deliver) < 0) return refuse(pkt, code, 0);  // long finished
        if (!(mc = ttp_append_mc(&cc->rr_mcq, s.mseq))) return refuse(pkt, code, kTtp_NoMc);
    }
    // This cannot go below zero, as a true length must cover header and area. A 40-byte packet
    // with a 12-byte area has 16 payload bytes; an option 9 value of 9 makes the length 36 and the
    // payload 12.
    s.payload = s.length - kTtp_HeaderLen - s.area;
    bool repeat;
    const uint16_t r = file_piece(cc, mc, pkt, hdr, s, g_ttp_sizes.max_request, kTtp_RequestTooLong, &repeat, "req");
    if (r) return refuse(pkt, code, r);
    T_TtpMsg* chain = nullptr;
    if (repeat) {
        if (ttp_seq_diff(s.mseq, cc->next_deliver) < 0) {
            // The requester lacks the reply. Whichever segment completed the
            // request went unacknowledged (the reply stands for that), so a
            // lost reply shows as a repeat of that segment, not only of
            // segment 0: left unanswered, it would be tried until the
            // connection gave up. Only segment 0's try names a try the
            // requester can time the reply against.
            ttp_nack_by_request(cc, mc, s.seg == 0 ? s.t : 0);
        } else {
            ttp_generate_ack(cc, 0, mc->accum, s.mseq, s.seg, s.t);
            // A repeat is also a chance to deliver requests that earlier lacked a record or
            // buffer.
            if (cc->requests_to_deliver) chain = ttp_msg_delivery(cc, 0, code);
        }
        // file_piece does not keep the packet of a repeat, so it is given back here.
        ttp_os_return_recv_pkt(pkt);
        ttp_send_pending(cc);
        *code = 0;
        return chain;
    }
    if (complete(mc)) {
        mc->state = kMc_Complete;
        uint16_t dcode;
        chain = ttp_msg_delivery(cc, 0, &dcode);
        // A request delivered in this call gets no acknowledgement of its own in the ordinary
        // case, because its reply serves as one.
        if (mc->state == kMc_Delivered) {
            // The try is kept in the upper 4 bits, where byte 7 of a packet has its distance
            // field: try 2 becomes 0x20.
            if (s.seg == 0) mc->req_try = static_cast<uint8_t>(s.t << 4);
            T_TtpMsg* msg = mc->msg;
            // The application does not get a disconnect request as a message, so it is taken out
            // of the chain.
            if (cc->remote_disc && in_chain(chain, msg)) {
                chain = unchain(chain, msg);
                msg->next = nullptr;
                cc->disc_request = s.mseq;
                // The disconnect reply may go out only when our own requests up to the boundary
                // are answered. With the boundary at 9, sr_base must have reached 10. Until then
                // the request is just acknowledged, and ttp_recv_reply sends the disconnect reply
                // later.
                if (ttp_seq_diff(cc->sr_base, cc->disc_boundary) > 0) {
                    ttp_os_log("CID %d got disconnect request send disconnect reply\n", cc->cid);
                    ttp_send_rep_disconnect(cc);
                } else {
                    ttp_os_log("CID %d got disconnect, replies still pending\n", cc->cid);
                    ttp_generate_ack(cc, 0, mc->accum, s.mseq, s.seg, s.t);
                    ttp_delete_msg(msg);
                }
            } else if (cc->disc_after && s.mseq == cc->disc_request && in_chain(chain, msg)) {
                if (ttp_seq_diff(cc->sr_base, cc->disc_boundary) > 0) {
                    ttp_os_log("CID %d got disconnect after request %d all replies complete\n", cc->cid, s.mseq);
                } else {
                    ttp_os_log("CID %d got disconnect after request %d replies pending\n", cc->cid, s.mseq);
                    chain = unchain(chain, msg);
                    msg->next = nullptr;
                    // The message waits here until ttp_recv_reply sees sr_base pass the boundary
                    // and puts it in its chain. Its reply will be late, so the request is
                    // acknowledged now.
                    cc->held_msg = msg;
                    ttp_generate_ack(cc, 0, mc->accum, s.mseq, s.seg, s.t);
                }
            }
        } else {
            // Complete but an earlier request is missing.
            ttp_generate_ack(cc, 0, mc->accum, s.mseq, s.seg, s.t);
        }
        if (dcode) *code = dcode;
    } else {
        ttp_generate_ack(cc, 0, mc->accum, s.mseq, s.seg, s.t);
    }
    ttp_send_pending(cc);
    return chain;
}

T_TtpMsg* ttp_recv_reply(T_TtpCc* cc, T_udpRead* pkt, const uint8_t* hdr_in, const T_TtpEp* source,
                         uint32_t length, uint16_t* code)
{
    uint8_t* hdr = const_cast<uint8_t*>(hdr_in);
    *code = 0;
    Seg s = read_seg(hdr, length);
    if (!mac_ok(cc, hdr, length, source)) {
        // 0 means no reply has been judged yet, 2 that only failures were seen, 1 that one passed.
        // A failure after a success does not change the 1.
        if (cc->reply_auth == 0) cc->reply_auth = 2;
        return refuse(pkt, code, kTtp_BadMac);
    }
    cc->reply_auth = 1;
    // While connecting, the peer may answer from another address and that one is adopted.
    // Afterwards only the port may change; a reply from a new address is refused, after
    // ttp_check_new_ep has been told of it.
    if (cc->state == kCc_Connecting || source->address == cc->ep.address) {
        cc->ep = *source;
    } else {
        bool changed;
        ttp_check_new_ep(cc, source, s.mseq, &changed);
        return refuse(pkt, code, kTtp_ReplyNewAddr);
    }
    const uint32_t now = ttp_os_time();
    cc->last_recv = cc->last_reply = now;
    cc->unanswered_sends = 0;
    cc->n.segs_rcvd++;
    if (s.t > 1) cc->n.rcvd_retries++;
    T_TtpMc* mc = ttp_find_mc(&cc->sr_mcq, s.mseq);
    if (!mc) {
        // The request is long finished, so the peer must have missed our acknowledgement. Passing
        // 0 as the accumulated number makes this one cumulative down to segment 0, which covers
        // the whole reply.
        if (ttp_seq_diff(s.mseq, cc->sr_base) < 0) ttp_generate_ack(cc, 1, 0, s.mseq, s.seg, s.t);
        return refuse(pkt, code, cc->state == kCc_Disconnecting ? 0 : kTtp_ReplyNotQueued);
    }
    cc->remote_disc = 0;
    s.length = length;
    ttp_parse_options(cc, nullptr, 0, &s.length, length, hdr + kTtp_HeaderLen, s.area);
    // A reply needs the message record of its request, and one already delivered takes no more
    // pieces.
    if (!mc->msg || mc->msg->mc != mc || mc->state >= kMc_Delivered) return refuse(pkt, code, kTtp_BadKind);
    s.payload = s.length - kTtp_HeaderLen - s.area;
    // This must be read before file_piece raises the count.
    const bool none_before = mc->pieces == 0;
    bool repeat;
    const uint16_t r = file_piece(cc, mc, pkt, hdr, s, g_ttp_sizes.max_reply, kTtp_ReplyTooLong, &repeat, "rep");
    if (r) return refuse(pkt, code, r);
    // A one-segment reply is acknowledged by the next request, except the
    // answer to a connect request and replies while disconnecting, whose
    // acknowledgement ends the exchange.
    const bool single =
        mc->last_seg == 0 && !mc->connect_request && cc->state != kCc_Disconnecting && !cc->crossed_disc;
    if (repeat) {
        // Without the peer's CID an acknowledgement could not be addressed.
        if (!single && cc->remote_cid) ttp_generate_ack(cc, 1, mc->accum, s.mseq, s.seg, s.t);
        ttp_os_return_recv_pkt(pkt);
        ttp_send_pending(cc);
        return nullptr;
    }
    // The distance field of a reply names the try of the request it answers. It is used only from
    // an opening segment that arrives before any other piece; otherwise 0 is passed.
    const uint8_t request_try = (!(s.cw & kCw_Cont) && none_before) ? s.dist : 0;
    ttp_recv_ack_by_reply(cc, s.mseq, request_try, ttp_os_recv_pkt_time(pkt));
    if (!single && cc->remote_cid) ttp_generate_ack(cc, 1, mc->accum, s.mseq, s.seg, s.t);
    T_TtpMsg* chain = nullptr;
    if (complete(mc)) {
        // A complete reply proves that the whole request arrived, so its segments need no further
        // sending.
        ttp_delete_ssq(cc, mc, 0);
        mc->state = kMc_Complete;
        // The delivery below advances sr_base, so the old value is saved to detect a boundary
        // crossed in this call.
        const uint16_t before = cc->sr_base;
        uint16_t dcode;
        chain = ttp_msg_delivery(cc, 1, &dcode);
        if (dcode) *code = dcode;
        // Delivered replies move the edge on: sr_base 20 with a window of 5 allows sending up to
        // an edge of 25.
        cc->window_edge = static_cast<uint16_t>(cc->sr_base + cc->window);
        // True only in the call that crosses the boundary, for example from 7 to 8 with the
        // boundary at 7, so what was held back is released once.
        const bool passed = ttp_seq_diff(before, cc->disc_boundary) <= 0 &&
                            ttp_seq_diff(cc->sr_base, cc->disc_boundary) > 0;
        switch (cc->state) {
        case kCc_Connecting:
        case kCc_Aborting:
            if (chain) chain = ttp_connect_outcome(cc, chain);
            break;
        case kCc_Disconnecting:
            // remote_disc was cleared before the options were parsed, so here it says that this
            // very reply carried the disconnect. The last message of the chain then reports the
            // end of the connection.
            if (cc->remote_disc) {
                ttp_delete_mcq(cc, &cc->rr_mcq);
                if (chain) {
                    ttp_msg_tail_addr(chain)->type = kMsg_Disconnected;
                    ttp_os_log("CID %d local_disconnecting disconnect reply received\n", cc->cid);
                } else {
                    ttp_os_log("CID %d local_disconnect reply received, but msg NULL\n", cc->cid);
                }
            } else {
                chain = ttp_delete_msg_after(cc, chain, cc->disc_boundary);
                // With disconnect-after there is no such mark on the reply; the connection ends
                // when sr_base has passed the boundary.
                if (chain && ttp_seq_diff(cc->sr_base, cc->disc_boundary) > 0) {
                    ttp_delete_mcq(cc, &cc->rr_mcq);
                    ttp_os_log("CID %d local_disconnecting local disconnect_after reply complete\n", cc->cid);
                    chain = ttp_append_disconnect(cc, chain, kMsg_Disconnected);
                }
            }
            break;
        case kCc_RemoteDisconnecting:
            if (cc->crossed_disc) {
                // The answer to our own disconnect-after request: the end
                // comes with it once the peer has taken our answer to its.
                if (chain && cc->sr_base == cc->next_mseq && ttp_own_replies_acked(cc)) {
                    ttp_os_log("CID %d crossed disconnect_after reply complete\n", cc->cid);
                    chain = ttp_chain(chain, ttp_finish_cc(cc, kMsg_Disconnected));
                }
            } else if (passed) {
                ttp_os_log("CID %d ccst_remote_disconnecting got all replies\n", cc->cid);
                // The chain takes over the message that ttp_recv_request held back, and the
                // pointer is cleared so that it is not delivered again.
                if (cc->held_msg) {
                    ttp_os_log("CID %d ccst_remote_disconnecting deliver msg_pending\n", cc->cid);
                    chain = ttp_chain(chain, cc->held_msg);
                    cc->held_msg = nullptr;
                } else if (!cc->disc_after) {
                    ttp_os_log("CID %d ccst_remote_disconnecting send disconnect reply\n", cc->cid);
                    // This is the disconnect reply that ttp_recv_request put off while replies
                    // were pending.
                    ttp_send_rep_disconnect(cc);
                }
            }
            break;
        default:
            break;
        }
    }
    // This comes last, so that sending sees the moved window edge and the connection's new state.
    ttp_send_pending(cc);
    return chain;
}
