// Feeds arbitrary datagrams to the media flow read dispatch through a stream
// without socket. Every buffer must come back to its pool exactly once, and
// no reader may be handed a packet whose header word claims more bytes than
// arrived.
#include <cstdlib>
#include <cstring>

#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_format.h"
#include "net/rfp_handlers.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "tests/support/net/net_fakes.h"

static T_PioStream* g_stream = nullptr;

static void quiet(int32_t, const unsigned char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_stream) {
        log_set_sink(quiet);
        PIO_Init(kPIO_Loopback);
        g_stream = PIO_OpenStream(nullptr, RFP_I_ReadPacket, nullptr, nullptr, 10, 4);
        net_fake::add_dbNS(0x0A000001, 9940);
    }
    if (size < 1) return 0;
    // First byte: hold the local-forward record, mark tables edited.
    const uint8_t mode = data[0];
    data++;
    size--;
    net_fake::hold_local_forward(mode & 1);
    gRFP_dbInvalid = (mode & 0x80) && (mode & 0x40) ? 1 : 0;
    T_udpRead* r = PIO_udpRead_Get(g_stream);
    if (!r) abort();
    const size_t n = size < kPIO_PayloadSize ? size : kPIO_PayloadSize;
    memcpy(r->data, data, n);
    r->length = static_cast<uint32_t>(size);  // may exceed the payload: dispatch must refuse it
    if (r->length > kPIO_PayloadSize) r->length = kPIO_PayloadSize;
    r->address = (mode & 2) ? 0x0A000001 : 0x0A000002;
    r->port = 9940;
    uint32_t before[net_fake::kCallCount];
    for (int i = 0; i < net_fake::kCallCount; ++i) before[i] = net_fake::count(static_cast<net_fake::Call>(i));
    PIO_udpRead_Read(g_stream, r);
    for (int i = 0; i < net_fake::kCallCount; ++i) {
        auto c = static_cast<net_fake::Call>(i);
        if (net_fake::count(c) == before[i] || !net_fake::last(c).packet) continue;
        net_fake::Record rec = net_fake::last(c);
        if (rec.kind >= 1 && rec.kind <= 14 && rec.hl > r->length) abort();
    }
    if (T_localFwd* lf = net_fake::take_held()) UDP_I_ReturnLF(lf);
    UDP_I_ReturnLF_Complete();
    int32_t reads, writes, z1, z2, lf;
    PIO_GetPoolCounts(g_stream, &reads, &writes, &z1, &z2, &lf);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(g_stream, &rc);
    if (reads != 4 || lf != int32_t{kPIO_LocalFwdPool} || rc.double_returns != 0 ||
        rc.lent != rc.returned)
        abort();
    return 0;
}
