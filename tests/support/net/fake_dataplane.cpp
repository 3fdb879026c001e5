// Recording fake of the media flow engine's data plane (its readers of bulk
// and acknowledged data, probes and reports, bandwidth, acknowledged-data and
// recording state) and of the transport tunnel, as the read dispatch and the
// control plane see them (net/rfp_handlers.h, net/rfp_dataplane.h).
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_handlers.h"
#include "net/rfp_queues.h"
#include "tests/support/net/fake_claims.h"
#include "tests/support/net/net_fakes.h"

std::atomic<uint8_t> gRFP_Record_begin{0}, gRFP_Record_begin_session{0}, gRFP_Record_incoming{0},
    gRFP_Record_outgoing{0}, gRFP_Record_session{0};

namespace net_fake {

void reset()
{
    reset_calls();
    gRFP_dbInvalid = 0;
    for (auto* f : {&gRFP_Record_begin, &gRFP_Record_begin_session, &gRFP_Record_incoming,
                    &gRFP_Record_outgoing, &gRFP_Record_session})
        f->store(0);
}

}  // namespace net_fake

using net_fake::note;

// Readers own the buffer: each gives it back with its own module's reason.
static void reader(net_fake::Call c, T_udpRead* r, uint8_t reason)
{
    note(c, r->data, r->length, r->address, r->port, r->client_handle);
    UDP_I_Return_TCP(reason, r);
}

void RFP_I_ProcBDTPacket(T_udpRead* r) { reader(net_fake::kProcBDT, r, 13); }
void RFP_I_ProcADTPacket(T_udpRead* r) { reader(net_fake::kProcADT, r, 9); }
void RFP_I_ProcBWRPacket(T_udpRead* r) { reader(net_fake::kProcBWR, r, 14); }
void RFP_I_Read_Tunnel(T_udpRead* r) { reader(net_fake::kReadTunnel, r, kRet_TunnelReturned); }
void RFP_I_ProcBWMPacket(T_udpRead* r)
{
    note(net_fake::kProcBWM, r->data, r->length, r->address, r->port, 0);
    RFP_I_DeferRead(r);  // as a probe from an unknown source goes the deferred way
}
void RFP_ProcessBWM(T_udpRead* r)
{
    note(net_fake::kBWMDeferred, r->data, r->length, r->address, r->port, 0);
}
void RFP_Ack_ProcessNAK(const uint8_t* p, uint32_t a, uint16_t port) { note(net_fake::kNAK, p, 0, a, port, 0); }

// The control plane's calls into the data plane; most only keep their place.
void RFP_BW_Init() {}
void RFP_BW_Shutdown() {}
void RFP_BW_I_FillBuckets() {}
void RFP_BW_Maint() {}
void RFP_BW_Update_NetStats() {}
void RFP_BW_InitNDBW(T_dbND*, uint32_t) {}
void RFP_BW_DeleteBucket(T_dbND*) {}
void RFP_BW_InitNSBW(T_dbNS*) {}
void RFP_BW_InitSDBW(T_dbD*, uint32_t) {}
void RFP_BW_Done_dbD(T_dbD*) {}
void RFP_BW_WriteBWM(T_dbND* nd, bool) { note(net_fake::kWriteBWM, nullptr, 0, nd->address, nd->port, 0); }
void RFP_BW_WriteBWM_Deleted(T_dbND*) {}
bool RFP_BW_FastStartBegin(T_dbND* nd, bool begin)
{
    note(net_fake::kFastStart, nullptr, begin, nd->address, nd->port, 0);
    return false;
}
bool RFP_BW_AdjustREQ_Rate(T_dbD*) { return false; }
void RFP_BW_BWR_ToLocal(T_dbD* d) { note(net_fake::kBWRToLocal, nullptr, 0, d->d_addr, d->d_port, 0); }
void RFP_BW_I_dbND_Sent(T_dbND* nd, uint32_t length, bool)
{
    nd->bytes_sent += length;
    note(net_fake::kNDSent, nullptr, length, nd->address, nd->port, 0);
}
void RFP_BW_I_Misc_Sent(uint32_t address, uint16_t port, uint32_t length)
{
    note(net_fake::kMiscSent, nullptr, length, address, port, 0);
}
void RFP_Ack_Init() {}
void RFP_Ack_Shutdown() {}
void RFP_Ack_Clear_SendQ() {}
void RFP_Ack_Init_dbAC(T_dbAC*) {}
void RFP_Ack_Done_dbAC(T_dbAC*) {}
void RFP_Ack_Init_dbD(T_dbD*) {}
void RFP_Ack_Done_dbD(T_dbD*) {}
void RFP_Ack_WriteSAA(T_dbAC*, uint8_t*) {}
bool RFP_Ack_Proc_SAA(T_dbAC*, const uint8_t*) { return false; }
void RFP_Ack_AVF_Adjust_SAA(T_dbAC*, uint8_t*) {}
void RFP_Ack_REQ_Write(T_dbAC*, uint8_t*) {}
void RFP_Ack_REQ_Outbound_Local(T_dbAC*, uint8_t*) {}
bool RFP_Ack_REQ_Inbound_Remote(T_dbAC*, T_dbD*) { return false; }
bool RFP_Ack_REQ_Inbound_Local(T_dbAC*, T_dbD*) { return false; }
void RFP_Ack_ClearUserPackets(uintptr_t handle)
{
    note(net_fake::kAckClearUser, nullptr, 0, 0, 0, handle);
}
void RFP_I_Clear_BDT_SendQ() {}
void RFP_AVF_I_RecordSAA_outgoing(const uint8_t* saa) { note(net_fake::kRecordSAA, saa, 0, 0, 0, 0); }

// Claims on acknowledged data, as the delayed send queues use them.
void RFP_Ack_I_SetDelay(T_WFAck* w, T_ADelayQ* e) { w->delay = e; }
const uint8_t* RFP_Ack_I_ClaimPacket(const T_WFAck* w, uint32_t* length)
{
    *length = static_cast<uint32_t>(w->packet.size());
    return w->packet.data();
}
bool RFP_Ack_I_SendClaim(T_dbD* d, T_WFAck* w)
{
    T_udpWrite* b = UDP_I_Set_Write(w->packet.data(), static_cast<uint32_t>(w->packet.size()));
    if (!b) return false;
    d->d_nd->bytes_sent += static_cast<uint32_t>(w->packet.size());
    w->sends++;
    rfp_send_write(b, d->rd_addr, d->rd_port);
    return true;
}
