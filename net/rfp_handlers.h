// What the read dispatch hands each received datagram to: the readers and
// control-packet processors of the media flow engine's other modules (engine
// tables, announcements, requests, errors and routes, bandwidth probes and
// reports, acknowledged and bulk data) and the reliable transport's tunnel.
// Every handler runs on the receive thread. The dispatch has checked the
// datagram first (RFP_LengthOK): a handler may read the header word's length
// of bytes from the packet pointer, and no more.
//
// Buffer ownership: the readers that take a T_udpRead (bulk, acknowledged,
// probe, report, tunnel) own it from the call and return it themselves; the
// control processors only read the packet and the dispatch returns the buffer.
#pragma once
#include <atomic>
#include <cstdint>

#include "net/transport_calls.h"  // the tunnel reader, kind 11

struct T_udpRead;
struct T_dbNS;
struct T_PioStream;

// Engine tables: set (by the main thread) while a table's links are edited;
// the receive thread reads it for every datagram.
extern std::atomic<uint8_t> gRFP_dbInvalid;
// The network-source record of (address, port), or none.
T_dbNS* RFP_Find_dbNS(uint32_t address, uint16_t port);
// A datagram of length bytes arrived from the source at arrival (centiseconds):
// adds to its received bytes, sets its last arrival and its expiry.
void RFP_dbNS_Refresh(T_dbNS* ns, uint32_t length, uint32_t arrival_cs);

// Readers that take the buffer.
void RFP_I_ProcBDTPacket(T_udpRead* r);  // kinds 1 and 13
void RFP_I_ProcADTPacket(T_udpRead* r);  // kinds 2 and 14
void RFP_I_ProcBWMPacket(T_udpRead* r);  // kind 4
void RFP_I_ProcBWRPacket(T_udpRead* r);  // kind 5

// Control processors (the deferred path); they read the packet only.
void RFP_ProcessSAA(const uint8_t* saa, uint32_t address, uint16_t port, const uint8_t* key);
void RFP_ProcessBWM(T_udpRead* r);
void RFP_ProcessREQ(const uint8_t* req, uintptr_t client_handle, uint32_t address, uint16_t port,
                    uint32_t unused1, uint32_t unused2, const uint8_t* key);
void RFP_ProcessRCA(const uint8_t* rca, uint32_t address, uint16_t port, uint32_t unused1,
                    uint32_t unused2);
void RFP_ProcessERR(const uint8_t* err, uint32_t address, uint16_t port);
void RFP_Ack_ProcessNAK(const uint8_t* nak, uint32_t address, uint16_t port);
void RFP_ProcessSLR(const uint8_t* slr, uint32_t address, uint16_t port, T_PioStream* stream);
