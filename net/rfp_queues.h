// Admission of bulk data past a destination's two buckets (its own, above
// the threshold of the data's priority, and its route hop's), and the
// per-stream queues where refused data waits a bounded time. Waiting data
// leaves before newer data of its priority or higher; waiting data of a
// lower priority is dropped when higher-priority data arrives, and a group
// that lost a member goes whole. Receive thread only.
#pragma once
#include <cstdint>

#include "net/rfp_buckets.h"

struct T_dbD;
struct T_udpWrite;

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

enum : int16_t { kBW_Charged = 1, kBW_Uncharged = 2, kBW_Dropped = 3 };
// Admission answers.
enum : int32_t { kBW_SentNow = 0, kBW_HopShort = 1, kBW_NotNow = 2 };
enum : int32_t { kBW_DelayEntries = 60 };

// The entry pool (start-up and shutdown, main thread).
bool rfp_bw_queues_init();
void rfp_bw_queues_shutdown();
// Entries free in the pool.
int32_t rfp_bw_bdelay_free();

int32_t RFP_BW_I_BDTAvail(T_dbD* d, T_BDTBlock* k, uint8_t priority, uint32_t length);
bool RFP_BW_I_DelayBDTQ(T_BDTBlock* k, T_udpWrite* w, uint8_t group, uint8_t priority,
                        uint32_t max_delay_cs, int16_t state);
void RFP_BW_I_DelayBDTQ_Fwd(T_dbD* d, uint8_t priority, bool forward);
bool RFP_BW_I_DelayBDTQ_DropPriority(T_BDTBlock* k, uint8_t priority);
void RFP_BW_I_DelayBDTQ_DropGroup(T_BDTBlock* k, uint8_t group);
// Drops what expired or was dropped in every stream of the destination
// (bandwidth maintenance, every 10 ms).
void RFP_BW_DelayQ_Clear(T_dbD* d);
// Gives back every waiting entry with its buffer and every held delivery,
// and takes the destination's bucket off the list.
void rfp_bw_done_queues(T_dbD* d);
