// Source announcements and stream requests: the local SAA with its
// extension blocks, one REQ per connected party, and the client's answers
// to the control packets the engine queues for it (REQs for the local
// source, the parties' SAAs, ERR, RCA and BWR). Main thread. The engine
// copies every SAA and REQ it is given, so the buffers here change freely.
//
// Local SAA (big-endian):
//   0 u16 kind 3 | words   2 u16 source port   4 u32 source address
//   8 u32 access code     12 u32 offered mask 16 u32 destination (own IP)
//  20 u16 1 (the client)  22 u8 repeat s (5)  23 u8 class, data bit 3, change count 7-4
//  24 u8 session number   25 3 x Float44      28 ADT windows (16)
//  44 extension blocks: type u8, count u8, body length u16, body
// Party REQ (60 bytes): head as above with the party's source, 22 u16 kbps,
//  24 u32 1, 28 u8 5, 29 u8 class | change count << 2, 30 u8 fps / 2,
//  32 ADT area (16), 48 recipient block: length 12, flags, port, address, mask.
#include <cstring>

#include "media/media_glue.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_access.h"
#include "net/rfp_adt.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_local.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/pending_calls.h"
#include "session/window_calls.h"
#include "video/upper_calls.h"
#include "video/vp_hdec.h"
#include "video/vp_henc.h"

uint8_t* gLocalSAA = nullptr;
uint32_t gLocalSAA_length = 0;
uint32_t gLastREQ_CSec = 0;

namespace {

constexpr uint32_t kSaaBytes = 1400, kSaaExt = 44, kReqBytes = 60, kReqBlock = 48, kBlockMin = 12;
constexpr uint32_t kMaxReceivers = 255;
constexpr uint8_t kAckClass1 = 1;

uint8_t saa_flags_with_count(uint8_t flags, int step)
{
    return static_cast<uint8_t>((flags & 0x0F) | (((flags >> 4) + step) & 0x0F) << 4);
}

void saa_count_change() { gLocalSAA[kSAA_Class] = saa_flags_with_count(gLocalSAA[kSAA_Class], 1); }

void req_count_change(T_cP* party)
{
    uint8_t& b = party->req[kREQ_Class];
    b = static_cast<uint8_t>((b & 0x03) | ((((b >> 2) + 1) & 0x3F) << 2));
}

void set_req_mask(T_cP* party, uint32_t m)
{
    be_put32(party->req + kHead_Mask, m);
    be_put32(party->req + 56, m);
}

uint32_t req_mask(const T_cP* party) { return be_get32(party->req + kHead_Mask); }

void redraw_indicator(T_cP* party, int32_t index) { av_OS_CP_DrawIndicator(party, index); }

void cancel_recipient(uint32_t ac, uint32_t address, uint16_t port)
{
    ttp_os_log("LocalREQ includes unwanted recipient %u %u\n", address & 0xFF, port);
    RFP_Local_SendCancel(0, 0, ac, address, port);
}

struct Recipient {
    uint8_t flags;
    uint16_t port;
    uint32_t address;
    uint32_t mask;
};

// The recipient blocks of a REQ; a block under 12 bytes or one that runs
// past the packet ends the list.
uint32_t read_recipients(const uint8_t* req, uint32_t length, Recipient* out, uint32_t max)
{
    uint32_t off = kREQ_AckArea + gRFP_Ack_bytes[req[kREQ_Class] & 3];
    uint32_t n = 0;
    while (n < max && off + kBlockMin <= length) {
        const uint32_t bl = req[off];
        if (bl < kBlockMin || off + bl > length) break;
        out[n++] = Recipient{req[off + 1], be_get16(req + off + 2), be_get32(req + off + 4), be_get32(req + off + 8)};
        off += bl;
    }
    return n;
}

struct ReqEffects {
    bool key_frame = false, size_reset = false, video_changed = false, audio_changed = false;
    bool party_matched = false, new_receiver = false;
};

// What the local source's merged request asks for.
void apply_local_mask(uint32_t mask, ReqEffects* fx)
{
    T_LocalRFP* l = gLocal_RFP;
    l->audio_requested = (mask & kVT_AudioGroup) != 0;
    const bool old160 = l->req_160, old320 = l->req_320, old640 = l->req_640;
    if (mask & kVT_VideoGroup) {
        if (!l->video_requested) fx->key_frame = true;
        l->video_requested = true;
        l->req_160 = (mask & kVT_160) != 0;
        if (mask & kVT_320) {
            l->req_320 = true;
            l->req_640 = (mask & kVT_640) != 0;
        } else {
            l->req_320 = false;
        }
    } else {
        l->video_requested = false;
        l->req_320 = false;
    }
    l->chat_requested = (mask & kVT_Chat) != 0;
    l->url_requested = (mask & kVT_URL) != 0;
    l->banner_requested = (mask & kVT_Banner) != 0;
    l->requested_mask = mask;
    VT_Chat_SetStatus(1);
    if (old160 != l->req_160 || old320 != l->req_320 || old640 != l->req_640) fx->size_reset = true;
}

// A recipient block naming a party.
void apply_party_block(T_cP* party, const Recipient& r, uint32_t eff, uint32_t ac, ReqEffects* fx)
{
    party->request_seen = true;
    const bool records = (r.flags & 1) != 0;
    if (records != party->records_local) {
        party->records_local = records;
        if (records) av_OS_Dialog_RecordNotify_Open(party);
        else av_OS_Dialog_RecordNotify_cP_Close(party);
        redraw_indicator(party, 4);
    }
    const bool permits = (r.flags & 2) != 0 && !party->own_stream;
    if (permits != party->permits_recording) {
        party->permits_recording = permits;
        AVF_Update_record_allowed(party);
        av_OS_CP_DrawStats(party);
    }
    if (!party->receiver) {
        if (!party->sending_allowed) {
            cancel_recipient(ac, r.address, r.port);
            return;
        }
        party->receiver = true;
        redraw_indicator(party, 0);
        av_UI_CPWindow_AdjustAllButtons(party);
        fx->new_receiver = true;
    }
    if (eff == party->requested_mask) return;
    const uint32_t changed = eff ^ party->requested_mask;
    party->requested_mask = eff;
    if (changed & kVT_AudioGroup) {
        party->requests_audio = (eff & kVT_AudioGroup) != 0;
        redraw_indicator(party, 1);
        fx->audio_changed = true;
    }
    if (changed & kVT_VideoGroup) {
        const bool was = party->requests_video;
        const bool now = (eff & kVT_VideoGroup) != 0;
        party->requests_video = now;
        if (now && !was) {
            fx->key_frame = true;
        } else if (now && (changed & kVT_Imp01) && !(eff & kVT_Imp01)) {
            ttp_os_log("receiver BDT_pause\n");
            fx->key_frame = true;
        }
        party->receives_160 = !party->offers_160 || (eff & kVT_160) != 0;
        party->requests_320 = (eff & kVT_320) != 0;
        party->requests_640 = party->requests_320 && (eff & kVT_640) != 0;
        redraw_indicator(party, 0);
        if (now != was) fx->video_changed = true;
        fx->size_reset = true;
    }
    if (changed & kVT_Chat) {
        party->requests_chat = (eff & kVT_Chat) != 0;
        redraw_indicator(party, 2);
    }
    if (changed & kVT_URL) {
        party->requests_urls = (eff & kVT_URL) != 0;
        com_user_screen_send_update(0);
        redraw_indicator(party, 5);
    }
    if (changed & kVT_PrivateOK) {
        party->accepts_private = (eff & kVT_PrivateOK) != 0;
        av_UI_CPWindow_AdjustAllButtons(party);
    }
    if (changed & kVT_Banner) party->requests_banner = (eff & kVT_Banner) != 0;
}

}  // namespace

// ---- the local SAA

void VT_Init_SAA()
{
    if (!gLocalSAA) gLocalSAA = new uint8_t[kSaaBytes];
    std::memset(gLocalSAA, 0, kSaaBytes);
    T_RFP_Head h{RFP_Word(kRFP_SAA, kSaaExt), gCC_RFP_LPort, gCC_RFP_LAddr, 0, 0, gUDP_Local_IP,
                 static_cast<uint16_t>(kRFP_LocalPort)};
    RFP_PutHead(gLocalSAA, &h);
    gLocalSAA[kSAA_Repeat] = 5;
    gLocalSAA[kSAA_Class] = kAckClass1;  // change count 0: the extension below makes it 1
    uint8_t session = static_cast<uint8_t>(ttp_random());
    gLocalSAA[kSAA_Session] = session ? session : 1;
    gLocalSAA[kSAA_Budgets] = ULongToFloat44(500);
    gLocalSAA[kSAA_Budgets + 1] = ULongToFloat44(1000);
    gLocalSAA[kSAA_Budgets + 2] = ULongToFloat44(20000);
    VT_RFP_Update_SAAX();
    RFP_Ack_InitSAA(gLocalSAA);
}

void VT_Free_SAA()
{
    delete[] gLocalSAA;
    gLocalSAA = nullptr;
    gLocalSAA_length = 0;
}

void VT_RFP_Update_SAAX()
{
    if (!gLocalSAA) return;
    uint8_t* p = gLocalSAA;
    uint32_t off = kSaaExt;
    const uint8_t blocks[] = {1, 1, 0, 0, 3, static_cast<uint8_t>(gLocal_RFP && gLocal_RFP->record_allowed ? 1 : 0), 0, 0};
    std::memcpy(p + off, blocks, sizeof blocks);
    off += sizeof blocks;
    const uint32_t block4 = off;
    p[off] = 4;
    be_put32(p + off + 4, gLocal_RFP ? gLocal_RFP->default_dest_mask : 0xFFFFFFFFu);
    uint32_t end = off + 8, n = 0;
    const uint32_t limit = gRFP_transmit_packet_size.load(std::memory_order_relaxed);
    for (T_cP* party = gCPListHead; party; party = party->next) {
        if (!party->receiver) continue;
        if (n == kMaxReceivers || end + 12 > limit || end + 12 > kSaaBytes) break;
        be_put32(p + end, party->routing_address);
        be_put16(p + end + 4, party->routing_port);
        be_put16(p + end + 6, 0);
        be_put32(p + end + 8, party->per_dest_mask);
        end += 12;
        ++n;
    }
    p[block4 + 1] = static_cast<uint8_t>(n);
    be_put16(p + block4 + 2, static_cast<uint16_t>(end - block4 - 4));
    gLocalSAA_length = end;
    saa_count_change();
    be_put16(p, RFP_Word(kRFP_SAA, end));
}

// Call control keeps the local source's data key (CC_com_set_rfp_encrypt_key);
// the engine enciphers the local streams with whatever goes with the SAA.
void VT_RFP_Send_SAA()
{
    if (!gLocalSAA) return;
    const uint8_t* key = CC_com_rfp_encrypt_key();
    if (gLocal_RFP) {
        if (key) std::memcpy(gLocal_RFP->data_key, key, sizeof gLocal_RFP->data_key);
        gLocal_RFP->data_key_ptr = key ? gLocal_RFP->data_key : nullptr;
    }
    RFP_Local_WriteSAA(gLocalSAA, key);
}

void VT_RFP_ResetSAA_DT(int32_t force)
{
    if (!vt_connected() || !gLocalSAA || !gLocal_RFP) return;
    T_LocalRFP* l = gLocal_RFP;
    ttp_os_log("VT_RFP_ResetSAA_DT %d %d\n", vt_connected() ? 1 : 0, l->send_enabled);
    const uint8_t flags = static_cast<uint8_t>((gLocalSAA[kSAA_Class] & ~0x08) | (l->send_enabled ? 0x08 : 0));
    uint32_t m = be_get32(gLocalSAA + kHead_Mask);
    const int res = AVF_Recording_Res();
    if (l->video_offered) {
        m |= 0x20000245u;
        if (l->hr_send && res != 2) {
            m |= kVT_320;
            if (l->send_640 && res != 3) m |= kVT_640;
            else m &= ~kVT_640;
        } else {
            m &= ~(kVT_320 | kVT_640);
        }
    } else {
        m &= ~kVT_VideoGroup;
    }
    m = l->audio_offered ? (m | kVT_AudioGroup) : (m & ~kVT_AudioGroup);
    m = l->chat_offered ? (m | kVT_Chat) : (m & ~kVT_Chat);
    m |= kVT_URL;
    m = l->banner_offered ? (m | kVT_Banner) : (m & ~kVT_Banner);
    m |= kVT_Aux;
    l->offered_mask = m;
    if (!force && m == be_get32(gLocalSAA + kHead_Mask) && flags == gLocalSAA[kSAA_Class]) return;
    be_put32(gLocalSAA + kHead_Mask, m);
    gLocalSAA[kSAA_Class] = flags;
    saa_count_change();
    VT_RFP_Send_SAA();
}

void VT_RFP_ResetSAA_record()
{
    VT_RFP_Update_SAAX();
    if (gLocal_RFP && gLocal_RFP->send_enabled) VT_RFP_Send_SAA();
}

void VT_RFP_Set_Local_SAC(uint32_t sac)
{
    if (!gLocalSAA) return;
    be_put16(gLocalSAA + kHead_SPort, gCC_RFP_LPort);
    be_put32(gLocalSAA + kHead_SAddr, gCC_RFP_LAddr);
    be_put32(gLocalSAA + kHead_AC, sac);
    saa_count_change();
    ttp_os_log("Reset SAC = %u\n", sac);
    VT_RFP_Send_SAA();
}

uint32_t VT_RFP_Get_Local_SAC() { return gLocalSAA ? be_get32(gLocalSAA + kHead_AC) : 0; }

void VT_RFP_Avail_HUpdate(bool flag)
{
    if (!flag)
        for (T_cP* p = gCPListHead; p; p = p->next) p->per_dest_mask |= kVT_VideoGroup;
    VT_RFP_Update_SAAX();
    if (gLocal_RFP) gLocal_RFP->next_saa_cs = vt_now_cs();
}

int VT_RFP_Get_HR_Send()
{
    const T_LocalRFP* l = gLocal_RFP;
    if (!l || AVF_Recording_Res() == 2 || !l->video_requested) return 0;
    if (!l->req_160 && l->hr0_allowed) return -1;
    if (l->hr_send && l->req_320) return 1 + (l->req_640 ? 1 : 0);
    return 0;
}

void VT_RFP_Update_HR0_valid()
{
    if (!gLocal_RFP) return;
    const int level = VT_RFP_Get_HR_Send();
    bool allowed = true;
    for (T_cP* p = gCPListHead; p; p = p->next)
        if (p->receiver && p->requests_video && !p->offers_160) allowed = false;
    gLocal_RFP->hr0_allowed = allowed;
    if (!allowed) {
        if (level == -1) VP_ResetVideo(false, true, false);
        return;
    }
    ttp_os_log("VT_RFP_Update_HR0_valid set true\n");
    if (level != -1) VP_ResetVideo(false, true, false);
}

// ---- party requests

void VT_RFP_CP_Reset(T_cP* party, uint32_t address, uint16_t port, uint32_t sac, const char* name)
{
    if (!party) return;
    const T_CC* cc = vt_cc(party);
    const uint32_t d_addr = cc ? cc->local_laddr : gCC_RFP_LAddr;
    const uint16_t d_port = cc ? cc->local_lport : gCC_RFP_LPort;
    ttp_os_log("CP Reset S -> D %X %u %X %u\n", address, port, d_addr, d_port);
    ttp_os_log("SAC S routing %u %X %u\n", sac, address, port);
    if (name && name != party->name) {
        std::strncpy(party->name, name, sizeof party->name - 1);
        party->name[sizeof party->name - 1] = 0;
    }
    party->routing_address = address;
    party->routing_port = port;
    vt_rx_set(party->dest_address, d_addr);
    vt_rx_set(party->dest_port, d_port);
    vt_party_reset(party);
    if (T_PartyMedia* m = vt_media_of(party)) {
        VT_AuxRecvInit(&m->aux);
        VT_ADTV_RecvInit(&m->adtv);
        party->aux_recv = &m->aux;
        party->adtv_recv = &m->adtv;
        m->icon_pos = 0;
        m->icon_complete = false;
        VT_RFP_InitSRecvRate(&party->recv, &m->sample);
    }
    if (gLocal_RFP) VT_RFP_InitSRecvRate(&gLocal_RFP->stats, &gLocal_RFP->sample);
    party->recv_cap_kbps = gRecvKbpsMax;
    party->next_req_repeat_cs = vt_now_cs();
    uint8_t* r = party->req;
    std::memset(r, 0, kReqBytes);
    T_RFP_Head h{0x0C0F, port, address, sac, 0, d_addr, d_port};
    RFP_PutHead(r, &h);
    be_put16(r + kREQ_Kbps, party->recv_cap_kbps);
    be_put32(r + kREQ_Receivers, 1);
    r[kREQ_Repeat] = 5;
    r[kREQ_Class] = static_cast<uint8_t>(kAckClass1 | (1 << 2));
    r[kREQ_Frames] = (gRecvFPSMax >= 1 && gRecvFPSMax <= 30) ? static_cast<uint8_t>(gRecvFPSMax / 2) : 0;
    RFP_Ack_InitREQ(r);
    r[kReqBlock] = kBlockMin;
    be_put16(r + kReqBlock + 2, d_port);
    be_put32(r + kReqBlock + 4, d_addr);
    party->sending_allowed = true;
    party->data_key_ptr = nullptr;
    party->own_stream = VT_Get_Me() == party;
}

void VT_RFP_Send_REQ(T_cP* party)
{
    RFP_Local_WriteREQ(party->req, static_cast<uintptr_t>(party->rfp_user_id), 0, 0, party->data_key_ptr);
}

void VT_RFP_CP_Open(T_cP* party)
{
    if (!party) return;
    party->reception_open = true;
    VT_RFP_SyncREQ_UI(party);
    VT_RFP_User_New(party);
    VT_RFP_Send_REQ(party);
}

void VT_RFP_ResetREQ_DT(T_cP* party)
{
    if (!party || !party->reception_init) return;
    uint32_t m = req_mask(party) & ~kVT_VideoGroup;
    if (party->video_wanted) {
        m |= kVT_Video;
        if (party->wants_160) {
            m |= kVT_160;
            if (party->wants_320) {
                m |= kVT_320;
                if (party->wants_640) m |= kVT_640;
            }
        }
        if (!party->video_paused) {
            m |= kVT_Imp01;
            if (party->imp2_wanted) {
                m |= kVT_Imp2;
                if (party->imp3_wanted) m |= kVT_Imp3;
            }
        }
    }
    m = party->audio_wanted ? (m | kVT_AudioGroup) : (m & ~kVT_AudioGroup);
    m = party->chat_wanted ? (m | kVT_Chat) : (m & ~kVT_Chat);
    m = party->urls_wanted ? (m | kVT_URL) : (m & ~kVT_URL);
    m = party->banner_wanted ? (m | kVT_Banner) : (m & ~kVT_Banner);
    m = party->private_accepted ? (m | kVT_PrivateOK) : (m & ~kVT_PrivateOK);
    m = party->offered_mask & (m | kVT_Aux);
    if (m == req_mask(party)) return;
    set_req_mask(party, m);
    req_count_change(party);
    if (party->reception_open) {
        ttp_os_log("Reset WriteREQ hr1 %u\n", m & kVT_320);
        VT_RFP_Send_REQ(party);
    }
}

void VT_RFP_ResetREQ_Record(T_cP* party)
{
    if (!party) return;
    const bool bit = (party->req[kReqBlock + 1] & 1) != 0;
    if (bit == party->recorded) return;
    party->req[kReqBlock + 1] = static_cast<uint8_t>((party->req[kReqBlock + 1] & ~1) | (party->recorded ? 1 : 0));
    req_count_change(party);
    if (party->reception_open) VT_RFP_Send_REQ(party);
}

// ---- control packets for the client

void VT_RFP_LocalREQ(const uint8_t* req)
{
    const uint32_t length = RFP_Bytes(be_get16(req));
    if (length < kREQ_AckArea || !gLocal_RFP) return;
    T_RFP_Head h;
    RFP_GetHead(req, &h);
    Recipient blocks[64];
    const uint32_t n = read_recipients(req, length, blocks, 64);
    if (!vt_connected()) {
        for (uint32_t i = 0; i < n; ++i) cancel_recipient(h.ac, blocks[i].address, blocks[i].port);
        return;
    }
    gLastREQ_CSec = vt_now_cs();
    RFP_BW_Set_LocalSendKbps(be_get16(req + kREQ_Kbps));
    const uint8_t nibble = req[kREQ_Frames] & 0x0F;
    VT_RFP_SetSendFPS(nibble ? 2 * nibble : 32);
    ReqEffects fx;
    const bool first = !gGotREQ;
    if (first) {
        ttp_os_log("Got first REQ %u\n", h.ac);
        if (!VT_RFP_LocalNewSession(h.ac)) return;
        gGotREQ = true;
    }
    if (h.mask != gLocal_RFP->requested_mask) apply_local_mask(h.mask, &fx);
    for (uint32_t i = 0; i < n; ++i) {
        const Recipient& r = blocks[i];
        const uint32_t eff = r.mask & h.mask;
        if (T_cP* party = VT_GetCP_FromRID(r.address, r.port)) {
            fx.party_matched = true;
            apply_party_block(party, r, eff, h.ac, &fx);
        } else if (uint32_t* recv = AVF_Receiver_DT(r.address, r.port)) {
            const uint32_t old = *recv;
            *recv = eff;
            if ((eff & kVT_VideoGroup) && !(old & kVT_VideoGroup)) {
                ttp_os_log("RecordLocal reset video %u\n", vt_now_cs());
                VP_ResetVideo(false, false, true);
            }
        } else {
            cancel_recipient(h.ac, r.address, r.port);
        }
    }
    if (fx.key_frame && !fx.party_matched) VP_HEnc_Config(2);
    if (fx.video_changed) {
        VT_RFP_Update_HR0_valid();
        VT_RFP_Update_Mobile_Recv_Video();
    }
    if (fx.key_frame || fx.size_reset) VP_ResetVideo(fx.key_frame, fx.size_reset, false);
    if (first || fx.new_receiver) {
        VT_RFP_Update_SAAX();
        VT_RFP_ResetSAA_DT(1);
    }
    if (fx.audio_changed) VT_RFP_Update_Audio_Version();
    vt_private_publish();  // the private party's request may have changed
}

bool VT_RFP_Read_SAAX(const uint8_t* saa, uint32_t length, T_cP* party)
{
    uint32_t off = kSaaExt;
    while (off + 4 <= length) {
        const uint8_t type = saa[off], count = saa[off + 1];
        const uint32_t body = off + 4, end = body + be_get16(saa + off + 2);
        if (end > length) return false;
        if (type == 3) {
            VT_RFP_SAAX_record(party, count);
        } else if ((type == 2 || type == 4) && end >= body + 4) {
            const uint32_t entry = type == 2 ? 8 : 12;
            uint32_t offered = be_get32(saa + body);
            uint32_t e = body + 4;
            for (uint32_t i = 0; i < count && e + entry <= end; ++i, e += entry) {
                const bool match = be_get32(saa + e) == party->dest_address &&
                                   (type == 2 || be_get16(saa + e + 4) == party->dest_port);
                if (match) {
                    offered = be_get32(saa + e + entry - 4);
                    break;
                }
            }
            party->offered_mask = offered;
        }
        off = end;
    }
    return true;
}

void VT_RFP_SAAX_record(T_cP* party, uint8_t count)
{
    const bool allowed = count == 1;
    if (allowed == party->allows_recording) return;
    party->allows_recording = allowed;
    AVF_Update_record_allowed(party);
    av_OS_CP_DrawStats(party);
}

void VT_RFP_LocalSAA(const uint8_t* saa, T_cP* party)
{
    if (!party || !CC_IsConnected(party->cc)) return;
    const uint32_t length = RFP_Bytes(be_get16(saa));
    if (length < kSaaExt) return;
    VT_RFP_Read_SAAX(saa, length, party);
    if (party->playback && party->replays_all) party->offered_mask = 0xFFFFFFFFu;
    const uint8_t flags = saa[kSAA_Class];
    if (party->first_saa_seen && flags == party->last_saa_flags) return;
    party->last_saa_flags = flags;
    if (!(flags & 0x08) && party->reception_open) {
        ttp_os_log("!SAA says data unavailable - will ignore\n");
        return;
    }
    const uint32_t mask = be_get32(saa + kHead_Mask);
    const bool first = !party->first_saa_seen;
    uint32_t changed;
    if (first) {
        ttp_os_log("First SAA arrived\n");
        party->first_saa_seen = true;
        if (party->state != 12 && party->state != 13) party->state = 1;
        changed = 0xFFFFFFFFu;
    } else {
        if (mask == party->announced_mask) return;
        changed = mask ^ party->announced_mask;
    }
    party->announced_mask = mask;
    if (changed & kVT_AudioGroup) party->offers_audio = (mask & kVT_AudioGroup) != 0;
    if (changed & kVT_VideoGroup) {
        party->offers_video = (mask & kVT_VideoGroup) != 0;
        party->offers_160 = (mask & kVT_160) != 0;
        party->offers_320 = (mask & kVT_320) != 0;
        party->offers_640 = party->offers_320 && (mask & kVT_640) != 0;
    }
    if (changed & kVT_Chat) party->offers_chat = (mask & kVT_Chat) != 0;
    if (changed & kVT_URL) party->offers_urls = (mask & kVT_URL) != 0;
    if (changed & kVT_Banner) party->offers_banner = (mask & kVT_Banner) != 0;
    if (!first || party->playback) {
        party->reception_init = true;
        VT_RFP_SyncREQ_UI(party);
        VT_RFP_ResetVideoReception(party, first ? 1 : 0);
        VT_RFP_ResetREQ_DT(party);
        if (changed & (kVT_160 | kVT_320 | kVT_640)) av_UI_CP_Update_HiRes(party);
        if (changed & kVT_160) VT_RFP_Update_HR0_valid();
        return;
    }
    party->delayed_init_pending = true;
    party->first_saa_cs = vt_now_cs();
    av_UI_CP_Update_HiRes(party);
    ttp_os_log("SAA init\n");
    VT_RFP_Update_HR0_valid();
}

void VT_RFP_LocalERR(const uint8_t* err)
{
    if (RFP_Bytes(be_get16(err)) < kERR_Size) return;
    const uint8_t code = err[18];
    int32_t reason;
    if (code >= 1 && code <= 4) {
        ttp_os_log("Local kRFP_ERR_Invalid_D\n");
        reason = 9;
    } else if (code == 5) {
        ttp_os_log("Local kRFP_ERR_SAC_Unavailable\n");
        reason = 8;
    } else {
        return;
    }
    T_cP* party = VT_GetCP_FromS(be_get32(err + kHead_SAddr), be_get16(err + kHead_SPort));
    if (party && party->cc) CC_LocalClose(party->cc, reason);
}

void VT_RFP_LocalRCA(const uint8_t* rca)
{
    if (!gLocalSAA || !gLocal_RFP || RFP_Bytes(be_get16(rca)) < 16) return;
    if (be_get32(rca + kHead_AC) != VT_RFP_Get_Local_SAC() ||
        be_get16(rca + kHead_SPort) != be_get16(gLocalSAA + kHead_SPort))
        return;
    ttp_os_log("!LocalRCA reset connection\n");
    gGotREQ = false;
    T_LocalRFP* l = gLocal_RFP;
    l->requested_mask = l->offered_mask = 0;
    l->send_enabled = 0;
    l->audio_requested = l->video_requested = l->chat_requested = l->url_requested = l->banner_requested = false;
    VT_RFP_SetSendFPS(32);
    VP_ResetVideo(false, true, false);
}

void VT_RFP_LocalBWR(T_cP* party, const uint8_t* bwr)
{
    if (RFP_Bytes(be_get16(bwr)) < 20) return;
    party->last_bw_report[0] = be_get32(bwr + 4);
    party->last_bw_report[1] = be_get32(bwr + 8);
    party->last_bw_report[2] = be_get32(bwr + 16);
    party->last_bw_report[3] = be_get32(bwr + 12);
}

int32_t VT_RFP_Access_Dest_Allow(uint32_t address, uint16_t port) { return RFP_Access_Dest_Allow(address, port); }

void VT_RFP_UpdateDefaultRFP_Node(uint32_t address, uint16_t port)
{
    RFP_SetDefaultRFP_Node(address, port ? port : gRFP_port.load(std::memory_order_relaxed));
}

// ---- what the video pipeline reads of the local source

uint32_t VT_RFP_Local_SendMask() { return gLocal_RFP ? gLocal_RFP->requested_mask & gLocal_RFP->offered_mask : 0; }
T_RecvRate* VT_RFP_Local_Stats() { return gLocal_RFP ? &gLocal_RFP->stats : nullptr; }
uint16_t VT_RFP_SPort() { return gVT_RFP_SPort; }
bool VT_RFP_Connected() { return vt_connected(); }
