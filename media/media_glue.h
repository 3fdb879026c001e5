// The media glue: the client's side of the media flow engine. It starts and
// stops the engine, describes the local source (T_LocalRFP), ties each
// connected party to the streams the engine delivers for it through a table
// of 32 RFP users (slot = id & 31), hands received packets from the engine's
// receive thread to the main thread and runs the media maintenance of the
// main loop. Everything runs on the main thread except the hooks the engine
// calls on its receive thread (net/client_calls.h) and the audio payload
// writers (audio/upper_calls.h), which take no lock and allocate nothing.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/queue.h"
#include "video/party.h"

struct T_localFwd;

// Stream-mask bits of announcements, requests and packets.
enum : uint32_t {
    kVT_Chat = 0x80000000u,     // ADT stream 0
    kVT_Aux = 0x40000000u,      // ADT stream 1: icons; every REQ and SAA sets it
    kVT_Video = 0x20000000u,    // ADT stream 2: key frames
    kVT_URL = 0x10000000u,      // ADT stream 3
    kVT_PrivateOK = 0x00400000u,
    kVT_Private2 = 0x00200000u,
    kVT_Private1 = 0x00100000u,
    kVT_Banner = 0x00001000u,
    kVT_160 = 0x00000200u,
    kVT_Audio = 0x00000100u,
    kVT_Imp01 = 0x00000040u,
    kVT_640 = 0x00000020u,
    kVT_320 = 0x00000010u,
    kVT_Imp2 = 0x00000004u,
    kVT_Imp3 = 0x00000001u,
    kVT_VideoGroup = 0x2001EEFFu,
    kVT_AudioGroup = 0x00300100u,
    kVT_PrivateChannels = 0x00300000u,
};

// Start-up settings; every field may be 0 (and the record absent).
struct T_PioReturnCounts;

struct T_VtRfpInit {
    uint32_t option;
    uint16_t port;
    uint16_t recv_kbps;
    uint16_t send_kbps;
};

// Receive statistics the glue samples every 5 s (the pipeline's counters
// live in T_RecvRate of the party).
struct T_RateSample {
    uint32_t sample_cs;
    uint32_t bytes_at;
    uint32_t frames_at;
    int16_t kbps;
    uint16_t fps;
    uint16_t req_fps;
};

// The local source as the receivers see it.
struct T_LocalRFP {
    uint32_t requested_mask;
    uint32_t offered_mask;
    uint32_t default_dest_mask;
    uint8_t send_enabled, recv_enabled;
    bool audio_requested, audio_offered;
    bool video_requested, video_offered;
    bool hr0_allowed;                 // 80x60 may be sent
    bool req_160, reserved;
    bool req_320, hr_send;
    bool req_640, send_640;
    bool half_res;
    bool chat_requested, chat_offered;
    bool url_requested, url_send;
    bool banner_requested, banner_offered;
    uint8_t record_allowed;
    uint32_t next_saa_cs;
    T_RecvRate stats;
    T_RateSample sample;
    uint8_t data_key[16];
    const uint8_t* data_key_ptr;      // null while the local media is clear
};

// One of the 32 RFP users. The main thread writes the slot; the receive
// thread reads party and id and only ever appends to the video queue. The
// receive thread's own fields sit on a line of their own, so that its
// per-record writes never pull the slot's read-mostly line or the queue's
// consumer side away from the main thread. There is one receive thread:
// it alone writes in_use and rx_bytes, which lets both go without a locked
// add.
struct T_RfpUser {
    std::atomic<int32_t> id{0};
    std::atomic<T_cP*> party{nullptr};
    T_QU_Q video_q;
    alignas(64) std::atomic<uint32_t> arrival_cs{0};
    std::atomic<uint32_t> rx_bytes{0};     // bytes received under the id, only ever growing
    std::atomic<uint32_t> rx_frames{0};    // frames started (receive thread) or key frames (main)
    std::atomic<int32_t> in_use{0};        // 1 while the receive thread is inside the slot
    uint32_t rx_bytes_taken = 0;           // main thread: rx_bytes already added to the party
};

extern T_LocalRFP* gLocal_RFP;
extern std::atomic<T_RfpUser*> gVT_RFP_CP_User;     // published whole; the receive thread reads it
extern int32_t gVT_RFP_User;
extern uint32_t gVT_RFP_SAddr;
extern std::atomic<uint16_t> gVT_RFP_SPort;        // the audio writers read it on the receive thread
extern T_QU_Q gLocal_localFwd_DeferQ;
extern std::atomic<bool> g_localFwd_DeferQ_inUse;
extern std::atomic<bool> gVT_RFP_maint_inprog;
extern std::atomic<uint32_t> gVT_RFP_idle_next_cs;  // cs; written by the main thread
extern std::atomic<uint32_t> gVT_RFP_videoQ_csec;
extern bool gGotREQ;
extern std::atomic<uint32_t> gLastAudioTime;
extern uint32_t gPacketDelivered;
extern bool gVideo_AutoOpen;

// Centiseconds since start-up (the media clock).
uint32_t vt_now_cs();

// Start-up and shutdown. VT_RFP_Init starts the engine's tables, the glue,
// then the engine's stream, and leaves errno as the stream's start left it.
// VT_RFP_Init_Glue is the glue alone on the engine's tables, before its
// stream opens (the receive thread reads what it makes), or on no engine in
// tests; VT_RFP_Init_Port takes the stream's port once it is open.
// VT_RFP_Shutdown_Stream ends the receive thread (a program that stops the
// transport stops it first), VT_RFP_Shutdown the rest after it, writing the
// stream's counts of buffers lent and given back into *returned when it is
// given, once every buffer that can come back has; VT_RFP_Shutdown_Glue is
// the glue alone.
void VT_RFP_Init(const T_VtRfpInit* settings);
void VT_RFP_Shutdown(T_PioReturnCounts* returned = nullptr);
void VT_RFP_Init_Glue(const T_VtRfpInit* settings);
void VT_RFP_Init_Port();
void VT_RFP_Shutdown_Stream();
void VT_RFP_Shutdown_Glue();

void VT_RFP_User_Init();
void VT_RFP_User_Shutdown();
void VT_RFP_User_New(T_cP* party);
void VT_RFP_User_Delete(T_cP* party);
T_cP* VT_RFP_User_Find(int32_t id);
T_QU_Q* VT_RFP_User_cP_vQ(T_cP* party);
T_RfpUser* vt_user_of(const T_cP* party);                  // main thread
// The bytes the receive thread counted under the user since the last call
// (main thread).
uint32_t vt_user_take_bytes(T_RfpUser* u);

T_cP* VT_GetCP_FromRID(uint32_t address, uint16_t port);
T_cP* VT_GetCP_FromS(uint32_t address, uint16_t port);

void VT_RFP_Schedule_Maint();
void VT_RFP_DK_PT(int32_t t);
void VT_RFP_Maint();
void VT_RFP_LocalMaint();
void VT_ReadPackets();
void VT_Video_ReadPackets();
void VT_Ack_ReadPackets();
void VT_RFP_ReadPackets();
int32_t VT_RFP_LocalNewSession(uint32_t ac);
struct T_AdtvRecv;
bool VT_RFP_ProcADTV(const uint8_t* packet, T_AdtvRecv* state, T_VR* record);
int32_t VT_LocalDefer_Pending();
int32_t VT_RFP_VPlay_SetDefer(int32_t value);

// One acknowledged-data packet for a party (the drain's dispatch).
void vt_dispatch_adt(const uint8_t* packet, T_cP* party);
