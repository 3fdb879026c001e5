// Segmentation, sending and acknowledgement handling. A message of n + 1
// segments leaves as segment numbers n down to 0; the first carries the
// options. Every try is a tc record on its segment, so an acknowledgement
// that names a try gives a round-trip sample and tells which older tries
// must have been lost. Requests are acknowledged by the first packet of
// their reply; replies by the distance field of the peer's next request.
// Under the lock.
#include <cstring>

#include "host/random.h"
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

uint16_t random16()
{
    uint16_t v = 0;
    host_random_bytes(&v, sizeof v);
    return v;
}

// Rounds up to a multiple of 4: 5 becomes 8, while 0 and 8 stay as they are.
uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }

// Data bytes a later segment carries: the capacity kept to a multiple of 4,
// since the tunnel carries whole words only.
uint32_t seg_capacity(const T_TtpCc* cc)
{
    // Computed signed, because a segment size smaller than the header and authentication area
    // would otherwise wrap to a huge capacity. Such a size gives 0, which ttp_packetize_msg
    // refuses as too long.
    const int32_t k = static_cast<int32_t>(cc->segsize) - static_cast<int32_t>(kTtp_HeaderLen) - cc->auth.area_len;
    return k > 0 ? static_cast<uint32_t>(k) & ~3u : 0;
}

// Gives back everything a segment holds: its packet, its tries and the record. It neither unlinks
// the segment nor corrects the flight counts, so a caller must have done both, as ttp_complete_ss
// does, or be dropping segments that were never sent.
void free_ss(T_TtpSs* ss)
{
    ttp_os_return_send_pkt(ss->send_buf);
    ss->send_buf = nullptr;
    ttp_delete_tcq(&ss->tcq);
    ss->state = kSs_Complete;
    ttp_delete_ss(ss);
}

// Undoes a partly built message. These segments have not been sent or linked to the message
// control, so there is no flight count to settle and no queue to repair.
void drop_built(T_TtpSs* first)
{
    while (first) {
        T_TtpSs* next = first->next;
        first->state = kSs_New;
        free_ss(first);
        first = next;
    }
}

// The segment before ss in its message's queue, or null when it is the head.
T_TtpSs* ss_before(T_TtpMc* mc, const T_TtpSs* ss)
{
    for (T_TtpSs* p = mc->ssq; p; p = p->next)
        if (p->next == ss) return p;
    return nullptr;
}

void set_reply_pending(T_TtpCc* cc, T_TtpMc* mc, T_TtpSs* ss, const char* how)
{
    ss->state = kSs_ReplyPending;
    // The wait doubles with each request that becomes reply pending, up to the keep-alive timeout:
    // with a retry wait of 400 it runs 400, 800, 1600. ttp_recv_ack_by_reply sets it back to the
    // retry wait as soon as a reply arrives.
    uint32_t w = cc->reply_pending_wait ? cc->reply_pending_wait * 2 : cc->fc.retry_wait;
    if (w > cc->ka_timeout) w = cc->ka_timeout;
    cc->reply_pending_wait = w;
    ttp_os_log("CID %d m     %d    %s set request status reply_pending wait %d\n", cc->cid, mc->mseq, how, w);
}

uint32_t sample_of(const T_TtpTc* tc, uint32_t arrival)
{
    // Zero means no sample, when the named try is not on the segment. The unsigned difference
    // stays right when the millisecond clock wraps between sending and arrival.
    return tc ? arrival - tc->send_time : 0;
}

}  // namespace

// Joins two chains with a's messages first. Either may be null, and the other is then returned as
// it is.
T_TtpMsg* ttp_chain(T_TtpMsg* a, T_TtpMsg* b)
{
    if (!a) return b;
    if (b) ttp_msg_tail_addr(a)->next = b;
    return a;
}

uint32_t ttp_packetize_max_length(const T_TtpCc* cc, uint32_t segments)
{
    const int32_t k = static_cast<int32_t>(cc->segsize) - static_cast<int32_t>(kTtp_HeaderLen) - cc->auth.area_len;
    // The product is taken in 64 bits, since a large segment count could overflow 32. With 1400
    // bytes per segment, two segments give 2 * 1400 - 64 = 2736; a negative result becomes 0.
    const int64_t r = int64_t{segments} * k - 64;
    return r > 0 ? static_cast<uint32_t>(r) : 0;
}

// Copies the data into send packets and leaves them queued for ttp_send_pending; nothing is sent
// here. The list reaches mc->ssq only once it is whole, so an error return leaves no segments
// behind and the caller still owns mc.
int32_t ttp_packetize_msg(T_TtpCc* cc, T_TtpMc* mc, int reply, const uint8_t* data, uint32_t length,
                          const uint8_t* options, uint32_t options_length, bool is_request)
{
    const uint32_t b = pad4(options_length);
    const uint32_t k = seg_capacity(cc);
    const uint32_t total = pad4(length);
    // The first segment must have room for data after its options. Without this check the
    // subtraction below could wrap.
    if (k <= b) return is_request ? kTtp_ReqTooLong : kTtp_RepTooLong;
    const uint32_t first_cap = k - b;
    // n counts the segments after the first, rounded up. With k 1000 and 20 bytes of options the
    // first holds 980: a total of 980 gives n = 0, 984 gives 1, 1980 still 1 and 1984 gives 2. An
    // empty message still gets one segment.
    const uint32_t n = total <= first_cap ? 0 : (total - first_cap - 1) / k + 1;
    // Segment numbers travel in one byte, so 255 is the highest and a message has at most 256
    // segments.
    if (n > 255) return is_request ? kTtp_ReqTooLong : kTtp_RepTooLong;
    mc->segments = static_cast<uint8_t>(n);
    mc->length = total;
    const uint32_t area = cc->auth.area_len;
    const uint32_t cw_base = (reply ? uint32_t{kCw_Reply} : 0u) | (cc->remote_cid & kCw_CidMask);
    T_TtpSs* first = nullptr;
    T_TtpSs* last = nullptr;
    uint32_t pos = 0;
    for (uint32_t i = 0; i <= n; i++) {
        const uint32_t seg = n - i;
        T_TtpSs* ss = ttp_new_ss();
        if (!ss) {
            drop_built(first);
            return kTtp_NoSs;
        }
        uint8_t* p = nullptr;
        T_TtpSendBuf* buf = ttp_os_get_send_pkt(&p);
        if (!buf) {
            ttp_os_log("error:  ttp_packetize_message could not get send buffer\n");
            if (i == 0 && !is_request) {
                // A reply keeps its place in the order: one segment without a
                // packet, which never goes on the wire; its tries run out.
                ss->seg = static_cast<uint8_t>(n);
                ss->state = kSs_Queued;
                mc->ssq = ss;
                return 0;
            }
            ttp_delete_ss(ss);
            drop_built(first);
            return kTtp_NoSendBuffer;
        }
        const uint32_t opt_bytes = i == 0 ? b : 0;
        const uint32_t cap = i == 0 ? first_cap : k;
        const uint32_t take = total - pos < cap ? total - pos : cap;
        // The header counts the authentication area and options in whole words. The options are
        // already padded; area_len must be a multiple of 4 too, or the peer would look for the
        // data in the wrong place.
        const uint32_t words = (area + opt_bytes) / 4;
        be_put32(p, cw_base | (i ? uint32_t{kCw_Cont} : 0u) | (words << kCw_OptShift));
        be_put16(p + 4, mc->mseq);
        p[6] = static_cast<uint8_t>(seg);
        p[7] = 0;
        // Clears the padding as well: options of 10 bytes take up 12, and the last two go out as
        // zeros instead of whatever the buffer held before.
        std::memset(p + 8, 0, 4 + area + opt_bytes);
        if (opt_bytes) std::memcpy(p + kTtp_HeaderLen + area, options, options_length);
        const uint32_t off = kTtp_HeaderLen + area + opt_bytes;
        // Bytes past the caller's data (the length raised to a multiple of
        // 4) are zeros, never read from beyond the caller's buffer.
        const uint32_t have = pos < length ? (length - pos < take ? length - pos : take) : 0;
        if (have) std::memcpy(p + off, data + pos, have);
        if (take > have) std::memset(p + off + have, 0, take - have);
        pos += take;
        ss->send_buf = buf;
        ss->packet = p;
        // Kept so that ttp_recv_ack_by_reply can later cut the packet back to its header and
        // options when it asks for a reply again.
        ss->payload_off = static_cast<uint16_t>(off);
        ss->pkt_len = static_cast<uint16_t>(off + take);
        ss->seg = static_cast<uint8_t>(seg);
        ss->state = kSs_Queued;
        if (last) last->next = ss;
        else first = ss;
        last = ss;
    }
    mc->ssq = first;
    return 0;
}

// The options are built first, because a connect also picks the starting message number that the
// window check and the new record then use. The record joins sr_mcq only after its segments are
// built, so a failure up to that point leaves the queue unchanged.
int32_t ttp_send_req(T_TtpCc* cc, void* handle, int kind, const uint8_t* data, uint32_t length)
{
    uint8_t opts[kTtp_OptBuf];
    uint8_t* cur = opts;
    uint8_t* const end = opts + kTtp_OptBuf;
    switch (kind) {
    case kReq_Plain:
        if (cc->ka_pending) {
            cur = ttp_write_opt_ka_timeout(cur, end, cc->remote_ka, cc->ka_timeout);
            cc->ka_pending = 0;
        }
        break;
    case kReq_Connect:
        cur = ttp_write_opt_connect(cur, end, cc->cid);
        std::memset(cur - kOptLen_Connect + 4, 0, 8);  // the ticket goes here when it comes
        cur = ttp_write_opt_sizes(cur, end);
        if (cc->auth.kind == 0) cur = ttp_write_opt_ep_key(cur, end, cc->auth.packet_key, 2);
        ttp_init_mseq(cc, random16());
        break;
    case kReq_Disconnect:
        cur = ttp_write_opt_disconnect(cur, end, kOpt_Disconnect, cc->last_answered);
        break;
    case kReq_DisconnectAfter:
        // The number before the next reply due is the last one answered. The cast keeps it within
        // 16 bits, so a reply_next of 0 gives 65535.
        cc->last_answered = static_cast<uint16_t>(cc->reply_next - 1);
        cur = ttp_write_opt_disconnect(cur, end, kOpt_DisconnectAfter, cc->last_answered);
        ttp_os_log("CID %d send request_disconnect_after %d\n", cc->cid, cc->last_answered);
        break;
    default:
        return kTtp_BadKind;
    }
    if (pad4(length) > cc->peer_max_request) return kTtp_ReqTooLong;
    // The window edge itself may still be used; only a number past it is refused.
    if (ttp_seq_diff(cc->next_mseq, cc->window_edge) > 0) return kTtp_WindowFull;
    T_TtpMc* mc = ttp_new_mc();
    if (!mc) return kTtp_NoMc;
    mc->mseq = cc->next_mseq;
    mc->request_handle = handle;
    mc->connect_request = kind == kReq_Connect;
    // The message that will deliver the reply is allocated along with the request, and carries the
    // caller's handle and data pointer back with it.
    T_TtpMsg* msg = ttp_new_msg();
    if (!msg) {
        ttp_delete_mc(mc);
        return kTtp_NoMsg;
    }
    msg->type = kMsg_Reply;
    msg->cid = cc->cid;
    msg->owner = cc->owner;
    msg->request_handle = handle;
    msg->request_data = const_cast<uint8_t*>(data);
    msg->request_length = length;
    msg->mc = mc;
    mc->msg = msg;
    const int32_t r = ttp_packetize_msg(cc, mc, 0, data, length, opts, static_cast<uint32_t>(cur - opts), true);
    if (r) {
        // The link is cleared by hand because the message is freed without going through its
        // record, which is then freed separately.
        mc->msg = nullptr;
        ttp_delete_msg_nolink(msg);
        ttp_delete_mc(mc);
        return r;
    }
    ttp_append_tail_mc(&cc->sr_mcq, mc);
    if (kind == kReq_Connect) {
        if (const int32_t t = ttp_send_ep_ticket_req(cc)) {
            ttp_os_log("ttp_send_ep_ticket_req failed!\n");
            return t;
        }
    }
    ttp_send_pending(cc);
    if (kind == kReq_DisconnectAfter) {
        cc->own_disc_after = 1;
        cc->disc_boundary = mc->mseq;
        // Received requests after last_answered are dropped: the boundary just sent tells the peer
        // that they will get no reply.
        ttp_delete_mcq_after(cc, &cc->rr_mcq, cc->last_answered);
        cc->state = kCc_Disconnecting;
    }
    cc->next_mseq++;
    return 0;
}

// Builds a reply and marks its request answered, but leaves sending to the caller. Replies must be
// given in request order, so only the number in reply_next is accepted, and it advances only when
// the build succeeds.
static int32_t send_reply_mc(T_TtpCc* cc, T_TtpMc* mc, int kind, const uint8_t* data, uint32_t length)
{
    if (pad4(length) > cc->peer_max_reply) return kTtp_RepTooLong;
    if (cc->reply_next != mc->mseq) return kTtp_OutOfOrder;
    uint8_t opts[kTtp_OptBuf];
    uint8_t* cur = opts;
    uint8_t* const end = opts + kTtp_OptBuf;
    if (kind == kRep_Normal && cc->ka_pending) {
        cur = ttp_write_opt_ka_timeout(cur, end, cc->remote_ka, cc->ka_timeout);
        cc->ka_pending = 0;
    } else if (kind == kRep_Accept) {
        cur = ttp_write_opt_connect(cur, end, cc->cid);
        std::memset(cur - kOptLen_Connect + 4, 0, 8);
        cur = ttp_write_opt_sizes(cur, end);
    } else if (kind == kRep_Refuse || kind == kRep_Disconnect) {
        cur = ttp_write_opt_disconnect(cur, end, kOpt_Disconnect, cc->last_answered);
    }
    const int32_t r = ttp_packetize_msg(cc, mc, 1, data, length, opts, static_cast<uint32_t>(cur - opts), false);
    if (r) return r;
    // A reply of one segment (segments 0) leaves these flags alone, and so does one of 256
    // (segments 255).
    if (mc->segments > 0 && mc->segments != 255) {
        mc->reply_ack_pending = 1;
        cc->reply_ack_pending = 1;
    }
    // ttp_recv_ack_by_request forgets only records in this state, so it is set once the reply's
    // segments exist.
    mc->state = kMc_Answered;
    cc->reply_next++;
    return 0;
}

// On any error the message still belongs to the caller, who may try again; only success deletes
// it. The record then stays in rr_mcq with the reply's segments until the peer acknowledges them.
int32_t ttp_send_rep(T_TtpMsg* msg, int kind, const uint8_t* data, uint32_t length)
{
    T_TtpCc* cc = ttp_find_cid_local(msg->cid);
    if (!cc) return kTtp_NoConnection;
    T_TtpMc* mc = msg->mc;
    if (pad4(length) > cc->peer_max_reply) return kTtp_RepTooLong;
    if (cc->reply_next != mc->mseq) return kTtp_OutOfOrder;
    // A plain reply fits a plain request, and accept or refuse fits a connect request. A
    // disconnect may answer either.
    const bool fits = (kind == kRep_Normal && msg->type == kMsg_Request) ||
                      ((kind == kRep_Accept || kind == kRep_Refuse) && msg->type == kMsg_ConnectRequest) ||
                      kind == kRep_Disconnect;
    if (!fits) return kTtp_KindMismatch;
    const int32_t r = send_reply_mc(cc, mc, kind, data, length);
    if (r) return r;
    ttp_delete_msg(msg);
    ttp_send_pending(cc);
    return 0;
}

int32_t ttp_send_rep_disconnect(T_TtpCc* cc)
{
    T_TtpMc* mc = ttp_find_mc(&cc->rr_mcq, cc->disc_request);
    if (!mc) return kTtp_NoConnection;
    if (mc->msg) {
        // A disconnect-after still waiting for this side's replies goes with it.
        if (cc->held_msg == mc->msg) cc->held_msg = nullptr;
        // Only the message goes. Its record is still needed, because the disconnect reply is built
        // on it below.
        ttp_delete_msg(mc->msg);
    }
    const int32_t r = send_reply_mc(cc, mc, kRep_Disconnect, nullptr, 0);
    if (!r) ttp_send_pending(cc);
    return r;
}

T_TtpTc* ttp_send_segment(T_TtpCc* cc, T_TtpMc* mc, T_TtpSs* ss, int is_request)
{
    const uint32_t now = ttp_os_time();
    // The try number has four bits in the packet, so 15 is the last that can be sent. Going past
    // it sets try_limit and schedules the connection at once, leaving the timer service to act on
    // it.
    if (ss->tries >= 15) {
        ss->tries = 16;
        ttp_os_log("CID %d m s t %d %d %d stry exceeded req %d\n", cc->cid, mc->mseq, ss->seg, ss->tries,
                   is_request);
        cc->try_limit = 1;
        ttp_schedule_tsk(cc, now);
        return nullptr;
    }
    // Taken before any counter changes, so running out of try records leaves the segment as it
    // was.
    T_TtpTc* tc = ttp_new_tc();
    if (!tc) return nullptr;
    ss->tries++;
    cc->n.segs_sent++;
    cc->n.bytes_sent += ss->pkt_len;
    if (ss->tries > 1) {
        cc->n.segs_resent++;
        cc->n.bytes_resent += ss->pkt_len;
    }
    uint8_t try_byte;
    uint32_t next;
    if (is_request) {
        // The upper half is the distance from the oldest unanswered request, modulo 16, and the
        // lower half is the try. Request 103 with sr_base 100 on its second try gives 0x32. The
        // peer reads the distance as an acknowledgement of earlier replies.
        try_byte = static_cast<uint8_t>(((mc->mseq - cc->sr_base) & 0xF) << 4 | ss->tries);
        next = now + cc->fc.retry_wait;
        cc->unanswered_sends++;
    } else {
        // The request's try goes back in the upper half, where req_try must already have it, since
        // it is not shifted here. It is then cleared, so just one packet echoes it and gives the
        // peer a round-trip sample.
        try_byte = static_cast<uint8_t>(mc->req_try | ss->tries);
        mc->req_try = 0;
        next = now + (ss->seg > 0 ? cc->fc.retry_wait : cc->fc.rtt_ave);
    }
    // The try byte changes with every send, so authentication runs again after it is written. A
    // reply segment without a packet skips the wire but still uses up its tries.
    if (ss->packet) {
        ss->packet[7] = try_byte;
        ttp_auth_outgoing(&cc->auth, ss->packet, ss->pkt_len);
        ttp_os_send_pkt(ss->send_buf, ss->pkt_len, cc->ep.relay, cc->ep.address, cc->ep.port);
    }
    tc->send_time = now;
    tc->try_no = ss->tries;
    // Newest try first: the loss checks take the head of this list as the segment's latest send
    // time.
    tc->next = ss->tcq;
    ss->tcq = tc;
    ss->state = kSs_InFlight;
    ss->eto_mark = 0;
    cc->last_send = now;
    cc->fc.deadline = now + cc->fc.retry_wait;
    // The try's early-timeout mark may fall due before its retry.
    if (ttp_time_diff(ttp_early_timeout_due(ss), next) < 0) next = ttp_early_timeout_due(ss);
    ttp_schedule_tsk(cc, next);
    return tc;
}

// --- completing segments -------------------------------------------------------

void ttp_ack_segment(T_TtpCc* cc, T_TtpSs* ss)
{
    // Accounted once: the caller then marks it complete or reply pending.
    ttp_ack_update_inf_max(&cc->fc, ss);
    ss->state = kSs_Complete;
    ss->eto_mark = 0;
}

// Settles the flow control, clears the connection's agg_ss reference, unlinks the segment and
// frees it, in that order, so nothing still points at it when it is freed. The caller must not use
// ss afterwards.
void ttp_complete_ss(T_TtpCc* cc, T_TtpMc* mc, T_TtpSs* ss)
{
    ttp_ack_segment(cc, ss);
    if (cc->agg_ss == ss) ttp_remove_afc_pending(cc);
    if (T_TtpSs* prev = ss_before(mc, ss)) prev->next = ss->next;
    else if (mc->ssq == ss) mc->ssq = ss->next;
    ss->next = nullptr;
    free_ss(ss);
}

// The queue runs from the highest segment number down, so taking from the head is enough. With 3,
// 2, 1, 0 queued, a lowest of 2 leaves 1 and 0, and a lowest of 0 empties the queue.
void ttp_delete_ssq(T_TtpCc* cc, T_TtpMc* mc, uint8_t lowest)
{
    while (mc->ssq && mc->ssq->seg >= lowest) ttp_complete_ss(cc, mc, mc->ssq);
}

// The segment keeps its tries, so a resend continues the same count toward the limit of 15.
void ttp_requeue_lost(T_TtpCc* cc, T_TtpSs* ss, bool count_loss)
{
    if (ss->state == kSs_InFlight) ttp_leave_flight(&cc->fc, ss);
    if (count_loss) ttp_loss_update_inf_max(&cc->fc, ss->tcq);
    ss->state = kSs_Queued;
}

// --- acknowledgements ---------------------------------------------------------------

T_TtpMsg* ttp_recv_ack(T_TtpCc* cc, T_udpRead* pkt, int reply, const uint8_t* hdr_in, const T_TtpEp* source,
                       uint32_t length, uint16_t* code)
{
    uint8_t* hdr = const_cast<uint8_t*>(hdr_in);
    *code = 0;
    const uint32_t area = static_cast<uint32_t>(ttp_options_area(hdr, length));
    uint8_t* mac = const_cast<uint8_t*>(ttp_find_ot_mac(hdr + kTtp_HeaderLen, area));
    if (!ttp_auth_incoming(&cc->auth, source, mac, hdr, length)) {
        // Every way out of this function gives the received packet back exactly once.
        ttp_os_return_recv_pkt(pkt);
        *code = kTtp_BadMac;
        return nullptr;
    }
    if (ttp_new_ep_ack(cc, hdr, length, source, code)) {
        ttp_os_return_recv_pkt(pkt);
        return nullptr;
    }
    const uint32_t now = ttp_os_time();
    const uint32_t arrival = ttp_os_recv_pkt_time(pkt);
    cc->last_recv = now;
    // An acknowledgement from the peer shows that our accept has arrived, so the connection is up
    // and may use its full window.
    if (cc->state == kCc_RemoteConnecting) {
        cc->state = kCc_Connected;
        cc->send_wind = cc->window;
    } else {
        ttp_peer_has_accept(cc);
    }
    const uint16_t mseq = be_get16(hdr + 4);
    // Replies we sent hang on the requests received, in rr_mcq; our own requests are in sr_mcq.
    T_TtpMc* mc = ttp_find_mc(reply ? &cc->rr_mcq : &cc->sr_mcq, mseq);
    if (!mc) {
        ttp_os_return_recv_pkt(pkt);
        // While disconnecting, an acknowledgement may come for a message already forgotten, so
        // that is not reported as an error.
        const bool disconnecting = cc->state == kCc_Disconnecting || cc->state == kCc_RemoteDisconnecting;
        *code = disconnecting ? 0 : kTtp_AckNotQueued;
        return nullptr;
    }
    // Byte 6 names a segment; byte 7 holds a distance d and a try t. A cumulative acknowledgement
    // covers segment s and all higher numbers, and t belongs to segment s + d. Otherwise t belongs
    // to s itself, and a nonzero d says that s + d and higher have arrived too.
    const uint8_t s = hdr[6], d = hdr[7] >> 4, t = hdr[7] & 0xF;
    const bool cumulative = be_get32(hdr) & kCw_Cumulative;
    uint32_t sample = 0;
    T_TtpMsg* chain = nullptr;
    if (cumulative) {
        if (hdr[7]) {
            // The sum is checked before it is narrowed to a byte, or it could wrap to a low
            // segment. The sample has to be taken here, because the deletion below frees the tries
            // it reads.
            T_TtpSs* ss = s + d <= 255 ? ttp_find_ss(mc->ssq, static_cast<uint8_t>(s + d)) : nullptr;
            if (ss) sample = sample_of(ttp_find_tc(ss->tcq, t), arrival);
        }
        if (reply || s > 0) {
            ttp_delete_ssq(cc, mc, s);
            // Both ends disconnecting at once: the peer named a boundary
            // before our own disconnect request and may end without
            // answering it, so its acknowledgement of our answer to its
            // request ends ours too.
            // Crossed disconnect-after requests: ours must be answered
            // too before the connection ends.
            const bool crossed = cc->state == kCc_Disconnecting && cc->crossed_disc;
            const bool own_open =
                cc->state == kCc_RemoteDisconnecting && cc->crossed_disc && cc->sr_base != cc->next_mseq;
            if ((cc->state == kCc_RemoteDisconnecting || crossed) && reply && !own_open) {
                if (ttp_own_replies_acked(cc)) {
                    ttp_os_log(crossed ? "CID %d crossed disconnect last reply acked\n"
                                       : "CID %d remote_disconnecting last reply acked\n", cc->cid);
                    chain = ttp_finish_cc(cc, kMsg_Disconnected);
                }
            }
        } else {
            // The whole request has arrived, but segment 0 stays until the reply comes, so that
            // the request can be asked for again.
            ttp_delete_ssq(cc, mc, 1);
            T_TtpSs* s0 = ttp_find_ss(mc->ssq, 0);
            uint32_t when = now;
            if (s0) {
                if (const T_TtpTc* tc = ttp_find_tc(s0->tcq, t)) when = tc->send_time;
                if (s0->state != kSs_ReplyPending) {
                    ttp_ack_segment(cc, s0);
                    set_reply_pending(cc, mc, s0, "cack");
                }
            }
            ttp_nack_request(cc, when, mc->mseq);
        }
    } else {
        // With s 2 and d 3, segments 5 and up are done while 4 and 3 are still missing.
        if (d) ttp_delete_ssq(cc, mc, static_cast<uint8_t>(s + d > 255 ? 255 : s + d));
        T_TtpSs* ss = ttp_find_ss(mc->ssq, s);
        // A reply-pending segment was already accounted for when it was first acknowledged, so a
        // repeat is ignored.
        if (ss && ss->state != kSs_ReplyPending) {
            const T_TtpTc* acked = ttp_find_tc(ss->tcq, t);
            sample = sample_of(acked, arrival);
            // Older segments (higher numbers, nearer the head) still in
            // flight 50 ms or more before the acknowledged try were lost.
            if (acked) {
                for (T_TtpSs* o = mc->ssq; o && o != ss; o = o->next) {
                    if (o->state == kSs_Lost) o->state = kSs_Queued;
                    else if (o->state == kSs_InFlight && o->tcq &&
                             ttp_time_diff(acked->send_time, o->tcq->send_time) >= 50)
                        ttp_requeue_lost(cc, o, true);
                }
            }
            if (reply || s > 0) {
                ttp_complete_ss(cc, mc, ss);
            } else {
                ttp_ack_segment(cc, ss);
                set_reply_pending(cc, mc, ss, "_ack");
            }
        }
    }
    ttp_ack_update_rtt(&cc->fc, sample);
    ttp_os_return_recv_pkt(pkt);
    // Segments just acknowledged may have made room for more. Nothing is sent once the connection
    // has been finished, since its record may be free by then.
    if (cc->state != kCc_Free && !chain) ttp_send_pending(cc);
    return chain;
}

// A later request got through, so an older one sent at least 50 ms before it was probably lost.
// Requests are searched oldest first, and at most one segment is queued again per call; the search
// also ends at the first in-flight segment that is too recent.
void ttp_nack_request(T_TtpCc* cc, uint32_t time, uint16_t mseq)
{
    for (T_TtpMc* mc = cc->sr_mcq.head; mc && ttp_seq_diff(mc->mseq, mseq) < 0; mc = mc->next) {
        for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next) {
            if (ss->state == kSs_Lost) {
                ttp_os_log("CID %d m s   %d %d  timeout request nacked by ack\n", cc->cid, mc->mseq, ss->seg);
                ss->state = kSs_Queued;
                return;
            }
            if (ss->state == kSs_InFlight) {
                if (!ss->tcq || ttp_time_diff(time, ss->tcq->send_time) < 50) return;
                ttp_requeue_lost(cc, ss, true);
                ttp_os_log("CID %d m s   %d %d  inflight request nacked by ack\n", cc->cid, mc->mseq, ss->seg);
                return;
            }
        }
    }
    ttp_os_log("CID %d m     %d    request nacked by ack not found\n", cc->cid, mseq);
}

void ttp_recv_ack_by_request(T_TtpCc* cc, uint16_t mseq)
{
    // Only forward: a peer cannot make us forget replies it has not seen.
    if (ttp_seq_diff(mseq, cc->rr_base) <= 0) return;
    while (T_TtpMc* mc = cc->rr_mcq.head) {
        if (ttp_seq_diff(mc->mseq, mseq) >= 0) break;
        // Only replies already given: a request still with the application
        // or not yet answered stays.
        if (mc->state != kMc_Answered) break;
        // With rr_base 10 and a next request at 13, the answered requests 10, 11 and 12 go.
        // head_mseq follows the head, and an emptied queue also loses its tail.
        cc->rr_mcq.head = mc->next;
        if (mc->next) cc->rr_mcq.head_mseq = mc->next->mseq;
        else cc->rr_mcq.tail = nullptr;
        mc->next = nullptr;
        ttp_done_mc(cc, mc);
    }
    cc->rr_base = mseq;
}

// Whether an older request's segment 0 is asked for again: not while a try
// of it is still on its way (each reply packet of a later request would
// otherwise spend one of its tries), nor while its reply is arriving.
static bool ask_again(const T_TtpCc* cc, const T_TtpMc* mc, const T_TtpSs* s0)
{
    if (s0->state == kSs_Queued) return false;
    // Once any piece of the reply has arrived there is no need to ask again.
    if (s0->state == kSs_ReplyPending) return mc->pieces == 0;
    if (s0->state == kSs_InFlight && s0->tcq)
        return ttp_time_diff(ttp_os_time(), s0->tcq->send_time) >= static_cast<int32_t>(cc->fc.retry_wait);
    return true;
}

// A reply to mseq shows that this request and all older ones arrived, since replies are given in
// order. Their higher segments are dropped, and segment 0 of the named request waits for the rest
// of its reply.
void ttp_recv_ack_by_reply(T_TtpCc* cc, uint16_t mseq, uint8_t request_try, uint32_t arrival)
{
    cc->reply_pending_wait = cc->fc.retry_wait;
    uint32_t sample = 0;
    for (T_TtpMc* mc = cc->sr_mcq.head; mc; mc = mc->next) {
        const bool last = ttp_seq_diff(mc->mseq, mseq) >= 0;
        ttp_delete_ssq(cc, mc, 1);
        if (T_TtpSs* s0 = ttp_find_ss(mc->ssq, 0)) {
            if (last) {
                if (s0->state != kSs_ReplyPending) {
                    // Zero means that the reply packet echoes no try. The sample uses that exact
                    // try, so a resent request does not distort the round-trip time.
                    if (request_try) sample = sample_of(ttp_find_tc(s0->tcq, request_try), arrival);
                    ttp_ack_segment(cc, s0);
                    s0->state = kSs_ReplyPending;
                }
            } else if (ask_again(cc, mc, s0)) {
                // An older request whose reply is missing is asked for again
                // with its header alone.
                ttp_ack_segment(cc, s0);
                // The peer already has the data, so the resend stops where the payload would
                // begin. The queued state must come after ttp_ack_segment, which marks the segment
                // complete.
                s0->pkt_len = s0->payload_off;
                s0->state = kSs_Queued;
            }
        }
        if (last) break;
    }
    ttp_ack_update_rtt(&cc->fc, sample);
}
