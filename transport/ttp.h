// The reliable transport's interface: connections that carry requests and
// replies of up to 64 KiB and report everything that happens to them as
// delivered messages (T_TtpMsg, transport/ttp_types.h).
//
// Every call takes the transport's recursive lock for its run, except
// ttp_init, ttp_shutdown, ttp_set_ep_ticket_id, ttp_maxlen_connect and
// ttp_msg_assemble (none), ttp_reply_return and ttp_abort_msg (after checking
// the message) and ttp_recv (only to grow pools and run the worker). Calls
// are made on the main thread.
//
// Every delivered message must be answered or given back:
//   type 0 request            ttp_reply_send, or ttp_abort_msg (unanswered)
//   type 2 connect request    ttp_reply_connect
//   types 1, 3 to 8           ttp_reply_return
// A connection's record is freed only after its last message came back.
// Results are the codes of ttp_types.h and of this file (0 = done);
// kTtp_NotNowFirst to kTtp_NotNowLast mean "not possible now" (a resource
// ran short).
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

enum : uint16_t {
    // Also: a reply for a request that lost its message record; no record
    // to fill given.
    kTtp_BadKind = 512,
    kTtp_KindMismatch = 513,
    kTtp_ReqTooLong = 514,          // request or connect data
    kTtp_RepTooLong = 515,
    kTtp_OutOfOrder = 516,
    // A message handed back: none, not linked both ways to its record, not
    // delivered; the same three in ttp_abort_msg and in ttp_reply_return.
    kTtp_MsgNone = 517,
    kTtp_MsgUnlinked = 518,
    kTtp_MsgNotDelivered = 519,
    kTtp_AbortNone = 520,
    kTtp_AbortUnlinked = 521,
    kTtp_AbortNotDelivered = 522,
    kTtp_ReturnNone = 523,
    kTtp_ReturnUnlinked = 524,
    kTtp_ReturnNotDelivered = 525,
    kTtp_BadConnectAnswer = 526,
    kTtp_KaTooShort = 528,
    kTtp_RepliesHeld = 771,
    kTtp_TicketTaken = 1280,
    kTtp_NoRequestMsg = 1282,
    kTtp_ReturnNoConnection = 1283,
    // A connect request's MAC check: no received piece, its packet already
    // released.
    kTtp_ConnectNoPiece = 1284,
    kTtp_ConnectReleased = 1285,
};
// The "not possible now" codes: a resource ran short.
enum : uint16_t { kTtp_NotNowFirst = 256, kTtp_NotNowLast = 511 };

// What ttp_get_cfg reports of a connection.
struct T_TtpCfg {
    uint32_t max_request;   // largest request the peer accepts
    uint32_t max_reply;
    uint32_t ka_timeout;    // local keep-alive time-out, ms
    uint32_t window;        // requests outstanding at once
    uint32_t remote_cid;
};

// Start-up and shutdown (main thread). ttp_init returns 0 or kTtp_NoTableMemory.
int32_t ttp_init();
void ttp_shutdown();

// Opens a connection to the first of ep_count (1 to 3) endpoints that
// answers. ka_timeout 0 takes the default (12000 ms with one endpoint,
// 30000 with more); key null draws a fresh key sent in the connect request.
// data (at most 436 bytes) rides in the connect request. Returns 0 and the
// new CID, kTtp_ReqTooLong, kTtp_NoCc, or the code of the first request (CID 0). The outcome
// arrives as a message of type 3 (accepted, the acceptor's reply data), 4
// (refused), 5, 6 or 7.
int32_t ttp_request_connect(uint32_t ka_timeout, uint32_t ticket_id, uint32_t ep_count,
                            const T_TtpEp* eps, const T_TtpKey* key, void* owner, void* request_handle,
                            uint32_t* cid, const uint8_t* data, uint32_t length);
// The answer to a delivered connect request (type 2): response 0 accept,
// 1 refuse, 2 abort. data rides in the reply.
int32_t ttp_reply_connect(T_TtpMsg* msg, int32_t response, void* owner, const uint8_t* data,
                          uint32_t length);
// Keys a connection accepted from a connect request (state new) and checks
// the request with the key: 0, kTtp_BadMac, kTtp_MsgNone to kTtp_MsgNotDelivered,
// kTtp_NoConnection, kTtp_ConnectNoPiece, kTtp_ConnectReleased.
int32_t ttp_auth_connect_request(T_TtpMsg* msg, const T_TtpKey* key);
// Ticket requests must carry this id (0 = any).
void ttp_set_ep_ticket_id(uint32_t id);
uint32_t ttp_maxlen_connect();

// Requests. The data are copied at once; the caller's pointer and length
// come back in the reply or abort message with the handle.
int32_t ttp_request_send(uint32_t cid, void* request_handle, const uint8_t* data, uint32_t length);
// Requests that may still be sent before the window is full.
int32_t ttp_request_send_available(uint32_t cid);
// The recommended request length for the free send buffers; may_send 1 when
// the window has room for two more; outstanding: requests not yet answered.
uint32_t ttp_request_length_recommended(uint32_t cid, int32_t* may_send, int32_t* outstanding);
// Sets the keep-alive time-outs (each at least 15000 ms); the peer is told
// at once. 0, kTtp_KaTooShort, kTtp_NoConnection or kTtp_WindowFull.
int32_t ttp_request_ka_timeout(uint32_t cid, uint32_t local_ms, uint32_t remote_ms);

// Answers a delivered request (type 0); replies leave in request order.
int32_t ttp_reply_send(T_TtpMsg* msg, const uint8_t* data, uint32_t length);
// Gives back a message of type 1 or 3 to 8.
int32_t ttp_reply_return(T_TtpMsg* msg);
// Gives back a delivered message unanswered.
int32_t ttp_abort_msg(T_TtpMsg* msg);
// Copies a long message's parts into dest (at most *length bytes); *length
// becomes the bytes copied; 1 when every part was copied.
int32_t ttp_msg_assemble(const void* parts, uint8_t* dest, uint32_t* length);

// Disconnecting. ttp_request_disconnect returns the messages the disconnect
// produced (the caller gives them back) and a code (kTtp_NoConnection,
// kTtp_RepliesHeld). The
// connection ends with a message of type 8.
T_TtpMsg* ttp_request_disconnect(uint32_t cid, uint16_t* code);
// Sends a last request; its reply ends the connection.
int32_t ttp_request_send_disconnect(uint32_t cid, void* request_handle, const uint8_t* data,
                                    uint32_t length);
// Shutdown: disconnect everything, then call ..._complete until it returns
// 1 (no connection left), pumping the transport in between.
void ttp_disconnect_all();
int32_t ttp_disconnect_all_complete();
// What shutdown does with one message that comes meanwhile: a request is
// answered empty (its peer may not end before it has the answer), a
// connect request refused, anything else given back.
void ttp_shutdown_msg(T_TtpMsg* m);

// Queries and settings.
int32_t ttp_get_cfg(uint32_t cid, T_TtpCfg* cfg);
int32_t ttp_get_send_stats(uint32_t cid, uint32_t* bytes_sent, uint32_t* bytes_resent, uint32_t* rtt_ave);
void ttp_set_segsize(uint32_t cid, uint32_t size);
void ttp_set_sizes_rr_recv(uint32_t max_request, uint32_t max_reply);
int32_t ttp_is_connected(uint32_t cid);
void ttp_get_net_counts(uint32_t* send_inuse, uint32_t* send_peak, uint32_t* recv_inuse,
                        uint32_t* recv_peak, uint32_t* queue_free, uint32_t* queued);
int32_t ttp_dump(int32_t force, uint32_t interval_ms);
void ttp_dump_cid(uint32_t cid);

// The main thread's pump: the next chain of delivered messages (or null)
// and its code. A null result ends this pass; process every message of each
// chain returned.
T_TtpMsg* ttp_recv(uint16_t* code);

// The main thread's wait, before it sleeps: when datagrams of the transport
// went out or came in since the last call, waits up to spin_us without
// sleeping for ready() (the client's maintenance request) to turn true, since
// the answer to what was just sent often comes that soon and a sleeping
// thread takes longer to wake than the answer takes to come. It yields the
// processor between looks, so a thread queued behind it runs. Returns
// ready()'s last answer; after no traffic it returns false at once.
enum : uint32_t { kTtp_SpinUs = 50 };
bool ttp_spin_after_traffic(bool (*ready)(), uint32_t spin_us = kTtp_SpinUs);

// Any thread: true while the transport's timers have work, so that the
// client's maintenance must keep running its passes: a connection record
// exists (connecting, connected, with requests, replies or keep-alives due,
// or disconnecting), or received packets or messages wait for the main
// thread. False with nothing of the kind: no pass is needed until something
// arrives or the main thread itself starts something.
bool ttp_timers_needed();
