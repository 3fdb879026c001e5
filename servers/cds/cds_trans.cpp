// The place directory's pushes: one transaction per statement on the
// user's queue, sent in queue order over the user's connection, held back
// (state 2) while a listing waits for "more", completed once. Main thread.
#include <cstring>

#include "core/com_statement.h"
#include "platform/log.h"
#include "servers/cds/cds_srv.h"

bool cds_tr_push(T_CdsDu* du, uint8_t type, const uint8_t* body, uint32_t length, T_TrComplete complete)
{
    // Rounds up to a multiple of 4: 5 becomes 8, while 8 and 0 stay. The limit is tested on the
    // padded size because that is what goes into the message.
    const uint32_t padded = (length + 3) & ~3u;
    if (padded > kTrMessage - kStHeader) {
        ttp_os_log("cds_tr_error: push %d overrun %d\n", type, length);
        return false;
    }
    uint8_t message[kTrMessage];
    uint8_t* lim = message + kTrMessage;
    // The header announces the padded length, so a 5-byte body is sent as 8 with com_pad_4
    // supplying the last 3.
    uint8_t* p = com_pack_com_sta(message, lim, type, 0, static_cast<uint16_t>(padded));
    p = com_pack_mem(p, lim, body, length);
    p = com_pad_4(p, lim, message + kStHeader);
    return cds_tr_push_message(du, message, static_cast<uint32_t>(p - message), complete);
}

bool cds_tr_push_message(T_CdsDu* du, const uint8_t* message, uint32_t length, T_TrComplete complete)
{
    // Used for the log lines only; an empty message has no type byte to read.
    const uint8_t type = length > 0 ? message[0] : 0;
    // Whenever this function returns false, nothing was queued and complete is not called, so the
    // caller must do its own cleaning up.
    if (du->tc == nullptr) {
        ttp_os_log("cds push %d user not connected\n", type);
        return false;
    }
    if (length > kTrMessage) {
        ttp_os_log("cds_tr_error: push %d overrun %d\n", type, length);
        return false;
    }
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) {
        ttp_os_log("cds push %d no transaction\n", type);
        return false;
    }
    memcpy(tr->message, message, length);
    tr->message_length = static_cast<uint16_t>(length);
    tr->complete = complete;
    tr->user_data = du;
    tr->kind = kTr_Request;
    tr->state = kTrs_Ready;
    // Queued before the sending, because a failed submit completes the transaction and expects to
    // find it on the queue.
    tr_enqueue_tr(&du->transq, tr);
    // The result is not needed: a transaction that cannot go now stays queued as ready. After a
    // failure, complete has already run by the time true is returned.
    cds_tr_submit_request(tr);
    return true;
}

int32_t cds_tr_submit_request(T_Transaction* tr)
{
    T_CdsDu* du = static_cast<T_CdsDu*>(tr->user_data);
    if (tr->state == kTrs_Free) {
        ttp_os_log("cds_tr_error:  cds_tr_submit_request on free tr\n");
        if (du == nullptr || !tr_dequeue_tr(&du->transq, tr))
            ttp_os_log("cds_tr_error:  cds_tr_submit_request tr_dequeue_tr not on queue\n");
        return 2;
    }
    // A user without a connection is handled like a failed send, so the transaction still gets its
    // completion.
    const int32_t r = du != nullptr && du->tc != nullptr
                          ? com_ttp_connected_request(du->tc, 0, tr, tr->message, tr->message_length)
                          : kComTtp_Failed;
    // On the failure branch the transaction is deleted, so callers may use only the returned value
    // afterwards. Passing false keeps the completion from starting another pass over the queue
    // from within this one.
    if (r == kComTtp_Sent) tr->state = kTrs_Sent;
    else if (r == kComTtp_NotNow) tr->state = kTrs_Ready;
    else cds_tr_complete(tr, nullptr, kTrStatus_NoAnswer, false);
    return r;
}

void cds_tr_complete(T_Transaction* tr, const uint8_t* reply, int32_t length, bool go_on)
{
    // Remembered here because the state is overwritten below; a transaction that was already free
    // must not be deleted a second time.
    const bool was_free = tr->state == kTrs_Free;
    if (was_free) {
        ttp_os_log("cds_tr_error:  cds_tr_complete tr_status = free\n");
        reply = nullptr;
        length = kTrStatus_NoAnswer;
    }
    T_CdsDu* du = static_cast<T_CdsDu*>(tr->user_data);
    tr->state = kTrs_Completed;
    // Taken off the queue before the callback runs, so the callback sees a queue without it.
    if (du == nullptr || !tr_dequeue_tr(&du->transq, tr))
        ttp_os_log("cds_tr_error:  cds_tr_complete tr_dequeue_tr not on queue\n");
    if (tr->complete) tr->complete(tr, reply, length);
    tr->state = kTrs_Free;
    if (!was_free) tr_delete_tr(tr);
    // Uses the du read earlier, as tr may be gone by now. The abort functions pass false so that
    // they do not send while they are emptying the queue.
    if (go_on && du != nullptr) cds_tr_submit_transq(du);
}

void cds_tr_submit_transq(T_CdsDu* du)
{
    for (T_Transaction* tr = du->transq.head; tr != nullptr;) {
        // Read before the submit, which may delete tr.
        T_Transaction* next = tr->next;
        // Stopping at the first refusal keeps a later ready push from overtaking this one. Entries
        // that are sent or waiting are passed over.
        if (tr->state == kTrs_Ready && tr->kind == kTr_Request && cds_tr_submit_request(tr) == kComTtp_NotNow) return;
        tr = next;
    }
}

void cds_tr_submit_pending(T_CdsDu* du)
{
    // All held pushes are released before the first is sent, so they leave in queue order together
    // with any that were already ready.
    for (T_Transaction* tr = du->transq.head; tr != nullptr; tr = tr->next)
        if (tr->state == kTrs_Waiting) tr->state = kTrs_Ready;
    cds_tr_submit_transq(du);
}

void cds_tr_abort_pending(T_CdsDu* du)
{
    for (T_Transaction* tr = du->transq.head; tr != nullptr;) {
        T_Transaction* next = tr->next;
        // Only held pushes are dropped; ready and sent ones stay on the queue.
        if (tr->state == kTrs_Waiting) {
            ttp_os_log("cds_tr_abort_pending tr\n");
            cds_tr_complete(tr, nullptr, kTrStatus_NoAnswer, false);
        }
        tr = next;
    }
}

void cds_tr_abort_transq(T_CdsDu* du)
{
    // The count taken at the start bounds the loop: with three queued there are at most three
    // completions, even if a callback pushes something new. The head is read afresh each time
    // because completing removes it.
    for (uint32_t n = du->transq.count; n > 0 && du->transq.head != nullptr; n--)
        cds_tr_complete(du->transq.head, nullptr, kTrStatus_NoAnswer, false);
}

void cds_tr_reset_transq(T_CdsDu* du)
{
    // Marks unanswered pushes for sending again but sends nothing itself; a later
    // cds_tr_submit_transq does that.
    for (T_Transaction* tr = du->transq.head; tr != nullptr; tr = tr->next)
        if (tr->state == kTrs_Sent) tr->state = kTrs_Ready;
}

bool cds_tr_on_queue(const T_CdsDu* du, const T_Transaction* tr)
{
    // Compares addresses and never reads through tr, so it can be asked about a transaction that
    // may already have been deleted.
    for (const T_Transaction* x = du->transq.head; x != nullptr; x = x->next)
        if (x == tr) return true;
    return false;
}
