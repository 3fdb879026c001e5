// The communications core's side of the transport: one record (T_ComTtpTc)
// for every connection the core opens or accepts, the calls that open,
// use and close them, one-shot request/reply exchanges, host-name lookups,
// and com_ttp_maint, which hands every delivered message to the
// connect-request handler, its connection's handler or a one-shot
// callback. Main thread only; the transport's own calls take its lock.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

struct T_ComTtpTc;

// Message types a handler sees (the transport's delivered types).
// handler(tc, message, context, type, request data, request length, reply
// data, reply length); context is the owner for a request (0), a time-out
// (7) and a disconnect (8), else the request context given at sending.
typedef int32_t (*T_ComTtpHandler)(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type,
                                   uint8_t* request, uint32_t request_length, uint8_t* reply,
                                   uint32_t reply_length);
// callback(owner, data, length, failed): failed 0 answered, 1 refused,
// aborted, timed out or disconnected. Name lookups call it with the
// address as 4 big-endian bytes (all ones when the lookup failed), length 4.
typedef void (*T_ComTtpCallback)(void* owner, const uint8_t* data, int32_t length, int32_t failed);
// Connect requests: returns 0 accept, 1 refuse, 2 abort, and writes the
// reply into reply (at most *reply_length bytes) and its length.
typedef int32_t (*T_ComConreqHandler)(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data,
                                      uint32_t length, uint8_t* reply, uint32_t* reply_length);

enum : uint8_t {
    kTc_Deleted = 0,
    kTc_Outgoing = 1,
    kTc_Accepted = 2,
    kTc_OneShot = 3,
    kTc_OneShotDone = 4,
};

struct T_ComTtpTc {
    T_ComTtpTc* link;          // next live record
    uint32_t creation_time;    // ms clock when made
    uint32_t cid;              // 0 until the transport assigns one
    uint32_t replies_received;
    uint32_t requests_received;
    uint32_t replies_sent;
    uint32_t bytes_received;   // request and reply bytes
    uint32_t bytes_sent;       // reply bytes
    uint8_t kind;              // kTc_*
    T_ComTtpHandler handler;
    T_ComTtpCallback callback;
    T_TtpEp ep;                // the peer, refreshed from every delivered message
    void* owner;               // service, user connection, server session or transaction
};

constexpr uint32_t kComTtpMaxMessage = 65504;   // assembled request or reply
constexpr uint32_t kComTtpConnectReply = 4096;
constexpr uint32_t kComTtpMaxConnectData = 436;

// Life cycle.
void com_ttp_init(int32_t connections);
void com_ttp_shutdown();
void com_ttp_log_mem();
void com_ttp_maint();

// Opening and closing.
T_ComTtpTc* com_ttp_connect(uint32_t timeout_ms, uint32_t ticket_id, int32_t ep_count,
                            const T_TtpEp* eps, const uint8_t* key8, T_ComTtpHandler handler,
                            void* owner, void* context, const uint8_t* data, uint32_t length);
int32_t com_ttp_request(const T_TtpEp* ep, T_ComTtpCallback callback, void* owner,
                        const uint8_t* data, uint32_t length);
void com_ttp_disconnect(uint32_t cid);
void com_ttp_disconnect_tc(T_ComTtpTc* tc);
int32_t com_ttp_auth_connect_request(T_TtpMsg* msg, const uint8_t* key8);
void com_ttp_set_conreq_handler(T_ComConreqHandler handler);
void com_ttp_set_ep_ticket_id(uint32_t id);
uint32_t com_ttp_maxlen_connect();

// Sending: what com_ttp_connected_request reports.
enum : int32_t {
    kComTtp_Sent = 0,
    kComTtp_NotNow = 1,   // a resource ran short or the window is full; try again
    kComTtp_Failed = 2,
};
int32_t com_ttp_connected_request(T_ComTtpTc* tc, int32_t last, void* context, const uint8_t* data,
                                  uint32_t length);
void com_ttp_reply_send(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length);
// Gives a delivered message back to the transport (ttp_reply_return); its error, or 0.
int32_t com_ttp_reply_return(T_TtpMsg* msg);

// Record accessors; each takes a null record.
void com_ttp_set_tc_user(T_ComTtpTc* tc, void* owner);
void* com_ttp_get_tc_user(T_ComTtpTc* tc);
// Every live record whose user is owner forgets it: the owner is going, and
// its connections' later events must not name it.
void com_ttp_forget_user(const void* owner);
void com_ttp_set_tc_con_handler(T_ComTtpTc* tc, T_ComTtpHandler handler);
void com_ttp_get_tc_ep(T_ComTtpTc* tc, T_TtpEp* out);
void com_ttp_get_tc_ep_string(T_ComTtpTc* tc, char* out, int32_t size);
uint32_t com_ttp_get_cid(T_ComTtpTc* tc);
int32_t com_ttp_is_connected(T_ComTtpTc* tc);
void com_ttp_dump_tc(T_ComTtpTc* tc);

// Queries and settings by record, passed to the transport by CID.
int32_t com_ttp_get_maxlen(T_ComTtpTc* tc, uint32_t* max_request, uint32_t* max_reply);
uint32_t com_ttp_get_send_stats(T_ComTtpTc* tc, uint32_t* bytes_sent, uint32_t* bytes_resent, uint32_t* rtt_ms);
uint32_t com_ttp_request_length_recommended(T_ComTtpTc* tc, int32_t* may_send, int32_t* outstanding);
int32_t com_ttp_request_send_available(T_ComTtpTc* tc);
int32_t com_ttp_request_ka_timeout(T_ComTtpTc* tc, uint32_t local_ms, uint32_t remote_ms);
void com_ttp_set_segsize(T_ComTtpTc* tc, uint32_t size);
void com_ttp_get_net_counts(uint32_t* send_inuse, uint32_t* send_peak, uint32_t* recv_inuse, uint32_t* recv_peak,
                            uint32_t* queue_free, uint32_t* queued);

// Double connections: the record both ends drop, or null to keep both.
T_ComTtpTc* com_ttp_resolve_double_connect(T_ComTtpTc* a, T_ComTtpTc* b);

// Name lookups: "host", "host:port" or a dotted address. 1 when started.
int32_t com_ttp_dns(const char* name, T_ComTtpCallback callback, void* owner);
void com_ttp_dns_monitor();
