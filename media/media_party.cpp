// Party media state: what the local client asks of each party's source
// (the wanted streams and sizes from the party window's switches), what
// the local source gives each party (reflection, the private channel) and
// the stop of receiving or sending. Main thread; the private channel is
// also published as one atomic word for the audio writer on the receive
// thread (media_bulk.cpp).
#include <cstring>

#include "addressbook/session_calls.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/upper_calls.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "platform/log.h"
#include "session/cc_records.h"
#include "session/contact_menu.h"
#include "session/pending_calls.h"
#include "session/window_calls.h"
#include "video/vp_hdec.h"
#include "video/vp_image.h"
#include "video/vp_packets.h"
#include "video/vp_pipeline.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

// Works out which streams each party is asked for, which it is given, and which single party holds
// the private channel. The window's switches become wanted flags in VT_RFP_SyncREQ_UI, and
// VT_RFP_Open_Video settles those flags before it calls VT_RFP_ResetREQ_DT. A private talk runs
// from VT_RFP_PrivateToCP, which picks a channel bit, through VT_RFP_PrivateDT, which moves that
// bit in the destination masks, to vt_private_publish, which packs it for the audio writer.
// VT_StopSend clears the party's own flags first and then recounts what the remaining receivers
// ask of the local source.
T_cP* gPrivate_cP = nullptr;
uint16_t gVT_RFP_max_recv_width = 640;
int32_t gVT_RFP_mobile_recv_video = 0;

// Address and mask share one word so that a reader on another thread can't pair one party's
// address with another party's channel.
std::atomic<uint64_t> g_private_snapshot{0};

namespace {

// The lowest peer build that is given a private channel, and the lowest that counts as newer in
// VT_RFP_Update_Audio_Version.
constexpr int32_t kPrivateBuild = 3, kNewAudioBuild = 140;

bool has_picture(const T_cP* party) { return party->vr && party->vr->picture.pixels; }

// Clears the flags alone. gReflect_video and the encoder's target are left to VT_RFP_Reflect_cP,
// which has to read video_reflected before it calls this.
void clear_reflection(T_cP* p)
{
    p->chat_reflected = p->video_reflected = p->banner_reflected = false;
    vt_rx_set(p->audio_reflected, false);
}

}  // namespace

// The private party's channel for the audio writer: routing address in the
// high word; the channel bit, with the public audio bit when that party
// asked only for public audio, in the low one. 0: public.
void vt_private_publish()
{
    uint64_t v = 0;
    if (T_cP* p = gPrivate_cP) {
        uint32_t mask = p->private_channel;
        // A party that requests public audio but not its channel bit gets both bits, so the audio
        // still matches something it asked for. With private_channel kVT_Private1 and a request
        // for kVT_Audio alone, the mask becomes kVT_Private1 | kVT_Audio.
        if (mask && !(p->requested_mask & mask) && (p->requested_mask & kVT_Audio)) mask |= kVT_Audio;
        // The address is widened to 64 bits before the shift; a 32-bit value can't be shifted by
        // 32.
        if (mask) v = uint64_t{p->routing_address} << 32 | mask;
    }
    // Release order: a thread that loads this word with acquire also sees what was written before
    // it.
    g_private_snapshot.store(v, std::memory_order_release);
}

// Puts the per-session state back to its start values. The window's switches (sw_ fields) are not
// touched, and private_accepted is taken from one of them.
void vt_party_reset(T_cP* p)
{
    p->requested_mask = p->announced_mask = 0;
    // All bits set means nothing is withheld from the party until VT_RFP_PrivateDT takes a channel
    // bit away.
    p->per_dest_mask = p->offered_mask = 0xFFFFFFFFu;
    p->private_channel = 0;
    p->requests_audio = p->offers_audio = p->audio_wanted = false;
    p->requests_video = p->offers_video = false;
    p->offers_160 = p->wants_160 = p->receives_160 = false;
    p->offers_320 = p->wants_320 = p->requests_320 = false;
    p->offers_640 = p->wants_640 = p->requests_640 = false;
    // Copied at reset. VT_RFP_Set_LRe_HalfRes changes the local default alone, so a party keeps
    // this value until its next reset.
    p->half_res = gLocal_RFP && gLocal_RFP->half_res;
    p->video_wanted = false;
    p->imp2_wanted = p->imp3_wanted = true;
    p->video_paused = false;
    p->requests_chat = p->offers_chat = p->chat_wanted = false;
    p->requests_urls = p->offers_urls = p->urls_wanted = false;
    p->requests_banner = p->offers_banner = false;
    p->banner_wanted = true;
    p->accepts_private = false;
    vt_rx_set(p->private_accepted, p->sw_private);
    p->last_line_private = false;
    p->receiver = false;
    p->reception_open = p->first_saa_seen = p->request_seen = p->reception_init = false;
    p->delayed_init_pending = false;
    clear_reflection(p);
    p->rec_start_pending = p->allows_recording = p->permits_recording = p->records_local = false;
    vt_rx_set(p->recorded, false);
    p->playback = p->own_stream = false;
    vt_rx_set(p->replays_all, false);
    p->last_saa_flags = 0;
    p->sending_allowed = true;
}

// Turns switches and window state into wanted flags but sends no request itself. A playback takes
// video, audio, chat, banner and private lines whatever its switches say; its urls_wanted stays as
// it was.
void VT_RFP_SyncREQ_UI(T_cP* p)
{
    if (!p) return;
    if (p->playback) {
        p->video_wanted = p->audio_wanted = p->chat_wanted = p->banner_wanted = true;
        vt_rx_set(p->private_accepted, true);
        return;
    }
    // A picture already held keeps video wanted even while the panel is closed or hidden.
    const bool video = p->sw_video && p->vr && ((p->video_panel_open && p->video_shown) || has_picture(p));
    // The display size is set just on the change from unwanted to wanted, not on each sync.
    if (video && !p->video_wanted) {
        ttp_os_log("VT_RFP_SyncREQ_UI sets videoLRe true\n");
        VP_SetRemoteDisplaySize(p);
    }
    p->video_wanted = video;
    p->audio_wanted = p->sw_audio && !av_AU_Receive_GetMute();
    p->chat_wanted = p->sw_chat && av_UI_IsChatWindowOpen();
    p->urls_wanted = p->sw_urls && gURL_recv;
    p->banner_wanted = p->banner_switch != 0;
    vt_rx_set(p->private_accepted, p->sw_private);
}

// Restarts the video reception of a party that offers video and has its switch on. A nonzero full
// also resyncs the decoder and sets the record and window up again; zero just refreshes size and
// display.
void VT_RFP_ResetVideoReception(T_cP* p, int32_t full)
{
    if (!p) return;
    // A party without a record needs the whole setup, whatever the caller asked for.
    if (!p->vr) full = 1;
    if (!p->offers_video || !p->sw_video) return;
    // A full reset accepts an open panel whose video isn't shown yet, because it opens the video
    // itself further down.
    if (!((p->video_panel_open && (p->video_shown || full)) || has_picture(p))) return;
    const bool fresh = p->vr == nullptr;
    if (fresh) {
        p->vr = VP_Remote_Get();
        if (!p->vr) return;
    }
    if (full && !p->playback) VP_HDec_Resync(p, false);
    p->video_wanted = true;
    if (full) {
        VP_InitRecv(p->vr);
        av_UI_CP_VideoText(p, nullptr);   // the text over the picture; the status line keeps its own
        // An existing record in playback keeps its picture; a fresh one has none yet, so the user
        // image is loaded even then.
        if (fresh || !p->playback) VP_LoadUserImage(p);
        if (!p->video_shown) av_UI_CP_Open_Video(p);
        if (p->video_reflected) VP_EncodeRemote(p->vr);
    }
    VP_SetRemoteDisplaySize(p);
    VP_SetRemoteLVRes(p);
    VP_OS_UpdateVideo_cP(p, p->vr);
}

void VT_RFP_Open_Video(T_cP* p, int32_t resync, int32_t open_message)
{
    if (!p) return;
    ttp_os_log("VT_RFP_Open_Video\n");
    const bool fresh = p->vr == nullptr;
    if (fresh) {
        p->vr = VP_Remote_Get();
        if (!p->vr) return;
    }
    VP_SetRemoteDisplaySize(p);
    if (fresh) VP_LoadUserImage(p);
    if (open_message && p->cc && p->cc->uc) com_user_avm_open_uc(p->cc->uc);
    av_UI_CP_Open_Video(p);
    VP_OS_UpdateVideo_cP(p, p->vr);
    // Before reception_init is set the window opens but no request goes out. The flags and the
    // reception come first, since the request is built last.
    if (resync && p->reception_init) {
        VT_RFP_SyncREQ_UI(p);
        VT_RFP_ResetVideoReception(p, 0);
        VT_RFP_ResetREQ_DT(p);
    }
}

uint16_t VT_RFP_Get_Max_Recv_Width() { return gVT_RFP_max_recv_width; }
void VT_RFP_Set_Max_Recv_Width(uint16_t width) { gVT_RFP_max_recv_width = width; }

void VT_RFP_Set_LRe_HalfRes(bool on)
{
    if (gLocal_RFP) gLocal_RFP->half_res = on;
}

// Turns a display width into the sizes to request. The thresholds are three quarters of 160, 320
// and 640, and a larger size implies the smaller ones. A width of 640 with half_res gives 320, so
// 160 and 320 are wanted and 640 is not.
void VT_RFP_Set_LRe_HR(T_cP* p, int width)
{
    if (!p) return;
    int w = p->half_res ? width / 2 : width;
    if (w > gVT_RFP_max_recv_width) w = gVT_RFP_max_recv_width;
    const bool w160 = w >= 120, w320 = w >= 240, w640 = w >= 480;
    // Resizing within the same band ends here and sends no new request.
    if (w160 == p->wants_160 && w320 == p->wants_320 && w640 == p->wants_640) return;
    p->wants_160 = w160;
    p->wants_320 = w320;
    p->wants_640 = w640;
    ttp_os_log("VT_RFP_Set_LRe_HR w 160 320 640 %d %d %d %d\n", w, w160, w320, w640);
    if (p->video_wanted) VT_RFP_ResetREQ_DT(p);
}

void VT_RFP_Set_LAV_HR(bool on)
{
    if (!gLocal_RFP) return;
    gLocal_RFP->reserved = gLocal_RFP->hr_send = gLocal_RFP->send_640 = on;
    VT_RFP_ResetSAA_DT(0);
}

bool VT_RFP_Get_LAV_HR() { return gLocal_RFP && gLocal_RFP->hr_send; }

void VT_RFP_Reflect_cP(T_cP* party, bool on)
{
    if (!party) return;
    if (on) {
        // Reflection belongs to one party at a time, so the others lose it before this one gains
        // it.
        for (T_cP* p = gCPListHead; p; p = p->next) clear_reflection(p);
        party->chat_reflected = party->video_reflected = party->banner_reflected = true;
        vt_rx_set(party->audio_reflected, true);
        gReflect_video = true;
        VP_EncodeRemote(party->vr);
        return;
    }
    // The encoder is released only by the party whose video is reflected; turning off another
    // party leaves the running reflection alone.
    if (party->video_reflected) {
        gReflect_video = false;
        VP_EncodeRemote(nullptr);
    }
    clear_reflection(party);
}

// The new format needs at least one connected audio receiver of build 140 or later and none below.
// Builds 140 and 139 together give 0, and so does having no receiver.
void VT_RFP_Update_Audio_Version()
{
    bool older = false, newer = false;
    for (T_cP* p = gCPListHead; p; p = p->next) {
        if (!p->receiver || !p->requests_audio || !CC_IsConnected(p->cc)) continue;
        if (vt_peer_build(p) >= kNewAudioBuild) newer = true;
        else older = true;
    }
    av_AU_Codec_MDFT_compatible(!older && newer ? 1 : 0);
}

bool VT_RFP_Skip_FrameSame() { return gVT_RFP_mobile_recv_video > 0; }

// Counts afresh rather than adjusting, so it has to run after receiver or requests_video has
// changed.
void VT_RFP_Update_Mobile_Recv_Video()
{
    int32_t n = 0;
    for (T_cP* p = gCPListHead; p; p = p->next)
        if (p->receiver && p->requests_video && p->cc && p->cc->uc && com_uc_is_mobile(p->cc->uc)) ++n;
    gVT_RFP_mobile_recv_video = n;
}

bool VT_Audio_LocalRequested() { return gLocal_RFP && gLocal_RFP->audio_requested; }
void VT_Audio_FramesReady() { RFP_TickNow(); }

// ---- private conversation

bool VT_RFP_Private_Available(T_cP* party) { return party && vt_peer_build(party) >= kPrivateBuild; }

int32_t VT_RFP_PrivateToCP(T_cP* party)
{
    if (!VT_RFP_Private_Available(party)) {
        VT_RFP_Public();
        return 0;
    }
    // Set before VT_RFP_PrivateDT, which publishes from this pointer.
    gPrivate_cP = party;
    const uint32_t mine = party->requested_mask & kVT_PrivateChannels;
    uint32_t taken = 0;
    for (T_cP* p = gCPListHead; p; p = p->next)
        if (p != party) taken |= p->requested_mask;
    uint32_t channel;
    // Order of choice: a channel this party requests and no other does, then one nobody else
    // requests, then one it shares, then kVT_Private1. If it requests both and another party
    // requests kVT_Private1, it gets kVT_Private2.
    if (mine & ~taken) channel = (mine & ~taken & kVT_Private1) ? kVT_Private1 : kVT_Private2;
    else if (!(taken & kVT_Private1)) channel = kVT_Private1;
    else if (!(taken & kVT_Private2)) channel = kVT_Private2;
    else if (mine & kVT_Private1) channel = kVT_Private1;
    else if (mine & kVT_Private2) channel = kVT_Private2;
    else channel = kVT_Private1;
    VT_RFP_PrivateDT(party, channel);
    return 1;
}

// Gives the channel bit to one party. The loop takes it from the receivers, this party included,
// so it must be put back afterwards. The party must not be null.
void VT_RFP_PrivateDT(T_cP* party, uint32_t bit)
{
    if (gLocal_RFP) gLocal_RFP->default_dest_mask &= ~bit;
    for (T_cP* p = gCPListHead; p; p = p->next) {
        if (p->receiver) p->per_dest_mask &= ~bit;
        if (p != party) p->private_channel = 0;
    }
    party->per_dest_mask |= bit;
    party->private_channel = bit;
    vt_private_publish();
    VT_RFP_Update_SAAX();
    if (gLocal_RFP && gLocal_RFP->send_enabled) VT_RFP_Send_SAA();
}

// Publishes 0. The former party's private_channel and masks stay until VT_RFP_PrivateDT or a reset
// changes them.
void VT_RFP_Public()
{
    gPrivate_cP = nullptr;
    vt_private_publish();
}

// ---- switches and stops

void VT_RFP_SetSendRecvStatus(int32_t send, int32_t receive)
{
    vt_connected();  // call control has just changed the call flag
    if (!gLocal_RFP) return;
    gLocal_RFP->send_enabled = send ? 1 : 0;
    gLocal_RFP->recv_enabled = receive ? 1 : 0;
    if (!send) VT_RFP_SetSendFPS(32);
}

// Ends reception from a party. With reception_init cleared, VT_RFP_Open_Video can still open the
// window but sends no request.
void VT_StopReceive(T_cP* p)
{
    if (!p) return;
    ttp_os_log("VT_StopReceive\n");
    VT_RFP_Reflect_cP(p, false);
    vt_rx_set(p->recorded, false);
    if (p->cc && p->cc->uc) com_avf_record_uc(p->cc->uc, 0);
    RFP_Local_ReceiveCancel(p->req);
    VT_RFP_User_Delete(p);
    p->reception_open = p->reception_init = p->first_saa_seen = p->delayed_init_pending = false;
    p->offers_audio = p->offers_video = p->offers_160 = p->offers_320 = p->offers_640 = false;
    p->offers_chat = p->offers_urls = p->offers_banner = false;
    p->audio_wanted = p->video_wanted = p->wants_160 = p->wants_320 = p->wants_640 = false;
    p->chat_wanted = p->urls_wanted = p->banner_wanted = false;
    vt_rx_set(p->private_accepted, false);
    p->data_key_ptr = nullptr;
    if (p->au) AU_Receive_Stop(p->au);
}

void VT_StopSend(T_cP* p)
{
    if (!p) return;
    av_OS_Dialog_RecordNotify_cP_Close(p);
    p->records_local = false;
    // Goes public while the party is still intact, so the snapshot stops naming an address that is
    // cleared next.
    if (p == gPrivate_cP) VT_RFP_Public();
    // Cleared before the recounts below, which skip parties that aren't receivers.
    p->sending_allowed = p->receiver = false;
    p->routing_address = 0;
    p->routing_port = 0;
    p->requests_audio = p->requests_video = p->requests_320 = p->requests_640 = false;
    p->requests_chat = p->requests_urls = p->requests_banner = p->accepts_private = false;
    for (int32_t i = 0; i <= 5; ++i) av_OS_CP_DrawIndicator(p, i);
    av_UI_CPWindow_AdjustAllButtons(p);
    av_UI_PrivacyControls_Update();
    VT_Chat_SetStatus(1);
    VT_RFP_Update_SAAX();
    VT_RFP_Send_SAA();
    ttp_os_log("StopSend\n");
    VT_RFP_Update_HR0_valid();
    VT_RFP_Update_Mobile_Recv_Video();
    com_user_screen_send_update(0);
    if (!gLocal_RFP) return;
    bool video = false, r160 = false, r320 = false, r640 = false;
    for (T_cP* q = gCPListHead; q; q = q->next) {
        if (!q->receiver || !q->requests_video) continue;
        video = true;
        if (!q->offers_160 || q->receives_160) r160 = true;
        if (q->requests_320) r320 = true;
        // A request for 640 counts only together with 320 from the same party.
        if (q->requests_320 && q->requests_640) r640 = true;
    }
    T_LocalRFP* l = gLocal_RFP;
    l->video_requested = video;
    l->req_160 = r160;
    l->req_320 = r320;
    l->req_640 = r640;
    ttp_os_log("StopSend sets L_RFP_videoRRe_ %d %d %d %d\n", video, r160, r320, r640);
    VP_ResetVideo(false, true, false);
}

// ---- usage figures

uint32_t VT_RFP_CP_FramesBegun(T_cP* party)
{
    T_RfpUser* u = party ? vt_user_of(party) : nullptr;
    return u ? u->rx_frames.load(std::memory_order_relaxed) : 0;
}
