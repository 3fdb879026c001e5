// Call-control operations on a contact's CC and its party window.
#include "session/cc_ops.h"

#include <cstdio>
#include <cstring>

#include "core/uc_calls.h"
#include "crypto/party_cipher.h"
#include "crypto/sec_wipe.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "platform/log.h"
#include "session/app_calls.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/pending_calls.h"
#include "session/recording_calls.h"
#include "session/send_message.h"
#include "session/window_calls.h"
#include "video/vp_icons.h"
#include "video/vp_pipeline.h"
#include "video/vp_records.h"

namespace {

// The local media sender's copy of the data key.
uint8_t g_send_key[16];
// Says whether g_send_key holds a key in use. CC_com_rfp_encrypt_key goes by this flag and not by
// the key bytes.
bool g_send_key_on = false;

// Button index of the URL switch in the party window and participant list.
constexpr int32_t kUrlButton = 5;

// Keeps the CC and its party under the same name, cut to fit each buffer. A null name leaves both
// as they are.
void set_names(T_CC* cc, T_cP* p, const char* name)
{
    if (name == nullptr) return;
    snprintf(cc->name, sizeof cc->name, "%s", name);
    snprintf(p->name, sizeof p->name, "%s", name);
}

// Makes the chat key once per CC. Opening the same CC again keeps the first key, which
// CC_ResetConnection uses as the receiving key.
void make_own_chat_key(T_CC* cc)
{
    if (cc->own_chat_valid) return;
    ENC_QDH_GetNewKey(cc->own_chat_key, sizeof cc->own_chat_key);
    cc->own_chat_valid = 1;
}

// Stores the mode and text without redrawing; CC_com_set_status does that afterwards. Null text is
// stored as an empty string.
void set_status_text(T_cP* p, int16_t mode, const char* text)
{
    p->status_mode = mode;
    snprintf(p->status_text, sizeof p->status_text, "%s", text != nullptr ? text : "");
}

// A new CC with a party linked both ways, or null (the half-made CC is
// deleted).
T_CC* new_cc_with_party(T_Uc* uc, const char* name)
{
    // The address is still unknown, so the CC starts at 0:0. CC_FindCC cannot find it until
    // CC_com_set_remote_addr gives it a real one.
    T_CC* cc = CC_CreateCC(0, 0);
    if (cc == nullptr) {
        ttp_os_log("could not get cc to begin connection\n");
        return nullptr;
    }
    if (name != nullptr) snprintf(cc->name, sizeof cc->name, "%s", name);
    cc->uc = uc;
    T_cP* p = av_CM_cP_OpenCP();
    if (p == nullptr) {
        // The contact is already linked at this point, so the delete also reports the lost CC to
        // it through com_cc_delete_cc.
        CC_DeleteCC(cc);
        ttp_os_log("could not get cP to begin connection\n");
        return nullptr;
    }
    cc->cp = p;
    p->cc = cc;
    set_names(cc, p, name);
    return cc;
}

}  // namespace

// Makes a new CC and party on every call and opens the window, or returns null when either pool is
// empty. kCC_Opened does not count as a live call, so an open window alone does not stop
// CC_NewSAC_IfIdle from changing the local access code.
T_CC* CC_com_open_user(T_Uc* uc, const char* name, const char* status, int32_t display_mode)
{
    T_CC* cc = new_cc_with_party(uc, name);
    if (cc == nullptr) return nullptr;
    T_cP* p = cc->cp;
    make_own_chat_key(cc);
    CC_com_set_status(cc, status);
    p->display_mode = static_cast<uint8_t>(display_mode);
    ttp_os_log("CC_com_open_user displayMode %d\n", display_mode);
    com_user_avm_init_uc(uc);
    av_UI_CPWindow_Open(p);
    cc->state = kCC_Opened;
    VT_RFP_Open_Video(p, 0, 1);
    return cc;
}

// Reuses the given CC or makes one, then raises its state to fit the mode. The state is not
// lowered: a message arriving on a connecting call leaves it connecting, while a request on an
// opened window makes it requested. Null comes back only when a new CC or party could not be made.
T_CC* CC_com_remote_open(T_Uc* uc, T_CC* cc, const char* name, int32_t mode, const char* status)
{
    if (cc != nullptr) {
        // A CC without a party has no window to work on and is handed back untouched.
        if (cc->cp == nullptr) return cc;
    } else {
        cc = new_cc_with_party(uc, name);
        if (cc == nullptr) return nullptr;
    }
    T_cP* p = cc->cp;
    make_own_chat_key(cc);
    // Must come before the switch: once this CC is requested or connecting it counts as live, and
    // the access code would no longer be renewed.
    CC_NewSAC_IfIdle();
    ttp_os_log("CC_com remote open\n");
    switch (mode) {
    // An accepted call is treated like a room member, with the sound added; further down it also
    // gets its window and alert.
    case kCCOpen_Accepted:
        av_UI_Sound_Play(kSound_Accepted);
        [[fallthrough]];
    case kCCOpen_RoomMember:
        cc->answered = 1;
        if (!gCC_block_private) p->sw_private = p->accepts_private = true;
        CC_com_adjust_buttons(cc);
        if (cc->state != kCC_Connected) cc->state = kCC_Connecting;
        break;
    case kCCOpen_Request:
        if (cc->state != kCC_Connected && cc->state != kCC_Connecting) cc->state = kCC_Requested;
        break;
    case kCCOpen_Messages:
    case kCCOpen_AvMessages:
        if (cc->state != kCC_Connected && cc->state != kCC_Connecting && cc->state != kCC_Requested) {
            cc->state = kCC_Opened;
        }
        break;
    default:
        break;
    }
    com_user_avm_init_uc(uc);
    // A room member gets no window, video or alert from here.
    if (mode != kCCOpen_RoomMember) {
        av_OS_CPWindow_Remote_Open(p, mode);
        VT_RFP_Open_Video(p, 0, mode == kCCOpen_AvMessages);
        CC_com_alert_user(cc);
    }
    // A connected party keeps the status line it has.
    if (cc->state != kCC_Connected) CC_com_set_status(cc, status);
    return cc;
}

void CC_com_open_video(T_CC* cc, int32_t which)
{
    if (cc == nullptr || cc->cp == nullptr) return;
    av_UI_CPWindow_Open(cc->cp);
    VT_RFP_Open_Video(cc->cp, which, which == 0);
}

// Marks the call as connecting. A call already connected is left alone, its status included, and
// still reports true. False means there was no CC.
bool CC_com_local_connect(T_CC* cc, const char* status)
{
    if (cc == nullptr) return false;
    // Runs before the state changes, for the same reason as in CC_com_remote_open: a connecting
    // call blocks a new access code.
    CC_NewSAC_IfIdle();
    if (cc->state == kCC_Connected) return true;
    cc->state = kCC_Connecting;
    CC_com_set_status(cc, status);
    return true;
}

// The state and gCC_Connected are set even when the CC has no party; everything after that
// concerns the window and the media.
void CC_com_connect(T_CC* cc)
{
    if (cc == nullptr) return;
    ttp_os_log("CC_com_connect\n");
    cc->state = kCC_Connected;
    gCC_Connected = 1;
    T_cP* p = cc->cp;
    if (p == nullptr) return;
    // Set before the redraws below, because the window's indicators read it.
    p->connected = true;
    CC_com_adjust_buttons(cc);
    av_OS_CP_AdjustWindowTitle(p);
    VT_RFP_SetSendRecvStatus(1, 1);
    VT_RFP_CP_Open(p);
    av_OS_CP_CompositeActivate(p);
    av_UI_CPWindow_NotifyConnection(p);
    av_UI_PL_UpdateList(0);
    // A party that joins while a recording runs is added to it, if it allows recording.
    if (AVF_Recording() && p->allows_recording) p->recorded = true;
}

// Does nothing until the party has a decoder. The picture is converted onto itself, so the party's
// own image is changed by the call. The CC must not be null.
void CC_save_last_picture(T_CC* cc)
{
    T_cP* p = cc->cp;
    if (p == nullptr || p->vr == nullptr || p->vr->decoder == nullptr) return;
    T_VP_Image* picture = &p->vr->picture;
    VP_YUV_to_RGB(picture, picture);
    com_save_image(cc->uc, picture);
}

// Ends a call or a playback and decides whether its window goes too. True means the window stays
// and the CC is still valid. On false the CC has been deleted, or was null, and the caller must
// drop its pointer.
bool CC_com_close_connect(T_CC* cc, const char* status, int32_t mode)
{
    if (cc == nullptr) return false;
    av_UI_PL_UpdateList(0);
    T_cP* p = cc->cp;
    bool asks_close = mode == kCCClose_Close || (mode == kCCClose_Auto && gCC_AutoClose);
    // Evaluated afresh at each use, because the window can change while the call is being taken
    // down. With kCCClose_Auto, gCC_AutoClose at 0 and an open window it is false, so the window
    // stays. A missing party or closed window makes it true in every mode.
    auto closing = [&] { return (asks_close && av_OS_CP_Closeable()) || p == nullptr || !p->window_open; };
    // A second close of an ended call can only remove the window; it does not replace the status
    // text of the first close.
    if (cc->state == kCC_Closed) {
        if (p != nullptr) {
            if (!closing()) return true;
            av_CM_cP_CloseCP(p);
        }
        CC_DeleteCC(cc);
        return false;
    }
    bool was_live = false;
    if (cc->state == kCC_Connected || cc->state == kCC_PlaybackOpen) {
        // The outgoing route is looked up with the current access code, so it must be removed
        // before CC_NewSAC_IfIdle below can change that code.
        RFP_Remove_SDRoute(cc->local_laddr, cc->local_lport, gCC_RFP_SAC, cc->remote_laddr, cc->remote_lport);
        RFP_Remove_SDRoute(cc->remote_laddr, cc->remote_lport, cc->remote_sac, cc->local_laddr, cc->local_lport);
        was_live = true;
    }
    cc->state = cc->state == kCC_PlaybackOpen ? kCC_PlaybackClosed : kCC_Closed;
    // Counted after the state change, so this CC no longer keeps the flag up.
    CC_Update_gCC_Connected();
    if (p == nullptr) {
        CC_DeleteCC(cc);
        return false;
    }
    // The party's call is over: its window's indicators and private button
    // read this mark, and the redraws below show them off.
    p->connected = false;
    av_OS_CP_CompositeActivate(p);
    // Needs the party's decoder, so it runs before receiving is stopped and the party is closed.
    CC_save_last_picture(cc);
    if (was_live) {
        VT_StopReceive(p);
        VT_StopSend(p);
    }
    VT_RFP_Update_Audio_Version();
    // If no other call is live and nothing is being recorded, the access code used for this call
    // is replaced now.
    CC_NewSAC_IfIdle();
    // A playback ends as kCC_PlaybackClosed and so gives no disconnection notice.
    if (cc->state == kCC_Closed) av_UI_CPWindow_NotifyDisconnection(p);
    if (closing()) {
        av_CM_cP_CloseCP(p);
        CC_DeleteCC(cc);
        return false;
    }
    CC_com_set_status(cc, status);
    return true;
}

void CC_com_set_remote_addr(T_CC* cc, uint32_t address, uint16_t port)
{
    if (cc != nullptr) CC_Reset_remote_addr(cc, address, port);
}

// Drops the contact without telling it, unlike CC_com_unlink_uc. A call not yet connected falls
// back to kCC_Created and stops counting as live; connected and ended calls keep their state.
void CC_com_unlink_cc(T_CC* cc)
{
    if (cc == nullptr) return;
    cc->uc = nullptr;
    if (cc->state == kCC_Connecting || cc->state == kCC_Requested || cc->state == kCC_Opened) {
        cc->state = kCC_Created;
    }
}

void CC_com_unlink_uc(T_CC* cc)
{
    if (cc == nullptr || cc->uc == nullptr) return;
    T_Uc* uc = cc->uc;
    // Cleared before the contact is told, so a call back into this function for the same CC ends
    // at the check above.
    cc->uc = nullptr;
    com_cc_delete_cc(uc);
}

void CC_com_set_rfp_decrypt_key(T_CC* cc, const uint8_t* key)
{
    if (cc == nullptr || cc->cp == nullptr) return;
    T_cP* p = cc->cp;
    if (key == nullptr) {
        sec_wipe(p->data_key, sizeof p->data_key);
        // The pointer is the on/off switch: null means no deciphering, otherwise it points at the
        // party's own copy in data_key.
        p->data_key_ptr = nullptr;
        return;
    }
    memcpy(p->data_key, key, sizeof p->data_key);
    p->data_key_ptr = p->data_key;
}

void CC_com_set_rfp_encrypt_key(const uint8_t* key)
{
    if (key == nullptr) {
        sec_wipe(g_send_key, sizeof g_send_key);
        g_send_key_on = false;
        return;
    }
    memcpy(g_send_key, key, sizeof g_send_key);
    g_send_key_on = true;
}

// Returns the sender's own buffer, not a copy, so its contents change with the next
// CC_com_set_rfp_encrypt_key.
const uint8_t* CC_com_rfp_encrypt_key() { return g_send_key_on ? g_send_key : nullptr; }

// Writes the status line and refreshes the buttons. While the contact's status is the default, a
// party in mode 12 or 13 keeps its text and the call returns without redrawing. Any other status
// overwrites even those modes with kCPStatus_Text.
void CC_com_set_status(T_CC* cc, const char* text)
{
    if (cc == nullptr || cc->cp == nullptr) return;
    T_cP* p = cc->cp;
    const char* t = text != nullptr ? text : "";
    ttp_os_log("CC_com_set_status statusBar %d %s\n", static_cast<int32_t>(p->status_mode), t);
    if (com_stst_is_default(cc->uc)) {
        if (p->status_mode == 12 || p->status_mode == 13) return;
        set_status_text(p, kCPStatus_Default, t);
    } else {
        set_status_text(p, kCPStatus_Text, t);
    }
    av_UI_CPWindow_AdjustStatusText(p);
    CC_com_adjust_buttons(cc);
}

// The bar follows the call's state first (the answer bar while it rings,
// the call bar once connected), then every button shows its state.
void CC_com_adjust_buttons(T_CC* cc)
{
    if (cc == nullptr || cc->cp == nullptr) return;
    av_OS_CP_ButtonMode(cc->cp);
    av_UI_CPWindow_AdjustAllButtons(cc->cp);
}

void CC_com_open_message_mode(T_CC* cc)
{
    if (cc != nullptr && cc->cp != nullptr) av_OS_CP_OpenMessagesPanel(cc->cp);
}

bool CC_com_buttons_showing(T_cP* party)
{
    if (party == nullptr || party->cc == nullptr || party->cc->uc == nullptr) return false;
    return com_uc_button_mode(party->cc->uc) != 0;
}

void CC_com_alert_user(T_CC* cc)
{
    if (cc != nullptr && cc->cp != nullptr) av_OS_CP_Alert(cc->cp);
}

// Works through a click on button 0. The sw_video test keeps it from clicking when the video is
// already off.
void CC_stop_video(T_CC* cc)
{
    if (cc == nullptr || cc->cp == nullptr || !cc->cp->sw_video) return;
    av_UI_CP_DoButtonClick(cc->cp, 0);
}

void CC_com_set_window_title(const char* text) { av_UI_LocalAV_AdjustWindowTitle(text); }

void CC_com_room_join(const char* room_name)
{
    VP_TransmitIcon(true);
    av_UI_PL_JoinConf(room_name, 0);
}

void CC_com_room_leave() { av_UI_PL_LeaveConf(); }

// A null CC asks for the general setting instead of one party's; CC_com_url_recv_from does the
// same.
bool CC_com_url_send_to(T_CC* cc)
{
    if (cc == nullptr) return VT_Get_URL_send();
    if (cc->cp == nullptr) return false;
    return VT_Get_URL_send_to(cc->cp);
}

bool CC_com_url_recv_from(T_CC* cc)
{
    if (cc == nullptr) return VT_Get_URL_recv();
    // An open playback counts as receiving URLs whatever the party's setting says.
    if (cc->state == kCC_PlaybackOpen) return true;
    if (cc->cp == nullptr) return false;
    return VT_Get_URL_recv_from(cc->cp);
}

void CC_com_url_recv_set(T_CC* cc, bool on)
{
    if (cc == nullptr || cc->cp == nullptr) return;
    T_cP* p = cc->cp;
    // An unchanged setting returns here, which saves the redraws and the new requests to the peer.
    if (p->sw_urls == on) return;
    p->sw_urls = on;
    int32_t state = on ? 2 : 1;
    if (av_UI_PL_ButtonsShowing(p)) av_OS_PL_DrawButton(p, kUrlButton, state);
    if (av_UI_CP_ButtonsShowing(p)) av_OS_CP_DrawButton(p, kUrlButton, state);
    VT_RFP_SyncREQ_UI(p);
    VT_RFP_ResetREQ_DT(p);
}

uint32_t CC_com_current_mtu() { return gRFP_transmit_packet_size.load(); }

void CC_com_sound_new_join() { av_UI_Sound_Play(kSound_NewJoin); }
void CC_com_sound_connect_log() { av_UI_Sound_Play(kSound_ConnectLog); }
void CC_com_sound_connect_request() { av_UI_Sound_Play(kSound_ConnectRequest); }
void CC_com_sound_message() { av_UI_Sound_Play(kSound_Message); }
void CC_com_sound_connect_request_outbound() { av_UI_Sound_Play(kSound_RequestOutbound); }
void CC_com_sound_connect_response_refuse() { av_UI_Sound_Play(kSound_ResponseRefuse); }
void CC_com_sound_connect_response_none() { av_UI_Sound_Play(kSound_ResponseNone); }
void CC_com_sound_connect_response_error() { av_UI_Sound_Play(kSound_ResponseError); }
void CC_com_sound_connect_begin() { av_UI_Sound_Play(kSound_ConnectBegin); }
void CC_com_sound_connect_end() { av_UI_Sound_Play(kSound_ConnectEnd); }
void CC_com_sound_connect_timeout() { av_UI_Sound_Play(kSound_ConnectTimeout); }
