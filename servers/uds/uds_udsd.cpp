// The registration server's queue (see uds_notices.h): requests on the
// connection it opened to this server, sent while it is connected; its
// replies come back through the accepted connections' handler.
#include <cstring>

#include "platform/log.h"
#include "platform/log_safe.h"
#include "servers/uds/uds_admin_srv.h"
#include "servers/uds/uds_confirm.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_notices.h"
#include "transport/com_ttp.h"

// Requests bound for the registration server. They enter in uds_udsd_tr_ready() and leave in
// complete() or uds_udsd_tr_submit_request(); the walk in uds_udsd_tr_submit_transq() starts at
// head.
T_TransQ g_uds_udsd_transQ;

namespace {

bool on_queue(const T_Transaction* tr) { return uds_tr_on_queue(&g_uds_udsd_transQ, tr); }

// Ends a request: takes it off the queue, hands reply and length to its callback, then deletes it,
// so the caller must not use tr afterwards. The queue check comes before tr->state is read,
// because a late answer may name a transaction that has already been deleted.
void complete(T_Transaction* tr, const uint8_t* reply, int32_t length, bool resubmit)
{
    if (!on_queue(tr)) {
        ttp_os_log("uds_udsd_tr_error:  uds_udsd_tr_complete transQ %x %x\n",
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tr)),
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_uds_udsd_transQ.head)));
        return;
    }
    if (tr->state == kTrs_Free) {
        ttp_os_log("uds_udsd_tr_error:  uds_udsd_tr_complete tr_status = free\n");
        return;
    }
    tr->state = kTrs_Completed;
    if (!tr_dequeue_tr(&g_uds_udsd_transQ, tr))
        ttp_os_log("uds_udsd_tr_error:  uds_udsd_tr_complete tr_dequeue_tr not on queue\n");
    // The request has left the queue by now, so a callback that looks at or submits the queue does
    // not meet it again.
    if (tr->complete != nullptr) tr->complete(tr, reply, length);
    tr->state = kTrs_Free;
    tr_delete_tr(tr);
    // A reply gives the waiting requests another try. A failed send passes false, since it may
    // itself be running inside the queue walk.
    if (resubmit) uds_udsd_tr_submit_transq();
}

}  // namespace

T_Transaction* uds_udsd_tr_new_creq()
{
    return uds_tr_new_request(nullptr, uds_udsd_tr_creq_complete);
}

// Queues the request and at once submits the whole queue. Without a connection it simply stays
// queued. A failed send deletes it, so tr must not be used after this call.
void uds_udsd_tr_ready(T_Transaction* tr)
{
    tr->state = kTrs_Ready;
    tr_enqueue_tr(&g_uds_udsd_transQ, tr);
    ttp_os_log("uds_udsd_tr_ready queue count = %d\n", g_uds_udsd_transQ.count);
    uds_udsd_tr_submit_transq();
}

void uds_udsd_tr_submit_transq()
{
    T_Transaction* tr = g_uds_udsd_transQ.head;
    while (tr != nullptr && g_uds_udsd_tc != nullptr) {
        // Taken before the submit, which deletes tr when the send fails.
        T_Transaction* next = tr->next;
        if (tr->kind == kTr_Request && (tr->state == kTrs_Waiting || tr->state == kTrs_Ready))
            uds_udsd_tr_submit_request(tr);
        // A completion callback may have removed next as well; following it would then read a
        // deleted transaction, so the walk stops.
        if (next != nullptr && !on_queue(next)) break;
        tr = next;
    }
}

bool uds_udsd_tr_submit_request(T_Transaction* tr)
{
    if (tr->state == kTrs_Free) {
        ttp_os_log("uds_udsd_tr_error:  uds_udsd_tr_submit_request on free tr\n");
        if (!tr_dequeue_tr(&g_uds_udsd_transQ, tr))
            ttp_os_log("uds_udsd_tr_error:  uds_udsd_tr_submit_request tr_dequeue_tr not on queue\n");
        return false;
    }
    if (uds_tr_send(g_uds_udsd_tc, tr) != kComTtp_Failed) return true;
    // The failure goes to the request's callback with a null reply and kTrStatus_NoAnswer as the
    // length, and tr is deleted.
    complete(tr, nullptr, kTrStatus_NoAnswer, false);
    return false;
}

void uds_udsd_tr_creq_complete(T_Transaction*, const uint8_t* reply, int32_t length)
{
    ttp_os_log("uds_udsd_tr_creq_complete error = %d queue count = %d\n", uds_tr_reply_code(reply, length),
               g_uds_udsd_transQ.count);
}

void uds_udsd_tr_complete(void* context, const uint8_t* data, uint32_t length)
{
    T_Transaction* tr = static_cast<T_Transaction*>(context);
    // Null data means that no reply came; the status then takes the place of the length.
    const int32_t n = data != nullptr ? static_cast<int32_t>(length) : kTrStatus_NoAnswer;
    complete(tr, data, n, true);
}

// True means that the notice was composed and queued, not that it arrived. Without a connection it
// is refused rather than kept for later.
bool uds_udsd_puser_notify(const T_UdsPuser* pu, const char* domain, uint32_t address, uint32_t user_word,
                           uint8_t notify)
{
    if (g_uds_udsd_tc == nullptr) {
        ttp_os_log("uds_udsd_puser_notify no reg_server %s\n", fs8(pu->name));
        return false;
    }
    T_Transaction* tr = uds_udsd_tr_new_creq();
    if (tr == nullptr) {
        ttp_os_log("tr_error uds_udsd_puser_notify uds_udsd_tr_new_creq fails\n");
        return false;
    }
    T_UdsConfirmFields f{pu->state, domain, pu->name, pu->email_pass, pu->user_pass,
                         pu->email, address, user_word, notify};
    uint32_t n = uds_compose_confirm_puser(&f, g_uds_reg_server_key, tr->message, sizeof tr->message);
    if (n == 0) {
        ttp_os_log("tr_error uds_udsd_puser_notify statement does not fit\n");
        // It was not queued yet, so it is deleted here and not through complete().
        tr_delete_tr(tr);
        return false;
    }
    tr->message_length = static_cast<uint16_t>(n);
    ttp_os_log("uds_udsd_puser_notify state %d %s %s\n", pu->state, fs8(pu->name), fs8(domain));
    uds_udsd_tr_ready(tr);
    return true;
}
