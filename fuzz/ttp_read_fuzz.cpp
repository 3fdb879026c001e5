// Feeds arbitrary datagrams through the media flow read dispatch into the
// whole transport: each input is a series of datagrams (a length byte, a
// mode byte, the bytes), handed to RFP_I_ReadPacket on a node that has a
// connection it opened and one it accepted. Mode bits give the datagram a
// tunnel prefix that passes the dispatch, aim it at one of the two
// connections, and let time pass before it. Every delivered message is
// answered or given back; after the input the transport shuts down, and
// every receive buffer must then have come back exactly once.
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/net/net_fakes.h"
#include "transport/ttp.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"

namespace {

T_PioStream* g_stream = nullptr;
constexpr uint32_t kPeer = 0x0A000001;
constexpr uint16_t kPort = 9946;

void quiet(int32_t, const unsigned char*) {}

void answer(T_TtpMsg* m)
{
    switch (m->type) {
    case kMsg_Request: ttp_reply_send(m, m->request_data, m->request_data ? m->request_length : 0); break;
    case kMsg_ConnectRequest: ttp_reply_connect(m, 0, nullptr, nullptr, 0); break;
    default: ttp_reply_return(m); break;
    }
}

void pump()
{
    uint16_t code;
    for (int i = 0; i < 64; i++) {
        T_TtpMsg* chain = ttp_recv(&code);
        if (!chain && !ttp_os_tunnel_count() && !ttp_os_msg_pending_get()) break;
        while (chain) {
            T_TtpMsg* next = chain->next;
            chain->next = nullptr;
            answer(chain);
            chain = next;
        }
    }
}

void hand(const uint8_t* bytes, uint32_t n, uint32_t address)
{
    T_udpRead* r = PIO_udpRead_Get(g_stream);
    if (!r) abort();  // a receive buffer leaked
    memcpy(r->data, bytes, n);
    r->length = n;
    r->address = address;
    r->port = kPort;
    RFP_I_ReadPacket(r);
    pump();
}

// A connection this node opened (state connecting) and one it accepted from
// a connect request carrying a valid ticket.
void open_connections(uint32_t* opened, uint32_t* accepted)
{
    const T_TtpEp ep{kPeer, kPort, 0};
    ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, opened, nullptr, 0);
    uint8_t d[4 + 12 + 16] = {};
    uint8_t* p = d + 4;
    be_put32(p, 4u << kCw_OptShift);  // a connect request with 16 bytes of options
    be_put16(p + 4, 100);
    p[7] = 1;
    p[12] = kOpt_Connect;
    p[13] = kOptLen_Connect;
    be_put32(p + 14, 0x1234);
    ttp_os_api_enter();
    const T_TtpEp src{kPeer, kPort, 0};
    ttp_auth_get_ep_ticket(&src, 0, p + 18, 0x1234, 1);
    ttp_os_api_exit();
    be_put16(d, static_cast<uint16_t>(0x1600 | (sizeof d / 4)));
    d[2] = d[3] = 1;
    hand(d, sizeof d, kPeer);
    *accepted = 0;
    ttp_os_api_enter();
    for (T_TtpCc* cc = ttp_find_cid_next(nullptr); cc; cc = ttp_find_cid_next(cc))
        if (cc->cid != *opened) *accepted = cc->cid;
    ttp_os_api_exit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_stream) {
        log_set_sink(quiet);
        host_clock_fake_on(1000);
        OT_Init();
        PIO_Init(kPIO_Loopback);
        g_stream = PIO_OpenStream(nullptr, RFP_I_ReadPacket, nullptr, nullptr, 0, 512);
    }
    if (ttp_init() != 0) abort();
    ttp_set_sizes_rr_recv(65504, 65504);
    uint32_t opened = 0, accepted = 0;
    open_connections(&opened, &accepted);
    while (size >= 2) {
        uint32_t n = data[0];
        const uint8_t mode = data[1];
        data += 2;
        size -= 2;
        if (mode & 0x80) n = n * 8 + 12;  // long datagrams too
        if (n > size) n = static_cast<uint32_t>(size);
        if (n > kPIO_PayloadSize) n = kPIO_PayloadSize;
        uint8_t d[kPIO_PayloadSize];
        memcpy(d, data, n);
        data += n;
        size -= n;
        if ((mode & 1) && n >= 4) {
            be_put16(d, static_cast<uint16_t>(0x1600 | ((n / 4) & 0x1FF)));
            d[2] = d[3] = 1;
        }
        if ((mode & 6) && n >= 8) {
            const uint32_t cid = (mode & 2) ? opened : accepted;
            be_put32(d + 4, (be_get32(d + 4) & ~uint32_t{kCw_CidMask}) | cid);
        }
        if (mode & 8) host_clock_fake_advance(static_cast<uint32_t>(mode >> 4) * 700);
        hand(d, n, (mode & 0x40) ? kPeer + 1 : kPeer);
    }
    ttp_disconnect_all();
    for (int i = 0; i < 4 && !ttp_disconnect_all_complete(); i++) host_clock_fake_advance(200000);
    ttp_shutdown();
    // Local-forward carriers handed to the client come back through the
    // return stack the receive thread empties before its next read.
    while (T_localFwd* lf = net_fake::take_held()) UDP_I_ReturnLF(lf);
    UDP_I_ReturnLF_Complete();
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(g_stream, &rc);
    if (rc.double_returns != 0 || rc.lent != rc.returned) abort();
    return 0;
}
