// Recording fakes of what screen sharing calls above and beside it: the
// content window's picture, source menu, status bar, capture and file
// opening, the recorder, the media glue's URL switches, and the transport
// glue's request lengths (which the core's double leaves out). Main thread;
// reset() between tests.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace screen_fake {

struct MenuEntry {
    std::string title, path;
    int32_t select;
};

struct State {
    // The content window's picture: the size last asked for, its pixels.
    int32_t width = 0, height = 0, row_bytes = 0;
    std::vector<uint8_t> picture;
    bool picture_ok = true;
    int32_t updates = 0, full_updates = 0;
    std::vector<MenuEntry> menu;
    std::vector<std::string> status, loaded;
    int32_t captures = 0;
    std::function<void()> on_capture;   // SendScreenSelection feeds a frame here
    bool recording = false;
    std::vector<std::vector<uint8_t>> recorded;
};

State& state();
void reset();

}  // namespace screen_fake
