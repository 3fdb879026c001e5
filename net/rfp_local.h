// The client's side of the media flow engine. The client (the media glue on
// the main thread) never touches the engine's tables: it queues control
// records (announcements, requests, cancels, static routes) that the receive
// thread processes as if they came from (own address, port 1), and it takes
// the control packets the engine addresses to it from the local packet
// queue. Calls marked main thread may also come from any thread that is not
// the receive thread; none of them blocks.
#pragma once
#include <cstdint>

struct T_PioStream;
struct T_UdpOut;

enum : uint32_t { kRFP_lControlPool = 20, kRFP_lPacketPool = 20 };

// Client to engine (main thread). Each queues one control record, or logs
// and drops the packet when all 20 are in flight.
void RFP_Local_WriteSAA(const uint8_t* saa, const uint8_t* key);
void RFP_Local_WriteREQ(const uint8_t* req, uintptr_t handle, uint32_t unused1, uint32_t unused2,
                        const uint8_t* key);
void RFP_Local_ReceiveCancel(const uint8_t* req);
void RFP_Local_SendCancel(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                          uint16_t d_port);
// Installs the static route of (S, access code, D): which neighbour leads to
// S and which to D (address 0 and port 0: this node), and the local stream
// feeding D (a playback), or none.
void RFP_Set_SDRoute(T_PioStream* stream, uint32_t s_addr, uint16_t s_port, uint32_t ac,
                     uint32_t d_addr, uint16_t d_port, uint32_t rs_addr, uint16_t rs_port,
                     uint32_t rd_addr, uint16_t rd_port);
void RFP_Remove_SDRoute(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                        uint16_t d_port);

// Engine side (receive thread): true while control records wait.
bool RFP_Local_ControlQueued();

// Engine to client (main thread): the next control packet for the client
// (its length is in its header word), or null; give each back.
const uint8_t* RFP_Local_Get_RFP_Packet(uintptr_t* handle, uint8_t* record);
void RFP_Local_Return_RFP_Packet(const uint8_t* packet);

// The transport's send entry (any thread): sends at once, cutting the length
// to 1400. For port 4 the 28 bytes in front of datagram must be writable
// room. saved is the relay header saved from the peer's last datagram, or
// none.
int32_t RFP_Local_WritePacket(uint8_t* datagram, uint32_t length, uint32_t address,
                              uint16_t port, const uint8_t* saved);
// The same for several datagrams to direct addresses (not port 4), sent
// together in order; -1 when any failed.
int32_t RFP_Local_WritePackets(T_UdpOut* out, uint32_t count);
