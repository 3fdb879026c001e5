// The media flow engine's tables and the calls its control-plane modules
// share: which sources exist (dbS), which sessions of each are announced
// (dbAC), which destinations requested them (dbD), the next hops the engine
// sends to (dbND) and hears from (dbNS), and the static routes of the local
// client (dbSDR). Every record comes from a fixed pool made at start-up and
// lives in a doubly linked list; only the receive thread touches them (tests
// drive the same calls from their one thread). Times are centiseconds since
// the time base started, compared by signed difference.
#pragma once
#include <atomic>
#include <cstdint>

#include "net/rfp_adt.h"
#include "net/rfp_buckets.h"
#include "net/rfp_format.h"

struct T_PioStream;
struct T_udpWrite;
struct T_dbS;
struct T_dbAC;
struct T_dbD;

enum : uint32_t {
    kRFP_DefaultPort = 9940,
    kRFP_PoolS = 20, kRFP_PoolAC = 20, kRFP_PoolD = 20, kRFP_PoolND = 40, kRFP_PoolNS = 40,
    kRFP_PoolSDR = 48, kRFP_PoolRCA = 20, kRFP_PoolCons = 20,
    kRFP_LocalPort = 1,    // with the own address: the local client
    kRFP_LocalRoute = 3,   // a route with this port leads to the local client
    kRFP_NSLife = 6000,    // cs a network source lives after its last datagram
    kRFP_LocalSLife = 12000, kRFP_LocalDLife = 24000, kRFP_NewSessionLife = 192000,
    kRFP_ConsTails = 1368, // bytes a consolidated request may reach
    kRFP_ReadBuffers = 200,
    kRFP_RestMs = 200,     // the tick's wait while the engine is idle
};

struct T_dbND {
    T_dbND* next;
    T_dbND* prev;
    uint32_t address;
    uint16_t port;
    uint8_t forwarding;   // the engine forwards data to this hop
    uint8_t local;        // the hop is the local client
    uint8_t valid;
    uint16_t refs;        // dbD and dbAC records pointing here
    uint32_t bytes_sent;
    T_NDBW bw;
};

struct T_dbNS {
    T_dbNS* next;
    T_dbNS* prev;
    uint32_t address;
    uint16_t port;
    uint32_t expiry;
    uint32_t bytes;         // received, for the receive reports
    uint32_t last_arrival;
    uint32_t stat_snapshot; // bytes at the last statistics pass
};

struct T_dbSDR {
    T_dbSDR* next;
    T_dbSDR* prev;
    uint32_t s_addr;
    uint16_t s_port;
    uint16_t d_port;
    uint32_t d_addr;
    uint32_t ac;
    uint32_t rs_addr;     // route towards S
    uint16_t rs_port;
    uint16_t rd_port;     // route towards D
    uint32_t rd_addr;
    T_PioStream* stream;  // local stream feeding D (playback), or none
};

// An RCA being built for a session: 16 bytes of head and five destinations.
struct T_RcaRec {
    T_RcaRec* link;
    uint8_t pkt[kRCA_Dests + kRCA_MaxDests * kRCA_DestSize];
};

struct T_ConsReq {
    T_ConsReq* link;
    uint8_t pkt[kRFP_MaxPacket];
};

struct T_dbD {
    T_dbD* next;
    T_dbD* prev;
    T_dbD* ring;          // next in the session's round-robin ring
    T_dbAC* owner;
    uint32_t d_addr;
    uint16_t d_port;
    uint16_t rd_port;     // route towards D (0 until learned)
    uint32_t rd_addr;
    uint32_t drac;        // D-route correlator
    uint32_t s_addr;      // the source as the request named it
    uint16_t s_port;
    uint16_t sr_port;     // route towards S (0 until learned)
    uint32_t sr_addr;
    uint32_t srac;        // S-route correlator
    uint32_t sr_first, sr_last;
    uint8_t local_d, local_s;
    T_PioStream* stream;  // static route's local stream towards D
    T_dbND* sender_nd;
    T_dbND* d_nd;         // hop of the route towards D
    uint32_t req_addr;    // the neighbour the request came from
    uint16_t req_port;
    uint16_t req_len;     // stored request length
    uint32_t expiry;
    uint32_t mask_force, mask_req, mask_allowed;
    uint8_t req[kRFP_MaxPacket];
    T_SDBW bw;
    T_AckD adt;
};

struct T_dbAC {
    T_dbAC* next;
    T_dbAC* prev;
    T_dbS* owner;
    uint32_t ac;
    T_dbD* d_head;
    T_dbD* d_tail;
    T_dbD* cursor;
    uint32_t r_addr;      // dbAC_RAddr: route towards S
    uint16_t r_port;
    uint16_t reqdst_port; // REQDst
    uint32_t reqdst_addr;
    T_dbND* reqdst_nd;
    uint16_t d_count;
    uint8_t active;
    uint8_t avail;        // dbAC_avail: the latest announcement was addressed here
    uint8_t request;      // dbAC_request: the session consolidates
    uint8_t request_adt;
    uint8_t multiple_s;   // dbAC_multipleS
    uint16_t rca_len;
    T_RcaRec* rca;
    T_ConsReq* cons;
    uint32_t req_repeat;
    uint32_t reqs_sent;
    uint32_t expiry;
    uint32_t budget[4];   // bulk-data delay budgets by class
    T_AckAC adt;
};

struct T_dbS {
    T_dbS* next;
    T_dbS* prev;
    uint32_t s_addr;
    uint16_t s_port;
    uint16_t lreq_port;   // local requester
    uint32_t lreq_addr;
    uint32_t faddr[4];    // forwarding addresses, most recently used first
    uint16_t fport[4];
    uint8_t local;
    uint8_t last_change;
    uint8_t key[16];
    uint8_t key_set;
    T_dbAC* active;
    T_dbAC* ac_head;
    uintptr_t handle;     // the local client's handle for this source
    uint32_t saa_repeat;
    uint8_t saa[kRFP_MaxPacket];  // stored announcement; header word 0: none
};

// Engine state.
extern T_PioStream* gRFP_Stream;
// Set at start-up, before any neighbour knows it; read by the receive thread.
extern std::atomic<uint16_t> gRFP_port;
// Packet sizes: set by the receive thread's bandwidth maintenance, read by
// the client's writers on the main thread.
extern std::atomic<uint32_t> gRFP_BDT_packet_size, gRFP_transmit_packet_size;
extern uint32_t gRFP_Maint_Next;
extern T_dbS* gdbSListHead;
extern T_dbND* gdbNDListHead;
extern T_dbNS* gdbNSListHead;
extern T_dbSDR* gdbSDRListHead;
// Written by the main thread, read by the receive thread: address in the
// high word, port in the low one.
extern std::atomic<uint64_t> gREQ_RFPNodeAA;
extern std::atomic<uint64_t> gRFP_LAA;

// Start-up and shutdown (main thread, with no receive thread running).
int32_t RFP_Init(uint16_t port);
void RFP_ShutdownBegin();
void RFP_Shutdown();
// The tables, pools and queues without a packet stream: RFP_Init's first
// half, used alone by a build that drives the engine from one thread.
int32_t RFP_Init_Tables(uint16_t port);
void RFP_Shutdown_Tables();
// RFP_Init's second half: the engine's packet stream on *port (0: one the
// system chooses, written back) with its receive thread, and the relay tables.
int32_t RFP_Init_Stream(uint16_t* port);
bool RFP_GetEP(uint32_t* address, uint16_t* port);
void RFP_GetNetCounts(int32_t* reads, int32_t* writes, int32_t* zero1, int32_t* zero2,
                      int32_t* local_fwd);
void RFP_DT();
void RFP_Maint(uint32_t now_ms);
// Receive thread: true when the 10-ms tick has nothing to do, so that it may
// wait kRFP_RestMs instead.
bool RFP_Idle();
// Any thread, after handing the engine work its tick must see (a control
// record, data to send, a recording's start): a resting tick resumes at once.
void RFP_Wake();
// Any thread: the 10-ms tick runs at once and keeps its period from then on
// (a sender whose work comes on its own 10-ms beat puts the tick in step).
void RFP_TickNow();
void RFP_State_Check();
void RFP_Deleted_D(T_dbS* s, T_dbAC* ac);
void RFP_SetDefaultRFP_Node(uint32_t address, uint16_t port);
void RFP_Set_LAddr(uint32_t address, uint16_t port);

// Tables.
// Free records of the RCA, dbD, consolidated-request, dbAC, dbS, dbND and
// dbNS pools, in that order.
void rfp_pool_free(int32_t out[7]);
T_dbS* RFP_Create_dbS(uint32_t address, uint16_t port);
void RFP_Delete_dbS(T_dbS* s);
T_dbS* RFP_Find_dbS(uint32_t address, uint16_t port);
T_dbS* RFP_Find_LocalS();
T_dbAC* RFP_Create_dbAC(T_dbS* s, uint32_t ac);
void RFP_Delete_dbAC(T_dbAC* ac);
T_dbAC* RFP_Find_dbAC(T_dbS* s, uint32_t ac);
T_dbD* RFP_Create_dbD(T_dbAC* ac, const uint8_t* req, uint32_t address, uint16_t port,
                      T_PioStream* stream);
void RFP_Delete_dbD(T_dbD* d);
T_dbD* RFP_Find_dbD(T_dbAC* ac, uint32_t address, uint16_t port);
T_dbND* RFP_Create_dbND(uint32_t address, uint16_t port);
void RFP_Delete_dbND(T_dbND* nd);
T_dbND* RFP_Find_dbND(uint32_t address, uint16_t port);
// Drops one reference; the hop goes with its last.
void RFP_Release_dbND(T_dbND* nd);
T_dbNS* RFP_Create_dbNS(uint32_t address, uint16_t port);
void RFP_Delete_dbNS(T_dbNS* ns);
T_dbSDR* RFP_Create_dbSDR(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                          uint16_t d_port);
void RFP_Delete_dbSDR(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                      uint16_t d_port);
T_dbSDR* RFP_Find_dbSDR(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                        uint16_t d_port);
T_dbSDR* RFP_Find_dbSDR_P(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                          uint16_t d_port);
void RFP_Find_dbSDR_Debug(uint32_t s_addr, uint16_t s_port, uint32_t d_addr, uint16_t d_port);
bool RFP_IsLocalSource(uint32_t address, uint16_t port);
bool RFP_IsLocalDest(uint32_t address, uint16_t port);
T_dbSDR* RFP_Valid_D(const uint8_t* req);
T_dbSDR* RFP_Valid_D_Set(const uint8_t* req, uint32_t r_addr, uint16_t r_port);
bool RFP_FAddr_Get(T_dbS* s, uint32_t address, uint16_t port);
void RFP_FAddr_Set(T_dbS* s, uint32_t address, uint16_t port);

// Announcements.
void RFP_Write_SAA(T_dbS* s);
void RFP_Write_SAA_ToD(T_dbS* s, T_dbD* d);
void RFP_Cancel_dbAC(T_dbS* s, T_dbAC* ac);
void RFP_Cancel_S(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                  uint16_t d_port, uint32_t to_addr, uint16_t to_port);
void RFP_BeginForwarding(T_dbAC* ac);
void RFP_AVF_AdjustSAA(uint8_t* saa, bool local);

// Requests, routes and cancels.
bool RFP_RegisterREQ(uint8_t* req, uintptr_t handle, uint32_t address, uint16_t port,
                     const uint8_t* key, T_dbS** out_s, T_dbAC** out_ac, T_dbD** out_d);
void RFP_ForwardREQ(T_dbS* s, T_dbAC* ac, T_dbD* d);
void RFP_Write_REQ(T_dbAC* ac, T_dbD* d);
void RFP_REQ_Copy(T_dbD* d, const uint8_t* req);
void RFP_Update_dbS_Local(T_dbS* s);
void RFP_ConsolidateREQ(T_dbS* s, T_dbAC* ac);
uint16_t RFP_ConsolidateREQ_Rate(T_dbAC* ac);
void RFP_ConsolidateREQ_Cancel(T_dbAC* ac);
void RFP_SetREQDst(T_dbS* s, T_dbAC* ac);
bool RFP_Set_S_RAddr(T_dbS* s, T_dbAC* ac, T_dbD* d);
void RFP_Set_DDest(T_dbS* s, T_dbAC* ac, T_dbD* d);
void RFP_Set_dbND(T_dbD* d, bool forwarding);
// Once both routes of a destination are known, every stream is allowed.
void rfp_allow_all(T_dbD* d);
void RFP_InitRCA(T_dbAC* ac);
void RFP_AddToAC_RCA(T_dbAC* ac, uint32_t address, uint16_t port);
void RFP_RemoveREQD_FromRCA(T_dbAC* ac);
void RFP_FreeRCA(T_dbAC* ac);
void RFP_ProcessRCA_Local(const uint8_t* rca);
// A 24-byte RCA cancelling one destination, without requests.
void rfp_put_rca1(uint8_t* p, uint16_t s_port, uint32_t s_addr, uint32_t ac, uint32_t d_addr,
                  uint16_t d_port);

// Errors and route set-up.
void RFP_Write_ERR(const uint8_t* head, uint32_t to_addr, uint16_t to_port, uint8_t code);
void rfp_write_err(const T_RFP_Err& e, uint32_t to_addr, uint16_t to_port);
void RFP_Write_SLR(uint8_t type, uint32_t to_addr, uint16_t to_port, uint32_t s_addr,
                   uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port,
                   uint32_t correlator, uint32_t r_addr, uint16_t r_port);
void RFP_ProcessERR_Local(const uint8_t* err);
void RFP_ProcessSLR_Local(const uint8_t* slrs, uint32_t length, T_PioStream* stream);

// Engine side of the local control interface.
void RFP_Clear_lControl_Q();
void RFP_RFP_ToLocal(const uint8_t* packet, uintptr_t handle, uint8_t record);
void RFP_Local_Trigger_SAA();

// Sends one control packet to a neighbour from a send buffer; false when no
// buffer was free or the stream is gone. Receive thread.
bool rfp_send(const uint8_t* p, uint32_t length, uint32_t address, uint16_t port);
// Where the engine's datagrams go instead of the socket while set (a test's
// neighbours); receive thread.
typedef void (*T_RfpSendTap)(const uint8_t* p, uint32_t length, uint32_t address, uint16_t port);
void RFP_SetSendTap(T_RfpSendTap tap);
// Sends a filled send buffer the same way, which it always disposes of.
bool rfp_send_write(T_udpWrite* w, uint32_t address, uint16_t port);

// Sends bytes of a buffer that several destinations share (a send buffer
// under PIO_Write_MWrite_Init, a receive buffer under PIO_Write_MRead_Init)
// the same way.
struct T_udpRead;
bool rfp_send_mwrite(T_udpWrite* w, const uint8_t* data, uint32_t length, uint32_t address,
                     uint16_t port);
bool rfp_send_mread(T_udpRead* r, const uint8_t* data, uint32_t length, uint32_t address,
                    uint16_t port);

// Visits every destination of the session once, starting at its ring
// cursor, and moves the cursor on by one; f may not delete destinations.
template <class F>
void rfp_each_destination(T_dbAC* ac, F f)
{
    T_dbD* start = ac->cursor;
    if (!start) return;
    T_dbD* d = start;
    do {
        T_dbD* next = d->ring;
        f(d);
        d = next;
    } while (d && d != start);
    if (ac->cursor == start) ac->cursor = start->ring;
}

// Engine time in centiseconds; true once t has come.
uint32_t rfp_now();
inline bool rfp_due(uint32_t t, uint32_t now) { return static_cast<int32_t>(now - t) >= 0; }
// The own address and the engine's port: the node itself.
bool rfp_is_self(uint32_t address, uint16_t port);
bool rfp_is_client(uint32_t address, uint16_t port);  // (own address, 1)
