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
void ttp_ack_update_inf_max(T_TtpFc* fc, const T_TtpSs* ss);
void ttp_loss_update_inf_max(T_TtpFc* fc, const T_TtpTc* tc);
void ttp_reduce_inf_count(T_TtpFc* fc, int32_t segments, int32_t bytes);
void ttp_reset_inf_max(T_TtpFc* fc);
void ttp_ack_update_rtt(T_TtpFc* fc, uint32_t sample_ms);
// One time-out's backoff of the retry wait.
void ttp_retry_backoff(T_TtpFc* fc);
