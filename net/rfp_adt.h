// Acknowledged data: what must arrive whole and in order (chat lines,
// status, auxiliary payloads, video key frames). A source session has up to
// 16 streams, each with 16-bit sequence numbers. The source keeps every
// packet until its announcements show no destination needs it; every node on
// the way keeps what it received, forwards it, answers gaps with resends and
// hands packets to its local client strictly in order. Destinations
// acknowledge by the next number they need, in their requests; a receiver
// that sees a gap sends a NAK at once. Windows travel in announcements
// (oldest held, last sent) and requests (next needed, window end).
//
// Packet (16-byte head, then data):
//   0 u16 header word (kind 2 or 14)   2 u16 S port   4 u32 S address
//   8 u32 stream bit (0x80000000 >> stream)
//  12 u8  priority (5-4), stream (3-0)   13 u8 pad count (4 or more: error packet)
//  14 u16 sequence number
// NAK (kind 9, 16 bytes): 0 0x1204  2 S port  4 S address  8 access code
//  12 u8 stream  13 u8 extra count  14 u16 first number asked for
//
// Everything runs on the receive thread except the client's calls (main
// thread), which meet it through the send queue, the delivery queue (under a
// short lock) and atomically changed fields.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/queue.h"

struct T_dbS;
struct T_dbAC;
struct T_dbD;
struct T_udpRead;
struct T_ADelayQ;

enum : uint32_t {
    kAck_Head = 16,
    kAck_Streams = 16,
    kAck_Pool = 120,
    kAck_Window = 40,        // outstanding packets of a source; receiver window
    kAck_Ahead = 16,         // numbers a receiver stores beyond its last held
    kAck_Retry = 200,        // cs between resends to one destination
    kAck_LocalWindow = 0x7FFF,
    kAck_PacketMax = 1400,
};
enum : uint8_t { kAck_ErrorPad = 4 };
// Return reasons of a receive buffer from the acknowledged-data reader.
enum : uint8_t { kRet_ADT_TablesEdited = 8, kRet_ADT_Done = 9 };

// One held packet.
struct T_Resend {
    T_Resend* link;
    uint16_t seq;
    uint16_t length;      // bytes of the packet; 0: placeholder for one not yet received
    int16_t refs;         // claims (T_WFAck) on it; both threads, atomically
    uint8_t local;        // a local destination still has to receive it; both threads
    uint8_t stream;
    uintptr_t handle;     // its source's client handle; while queued by the writer, the minimum
    struct T_WFAck* lent; // the entry through which the client holds it
    uint8_t packet[kAck_PacketMax];
};

// One destination's claim on one held packet.
struct T_WFAck {
    T_WFAck* link;
    T_Resend* rs;
    uint32_t last_send;   // cs, 0 before the first sending
    T_ADelayQ* delay;     // while it waits for bandwidth
};

// Per stream of a session.
struct T_AckStream {
    T_QU_QNP held;        // T_Resend, ascending numbers, placeholders for gaps
    uint16_t ssa_min, ssa_max;
    uint16_t rcv_next, rcv_end;
    uint16_t oldest;
    uint8_t first_delivery;
};

// A session's acknowledged-data state (in its dbAC).
struct T_AckAC {
    uint8_t session;      // the announcement's session byte it was built for
    uint8_t cls, n;       // class 1 to 3 and its stream count 4, 8 or 16
    uint32_t class_mask, req_mask, ann_mask;
    T_AckStream st[kAck_Streams];
};

// A destination's acknowledged-data state (in its dbD).
struct T_AckD {
    uint8_t cls, n;
    uint32_t class_mask, wanted, delivery;
    uint32_t last_req, retry;  // cs
    uint16_t next[kAck_Streams], end[kAck_Streams];
    T_QU_QNP wait[kAck_Streams];  // T_WFAck
};

// Sequence numbers compare by signed 16-bit difference.
inline bool ack_before(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) < 0; }
inline uint16_t ack_later(uint16_t a, uint16_t b) { return ack_before(a, b) ? b : a; }

// The local source's send state: the client writes window start and next
// number, the receive thread the rest.
struct T_AckLSStream {
    std::atomic<uint16_t> released{0xFFFF};  // last released number
    std::atomic<uint16_t> start{0};
    std::atomic<uint16_t> next{0};
};
struct T_AckLS {
    std::atomic<uint8_t> open{0};
    std::atomic<uint8_t> n{0};
    T_QU_Q sendq;
    T_AckLSStream st[kAck_Streams];
};
extern T_AckLS gAck_LS;
// Holders whose stream stopped while still claimed; receive thread.
extern T_QU_QNP gRFP_Resend_LocalPending;
extern std::atomic<uint8_t> gRFP_Ack_SAA_Purge[32];
extern uint8_t gRFP_Ack_bytes[4];

// Client thread.
int32_t RFP_Ack_WriteADTPacket(uint16_t source_port, const uint8_t* head, uint32_t head_length,
                               const uint8_t* data, uint32_t data_length, uint16_t* seq,
                               uint8_t stream, uint8_t priority_bits);
int32_t RFP_Ack_WriteStatus(uint16_t source_port, uint8_t stream);
const uint8_t* RFP_Ack_GetPacket(uintptr_t* handle);
void RFP_Ack_ReturnPacket(const uint8_t* packet);
void RFP_Ack_Set_SAA_Purge(uint32_t stream, uint8_t flag);

// Receive thread.
void RFP_I_ProcADTPacket(T_udpRead* r);
T_Resend* RFP_Ack_I_Packet(T_dbAC* ac, T_udpRead* r);
void RFP_Ack_I_FirstForward(T_dbD* d, T_Resend* rs, uint16_t window_end, T_QU_QNP* wait);
void RFP_Ack_I_LocalD(T_dbAC* ac, T_dbD* d, uint8_t stream);
void RFP_Ack_I_Write_NAK(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint8_t stream,
                         uint8_t extra, uint16_t first, uint32_t to_addr, uint16_t to_port);
void RFP_Ack_ProcessNAK(const uint8_t* nak, uint32_t address, uint16_t port);
void RFP_Ack_WriteErrorADT(T_dbD* d, uint16_t seq, uint8_t stream);
void DEBUG_RFP_Ack_State();

// A claim's packet and its sending, for the delayed send queues.
void RFP_Ack_I_SetDelay(T_WFAck* w, T_ADelayQ* e);
const uint8_t* RFP_Ack_I_ClaimPacket(const T_WFAck* w, uint32_t* length);
bool RFP_Ack_I_SendClaim(T_dbD* d, T_WFAck* w);

// Shared by the acknowledged-data modules.
T_Resend* rfp_ack_take_resend();
void rfp_ack_give_resend(T_Resend* rs);
T_WFAck* rfp_ack_take_wfack(T_Resend* rs);
// Gives the entry back and drops its claim on its packet.
void rfp_ack_give_wfack(T_WFAck* w);
// Drops every claim of the destination's waiting queue of the stream.
void rfp_ack_drop_waiting(T_dbD* d, uint8_t stream);
// A held packet leaves its stream: to the pool, or to the pending queue
// while claimed.
void rfp_ack_dispose(T_Resend* rs);
int16_t rfp_ack_refs(T_Resend* rs);
// A remote destination that delivers the packet's stream still needs it,
// claim or not: a node keeps it held for that destination.
bool rfp_ack_needed(const T_dbAC* ac, const T_Resend* rs);
// Held packets numbered from `from` to before `to` that the destination
// holds no claim on (none was free when they came) are claimed and sent now,
// or, with still none free, sent once without a claim.
void rfp_ack_recover(T_dbAC* ac, T_dbD* d, uint8_t stream, uint16_t from, uint16_t to);
// The oldest number of the stream a destination can still be sent.
uint16_t rfp_ack_avail(const T_dbAC* ac, uint8_t stream);
inline uint32_t ack_bit(uint8_t stream) { return 0x80000000u >> stream; }
