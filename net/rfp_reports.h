// What the media flow engine tells about its paths: each destination's
// bandwidth report to the local client, network statistics for the debug
// windows, the byte totals behind their send and receive rates, and the
// queue counts of the engine's pools. The receive thread gathers; the main
// thread reads through the calls marked so, which copy what they hand out,
// so a reader never sees an entry half rewritten.
#pragma once
#include <cstdint>

// One line of the network statistics: a destination of the local source.
struct T_BW_NS {
    uint32_t d_addr;
    uint32_t r_addr;      // the route's next hop, or the relay's network endpoint
    uint16_t d_port;
    uint16_t r_port;
    uint16_t send_kbps;   // measured send rate
    uint16_t allowed_kbps;  // 0 while the hop is paused, else min(hop, destination)
    int16_t loss, sloss;  // per mille
    uint32_t srtt;        // hundredths of a cs
    uint8_t relay;        // the route goes through the relay
};
enum : int32_t { kBW_NS_Entries = 16 };

// Main thread.
void RFP_BW_Activate_NetStats(bool on);
// A copy of the table as last refilled, or null while statistics are off.
const T_BW_NS* RFP_BW_Get_NetStats(int32_t* count);
void RFP_BW_GetTotalKbpsSentRecv(uint16_t* send_kbps, uint16_t* recv_kbps);
// Frees the table (engine shutdown, after the receive thread has ended).
void rfp_bw_netstats_free();
