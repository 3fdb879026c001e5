// The tap on the engine's client calls and the pipelines' entry points the
// media glue calls. The media test program links with --wrap for each of
// them (media/CMakeLists.txt), so the glue's calls land here: writes are
// recorded, reads are served from the packets a test queued, and what the
// glue hands the video and audio paths is recorded instead of decoded.
#include <cstdio>
#include <cstring>
#include <deque>

#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "tests/support/media/media_world.h"
#include "video/party.h"

namespace media_world {

namespace {

struct Queued {
    std::vector<uint8_t> packet;
    uintptr_t handle;
    uint8_t record;
};

struct Tap {
    World world;
    std::deque<Queued> control, ack;
    std::vector<uint8_t> lent;      // the packet the glue holds
    uint8_t bdt[kPIO_DataSize];     // the one send buffer handed out
    bool bdt_lent = false;
};

Tap& tap()
{
    static Tap t;
    return t;
}

Counts g_counts;
std::atomic<ReturnHook> g_return_hook{nullptr};

const uint8_t* take(std::deque<Queued>& q, uintptr_t* handle, uint8_t* record)
{
    Tap& t = tap();
    if (q.empty()) return nullptr;
    t.lent = std::move(q.front().packet);
    *handle = q.front().handle;
    if (record) *record = q.front().record;
    q.pop_front();
    return t.lent.data();
}

}  // namespace

World& world() { return tap().world; }

void reset()
{
    Tap& t = tap();
    t.world = World{};
    t.control.clear();
    t.ack.clear();
    t.bdt_lent = false;
    g_counts.returned = 0;
    g_counts.audio = 0;
    g_counts.audio_private = 0;
    g_counts.last_audio_length = -1;
    g_counts.video_read = 0;
    g_counts.wakes = 0;
    g_return_hook = nullptr;
}

void push_control(const std::vector<uint8_t>& packet, uintptr_t handle, uint8_t record)
{
    tap().control.push_back({packet, handle, record});
}
void push_ack(const std::vector<uint8_t>& packet, uintptr_t handle) { tap().ack.push_back({packet, handle, 0}); }
size_t pending_control() { return tap().control.size(); }
size_t pending_ack() { return tap().ack.size(); }
Counts& counts() { return g_counts; }
void set_return_hook(ReturnHook hook) { g_return_hook.store(hook, std::memory_order_release); }

}  // namespace media_world

using media_world::tap;

#define DK_WRAP(sym) asm("__wrap_" #sym)

// ---- the engine's client interface

void tap_write_saa(const uint8_t* saa, const uint8_t* key) DK_WRAP(_Z18RFP_Local_WriteSAAPKhS0_);
void tap_write_saa(const uint8_t* saa, const uint8_t* key)
{
    tap().world.saas.emplace_back(saa, saa + RFP_Bytes(be_get16(saa)));
    tap().world.saa_keyed.push_back(key != nullptr && std::memcmp(key, tap().world.send_key, 16) == 0);
}

void tap_write_req(const uint8_t* req, uintptr_t handle, uint32_t, uint32_t, const uint8_t*)
    DK_WRAP(_Z18RFP_Local_WriteREQPKhmjjS0_);
void tap_write_req(const uint8_t* req, uintptr_t handle, uint32_t, uint32_t, const uint8_t*)
{
    tap().world.reqs.emplace_back(req, req + RFP_Bytes(be_get16(req)));
    tap().world.req_handles.push_back(handle);
}

void tap_send_cancel(uint32_t, uint16_t, uint32_t ac, uint32_t address, uint16_t port)
    DK_WRAP(_Z20RFP_Local_SendCanceljtjjt);
void tap_send_cancel(uint32_t, uint16_t, uint32_t ac, uint32_t address, uint16_t port)
{
    tap().world.cancels.push_back({ac, address, port});
}

void tap_receive_cancel(const uint8_t*) DK_WRAP(_Z23RFP_Local_ReceiveCancelPKh);
void tap_receive_cancel(const uint8_t*) { ++tap().world.receive_cancels; }

const uint8_t* tap_get_rfp(uintptr_t* handle, uint8_t* record) DK_WRAP(_Z24RFP_Local_Get_RFP_PacketPmPh);
const uint8_t* tap_get_rfp(uintptr_t* handle, uint8_t* record)
{
    return media_world::take(tap().control, handle, record);
}

void tap_return_rfp(const uint8_t*) DK_WRAP(_Z27RFP_Local_Return_RFP_PacketPKh);
void tap_return_rfp(const uint8_t*) {}

int32_t tap_write_adt(uint16_t, const uint8_t* head, uint32_t hl, const uint8_t* data, uint32_t dl, uint16_t* seq,
                      uint8_t stream, uint8_t priority) DK_WRAP(_Z22RFP_Ack_WriteADTPackettPKhjS0_jPthh);
int32_t tap_write_adt(uint16_t, const uint8_t* head, uint32_t hl, const uint8_t* data, uint32_t dl, uint16_t* seq,
                      uint8_t stream, uint8_t priority)
{
    media_world::World& w = tap().world;
    media_world::AdtWrite a;
    if (head) a.head.assign(head, head + hl);
    if (data) a.data.assign(data, data + dl);
    a.start = *seq;
    a.stream = stream;
    a.priority = priority;
    a.marker = !head && !data;
    if (!a.marker) {
        if (w.adt_code != 0) return w.adt_code;
        *seq = w.next_seq++;
    }
    a.seq = *seq;
    w.adts.push_back(std::move(a));
    return 0;
}

int32_t tap_write_status(uint16_t, uint8_t) DK_WRAP(_Z19RFP_Ack_WriteStatusth);
int32_t tap_write_status(uint16_t, uint8_t) { return tap().world.write_status; }

const uint8_t* tap_ack_get(uintptr_t* handle) DK_WRAP(_Z17RFP_Ack_GetPacketPm);
const uint8_t* tap_ack_get(uintptr_t* handle) { return media_world::take(tap().ack, handle, nullptr); }

void tap_ack_return(const uint8_t*) DK_WRAP(_Z20RFP_Ack_ReturnPacketPKh);
void tap_ack_return(const uint8_t*) {}

uint8_t* tap_bdt_buffer(uint16_t port) DK_WRAP(_Z24RFP_I_GetBDT_WriteBuffert);
uint8_t* tap_bdt_buffer(uint16_t port)
{
    media_world::Tap& t = tap();
    if (!t.world.bdt_buffers || t.bdt_lent) return nullptr;
    t.bdt_lent = true;
    std::memset(t.bdt, 0, 16);
    be_put16(t.bdt, 0x0200);
    be_put16(t.bdt + 2, port);
    return t.bdt;
}

int32_t tap_write_bdt(uint16_t, uint8_t* part, uint32_t length, uint8_t stream, bool, bool, bool)
    DK_WRAP(_Z20RFP_I_WriteBDTPackettPhjhbbb);
int32_t tap_write_bdt(uint16_t, uint8_t* part, uint32_t length, uint8_t stream, bool, bool, bool)
{
    tap().bdt_lent = false;
    tap().world.bdts.push_back({std::vector<uint8_t>(part, part + length), stream});
    return 0;
}

void tap_bdt_abort(uint8_t*, uint8_t) DK_WRAP(_Z19RFP_I_WriteBDTAbortPhh);
void tap_bdt_abort(uint8_t*, uint8_t)
{
    tap().bdt_lent = false;
    ++tap().world.bdt_aborts;
}

// ---- the receive thread's returns and the audio path (no allocation)

void tap_return_lf(T_localFwd* lf) DK_WRAP(_Z14UDP_I_ReturnLFP10T_localFwd);
void tap_return_lf(T_localFwd* lf)
{
    media_world::counts().returned.fetch_add(1, std::memory_order_relaxed);
    if (auto hook = media_world::g_return_hook.load(std::memory_order_acquire)) hook(lf);
}

void tap_audio_in(T_cP*, void* record, const uint8_t*, int32_t length, uint16_t codec, uint16_t stamp, bool priv)
    DK_WRAP(_Z36av_AU_Receive_IncomingPacketCallbackP4T_cPPvPKhittb);
void tap_audio_in(T_cP*, void* record, const uint8_t*, int32_t length, uint16_t codec, uint16_t stamp, bool priv)
{
    media_world::Counts& c = media_world::counts();
    c.last_audio_length.store(length, std::memory_order_relaxed);
    c.last_audio_codec.store(codec, std::memory_order_relaxed);
    c.last_audio_stamp.store(stamp, std::memory_order_relaxed);
    if (priv) c.audio_private.fetch_add(1, std::memory_order_relaxed);
    c.audio.fetch_add(1, std::memory_order_release);
    tap_return_lf(static_cast<T_localFwd*>(record));
}

bool tap_is_new_frame(const T_localFwd*) DK_WRAP(_Z23VP_ReadVideo_IsNewFramePK10T_localFwd);
bool tap_is_new_frame(const T_localFwd*) { return false; }

bool tap_read_video(T_cP*, const T_localFwd*, uint32_t) DK_WRAP(_Z21VP_ReadVideoPacket_cPP4T_cPPK10T_localFwdj);
bool tap_read_video(T_cP*, const T_localFwd*, uint32_t)
{
    media_world::counts().video_read.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// ---- the video path

bool tap_hdec_frame(T_cP*, const uint8_t* data, uint32_t length, uint32_t total, int, uint16_t stamp, uint16_t,
                    int width, int height) DK_WRAP(_Z13VP_HDec_FrameP4T_cPPKhjjittii);
bool tap_hdec_frame(T_cP*, const uint8_t* data, uint32_t length, uint32_t total, int, uint16_t stamp, uint16_t,
                    int width, int height)
{
    auto& frames = tap().world.frames;
    if (total != 0 || frames.empty()) frames.push_back({{}, total, stamp, width, height});
    frames.back().data.insert(frames.back().data.end(), data, data + length);
    return frames.back().data.size() == frames.back().total;
}

// The recording extraction's decoder: the same record of frames.
int tap_hdec_frame_vr(T_VR*, const uint8_t* data, uint32_t length, uint32_t total, int importance, uint16_t stamp,
                      uint16_t reference, int width, int height) DK_WRAP(_Z16VP_HDec_Frame_VRP4T_VRPKhjjittii);
int tap_hdec_frame_vr(T_VR*, const uint8_t* data, uint32_t length, uint32_t total, int importance, uint16_t stamp,
                      uint16_t reference, int width, int height)
{
    return tap_hdec_frame(nullptr, data, length, total, importance, stamp, reference, width, height) ? 1 : 0;
}

void tap_set_icon(T_cP*, const uint8_t* block) DK_WRAP(_Z14VP_Set_PL_IconP4T_cPPKh);
void tap_set_icon(T_cP*, const uint8_t* block) { tap().world.icons.emplace_back(block, block + 2400); }

void tap_transmit_icon(bool) DK_WRAP(_Z15VP_TransmitIconb);
void tap_transmit_icon(bool) { ++tap().world.transmit_icons; }

void tap_reset_video(bool key, bool sizes, bool guard) DK_WRAP(_Z13VP_ResetVideobbb);
void tap_reset_video(bool key, bool sizes, bool guard)
{
    char s[4] = {static_cast<char>('0' + key), static_cast<char>('0' + sizes), static_cast<char>('0' + guard), 0};
    tap().world.reset_videos.emplace_back(s);
}

void tap_henc_config(int mode) DK_WRAP(_Z14VP_HEnc_Configi);
void tap_henc_config(int mode) { tap().world.henc_configs.push_back(mode); }

// The party's video record and panel: recorded, never drawn.
void tap_resync(T_cP*, bool) DK_WRAP(_Z14VP_HDec_ResyncP4T_cPb);
void tap_resync(T_cP*, bool) { ++tap().world.resyncs; }
void tap_init_recv(T_VR*) DK_WRAP(_Z11VP_InitRecvP4T_VR);
void tap_init_recv(T_VR*) {}
void tap_encode_remote(T_VR* record) DK_WRAP(_Z15VP_EncodeRemoteP4T_VR);
void tap_encode_remote(T_VR* record) { tap().world.encode_remote = record; }
void tap_load_image(T_cP*) DK_WRAP(_Z16VP_LoadUserImageP4T_cP);
void tap_load_image(T_cP*) {}
void tap_lv_res(T_cP*) DK_WRAP(_Z17VP_SetRemoteLVResP4T_cP);
void tap_lv_res(T_cP*) {}
void tap_update_video(T_cP*, T_VR*) DK_WRAP(_Z20VP_OS_UpdateVideo_cPP4T_cPP4T_VR);
void tap_update_video(T_cP*, T_VR*) {}
void tap_display_size(T_cP*) DK_WRAP(_Z23VP_SetRemoteDisplaySizeP4T_cP);
void tap_display_size(T_cP*) {}
