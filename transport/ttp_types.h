// Records of the reliable transport: endpoints, delivered messages, key
// records, flow-control records, the message, segment, received-piece and
// try records, and the connection record. They live only in memory and are
// touched only under the transport lock (ttp_os_api_enter); pointers are
// pointer-wide. What travels on the wire is packed field by field by
// ttp_packet.cpp, never copied from these structs.
#pragma once
#include <cstdint>

#include "platform/endpoint.h"

struct T_UmacCtx;
struct T_udpRead;
struct T_TtpSendBuf;
struct T_TtpMc;
struct T_TtpCc;
struct T_TtpTsk;

// Result codes (0 = done). Receive-path information 1 to 7 comes with no message.
enum : uint16_t {
    kTtp_AckNotQueued = 1,
    kTtp_ReplyNotQueued = 2,
    kTtp_AckForeign = 3,
    kTtp_ReplyNewAddr = 4,
    kTtp_RequestNewAddr = 5,
    kTtp_TicketNoRequest = 6,
    kTtp_TicketWrongId = 7,
    kTtp_NoTableMemory = 256,
    kTtp_NoSs = 257,
    kTtp_NoRs = 258,
    kTtp_NoMc = 259,
    kTtp_NoMsg = 260,
    kTtp_NoReqBuffer = 261,
    kTtp_NoRepBuffer = 262,
    kTtp_NoSendBuffer = 263,
    kTtp_NoCc = 264,
    kTtp_NoPart = 265,
    kTtp_NoConnection = 769,
    kTtp_WindowFull = 770,
    kTtp_BadPacket = 1025,
    kTtp_BadMac = 1026,
    kTtp_RequestTooLong = 1027,
    kTtp_ReplyTooLong = 1028,
    kTtp_UnknownCid = 1029,
    kTtp_Repeated = 1030,
    kTtp_BadVersion = 1031,
    kTtp_TicketRefused = 1537,
    kTtp_BadLength = 1538,
    kTtp_Limited = 1539,
};

enum : uint8_t {
    kMsg_Request = 0,
    kMsg_Reply = 1,
    kMsg_ConnectRequest = 2,
    kMsg_Accepted = 3,
    kMsg_Refused = 4,
    kMsg_Aborted = 5,
    kMsg_ConnectAborted = 6,
    kMsg_Timeout = 7,
    kMsg_Disconnected = 8,
    kMsg_Unused = 10,
};

// A delivered message; chains of them go to the application.
struct T_TtpMsg {
    T_TtpMsg* next;
    uint32_t cid;
    void* owner;
    void* request_handle;
    uint8_t* request_data;
    uint8_t* reply_data;
    uint32_t request_length;
    uint32_t reply_length;
    void* request_parts;
    void* reply_parts;
    T_TtpEp ep;
    uint8_t type;
    T_TtpMc* mc;
};

// The key record a caller hands over (not a wire layout).
struct T_TtpKey {
    uint8_t packet_key[8];
    uint8_t kind;           // 0 sent in option 4, 1 known to both, 2 as 1 plus own MAC
    uint8_t unused1;
    uint8_t mac_key[8];     // own-MAC key (kind 2): bytes 1-3 and 5-7 are used
    uint8_t unused2[6];
};

// A connection's authentication record.
struct T_TtpAuth {
    uint8_t packet_key[8];
    uint8_t kind;
    uint8_t mac_len;        // 8 for kind 2, else 0
    uint8_t mac_key[8];
    uint8_t area_len;       // 12 for kind 2, else 0
    T_UmacCtx* umac;        // inside the connection record's own storage
    // Highest message counts in the two sequences of the connection, with
    // the rounds of the 16-bit mseq above its 16 bits (ttp_auth.cpp).
    uint64_t sr_top;        // requests this end sends
    uint64_t rr_top;        // requests the peer sends
};

// Flow control of one connection, or of the node ("afc").
struct T_TtpFc {
    uint32_t deadline;      // idle-reset deadline, ms
    uint32_t rtt_ave;       // ms
    uint32_t rtt_dev;       // ms
    uint32_t retry_wait;    // ms
    int16_t inf_segs;       // segments in flight
    int16_t max_segs;       // largest inf_segs
    int32_t inf_bytes;
    int32_t max_bytes;
};

struct T_TtpAfc {
    T_TtpFc fc;
    int16_t eto_segs;       // early-timeout allowance
    int32_t eto_bytes;
    T_TtpCc* q_head;        // connections waiting for room, linked by agg_link
    T_TtpCc* q_tail;
    uint32_t q_count;
};

// One try of a segment.
struct T_TtpTc {
    T_TtpTc* next;
    uint32_t send_time;
    int32_t agg_segs;       // aggregate segments in flight after this try
    int32_t agg_bytes;
    int32_t cc_bytes;       // connection bytes in flight after it
    int16_t cc_segs;
    uint8_t try_no;
};

enum : uint8_t {
    kSs_New = 0, kSs_Queued = 1, kSs_InFlight = 2, kSs_Lost = 3, kSs_ReplyPending = 4,
    kSs_Complete = 5,
};

// One segment to send.
struct T_TtpSs {
    T_TtpSs* next;
    T_TtpSendBuf* send_buf;
    T_TtpTc* tcq;           // newest try first
    uint8_t* packet;        // header inside the send buffer
    uint16_t payload_off;
    uint16_t pkt_len;
    uint8_t seg;
    uint8_t tries;
    uint8_t eto_mark;
    uint8_t state;
};

// One received piece.
struct T_TtpRs {
    T_TtpRs* next;
    T_udpRead* recv_buf;    // held until the data are copied or the message freed
    uint8_t* packet;
    uint16_t data_off;
    uint16_t data_len;
    uint8_t seg;
    uint8_t try_no;         // 0 marks a placeholder
};

struct T_TtpRsq {
    T_TtpRs* head;
    T_TtpRs* tail;
    T_TtpRs* gap;           // highest placeholder not yet filled
    uint8_t hi;
    uint8_t lo;
};

enum : uint8_t {
    kMc_Open = 0, kMc_Complete = 1, kMc_Delivered = 2, kMc_Answered = 3, kMc_Dead = 4,
};

// One message, sent or received.
struct T_TtpMc {
    T_TtpMc* next;
    uint16_t mseq;
    uint8_t last_seg;       // 255 until the first segment arrives
    uint8_t accum;          // accumulated mark, 255 at start
    uint8_t first_seen;
    uint8_t req_try;        // request try in the high nibble, for the reply's first send
    uint16_t pieces;
    uint32_t rcvd_bytes;
    T_TtpRsq rsq;
    uint8_t state;
    uint32_t length;
    T_TtpSs* ssq;
    uint8_t segments;       // n, the first segment's number; 255 until built
    uint8_t reply_ack_pending;
    uint8_t connect_request;
    void* request_handle;
    T_TtpMsg* msg;
};

struct T_TtpMcq {
    T_TtpMc* head;
    T_TtpMc* tail;
    uint16_t head_mseq;
    uint16_t tail_mseq;
};

enum : uint8_t {
    kCc_Free = 0,
    kCc_New = 1,
    kCc_Connecting = 2,
    kCc_Aborting = 3,
    kCc_RemoteConnecting = 4,
    kCc_Connected = 5,
    kCc_Disconnecting = 6,
    kCc_RemoteDisconnecting = 7,
};

struct T_TtpCounters {
    uint32_t segs_sent, segs_resent, segs_rcvd, rcvd_retries, service_time, bytes_sent,
        bytes_resent;
};

// A connection. The record is followed, inside its pool element, by room for
// one UMAC context at the first 32-byte boundary (auth.umac points there).
struct T_TtpCc {
    uint32_t cid;
    uint32_t remote_cid;
    void* owner;
    T_TtpCc* agg_link;
    T_TtpSs* agg_ss;
    T_TtpMc* agg_mc;
    T_TtpSs* ticket_ss;
    uint32_t challenge;
    T_TtpEp ep;
    T_TtpEp cand[3];
    uint32_t ticket_id;
    uint32_t cand_count;
    T_TtpAuth auth;
    T_TtpFc fc;
    uint16_t rr_base;
    uint16_t next_deliver;
    uint16_t reply_next;
    uint16_t last_answered;
    uint16_t disc_request;
    uint8_t reply_ack_pending;
    T_TtpMcq rr_mcq;
    uint16_t next_mseq;
    uint16_t send_wind;
    uint16_t window;
    uint16_t window_edge;
    uint16_t sr_base;
    uint16_t disc_boundary;
    uint32_t last_reply;
    uint32_t unanswered_sends;
    uint32_t reply_pending_wait;
    T_TtpMcq sr_mcq;
    T_TtpTsk* tsk;
    T_TtpMsg* held_msg;
    uint32_t last_recv;
    uint32_t last_send;
    uint32_t ka_timeout;        // cc_ka_timeout, local
    uint32_t remote_ka;
    uint32_t disc_timeout;
    T_TtpCounters n;
    uint32_t peer_max_request;
    uint32_t peer_max_reply;
    uint16_t segsize;
    uint16_t peer_max_packet;
    uint8_t state;
    uint8_t reply_auth;
    uint8_t remote_disc;
    uint8_t crossed_disc;   // the peer's disconnect came while ours was out
    uint8_t own_disc_after; // our disconnect was a disconnect-after request
    uint8_t disc_unheard;   // our disconnect came before the peer was heard after our accept
    uint8_t disc_after;
    uint8_t key_received;
    uint8_t try_limit;
    uint8_t ka_pending;
    uint8_t requests_to_deliver;
    uint8_t replies_to_deliver;
};
