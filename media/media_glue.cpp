// The media glue's skeleton: start-up and shutdown of the client's media
// transport, the local party record, the table of 32 RFP users that ties
// each connected party to the streams the engine delivers for it, the party
// lookups and the main loop's media maintenance. Main thread; the receive
// thread only reads the user table (media_receive.cpp), which is why a slot
// is cleared with atomic stores and its queue emptied before it is reused.
#include "media/media_glue.h"

#include <cerrno>
#include <cstring>

#include "addressbook/session_calls.h"
#include "core/com_life.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_adt.h"
#include "net/rfp_buckets.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "session/pending_calls.h"
#include "video/vp_henc.h"
#include "video/vp_icons.h"
#include "video/vp_hdec.h"

T_LocalRFP* gLocal_RFP = nullptr;
int32_t gVT_RFP_User = 0;                       // last id issued
uint32_t gVT_RFP_SAddr = 0;
std::atomic<uint16_t> gVT_RFP_SPort{0};
T_QU_Q gLocal_localFwd_DeferQ;
// The receive thread reads the user table's address with every record, sets
// the wake-up guard once a datagram and notes each audio send; what the
// main thread writes on each pass keeps off those lines.
alignas(64) std::atomic<T_RfpUser*> gVT_RFP_CP_User{nullptr};
alignas(64) std::atomic<uint32_t> gLastAudioTime{0};  // cs; written by the audio path's send tick
alignas(64) std::atomic<bool> gVT_RFP_maint_inprog{false};
// Work handed over while a wake-up is outstanding: the pass it woke may
// already have drained the queue that work went to, so the pass, once it has
// cleared the guard, wakes the loop once more instead of leaving the work to
// the loop's next timed pass.
alignas(64) static std::atomic<bool> g_maint_again{false};
alignas(64) std::atomic<bool> g_localFwd_DeferQ_inUse{false};
alignas(64) std::atomic<uint32_t> gVT_RFP_idle_next_cs{0};
std::atomic<uint32_t> gVT_RFP_videoQ_csec{0};
bool gGotREQ = false;
uint32_t gPacketDelivered = 0;
bool gVideo_AutoOpen = false;

namespace {

constexpr int32_t kUsers = 32;
constexpr uint32_t kLocalMaintCs = 20, kSaaRepeatCs = 3000, kDelayedInitCs = 300, kReqRepeatCs = 3000;
constexpr uint32_t kAudioIdleCs = 100;
constexpr uint16_t kDefaultKbps = 1500;

bool g_icon_due = false;
alignas(64) T_PartyMedia g_party_media[kUsers + 1];  // main thread; kept off the lines above

bool cs_past(uint32_t now, uint32_t t) { return static_cast<int32_t>(now - t) > 0; }

void give_back_queue(T_QU_Q* q)
{
    while (auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_Q(q))) UDP_I_ReturnLF(lf);
}

// The local party record with its start values.
void VT_Init_LocalCP()
{
    gLocal_RFP = new T_LocalRFP{};
    T_LocalRFP* l = gLocal_RFP;
    l->default_dest_mask = 0xFFFFFFFFu;
    l->audio_offered = l->video_offered = l->chat_offered = l->banner_offered = true;
    l->reserved = true;
    l->next_saa_cs = vt_now_cs();
    gVideo_AutoOpen = true;
    RFP_Ack_Set_SAA_Purge(2, 1);
    VT_RFP_InitSRecvRate(&l->stats, &l->sample);
}

}  // namespace

uint32_t vt_now_cs() { return ttp_os_time() / 10; }
uint32_t vt_now_ms() { return ttp_os_time(); }

namespace {

// The call flag as the receive thread's audio writers see it. Call control
// writes gCC_Connected on the main thread without a lock; the main thread
// copies it here whenever the glue reads it and at every maintenance pass.
std::atomic<bool> g_call_up{false};

}  // namespace

bool vt_connected()
{
    const bool up = gCC_Connected != 0;
    g_call_up.store(up, std::memory_order_relaxed);
    return up;
}

bool vt_connected_rx() { return g_call_up.load(std::memory_order_relaxed); }
T_CC* vt_cc(const T_cP* party) { return party ? party->cc : nullptr; }
int32_t vt_peer_build(const T_cP* party)
{
    const T_CC* cc = vt_cc(party);
    return cc ? static_cast<int32_t>(cc->vers.build & 0x0FFF) : 0;
}

T_PartyMedia* vt_media_of(T_cP* party)
{
    if (!party) return nullptr;
    T_PartyMedia* free_entry = nullptr;
    for (T_PartyMedia& m : g_party_media) {
        if (m.owner == party) return &m;
        if (!m.owner && !free_entry) free_entry = &m;
    }
    if (!free_entry) return nullptr;
    *free_entry = T_PartyMedia{};
    free_entry->owner = party;
    return free_entry;
}

void VT_RFP_Init(const T_VtRfpInit* settings)
{
    const uint32_t option = settings ? settings->option : 0;
    const uint16_t port = settings ? settings->port : 0;
    UDP_Init();
    PIO_Init(option);
    // The glue's receive side is made before the stream opens: from then
    // on the receive thread hands records to it and ages its queue.
    const bool tables = RFP_Init_Tables(port) == 0;
    VT_RFP_Init_Glue(settings);
    uint16_t p = gRFP_port;
    errno = 0;
    const bool started = tables && RFP_Init_Stream(&p) == 0;
    const int why = errno;
    if (!started) ttp_os_log("VT_RFP_Init: engine did not start\n");
    VT_RFP_Init_Port();
    errno = why;   // the caller can say why the engine did not start
}

void VT_RFP_Init_Port() { gVT_RFP_SPort.store(gRFP_port.load(std::memory_order_relaxed), std::memory_order_relaxed); }

void VT_RFP_Init_Glue(const T_VtRfpInit* settings)
{
    uint16_t recv = settings ? settings->recv_kbps : 0;
    uint16_t send = settings ? settings->send_kbps : 0;
    if (recv == 0) recv = kDefaultKbps;
    if (send == 0) send = kDefaultKbps;
    QU_Init_Q(&gLocal_localFwd_DeferQ);
    vt_connected();
    gVT_RFP_maint_inprog.store(false, std::memory_order_relaxed);
    g_maint_again.store(false, std::memory_order_relaxed);
    g_localFwd_DeferQ_inUse.store(false, std::memory_order_relaxed);
    gGotREQ = false;
    gPrivate_cP = nullptr;
    vt_private_publish();
    currentKbps = 0;
    gLocal_audioBWThreshold.store(0, std::memory_order_relaxed);
    g_msec_per_frame = gNextVideoTime = 0;
    gVT_RFP_SAddr = gUDP_Local_IP;
    VT_RFP_Init_Port();
    RFP_BW_InitLocalSend(0);  // the engine's default rate until the first request
    VT_Init_LocalCP();
    VT_Init_SAA();
    VT_RFP_User_Init();
    gRecvKbpsMax = 0;  // so that the cap below is applied
    VT_RFP_BW_SetSendKbps(send);
    VT_RFP_BW_SetRecvKbps(recv);
    gVT_RFP_idle_next_cs.store(vt_now_cs(), std::memory_order_relaxed);
    vt_bulk_start();
}

void VT_RFP_Shutdown_Glue()
{
    delete gLocal_RFP;
    gLocal_RFP = nullptr;
    VT_Free_SAA();
    give_back_queue(&gLocal_localFwd_DeferQ);
    QU_Shutdown_Q(&gLocal_localFwd_DeferQ);
    VT_RFP_User_Shutdown();
    for (T_PartyMedia& m : g_party_media) m.owner = nullptr;
    gPrivate_cP = nullptr;
    gGotREQ = false;
}

void VT_RFP_Shutdown_Stream()
{
    RFP_ShutdownBegin();
    PIO_CloseSocket(gRFP_Stream);
}

void VT_RFP_Shutdown(T_PioReturnCounts* returned)
{
    // The receive thread ends first, so nothing lands in a queue freed
    // below; the records still queued go back before the pools do.
    VT_RFP_Shutdown_Stream();
    VT_RFP_Shutdown_Glue();
    UDP_I_ReturnLF_Complete();
    if (returned && gRFP_Stream) PIO_GetReturnCounts(gRFP_Stream, returned);
    RFP_Shutdown();
    PIO_Shutdown();
    UDP_Shutdown();
}

// ---- RFP users

void VT_RFP_User_Init()
{
    if (gVT_RFP_CP_User.load(std::memory_order_relaxed)) return;
    auto* users = new T_RfpUser[kUsers];
    for (int32_t i = 0; i < kUsers; ++i) QU_Init_Q(&users[i].video_q);
    gVT_RFP_CP_User.store(users, std::memory_order_release);  // the receive thread may look at once
}

void VT_RFP_User_Shutdown()
{
    if (!gVT_RFP_CP_User) return;
    for (int32_t i = 0; i < kUsers; ++i) {
        T_RfpUser& u = gVT_RFP_CP_User[i];
        if (T_cP* p = u.party.load(std::memory_order_relaxed)) p->rfp_user_id = 0;
        give_back_queue(&u.video_q);
        QU_Shutdown_Q(&u.video_q);
    }
    delete[] gVT_RFP_CP_User.exchange(nullptr, std::memory_order_relaxed);
}

void VT_RFP_User_New(T_cP* party)
{
    if (!party || !gVT_RFP_CP_User) return;
    const int32_t old = party->rfp_user_id;
    if (old != 0) {
        T_RfpUser& u = gVT_RFP_CP_User[old & 31];
        if (u.id.load(std::memory_order_relaxed) == old && u.party.load(std::memory_order_relaxed) == party) {
            ttp_os_log("New_RFP_User already exists!\n");
            return;
        }
    }
    int32_t id = gVT_RFP_User;
    for (int32_t tries = 0; tries < kUsers; ++tries) {
        ++id;
        if (id == 0) continue;  // 0 means no user; it still counts as a try
        T_RfpUser& u = gVT_RFP_CP_User[id & 31];
        if (u.party.load(std::memory_order_relaxed) != nullptr) continue;
        // Whatever the receive thread queued under the slot's old id after
        // its delete goes back before the slot takes its new party.
        while (u.in_use.load(std::memory_order_seq_cst) != 0) {
        }
        give_back_queue(&u.video_q);
        u.arrival_cs.store(0, std::memory_order_relaxed);
        u.rx_bytes.store(0, std::memory_order_relaxed);
        u.rx_bytes_taken = 0;
        u.rx_frames.store(0, std::memory_order_relaxed);
        // The id first: a receive thread that sees the party also sees its
        // id, so a record still tagged with the slot's old id is never
        // taken for the new party's.
        u.id.store(id, std::memory_order_relaxed);
        u.party.store(party, std::memory_order_seq_cst);
        party->rfp_user_id = id;
        gVT_RFP_User = id;
        return;
    }
    party->rfp_user_id = 0;
    ttp_os_log("Could not assign RFP_user\n");
}

void VT_RFP_User_Delete(T_cP* party)
{
    if (!party || party->rfp_user_id == 0 || !gVT_RFP_CP_User) return;
    const int32_t id = party->rfp_user_id;
    T_RfpUser& u = gVT_RFP_CP_User[id & 31];
    if (u.id.load(std::memory_order_relaxed) != id || u.party.load(std::memory_order_relaxed) != party) {
        ttp_os_log("Delete_RFP_User not found %d\n", id);
        return;
    }
    // The slot stops naming the party first; a receive thread that found it
    // a moment earlier may still append, so the queue is emptied once that
    // thread has left the slot (and again when the slot is reused).
    u.party.store(nullptr, std::memory_order_seq_cst);
    party->rfp_user_id = 0;
    while (u.in_use.load(std::memory_order_seq_cst) != 0) {
    }
    party->recv.bytes += vt_user_take_bytes(&u);
    give_back_queue(&u.video_q);
}

uint32_t vt_user_take_bytes(T_RfpUser* u)
{
    const uint32_t now = u->rx_bytes.load(std::memory_order_relaxed);
    const uint32_t fresh = now - u->rx_bytes_taken;
    u->rx_bytes_taken = now;
    return fresh;
}

T_cP* VT_RFP_User_Find(int32_t id)
{
    if (id == 0 || !gVT_RFP_CP_User) return nullptr;
    T_RfpUser& u = gVT_RFP_CP_User[id & 31];
    if (u.id.load(std::memory_order_acquire) != id) return nullptr;
    return u.party.load(std::memory_order_acquire);
}

T_QU_Q* VT_RFP_User_cP_vQ(T_cP* party)
{
    T_RfpUser* u = vt_user_of(party);
    return u ? &u->video_q : nullptr;
}

T_RfpUser* vt_user_of(const T_cP* party)
{
    if (!party || party->rfp_user_id == 0 || !gVT_RFP_CP_User) return nullptr;
    T_RfpUser& u = gVT_RFP_CP_User[party->rfp_user_id & 31];
    if (u.id.load(std::memory_order_relaxed) != party->rfp_user_id) return nullptr;
    if (u.party.load(std::memory_order_relaxed) != party) return nullptr;
    return &u;
}

// ---- party lookups

T_cP* VT_GetCP_FromRID(uint32_t address, uint16_t port)
{
    for (T_cP* p = gCPListHead; p; p = p->next)
        if (p->routing_address == address && p->routing_port == port) return p;
    return nullptr;
}

T_cP* VT_GetCP_FromS(uint32_t address, uint16_t port)
{
    for (T_cP* p = gCPListHead; p; p = p->next)
        if (be_get32(p->req + 4) == address && be_get16(p->req + 2) == port) return p;
    return nullptr;
}

T_cP* VT_Get_Me()
{
    T_cP* me = VT_GetCP_FromS(gVT_RFP_SAddr, gVT_RFP_SPort);
    if (!me) me = VT_GetCP_FromS(gCC_RFP_LAddr, gCC_RFP_LPort);
    if (!me || !me->cc || !me->cc->uc) return nullptr;
    return com_uc_owner(me->cc->uc) == 2 ? nullptr : me;
}

// ---- maintenance

void VT_RFP_Schedule_Maint()
{
    // A look before the exchange: while the guard is up, calls leave its
    // line shared with the main thread instead of taking it over.
    if (gVT_RFP_maint_inprog.load(std::memory_order_seq_cst)) {
        if (!g_maint_again.load(std::memory_order_seq_cst)) g_maint_again.store(true, std::memory_order_seq_cst);
        // The pass may have ended between the look and the note, past its
        // reading of the note: then the wake-up is this call's to give.
        if (gVT_RFP_maint_inprog.load(std::memory_order_seq_cst)) return;
    }
    if (gVT_RFP_maint_inprog.exchange(true, std::memory_order_acq_rel)) return;
    VT_RFP_Run_Idle();
}

void VT_RFP_Maint()
{
    // Notes left before this pass began are covered by its own draining.
    if (g_maint_again.load(std::memory_order_seq_cst)) g_maint_again.store(false, std::memory_order_seq_cst);
    vt_connected();  // shows the audio writers the call's state
    VT_ReadPackets();
    com_maint();
    AVF_ClearWriteQ();
    AVF_QTRecordAClear();
    VT_RFP_ReadPackets();
    const uint32_t now = vt_now_cs();
    if (static_cast<int32_t>(now - gVT_RFP_idle_next_cs.load(std::memory_order_relaxed)) >= 0) {
        gVT_RFP_idle_next_cs.store(now + kLocalMaintCs, std::memory_order_relaxed);
        VT_RFP_LocalMaint();
        AVF_Maint();
        VT_ReadPackets();
    }
    gVT_RFP_maint_inprog.store(false, std::memory_order_seq_cst);
    if (g_maint_again.load(std::memory_order_seq_cst) && g_maint_again.exchange(false, std::memory_order_seq_cst))
        VT_RFP_Schedule_Maint();
}

void VT_RFP_LocalMaint()
{
    VT_Chat_SetStatus(1);
    const uint32_t now = vt_now_cs();
    if (cs_past(now, gLastAudioTime.load(std::memory_order_relaxed) + kAudioIdleCs))
        gRFP_BDT_packet_size.store(gRFP_transmit_packet_size.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
    if (gLocal_RFP) VT_RFP_UpdateSRecvRate(nullptr, &gLocal_RFP->stats, &gLocal_RFP->sample);
    for (T_cP* p = gCPListHead; p; p = p->next) {
        if (!p->reception_open) continue;
        T_PartyMedia* m = vt_media_of(p);
        if (m) VT_RFP_UpdateSRecvRate(p, &p->recv, &m->sample);
        if (p->delayed_init_pending && cs_past(now, p->first_saa_cs + kDelayedInitCs)) {
            ttp_os_log("Delayed init\n");
            p->delayed_init_pending = false;
            p->reception_init = true;
            VT_RFP_SyncREQ_UI(p);
            VT_RFP_ResetVideoReception(p, 1);
            VT_RFP_ResetREQ_DT(p);
        }
        if (p->video_paused && cs_past(now, p->pause_end_cs)) {
            ttp_os_log("BDT pause expired\n");
            p->video_paused = false;
            VT_RFP_ResetREQ_DT(p);
        }
        if (cs_past(now, p->next_req_repeat_cs)) {
            p->next_req_repeat_cs = now + kReqRepeatCs;
            VT_RFP_Send_REQ(p);
        }
    }
    if (vt_connected()) {
        if (gGotREQ && gLocal_RFP && cs_past(now, gLocal_RFP->next_saa_cs)) {
            VT_RFP_Send_SAA();
            gLocal_RFP->next_saa_cs = now + kSaaRepeatCs;
        }
        VT_BannerIdle();
    } else {
        gGotREQ = false;
    }
    if (g_icon_due && gLocal_RFP && (gLocal_RFP->requested_mask & kVT_Aux)) {
        VP_TransmitIcon(false);
        g_icon_due = false;
    }
}

int32_t VT_RFP_LocalNewSession(uint32_t ac)
{
    if (!gLocalSAA) return 0;
    const uint32_t own = VT_RFP_Get_Local_SAC();
    if (ac != own) {
        ttp_os_log("VT_RFP_LocalNewSession AC mismatch %u %u\n", ac, own);
        return 0;
    }
    uint8_t s = static_cast<uint8_t>(gLocalSAA[24] + 1);
    if (s == 0) s = 1;
    gLocalSAA[24] = s;
    ttp_os_log("New local source ADT session AC %u\n", ac);
    RFP_Ack_InitSAA(gLocalSAA);
    gChat_seqNum = 0;
    vt_objects_new_session();
    g_icon_due = true;
    VP_HEnc_Config(1);
    VP_ResetVideo(false, false, true);
    VT_RFP_SetSendFPS(32);
    return 1;
}

int32_t VT_LocalDefer_Pending() { return gLocal_localFwd_DeferQ.count.load(); }

int32_t VT_RFP_VPlay_SetDefer(int32_t value) { return value; }
