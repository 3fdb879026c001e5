// Probes of the next hops and the reports that answer them. Every hop the
// engine sends to gets a BWM now and then carrying its send time and the
// bytes sent to it; the hop answers with a BWR that echoes both and adds its
// arrival time and the bytes it received. From the answers the sender learns
// the round trip, the drift of the one-way delay, the loss and the receive
// rate, probes the path's packet size with padded probes, climbs to the
// receive rate in a fast start and then adapts the hop's bucket rate in small
// steps. A hop that stops answering is paused until it answers again. The
// maintenance pass that drives all this every 10 ms also sets the engine's
// packet sizes, runs the destinations' fast starts, recomputes the minimum
// rates and reports each destination to the local client every 10 seconds.
// Receive thread only.
#pragma once
#include <cstdint>

#include "net/rfp_format.h"

struct T_dbND;
struct T_udpRead;

// BWM (kind 4): 0 header word (length rounded down to words) 2 u16 sender's
// rate towards the hop, kbps (0xFFFF: hop removed)  4 u32 send time (cs)
// 8 u32 bytes sent to the hop, this probe included  12 zero padding.
// BWR (kind 5, 20 bytes): 0 0x0A05  2 u16 0  4 u32 echoed send time
// 8 u32 echoed bytes sent  12 u32 arrival time of the probe (cs)
// 16 u32 bytes received from the prober.
enum : uint32_t {
    kBWM_Rate = 2, kBWM_Time = 4, kBWM_Bytes = 8, kBWM_Head = 12,
    kBWR_Time = 4, kBWR_Bytes = 8, kBWR_Arrival = 12, kBWR_Recv = 16, kBWR_Size = 20,
    kBWR_Word = 0x0A05,
};
enum : uint16_t { kBWM_Removed = 0xFFFF };

// Return reasons of the probe and report readers.
enum : uint8_t { kRet_ReportDone = 14, kRet_ProbeAnswered = 15 };

void RFP_I_WriteBWR(T_udpRead* r);
// Starts the local reports' ten-second period (engine start-up).
void rfp_bw_maint_init();
// The rate a probe carries: kbps, never the "hop removed" value.
uint16_t rfp_bw_kbps(uint32_t rate);
