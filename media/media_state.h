// Inside the media glue: what its modules share beyond media_glue.h. Main
// thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "media/media_glue.h"
#include "session/pending_calls.h"

struct T_CC;

// Reassembly of one kind of object from a party (icons, key frames).
struct T_ObjRecv {
    uint32_t total;
    uint32_t received;
    uint16_t last_seq;
    uint16_t message;     // 0: none
    uint8_t kind;         // icon kind, or a key frame's size code
    uint8_t decoded;      // key frames: a frame was decoded
    uint16_t stamp;
};
struct T_AuxRecv : T_ObjRecv {};
struct T_AdtvRecv : T_ObjRecv {};

constexpr uint32_t kVT_IconBytes = 2400;

// What the glue keeps per party beyond T_cP: reassembly, the icon being
// received, the statistics sample. One entry per party record; the party
// pool's records never move, so an entry stays with its record.
struct T_PartyMedia {
    T_cP* owner;
    T_AuxRecv aux;
    T_AdtvRecv adtv;
    uint8_t icon[kVT_IconBytes];
    uint32_t icon_pos;
    bool icon_complete;
    T_RateSample sample;
};
T_PartyMedia* vt_media_of(T_cP* party);

// Party fields the receive thread reads (the private audio test, the
// reflection and recorder flags): the main thread stores them through
// vt_rx_set and the receive thread loads them through vt_rx_get. Relaxed:
// each is a decision of its own, ordered with nothing else.
template <class T>
inline void vt_rx_set(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <class T>
inline T vt_rx_get(T& field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

// The engine's acknowledged-data areas of an SAA and a REQ (net).
void RFP_Ack_InitSAA(uint8_t* saa);
void RFP_Ack_InitREQ(uint8_t* req);

// Call control's view.
bool vt_connected();                  // gCC_Connected; main thread
bool vt_connected_rx();               // the same as the main thread last saw it; any thread
T_CC* vt_cc(const T_cP* party);
int32_t vt_peer_build(const T_cP* party);

// The local SAA (media_announce.cpp).
extern uint8_t* gLocalSAA;
extern uint32_t gLocalSAA_length;
extern uint32_t gLastREQ_CSec;
void VT_Init_SAA();
void VT_Free_SAA();
void VT_RFP_Update_SAAX();
void VT_RFP_ResetSAA_DT(int32_t force);
// Describes the local source again after the allow-recording switch changed,
// and announces it when sending is on.
void VT_RFP_ResetSAA_record();
void VT_RFP_Send_SAA();
uint32_t VT_RFP_Get_Local_SAC();
void VT_RFP_LocalREQ(const uint8_t* req);
void VT_RFP_LocalSAA(const uint8_t* saa, T_cP* party);
void VT_RFP_LocalERR(const uint8_t* err);
void VT_RFP_LocalRCA(const uint8_t* rca);
void VT_RFP_LocalBWR(T_cP* party, const uint8_t* bwr);
void VT_RFP_Update_HR0_valid();
void VT_RFP_ResetREQ_Record(T_cP* party);
void VT_RFP_Send_REQ(T_cP* party);
void VT_RFP_UpdateDefaultRFP_Node(uint32_t address, uint16_t port);
// Reads the extension blocks into the party; false when the packet is cut.
bool VT_RFP_Read_SAAX(const uint8_t* saa, uint32_t length, T_cP* party);
void VT_RFP_SAAX_record(T_cP* party, uint8_t count);

// Party media state (media_party.cpp).
extern T_cP* gPrivate_cP;

extern uint16_t gVT_RFP_max_recv_width;
extern int32_t gVT_RFP_mobile_recv_video;
void vt_party_reset(T_cP* party);
// The private channel as the audio writer sees it (receive thread).
extern std::atomic<uint64_t> g_private_snapshot;
void vt_private_publish();
void VT_RFP_ResetVideoReception(T_cP* party, int32_t full);
void VT_RFP_Update_Mobile_Recv_Video();
bool VT_RFP_Private_Available(T_cP* party);
int32_t VT_RFP_PrivateToCP(T_cP* party);
void VT_RFP_PrivateDT(T_cP* party, uint32_t bit);
void VT_RFP_Public();

// Payloads (media_chat.cpp, media_objects.cpp, media_bulk.cpp).
extern uint16_t gChat_seqNum;
extern bool gURL_recv;
int32_t VT_WriteChat(const char* text, uint8_t flag);
void VT_ReadChat(uint8_t* data, int32_t length, uint16_t seq, T_cP* party, int32_t is_private);
void vt_read_chat_packet(uint16_t type, uint8_t* data, int32_t length, uint16_t seq, T_cP* party);
void VT_Chat_SetStatus(int32_t redraw);
int32_t VT_Chat_GetPublicStatus(char* buffer, int32_t size);
void VT_ReadURL(const uint8_t* data, int32_t length, uint16_t seq, T_cP* party);
void VT_Set_URL_send(bool on);
void VT_Set_URL_recv(bool on);
void VT_AuxRead(const uint8_t* data, int32_t length, uint16_t seq, uint16_t message, T_cP* party);
void VT_AuxRecvInit(T_ObjRecv* state);
bool VT_ADTV_Read(T_ObjRecv* state, const uint8_t* data, int32_t length, uint16_t seq, uint16_t message,
                  T_cP* party, T_VR* record);
void VT_ADTV_RecvInit(T_ObjRecv* state);
void vt_objects_new_session();
int32_t VT_WriteBannerPacket(const uint8_t* banner);
void VT_BannerIdle();
void vt_bulk_start();  // the banner's period starts now
void VT_ReadBannerPacket(const T_localFwd* lf);

// Rates (media_rates.cpp).
extern uint16_t gSendKbpsMax, gSendKbpsMin, gRecvKbpsMax, currentKbps;
extern int32_t g_msec_per_frame, gNextVideoTime;
extern std::atomic<int32_t> gLocal_audioBWThreshold;
extern uint8_t gRecvFPSMax;
void RFP_BW_Set_LocalSendKbps(uint16_t kbps);
void VT_RFP_BW_SetSendKbps(uint16_t kbps);
void VT_RFP_BW_SetRecvKbps(uint16_t kbps);
void VT_RFP_BW_SetSRecvKbps(T_cP* party, uint16_t kbps);
void VT_RFP_SetSendFPS(int32_t fps);
bool VT_BW_SendAudio();
void VT_RFP_InitSRecvRate(T_RecvRate* stats, T_RateSample* sample);
void VT_RFP_UpdateSRecvRate(T_cP* party, T_RecvRate* stats, T_RateSample* sample);
uint32_t vt_now_ms();
