// Flow control. Every try that leaves adds one segment and its length to
// its connection's and the node's in-flight counts, and remembers the counts
// in its try record, so that the acknowledgement or loss of that try can
// judge whether the window was full when it left. Connections that find the
// node's window full wait in one queue and go first when room appears.
// Under the lock.
#include "transport/ttp_fc.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp_calls.h"
#include "transport/ttp_packet.h"

T_TtpAfc g_ttp_afc;

static int16_t seq_diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b); }

void ttp_init_agg_fc()
{
    g_ttp_afc = T_TtpAfc{};
    T_TtpFc& fc = g_ttp_afc.fc;
    fc.deadline = ttp_os_time() + 0x7FFFFFFF;
    fc.rtt_ave = 400;
    fc.rtt_dev = 400;
    fc.retry_wait = 500;
    fc.max_segs = kAfc_MinSegs;
    fc.max_bytes = kAfc_MinBytes;
}

bool ttp_afc_waiting(const T_TtpCc* cc) { return cc->agg_ss != nullptr; }

static int32_t afc_seg_limit() { return g_ttp_afc.fc.max_segs + g_ttp_afc.eto_segs; }
static int32_t afc_byte_limit() { return g_ttp_afc.fc.max_bytes + g_ttp_afc.eto_bytes; }

// One try out: counts on both records, copied into the try record.
static void count_sent(T_TtpCc* cc, T_TtpTc* tc, uint32_t length)
{
    T_TtpFc& c = cc->fc;
    T_TtpFc& a = g_ttp_afc.fc;
    c.inf_segs++;
    c.inf_bytes += static_cast<int32_t>(length);
    a.inf_segs++;
    a.inf_bytes += static_cast<int32_t>(length);
    tc->cc_segs = c.inf_segs;
    tc->cc_bytes = c.inf_bytes;
    tc->agg_segs = a.inf_segs;
    tc->agg_bytes = a.inf_bytes;
}

static void afc_enqueue(T_TtpCc* cc, T_TtpMc* mc, T_TtpSs* ss)
{
    cc->agg_link = nullptr;
    cc->agg_ss = ss;
    cc->agg_mc = mc;
    if (g_ttp_afc.q_tail) g_ttp_afc.q_tail->agg_link = cc;
    else g_ttp_afc.q_head = cc;
    g_ttp_afc.q_tail = cc;
    g_ttp_afc.q_count++;
}

void ttp_remove_afc_pending(T_TtpCc* cc)
{
    T_TtpCc* prev = nullptr;
    T_TtpCc* at = g_ttp_afc.q_head;
    while (at && at != cc) {
        prev = at;
        at = at->agg_link;
    }
    if (!at) {
        ttp_os_log("CID %d TRIED TO REMOVE cc not on afc pending queue!\n", cc->cid);
        cc->agg_ss = nullptr;
        cc->agg_mc = nullptr;
        return;
    }
    if (prev) prev->agg_link = cc->agg_link;
    else g_ttp_afc.q_head = cc->agg_link;
    if (g_ttp_afc.q_tail == cc) g_ttp_afc.q_tail = prev;
    g_ttp_afc.q_count--;
    cc->agg_link = nullptr;
    cc->agg_ss = nullptr;
    cc->agg_mc = nullptr;
    ttp_os_log("CID %d removed cc from afc pending q\n", cc->cid);
}

void ttp_send_afc_pending()
{
    T_TtpFc& a = g_ttp_afc.fc;
    if (a.inf_segs >= afc_seg_limit() || a.inf_bytes >= afc_byte_limit()) return;
    while (g_ttp_afc.q_head && a.inf_segs < afc_seg_limit()) {
        T_TtpCc* cc = g_ttp_afc.q_head;
        T_TtpSs* ss = cc->agg_ss;
        T_TtpMc* mc = cc->agg_mc;
        if (a.inf_bytes + ss->pkt_len > afc_byte_limit()) return;
        // A message that has received reply pieces is a request of this side
        // whose reply is coming in; one with none is our reply to send.
        const int is_request = mc->pieces == 0 ? 1 : 0;
        if (T_TtpTc* tc = ttp_send_segment(cc, mc, ss, is_request)) count_sent(cc, tc, ss->pkt_len);
        ttp_os_log("CID %d m s t %d %d %d AFC complete\n", cc->cid, mc->mseq, ss->seg, ss->tries);
        g_ttp_afc.q_head = cc->agg_link;
        if (!g_ttp_afc.q_head) g_ttp_afc.q_tail = nullptr;
        g_ttp_afc.q_count--;
        cc->agg_link = nullptr;
        cc->agg_ss = nullptr;
        cc->agg_mc = nullptr;
    }
}

// The segment to send at ss, or null: a queued one; a lost one unless a
// queued one follows within 4 segment numbers (that one goes instead).
static T_TtpSs* candidate(T_TtpSs* ss, int is_request)
{
    if (ss->state == kSs_Queued) return ss;
    if (ss->state != kSs_Lost || (!is_request && ss->seg == 0)) return nullptr;
    for (T_TtpSs* later = ss->next; later && ss->seg - later->seg <= 4; later = later->next)
        if (later->state == kSs_Queued) return later;
    return ss;
}

void ttp_send_mcq(T_TtpCc* cc, T_TtpMcq* q, uint16_t last_mseq, T_TtpFc* fc, int is_request)
{
    if (ttp_afc_waiting(cc) || fc->inf_segs >= fc->max_segs || fc->inf_bytes >= fc->max_bytes) return;
    for (T_TtpMc* mc = q->head; mc && seq_diff(mc->mseq, last_mseq) <= 0; mc = mc->next) {
        for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next) {
            T_TtpSs* c = candidate(ss, is_request);
            if (!c) continue;
            const int32_t length = c->pkt_len;
            if (fc->inf_bytes + length > fc->max_bytes) return;
            const T_TtpFc& a = g_ttp_afc.fc;
            if (a.inf_segs >= afc_seg_limit() || a.inf_bytes + length > afc_byte_limit()) {
                ttp_os_log("CID %d m s t %d %d %d AFC pending segs = %d max = %d\n", cc->cid, mc->mseq,
                           c->seg, c->tries, a.inf_segs, afc_seg_limit());
                afc_enqueue(cc, mc, c);
                return;
            }
            if (T_TtpTc* tc = ttp_send_segment(cc, mc, c, is_request)) count_sent(cc, tc, c->pkt_len);
            if (fc->inf_segs >= fc->max_segs) return;
        }
    }
}

void ttp_send_pending(T_TtpCc* cc)
{
    if (cc->ticket_ss) {
        if (cc->ticket_ss->state == kSs_Queued) ttp_send_ep_ticket_ss(cc);
        return;
    }
    if (static_cast<int32_t>(ttp_os_time() - cc->fc.deadline) > 0) ttp_reset_inf_max(&cc->fc);
    ttp_send_afc_pending();
    if (ttp_afc_waiting(cc)) return;
    ttp_send_mcq(cc, &cc->rr_mcq, cc->rr_mcq.tail_mseq, &cc->fc, 0);
    ttp_send_mcq(cc, &cc->sr_mcq, static_cast<uint16_t>(cc->sr_base + cc->send_wind - 1), &cc->fc, 1);
}

// --- window growth and loss ---------------------------------------------------

void ttp_ack_update_inf_max(T_TtpFc* fc, T_TtpSs* ss)
{
    if (ss->state != kSs_InFlight && ss->state != kSs_Lost) return;
    if (ss->state == kSs_InFlight) ttp_leave_flight(fc, ss);
    const T_TtpTc* tc = ss->tcq;  // newest try
    if (!tc) return;
    T_TtpFc& a = g_ttp_afc.fc;
    if (tc->cc_segs >= fc->max_segs) fc->max_segs++;
    if (tc->cc_bytes + static_cast<int32_t>(kTtp_MaxPacket) >= fc->max_bytes) fc->max_bytes += kFc_GrowBytes;
    if (tc->agg_segs >= a.max_segs) a.max_segs++;
    if (tc->agg_bytes + static_cast<int32_t>(kTtp_MaxPacket) >= a.max_bytes) a.max_bytes += kFc_GrowBytes;
}

void ttp_loss_update_inf_max(T_TtpFc* fc, const T_TtpTc* tc)
{
    T_TtpFc& a = g_ttp_afc.fc;
    a.max_segs = static_cast<int16_t>(a.max_segs - fc->max_segs < kAfc_MinSegs ? kAfc_MinSegs
                                                                                : a.max_segs - fc->max_segs);
    a.max_bytes = a.max_bytes - fc->max_bytes < kAfc_MinBytes ? kAfc_MinBytes : a.max_bytes - fc->max_bytes;
    if (!tc) {
        fc->max_segs = 1;
        fc->max_bytes = kTtp_MaxPacket;
        return;
    }
    const int32_t segs = tc->cc_segs / 2, bytes = tc->cc_bytes / 2;
    if (segs < fc->max_segs) fc->max_segs = static_cast<int16_t>(segs < 1 ? 1 : segs);
    if (bytes < fc->max_bytes) fc->max_bytes = std::max<int32_t>(bytes, kTtp_MaxPacket);
}

void ttp_reduce_inf_count(T_TtpFc* fc, int32_t segments, int32_t bytes)
{
    g_ttp_afc.fc.inf_segs = static_cast<int16_t>(g_ttp_afc.fc.inf_segs - segments);
    g_ttp_afc.fc.inf_bytes -= bytes;
    fc->inf_segs = static_cast<int16_t>(fc->inf_segs - segments);
    fc->inf_bytes -= bytes;
}

// --- early-timeout allowance ----------------------------------------------------

uint32_t ttp_early_timeout_due(const T_TtpSs* ss) { return ss->tcq->send_time + kFc_EarlyTimeout + 1; }

bool ttp_mark_early_timeout(T_TtpSs* ss, uint32_t now)
{
    if (ss->eto_mark || ss->state != kSs_InFlight || !ss->tcq) return false;
    if (static_cast<int32_t>(now - ttp_early_timeout_due(ss)) < 0) return false;
    ss->eto_mark = 1;
    g_ttp_afc.eto_segs++;
    g_ttp_afc.eto_bytes += ss->pkt_len;
    return true;
}

// Only a marked segment gives allowance back: one that leaves unmarked (the
// acknowledgements of the live connections) must not take the room that the
// marked segments still in flight hold open.
void ttp_leave_flight(T_TtpFc* fc, T_TtpSs* ss)
{
    ttp_reduce_inf_count(fc, 1, ss->pkt_len);
    if (!ss->eto_mark) return;
    ss->eto_mark = 0;
    g_ttp_afc.eto_segs = static_cast<int16_t>(g_ttp_afc.eto_segs > 1 ? g_ttp_afc.eto_segs - 1 : 0);
    g_ttp_afc.eto_bytes = std::max<int32_t>(g_ttp_afc.eto_bytes - ss->pkt_len, 0);
}

void ttp_reset_inf_max(T_TtpFc* fc)
{
    fc->deadline = ttp_os_time() + 0x7FFFFFFF;
    fc->max_segs = 1;
    fc->max_bytes = kTtp_MaxPacket;
}

// Smoothed round-trip time with gains 1/8 and 1/4 in integer milliseconds,
// rounded; the retry wait is the mean plus three deviations, at least 50.
void ttp_ack_update_rtt(T_TtpFc* fc, uint32_t r)
{
    if (r != 0) {
        const uint32_t old = fc->rtt_ave;
        fc->rtt_ave = (r + 7 * old + 4) / 8;
        const uint32_t dev = r > old ? r - old : old - r;
        fc->rtt_dev = (dev + 3 * fc->rtt_dev + 2) / 4;
    }
    const uint32_t wait = fc->rtt_ave + 3 * fc->rtt_dev;
    fc->retry_wait = std::max<uint32_t>(wait, kFc_MinRetryWait);
}

void ttp_retry_backoff(T_TtpFc* fc)
{
    if (fc->retry_wait >= kFc_MaxRetryWait) return;
    fc->retry_wait = fc->retry_wait < 500 ? fc->retry_wait * 2 : fc->retry_wait + fc->retry_wait / 2;
}
