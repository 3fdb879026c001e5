// Flow control and round-trip time. What is in flight is limited twice: per
// connection, by a window of segments and bytes that grows on
// acknowledgements and halves on loss, and over the node, by an aggregate
// window with a first-in-first-out queue of connections waiting for room.
// Retry timers derive from a smoothed round-trip time. Under the lock.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

enum : int32_t {
    kAfc_MinSegs = 32,
    kAfc_MinBytes = 44032,
    kFc_GrowBytes = 688,
    kFc_MaxRetryWait = 32000,
    kFc_MinRetryWait = 50,
    // ms: a try unanswered for longer stops counting against the node's
    // window (it keeps its connection's window and its retries).
    kFc_EarlyTimeout = 500,
};

extern T_TtpAfc g_ttp_afc;

void ttp_init_agg_fc();
void ttp_send_pending(T_TtpCc* cc);
void ttp_send_mcq(T_TtpCc* cc, T_TtpMcq* q, uint16_t last_mseq, T_TtpFc* fc, int is_request);
void ttp_send_afc_pending();
void ttp_remove_afc_pending(T_TtpCc* cc);
// True while the connection waits in the aggregate queue.
bool ttp_afc_waiting(const T_TtpCc* cc);

// fc is the connection's record; the aggregate's is updated beside it.
void ttp_ack_update_inf_max(T_TtpFc* fc, T_TtpSs* ss);
void ttp_loss_update_inf_max(T_TtpFc* fc, const T_TtpTc* tc);
// The in-flight counts only; a segment leaves flight through ttp_leave_flight.
void ttp_reduce_inf_count(T_TtpFc* fc, int32_t segments, int32_t bytes);

// Early-timeout allowance: a segment in flight for more than
// kFc_EarlyTimeout ms since its newest try is marked, once per try, and its
// segment and bytes are added to the node's limits until that segment leaves
// flight, so that slow or silent peers stop blocking the other connections.
// The allowance is always the marked segments in flight.

// When the mark of a segment in flight falls due.
uint32_t ttp_early_timeout_due(const T_TtpSs* ss);
// Marks ss when it is in flight, unmarked and due; true when it was marked
// now (the node's window opened by one segment).
bool ttp_mark_early_timeout(T_TtpSs* ss, uint32_t now);
// Takes a segment in flight out of the counts, with its allowance when it
// carries the mark.
void ttp_leave_flight(T_TtpFc* fc, T_TtpSs* ss);

void ttp_reset_inf_max(T_TtpFc* fc);
void ttp_ack_update_rtt(T_TtpFc* fc, uint32_t sample_ms);
// One time-out's backoff of the retry wait.
void ttp_retry_backoff(T_TtpFc* fc);
