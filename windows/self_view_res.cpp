// The self-view's resource tables (see self_view_res.h). The popup menus'
// item numbers carry their meaning (self_view_input.cpp acts on them);
// the texts and separators are ours.
#include "windows/self_view_res.h"

#include <iterator>
#include <vector>

#include "app/app_resources.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_resources.h"

namespace {

// Item numbers are positions counted from 1, separators included, so inserting or removing a line
// renumbers those below it. "Picture Size" has to stay at 7 to match kLavVideoSizeItem.
const UiMenuItemDesc kVideoItems[] = {
    /* 1 */ {"Pause"},
    /* 2 */ {"-"},
    /* 3 */ {"Zoom In"},
    /* 4 */ {"High Resolution"},
    /* 5 */ {"Show Coded Picture"},
    /* 6 */ {"-"},
    /* 7 */ {"Picture Size"},
    /* 8 */ {"-"},
    /* 9 */ {"Show Banner"},
};
// The positions run in the same order as the size codes, for example 2 for 160 x 120.
const UiMenuItemDesc kVideoSizeItems[] = {
    /* 1 */ {"Small (80 x 60)"},
    /* 2 */ {"Normal (160 x 120)"},
    /* 3 */ {"Large (320 x 240)"},
    /* 4 */ {"Full (640 x 480)"},
};
// "Codec" has to stay at 10 to match kLavAudioCodecItem.
const UiMenuItemDesc kAudioItems[] = {
    /* 1 */ {"Mute Speaker"},
    /* 2 */ {"Mute Microphone"},
    /* 3 */ {"-"},
    /* 4 */ {"Squelch"},
    /* 5 */ {"Push to Talk"},
    /* 6 */ {"-"},
    /* 7 */ {"Voice Gate"},
    /* 8 */ {"Codec Settings..."},
    /* 9 */ {"-"},
    /* 10 */ {"Codec"},
};
const UiMenuItemDesc kAudioCodecItems[] = {
    /* 1 */ {"Transform (best quality)"},
    /* 2 */ {"ADPCM (most compatible)"},
};
const UiMenuItemDesc kRecordItems[] = {
    /* 1 */ {"Replay Last Recording"},
    /* 2 */ {"Stop Playback"},
    /* 3 */ {"Replay and Export Movie"},
    /* 4 */ {"-"},
    /* 5 */ {"Recording Settings..."},
    /* 6 */ {"Movie Video Settings..."},
    /* 7 */ {"Movie Audio Settings..."},
};

const UiMenuDesc kMenus[] = {
    {kLavMenuVideo, "Video", kVideoItems, int16_t(std::size(kVideoItems))},
    {kLavMenuVideoSize, "Size", kVideoSizeItems, int16_t(std::size(kVideoSizeItems))},
    {kLavMenuAudio, "Audio", kAudioItems, int16_t(std::size(kAudioItems))},
    {kLavMenuAudioCodec, "Codec", kAudioCodecItems, int16_t(std::size(kAudioCodecItems))},
    {kLavMenuRecord, "Recording", kRecordItems, int16_t(std::size(kRecordItems))},
};

bool g_added = false;

}  // namespace

UiWindowDesc av_UI_LocalAV_WindowTemplate()
{
    UiWindowDesc d;
    // In the order top, left, bottom, right: 160 wide and 318 high, the size of the window with
    // all panels and the banner shown at size code 2.
    d.bounds = GfxRect{46, 2, 46 + 318, 2 + 160};
    d.title = "";
    d.visible = false;
    d.go_away = true;
    return d;
}

void av_UI_LocalAV_AddResources()
{
    // The table below is static, so a second run would append every entry again.
    if (g_added) return;
    g_added = true;
    app_resources_install();
    // Static so that the entries outlive this call; they in turn point into tables with static
    // lifetime.
    static std::vector<UiResource> table;
    // Ids and art are parallel arrays, paired by index.
    for (size_t i = 0; i < kLavIconCount; ++i) table.push_back(UiResource{kUiResIcon, kLavIconIds[i], &kLavIconArt[i]});
    // The loop variable must be a reference: &m is then the address of the entry in kMenus, not of
    // a temporary copy.
    for (const UiMenuDesc& m : kMenus) table.push_back(UiResource{kUiResMenu, m.id, &m});
    // Passed on only after the last push_back, since growing the vector can move its storage.
    ui_add_resources(table.data(), table.size());
}
