// The two queues between the client and the engine. Control records carry
// the client's packets to the receive thread (many producers, one consumer);
// local packets carry the engine's control packets for the client back (one
// producer; the main thread consumes, and the receive thread takes back the
// oldest undelivered one when the pool is empty, which the queue's
// dequeue-if-oldest makes safe). Both use fixed pools of 20 records.
#include "net/rfp_local.h"

#include <cstddef>
#include <cstring>

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_handlers.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/queue.h"

namespace {

struct T_lControl {
    T_lControl* link;
    uintptr_t handle;      // a REQ's client handle, or a static route's stream
    uint8_t key[16];
    uint8_t has_key;
    uint32_t length;
    uint8_t data[kRFP_MaxPacket];
};

struct T_lPacket {
    T_lPacket* link;
    uintptr_t handle;      // the source's client handle, or 0
    uint8_t record;        // the copy of an announcement to be recorded
    uint8_t zero;
    uint16_t length;
    uint8_t packet[kRFP_MaxPacket];
};

T_QU_LIFO gRFP_lControl_Pool;
T_QU_Q gRFP_lControl_Q;
T_QU_LIFO gRFP_lPacket_Pool;
T_QU_Q gRFP_lPacket_DeferQ;

// Queues one record of length bytes of data; false when none was free.
bool queue_control(const char* failure, const uint8_t* data, uint32_t length, uintptr_t handle,
                   const uint8_t* key)
{
    auto* c = static_cast<T_lControl*>(QU_I_Dequeue_LIFO(&gRFP_lControl_Pool));
    if (!c) {
        ttp_os_log(failure);
        return false;
    }
    c->handle = handle;
    c->has_key = key != nullptr;
    if (key) memcpy(c->key, key, sizeof c->key);
    c->length = length;
    memcpy(c->data, data, length);
    QU_I_Append_Q(&gRFP_lControl_Q, c);
    RFP_Wake();
    return true;
}

// The client's packet, bounded like one from the wire: its header word's
// length (at most 1400) covers its kind's fields. 0 refuses it.
uint32_t client_packet_length(const uint8_t* p)
{
    const uint32_t len = RFP_Bytes(be_get16(p));
    return len >= 4 && len <= kRFP_MaxPacket && RFP_LengthOK(p, len) ? len : 0;
}

}  // namespace

bool rfp_local_init()
{
    if (!QU_Init_LIFO(&gRFP_lControl_Pool, sizeof(T_lControl), kRFP_lControlPool) ||
        !QU_Init_LIFO(&gRFP_lPacket_Pool, sizeof(T_lPacket), kRFP_lPacketPool))
        return false;
    QU_Init_Q(&gRFP_lControl_Q);
    QU_Init_Q(&gRFP_lPacket_DeferQ);
    return true;
}

void rfp_local_shutdown()
{
    QU_Shutdown_Q(&gRFP_lControl_Q);
    QU_Shutdown_Q(&gRFP_lPacket_DeferQ);
    // Their elements go back with the pools: leave both queues empty.
    QU_Init_Q(&gRFP_lControl_Q);
    QU_Init_Q(&gRFP_lPacket_DeferQ);
    QU_Shutdown_LIFO(&gRFP_lControl_Pool);
    QU_Shutdown_LIFO(&gRFP_lPacket_Pool);
}

// ---- client to engine

void RFP_Local_WriteSAA(const uint8_t* saa, const uint8_t* key)
{
    const uint32_t len = client_packet_length(saa);
    if (len == 0 || RFP_Kind(be_get16(saa)) != kRFP_SAA) return;
    ttp_os_log("Local_WriteSAA session %u\n", saa[kSAA_Session]);
    queue_control("Local_WriteSAA could not get write buffer\n", saa, len, 0, key);
}

void RFP_Local_WriteREQ(const uint8_t* req, uintptr_t handle, uint32_t, uint32_t,
                        const uint8_t* key)
{
    const uint32_t len = client_packet_length(req);
    if (len == 0 || RFP_Kind(be_get16(req)) != kRFP_REQ) return;
    queue_control("Local_WriteREQ could not get write buffer\n", req, len, handle, key);
}

// A one-destination RCA without requests (24 bytes).
void rfp_put_rca1(uint8_t* p, uint16_t s_port, uint32_t s_addr, uint32_t ac, uint32_t d_addr,
                     uint16_t d_port)
{
    memset(p, 0, 24);
    be_put16(p, RFP_Word(kRFP_RCA, 24));
    be_put16(p + 2, s_port);
    be_put32(p + 4, s_addr);
    be_put32(p + 8, ac);
    p[kRCA_N] = 1;
    be_put32(p + kRCA_Dests, d_addr);
    be_put16(p + kRCA_Dests + 4, d_port);
}

void RFP_Local_ReceiveCancel(const uint8_t* req)
{
    T_RFP_Head h;
    RFP_GetHead(req, &h);
    uint8_t rca[24];
    rfp_put_rca1(rca, h.s_port, h.s_addr, h.ac, h.d_addr, h.d_port);
    queue_control("Local_ReceiveCancel could not get write buffer\n", rca, sizeof rca, 0, nullptr);
}

void RFP_Local_SendCancel(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                          uint16_t d_port)
{
    uint8_t err[kERR_Size];
    T_RFP_Err e{s_port, s_addr, ac, d_addr, d_port, kERR_DestUnknown};
    RFP_PutERR(err, &e);
    queue_control("Local_SendCancel could not get write buffer\n", err, sizeof err, 0, nullptr);
}

static void put_slr(uint8_t* p, uint8_t type, uint32_t s_addr, uint16_t s_port, uint32_t ac,
                    uint32_t d_addr, uint16_t d_port, uint32_t r_addr, uint16_t r_port)
{
    T_RFP_Slr s{s_port, s_addr, ac, 0, d_addr, d_port, r_port, r_addr, type};
    RFP_PutSLR(p, &s);
}

void RFP_Set_SDRoute(T_PioStream* stream, uint32_t s_addr, uint16_t s_port, uint32_t ac,
                     uint32_t d_addr, uint16_t d_port, uint32_t rs_addr, uint16_t rs_port,
                     uint32_t rd_addr, uint16_t rd_port)
{
    // Address 0 and port 0: this node.
    if (rs_addr == 0 && rs_port == 0) {
        rs_addr = gUDP_Local_IP;
        rs_port = gRFP_port;
    }
    if (rd_addr == 0 && rd_port == 0) {
        rd_addr = gUDP_Local_IP;
        rd_port = gRFP_port;
    }
    ttp_os_log("RFP_Set_SDRoute S -> R %X %u %X %u\n", s_addr, s_port, rs_addr, rs_port);
    ttp_os_log("RFP_Set_SDRoute D -> R %X %u %X %u\n", d_addr, d_port, rd_addr, rd_port);
    uint8_t two[2 * kSLR_Size];
    put_slr(two, kSLR_setSS, s_addr, s_port, ac, d_addr, d_port, rs_addr, rs_port);
    put_slr(two + kSLR_Size, kSLR_setSD, s_addr, s_port, ac, d_addr, d_port, rd_addr, rd_port);
    queue_control("RFP_Set_SDRoute could not get write buffer\n", two, sizeof two,
                  reinterpret_cast<uintptr_t>(stream), nullptr);
}

void RFP_Remove_SDRoute(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                        uint16_t d_port)
{
    uint8_t slr[kSLR_Size];
    put_slr(slr, kSLR_delSDS, s_addr, s_port, ac, d_addr, d_port, 0, 0);
    queue_control("Remove_SDRoute could not get write buffer\n", slr, sizeof slr, 0, nullptr);
}

// ---- engine side (receive thread)

bool RFP_Local_ControlQueued() { return gRFP_lControl_Q.count.load(std::memory_order_acquire) > 0; }

void RFP_Clear_lControl_Q()
{
    while (auto* c = static_cast<T_lControl*>(QU_I_Dequeue_Q(&gRFP_lControl_Q))) {
        const uint8_t* key = c->has_key ? c->key : nullptr;
        const uint8_t* p = c->data;
        switch (RFP_Kind(be_get16(p))) {
        case kRFP_SAA: RFP_ProcessSAA(p, gUDP_Local_IP, kRFP_LocalPort, key); break;
        case kRFP_REQ: RFP_ProcessREQ(p, c->handle, gUDP_Local_IP, kRFP_LocalPort, 0, 0, key); break;
        case kRFP_RCA: RFP_ProcessRCA_Local(p); break;
        case kRFP_ERR: RFP_ProcessERR_Local(p); break;
        case kRFP_SLR:
            RFP_ProcessSLR_Local(p, c->length, reinterpret_cast<T_PioStream*>(c->handle));
            break;
        default: break;
        }
        QU_I_Enqueue_LIFO(&gRFP_lControl_Pool, c);
    }
}

bool RFP_I_Local_CaughtUp()
{
    // A packet is out of the pool from its hand-over until the client
    // gives it back, waiting on the defer queue included.
    if (gRFP_lPacket_Pool.count.load(std::memory_order_acquire) != int32_t{kRFP_lPacketPool}) return false;
    if (RFP_Local_ControlQueued()) RFP_Clear_lControl_Q();
    return true;
}

void RFP_RFP_ToLocal(const uint8_t* packet, uintptr_t handle, uint8_t record)
{
    auto* lp = static_cast<T_lPacket*>(QU_I_Dequeue_LIFO(&gRFP_lPacket_Pool));
    if (!lp) {
        // The client loses its oldest undelivered packet, unless it took it
        // in the meantime.
        void* oldest = QU_I_Peek_Q(&gRFP_lPacket_DeferQ);
        lp = static_cast<T_lPacket*>(QU_I_Dequeue_QP(&gRFP_lPacket_DeferQ, oldest));
        if (!lp) lp = static_cast<T_lPacket*>(QU_I_Dequeue_LIFO(&gRFP_lPacket_Pool));
    }
    if (!lp) {
        ttp_os_log("!No lPacket in Pool or on DeferQ!\n");
        return;
    }
    uint32_t len = RFP_Bytes(be_get16(packet));
    lp->handle = handle;
    lp->record = record;
    lp->zero = 0;
    lp->length = static_cast<uint16_t>(len);
    memcpy(lp->packet, packet, len);
    if (record) {
        ttp_os_log("RFP_RFP_ToLocal record SAA\n");
        RFP_AVF_AdjustSAA(lp->packet, false);
    }
    QU_I_Append_Q(&gRFP_lPacket_DeferQ, lp);
    RFP_I_Schedule_Maint(0);
}

void RFP_Local_Trigger_SAA()
{
    ttp_os_log("RFP_Local_Trigger_SAA\n");
    for (T_dbS* s = gdbSListHead; s; s = s->next) {
        if (!s->active) continue;
        ttp_os_log("Trigger SAA for S %X %u\n", s->s_addr, s->s_port);
        RFP_Write_SAA(s);
    }
}

// ---- engine to client (main thread)

const uint8_t* RFP_Local_Get_RFP_Packet(uintptr_t* handle, uint8_t* record)
{
    auto* lp = static_cast<T_lPacket*>(QU_I_Dequeue_Q(&gRFP_lPacket_DeferQ));
    if (!lp) return nullptr;
    if (handle) *handle = lp->handle;
    if (record) *record = lp->record;
    return lp->packet;
}

void RFP_Local_Return_RFP_Packet(const uint8_t* packet)
{
    if (!packet) return;
    auto* lp = reinterpret_cast<T_lPacket*>(const_cast<uint8_t*>(packet) -
                                            offsetof(T_lPacket, packet));
    QU_I_Enqueue_LIFO(&gRFP_lPacket_Pool, lp);
}

int32_t RFP_Local_WritePackets(T_UdpOut* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        if (out[i].length > kRFP_MaxPacket) out[i].length = kRFP_MaxPacket;
    return PIO_Write_Many(gRFP_Stream, out, count);
}

int32_t RFP_Local_WritePacket(uint8_t* datagram, uint32_t length, uint32_t address,
                              uint16_t port, const uint8_t* saved)
{
    if (length > kRFP_MaxPacket) length = kRFP_MaxPacket;
    // A peer behind a relay that is not registered here is answered with the
    // header last saved from it.
    uint8_t copy[kPPX_HeaderLen];
    T_PpxSd entry;
    if (port == kPIO_RelayPort && !saved && !ppx_select_sd_id(address, &entry) &&
        ppx_saved_header(address, copy))
        saved = copy;
    return PIO_Write_Sync(gRFP_Stream, datagram, length, address, port, saved);
}
