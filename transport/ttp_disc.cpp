// Disconnect procedures. The side that disconnects names the last request
// it will answer; the other side answers what it still owes and replies to
// the disconnect; each application then receives one final "disconnected"
// message before the record is freed. Own requests that can no longer be
// answered come back as aborted messages, never silently. Under the lock.
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_records.h"
#include "transport/ttp_upper.h"

void ttp_done_mc(T_TtpCc* cc, T_TtpMc* mc)
{
    ttp_delete_ssq(cc, mc, 0);
    mc->next = nullptr;
    if (mc->msg && mc->state == kMc_Delivered) {
        ttp_dead_mc(mc);  // the application still holds its message
        return;
    }
    if (mc->msg) ttp_delete_msg(mc->msg);
    ttp_delete_mc(mc);
}

void ttp_delete_mcq(T_TtpCc* cc, T_TtpMcq* q)
{
    T_TtpMc* mc = q->head;
    ttp_init_mcq(q);
    while (mc) {
        T_TtpMc* next = mc->next;
        ttp_done_mc(cc, mc);
        mc = next;
    }
}

void ttp_delete_mcq_after(T_TtpCc* cc, T_TtpMcq* q, uint16_t mseq)
{
    T_TtpMc* prev = nullptr;
    T_TtpMc* mc = q->head;
    while (mc && ttp_seq_diff(mc->mseq, mseq) <= 0) {
        prev = mc;
        mc = mc->next;
    }
    if (!mc) return;
    if (prev) {
        prev->next = nullptr;
        q->tail = prev;
        q->tail_mseq = prev->mseq;
    } else {
        ttp_init_mcq(q);
    }
    while (mc) {
        T_TtpMc* next = mc->next;
        ttp_done_mc(cc, mc);
        mc = next;
    }
}

void ttp_sr_mc_complete(T_TtpCc* cc, uint16_t mseq)
{
    T_TtpMcq* q = &cc->sr_mcq;
    while (q->head && ttp_seq_diff(q->head->mseq, mseq) <= 0) {
        T_TtpMc* mc = q->head;
        q->head = mc->next;
        if (q->head) q->head_mseq = q->head->mseq;
        else ttp_init_mcq(q);
        ttp_done_mc(cc, mc);
    }
}

void ttp_delete_ssq_after(T_TtpCc* cc, T_TtpMcq* q, uint16_t mseq)
{
    for (T_TtpMc* mc = q->head; mc; mc = mc->next)
        if (ttp_seq_diff(mc->mseq, mseq) > 0) ttp_delete_ssq(cc, mc, 0);
}

T_TtpMsg* ttp_delete_msg_after(T_TtpCc*, T_TtpMsg* chain, uint16_t mseq)
{
    T_TtpMsg* head = nullptr;
    T_TtpMsg* tail = nullptr;
    while (chain) {
        T_TtpMsg* next = chain->next;
        chain->next = nullptr;
        if (chain->mc && ttp_seq_diff(chain->mc->mseq, mseq) > 0) {
            chain->mc->state = kMc_Answered;
            T_TtpMc* mc = chain->mc;
            ttp_delete_msg(chain);
            mc->msg = nullptr;
        } else {
            if (tail) tail->next = chain;
            else head = chain;
            tail = chain;
        }
        chain = next;
    }
    return head;
}

int ttp_local_reply_outstanding(const T_TtpCc* cc)
{
    for (const T_TtpMc* mc = cc->sr_mcq.head; mc; mc = mc->next)
        if (mc->state == kMc_Delivered && mc->msg && mc->msg->type == kMsg_Reply) return 1;
    return 0;
}

bool ttp_own_replies_acked(const T_TtpCc* cc)
{
    const T_TtpMc* tail = cc->rr_mcq.tail;
    return !tail || (!tail->ssq && tail->state == kMc_Answered);
}

static void fill(T_TtpCc* cc, T_TtpMsg* msg, T_TtpMc* mc, uint8_t type)
{
    msg->ep = cc->ep;
    msg->cid = cc->cid;
    msg->owner = cc->owner;
    msg->request_handle = mc->request_handle;
    msg->type = type;
    msg->next = nullptr;
}

T_TtpMsg* ttp_abort_sr_queue(T_TtpCc* cc)
{
    T_TtpMsg* chain = nullptr;
    for (T_TtpMc* mc = cc->sr_mcq.head; mc; mc = mc->next) {
        if (ttp_seq_diff(mc->mseq, cc->sr_base) < 0 || !mc->msg || mc->state >= kMc_Delivered) continue;
        ttp_delete_ssq(cc, mc, 0);
        ttp_delete_rsq(&mc->rsq);
        mc->pieces = 0;
        mc->rcvd_bytes = 0;
        mc->state = kMc_Delivered;
        const uint8_t type = mc->connect_request && cc->reply_auth == 2 ? kMsg_ConnectAborted : kMsg_Aborted;
        fill(cc, mc->msg, mc, type);
        chain = ttp_chain(chain, mc->msg);
        cc->sr_base = static_cast<uint16_t>(mc->mseq + 1);
    }
    return chain;
}

T_TtpMsg* ttp_append_disconnect(T_TtpCc* cc, T_TtpMsg* chain, uint8_t type)
{
    T_TtpMc* mc = ttp_new_mc();
    if (!mc) return chain;
    T_TtpMsg* msg = ttp_new_msg();
    if (!msg) {
        ttp_delete_mc(mc);
        return chain;
    }
    mc->mseq = cc->sr_mcq.head ? static_cast<uint16_t>(cc->sr_mcq.tail_mseq + 1) : cc->next_mseq;
    mc->state = kMc_Delivered;
    mc->msg = msg;
    msg->mc = mc;
    fill(cc, msg, mc, type);
    ttp_append_tail_mc(&cc->sr_mcq, mc);
    return ttp_chain(chain, msg);
}

T_TtpMsg* ttp_disconnect_complete(T_TtpCc* cc, uint8_t type)
{
    ttp_os_log("CID %d disconnect_complete\n", cc->cid);
    return ttp_append_disconnect(cc, ttp_abort_sr_queue(cc), type);
}

T_TtpMsg* ttp_finish_cc(T_TtpCc* cc, uint8_t type)
{
    T_TtpMsg* chain = ttp_abort_sr_queue(cc);
    ttp_delete_mcq(cc, &cc->rr_mcq);
    ttp_delete_mcq(cc, &cc->sr_mcq);
    ttp_drop_ticket_req(cc);
    if (cc->held_msg) {
        ttp_delete_msg(cc->held_msg);
        cc->held_msg = nullptr;
    }
    ttp_os_log("CID %d disconnect_complete\n", cc->cid);
    return ttp_append_disconnect(cc, chain, type);
}

void ttp_delete_cc_if_done(T_TtpCc* cc)
{
    const bool ending = cc->state == kCc_Aborting || cc->state == kCc_Disconnecting ||
                        cc->state == kCc_RemoteDisconnecting;
    if (!ending || cc->sr_mcq.head || cc->rr_mcq.head) return;
    ttp_os_log("CID %d Last reply_return delete cc\n", cc->cid);
    ttp_drop_ticket_req(cc);
    ttp_delete_cc(cc);
}

T_TtpMsg* ttp_local_disconnect(T_TtpCc* cc, uint16_t* code, int send)
{
    *code = 0;
    T_TtpMsg* chain = nullptr;
    switch (cc->state) {
    case kCc_RemoteDisconnecting:
        ttp_os_log("CID %d got local_disconnect in remote_disconnecting state\n", cc->cid);
        if (ttp_seq_diff(cc->sr_base, cc->disc_boundary) <= 0) {
            chain = ttp_abort_sr_queue(cc);
            cc->disc_boundary = static_cast<uint16_t>(cc->sr_base - 1);
            ttp_send_rep_disconnect(cc);
        }
        return chain;
    case kCc_Connecting:
        chain = ttp_abort_sr_queue(cc);
        ttp_drop_ticket_req(cc);
        cc->state = kCc_Aborting;
        return chain;
    default:
        break;
    }
    // A connection the peer opened sends nothing of ours but the accept
    // until the peer is heard after it; the disconnect waits for that.
    cc->disc_unheard = cc->state == kCc_RemoteConnecting ? 1 : 0;
    cc->disc_boundary = static_cast<uint16_t>(cc->sr_base - 1);
    chain = ttp_abort_sr_queue(cc);
    cc->window_edge = cc->sr_base = cc->next_mseq;
    cc->last_answered = static_cast<uint16_t>(cc->reply_next - 1);
    ttp_delete_mcq_after(cc, &cc->rr_mcq, cc->last_answered);
    cc->state = kCc_Disconnecting;
    ttp_os_log("CID %d local_disconnect reply_mseq %d\n", cc->cid, cc->last_answered);
    if (send) *code = static_cast<uint16_t>(ttp_send_req(cc, nullptr, kReq_Disconnect, nullptr, 0));
    return chain;
}

void ttp_remote_disconnect(T_TtpCc* cc, uint16_t mseq)
{
    ttp_os_log("CID %d got remote disconnect req_mseq %d rep_mseq %d\n", cc->cid, mseq, cc->disc_boundary);
    if (cc->state == kCc_RemoteDisconnecting) return;
    // A disconnect request already taken comes again (the peer sent it
    // before our answer reached it). Both sides disconnecting at once may
    // have finished meanwhile: taking it afresh would queue an answer that
    // nobody acknowledges, and the connection would wait for its keep-alive
    // time-out instead of ending.
    if (cc->state == kCc_Disconnecting && ttp_seq_diff(mseq, cc->next_deliver) < 0) return;
    cc->last_answered = static_cast<uint16_t>(cc->next_deliver - 1);
    ttp_delete_mcq_after(cc, &cc->rr_mcq, cc->last_answered);
    for (T_TtpMc* mc = cc->rr_mcq.head; mc; mc = mc->next) {
        for (T_TtpSs* ss = mc->ssq; ss;) {
            T_TtpSs* next = ss->next;
            if (ss->state == kSs_Queued) ttp_complete_ss(cc, mc, ss);
            ss = next;
        }
    }
    if (cc->state == kCc_Disconnecting) {
        ttp_os_log("CID %d got remote_disconnect in local_disconnecting state\n", cc->cid);
        cc->disc_boundary = static_cast<uint16_t>(cc->sr_base - 1);
        cc->crossed_disc = 1;
    } else {
        ttp_delete_ssq_after(cc, &cc->sr_mcq, cc->disc_boundary);
        cc->state = kCc_RemoteDisconnecting;
    }
    cc->next_deliver = cc->reply_next = mseq;
}

T_TtpMsg* ttp_request_disconnect(uint32_t cid, uint16_t* code)
{
    ttp_os_api_enter();
    ttp_os_log("CID %d ttp_request_disconnect\n", cid);
    T_TtpMsg* chain = nullptr;
    T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc || cc->state == kCc_Disconnecting || cc->state == kCc_Aborting) *code = kTtp_NoConnection;
    else if (ttp_local_reply_outstanding(cc)) *code = kTtp_RepliesHeld;
    else chain = ttp_local_disconnect(cc, code, 1);
    ttp_os_api_exit();
    return chain;
}

int32_t ttp_request_send_disconnect(uint32_t cid, void* handle, const uint8_t* data, uint32_t length)
{
    ttp_os_api_enter();
    ttp_os_log("CID %d ttp_request_send_disconnect\n", cid);
    int32_t code;
    T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc || cc->state != kCc_Connected) code = kTtp_NoConnection;
    else if (ttp_local_reply_outstanding(cc)) code = kTtp_RepliesHeld;
    else code = ttp_send_req(cc, handle, kReq_DisconnectAfter, data, length);
    ttp_os_api_exit();
    return code;
}

// Drops a connection nobody answered, with whatever it still holds.
static void drop_cc(T_TtpCc* cc)
{
    ttp_delete_mcq(cc, &cc->rr_mcq);
    ttp_delete_mcq(cc, &cc->sr_mcq);
    ttp_drop_ticket_req(cc);
    ttp_delete_cc(cc);
}

// A connection the peer opened and we accepted, with nothing heard from
// the peer since: the peer may have given its connect up and never had our
// accept (it then never speaks again), so at shutdown the disconnect goes
// out at once and the connection ends when no answer comes soon, instead
// of at the keep-alive time-out.
static void unheard_ends_soon(T_TtpCc* cc)
{
    constexpr uint32_t kUnheardWait = 2000;
    ttp_os_log("CID %d accept unconfirmed, disconnect goes out and ends soon\n", cc->cid);
    cc->last_recv = ttp_os_time();
    if (cc->ka_timeout > kUnheardWait) cc->ka_timeout = kUnheardWait;
    ttp_peer_has_accept(cc);
    ttp_unschedule_cc(cc);
    ttp_schedule_tsk(cc, ttp_os_time() + kUnheardWait);
}

static void return_all(T_TtpCc* cc, T_TtpMsg* chain)
{
    while (chain) {
        T_TtpMsg* next = chain->next;
        chain->next = nullptr;
        if (const int32_t r = ttp_reply_return(chain)) ttp_os_log("CID %d reply_return error = %d\n", cc->cid, r);
        chain = next;
    }
}

void ttp_disconnect_all()
{
    ttp_os_api_enter();
    ttp_os_log("ttp_disconnect_all\n");
    T_TtpCc* cc = ttp_find_cid_next(nullptr);
    while (cc) {
        T_TtpCc* next = ttp_find_cid_next(cc);
        const uint32_t cid = cc->cid;
        if (cc->state == kCc_New) {
            ttp_os_log("CID %d unconnected delete cc\n", cid);
            drop_cc(cc);
        } else if (cc->state == kCc_Connecting || cc->state == kCc_RemoteConnecting || cc->state == kCc_Connected) {
            uint16_t code = 0;
            T_TtpMsg* chain = ttp_local_disconnect(cc, &code, 1);
            if (code) ttp_os_log("CID %d local_disconnect error = %d\n", cid, code);
            return_all(cc, chain);
            if (cc->disc_unheard) unheard_ends_soon(cc);
        } else if (cc->state == kCc_Disconnecting && cc->disc_unheard) {
            unheard_ends_soon(cc);
        } else if (cc->state == kCc_Aborting || (cc->state == kCc_Disconnecting && cc->sr_mcq.head == nullptr)) {
            // A refused connect kept only to repeat its refusal, or one of
            // our connects given up before its answer: each waits for its
            // keep-alive time-out (up to a minute) with nothing of ours in
            // flight, so it ends at its next service instead of outlasting
            // the shutdown's wait.
            ttp_os_log("CID %d ended connect closes now\n", cid);
            cc->ka_timeout = 0;
            ttp_unschedule_cc(cc);
            ttp_schedule_tsk(cc, ttp_os_time());
        }
        cc = next;
    }
    ttp_os_api_exit();
}

void ttp_shutdown_msg(T_TtpMsg* m)
{
    switch (m->type) {
    case kMsg_Request:
        // Left unanswered, the request would hold its peer (which then
        // holds us: a disconnect-after it sent later is answered only in
        // turn) until the keep-alive time-out. The reply gives the message
        // back, or aborts it where the connection takes no more replies.
        if (const int32_t r = ttp_reply_send(m, nullptr, 0)) ttp_os_log("CID %d shutdown reply error = %d\n", m->cid, r);
        break;
    case kMsg_ConnectRequest: {
        ttp_os_api_enter();
        T_TtpCc* cc = ttp_find_cid_local(m->cid);
        ttp_abort_msg(m);
        if (cc) {
            ttp_os_log("CID %d auto-refuse new connect delete cc\n", cc->cid);
            drop_cc(cc);
        }
        ttp_os_api_exit();
        break;
    }
    case kMsg_Reply:
    case kMsg_Accepted:
    case kMsg_Refused:
    case kMsg_Aborted:
    case kMsg_ConnectAborted:
    case kMsg_Timeout:
    case kMsg_Disconnected:
        if (const int32_t r = ttp_reply_return(m)) ttp_os_log("ttp_reply_return error = %d\n", r);
        break;
    default:
        ttp_os_log("WARNING Got unknown msg_type = %d\n", m->type);
        ttp_abort_msg(m);
        break;
    }
}

int32_t ttp_disconnect_all_complete()
{
    uint16_t code;
    while (T_TtpMsg* chain = ttp_recv(&code)) {
        while (chain) {
            T_TtpMsg* m = chain;
            chain = chain->next;
            m->next = nullptr;
            ttp_shutdown_msg(m);
        }
    }
    ttp_os_api_enter();
    const int32_t done = ttp_get_connect_count() == 0 ? 1 : 0;
    ttp_os_api_exit();
    return done;
}

void ttp_abort_all_connections()
{
    ttp_os_log("Abort all connections\n");
    T_TtpCc* cc = ttp_find_cid_next(nullptr);
    while (cc) {
        T_TtpCc* next = ttp_find_cid_next(cc);
        drop_cc(cc);
        cc = next;
    }
    ttp_delete_all_dead_mc();
}
