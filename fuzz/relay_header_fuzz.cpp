// Feeds arbitrary datagrams to the receive path of a node that is both a
// relay (two registered clients) and an endpoint (one registered peer): the
// relay header check, forwarding with its limiter, stripping and the saved
// reply header, then the read dispatch. Every buffer must come back to its
// pool exactly once, and a saved header must lie inside the buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_dispatch.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "tests/support/net/net_fakes.h"

static T_PioStream* g_stream = nullptr;

static void quiet(int32_t, const unsigned char*) {}

static void check_read(T_udpRead* r)
{
    if (r->client_handle) {
        auto h = reinterpret_cast<const uint8_t*>(r->client_handle);
        if (h < r->payload || h + kPPX_HeaderLen > r->payload + kPIO_PayloadSize) abort();
        if (r->data != h + kPPX_HeaderLen) abort();
        uint8_t out[kPPX_HeaderLen];
        uint32_t a = r->address;
        uint16_t p = r->port;
        PIO_Write_PPX_Header_Reply(out, 8, &a, &p, h);
    }
    if (r->data + r->length > r->payload + kPIO_PayloadSize) abort();
    RFP_I_ReadPacket(r);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_stream) {
        log_set_sink(quiet);
        PIO_Init(kPIO_Loopback);
        // No socket: forwarded datagrams complete at once without being sent.
        g_stream = PIO_OpenStream(nullptr, check_read, nullptr, nullptr, 10, 4);
        ppx_init(g_stream);
        ppx_set_account(30, 2, 0x333);
        ppx_insert_dst(10, 2, 0x111, true, 0x0A000001, 5000);
        ppx_insert_dst(20, 2, 0, true, 0x0A000002, 5000);
        ppx_register_sd(1, 10, 2, 0x111, 0x0A000009, 7000);
        PIO_ppx_pt(g_stream);
        ppx_bw_set_kbps(64);
    }
    if (size < 2) return 0;
    const uint16_t port = be_get16(data);
    data += 2;
    size -= 2;
    T_udpRead* r = PIO_udpRead_Get(g_stream);
    if (!r) abort();
    const size_t n = std::min(size, static_cast<size_t>(kPIO_PayloadSize));
    memcpy(r->payload, data, n);
    PIO_Read_Complete(r, static_cast<int32_t>(n), 0x0A000009, port, 0);
    UDP_I_ReturnLF_Complete();
    int32_t reads, writes, z1, z2, lf;
    PIO_GetPoolCounts(g_stream, &reads, &writes, &z1, &z2, &lf);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(g_stream, &rc);
    if (reads != 4 || writes != int32_t{kPIO_WritePool} || rc.double_returns != 0 ||
        rc.lent != rc.returned)
        abort();
    return 0;
}
