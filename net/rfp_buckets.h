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

// A next hop's send state: what its probes measured and how it is probed.
// Times are cs; round trips and delays hundredths of a cs.
struct T_NDBW {
    uint32_t stat_snapshot;   // bytes sent at the last statistics pass
    uint32_t rate;            // bit/s
    uint16_t kbps;            // rate >> 10, below 0xFFFF ("hop removed" in a probe)
    uint16_t send_kbps;       // measured send rate
    int16_t loss, sloss;      // per mille, and smoothed
    uint32_t base_sent, base_recv, base_time;  // the report that began the interval
    int32_t srtt, rttdev, rtt_min, rtt_max;
    int32_t ott_base;         // cs: report time - send time of the first report
    int32_t sott;             // smoothed one-way delay
    uint32_t max_bps;         // decaying maximum of receive rates without delay excess
    int32_t dx_mean, dx_dev;  // delay excess
    uint32_t srecv;           // smoothed receive rate, bit/s
    uint32_t recvbpsmax;      // decaying maximum of the receive rate
    int32_t lost;             // decaying sum of bytes sent but not received
    uint8_t got_report, rtt_started;
    uint8_t fs_state;         // kFS_*
    uint8_t mtu_probe;
    uint32_t mtu;             // bytes: the largest probe answered
    uint32_t last_probe_size;
    uint32_t probe_period;
    uint32_t report_timeout;
    uint32_t padding;         // bytes after a probe's 12
    uint32_t byte_interval;   // bytes between probes
    uint32_t next_probe_bytes, next_probe_time;
    uint32_t report_deadline;
    uint32_t retries;
    uint32_t last_probe_time, bytes_at_probe, probes_sent;
    uint32_t fs_end;          // send time of the completed fast start's last probe
    uint8_t rtt_adj;          // round-trip adjustment begun
    T_Bucket bucket;          // plain, 1000 ms
};
enum : uint8_t { kFS_None = 0, kFS_Asked = 1, kFS_Running = 2, kFS_Complete = 3 };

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
// First step of every 10-ms engine tick.
void RFP_BW_I_FillBuckets();
// A bucket's level, read or charged from any thread; a charge may take it
// below 0.
inline int32_t rfp_bw_level(T_Bucket* b) { return std::atomic_ref<int32_t>(b->level).load(std::memory_order_relaxed); }
inline void rfp_bw_set_level(T_Bucket* b, int32_t v) { std::atomic_ref<int32_t>(b->level).store(v, std::memory_order_relaxed); }
inline void rfp_bw_charge(T_Bucket* b, int32_t bits) { std::atomic_ref<int32_t>(b->level).fetch_sub(bits, std::memory_order_relaxed); }

// The client's local send bucket: made here (plain, 2000 ms), linked by the
// receive thread's next fill pass. Main thread.
void RFP_BW_InitLocalSend(uint32_t rate);
// Receive thread: true while the local send bucket waits to be linked.
bool RFP_BW_LinkPending();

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
// While one lasts (on its thread), destination fills use the moment the
// outermost hold began: the destinations of one datagram, served one after
// another, are filled to the same moment with one reading of the clock.
struct T_BWClockHold {
    T_BWClockHold();
    ~T_BWClockHold();
    T_BWClockHold(const T_BWClockHold&) = delete;
    T_BWClockHold& operator=(const T_BWClockHold&) = delete;
    bool outermost;
};

// Control packets are charged without a test: an announcement sent towards
// a destination goes to the hop its request came from, a request or cancel
// to the session's request destination (when there is one).
struct T_dbAC;
void RFP_BW_I_SAA_Sent(T_dbD* d, uint32_t length);
void RFP_BW_I_REQRCA_Sent(T_dbAC* ac, uint32_t length);
// The rest of a destination's and a hop's bandwidth calls are declared with
// the engine's other calls into its data plane (net/rfp_dataplane.h).
