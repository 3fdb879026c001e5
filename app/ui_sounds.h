// The eight user-interface sounds (join and notices, logged on, self-view
// notices, ..., incoming call, ringing, message) on one channel of the
// host's sound service. A start within 9 ticks of the previous one is
// dropped, so a burst of notices sounds once. Main thread only.
#pragma once
#include <cstdint>

constexpr int16_t kUiSoundCount = 8;

void av_UI_Sound_Initialize();
// Plays sound `index` (0..7) unless muted, too soon, or out of range
// (callers pass 23..29 for events without a sound).
void av_UI_Sound_Play(int16_t index);
void av_UI_Sound_Shutdown();
