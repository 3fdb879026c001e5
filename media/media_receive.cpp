// The receive path. On the engine's receive thread, RFP_I_LocalForward
// sorts each local-forward record: audio frames go straight to the audio
// path, video packets to their party's queue, everything else to the
// local-forward queue; RFP_I_ReturnOldReads gives back records the main
// thread has left waiting too long. None of these blocks or allocates. On
// the main thread the drains empty those queues and the engine's own
// (acknowledged data, control packets) and dispatch what they hold.
#include <cstring>

#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "audio/upper_calls.h"
#include "crypto/sec_cbc_cts.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_adt.h"
#include "net/rfp_bdt.h"
#include "net/rfp_format.h"
#include "net/rfp_local.h"
#include "net/rfp_record.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "video/vp_packets.h"
#include "video/vp_records.h"

namespace {

constexpr uint32_t kBdtHead = 20;  // engine head and the payload's type and stamp
constexpr uint16_t kTypeBanner = 0x1000;
constexpr uint32_t kVideoWakeParts = 5, kCatchUpCs = 200, kCatchUpPlayCs = 1000, kSkipScreenCs = 100;
constexpr uint32_t kVideoAgainCs = 3;

bool g_Ack_GetPacket_inUse = false;

bool is_bdt(const uint8_t* p) { return RFP_Kind(be_get16(p)) == kRFP_BDT; }

// The party behind a client handle, with the slot marked busy until
// leave_slot; null (and the slot left) when the handle names no party.
// Only the receive thread enters slots, so the mark is a store: the
// exchange orders it before the party is read (the main thread clears the
// party and then waits for the mark to fall), and the release store that
// ends it needs no lock.
T_cP* enter_slot(uintptr_t handle, T_RfpUser** slot)
{
    *slot = nullptr;
    const int32_t id = static_cast<int32_t>(handle);
    T_RfpUser* users = gVT_RFP_CP_User.load(std::memory_order_acquire);
    if (id == 0 || !users) return nullptr;
    T_RfpUser* u = &users[id & 31];
    u->in_use.exchange(1, std::memory_order_seq_cst);
    T_cP* party = u->party.load(std::memory_order_seq_cst);
    if (!party || u->id.load(std::memory_order_relaxed) != id) {
        u->in_use.store(0, std::memory_order_release);
        return nullptr;
    }
    *slot = u;
    return party;
}

void leave_slot(T_RfpUser* u)
{
    if (u) u->in_use.store(0, std::memory_order_release);
}

void defer(T_localFwd* lf)
{
    QU_I_Append_Q(&gLocal_localFwd_DeferQ, lf);
    VT_RFP_Schedule_Maint();
}

// An audio frame: to the audio path, reflected first when the party's
// audio is. Takes the record.
void forward_audio(T_cP* party, T_localFwd* lf, uint16_t t, uint32_t pad)
{
    const uint8_t* p = lf->packet;
    const bool priv = (t & 0x1000) != 0;
    uint32_t head = kBdtHead;
    if (priv) {
        head = (t & 0x0800) ? 28 : 24;
        if (lf->length < head) {
            UDP_I_ReturnLF(lf);
            return;
        }
        const bool to_me = be_get32(p + 20) == vt_rx_get(party->dest_address) &&
                           (head == 24 || be_get16(p + 24) == vt_rx_get(party->dest_port));
        if (!vt_rx_get(party->replays_all) && (!to_me || !vt_rx_get(party->private_accepted))) {
            UDP_I_ReturnLF(lf);
            return;
        }
        t = static_cast<uint16_t>(t & ~0x1800u);
    }
    if (lf->length < head + pad) {  // a negative frame length: the record goes
        UDP_I_ReturnLF(lf);
        return;
    }
    const int32_t length = static_cast<int32_t>(lf->length - pad - head);
    const uint16_t stamp = be_get16(p + 18);
    const uint8_t* data = p + head;
    uint8_t* copy = nullptr;
    int32_t copy_head = 0;
    if (vt_rx_get(party->audio_reflected)) {
        int32_t room = 0;
        copy = VT_Audio_Payload_Get(&room, &copy_head);
        if (copy && length <= room) {
            std::memcpy(copy, data, static_cast<size_t>(length));
        } else if (copy) {
            RFP_I_WriteBDTAbort(copy - copy_head, 2);
            copy = nullptr;
        }
    }
    av_AU_Receive_IncomingPacketCallback(party, lf, data, length, t, stamp, priv);
    if (copy) VT_Audio_Payload_Write(copy, copy_head, length, t, stamp);
}

}  // namespace

// ---- receive thread

void RFP_I_LocalForward(T_localFwd* lf)
{
    if (!lf->packet || lf->length < 4) {
        UDP_I_ReturnLF(lf);
        return;
    }
    T_RfpUser* slot = nullptr;
    T_cP* party = enter_slot(lf->client_handle, &slot);
    if (party) {
        // One writer: a load and a store, no locked add.
        slot->rx_bytes.store(slot->rx_bytes.load(std::memory_order_relaxed) + lf->length,
                             std::memory_order_relaxed);
        if (vt_rx_get(party->recorded)) RFP_AVF_I_RecordLF_incoming(lf);
    }
    if (!is_bdt(lf->packet)) {
        leave_slot(slot);
        defer(lf);
        return;
    }
    if (!party) {
        ttp_os_log("Dispose BDT packet, no cP\n");
        UDP_I_ReturnLF(lf);
        return;
    }
    if (lf->length < kBdtHead) {
        leave_slot(slot);
        UDP_I_ReturnLF(lf);
        return;
    }
    const uint16_t word = be_get16(lf->packet + 16);
    const uint16_t t = static_cast<uint16_t>(word & ~3u);
    if (t >= 0x2000 && t <= 0x3FFC) {
        forward_audio(party, lf, t, word & 3u);
    } else if (t >= 4 && t <= 0x0FFC) {
        if (VP_ReadVideo_IsNewFrame(lf)) slot->rx_frames.fetch_add(1, std::memory_order_relaxed);
        slot->arrival_cs.store(lf->arrival, std::memory_order_release);
        const bool last = lf->end_of_group != 0;
        const int32_t n = QU_I_Enqueue_Q(&slot->video_q, lf);
        if (last || n > static_cast<int32_t>(kVideoWakeParts)) VT_RFP_Schedule_Maint();
    } else {
        defer(lf);
    }
    leave_slot(slot);
}

void RFP_I_ReturnOldReads(uint32_t age_cs)
{
    if (g_localFwd_DeferQ_inUse.load(std::memory_order_acquire)) return;
    const uint32_t now = vt_now_cs();
    int32_t tossed = 0;
    while (auto* lf = static_cast<T_localFwd*>(QU_I_Peek_Q(&gLocal_localFwd_DeferQ))) {
        if (static_cast<int32_t>(now - lf->arrival) < static_cast<int32_t>(age_cs)) break;
        // A buffer the engine is still sending from stays until it is done.
        if (lf->read && lf->read->multi_read > 0) break;
        if (QU_I_Dequeue_QP(&gLocal_localFwd_DeferQ, lf) != lf) break;
        UDP_I_ReturnLF(lf);
        ++tossed;
    }
    if (tossed) ttp_os_log("!Tossed stale packets: %d\n", tossed);
}

void VT_RFP_DK_PT(int32_t t)
{
    AVF_I_PlayOutPackets(t);
    av_AU_Transmit_Ext_PT();
    VT_RFP_PT_Ext();
}

int32_t RFP_I_User_PT(int32_t value)
{
    VT_RFP_DK_PT(value);
    const uint32_t now = vt_now_cs();
    if (static_cast<int32_t>(now - gVT_RFP_videoQ_csec.load(std::memory_order_relaxed)) >= 0 ||
        static_cast<int32_t>(now - gVT_RFP_idle_next_cs.load(std::memory_order_relaxed)) >= 0)
        VT_RFP_Schedule_Maint();
    return value;
}

int32_t RFP_I_Schedule_Maint(int32_t value)
{
    VT_RFP_Schedule_Maint();
    return value;
}

void RFP_I_Encrypt(uint8_t* data, uint32_t length, const uint8_t key[16])
{
    sec_encrypt(data, static_cast<int32_t>(length), key);
}

void RFP_I_Decrypt(uint8_t* data, uint32_t length, const uint8_t key[16])
{
    sec_decrypt(data, static_cast<int32_t>(length), key);
}

// ---- main thread

void VT_ReadPackets()
{
    VT_Ack_ReadPackets();
    VT_Video_ReadPackets();
    gSkip_Screen_Update = false;
    // Most passes find the queue empty (video has its own queues): the
    // clock is read once there is something to time.
    if (gLocal_localFwd_DeferQ.count.load(std::memory_order_relaxed) == 0) return;
    const uint32_t start = vt_now_cs();
    const uint32_t limit = start + (AVF_Playing() ? kCatchUpPlayCs : kCatchUpCs);
    g_localFwd_DeferQ_inUse.store(true, std::memory_order_release);
    int32_t dropped = 0;
    uint32_t delivered = 0;
    while (auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_Q(&gLocal_localFwd_DeferQ))) {
        const uint32_t now = vt_now_cs();
        if (static_cast<int32_t>(now - (start + kSkipScreenCs)) > 0)
            gSkip_Screen_Update = true;
        if (lf->packet && lf->length >= kBdtHead && is_bdt(lf->packet)) {
            if (static_cast<int32_t>(now - limit) > 0) {
                ++dropped;
            } else {
                ++delivered;
                const uint16_t t = static_cast<uint16_t>(be_get16(lf->packet + 16) & ~3u);
                if (t >= 4 && t <= 0x0FFC) ttp_os_log("ERROR!!! got video on DeferQ\n");
                else if (t == kTypeBanner) VT_ReadBannerPacket(lf);
            }
        }
        UDP_I_ReturnLF(lf);
    }
    g_localFwd_DeferQ_inUse.store(false, std::memory_order_release);
    gPacketDelivered += delivered;
    if (dropped) ttp_os_log("Drop BDT catch up %d\n", dropped);
}

void VT_Video_ReadPackets()
{
    gVT_RFP_videoQ_csec.store(gVT_RFP_idle_next_cs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    gSkip_Screen_Update = false;
    uint32_t delivered = 0;
    for (T_cP* p = gCPListHead; p; p = p->next) {
        T_RfpUser* u = vt_user_of(p);
        if (!u) continue;
        // The arrival time is read once a pass: the receive thread writes
        // it with every part, and a read per part would pull its line over
        // each time.
        const uint32_t arrival = u->arrival_cs.load(std::memory_order_acquire);
        while (auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_Q(&u->video_q))) {
            ++delivered;
            const bool frame = VP_ReadVideoPacket_cP(p, lf, arrival);
            UDP_I_ReturnLF(lf);
            if (frame && u->video_q.count.load() > 0) {
                const uint32_t again = vt_now_cs() + kVideoAgainCs;
                if (static_cast<int32_t>(again - gVT_RFP_videoQ_csec.load(std::memory_order_relaxed)) < 0)
                    gVT_RFP_videoQ_csec.store(again, std::memory_order_relaxed);
                break;  // one completed frame per party per pass
            }
        }
    }
    gPacketDelivered += delivered;
}

namespace {

// The payload of an acknowledged-data packet as the readers take it.
struct AdtView {
    const uint8_t* data;  // null: lost for good
    int32_t length;
    uint16_t seq, type, w;
};

// False when the packet is too short to read (and not a lost packet).
bool view_adt(const uint8_t* p, AdtView* v)
{
    const uint32_t bytes = RFP_Bytes(be_get16(p));
    const uint8_t pad = p[13];
    v->seq = be_get16(p + 14);
    const bool lost = pad > 3;
    if (lost) {
        // The engine's mark for a lost packet may be a bare head; its
        // stream then names the payload (stream 0 carries chat).
        v->data = nullptr;
        v->type = bytes >= kBdtHead ? be_get16(p + 16) : ((p[12] & 0x0F) == 0 ? 1 : 0);
        v->w = bytes >= kBdtHead ? be_get16(p + 18) : 0;
        v->length = bytes >= kBdtHead ? static_cast<int32_t>(bytes - kBdtHead) : 0;
        return true;
    }
    // The length is the head's word: no packet the engine holds is longer
    // than its buffer, so a head that claims more is refused.
    if (bytes < kBdtHead + pad || bytes > kAck_PacketMax) return false;
    v->data = p + kBdtHead;
    v->length = static_cast<int32_t>(bytes - pad - kBdtHead);
    v->type = be_get16(p + 16);
    v->w = be_get16(p + 18);
    return true;
}

}  // namespace

void vt_dispatch_adt(const uint8_t* p, T_cP* party)
{
    if (party->recorded) RFP_AVF_I_RecordADT_incoming(p);
    party->recv.bytes += RFP_Bytes(be_get16(p));
    AdtView v;
    if (!view_adt(p, &v)) return;
    // The chat readers decipher and terminate in place: a private copy.
    uint8_t line[kAck_PacketMax];
    switch (v.type) {
    case 1:
    case 2:
    case 4:
    case 5: {
        uint8_t* data = nullptr;
        if (v.data) {
            std::memcpy(line, v.data, static_cast<size_t>(v.length));
            data = line;
        }
        if (v.type == 1) VT_ReadChat(data, v.length, v.seq, party, 0);
        else vt_read_chat_packet(v.type, data, v.length, v.seq, party);
        break;
    }
    case 3:
        VT_AuxRead(v.data, v.length, v.seq, v.w, party);
        break;
    case 6: {
        T_PartyMedia* m = vt_media_of(party);
        if (m) VT_ADTV_Read(&m->adtv, v.data, v.length, v.seq, v.w, party, nullptr);
        break;
    }
    case 7:
        VT_ReadURL(v.data, v.length, v.seq, party);
        break;
    default:
        break;
    }
}

void VT_Ack_ReadPackets()
{
    g_Ack_GetPacket_inUse = true;
    uintptr_t handle = 0;
    while (const uint8_t* p = RFP_Ack_GetPacket(&handle)) {
        if (T_cP* party = VT_RFP_User_Find(static_cast<int32_t>(handle))) vt_dispatch_adt(p, party);
        RFP_Ack_ReturnPacket(p);
    }
    g_Ack_GetPacket_inUse = false;
}

bool VT_RFP_ProcADTV(const uint8_t* packet, T_AdtvRecv* state, T_VR* record)
{
    AdtView v;
    if (!view_adt(packet, &v)) return false;
    ttp_os_log("ProcADTV type seq length %u %u %d\n", v.type, v.seq, v.length);
    if (v.type != 6 || !state) return false;
    return VT_ADTV_Read(state, v.data, v.length, v.seq, v.w, nullptr, record);
}

void VT_RFP_ReadPackets()
{
    uintptr_t handle = 0;
    uint8_t record = 0;
    while (const uint8_t* p = RFP_Local_Get_RFP_Packet(&handle, &record)) {
        T_cP* party = VT_RFP_User_Find(static_cast<int32_t>(handle));
        switch (be_get16(p) & 0x3E00) {
        case 0x0C00:
            VT_RFP_LocalREQ(p);
            break;
        case 0x0A00:
            if (party) VT_RFP_LocalBWR(party, p);
            break;
        case 0x0600:
            if (record) {
                if (party && party->rec_start_pending) {
                    party->rec_start_pending = false;
                    AVF_Record_Session_StartCP(party, p, 1);
                } else if (party && party->recorded) {
                    RFP_AVF_I_RecordSAA_incoming(p);
                }
            } else {
                VT_RFP_LocalSAA(p, party);
            }
            break;
        case 0x1000:
            VT_RFP_LocalERR(p);
            break;
        case 0x0E00:
            VT_RFP_LocalRCA(p);
            break;
        default:
            break;
        }
        RFP_Local_Return_RFP_Packet(p);
    }
}
