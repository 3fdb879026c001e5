// UI sounds (see ui_sounds.h). The sounds are made at start-up from the
// sound resources of the application's tables (short tones and chirps of
// our own, resource numbers 1000, 1005, 1006, 1011, 1012, 1100, 1200, 1201
// in the order of the indexes), 16-bit mono at 22050 Hz. A missing
// resource leaves its index silent.
#include "app/ui_sounds.h"

#include <cmath>
#include <vector>

#include "app/app_resources.h"
#include "app/shell_calls.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_resources.h"
#include "host/ui/ui_sound.h"

namespace {

constexpr uint32_t kRate = 22050;
constexpr int16_t kSoundIds[kUiSoundCount] = {1000, 1005, 1006, 1011, 1012, 1100, 1200, 1201};

std::vector<int16_t> g_sounds[kUiSoundCount];
bool g_loaded = false;
bool g_started_once = false;
uint32_t g_last_start = 0;   // ticks

std::vector<int16_t> synth(const UiSoundArt& t)
{
    std::vector<int16_t> s;
    if (!(t.seconds > 0 && t.seconds <= 5) || t.repeats < 1 || t.repeats > 8) return s;
    size_t n = static_cast<size_t>(t.seconds * kRate);
    size_t gap = kRate / 20;
    double phase = 0;
    for (int r = 0; r < t.repeats; ++r) {
        for (size_t i = 0; i < n; ++i) {
            double x = double(i) / double(n);
            double f = t.f0 + (t.f1 - t.f0) * x;
            phase += 2 * M_PI * f / kRate;
            double env = std::min(1.0, std::min(x * 20, (1 - x) * 10));
            s.push_back(static_cast<int16_t>(std::sin(phase) * env * 9000));
        }
        if (r + 1 < t.repeats) s.insert(s.end(), gap, 0);
    }
    return s;
}

}  // namespace

void av_UI_Sound_Initialize()
{
    ui_sound_channel_open();
    app_resources_install();
    if (!g_loaded)
        for (int i = 0; i < kUiSoundCount; ++i) {
            auto* art = static_cast<const UiSoundArt*>(ui_get_resource(kUiResSound, kSoundIds[i]));
            g_sounds[i] = art ? synth(*art) : std::vector<int16_t>();
        }
    g_loaded = true;
    g_started_once = false;
}

void av_UI_Sound_Play(int16_t index)
{
    if (!ui_sound_channel_is_open() || !g_loaded || av_UI_PrefsDialog_MuteSounds()) return;
    if (index < 0 || index >= kUiSoundCount || g_sounds[index].empty()) return;
    uint32_t now = ui_tick_count();
    if (g_started_once && now - g_last_start <= 9) return;
    g_started_once = true;
    g_last_start = now;
    ui_sound_play(g_sounds[index].data(), g_sounds[index].size(), kRate);
}

void av_UI_Sound_Shutdown()
{
    ui_sound_channel_close();
    for (auto& s : g_sounds) std::vector<int16_t>().swap(s);
    g_loaded = false;
}
