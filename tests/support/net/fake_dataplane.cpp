// Recording fake of the transport's byte counts as the media flow engine sees
// them (net/transport_calls.h), and the reset of the engine's fake state. The
// tunnel reader's fake is in fake_tunnel.cpp, apart, so that a program linking
// the real transport takes the transport's own.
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
