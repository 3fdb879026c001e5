// Feeds arbitrary transport packets to the first dispatch, straight or
// behind a tunnel prefix through the receive worker, and walks their option
// area on a live connection. Every packet must come back to its stream once,
// no send buffer may stay out, and option 9 may only ever name a length
// that covers the header and options and lies inside the packet.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/pio_streams.h"
#include "net/transport_calls.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_recv.h"

static T_PioStream* g_stream = nullptr;
static T_TtpCc* g_cc = nullptr;

static void quiet(int32_t, const unsigned char*) {}

static void setup()
{
    log_set_sink(quiet);
    ttp_double::reset();
    OT_Init();
    PIO_Init(kPIO_Loopback);
    if (ttp_init() != 0) abort();
    g_stream = PIO_OpenStream(nullptr, [](T_udpRead* r) { UDP_I_Return_TCP(kRet_Unused, r); }, nullptr,
                              nullptr, 0, 4);
    ttp_os_api_enter();
    g_cc = ttp_new_cc();
    const T_TtpKey key = {{1, 2, 3, 4, 5, 6, 7, 8}, 2, 0, {8, 7, 6, 5, 4, 3, 2, 1}, {}};
    ttp_auth_set_key(&g_cc->auth, &key);
    ttp_os_api_exit();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_stream) setup();
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    T_udpRead* r = PIO_udpRead_Get(g_stream);
    if (!r) abort();
    const size_t n = std::min(size, static_cast<size_t>(kPIO_PayloadSize));
    memcpy(r->data, data, n);
    r->length = static_cast<uint32_t>(n);
    r->address = 0x0A000001;
    r->port = 9946;
    // Aim some packets at the live connection.
    const bool tunnel = mode & 2;
    uint8_t* hdr = tunnel ? r->data + 4 : r->data;
    if ((mode & 1) && n >= (tunnel ? 8u : 4u))
        be_put32(hdr, (be_get32(hdr) & ~uint32_t{kCw_CidMask}) | g_cc->cid);

    // The option walk on a copy, as a handler would run it.
    uint8_t copy[kPIO_PayloadSize];
    const uint32_t plen = tunnel ? (n >= 4 ? static_cast<uint32_t>(n - 4) : 0) : static_cast<uint32_t>(n);
    memcpy(copy, hdr, plen);
    ttp_os_api_enter();
    const int32_t area = plen >= 12 ? ttp_options_area(copy, plen) : -1;
    if (area >= 0) {
        uint8_t key[8];
        uint32_t t = 0;
        const uint8_t* a = copy + kTtp_HeaderLen;
        const uint32_t al = static_cast<uint32_t>(area);
        if (ttp_parse_options(g_cc, key, 2, &t, plen, a, al) == 0 && t && (t > plen || t < 12 + al)) abort();
        uint32_t cid;
        uint8_t ticket[8];
        ttp_find_ot_conn(a, al, &cid, ticket);
        uint8_t* mac = const_cast<uint8_t*>(ttp_find_ot_mac(a, al));
        if (mac && (mac < a || mac + 2 > a + al)) abort();
        const T_TtpEp src{r->address, r->port, 0};
        ttp_auth_incoming(&g_cc->auth, &src, mac, copy, plen);
    }
    ttp_os_api_exit();

    if (tunnel) {
        if (n >= 4) {
            // What the dispatch lets through: kind 11 whose words lie inside.
            const uint32_t words = (r->length + 0) / 4;
            be_put16(r->data, static_cast<uint16_t>(0x1600 | (words & 0x1FF)));
        }
        if (n < 4) {
            UDP_I_Return_TCP(kRet_BadLength, r);
        } else {
            RFP_I_Read_Tunnel(r);
        }
        uint16_t code;
        while (ttp_recv(&code)) {
        }
    } else {
        ttp_os_api_enter();
        const T_TtpEp src{r->address, r->port, 0};
        uint16_t code = 0;
        ttp_recv_packet(r, &src, r->data, r->length, &code);
        ttp_os_api_exit();
    }
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(g_stream, &rc);
    if (rc.double_returns != 0 || rc.lent != rc.returned || ttp_os_send_free() != 256) abort();
    return 0;
}
