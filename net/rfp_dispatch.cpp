// Read dispatch: every datagram of the engine's stream passes here on the
// receive thread. It is refused while the engine's tables are being edited,
// when it comes from the port that stands for the local client, when its
// length or header word is out of bounds, or when its header word's
// length would make a reader run past the bytes received; otherwise the
// sender's network-source record is refreshed and the buffer goes to the
// reader of its kind. Control packets are processed here and returned.
#include "net/rfp_dispatch.h"

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_handlers.h"
#include "net/rfp_local.h"
#include "platform/bytes.h"
#include "platform/log.h"

void RFP_I_ReadPacket(T_udpRead* r)
{
    if (gRFP_dbInvalid.load(std::memory_order_acquire)) {
        ttp_os_log("!!!Packet rejected, dbInvalid!\n");
        UDP_I_Return_TCP(kRet_TablesEdited, r);
        return;
    }
    if (r->length < 2 || r->length > kRFP_MaxPacket) {
        UDP_I_Return_TCP(kRet_BadLength, r);
        return;
    }
    // That port stands for the local client, which never sends a datagram:
    // it hands its packets over through the control queue. A datagram from
    // it would pass for the client's own (a loop-back request among them).
    if (r->port == kRFP_LocalPort) {
        UDP_I_Return_TCP(kRet_BadHeader, r);
        return;
    }
    const uint16_t word = be_get16(r->data);
    if (word >= kRFP_HeaderTopBits) {
        UDP_I_Return_TCP(kRet_BadHeader, r);
        return;
    }
    if (!RFP_LengthOK(r->data, r->length)) {
        UDP_I_Return_TCP(kRet_BadLength, r);
        return;
    }
    const uint32_t kind = RFP_Kind(word);
    if (kind != kRFP_Tunnel) {
        T_dbNS* ns = RFP_Find_dbNS(r->address, r->port);
        // Reports and the carriers handed on as they are do not keep a source alive.
        if (ns && kind != kRFP_BWR && kind != kRFP_LocalFwd)
            RFP_dbNS_Refresh(ns, r->length, r->arrival);
        r->dbNS = ns;
    }
    switch (kind) {
    case kRFP_BDT: case kRFP_BDT_Enc: RFP_I_ProcBDTPacket(r); break;
    case kRFP_ADT: case kRFP_ADT_Enc: RFP_I_ProcADTPacket(r); break;
    case kRFP_BWM: RFP_I_ProcBWMPacket(r); break;
    case kRFP_BWR: RFP_I_ProcBWRPacket(r); break;
    case kRFP_LocalFwd: RFP_I_Local_udpRead(r); break;
    case kRFP_Tunnel: RFP_I_Read_Tunnel(r); break;
    default: RFP_Proc_Deferred(r); break;
    }
}

void RFP_Proc_Deferred(T_udpRead* r)
{
    // What the client handed over before this packet came applies first: a
    // peer answers the call's set-up at once, and its request must find the
    // routes the client registered before that set-up went out, even when
    // the engine's next wake has not come yet.
    if (RFP_Local_ControlQueued()) RFP_Clear_lControl_Q();
    const uint8_t* p = r->data;
    switch (RFP_Kind(be_get16(p))) {
    case kRFP_SAA: RFP_ProcessSAA(p, r->address, r->port, nullptr); break;
    case kRFP_BWM: RFP_ProcessBWM(r); break;
    case kRFP_REQ: RFP_ProcessREQ(p, 0, r->address, r->port, 0, 0, nullptr); break;
    case kRFP_RCA: RFP_ProcessRCA(p, r->address, r->port, 0, 0); break;
    case kRFP_ERR: RFP_ProcessERR(p, r->address, r->port); break;
    case kRFP_NAK: RFP_Ack_ProcessNAK(p, r->address, r->port); break;
    case kRFP_SLR: RFP_ProcessSLR(p, r->address, r->port, nullptr); break;
    default: break;
    }
    UDP_I_Return_TCP(kRet_ControlDone, r);
}

void RFP_I_DeferRead(T_udpRead* r) { RFP_Proc_Deferred(r); }

void RFP_I_Local_udpRead(T_udpRead* r)
{
    T_localFwd* lf = PIO_Take_LF(r->owner);
    if (!lf) {
        UDP_I_Return_TCP(kRet_NoLocalFwd, r);
        return;
    }
    r->lf_count++;
    lf->read = r;
    lf->packet = r->data;
    lf->length = r->length;
    lf->client_handle = r->client_handle;
    lf->arrival = r->arrival;
    lf->end_of_group = 0;
    RFP_I_LocalForward(lf);
}

bool RFP_I_LocalFwd_Available()
{
    return PIO_LF_Free(gRFP_Stream) > 0;
}
