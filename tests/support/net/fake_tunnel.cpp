// Recording fake of the transport tunnel's reader (net/transport_calls.h),
// alone in its file: a program that links the real transport before this
// library takes the transport's own.
#include "net/pio_streams.h"
#include "net/transport_calls.h"
#include "tests/support/net/net_fakes.h"

void RFP_I_Read_Tunnel(T_udpRead* r)
{
    net_fake::note(net_fake::kReadTunnel, r->data, r->length, r->address, r->port, r->client_handle);
    UDP_I_Return_TCP(kRet_TunnelReturned, r);
}
