// Timer wheel, retries, keep-alives and time-outs. All timing is polled:
// each connection has at most one task on a wheel of 256 slots of 16 ms
// (one revolution is 4096 ms; a task for a later revolution waits in its
// slot). The worker services the wheel after the packets; servicing a
// connection decides whether it failed, sends a keep-alive when it has been
// silent, marks overdue segments lost, and schedules its next task at the
// earliest time something is due. Under the lock.
#include <cstring>

#include "platform/bufpool.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_records.h"
#include "transport/ttp_upper.h"

// Drives what the transport does when time passes. ttp_schedule_tsk puts a connection's single
// task in the slot of its due time; ttp_service_tsk_queue takes the due tasks out and hands each
// connection to ttp_tsk_service_cc, which either ends it or works out the next due time and
// schedules it again. That time comes from ttp_update_ss_status, which walks the segments and
// takes overdue ones out of flight. The wheel, its record pool and g_last are shared by the
// connections, so callers hold the transport lock, and ttp_new_tsk_queue has to succeed before a
// task is scheduled.
struct T_TtpTsk {
    T_TtpTsk* next;
    T_TtpTsk* prev;
    uint32_t time;
    T_TtpCc* cc;
};

namespace {

constexpr uint32_t kSlots = 256;
constexpr uint32_t kSlotMs = 16;
static_assert(kSlots * kSlotMs == 4096, "one revolution of the wheel");

struct Slot {
    T_TtpTsk* head;
    T_TtpTsk* tail;
};

Slot g_wheel[kSlots];
uint32_t g_last = 0;  // last serviced slot, in 16-ms units
T_BufPool g_tsk_pool;
bool g_made = false;

// Times 4096 ms apart share a slot: 904 / 16 = 56, and 5000 / 16 = 312, which is 56 again modulo
// 256. The time stored in the task tells them apart.
uint32_t slot_of(uint32_t t) { return (t / kSlotMs) % kSlots; }

void insert(Slot& s, T_TtpTsk* k)
{
    k->next = nullptr;
    k->prev = s.tail;
    if (s.tail) s.tail->next = k;
    else s.head = k;
    s.tail = k;
}

// Also gives the record back to the pool, so k is dead afterwards: a caller walking the slot must
// read k->next first, and must clear the connection's tsk pointer itself.
void remove(Slot& s, T_TtpTsk* k)
{
    if (k->prev) k->prev->next = k->next;
    else s.head = k->next;
    if (k->next) k->next->prev = k->prev;
    else s.tail = k->prev;
    ttp_delete_buf(&g_tsk_pool, k);
}

uint32_t min_time(uint32_t a, uint32_t b) { return ttp_time_diff(a, b) < 0 ? a : b; }

}  // namespace

int32_t ttp_new_tsk_queue()
{
    std::memset(g_wheel, 0, sizeof g_wheel);
    // The allocator is a setting outside the pool call, so it is switched for this one creation
    // and put back before the result is checked, on failure too.
    bufpool_set_allocator(ttp_os_malloc, ttp_os_free);
    T_BufPool* p = ttp_new_bufpool(&g_tsk_pool, sizeof(T_TtpTsk), 8, 8);
    bufpool_set_allocator(nullptr, nullptr);
    if (!p) return kTtp_NoTableMemory;
    g_made = true;
    // Start at the current slot; from zero, the first pass could scan a whole revolution for
    // nothing.
    g_last = ttp_os_time() / kSlotMs;
    return 0;
}

void ttp_delete_tsk_queue()
{
    if (!g_made) return;
    ttp_delete_bufpool(&g_tsk_pool);
    std::memset(g_wheel, 0, sizeof g_wheel);
    g_made = false;
}

void ttp_pregrow_tsk_pool()
{
    T_BufPool* p = &g_tsk_pool;
    // Grows the pool once fewer than half a block of records is free, so that ttp_schedule_tsk
    // finds one ready.
    if (!g_made || p->free_count >= p->per_block / 2 || p->blocks_left <= 0) return;
    if (ttp_buf_alloc_block(p)) ttp_os_log("Enlarged pool tsk count %d alloc_n %d\n", p->free_count, p->total);
}

uint32_t ttp_tsk_free_count() { return g_made ? static_cast<uint32_t>(g_tsk_pool.free_count) : 0; }

// A request can only bring a connection's task forward. With a task at 5000, asking for 6000
// changes nothing, while asking for 4000 drops the old record and queues a new one. A task that
// runs early costs one extra pass, since servicing works out the next time afresh.
void ttp_schedule_tsk(T_TtpCc* cc, uint32_t t)
{
    DK_ASSERT(ttp_os_api_held());
    if (cc->tsk) {
        if (ttp_time_diff(cc->tsk->time, t) <= 0) {
            ttp_nolog("CID %d requested task time = %d later than scheduled time = %d\n", cc->cid, t, cc->tsk->time);
            return;
        }
        ttp_unschedule_cc(cc);
    }
    auto* k = static_cast<T_TtpTsk*>(ttp_new_buf(&g_tsk_pool));
    if (!k) return;
    k->time = t;
    k->cc = cc;
    insert(g_wheel[slot_of(t)], k);
    cc->tsk = k;
}

void ttp_unschedule_cc(T_TtpCc* cc)
{
    if (!cc->tsk) return;
    // The slot is found again from the stored time, so the time of a queued task must not be
    // changed in place.
    remove(g_wheel[slot_of(cc->tsk->time)], cc->tsk);
    cc->tsk = nullptr;
}

T_TtpMsg* ttp_service_tsk_queue()
{
    DK_ASSERT(ttp_os_api_held());
    ttp_send_held_ack();  // the worker's pass of received packets ends here
    const uint32_t now = ttp_os_time();
    const uint32_t n = now / kSlotMs;
    T_TtpMsg* chain = nullptr;
    uint32_t scanned = 0;
    // The last serviced slot is scanned again, because tasks later in its 16 ms were not due then.
    // After a long gap the scan stops at 256 slots, which is one visit to each.
    for (uint32_t i = g_last; ttp_time_diff(n, i) >= 0 && scanned < kSlots; i++, scanned++) {
        Slot& s = g_wheel[i % kSlots];
        // Take the due tasks out first: servicing reschedules connections.
        T_TtpCc* due[64];
        uint32_t nd = 0;
        for (T_TtpTsk* k = s.head; k;) {
            T_TtpTsk* next = k->next;
            // A task for a later revolution stays put: at now = 904 slot 56 is visited, but a task
            // for 5000 in it is still 4096 ms away.
            if (ttp_time_diff(k->time, now) <= 0 && nd < 64) {
                due[nd++] = k->cc;
                // Cleared before servicing, so that ttp_schedule_tsk sees no task and queues a
                // fresh one.
                k->cc->tsk = nullptr;
                remove(s, k);
            }
            k = next;
        }
        for (uint32_t j = 0; j < nd; j++) chain = ttp_chain(chain, ttp_tsk_service_cc(due[j]));
    }
    g_last = n;
    return chain;
}

// More than a query: it clears the flag of each reply that has no segment numbered above 0 left,
// and the connection's flag once no reply holds one, so later calls can skip the walk.
int ttp_is_reply_ack_still_pending(T_TtpCc* cc)
{
    bool any = false;
    for (T_TtpMc* mc = cc->rr_mcq.head; mc; mc = mc->next) {
        if (!mc->reply_ack_pending) continue;
        bool open = false;
        for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next)
            if (ss->seg > 0) open = true;
        if (open) any = true;
        else mc->reply_ack_pending = 0;
    }
    if (!any) cc->reply_ack_pending = 0;
    return any ? 1 : 0;
}

static bool request_queued(const T_TtpCc* cc)
{
    for (const T_TtpMc* mc = cc->sr_mcq.head; mc; mc = mc->next)
        if (mc->ssq) return true;
    return false;
}

// Services one connection and returns the messages this produced. The paths that end the
// connection return early and schedule no new task; the others reach the bottom, where the next
// task is set.
T_TtpMsg* ttp_tsk_service_cc(T_TtpCc* cc)
{
    const uint32_t now = ttp_os_time();
    cc->n.service_time = now;
    T_TtpMsg* chain = nullptr;
    if (cc->requests_to_deliver || cc->replies_to_deliver) chain = ttp_deliver_complete(cc);
    const uint32_t silent = now - cc->last_recv;
    if (silent >= cc->ka_timeout || cc->try_limit) {
        switch (cc->state) {
        case kCc_Connected:
            // Strictly greater, which is why the next task below is set 1 ms past the time-out:
            // with last_recv 1000 and disc_timeout 45000 it falls at 46001, when silent is 45001.
            if (silent > cc->disc_timeout || cc->try_limit) {
                ttp_os_log("CID %d Connection timed out stry_exceeded = %d\n", cc->cid, cc->try_limit);
                cc->state = kCc_Disconnecting;
                ttp_delete_mcq(cc, &cc->rr_mcq);
                ttp_os_log("Timeout connection from tsk_service cid = %d sr %x %d %d\n", cc->cid,
                           reinterpret_cast<uintptr_t>(cc->sr_mcq.head), cc->sr_base, cc->next_mseq);
                return ttp_chain(chain, ttp_disconnect_complete(cc, kMsg_Timeout));
            }
            // A keep-alive is an empty request. It is left out while a request still has segments,
            // or a reply still waits for its acknowledgement, as that traffic already tests the
            // peer.
            if (!request_queued(cc) && (!cc->reply_ack_pending || !ttp_is_reply_ack_still_pending(cc))) {
                if (const int32_t r = ttp_send_req(cc, nullptr, kReq_Plain, nullptr, 0))
                    ttp_os_log("send keep alive returned err = %d\n", r);
            }
            break;
        case kCc_Aborting:
        case kCc_Disconnecting:
        case kCc_RemoteDisconnecting:
            ttp_os_log("Disconnect from tsk_service cid = %d sr %x %d %d\n", cc->cid,
                       reinterpret_cast<uintptr_t>(cc->sr_mcq.head), cc->sr_base, cc->next_mseq);
            return ttp_chain(chain, ttp_finish_cc(cc, kMsg_Disconnected));
        case kCc_Connecting:
        case kCc_RemoteConnecting:
            ttp_os_log("CID %d Could not open connection\n", cc->cid);
            cc->state = kCc_Disconnecting;
            ttp_delete_mcq(cc, &cc->rr_mcq);
            ttp_drop_ticket_req(cc);
            ttp_os_log("Timeout disconnecting from tsk_service cid = %d sr %x %d %d\n", cc->cid,
                       reinterpret_cast<uintptr_t>(cc->sr_mcq.head), cc->sr_base, cc->next_mseq);
            return ttp_chain(chain, ttp_disconnect_complete(cc, kMsg_Timeout));
        default:
            break;
        }
    }
    uint32_t next = now + cc->ka_timeout;
    // A connected peer that stays silent fails when its disconnect time-out
    // runs out, not at the next keep-alive after it.
    if (cc->state == kCc_Connected) next = min_time(next, cc->last_recv + cc->disc_timeout + 1);
    next = ttp_update_ss_status(cc, now, next);
    ttp_schedule_tsk(cc, next);
    // Runs after the status update, so that it sees the segments put back to kSs_Queued in this
    // pass.
    ttp_send_pending(cc);
    return chain;
}

// Early-timeout mark of a segment in flight (a try unanswered for 500 ms
// lets other connections send past it), or the time it falls due: the task
// must run then, not at the retry wait, which is often much longer.
static void mark_early(T_TtpSs* ss, uint32_t now, uint32_t* next)
{
    if (!ss->eto_mark && !ttp_mark_early_timeout(ss, now)) *next = min_time(*next, ttp_early_timeout_due(ss));
}

// A try that timed out leaves the in-flight counts. With loss, the window
// shrinks and the retry wait backs off, once per pass: a burst of segments
// lost together is one loss event, not a reason to multiply the wait.
static void timed_out(T_TtpCc* cc, T_TtpSs* ss, uint8_t state, bool loss, bool* backed_off)
{
    // Must happen once for each try, and does: the callers pass segments in kSs_InFlight, and the
    // state changes below.
    ttp_leave_flight(&cc->fc, ss);
    if (loss) {
        ttp_loss_update_inf_max(&cc->fc, nullptr);
        if (!*backed_off) ttp_retry_backoff(&cc->fc);
        *backed_off = true;
    }
    ss->state = state;
}

// Returns the earlier of next and the first time a segment still waiting falls due. The retry wait
// is read once at the top, so a backoff during the pass does not move the limit for the segments
// after it.
uint32_t ttp_update_ss_status(T_TtpCc* cc, uint32_t now, uint32_t next)
{
    const uint32_t retry = cc->fc.retry_wait;
    bool backed_off = false;
    if (T_TtpSs* t = cc->ticket_ss) {
        // While a ticket segment exists, it is the only one looked at; replies and requests wait
        // until it is gone.
        if (t->state == kSs_InFlight && t->tcq) {
            const uint32_t due = t->tcq->send_time + cc->fc.retry_wait;
            if (ttp_time_diff(now, due) >= 0) {
                t->state = kSs_Queued;
                ttp_os_log("CID %d Request ep_ticket loss timeout t = %d retry = %d\n", cc->cid, t->tries,
                           cc->fc.retry_wait);
                ttp_retry_backoff(&cc->fc);
            } else {
                next = min_time(next, due);
            }
        }
        return next;
    }
    // Replies of this side.
    for (T_TtpMc* mc = cc->rr_mcq.head; mc; mc = mc->next) {
        // A time-out also releases one segment lost before it. If segment 1 times out while 2 and
        // 3 are already lost, 2 becomes queued, fired is cleared, and 3 stays lost until another
        // time-out in this message.
        bool fired = false;
        for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next) {
            if (ss->state == kSs_InFlight && ss->tcq) {
                mark_early(ss, now, &next);
                const uint32_t sent = ss->tcq->send_time;
                // Segment 0 of a reply leaves flight after one average round trip, without being
                // counted as a loss: neither the window nor the retry wait changes.
                if (cc->state != kCc_RemoteConnecting && ss->seg == 0) {
                    // Sent again only when the peer repeats its request.
                    if (ttp_time_diff(now, sent + cc->fc.rtt_ave) >= 0) timed_out(cc, ss, kSs_Lost, false, &backed_off);
                    else next = min_time(next, sent + cc->fc.rtt_ave);
                } else if (ttp_time_diff(now, sent + retry) >= 0) {
                    ttp_os_log("CID %d m s t %d %d %d Reply loss timeout t = %d retry = %d\n", cc->cid, mc->mseq,
                               ss->seg, ss->tries, now - sent, retry);
                    // While the connection is being accepted, the reply goes straight back to the
                    // queue, without a repeated request from the peer.
                    if (cc->state == kCc_RemoteConnecting) {
                        mc->req_try = 0;
                        timed_out(cc, ss, kSs_Queued, true, &backed_off);
                    } else {
                        timed_out(cc, ss, kSs_Lost, true, &backed_off);
                    }
                    fired = true;
                } else {
                    next = min_time(next, sent + retry);
                }
            } else if (fired && ss->state == kSs_Lost && ss->seg > 0) {
                ss->state = kSs_Queued;
                fired = false;
            }
        }
    }
    if (cc->state == kCc_RemoteConnecting) return next;
    // Requests of this side.
    for (T_TtpMc* mc = cc->sr_mcq.head; mc; mc = mc->next) {
        bool fired = false;
        for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next) {
            if (ss->state == kSs_InFlight && ss->tcq) {
                mark_early(ss, now, &next);
                const uint32_t sent = ss->tcq->send_time;
                if (ttp_time_diff(now, sent + retry) >= 0) {
                    ttp_os_log("CID %d m s t %d %d %d Request loss timeout retry = %d send_wind = %d\n", cc->cid,
                               mc->mseq, ss->seg, ss->tries, retry, cc->send_wind);
                    timed_out(cc, ss, kSs_Lost, true, &backed_off);
                    fired = true;
                } else {
                    next = min_time(next, sent + retry);
                }
            } else if (ss->state == kSs_ReplyPending) {
                // The request has been sent and its reply is awaited. The oldest one (sr_base) is
                // timed from the last reply: by reply_pending_wait while no pieces have come, by
                // two retry waits after that, so last_reply 10000 and retry 300 give 10600. Later
                // ones wait a keep-alive interval from the last packet received.
                uint32_t due = cc->last_recv + cc->ka_timeout;
                if (mc->mseq == cc->sr_base)
                    due = mc->pieces == 0 ? cc->last_reply + cc->reply_pending_wait : cc->last_reply + 2 * retry;
                if (ttp_time_diff(now, due) >= 0) ss->state = kSs_Queued;
                else next = min_time(next, due);
            } else if (fired && ss->state == kSs_Lost) {
                ss->state = kSs_Queued;
                fired = false;
            }
        }
    }
    return next;
}

void ttp_ka_on_request(T_TtpCc* cc, uint32_t previous, bool port_changed)
{
    const uint32_t now = cc->last_recv;
    // Acts when the gap since the previous packet exceeds one and a half keep-alive intervals, and
    // only while this side has the shorter interval. The 64-bit factors keep the products from
    // overflowing.
    if (cc->unanswered_sends > 4 && 2ull * (now - previous) > 3ull * cc->ka_timeout && cc->ka_timeout < cc->remote_ka) {
        // Each step takes off an eighth: 20000 becomes 17500, then 15312. The next would be 13398,
        // below the 15000 minimum, so the roles swap instead: this side goes to 60000 and the peer
        // to 30000, after which neither test here holds.
        const uint32_t reduced = 7 * cc->ka_timeout / 8;
        if (reduced >= 15000) {
            ttp_os_log("CID %d reduce local cc_ka_timeout old %d new %d\n", cc->cid, cc->ka_timeout, reduced);
            cc->ka_timeout = reduced;
        } else {
            cc->ka_pending = 1;
            cc->ka_timeout = 60000;
            cc->remote_ka = 30000;
            ttp_os_log("CID %d reduce remote cc_ka_timeout local %d remote %d\n", cc->cid, cc->ka_timeout,
                       cc->remote_ka);
        }
    }
    if (port_changed && cc->ka_timeout < cc->remote_ka) {
        cc->ka_pending = 1;
        cc->ka_timeout = 60000;
        cc->remote_ka = 15000;
        ttp_os_log("CID %d port_change reduce remote cc_ka_timeout local %d remote %d\n", cc->cid, cc->ka_timeout,
                   cc->remote_ka);
    }
}

// Takes the lock itself. An interval under 15000 is refused whatever the connection's state;
// otherwise an unknown connection, or one in a state not named here, gives kTtp_NoConnection.
int32_t ttp_request_ka_timeout(uint32_t cid, uint32_t local, uint32_t remote)
{
    ttp_os_api_enter();
    ttp_os_log("CID %d ttp_request_ka_timeout %u remote %u\n", cid, local, remote);
    int32_t code = kTtp_NoConnection;
    T_TtpCc* cc = ttp_find_cid_local(cid);
    if (local < 15000 || remote < 15000) {
        ttp_os_log("CID %d ttp_request_ka_timeout error %u remote %u\n", cid, local, remote);
        code = kTtp_KaTooShort;
    } else if (cc && (cc->state == kCc_RemoteConnecting || cc->state == kCc_Connected)) {
        cc->ka_pending = 1;
        cc->ka_timeout = local;
        cc->remote_ka = remote;
        // Three intervals of silence end the connection: a local interval of 15000 gives 45000.
        cc->disc_timeout = 3 * local;
        code = ttp_send_req(cc, nullptr, kReq_Plain, nullptr, 0);
        // Needed when the interval gets shorter. If it gets longer, the earlier task stays and
        // works out the new time when it runs.
        ttp_schedule_tsk(cc, ttp_os_time() + cc->ka_timeout);
    } else if (cc && cc->state == kCc_RemoteDisconnecting) {
        code = kTtp_WindowFull;
    }
    ttp_os_api_exit();
    return code;
}
