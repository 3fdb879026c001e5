// Connection-control records (T_CC): one per party that can appear in a
// party window, a peer called or calling, a room member, or a recording
// played back. The records come from a fixed pool of 40 and sit on one list,
// newest first. This module owns the pool, the list, the local session
// access code (SAC), the playback pseudo-connections of the recording
// player and the close, disconnect, window-close and reconnect operations
// the party windows call. Main thread only.
#pragma once
#include <cstdint>

#include "core/uc_calls.h"
#include "session/version_record.h"

struct T_cP;
struct T_Uc;

// States of a record.
enum : int16_t {
    kCC_Created = -1,     // no connection yet
    kCC_Free = 0,         // in the pool
    kCC_Closed = 7,       // call ended, the party window may stay open
    kCC_Connected = 8,
    kCC_PlaybackOpen = 11,
    kCC_PlaybackClosed = 12,
    kCC_Connecting = 14,
    kCC_Requested = 15,   // an incoming request is shown
    kCC_Opened = 16,      // a window without a connection (user window, message mode)
};

constexpr int32_t kCCPoolSize = 40;
constexpr int32_t kCCNameMax = 20;

struct T_CC {
    // Endpoints: IPv4 addresses and ports in host order.
    uint32_t local_addr_seen;   // where the peer sees us (initially our public endpoint)
    uint32_t remote_addr;       // where the peer's transport traffic comes from
    uint16_t local_port_seen;
    uint16_t remote_port;
    uint32_t remote_laddr;      // the peer's media-flow endpoint
    uint32_t local_laddr;       // our media-flow endpoint for this party
    uint16_t remote_lport;
    uint16_t local_lport;
    T_CC* next;
    T_CC* prev;
    int16_t state;              // kCC_*
    uint32_t remote_sac;        // the access code the peer gave for media sent to it
    uint32_t remote_laddr_copy;
    uint16_t remote_lport_copy;
    char name[kCCNameMax + 1];
    T_NwXVersU vers;            // the peer's version
    uint8_t answered;           // answered here, a room member, or playback
    uint8_t peer_chat_valid;
    uint8_t peer_chat_key[4];
    uint8_t own_chat_valid;
    uint8_t own_chat_key[4];
    T_cP* cp;
    // Playback (the recording player's).
    uint8_t playback;
    uint8_t pb_byte;
    void* play_file;
    uint32_t pb_value[2];
    void* pb_file_link;
    uint8_t pb_preview_close;   // close the playback after its first picture
    uint8_t export_track;       // its 1-based user in a running movie export; 0 none
    T_Uc* uc;
    // A status text of the call's own, shown in the party window in place of
    // the fixed text of the matching status code. Kind: 1 busy,
    // 2 disconnected, 3 waiting, 4 connected, 5 remote error; 0 none.
    char status_text[64];
    uint8_t status_kind;
};

// The three call settings.
extern uint8_t gCC_Connected;         // some party is connected or a session recording runs
extern uint8_t gCC_Conf_hideButtons;
extern uint8_t gCC_AutoClose;
extern uint8_t gCC_block_private;
extern uint32_t gCC_public_addr;
extern uint16_t gCC_public_port;
extern uint32_t gCC_RFP_LAddr;
extern uint16_t gCC_RFP_LPort;
extern uint32_t gCC_RFP_SAC;
extern T_NwXVers gLocal_nwX_vers;
extern T_NwXUser gLocal_CCX_user_auth;
extern T_CC* gCCListHead;

// settings: hide buttons in conference, close windows automatically, block
// private conversations; null keeps them cleared.
void CC_Init(const uint8_t* settings);
void CC_Set_Settings(const uint8_t settings[3]);
void CC_Shutdown();

uint32_t CC_GetRandom32();
void CC_Set_SAC(uint32_t sac);
void CC_Set_rID(uint32_t address, uint16_t port);
// Draws a new SAC and fetches the public media endpoint again, unless a call
// is live (a record in 8, 14 or 15) or a session recording runs.
void CC_NewSAC_IfIdle();

T_CC* CC_CreateCC(uint32_t address, uint16_t port);
void CC_DeleteCC(T_CC* cc);
T_CC* CC_FindCC(uint32_t address, uint16_t port);
T_CC* CC_FindLogicalD(uint32_t address, uint16_t port);

T_CC* CC_Connected();
bool CC_IsConnected(const T_CC* cc);
bool CC_IsAVF_PB(const T_CC* cc);
void CC_Update_gCC_Connected();
bool CC_CCinMyConf(const T_CC* cc);

// Whether the record carries a call up or under way (8, 14, 15), or its
// contact has a connection: a played party never takes such a record.
inline bool CC_LiveCall(const T_CC* cc)
{
    return cc && (cc->state == kCC_Connected || cc->state == kCC_Connecting || cc->state == kCC_Requested ||
                  uc_live(cc->uc));
}

// Refused (false, the record left as it is) for a live call's record.
bool CC_AVF_PB_Open(T_CC* cc);
void CC_AVF_PB_Close(T_CC* cc);
void CC_AVF_PB_CloseAll();

void CC_ResetConnection(T_CC* cc);
void CC_LocalClose(T_CC* cc, int32_t reason);
void CC_CloseAllConnections();

// The party windows' operations.
void CC_Disconnect(T_cP* party);
void CC_WindowClose(T_cP* party);
void CC_Old_Disconnect(T_cP* party);
void CC_Old_WindowClose(T_cP* party, T_CC* cc);
void CC_Reconnect(T_cP* party);

void CC_Reset_remote_addr(T_CC* cc, uint32_t address, uint16_t port);

// A call's usage figures: bytes sent and received, the party's frames lost
// (begun but never shown) and shown, and two per-mille shares held in a byte
// (at most 255): frames shown of those begun, and frames the local source
// encoded of the pictures it was offered. All 0 without a CC or party.
struct T_CCUsage {
    uint32_t bytes_sent, bytes_received, frames_lost, frames_shown;
    uint8_t party_share, local_share;
};
T_CCUsage CC_com_uu_stats(const T_CC* cc);

// Kept for callers; they do nothing.
void CC_Update_MinVersion();
void CC_Update_Local_LAddrSD(uint32_t address, uint16_t port);
