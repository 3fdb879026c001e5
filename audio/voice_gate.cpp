// Voice gate: one step per transmit frame moves the two factors by 0.85 or
// 1/0.85 toward whichever side is talking, never below 0.2 nor above 1.
#include "audio/voice_gate.h"

#include <atomic>

#include "audio/codecs/pcm_be.h"
#include "platform/log.h"

namespace {

// Turns the peaks of microphone and loudspeaker into two gain factors and applies them to 16-bit
// PCM. The level setters leave the latest peaks in atomics, av_AU_VG_Adjust consumes them once per
// step and moves the factors, and the two SetVolume functions scale the sound by them. Switching
// the gate off or suspending it puts both factors back to 1, where scaling leaves samples
// untouched.
std::atomic<uint8_t> g_au_vg_active{1};   // main thread writes
std::atomic<uint8_t> g_au_vg_suspend{0};  // main thread writes
std::atomic<float> g_au_vg_vol{1.0f};     // loudspeaker factor 0.2..1
std::atomic<float> g_au_vg_gain{1.0f};    // microphone factor 0.2..1
std::atomic<int32_t> g_au_vg_input{0};    // last microphone peak since the last step
std::atomic<int32_t> g_au_vg_output{0};   // last loudspeaker peak since the last step
int32_t g_au_vg_output_lag1 = 0;          // previous step's out; media task only
int32_t g_au_vg_scaled_frames = 0;        // frames the microphone stage scaled; media task only

// Relaxed order suffices because each atomic is a lone number that publishes no other data.
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kUp = 1.1764706f;  // 1 / 0.85
constexpr float kDown = 0.85f;
constexpr float kFloor = 0.2f;

float up(float f)
{
    float v = f * kUp;
    return v > 1.0f ? 1.0f : v;
}
float down(float f)
{
    float v = f * kDown;
    return v < kFloor ? kFloor : v;
}

void both_factors_one()
{
    g_au_vg_vol.store(1.0f, kRelaxed);
    g_au_vg_gain.store(1.0f, kRelaxed);
}

// factor256 is the factor in 1/256 units, 256 meaning unchanged. A factor of 0.85 arrives as 217
// and turns a sample of 1000 into 217000 >> 8 = 847.
void scale(uint8_t* pcm, int32_t bytes, int32_t factor256)
{
    if (factor256 >= 256) return;
    for (int32_t i = 0; i < bytes / 2; i++) {
        int32_t p = pcm_get(pcm, i) * factor256;
        int32_t v = p >= (1 << 23) ? 32767 : p < -(1 << 23) ? -32768 : p >> 8;
        pcm_put(pcm, i, v);
    }
}

}  // namespace

int32_t av_AU_Utilities_ComputePeak(int32_t bits, const uint8_t* data, int32_t bytes)
{
    if ((bits != 8 && bits != 16) || bytes <= 0) return 0;
    int32_t stride = bits / 8;
    int32_t most = 0;
    for (int32_t i = 0; i + stride <= bytes; i += stride) {
        int32_t b = data[i];
        // For 16-bit data this is the high byte, as samples are big-endian. Negative values are
        // folded by 255 - b, so 3072 (byte 12) yields 24 and -3072 (byte 244) yields 22; the
        // result never exceeds 254.
        int32_t m = b >= 128 ? 255 - b : b;
        if (m > most) most = m;
    }
    return 2 * most;
}

void av_AU_VG_Set_Input(int32_t level) { g_au_vg_input.store(level, kRelaxed); }
void av_AU_VG_Set_Output(int32_t level) { g_au_vg_output.store(level, kRelaxed); }

void av_AU_VG_Adjust()
{
    if (!g_au_vg_active.load(kRelaxed) || g_au_vg_suspend.load(kRelaxed)) return;
    // Taking the peak and leaving zero makes it count for one step only; without a new one the
    // next step sees silence.
    int32_t out = g_au_vg_output.exchange(0, kRelaxed);
    int32_t in = g_au_vg_input.exchange(0, kRelaxed);
    float vol = g_au_vg_vol.load(kRelaxed);
    float gain = g_au_vg_gain.load(kRelaxed);
    // Tested first, so a loud far side wins even over a louder microphone: out 30 with in 60 still
    // lowers the gain.
    if (out > 25 || out > in) {  // far side dominant
        vol = up(vol);
        gain = down(gain);
    } else if (in <= 10) {  // both quiet
        vol = up(vol);
        // A middling input of 11 to 25 must also beat the previous step's output. With in 20, out
        // 5 and a previous output of 24, neither factor moves.
        gain = up(gain);
    } else if (in > 25 || in > g_au_vg_output_lag1) {  // local side dominant
        gain = up(gain);
        vol = down(vol);
    }
    g_au_vg_vol.store(vol, kRelaxed);
    g_au_vg_gain.store(gain, kRelaxed);
    g_au_vg_output_lag1 = out;
}

int32_t av_AU_VG_Scale_GainM(int32_t x)
{
    return static_cast<int32_t>(static_cast<float>(x) * g_au_vg_gain.load(kRelaxed));
}
int32_t av_AU_VG_Scale_VolM(int32_t x)
{
    return static_cast<int32_t>(static_cast<float>(x) * g_au_vg_vol.load(kRelaxed));
}

void av_AU_VG_Active_Set(bool on)
{
    g_au_vg_active.store(on ? 1 : 0, kRelaxed);
    // av_AU_VG_Adjust returns early while the gate is off, so factors left below 1 would stay
    // there.
    if (!on) both_factors_one();
}
bool av_AU_VG_Active_Get() { return g_au_vg_active.load(kRelaxed) != 0; }

void av_AU_VG_Active_Reset()
{
    both_factors_one();
    g_au_vg_input.store(0, kRelaxed);
    g_au_vg_output.store(0, kRelaxed);
}

void av_AU_VG_Suspend(bool on)
{
    g_au_vg_suspend.store(on ? 1 : 0, kRelaxed);
    if (on) both_factors_one();
}

void av_AU_Transmit_SetVolume(uint8_t* pcm, int32_t bytes)
{
    int32_t f = av_AU_VG_Scale_GainM(256);
    if (f >= 256) return;
    // Logs the first scaled frame and every 32nd after it; frames at full gain are not counted.
    if ((g_au_vg_scaled_frames++ & 31) == 0) ttp_os_log("Scale input %d", f);
    scale(pcm, bytes, f);
}

void av_AU_Receive_SetVolume(uint8_t* pcm, int32_t bytes) { scale(pcm, bytes, av_AU_VG_Scale_VolM(256)); }

float av_AU_VG_Gain() { return g_au_vg_gain.load(kRelaxed); }
float av_AU_VG_Vol() { return g_au_vg_vol.load(kRelaxed); }
