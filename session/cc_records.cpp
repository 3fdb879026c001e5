// The CC pool and list, the local session access code, playback
// pseudo-connections and the window operations on a party's CC.
#include "session/cc_records.h"

#include <cstring>

#include "core/uc_calls.h"
#include "crypto/party_cipher.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "platform/timebase.h"
#include "session/cc_ops.h"
#include "session/cp_pool.h"
#include "session/pending_calls.h"
#include "session/recording_calls.h"
#include "session/window_calls.h"
#include "video/upper_calls.h"

// 1 while a CC is in kCC_Connected or a recording runs. Requested and connecting calls do not set
// it.
uint8_t gCC_Connected = 0;
uint8_t gCC_Conf_hideButtons = 0;
uint8_t gCC_AutoClose = 0;
uint8_t gCC_block_private = 0;
uint32_t gCC_public_addr = 0;
uint16_t gCC_public_port = 0;
// Starts equal to gCC_public_addr in CC_Init, but CC_NewSAC_IfIdle later refreshes this pair
// alone. New CCs take their local address from the public pair.
uint32_t gCC_RFP_LAddr = 0;
uint16_t gCC_RFP_LPort = 0;
// The local access code. Change it through CC_Set_SAC, which keeps the copies in the user record
// and the media layer equal to it.
uint32_t gCC_RFP_SAC = 0;
T_NwXVers gLocal_nwX_vers{};
T_NwXUser gLocal_CCX_user_auth{};
// Doubly linked, newest CC first. The CCs live in slots of gCC_CC_Pool.
T_CC* gCCListHead = nullptr;

namespace {

T_QU_BuffC gCC_CC_Pool;
bool g_local_user_made = false;   // gLocal_CCX_user_auth exists (CC_Init ran)
// Rounds the slot up to a multiple of 8: a size of 100 gives 107 & ~7 = 104, and 104 stays 104.
constexpr int32_t kCCSlot = (sizeof(T_CC) + 7) & ~7;
// The engine's pseudo-port of a local route: its packets are delivered here.
constexpr uint16_t kLocalRoutePort = 3;

// A request still waiting for an answer counts as live; an opened window and a playback do not.
bool call_live(const T_CC* cc)
{
    return cc->state == kCC_Connected || cc->state == kCC_Connecting || cc->state == kCC_Requested;
}

}  // namespace

// Sets the defaults, then the settings if given, then the engine's address. It needs the engine's
// socket to be open, since RFP_GetEP supplies the local address and port.
void CC_Init(const uint8_t* settings)
{
    gCC_Connected = 0;
    gCC_Conf_hideButtons = gCC_AutoClose = gCC_block_private = 0;
    if (settings != nullptr) CC_Set_Settings(settings);
    CC_Make_Local_nwX_vers(&gLocal_nwX_vers);
    gLocal_CCX_user_auth = T_NwXUser{};
    strcpy(gLocal_CCX_user_auth.name, "Unknown");
    // Must be set before CC_Set_SAC below, which ignores calls while it is false.
    g_local_user_made = true;
    // The engine's socket: its local address and the media port.
    uint32_t address = 0;
    uint16_t port = 0;
    RFP_GetEP(&address, &port);
    gCC_public_addr = gCC_RFP_LAddr = address;
    gCC_public_port = gCC_RFP_LPort = port;
    RFP_Set_LAddr(gCC_RFP_LAddr, gCC_RFP_LPort);
    CC_Set_SAC(0);
    CC_Set_rID(gCC_public_addr, gCC_public_port);
    // The pool is made once, so a repeated CC_Init keeps the existing CCs and their slots.
    if (gCC_CC_Pool.block == nullptr) QU_InitBuffC(&gCC_CC_Pool, kCCSlot, kCCPoolSize);
}

void CC_Set_Settings(const uint8_t settings[3])
{
    gCC_Conf_hideButtons = settings[0];
    gCC_AutoClose = settings[1];
    gCC_block_private = settings[2];
}

// CC_DeleteCC unlinks the head each time, so the loop ends with an empty list. The CCs go before
// the pool because each returns its slot to it.
void CC_Shutdown()
{
    while (gCCListHead != nullptr) CC_DeleteCC(gCCListHead);
    QU_ShutdownBuffC(&gCC_CC_Pool);
    g_local_user_made = false;
}

// Joins two draws, the first in the upper half: 0x1234 and then 0x5678 give 0x12345678.
uint32_t CC_GetRandom32()
{
    uint32_t high = ttp_random();
    return (high << 16) | ttp_random();
}

void CC_Set_SAC(uint32_t sac)
{
    if (!g_local_user_made) return;
    ttp_os_log("!Reset AC\n");
    gLocal_CCX_user_auth.sac = sac;
    gCC_RFP_SAC = sac;
    VT_RFP_Set_Local_SAC(sac);
}

void CC_Set_rID(uint32_t address, uint16_t port)
{
    gLocal_CCX_user_auth.address = address;
    gLocal_CCX_user_auth.port = port;
}

// Renews the local access code and address between calls. A live call's route was set up with the
// current code, and CC_com_close_connect needs that same code to remove it, so any live call or
// recording blocks the change.
void CC_NewSAC_IfIdle()
{
    if (CC_Connected() != nullptr || AVF_Recording()) return;
    CC_Set_SAC(CC_GetRandom32());
    com_get_public_addr(&gCC_RFP_LAddr, &gCC_RFP_LPort);
    RFP_Set_LAddr(gCC_RFP_LAddr, gCC_RFP_LPort);
}

// Returns null when the pool is empty. The slot is reset first, so nothing of its former CC
// remains, and prev is null as the list head needs.
T_CC* CC_CreateCC(uint32_t address, uint16_t port)
{
    void* slot = QU_GetBuffC(&gCC_CC_Pool);
    if (slot == nullptr) return nullptr;
    auto* cc = static_cast<T_CC*>(slot);
    *cc = T_CC{};
    ttp_os_log("Create CC addr port %d %d\n", static_cast<int32_t>(address & 0xFF), static_cast<int32_t>(port));
    // The current and the logical address start equal. CC_Reset_remote_addr later moves only the
    // current one.
    cc->remote_addr = cc->remote_laddr = address;
    cc->remote_port = cc->remote_lport = port;
    cc->local_addr_seen = cc->local_laddr = gCC_public_addr;
    cc->local_port_seen = cc->local_lport = gCC_public_port;
    cc->state = kCC_Created;
    cc->next = gCCListHead;
    if (gCCListHead != nullptr) gCCListHead->prev = cc;
    gCCListHead = cc;
    return cc;
}

// Cuts the CC loose from its contact and party before it leaves the list and returns its slot.
// Pointers to it are dead afterwards.
void CC_DeleteCC(T_CC* cc)
{
    if (cc == nullptr) return;
    // kCC_Free marks a slot already given back; returning it twice would put it in the pool twice.
    if (cc->state == kCC_Free) {
        ttp_os_log("Freeing Free CC\n");
        return;
    }
    CC_com_unlink_uc(cc);
    if (cc->cp != nullptr) av_CM_cP_CloseCP(cc->cp);
    if (cc->prev != nullptr) cc->prev->next = cc->next;
    else gCCListHead = cc->next;
    if (cc->next != nullptr) cc->next->prev = cc->prev;
    cc->next = cc->prev = nullptr;
    cc->state = kCC_Free;
    QU_ReturnBuffC(&gCC_CC_Pool, cc);
}

T_CC* CC_FindCC(uint32_t address, uint16_t port)
{
    if (address == 0) return nullptr;
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next) {
        if (cc->remote_addr == address && cc->remote_port == port) return cc;
    }
    return nullptr;
}

// Searches by the logical address, which stays put when the peer's current address moves. A CC
// made at A and reset to B is found here under A, and by CC_FindCC under B.
T_CC* CC_FindLogicalD(uint32_t address, uint16_t port)
{
    if (address == 0) return nullptr;
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next) {
        if (cc->remote_laddr == address && cc->remote_lport == port) return cc;
    }
    return nullptr;
}

// Returns the newest live CC, or null. Despite its name it also matches requested and connecting
// calls.
T_CC* CC_Connected()
{
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next) {
        if (call_live(cc)) return cc;
    }
    return nullptr;
}

bool CC_IsConnected(const T_CC* cc)
{
    return cc != nullptr && (call_live(cc) || cc->state == kCC_PlaybackOpen);
}

bool CC_IsAVF_PB(const T_CC* cc)
{
    return cc != nullptr && (cc->state == kCC_PlaybackOpen || cc->state == kCC_PlaybackClosed);
}

// A running recording keeps the flag at 1 even with no call connected.
void CC_Update_gCC_Connected()
{
    if (AVF_Recording()) {
        gCC_Connected = 1;
        return;
    }
    gCC_Connected = 0;
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next) {
        if (cc->state == kCC_Connected) gCC_Connected = 1;
    }
}

bool CC_CCinMyConf(const T_CC* cc)
{
    return cc != nullptr && cc->uc != nullptr && com_uc_join_connected(cc->uc);
}

// Turns a CC into a playback of a recorded source. False has two outcomes: after a refusal for a
// live call the CC is untouched, but when no party can be had it has been deleted.
bool CC_AVF_PB_Open(T_CC* cc)
{
    if (cc == nullptr) return false;
    if (CC_LiveCall(cc)) {
        ttp_os_log("CC_AVF_PB_Open refused: the record carries a live call\n");
        return false;
    }
    T_cP* p = cc->cp;
    if (p == nullptr) {
        p = av_CM_cP_OpenCP();
        if (p == nullptr) {
            CC_DeleteCC(cc);
            return false;
        }
    }
    cc->cp = p;
    p->cc = cc;
    cc->playback = 1;
    cc->answered = 1;
    cc->state = kCC_PlaybackOpen;
    // The player hands its packets in from this node's own address and the
    // local-route port: that is the route towards the recorded source (the
    // engine takes packets only from a source's routes, and sends the
    // requests for such a source to the local client); the destination is
    // this node.
    uint32_t own = 0;
    uint16_t media_port = 0;
    RFP_GetEP(&own, &media_port);
    RFP_Set_SDRoute(nullptr, cc->remote_laddr, cc->remote_lport, cc->remote_sac, cc->local_laddr, cc->local_lport,
                    own, kLocalRoutePort, 0, 0);
    VT_RFP_CP_Reset(p, cc->remote_laddr, cc->remote_lport, cc->remote_sac, cc->name);
    p->playback = true;
    ttp_os_log("set CP_RFP_AVF_source\n");
    int32_t allowed = VT_RFP_Access_Dest_Allow(cc->remote_addr, cc->remote_port);
    if (cc->uc != nullptr) com_cc_avf_open(cc->uc, allowed);
    CC_com_adjust_buttons(cc);
    // Modes 12 to 15 are kept; any other is reset to 0, so 14 stays and 7 becomes 0.
    if (p->status_mode < 12 || p->status_mode > 15) p->status_mode = 0;
    if (p->window_open) {
        av_UI_CPWindow_AdjustStatusText(p);
        CC_com_adjust_buttons(cc);
    } else {
        av_UI_CPWindow_Open(p);
    }
    return true;
}

void CC_AVF_PB_Close(T_CC* cc)
{
    if (cc != nullptr && cc->state == kCC_PlaybackOpen) CC_LocalClose(cc, 9);
}

void CC_AVF_PB_CloseAll()
{
    T_CC* next = nullptr;
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = next) {
        // Read before the close, so the walk does not depend on this CC afterwards.
        next = cc->next;
        CC_AVF_PB_Close(cc);
    }
}

// The video pipeline's view of a party's CC.
T_Uc* CC_cP_Contact(T_cP* party)
{
    return (party != nullptr && party->cc != nullptr) ? party->cc->uc : nullptr;
}

// Reading the mark clears it, so one preview close is reported once.
bool CC_AVF_PB_TakePreviewClose(T_cP* party)
{
    if (party == nullptr || party->cc == nullptr || !party->cc->pb_preview_close) return false;
    party->cc->pb_preview_close = 0;
    return true;
}

void CC_AVF_PB_Close(T_cP* party)
{
    if (party != nullptr) CC_AVF_PB_Close(party->cc);
}

// Brings the party back in line with its CC after the addresses or keys change: media source,
// private setting, access and chat ciphers.
void CC_ResetConnection(T_CC* cc)
{
    if (cc == nullptr || cc->cp == nullptr) return;
    T_cP* p = cc->cp;
    VT_RFP_CP_Reset(p, cc->remote_laddr, cc->remote_lport, cc->remote_sac, cc->name);
    // An answered call keeps its private setting even while private chat is blocked.
    if (gCC_block_private && !cc->answered) {
        p->sw_private = false;
        p->accepts_private = false;
        CC_com_adjust_buttons(cc);
    }
    VT_RFP_Access_Dest_Allow(cc->remote_addr, cc->remote_port);
    T_QdhKeys keys{};
    // Sending uses the peer's chat key and receiving uses our own, so each direction is switched
    // on by its own valid flag.
    ENC_QDH_Set_Encrypt(&keys, cc->peer_chat_valid, cc->peer_chat_key);
    ENC_QDH_Set_Decrypt(&keys, cc->own_chat_valid, cc->own_chat_key);
    p->send_cipher_on = keys.send_flag;
    memcpy(p->send_key, keys.send_key, 4);
    p->recv_cipher_on = keys.recv_flag;
    memcpy(p->recv_key, keys.recv_key, 4);
}

// A call with a contact is ended through the contact, with reasons 9 and 8 passed on as two flags.
// Only an open playback is taken down here, with or without a contact.
void CC_LocalClose(T_CC* cc, int32_t reason)
{
    if (cc == nullptr) return;
    // A call that has ended stays as it ended: the engine's error about it
    // can come after the peer's own end, whose reason the window shows.
    if (cc->uc != nullptr && cc->state == kCC_Closed) return;
    if (cc->uc != nullptr && cc->state != kCC_PlaybackOpen) {
        com_cc_close_connect(cc->uc, reason == 9, reason == 8);
        return;
    }
    cc->answered = 0;
    if (cc->state == kCC_Closed || cc->state == kCC_PlaybackClosed) return;
    ttp_os_log("close connection\n");
    if (cc->state != kCC_PlaybackOpen) return;
    // Set before the player is stopped, so a repeated close during the teardown returns early.
    cc->state = kCC_PlaybackClosed;
    if (cc->uc != nullptr) AVF_Stop_Playout(com_cc_avf_close(cc->uc));
    else AVF_Stop_Playout(0);
    // One route is removed, because CC_AVF_PB_Open set up only this one.
    RFP_Remove_SDRoute(cc->remote_laddr, cc->remote_lport, cc->remote_sac, cc->local_laddr, cc->local_lport);
    T_cP* p = cc->cp;
    if (p == nullptr) return;
    CC_save_last_picture(cc);
    CC_com_adjust_buttons(cc);
    VT_StopReceive(p);
    VT_RFP_Reflect_cP(p, false);
    // The reason becomes the window's status mode, except that mode 12 is kept.
    if (p->status_mode != 12) p->status_mode = static_cast<int16_t>(reason);
    av_UI_CPWindow_AdjustStatusText(p);
    CC_com_adjust_buttons(cc);
}

// Ends connected calls and open playbacks; requested and connecting calls are left as they are.
void CC_CloseAllConnections()
{
    T_CC* next = nullptr;
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = next) {
        next = cc->next;
        if (cc->state == kCC_Connected || cc->state == kCC_PlaybackOpen) CC_LocalClose(cc, 9);
    }
    VT_RFP_SetSendRecvStatus(0, 0);
}

void CC_Disconnect(T_cP* party)
{
    if (party == nullptr || party->cc == nullptr) return;
    T_CC* cc = party->cc;
    if (cc->uc == nullptr) {
        CC_Old_Disconnect(party);
        return;
    }
    // Playback has no peer to tell, so it closes locally; a call goes through its contact.
    if (cc->state == kCC_PlaybackOpen) CC_LocalClose(cc, 9);
    else com_cc_close_connect(cc->uc, 0, 0);
}

void CC_Old_Disconnect(T_cP* party)
{
    ttp_os_log("CC_Old_Disconnect\n");
    T_CC* cc = party->cc;
    if (!CC_IsConnected(cc)) return;
    if (!CC_CCinMyConf(cc)) {
        CC_LocalClose(cc, 9);
        return;
    }
    av_OS_CP_CloseWindow(party, 0);
    VT_RFP_SyncREQ_UI(party);
    VT_RFP_ResetREQ_DT(party);
}

// A party without a CC is simply closed, and a CC without a contact takes the older path.
// Otherwise the window is closed first, then a playback if one is open, and last the contact is
// told.
void CC_WindowClose(T_cP* party)
{
    if (party == nullptr) return;
    T_CC* cc = party->cc;
    if (cc == nullptr) {
        av_CM_cP_CloseCP(party);
        return;
    }
    if (cc->uc == nullptr) {
        CC_Old_WindowClose(party, cc);
        return;
    }
    av_OS_CP_CloseWindow(party, 0);
    if (cc->state == kCC_PlaybackOpen) CC_LocalClose(cc, 9);
    // A non-zero result ends the work here; the other parties' requests are not refreshed.
    if (com_cc_close_connect(cc->uc, 1, 0)) return;
    av_OS_CP_CompositeSetResolution(party);
    // The party may be gone with its CC; the requests of the others change.
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        VT_RFP_SyncREQ_UI(p);
        VT_RFP_ResetREQ_DT(p);
    }
}

void CC_Old_WindowClose(T_cP* party, T_CC* cc)
{
    ttp_os_log("CC_Old_WindowClose\n");
    if (cc->state == kCC_Closed || cc->state == kCC_PlaybackClosed) {
        // Deleting the CC closes its party as well.
        CC_DeleteCC(cc);
        return;
    }
    av_OS_CP_CloseWindow(party, 0);
    CC_LocalClose(cc, 9);
    av_CM_cP_CloseCP(party);
}

// For a closed playback this opens its file again; in any other state it calls the contact, if
// there is one.
void CC_Reconnect(T_cP* party)
{
    if (party == nullptr || party->cc == nullptr) return;
    T_CC* cc = party->cc;
    if (cc->state == kCC_PlaybackClosed) AVF_OpenPlayFile(static_cast<T_AvFile*>(cc->play_file), 0);
    else if (cc->uc != nullptr) com_connect_uc(cc->uc);
}

namespace {

// Ten times part over a hundredth of whole: a per-mille share, held in a byte.
uint8_t per_mille(uint32_t part, uint32_t whole)
{
    uint32_t hundredth = whole / 100;
    // A whole below 100 gives 0, which also avoids dividing by zero.
    if (hundredth == 0) return 0;
    // The product is taken in 64 bits so a large part cannot overflow. 200 of 1,000 gives 2,000 /
    // 10 = 200; results above 255 are held at 255.
    uint64_t v = uint64_t{part} * 10 / hundredth;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

T_CCUsage CC_com_uu_stats(const T_CC* cc)
{
    T_CCUsage u{};
    if (cc == nullptr || cc->cp == nullptr) return u;
    T_cP* party = cc->cp;
    const T_RecvRate* local = VT_RFP_Local_Stats();
    uint32_t begun = VT_RFP_CP_FramesBegun(party);
    u.bytes_sent = local ? local->bytes : 0;
    u.bytes_received = party->recv.bytes;
    // The counts are unsigned, so without the test more frames finished than begun would wrap to a
    // huge loss.
    u.frames_lost = begun > party->recv.frames ? begun - party->recv.frames : 0;
    u.frames_shown = party->recv.frames;
    u.party_share = per_mille(party->recv.frames, begun);
    // The local source counts an interval per frame it encoded after the first.
    u.local_share = local ? per_mille(local->interval_count, local->frames_offered) : 0;
    return u;
}

// Moves only the current address. The logical address stays, so the media routes and
// CC_FindLogicalD still match.
void CC_Reset_remote_addr(T_CC* cc, uint32_t address, uint16_t port)
{
    if (cc == nullptr || (address == cc->remote_addr && port == cc->remote_port)) return;
    ttp_os_log("Reset_remote old new %x %d %x %d\n", cc->remote_addr, static_cast<int32_t>(cc->remote_port), address,
               static_cast<int32_t>(port));
    cc->remote_addr = address;
    cc->remote_port = port;
}

void CC_Update_MinVersion() {}
void CC_Update_Local_LAddrSD(uint32_t, uint16_t) {}
