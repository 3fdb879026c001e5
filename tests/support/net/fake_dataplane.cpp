// Recording fake of the media flow engine's acknowledged and bulk data and
// recording state, and of the transport tunnel, as the read dispatch, the
// control plane and the delayed send queues see them (net/rfp_handlers.h,
// net/rfp_dataplane.h, net/rfp_queues.h).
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
void RFP_I_Read_Tunnel(T_udpRead* r) { reader(net_fake::kReadTunnel, r, kRet_TunnelReturned); }

static std::atomic<uint32_t> g_tunnel_sent{0}, g_tunnel_recv{0};
void net_fake::set_tunnel_bytes(uint32_t sent, uint32_t received)
{
    g_tunnel_sent.store(sent);
    g_tunnel_recv.store(received);
}
void ttp_os_sr_bytes(uint32_t* sent, uint32_t* received)
{
    note(net_fake::kTunnelBytes, nullptr, 0, 0, 0, 0);
    *sent = g_tunnel_sent.load();
    *received = g_tunnel_recv.load();
}
void RFP_Ack_ProcessNAK(const uint8_t* p, uint32_t a, uint16_t port) { note(net_fake::kNAK, p, 0, a, port, 0); }

// The control plane's calls into acknowledged data and recording; most only
// keep their place.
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
