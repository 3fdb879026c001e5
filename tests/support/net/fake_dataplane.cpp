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
#include "tests/support/net/net_fakes.h"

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

// The control plane's calls into the data plane; most only keep their place.
void RFP_BW_Init() {}
void RFP_BW_Shutdown() {}
void RFP_BW_I_FillBuckets() {}
void RFP_BW_Maint() {}
void RFP_BW_Update_NetStats() {}
// Until bandwidth control runs here, every hop and destination bucket takes
// whatever is offered: levels and caps far above any test's traffic, never
// filled, never linked into the bucket list.
static void open_bucket(T_Bucket* b)
{
    b->cap = INT32_MAX / 2;
    b->fill_ms = 0;
    for (int32_t& t : b->t) t = 0;
    rfp_bw_set_level(b, INT32_MAX / 2);
}
void RFP_BW_InitNDBW(T_dbND* nd, uint32_t) { open_bucket(&nd->bw.bucket); }
void RFP_BW_DeleteBucket(T_dbND*) {}
void RFP_BW_InitNSBW(T_dbNS*) {}
void RFP_BW_InitSDBW(T_dbD* d, uint32_t)
{
    open_bucket(&d->bw.bucket);
    for (T_BDTBlock& k : d->bw.bdt) k.cur_group = 255;
}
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

// Admission of acknowledged data until the delayed send queues take it:
// everything leaves at once and nothing waits.
int32_t RFP_BW_I_ADTAvail(T_dbD*, const uint8_t*, uint32_t, T_WFAck*) { return 0; }
void RFP_BW_DelayADTQ_Done(T_dbD*) {}
