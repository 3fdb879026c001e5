// Calls from the network layer up into the reliable transport (transport/).
// The transport defines them; the net tests link a recording fake.
//
// RFP_I_Read_Tunnel runs on the UDP receive thread for every datagram of
// kind 11 that passed the read dispatch. From the call on the transport owns
// the buffer: it queues it for its receive worker and gives it back itself
// with UDP_I_Return_TCP (reason 24 when the tunnel prefix is not the
// transport's, 25 once the packet is done), on whichever thread runs the
// worker. It never blocks and never allocates. ttp_os_sr_bytes may be called
// from any thread; the counts are read without the transport lock, so a pair
// read while a packet passes may differ by that packet.
#pragma once
#include <cstdint>

struct T_udpRead;

void RFP_I_Read_Tunnel(T_udpRead* r);
// After the last datagram of one read of the receive thread (UDP_Read_More):
// the transport runs its worker for the packets the read queued. Within a
// read, RFP_I_Read_Tunnel only queues them, so that one pass of the worker
// takes them all and acknowledges a burst once.
void RFP_I_Read_Tunnel_Done();
// Tunnelled bytes sent (prefix included) and received (prefix excluded).
void ttp_os_sr_bytes(uint32_t* sent, uint32_t* received);
