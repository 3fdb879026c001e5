// Admission of media data past a destination's two buckets (its own, above
// the threshold of the data's priority, and its route hop's), and the queues
// where refused data waits a bounded time: one per bulk-data stream, one per
// acknowledged-data priority. Waiting data leaves before newer data of its
// priority or higher; waiting bulk data of a lower priority is dropped when
// higher-priority data arrives, and a group that lost a member goes whole.
// A waiting acknowledged packet is only a claim of the acknowledged-data
// module (T_WFAck), which keeps the packet; that module sends it for us and
// holds the claim's link back to its waiting entry. Receive thread only.
#pragma once
#include <cstdint>

#include "net/rfp_buckets.h"

struct T_dbD;
struct T_udpWrite;
struct T_WFAck;

// A waiting bulk-data datagram.
struct T_BDelayQ {
    T_BDelayQ* link;
    uint8_t group;        // group sequence number of its first part
    uint8_t priority;     // 0 to 3
    uint16_t length;      // bytes
    int16_t state;        // kBW_Charged, kBW_Uncharged or kBW_Dropped
    uint32_t deadline;    // cs
    uint32_t bits;
    T_udpWrite* w;
};

// A waiting acknowledged-data packet: a destination's claim on it.
struct T_ADelayQ {
    T_ADelayQ* link;
    int16_t state;        // kBW_Charged or kBW_Uncharged
    uint32_t deadline;    // cs: kBW_ADTMaxDelay after queuing
    uint32_t bits;
    T_WFAck* claim;
};

enum : int16_t { kBW_Charged = 1, kBW_Uncharged = 2, kBW_Dropped = 3 };
// Admission answers.
enum : int32_t { kBW_SentNow = 0, kBW_HopShort = 1, kBW_NotNow = 2 };
enum : int32_t { kBW_DelayEntries = 60 };
enum : uint32_t { kBW_ADTMaxDelay = 1000 };  // cs

// The acknowledged-data module's side of a waiting claim.
// Sets the claim's delay link (its waiting entry, or none).
void RFP_Ack_I_SetDelay(T_WFAck* w, T_ADelayQ* e);
// The claimed packet (16-byte head, then data) and its length in bytes.
const uint8_t* RFP_Ack_I_ClaimPacket(const T_WFAck* w, uint32_t* length);
// Sends the claimed packet to the destination's route as a first sending
// does (source rewritten into a copy when needed), counting its bytes to the
// hop and stamping the claim's last send time. False when no send buffer was
// free: then nothing happened.
bool RFP_Ack_I_SendClaim(T_dbD* d, T_WFAck* w);

// The entry pool (start-up and shutdown, main thread).
bool rfp_bw_queues_init();
void rfp_bw_queues_shutdown();
// Entries free in the pools.
int32_t rfp_bw_bdelay_free();
int32_t rfp_bw_adelay_free();

int32_t RFP_BW_I_BDTAvail(T_dbD* d, T_BDTBlock* k, uint8_t priority, uint32_t length);
bool RFP_BW_I_DelayBDTQ(T_BDTBlock* k, T_udpWrite* w, uint8_t group, uint8_t priority,
                        uint32_t max_delay_cs, int16_t state);
void RFP_BW_I_DelayBDTQ_Fwd(T_dbD* d, uint8_t priority, bool forward);
bool RFP_BW_I_DelayBDTQ_DropPriority(T_BDTBlock* k, uint8_t priority);
void RFP_BW_I_DelayBDTQ_DropGroup(T_BDTBlock* k, uint8_t group);
// Acknowledged data: p is bits 5-4 of the packet's byte 12. A claim given
// to the admission is queued on answers 1 and 2.
int32_t RFP_BW_I_ADTAvail(T_dbD* d, const uint8_t* packet, uint32_t length, T_WFAck* w);
bool RFP_BW_I_DelayADTQ(T_QU_QNP* q, T_WFAck* w, uint32_t bits, int16_t state);
// Sends what may leave from the queues of priority p and above; true when a
// waiting packet still blocks newer data.
bool RFP_BW_I_DelayADTQ_Fwd(T_dbD* d, uint8_t priority, bool forward);
// Empties the destination's acknowledged-data queues, unlinking each claim.
void RFP_BW_DelayADTQ_Done(T_dbD* d);
// Drops what expired or was dropped in every stream of the destination and
// sends what the buckets now allow, as admission would (bandwidth
// maintenance, every 10 ms).
void RFP_BW_DelayQ_Clear(T_dbD* d);
// Gives back every waiting entry with its buffer and every held delivery,
// unlinks every waiting claim, and takes the destination's bucket off the
// list.
void rfp_bw_done_queues(T_dbD* d);
