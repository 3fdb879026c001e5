// The client driver's media commands, over the real media glue and the
// real media flow engine. The glue's calls up into the chat and party
// windows, the self-view, recording and the shell, and its calls down into
// the video and audio paths (rerouted here by the linker's --wrap,
// tests/support/CMakeLists.txt), are recorded and printed after the pass
// that made them:
//   event chat <kind, 4 hex digits> <sender> <text>
//   event icon <sender> <sha256 of the 2,400 bytes>
//   event keyframe <sender> <sha256> <size code> <stamp> <length>
//   event banner <sender> <length> <text>
//   event audio <packet length> <frame length> <pad> <stamp> <private>
// Commands (each prints "result <command> ..."):
//   chat <text>               a public or private line (private while a
//                             private party exists): the engine's code
//   private <user>            private conversation with the user's party:
//                             "1 <channel>" or "0"
//   public                    ends private mode
//   icon                      sends a 2,400-byte icon: "<code> <sha256>"
//   keyframe <n>              sends an n-byte key frame (size code 1):
//                             "<code> <sha256> <size code> <stamp>"
//   banner <text>             sends the local banner: the engine's code
//   audio on|off              while no tone is sent (driver_av_commands.cpp),
//                             the fake transmit tick (every 10 ms on the
//                             receive thread) offers four 37-byte frames per
//                             tick, more than a call's lowest rates carry
//   audio                     "<offered> <packets> <bytes> <ms>": frames
//                             the tick offered, audio packets and their
//                             bytes handed to the engine so far, and the
//                             driver's clock
//   cap <kbps>                the local receive cap, sent in every REQ
//   encrypt                   "<enciphered> <deciphered>": packets through
//                             the engine's cipher hooks so far
//   masks <user>              "<local requested> <local offered> <REQ mask>
//                             <party requested> <party announced> <init>
//                             <send cipher> <receive cipher> <send kbps>":
//                             the local source's masks and the party's, the
//                             party's chat cipher flags and the local
//                             source's send rate
//   switch <user> <video|audio|chat|private|urls|banner> on|off
//                             a party window switch, then its REQ
//   recorded <user>           "1" once a session recording records the
//                             user's party (its section and announcement
//                             are written), else "0"
#include <openssl/sha.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "audio/upper_calls.h"
#include "core/uc_calls.h"
#include "media/media_glue.h"
#include "media/media_pieces.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/pio_streams.h"
#include "net/recorder_calls.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/app_calls.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/session/session_fakes.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/upper_calls.h"
#include "video/vd_capture.h"
#include "video/vp_hdec.h"
#include "video/vp_records.h"

int g_driver_wake = -1;

// The video pipeline's flags the glue sets (the skip while it drains a
// backlog, a party's video reflected): no pipeline reads them here.
bool gSkip_Screen_Update = false;
bool gReflect_video = false;

namespace {

// Engine ticks run so far (receive thread), and whether the main thread
// waits for the next one.
std::atomic<uint32_t> g_engine_ticks{0};
std::atomic<bool> g_tick_waiter{false};

// What reached the fakes on the main thread, printed by the next pass.
std::vector<std::string> g_events;

// Audio frames as the receive thread saw them: a ring it alone writes
// (no allocation, no lock); the main thread prints and drops them.
constexpr uint32_t kAudioRing = 4096;
std::array<std::atomic<uint64_t>, kAudioRing> g_audio_ring;
std::atomic<uint32_t> g_audio_head{0};
uint32_t g_audio_tail = 0;

// The fake transmit tick (receive thread).
std::atomic<bool> g_audio_on{false};
std::atomic<uint32_t> g_audio_stamp{0};
constexpr uint16_t kDriverCodec = 0x2404;    // an audio type with room for the pad count
constexpr int32_t kDriverFrame = 37;
constexpr int kFramesPerTick = 4;

// Packets through the engine's cipher hooks (receive thread), audio
// packets handed to the engine (receive thread).
std::atomic<uint32_t> g_enciphered{0}, g_deciphered{0};
std::atomic<uint32_t> g_audio_packets{0}, g_audio_bytes{0};
constexpr uint8_t kAudioStream = 2;

// The self-view's banner: length byte, text.
uint8_t g_local_banner[256];
bool g_banner_set = false;

// Pictures being put together (key frames, and bulk-data frames from the
// packet reader), one sender at a time.
struct Frame {
    const T_cP* party = nullptr;
    std::vector<uint8_t> data;
    uint32_t total = 0;
    uint16_t stamp = 0;
    int width = 0, height = 0;
};
Frame g_frame;
uint16_t g_next_stamp = 0x1230;

// Video records handed out to the sessions' parties: the driver shows no
// pictures, a record only lets the party ask for video.
T_VR g_records[8];
uint32_t g_next_record = 0;

std::string hex_sha256(const uint8_t* data, size_t n)
{
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(data, n, d);
    std::string s;
    char b[3];
    for (uint8_t x : d) {
        snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

std::string hex32(uint32_t v)
{
    char b[12];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Bytes that differ from one object to the next.
std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

uint8_t size_code(int width)
{
    switch (width) {
    case 80: return 4;
    case 160: return 1;
    case 320: return 2;
    case 640: return 5;
    default: return 0;
    }
}

T_cP* party_of(const std::string& user)
{
    T_Uc* uc = driver_contact_of(user);
    return uc != nullptr && uc->cc != nullptr ? uc->cc->cp : nullptr;
}

const char* name_of(const T_cP* p) { return p != nullptr ? p->name : "-"; }

bool set_switch(T_cP* p, const std::string& which, bool on)
{
    if (which == "video") p->sw_video = on;
    else if (which == "audio") p->sw_audio = on;
    else if (which == "chat") p->sw_chat = on;
    else if (which == "private") p->sw_private = on;
    else if (which == "urls") p->sw_urls = on;
    else if (which == "banner") p->banner_switch = on ? 1 : 0;
    else return false;
    VT_RFP_SyncREQ_UI(p);
    VT_RFP_ResetREQ_DT(p);
    return true;
}

std::string masks(const T_cP* p)
{
    const T_LocalRFP* l = gLocal_RFP;
    return hex32(l ? l->requested_mask : 0) + " " + hex32(l ? l->offered_mask : 0) + " " +
           hex32(be_get32(p->req + kHead_Mask)) + " " + hex32(p->requested_mask) + " " + hex32(p->announced_mask) +
           " " + (p->reception_init ? "1" : "0") + " " + std::to_string(p->send_cipher_on) + " " +
           std::to_string(p->recv_cipher_on) + " " + std::to_string(currentKbps);
}

std::string send_icon()
{
    static uint32_t n = 0;
    const std::vector<uint8_t> icon = pattern(kVT_IconBytes, ++n);
    const int32_t code = VT_AuxWrite(icon.data(), 2, static_cast<int32_t>(icon.size()), 1, nullptr, 0);
    return std::to_string(code) + " " + hex_sha256(icon.data(), icon.size());
}

std::string send_keyframe(const std::string& word)
{
    char* end = nullptr;
    const long n = strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || n < 1 || n > 32768) return "0";
    const std::vector<uint8_t> frame = pattern(static_cast<size_t>(n), g_next_stamp);
    const uint16_t stamp = g_next_stamp;
    g_next_stamp = static_cast<uint16_t>(g_next_stamp + 7);
    uint8_t descriptor[4];
    be_put32(descriptor, stamp);
    const int32_t code = VT_ADTV_Write(frame.data(), 1, static_cast<int32_t>(n), 1, descriptor, 4);
    return std::to_string(code) + " " + hex_sha256(frame.data(), frame.size()) + " 1 " + std::to_string(stamp);
}

int32_t send_banner(const std::string& text)
{
    const size_t n = std::min<size_t>(text.size(), 255);
    g_local_banner[0] = static_cast<uint8_t>(n);
    memcpy(g_local_banner + 1, text.data(), n);
    g_banner_set = true;
    return VT_WriteBannerPacket(g_local_banner);
}

// The rest of the line after its first word (a chat text or banner keeps
// its spaces).
std::string rest_of(const std::string& line)
{
    const size_t sp = line.find(' ');
    return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

}  // namespace

bool driver_media_command(const std::string& line, std::string* out)
{
    const std::string c = line.substr(0, line.find(' '));
    const std::string rest = rest_of(line);
    std::vector<std::string> w;
    for (size_t i = 0; i < line.size();) {
        const size_t j = line.find(' ', i);
        const size_t e = j == std::string::npos ? line.size() : j;
        if (e > i) w.push_back(line.substr(i, e - i));
        i = e + 1;
    }
    const size_t n = w.size();
    if (c == "chat" && n >= 2) {
        *out = std::to_string(VT_WriteChat(rest.c_str(), 0));
    } else if (c == "private" && n == 2) {
        T_cP* p = party_of(w[1]);
        *out = p != nullptr && VT_RFP_PrivateToCP(p) == 1 ? "1 " + hex32(p->private_channel) : "0";
    } else if (c == "public" && n == 1) {
        VT_RFP_Public();
        *out = "1";
    } else if (c == "icon" && n == 1) {
        *out = send_icon();
    } else if (c == "keyframe" && n == 2) {
        *out = send_keyframe(w[1]);
    } else if (c == "banner" && n >= 2) {
        *out = std::to_string(send_banner(rest));
    } else if (c == "audio" && n == 2 && (w[1] == "on" || w[1] == "off")) {
        g_audio_on.store(w[1] == "on", std::memory_order_relaxed);
        *out = "1";
    } else if (c == "audio" && n == 1) {
        *out = std::to_string(g_audio_stamp.load()) + " " + std::to_string(g_audio_packets.load()) + " " +
               std::to_string(g_audio_bytes.load()) + " " + std::to_string(ttp_os_time());
    } else if (c == "cap" && n == 2) {
        char* end = nullptr;
        const unsigned long k = strtoul(w[1].c_str(), &end, 10);
        if (*end != '\0' || k < 1 || k > 65535) {
            *out = "0";
        } else {
            VT_RFP_BW_SetRecvKbps(static_cast<uint16_t>(k));
            *out = "1";
        }
    } else if (c == "encrypt" && n == 1) {
        *out = std::to_string(g_enciphered.load()) + " " + std::to_string(g_deciphered.load());
    } else if (c == "masks" && n == 2) {
        const T_cP* p = party_of(w[1]);
        *out = p != nullptr ? masks(p) : "0";
    } else if (c == "recorded" && n == 2) {
        const T_cP* p = party_of(w[1]);
        *out = p != nullptr && p->recorded ? "1" : "0";
    } else if (c == "switch" && n == 4 && (w[3] == "on" || w[3] == "off")) {
        T_cP* p = party_of(w[1]);
        *out = p != nullptr && set_switch(p, w[2], w[3] == "on") ? "1" : "0";
    } else {
        return false;
    }
    return true;
}

bool driver_engine_ticks(uint32_t bound_ms)
{
    // The tick under way may have read the clock before the caller moved
    // it; the one after it began later. While this thread waits the
    // driver's clock stands still, so no tick falls due by itself: each is
    // asked for.
    const uint32_t from = g_engine_ticks.load(std::memory_order_acquire);
    uint32_t asked_at = from;
    g_tick_waiter.store(true, std::memory_order_release);
    RFP_TickNow();
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    bool ran = false;
    for (;;) {
        const uint32_t now = g_engine_ticks.load(std::memory_order_acquire);
        ran = now - from >= 2;
        if (ran) break;
        if (now != asked_at) {
            asked_at = now;
            RFP_TickNow();
        }
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        const int64_t spent = (t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
        if (spent >= bound_ms) break;
        driver_wait(static_cast<int>(bound_ms - spent));
    }
    g_tick_waiter.store(false, std::memory_order_release);
    return ran;
}

void driver_media_maint()
{
    for (const std::string& e : g_events) printf("event %s\n", e.c_str());
    g_events.clear();
    const uint32_t head = g_audio_head.load(std::memory_order_acquire);
    if (head - g_audio_tail > kAudioRing) g_audio_tail = head - kAudioRing;
    for (; g_audio_tail != head; g_audio_tail++) {
        const uint64_t v = g_audio_ring[g_audio_tail % kAudioRing].load(std::memory_order_relaxed);
        printf("event audio %u %u %u %u %u\n", unsigned(v >> 48), unsigned((v >> 32) & 0xFFFF),
               unsigned((v >> 17) & 3), unsigned(v & 0xFFFF), unsigned((v >> 16) & 1));
    }
}

// ---- the glue's calls up

void av_UI_ChatWindow_AddNewReceivedString(int32_t, uint32_t, const char* name, const char* text, int32_t kind,
                                           int32_t)
{
    char k[8];
    snprintf(k, sizeof k, "%04x", static_cast<unsigned>(kind) & 0xFFFF);
    g_events.push_back(std::string("chat ") + k + " " + (name ? name : "-") + " " + (text ? text : ""));
}
void av_UI_ChatWindow_AddNewText(int32_t, const char* text, int32_t length, int32_t, int32_t)
{
    g_events.push_back("chat text " + std::string(text, static_cast<size_t>(length)));
}
void av_UI_ChatWindow_SetStatus(int32_t, const char*, bool) {}
void av_UI_ChatWindow_PrivateEcho(const char* sender, const char* recipient, const char* line)
{
    g_events.push_back(std::string("chat echo ") + sender + " " + recipient + " " + line);
}
// The party window opens its picture area as the real one does.
void av_UI_CP_Open_Video(T_cP* party)
{
    party->video_panel_open = 1;
    party->video_shown = 1;
}
void av_UI_CP_Update_HiRes(T_cP*) {}
void av_OS_CP_DrawBanner(T_cP* party)
{
    const uint8_t n = std::min<uint8_t>(party->banner[0], sizeof party->banner - 2);
    g_events.push_back(std::string("banner ") + party->name + " " + std::to_string(n) + " " +
                       std::string(reinterpret_cast<const char*>(party->banner + 1), n));
}
void av_OS_CP_DrawIndicator(T_cP*, int32_t) {}
void av_OS_CP_DrawStats(T_cP*) {}
void av_OS_Dialog_RecordNotify_Open(T_cP*) {}
void av_OS_Dialog_RecordNotify_cP_Close(T_cP*) {}
void av_UI_PrivacyControls_Update() {}
const uint8_t* av_UI_LocalAV_GetBannerPtr() { return g_banner_set ? g_local_banner : nullptr; }

// Shell: wakes the main loop (any thread); the shell's 10-ms hook, which
// runs on the receive thread at the end of each engine tick (after the
// player's release) and counts the ticks for driver_engine_ticks.
void VT_RFP_Run_Idle()
{
    const uint64_t one = 1;
    (void)!write(g_driver_wake, &one, sizeof one);
}
void VT_RFP_PT_Ext()
{
    g_engine_ticks.fetch_add(1, std::memory_order_acq_rel);
    if (g_tick_waiter.load(std::memory_order_acquire)) VT_RFP_Run_Idle();
}

// ---- the video and audio paths, as the glue calls them (--wrap)

#define DK_WRAP(sym) asm("__wrap_" #sym)

T_VR* drv_remote_get() DK_WRAP(_Z13VP_Remote_Getv);
T_VR* drv_remote_get()
{
    T_VR* r = &g_records[g_next_record++ % (sizeof g_records / sizeof g_records[0])];
    *r = T_VR{};
    return r;
}

bool drv_is_new_frame(const T_localFwd*) DK_WRAP(_Z23VP_ReadVideo_IsNewFramePK10T_localFwd);
bool drv_is_new_frame(const T_localFwd*) { return false; }
// Bulk-data pictures go through the real packet reader, whose whole frames
// come back through the decoder control's tap below.
bool real_read_video(T_cP*, const T_localFwd*, uint32_t) asm("__real__Z21VP_ReadVideoPacket_cPP4T_cPPK10T_localFwdj");
bool drv_read_video(T_cP*, const T_localFwd*, uint32_t) DK_WRAP(_Z21VP_ReadVideoPacket_cPP4T_cPPK10T_localFwdj);
bool drv_read_video(T_cP* party, const T_localFwd* packet, uint32_t newest_arrival)
{
    return real_read_video(party, packet, newest_arrival);
}

bool drv_hdec_frame(T_cP* party, const uint8_t* data, uint32_t length, uint32_t total, int, uint16_t stamp, uint16_t,
                    int width, int height) DK_WRAP(_Z13VP_HDec_FrameP4T_cPPKhjjittii);
bool drv_hdec_frame(T_cP* party, const uint8_t* data, uint32_t length, uint32_t total, int, uint16_t stamp, uint16_t,
                    int width, int height)
{
    // No frame is larger than the encoder's largest coded picture.
    if (total > kHDec_MaxFrame) return false;
    Frame& f = g_frame;
    if (total != 0) f = Frame{party, {}, total, stamp, width, height};
    if (f.total == 0 || f.party != party) return false;
    f.data.insert(f.data.end(), data, data + length);
    if (f.data.size() < f.total) return false;
    f.data.resize(f.total);   // the last piece's padding
    driver_av_picture(party, f.data.data(), f.total, f.stamp, f.width, f.height);
    g_events.push_back(std::string("keyframe ") + name_of(party) + " " + hex_sha256(f.data.data(), f.data.size()) + " " +
                       std::to_string(size_code(f.width)) + " " + std::to_string(f.stamp) + " " +
                       std::to_string(f.total));
    f = Frame{};
    return true;
}
int drv_hdec_frame_vr(T_VR*, const uint8_t*, uint32_t, uint32_t, int, uint16_t, uint16_t, int, int)
    DK_WRAP(_Z16VP_HDec_Frame_VRP4T_VRPKhjjittii);
int drv_hdec_frame_vr(T_VR*, const uint8_t*, uint32_t, uint32_t, int, uint16_t, uint16_t, int, int) { return 0; }

void drv_set_icon(T_cP* party, const uint8_t* block) DK_WRAP(_Z14VP_Set_PL_IconP4T_cPPKh);
void drv_set_icon(T_cP* party, const uint8_t* block)
{
    g_events.push_back(std::string("icon ") + name_of(party) + " " + hex_sha256(block, kVT_IconBytes));
}

// Video pipeline entry points with nothing to show here.
void drv_transmit_icon(bool) DK_WRAP(_Z15VP_TransmitIconb);
void drv_transmit_icon(bool) {}
void drv_reset_video(bool, bool, bool) DK_WRAP(_Z13VP_ResetVideobbb);
void drv_reset_video(bool, bool, bool) {}
void drv_henc_config(int) DK_WRAP(_Z14VP_HEnc_Configi);
void drv_henc_config(int) {}
void drv_resync(T_cP*, bool) DK_WRAP(_Z14VP_HDec_ResyncP4T_cPb);
void drv_resync(T_cP*, bool) {}
void drv_init_recv(T_VR*) DK_WRAP(_Z11VP_InitRecvP4T_VR);
void drv_init_recv(T_VR*) {}
void drv_encode_remote(T_VR*) DK_WRAP(_Z15VP_EncodeRemoteP4T_VR);
void drv_encode_remote(T_VR*) {}
void drv_load_image(T_cP*) DK_WRAP(_Z16VP_LoadUserImageP4T_cP);
void drv_load_image(T_cP*) {}
void drv_lv_res(T_cP*) DK_WRAP(_Z17VP_SetRemoteLVResP4T_cP);
void drv_lv_res(T_cP*) {}
void drv_update_video(T_cP*, T_VR*) DK_WRAP(_Z20VP_OS_UpdateVideo_cPP4T_cPP4T_VR);
void drv_update_video(T_cP*, T_VR*) {}
void drv_display_size(T_cP*) DK_WRAP(_Z23VP_SetRemoteDisplaySizeP4T_cP);
void drv_display_size(T_cP*) {}

// Audio: received frames go to the ring; the transmit tick writes frames.
void drv_audio_in(T_cP*, void* record, const uint8_t*, int32_t length, uint16_t, uint16_t stamp, bool priv)
    DK_WRAP(_Z36av_AU_Receive_IncomingPacketCallbackP4T_cPPvPKhittb);
void drv_audio_in(T_cP* party, void* record, const uint8_t* data, int32_t length, uint16_t codec, uint16_t stamp,
                  bool priv)
{
    driver_av_sound_in(party, data, length, codec, stamp);
    auto* lf = static_cast<T_localFwd*>(record);
    const uint32_t pad = lf->length >= 18 ? (lf->packet[17] & 3u) : 0u;
    const uint64_t v = uint64_t{lf->length & 0xFFFF} << 48 | uint64_t(static_cast<uint32_t>(length) & 0xFFFF) << 32 |
                       uint64_t{pad} << 17 | uint64_t{priv ? 1u : 0u} << 16 | stamp;
    const uint32_t h = g_audio_head.load(std::memory_order_relaxed);
    g_audio_ring[h % kAudioRing].store(v, std::memory_order_relaxed);
    g_audio_head.store(h + 1, std::memory_order_release);
    UDP_I_ReturnLF(lf);
}

void drv_transmit_tick() DK_WRAP(_Z21av_AU_Transmit_Ext_PTv);
void drv_transmit_tick()
{
    if (driver_av_tone_tick() || !g_audio_on.load(std::memory_order_relaxed)) return;
    for (int i = 0; i < kFramesPerTick; i++) {
        int32_t room = 0, header = 0;
        uint8_t* payload = VT_Audio_Payload_Get(&room, &header);
        if (payload == nullptr) return;
        const uint32_t stamp = g_audio_stamp.fetch_add(1, std::memory_order_relaxed) + 1;
        const int32_t n = std::min(kDriverFrame, room);
        for (int32_t j = 0; j < n; j++) payload[j] = static_cast<uint8_t>(stamp + j);
        VT_Audio_Payload_Write(payload, header, n, kDriverCodec, stamp);
    }
}

bool drv_get_mute() DK_WRAP(_Z21av_AU_Receive_GetMutev);
bool drv_get_mute() { return false; }
void drv_mdft(int32_t) DK_WRAP(_Z27av_AU_Codec_MDFT_compatiblei);
void drv_mdft(int32_t) {}
void drv_receive_stop(T_AU_cpD*) DK_WRAP(_Z15AU_Receive_StopP8T_AU_cpD);
void drv_receive_stop(T_AU_cpD*) {}

// ---- the engine's cipher hooks and routes, counted and recorded on the
// way to the real ones

void real_encrypt(uint8_t*, uint32_t, const uint8_t*) asm("__real__Z13RFP_I_EncryptPhjPKh");
void real_decrypt(uint8_t*, uint32_t, const uint8_t*) asm("__real__Z13RFP_I_DecryptPhjPKh");
void drv_encrypt(uint8_t* data, uint32_t length, const uint8_t* key) DK_WRAP(_Z13RFP_I_EncryptPhjPKh);
void drv_encrypt(uint8_t* data, uint32_t length, const uint8_t* key)
{
    g_enciphered.fetch_add(1, std::memory_order_relaxed);
    real_encrypt(data, length, key);
}
void drv_decrypt(uint8_t* data, uint32_t length, const uint8_t* key) DK_WRAP(_Z13RFP_I_DecryptPhjPKh);
void drv_decrypt(uint8_t* data, uint32_t length, const uint8_t* key)
{
    g_deciphered.fetch_add(1, std::memory_order_relaxed);
    real_decrypt(data, length, key);
}

void real_set_route(T_PioStream*, uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint16_t, uint32_t,
                    uint16_t) asm("__real__Z15RFP_Set_SDRouteP11T_PioStreamjtjjtjtjt");
void real_remove_route(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t) asm("__real__Z18RFP_Remove_SDRoutejtjjt");
void drv_set_route(T_PioStream* s, uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port,
                   uint32_t r_addr, uint16_t r_port, uint32_t rd_addr, uint16_t rd_port)
    DK_WRAP(_Z15RFP_Set_SDRouteP11T_PioStreamjtjjtjtjt);
void drv_set_route(T_PioStream* s, uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port,
                   uint32_t r_addr, uint16_t r_port, uint32_t rd_addr, uint16_t rd_port)
{
    session_fake::state().routes_set.push_back({s_addr, s_port, ac, d_addr, d_port, rd_port, r_addr, r_port});
    real_set_route(s, s_addr, s_port, ac, d_addr, d_port, r_addr, r_port, rd_addr, rd_port);
}
void drv_remove_route(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port)
    DK_WRAP(_Z18RFP_Remove_SDRoutejtjjt);
void drv_remove_route(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port)
{
    session_fake::state().routes_removed.push_back({s_addr, s_port, ac, d_addr, d_port, 0});
    real_remove_route(s_addr, s_port, ac, d_addr, d_port);
}

int32_t real_write_bdt(uint16_t, uint8_t*, uint32_t, uint8_t, bool, bool, bool) asm(
    "__real__Z20RFP_I_WriteBDTPackettPhjhbbb");
int32_t drv_write_bdt(uint16_t port, uint8_t* part, uint32_t length, uint8_t stream, bool a, bool b, bool c)
    DK_WRAP(_Z20RFP_I_WriteBDTPackettPhjhbbb);
int32_t drv_write_bdt(uint16_t port, uint8_t* part, uint32_t length, uint8_t stream, bool a, bool b, bool c)
{
    if (stream == kAudioStream) {
        g_audio_packets.fetch_add(1, std::memory_order_relaxed);
        g_audio_bytes.fetch_add(length, std::memory_order_relaxed);
    }
    return real_write_bdt(port, part, length, stream, a, b, c);
}

// The video pipeline as the recorder and player call it: no encoder runs
// here (a full frame is asked for and nothing more), a playback party gets
// a record as the glue's parties do, and no decoder holds a key-frame
// store to save or load.
void VP_Encode_FullFrame() {}
void VP_Encode_NetMode() {}
T_VR* VP_AllocateRemote(int, int) { return drv_remote_get(); }
bool VP_HDec_HDS_to_File(T_VR*, T_AvFile*, int32_t* size)
{
    *size = 0;
    return false;
}
bool VP_HDec_File_to_HDS(T_AvFile*, int32_t, T_VR*) { return false; }
// Push-to-talk: the fake transmit tick sends whenever it is on.
void av_AU_Transmit_SetPTTKeyState(bool) {}
// The save dialogs are scripted (host/dialog.h): no event reaches them and
// no idle pass runs inside them.
void av_NavigationEventProc(const T_UiEvent*) {}
void av_IdleFromDialog() {}
// The windows the pictures would be drawn in: the driver has none.
GfxSurface* av_OS_LV_Surface(GfxRect*) { return nullptr; }
GfxSurface* av_OS_CP_Surface(T_cP*, GfxRect*) { return nullptr; }
void av_OS_Present(GfxSurface*, const GfxRect&) {}
void av_OS_PL_DrawVideo(T_cP*) {}
void av_UI_Dialogs_ModalPrepare() {}
void av_UI_Dialogs_ModalCleanup() {}
// No movie plays as the local source here.
bool av_VD_Play_Movie(const char*) { return false; }
