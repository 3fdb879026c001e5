// The transport's public calls on connections and delivered messages (the
// handshake's are in ttp_connect.cpp, the disconnects' in ttp_disc.cpp).
// Each takes the transport lock for its run.
#include <cstring>

#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_records.h"
#include "transport/ttp_upper.h"

namespace {

// Holds the transport lock for a scope.
struct Api {
    Api() { ttp_os_api_enter(); }
    ~Api() { ttp_os_api_exit(); }
    // A copy would run the destructor a second time and release a lock it never took, so copying
    // is ruled out.
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;
};

// Wider than the states ttp_request_send sends in: under kCc_RemoteDisconnecting the window
// figures are still given, but a send gets kTtp_WindowFull.
bool open_for_requests(const T_TtpCc* cc)
{
    return cc->state == kCc_RemoteConnecting || cc->state == kCc_Connected || cc->state == kCc_RemoteDisconnecting;
}

// A delivered message's connection, or a code.
int32_t validate(T_TtpMsg* msg, T_TtpCc** cc)
{
    // The order matters: each test makes the next dereference possible. The record must point back
    // at this message, which catches a message whose record now belongs to another one. *cc is
    // written only by the last test, so callers may use it only when the result is 0.
    if (!msg) return kTtp_MsgNone;
    if (!msg->mc || msg->mc->msg != msg) return kTtp_MsgUnlinked;
    if (msg->mc->state != kMc_Delivered) return kTtp_MsgNotDelivered;
    if (!(*cc = ttp_find_cid_local(msg->cid))) return kTtp_NoConnection;
    return 0;
}

}  // namespace

int32_t ttp_request_send(uint32_t cid, void* handle, const uint8_t* data, uint32_t length)
{
    Api lock;
    T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc) return kTtp_NoConnection;
    if (cc->state == kCc_RemoteConnecting || cc->state == kCc_Connected)
        return ttp_send_req(cc, handle, kReq_Plain, data, length);
    return cc->state == kCc_RemoteDisconnecting ? kTtp_WindowFull : kTtp_NoConnection;
}

int32_t ttp_request_send_available(uint32_t cid)
{
    Api lock;
    const T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc || !open_for_requests(cc)) return 0;
    // The sum is cut to 16 bits because message numbers wrap. With sr_base 65534, window 5 and
    // next_mseq 1, the limit is 3 and the result 2: numbers 65534, 65535 and 0 are outstanding.
    return ttp_seq_diff(static_cast<uint16_t>(cc->sr_base + cc->window), cc->next_mseq);
}

// Both outputs are zeroed before the lookup, so they are defined on every return. may_send needs
// at least two free places in the window: with a window of 5, three outstanding requests allow a
// send and four do not.
uint32_t ttp_request_length_recommended(uint32_t cid, int32_t* may_send, int32_t* outstanding)
{
    Api lock;
    *may_send = 0;
    *outstanding = 0;
    const T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc || !open_for_requests(cc)) return 0;
    *outstanding = ttp_seq_diff(cc->next_mseq, cc->sr_base);
    *may_send = static_cast<int32_t>(cc->window) - *outstanding >= 2 ? 1 : 0;
    if (!*may_send) return 0;
    const uint32_t free = ttp_os_send_free();
    if (free <= 16) return 0;
    // Sixteen send buffers are held back and one request is advised to take at most 24. With 30
    // free the figure is 14; at 40 both branches give 24, so there is no jump.
    const uint32_t segs = free > 40 ? 24 : free - 16;
    const uint32_t r = ttp_packetize_max_length(cc, segs);
    return r < cc->peer_max_request ? r : cc->peer_max_request;
}

int32_t ttp_reply_send(T_TtpMsg* msg, const uint8_t* data, uint32_t length)
{
    Api lock;
    T_TtpCc* cc = nullptr;
    if (const int32_t v = validate(msg, &cc)) {
        // A null or unlinked message has no record through which it could be released. For the
        // other codes the abort frees it if its state allows, even when the connection is already
        // gone.
        if (v != kTtp_MsgNone && v != kTtp_MsgUnlinked) ttp_abort_msg(msg);
        return v;
    }
    T_TtpMc* mc = msg->mc;
    if (cc->state != kCc_Connected) {
        ttp_os_log("CID %d ttp_reply_send status %d mseq %d reply_next %d\n", cc->cid, cc->state, mc->mseq,
                   cc->reply_next);
        // The signed distance keeps the comparison right across the 16-bit wrap. With
        // last_answered 10, a reply to 12 is dropped and reported as success, while a reply to 10
        // goes on to ttp_send_rep below.
        if (cc->state == kCc_RemoteDisconnecting && ttp_seq_diff(mc->mseq, cc->last_answered) > 0) {
            // Not sent: the peer will not take replies beyond its boundary.
            mc->state = kMc_Answered;
            // reply_next moves only when this message is the one whose turn it is; an earlier one
            // still unanswered keeps its place.
            if (cc->reply_next == mc->mseq) cc->reply_next++;
            ttp_delete_msg(msg);
            return 0;
        }
        if (cc->state != kCc_RemoteDisconnecting) {
            // ttp_abort_msg takes the lock again while it is held here, so the lock must allow
            // nested entry by one thread.
            ttp_abort_msg(msg);
            return kTtp_NoConnection;
        }
    }
    const int32_t r = ttp_send_rep(msg, kRep_Normal, data, length);
    if (r) ttp_abort_msg(msg);
    return r;
}

int32_t ttp_abort_msg(T_TtpMsg* msg)
{
    if (!msg) return kTtp_AbortNone;
    ttp_os_log("CID %d Abort msg\n", msg->cid);
    T_TtpMc* mc = msg->mc;
    if (!mc || mc->msg != msg) {
        ttp_os_log("WARNING ttp_abort_msg unable to return msg buffer, bad msg_mc = %x\n",
                   reinterpret_cast<uintptr_t>(mc));
        return kTtp_AbortUnlinked;
    }
    if (mc->state != kMc_Delivered && mc->state != kMc_Dead) {
        ttp_os_log("WARNING ttp_abort_msg unable to return msg buffer, bad mc_status = %d\n", mc->state);
        return kTtp_AbortNotDelivered;
    }
    Api lock;
    // Copied first, because msg must not be read once ttp_delete_msg has run.
    const uint32_t cid = msg->cid;
    if (mc->state == kMc_Dead) {
        ttp_delete_dead_mc(mc);
    } else {
        ttp_delete_msg(msg);
        // The connection may no longer exist; the message is freed all the same. Otherwise this
        // message may have been the last thing keeping the connection, so it is checked for
        // removal.
        if (T_TtpCc* cc = ttp_find_cid_local(cid)) ttp_delete_cc_if_done(cc);
    }
    return 0;
}

int32_t ttp_reply_return(T_TtpMsg* msg)
{
    if (!msg) return kTtp_ReturnNone;
    T_TtpMc* mc = msg->mc;
    if (!mc || mc->msg != msg) {
        ttp_os_log("WARNING ttp_reply_return unable to return msg buffer, msg_mc = %x\n",
                   reinterpret_cast<uintptr_t>(mc));
        return kTtp_ReturnUnlinked;
    }
    if (mc->state == kMc_Dead) return ttp_abort_msg(msg);
    if (mc->state != kMc_Delivered) {
        ttp_os_log("WARNING ttp_reply_return unable to return msg buffer, bad mc_status = %d\n", mc->state);
        return kTtp_ReturnNotDelivered;
    }
    // Only replies and notices are returned here. A request is released through the abort and
    // still yields kTtp_KindMismatch, so the caller must not touch it after that code.
    if (msg->type == kMsg_Request || msg->type == kMsg_ConnectRequest || msg->type > kMsg_Disconnected) {
        ttp_abort_msg(msg);
        return kTtp_KindMismatch;
    }
    Api lock;
    // Kept for the test after the deletion, when msg can no longer be read.
    const uint8_t type = msg->type;
    mc->state = kMc_Answered;
    T_TtpCc* cc = ttp_find_cid_local(msg->cid);
    if (!cc) {
        ttp_os_log("Returning reply for non-existent cc\n");
        return kTtp_ReturnNoConnection;
    }
    if (type == kMsg_Disconnected)
        ttp_os_log("CID %d ttp_reply_return disconnect status %d %d sr %x %d %d rr %x %d %d\n", cc->cid, cc->state,
                   mc->mseq, reinterpret_cast<uintptr_t>(cc->sr_mcq.head), cc->sr_base, cc->next_mseq,
                   reinterpret_cast<uintptr_t>(cc->rr_mcq.head), cc->rr_base, cc->next_deliver);
    if (cc->state == kCc_Aborting && mc->connect_request) {
        // Kept, so that a late accept is still recognised.
    } else {
        ttp_delete_msg(msg);
        // The record is read after its message was deleted, so ttp_delete_msg must leave mc in
        // place for this step.
        ttp_sr_mc_complete(cc, mc->mseq);
    }
    // Logging only: a disconnect was returned while messages are still queued and cc->tsk is null.
    // No state changes here.
    if (type == kMsg_Disconnected && (cc->sr_mcq.head || cc->rr_mcq.head) && !cc->tsk) {
        ttp_os_log("CID %d disconnect_error no tsk sr_mcq = \n", cc->cid);
        for (T_TtpMc* m = cc->sr_mcq.head; m; m = m->next)
            ttp_os_log("mc %x mseq %d msg %x status %d\n", reinterpret_cast<uintptr_t>(m), m->mseq,
                       reinterpret_cast<uintptr_t>(m->msg), m->state);
    }
    // Must stay last, since cc may be gone afterwards.
    ttp_delete_cc_if_done(cc);
    return 0;
}

// On entry *length is the room in dest, on return the bytes written. The result is 1 when all
// parts fitted, also for an empty list, and 0 when the text was cut.
int32_t ttp_msg_assemble(const void* parts, uint8_t* dest, uint32_t* length)
{
    const uint32_t room = *length;
    uint32_t at = 0;
    for (auto* p = static_cast<const T_TtpPart*>(parts); p; p = p->next) {
        // at never exceeds room, so the subtraction cannot wrap, whereas at + used could. With
        // room 10 and parts of 6 and 7 bytes, the second part gives 4 bytes and the result is 0;
        // an exact fit counts as whole.
        if (p->used > room - at) {
            std::memcpy(dest + at, p->data, room - at);
            *length = room;
            return 0;
        }
        std::memcpy(dest + at, p->data, p->used);
        at += p->used;
    }
    *length = at;
    return 1;
}

int32_t ttp_get_cfg(uint32_t cid, T_TtpCfg* cfg)
{
    if (!cfg) return kTtp_BadKind;
    Api lock;
    const T_TtpCc* cc = ttp_find_cid_local(cid);
    // While connecting, the record is treated like an unknown cid: the caller gets the default
    // values along with the error code, so cfg is filled either way.
    if (!cc || cc->state == kCc_Connecting) {
        *cfg = T_TtpCfg{4096, 4096, 30000, 5, 0};
        return kTtp_NoConnection;
    }
    *cfg = T_TtpCfg{cc->peer_max_request, cc->peer_max_reply, cc->ka_timeout, cc->window, cc->remote_cid};
    return 0;
}

int32_t ttp_get_send_stats(uint32_t cid, uint32_t* bytes_sent, uint32_t* bytes_resent, uint32_t* rtt_ave)
{
    Api lock;
    const T_TtpCc* cc = ttp_find_cid_local(cid);
    // The three outputs are left untouched on this path, so the caller must check the code before
    // reading them.
    if (!cc) return kTtp_NoConnection;
    *bytes_sent = cc->n.bytes_sent;
    *bytes_resent = cc->n.bytes_resent;
    *rtt_ave = cc->fc.rtt_ave;
    return 0;
}

void ttp_set_segsize(uint32_t cid, uint32_t size)
{
    Api lock;
    T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc) return;
    if (size < 500) size = 500;
    // The upper bound is applied last and therefore wins: a peer limit below 500 overrides the
    // minimum.
    if (size > cc->peer_max_packet) size = cc->peer_max_packet;
    cc->segsize = static_cast<uint16_t>(size);
    ttp_os_log("CID %d ttp_set_segsize %d\n", cid, size);
}

int32_t ttp_is_connected(uint32_t cid)
{
    Api lock;
    const T_TtpCc* cc = ttp_find_cid_local(cid);
    // An unknown cid and a connection still being set up or taken down both give 0.
    return cc && cc->state == kCc_Connected ? 1 : 0;
}

void ttp_get_net_counts(uint32_t* send_inuse, uint32_t* send_peak, uint32_t* recv_inuse, uint32_t* recv_peak,
                        uint32_t* queue_free, uint32_t* queued)
{
    Api lock;
    ttp_os_send_inuse(send_inuse, send_peak);
    ttp_os_recv_inuse(recv_inuse, recv_peak);
    ttp_os_msg_qe_counts(queue_free, queued);
}
