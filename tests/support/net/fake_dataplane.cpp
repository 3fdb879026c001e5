// Recording fake of the transport tunnel as the media flow engine sees it:
// its reader and its byte counts (net/rfp_handlers.h, net/transport_calls.h).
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
