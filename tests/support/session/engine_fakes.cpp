// The media engine as the peer sessions reach it: its packet sizes, the
// local address it is told, and the static routes set and removed, kept in
// session_fake::state() (session_fakes.h). Programs that run no engine
// link it: the sessions' tests and the client driver.
#include <atomic>
#include <cstdio>

#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "tests/support/session/session_fakes.h"

using session_fake::state;

std::atomic<uint32_t> gRFP_BDT_packet_size{500}, gRFP_transmit_packet_size{500};
void RFP_Set_LAddr(uint32_t address, uint16_t port)
{
    char line[64];
    snprintf(line, sizeof line, "RFP_Set_LAddr %08x %u", address, port);
    state().calls.emplace_back(line);
}
void RFP_Set_SDRoute(T_PioStream*, uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port,
                     uint32_t rs_addr, uint16_t rs_port, uint32_t, uint16_t rd_port)
{
    state().routes_set.push_back({s_addr, s_port, ac, d_addr, d_port, rd_port, rs_addr, rs_port});
}
void RFP_Remove_SDRoute(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port)
{
    state().routes_removed.push_back({s_addr, s_port, ac, d_addr, d_port, 0});
}
// The engine's packet counts for the transfer dump: none.
void RFP_GetNetCounts(int32_t* reads, int32_t* writes, int32_t* zero1, int32_t* zero2, int32_t* local_fwd)
{
    *reads = *writes = *zero1 = *zero2 = *local_fwd = 0;
}
