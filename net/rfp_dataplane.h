// What the control plane of the media flow engine calls in its data plane, in
// one header. The data-plane modules define these: bandwidth buckets and
// rates (rfp_buckets), probes and the bandwidth maintenance (rfp_probes),
// reports (rfp_reports), acknowledged data and its windows (rfp_adt,
// rfp_adt_windows), admission and the send queues with the bandwidth start
// and stop (rfp_queues); bulk data and the recording switches come with the
// two headers included at the end. All run on the receive thread unless noted.
#pragma once
#include <atomic>
#include <cstdint>

struct T_dbS;
struct T_dbAC;
struct T_dbD;
struct T_dbND;
struct T_dbNS;

// Bandwidth control: start and stop (main thread), the 10-ms steps.
void RFP_BW_Init();
void RFP_BW_Shutdown();
void RFP_BW_I_FillBuckets();
void RFP_BW_Maint();
void RFP_BW_Update_NetStats();
// Per record state: a hop's send state and bucket, a destination's rate.
void RFP_BW_InitNDBW(T_dbND* nd, uint32_t rate_bps);
void RFP_BW_DeleteBucket(T_dbND* nd);
void RFP_BW_InitNSBW(T_dbNS* ns);
void RFP_BW_InitSDBW(T_dbD* d, uint32_t rate_bps);
void RFP_BW_Done_dbD(T_dbD* d);
// Probes: a hop's first probe, its last (deleted) probe, fast start.
void RFP_BW_WriteBWM(T_dbND* nd, bool charge);
void RFP_BW_WriteBWM_Deleted(T_dbND* nd);
bool RFP_BW_FastStartBegin(T_dbND* nd, bool begin);
// A consolidating session takes a destination's request: true when the
// destination's current rate changed.
bool RFP_BW_AdjustREQ_Rate(T_dbD* d);
// The destination's last bandwidth report to the local client.
void RFP_BW_BWR_ToLocal(T_dbD* d);
// Bytes sent: to a hop, or control packets charged to the hop of (address, port).
void RFP_BW_I_dbND_Sent(T_dbND* nd, uint32_t length, bool charge);
void RFP_BW_I_Misc_Sent(uint32_t address, uint16_t port, uint32_t length);

// Acknowledged data.
void RFP_Ack_Init();
void RFP_Ack_Shutdown();
void RFP_Ack_Clear_SendQ();                 // per wake
void RFP_Ack_Init_dbAC(T_dbAC* ac);
void RFP_Ack_Done_dbAC(T_dbAC* ac);
void RFP_Ack_Init_dbD(T_dbD* d);
void RFP_Ack_Done_dbD(T_dbD* d);
void RFP_Ack_WriteSAA(T_dbAC* ac, uint8_t* saa);   // local source: own windows into the SAA
bool RFP_Ack_Proc_SAA(T_dbAC* ac, const uint8_t* saa);  // remote source: peer's windows
void RFP_Ack_AVF_Adjust_SAA(T_dbAC* ac, uint8_t* saa);
void RFP_Ack_REQ_Write(T_dbAC* ac, uint8_t* req);
void RFP_Ack_REQ_Outbound_Local(T_dbAC* ac, uint8_t* req);
bool RFP_Ack_REQ_Inbound_Remote(T_dbAC* ac, T_dbD* d);
bool RFP_Ack_REQ_Inbound_Local(T_dbAC* ac, T_dbD* d);
void RFP_Ack_ClearUserPackets(uintptr_t handle);
// The session starts keeping acknowledged data (its destinations came to
// share the route towards the source).
void RFP_Ack_Keep(T_dbAC* ac);

// Bulk data (its writer's queues and per-wake send queue) and the recording
// switches and hooks.
#include "net/rfp_bdt.h"
#include "net/rfp_record.h"
