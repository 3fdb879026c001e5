// Recording fake of the media flow engine's other modules and the transport
// tunnel, as the read dispatch sees them (net/rfp_handlers.h).
#include <cstring>

#include "net/client_calls.h"
#include "net/rfp_dispatch.h"
#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "net/rfp_handlers.h"
#include "platform/bytes.h"
#include "tests/support/net/net_fakes.h"

struct T_dbNS {
    uint32_t address;
    uint16_t port;
    uint32_t bytes, last_arrival, expiry, refreshes;
};

std::atomic<uint8_t> gRFP_dbInvalid{0};

namespace net_fake {

namespace {
const int kMaxSources = 8;
T_dbNS g_sources[kMaxSources];
std::atomic<int> g_source_count{0};
}  // namespace

void reset()
{
    reset_calls();
    memset(g_sources, 0, sizeof g_sources);
    g_source_count.store(0);
    gRFP_dbInvalid = 0;
}

T_dbNS* add_dbNS(uint32_t address, uint16_t port)
{
    int i = g_source_count.load();
    if (i >= kMaxSources) return nullptr;
    g_sources[i] = T_dbNS{address, port, 0, 0, 0, 0};
    g_source_count.store(i + 1);
    return &g_sources[i];
}

DbNSView view(const T_dbNS* ns) { return {ns->bytes, ns->last_arrival, ns->expiry, ns->refreshes}; }

}  // namespace net_fake

using net_fake::note;

T_dbNS* RFP_Find_dbNS(uint32_t address, uint16_t port)
{
    int n = net_fake::g_source_count.load();
    for (int i = 0; i < n; ++i)
        if (net_fake::g_sources[i].address == address && net_fake::g_sources[i].port == port)
            return &net_fake::g_sources[i];
    return nullptr;
}

void RFP_dbNS_Refresh(T_dbNS* ns, uint32_t length, uint32_t arrival_cs)
{
    ns->bytes += length;
    ns->last_arrival = arrival_cs;
    ns->expiry = arrival_cs + 6000;
    ns->refreshes++;
    note(net_fake::kDbNSRefresh, nullptr, length, ns->address, ns->port, 0);
}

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

void RFP_ProcessSAA(const uint8_t* p, uint32_t a, uint16_t port, const uint8_t*)
{
    note(net_fake::kSAA, p, 0, a, port, 0);
}
void RFP_ProcessBWM(T_udpRead* r)
{
    note(net_fake::kBWMDeferred, r->data, r->length, r->address, r->port, 0);
}
void RFP_ProcessREQ(const uint8_t* p, uintptr_t h, uint32_t a, uint16_t port, uint32_t, uint32_t,
                    const uint8_t*)
{
    note(net_fake::kREQ, p, 0, a, port, h);
}
void RFP_ProcessRCA(const uint8_t* p, uint32_t a, uint16_t port, uint32_t, uint32_t)
{
    note(net_fake::kRCA, p, 0, a, port, 0);
}
void RFP_ProcessERR(const uint8_t* p, uint32_t a, uint16_t port) { note(net_fake::kERR, p, 0, a, port, 0); }
void RFP_Ack_ProcessNAK(const uint8_t* p, uint32_t a, uint16_t port) { note(net_fake::kNAK, p, 0, a, port, 0); }
void RFP_ProcessSLR(const uint8_t* p, uint32_t a, uint16_t port, T_PioStream*)
{
    note(net_fake::kSLR, p, 0, a, port, 0);
}
