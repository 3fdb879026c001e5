// Token buckets that pace everything the media flow engine sends, and the
// rate of each destination: it follows what the destination requested,
// capped by what its next hop's probes measured, and grows or shrinks with
// what the destination actually got through in the last interval.
//
// Rates are bit/s in buckets; kbps fields hold rate >> 10. Products of rates
// and times are taken in 64 bits and saturated into their fields, so a fast
// hop never wraps into a tiny depth or rate. Everything runs on the receive
// thread, except the local send bucket: the client links it from the main
// thread through a slot the next fill pass takes, and charges it from both
// threads, so every bucket's level is an atomic that fills clamp with a
// compare-and-swap loop. The records stay plain (pools zero them): the
// fields two threads share are reached through std::atomic_ref.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/queue.h"

struct T_Bucket {
    T_Bucket* next;
    T_Bucket* prev;
    uint32_t rate;                  // bit/s
    int32_t level;                  // bits available; below 0 after control packets
    int32_t cap;                    // highest level
    uint32_t fill10;                // bits per 10 ms
    int32_t t[4];                   // thresholds by priority (priority kind)
    int32_t depth;
    uint8_t paused;
    uint32_t last_fill;             // ms of the time base
    uint32_t fill_ms;               // bits per ms
};

enum : uint32_t {
    kBW_DefaultRate = 14000,    // bit/s of a bucket made with rate 0
    kBW_MinDepth = 24000,       // bits
    kBW_HopDepthMs = 1000, kBW_DestDepthMs = 2000, kBW_LocalDepthMs = 2000,
    kBW_MinDestRate = 5120,     // bit/s
    kBW_NoFastStart = 0x7FFFFFFF,
};

// A next hop's rate as its probes measured it.
struct T_NDBW {
    uint32_t rate;   // bit/s
    uint16_t kbps;   // rate >> 10
    T_Bucket bucket;
};

// One bulk-data stream of a destination: data waiting for bandwidth, and
// local deliveries held until their group completes.
struct T_BDTBlock {
    T_QU_QNP delayed;     // T_BDelayQ entries
    T_QU_QNP held;        // T_localFwd records
    uint8_t cur_group;    // group being passed, 255 for none
    uint8_t next_pos;
    uint8_t group_complete;
    uint32_t group_bytes;
};

// A destination's bandwidth state.
struct T_SDBW {
    uint32_t offered;       // bytes admitted past the destination's bucket this interval
    uint32_t passed;        // bytes that also passed the next hop's bucket
    uint32_t held_avg;      // running sum of offered - passed, decaying by 1/64
    uint32_t interval_start;  // cs
    uint16_t req_rate;      // kbps last taken from the destination's request
    uint16_t cur_rate;      // kbps the bucket has, as reported upstream
    uint16_t passed_rate;   // kbps passed in the last interval
    uint8_t rr_stream;
    uint8_t q_in_use;
    uint32_t fs_start;      // cs: creation
    uint32_t fs_due;        // cs: next fast-start step
    uint8_t rate_unset;
    T_Bucket bucket;        // priority kind, 2000 ms
    T_BDTBlock bdt[8];      // per bulk-data stream
    T_QU_QNP adt[4];        // T_ADelayQ entries, by acknowledged-data priority
};

extern T_Bucket* gBucketListHead;
extern std::atomic<uint8_t> gBucketsValid;
extern uint8_t gBW_Avail_Invalid;
extern T_Bucket gLocalSend_bucket;
extern uint32_t g_rfp_bw_min_bps_send;
extern std::atomic<uint16_t> g_rfp_bw_min_kbps;

// Plain buckets (plain non-zero) cap at their depth; priority buckets keep
// thresholds 3h, 2h, h, 0 with h = depth / 2, cap 4h, and start at h.
void RFP_BW_InitBucket(T_Bucket* b, uint32_t rate, uint32_t depth_ms, uint8_t plain);
void RFP_BW_DeleteBucket(T_Bucket* b);
void RFP_BW_SetBucketRate(T_Bucket* b, uint32_t rate, uint32_t depth_ms, uint8_t plain);
void RFP_BW_PauseBucket(T_Bucket* b);
void RFP_BW_ResumeBucket(T_Bucket* b);
// One bucket's fill up to now (ms); a paused bucket gains nothing.
void rfp_bw_fill(T_Bucket* b, uint32_t now_ms);
// Fills every bucket of the list, first linking a local send bucket the
// client handed over; skipped while the list or the levels are being edited.
void rfp_bw_fill_all();
// A bucket's level, read or charged from any thread; a charge may take it
// below 0.
inline int32_t rfp_bw_level(T_Bucket* b) { return std::atomic_ref<int32_t>(b->level).load(std::memory_order_relaxed); }
inline void rfp_bw_set_level(T_Bucket* b, int32_t v) { std::atomic_ref<int32_t>(b->level).store(v, std::memory_order_relaxed); }
inline void rfp_bw_charge(T_Bucket* b, int32_t bits) { std::atomic_ref<int32_t>(b->level).fetch_sub(bits, std::memory_order_relaxed); }

// The client's local send bucket: made here (plain, 2000 ms), linked by the
// receive thread's next fill pass. Main thread.
void RFP_BW_InitLocalSend(uint32_t rate);

uint16_t RFP_BW_GetMinKbps();
// Minimum rates from the local source's remote destinations with streams in
// force: their count and the lowest current rate among them (kbps).
void rfp_bw_set_min_rates(uint32_t dests, uint16_t lowest_kbps);

// A destination's rate logic. req is the destination's stored request, whose
// requested receive rate (kbps, byte 22) the logic overwrites with the rate
// it sets; hop is the route's next hop, or null; unshaped marks a local
// destination of a remote source. Each answers true when the current rate
// changed.
void rfp_sd_init(T_SDBW* bw, uint32_t rate);
bool rfp_sd_adjust_req(T_SDBW* bw, uint8_t* req, bool unshaped, const T_NDBW* hop);
bool rfp_sd_adjust(T_SDBW* bw, uint8_t* req, const T_NDBW* hop, bool fast);
bool rfp_sd_fast_start(T_SDBW* bw, uint8_t* req, const T_NDBW* hop);

// The same on a destination record, with the hop of its route.
struct T_dbD;
bool RFP_BW_AdjustSD_Rate(T_dbD* d, bool fast);
bool RFP_BW_FastStartSD_Rate(T_dbD* d);
// Fills the destination's hop bucket, then its own, whatever the guards say.
void RFP_BW_I_FillBucketD(T_dbD* d);

// Control packets are charged without a test: an announcement sent towards
// a destination goes to the hop its request came from, a request or cancel
// to the session's request destination (when there is one).
struct T_dbAC;
void RFP_BW_I_SAA_Sent(T_dbD* d, uint32_t length);
void RFP_BW_I_REQRCA_Sent(T_dbAC* ac, uint32_t length);
