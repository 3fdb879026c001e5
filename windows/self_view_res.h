// The self-view's resources, compiled in: the window template 128, the
// popup menus 199 (video) with its size submenu 201, 210 (audio) with its
// codec submenu 211 and 220 (recording), and the colour icons. Installed
// once with the application's own tables. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/ui/ui_window.h"

struct UiIconArt;

enum : int16_t {
    kLavMenuVideo = 199, kLavMenuVideoSize = 201, kLavMenuAudio = 210, kLavMenuAudioCodec = 211,
    kLavMenuRecord = 220,
};
// Items with a submenu.
constexpr int16_t kLavVideoSizeItem = 7;
constexpr int16_t kLavAudioCodecItem = 10;

extern const int16_t kLavIconIds[];
extern const UiIconArt kLavIconArt[];
extern const size_t kLavIconCount;

UiWindowDesc av_UI_LocalAV_WindowTemplate();
void av_UI_LocalAV_AddResources();
