// What the ground layer of the transport calls in its upper half: the
// acknowledgement, request and reply handlers, the endpoint-ticket and
// connect-request handlers, the timer wheel and the segment sender. Their
// module defines them; until it exists, and in this layer's own tests, a
// recording double in tests/support/transport/ does. All run under the
// transport lock, on whichever thread runs the worker.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

// Each takes the received packet (header at hdr, length bytes) and reports a
// code; the first three return the chain of messages to deliver, or null.
// The packet belongs to the handler from the call on.
T_TtpMsg* ttp_recv_ack(T_TtpCc* cc, T_udpRead* pkt, int reply, const uint8_t* hdr,
                       const T_TtpEp* source, uint32_t length, uint16_t* code);
T_TtpMsg* ttp_recv_request(T_TtpCc* cc, T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp* source,
                           uint32_t length, uint16_t* code);
T_TtpMsg* ttp_recv_reply(T_TtpCc* cc, T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp* source,
                         uint32_t length, uint16_t* code);
T_TtpMsg* ttp_recv_connect_request(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp* source,
                                   uint32_t length, uint16_t* code);
// Ticket packets produce no message; the handler gives the packet back.
void ttp_recv_ep_ticket_req(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp* source,
                            uint32_t length, uint16_t* code);
void ttp_recv_ep_ticket_rep(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp* source,
                            uint32_t length, uint16_t* code);

// Timer wheel: services due connections, returns the messages produced.
T_TtpMsg* ttp_service_tsk_queue();
// Takes a connection's task off the wheel (nothing when it has none).
void ttp_unschedule_cc(T_TtpCc* cc);
// Grows the task pool like the other pools (main thread).
void ttp_pregrow_tsk_pool();

// Sends one try of a segment; returns its new try record, or null.
T_TtpTc* ttp_send_segment(T_TtpCc* cc, T_TtpMc* mc, T_TtpSs* ss, int is_request);
// Sends the connection's queued endpoint-ticket request.
void ttp_send_ep_ticket_ss(T_TtpCc* cc);

// Start-up and shutdown of the upper half (main thread). The makers return
// 0, or kTtp_NoTableMemory when memory is short.
int32_t ttp_new_tsk_queue();
void ttp_delete_tsk_queue();
int32_t ttp_ipr_new();
void ttp_ipr_delete();
void ttp_abort_all_connections();
