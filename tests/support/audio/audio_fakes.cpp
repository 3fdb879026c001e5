// Recording fakes of the audio path's upper neighbours (see audio_fakes.h).
#include "tests/support/audio/audio_fakes.h"
#include "video/vd_capture.h"

#include "audio/upper_calls.h"

namespace audio_fake {

namespace {
// Atomic because a call may load a route on another thread than the one that set it. reset()
// leaves all three routes as they are.
std::atomic<PayloadGet> g_get{nullptr};
std::atomic<PayloadWrite> g_write{nullptr};
std::atomic<FramesReady> g_frames_ready{nullptr};
}  // namespace

void route_frames_ready(FramesReady ready) { g_frames_ready = ready; }

// The two pointers are stored one after the other, not as a pair: a packet under way between the
// stores could take its buffer from one route and be written through the other.
void route_payloads(PayloadGet get, PayloadWrite write)
{
    g_get = get;
    g_write = write;
}

State& state()
{
    static State s;
    return s;
}

// The mutex and atomics make State unassignable, so each field is set back by hand; a new field
// needs its default here as well as in the struct.
void reset()
{
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.sent.clear();
    s.exported.clear();
    s.room = 1400;
    s.buffers = true;
    s.min_kbps = 500;
    s.local_requested = true;
    s.ptt_key = false;
    s.exporting = false;
    s.wakes = 0;
    s.frames_ready = 0;
    s.ptt_redraws = 0;
    s.movie_mutes.clear();
}

}  // namespace audio_fake

using audio_fake::state;

uint8_t* VT_Audio_Payload_Get(int32_t* room, int32_t* header)
{
    // Loaded once, so the null test and the call see the same pointer.
    if (auto get = audio_fake::g_get.load()) return get(room, header);
    // Without a free buffer, room and header stay unwritten.
    if (!state().buffers) return nullptr;
    *room = state().room;
    *header = 20;
    // Each call hands out this same buffer, so a payload lasts only until the next is built.
    return state().buffer;
}

void VT_Audio_Payload_Write(uint8_t* payload, int32_t header, int32_t length, uint16_t codec, uint32_t stamp)
{
    if (auto write = audio_fake::g_write.load()) return write(payload, header, length, codec, stamp);
    std::lock_guard<std::mutex> lk(state().mu);
    // Copies length bytes from payload on; the header size is not recorded.
    state().sent.push_back({codec, stamp, std::vector<uint8_t>(payload, payload + length)});
}

int32_t VT_RFP_BW_GetMinKbps() { return state().min_kbps; }
bool VT_Audio_LocalRequested() { return state().local_requested; }

void VT_Audio_FramesReady()
{
    // Counted even when routed on, unlike packets, which a route takes unrecorded.
    ++state().frames_ready;
    if (auto ready = audio_fake::g_frames_ready.load()) ready();
}
void av_wake_up_wne() { ++state().wakes; }
bool av_Shell_PTTKeyDown() { return state().ptt_key; }
void av_UI_LocalAV_Draw_PTTButton() { ++state().ptt_redraws; }
// The movie export's hand-off, weak so that a program that also links the
// recorder runs its own.
__attribute__((weak)) bool AVF_QTExportRunning() { return state().exporting; }

__attribute__((weak)) void AVF_QTRecordAFrame(T_cP*, int32_t continuing, uint16_t stamp, int32_t, int32_t,
                                              const uint8_t* pcm, int32_t bytes)
{
    std::lock_guard<std::mutex> lk(state().mu);
    state().exported.push_back({continuing, stamp, std::vector<uint8_t>(pcm, pcm + bytes)});
}

void av_VD_Movie_Mute(bool mute) { state().movie_mutes.push_back(mute); }
