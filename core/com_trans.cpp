// The service transaction queue (see com_trans.h). A pass walks the queue
// from the head, expires held transactions, completes those of unavailable
// services, lets continuations compose, and sends what is ready by its kind
// of exchange; after any completion it starts again from the head, since a
// completion may queue or release others. The busy flag keeps a completion
// that runs inside a pass from starting a nested pass or a cancellation.
#include "core/com_trans.h"

#include <cstring>

#include "core/com_service.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "transport/com_ttp.h"

// The queue that com_queue_connect_tr and com_cancel_transactions work on; the other functions
// take their queue from the caller.
T_TransQ g_com_transQ;

namespace {

// Memory for the transactions of every queue, usable only while g_tr_pool_made is set.
T_BufPool g_tr_pool;
bool g_tr_pool_made = false;

// Twins: the same request, whatever their second caller value and message.
bool twins(const T_Transaction* a, const T_Transaction* b)
{
    // Pointers are compared, not what they point to, so equal data in two buffers makes no twins.
    // A record whose user_data was nulled no longer matches a new request for that object.
    return a->cont == b->cont && a->user_data == b->user_data && a->argument == b->argument &&
           a->service == b->service && a->kind == b->kind && a->complete == b->complete;
}

bool expired(const T_Transaction* tr, uint32_t now)
{
    // The unsigned difference read as signed survives a wrap of the clock: completed at 0xFFFFFFFB
    // and now 5 gives 10. A clock set back gives a negative age, which is not expired. A record
    // aged exactly kTrHoldSeconds is still held.
    return static_cast<int32_t>(now - tr->completion_time) > static_cast<int32_t>(kTrHoldSeconds);
}

// Ends a loan of user_data. The pointer is cleared before the call, so a loan is returned once
// even if the function leads back here. user_data itself stays set, and callers that keep the
// record must null it.
void give_back(T_Transaction* tr)
{
    T_TrGiveBack fn = tr->give_back;
    void* data = tr->user_data;
    tr->give_back = nullptr;
    if (fn != nullptr) fn(data);
}

// One-shot and lookup callback: the owner is the transaction. A failed
// one-shot closed its own connection, never the service's.
void tr_callback(void* owner, const uint8_t* data, int32_t length, int32_t)
{
    com_tr_complete(static_cast<T_Transaction*>(owner), data, length, 0);
}

// Tries to move a ready transaction to sent. A transaction left in kTrs_Ready is tried again by a
// later pass; a definite failure completes it at once with kTrStatus_NoAnswer.
void send_ready(T_Transaction* tr)
{
    T_Service* sv = tr->service;
    switch (tr->kind) {
    case kTr_Connect: {
        sv->tc = com_ttp_connect(0, 0, 1, &sv->ep, sv->packet_key, sv->handler, sv, tr, tr->message,
                                 tr->message_length);
        if (sv->tc == nullptr) {
            com_tr_complete(tr, nullptr, kTrStatus_NoAnswer, 0);
            return;
        }
        tr->state = kTrs_Sent;
        sv->state = kSv_Connecting;
        return;
    }
    case kTr_Request:
    case kTr_RequestDisconnect: {
        // Without a connection the request stays ready and waits.
        if (sv->tc == nullptr) return;
        int32_t last = tr->kind == kTr_RequestDisconnect;
        int32_t r = com_ttp_connected_request(sv->tc, last, tr, tr->message, tr->message_length);
        if (r == kComTtp_Sent) {
            tr->state = kTrs_Sent;
            // The service changes state only once the last request is really on its way.
            if (last) sv->state = kSv_Disconnecting;
        } else if (r == kComTtp_Failed) {
            ttp_os_log("com_ttp_connected_request failed\n");
            com_tr_complete(tr, nullptr, kTrStatus_NoAnswer, 0);
        }
        return;
    }
    case kTr_OneShot:
        // A zero result leaves the one-shot ready for another pass, unlike a failed lookup, which
        // is completed below.
        if (com_ttp_request(&sv->ep, tr_callback, tr, tr->message, tr->message_length)) tr->state = kTrs_Sent;
        return;
    case kTr_Lookup: {
        char name[40];
        dns_get_host_name(sv, name, sizeof name);
        if (com_ttp_dns(name, tr_callback, tr)) {
            tr->state = kTrs_Sent;
            return;
        }
        ttp_os_log("DNS lookup failed for %s\n", fs8(name));
        com_tr_complete(tr, nullptr, kTrStatus_NoAnswer, 0);
        return;
    }
    default: return;
    }
}

}  // namespace

void tr_new_pool(int32_t per_block, int32_t block_limit)
{
    // A second call keeps the existing pool and ignores the new sizes.
    if (g_tr_pool_made) return;
    // The flag follows success, so after a failure tr_new_tr gives null and the creation can be
    // tried again.
    if (ttp_new_bufpool(&g_tr_pool, sizeof(T_Transaction), per_block, block_limit)) g_tr_pool_made = true;
}

void tr_delete_pool()
{
    if (!g_tr_pool_made) return;
    ttp_delete_bufpool(&g_tr_pool);
    g_tr_pool_made = false;
}

T_Transaction* tr_new_tr()
{
    if (!g_tr_pool_made) return nullptr;
    T_Transaction* tr = static_cast<T_Transaction*>(ttp_new_buf(&g_tr_pool));
    // The rest relies on the zeros: null links for the queue assertion, no loan to give back and a
    // try count that starts at 0.
    if (tr) memset(tr, 0, sizeof *tr);
    return tr;
}

void tr_delete_tr(T_Transaction* tr)
{
    if (tr == nullptr) return;
    // Deleting returns lent data but does not unlink, so a queued transaction must be dequeued
    // first unless the whole queue is being dropped.
    give_back(tr);
    tr->state = kTrs_Free;
    // A prepared request may hold keys (an administrator's new account); the
    // record waits in the pool until its next use.
    sec_wipe(tr->payload, sizeof tr->payload);
    ttp_delete_buf(&g_tr_pool, tr);
}

void tr_lend_data(T_Transaction* tr, void* user_data, T_TrGiveBack fn)
{
    // An earlier loan is returned before the new one replaces it, or its owner would never hear of
    // it.
    give_back(tr);
    tr->user_data = user_data;
    tr->give_back = fn;
}

void tr_init_transQ(T_TransQ* q) { memset(q, 0, sizeof *q); }

// Appends at the tail, so a pass meets transactions in the order they were queued. The sole member
// of a queue has two null links, which is why the assertion also compares with the head.
void tr_enqueue_tr(T_TransQ* q, T_Transaction* tr)
{
    // A transaction is queued once: queued again it would link to itself.
    DK_ASSERT(tr->next == nullptr && tr->prev == nullptr && q->head != tr);
    tr->next = nullptr;
    tr->prev = q->tail;
    if (q->tail) q->tail->next = tr;
    else q->head = tr;
    q->tail = tr;
    // com_tr_complete finds the queue through this pointer to ask for another pass.
    tr->queue = q;
    q->count++;
}

int32_t tr_dequeue_tr(T_TransQ* q, T_Transaction* tr)
{
    // The queue is searched first, so a transaction that is not in it gives 0 and keeps its links.
    T_Transaction* x = q->head;
    while (x != nullptr && x != tr) x = x->next;
    if (x == nullptr) return 0;
    DK_ASSERT(q->count > 0);
    if (tr->prev) tr->prev->next = tr->next;
    else q->head = tr->next;
    if (tr->next) tr->next->prev = tr->prev;
    else q->tail = tr->prev;
    tr->next = tr->prev = nullptr;
    q->count--;
    return 1;
}

// Drops every transaction without calling its completion; just the lent data goes back.
void tr_delete_transQ(T_TransQ* q)
{
    T_Transaction* x = q->head;
    while (x) {
        T_Transaction* next = x->next;
        tr_delete_tr(x);
        x = next;
    }
    tr_init_transQ(q);
}

int32_t com_queue_connect_tr(T_Service* sv, T_TrCont cont, T_TrComplete complete, uint32_t max_tries,
                             int32_t reset)
{
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) {
        g_com_transQ.submit = 1;
        return 0;
    }
    tr->service = sv;
    tr->kind = kTr_Connect;
    // While the service is idle, a pass calls cont on a waiting transaction. user_data and
    // argument stay zero, so two connects with the same service, cont and complete are twins.
    tr->state = kTrs_Waiting;
    tr->reset = static_cast<uint8_t>(reset ? 1 : 0);
    tr->cont = cont;
    tr->complete = complete;
    return com_queue_tr(&g_com_transQ, tr, max_tries, reset);
}

// Lets a caller's reset count once per step. With reset 1 and step 0, asking for step 1 gives 1,
// asking again gives 0, and step 2 gives 1 once more. Without a caller the answer is 1.
int32_t com_tr_caller_reset(T_Transaction* caller, int32_t step)
{
    if (caller == nullptr) return 1;
    if (caller->step >= step) return 0;
    caller->step = static_cast<uint8_t>(step);
    return caller->reset;
}

// Takes over tr in every case: it is queued, or deleted when a twin stands for it or its tries are
// used up. The caller must not touch it after a 0, nor count on it after a 1.
int32_t com_queue_tr(T_TransQ* q, T_Transaction* tr, uint32_t max_tries, int32_t reset)
{
    uint32_t now = com_local_time();
    for (T_Transaction* x = q->head; x != nullptr; x = x->next) {
        // An expired twin no longer counts, so its tries are forgotten with it.
        if (x->state == kTrs_Completed && expired(x, now)) x->state = kTrs_Dead;
        if (x->state == kTrs_Dead || !twins(x, tr)) continue;
        if (x->state == kTrs_Completed) {
            // The count passes from the held twin to its successor. With max_tries 2 the first
            // request is try 1, the second inherits 1 and becomes try 2, and the third inherits 2
            // and is refused. The held twin stays, so refusals go on until it expires or a reset
            // comes.
            tr->tries = reset ? 0 : x->tries;
            if (!reset && tr->tries >= max_tries) {
                ttp_os_log("Abort transaction try =  %d\n", tr->tries + 1);
                tr_delete_tr(tr);
                return 0;
            }
            // Marked and not deleted, since this may run inside that twin's own completion. A pass
            // removes it later.
            x->state = kTrs_Dead;
            ttp_os_log("Retry transaction try =  %d\n", tr->tries + 1);
            break;
        }
        // Still waiting, ready or in flight: the twin stands for this request.
        if (reset)
            ttp_os_log("Skipping transaction queued with reset status = %d try = %d\n", x->state, x->tries);
        tr_delete_tr(tr);
        // A new caller wants the answer, so an earlier cancellation is withdrawn and the
        // completion gets the real data.
        x->cancelled = 0;
        q->submit = 1;
        return 1;
    }
    tr->tries++;
    tr->queue_time = now;
    tr_enqueue_tr(q, tr);
    // Queuing only asks for a pass and does not run one.
    q->submit = 1;
    return 1;
}

void com_submit_transQ(T_TransQ* q)
{
    if (q->busy) return;
    q->busy = 1;
    T_Transaction* x = q->head;
    while (x != nullptr) {
        // Read before the record can be deleted below.
        T_Transaction* next = x->next;
        // Completed records are held so that com_queue_tr can find their try count. Skipping them
        // also keeps a restart from the head from completing them twice.
        if (x->state == kTrs_Completed) {
            if (!expired(x, com_local_time())) {
                x = next;
                continue;
            }
            ttp_os_log("Delete expired transaction\n");
            x->state = kTrs_Dead;
        }
        if (x->state == kTrs_Dead) {
            tr_dequeue_tr(q, x);
            tr_delete_tr(x);
            x = next;
            continue;
        }
        T_Service* sv = x->service;
        if (sv == nullptr) {
            ttp_os_log("transaction sv = null\n");
            x = next;
            continue;
        }
        // A sent transaction is left alone here, as its answer or loss arrives through the
        // transport.
        if (sv->state == kSv_Unavailable && x->state != kTrs_Sent) {
            ttp_os_log("transaction complete:  service unavailable\n");
            com_tr_complete(x, nullptr, kTrStatus_Unavailable, 0);
        } else if (sv->state == kSv_Idle && x->state == kTrs_Waiting && !x->cont(x)) {
            ttp_os_log("transaction pending failed\n");
            com_tr_complete(x, nullptr, kTrStatus_Unavailable, 0);
        }
        // The state is read afresh: the continuation may have made the transaction ready, which
        // sends it in this same pass, or it may just have been completed.
        if (x->state == kTrs_Ready) send_ready(x);
        // The link is read again instead of using the saved one, because a continuation may have
        // queued more behind this transaction.
        x = x->state == kTrs_Completed ? q->head : x->next;
    }
    q->busy = 0;
}

// Takes an answer as data and length, or null data with a kTrStatus code in length. The record
// stays in the queue and is read after the callback, so a callback must not delete it.
void com_tr_complete(T_Transaction* tr, const uint8_t* data, int32_t length, int32_t connection_lost)
{
    // State and time are set before the callback, so that a callback which queues the same request
    // again finds this one as a completed twin and inherits its tries.
    tr->state = kTrs_Completed;
    tr->completion_time = com_local_time();
    // Cleared before the callback, which must not find a lost connection in the service.
    if (connection_lost && tr->service) tr->service->tc = nullptr;
    if (tr->complete) {
        // A cancelled transaction reports the cancellation even when a real answer has come in.
        if (tr->cancelled) tr->complete(tr, nullptr, kTrStatus_Cancelled);
        else tr->complete(tr, data, length);
    }
    if (tr->queue) tr->queue->submit = 1;
}

int32_t com_tr_error(const uint8_t* data, int32_t length)
{
    // Four bytes are one statement header. A 0 means there is something to parse, not that the
    // service agreed.
    if (data != nullptr && length >= 4) return 0;
    switch (length) {
    case kTrStatus_NoAnswer: return kCom_NoAnswer;
    case kTrStatus_Unavailable: return kCom_Unavailable;
    case kTrStatus_Refused: return kCom_Refused;
    case kTrStatus_Cancelled: return kCom_Cancelled;
    default: return kCom_NoData;
    }
}

// The count is now at or above any max_tries, so com_queue_tr refuses a twin until the hold runs
// out or the caller resets.
void com_tr_unavailable(T_Transaction* tr) { tr->tries = UINT32_MAX; }

void com_tr_cancel_all(T_TransQ* q)
{
    if (q->busy) return;
    q->busy = 1;
    T_Transaction* x = q->head;
    while (x != nullptr) {
        T_Transaction* next = x->next;
        if (x->state == kTrs_Sent) {
            // Other kinds in flight are just marked; their completion comes with the answer and
            // then reports the cancellation.
            x->cancelled = 1;
            if (x->kind == kTr_Connect && x->service) {
                ttp_os_log("Cancel logon in progress\n");
                // The disconnect comes first, because the completion below clears the service's
                // connection.
                com_sv_disconnect(x->service);
                com_tr_complete(x, nullptr, kTrStatus_Cancelled, 1);
            }
        } else if (x->state == kTrs_Waiting || x->state == kTrs_Ready) {
            com_tr_complete(x, nullptr, kTrStatus_Cancelled, 0);
            // What was never sent is removed at once, so it leaves no try count behind.
            tr_dequeue_tr(q, x);
            tr_delete_tr(x);
        }
        x = next;
    }
    q->busy = 0;
}

void com_cancel_transactions()
{
    ttp_os_log("com_cancel_transactions\n");
    com_tr_cancel_all(&g_com_transQ);
}

// Drops held and dead records and, with them, their try counts: the next request starts from zero.
// Pending ones stay.
void com_reset_transQ(T_TransQ* q)
{
    T_Transaction* x = q->head;
    while (x != nullptr) {
        T_Transaction* next = x->next;
        if (x->state == kTrs_Completed || x->state == kTrs_Dead) {
            tr_dequeue_tr(q, x);
            tr_delete_tr(x);
        }
        x = next;
    }
}

void com_tr_null_data(T_TransQ* q, const void* object)
{
    for (T_Transaction* x = q->head; x != nullptr; x = x->next) {
        // A null object matches nothing; otherwise every transaction without data would match.
        if (object == nullptr || x->user_data != object) continue;
        // Must precede the nulling, since it hands user_data to the owner's function. The
        // transaction itself goes on and completes with null user_data.
        give_back(x);
        x->user_data = nullptr;
    }
}

void com_tr_null_lent(T_TransQ* q, T_TrGiveBack fn)
{
    for (T_Transaction* x = q->head; x != nullptr; x = x->next) {
        // A null function would match every record without a loan, so it is ruled out.
        if (fn == nullptr || x->give_back != fn) continue;
        give_back(x);
        x->user_data = nullptr;
    }
}

bool com_tr_holds_data(const T_TransQ* q, const void* object)
{
    // Completed records do not count, and the state is set before the callback, so an object
    // already reads as free inside its own completion.
    if (object == nullptr) return false;
    for (const T_Transaction* x = q->head; x != nullptr; x = x->next)
        if (x->user_data == object && x->state != kTrs_Completed && x->state != kTrs_Dead) return true;
    return false;
}

// Detaches every transaction from a service about to go. Completions run while the record still
// points to sv, so sv must stay valid until this returns. During a pass it does nothing.
void com_tr_forget_service(T_TransQ* q, const T_Service* sv)
{
    if (sv == nullptr || q->busy) return;
    q->busy = 1;
    T_Transaction* x = q->head;
    while (x != nullptr) {
        T_Transaction* next = x->next;
        if (x->service == sv) {
            if (x->state == kTrs_Waiting || x->state == kTrs_Ready) {
                com_tr_complete(x, nullptr, kTrStatus_Cancelled, 0);
                tr_dequeue_tr(q, x);
                tr_delete_tr(x);
            } else {
                // A lookup or one-shot answers through its own callback,
                // which must find the transaction; one on the record's
                // connection never will (the caller has dropped it).
                bool own_callback = x->kind == kTr_Lookup || x->kind == kTr_OneShot;
                if (x->state == kTrs_Sent) {
                    // Set before the completion, so a late answer to a lookup or one-shot also
                    // arrives as a cancellation.
                    x->cancelled = 1;
                    if (!own_callback) com_tr_complete(x, nullptr, kTrStatus_Cancelled, 0);
                }
                // With no service, a later com_tr_complete leaves the connection field alone, and
                // a held record is no twin for requests of a new service at the same address.
                x->service = nullptr;
            }
        }
        x = next;
    }
    q->busy = 0;
}
