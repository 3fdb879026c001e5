// Recording fake of the transport tunnel (net/transport_calls.h), alone in
// its file: a program that links the real transport before this library
// takes the transport's own reader and counters.
#include <atomic>

#include "net/pio_streams.h"
#include "net/transport_calls.h"
#include "tests/support/net/net_fakes.h"

void RFP_I_Read_Tunnel(T_udpRead* r)
{
    net_fake::note(net_fake::kReadTunnel, r->data, r->length, r->address, r->port, r->client_handle);
    UDP_I_Return_TCP(kRet_TunnelReturned, r);
}

void RFP_I_Read_Tunnel_Done() {}

static std::atomic<uint32_t> g_tunnel_sent{0}, g_tunnel_recv{0};
void net_fake::set_tunnel_bytes(uint32_t sent, uint32_t received)
{
    g_tunnel_sent.store(sent);
    g_tunnel_recv.store(received);
}
void ttp_os_sr_bytes(uint32_t* sent, uint32_t* received)
{
    net_fake::note(net_fake::kTunnelBytes, nullptr, 0, 0, 0, 0);
    *sent = g_tunnel_sent.load();
    *received = g_tunnel_recv.load();
}
