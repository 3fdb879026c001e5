// Recording fakes: the engine's recorder queue on a fake clock and the
// calls recording makes into the sessions, media glue, video, audio, the
// contacts database and the call windows, each noted in order.
#include "tests/support/record/record_fakes.h"

#include <cstring>

#include "audio/au_transmit.h"
#include "core/com_identity.h"
#include "core/session_calls.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/recorder_calls.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "net/rfp_record.h"
#include "record/window_calls.h"
#include "session/cc_ops.h"
#include "session/later_calls.h"
#include "session/screen_calls.h"
#include "session/screen_share.h"
#include "session/user_connections.h"
#include "session/user_session.h"
#include "video/vp_hdec.h"
#include "video/vp_icons.h"

namespace record_fake {

namespace {

State g_state;
T_LocalRFP g_local_rfp;

struct OwnedRecord {
    T_PacketRecord pr;
    std::vector<uint8_t> bytes;
};


}  // namespace

State& state() { return g_state; }

void reset()
{
    for (T_PacketRecord* pr : g_state.queue) delete static_cast<OwnedRecord*>(pr->buffer);
    g_state = State{};
    g_local_rfp = T_LocalRFP{};
    gLocal_RFP = &g_local_rfp;
    gCPListHead = nullptr;
    gCCListHead = nullptr;
    gCC_Connected = 0;
    g_myID = T_Identity{};
    gAVF_rt_start = 0;
    gAVF_rt_accum = 0;
}

void queue_packet(const std::vector<uint8_t>& bytes)
{
    auto* r = new OwnedRecord{};
    r->bytes = bytes;
    r->pr.packet = r->bytes.data();
    r->pr.length = static_cast<uint16_t>(bytes.size());
    r->pr.rel_time = static_cast<uint16_t>(gAVF_rt_accum.load() + g_state.now_cs - gAVF_rt_start.load());
    r->pr.buffer = r;
    g_state.queue.push_back(&r->pr);
}

void advance_cs(uint32_t cs) { g_state.now_cs += cs; }

T_Uc* add_contact(const std::string& domain, const char* user)
{
    Contact c{std::make_unique<T_Uc>(), domain, T_UName{}};
    strncpy(c.user.name, user, sizeof c.user.name - 1);
    c.uc->uid.name = c.user;
    strncpy(c.uc->did.name, domain.c_str(), sizeof c.uc->did.name - 1);
    T_Uc* uc = c.uc.get();
    g_state.contacts.push_back(std::move(c));
    return uc;
}

bool called(const std::string& name)
{
    for (const std::string& c : g_state.calls)
        if (c == name) return true;
    return false;
}

}  // namespace record_fake

using record_fake::g_state;
using namespace record_fake;

// ---- Engine ----
uint32_t gUDP_Local_IP = 0x0A000001;
std::atomic<uint16_t> gRFP_port{9100};

T_PioStream* RFP_AVF_Init(int32_t) { return reinterpret_cast<T_PioStream*>(&g_state); }
void RFP_AVF_Shutdown() { RFP_AVF_AbortWriteQ(); }
void PIO_CloseStream(T_PioStream*) {}
void RFP_AVF_Record_Begin(uint8_t session)
{
    g_state.recording_out = true;
    g_state.recording_in = session != 0;
    record_fake::state().calls.push_back("RFP_AVF_Record_Begin " + std::to_string(session));
}
void RFP_AVF_Record_Stop()
{
    g_state.recording_out = g_state.recording_in = false;
    g_state.calls.push_back("RFP_AVF_Record_Stop");
}
void RFP_AVF_Record_Pause(uint8_t pause)
{
    g_state.recording_out = pause == 0;
    g_state.calls.push_back("RFP_AVF_Record_Pause " + std::to_string(pause));
}
T_PacketRecord* RFP_AVF_Get_PacketRecord()
{
    if (g_state.queue.empty()) return nullptr;
    T_PacketRecord* pr = g_state.queue.front();
    g_state.queue.pop_front();
    return pr;
}
void RFP_AVF_AbortWriteQ()
{
    while (T_PacketRecord* pr = RFP_AVF_Get_PacketRecord()) AVF_Return_PacketRecord(pr);
}
void AVF_Return_PacketRecord(T_PacketRecord* pr)
{
    g_state.returned++;
    delete static_cast<record_fake::OwnedRecord*>(pr->buffer);
}
void RFP_AVF_I_RecordSAA_incoming(const uint8_t* saa)
{
    // The announcement's length is in its header word, in 4-byte units.
    const uint32_t bytes = static_cast<uint32_t>((saa[0] << 8 | saa[1]) & 0x1FF) * 4;
    record_fake::queue_packet(std::vector<uint8_t>(saa, saa + bytes));
}
void RFP_Ack_InitREQ(uint8_t* req) { memset(req + 32, 0, 16); }
uint32_t rfp_now() { return g_state.now_cs; }
void RFP_Set_SDRoute(T_PioStream*, uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint16_t, uint32_t,
                     uint16_t)
{
    g_state.calls.push_back("RFP_Set_SDRoute");
}
void RFP_Remove_SDRoute(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t) { g_state.calls.push_back("RFP_Remove_SDRoute"); }
void RFP_Local_WriteREQ(const uint8_t* req, uintptr_t, uint32_t, uint32_t, const uint8_t*)
{
    g_state.last_req.assign(req, req + 60);
    g_state.calls.push_back("RFP_Local_WriteREQ");
}
void RFP_Local_ReceiveCancel(const uint8_t*) { g_state.calls.push_back("RFP_Local_ReceiveCancel"); }

// ---- Sessions ----
uint8_t gCC_Connected = 0;
uint32_t gCC_RFP_LAddr = 0x0A0000AA;
uint16_t gCC_RFP_LPort = 7000;
uint32_t gCC_RFP_SAC = 0x5AC;
uint32_t gCC_public_addr = 0;
T_NwXVers gLocal_nwX_vers = {{0x03, 0x25, 0x10, 0x93, 'D', 'o', 'r', 'n', 'a', 'k'}};
T_NwXUser gLocal_CCX_user_auth = {"me", 0, 0, 0};
T_CC* gCCListHead = nullptr;
T_cP* gCPListHead = nullptr;
T_Identity g_myID;
T_Identity g_null_id;

void CC_Update_gCC_Connected()
{
    gCC_Connected = 0;
    for (T_cP* p = gCPListHead; p; p = p->next)
        if (p->connected) gCC_Connected = 1;
}
T_CC* CC_com_open_user(T_Uc* uc, const char* name, const char*, int32_t)
{
    g_state.ccs.emplace_back();
    T_CC* cc = &g_state.ccs.back();
    strncpy(cc->name, name, kCCNameMax);
    cc->uc = uc;
    cc->state = kCC_Opened;
    cc->next = gCCListHead;
    gCCListHead = cc;
    // As the real one: the caller stores the record on the contact.
    g_state.calls.push_back(std::string("CC_com_open_user ") + name);
    return cc;
}
bool CC_com_close_connect(T_CC* cc, const char*, int32_t)
{
    cc->state = kCC_Closed;
    g_state.calls.push_back("CC_com_close_connect");
    return true;
}
void com_user_set_st(T_Uc* uc, uint8_t st) { uc->st = st; }
void com_user_disconnect_uc(T_Uc* uc, const char*)
{
    uc->st = kUcst_Idle;
    g_state.calls.push_back("com_user_disconnect_uc");
}
void com_enable_buttons(T_Uc* uc, int32_t on) { uc->buttons[0] = on ? 1 : 3; }
const char* com_user_current_domain() { return g_state.logged_on || g_state.null_user ? "d" : ""; }
bool com_user_new(const T_Identity*)
{
    g_state.null_user = true;
    return true;
}
void com_user_proc_request_ft(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    g_state.handed.push_back({"ft", uc, tc || msg, std::vector<uint8_t>(data, end)});
}
void com_user_screen_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    g_state.handed.push_back({"screen", uc, tc || msg, std::vector<uint8_t>(data, end)});
}
bool com_user_screen_continuous_get() { return g_state.screen_continuous; }
void SendScreenSelection(int32_t) { g_state.screen_selections++; }

// Contacts database: keyed by domain and the whole user name record.
static T_Uc* find_contact(const char* domain, const T_UName* user)
{
    for (Contact& c : g_state.contacts)
        if (c.domain == domain && memcmp(&c.user, user, sizeof c.user) == 0) return c.uc.get();
    return nullptr;
}
T_Uc* uc_db_name_select(const char* domain, const T_UName* user) { return find_contact(domain, user); }
void uc_db_return_uc(T_Uc*) {}
T_Uc* uc_db_active_get(const char* domain, const T_UName* user)
{
    if (T_Uc* uc = find_contact(domain, user)) return uc;
    Contact c{std::make_unique<T_Uc>(), domain, *user};
    c.uc->uid.name = *user;
    strncpy(c.uc->did.name, domain, sizeof c.uc->did.name - 1);
    T_Uc* uc = c.uc.get();
    g_state.contacts.push_back(std::move(c));
    return uc;
}

// ---- Media glue ----
T_LocalRFP* gLocal_RFP = nullptr;
void VT_RFP_ResetREQ_Record(T_cP* party) { g_state.calls.push_back(std::string("VT_RFP_ResetREQ_Record ") + party->name); }
void VT_RFP_ResetSAA_DT(int32_t force) { g_state.calls.push_back("VT_RFP_ResetSAA_DT " + std::to_string(force)); }
void VT_RFP_ResetSAA_record() { g_state.calls.push_back("VT_RFP_ResetSAA_record"); }
uint32_t VT_RFP_Get_Local_SAC() { return 0x77665544; }
int32_t VT_ADTV_Write(const uint8_t*, uint8_t, int32_t, int32_t, const uint8_t*, int32_t)
{
    g_state.calls.push_back("VT_ADTV_Write");
    return 0;
}

// ---- Video ----
void VP_Encode_FullFrame() { g_state.calls.push_back("VP_Encode_FullFrame"); }
void VP_Encode_NetMode() { g_state.calls.push_back("VP_Encode_NetMode"); }
bool VP_ImageToFile(const T_VP_Image* image, T_AvFile* file, int32_t* bytes)
{
    *bytes = 0;
    const int32_t row = image->width * image->depth / 8;
    for (int r = 0; r < image->height; ++r) {
        if (av_File_WriteBytes(file, row, image->pixels + static_cast<size_t>(r) * image->row_bytes) != 0) return false;
        *bytes += row;
    }
    return true;
}
bool VP_HDec_HDS_to_File(T_VR* record, T_AvFile* file, int32_t* size)
{
    *size = 0;
    auto it = g_state.stores.find(record);
    if (it == g_state.stores.end()) return true;
    if (!file) {
        *size = static_cast<int32_t>(it->second.size());
        return true;
    }
    if (av_File_WriteBytes(file, static_cast<int32_t>(it->second.size()), it->second.data()) != 0) return false;
    *size = static_cast<int32_t>(it->second.size());
    return true;
}

// ---- Audio ----
void av_AU_Transmit_SetPTTKeyState(bool down) { g_state.ptt = down; }

// ---- Call windows ----
void av_UI_LocalAV_AdjustRecordButtons() { g_state.button_redraws++; }
const T_VP_Image* av_UI_LocalAV_Picture() { return g_state.local_picture; }
void ui_browser_open_if_closed() { g_state.browser_opens++; }
