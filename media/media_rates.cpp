// Send rates and bandwidth shares of the local source: the caps, the send
// bucket's rate from each request, video frame pacing, the rule that lets
// audio through before video, and the receive statistics. The bucket level
// is the engine's atomic; the bytes counted here come from both threads,
// so their total is an atomic too. Rates, caps and pacing: main thread.
#include "media/media_glue.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/rfp_buckets.h"
#include "net/rfp_format.h"
#include "net/rfp_local.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "video/media_calls.h"

// Turns requested rates into a bucket rate and a frame interval, then gates sending on the
// bucket's level: video needs a level above zero, audio one at or above a threshold that can be
// negative. Sent bytes both charge the bucket and feed the total from which the local statistics
// are sampled. A new send cap is only stored; it takes effect when a later request sets the rate.
uint16_t gSendKbpsMax = 1500, gSendKbpsMin = 4, gRecvKbpsMax = 1500, currentKbps = 0;
int32_t g_msec_per_frame = 0, gNextVideoTime = 0;
std::atomic<int32_t> gLocal_audioBWThreshold{0};
uint8_t gRecvFPSMax = 32;

namespace {

constexpr uint8_t gSendFPSMin = 2;
constexpr uint32_t kSampleCs = 500, kDepthMs = 2000;
std::atomic<uint32_t> g_local_bytes{0};  // bytes the local source sent, both threads

}  // namespace

void RFP_BW_Set_LocalSendKbps(uint16_t kbps)
{
    if (kbps == currentKbps) return;
    uint16_t rate = kbps < gSendKbpsMin ? gSendKbpsMin : kbps;
    // While the local source is recorded, the recorder's rate replaces the send cap. The cap is
    // applied after the floor, so it wins when it is the lower of the two.
    const uint16_t cap = AVF_Record_Local() ? AVF_Record_Rate() : gSendKbpsMax;
    if (rate > cap) rate = cap;
    currentKbps = rate;
    RFP_BW_SetBucketRate(&gLocalSend_bucket, uint32_t{rate} << 10, kDepthMs, 1);
}

void VT_RFP_BW_SetSendKbps(uint16_t kbps)
{
    ttp_os_log("Set send kbps cap %u\n", kbps);
    gSendKbpsMax = kbps;
}

void VT_RFP_BW_SetRecvKbps(uint16_t kbps)
{
    if (kbps == gRecvKbpsMax) return;
    // Must be stored before the loop, because each party's rate is clamped against it.
    gRecvKbpsMax = kbps;
    for (T_cP* p = gCPListHead; p; p = p->next) VT_RFP_BW_SetSRecvKbps(p, kbps);
}

void VT_RFP_BW_SetSRecvKbps(T_cP* party, uint16_t kbps)
{
    if (!party) return;
    if (kbps > gRecvKbpsMax) kbps = gRecvKbpsMax;
    party->recv_cap_kbps = kbps;
    be_put16(party->req + kREQ_Kbps, kbps);
    if (party->reception_open) VT_RFP_Send_REQ(party);
}

int32_t VT_RFP_BW_GetMinKbps() { return RFP_BW_GetMinKbps(); }

void VT_RFP_SetSendFPS(int32_t fps)
{
    if (fps < gSendFPSMin) fps = gSendFPSMin;
    // From 32 fps up the interval is 0, which means no pacing; 15 fps gives 66 ms.
    g_msec_per_frame = fps >= 32 ? 0 : 1000 / fps;
}

bool VT_BW_SendVideo()
{
    if (rfp_bw_level(&gLocalSend_bucket) <= 0) return false;
    const int32_t now = static_cast<int32_t>(vt_now_ms());
    const int32_t d = now - gNextVideoTime;
    if (d >= 0) {
        // A slightly late frame keeps the planned rhythm: at a 100 ms interval, one sent 30 ms
        // late is followed by one due 70 ms later.
        gNextVideoTime = d > g_msec_per_frame ? now : gNextVideoTime + g_msec_per_frame;
        return true;
    }
    if (-d < g_msec_per_frame) return false;
    gNextVideoTime = now + g_msec_per_frame;  // the clock or the interval changed
    return true;
}

bool VT_BW_SendAudio()
{
    gLastAudioTime.store(vt_now_cs(), std::memory_order_relaxed);
    return rfp_bw_level(&gLocalSend_bucket) >= gLocal_audioBWThreshold.load(std::memory_order_relaxed);
}

void VT_BW_AdjustAudioPriority()
{
    const int32_t level = rfp_bw_level(&gLocalSend_bucket);
    if (level < gLocal_audioBWThreshold.load(std::memory_order_relaxed))
        gLocal_audioBWThreshold.store(level, std::memory_order_relaxed);
}

void VT_BW_BytesSent(int32_t bytes)
{
    g_local_bytes.fetch_add(static_cast<uint32_t>(bytes), std::memory_order_relaxed);
    // The bucket counts bits, the total above bytes.
    rfp_bw_charge(&gLocalSend_bucket, bytes * 8);
}

void VT_RFP_InitSRecvRate(T_RecvRate* stats, T_RateSample* sample)
{
    *stats = T_RecvRate{};
    *sample = T_RateSample{};
    sample->sample_cs = vt_now_cs();
    sample->req_fps = 32;
    // The total restarts together with the sample's baseline, so the next difference doesn't span
    // the reset.
    if (gLocal_RFP && stats == &gLocal_RFP->stats) g_local_bytes.store(0, std::memory_order_relaxed);
}

void VT_RFP_UpdateSRecvRate(T_cP* party, T_RecvRate* stats, T_RateSample* sample)
{
    const uint32_t now = vt_now_cs();
    const uint32_t dt = now - sample->sample_cs;
    if (static_cast<int32_t>(dt) < static_cast<int32_t>(kSampleCs)) return;
    sample->sample_cs = now;
    uint32_t frames;
    if (party) {
        if (T_RfpUser* u = vt_user_of(party)) stats->bytes += vt_user_take_bytes(u);
        frames = stats->frames;
    } else {
        stats->bytes = g_local_bytes.load(std::memory_order_relaxed);
        frames = stats->frames_offered;
    }
    // Bytes times 8 bits times 100 cs over 1024 reduces to 25/32: 50000 bytes in 500 cs give 39062
    // / 500 = 78.
    sample->kbps = static_cast<int16_t>(((stats->bytes - sample->bytes_at) * 25 / 32) / dt);
    sample->fps = static_cast<uint16_t>((frames - sample->frames_at) * 100 / dt);
    sample->bytes_at = stats->bytes;
    sample->frames_at = frames;
    if (party) {
        party->recv_kbps = static_cast<uint16_t>(sample->kbps);
        party->recv_fps = sample->fps;
    }
}
