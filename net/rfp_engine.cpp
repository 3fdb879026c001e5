// The media flow engine's life: start-up makes the tables, the local queues
// and the packet stream whose receive thread runs everything else; every
// wake drains the client's control queue and the send queues; every 10 ms
// the buckets fill and, once a second, silent sessions and destinations
// expire and announcements and consolidated requests repeat. With nothing
// for the tick to do (RFP_Idle) it waits 200 ms instead, until a datagram or
// the client's work makes the engine busy again. Start-up and
// shutdown run on the main thread while no receive thread runs.
#include "net/rfp_engine.h"

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_access.h"
#include "net/rfp_adt.h"
#include "net/rfp_buckets.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_local.h"
#include "platform/log.h"

T_PioStream* gRFP_Stream = nullptr;
std::atomic<uint32_t> gRFP_BDT_packet_size{500}, gRFP_transmit_packet_size{500};
uint32_t gRFP_Maint_Next = 0;

static uint32_t g_state_check_next = 0;   // cs; the expiry check runs once a second
static T_RfpSendTap g_send_tap = nullptr;

bool rfp_tables_init();
void rfp_tables_shutdown();
bool rfp_local_init();
void rfp_local_shutdown();

int32_t RFP_Init_Tables(uint16_t port)
{
    gRFP_port = port >= 1024 ? port : uint16_t{kRFP_DefaultPort};
    gRFP_BDT_packet_size.store(500);
    gRFP_transmit_packet_size.store(500);
    if (!rfp_tables_init() || !rfp_local_init()) return -1;
    gREQ_RFPNodeAA.store(0);
    gRFP_LAA.store(0);
    RFP_BW_Init();
    RFP_Ack_Init();
    RFP_BDT_Init();
    RFP_Access_Init(20);
    gRFP_Maint_Next = g_state_check_next = rfp_now();
    return 0;
}

void RFP_Shutdown_Tables()
{
    rfp_local_shutdown();
    rfp_tables_shutdown();
    RFP_BW_Shutdown();
    RFP_Ack_Shutdown();
    RFP_BDT_Shutdown();
    RFP_Access_Shutdown();
}

static void rfp_periodic(uint32_t now_ms) { RFP_Maint(now_ms); }

int32_t RFP_Init_Stream(uint16_t* port)
{
    // The tick's clocks are the receive thread's from the moment the stream
    // opens, so they are set before.
    gRFP_Maint_Next = g_state_check_next = rfp_now();
    gRFP_Stream = PIO_OpenStream(port, RFP_I_ReadPacket, RFP_DT, rfp_periodic, 10, kRFP_ReadBuffers);
    if (!gRFP_Stream) return -1;
    gRFP_port = *port;
    PIO_SetRest(gRFP_Stream, RFP_Idle, kRFP_RestMs);
    ppx_init(gRFP_Stream);
    return 0;
}

int32_t RFP_Init(uint16_t port)
{
    if (RFP_Init_Tables(port) != 0) return -1;
    uint16_t p = gRFP_port;
    if (RFP_Init_Stream(&p) != 0) {
        RFP_Shutdown_Tables();
        return -1;
    }
    return 0;
}

void RFP_ShutdownBegin()
{
    if (gRFP_Stream) PIO_CloseStreamBegin(gRFP_Stream);
}

void RFP_Shutdown()
{
    if (gRFP_Stream) {
        ppx_shutdown();
        PIO_CloseStream(gRFP_Stream);
        gRFP_Stream = nullptr;
    }
    RFP_Shutdown_Tables();
}

bool RFP_GetEP(uint32_t* address, uint16_t* port)
{
    return gRFP_Stream && PIO_GetEP(gRFP_Stream, address, port);
}

void RFP_GetNetCounts(int32_t* reads, int32_t* writes, int32_t* zero1, int32_t* zero2,
                      int32_t* local_fwd)
{
    *reads = *writes = *local_fwd = 0;
    if (gRFP_Stream) PIO_GetPoolCounts(gRFP_Stream, reads, writes, zero1, zero2, local_fwd);
    *zero1 = *zero2 = 0;
}

static void pack_pair(std::atomic<uint64_t>* pair, uint32_t address, uint16_t port)
{
    pair->store(static_cast<uint64_t>(address) << 16 | port, std::memory_order_release);
}

void RFP_SetDefaultRFP_Node(uint32_t address, uint16_t port) { pack_pair(&gREQ_RFPNodeAA, address, port); }
void RFP_Set_LAddr(uint32_t address, uint16_t port) { pack_pair(&gRFP_LAA, address, port); }

void RFP_SetSendTap(T_RfpSendTap tap) { g_send_tap = tap; }

bool rfp_send(const uint8_t* p, uint32_t length, uint32_t address, uint16_t port)
{
    if (g_send_tap) {
        g_send_tap(p, length, address, port);
        return true;
    }
    T_udpWrite* w = UDP_I_Set_Write(p, length);
    if (!w) return false;
    return UDP_I_WriteAsync(w, gRFP_Stream, address, port) == 0;
}

bool rfp_send_write(T_udpWrite* w, uint32_t address, uint16_t port)
{
    if (g_send_tap) {
        g_send_tap(w->data, w->length, address, port);
        UDP_I_Return_Write(w);
        return true;
    }
    return UDP_I_WriteAsync(w, gRFP_Stream, address, port) == 0;
}

// A send of a shared buffer: to the tap while one is set, else f's send.
template <class F>
static bool shared_send(const uint8_t* data, uint32_t length, uint32_t address, uint16_t port, F f)
{
    if (!g_send_tap) return f() == 0;
    g_send_tap(data, length, address, port);
    return true;
}

bool rfp_send_mwrite(T_udpWrite* w, const uint8_t* data, uint32_t length, uint32_t address,
                     uint16_t port)
{
    return shared_send(data, length, address, port,
                       [&] { return PIO_Write_MWrite(w, data, length, gRFP_Stream, address, port); });
}

bool rfp_send_mread(T_udpRead* r, const uint8_t* data, uint32_t length, uint32_t address,
                    uint16_t port)
{
    return shared_send(data, length, address, port,
                       [&] { return PIO_Write_MRead(r, data, length, gRFP_Stream, address, port); });
}

void RFP_DT()
{
    RFP_Clear_lControl_Q();
    RPP_I_WriteBDT_Clear_SendQ();
    RFP_Ack_Clear_SendQ();
}

void RFP_Maint(uint32_t)
{
    RFP_BW_I_FillBuckets();
    RFP_BW_Maint();
    RFP_I_User_PT(0);
    RFP_DT();
    const uint32_t now = rfp_now();
    if (!rfp_due(gRFP_Maint_Next, now)) return;
    if (gRFP_Record_begin_session.load() && gRFP_Record_incoming.load()) {
        gRFP_Record_begin_session.store(0);
        RFP_Local_Trigger_SAA();
    }
    RFP_I_ReturnOldReads(200);
    RFP_State_Check();
    RFP_BW_Update_NetStats();
    gRFP_Maint_Next = now + 10;
}

// What the tick walks, and why each empty one leaves it nothing to do:
// sessions hold the access codes, their destinations, requests to repeat,
// announcements to repeat and the destinations' delay queues and rates;
// hops hold the probes, reports and their buckets; network sources expire;
// a bucket (or one waiting to be linked) fills; the control, bulk-data and
// acknowledged-data queues carry the client's work; a recording's start
// waits for its first incoming session; and a receive buffer, local-forward
// record or packet record still held out may be the client's to age and give
// back. The relay's registrations and the stream's returns run on every wake,
// not on the tick, and so do not count.
bool RFP_Idle()
{
    return !gdbSListHead && !gdbNDListHead && !gdbNSListHead && !gBucketListHead &&
           !RFP_BW_LinkPending() && !RFP_Local_ControlQueued() && !RFP_BDT_SendQueued() &&
           gAck_LS.sendq.count.load(std::memory_order_acquire) == 0 &&
           !(gRFP_Record_begin_session.load() && gRFP_Record_incoming.load()) && PIO_AllHome(gRFP_Stream);
}

void RFP_Wake() { PIO_Wake(gRFP_Stream); }
void RFP_TickNow() { PIO_RunNow(gRFP_Stream); }

// Deletes the destinations of ac whose requests stopped; true when any went.
static bool expire_destinations(T_dbAC* ac, uint32_t now)
{
    bool any = false;
    for (T_dbD* d = ac->d_head; d;) {
        T_dbD* next = d->next;
        if (rfp_due(d->expiry, now)) {
            ttp_os_log("REQ timeout for D = %X %u\n", d->d_addr, d->d_port);
            RFP_Delete_dbD(d);
            any = true;
        }
        d = next;
    }
    return any;
}

void RFP_State_Check()
{
    const uint32_t now = rfp_now();
    if (!rfp_due(g_state_check_next, now)) return;
    g_state_check_next = now + 100;
    for (T_dbS* s = gdbSListHead; s;) {
        T_dbS* next_s = s->next;
        for (T_dbAC* ac = s->ac_head; ac;) {
            T_dbAC* next_ac = ac->next;
            if (rfp_due(ac->expiry, now)) {
                ttp_os_log("SAA timeout for S = %X %u\n", s->s_addr, s->s_port);
                if (s->active == ac) {
                    s->active = nullptr;
                    ac->active = 0;
                }
                RFP_Cancel_dbAC(s, ac);
            } else if (expire_destinations(ac, now)) {
                // The session may be gone after this, so the next one was kept.
                RFP_Deleted_D(s, ac);
            } else if (ac->request && rfp_due(ac->req_repeat, now)) {
                RFP_Write_REQ(ac, nullptr);
            }
            ac = next_ac;
        }
        if (!s->ac_head) RFP_Delete_dbS(s);
        else if (s->active && rfp_due(s->saa_repeat, now)) RFP_Write_SAA(s);
        s = next_s;
    }
    for (T_dbNS* ns = gdbNSListHead; ns;) {
        T_dbNS* next = ns->next;
        if (rfp_due(ns->expiry, now)) RFP_Delete_dbNS(ns);
        ns = next;
    }
}

void RFP_Deleted_D(T_dbS* s, T_dbAC* ac)
{
    if (ac->d_count > 1) {
        RFP_ConsolidateREQ(s, ac);
        RFP_Write_REQ(ac, nullptr);
    } else if (ac->d_count == 1) {
        RFP_ConsolidateREQ_Cancel(ac);
        RFP_Write_REQ(ac, ac->d_head);
    } else {
        RFP_Cancel_dbAC(s, ac);
    }
}
