// The transport's upper half, shared between its modules: sending and
// acknowledgement handling (ttp_send.cpp), reassembly and delivery
// (ttp_reasm.cpp), the timer wheel (ttp_tsk.cpp), disconnects
// (ttp_disc.cpp) and the handshake (ttp_connect.cpp). Everything here runs
// under the transport lock.
#pragma once
#include <cstdint>

#include "transport/ttp_calls.h"
#include "transport/ttp_types.h"

inline int16_t ttp_seq_diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b); }
inline int32_t ttp_time_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

enum : int {
    kReq_Plain = 0,
    kReq_Connect = 2,
    kReq_Disconnect = 8,
    kReq_DisconnectAfter = 9,
    kRep_Normal = 1,
    kRep_Accept = 3,
    kRep_Refuse = 4,
    kRep_Disconnect = 8,
};

// --- sending and acknowledgements -------------------------------------------
int32_t ttp_send_req(T_TtpCc* cc, void* handle, int kind, const uint8_t* data, uint32_t length);
int32_t ttp_send_rep(T_TtpMsg* msg, int kind, const uint8_t* data, uint32_t length);
// The reply of the mc of the peer's disconnect request (option 3, no data).
int32_t ttp_send_rep_disconnect(T_TtpCc* cc);
int32_t ttp_packetize_msg(T_TtpCc* cc, T_TtpMc* mc, int reply, const uint8_t* data, uint32_t length,
                          const uint8_t* options, uint32_t options_length, bool is_request);
uint32_t ttp_packetize_max_length(const T_TtpCc* cc, uint32_t segments);
void ttp_recv_ack_by_request(T_TtpCc* cc, uint16_t mseq);
void ttp_recv_ack_by_reply(T_TtpCc* cc, uint16_t mseq, uint8_t request_try, uint32_t arrival);
void ttp_nack_request(T_TtpCc* cc, uint32_t time, uint16_t mseq);
// Completes the segments of mc numbered lowest or higher.
void ttp_delete_ssq(T_TtpCc* cc, T_TtpMc* mc, uint8_t lowest);
// Completes one segment wherever it lies in its message's queue.
void ttp_complete_ss(T_TtpCc* cc, T_TtpMc* mc, T_TtpSs* ss);
void ttp_ack_segment(T_TtpCc* cc, T_TtpSs* ss);
// A try that timed out or was reported missing: out of flight, a loss, queued again.
void ttp_requeue_lost(T_TtpCc* cc, T_TtpSs* ss, bool count_loss);

// --- reassembly and delivery --------------------------------------------------
void ttp_generate_ack(T_TtpCc* cc, int reply, uint8_t mark, uint16_t mseq, uint8_t seg, uint8_t try_no);
// Sends the cumulative acknowledgement ttp_generate_ack held back while more
// packets waited in the worker's pass (nothing when none is held).
void ttp_send_held_ack();
void ttp_nack_by_request(T_TtpCc* cc, T_TtpMc* mc, uint8_t try_no);
T_TtpMsg* ttp_msg_delivery(T_TtpCc* cc, int kind, uint16_t* code);
T_TtpMsg* ttp_deliver_complete(T_TtpCc* cc);
uint8_t ttp_get_rsq_accum(const T_TtpRsq* q);
// Chains b after a; returns the head.
T_TtpMsg* ttp_chain(T_TtpMsg* a, T_TtpMsg* b);

// --- timer wheel -----------------------------------------------------------------
void ttp_schedule_tsk(T_TtpCc* cc, uint32_t t);
T_TtpMsg* ttp_tsk_service_cc(T_TtpCc* cc);
uint32_t ttp_update_ss_status(T_TtpCc* cc, uint32_t now, uint32_t next);
int ttp_is_reply_ack_still_pending(T_TtpCc* cc);
uint32_t ttp_tsk_free_count();
// Keep-alive bookkeeping for an accepted request (previous = last receive before it).
void ttp_ka_on_request(T_TtpCc* cc, uint32_t previous, bool port_changed);

// --- disconnects ------------------------------------------------------------------
T_TtpMsg* ttp_local_disconnect(T_TtpCc* cc, uint16_t* code, int send);
void ttp_remote_disconnect(T_TtpCc* cc, uint16_t mseq);
T_TtpMsg* ttp_disconnect_complete(T_TtpCc* cc, uint8_t type);
T_TtpMsg* ttp_append_disconnect(T_TtpCc* cc, T_TtpMsg* chain, uint8_t type);
T_TtpMsg* ttp_abort_sr_queue(T_TtpCc* cc);
void ttp_done_mc(T_TtpCc* cc, T_TtpMc* mc);
void ttp_delete_mcq(T_TtpCc* cc, T_TtpMcq* q);
void ttp_delete_mcq_after(T_TtpCc* cc, T_TtpMcq* q, uint16_t mseq);
void ttp_sr_mc_complete(T_TtpCc* cc, uint16_t mseq);
void ttp_delete_ssq_after(T_TtpCc* cc, T_TtpMcq* q, uint16_t mseq);
T_TtpMsg* ttp_delete_msg_after(T_TtpCc* cc, T_TtpMsg* chain, uint16_t mseq);
int ttp_local_reply_outstanding(const T_TtpCc* cc);
// Whether every request of the peer is answered and our answer acknowledged.
bool ttp_own_replies_acked(const T_TtpCc* cc);
// The connection's queues emptied, its own requests aborted, and the final
// message of the type: the end of a connection that failed or finished.
T_TtpMsg* ttp_finish_cc(T_TtpCc* cc, uint8_t type);
// Deletes the record when the application holds nothing of it any more.
void ttp_delete_cc_if_done(T_TtpCc* cc);

// --- handshake ---------------------------------------------------------------------
int32_t ttp_send_ep_ticket_req(T_TtpCc* cc);
void ttp_drop_ticket_req(T_TtpCc* cc);
bool ttp_ipr_reject_ip(uint32_t address);
// The new-endpoint check of a request or reply from source: true when the
// packet may be used; false when a challenge went to the new address.
bool ttp_check_new_ep(T_TtpCc* cc, const T_TtpEp* source, uint16_t mseq, bool* port_changed);
// The new-endpoint exchange on acknowledgements: true when the packet was a
// challenge or response (handled), with the code to report.
bool ttp_new_ep_ack(T_TtpCc* cc, const uint8_t* hdr, uint32_t length, const T_TtpEp* source,
                    uint16_t* code);
// A packet that names this side's connection id came from the peer of a
// connection it opened: the peer has our accept. Until then nothing of
// ours but the accept goes out; a disconnect queued meanwhile goes now.
void ttp_peer_has_accept(T_TtpCc* cc);
// The connect outcome at the requester, for the delivered reply msg.
T_TtpMsg* ttp_connect_outcome(T_TtpCc* cc, T_TtpMsg* chain);
