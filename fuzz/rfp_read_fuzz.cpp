// Feeds arbitrary datagrams to the media flow read dispatch and the engine's
// control processors through a stream without socket, on a node that holds
// static routes as a call sets them; the tables persist from input to input
// and the fake clock moves on when the input asks. Every receive and send
// buffer must come back to its pool exactly once, and no reader may be
// handed a packet whose header word claims more bytes than arrived.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/rfp_adt.h"
#include "net/rfp_bdt.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_handlers.h"
#include "net/rfp_local.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/net/net_fakes.h"

static T_PioStream* g_stream = nullptr;
static const uint32_t kBuffers = 8;

static void quiet(int32_t, const unsigned char*) {}

static const uint32_t kSelf = 0x0A000009, kPeerA = 0x0A000001, kPeerB = 0x0A000002;
static const uint16_t kPort = 9940;

// A datagram from a neighbour.
static void deliver(const uint8_t* p, uint32_t length, uint32_t from)
{
    T_udpRead* r = PIO_udpRead_Get(g_stream);
    if (!r) abort();
    memcpy(r->data, p, length);
    r->length = length;
    r->address = from;
    r->port = kPort;
    PIO_udpRead_Read(g_stream, r);
}

static void start()
{
    log_set_sink(quiet);
    host_clock_fake_on(1000);
    OT_Init();
    PIO_Init(kSelf);
    if (RFP_Init_Tables(kPort) != 0) abort();
    g_stream = PIO_OpenStream(nullptr, RFP_I_ReadPacket, nullptr, nullptr, 10, kBuffers);
    // A middle node from A to B, and this node's own source towards both.
    RFP_Set_SDRoute(nullptr, kPeerA, kPort, 1, kPeerB, kPort, kPeerA, kPort, kPeerB, kPort);
    RFP_Set_SDRoute(nullptr, kSelf, kPort, 1, kPeerA, kPort, 0, 0, kPeerA, kPort);
    RFP_Set_SDRoute(nullptr, kSelf, kPort, 1, kPeerB, kPort, 0, 0, kPeerB, kPort);
    RFP_DT();
    RFP_Create_dbNS(kPeerA, kPort);
    // A hop this node probes, whose reports feed its rate.
    RFP_Create_dbND(kPeerB, kPort);
    // A's session 1 of class 1 reaches B through this node and this node's
    // client with A's data key, so bulk and acknowledged data go the whole
    // way: stored, deciphered, delivered and forwarded.
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t req[48] = {};
    be_put16(req, RFP_Word(kRFP_REQ, sizeof req));
    be_put16(req + kHead_SPort, kPort);
    be_put32(req + kHead_SAddr, kPeerA);
    be_put32(req + kHead_AC, 1);
    be_put32(req + kHead_Mask, 0xFFFFFFFFu);
    be_put32(req + kHead_DAddr, kPeerB);
    be_put16(req + kHead_DPort, kPort);
    be_put16(req + kREQ_Kbps, 1000);
    req[kREQ_Repeat] = 5;
    req[kREQ_Class] = 1;
    for (int i = 0; i < 4; ++i) be_put16(req + kREQ_AckArea + 4 * i + 2, 40);
    deliver(req, sizeof req, kPeerB);
    RFP_Set_SDRoute(nullptr, kPeerA, kPort, 1, kSelf, kPort, kPeerA, kPort, 0, 0);
    be_put32(req + kHead_DAddr, 0);
    be_put16(req + kHead_DPort, 0);
    RFP_Local_WriteREQ(req, 7, 0, 0, key);
    RFP_DT();
    uint8_t saa[44] = {};
    be_put16(saa, RFP_Word(kRFP_SAA, sizeof saa));
    be_put16(saa + kHead_SPort, kPort);
    be_put32(saa + kHead_SAddr, kPeerA);
    be_put32(saa + kHead_AC, 1);
    be_put32(saa + kHead_Mask, 0xFFFFFFFFu);
    saa[kSAA_Repeat] = 5;
    saa[kSAA_Class] = 1 | 1 << 4;
    saa[kSAA_Session] = 3;
    deliver(saa, sizeof saa, kPeerA);
    deliver(req, sizeof req, kPeerB);
    // Bandwidth out of the way.
    T_dbAC* ac = RFP_Find_dbAC(RFP_Find_dbS(kPeerA, kPort), 1);
    net_fake::open_session_buckets(ac);
    for (T_dbD* d = ac->d_head; d; d = d->next)
        for (T_BDTBlock& k : d->bw.bdt) k.cur_group = 255;
}

// The client's side: its packets go through the control queue.
static void from_client(const uint8_t* data, size_t size)
{
    static uint8_t p[kRFP_MaxPacket];
    memset(p, 0, sizeof p);
    memcpy(p, data, size < sizeof p ? size : sizeof p);
    switch (RFP_Kind(be_get16(p))) {
    case kRFP_SAA: RFP_Local_WriteSAA(p, (p[2] & 1) ? p + 4 : nullptr); break;
    case kRFP_REQ: RFP_Local_WriteREQ(p, 7, 0, 0, nullptr); break;
    case kRFP_RCA: RFP_Local_ReceiveCancel(p); break;
    case kRFP_ERR: RFP_Local_SendCancel(be_get32(p + 4), be_get16(p + 2), be_get32(p + 8), kPeerA, kPort); break;
    default: RFP_Remove_SDRoute(kPeerA, kPort, 1, kPeerB, kPort); break;
    }
    RFP_DT();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_stream) start();
    if (size < 1) return 0;
    // First byte: hold the local-forward record, sender, tables edited,
    // let ten seconds pass, hand the packet to the client's queue.
    const uint8_t mode = data[0];
    data++;
    size--;
    if (mode & 4) {
        host_clock_fake_advance(10000);
        RFP_Maint(0);
    }
    if (mode & 8) {
        from_client(data, size);
    } else {
        net_fake::hold_local_forward(mode & 1);
        gRFP_dbInvalid = (mode & 0x80) && (mode & 0x40) ? 1 : 0;
        T_udpRead* r = PIO_udpRead_Get(g_stream);
        if (!r) abort();
        const size_t n = std::min(size, static_cast<size_t>(kPIO_PayloadSize));
        memcpy(r->data, data, n);
        r->length = static_cast<uint32_t>(n);
        r->address = (mode & 2) ? kPeerA : kPeerB;
        r->port = (mode & 0x10) ? 1 : kPort;
        uint32_t before[net_fake::kCallCount];
        for (int i = 0; i < net_fake::kCallCount; ++i)
            before[i] = net_fake::count(static_cast<net_fake::Call>(i));
        PIO_udpRead_Read(g_stream, r);
        for (int i = 0; i < net_fake::kCallCount; ++i) {
            auto c = static_cast<net_fake::Call>(i);
            if (net_fake::count(c) == before[i] || !net_fake::last(c).packet) continue;
            net_fake::Record rec = net_fake::last(c);
            if (i <= net_fake::kReadTunnel && rec.kind >= 1 && rec.kind <= 14 && rec.hl > r->length)
                abort();
        }
        gRFP_dbInvalid = 0;
    }
    // The client takes everything the engine handed it.
    uintptr_t handle;
    uint8_t record;
    while (const uint8_t* p = RFP_Local_Get_RFP_Packet(&handle, &record)) {
        if (RFP_Bytes(be_get16(p)) > kRFP_MaxPacket) abort();
        RFP_Local_Return_RFP_Packet(p);
    }
    while (T_localFwd* lf = net_fake::take_held()) UDP_I_ReturnLF(lf);
    while (const uint8_t* p = RFP_Ack_GetPacket(&handle)) RFP_Ack_ReturnPacket(p);
    UDP_I_ReturnLF_Complete();
    // Parts of groups not yet whole stay held by the local destination, each
    // holding its receive buffer; a few of those buffers stay lent.
    uint32_t held = 0, buffers = 0;
    T_udpRead* seen[kBuffers] = {};
    auto count_held = [&] {
        held = buffers = 0;
        T_dbAC* ac = RFP_Find_dbAC(RFP_Find_dbS(kPeerA, kPort), 1);
        for (T_dbD* d = ac ? ac->d_head : nullptr; d; d = d->next)
            for (T_BDTBlock& k : d->bw.bdt)
                for (auto* lf = static_cast<T_localFwd*>(k.held.head); lf; lf = lf->link, ++held) {
                    bool known = false;
                    for (uint32_t i = 0; i < buffers; ++i) known |= seen[i] == lf->read;
                    if (!known && buffers < kBuffers) seen[buffers++] = lf->read;
                }
    };
    count_held();
    if (buffers > kBuffers / 2) {
        T_dbAC* ac = RFP_Find_dbAC(RFP_Find_dbS(kPeerA, kPort), 1);
        for (T_dbD* d = ac->d_head; d; d = d->next)
            for (T_BDTBlock& k : d->bw.bdt) RFP_I_BDT_LocalFwdAbort(&k);
        UDP_I_ReturnLF_Complete();
        count_held();
    }
    int32_t reads, writes, z1, z2, lf;
    PIO_GetPoolCounts(g_stream, &reads, &writes, &z1, &z2, &lf);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(g_stream, &rc);
    if (reads != int32_t(kBuffers - buffers) || writes != int32_t{kPIO_WritePool} ||
        lf != int32_t(kPIO_LocalFwdPool - held) || rc.double_returns != 0 ||
        rc.lent - rc.returned != buffers)
        abort();
    return 0;
}
